#ifndef QUILLRUN_PIECHART_H
#define QUILLRUN_PIECHART_H

#include "usagemodel.h"

#include "qtchartscompat.h"

#include <QtCharts/QChartView>

// Users per client at one moment, one slice per client, largest first. Slices show
// their label only while the mouse rests on them; the owner sets the title.
class PieChart : public QtCharts::QChartView
{
    Q_OBJECT

public:
    PieChart();
    ~PieChart() override;

    void setUsers(const UserCounts &users);

private slots:
    void sliceHovered(bool state);

private:
    QtCharts::QChart *pieChart;
};

#endif // QUILLRUN_PIECHART_H
