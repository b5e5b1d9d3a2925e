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

    // The range cut at snapshots into at most parts stretches of about equal
    // length, in order, each ending at the snapshot the next one starts
    // with: the stretches can be run on threads of their own, and sinks that
    // can append the next stretch's figures to their own then give what one
    // run of the whole gives. A range restricted to working hours, or too
    // short to cut, stays whole.
    std::vector<ReportRange> split(int parts) const;

private:
    const UsageModel &model;
    bool empty = true;
    time_t first = 0;
    time_t last = 0;
    bool lastSecondWhole = false;
    // A stretch of a split range: its end's snapshot is the next one's
    // start, in force only from its end on.
    bool endsBeforeLast = false;
    bool restricted = false;
    std::vector<WorkingHours::Window> windows;
};

#endif // QUILLRUN_REPORTRANGE_H
