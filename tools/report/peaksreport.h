#ifndef QUILLRUN_PEAKSREPORT_H
#define QUILLRUN_PEAKSREPORT_H

#include "periodcalendar.h"
#include "walksink.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// One row per period from the one holding the range's start to the one
// holding its end, quiet ones included: the highest total in force at any
// moment of the period (the state carried in at its start counts), the first
// moment of it, and how many clients held a logon at some moment of it.
class PeaksReport : public WalkSink
{
public:
    struct Period
    {
        time_t start;
        int peak;
        time_t peakAt;
        int clients;
    };

    explicit PeaksReport(PeriodCalendar::Unit unit);

    void begin(const UsageWalk &walk, time_t start) override;
    void step(const UsageWalk &walk) override;
    void end(const UsageWalk &walk, time_t end) override;

    const std::vector<Period> &periods() const { return rows; }

    bool writeText(std::FILE *out) const;
    // period_start,peak,peak_at,clients
    bool writeCsv(std::FILE *out) const;

private:
    // Closes the current period and opens the next with the state in force:
    // the clients open now, less those the step being taken just opened, plus
    // those it just closed.
    void nextPeriod(const UsageWalk &walk, bool beforeStep);
    void countClient(std::uint32_t client);

    PeriodCalendar calendar;
    std::vector<Period> rows;
    Period current {};
    time_t currentEnd = 0;
    int total = 0;
    // Index of the last period each client was counted in, plus one.
    std::vector<std::uint32_t> countedIn;
    // Clients the step being taken opened, marked with the step's number.
    std::vector<std::uint32_t> openedBy;
    std::uint32_t steps = 0;
};

#endif // QUILLRUN_PEAKSREPORT_H
