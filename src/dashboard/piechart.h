#ifndef QUILLRUN_PIECHART_H
#define QUILLRUN_PIECHART_H

#include "usagemodel.h"

#include "qtchartscompat.h"

#include <QtCharts/QChartView>

class AccessibleSummary;
class QLabel;

// Users per client at one moment, one slice per client, largest first; beyond
// a dozen clients the smallest share one slice. Slices show their label only
// while the mouse rests on them; the owner sets the title.
class PieChart : public QtCharts::QChartView
{
    Q_OBJECT

public:
    // More clients than this and the pie keeps maxSlices - 1 slices of their
    // own, the rest sharing the last: hundreds of slivers cannot be hovered.
    static constexpr int maxSlices = 12;

    PieChart();
    ~PieChart() override;

    // followed: the log moved on, rather than the user choosing; screen
    // readers then hear of it every few seconds at most.
    void setUsers(const UserCounts &users, bool followed = false);
    // The chart's title, which is also the name screen readers give the pie.
    void setTitle(const QString &title);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void leaveEvent(QEvent *event) override;

private slots:
    void sliceHovered(bool state);

private:
    void fitPieToLabels();
    void showLabel(QtCharts::QPieSlice *slice, bool shown);
    void placeNoUsersLabel();
    void updateSummary(bool throttled);

    QtCharts::QChart *pieChart;
    // Said where the pie stands when nobody holds a logon; a widget, so that
    // screen readers read it.
    QLabel *noUsers = nullptr;
    // The label of the slice under the mouse, so that a rebuild of the same
    // slices shows it again.
    QString hoveredLabel;
    // What the pie shows, in words: seats, clients and the client with most.
    QString description;
    AccessibleSummary *summary = nullptr;
};

#endif // QUILLRUN_PIECHART_H
