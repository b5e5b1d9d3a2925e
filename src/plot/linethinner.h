#ifndef QUILLRUN_LINETHINNER_H
#define QUILLRUN_LINETHINNER_H

#include <QPointF>
#include <QVector>

#include <vector>

// Cuts a long line down to what a screen can show without losing a peak:
// the x range is split into buckets of equal width, and of each bucket only
// the first, the lowest, the highest and the last point are kept, in their
// order. Every bucket then spans the same heights as the full line, and the
// segments between buckets are the line's own.
class LineThinner
{
public:
    // With a bucket per pixel column the thinned line looks like the whole
    // one; a line drawn before its view has a size gets at least this many.
    static constexpr int minimumBuckets = 1024;

    // xFirst and xLast bound the x values to be thinned.
    LineThinner(double xFirst, double xLast, int buckets);

    int buckets() const { return bucketCount; }
    // The bucket holding x; values outside the range go to the nearer end.
    int bucketOf(double x) const;

    // xs ascending; the shorter vector decides how many points there are.
    // A line with no more points than the thinning could keep comes back
    // whole.
    QVector<QPointF> thin(const std::vector<double> &xs, const std::vector<double> &ys) const;

    // The same for a step line, whose value holds level until the next point,
    // from a value in force before the first point (none when before is
    // null). A line of up to two points per bucket comes back whole as
    // steps. Of a longer one, each bucket becomes one vertical run at its
    // first x: from the level carried in through the lowest and the highest
    // value, in their order, to the last; the level runs between buckets
    // are exact. At most four points per bucket.
    QVector<QPointF> thinSteps(const std::vector<double> &xs, const std::vector<double> &ys,
                               const double *before) const;

private:
    // Consecutive points from start in one bucket: one past the last, and
    // the first of the lowest and of the highest.
    struct Run
    {
        size_t end;
        size_t lowest;
        size_t highest;
    };
    Run runFrom(const std::vector<double> &xs, const std::vector<double> &ys, size_t start,
                size_t n) const;

    double first;
    int bucketCount;
    double scale; // buckets per unit of x
};

#endif // QUILLRUN_LINETHINNER_H
