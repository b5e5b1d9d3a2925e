#ifndef QUILLRUN_LATESTUSAGE_H
#define QUILLRUN_LATESTUSAGE_H

#include "clientregistry.h"
#include "openclients.h"
#include "usagesink.h"
#include "usagetypes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class LogFileBuffer;

// The state of a log at its newest moment, and nothing before it: what a
// monitor publishes. It reads the lines as UsageHistory does and answers
// latestUsers() and latestTime() as a history of the same lines would, but
// holds one count per client logged on since the last server start instead
// of a change per line.
//
// A line dated before the newest moment changes the counts without moving
// that moment, and the answer stays the state at that moment: the changes
// since it are kept per client until a line reaches or passes it again.
//
// The snapshots it counts are the seconds recorded since the last server
// start line, each line that reaches a newer second than all before it
// counting one: in a log written in time order, the snapshots of the history
// since that start.
class LatestUsage : public UsageSink
{
public:
    LatestUsage();

    void clear() override;
    void beginRun() override;
    void addLine(const char *begin, const char *end, TimestampConverter &clock) override;
    void finishRun() override { }
    void addTentativeLine(const char *begin, const char *end, TimestampConverter &clock) override;
    void withdrawTentative() override;

    UserCounts latestUsers() const;
    // Calls visit(name, count) for each client that latestUsers() lists,
    // without building the map: a monitor that keeps a few of a hundred
    // thousand clients copies only those.
    template<typename Visit> void forEachLatestUser(Visit visit) const
    {
        if (!state.hasNewest)
            return;
        for (std::uint32_t client : state.open.list()) {
            const std::int32_t count = state.counts[client] - state.behind[client];
            if (count > 0)
                visit(clients.name(client), count);
        }
        // Clients that held logons at the newest moment and none now.
        for (std::uint32_t client : state.behindClients) {
            const std::int32_t count = state.counts[client] - state.behind[client];
            if (state.counts[client] <= 0 && count > 0)
                visit(clients.name(client), count);
        }
    }
    // -1 before the first snapshot.
    time_t latestTime() const { return state.hasNewest ? state.newest : -1; }
    std::size_t snapshotsSinceStart() const { return state.snapshots; }
    std::size_t unreadableDateLines() const { return state.unreadableDates; }

    // Where reading a whole file for the latest state may begin: its last
    // server start anywhere in the file (see serverstart.h), or -1 when it
    // has none and the whole file is read.
    static std::int64_t lastServerStart(LogFileBuffer &file);

private:
    struct State
    {
        std::vector<std::int32_t> counts;
        OpenClients open;
        // Per client, the change of its count since the newest moment.
        std::vector<std::int32_t> behind;
        std::vector<std::uint32_t> behindClients;
        std::vector<std::uint8_t> listed;
        time_t previous = -1;
        bool recorded = false;
        bool hasNewest = false;
        time_t newest = -1;
        std::size_t snapshots = 0;
        std::size_t unreadableDates = 0;
    };

    void applyChange(std::uint32_t client, std::int32_t delta);
    void closeAll();
    void record(time_t time, bool unreadable);
    void forgetClients();

    ClientRegistry clients;
    State state;
    State saved;
    bool tentative = false;
    std::string clientScratch;
};

#endif // QUILLRUN_LATESTUSAGE_H
