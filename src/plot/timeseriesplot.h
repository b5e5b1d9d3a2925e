#ifndef QUILLRUN_TIMESERIESPLOT_H
#define QUILLRUN_TIMESERIESPLOT_H

#include "qtchartscompat.h"

#include <QChartView>
#include <QDateTime>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QVector>

#include <map>
#include <string>
#include <vector>

class QRubberBand;
class Tooltip;

// Where a step line is drawn beyond its points, as loadStepSeries() takes it:
// from fromSecs, at the value carriedIn until the first point when a value
// was in force there already, and on at the last value until toSecs.
struct StepSpan
{
    double fromSecs = 0.0; // seconds since the epoch, as are the other times here
    double toSecs = 0.0;
    bool hasCarriedIn = false;
    double carriedIn = 0.0;
    // From heldFromSecs on nothing is known: the data ended there, and the
    // line only repeats its last value. That part is drawn dashed and lighter.
    bool hasHeldFrom = false;
    double heldFromSecs = 0.0;
};

// The same span as the plot keeps it, in the chart's unit.
struct StepSpanMsecs
{
    double fromMsecs = 0.0; // ms since the epoch, as are the other times here
    double toMsecs = 0.0;
    bool hasCarriedIn = false;
    double carriedIn = 0.0;
    bool hasHeldFrom = false;
    double heldFromMsecs = 0.0;
};

// One loaded line and the copy of its points that nearestPoint() searches.
struct SeriesData
{
    double xMin = 0.0; // ms since the epoch
    double xMax = 0.0;
    double yMin = 0.0;
    double yMax = 0.0;
    std::vector<double> times; // ms since the epoch, ascending
    std::vector<double> values;
    QtCharts::QLineSeries *series = nullptr; // owned by the chart once added to it
    // The part of a step line after span.heldFromMsecs; made when first needed,
    // owned by the chart.
    QtCharts::QLineSeries *heldSeries = nullptr;
    bool step = false;
    StepSpanMsecs span; // used for step lines only
    bool drawPending = false; // loaded, not yet handed to the chart
};

struct NearestPoint
{
    QString text;
    QPointF point; // x in ms since the epoch, y the value
};

enum PlotAxis { TimeAxis = 0, ValueAxis = 1 };

// Line chart over a date-time axis. It knows only names, times and values;
// dragging across it asks for a narrower time window through rangeRequested().
// Times come in as seconds since the epoch, the model's unit, and are held and
// answered in milliseconds since the epoch, the chart's; inside, every time is
// in milliseconds. A name ending in Secs or Msecs, or a comment beside it,
// says which unit a time is in.
class TimeSeriesPlot : public QtCharts::QChartView
{
    Q_OBJECT

public:
    TimeSeriesPlot();
    ~TimeSeriesPlot() override;

    void clearSeries();
    // seconds ascending; only as many pairs as the shorter vector holds are loaded.
    void loadSeries(std::string name, std::vector<double> seconds, std::vector<double> values);
    // The same, drawn as a step line: each value holds, level, until the next
    // point, and the line covers span. What it draws beyond the points is not
    // data: nearestPoint() answers with the points only.
    void loadStepSeries(std::string name, std::vector<double> seconds, std::vector<double> values,
                        StepSpan span);
    // For TimeAxis, a and b are seconds since the epoch; their order does not matter.
    void setAxisRange(PlotAxis axis, double a, double b);
    void fitAxesToData(bool x, bool y);
    // The value axis as a count of seats: from 0 to a round number above the
    // highest value loaded, whole numbers only. With keepTop, a top that
    // still lies above that value stays, so that a followed window does not
    // relabel its axis at every tick.
    void fitValueAxisToCounts(bool keepTop);
    // y a value. The point that the line shows nearest to (xMsecs, y) on
    // screen; where no point lies in the pixel column of xMsecs, a step line
    // answers with its point in force there, the last before.
    NearestPoint nearestPoint(double xMsecs, double y) const;
    // The points loaded under name, as nearestPoint() sees them; null when
    // none was loaded since the last clear.
    const SeriesData *loadedSeries(const QString &name) const;
    // A vertical line at the moment the pie shows (seconds since the epoch),
    // drawn while the moment lies in the window; cleared by clearMarker().
    void setMarker(double secs);
    void clearMarker();
    // Where the marker stands in the viewport's pixels; false when there is
    // none or its moment lies outside the window.
    bool markerColumn(double *x) const;

signals:
    void rangeRequested(QDateTime t0, QDateTime t1);
    // Enter pressed on a snapshot the callout marks: show what was at that
    // moment, as a click on it does.
    void momentChosen(QDateTime moment);
    // The keys moved the callout; words are its text on one line, for
    // screen readers.
    void calloutMovedByKeys(const QString &words);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void load(std::string name, std::vector<double> seconds, std::vector<double> values,
              const StepSpan *span);
    void refreshAxes();
    void createAxes();
    void setTimeRange(const QDateTime &from, const QDateTime &to);
    void relabelTimeAxis();
    double axisWidth() const;
    NearestPoint nearest(double xMsecs, double y, bool *inForce) const;
    void showCalloutAt(const QPointF &pos);
    double clampToPlotArea(double x) const;
    void setValueRange(double lo, double hi);
    void releaseDetachedObjects();
    int bucketsForWidth() const;
    void drawThinned(SeriesData &entry);
    QVector<QPointF> splitOffHeldPart(const SeriesData &entry, QVector<QPointF> &points) const;
    void drawHeldPart(SeriesData &entry, const QVector<QPointF> &held);
    void drawLater(SeriesData &entry);
    void drawPendingLines();
    const SeriesData *keyboardLine(QString *name) const;
    void showKeyboardCallout();
    void zoomAroundCallout(double factor);
    void paintMarker(QPainter &painter) const;

    std::map<QString, SeriesData> seriesData;
    QtCharts::QCategoryAxis *timeAxis = nullptr;
    QtCharts::QValueAxis *valueAxis = nullptr;
    double xMin = 0.0; // ms since the epoch
    double xMax = 1.0;
    double yMin = 0.0;
    double yMax = 1.0;
    Tooltip *tooltip = nullptr;
    bool dragging = false;
    double dragStartX = 0.0;
    double dragCurrentX = 0.0;
    // Where the button went down, and whether the pointer has since gone
    // further than the platform's drag distance: only then is it a drag.
    QPoint pressPos;
    bool bandStarted = false;
    QRubberBand *rubberBand = nullptr;
    // Buckets of the drawn lines: one per pixel column of the view.
    int drawnBuckets = 0;
    bool drawPosted = false;
    // Where the mouse was last seen over the view, so that a re-plot can put
    // the callout back where a fresh hover would.
    bool mouseInside = false;
    QPointF lastMousePos;
    // The value axis counts seats (fitValueAxisToCounts) rather than spanning
    // the data exactly.
    bool countAxis = false;
    // The snapshot the keys moved the callout to; it stays there through
    // re-plots until the mouse moves over the plot.
    bool keyboardCallout = false;
    double keyboardMomentMsecs = 0.0;
    bool hasMarker = false;
    double markerMsecs = 0.0;
};

#endif
