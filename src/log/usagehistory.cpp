/*
 * Builds a history of how many sessions each client holds from parsed log lines. Each count change
 * goes into changeStream, and each recorded line adds a snapshot of its time, the stream position
 * and the total to snapshotList. Lines are fed between beginRun and finishRun. Snapshots that fall
 * behind the newest are gathered in late and merged by time when the run finishes. A tentative
 * line can be added and later withdrawn, with the state needed to undo it kept in tentative.
 * Queries find a snapshot by time and rebuild per-client counts by replaying changes from the
 * nearest table before its position.
 */
#include "usagehistory.h"

#include "hugepages.h"
#include "linetally.h"
#include "logline.h"
#include "timestampconverter.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace {

template<typename T> void release(std::vector<T> &items)
{
    // Swapping with an empty vector gives back the capacity, which clear() would keep.
    std::vector<T>().swap(items);
}

} // namespace

UsageHistory::UsageHistory()
{
    clear();
}

void UsageHistory::clear()
{
    // A history is cleared to read another log, which may be far smaller.
    snapshotList.clear();
    ordered = true;
    orderedBeforeRun = true;
    runStart = 0;
    release(late);
    changeStream.clear();
    clients.clear();
    release(counts);
    open.release();
    total = 0;
    previous = -1;
    recorded = false;
    unreadableDates = 0;
    release(unreadablePlaces);
    tentative = Tentative();
    release(scratch);
    release(touched);
}

void UsageHistory::reserve(std::size_t lines)
{
    snapshotList.reserve(lines);
    changeStream.reserve(lines);
}

void UsageHistory::beginRun()
{
    tentative = Tentative();
    // Sessions still open from the last run are closed, so the run starts from a total of zero.
    // closeAll makes changes but records no snapshot.
    closeAll();
    previous = -1;
    recorded = false;
    if (limitSeconds > 0)
        limit = std::make_unique<SessionLimit>(limitSeconds);
    limitEnd = -1;
    // Snapshots before runStart belong to earlier runs: this run's late lines never move them, and
    // updateOrdered checks only the seam at runStart.
    runStart = snapshotList.size();
    orderedBeforeRun = ordered;
    late.clear();
}

void UsageHistory::addLine(const char *begin, const char *end, TimestampConverter &clock)
{
    LogLine line;
    const bool read = line.read(begin, end, clock, previous, clientScratch);
    // lookUpClient tells addReadLine to find the client id by the line's name instead of taking
    // one given.
    addReadLine(begin, end, read ? &line : nullptr, lookUpClient);
}

void UsageHistory::addReadLine(const char *begin, const char *end, const LogLine *line,
                               std::uint32_t client)
{
    if (!line) {
        if (lineTally)
            lineTally->line(begin, end, nullptr);
        return;
    }
    // A line read on another thread knows its time but not the moment
    // before its piece.
    const time_t time = LogLine::place(line->time, previous);
    const bool unreadable = line->time == -1;
    if (lineTally) {
        LogLine placed = *line;
        placed.moment = time;
        lineTally->line(begin, end, &placed);
    }
    // Only lines with a readable date move the session limit's clock. Logons aged by this line's
    // time close before the line's own change, and limitEnd keeps the latest such time for
    // finishRun.
    if (limit && !unreadable) {
        closeAged(time);
        limitEnd = std::max(limitEnd, time);
    }
    if (line->event == LogLine::Other)
        return;
    if (line->event == LogLine::Start) {
        // A server start ends every session and then records the zeroed total.
        closeAll();
        if (limit)
            limit->serverStart();
        record(time, unreadable);
        return;
    }
    if (line->event == LogLine::Logoff) {
        // A client never seen to log on holds nothing to give back; a busy
        // server logs thousands of such, which need no number.
        const std::uint32_t id = client == lookUpClient ? clients.find(line->client) : client;
        if (id != ClientRegistry::notFound && OpenClients::logoffCloses(counts[id])) {
            applyChange(id, -1);
            if (limit)
                limit->loggedOff(id);
        }
        // Logoffs before anything was recorded leave no trace.
        if (recorded)
            record(time, unreadable);
        return;
    }
    const std::uint32_t id = client == lookUpClient ? clients.intern(line->client) : client;
    // An id from intern may be new, so counts and open grow to cover it, and new clients start at
    // zero.
    if (id >= counts.size()) {
        counts.resize(id + 1, 0);
        open.resize(id + 1);
    }
    applyChange(id, 1);
    if (limit)
        limit->opened(id, time, 0);
    record(time, unreadable);
}

void UsageHistory::setSessionLimit(time_t seconds)
{
    // Zero or a negative value turns the limit off. The limit object itself is made only at the
    // next beginRun.
    limitSeconds = seconds > 0 ? seconds : 0;
    limit.reset();
}

// Each logon that came of age by then closes at its own moment, as a logoff
// line written then would.
void UsageHistory::closeAged(time_t until)
{
    // Each closing is recorded at the moment its logon aged. That moment can be behind the newest
    // snapshot, so the snapshot may go into late.
    limit->closeUntil(until, [this](std::uint32_t client, time_t at, std::uint64_t) {
        applyChange(client, -1);
        record(at, false);
    });
}

void UsageHistory::finishRun()
{
    // Logons aged by the latest readable time close now, unless a tentative line is active.
    if (limit && !tentative.active)
        closeAged(limitEnd);
    // Late lines are merged before updateOrdered, which reads the run's first snapshot.
    if (!late.empty())
        mergeLate();
    updateOrdered();
}

void UsageHistory::addTentativeLine(const char *begin, const char *end, TimestampConverter &clock)
{
    // finishRun first merges any late lines, so the mark and saved fields cover exactly what this
    // one line adds.
    finishRun();
    tentative = Tentative();
    tentative.active = true;
    tentative.changes = changeStream.mark();
    tentative.previous = previous;
    tentative.recorded = recorded;
    tentative.unreadableDates = unreadableDates;
    addLine(begin, end, clock);
    updateOrdered();
}

void UsageHistory::withdrawTentative()
{
    if (!tentative.active)
        return;
    switch (tentative.placement) {
    case Tentative::None:
        break;
    case Tentative::Appended:
        snapshotList.truncate(tentative.index);
        break;
    case Tentative::ReplacedLast:
        snapshotList.setBack(tentative.replaced);
        break;
    case Tentative::Rewritten:
        snapshotList.truncate(tentative.index);
        // The snapshots kept aside from the tentative's index on are put back in place of the
        // rewritten stretch.
        for (SnapshotList::Cursor old(tentative.rewritten, 0); !old.atEnd(); old.advance())
            snapshotList.push_back(*old);
        break;
    }
    ChangeStream::Reader reader = changeStream.readerAt(tentative.changes);
    // Each change pushed since the mark is undone by subtracting its delta from the client and the
    // total, and only then is the stream cut back to the mark.
    for (std::uint64_t i = tentative.changes.count; i < changeStream.size(); ++i) {
        const ChangeStream::Change change = reader.next();
        setCount(change.client, counts[change.client] - change.delta);
        total -= change.delta;
    }
    changeStream.rollback(tentative.changes);
    previous = tentative.previous;
    recorded = tentative.recorded;
    // A line records at most one unreadable date, counted in the last place entry, which is
    // dropped when its count falls to zero.
    if (unreadableDates > tentative.unreadableDates && --unreadablePlaces.back().second == 0)
        unreadablePlaces.pop_back();
    unreadableDates = tentative.unreadableDates;
    tentative = Tentative();
    updateOrdered();
}

std::size_t UsageHistory::unreadableDateLines(time_t from, time_t to) const
{
    std::size_t count = 0;
    for (const auto &place : unreadablePlaces) {
        // Places keyed -1 (unreadable lines before any readable one) count only when from is
        // negative. Others count when their preceding readable time lies in from..to inclusive.
        if (place.first == -1 ? from < 0 : place.first >= from && place.first <= to)
            count += place.second;
    }
    return count;
}

void UsageHistory::applyChange(std::uint32_t client, std::int32_t delta)
{
    setCount(client, counts[client] + delta);
    total += delta;
    changeStream.push(client, delta);
    // When the stream wants a table, the open clients' counts are added as one, giving stateAt a
    // nearer starting point than the stream's beginning.
    if (changeStream.wantsTable())
        changeStream.addTable(open.list(), counts);
}

void UsageHistory::setCount(std::uint32_t client, std::int32_t count)
{
    // open is given the old and the new count before counts changes.
    open.update(client, counts[client], count);
    counts[client] = count;
}

void UsageHistory::closeAll()
{
    // Zeroing a client takes it out of open, which ends the loop once every client is closed.
    while (!open.empty()) {
        const std::uint32_t id = open.back();
        applyChange(id, -counts[id]);
    }
}

void UsageHistory::record(time_t time, bool unreadable)
{
    recorded = true;
    if (unreadable) {
        ++unreadableDates;
        // Unreadable lines that follow the same readable time share one entry, keyed by previous.
        if (unreadablePlaces.empty() || unreadablePlaces.back().first != previous)
            unreadablePlaces.emplace_back(previous, 0);
        ++unreadablePlaces.back().second;
    }
    const Snapshot snapshot {time, changeStream.size(), total};
    const std::size_t count = snapshotList.size();
    // With the newest snapshot at 100, a snapshot at 101 is appended, and one at 100 replaces it,
    // since the later line of a second wins. One at 99 goes to late, or for a tentative line
    // straight into place. The first snapshot of a run is always appended.
    if (count == runStart || time > snapshotList.back().time) {
        if (tentative.active) {
            tentative.placement = Tentative::Appended;
            tentative.index = count;
        }
        snapshotList.push_back(snapshot);
    } else if (time == snapshotList.back().time) {
        if (tentative.active) {
            tentative.placement = Tentative::ReplacedLast;
            tentative.replaced = snapshotList.back();
        }
        snapshotList.setBack(snapshot);
    } else if (tentative.active) {
        placeTentative(snapshot);
    } else {
        late.push_back(snapshot);
    }
}

// A tentative line behind the newest rewrites the list from its place on,
// keeping what stood there to put back when the line is withdrawn.
void UsageHistory::placeTentative(const Snapshot &snapshot)
{
    // The snapshot is behind the newest, so index lies within the list and rewritten holds at
    // least one entry. That makes old-> below valid.
    const std::size_t index = snapshotList.lowerBound(snapshot.time, runStart);
    tentative.placement = Tentative::Rewritten;
    tentative.index = index;
    tentative.rewritten.clear();
    for (SnapshotList::Cursor old(snapshotList, index); !old.atEnd(); old.advance())
        tentative.rewritten.push_back(*old);
    snapshotList.truncate(index);
    snapshotList.push_back(snapshot);
    SnapshotList::Cursor old(tentative.rewritten, 0);
    // A kept snapshot of the same second is replaced by the tentative one.
    if (old->time == snapshot.time)
        old.advance();
    for (; !old.atEnd(); old.advance())
        snapshotList.push_back(*old);
}

// Rewrites the run from the first place a late line goes to, merging the
// late lines in; only that stretch is copied aside.
void UsageHistory::mergeLate()
{
    // Of several lines of one second the last in the file wins.
    std::stable_sort(late.begin(), late.end(),
                     [](const Snapshot &a, const Snapshot &b) { return a.time < b.time; });
    // Times 5, 7, 5 sort to 5, 5, 7 in file order. The second 5 overwrites the first, leaving 5,
    // 7.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < late.size(); ++i) {
        if (kept > 0 && late[kept - 1].time == late[i].time)
            late[kept - 1] = late[i];
        else
            late[kept++] = late[i];
    }
    late.resize(kept);

    // late is not empty here, so front is its earliest time. Nothing before that place in the run
    // is touched.
    const std::size_t index = snapshotList.lowerBound(late.front().time, runStart);
    SnapshotList rest;
    for (SnapshotList::Cursor old(snapshotList, index); !old.atEnd(); old.advance())
        rest.push_back(*old);
    snapshotList.truncate(index);
    SnapshotList::Cursor old(rest, 0);
    for (const Snapshot &entry : late) {
        while (!old.atEnd() && old->time < entry.time) {
            snapshotList.push_back(*old);
            old.advance();
        }
        // A late line of a second already recorded comes after it in the
        // file and replaces it.
        if (!old.atEnd() && old->time == entry.time)
            old.advance();
        snapshotList.push_back(entry);
    }
    for (; !old.atEnd(); old.advance())
        snapshotList.push_back(*old);
    late.clear();
}

void UsageHistory::updateOrdered()
{
    // Each run keeps its own snapshots ascending, so only the step from the last earlier snapshot
    // to the run's first can break the order.
    ordered = orderedBeforeRun
        && (runStart == 0 || runStart == snapshotList.size()
            || snapshotList.at(runStart - 1).time < snapshotList.at(runStart).time);
}

UserCounts UsageHistory::stateAt(std::uint64_t position) const
{
    // Only the ids in touched are read and reset afterwards, so a call costs the table plus the
    // replayed changes, not the number of clients.
    if (scratch.size() < clients.size())
        scratch.resize(clients.size(), 0);
    const ChangeStream::Table &table = changeStream.tableBefore(position);
    changeStream.readTable(table, [this](std::uint32_t client, std::int32_t count) {
        scratch[client] = count;
        touched.push_back(client);
    });
    ChangeStream::Reader reader = changeStream.readerAt(table);
    for (std::uint64_t i = table.position; i < position; ++i) {
        const ChangeStream::Change change = reader.next();
        scratch[change.client] += change.delta;
        touched.push_back(change.client);
    }
    UserCounts users;
    for (std::uint32_t id : touched) {
        if (scratch[id] > 0)
            users.emplace(clients.name(id), scratch[id]);
    }
    for (std::uint32_t id : touched)
        scratch[id] = 0;
    touched.clear();
    return users;
}

UserCounts UsageHistory::latestUsers() const
{
    if (snapshotList.empty())
        return UserCounts();
    const std::uint64_t position = snapshotList.back().position;
    // Changes made after the newest snapshot, such as the closing at beginRun, make the live
    // counts differ from it, so the snapshot's state is replayed.
    if (position != changeStream.size())
        return stateAt(position);
    // The newest snapshot is the state after the last change, which the
    // parser holds: nothing to decode.
    UserCounts users;
    for (std::uint32_t id : open.list())
        users.emplace(clients.name(id), counts[id]);
    return users;
}

UserCounts UsageHistory::usersAt(time_t t) const
{
    if (ordered) {
        // Only a snapshot at exactly t yields counts. A time between snapshots gives an empty
        // result.
        const std::size_t index = snapshotList.lowerBound(t);
        if (index == snapshotList.size())
            return UserCounts();
        const Snapshot found = snapshotList.at(index);
        return found.time == t ? stateAt(found.position) : UserCounts();
    }
    // Only a stream parsed onto a model that already held a history leaves
    // its times out of order; the first match counts.
    for (SnapshotList::Cursor cursor(snapshotList, 0); !cursor.atEnd(); cursor.advance()) {
        if (cursor->time == t)
            return stateAt(cursor->position);
    }
    return UserCounts();
}

UsageSeries UsageHistory::series(time_t from, time_t to) const
{
    UsageSeries result;
    const std::size_t first = snapshotList.lowerBound(from);
    std::size_t last = first;
    if (ordered) {
        // When to is the largest time_t, to + 1 would overflow, so the range runs to the end.
        last = to == std::numeric_limits<time_t>::max() ? snapshotList.size()
                                                        : snapshotList.lowerBound(to + 1, first);
    } else {
        // Out of order, the range is counted forward from first for as long as the times stay
        // within to.
        for (SnapshotList::Cursor cursor(snapshotList, first);
             !cursor.atEnd() && cursor->time <= to; cursor.advance())
            ++last;
    }
    result.times.reserve(last - first);
    result.totals.reserve(last - first);
    adviseHugePages(result.times);
    adviseHugePages(result.totals);
    for (SnapshotList::Cursor cursor(snapshotList, first); cursor.position() < last;
         cursor.advance()) {
        result.times.push_back(cursor->time);
        result.totals.push_back(static_cast<double>(cursor->total));
    }
    return result;
}

UsageHistory::StorageUse UsageHistory::storageUse() const
{
    StorageUse use {};
    use.snapshots = snapshotList.storageBytes();
    use.changes = changeStream.storageBytes();
    use.tables = changeStream.tableStorageBytes();
    use.clients = clients.storageBytes();
    return use;
}
