/*
 * Maps an x range linearly onto a fixed number of buckets and walks a line in runs of consecutive
 * points that share a bucket. For each run it finds the first lowest and first highest point. thin
 * keeps up to four distinct points of a run in index order. thinSteps turns each run into one
 * vertical stretch at its first x. Lines short enough come back whole.
 */
#include "linethinner.h"

#include <algorithm>
#include <cmath>

LineThinner::LineThinner(double xFirst, double xLast, int buckets)
    : first(xFirst)
    , bucketCount(std::max(1, buckets))
    , scale(xLast > xFirst ? bucketCount / (xLast - xFirst) : 0.0)
{
}

int LineThinner::bucketOf(double x) const
{
    const double scaled = std::floor((x - first) * scale);
    // Written as !(scaled > 0) so that NaN, like anything left of the range, goes to bucket 0.
    if (!(scaled > 0.0))
        return 0;
    // Compared as a double before the cast, so x far past the range cannot overflow the int.
    if (scaled >= bucketCount)
        return bucketCount - 1;
    return static_cast<int>(scaled);
}

LineThinner::Run LineThinner::runFrom(const std::vector<double> &xs, const std::vector<double> &ys,
                                      size_t start, size_t n) const
{
    const int bucket = bucketOf(xs[start]);
    // Lowest and highest start at the first point; the strict comparisons keep the earliest of
    // equal values.
    Run run {start + 1, start, start};
    for (; run.end < n && bucketOf(xs[run.end]) == bucket; ++run.end) {
        if (ys[run.end] < ys[run.lowest])
            run.lowest = run.end;
        if (ys[run.end] > ys[run.highest])
            run.highest = run.end;
    }
    return run;
}

QVector<QPointF> LineThinner::thin(const std::vector<double> &xs,
                                   const std::vector<double> &ys) const
{
    const size_t n = std::min(xs.size(), ys.size());
    QVector<QPointF> points;
    // Four points a bucket is the most thinning can keep. Example: with 1024 buckets, a line of up
    // to 4096 points comes back whole.
    if (n <= 4 * static_cast<size_t>(bucketCount)) {
        points.reserve(static_cast<int>(n));
        for (size_t i = 0; i < n; ++i)
            points.append(QPointF(xs[i], ys[i]));
        return points;
    }

    points.reserve(4 * bucketCount); // fewer than the n points, which fit in memory already
    // A run of consecutive points in one bucket; times that go back start a
    // new run, so the kept points always keep the line's order.
    size_t runStart = 0;
    while (runStart < n) {
        const Run run = runFrom(xs, ys, runStart, n);
        const size_t end = run.end;
        const size_t last = end - 1;
        // Because start <= min <= max <= last, equal indices sit side by side and the previous
        // check drops them. Example: a run of one point, kept {5,5,5,5}, appends it once.
        size_t kept[4] = {runStart, std::min(run.lowest, run.highest),
                          std::max(run.lowest, run.highest), last};
        // n is never a valid index, so the first kept index is always appended.
        size_t previous = n;
        for (size_t i : kept) {
            if (i != previous)
                points.append(QPointF(xs[i], ys[i]));
            previous = i;
        }
        runStart = end;
    }
    return points;
}

QVector<QPointF> LineThinner::thinSteps(const std::vector<double> &xs,
                                        const std::vector<double> &ys, const double *before) const
{
    const size_t n = std::min(xs.size(), ys.size());
    QVector<QPointF> points;
    bool hasLevel = before != nullptr;
    double level = hasLevel ? *before : 0.0;
    const auto add = [&](double x, double y) {
        // A point that repeats both the last point's x and the current level adds nothing to the
        // drawing and is dropped.
        if (hasLevel && level == y && !points.isEmpty() && points.last().x() == x)
            return;
        points.append(QPointF(x, y));
        hasLevel = true;
        level = y;
    };

    if (n <= 2 * static_cast<size_t>(bucketCount)) {
        points.reserve(static_cast<int>(2 * n));
        for (size_t i = 0; i < n; ++i) {
            // The old level at the new x ends the horizontal segment, then the new value makes the
            // vertical one. Example: level 3, point (10, 5) gives (10, 3), (10, 5).
            if (hasLevel && level != ys[i])
                add(xs[i], level);
            add(xs[i], ys[i]);
        }
        return points;
    }

    points.reserve(4 * bucketCount + 1);
    size_t runStart = 0;
    while (runStart < n) {
        const Run run = runFrom(xs, ys, runStart, n);
        const double x = xs[runStart];
        // The level carried at the run's first x closes the horizontal segment from the previous
        // run.
        if (hasLevel)
            add(x, level);
        add(x, ys[std::min(run.lowest, run.highest)]);
        add(x, ys[std::max(run.lowest, run.highest)]);
        // The run's last value becomes the level carried into the next run.
        add(x, ys[run.end - 1]);
        runStart = run.end;
    }
    return points;
}
