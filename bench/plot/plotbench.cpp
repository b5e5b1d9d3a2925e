// Times what the dashboard does on every refresh of the plot: load one series,
// set the window and the value range, lay the chart out and paint it once.
//
//   QT_QPA_PLATFORM=offscreen bench_plot [points...]   (default 10000 100000 1000000)

#include "timeseriesplot.h"

#include <QApplication>
#include <QChart>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Figures
{
    double loadSeriesMs = 0;
    // Same timer as loadSeriesMs and not restarted, so this covers clearing, loading, setting the
    // window and fitting the value axis.
    double loadMs = 0;
    double layoutMs = 0;
    double paintMs = 0;
    double hoverUs = 0;
};

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// One point per second, a bounded random walk of users as a busy server gives.
void makeData(size_t n, std::vector<double> &seconds, std::vector<double> &values)
{
    // The fixed seed makes every run and every size replay the same walk: it starts at 20 users
    // and moves by −1, 0 or +1 each second, clamped to 0..60.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> step(-1, 1);
    seconds.resize(n);
    values.resize(n);
    const double start = 1425715500;
    int users = 20;
    for (size_t i = 0; i < n; ++i) {
        users = std::clamp(users + step(random), 0, 60);
        seconds[i] = start + double(i);
        values[i] = users;
    }
}

Figures runOnce(size_t n)
{
    std::vector<double> seconds;
    std::vector<double> values;
    makeData(n, seconds, values);

    TimeSeriesPlot plot;
    plot.resize(1200, 400);
    // The widget is shown and its events are drained before timing starts, so the first show's
    // work is not counted as load or layout.
    plot.show();
    QCoreApplication::processEvents();

    Figures f;
    QElapsedTimer timer;
    timer.start();
    plot.clearSeries();
    plot.loadSeries("total", seconds, values);
    f.loadSeriesMs = msSince(timer);
    plot.setAxisRange(TimeAxis, seconds.front(), seconds.back());
    plot.fitAxesToData(false, true);
    f.loadMs = msSince(timer);

    timer.restart();
    // Events queued by loading and fitting are handled here, which is what the layout figure
    // times.
    QCoreApplication::processEvents();
    f.layoutMs = msSince(timer);

    timer.restart();
    // repaint() paints at once rather than scheduling it, so the timer covers one whole paint.
    plot.viewport()->repaint();
    f.paintMs = msSince(timer);

    const int probes = 10000;
    // The hover times are in milliseconds; with 10000 points the span is 9999000 ms and probe 5000
    // lands 4999.5 s after the first point.
    const double span = (seconds.back() - seconds.front()) * 1000.0;
    double sink = 0;
    timer.restart();
    for (int i = 0; i < probes; ++i)
        sink += plot.nearestPoint(seconds.front() * 1000.0 + span * i / probes, 30).point.y();
    f.hoverUs = timer.nsecsElapsed() / 1e3 / probes;
    // Uses the summed results so the probing calls count; the test only prints when the sum is
    // negative.
    if (sink < 0)
        std::puts("");
    return f;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With three runs this is the middle value.
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {10000, 100000, 1000000};

    QTextStream out(stdout);
    out << "points\tloadSeries ms\tload ms\tlayout ms\tfirst paint ms\tload+paint ms\tnearestPoint "
           "us\n";
    const int runs = 3;
    for (size_t n : sizes) {
        std::vector<double> loadSeries, load, layout, paint, total, hover;
        for (int r = 0; r < runs; ++r) {
            const Figures f = runOnce(n);
            loadSeries.push_back(f.loadSeriesMs);
            load.push_back(f.loadMs);
            layout.push_back(f.layoutMs);
            paint.push_back(f.paintMs);
            // loadMs already includes loadSeriesMs, so it is not added twice, and the hover time
            // is kept out.
            total.push_back(f.loadMs + f.layoutMs + f.paintMs);
            hover.push_back(f.hoverUs);
        }
        out << n << '\t' << median(loadSeries) << '\t' << median(load) << '\t' << median(layout)
            << '\t' << median(paint) << '\t' << median(total) << '\t' << median(hover) << '\n';
        out.flush();
    }
    return 0;
}
