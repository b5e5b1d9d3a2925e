#ifndef QUILLRUN_TIMESERIESEVENTHANDLER_H
#define QUILLRUN_TIMESERIESEVENTHANDLER_H

#include <QObject>
#include <QPoint>

class Dashboard;
class TimeSeriesPlot;

// Turns a click on the time-series plot (press and release closer than the
// platform's drag distance) into a moment for the pie. Installed on the plot or on its viewport; it
// never consumes an event, so the plot's own drag handling still sees everything.
class TimeSeriesEventHandler : public QObject
{
public:
    // The handler is a child of the dashboard, so it goes with it.
    TimeSeriesEventHandler(Dashboard *dashboard, TimeSeriesPlot *plot);
    ~TimeSeriesEventHandler() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Dashboard *dashboard;
    TimeSeriesPlot *plot;
    QPoint pressPos;
};

#endif // QUILLRUN_TIMESERIESEVENTHANDLER_H
