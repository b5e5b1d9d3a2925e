#ifndef QUILLRUN_PIECHART_H
#define QUILLRUN_PIECHART_H

#include "usagemodel.h"

#include "qtchartscompat.h"

#include <QtCharts/QChartView>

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

    void setUsers(const UserCounts &users);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void leaveEvent(QEvent *event) override;

private slots:
    void sliceHovered(bool state);

private:
    void fitPieToLabels();
    void placeNoUsersLabel();

    QtCharts::QChart *pieChart;
    // Said where the pie stands when nobody holds a logon; a widget, so that
    // screen readers read it.
    QLabel *noUsers = nullptr;
    // The label of the slice under the mouse, so that a rebuild of the same
    // slices shows it again.
    QString hoveredLabel;
};

#endif // QUILLRUN_PIECHART_H
