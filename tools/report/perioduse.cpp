/*
 * Splits a walk's total into calendar periods and keeps, for each period, its lowest and highest
 * total and the seat-seconds and seconds it covers. begin opens the period holding the range's
 * start with the total carried in. step closes every period the walk has passed before it takes
 * the new total, and end closes the periods up to the range's end and pushes the last one. since
 * marks the last moment already counted, so each second is added once, to the period holding it.
 */
#include "perioduse.h"

#include <algorithm>
#include <limits>

PeriodUse::PeriodUse(PeriodCalendar::Unit unit)
    : calendar(unit)
{
}

void PeriodUse::accumulateTo(time_t t)
{
    current.seatSeconds += std::int64_t(total) * (t - since);
    current.seconds += t - since;
    since = t;
}

// Opens the period after the current one; with stateInForce the total
// carries into it, otherwise a step at its first second replaces it.
void PeriodUse::closeAndOpen(bool stateInForce)
{
    accumulateTo(current.end);
    result.push_back(current);
    const time_t start = current.end;
    current = Period {start,
                      calendar.following(start),
                      stateInForce ? total : std::numeric_limits<int>::max(),
                      stateInForce ? total : std::numeric_limits<int>::min(),
                      0,
                      0};
}

void PeriodUse::begin(const UsageWalk &walk, time_t start)
{
    result.clear();
    total = 0;
    for (std::uint32_t client : walk.openClients())
        total += walk.count(client);
    const time_t first = calendar.startOf(start);
    current = Period {first, calendar.following(first), total, total, 0, 0};
    since = start;
}

void PeriodUse::step(const UsageWalk &walk)
{
    const time_t now = walk.time();
    while (now > current.end)
        closeAndOpen(true);
    // A step at a period's very first second opens that period with sentinel bounds, so the step's
    // own total alone sets its lowest and highest.
    if (now == current.end)
        closeAndOpen(false);
    // The old total held from since to now, so it is counted before the new total replaces it.
    accumulateTo(now);
    total = walk.total();
    current.lowest = std::min(current.lowest, total);
    current.highest = std::max(current.highest, total);
}

void PeriodUse::end(const UsageWalk &, time_t end)
{
    while (end >= current.end)
        closeAndOpen(true);
    accumulateTo(stopAt(end));
    result.push_back(current);
}
