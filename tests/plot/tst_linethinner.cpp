/*
 * Builds long synthetic lines of five shapes from a fixed seed and checks that LineThinner, given
 * the line's x range and a bucket count, keeps only points of the line in their order and, for
 * every bucket, the same first point, last point, lowest and highest y the whole line has there.
 * Buckets are assigned through the thinner's own bucketOf for both the kept and the full line, so
 * the two sides are binned the same way. A second test checks that a line of at most four points
 * per bucket comes back unchanged, and that one point more makes it thin.
 */
#include "linethinner.h"

#include <QtTest>

#include <algorithm>
#include <random>
#include <vector>

namespace {

enum class Shape { RandomWalk, Sawtooth, Constant, Clustered, RepeatedTimes };

struct Line
{
    std::vector<double> xs;
    std::vector<double> ys;
};

Line makeLine(Shape shape, size_t n)
{
    Line line;
    // A fixed seed builds the same line on every run, so a failing row repeats.
    std::mt19937 random(7);
    double x = 1.7e12;
    double y = 30;
    for (size_t i = 0; i < n; ++i) {
        switch (shape) {
        case Shape::RandomWalk:
            x += 1000;
            // Steps of -1, 0 or +1, held between 0 and 60.
            y = std::clamp(y + double(int(random() % 3) - 1), 0.0, 60.0);
            break;
        case Shape::Sawtooth:
            x += 1000;
            // A sawtooth of period 97, so each bucket holds sharp rises and drops.
            y = double(i % 97);
            break;
        case Shape::Constant:
            x += 1000;
            break;
        case Shape::Clustered:
            // Busy hours between long quiet gaps, as a server idles at night.
            x += (i % 5000 == 0) ? 3.6e6 * 8 : 1000;
            y = double(random() % 200);
            break;
        case Shape::RepeatedTimes:
            // x moves only on every third point, so runs of three points share one x with
            // differing y.
            x += (i % 3 == 0) ? 1000 : 0;
            y = double(random() % 50) - 25;
            break;
        }
        line.xs.push_back(x);
        line.ys.push_back(y);
    }
    return line;
}

} // namespace

// Lets Shape be a QTest data column.
Q_DECLARE_METATYPE(Shape)

class TestLineThinner : public QObject
{
    Q_OBJECT

private slots:
    void eachBucketKeepsItsEnds_data();
    void eachBucketKeepsItsEnds();
    void shortLineComesBackWhole_data();
    void shortLineComesBackWhole();
};

void TestLineThinner::eachBucketKeepsItsEnds_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("buckets");

    QTest::newRow("random walk") << Shape::RandomWalk << 200000 << 1024;
    QTest::newRow("sawtooth, buckets not a divisor") << Shape::Sawtooth << 100003 << 777;
    QTest::newRow("constant") << Shape::Constant << 50000 << 1000;
    QTest::newRow("clustered, empty buckets between") << Shape::Clustered << 60000 << 2000;
    QTest::newRow("repeated times") << Shape::RepeatedTimes << 90000 << 1500;
    QTest::newRow("one bucket") << Shape::RandomWalk << 1000 << 1;
}

// What a pixel column shows of a line is its first and last point and the
// height between its lowest and highest: the thinned line must agree on all
// four in every bucket, or a peak is lost.
void TestLineThinner::eachBucketKeepsItsEnds()
{
    QFETCH(Shape, shape);
    QFETCH(int, points);
    QFETCH(int, buckets);

    const Line line = makeLine(shape, size_t(points));
    const LineThinner thinner(line.xs.front(), line.xs.back(), buckets);
    const QVector<QPointF> drawn = thinner.thin(line.xs, line.ys);
    // A line this long against these buckets must lose points.
    QVERIFY(drawn.size() < points);
    // At most the four points that show a bucket: first, last, lowest and highest.
    QVERIFY(drawn.size() <= 4 * buckets);

    struct Extent
    {
        QPointF first, last;
        double low = 0, high = 0;
        bool seen = false;
    };
    const auto extend = [](Extent &e, QPointF p) {
        if (!e.seen) {
            e.first = p;
            e.low = e.high = p.y();
            e.seen = true;
        }
        e.last = p;
        e.low = std::min(e.low, p.y());
        e.high = std::max(e.high, p.y());
    };
    std::vector<Extent> data(static_cast<size_t>(buckets));
    std::vector<Extent> kept(static_cast<size_t>(buckets));

    // Every kept point is one of the line's, in the line's order.
    size_t at = 0;
    for (const QPointF &p : drawn) {
        // Greedy walk forward: each drawn point must be found at or after the one matched before
        // it, which proves both membership and order.
        while (at < line.xs.size() && QPointF(line.xs[at], line.ys[at]) != p)
            ++at;
        QVERIFY2(at < line.xs.size(), "a drawn point is not on the line, or out of order");
        ++at;
        extend(kept[size_t(thinner.bucketOf(p.x()))], p);
    }
    for (size_t i = 0; i < line.xs.size(); ++i)
        extend(data[size_t(thinner.bucketOf(line.xs[i]))], QPointF(line.xs[i], line.ys[i]));

    for (int b = 0; b < buckets; ++b) {
        const Extent &d = data[size_t(b)];
        const Extent &k = kept[size_t(b)];
        // Empty buckets, such as the Clustered gaps, must stay empty in the thinned line.
        QCOMPARE(k.seen, d.seen);
        if (!d.seen)
            continue;
        QCOMPARE(k.first, d.first);
        QCOMPARE(k.last, d.last);
        QCOMPARE(k.low, d.low);
        QCOMPARE(k.high, d.high);
    }
}

void TestLineThinner::shortLineComesBackWhole_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("buckets");
    QTest::addColumn<bool>("whole");

    QTest::newRow("empty") << 0 << 10 << true;
    QTest::newRow("one point") << 1 << 10 << true;
    // Forty points over ten buckets is exactly four per bucket, the most that comes back whole.
    QTest::newRow("four per bucket") << 40 << 10 << true;
    // One point past four per bucket is thinned, so its size differs.
    QTest::newRow("one more") << 41 << 10 << false;
}

void TestLineThinner::shortLineComesBackWhole()
{
    QFETCH(int, points);
    QFETCH(int, buckets);
    QFETCH(bool, whole);

    const Line line = makeLine(Shape::Sawtooth, size_t(points));
    // An empty line has no ends, so the range is taken as 0 to 0.
    const LineThinner thinner(line.xs.empty() ? 0 : line.xs.front(),
                              line.xs.empty() ? 0 : line.xs.back(), buckets);
    const QVector<QPointF> drawn = thinner.thin(line.xs, line.ys);
    QCOMPARE(drawn.size() == points, whole);
    if (whole) {
        for (int i = 0; i < points; ++i)
            QCOMPARE(drawn[i], QPointF(line.xs[size_t(i)], line.ys[size_t(i)]));
    }
}

QTEST_MAIN(TestLineThinner)
#include "tst_linethinner.moc"
