// Follows a log for a long time as the dashboard does (a refresh every few
// seconds) and reports memory at the start and the end, and whether the
// followed model equals a fresh load of the log at the end.
// Usage: quillrun-soak LOG SECONDS INTERVAL_MS WRITER [ARGS...]; run by
// scripts/soak.sh. The writer (a program that appends to LOG) is started here
// and stopped before the last comparison, so that both reads see one file.

#include "hardeningsupport.h"
#include "usagemodel.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: quillrun-soak LOG SECONDS INTERVAL_MS WRITER [ARGS...]\n");
        return 2;
    }
    const std::string log = argv[1];
    const auto length = std::chrono::seconds(std::atol(argv[2]));
    const auto interval = std::chrono::milliseconds(std::atol(argv[3]));

    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments;
    for (int i = 5; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    writer.start(QString::fromLocal8Bit(argv[4]), arguments);
    if (!writer.waitForStarted()) {
        std::fprintf(stderr, "could not start the writer\n");
        return 1;
    }
    // The writer lays down its history at once, then follows in real time.
    const QString logName = QString::fromStdString(log);
    while (QFileInfo(logName).size() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::seconds(3));

    UsageModel model;
    model.load(log);
    if (model.path() != log)
        return 1;
    const auto all = [&model] {
        return model.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max());
    };
    const std::size_t firstSnapshots = all().times.size();
    // Measured after the first read, so that the growth is the following's.
    const long startKb = residentKb();
    std::printf("start: %zu snapshots, resident %ld kB\n", firstSnapshots, startKb);
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    long refreshes = 0;
    long rereads = 0;
    double slowestMs = 0;
    while (std::chrono::steady_clock::now() - start < length) {
        std::this_thread::sleep_for(interval);
        const auto before = std::chrono::steady_clock::now();
        rereads += model.refresh();
        ++refreshes;
        const double ms
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                  .count();
        slowestMs = std::max(slowestMs, ms);
        if (refreshes % 150 == 0) {
            std::printf("%ld refreshes, %zu snapshots, resident %ld kB\n", refreshes,
                        all().times.size(), residentKb());
            std::fflush(stdout);
        }
    }
    writer.terminate();
    writer.waitForFinished();
    model.refresh();
    const long endKb = residentKb();
    const std::size_t lastSnapshots = all().times.size();
    const bool equal = historyOf(model) == freshHistoryOf(log);
    std::printf("end: %zu snapshots (+%zu), resident %ld kB (%+ld kB); %ld refreshes, %ld read "
                "something, slowest %.1f ms\n",
                lastSnapshots, lastSnapshots - firstSnapshots, endKb, endKb - startKb, refreshes,
                rereads, slowestMs);
    std::printf("about %.0f new snapshots a second\n",
                double(lastSnapshots - firstSnapshots) / double(length.count()));
    std::printf("followed model equals a fresh load: %s\n", equal ? "yes" : "NO");
    return equal ? 0 : 1;
}
