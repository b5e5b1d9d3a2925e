#ifndef QUILLRUN_USAGEWALK_H
#define QUILLRUN_USAGEWALK_H

#include "changestream.h"
#include "openclients.h"
#include "snapshotlist.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class UsageHistory;

// A forward walk over the snapshots of a time range: first the state in
// force when the range begins, then, in time order, each snapshot's time with
// the clients whose counts changed to reach it.
//
// Asking usersAt for each snapshot rebuilds a whole table from the nearest
// full one every time; over a year of a busy server that is a table per
// second. The walk rebuilds once, at the start, and then keeps one count per
// client, applying the stored changes between one snapshot and the next. A
// log with lines out of time order has positions in the change stream that
// do not ascend with time; the walk then rebuilds and compares, as it does
// when stepping forward would cost more, so no step costs more than a
// rebuild.
//
// A snapshot of time -1 marks lines whose date could not be read: it is no
// moment, so it is neither carried in nor stepped to, though what those lines
// changed shows in the states after them as it does in usersAt.
//
// The walk reads the history it was made from; the model must not change
// while it lives.
class UsageWalk
{
public:
    // One client whose count differs from the state before.
    struct ClientStep
    {
        std::uint32_t client;
        std::int32_t before;
        std::int32_t after;
    };

    // Snapshots from..to, both inclusive, as UsageModel::series finds them.
    UsageWalk(const UsageHistory &history, time_t from, time_t to);

    // The time of the snapshot whose state was carried in, or -1 when the
    // walk began from the empty state.
    time_t carriedFrom() const { return carried; }

    // Moves to the next snapshot of the range; false when there is none.
    bool next();
    // The time next() would move to, without moving; false when there is
    // no next snapshot.
    bool upcoming(time_t &time);

    // The snapshot reached: its time, its total and the clients that changed.
    time_t time() const { return currentTime; }
    int total() const { return currentTotal; }
    const std::vector<ClientStep> &changes() const { return stepChanges; }

    // The state reached (the carried-in one before the first next()).
    int count(std::uint32_t client) const { return counts[client]; }
    // Clients with at least one logon open, in no particular order.
    const std::vector<std::uint32_t> &openClients() const { return open.list(); }

    std::size_t clientCount() const;
    const std::string &clientName(std::uint32_t client) const;

private:
    void moveTo(std::uint64_t target);
    void touch(std::uint32_t client);
    void rebuildTo(std::uint64_t target);
    void settle();

    const UsageHistory &history;
    time_t to;
    SnapshotList::Cursor snapshot;
    bool finished = false;
    // Where the counts stand in the change stream, and a reader there.
    std::uint64_t position = 0;
    ChangeStream::Reader reader;
    time_t carried = -1;
    time_t currentTime = -1;
    int currentTotal = 0;

    std::vector<std::int32_t> counts;
    OpenClients open;
    std::vector<ClientStep> stepChanges;
    // The count before this step of each client touched by it.
    std::vector<std::int32_t> before;
    std::vector<std::uint32_t> touched;
    std::vector<std::int32_t> target;
};

#endif // QUILLRUN_USAGEWALK_H
