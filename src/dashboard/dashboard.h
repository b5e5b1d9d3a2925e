#ifndef QUILLRUN_DASHBOARD_H
#define QUILLRUN_DASHBOARD_H

#include "usagemodel.h"

#include <memory>

#include <QDateTime>
#include <QMargins>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <ctime>

class AccessibleSummary;
class BackgroundLogReader;
class DateRangeSelectionWidget;
class QLabel;
class PieChart;
class TimeSeriesPlot;

// The central widget: owns the usage model and the three views (pie, range bar,
// time-series plot), wires them together and follows a growing log.
class Dashboard : public QWidget
{
    Q_OBJECT

public:
    explicit Dashboard(QWidget *parent = nullptr);
    ~Dashboard() override;

    QString logFilePath() const;

    // Logs up to this size are read before the window is first drawn (a year
    // of a busy server reads in a fraction of a second, and its views never
    // flash a progress text); larger ones are read in the background while
    // the window shows the old data, or what it is doing.
    static std::int64_t synchronousReadLimit();
    static void setSynchronousReadLimit(std::int64_t bytes);

public slots:
    void updatePlots(QDateTime t0, QDateTime t1, bool updateDateWidget = true);
    void setLogFile(QString filename);
    void showActiveUsers(time_t t);
    void showActiveUsers();

private slots:
    void dateWidgetChanged(QDateTime t0, QDateTime t1);
    void latestDataRequested(size_t secOffset);
    void timerTimeout();
    void rubberBandReleased(QDateTime t0, QDateTime t1);
    void pieChartContextMenu(const QPoint &p);

private:
    void plotRange(const QDateTime &t0, const QDateTime &t1, bool updateDateWidget, bool keepTop);
    void describePlot(qint64 from, qint64 to, bool throttled);
    bool fixedRangeCoversNow(const QDateTime &now) const;
    void retryMissingLog();
    void readLog(const QString &path);
    void readFinished();
    void readPartReady();
    void readProgress(int percent);
    void showWholeModel();
    void noteWhetherLogIsThere();
    QString openFailureText(const QString &path) const;
    QString logNote() const;
    bool logIsStale(const QDateTime &now) const;
    void showLogNote();
    void setPlotStatus(const QString &text);
    void setPieTitle(const QString &title);
    void showLatestInPie(bool followed);
    QString pieTitleText() const;
    void updatePieTitle();
    qint64 secondsAhead(const QDateTime &now) const;
    void placePlotStatus();
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The pie's least height, and how far it gives way while the range bar's
    // custom box is open (the pie is then still a circle with its title).
    static constexpr int pieMinimumHeight = 248;
    static constexpr int pieLeastWithBox = 100;

    DateRangeSelectionWidget *dateRangeWidget = nullptr;
    TimeSeriesPlot *timeSeriesPlot = nullptr;
    PieChart *pieChart = nullptr;
    AccessibleSummary *plotSummary = nullptr;
    // The line chart's description as the last plot left it.
    QString plotWords;
    // Held by pointer: a log read in the background arrives as a model of
    // its own and takes this one's place whole.
    std::unique_ptr<UsageModel> usage;
    BackgroundLogReader *reader = nullptr;
    size_t latestSecOffset = 604800;
    bool pieFollowsLatest = true;
    bool plotFollowsLatest = true;
    QDateTime shownRange[2];
    QTimer refreshTimer;
    bool pieShowsMoment = false;
    // Said where the line chart stands while there is nothing to plot or the
    // log is gone: no log opened (with its path), the log gone.
    QLabel *plotStatus = nullptr;
    // The line chart's own margins, widened at the top while plotStatus
    // stands there, above the plot area rather than over the data.
    QMargins plotMargins;
    // The log asked for that could not be opened while the model has none:
    // looked for again at every tick, and read once it is there.
    QString wantedPath;
    bool logGone = false;
    // Why the log last asked for could not be opened, until one is read.
    QString openFailure;
    // The wall clock at the last plot, and whether a fixed range dragged to
    // the right edge of a window that ended then keeps its end at the
    // present: such a range "reaches now" although its end is a moment ago.
    QDateTime plottedAt;
    bool fixedEndFollowsNow = false;
    // The moment the pie shows while pieShowsMoment, to show it again from a
    // history read anew.
    time_t shownMoment = 0;
};

#endif // QUILLRUN_DASHBOARD_H
