#include "usagewalk.h"

#include "usagehistory.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int32_t untouched = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t notOpen = ~std::uint32_t(0);

} // namespace

UsageWalk::UsageWalk(const UsageHistory &history, time_t from, time_t to)
    : history(history)
    , to(to)
    , index(history.lowerBound(from))
    , size(history.size())
    , counts(history.clientCount(), 0)
    , openIndex(history.clientCount(), notOpen)
    , before(history.clientCount(), untouched)
    , target(history.clientCount(), 0)
{
    std::size_t start = index;
    while (start > 0 && history.timeAt(start - 1) == -1 && from > -1)
        --start;
    if (start > 0) {
        carried = history.timeAt(start - 1);
        rebuildTo(history.positionAt(start - 1));
        settle();
        stepChanges.clear();
    }
}

bool UsageWalk::next()
{
    while (index < size && history.timeAt(index) == -1)
        ++index;
    if (index >= size || history.timeAt(index) > to) {
        index = size;
        stepChanges.clear();
        return false;
    }
    currentTime = history.timeAt(index);
    currentTotal = history.totalAt(index);
    moveTo(history.positionAt(index));
    ++index;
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
    const UsageHistory::Change *tableBegin;
    const UsageHistory::Change *tableEnd;
    const std::uint64_t table = history.tableBefore(goal, tableBegin, tableEnd);
    const std::uint64_t distance = goal >= position ? goal - position : position - goal;
    const std::uint64_t rebuildCost
        = (goal - table) + std::uint64_t(tableEnd - tableBegin) + open.size();
    if (distance > rebuildCost) {
        rebuildTo(goal);
    } else if (goal >= position) {
        for (std::uint64_t i = position; i < goal; ++i) {
            const UsageHistory::Change &change = history.changeAt(i);
            touch(change.client);
            counts[change.client] += change.delta;
        }
    } else {
        for (std::uint64_t i = position; i-- > goal;) {
            const UsageHistory::Change &change = history.changeAt(i);
            touch(change.client);
            counts[change.client] -= change.delta;
        }
    }
    position = goal;
    settle();
}

// Replaces the counts with the state at a position, noting each client whose
// count it changes.
void UsageWalk::rebuildTo(std::uint64_t goal)
{
    const UsageHistory::Change *tableBegin;
    const UsageHistory::Change *tableEnd;
    const std::uint64_t table = history.tableBefore(goal, tableBegin, tableEnd);
    for (const UsageHistory::Change *entry = tableBegin; entry != tableEnd; ++entry) {
        target[entry->client] = entry->delta;
        touch(entry->client);
    }
    for (std::uint64_t i = table; i < goal; ++i) {
        const UsageHistory::Change &change = history.changeAt(i);
        target[change.client] += change.delta;
        touch(change.client);
    }
    for (std::uint32_t client : open)
        touch(client);
    for (std::uint32_t client : touched) {
        counts[client] = target[client];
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
        if (was <= 0 && now > 0) {
            openIndex[client] = static_cast<std::uint32_t>(open.size());
            open.push_back(client);
        } else if (was > 0 && now <= 0) {
            const std::uint32_t slot = openIndex[client];
            const std::uint32_t moved = open.back();
            open[slot] = moved;
            openIndex[moved] = slot;
            open.pop_back();
            openIndex[client] = notOpen;
        }
    }
    touched.clear();
}
