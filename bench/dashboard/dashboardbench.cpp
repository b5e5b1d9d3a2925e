// Times the dashboard on a large log, in the order a user meets it:
//   start-up: from the start of main() to the first painted window, the log
//             read by the dashboard's own model from ./BrennmoorServer/;
//   tick:     a refresh tick after a one-line append, the plot following the
//             past week and the pie the latest users (the slot alone, and the
//             slot with the repaint that follows); then the same with the plot
//             on a fixed range that covers now (re-plotted on the same axes);
//   plot:     updatePlots over the whole log, then its layout and paint;
//   hover:    a mouse move over the plot of the whole log until the callout is
//             repainted (and, as the worst case, with the whole plot repainted).
//
//   cd <folder holding BrennmoorServer/BrennmoorServer.log>
//   QT_QPA_PLATFORM=offscreen TZ=UTC bench_dashboard [ticks] [moves]
// The log is appended to (one line per tick).

#include "dashboard.h"
#include "piechart.h"
#include "timeseriesplot.h"

#include <QApplication>
#include <QChart>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPieSeries>
#include <QPieSlice>
#include <QTextStream>
#include <QWindow>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace QtCharts;

namespace {

const char *const logName = "BrennmoorServer/BrennmoorServer.log";

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Stats
{
    double median, p95, max;
};

Stats statsOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back()};
}

QString format(const Stats &s)
{
    return QString::asprintf("median %.2f ms, p95 %.2f ms, max %.2f ms", s.median, s.p95, s.max);
}

// Lets posted events run until the counter has seen a paint; false after a second without one.
bool waitForPaint(PaintCounter &counter, int before)
{
    QElapsedTimer timer;
    timer.start();
    while (counter.paints == before) {
        if (timer.elapsed() > 1000)
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

QDateTime lineTime(const QByteArray &line)
{
    return QDateTime::fromString(QString::fromLatin1(line.left(20)), "MM/dd/yyyy, HH:mm:ss");
}

// The first and the last moment of the log, from its first and last lines that carry one.
bool logSpan(QDateTime &first, QDateTime &last)
{
    QFile f(logName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    while (!f.atEnd() && !first.isValid())
        first = lineTime(f.readLine());
    const qint64 tail = 4096;
    f.seek(std::max<qint64>(0, f.size() - tail));
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (auto it = lines.rbegin(); it != lines.rend() && !last.isValid(); ++it)
        last = lineTime(*it);
    return first.isValid() && last.isValid();
}

bool appendLine(const QDateTime &t, bool logon, const char *client)
{
    QFile f(logName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray line = t.toString("MM/dd/yyyy, HH:mm:ss").toLatin1()
        + (logon ? ",Client logon , " : ",Client logoff/disconnect , ") + client + "\n";
    return f.write(line) == line.size();
}

int drawnPoints(TimeSeriesPlot *plot)
{
    const QList<QAbstractSeries *> series = plot->chart()->series();
    return series.isEmpty() ? 0 : static_cast<QLineSeries *>(series.first())->count();
}

// The seats the pie adds up to: a client of one seat among hundreds shares
// the pie's last slice with the other small ones.
double pieSeats(PieChart *pie)
{
    double seats = 0;
    for (QAbstractSeries *series : pie->chart()->series())
        seats += static_cast<QPieSeries *>(series)->sum();
    return seats;
}

long peakRssMb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 20;
    const int moves = argc > 2 ? std::atoi(argv[2]) : 100;
    QTextStream out(stdout);
    if (!QFile::exists(logName)) {
        std::fprintf(stderr, "bench_dashboard: no %s in %s\n", logName,
                     qPrintable(QDir::currentPath()));
        return 1;
    }
    const double appMs = msSince(sinceStart);

    // --- start-up -------------------------------------------------------
    QElapsedTimer timer;
    timer.start();
    auto *dashboard = new Dashboard;
    const double constructMs = msSince(timer);
    auto *plot = dashboard->findChild<TimeSeriesPlot *>();
    auto *pie = dashboard->findChild<PieChart *>();
    PaintCounter plotPaints;
    PaintCounter piePaints;
    plot->viewport()->installEventFilter(&plotPaints);
    pie->viewport()->installEventFilter(&piePaints);
    dashboard->resize(1280, 960);
    dashboard->show();
    while (!dashboard->windowHandle()->isExposed() || plotPaints.paints == 0
           || piePaints.paints == 0) {
        if (timer.elapsed() > 600000) {
            std::fprintf(stderr, "bench_dashboard: the window was never painted\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double startupMs = msSince(sinceStart);
    out << "start-up: " << QString::number(startupMs, 'f', 1) << " ms to the first paint"
        << " (QApplication " << QString::number(appMs, 'f', 1) << " ms, Dashboard constructed "
        << QString::number(constructMs, 'f', 1) << " ms), peak RSS " << peakRssMb() << " MB\n";
    out.flush();

    QDateTime first;
    QDateTime last;
    if (!logSpan(first, last)) {
        std::fprintf(stderr, "bench_dashboard: no timestamps in %s\n", logName);
        return 1;
    }

    // --- tick -----------------------------------------------------------
    // Each tick appends the next second: a logon of one client, then its logoff.
    const QString client = QStringLiteral("10.99.0.1");
    const QDateTime now = QDateTime::currentDateTime();
    // Whole seconds, as the log writes them.
    QDateTime appended
        = QDateTime::fromSecsSinceEpoch(std::max(last, now.addSecs(-3600)).toSecsSinceEpoch());
    std::vector<double> tickMs;
    std::vector<double> tickPaintMs;
    int pieUpdates = 0;
    int plotUpdates = 0;
    for (int i = 0; i < ticks; ++i) {
        appended = appended.addSecs(1);
        const bool logon = i % 2 == 0;
        if (!appendLine(appended, logon, client.toLatin1().constData())) {
            std::fprintf(stderr, "bench_dashboard: cannot append to %s\n", logName);
            return 1;
        }
        const int plotBefore = plotPaints.paints;
        const int pieBefore = piePaints.paints;
        const double seatsBefore = pieSeats(pie);
        timer.restart();
        QMetaObject::invokeMethod(dashboard, "timerTimeout");
        tickMs.push_back(msSince(timer));
        waitForPaint(plotPaints, plotBefore);
        waitForPaint(piePaints, pieBefore);
        tickPaintMs.push_back(msSince(timer));
        pieUpdates += pieSeats(pie) == seatsBefore + (logon ? 1 : -1);
        const double appendedMs = double(appended.toMSecsSinceEpoch());
        plotUpdates += plot->nearestPoint(appendedMs, 0).point.x() == appendedMs;
    }
    const int weekPoints = drawnPoints(plot);
    out << "tick (past week followed, " << weekPoints << " drawn points; pie updated in "
        << pieUpdates << "/" << ticks << ", plot in " << plotUpdates << "/" << ticks << "):\n"
        << "  slot " << format(statsOf(tickMs)) << "\n"
        << "  slot and repaint " << format(statsOf(tickPaintMs)) << "\n";
    out.flush();

    // --- tick with a fixed range that covers now --------------------------
    // A custom week that ends tomorrow: each tick that reads an append
    // re-plots it on the same axes.
    auto *rangeBar = dashboard->findChild<QWidget *>(QStringLiteral("DateRangeSelectionWidget"));
    if (!rangeBar) {
        for (QWidget *w : dashboard->findChildren<QWidget *>()) {
            if (QString::fromLatin1(w->metaObject()->className()) == "DateRangeSelectionWidget")
                rangeBar = w;
        }
    }
    const QDateTime fixedNow = QDateTime::currentDateTime();
    QMetaObject::invokeMethod(rangeBar, "dateRangeChanged", Q_ARG(QDateTime, fixedNow.addDays(-6)),
                              Q_ARG(QDateTime, fixedNow.addDays(1)));
    std::vector<double> fixedMs;
    std::vector<double> fixedPaintMs;
    int fixedUpdates = 0;
    for (int i = 0; i < ticks; ++i) {
        appended = appended.addSecs(1);
        const bool logon = i % 2 == 0;
        if (!appendLine(appended, logon, client.toLatin1().constData())) {
            std::fprintf(stderr, "bench_dashboard: cannot append to %s\n", logName);
            return 1;
        }
        const int plotBefore = plotPaints.paints;
        timer.restart();
        QMetaObject::invokeMethod(dashboard, "timerTimeout");
        fixedMs.push_back(msSince(timer));
        waitForPaint(plotPaints, plotBefore);
        fixedPaintMs.push_back(msSince(timer));
        const double appendedMs = double(appended.toMSecsSinceEpoch());
        fixedUpdates += plot->nearestPoint(appendedMs, 0).point.x() == appendedMs;
    }
    out << "tick (fixed range covering now, " << drawnPoints(plot)
        << " drawn points; plot updated in " << fixedUpdates << "/" << ticks << "):\n"
        << "  slot " << format(statsOf(fixedMs)) << "\n"
        << "  slot and repaint " << format(statsOf(fixedPaintMs)) << "\n";
    out.flush();

    // --- updatePlots over the whole log ----------------------------------
    std::vector<double> plotMs;
    std::vector<double> plotPaintMs;
    for (int i = 0; i < 11; ++i) {
        const int before = plotPaints.paints;
        timer.restart();
        dashboard->updatePlots(first.addSecs(-60 - i), appended.addSecs(60), false);
        plotMs.push_back(msSince(timer));
        waitForPaint(plotPaints, before);
        plotPaintMs.push_back(msSince(timer));
    }
    NearestPoint lastPoint = plot->nearestPoint(double(appended.toMSecsSinceEpoch()) + 1e12, 0);
    out << "updatePlots " << first.toString(Qt::ISODate) << " .. " << appended.toString(Qt::ISODate)
        << ":\n"
        << "  call " << format(statsOf(plotMs)) << "\n"
        << "  call, layout and paint " << format(statsOf(plotPaintMs)) << "\n"
        << "  last point " << lastPoint.text.replace('\n', ' ') << "\n";
    out.flush();

    // --- hover over the whole log ---------------------------------------
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QWidget *viewport = plot->viewport();
    const QRectF area = plot->chart()->plotArea();
    std::vector<double> hoverMs;
    std::vector<double> hoverFullMs;
    int missed = 0;
    for (int i = 0; i < 2 * moves; ++i) {
        const bool full = i % 2 == 1;
        const double x = area.left() + (i / 2 + 0.5) * area.width() / moves;
        const QPointF pos(x, area.center().y() + (i % 7) * 3);
        QMouseEvent move(QEvent::MouseMove, pos, viewport->mapToGlobal(pos.toPoint()), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        const int before = plotPaints.paints;
        timer.restart();
        QApplication::sendEvent(viewport, &move);
        if (full) {
            viewport->repaint();
            hoverFullMs.push_back(msSince(timer));
        } else {
            missed += !waitForPaint(plotPaints, before);
            hoverMs.push_back(msSince(timer));
        }
    }
    out << "hover over " << drawnPoints(plot) << " drawn points (plot area " << area.width()
        << " x " << area.height() << "):\n"
        << "  move and repaint of what changed " << format(statsOf(hoverMs))
        << (missed ? QStringLiteral(" (%1 moves painted nothing)").arg(missed) : QString()) << "\n"
        << "  move and repaint of the whole plot " << format(statsOf(hoverFullMs)) << "\n"
        << "peak RSS " << peakRssMb() << " MB\n";
    out.flush();

    delete dashboard;
    return 0;
}
