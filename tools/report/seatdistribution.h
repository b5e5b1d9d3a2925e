#ifndef QUILLRUN_SEATDISTRIBUTION_H
#define QUILLRUN_SEATDISTRIBUTION_H

#include "reportformat.h"
#include "walksink.h"

#include <cstdint>
#include <string>
#include <vector>

// How the range's seconds spread over the totals in force: for every total,
// the seconds it stood, and for every number of seats k, how many separate
// times the total rose to k or above. From these come the utilisation table
// (time at or above each k), the time-weighted percentiles and the mean.
//
// It costs one counter per total up to the peak: a step adds its duration to
// one of them, and a rise from a to b marks a+1 and b+1 in a difference
// table, so a walk stays linear in its steps whatever the peak.
class SeatDistribution : public WalkSink
{
public:
    void begin(const UsageWalk &walk, time_t start) override;
    void step(const UsageWalk &walk) override;
    void end(const UsageWalk &walk, time_t end) override;
    void windowClosed(const UsageWalk &walk, time_t t) override;
    void windowOpened(const UsageWalk &walk, time_t t) override;

    int peak() const { return int(secondsAt.size()) - 1; }
    std::int64_t rangeSeconds() const { return span; }
    // The total in force at the range's last counted moment (0 when none
    // is), which decides a range of no length.
    int lastTotal() const { return countedTotal; }

    std::int64_t secondsAtOrAbove(int seats) const;
    // The share of the range's seconds at or above; a range of one moment is
    // all at or above, or none of it.
    Fraction shareAtOrAbove(int seats) const;
    // A stretch already at or above when the range starts counts as one, as
    // does one when a window opens.
    std::int64_t timesReached(int seats) const;

    // The smallest k such that the total was at most k for at least
    // perMille / 1000 of the range's seconds.
    int percentile(int perMille) const;
    // Seat-seconds over seconds.
    Fraction mean() const;

    // The percentiles reported, in thousandths.
    static const std::vector<int> &reportedPerMille();
    // 500 as "50", 999 as "99.9".
    static std::string perMilleName(int perMille);

    // Takes in the figures of the stretch of a split range that follows the
    // one this walked (see ReportRange::split).
    void append(const SeatDistribution &later);

private:
    void add(int level, std::int64_t seconds);
    void rise(int from, int to);

    int total = 0;
    // The total carried in at the start.
    int startTotal = 0;
    int countedTotal = 0;
    time_t since = 0;
    std::int64_t span = 0;
    std::int64_t seatSeconds = 0;
    std::vector<std::int64_t> secondsAt;
    // Times reached as differences between neighbouring k.
    std::vector<std::int64_t> reachedDiff;
    // Both tables summed up from k on first use after a walk.
    mutable std::vector<std::int64_t> atOrAbove;
    mutable std::vector<std::int64_t> reached;
    mutable bool cumulated = false;
    void cumulate() const;
};

#endif // QUILLRUN_SEATDISTRIBUTION_H
