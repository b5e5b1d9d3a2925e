#ifndef QUILLRUN_WALKSINK_H
#define QUILLRUN_WALKSINK_H

#include "usagewalk.h"

#include <ctime>

// One consumer of a report's walk. The state the walk carries in is in force
// from the range's start; each snapshot's state from its time until the next
// one; the last state until the range's end, that moment included (and, with
// lastSecondWhole, that second's time as well).
//
// A range restricted to working hours counts only the seconds inside its
// windows. The walk then tells each sink where a window closes and opens, in
// time order between its steps (a window that opens at a snapshot's time
// opens after that step, one that closes there closes before it), and keeps
// counting up to date: false from a close until the next open. A sink that
// counts anything per second, or a peak, counts it only while counting; one
// that does not override the two calls must not be run on such a range.
class WalkSink
{
public:
    virtual ~WalkSink() = default;
    virtual void begin(const UsageWalk &walk, time_t start) = 0;
    virtual void step(const UsageWalk &walk) = 0;
    virtual void end(const UsageWalk &walk, time_t end) = 0;

    // The window in force since the last open closes at t: what was in force
    // counts up to t. Called while counting is still true.
    virtual void windowClosed(const UsageWalk &, time_t) { }
    // A window opens at t with the walk's state in force: a total at or
    // above some number of seats counts as reaching it there. Called while
    // counting is still false.
    virtual void windowOpened(const UsageWalk &, time_t) { }

    // Set when the range's last second counts whole (a range that runs to
    // the end of a day): the last state is then in force until the second
    // after end.
    bool lastSecondWhole = false;
    // Whether the time being walked is inside a window (always, when the
    // range is not restricted).
    bool counting = true;

protected:
    // Where the time of a range that ends at end runs until.
    time_t stopAt(time_t end) const { return lastSecondWhole ? end + 1 : end; }
};

#endif // QUILLRUN_WALKSINK_H
