#include "timeserieseventhandler.h"

#include "dashboard.h"
#include "timeseriesplot.h"

#include <QApplication>
#include <QChart>
#include <QMouseEvent>

#include <cmath>

TimeSeriesEventHandler::TimeSeriesEventHandler(Dashboard *dashboard, TimeSeriesPlot *plot)
    : QObject(dashboard)
    , dashboard(dashboard)
    , plot(plot)
{
}

TimeSeriesEventHandler::~TimeSeriesEventHandler() = default;

bool TimeSeriesEventHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        pressPos = static_cast<QMouseEvent *>(event)->pos();
    } else if (event->type() == QEvent::MouseButtonRelease) {
        // Released within the platform's drag distance: a click on the
        // pixel pressed, though the hand shook a little.
        const QPoint released = static_cast<QMouseEvent *>(event)->pos();
        const QPoint pos = pressPos;
        if ((released - pressPos).manhattanLength() < QApplication::startDragDistance() && plot
            && plot->chart()) {
            // The event's position is in the coordinates of the widget it was
            // sent to; go through the scene so that both the plot and its
            // viewport map correctly onto the chart.
            QWidget *target = qobject_cast<QWidget *>(watched);
            const QPoint inViewport = (target && target != plot->viewport())
                ? plot->viewport()->mapFrom(target, pos)
                : pos;
            const QPointF inChart = plot->chart()->mapFromScene(plot->mapToScene(inViewport));
            // Below the plot area stand the time labels and the legend, no line.
            if (!plot->chart()->plotArea().adjusted(-1, -1, 1, 1).contains(inChart))
                return QObject::eventFilter(watched, event);
            const QPointF value = plot->chart()->mapToValue(inChart, nullptr);
            const NearestPoint nearest = plot->nearestPoint(value.x(), value.y());
            // An empty plot has no moment to show; the point (0, 0) it answers
            // is not a data point.
            if (!nearest.text.isEmpty())
                dashboard->showActiveUsers(
                    static_cast<time_t>(std::trunc(nearest.point.x() / 1000.0)));
        }
    }
    return QObject::eventFilter(watched, event);
}
