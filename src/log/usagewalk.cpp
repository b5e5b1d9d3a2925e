/*
 * Walks the snapshots of a time range forward while keeping one count per client. Each move either
 * reads the changes between two stream positions with one reader, or rebuilds from the nearest
 * full table when the goal lies behind or stepping would cost more. Both paths call touch() on a
 * client before altering its count. settle() then compares the saved counts with the new ones to
 * list the step's changes and keep the open set current, leaving touched empty and before all
 * untouched between moves.
 */
#include "usagewalk.h"

#include "usagehistory.h"

#include <algorithm>
#include <limits>

namespace {

// Marks a client whose count before the current step has not been saved yet.
constexpr std::int32_t untouched = std::numeric_limits<std::int32_t>::min();

} // namespace

UsageWalk::UsageWalk(const UsageHistory &history, time_t from, time_t to)
    : history(history)
    , to(to)
    , snapshot(history.snapshots(), history.lowerBound(from))
    , reader(history.changes().readerAt(history.changes().tableBefore(0)))
    , counts(history.clientCount(), 0)
    , before(history.clientCount(), untouched)
    , target(history.clientCount(), 0)
{
    open.resize(history.clientCount());
    std::size_t start = snapshot.position();
    // For a range starting at a real moment, undated snapshots just before it are stepped over, so
    // the carried state is that of the last dated snapshot before the range.
    while (start > 0 && history.snapshotAt(start - 1).time == -1 && from > -1)
        --start;
    if (start > 0) {
        const UsageHistory::Snapshot in = history.snapshotAt(start - 1);
        carried = in.time;
        rebuildTo(in.position);
        settle();
        // The carried-in state is not a step, so its changes from the empty state are dropped once
        // settle has updated the open set.
        stepChanges.clear();
    }
}

bool UsageWalk::next()
{
    while (!snapshot.atEnd() && snapshot->time == -1)
        snapshot.advance();
    if (finished || snapshot.atEnd() || snapshot->time > to) {
        finished = true;
        stepChanges.clear();
        return false;
    }
    currentTime = snapshot->time;
    currentTotal = snapshot->total;
    moveTo(snapshot->position);
    snapshot.advance();
    return true;
}

bool UsageWalk::upcoming(time_t &time)
{
    while (!snapshot.atEnd() && snapshot->time == -1)
        snapshot.advance();
    if (finished || snapshot.atEnd() || snapshot->time > to)
        return false;
    time = snapshot->time;
    return true;
}

std::size_t UsageWalk::clientCount() const
{
    return history.clientCount();
}

const std::string &UsageWalk::clientName(std::uint32_t client) const
{
    return history.clientName(client);
}

void UsageWalk::touch(std::uint32_t client)
{
    if (before[client] == untouched) {
        before[client] = counts[client];
        touched.push_back(client);
    }
}

void UsageWalk::moveTo(std::uint64_t goal)
{
    // A rebuild costs at least the open clients: a step of no more changes
    // than that (nearly every step) goes forward without looking for a table.
    bool forward = goal >= position && goal - position <= open.size();
    // Otherwise, forward costs the gap, and a rebuild costs the table's distance plus its entries
    // plus the open clients. At position 100 with goal 400, 50 clients open and a table at 380
    // with 60 entries, 300 exceeds 130, so the walk rebuilds. A goal behind always rebuilds.
    if (!forward && goal >= position) {
        const ChangeStream::Table &table = history.changes().tableBefore(goal);
        forward = goal - position <= (goal - table.position) + table.entries + open.size();
    }
    if (forward) {
        for (std::uint64_t i = position; i < goal; ++i) {
            const ChangeStream::Change change = reader.next();
            touch(change.client);
            counts[change.client] += change.delta;
        }
        position = goal;
    } else {
        rebuildTo(goal);
    }
    settle();
}

// Replaces the counts with the state at a position, noting each client whose
// count it changes.
void UsageWalk::rebuildTo(std::uint64_t goal)
{
    const ChangeStream &stream = history.changes();
    const ChangeStream::Table &table = stream.tableBefore(goal);
    stream.readTable(table, [this](std::uint32_t client, std::int32_t count) {
        target[client] = count;
        touch(client);
    });
    reader = stream.readerAt(table);
    for (std::uint64_t i = table.position; i < goal; ++i) {
        const ChangeStream::Change change = reader.next();
        target[change.client] += change.delta;
        touch(change.client);
    }
    // Open clients that neither the table nor the changes name are touched too, so their target of
    // 0 closes them.
    for (std::uint32_t client : open.list())
        touch(client);
    for (std::uint32_t client : touched) {
        counts[client] = target[client];
        // Resetting target keeps it all zero for the next rebuild.
        target[client] = 0;
    }
    position = goal;
}

void UsageWalk::settle()
{
    stepChanges.clear();
    for (std::uint32_t client : touched) {
        const std::int32_t was = before[client];
        const std::int32_t now = counts[client];
        before[client] = untouched;
        if (was == now)
            continue;
        stepChanges.push_back({client, was, now});
        open.update(client, was, now);
    }
    touched.clear();
}
