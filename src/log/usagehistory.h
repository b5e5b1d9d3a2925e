#ifndef QUILLRUN_USAGEHISTORY_H
#define QUILLRUN_USAGEHISTORY_H

#include "clientregistry.h"
#include "usagetypes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class TimestampConverter;

// The per-second usage history of a log, built line by line.
//
// Storing each snapshot's whole table would cost the number of snapshots
// times the number of clients open. Instead every change of a client's count
// goes, in file order, into one stream of changes; a snapshot keeps its time,
// its total and its position in that stream, and a full table is kept every
// thousand or so changes. The state of a snapshot is rebuilt from the nearest
// full table before it. Because positions follow file order, a line whose time
// lies behind earlier lines still records the state reached at that line.
//
// Runs: each run is one parse from the beginning of a log, and its snapshots
// follow those of the runs before, as the parse of a stream appends them. The
// last line of a file that has no line feed yet may be added tentatively and
// withdrawn when the rest of it arrives.
class UsageHistory
{
public:
    UsageHistory();
    UsageHistory(const UsageHistory &) = delete;
    UsageHistory &operator=(const UsageHistory &) = delete;

    void clear();
    // Room for about this many lines, so that a large load does not copy
    // what it has stored each time it outgrows its space.
    void reserve(std::size_t lines);

    void beginRun();
    // One line, without its line feed.
    void addLine(const char *begin, const char *end, TimestampConverter &clock);
    // Puts the lines of the run that came out of time order in their places.
    void finishRun();

    void addTentativeLine(const char *begin, const char *end, TimestampConverter &clock);
    void withdrawTentative();
    bool hasTentative() const { return tentative.active; }

    UserCounts latestUsers() const;
    UserCounts usersAt(time_t t) const;
    UsageSeries series(time_t from, time_t to) const;
    std::size_t size() const { return times.size(); }
    time_t latestTime() const { return times.empty() ? -1 : times.back(); }

    // A change of one client's count; in a full table, the count itself.
    struct Change
    {
        std::uint32_t client;
        std::int32_t delta;
    };

    // What a walk over the history reads (UsageWalk): snapshot i's time,
    // total and position in the change stream, in the order series() uses.
    time_t timeAt(std::size_t index) const { return times[index]; }
    std::int32_t totalAt(std::size_t index) const { return totals[index]; }
    std::uint64_t positionAt(std::size_t index) const { return positions[index]; }
    // The first snapshot not before t, as series() finds it.
    std::size_t lowerBound(time_t t) const;
    std::uint64_t changeCount() const { return changes.size(); }
    const Change &changeAt(std::uint64_t position) const { return changes[position]; }
    // The full table nearest at or before a position: its position, and its
    // counts as [begin, end) with the count in delta.
    std::uint64_t tableBefore(std::uint64_t position, const Change *&begin,
                              const Change *&end) const;
    std::size_t clientCount() const { return clients.size(); }
    const std::string &clientName(std::uint32_t id) const { return clients.name(id); }
    // Counted lines (server starts, logons, logoffs that left a snapshot)
    // whose date could not be read.
    std::size_t unreadableDateLines() const { return unreadableDates; }

private:
    struct Entry
    {
        time_t time;
        std::uint64_t position;
        std::int32_t total;
    };
    struct Tentative
    {
        enum Placement { None, Appended, Replaced, Inserted };
        bool active = false;
        Placement placement = None;
        std::size_t index = 0;
        Entry replaced {};
        std::size_t changeCount = 0;
        std::size_t checkpointCount = 0;
        std::size_t checkpointEntryCount = 0;
        time_t previous = -1;
        bool recorded = false;
        std::size_t unreadableDates = 0;
    };

    void applyChange(std::uint32_t client, std::int32_t delta);
    void setCount(std::uint32_t client, std::int32_t count);
    void closeAll();
    void record(time_t time);
    void placeTentative(const Entry &entry);
    void mergeLate();
    void updateOrdered();
    void setEntry(std::size_t index, const Entry &entry);
    UserCounts stateAt(std::uint64_t position) const;

    // Snapshots, one index each.
    std::vector<time_t> times;
    std::vector<std::int32_t> totals;
    std::vector<std::uint64_t> positions;
    // Whether times ascend across all runs; within one run they always do.
    bool ordered = true;
    bool orderedBeforeRun = true;
    std::size_t runStart = 0;
    // Snapshots of this run older than its newest, in file order.
    std::vector<Entry> late;

    std::vector<Change> changes;
    std::vector<std::uint64_t> checkpointPositions;
    std::vector<std::size_t> checkpointStarts;
    std::vector<Change> checkpointEntries;

    ClientRegistry clients;
    // Parser state of the current run.
    std::vector<std::int32_t> counts;
    std::vector<std::uint32_t> open;
    std::vector<std::uint32_t> openIndex;
    std::int32_t total = 0;
    time_t previous = -1;
    bool recorded = false;
    std::size_t unreadableDates = 0;
    std::string clientScratch;

    Tentative tentative;

    // Working space of the const queries; everything runs on one thread.
    mutable std::vector<std::int32_t> scratch;
    mutable std::vector<std::uint32_t> touched;
};

#endif // QUILLRUN_USAGEHISTORY_H
