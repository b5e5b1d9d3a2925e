#include "reportrange.h"

#include "walksink.h"

#include <limits>

ReportRange::ReportRange(const UsageModel &model, time_t from, time_t to, bool toDayEnd)
    : model(model)
{
    constexpr time_t highest = std::numeric_limits<time_t>::max();
    if (from > to)
        return;
    // Readable moments after to: if there are, the range runs to to itself;
    // if not, to the last readable moment, the one such a walk carries in.
    if (to == highest) {
        UsageWalk atEnd = model.walk(highest, highest);
        last = atEnd.next() ? highest : atEnd.carriedFrom();
        if (last == -1)
            return;
    } else {
        UsageWalk after = model.walk(to + 1, highest);
        if (after.next()) {
            last = to;
            lastSecondWhole = toDayEnd;
        } else if (after.carriedFrom() != -1) {
            last = after.carriedFrom();
        } else {
            return;
        }
    }
    // Readable moments before from: if there are, the range starts at from;
    // if not, at the first readable one after it.
    UsageWalk fromStart = model.walk(from, highest);
    if (fromStart.carriedFrom() != -1) {
        first = from;
    } else if (fromStart.next()) {
        first = fromStart.time();
    } else {
        return;
    }
    empty = first > last;
}

void ReportRange::run(std::initializer_list<WalkSink *> sinks) const
{
    if (empty)
        return;
    // From just after the start, so that a snapshot at the start itself is
    // carried in: its state is the one in force at that second.
    UsageWalk walk = model.walk(first + 1, last);
    for (WalkSink *sink : sinks) {
        sink->lastSecondWhole = lastSecondWhole;
        sink->begin(walk, first);
    }
    while (walk.next()) {
        for (WalkSink *sink : sinks)
            sink->step(walk);
    }
    for (WalkSink *sink : sinks)
        sink->end(walk, last);
}
