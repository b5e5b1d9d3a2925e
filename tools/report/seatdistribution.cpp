/*
 * Collects the seconds each total stood and the rises into each seat count during a walk, then
 * answers utilisation, percentile and mean queries from them. The walk calls begin, then step for
 * each snapshot together with the window callbacks, then end; each call adds the outgoing total's
 * seconds since the last counted moment. Queries call cumulate, which builds the summed tables
 * once, and again only after a walk or append clears cumulated.
 */
#include "seatdistribution.h"

#include <algorithm>

// A zero-second add still widens secondsAt, so a total held for no second still sets peak().
// countedTotal follows the last level added.
void SeatDistribution::add(int level, std::int64_t seconds)
{
    if (level < 0)
        level = 0;
    if (std::size_t(level) >= secondsAt.size())
        secondsAt.resize(std::size_t(level) + 1, 0);
    secondsAt[std::size_t(level)] += seconds;
    span += seconds;
    countedTotal = level;
    seatSeconds += std::int64_t(level) * seconds;
}

// Marks from+1 and to+1, so the prefix sum gains one for every k in from+1..to. For example,
// rise(2,5) adds at index 3 and takes away at index 6, which gives 1 at k = 3, 4 and 5. The table
// needs to+2 entries to hold index to+1.
void SeatDistribution::rise(int from, int to)
{
    from = std::max(from, 0);
    if (to <= from)
        return;
    if (reachedDiff.size() < std::size_t(to) + 2)
        reachedDiff.resize(std::size_t(to) + 2, 0);
    ++reachedDiff[std::size_t(from) + 1];
    --reachedDiff[std::size_t(to) + 1];
}

void SeatDistribution::begin(const UsageWalk &walk, time_t start)
{
    total = 0;
    for (std::uint32_t client : walk.openClients())
        total += walk.count(client);
    startTotal = total;
    since = start;
    span = 0;
    countedTotal = 0;
    seatSeconds = 0;
    secondsAt.assign(1, 0);
    reachedDiff.assign(2, 0);
    cumulated = false;
    // A total already in force at the start counts as one rise from none.
    if (counting) {
        add(total, 0);
        rise(0, total);
    }
}

void SeatDistribution::step(const UsageWalk &walk)
{
    const time_t now = walk.time();
    // The outgoing total held from since to now, so it is added before walk.total() replaces it.
    if (counting) {
        add(total, now - since);
        rise(total, walk.total());
    }
    total = walk.total();
    since = now;
    // The peak is a level even when it holds for no second.
    if (counting)
        add(total, 0);
}

void SeatDistribution::windowClosed(const UsageWalk &, time_t t)
{
    add(total, t - since);
    since = t;
}

void SeatDistribution::windowOpened(const UsageWalk &, time_t t)
{
    since = t;
    rise(0, total);
    add(total, 0);
}

void SeatDistribution::end(const UsageWalk &, time_t end)
{
    if (counting)
        add(total, stopAt(end) - since);
    since = stopAt(end);
    cumulated = false;
}

void SeatDistribution::cumulate() const
{
    if (cumulated)
        return;
    const std::size_t levels = secondsAt.size();
    atOrAbove.assign(levels + 1, 0);
    // Suffix sums, with a zero entry past the last level, so that atOrAbove[levels] reads as none.
    for (std::size_t k = levels; k-- > 0;)
        atOrAbove[k] = atOrAbove[k + 1] + secondsAt[k];
    reached.assign(levels + 1, 0);
    std::int64_t running = 0;
    for (std::size_t k = 0; k <= levels; ++k) {
        if (k < reachedDiff.size())
            running += reachedDiff[k];
        reached[k] = running;
    }
    cumulated = true;
}

std::int64_t SeatDistribution::secondsAtOrAbove(int seats) const
{
    cumulate();
    if (seats <= 0)
        return span;
    return std::size_t(seats) < atOrAbove.size() ? atOrAbove[std::size_t(seats)] : 0;
}

Fraction SeatDistribution::shareAtOrAbove(int seats) const
{
    if (span > 0)
        return {secondsAtOrAbove(seats), span};
    return {countedTotal >= seats ? 1 : 0, 1};
}

std::int64_t SeatDistribution::timesReached(int seats) const
{
    cumulate();
    if (seats <= 0)
        return 1;
    return std::size_t(seats) < reached.size() ? reached[std::size_t(seats)] : 0;
}

int SeatDistribution::percentile(int perMille) const
{
    if (span <= 0)
        return countedTotal;
    // Whole numbers throughout: a share compared in floating point could
    // land a percentile one seat off on a boundary.
    std::int64_t atOrBelow = 0;
    for (std::size_t k = 0; k < secondsAt.size(); ++k) {
        atOrBelow += secondsAt[k];
        // Compared in whole numbers. With 30, 50 and 20 seconds at totals 0, 1 and 2 and perMille
        // 500, the running sum reaches 80 at k = 1, and 80000 >= 50000 returns 1.
        if (atOrBelow * 1000 >= std::int64_t(perMille) * span)
            return int(k);
    }
    return peak();
}

Fraction SeatDistribution::mean() const
{
    if (span <= 0)
        return {countedTotal, 1};
    return {seatSeconds, span};
}

const std::vector<int> &SeatDistribution::reportedPerMille()
{
    static const std::vector<int> values {500, 900, 950, 990, 999};
    return values;
}

std::string SeatDistribution::perMilleName(int perMille)
{
    std::string name = std::to_string(perMille / 10);
    if (perMille % 10 != 0)
        name += '.' + std::to_string(perMille % 10);
    return name;
}

void SeatDistribution::append(const SeatDistribution &later)
{
    if (secondsAt.size() < later.secondsAt.size())
        secondsAt.resize(later.secondsAt.size(), 0);
    for (std::size_t k = 0; k < later.secondsAt.size(); ++k)
        secondsAt[k] += later.secondsAt[k];
    if (reachedDiff.size() < later.reachedDiff.size())
        reachedDiff.resize(later.reachedDiff.size(), 0);
    for (std::size_t k = 0; k < later.reachedDiff.size(); ++k)
        reachedDiff[k] += later.reachedDiff[k];
    // The later stretch counts a rise from none to the total it starts
    // with; one walk, a rise from the total in force before.
    if (later.counting) {
        // Suppose the earlier stretch ends at 3 and the later one starts at 5. The later stretch's
        // rise 0→5 covered k = 1..5, while one walk would count only 4..5, so k = 1..3 each lose
        // one.
        const int carried = std::min(std::max(total, 0), later.startTotal);
        if (carried > 0) {
            --reachedDiff[1];
            ++reachedDiff[std::size_t(carried) + 1];
        }
    }
    span += later.span;
    seatSeconds += later.seatSeconds;
    countedTotal = later.countedTotal;
    total = later.total;
    since = later.since;
    cumulated = false;
}
