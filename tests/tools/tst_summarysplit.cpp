// The summary's figures of a range walked in stretches on threads of their
// own, joined in order, against those of one walk over the whole.

#include "logsimulator.h"
#include "reportrange.h"
#include "summaryfigures.h"
#include "usagemodel.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

// Every figure the sinks give, as text, clients in name order.
QStringList describe(const SummaryFigures &figures)
{
    QStringList all;
    const TotalUse &totals = figures.totals;
    all << QStringLiteral("peak %1 at %2, snapshots %3, at or above %4 s, reached %5")
               .arg(totals.peak())
               .arg(qint64(totals.peakAt()))
               .arg(totals.snapshots())
               .arg(totals.secondsAtOrAbove())
               .arg(totals.timesReached());
    // The clients are sorted by name so that the comparison does not depend on the order in which
    // the whole walk or the joined stretches hand them back.
    std::vector<ClientUse::Client> clients = figures.clients.clients();
    std::sort(clients.begin(), clients.end(),
              [](const auto &a, const auto &b) { return a.name < b.name; });
    for (const ClientUse::Client &client : clients)
        all << QStringLiteral("client %1 peak %2 at %3, %4 seat-s, seen %5 to %6")
                   .arg(QString::fromStdString(client.name))
                   .arg(client.peak)
                   .arg(qint64(client.peakAt))
                   .arg(client.seatSeconds)
                   .arg(qint64(client.firstSeen))
                   .arg(qint64(client.lastSeen));
    const SeatDistribution &distribution = figures.distribution;
    all << QStringLiteral("span %1, mean %2/%3, last %4")
               .arg(distribution.rangeSeconds())
               .arg(distribution.mean().numerator)
               .arg(distribution.mean().denominator)
               .arg(distribution.lastTotal());
    // k runs one past the peak, so the first level that no snapshot reaches is compared as well.
    for (int k = 0; k <= distribution.peak() + 1; ++k)
        all << QStringLiteral("k %1: %2 s, reached %3")
                   .arg(k)
                   .arg(distribution.secondsAtOrAbove(k))
                   .arg(distribution.timesReached(k));
    // Each reported per-mille gives one line, so the percentiles of both walks are compared entry
    // by entry.
    for (int perMille : SeatDistribution::reportedPerMille())
        all << QStringLiteral("p%1 %2").arg(perMille).arg(distribution.percentile(perMille));
    return all;
}

// Builds a log of 40 clients over 9 days, ending at options.end, with 5% noise; each seed gives a
// different log of the same shape.
QByteArray simulated(int seed)
{
    LogSimulator::Options options;
    options.clients = 40;
    options.days = 9;
    options.seed = std::uint64_t(seed);
    // Through the night the clocks go back in New York.
    options.end = 1762189200;
    options.noise = 0.05;
    LogSimulator simulator(options);
    std::string text;
    while (simulator.nextLine(options.end, text)) { }
    return QByteArray::fromStdString(text);
}

} // namespace

class TestSummarySplit : public QObject
{
    Q_OBJECT

private slots:
    void sameFiguresAsOneWalk_data();
    void sameFiguresAsOneWalk();
};

// The rows are every *.log file in the test data directory, named after the file, then three
// simulated logs with seeds 1, 2 and 3.
void TestSummarySplit::sameFiguresAsOneWalk_data()
{
    QTest::addColumn<QByteArray>("text");
    const QDir data(QStringLiteral(QUILLRUN_TEST_DATA));
    for (const QString &name : data.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(data.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << file.readAll();
    }
    for (int seed : {1, 2, 3})
        QTest::newRow(qPrintable(QStringLiteral("simulated, seed %1").arg(seed)))
            << simulated(seed);
}

// The row's text is written to a file in a temporary directory, so that the model loads it through
// the same path a real log takes.
void TestSummarySplit::sameFiguresAsOneWalk()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), qint64(text.size()));
    file.close();
    UsageModel model(UsageModel::Empty {});
    model.load(path.toStdString());

    // A walk over the whole time_t range visits every snapshot; the times it collects supply the
    // bounds of the inner range below.
    constexpr time_t lowest = std::numeric_limits<time_t>::min();
    constexpr time_t highest = std::numeric_limits<time_t>::max();
    UsageWalk all = model.walk(lowest, highest);
    std::vector<time_t> times;
    while (all.next())
        times.push_back(all.time());
    // The whole log, and a range from inside one snapshot's second to inside
    // another's, running to the end of a day.
    struct Range
    {
        time_t from;
        time_t to;
        bool toDayEnd;
    };
    std::vector<Range> ranges {{lowest, highest, false}};
    // With 10 snapshots, for example, the range runs from times[2] + 1 to times[8] - 1.
    if (times.size() > 4)
        ranges.push_back({times[times.size() / 5] + 1, times[times.size() * 4 / 5] - 1, true});

    int split = 0;
    for (const Range &r : ranges) {
        const ReportRange range(model, r.from, r.to, r.toDayEnd);
        // The expected figures come from one run over the range for each seat count; each count is
        // then compared against every number of parts.
        for (int seats : {0, 1, 3}) {
            SummaryFigures whole(seats);
            range.run({&whole.totals, &whole.clients, &whole.distribution});
            const QStringList expected = describe(whole);
            for (int parts : {2, 3, 7, 50}) {
                // split may give fewer stretches than asked for, as few as one on a short range;
                // only a split into more than one counts towards the check at the end.
                split += int(range.split(parts).size() > 1);
                SummaryFigures stretches(seats);
                stretches.gather(range, parts);
                const QStringList got = describe(stretches);
                // On a mismatch, each differing pair of lines is logged before QVERIFY2 fails;
                // lines past the shorter list are not logged, but the list comparison still
                // catches them.
                if (got != expected) {
                    for (int i = 0; i < std::min(got.size(), expected.size()); ++i)
                        if (got[i] != expected[i])
                            qWarning("%s\n  against %s", qPrintable(got[i]),
                                     qPrintable(expected[i]));
                }
                // The failure message names the parts and seats of the case that differed.
                QVERIFY2(got == expected,
                         qPrintable(QStringLiteral("%1 parts, %2 seats").arg(parts).arg(seats)));
            }
        }
    }
    // A log of more than a few moments is cut at all.
    QVERIFY(split > 0 || times.size() < 3);
}

QTEST_GUILESS_MAIN(TestSummarySplit)
#include "tst_summarysplit.moc"
