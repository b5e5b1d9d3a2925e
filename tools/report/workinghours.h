#ifndef QUILLRUN_WORKINGHOURS_H
#define QUILLRUN_WORKINGHOURS_H

#include <ctime>
#include <string>
#include <vector>

// The seconds a report counts when it is restricted to working hours: those
// whose local clock time lies in [start, end) and whose local weekday is one
// of the days. Clock time, not elapsed time: where the clocks go forward the
// skipped times are in no window, and where they go back a repeated time
// inside the hours is counted at both passes.
class WorkingHours
{
public:
    // [open, close), instants.
    struct Window
    {
        time_t open;
        time_t close;
    };

    // "H:MM-H:MM", the end after the start and at most 24:00. False, leaving
    // the hours as they were, for any other text.
    bool readHours(const std::string &text);
    // Days mon..sun as a comma list of single days and ranges (mon-fri,
    // sat,sun, mon-wed,fri); a range may run past Sunday (fri-mon). False,
    // leaving the days as they were, for any other text.
    bool readDays(const std::string &text);

    // "08:00-18:00" (00:00-24:00 when no hours were given).
    std::string hoursText() const;
    // "Mon-Fri", "Sat,Sun", "Mon-Wed,Fri"; "Mon-Sun" for every day.
    std::string daysText() const;

    // Whether the second starting at t is counted.
    bool contains(time_t t) const;
    // The counted stretches of [from, stop), in time order, neighbours
    // joined.
    std::vector<Window> windows(time_t from, time_t stop) const;

private:
    int startSecond = 0;
    int endSecond = 24 * 3600;
    // Bit 0 Monday .. bit 6 Sunday.
    unsigned days = 0x7f;
};

#endif // QUILLRUN_WORKINGHOURS_H
