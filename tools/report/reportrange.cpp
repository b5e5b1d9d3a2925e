#include "reportrange.h"

#include "walksink.h"

#include <algorithm>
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

std::int64_t ReportRange::seconds() const
{
    const time_t stop = last + (lastSecondWhole ? 1 : 0);
    if (!restricted)
        return std::int64_t(stop) - std::int64_t(first);
    std::int64_t counted = 0;
    for (const WorkingHours::Window &window : windows)
        counted += std::int64_t(std::min(window.close, stop)) - std::int64_t(window.open);
    return counted;
}

void ReportRange::restrictTo(const WorkingHours &hours)
{
    restricted = true;
    windows.clear();
    // Through the second after the last moment: the state reached at that
    // moment counts when the moment is inside a window, also when its
    // second is not part of the range's length.
    if (!empty)
        windows = hours.windows(first, last + 1);
}

std::vector<ReportRange> ReportRange::split(int parts) const
{
    std::vector<ReportRange> stretches;
    time_t start = first;
    if (!empty && !restricted && parts > 1) {
        const time_t length = last - first;
        for (int k = 1; k < parts; ++k) {
            // The first snapshot from an equal share of the length on,
            // after the stretch's start and before the range's end.
            const time_t aim = std::max(first + time_t(length / parts * k), start + 1);
            UsageWalk probe = model.walk(aim, last - 1);
            if (aim > last - 1 || !probe.next())
                break;
            ReportRange stretch(*this);
            stretch.first = start;
            stretch.last = probe.time();
            stretch.lastSecondWhole = false;
            stretch.endsBeforeLast = true;
            stretches.push_back(stretch);
            start = probe.time();
        }
    }
    ReportRange rest(*this);
    rest.first = start;
    stretches.push_back(rest);
    return stretches;
}

void ReportRange::run(std::initializer_list<WalkSink *> sinks) const
{
    if (empty)
        return;
    // From just after the start, so that a snapshot at the start itself is
    // carried in: its state is the one in force at that second.
    UsageWalk walk = model.walk(first + 1, endsBeforeLast ? last - 1 : last);
    // Window edges after the start, in time order. A range that is not
    // restricted is one window from its start on.
    struct Edge
    {
        time_t time;
        bool opens;
    };
    std::vector<Edge> edges;
    bool counting = !restricted;
    for (const WorkingHours::Window &window : windows) {
        if (window.open <= first)
            counting = true;
        else
            edges.push_back({window.open, true});
        edges.push_back({window.close, false});
    }
    std::size_t next = 0;
    // The edges up to t; one at t itself only when it closes a window, as
    // the second at t is outside it.
    const auto passEdges = [&](time_t t, bool closingOnly) {
        for (; next < edges.size() && edges[next].time <= t; ++next) {
            const Edge &edge = edges[next];
            if (edge.time == t && closingOnly && edge.opens)
                return;
            for (WalkSink *sink : sinks) {
                if (edge.opens) {
                    sink->windowOpened(walk, edge.time);
                    sink->counting = true;
                } else {
                    sink->windowClosed(walk, edge.time);
                    sink->counting = false;
                }
            }
        }
    };
    for (WalkSink *sink : sinks) {
        sink->lastSecondWhole = lastSecondWhole;
        sink->counting = counting;
        sink->begin(walk, first);
    }
    if (edges.empty()) {
        while (walk.next()) {
            for (WalkSink *sink : sinks)
                sink->step(walk);
        }
    } else {
        // The edges before a snapshot are passed while the walk still holds
        // the state in force until it.
        time_t upcoming = 0;
        while (walk.upcoming(upcoming)) {
            passEdges(upcoming, true);
            walk.next();
            for (WalkSink *sink : sinks)
                sink->step(walk);
        }
    }
    passEdges(last, false);
    for (WalkSink *sink : sinks)
        sink->end(walk, last);
}
