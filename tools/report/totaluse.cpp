#include "totaluse.h"

TotalUse::TotalUse(int seats)
    : seats(seats)
{
}

void TotalUse::begin(const UsageWalk &walk, time_t start)
{
    total = 0;
    for (std::uint32_t client : walk.openClients())
        total += walk.count(client);
    since = start;
    peakTotal = total;
    peakTime = start;
    // A snapshot at the start itself is what the walk carried in.
    snapshotCount = walk.carriedFrom() == start ? 1 : 0;
    atOrAbove = 0;
    reached = seats > 0 && total >= seats ? 1 : 0;
}

void TotalUse::step(const UsageWalk &walk)
{
    const time_t now = walk.time();
    if (seats > 0 && total >= seats)
        atOrAbove += now - since;
    if (seats > 0 && total < seats && walk.total() >= seats)
        ++reached;
    total = walk.total();
    since = now;
    if (total > peakTotal) {
        peakTotal = total;
        peakTime = now;
    }
    ++snapshotCount;
}

void TotalUse::end(const UsageWalk &, time_t end)
{
    if (seats > 0 && total >= seats)
        atOrAbove += stopAt(end) - since;
}
