#include "timeseriesplot.h"

#include "chartaccessible.h"
#include "focusframe.h"
#include "linethinner.h"
#include "momenttext.h"
#include "timeticks.h"
#include "tooltip.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace QtCharts;

namespace {

// A double converted to an integer is undefined beyond the integer's range;
// chart mappings of far-away pixels and careless callers can get there.
template<typename Int> Int truncateTo(double v)
{
    if (std::isnan(v))
        return 0;
    // The largest doubles below the integer limits, so the cast is always defined.
    const double lo = std::nextafter(static_cast<double>(std::numeric_limits<Int>::min()), 0.0);
    const double hi = std::nextafter(static_cast<double>(std::numeric_limits<Int>::max()), 0.0);
    return static_cast<Int>(std::clamp(v, lo, hi));
}

const QColor lineColour(0x1f, 0x63, 0xa8);

// The plot takes times in seconds since the epoch, as the model keeps them,
// and holds them as the chart does, in milliseconds.
double msecsFromSecs(double secs)
{
    return secs * 1000.0;
}

QDateTime dateTimeFromMsecs(double msecs)
{
    QDateTime t;
    t.setMSecsSinceEpoch(truncateTo<qint64>(msecs));
    return t;
}

// The callout's text: the moment, then the line's name and value after sep.
QString pointText(double msecs, const QString &name, double value, const QString &sep)
{
    return MomentText::seconds(dateTimeFromMsecs(msecs)) + sep + name + QStringLiteral(": ")
        + QString::number(value, 'g', 6);
}

} // namespace

TimeSeriesPlot::TimeSeriesPlot()
    // The chart goes to the view's constructor: a view built without one makes
    // its own, and setChart() would release that one to nobody.
    : QChartView(new QChart(), nullptr)
{
    setRenderHint(QPainter::Antialiasing);

    QLegend *legend = chart()->legend();
    legend->setVisible(true);
    legend->setAlignment(Qt::AlignBottom);
    legend->setBrush(QBrush(QColor(128, 128, 128, 128)));
    legend->setPen(QPen(QColor(192, 192, 192, 192)));

    chart()->setAcceptHoverEvents(true);
    tooltip = new Tooltip(chart());
    rubberBand = new QRubberBand(QRubberBand::Rectangle, this);

    // Tab or a click gives the plot the keys that move the callout.
    setFocusPolicy(Qt::StrongFocus);
    ChartAccessible::install();

    // The callout follows the mouse, so moves must arrive without a button held.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    drawnBuckets = bucketsForWidth();

    // Labels that fit depend on the plot area's width; the callout's pixel
    // place on the plot area as laid out after a new range.
    connect(chart(), &QChart::plotAreaChanged, this, [this] {
        relabelTimeAxis();
        // Qt Charts repaints only what its items cover after the plot area
        // moved: a line drawn into the old area (a plot first shown without
        // axes) left pieces of itself below the time axis, and labels set
        // here were laid out after the paint that followed. Queued, so the
        // whole view is painted once the layout this change started is done.
        QMetaObject::invokeMethod(viewport(), QOverload<>::of(&QWidget::update),
                                  Qt::QueuedConnection);
        if (tooltip->isVisible())
            tooltip->placeNearAnchor();
    });
}

TimeSeriesPlot::~TimeSeriesPlot()
{
    releaseDetachedObjects();
}

// Series from empty loads and axes made before any series was attached belong
// to nobody else; the chart deletes only what was added to it.
void TimeSeriesPlot::releaseDetachedObjects()
{
    for (auto &entry : seriesData) {
        if (entry.second.series && !entry.second.series->chart()) {
            delete entry.second.series;
            entry.second.series = nullptr;
        }
    }
    const QList<QAbstractAxis *> attached = chart()->axes();
    if (timeAxis && !attached.contains(timeAxis)) {
        delete timeAxis;
        timeAxis = nullptr;
    }
    if (valueAxis && !attached.contains(valueAxis)) {
        delete valueAxis;
        valueAxis = nullptr;
    }
}

void TimeSeriesPlot::clearSeries()
{
    // Nothing is left for the callout to point at.
    tooltip->hide();
    for (auto &entry : seriesData) {
        if (entry.second.series && !entry.second.series->chart())
            delete entry.second.series;
    }
    chart()->removeAllSeries();
    seriesData.clear();
}

void TimeSeriesPlot::loadSeries(std::string name, std::vector<double> seconds,
                                std::vector<double> values)
{
    load(std::move(name), std::move(seconds), std::move(values), nullptr);
}

void TimeSeriesPlot::loadStepSeries(std::string name, std::vector<double> seconds,
                                    std::vector<double> values, StepSpan span)
{
    load(std::move(name), std::move(seconds), std::move(values), &span);
}

void TimeSeriesPlot::load(std::string name, std::vector<double> seconds, std::vector<double> values,
                          const StepSpan *span)
{
    // The callout marks a point of the line that is about to be replaced.
    tooltip->hide();

    const QString key = QString::fromStdString(name);
    auto it = seriesData.find(key);
    if (it == seriesData.end()) {
        SeriesData entry;
        entry.series = new QLineSeries();
        entry.series->setName(key);
        // The theme's first blue has less than 3:1 against the white plot
        // area; the width is the theme's, which a pen set here replaces.
        entry.series->setPen(QPen(lineColour, 2.0));
        it = seriesData.emplace(key, std::move(entry)).first;
    }
    SeriesData &entry = it->second;

    // Times without values (or the reverse) make no points: such a load
    // changes no data, like a load with no times.
    const size_t pairs = std::min(seconds.size(), values.size());
    // A point that is not a number or infinite cannot be drawn, and an axis
    // range built from one sends the chart's range signals round in circles
    // until the stack overflows.
    // The extremes are taken in the same pass: a year of seconds is a million
    // points, and every pass over them shows in a re-plot. The times become
    // milliseconds in place: times[i] is in seconds until the pass reaches it.
    std::vector<double> times = std::move(seconds);
    size_t count = 0;
    double dataLowX = 0.0;
    double dataHighX = 0.0;
    double dataLowY = 0.0;
    double dataHighY = 0.0;
    for (size_t i = 0; i < pairs; ++i) {
        const double x = msecsFromSecs(times[i]);
        const double y = values[i];
        if (std::isfinite(x) && std::isfinite(y)) {
            if (count == 0) {
                dataLowX = dataHighX = x;
                dataLowY = dataHighY = y;
            } else {
                dataLowX = std::min(dataLowX, x);
                dataHighX = std::max(dataHighX, x);
                dataLowY = std::min(dataLowY, y);
                dataHighY = std::max(dataHighY, y);
            }
            times[count] = x;
            values[count] = y;
            ++count;
        }
    }

    StepSpanMsecs stepSpan;
    const bool step = span && std::isfinite(msecsFromSecs(span->fromSecs))
        && std::isfinite(msecsFromSecs(span->toSecs))
        && (!span->hasCarriedIn || std::isfinite(span->carriedIn));
    if (step) {
        stepSpan.fromMsecs = msecsFromSecs(span->fromSecs);
        stepSpan.toMsecs = msecsFromSecs(span->toSecs);
        stepSpan.hasCarriedIn = span->hasCarriedIn;
        stepSpan.carriedIn = span->carriedIn;
        stepSpan.hasHeldFrom
            = span->hasHeldFrom && std::isfinite(msecsFromSecs(span->heldFromSecs));
        stepSpan.heldFromMsecs = stepSpan.hasHeldFrom ? msecsFromSecs(span->heldFromSecs) : 0.0;
    }
    // A value carried into a window without points of its own is still a line.
    const bool carriedInOnly
        = step && count == 0 && stepSpan.hasCarriedIn && stepSpan.fromMsecs < stepSpan.toMsecs;

    if (count > 0 || carriedInOnly) {
        // The caller's vectors become the stored copy: a year of seconds is
        // tens of megabytes, and fresh memory costs more to touch than to fill.
        times.resize(count);
        values.resize(count);
        entry.times = std::move(times);
        entry.values = std::move(values);
        entry.step = step;
        entry.span = stepSpan;

        double lowX = stepSpan.fromMsecs;
        double highX = stepSpan.toMsecs;
        double lowY = stepSpan.carriedIn;
        double highY = stepSpan.carriedIn;
        if (count > 0) {
            const bool carried
                = step && stepSpan.hasCarriedIn && stepSpan.fromMsecs < entry.times.front();
            lowX = carried ? stepSpan.fromMsecs : dataLowX;
            highX = step ? std::max(stepSpan.toMsecs, dataHighX) : dataHighX;
            lowY = carried ? std::min(dataLowY, stepSpan.carriedIn) : dataLowY;
            highY = carried ? std::max(dataHighY, stepSpan.carriedIn) : dataHighY;
        }
        entry.xMin = lowX;
        entry.xMax = highX;
        entry.yMin = lowY;
        entry.yMax = highY;
        drawLater(entry);
        if (!entry.series->chart())
            chart()->addSeries(entry.series);

        if (seriesData.size() == 1) {
            xMin = lowX;
            xMax = highX;
            yMin = lowY;
            yMax = highY;
        } else {
            xMin = std::min(xMin, lowX);
            xMax = std::max(xMax, highX);
            yMin = std::min(yMin, lowY);
            yMax = std::max(yMax, highY);
        }
    }
    refreshAxes();
}

int TimeSeriesPlot::bucketsForWidth() const
{
    const double columns = viewport()->width() * viewport()->devicePixelRatioF();
    return std::max(LineThinner::minimumBuckets, truncateTo<int>(std::ceil(columns)));
}

// The chart recomputes the whole drawn line on every change of its axes, and a
// year of seconds took seconds each time: it gets a line thinned to what the
// view's pixel columns can show, while nearestPoint() still searches every point.
void TimeSeriesPlot::drawThinned(SeriesData &entry)
{
    if (entry.times.empty() && !entry.step)
        return;
    const LineThinner thinner(entry.xMin, entry.xMax, drawnBuckets);
    QVector<QPointF> points;
    if (entry.step) {
        // A count holds until the next change: drawn level up to the next
        // point, then straight up or down, from the value carried into the
        // span and on to its end.
        const StepSpanMsecs &span = entry.span;
        const double firstX = entry.times.empty() ? span.toMsecs : entry.times.front();
        const bool carried = span.hasCarriedIn && span.fromMsecs < firstX;
        if (carried)
            points.append(QPointF(span.fromMsecs, span.carriedIn));
        points += thinner.thinSteps(entry.times, entry.values, carried ? &span.carriedIn : nullptr);
        if (!points.isEmpty() && span.toMsecs > points.last().x())
            points.append(QPointF(span.toMsecs, points.last().y()));
    } else {
        points = thinner.thin(entry.times, entry.values);
    }
    const QVector<QPointF> held = splitOffHeldPart(entry, points);
    // A single point makes no segment; a marker shows it.
    entry.series->setPointsVisible(points.size() == 1);
    // One replace instead of an append per point: a series inside a chart
    // re-lays out on every append. A reload replaces the drawn line.
    entry.series->replace(points);
    drawHeldPart(entry, held);
}

// Only the held end of a step line lies after heldFrom (the data ends there):
// it leaves the drawn points for a level line of its own.
QVector<QPointF> TimeSeriesPlot::splitOffHeldPart(const SeriesData &entry,
                                                  QVector<QPointF> &points) const
{
    const StepSpanMsecs &span = entry.span;
    if (!entry.step || !span.hasHeldFrom || points.isEmpty()
        || span.heldFromMsecs >= points.last().x())
        return {};
    const double fromMsecs = std::max(span.heldFromMsecs, points.first().x());
    const double value = points.last().y();
    while (!points.isEmpty() && points.last().x() > fromMsecs)
        points.removeLast();
    // A line that is held all along keeps no known part, not even a dot.
    if (points.size() == 1 && points.first().x() == fromMsecs)
        points.clear();
    return {QPointF(fromMsecs, value), QPointF(span.toMsecs, value)};
}

void TimeSeriesPlot::drawHeldPart(SeriesData &entry, const QVector<QPointF> &held)
{
    if (held.isEmpty() && !entry.heldSeries)
        return;
    if (!entry.heldSeries) {
        entry.heldSeries = new QLineSeries();
        entry.heldSeries->setName(entry.series->name());
        chart()->addSeries(entry.heldSeries);
        entry.heldSeries->attachAxis(timeAxis);
        entry.heldSeries->attachAxis(valueAxis);
        // The legend names the line once.
        for (QLegendMarker *marker : chart()->legend()->markers(entry.heldSeries))
            marker->setVisible(false);
    }
    // The line's own colour, fainter and dashed: it goes on, but is not data.
    // Faint enough to tell apart, not so faint as to fall below 3:1 on white.
    QPen pen = entry.series->pen();
    QColor colour = pen.color();
    colour.setAlpha(190);
    pen.setColor(colour);
    pen.setStyle(Qt::DashLine);
    entry.heldSeries->setPen(pen);
    entry.heldSeries->replace(held);
}

namespace {

const QEvent::Type drawEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

// Qt Charts recomputes the drawn line's path and outline on every change of
// the series or its axes, and a re-plot makes several such changes after the
// load (the window, the value range). The points are handed over once those
// are done: an event posted ahead of any paint, so nothing is ever shown
// without them.
void TimeSeriesPlot::drawLater(SeriesData &entry)
{
    if (entry.series->count() > 0)
        entry.series->clear();
    entry.drawPending = true;
    if (drawPosted)
        return;
    drawPosted = true;
    QCoreApplication::postEvent(this, new QEvent(drawEvent), Qt::HighEventPriority);
}

void TimeSeriesPlot::drawPendingLines()
{
    drawPosted = false;
    // New data comes with new axis labels, and Qt Charts repaints only where
    // its items changed: the labels of a log read anew (rewritten or
    // re-created) stayed on screen beside the new ones until the pointer
    // crossed them. The whole view is painted once with the new line.
    viewport()->update();
    for (auto &entry : seriesData) {
        if (entry.second.drawPending) {
            entry.second.drawPending = false;
            drawThinned(entry.second);
        }
    }
    // A re-plot under a resting mouse shows what a fresh hover would: the
    // timer re-plots a followed window every few seconds, and a callout that
    // vanished each time could not be read. One the keys placed stays put.
    if (keyboardCallout)
        showKeyboardCallout();
    else if (mouseInside)
        showCalloutAt(lastMousePos);
}

bool TimeSeriesPlot::event(QEvent *event)
{
    if (event->type() == drawEvent) {
        drawPendingLines();
        return true;
    }
    return QChartView::event(event);
}

void TimeSeriesPlot::resizeEvent(QResizeEvent *event)
{
    QChartView::resizeEvent(event);
    const int buckets = bucketsForWidth();
    if (buckets == drawnBuckets)
        return;
    // Lines short enough to be drawn whole under both counts stay as they are
    // (step lines are drawn whole up to two points a bucket, others up to four).
    const size_t unchangedUpTo = 2 * static_cast<size_t>(std::min(buckets, drawnBuckets));
    drawnBuckets = buckets;
    for (auto &entry : seriesData) {
        if (entry.second.times.size() > unchangedUpTo && !entry.second.drawPending)
            drawThinned(entry.second);
    }
}

void TimeSeriesPlot::createAxes()
{
    if (!timeAxis) {
        // A value axis in milliseconds whose labels and gridlines stand at
        // the moments relabelTimeAxis() picks; the date-time axis can only
        // space them evenly from its minimum.
        timeAxis = new QCategoryAxis();
        timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    }
    if (!valueAxis)
        valueAxis = new QValueAxis();
}

void TimeSeriesPlot::refreshAxes()
{
    const bool freshValueAxis = !valueAxis;
    createAxes();

    for (auto &entry : seriesData) {
        QLineSeries *series = entry.second.series;
        if (series->chart() != chart())
            continue;
        const QList<QAbstractAxis *> attached = series->attachedAxes();
        // A series already holding both axes is left alone.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // Qt 6 has no per-series setters: the axes join the chart once, at the edges the
        // setters put them on, and each series is attached to them.
        const QList<QAbstractAxis *> onChart = chart()->axes();
        if (!onChart.contains(timeAxis))
            chart()->addAxis(timeAxis, Qt::AlignBottom);
        if (!onChart.contains(valueAxis))
            chart()->addAxis(valueAxis, Qt::AlignLeft);
        if (!attached.contains(timeAxis))
            series->attachAxis(timeAxis);
        if (!attached.contains(valueAxis))
            series->attachAxis(valueAxis);
#else
        // The deprecated per-series setters are what attach both axes in one call each.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (!attached.contains(timeAxis))
            chart()->setAxisX(timeAxis, series);
        if (!attached.contains(valueAxis))
            chart()->setAxisY(valueAxis, series);
#pragma GCC diagnostic pop
#endif
    }

    // Set after attaching: the chart gets a line's points only once the
    // axes are final (drawLater), and an axis attached to a line without
    // points falls back to its own default range.
    const double margin = (xMax - xMin) * 0.01;
    setTimeRange(dateTimeFromMsecs(xMin - margin), dateTimeFromMsecs(xMax + margin));
    // A value axis made for the first load shows the data before any fitting.
    if (freshValueAxis && !seriesData.empty())
        setValueRange(yMin, yMax);
}

void TimeSeriesPlot::setTimeRange(const QDateTime &from, const QDateTime &to)
{
    timeAxis->setRange(static_cast<double>(from.toMSecsSinceEpoch()),
                       static_cast<double>(to.toMSecsSinceEpoch()));
    relabelTimeAxis();
}

// The plot area's width, or before the first layout the view's width less
// the value axis, which is near enough.
double TimeSeriesPlot::axisWidth() const
{
    const double width = chart()->plotArea().width();
    return width > 0 ? width : viewport()->width() - 60.0;
}

// As many labels as fit side by side, at most eight: Qt Charts gives each
// label of a category axis the axis width divided by the number of
// boundaries, and cuts a longer one to "...".
void TimeSeriesPlot::relabelTimeAxis()
{
    if (!timeAxis)
        return;
    const qint64 fromMsecs = truncateTo<qint64>(timeAxis->min());
    const qint64 toMsecs = truncateTo<qint64>(timeAxis->max());
    const QFontMetricsF metrics(timeAxis->labelsFont());
    const double width = axisWidth();
    std::vector<qint64> moments;
    QStringList labels;
    for (int most = 8; most >= 1; --most) {
        // A label on either end of the axis would stand half outside it.
        const std::vector<qint64> round = TimeTicks::roundMoments(fromMsecs + 1, toMsecs - 1, most);
        moments.clear();
        labels.clear();
        double widest = 0.0;
        for (qint64 moment : round) {
            // A category axis takes each label once; a second one would go
            // missing and the axis would be relabelled at every layout.
            const QString label = TimeTicks::label(moment);
            if (labels.contains(label))
                continue;
            // Qt Charts drops a label that would reach past the axis's end,
            // so a moment close to an end gets none.
            const double advance = metrics.horizontalAdvance(label);
            const double x = static_cast<double>(moment - fromMsecs)
                / static_cast<double>(toMsecs - fromMsecs) * width;
            if (x < advance / 2.0 || width - x < advance / 2.0)
                continue;
            moments.push_back(moment);
            labels << label;
            widest = std::max(widest, advance);
        }
        if (static_cast<double>(moments.size() + 1) * (widest + 6.0) <= width)
            break;
    }
    const QStringList old = timeAxis->categoriesLabels();
    if (old == labels && timeAxis->startValue() == static_cast<double>(fromMsecs))
        return;
    for (const QString &label : old)
        timeAxis->remove(label);
    timeAxis->setStartValue(static_cast<double>(fromMsecs));
    for (int i = 0; i < labels.size(); ++i)
        timeAxis->append(labels[i], static_cast<double>(moments[static_cast<size_t>(i)]));
}

// A value axis with equal ends maps every value to a division by zero and the
// line vanishes (a constant series, a single point): give it one unit each way.
void TimeSeriesPlot::setValueRange(double lo, double hi)
{
    if (lo == hi) {
        lo -= 1.0;
        hi += 1.0;
    }
    if (countAxis) {
        countAxis = false;
        valueAxis->setLabelFormat(QString());
        valueAxis->setTickCount(5);
    }
    valueAxis->setRange(lo, hi);
}

namespace {

// The step between value labels: 1, 2 or 5 times a power of ten, the
// smallest that needs no more than five steps to reach target.
double countStep(double target)
{
    double power = 1.0;
    for (;;) {
        for (double m : {1.0, 2.0, 5.0}) {
            if (target / (m * power) <= 5.0)
                return m * power;
        }
        power *= 10.0;
    }
}

} // namespace

void TimeSeriesPlot::fitValueAxisToCounts(bool keepTop)
{
    createAxes();
    const double peak
        = seriesData.empty() || !std::isfinite(yMax) ? 0.0 : std::clamp(yMax, 0.0, 1e15);
    if (keepTop && countAxis && valueAxis->min() == 0.0 && peak < valueAxis->max())
        return;
    // Headroom keeps the peak off the top border.
    const double target = std::max(peak * 1.1, std::floor(peak) + 1.0);
    const double step = countStep(target);
    const double top = std::ceil(target / step) * step;
    countAxis = true;
    valueAxis->setLabelFormat(QStringLiteral("%.0f"));
    valueAxis->setTickCount(static_cast<int>(std::lround(top / step)) + 1);
    valueAxis->setRange(0.0, top);
}

void TimeSeriesPlot::setAxisRange(PlotAxis axis, double a, double b)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return;
    if (a > b)
        std::swap(a, b);
    createAxes();
    if (axis == TimeAxis)
        setTimeRange(dateTimeFromMsecs(msecsFromSecs(a)), dateTimeFromMsecs(msecsFromSecs(b)));
    else
        setValueRange(a, b);
}

void TimeSeriesPlot::fitAxesToData(bool x, bool y)
{
    createAxes();
    if (x)
        setTimeRange(dateTimeFromMsecs(xMin), dateTimeFromMsecs(xMax));
    if (y)
        setValueRange(yMin, yMax);
}

const SeriesData *TimeSeriesPlot::loadedSeries(const QString &name) const
{
    const auto it = seriesData.find(name);
    return it == seriesData.end() ? nullptr : &it->second;
}

namespace {

// The index of the point nearest to x in time; of two equally near, the later.
size_t nearestByTime(const std::vector<double> &times, double x)
{
    const size_t n = times.size();
    const size_t pos
        = static_cast<size_t>(std::lower_bound(times.begin(), times.end(), x) - times.begin());
    if (pos == n)
        return n - 1;
    if (pos == 0)
        return 0;
    return std::abs(times[pos] - x) > std::abs(times[pos - 1] - x) ? pos - 1 : pos;
}

} // namespace

// Distances are taken on screen: in raw units the milliseconds between
// points dwarf any difference of values, so of the many points that share a
// pixel column the time alone chose one, and the top of a spike could never be
// reached. Where the pointer's column holds no point, a step line shows the
// value set by the last point before it. Without a laid-out plot area there
// are no pixels, and the time decides.
NearestPoint TimeSeriesPlot::nearestPoint(double xMsecs, double y) const
{
    return nearest(xMsecs, y, nullptr);
}

// inForce tells whether the answer is a step set left of x's pixel column.
NearestPoint TimeSeriesPlot::nearest(double xMsecs, double y, bool *inForce) const
{
    if (inForce)
        *inForce = false;
    NearestPoint result;
    result.point = QPointF(0, 0);
    const QRectF area = chart()->plotArea();
    double pixelsPerMsec = 0.0;
    double pixelsPerValue = 0.0;
    if (timeAxis && valueAxis && area.width() > 0 && area.height() > 0
        && timeAxis->max() > timeAxis->min() && valueAxis->max() > valueAxis->min()) {
        pixelsPerMsec = area.width() / (timeAxis->max() - timeAxis->min());
        pixelsPerValue = area.height() / (valueAxis->max() - valueAxis->min());
    }
    const bool onScreen = std::isfinite(pixelsPerMsec) && std::isfinite(pixelsPerValue)
        && pixelsPerMsec > 0 && pixelsPerValue > 0 && std::isfinite(xMsecs) && std::isfinite(y);
    const double halfColumnMsecs = onScreen ? 0.5 / pixelsPerMsec : 0.0;
    const auto screenDistance = [&](double t, double v) {
        return std::hypot((t - xMsecs) * pixelsPerMsec, (v - y) * pixelsPerValue);
    };

    bool found = false;
    double best = 0.0;
    for (const auto &entry : seriesData) {
        const std::vector<double> &times = entry.second.times;
        const std::vector<double> &values = entry.second.values;
        const size_t n = times.size();
        if (n == 0)
            continue;
        size_t i = 0;
        double d = 0.0;
        bool held = false;
        if (!onScreen) {
            i = nearestByTime(times, xMsecs);
            d = std::hypot(times[i] - xMsecs, values[i] - y);
        } else {
            const auto first
                = std::lower_bound(times.begin(), times.end(), xMsecs - halfColumnMsecs);
            const auto last = std::upper_bound(first, times.end(), xMsecs + halfColumnMsecs);
            const size_t lo = static_cast<size_t>(first - times.begin());
            const size_t hi = static_cast<size_t>(last - times.begin());
            if (lo < hi) {
                i = lo;
                d = screenDistance(times[lo], values[lo]);
                for (size_t k = lo + 1; k < hi; ++k) {
                    const double dk = screenDistance(times[k], values[k]);
                    if (dk < d) {
                        d = dk;
                        i = k;
                    }
                }
            } else if (entry.second.step && lo > 0) {
                // The line under the pointer is level at that point's value.
                i = lo - 1;
                d = std::abs(values[i] - y) * pixelsPerValue;
                held = true;
            } else {
                i = lo == n ? n - 1 : lo;
                d = screenDistance(times[i], values[i]);
                if (lo > 0 && lo < n && screenDistance(times[lo - 1], values[lo - 1]) < d) {
                    i = lo - 1;
                    d = screenDistance(times[i], values[i]);
                }
            }
        }
        if (!found || d < best) {
            found = true;
            best = d;
            if (inForce)
                *inForce = held;
            result.point = QPointF(times[i], values[i]);
            result.text = pointText(times[i], entry.first, values[i], QStringLiteral("\n"));
        }
    }
    return result;
}

void TimeSeriesPlot::mousePressEvent(QMouseEvent *event)
{
    dragging = true;
    bandStarted = false;
    pressPos = event->pos();
    dragStartX = clampToPlotArea(event->pos().x());
    QChartView::mousePressEvent(event);
}

void TimeSeriesPlot::showCalloutAt(const QPointF &pos)
{
    // Over the axes and the legend there is no line to point at, and a box
    // there would cover their labels.
    if (!chart()->plotArea().adjusted(-1, -1, 1, 1).contains(pos)) {
        tooltip->hide();
        return;
    }
    const QPointF value = chart()->mapToValue(pos);
    // Before the view is laid out the mapping is not a number; no point is near that.
    if (!std::isfinite(value.x()) || !std::isfinite(value.y()))
        return;
    bool inForce = false;
    const NearestPoint found = nearest(value.x(), value.y(), &inForce);
    if (found.text.isEmpty())
        return;
    tooltip->setCalloutText(found.text);
    // A step set further left is marked where the pointer meets its level.
    tooltip->setAnchorPoint(inForce ? QPointF(value.x(), found.point.y()) : found.point);
    tooltip->setZValue(11.0);
    tooltip->setVisible(true);
    tooltip->placeNearAnchor();
}

// A band past the plot area would ask for moments the plot does not show
// (beyond its right edge, the future).
double TimeSeriesPlot::clampToPlotArea(double x) const
{
    const QRectF area = chart()->plotArea();
    if (area.width() <= 0)
        return x;
    return std::clamp(x, area.left(), area.right());
}

void TimeSeriesPlot::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos(event->pos());
    // A move to where the pointer already rested is the window system's, sent
    // when something under the pointer was shown or hidden: the callout the
    // keys placed stays on its moment.
    const bool moved = !mouseInside || pos != lastMousePos || event->buttons() != Qt::NoButton;
    mouseInside = true;
    lastMousePos = pos;
    if (moved || !keyboardCallout) {
        keyboardCallout = false;
        showCalloutAt(pos);
    }

    // A hand that shakes a pixel or two while clicking does not mean a range.
    if (dragging
        && (event->pos() - pressPos).manhattanLength() >= QApplication::startDragDistance())
        bandStarted = true;
    // Without a drawn series there is no mapping to take the band's height from.
    if (dragging && !bandStarted) {
        dragCurrentX = dragStartX;
    } else if (dragging && valueAxis && !chart()->series().isEmpty()) {
        dragCurrentX = clampToPlotArea(pos.x());
        const double top = chart()->mapToPosition(QPointF(0, valueAxis->max())).y();
        const double bottom = chart()->mapToPosition(QPointF(0, valueAxis->min())).y();
        const double left = std::min(dragStartX, dragCurrentX);
        const double right = std::max(dragStartX, dragCurrentX);
        rubberBand->setGeometry(QRect(QPoint(truncateTo<int>(left), truncateTo<int>(top)),
                                      QPoint(truncateTo<int>(right), truncateTo<int>(bottom))));
        rubberBand->show();
    } else if (dragging) {
        dragCurrentX = clampToPlotArea(pos.x());
    }
    QChartView::mouseMoveEvent(event);
}

void TimeSeriesPlot::mouseReleaseEvent(QMouseEvent *event)
{
    dragging = false;
    rubberBand->hide();
    // Released within the drag distance of the press, without having gone
    // further: a click, which asks for no window (one of no length).
    const bool click = !bandStarted
        && (event->pos() - pressPos).manhattanLength() < QApplication::startDragDistance();
    bandStarted = false;
    dragCurrentX = click ? dragStartX : clampToPlotArea(event->pos().x());
    const double lo = std::min(dragStartX, dragCurrentX);
    const double hi = std::max(dragStartX, dragCurrentX);
    // A plot with nothing drawn maps every pixel to the epoch: no window to ask for.
    if (!chart()->series().isEmpty()) {
        const double fromMsecs = chart()->mapToValue(QPointF(lo, 0)).x();
        const double toMsecs = chart()->mapToValue(QPointF(hi, 0)).x();
        if (std::isfinite(fromMsecs) && std::isfinite(toMsecs))
            emit rangeRequested(dateTimeFromMsecs(fromMsecs), dateTimeFromMsecs(toMsecs));
    }
    // Left unaccepted so that the click watcher above the plot sees the release too.
    event->ignore();
}

void TimeSeriesPlot::leaveEvent(QEvent *event)
{
    mouseInside = false;
    tooltip->hide();
    QChartView::leaveEvent(event);
}

// The keys move the callout along the first line that has points: the
// Dashboard draws one.
const SeriesData *TimeSeriesPlot::keyboardLine(QString *name) const
{
    for (const auto &entry : seriesData) {
        if (!entry.second.times.empty()) {
            *name = entry.first;
            return &entry.second;
        }
    }
    return nullptr;
}

// The callout on the snapshot in force at keyboardMomentMsecs, the first one when
// a re-plot left that moment before the line.
void TimeSeriesPlot::showKeyboardCallout()
{
    QString name;
    const SeriesData *line = keyboardLine(&name);
    if (!line) {
        keyboardCallout = false;
        return;
    }
    const std::vector<double> &times = line->times;
    const auto after = std::upper_bound(times.begin(), times.end(), keyboardMomentMsecs);
    const size_t i = after == times.begin() ? 0 : static_cast<size_t>(after - times.begin()) - 1;
    keyboardMomentMsecs = times[i];
    tooltip->setCalloutText(pointText(times[i], name, line->values[i], QStringLiteral("\n")));
    tooltip->setAnchorPoint(QPointF(times[i], line->values[i]));
    tooltip->setZValue(11.0);
    tooltip->setVisible(true);
    tooltip->placeNearAnchor();
}

// As a drag (zoom in) or the zoom-out button would, but around the callout's
// moment, which keeps its place across the plot; around the middle without one.
void TimeSeriesPlot::zoomAroundCallout(double factor)
{
    if (!timeAxis || seriesData.empty())
        return;
    const double fromMsecs = timeAxis->min();
    const double toMsecs = timeAxis->max();
    double atMsecs = (fromMsecs + toMsecs) / 2.0;
    // The moment the keys chose holds even while its callout is hidden (the
    // pointer left the view, or a re-plot has not drawn it yet).
    if (keyboardCallout)
        atMsecs = std::clamp(keyboardMomentMsecs, fromMsecs, toMsecs);
    else if (tooltip->isVisible())
        atMsecs = std::clamp(tooltip->anchorPoint().x(), fromMsecs, toMsecs);
    emit rangeRequested(dateTimeFromMsecs(atMsecs - (atMsecs - fromMsecs) * factor),
                        dateTimeFromMsecs(atMsecs + (toMsecs - atMsecs) * factor));
}

// Left and Right step from snapshot to snapshot, Page Up and Page Down by a
// tenth of the window (later and earlier, as on a slider), Home and End to
// the ends; without a callout the keys start at the newest snapshot.
void TimeSeriesPlot::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape && (tooltip->isVisible() || keyboardCallout)) {
        keyboardCallout = false;
        tooltip->hide();
        return;
    }
    if (key == Qt::Key_Plus || key == Qt::Key_Equal) {
        zoomAroundCallout(0.5);
        return;
    }
    if (key == Qt::Key_Minus) {
        zoomAroundCallout(2.0);
        return;
    }

    QString name;
    const SeriesData *line = keyboardLine(&name);
    const bool moves = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_PageUp
        || key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!line || (!moves && !enter)) {
        QChartView::keyPressEvent(event);
        return;
    }
    const std::vector<double> &times = line->times;
    const size_t last = times.size() - 1;
    const bool shown = tooltip->isVisible() || keyboardCallout;
    size_t i = last;
    if (shown) {
        // A callout the mouse left on a level between snapshots is on the
        // snapshot in force there.
        const double atMsecs = keyboardCallout ? keyboardMomentMsecs : tooltip->anchorPoint().x();
        const auto after = std::upper_bound(times.begin(), times.end(), atMsecs);
        i = after == times.begin() ? 0 : static_cast<size_t>(after - times.begin()) - 1;
    }
    if (enter) {
        if (shown)
            emit momentChosen(dateTimeFromMsecs(times[i]));
        return;
    }

    const double pageMsecs = timeAxis ? (timeAxis->max() - timeAxis->min()) / 10.0 : 0.0;
    size_t next = i;
    switch (key) {
    case Qt::Key_Left:
        next = shown && i > 0 ? i - 1 : i;
        break;
    case Qt::Key_Right:
        next = shown && i < last ? i + 1 : i;
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = last;
        break;
    case Qt::Key_PageUp: {
        // The last snapshot within a page, and at least the next one.
        const auto beyond = std::upper_bound(times.begin(), times.end(), times[i] + pageMsecs);
        next = std::max(static_cast<size_t>(beyond - times.begin()) - 1, std::min(i + 1, last));
        break;
    }
    case Qt::Key_PageDown: {
        const auto within = std::lower_bound(times.begin(), times.end(), times[i] - pageMsecs);
        next = std::min(static_cast<size_t>(within - times.begin()), i > 0 ? i - 1 : 0);
        break;
    }
    }
    keyboardCallout = true;
    keyboardMomentMsecs = times[next];
    showKeyboardCallout();
    emit calloutMovedByKeys(pointText(times[next], name, line->values[next], QStringLiteral(", ")));
}

void TimeSeriesPlot::focusInEvent(QFocusEvent *event)
{
    QChartView::focusInEvent(event);
    viewport()->update();
}

void TimeSeriesPlot::focusOutEvent(QFocusEvent *event)
{
    QChartView::focusOutEvent(event);
    viewport()->update();
}

void TimeSeriesPlot::setMarker(double secs)
{
    if (!std::isfinite(msecsFromSecs(secs)))
        return;
    hasMarker = true;
    markerMsecs = msecsFromSecs(secs);
    viewport()->update();
}

void TimeSeriesPlot::clearMarker()
{
    if (!hasMarker)
        return;
    hasMarker = false;
    viewport()->update();
}

bool TimeSeriesPlot::markerColumn(double *x) const
{
    if (!hasMarker || !timeAxis || !valueAxis || markerMsecs < timeAxis->min()
        || markerMsecs > timeAxis->max())
        return false;
    const QRectF area = chart()->plotArea();
    if (area.width() <= 0)
        return false;
    const double inChart = area.left()
        + (markerMsecs - timeAxis->min()) / (timeAxis->max() - timeAxis->min()) * area.width();
    const QPointF inView = mapFromScene(chart()->mapToScene(QPointF(inChart, area.top())));
    *x = inView.x();
    return true;
}

// The moment the pie shows, across the whole height of the plot area, in a
// colour of its own that keeps 3:1 on white and stands apart from the line.
void TimeSeriesPlot::paintMarker(QPainter &painter) const
{
    double x = 0.0;
    if (!markerColumn(&x))
        return;
    const QRectF area = chart()->plotArea();
    const QPointF top = mapFromScene(chart()->mapToScene(area.topLeft()));
    const QPointF bottom = mapFromScene(chart()->mapToScene(area.bottomLeft()));
    painter.setPen(QPen(QColor(0xe6, 0x51, 0x00), 2.0));
    painter.drawLine(QPointF(x, top.y()), QPointF(x, bottom.y()));
}

void TimeSeriesPlot::paintEvent(QPaintEvent *event)
{
    QChartView::paintEvent(event);
    {
        QPainter painter(viewport());
        paintMarker(painter);
    }
    if (hasFocus())
        paintFocusFrame(viewport());
}
