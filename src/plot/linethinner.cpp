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
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= bucketCount)
        return bucketCount - 1;
    return static_cast<int>(scaled);
}

QVector<QPointF> LineThinner::thin(const std::vector<double> &xs,
                                   const std::vector<double> &ys) const
{
    const size_t n = std::min(xs.size(), ys.size());
    QVector<QPointF> points;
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
        const int bucket = bucketOf(xs[runStart]);
        size_t lowest = runStart;
        size_t highest = runStart;
        size_t end = runStart + 1;
        for (; end < n && bucketOf(xs[end]) == bucket; ++end) {
            if (ys[end] < ys[lowest])
                lowest = end;
            if (ys[end] > ys[highest])
                highest = end;
        }
        const size_t last = end - 1;
        size_t kept[4] = {runStart, std::min(lowest, highest), std::max(lowest, highest), last};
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
        if (hasLevel && level == y && !points.isEmpty() && points.last().x() == x)
            return;
        points.append(QPointF(x, y));
        hasLevel = true;
        level = y;
    };

    if (n <= 2 * static_cast<size_t>(bucketCount)) {
        points.reserve(static_cast<int>(2 * n));
        for (size_t i = 0; i < n; ++i) {
            if (hasLevel && level != ys[i])
                add(xs[i], level);
            add(xs[i], ys[i]);
        }
        return points;
    }

    points.reserve(4 * bucketCount + 1);
    size_t runStart = 0;
    while (runStart < n) {
        const int bucket = bucketOf(xs[runStart]);
        size_t lowest = runStart;
        size_t highest = runStart;
        size_t end = runStart + 1;
        for (; end < n && bucketOf(xs[end]) == bucket; ++end) {
            if (ys[end] < ys[lowest])
                lowest = end;
            if (ys[end] > ys[highest])
                highest = end;
        }
        const double x = xs[runStart];
        if (hasLevel)
            add(x, level);
        add(x, ys[std::min(lowest, highest)]);
        add(x, ys[std::max(lowest, highest)]);
        add(x, ys[end - 1]);
        runStart = end;
    }
    return points;
}
