#ifndef QUILLRUN_USAGEHISTORY_H
#define QUILLRUN_USAGEHISTORY_H

#include "changestream.h"
#include "clientregistry.h"
#include "openclients.h"
#include "sessionlimit.h"
#include "snapshotlist.h"
#include "usagesink.h"
#include "usagetypes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TimestampConverter;
struct LogLine;

// The per-second usage history of a log, built line by line.
//
// Storing each snapshot's whole table would cost the number of snapshots
// times the number of clients open. Instead every change of a client's count
// goes, in file order, into one stream of changes (ChangeStream) with a full
// table now and then; a snapshot keeps its time, its total and its position
// in that stream (SnapshotList), and its state is rebuilt from the nearest
// full table before it. Both are kept as small differences in variable-length
// bytes: a line of the log leaves under eight bytes behind, a seventh of its
// own length. Because positions follow file order, a line whose time lies
// behind earlier lines still records the state reached at that line.
//
// Runs: each run is one parse from the beginning of a log, and its snapshots
// follow those of the runs before, as the parse of a stream appends them. The
// last line of a file that has no line feed yet may be added tentatively and
// withdrawn when the rest of it arrives.
class UsageHistory : public UsageSink
{
public:
    using Snapshot = SnapshotList::Snapshot;

    UsageHistory();
    UsageHistory(const UsageHistory &) = delete;
    UsageHistory &operator=(const UsageHistory &) = delete;

    void clear() override;
    // Room for about this many lines, so that a large load does not copy
    // what it has stored each time it outgrows its space.
    void reserve(std::size_t lines) override;

    void beginRun() override;
    // One line, without its line feed.
    void addLine(const char *begin, const char *end, TimestampConverter &clock) override;
    // A line read elsewhere (see ParallelLogReader), as LogLine read it; null
    // for a line of fewer than four pieces. client is the number of a
    // logon's client in this history (internClient()), or of a logoff's
    // (findClient(), notFound for one never seen), or lookUpClient to look
    // the name up here.
    static constexpr std::uint32_t lookUpClient = ClientRegistry::notFound - 1;
    void addReadLine(const char *begin, const char *end, const LogLine *line, std::uint32_t client);
    std::uint32_t internClient(std::string_view name) { return clients.intern(name); }
    std::uint32_t findClient(std::string_view name) const { return clients.find(name); }
    // Puts the lines of the run that came out of time order in their places.
    void finishRun() override;

    void addTentativeLine(const char *begin, const char *end, TimestampConverter &clock) override;
    void withdrawTentative() override;
    bool hasTentative() const { return tentative.active; }

    UserCounts latestUsers() const;
    UserCounts usersAt(time_t t) const;
    UsageSeries series(time_t from, time_t to) const;
    std::size_t size() const { return snapshotList.size(); }
    time_t latestTime() const { return snapshotList.empty() ? -1 : snapshotList.back().time; }

    // What a walk over the history reads (UsageWalk): the snapshots in the
    // order series() uses, and the change stream their positions point into.
    const SnapshotList &snapshots() const { return snapshotList; }
    const ChangeStream &changes() const { return changeStream; }
    Snapshot snapshotAt(std::size_t index) const { return snapshotList.at(index); }
    // The first snapshot not before t, as series() finds it.
    std::size_t lowerBound(time_t t) const { return snapshotList.lowerBound(t); }
    std::size_t clientCount() const { return clients.size(); }
    const std::string &clientName(std::uint32_t id) const { return clients.name(id); }
    // Counted lines (server starts, logons, logoffs that left a snapshot)
    // whose date could not be read.
    std::size_t unreadableDateLines() const { return unreadableDates; }
    // Those of them whose place lies in from..to: the moment of the last
    // line before them that had one, or the log's beginning (counted when
    // from is before 0) when none had.
    std::size_t unreadableDateLines(time_t from, time_t to) const;

    // Closes every logon when it is this many seconds old, as a logoff of
    // its client then would (0: never), from the next run on; for whole
    // reads only, not for lines added tentatively. How many it closed.
    void setSessionLimit(time_t seconds);
    std::size_t closedAtLimit() const { return limit ? limit->closed() : 0; }

    // Bytes held by each part of the history, for measuring where they go.
    struct StorageUse
    {
        std::size_t snapshots;
        std::size_t changes;
        std::size_t tables;
        std::size_t clients;
    };
    StorageUse storageUse() const;

private:
    struct Tentative
    {
        enum Placement { None, Appended, ReplacedLast, Rewritten };
        bool active = false;
        Placement placement = None;
        // The first snapshot the line changed, and what stood from there on.
        std::size_t index = 0;
        Snapshot replaced {};
        SnapshotList rewritten;
        ChangeStream::Mark changes {};
        time_t previous = -1;
        bool recorded = false;
        std::size_t unreadableDates = 0;
    };

    void applyChange(std::uint32_t client, std::int32_t delta);
    void setCount(std::uint32_t client, std::int32_t count);
    void closeAll();
    void closeAged(time_t until);
    // unreadable: for a line whose date could not be read, which lies at time.
    void record(time_t time, bool unreadable);
    void placeTentative(const Snapshot &snapshot);
    void mergeLate();
    void updateOrdered();
    UserCounts stateAt(std::uint64_t position) const;

    SnapshotList snapshotList;
    // Whether times ascend across all runs; within one run they always do.
    bool ordered = true;
    bool orderedBeforeRun = true;
    std::size_t runStart = 0;
    // Snapshots of this run older than its newest, in file order.
    std::vector<Snapshot> late;

    ChangeStream changeStream;

    ClientRegistry clients;
    // Parser state of the current run.
    std::vector<std::int32_t> counts;
    OpenClients open;
    std::int32_t total = 0;
    time_t previous = -1;
    bool recorded = false;
    std::size_t unreadableDates = 0;
    // The lines of unreadable dates by the moment before them (-1 for the
    // log's beginning), in file order, lines of one moment counted together.
    std::vector<std::pair<time_t, std::size_t>> unreadablePlaces;
    std::string clientScratch;

    time_t limitSeconds = 0;
    std::unique_ptr<SessionLimit> limit;
    // The run's latest readable moment, up to which the limit closes logons
    // at its end.
    time_t limitEnd = -1;

    Tentative tentative;

    // Working space of the const queries; everything runs on one thread.
    mutable std::vector<std::int32_t> scratch;
    mutable std::vector<std::uint32_t> touched;
};

#endif // QUILLRUN_USAGEHISTORY_H
