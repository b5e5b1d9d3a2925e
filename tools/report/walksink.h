#ifndef QUILLRUN_WALKSINK_H
#define QUILLRUN_WALKSINK_H

#include "usagewalk.h"

#include <ctime>

// One consumer of a report's walk. The state the walk carries in is in force
// from the range's start; each snapshot's state from its time until the next
// one; the last state until the range's end, that moment included (and, with
// lastSecondWhole, that second's time as well).
class WalkSink
{
public:
    virtual ~WalkSink() = default;
    virtual void begin(const UsageWalk &walk, time_t start) = 0;
    virtual void step(const UsageWalk &walk) = 0;
    virtual void end(const UsageWalk &walk, time_t end) = 0;

    // Set when the range's last second counts whole (a range that runs to
    // the end of a day): the last state is then in force until the second
    // after end.
    bool lastSecondWhole = false;

protected:
    // Where the time of a range that ends at end runs until.
    time_t stopAt(time_t end) const { return lastSecondWhole ? end + 1 : end; }
};

#endif // QUILLRUN_WALKSINK_H
