#ifndef QUILLRUN_REPORTRANGE_H
#define QUILLRUN_REPORTRANGE_H

#include "usagemodel.h"
#include "workinghours.h"

#include <ctime>
#include <initializer_list>
#include <vector>

class WalkSink;

// The moments a report covers: from..to clipped to the log's first and last
// readable moment. A start between two snapshots carries in the state of the
// one before.
class ReportRange
{
public:
    // With toDayEnd, to is the last second of a day given by its date alone,
    // and that second counts whole when the range runs to it.
    ReportRange(const UsageModel &model, time_t from, time_t to, bool toDayEnd = false);

    bool isEmpty() const { return empty; }
    time_t start() const { return first; }
    time_t end() const { return last; }
    // The range's length: from its start to its end, and through the end's
    // second when that is the whole last second of a day; when restricted,
    // only its seconds inside the windows.
    std::int64_t seconds() const;

    // Counts only the seconds of the range inside hours; every sink the
    // range runs then has to follow the windows (see WalkSink).
    void restrictTo(const WorkingHours &hours);
    bool isRestricted() const { return restricted; }

    // One walk over the range, fed to every sink in turn. What it carries in
    // is the state in force at the start itself, a snapshot there included,
    // also when the range is that one second.
    void run(std::initializer_list<WalkSink *> sinks) const;

private:
    const UsageModel &model;
    bool empty = true;
    time_t first = 0;
    time_t last = 0;
    bool lastSecondWhole = false;
    bool restricted = false;
    std::vector<WorkingHours::Window> windows;
};

#endif // QUILLRUN_REPORTRANGE_H
