#include "piechart.h"

#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace QtCharts;

PieChart::PieChart()
    : QChartView(static_cast<QWidget *>(nullptr))
    , pieChart(new QChart)
{
    pieChart->legend()->setVisible(false);
    // Slices only see the mouse when the chart lets hover events through.
    pieChart->setAcceptHoverEvents(true);
    setRenderHint(QPainter::Antialiasing);
    // The base built a default chart of its own; setChart only lets go of it.
    QChart *defaultChart = chart();
    setChart(pieChart);
    delete defaultChart;
}

PieChart::~PieChart() = default;

void PieChart::setUsers(const UserCounts &users)
{
    auto *series = new QPieSeries;
    pieChart->removeAllSeries();

    std::vector<std::pair<int, std::string>> entries;
    entries.reserve(users.size());
    for (const auto &entry : users)
        entries.emplace_back(entry.second, entry.first);
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });

    for (const auto &entry : entries) {
        const QString label
            = QString::fromStdString(entry.second) + QString(" {%0}").arg(entry.first);
        // A negative share would make the other slices overrun the circle; such an
        // entry keeps its slice and label but takes no room.
        series->append(label, static_cast<double>(std::max(entry.first, 0)));
    }

    pieChart->addSeries(series);
    for (QPieSlice *slice : series->slices())
        connect(slice, SIGNAL(hovered(bool)), this, SLOT(sliceHovered(bool)));
}

void PieChart::sliceHovered(bool state)
{
    auto *slice = qobject_cast<QPieSlice *>(sender());
    if (!slice)
        return;

    if (state) {
        slice->setExploded(true);
        slice->setLabelVisible(true);
        setRenderHint(QPainter::Antialiasing, true);
    } else {
        slice->setExploded(false);
        slice->setLabelVisible(false);
    }
}
