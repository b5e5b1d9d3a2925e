#include "totaluse.h"

TotalUse::TotalUse(int seats)
    : seats(seats)
{
}

void TotalUse::counted(time_t t)
{
    if (!seen || total > peakTotal) {
        seen = true;
        peakTotal = total;
        peakTime = t;
    }
}

void TotalUse::begin(const UsageWalk &walk, time_t start)
{
    total = 0;
    for (std::uint32_t client : walk.openClients())
        total += walk.count(client);
    startTotal = total;
    since = start;
    seen = false;
    peakTotal = 0;
    peakTime = start;
    // A snapshot at the start itself is what the walk carried in.
    snapshotCount = walk.carriedFrom() == start ? 1 : 0;
    atOrAbove = 0;
    reached = 0;
    if (counting) {
        counted(start);
        reached = seats > 0 && total >= seats ? 1 : 0;
    }
}

void TotalUse::step(const UsageWalk &walk)
{
    const time_t now = walk.time();
    if (counting) {
        if (seats > 0 && total >= seats)
            atOrAbove += now - since;
        if (seats > 0 && total < seats && walk.total() >= seats)
            ++reached;
    }
    total = walk.total();
    since = now;
    if (counting)
        counted(now);
    ++snapshotCount;
}

void TotalUse::windowClosed(const UsageWalk &, time_t t)
{
    if (seats > 0 && total >= seats)
        atOrAbove += t - since;
    since = t;
}

void TotalUse::windowOpened(const UsageWalk &, time_t t)
{
    since = t;
    if (seats > 0 && total >= seats)
        ++reached;
    counted(t);
}

void TotalUse::end(const UsageWalk &, time_t end)
{
    if (counting && seats > 0 && total >= seats)
        atOrAbove += stopAt(end) - since;
}

void TotalUse::append(const TotalUse &later)
{
    if (later.seen && (!seen || later.peakTotal > peakTotal)) {
        seen = true;
        peakTotal = later.peakTotal;
        peakTime = later.peakTime;
    }
    snapshotCount += later.snapshotCount;
    atOrAbove += later.atOrAbove;
    reached += later.reached;
    // The later stretch counts a total at or above the seats at its start as
    // reached there; one walk counts it only when the total rose to it.
    if (later.counting && seats > 0 && total >= seats && later.startTotal >= seats && reached > 0)
        --reached;
    total = later.total;
    since = later.since;
}
