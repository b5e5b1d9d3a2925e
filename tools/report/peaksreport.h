#ifndef QUILLRUN_PEAKSREPORT_H
#define QUILLRUN_PEAKSREPORT_H

#include "momentformatter.h"
#include "periodcalendar.h"
#include "walksink.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One row per period from the one holding the range's start to the one
// holding its end, quiet ones included: the highest total in force at any
// moment of the period (the state carried in at its start counts), the first
// moment of it, and how many clients held a logon at some moment of it.
//
// With a number of seats, each row also tells how long the total stood at or
// above it in the period and how often it rose to it there (a range that
// starts at or above counts as once, in its first period), so that the rows
// add up to the summary's figures.
//
// In a range restricted to working hours the periods keep their calendar,
// and each row counts only its moments inside the windows: a period without
// one reads as a quiet period with nobody logged on.
//
// Rows are written as their periods close: a log with one line dated decades
// away asks for hundreds of thousands of quiet hours, which need not be held.
class PeaksReport : public WalkSink
{
public:
    enum Form { Text, Csv };
    struct Period
    {
        time_t start;
        int peak;
        time_t peakAt;
        int clients;
        std::int64_t secondsAtOrAbove;
        int timesReached;
    };

    // CSV: period_start,peak,peak_at,clients, and with seats above 0
    // hours_at_or_above,times_reached. For text, the highest total decides
    // the width of its column; it is known only after a walk, so the caller
    // gives it (TotalUse::peak).
    PeaksReport(PeriodCalendar::Unit unit, std::FILE *out, Form form, int widestPeak = 0,
                int seats = 0);

    static std::string csvHeader(int seats);

    void begin(const UsageWalk &walk, time_t start) override;
    void step(const UsageWalk &walk) override;
    void end(const UsageWalk &walk, time_t end) override;
    void windowClosed(const UsageWalk &walk, time_t t) override;
    void windowOpened(const UsageWalk &walk, time_t t) override;

    // Whether every byte was written.
    bool finish();

private:
    void close();
    void flush();

    // Closes the current period and opens the next with the state in force:
    // the clients open now, less those the step being taken just opened, plus
    // those it just closed.
    void nextPeriod(const UsageWalk &walk, bool beforeStep);
    void countClient(std::uint32_t client);
    // Counts the time since the last call at the total in force, in the
    // current period.
    void accumulateTo(time_t t);
    // The total in force at a counted moment t of the current period.
    void countTotal(time_t t);

    PeriodCalendar calendar;
    std::FILE *out;
    Form form;
    int peakWidth;
    int clientsWidth = 7;
    int seats;
    time_t since = 0;
    MomentFormatter moment;
    std::string buffer;
    bool failed = false;
    // Periods closed so far.
    std::uint32_t periods = 0;
    Period current {};
    // Whether the current period has had a counted moment.
    bool seen = false;
    time_t currentEnd = 0;
    int total = 0;
    // Index of the last period each client was counted in, plus one.
    std::vector<std::uint32_t> countedIn;
    // Clients the step being taken opened, marked with the step's number.
    std::vector<std::uint32_t> openedBy;
    std::uint32_t steps = 0;
};

#endif // QUILLRUN_PEAKSREPORT_H
