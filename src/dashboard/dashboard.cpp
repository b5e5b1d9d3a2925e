#include "dashboard.h"

#include "hugepages.h"

#include "daterangeselectionwidget.h"
#include "piechart.h"
#include "timeserieseventhandler.h"
#include "timeseriesplot.h"

#include <QAction>
#include <QChart>
#include <QMenu>
#include <QPalette>
#include <QVBoxLayout>

#include <QApplication>

#include <cmath>
#include <cstdint>

#include <string>
#include <utility>
#include <vector>

Dashboard::Dashboard(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout;
    setLayout(layout);

    pieChart = new PieChart;
    pieChart->chart()->setTitle(tr("Active Users"));
    // The two charts share the height evenly. Left to their size hints, the
    // pie takes most of it and the line chart's plot area shrinks to a strip a
    // few pixels high at the window's default size.
    layout->addWidget(pieChart, 1);

    dateRangeWidget = new DateRangeSelectionWidget(QDateTime(), QDateTime(), nullptr);
    layout->addWidget(dateRangeWidget);

    timeSeriesPlot = new TimeSeriesPlot;
    layout->addWidget(timeSeriesPlot, 1);

    pieFollowsLatest = true;
    plotFollowsLatest = true;
    latestSecOffset = 604800;

    const QDateTime now = QDateTime::currentDateTime();
    updatePlots(now.addDays(-7), now, false);
    pieChart->setUsers(usage.latestUsers());

    connect(dateRangeWidget, SIGNAL(dateRangeChanged(QDateTime, QDateTime)), this,
            SLOT(dateWidgetChanged(QDateTime, QDateTime)));
    connect(timeSeriesPlot, SIGNAL(rangeRequested(QDateTime, QDateTime)), this,
            SLOT(rubberBandReleased(QDateTime, QDateTime)));
    connect(dateRangeWidget, SIGNAL(latestDataRequested(size_t)), this,
            SLOT(latestDataRequested(size_t)));

    setAutoFillBackground(true);
    QPalette pal;
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white));
    setPalette(pal);

    dateRangeWidget->setStyleSheet("background-color: 'white';");

    refreshTimer.setInterval(2000);
    refreshTimer.start();
    connect(&refreshTimer, SIGNAL(timeout()), this, SLOT(timerTimeout()));

    pieChart->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pieChart, SIGNAL(customContextMenuRequested(const QPoint &)), this,
            SLOT(pieChartContextMenu(const QPoint &)));

    // The filter sits on the plot's viewport: a press right on the drawn line
    // is taken by the series item and never reaches the plot widget itself.
    auto *handler = new TimeSeriesEventHandler(this, timeSeriesPlot);
    timeSeriesPlot->viewport()->installEventFilter(handler);

    pieShowsMoment = false;
}

Dashboard::~Dashboard()
{
    refreshTimer.stop();
}

QString Dashboard::logFilePath() const
{
    return QString::fromStdString(usage.path());
}

void Dashboard::updatePlots(QDateTime t0, QDateTime t1, bool updateDateWidget)
{
    const double a = static_cast<double>(t0.toMSecsSinceEpoch()) / 1000.0;
    const double b = static_cast<double>(t1.toMSecsSinceEpoch()) / 1000.0;
    if (std::abs(b - a) < 30.0)
        return;

    const qint64 s0 = t0.toMSecsSinceEpoch() / 1000;
    const qint64 s1 = t1.toMSecsSinceEpoch() / 1000;
    UsageSeries data = usage.series(static_cast<time_t>(s0), static_cast<time_t>(s1));

    std::vector<double> xs;
    xs.reserve(data.times.size());
    adviseHugePages(xs);
    for (time_t t : data.times)
        xs.push_back(static_cast<double>(t));

    timeSeriesPlot->clearSeries();
    timeSeriesPlot->loadSeries("total", std::move(xs), std::move(data.totals));
    timeSeriesPlot->setAxisRange(TimeAxis, static_cast<double>(s0), static_cast<double>(s1));
    timeSeriesPlot->fitAxesToData(false, true);

    if (updateDateWidget)
        dateRangeWidget->setDateRange(t0, t1);

    shownRange[0] = t0;
    shownRange[1] = t1;
}

void Dashboard::setLogFile(QString filename)
{
    // A log of years takes seconds to read and the window cannot repaint
    // meanwhile: say so with a wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QByteArray utf8 = filename.toUtf8();
    usage.load(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
    updatePlots(shownRange[0], shownRange[1], false);
    // Back to the latest users: a moment chosen on the previous file means
    // nothing for the new one.
    showActiveUsers();
    QApplication::restoreOverrideCursor();
}

void Dashboard::showActiveUsers(time_t t)
{
    QDateTime moment;
    moment.setMSecsSinceEpoch(static_cast<qint64>(t) * 1000);
    const QString title = QStringLiteral("Users at ") + moment.toString("yyyy-M-d H:mm:ss");
    pieChart->setUsers(usage.usersAt(t));
    pieChart->chart()->setTitle(title);
    pieShowsMoment = true;
    pieFollowsLatest = false;
}

void Dashboard::showActiveUsers()
{
    pieChart->setUsers(usage.latestUsers());
    pieChart->chart()->setTitle(tr("Active Users"));
    pieShowsMoment = false;
    pieFollowsLatest = true;
}

void Dashboard::dateWidgetChanged(QDateTime t0, QDateTime t1)
{
    updatePlots(t0, t1, false);
    plotFollowsLatest = false;
}

void Dashboard::latestDataRequested(size_t secOffset)
{
    const QDateTime now = QDateTime::currentDateTime();
    latestSecOffset = secOffset;
    updatePlots(now.addSecs(-static_cast<qint64>(secOffset)), now, false);
    plotFollowsLatest = true;
}

void Dashboard::timerTimeout()
{
    if (!pieFollowsLatest && !plotFollowsLatest)
        return;
    if (!usage.refresh())
        return;
    if (pieFollowsLatest)
        pieChart->setUsers(usage.latestUsers());
    if (plotFollowsLatest) {
        const QDateTime now = QDateTime::currentDateTime();
        updatePlots(now.addSecs(-static_cast<qint64>(latestSecOffset)), now, false);
    }
}

void Dashboard::rubberBandReleased(QDateTime t0, QDateTime t1)
{
    updatePlots(t0, t1, true);
}

void Dashboard::pieChartContextMenu(const QPoint &p)
{
    if (!pieShowsMoment)
        return;
    auto *menu = new QMenu(tr("Context menu"), this);
    auto *action = new QAction(QStringLiteral("Show latest"), this);
    connect(action, SIGNAL(triggered()), this, SLOT(showActiveUsers()));
    menu->addAction(action);
    menu->exec(pieChart->viewport()->mapToGlobal(p));
    delete action;
    delete menu;
}
