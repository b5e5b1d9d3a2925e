#ifndef QUILLRUN_PERIODUSE_H
#define QUILLRUN_PERIODUSE_H

#include "periodcalendar.h"
#include "reportformat.h"
#include "walksink.h"

#include <cstdint>
#include <vector>

// The total's lowest, highest and mean per period (clock hour, day, ...)
// over a range, as --peaks sees the periods: the state in force at a
// period's start counts in it unless a step replaces it at that very second,
// and the range's last moment belongs to the period holding it.
//
// One entry per period from the one holding the range's start to the one
// holding its end: a year of clock hours is under 9,000 entries. Kept, not
// streamed, because the heatmap and the page arrange them after the walk.
class PeriodUse : public WalkSink
{
public:
    struct Period
    {
        time_t start;
        // The next period's start.
        time_t end;
        int lowest;
        int highest;
        // Over the part of the period inside the range.
        std::int64_t seatSeconds;
        std::int64_t seconds;
        // Seat-seconds over seconds; a period the range touches for no
        // second has the one total it saw.
        Fraction mean() const
        {
            return seconds > 0 ? Fraction {seatSeconds, seconds} : Fraction {highest, 1};
        }
    };

    explicit PeriodUse(PeriodCalendar::Unit unit);

    void begin(const UsageWalk &walk, time_t start) override;
    void step(const UsageWalk &walk) override;
    void end(const UsageWalk &walk, time_t end) override;

    const std::vector<Period> &periods() const { return result; }

private:
    void accumulateTo(time_t t);
    void closeAndOpen(bool stateInForce);

    PeriodCalendar calendar;
    std::vector<Period> result;
    Period current {};
    int total = 0;
    time_t since = 0;
};

#endif // QUILLRUN_PERIODUSE_H
