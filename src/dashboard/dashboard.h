#ifndef QUILLRUN_DASHBOARD_H
#define QUILLRUN_DASHBOARD_H

#include "usagemodel.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <ctime>

class DateRangeSelectionWidget;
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
    DateRangeSelectionWidget *dateRangeWidget = nullptr;
    TimeSeriesPlot *timeSeriesPlot = nullptr;
    PieChart *pieChart = nullptr;
    UsageModel usage;
    size_t latestSecOffset = 604800;
    bool pieFollowsLatest = true;
    bool plotFollowsLatest = true;
    QDateTime shownRange[2];
    QTimer refreshTimer;
    bool pieShowsMoment = false;
};

#endif // QUILLRUN_DASHBOARD_H
