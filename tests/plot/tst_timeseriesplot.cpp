/*
 * Qt Test cases for TimeSeriesPlot. Each test feeds data through loadSeries or loadStepSeries,
 * sets or fits the axes, and then reads back what the plot produced: axis ranges and labels, the
 * points the line series holds, nearestPoint answers, the tooltip item, the rubber band and the
 * rangeRequested signal. Tests that map between values and pixels use shownPlot for a real 800x500
 * window and call settle first, because the chart lays itself out again from posted events after
 * every range change. Pure data checks use an unshown plot. Times go in as seconds, while the
 * chart's x values and every QDateTime comparison use milliseconds.
 */
#include "linethinner.h"
#include "timeseriesplot.h"
#include "tooltip.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLineSeries>
#include <QRubberBand>
#include <QSignalSpy>
#include <QValueAxis>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

using namespace QtCharts;

// One named series as a data row hands it to loadSeries; seconds and values are parallel, though
// some rows give them unequal lengths to test how the plot handles that.
struct Load
{
    std::string name;
    std::vector<double> seconds;
    std::vector<double> values;
};
using Loads = QVector<Load>;
// Without these declarations QTest::addColumn and QFETCH could not carry Loads or
// std::vector<double> through QVariant.
Q_DECLARE_METATYPE(Loads)
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// 2015-03-07 09:05:00 in Europe/Berlin.
const double T0 = 1425715500;

// Returns null if the chart has no horizontal axis or if that axis is not a QCategoryAxis, because
// value(0) on an empty list gives null and qobject_cast of null stays null.
QCategoryAxis *timeAxisOf(TimeSeriesPlot &plot)
{
    return qobject_cast<QCategoryAxis *>(plot.chart()->axes(Qt::Horizontal).value(0));
}

// The texts the chart draws left of the plot area (the value labels) or below
// it (the time labels), as laid out.
QStringList drawnLabels(TimeSeriesPlot &plot, bool valueAxis)
{
    QStringList out;
    const QRectF area = plot.chart()->plotArea();
    for (QGraphicsItem *item : plot.scene()->items()) {
        auto *text = dynamic_cast<QGraphicsTextItem *>(item);
        // Hidden and empty text items are skipped, so a label the chart hid or left blank does not
        // count as drawn.
        if (!text || !text->isVisible() || text->toPlainText().isEmpty())
            continue;
        const QRectF at = text->sceneBoundingRect();
        // One pixel of slack lets a label that touches the plot area edge still count. For
        // example, with area.left() at 60, a label ending at 60.5 counts as a value label and one
        // ending at 61.5 does not; time labels must start at or below area.bottom() - 1.
        if (valueAxis ? at.right() <= area.left() + 1 : at.top() >= area.bottom() - 1)
            out << text->toPlainText();
    }
    return out;
}

// Returns null in the same cases as timeAxisOf, for the vertical axis and QValueAxis.
QValueAxis *valueAxisOf(TimeSeriesPlot &plot)
{
    return qobject_cast<QValueAxis *>(plot.chart()->axes(Qt::Vertical).value(0));
}

Tooltip *tooltipOf(TimeSeriesPlot &plot)
{
    // Only the chart's direct child items are searched, and the first Tooltip found is returned;
    // with none, nullptr.
    for (QGraphicsItem *item : plot.chart()->childItems()) {
        if (auto *tip = dynamic_cast<Tooltip *>(item))
            return tip;
    }
    return nullptr;
}

// New ranges change the axis labels, and the chart lays itself out again from
// posted events; mapping pixels before that uses a stale plot area.
void settle(TimeSeriesPlot &plot)
{
    // Each round compares the plot area before and after one pass of event processing and returns
    // as soon as a pass changes nothing. After 100 rounds it only warns, so the calling test then
    // fails at its own checks rather than here.
    for (int i = 0; i < 100; ++i) {
        const QRectF before = plot.chart()->plotArea();
        QCoreApplication::processEvents();
        if (plot.chart()->plotArea() == before)
            return;
    }
    qWarning("chart layout did not settle");
}

// The chart gets the points of a load from an event posted ahead of painting.
QVector<QPointF> drawnPoints(TimeSeriesPlot &plot)
{
    // Only events posted to the plot itself are delivered, which is enough to hand the pending
    // points to the series without a full event pass.
    QCoreApplication::sendPostedEvents(&plot);
    auto *line = qobject_cast<QLineSeries *>(plot.chart()->series().value(0));
    // An empty vector comes back when the chart has no series or its first series is not a
    // QLineSeries.
    return line ? seriesPoints(*line) : QVector<QPointF>();
}

QRubberBand *rubberBandOf(TimeSeriesPlot &plot)
{
    // Only a rubber band that is a direct child of the plot is found; with none, null is returned
    // and the tests that dereference it would crash.
    return plot.findChild<QRubberBand *>(QString(), Qt::FindDirectChildrenOnly);
}

// Counts the releases that get past the plot's own handling, as the click
// watcher installed on the plot would see them.
class ReleaseCounter : public QObject
{
public:
    // Public so the test reads the count straight after the click.
    int releases = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            ++releases;
        // Returning false lets every event go on to the plot, so installing the counter does not
        // change what the plot does.
        return false;
    }
};

} // namespace

// Each slot with a _data twin is run once per row that the twin adds, and QFETCH reads that row's
// columns by name.
class TestTimeSeriesPlot : public QObject
{
    Q_OBJECT

private slots:
    // The data-only tests come first and mostly use an unshown plot; those from hover onward move
    // the mouse, grab pixels or wait on the callout.
    void nearestPoint_data();
    void nearestPoint();

    void timeAxisMargin_data();
    void timeAxisMargin();
    void timeLabelsNameTheRoundMomentUnderThem_data();
    void timeLabelsNameTheRoundMomentUnderThem();
    void countAxisHasWholeSeatsFromZero_data();
    void countAxisHasWholeSeatsFromZero();
    void countAxisKeepsItsTopWhileValuesStayUnder();
    void setAxisRangeOrdersBounds();
    void fitAxesToDataIsExact();
    void clearedPlotTakesRangeOfNextLoad();
    void equalValueEndsWidenedByOneUnit_data();
    void equalValueEndsWidenedByOneUnit();
    void firstLoadShowsTheDataWithoutFitting();
    void reloadingANameReplacesTheLine();
    void nameFirstLoadedEmptyIsDrawnWhenDataComes();
    void fitBeforeAnyLoadCreatesAxes();
    void nonFiniteInputIsHarmless();
    void longLineDrawnThinKeepsEveryPeak();
    void widerViewDrawsLongLineFiner();

    void hoverShowsCalloutAndLeaveHidesIt();
    void calloutOutlivesReplotUnderRestingMouse();
    void calloutStaysInsideTheChart_data();
    void calloutStaysInsideTheChart();
    void pointerPicksWhatTheLineShowsUnderIt_data();
    void pointerPicksWhatTheLineShowsUnderIt();
    void calloutOnlyOverThePlotArea();
    void stepLineCarriesInAndHoldsButAnswersWithPointsOnly_data();
    void stepLineCarriesInAndHoldsButAnswersWithPointsOnly();
    void longStepLineThinnedKeepsItsSteps();
    void lonePointIsDrawn();
    void dragRequestsOrderedWindow_data();
    void dragRequestsOrderedWindow();
    void clickRequestsZeroLengthWindow();
    void shakyClickNeitherBandsNorZooms_data();
    void shakyClickNeitherBandsNorZooms();
    void markerStandsAtItsMomentWhileInTheWindow();
    void releaseStaysUnaccepted();
    void bandSpansFullValueAxisHeight();
    void dragStopsAtThePlotAreaEdge();
    void mouseOnNeverLoadedPlotIsHarmless();

private:
    std::unique_ptr<TimeSeriesPlot> shownPlot();
    QPoint viewportPosOf(TimeSeriesPlot &plot, QPointF value);
    QPoint windowPos(TimeSeriesPlot &plot, QPoint viewportPos);
};

std::unique_ptr<TimeSeriesPlot> TestTimeSeriesPlot::shownPlot()
{
    // Resizing before show means the first layout already uses 800x500. A window that is not
    // exposed in time only gives a warning, so later pixel checks are the ones that fail.
    auto plot = std::make_unique<TimeSeriesPlot>();
    plot->resize(800, 500);
    plot->show();
    if (!QTest::qWaitForWindowExposed(plot.get()))
        qWarning("plot window not exposed");
    return plot;
}

// The chart fills the scene at the origin, so chart positions are viewport pixels.
QPoint TestTimeSeriesPlot::viewportPosOf(TimeSeriesPlot &plot, QPointF value)
{
    // mapToPosition gives chart coordinates, which the comment above makes scene coordinates;
    // mapFromScene turns them into viewport pixels, rounded to whole pixels.
    return plot.mapFromScene(plot.chart()->mapToPosition(value));
}

QPoint TestTimeSeriesPlot::windowPos(TimeSeriesPlot &plot, QPoint viewportPos)
{
    // The viewport sits inside the plot's frame, so its pixels are shifted before the QTest mouse
    // calls, which take positions in the plot's top-level window.
    return plot.viewport()->mapTo(&plot, viewportPos);
}

void TestTimeSeriesPlot::nearestPoint_data()
{
    // x is a chart x value in milliseconds and y is a value; point and text are what nearestPoint
    // must return.
    QTest::addColumn<Loads>("loads");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QString>("text");

    const Load total {"total", {T0, T0 + 60, T0 + 120}, {12, 5, 7}};
    // Multiplies the seconds of the loads into the chart's millisecond x values.
    const double ms = 1000.0;

    // An hour before the first point is still answered with the first point; times outside the
    // data are not rejected.
    QTest::newRow("before first") << Loads {total} << (T0 - 3600) * ms << 0.0
                                  << QPointF(T0 * ms, 12) << "2015-03-07 09:05:00\ntotal: 12";
    QTest::newRow("after last") << Loads {total} << (T0 + 9999) * ms << 0.0
                                << QPointF((T0 + 120) * ms, 7) << "2015-03-07 09:07:00\ntotal: 7";
    // A y of 100, far from every value, does not stop an exact time match from winning.
    QTest::newRow("exact") << Loads {total} << (T0 + 60) * ms << 100.0 << QPointF((T0 + 60) * ms, 5)
                           << "2015-03-07 09:06:00\ntotal: 5";
    // The value is nearer the earlier point, but the time alone picks the index.
    QTest::newRow("halfway, later wins")
        << Loads {total} << (T0 + 30) * ms << 12.0 << QPointF((T0 + 60) * ms, 5)
        << "2015-03-07 09:06:00\ntotal: 5";
    // 29.999 s is just under halfway through the 60 s gap, so the earlier point wins; at exactly
    // 30 s the row above shows that the later one wins the tie.
    QTest::newRow("nearer the earlier") << Loads {total} << (T0 + 29.999) * ms << 0.0
                                        << QPointF(T0 * ms, 12) << "2015-03-07 09:05:00\ntotal: 12";

    const Load beta {"beta", {T0}, {4}};
    const Load alpha {"alpha", {T0}, {4}};
    const Load upper {"Zeta", {T0}, {4}};
    // Both series have the same point, and alpha wins although it was loaded second, so ties are
    // broken by name and not by load order.
    QTest::newRow("tie, first name wins") << Loads {beta, alpha} << T0 * ms << 0.0
                                          << QPointF(T0 * ms, 4) << "2015-03-07 09:05:00\nalpha: 4";
    // 'Z' comes before 'a' in UTF-16 code units, so Zeta wins over alpha, which a case-insensitive
    // order would not give.
    QTest::newRow("tie, code-unit order") << Loads {alpha, upper} << T0 * ms << 0.0
                                          << QPointF(T0 * ms, 4) << "2015-03-07 09:05:00\nZeta: 4";
    const Load low {"a", {T0}, {0}};
    const Load high {"b", {T0}, {10}};
    // At the same time, y 9 is 1 from b's 10 and 9 from a's 0, so across series the value decides.
    QTest::newRow("nearer value across series")
        << Loads {low, high} << T0 * ms << 9.0 << QPointF(T0 * ms, 10)
        << "2015-03-07 09:05:00\nb: 10";

    QTest::newRow("fraction") << Loads {{"total", {T0}, {12.5}}} << T0 * ms << 0.0
                              << QPointF(T0 * ms, 12.5) << "2015-03-07 09:05:00\ntotal: 12.5";
    // 1234567 has seven significant digits; the text keeps six and switches to exponent form,
    // giving 1.23457e+06.
    QTest::newRow("six significant digits")
        << Loads {{"total", {T0}, {1234567}}} << T0 * ms << 0.0 << QPointF(T0 * ms, 1234567)
        << "2015-03-07 09:05:00\ntotal: 1.23457e+06";
    // An x of 0 lies before the only point, which is picked. The expected times are local clock
    // readings, so this row and the others hold only in the zone named at T0.
    QTest::newRow("summer time") << Loads {{"total", {1435651200}, {3}}} << 0.0 << 0.0
                                 << QPointF(1435651200 * ms, 3) << "2015-06-30 10:00:00\ntotal: 3";

    // With no usable point the result is a default NearestPoint: point (0, 0) and an empty text.
    QTest::newRow("never loaded") << Loads {} << T0 * ms << 0.0 << QPointF(0, 0) << QString();
    QTest::newRow("only entry empty")
        << Loads {{"total", {}, {}}} << T0 * ms << 0.0 << QPointF(0, 0) << QString();
    // One time and no values yields no point at all, not a point with a made-up value.
    QTest::newRow("times without values")
        << Loads {{"total", {T0}, {}}} << T0 * ms << 0.0 << QPointF(0, 0) << QString();
    // The empty entry a is passed over, and b's point is found although x 0 is far before it.
    QTest::newRow("empty entry beside data")
        << Loads {{"a", {}, {}}, {"b", {T0}, {2}}} << 0.0 << 0.0 << QPointF(T0 * ms, 2)
        << "2015-03-07 09:05:00\nb: 2";
}

void TestTimeSeriesPlot::nearestPoint()
{
    QFETCH(Loads, loads);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(QPointF, point);
    QFETCH(QString, text);

    // No window is needed: nearestPoint works from the loaded data alone.
    TimeSeriesPlot plot;
    for (const Load &load : loads)
        plot.loadSeries(load.name, load.seconds, load.values);
    const NearestPoint nearest = plot.nearestPoint(x, y);
    QCOMPARE(nearest.text, text);
    QCOMPARE(nearest.point, point);
}

void TestTimeSeriesPlot::timeAxisMargin_data()
{
    QTest::addColumn<std::vector<double>>("seconds");
    QTest::addColumn<qint64>("fromMs");
    QTest::addColumn<qint64>("toMs");

    // The data spans 100000 s, and 1% of that, 1000 s, is added on each side: 999000 s and 1101000
    // s, which are 999000000 and 1101000000 ms.
    QTest::newRow("one percent each side") << std::vector<double> {1000000, 1050000, 1100000}
                                           << qint64(999000000) << qint64(1101000000);
    // A single point has zero span, so the 1% margin is zero and both ends stay at T0.
    QTest::newRow("one point") << std::vector<double> {T0} << qint64(T0 * 1000)
                               << qint64(T0 * 1000);
}

void TestTimeSeriesPlot::timeAxisMargin()
{
    QFETCH(std::vector<double>, seconds);
    QFETCH(qint64, fromMs);
    QFETCH(qint64, toMs);

    TimeSeriesPlot plot;
    // All values are 1 because only the time axis is checked.
    plot.loadSeries("total", seconds, std::vector<double>(seconds.size(), 1.0));
    QCategoryAxis *axis = timeAxisOf(plot);
    QVERIFY(axis);
    // Comparing as qint64 truncates the double range ends, so tiny rounding in the axis does not
    // fail the exact millisecond check.
    QCOMPARE(qint64(axis->min()), fromMs);
    QCOMPARE(qint64(axis->max()), toMs);
}

void TestTimeSeriesPlot::timeLabelsNameTheRoundMomentUnderThem_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<qint64>("span");
    // The coarsest spacing that every label must be a whole multiple of, in
    // minutes of the local clock.
    QTest::addColumn<int>("roundTo");

    // The start is off every round minute, so a label at the window's edge would not pass the
    // rounding checks below.
    const QDateTime odd(QDate(2026, 12, 9), QTime(8, 20, 13));
    // Six hours must give labels on whole five minutes, one to three days on whole hours, and a
    // week to a year on midnights.
    QTest::newRow("6 hours") << odd << qint64(6 * 3600) << 5;
    QTest::newRow("a day") << odd << qint64(86400) << 60;
    QTest::newRow("3 days") << odd << qint64(3 * 86400) << 60;
    QTest::newRow("a week") << odd << qint64(7 * 86400) << 24 * 60;
    QTest::newRow("a month") << odd << qint64(30 * 86400) << 24 * 60;
    // Nine Mondays in 60 days: weekly marks are one too many, months too few.
    QTest::newRow("two months") << QDateTime(QDate(2026, 10, 11), QTime(23, 0))
                                << qint64(60 * 86400) << 24 * 60;
    QTest::newRow("a year") << odd << qint64(365 * 86400) << 24 * 60;
    // Berlin: 23 and 25 hours.
    QTest::newRow("day summer time starts")
        << QDateTime(QDate(2015, 3, 29), QTime(0, 0)) << qint64(23 * 3600) << 60;
    QTest::newRow("day summer time ends")
        << QDateTime(QDate(2015, 10, 25), QTime(0, 0)) << qint64(25 * 3600) << 60;
    // Round years; twelve zoom-outs from a year span 1752 to 3519, which once
    // had no label at all.
    const qint64 year = 31556952;
    // A negative roundTo means labels on the first day of years divisible by that many years: 5
    // for twenty years, 10 for a century, 100 for 1767 years.
    QTest::newRow("20 years") << odd << 20 * year << -5;
    QTest::newRow("a century") << odd << 100 * year << -10;
    QTest::newRow("twelve zoom-outs from a year")
        << QDateTime(QDate(1752, 9, 14), QTime(0, 0)) << 1767 * year << -100;
}

// Ticks at even fractions of the window put "2026-12-9" under 12-9 08:20.
void TestTimeSeriesPlot::timeLabelsNameTheRoundMomentUnderThem()
{
    QFETCH(QDateTime, from);
    QFETCH(qint64, span);
    QFETCH(int, roundTo); // negative: a number of years

    // Wider than the dashboard's plot in the default window: text under the
    // offscreen platform is wider than on a desktop, where that plot shows a
    // week in 7 labels.
    auto plot = shownPlot();
    plot->resize(1000, 300);
    // Two points, at the start and halfway, give the line data inside the window; setAxisRange
    // then fixes the window to exactly s0..s0+span.
    const double s0 = from.toSecsSinceEpoch();
    plot->loadSeries("total", {s0, s0 + span / 2.0}, {1, 2});
    plot->setAxisRange(TimeAxis, s0, s0 + span);
    settle(*plot);

    QCategoryAxis *axis = timeAxisOf(*plot);
    QVERIFY(axis);
    const QStringList labels = axis->categoriesLabels();
    // Centuries in eight labels at most: every 500 years gives three.
    QVERIFY2(labels.size() >= (roundTo < 0 ? 3 : 4) && labels.size() <= 8,
             qPrintable(labels.join(" | ")));
    for (const QString &label : labels) {
        // A QCategoryAxis places each label at its end value, so this is the moment the label
        // stands over.
        const QDateTime under = QDateTime::fromMSecsSinceEpoch(qint64(axis->endValue(label)));
        // Each labelled moment must lie inside the shown window.
        QVERIFY(under.toSecsSinceEpoch() >= s0 && under.toSecsSinceEpoch() <= s0 + span);
        // Read back from the text alone, the label names that moment.
        QDateTime named;
        // A label with two dashes is a bare date, read as that day's midnight. Any other label is
        // month, day and time, and the year is taken from the moment itself.
        if (label.count('-') == 2) {
            named = QDate::fromString(label, "yyyy-MM-dd").startOfDay();
        } else {
            named = QDateTime::fromString(QString::number(under.date().year()) + "-" + label,
                                          "yyyy-MM-dd HH:mm");
            // A midnight moment is written as a bare date, so a label that carries a time must not
            // be at midnight.
            QVERIFY2(under.time() != QTime(0, 0), qPrintable(label));
        }
        QVERIFY2(named.isValid(), qPrintable(label));
        // Read back as local time, the text must name exactly the moment under it.
        QCOMPARE(named.toMSecsSinceEpoch(), under.toMSecsSinceEpoch());
        const int minutes = under.time().hour() * 60 + under.time().minute();
        // Every labelled moment falls on a whole minute.
        QCOMPARE(under.time().second(), 0);
        if (roundTo < 0) {
            // Year labels stand on the first day of the year, in a year divisible by the step.
            QCOMPARE(under.date().dayOfYear(), 1);
            QVERIFY2(under.date().year() % -roundTo == 0, qPrintable(label));
        }
        // Minutes since local midnight must be a multiple of roundTo; for the day spans, with
        // 1440, that means exactly midnight.
        if (roundTo > 0 && roundTo <= 24 * 60)
            QVERIFY2(minutes % roundTo == 0, qPrintable(label));
    }
    // Drawn whole, none cut to an ellipsis.
    const QStringList drawn = drawnLabels(*plot, false);
    for (const QString &label : labels)
        QVERIFY2(drawn.contains(label), qPrintable(label + " not in " + drawn.join(" | ")));
}

void TestTimeSeriesPlot::countAxisHasWholeSeatsFromZero_data()
{
    QTest::addColumn<std::vector<double>>("values");

    // Peaks chosen to be small, odd, round, zero and in the thousands; "18 to 24" checks that the
    // axis still starts at 0 when no value is near 0.
    QTest::newRow("37 seats") << std::vector<double> {20, 37, 31};
    QTest::newRow("3 seats") << std::vector<double> {1, 3, 2};
    QTest::newRow("18 to 24") << std::vector<double> {18, 24, 20};
    QTest::newRow("peak on a round number") << std::vector<double> {100, 40};
    QTest::newRow("nobody") << std::vector<double> {0, 0};
    QTest::newRow("a big server") << std::vector<double> {2500, 3170};
}

void TestTimeSeriesPlot::countAxisHasWholeSeatsFromZero()
{
    QFETCH(std::vector<double>, values);

    auto plot = shownPlot();
    std::vector<double> seconds;
    // One point a minute, all inside the hour-long window set below.
    for (size_t i = 0; i < values.size(); ++i)
        seconds.push_back(T0 + 60.0 * i);
    plot->loadSeries("total", seconds, values);
    plot->setAxisRange(TimeAxis, T0, T0 + 3600);
    // false lets the top be chosen afresh instead of kept from an earlier fit.
    plot->fitValueAxisToCounts(false);
    settle(*plot);

    QValueAxis *axis = valueAxisOf(*plot);
    const double peak = *std::max_element(values.begin(), values.end());
    QCOMPARE(axis->min(), 0.0);
    // The top must lie above the peak but no higher than max(2.5 x peak, peak + 5). For example, a
    // peak of 3 allows a top of 4 to 8, a peak of 37 allows up to 92.5, and for "nobody" a peak of
    // 0 allows a top from just above 0 up to 5.
    QVERIFY(axis->max() > peak);
    QVERIFY(axis->max() <= std::max(peak * 2.5, peak + 5));
    const QStringList drawn = drawnLabels(*plot, true);
    QVERIFY(drawn.size() >= 2);
    // Every value label is a whole number with no sign, decimal point or grouping.
    for (const QString &label : drawn)
        QVERIFY2(QRegularExpression("^[0-9]+$").match(label).hasMatch(), qPrintable(label));
    QVERIFY(drawn.contains("0"));
    // The top of the axis must itself be labelled, so the scale ends on a tick.
    QVERIFY(drawn.contains(QString::number(axis->max())));
}

// A followed window re-plotted at each tick relabelled its axis each time.
void TestTimeSeriesPlot::countAxisKeepsItsTopWhileValuesStayUnder()
{
    TimeSeriesPlot plot;
    // Each call replaces the line the way a followed window re-plots it, with only the peak
    // changing.
    const auto load = [&](double peak) {
        plot.clearSeries();
        plot.loadSeries("total", {T0, T0 + 60}, {1, peak});
    };
    load(37);
    plot.fitValueAxisToCounts(false);
    // The fresh top for a peak of 37.
    const double top = valueAxisOf(plot)->max();
    load(12);
    // true keeps the top while the new peak of 12 stays under it.
    plot.fitValueAxisToCounts(true);
    QCOMPARE(valueAxisOf(plot)->max(), top);
    // A peak equal to the kept top is not under it, so the top grows.
    load(top);
    plot.fitValueAxisToCounts(true);
    QVERIFY(valueAxisOf(plot)->max() > top);
    load(12);
    // false lets the axis shrink again for a peak of 12.
    plot.fitValueAxisToCounts(false);
    QVERIFY(valueAxisOf(plot)->max() < top);
    QCOMPARE(valueAxisOf(plot)->min(), 0.0);
}

void TestTimeSeriesPlot::setAxisRangeOrdersBounds()
{
    TimeSeriesPlot plot;
    plot.loadSeries("total", {T0, T0 + 60}, {1, 2});
    // Both ranges are given high end first; the plot stores them low to high.
    plot.setAxisRange(TimeAxis, T0 + 100, T0);
    plot.setAxisRange(ValueAxis, 10, 2);
    // The time axis holds milliseconds, so the seconds are scaled by 1000 here.
    QCOMPARE(qint64(timeAxisOf(plot)->min()), qint64(T0) * 1000);
    QCOMPARE(qint64(timeAxisOf(plot)->max()), qint64(T0 + 100) * 1000);
    QCOMPARE(valueAxisOf(plot)->min(), 2.0);
    QCOMPARE(valueAxisOf(plot)->max(), 10.0);
}

void TestTimeSeriesPlot::fitAxesToDataIsExact()
{
    TimeSeriesPlot plot;
    plot.loadSeries("a", {T0, T0 + 60}, {2.5, 17});
    plot.loadSeries("b", {T0 + 30, T0 + 600}, {3, 4});
    plot.loadSeries("c", {T0 + 10, T0 + 20}, {5, 6});
    // A time window of 0..1 s that fits none of the data shows whether the value-only fit leaves
    // the time axis alone.
    plot.setAxisRange(TimeAxis, 0, 1);

    // With time false and values true, only the value axis moves, to exactly 2.5..17 across all
    // three series, with no margin.
    plot.fitAxesToData(false, true);
    QCOMPARE(qint64(timeAxisOf(plot)->min()), qint64(0));
    QCOMPARE(qint64(timeAxisOf(plot)->max()), qint64(1000));
    QCOMPARE(valueAxisOf(plot)->min(), 2.5);
    QCOMPARE(valueAxisOf(plot)->max(), 17.0);

    plot.setAxisRange(ValueAxis, 0, 100);
    // With time true and values false, only the time axis moves, to T0..T0+600, the earliest and
    // latest moments of any series, while the value range of 0..100 stays.
    plot.fitAxesToData(true, false);
    QCOMPARE(qint64(timeAxisOf(plot)->min()), qint64(T0) * 1000);
    QCOMPARE(qint64(timeAxisOf(plot)->max()), qint64(T0 + 600) * 1000);
    QCOMPARE(valueAxisOf(plot)->max(), 100.0);
}

void TestTimeSeriesPlot::clearedPlotTakesRangeOfNextLoad()
{
    TimeSeriesPlot plot;
    plot.loadSeries("total", {T0, T0 + 600}, {1, 50});
    QCategoryAxis *timeAxis = timeAxisOf(plot);
    QValueAxis *valueAxis = valueAxisOf(plot);
    // After clearing, nearestPoint has nothing to answer with, so its text is empty.
    plot.clearSeries();
    QVERIFY(plot.chart()->series().isEmpty());
    QCOMPARE(plot.nearestPoint(T0 * 1000, 1).text, QString());
    // The axes outlive the series with their last range.
    QCOMPARE(timeAxisOf(plot), timeAxis);
    QCOMPARE(valueAxisOf(plot), valueAxis);

    plot.loadSeries("total", {T0 + 100, T0 + 200}, {5, 6});
    // The same axis objects take the new data's range.
    plot.fitAxesToData(true, true);
    QCOMPARE(timeAxisOf(plot), timeAxis);
    QCOMPARE(qint64(timeAxis->min()), qint64(T0 + 100) * 1000);
    QCOMPARE(qint64(timeAxis->max()), qint64(T0 + 200) * 1000);
    QCOMPARE(valueAxis->min(), 5.0);
    QCOMPARE(valueAxis->max(), 6.0);
}

void TestTimeSeriesPlot::equalValueEndsWidenedByOneUnit_data()
{
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<bool>("explicitRange");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    // Equal ends are pushed one unit apart on each side: 3 becomes 2..4, 5 becomes 4..6 and 0
    // becomes -1..1.
    QTest::newRow("constant series") << std::vector<double> {3, 3, 3} << false << 2.0 << 4.0;
    QTest::newRow("single point") << std::vector<double> {5} << false << 4.0 << 6.0;
    QTest::newRow("all zero") << std::vector<double> {0, 0} << false << -1.0 << 1.0;
    // The widening also applies to a range set explicitly, not only to a fitted one.
    QTest::newRow("explicit equal ends") << std::vector<double> {7, 7} << true << 6.0 << 8.0;
}

void TestTimeSeriesPlot::equalValueEndsWidenedByOneUnit()
{
    QFETCH(std::vector<double>, values);
    QFETCH(bool, explicitRange);
    QFETCH(double, low);
    QFETCH(double, high);

    auto plot = shownPlot();
    std::vector<double> seconds;
    for (size_t i = 0; i < values.size(); ++i)
        seconds.push_back(T0 + 60.0 * i);
    plot->loadSeries("total", seconds, values);
    // The window has a minute of room before the first point, so every point lies inside it.
    plot->setAxisRange(TimeAxis, T0 - 60, T0 + 600);
    if (explicitRange)
        plot->setAxisRange(ValueAxis, values[0], values[0]);
    else
        plot->fitAxesToData(false, true);

    settle(*plot);
    QCOMPARE(valueAxisOf(*plot)->min(), low);
    QCOMPARE(valueAxisOf(*plot)->max(), high);
    // With equal ends the mapping divided by zero and the line was drawn nowhere.
    const QPointF drawn = plot->chart()->mapToPosition(QPointF(T0 * 1000, values[0]));
    QVERIFY(plot->chart()->plotArea().adjusted(-1, -1, 1, 1).contains(drawn));
}

// The series holds its points before the axes are attached, so a fresh value
// axis takes the data's range instead of staying at 0..1.
void TestTimeSeriesPlot::firstLoadShowsTheDataWithoutFitting()
{
    TimeSeriesPlot plot;
    // No fit and no range is set, yet the value axis already spans the data exactly.
    plot.loadSeries("total", {T0, T0 + 60}, {5, 9});
    QCOMPARE(valueAxisOf(plot)->min(), 5.0);
    QCOMPARE(valueAxisOf(plot)->max(), 9.0);
}

void TestTimeSeriesPlot::reloadingANameReplacesTheLine()
{
    TimeSeriesPlot plot;
    plot.loadSeries("total", {T0, T0 + 60, T0 + 120}, {1, 2, 3});
    plot.loadSeries("total", {T0 + 600, T0 + 660}, {8, 9});

    // Reloading the same name keeps a single series instead of adding a second one.
    QCOMPARE(plot.chart()->series().size(), 1);
    auto *line = qobject_cast<QLineSeries *>(plot.chart()->series().first());
    QVERIFY(line);
    QCOMPARE(drawnPoints(plot),
             (QVector<QPointF> {{(T0 + 600) * 1000, 8}, {(T0 + 660) * 1000, 9}}));
    // The series is attached to both axes, and the chart still has only those two axes, not a new
    // pair.
    QCOMPARE(line->attachedAxes().size(), 2);
    QCOMPARE(plot.chart()->axes().size(), 2);
    // Asked at T0, before the new data, the answer is the first new point; the old points are gone
    // from the search too.
    QCOMPARE(plot.nearestPoint(T0 * 1000, 1).point, QPointF((T0 + 600) * 1000, 8));
}

void TestTimeSeriesPlot::nameFirstLoadedEmptyIsDrawnWhenDataComes()
{
    TimeSeriesPlot plot;
    plot.loadSeries("total", {}, {});
    // An empty first load adds neither a series nor a legend entry.
    QVERIFY(plot.chart()->series().isEmpty());
    QVERIFY(plot.chart()->legend()->markers().isEmpty());

    // Data under the same name then creates the series with its axes and its legend entry.
    plot.loadSeries("total", {T0, T0 + 60}, {1, 2});
    QCOMPARE(plot.chart()->series().size(), 1);
    auto *line = qobject_cast<QLineSeries *>(plot.chart()->series().first());
    QCOMPARE(line->name(), QStringLiteral("total"));
    QCOMPARE(drawnPoints(plot).size(), 2);
    QCOMPARE(line->attachedAxes().size(), 2);
    QCOMPARE(plot.chart()->legend()->markers().size(), 1);
}

void TestTimeSeriesPlot::fitBeforeAnyLoadCreatesAxes()
{
    TimeSeriesPlot plot;
    // With no data, fitting creates no axes.
    plot.fitAxesToData(true, true);
    QVERIFY(plot.chart()->axes().isEmpty());

    plot.loadSeries("total", {T0, T0 + 60}, {4, 9});
    plot.fitAxesToData(true, true);
    QCOMPARE(qint64(timeAxisOf(plot)->min()), qint64(T0) * 1000);
    QCOMPARE(qint64(timeAxisOf(plot)->max()), qint64(T0 + 60) * 1000);
    QCOMPARE(valueAxisOf(plot)->min(), 4.0);
    QCOMPARE(valueAxisOf(plot)->max(), 9.0);
}

void TestTimeSeriesPlot::nonFiniteInputIsHarmless()
{
    // NaN and both infinities are passed in times, values, ranges and queries.
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    auto plot = shownPlot();
    plot->loadSeries("total", {nan, 1e300, -1e300, inf}, {inf, nan, 1, -inf});
    plot->setAxisRange(TimeAxis, nan, 1e300);
    plot->setAxisRange(ValueAxis, -inf, nan);
    plot->fitAxesToData(true, true);
    plot->nearestPoint(nan, nan);
    plot->nearestPoint(1e300, -1e300);
    // A non-null grab shows that the plot still paints after all that input.
    QVERIFY(!plot->grab().isNull());

    plot->clearSeries();
    plot->loadSeries("total", {T0, T0 + 60}, {1, 2});
    plot->setAxisRange(TimeAxis, T0, T0 + 60);
    plot->fitAxesToData(false, true);
    // After clearing, normal data works again; a value of 0 is nearer 1 than 2, so the first point
    // is chosen.
    QCOMPARE(plot->nearestPoint(T0 * 1000, 0).point, QPointF(T0 * 1000, 1));
}

namespace {

// A week of seconds of a bounded random walk, with spikes far apart: every
// third of them a single second's trough, the others a single second's peak.
struct SpikyLine
{
    // One sample per second from T0, so the index of a sample is its second minus T0.
    std::vector<double> seconds;
    std::vector<double> values;
    // Indices into seconds and values of every spike.
    std::vector<size_t> spikes;

    explicit SpikyLine(size_t n)
    {
        // A fixed seed makes the walk, and so the expected axis range, the same on every run.
        std::mt19937 random(3);
        double users = 30;
        for (size_t i = 0; i < n; ++i) {
            // random() % 3 is 0, 1 or 2, so each step moves by -1, 0 or +1, and the walk is
            // clamped to 10..60.
            users = std::clamp(users + double(int(random() % 3) - 1), 10.0, 60.0);
            seconds.push_back(T0 + double(i));
            values.push_back(users);
        }
        // Spikes start at index 1234 and come every n/97 samples; stopping before n - 1 keeps the
        // last sample on the walk. For a week, n is 604800 and the step is 6235, so there are 97
        // spikes, k from 0 to 96: troughs reach -95 and peaks reach 196.
        for (size_t i = 1234, k = 0; i < n - 1; i += n / 97, ++k) {
            values[i] = (k % 3 == 2) ? -double(k) : 100.0 + double(k);
            spikes.push_back(i);
        }
    }
};

// Where the drawn line is at x, read off its segments as the chart joins them;
// NaN outside the line.
double drawnValueAt(const QVector<QPointF> &line, double x)
{
    // Segments are half-open at their right end, so at a vertical step, where both ends share an
    // x, that segment is skipped and the value after the step is read.
    for (int i = 0; i + 1 < line.size(); ++i) {
        const QPointF a = line[i];
        const QPointF b = line[i + 1];
        // Linear interpolation between the segment's ends, matching a straight line drawn between
        // them.
        if (a.x() <= x && x < b.x())
            return a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x());
    }
    // Before the first point, and at or after the last one, no segment contains x.
    return std::nan("");
}

} // namespace

void TestTimeSeriesPlot::longLineDrawnThinKeepsEveryPeak()
{
    auto plot = shownPlot();
    // A week of seconds: 604800 points.
    const SpikyLine data(7 * 86400);
    plot->loadSeries("total", data.seconds, data.values);
    plot->setAxisRange(TimeAxis, data.seconds.front(), data.seconds.back());
    plot->fitAxesToData(false, true);

    const QVector<QPointF> drawn = drawnPoints(*plot);
    QVERIFY(!drawn.isEmpty());
    // Fewer than one point in twenty may reach the series.
    QVERIFY2(drawn.size() < int(data.seconds.size()) / 20, "the long line was drawn whole");
    const auto pointAt = [&](size_t i) { return QPointF(data.seconds[i] * 1000, data.values[i]); };
    // The thinned line still starts and ends on the first and last data points.
    QCOMPARE(drawn.first(), pointAt(0));
    QCOMPARE(drawn.last(), pointAt(data.seconds.size() - 1));
    for (size_t i : data.spikes)
        QVERIFY2(drawn.contains(pointAt(i)), qPrintable(QStringLiteral("spike %1 lost").arg(i)));
    // Every drawn point is a data point, in time order.
    for (int i = 0; i < drawn.size(); ++i) {
        // Because sample i is at T0 + i seconds, the index is recovered from the drawn x.
        const double second = drawn[i].x() / 1000 - T0;
        QCOMPARE(drawn[i], pointAt(size_t(second)));
        if (i > 0)
            QVERIFY(drawn[i - 1].x() < drawn[i].x());
    }
    // These are the extremes of the spikes traced in SpikyLine: trough k = 95 and peak k = 96.
    QCOMPARE(valueAxisOf(*plot)->min(), -95.0);
    QCOMPARE(valueAxisOf(*plot)->max(), 196.0);

    // The callout and clicks still find the points the drawing left out.
    int thinnedAway = 0;
    // About 121 samples, every 4999th, are tried; those the drawing kept are passed over.
    for (size_t i = 1; i < data.seconds.size(); i += 4999) {
        if (drawn.contains(pointAt(i)))
            continue;
        ++thinnedAway;
        const NearestPoint nearest
            = plot->nearestPoint(data.seconds[i] * 1000 + 400, data.values[i]);
        QCOMPARE(nearest.point, pointAt(i));
        QVERIFY(nearest.text.endsWith(QStringLiteral("total: ") + QString::number(data.values[i])));
    }
    // More than 50 of the samples tried were thinned away, so the loop really tested points absent
    // from the drawing.
    QVERIFY(thinnedAway > 50);
}

void TestTimeSeriesPlot::widerViewDrawsLongLineFiner()
{
    auto plot = shownPlot();
    const SpikyLine data(3 * 86400);
    plot->loadSeries("total", data.seconds, data.values);
    // No range is set, so the point count depends only on the plot's width.
    const int narrow = drawnPoints(*plot).size();

    plot->resize(3000, 500);
    // Thinning again after a resize happens from events, so the check polls until more points
    // appear.
    QTRY_VERIFY(drawnPoints(*plot).size() > narrow);
    const QVector<QPointF> wide = drawnPoints(*plot);
    QVERIFY(wide.size() < int(data.seconds.size()));
    for (size_t i : data.spikes)
        QVERIFY(wide.contains(QPointF(data.seconds[i] * 1000, data.values[i])));
    QCOMPARE(wide.last(), QPointF(data.seconds.back() * 1000, data.values.back()));
    // Sample 5 is found by nearestPoint whether or not the wider drawing kept it.
    QCOMPARE(plot->nearestPoint((T0 + 5) * 1000, data.values[5]).point,
             QPointF((T0 + 5) * 1000, data.values[5]));
}

void TestTimeSeriesPlot::hoverShowsCalloutAndLeaveHidesIt()
{
    auto plot = shownPlot();
    plot->loadSeries("total", {T0, T0 + 3600, T0 + 7200}, {2, 8, 4});
    plot->setAxisRange(TimeAxis, T0 - 600, T0 + 7800);
    plot->fitAxesToData(false, true);
    settle(*plot);
    Tooltip *tip = tooltipOf(*plot);
    QVERIFY(tip);
    QWindow *window = plot->windowHandle();

    const QPointF middle((T0 + 3600) * 1000, 8);
    // The pointer rests 4 px right of and 30 px below the middle point, and the callout still goes
    // to that point.
    QTest::mouseMove(window, windowPos(*plot, viewportPosOf(*plot, middle) + QPoint(4, 30)));
    // The callout's position is its anchor point shifted 10 px right and 50 px up.
    QTRY_COMPARE(tip->pos(), plot->chart()->mapToPosition(middle) + QPointF(10, -50));
    QVERIFY(tip->isVisible());
    // The z value keeps the callout above the other chart items.
    QCOMPARE(tip->zValue(), 11.0);
    QVERIFY(tip->boundingRect().width() > 20);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(plot.get(), &leave);
    // A leave event hides the callout at once, without waiting for more events.
    QVERIFY(!tip->isVisible());

    const QPointF first(T0 * 1000, 2);
    QTest::mouseMove(window, windowPos(*plot, viewportPosOf(*plot, first) + QPoint(3, -3)));
    QTRY_VERIFY(tip->isVisible());
    // The lowest point sits on the plot area's bottom: the box turns above it,
    // clear of the time labels.
    const QPointF firstAt = plot->chart()->mapToPosition(first);
    // Near the bottom the box keeps its 10 px sideways offset and only moves up, ending no lower
    // than the point.
    QCOMPARE(tip->pos().x(), firstAt.x() + 10);
    QVERIFY(tip->mapRectToParent(tip->boundingRect()).bottom() <= firstAt.y() + 0.5);
}

// Every re-plot hid the callout, so that a followed plot, re-plotted every
// few seconds, lost it under a resting mouse.
void TestTimeSeriesPlot::calloutOutlivesReplotUnderRestingMouse()
{
    auto plot = shownPlot();
    plot->loadSeries("total", {T0, T0 + 3600}, {2, 8});
    plot->setAxisRange(TimeAxis, T0 - 600, T0 + 4200);
    plot->fitAxesToData(false, true);
    settle(*plot);
    Tooltip *tip = tooltipOf(*plot);
    QWindow *window = plot->windowHandle();
    // The pointer rests exactly on the first point.
    const QPoint onFirst = viewportPosOf(*plot, QPointF(T0 * 1000, 2));
    QTest::mouseMove(window, windowPos(*plot, onFirst));
    QTRY_VERIFY(tip->isVisible());

    // The point under the mouse moved: the callout goes to the nearest real
    // point, as a fresh hover there would.
    plot->clearSeries();
    // The first point moves from T0 to T0+300 while the mouse stays still.
    plot->loadSeries("total", {T0 + 300, T0 + 3600}, {5, 8});
    plot->setAxisRange(TimeAxis, T0 - 600, T0 + 4200);
    plot->fitAxesToData(false, true);
    settle(*plot);
    QTRY_VERIFY(tip->isVisible());
    // Beside the point; being the lowest, above it.
    QTRY_COMPARE(tip->pos().x(),
                 plot->chart()->mapToPosition(QPointF((T0 + 300) * 1000, 5)).x() + 10);

    // Nothing left to point at.
    plot->clearSeries();
    // An empty load under the same name leaves no point to show.
    plot->loadSeries("total", {}, {});
    QCoreApplication::processEvents();
    QVERIFY(!tip->isVisible());

    // Once the mouse has left, a re-plot shows no callout.
    plot->loadSeries("total", {T0, T0 + 3600}, {2, 8});
    // Between the two loads the mouse leaves, so the second re-plot must not bring the callout
    // back.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(plot.get(), &leave);
    plot->loadSeries("total", {T0, T0 + 3600}, {3, 8});
    QCoreApplication::processEvents();
    QVERIFY(!tip->isVisible());
}

void TestTimeSeriesPlot::calloutStaysInsideTheChart_data()
{
    QTest::addColumn<int>("viewHeight");
    QTest::addColumn<int>("point");
    // placed names the check made below: beside at the usual offset, left of the point, or above
    // it.
    QTest::addColumn<QString>("placed");

    QTest::newRow("middle point") << 500 << 1 << "beside";
    QTest::newRow("newest point at the right edge") << 500 << 2 << "left";
    // A 150 px high view is too low to keep the box above the plot area's bottom, so the last
    // check skips it.
    QTest::newRow("right edge of a low view") << 150 << 2 << "left";
    // The box once hung below the plot area, over the time labels.
    QTest::newRow("lowest point at the bottom edge") << 500 << 0 << "above";
}

// Every preset ends now, so the newest points sit at the right edge, where the
// box used to be cut off.
void TestTimeSeriesPlot::calloutStaysInsideTheChart()
{
    QFETCH(int, viewHeight);
    QFETCH(int, point);
    QFETCH(QString, placed);

    auto plot = shownPlot();
    plot->resize(800, viewHeight);
    const std::vector<double> seconds {T0, T0 + 3600, T0 + 7200};
    const std::vector<double> values {2, 8, 4};
    plot->loadSeries("total", seconds, values);
    // The window ends on the last point, so that point is at the right edge.
    plot->setAxisRange(TimeAxis, T0, T0 + 7200);
    plot->fitAxesToData(false, true);
    settle(*plot);
    Tooltip *tip = tooltipOf(*plot);
    const QPointF value(seconds[point] * 1000, values[point]);
    QTest::mouseMove(plot->windowHandle(), windowPos(*plot, viewportPosOf(*plot, value)));
    QTRY_VERIFY(tip->isVisible());

    const QPointF anchor = plot->chart()->mapToPosition(value);
    const QRectF box = tip->mapRectToParent(tip->boundingRect());
    // The chart fills the scene from its origin, so its size gives its rectangle in the same
    // coordinates as the box.
    const QRectF chartRect(QPointF(0, 0), plot->chart()->size());
    QVERIFY2(chartRect.contains(box),
             qPrintable(QStringLiteral("box %1,%2 %3x%4 in a chart of %5x%6")
                            .arg(box.x())
                            .arg(box.y())
                            .arg(box.width())
                            .arg(box.height())
                            .arg(chartRect.width())
                            .arg(chartRect.height())));
    // Away from the edges the usual offset is kept.
    if (placed == "beside")
        QCOMPARE(tip->pos(), anchor + QPointF(10, -50));
    else if (placed == "left")
        QVERIFY(box.right() <= anchor.x() + 0.5);
    else
        QVERIFY(box.bottom() <= anchor.y() + 0.5);
    // In views at least 300 px high, the box never hangs below the plot area over the time labels.
    if (viewHeight >= 300)
        QVERIFY(box.bottom() <= plot->chart()->plotArea().bottom() + 0.5);
}

namespace {

QPointF at(const QDateTime &t, double value)
{
    // A local moment as a chart point, x in milliseconds.
    return QPointF(double(t.toMSecsSinceEpoch()), value);
}

} // namespace

void TestTimeSeriesPlot::pointerPicksWhatTheLineShowsUnderIt_data()
{
    QTest::addColumn<std::vector<double>>("seconds");
    QTest::addColumn<std::vector<double>>("values");
    // picked is the data point that nearestPoint and the callout must report.
    QTest::addColumn<QPointF>("pointer"); // where the pointer rests, as a value
    QTest::addColumn<QPointF>("picked");

    // A year of a quiet server that changes every ten minutes between 9 and
    // 10 users, and one minute of 254: a pixel column holds hours of points.
    const QDateTime start(QDate(2014, 3, 1), QTime(0, 0));
    std::vector<double> seconds;
    std::vector<double> values;
    // 365 days of one point every 600 s gives 52560 points, alternating 9 and 10.
    for (qint64 s = 0; s < 365 * 86400; s += 600) {
        seconds.push_back(double(start.toSecsSinceEpoch() + s));
        values.push_back(s / 600 % 2 ? 10 : 9);
    }
    // Inserted before index spike, one minute before the point that was there, so afterwards
    // seconds[spike] is the spike's own moment.
    const size_t spike = seconds.size() / 2 + 1;
    seconds.insert(seconds.begin() + long(spike), seconds[spike] - 60);
    values.insert(values.begin() + long(spike), 254);
    const QDateTime spikeAt = QDateTime::fromSecsSinceEpoch(qint64(seconds[spike]));
    QTest::newRow("top of a one-minute spike in a year")
        << seconds << values << at(spikeAt, 254) << at(spikeAt, 254);

    // The clocks go back at 3:00 on 2014-10-26: 2 users from 0:10 until a
    // logoff at 3:26:03 (summer time), then 1 until morning.
    const QDateTime tenPast(QDate(2014, 10, 26), QTime(0, 10));
    // Converted to UTC so that the moment is fixed regardless of how the local clock reads it.
    const QDateTime logoff = QDateTime(QDate(2014, 10, 26), QTime(3, 26, 3)).toUTC();
    const std::vector<double> nightSeconds {double(tenPast.toSecsSinceEpoch()),
                                            double(logoff.toSecsSinceEpoch()),
                                            double(tenPast.addSecs(9 * 3600).toSecsSinceEpoch())};
    QTest::newRow("flat stretch over a daylight-saving night")
        << nightSeconds << std::vector<double> {2, 1, 3}
        << at(QDateTime(QDate(2014, 10, 26), QTime(2, 45)), 2) << at(tenPast, 2);
    QTest::newRow("after the step down") << nightSeconds << std::vector<double> {2, 1, 3}
                                         << at(logoff.addSecs(1800), 1) << at(logoff, 1);
}

// The callout and a click at the top of a spike reported a point of the
// baseline hours away, and a flat stretch snapped to a step 40 minutes off:
// of the points in a pixel column, time alone chose.
void TestTimeSeriesPlot::pointerPicksWhatTheLineShowsUnderIt()
{
    QFETCH(std::vector<double>, seconds);
    QFETCH(std::vector<double>, values);
    QFETCH(QPointF, pointer);
    QFETCH(QPointF, picked);

    auto plot = shownPlot();
    StepSpan span;
    // The step line spans exactly the data, with no carried-in value.
    span.fromSecs = seconds.front();
    span.toSecs = seconds.back();
    plot->loadStepSeries("total", seconds, values, span);
    plot->setAxisRange(TimeAxis, seconds.front(), seconds.back());
    plot->fitValueAxisToCounts(false);
    settle(*plot);

    // What a click there asks: the pointer's pixel as a value.
    const QPoint pixel = viewportPosOf(*plot, pointer);
    // The value a click at that pixel stands for, rounded to the pixel, not the exact pointer
    // value.
    const QPointF asked = plot->chart()->mapToValue(plot->mapToScene(pixel));
    const NearestPoint nearest = plot->nearestPoint(asked.x(), asked.y());
    QCOMPARE(nearest.point, picked);
    const QString moment = QDateTime::fromMSecsSinceEpoch(qint64(picked.x()))
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The text is the moment as yyyy-MM-dd HH:mm:ss, a newline, then the series name and value.
    QCOMPARE(nearest.text, moment + QStringLiteral("\ntotal: ") + QString::number(picked.y()));

    // The callout says the same, and marks the line under the pointer.
    Tooltip *tip = tooltipOf(*plot);
    QTest::mouseMove(plot->windowHandle(), windowPos(*plot, pixel));
    QTRY_VERIFY(tip->isVisible());
    QCOMPARE(tip->calloutText(), nearest.text);
    // Undoing the callout's 10 right, 50 up offset gives its mark, which must sit at the pointer's
    // x and at the picked value's height, within 1.5 px.
    const QPointF mark = tip->mapToParent(QPointF(-10, 50));
    QVERIFY2(qAbs(mark.x() - pixel.x()) <= 1.5
                 && qAbs(mark.y() - viewportPosOf(*plot, picked).y()) <= 1.5,
             qPrintable(QStringLiteral("mark at %1,%2, pointer at %3,%4")
                            .arg(mark.x())
                            .arg(mark.y())
                            .arg(pixel.x())
                            .arg(pixel.y())));
}

// The callout appeared while the pointer was over the time labels or the
// legend, and covered them.
void TestTimeSeriesPlot::calloutOnlyOverThePlotArea()
{
    auto plot = shownPlot();
    plot->loadSeries("total", {T0, T0 + 3600, T0 + 7200}, {2, 8, 4});
    plot->setAxisRange(TimeAxis, T0 - 600, T0 + 7800);
    plot->fitAxesToData(false, true);
    settle(*plot);
    Tooltip *tip = tooltipOf(*plot);
    QWindow *window = plot->windowHandle();
    const QRectF area = plot->chart()->plotArea();
    const QPoint middle = viewportPosOf(*plot, QPointF((T0 + 3600) * 1000, 8));

    // The pointer starts over the line in the middle of the plot area.
    QTest::mouseMove(window, windowPos(*plot, QPoint(middle.x(), int(area.center().y()))));
    QTRY_VERIFY(tip->isVisible());
    // The three positions are below the plot area over the time labels, 8 px above the viewport's
    // bottom over the legend, and left of the area over the value labels.
    for (const QPoint outside : {QPoint(middle.x(), int(area.bottom()) + 12),
                                 QPoint(middle.x(), plot->viewport()->height() - 8),
                                 QPoint(int(area.left()) - 15, int(area.center().y()))}) {
        QTest::mouseMove(window, windowPos(*plot, outside));
        QTRY_VERIFY2(!tip->isVisible(),
                     qPrintable(QStringLiteral("at %1,%2").arg(outside.x()).arg(outside.y())));
        // Going back to the middle between tries makes each hide start from a shown callout.
        QTest::mouseMove(window, windowPos(*plot, QPoint(middle.x(), int(area.center().y()))));
        QTRY_VERIFY(tip->isVisible());
    }
}

void TestTimeSeriesPlot::stepLineCarriesInAndHoldsButAnswersWithPointsOnly_data()
{
    QTest::addColumn<std::vector<double>>("seconds");
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<bool>("hasCarriedIn");
    QTest::addColumn<double>("to");
    // to is the step span's end; drawn is what the series must hold; nearestToStart is
    // nearestPoint's answer at T0 with value 3.
    QTest::addColumn<QVector<QPointF>>("drawn");
    QTest::addColumn<QPointF>("nearestToStart");

    const std::vector<double> s {T0 + 600, T0 + 1200};
    const std::vector<double> v {5, 2};
    const auto at = [](double second, double value) { return QPointF(second * 1000, value); };
    // From T0 the carried-in 3 holds until the first point, rises straight to 5, holds until
    // T0+1200, drops to 2 and holds until to.
    QTest::newRow("carried in and held")
        << s << v << true << T0 + 1800
        << QVector<QPointF> {at(T0, 3),        at(T0 + 600, 3),  at(T0 + 600, 5),
                             at(T0 + 1200, 5), at(T0 + 1200, 2), at(T0 + 1800, 2)}
        << at(T0 + 600, 5);
    QTest::newRow("nothing before the window")
        << s << v << false << T0 + 1800
        << QVector<QPointF> {at(T0 + 600, 5), at(T0 + 1200, 5), at(T0 + 1200, 2), at(T0 + 1800, 2)}
        << at(T0 + 600, 5);
    // When to equals the last point's moment, no final flat segment is added.
    QTest::newRow("held no further than the last point")
        << s << v << true << T0 + 1200
        << QVector<QPointF> {at(T0, 3), at(T0 + 600, 3), at(T0 + 600, 5), at(T0 + 1200, 5),
                             at(T0 + 1200, 2)}
        << at(T0 + 600, 5);
    // With no points, the carried-in value alone is drawn flat across the span, but nearestPoint
    // finds nothing.
    QTest::newRow("only the carried-in value")
        << std::vector<double> {} << std::vector<double> {} << true << T0 + 1800
        << QVector<QPointF> {at(T0, 3), at(T0 + 1800, 3)} << QPointF(0, 0);
    QTest::newRow("nothing at all") << std::vector<double> {} << std::vector<double> {} << false
                                    << T0 + 1800 << QVector<QPointF> {} << QPointF(0, 0);
}

void TestTimeSeriesPlot::stepLineCarriesInAndHoldsButAnswersWithPointsOnly()
{
    QFETCH(std::vector<double>, seconds);
    QFETCH(std::vector<double>, values);
    QFETCH(bool, hasCarriedIn);
    QFETCH(double, to);
    QFETCH(QVector<QPointF>, drawn);
    QFETCH(QPointF, nearestToStart);

    TimeSeriesPlot plot;
    StepSpan span;
    span.fromSecs = T0;
    span.toSecs = to;
    span.hasCarriedIn = hasCarriedIn;
    // Used only in the rows where hasCarriedIn is set.
    span.carriedIn = 3;
    plot.loadStepSeries("total", seconds, values, span);
    plot.setAxisRange(TimeAxis, T0, T0 + 1800);
    plot.fitAxesToData(false, true);

    QCOMPARE(drawnPoints(plot), drawn);
    // The drawn start and end are no moments of the data: the callout and a
    // click keep to the loaded points.
    const NearestPoint nearest = plot.nearestPoint(T0 * 1000, 3);
    QCOMPARE(nearest.point, nearestToStart);
    // Text is empty exactly when no points were loaded, whatever was drawn.
    QCOMPARE(nearest.text.isEmpty(), seconds.empty());
    if (!drawn.isEmpty()) {
        const auto [low, high] = std::minmax_element(
            drawn.begin(), drawn.end(), [](QPointF a, QPointF b) { return a.y() < b.y(); });
        // The value fit covers every drawn value, the carried-in one too, and equal ends are
        // widened by one: the carried-in-only row gives 2..4.
        QCOMPARE(valueAxisOf(plot)->min(), low->y() == high->y() ? low->y() - 1 : low->y());
        QCOMPARE(valueAxisOf(plot)->max(), low->y() == high->y() ? high->y() + 1 : high->y());
    }
}

void TestTimeSeriesPlot::longStepLineThinnedKeepsItsSteps()
{
    auto plot = shownPlot();
    const SpikyLine data(7 * 86400);
    StepSpan span;
    // The span runs an hour past the data on each side, with 77 carried in before the first point.
    span.fromSecs = data.seconds.front() - 3600;
    span.toSecs = data.seconds.back() + 3600;
    span.hasCarriedIn = true;
    span.carriedIn = 77;
    plot->loadStepSeries("total", data.seconds, data.values, span);

    QVector<QPointF> drawn = drawnPoints(*plot);
    QVERIFY2(drawn.size() < int(data.seconds.size()) / 20, "the long line was drawn whole");
    QCOMPARE(drawn.first(), QPointF(span.fromSecs * 1000, 77));
    // The last value is held until the span's end.
    QCOMPARE(drawn.last(), QPointF(span.toSecs * 1000, data.values.back()));
    for (int i = 1; i < drawn.size(); ++i) {
        // On a step line each segment is either flat or vertical, never sloped.
        QVERIFY2(drawn[i - 1].x() == drawn[i].x() || drawn[i - 1].y() == drawn[i].y(),
                 qPrintable(QStringLiteral("sloped segment at %1").arg(i)));
        // x never goes back; vertical runs share one x.
        QVERIFY(drawn[i - 1].x() <= drawn[i].x());
    }
    // Each pixel column is one vertical run at its first moment, reaching
    // every value of the column.
    const double column = (span.toSecs - span.fromSecs) * 1000 / LineThinner::minimumBuckets;
    for (size_t i : data.spikes) {
        const double x = data.seconds[i] * 1000;
        // A spike counts as kept if some drawn point with its value stands at or before its
        // moment, less than one column earlier.
        const bool reached = std::any_of(drawn.begin(), drawn.end(), [&](QPointF p) {
            return p.y() == data.values[i] && p.x() <= x && x - p.x() < column;
        });
        QVERIFY2(reached, qPrintable(QStringLiteral("spike %1 lost").arg(i)));
    }

    // A short line is drawn whole: every change is a step of its own.
    const std::vector<double> seconds(data.seconds.begin(), data.seconds.begin() + 300);
    std::vector<double> values(300);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = double(i % 7 + i % 3);
    // The last value is held for 60 s past its point.
    span.toSecs = seconds.back() + 60;
    plot->clearSeries();
    plot->loadStepSeries("total", seconds, values, span);
    drawn = drawnPoints(*plot);
    for (size_t i = 0; i + 1 < seconds.size(); ++i) {
        // Half a second into each step, the drawn line must read that step's value.
        const double inside = (seconds[i] + 0.5) * 1000;
        QCOMPARE(drawnValueAt(drawn, inside), values[i]);
    }
    // One second after the span starts, an hour before the first point, the carried-in 77 is
    // drawn.
    QCOMPARE(drawnValueAt(drawn, (span.fromSecs + 1) * 1000), 77.0);
    // Thirty seconds after the last point, its value is still held.
    QCOMPARE(drawnValueAt(drawn, (seconds.back() + 30) * 1000), values.back());
}

// A line of one point has no segment to draw.
void TestTimeSeriesPlot::lonePointIsDrawn()
{
    auto plot = shownPlot();
    const QPointF point(T0 * 1000, 5);
    plot->loadSeries("total", {T0}, {5});
    plot->setAxisRange(TimeAxis, T0 - 600, T0 + 900);
    plot->fitAxesToData(false, true);
    settle(*plot);
    auto *line = qobject_cast<QLineSeries *>(plot->chart()->series().value(0));
    QVERIFY(line);
    const QColor colour = line->color();

    // The grab can be at a higher device pixel ratio, so logical positions are scaled below.
    const QImage image = plot->viewport()->grab().toImage();
    const QPoint at = viewportPosOf(*plot, point);
    const qreal scale = image.devicePixelRatio();
    int coloured = 0;
    // Of the 49 pixels in a 7x7 square around the point, at least 9 must be close to the line's
    // colour, with summed RGB difference under 60.
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            const QColor c
                = image.pixelColor(int((at.x() + dx) * scale), int((at.y() + dy) * scale));
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green())
                    + qAbs(c.blue() - colour.blue())
                < 60)
                ++coloured;
        }
    }
    QVERIFY2(coloured >= 9, qPrintable(QString::number(coloured)));
}

void TestTimeSeriesPlot::dragRequestsOrderedWindow_data()
{
    // The button is stored as an int so that the column holds a plain type.
    QTest::addColumn<int>("buttonValue");
    QTest::addColumn<int>("startX");
    QTest::addColumn<int>("endX");

    QTest::newRow("left button, left to right") << int(Qt::LeftButton) << 150 << 600;
    QTest::newRow("left button, right to left") << int(Qt::LeftButton) << 600 << 150;
    QTest::newRow("right button") << int(Qt::RightButton) << 150 << 600;
    QTest::newRow("middle button") << int(Qt::MiddleButton) << 600 << 150;
}

void TestTimeSeriesPlot::dragRequestsOrderedWindow()
{
    QFETCH(int, buttonValue);
    const auto button = Qt::MouseButton(buttonValue);
    QFETCH(int, startX);
    QFETCH(int, endX);

    auto plot = shownPlot();
    plot->loadSeries("total", {T0, T0 + 3600, T0 + 7200}, {2, 8, 4});
    plot->setAxisRange(TimeAxis, T0, T0 + 7200);
    plot->fitAxesToData(false, true);
    settle(*plot);
    QSignalSpy spy(plot.get(), &TimeSeriesPlot::rangeRequested);
    QWindow *window = plot->windowHandle();

    const int y = 200;
    QTest::mousePress(window, button, Qt::NoModifier, windowPos(*plot, QPoint(startX, y)));
    // The moves stray 40 px up and down to show that only x counts.
    QTest::mouseMove(window, windowPos(*plot, QPoint((startX + endX) / 2, y + 40)));
    QTest::mouseMove(window, windowPos(*plot, QPoint(endX, y - 40)));
    QTest::mouseRelease(window, button, Qt::NoModifier, windowPos(*plot, QPoint(endX, y)));

    QTRY_COMPARE(spy.count(), 1);
    // Pixel x here is a chart position, which equals the viewport position as noted at
    // viewportPosOf.
    const auto msAt = [&](int x) { return qint64(plot->chart()->mapToValue(QPointF(x, 0)).x()); };
    const QDateTime t0 = spy.at(0).at(0).toDateTime();
    const QDateTime t1 = spy.at(0).at(1).toDateTime();
    // Whichever way the drag went, the earlier end comes first: both directions request 150 to
    // 600.
    QCOMPARE(t0.toMSecsSinceEpoch(), msAt(150));
    QCOMPARE(t1.toMSecsSinceEpoch(), msAt(600));
    QVERIFY(t0 < t1);
    // The requested moments are in local time.
    QCOMPARE(t0.timeSpec(), Qt::LocalTime);
    QVERIFY(!rubberBandOf(*plot)->isVisible());
}

void TestTimeSeriesPlot::clickRequestsZeroLengthWindow()
{
    auto plot = shownPlot();
    plot->loadSeries("total", {T0, T0 + 3600}, {2, 8});
    plot->setAxisRange(TimeAxis, T0, T0 + 3600);
    plot->fitAxesToData(false, true);
    settle(*plot);
    QSignalSpy spy(plot.get(), &TimeSeriesPlot::rangeRequested);

    QTest::mouseClick(plot->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      windowPos(*plot, QPoint(333, 250)));
    QTRY_COMPARE(spy.count(), 1);
    const QDateTime t0 = spy.at(0).at(0).toDateTime();
    // A click requests a window whose start and end are the same moment, the clicked x.
    QCOMPARE(spy.at(0).at(1).toDateTime(), t0);
    QCOMPARE(t0.toMSecsSinceEpoch(), qint64(plot->chart()->mapToValue(QPointF(333, 0)).x()));
}

void TestTimeSeriesPlot::shakyClickNeitherBandsNorZooms_data()
{
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<bool>("drag");

    // The platform's drag distance; rows below it count as clicks.
    const int distance = QApplication::startDragDistance();
    QTest::newRow("three pixels sideways") << 3 << 0 << false;
    QTest::newRow("three pixels back and down") << -2 << 1 << false;
    QTest::newRow("just short of the drag distance") << distance - 1 << 0 << false;
    QTest::newRow("the drag distance") << distance << 0 << true;
}

// A click whose hand moved three pixels zoomed to a window of seconds (five
// minutes at the range's scale) and flashed a band.
void TestTimeSeriesPlot::shakyClickNeitherBandsNorZooms()
{
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(bool, drag);

    auto plot = shownPlot();
    plot->loadSeries("total", {T0, T0 + 86400 * 7}, {2, 8});
    plot->setAxisRange(TimeAxis, T0, T0 + 86400 * 7);
    plot->fitAxesToData(false, true);
    settle(*plot);
    QSignalSpy spy(plot.get(), &TimeSeriesPlot::rangeRequested);
    QWindow *window = plot->windowHandle();
    const QPoint press(400, 250);
    const QPoint release = press + QPoint(dx, dy);

    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, windowPos(*plot, press));
    QTest::mouseMove(window, windowPos(*plot, release));
    // The band shows only once the move reaches the drag distance.
    QCOMPARE(rubberBandOf(*plot)->isVisible(), drag);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, windowPos(*plot, release));

    QTRY_COMPARE(spy.count(), 1);
    const qint64 t0 = spy.at(0).at(0).toDateTime().toMSecsSinceEpoch();
    const qint64 t1 = spy.at(0).at(1).toDateTime().toMSecsSinceEpoch();
    const auto msAt = [&](int x) { return qint64(plot->chart()->mapToValue(QPointF(x, 0)).x()); };
    // A click uses the press x, not the release x; a drag is ordered from the leftmost end.
    QCOMPARE(t0, msAt(drag ? std::min(press.x(), release.x()) : press.x()));
    QCOMPARE(t1, drag ? msAt(release.x()) : t0);
}

void TestTimeSeriesPlot::markerStandsAtItsMomentWhileInTheWindow()
{
    auto plot = shownPlot();
    plot->loadSeries("total", {T0, T0 + 3600}, {2, 8});
    plot->setAxisRange(TimeAxis, T0, T0 + 3600);
    plot->fitAxesToData(false, true);
    settle(*plot);
    double x = 0.0;
    // With no marker set, markerColumn reports none.
    QVERIFY(!plot->markerColumn(&x));

    // Counts orange pixels down the column at x, inside the plot area with 2 px trimmed from the
    // top and bottom.
    const auto markerPixels = [&](double at) {
        const QImage image = plot->viewport()->grab().toImage();
        const QRectF area = plot->chart()->plotArea();
        int orange = 0;
        for (int y = int(area.top()) + 2; y < int(area.bottom()) - 2; ++y) {
            const QColor c = image.pixelColor(int(std::lround(at)), y);
            orange += c.red() > 200 && c.green() > 60 && c.green() < 110 && c.blue() < 40;
        }
        return orange;
    };
    plot->setMarker(T0 + 900);
    QVERIFY(plot->markerColumn(&x));
    QVERIFY(qAbs(x - viewportPosOf(*plot, QPointF((T0 + 900) * 1000, 0)).x()) <= 1);
    const int height = int(plot->chart()->plotArea().height()) - 4;
    // At least 90% of that height must be orange.
    QVERIFY2(markerPixels(x) >= height * 9 / 10, qPrintable(QString::number(markerPixels(x))));

    // Zoomed in around it: it moves with its moment.
    plot->setAxisRange(TimeAxis, T0 + 600, T0 + 1200);
    settle(*plot);
    QVERIFY(plot->markerColumn(&x));
    QVERIFY(qAbs(x - viewportPosOf(*plot, QPointF((T0 + 900) * 1000, 0)).x()) <= 1);
    QVERIFY(markerPixels(x) >= height * 9 / 10);

    // Out of the window: no line at either edge.
    plot->setAxisRange(TimeAxis, T0 + 1800, T0 + 3600);
    settle(*plot);
    QVERIFY(!plot->markerColumn(&x));
    const QRectF area = plot->chart()->plotArea();
    QCOMPARE(markerPixels(area.left() + 1) + markerPixels(area.right() - 1), 0);

    plot->setAxisRange(TimeAxis, T0, T0 + 3600);
    settle(*plot);
    QVERIFY(plot->markerColumn(&x));
    // clearMarker removes it even though its moment is inside the window.
    plot->clearMarker();
    QVERIFY(!plot->markerColumn(&x));
    QCOMPARE(markerPixels(x), 0);
}

void TestTimeSeriesPlot::releaseStaysUnaccepted()
{
    auto plot = shownPlot();
    plot->loadSeries("total", {T0, T0 + 3600}, {2, 8});
    plot->setAxisRange(TimeAxis, T0, T0 + 3600);
    plot->fitAxesToData(false, true);
    settle(*plot);
    ReleaseCounter counter;
    // Mouse events reach the viewport first, and a release reaches a filter on the plot only if it
    // is left unaccepted there, so a count of one shows that it was.
    plot->installEventFilter(&counter);
    QSignalSpy spy(plot.get(), &TimeSeriesPlot::rangeRequested);

    // On the drawn line itself, where the series' item takes the press.
    const QPoint onLine = viewportPosOf(*plot, QPointF((T0 + 1800) * 1000, 5));
    QTest::mouseClick(plot->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      windowPos(*plot, onLine));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(counter.releases, 1);
}

void TestTimeSeriesPlot::bandSpansFullValueAxisHeight()
{
    auto plot = shownPlot();
    plot->loadSeries("total", {T0, T0 + 3600}, {2, 8});
    plot->setAxisRange(TimeAxis, T0, T0 + 3600);
    plot->fitAxesToData(false, true);
    settle(*plot);
    QRubberBand *band = rubberBandOf(*plot);
    QVERIFY(band);
    QVERIFY(!band->isVisible());
    QWindow *window = plot->windowHandle();
    const QRectF area = plot->chart()->plotArea();
    // A y near the viewport's bottom, below the plot area.
    const int below = plot->viewport()->height() - 2;

    // Pressed above the plot area, dragged below it.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, windowPos(*plot, QPoint(300, 2)));
    QVERIFY(!band->isVisible());
    QTest::mouseMove(window, windowPos(*plot, QPoint(500, below)));
    QTRY_VERIFY(band->isVisible());
    // The band's x follows the pointer, but its height is the plot area's, whatever the pointer's
    // y.
    QCOMPARE(band->geometry().left(), 300);
    QCOMPARE(band->geometry().right(), 500);
    QVERIFY(qAbs(band->geometry().top() - area.top()) <= 1);
    QVERIFY(qAbs(band->geometry().bottom() - area.bottom()) <= 1);

    QTest::mouseMove(window, windowPos(*plot, QPoint(120, 2)));
    // Moving left of the press flips the band: the pointer gives the left edge and the press the
    // right.
    QTRY_COMPARE(band->geometry().left(), 120);
    QCOMPARE(band->geometry().right(), 300);
    QVERIFY(qAbs(band->geometry().bottom() - area.bottom()) <= 1);

    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, windowPos(*plot, QPoint(120, 2)));
    QTRY_VERIFY(!band->isVisible());
}

// A band dragged past the right edge asked for moments beyond the shown span.
void TestTimeSeriesPlot::dragStopsAtThePlotAreaEdge()
{
    auto plot = shownPlot();
    plot->loadSeries("total", {T0, T0 + 3600}, {2, 8});
    plot->setAxisRange(TimeAxis, T0, T0 + 3600);
    plot->fitAxesToData(false, true);
    settle(*plot);
    QSignalSpy spy(plot.get(), &TimeSeriesPlot::rangeRequested);
    QWindow *window = plot->windowHandle();
    const QRectF area = plot->chart()->plotArea();
    const int y = int(area.center().y());
    // Past the plot area's right edge, in the margin.
    const int beyondRight = plot->viewport()->width() - 2;

    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, windowPos(*plot, QPoint(300, y)));
    QTest::mouseMove(window, windowPos(*plot, QPoint(beyondRight, y)));
    QTRY_VERIFY(rubberBandOf(*plot)->isVisible());
    // The band stops at the area's edge.
    QVERIFY(rubberBandOf(*plot)->geometry().right() <= area.right());
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier,
                        windowPos(*plot, QPoint(beyondRight, y)));
    QTRY_COMPARE(spy.count(), 1);
    const qint64 end = spy.at(0).at(1).toDateTime().toMSecsSinceEpoch();
    // The requested end is within the last 10 s of the window and not beyond it.
    QVERIFY(end <= qint64(T0 + 3600) * 1000);
    QVERIFY(end >= qint64(T0 + 3590) * 1000);

    // And at the left edge, from a press left of the plot area.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, windowPos(*plot, QPoint(2, y)));
    QTest::mouseMove(window, windowPos(*plot, QPoint(300, y)));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, windowPos(*plot, QPoint(300, y)));
    QTRY_COMPARE(spy.count(), 2);
    const qint64 start = spy.at(1).at(0).toDateTime().toMSecsSinceEpoch();
    QVERIFY(start >= qint64(T0) * 1000);
    QVERIFY(start <= qint64(T0 + 10) * 1000);
}

void TestTimeSeriesPlot::mouseOnNeverLoadedPlotIsHarmless()
{
    // The same for a plot that never had data and one whose data was cleared: no request, and no
    // band left visible.
    for (const bool loadedThenCleared : {false, true}) {
        auto plot = shownPlot();
        if (loadedThenCleared) {
            plot->loadSeries("total", {T0, T0 + 60}, {1, 2});
            plot->clearSeries();
        }
        QSignalSpy spy(plot.get(), &TimeSeriesPlot::rangeRequested);
        QWindow *window = plot->windowHandle();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier,
                          windowPos(*plot, QPoint(100, 100)));
        QTest::mouseMove(window, windowPos(*plot, QPoint(400, 200)));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier,
                            windowPos(*plot, QPoint(400, 200)));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(plot.get(), &leave);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
        QVERIFY(!rubberBandOf(*plot)->isVisible());
    }
}

QTEST_MAIN(TestTimeSeriesPlot)
#include "tst_timeseriesplot.moc"
