#ifndef QUILLRUN_WALKSINK_H
#define QUILLRUN_WALKSINK_H

#include "usagewalk.h"

#include <ctime>

// One consumer of a report's walk. The state the walk carries in is in force
// from the range's start; each snapshot's state from its time until the next
// one; the last state until the range's end, that moment included.
class WalkSink
{
public:
    virtual ~WalkSink() = default;
    virtual void begin(const UsageWalk &walk, time_t start) = 0;
    virtual void step(const UsageWalk &walk) = 0;
    virtual void end(const UsageWalk &walk, time_t end) = 0;
};

#endif // QUILLRUN_WALKSINK_H
