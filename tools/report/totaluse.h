#ifndef QUILLRUN_TOTALUSE_H
#define QUILLRUN_TOTALUSE_H

#include "walksink.h"

#include <cstddef>
#include <cstdint>

// The total of open logons over a range: its peak, the snapshots in the
// range, and with a seat count, how long the total stood at or above it and
// how many separate times it got there.
class TotalUse : public WalkSink
{
public:
    // seats 0 leaves the time at or above uncounted.
    explicit TotalUse(int seats = 0);

    void begin(const UsageWalk &walk, time_t start) override;
    void step(const UsageWalk &walk) override;
    void end(const UsageWalk &walk, time_t end) override;
    void windowClosed(const UsageWalk &walk, time_t t) override;
    void windowOpened(const UsageWalk &walk, time_t t) override;

    int seatCount() const { return seats; }
    int peak() const { return peakTotal; }
    time_t peakAt() const { return peakTime; }
    std::size_t snapshots() const { return snapshotCount; }
    std::int64_t secondsAtOrAbove() const { return atOrAbove; }
    // A stretch already at or above when the range starts counts as one, as
    // does one when a window opens.
    std::size_t timesReached() const { return reached; }

    // Takes in the figures of the stretch of a split range that follows the
    // one this walked (see ReportRange::split).
    void append(const TotalUse &later);

private:
    // The total in force at a counted moment t.
    void counted(time_t t);

    int seats;
    int total = 0;
    // The total carried in at the start.
    int startTotal = 0;
    time_t since = 0;
    int peakTotal = 0;
    time_t peakTime = 0;
    // Whether any moment was counted yet; the peak is 0 at the range's
    // start until one is.
    bool seen = false;
    std::size_t snapshotCount = 0;
    std::int64_t atOrAbove = 0;
    std::size_t reached = 0;
};

#endif // QUILLRUN_TOTALUSE_H
