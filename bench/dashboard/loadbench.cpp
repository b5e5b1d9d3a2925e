// The viewer on a log of any size, timed as a user meets it:
//   window shown:      from the start of main() to the first paint of the window;
//   first drawn line:  to the first paint of the line chart with a line in it;
//   longest stall:     the longest the event loop went without turning while
//                      the log was read (a 1 ms timer that should fire
//                      throughout; its longest gap), up to the last view filled.
//
//   QT_QPA_PLATFORM=offscreen bench_viewer_load <log path> [<copy of the log>]
// The log is only read: the dashboard finds it as its default log through a
// symbolic link in a scratch folder.
//
// Given a copy (another file with the same bytes), the link is then turned to
// it, as when a log is rewritten, and the read again is timed:
//   read again:        from the link's change to the tick that notices it
//                      (the follow timer's), and on to the whole history in;
//   longest stall:     as above, while it is read again;
//   exit while reading: the link turned back, once that read is under way
//                      the dashboard is deleted as the window's close does,
//                      timed.

#include "dashboard.h"
#include "timeseriesplot.h"

#include <QApplication>
#include <QChart>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace QtCharts;

namespace {

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// The points of every line drawn: a log older than the window shows only the
// line held after its last moment.
int drawnPoints(TimeSeriesPlot *plot)
{
    int points = 0;
    for (QAbstractSeries *series : plot->chart()->series()) {
        if (auto *line = qobject_cast<QLineSeries *>(series))
            points += line->count();
    }
    return points;
}

// Notes the first paint, and the first with a line drawn when given the plot.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(const QElapsedTimer &clock, TimeSeriesPlot *plot = nullptr)
        : clock(clock)
        , plot(plot)
    {
    }
    double firstMs = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && firstMs < 0 && (!plot || drawnPoints(plot) > 0))
            firstMs = msSince(clock);
        return false;
    }

private:
    const QElapsedTimer &clock;
    TimeSeriesPlot *plot;
};

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    // Each figure as it is known, also when a later phase is cut short.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bench_viewer_load <log path> [<copy of the log>]\n");
        return 2;
    }
    const QFileInfo log(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir scratch;
    if (!log.isFile() || !scratch.isValid() || !QDir(scratch.path()).mkdir("BrennmoorServer")
        || !QFile::link(log.absoluteFilePath(),
                        scratch.filePath("BrennmoorServer/BrennmoorServer.log"))
        || !QDir::setCurrent(scratch.path())) {
        std::fprintf(stderr, "bench_viewer_load: cannot read %s\n", argv[1]);
        return 1;
    }

    auto *dashboard = new Dashboard;
    auto *plot = dashboard->findChild<TimeSeriesPlot *>();
    auto *status = dashboard->findChild<QLabel *>(QStringLiteral("plotStatus"));
    PaintWatch window(sinceStart);
    PaintWatch line(sinceStart, plot);
    dashboard->installEventFilter(&window);
    plot->viewport()->installEventFilter(&line);
    // The central widget's share of the program's 800 x 600 window.
    dashboard->resize(800, 580);
    dashboard->show();

    QEventLoop loop;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QElapsedTimer sinceBeat;
    double longestStall = 0;
    // The status line also says that a log is old or could not be read; only its
    // "Reading" text means the history is still coming.
    auto reading = [status] {
        return status && status->isVisible()
            && status->text().startsWith(QLatin1String("Reading "));
    };
    // Phases after the first read: waiting for a read to start, then for it to end.
    bool awaitStart = false;
    bool awaitEnd = false;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        if (window.firstMs >= 0) {
            if (sinceBeat.isValid())
                longestStall = std::max(longestStall, msSince(sinceBeat));
            sinceBeat.restart();
        }
        if (awaitStart && reading())
            loop.quit();
        if (awaitEnd && !reading())
            loop.quit();
        if (!awaitStart && !awaitEnd && line.firstMs >= 0 && !reading())
            loop.quit();
        if (sinceStart.elapsed() > 1800000)
            loop.quit();
    });
    beat.start();
    loop.exec();

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("window shown: %.1f ms\n", window.firstMs);
    std::printf("first drawn line: %.1f ms\n", line.firstMs);
    std::printf("longest event-loop stall while reading: %.1f ms\n", longestStall);
    std::printf("done after %.1f ms, peak RSS %ld MB\n", msSince(sinceStart),
                usage.ru_maxrss / 1024);

    if (argc == 3) {
        const QString link = QDir(scratch.path()).filePath("BrennmoorServer/BrennmoorServer.log");
        // A new link renamed over the old one: the log replaced at once.
        auto pointTo = [&](const char *target) {
            const QString fresh = link + QStringLiteral(".new");
            QFile::remove(fresh);
            return QFile::link(QFileInfo(QString::fromLocal8Bit(target)).absoluteFilePath(), fresh)
                && std::rename(QFile::encodeName(fresh).constData(),
                               QFile::encodeName(link).constData())
                == 0;
        };
        if (!pointTo(argv[2])) {
            std::fprintf(stderr, "bench_viewer_load: cannot link %s\n", argv[2]);
            return 1;
        }
        QElapsedTimer again;
        again.start();
        awaitStart = true;
        loop.exec();
        const double noticed = msSince(again);
        awaitStart = false;
        awaitEnd = true;
        longestStall = 0;
        loop.exec();
        getrusage(RUSAGE_SELF, &usage);
        std::printf("read again: noticed after %.1f ms, whole history after %.1f ms, longest "
                    "stall %.1f ms, peak RSS %ld MB\n",
                    noticed, msSince(again), longestStall, usage.ru_maxrss / 1024);

        pointTo(argv[1]);
        awaitEnd = false;
        awaitStart = true;
        loop.exec();
        // Some way into the read, as a user closing the window would be.
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        awaitStart = false;
        loop.exec();
        const bool stillReading = reading();
        beat.stop();
        QElapsedTimer closing;
        closing.start();
        delete dashboard;
        std::printf("exit while reading: %.1f ms (still reading: %s)\n", msSince(closing),
                    stillReading ? "yes" : "no");
        return 0;
    }
    delete dashboard;
    return 0;
}
