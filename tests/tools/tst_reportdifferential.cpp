#include "referenceusagemodel.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>

// Runs under TZ=America/New_York. Every report mode's numbers must equal
// those worked out here from the reference model's snapshots, on generated
// logs that cross the autumn change, one of them with lines out of order and
// lines whose date cannot be read.
class TestReportDifferential : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void modesAgreeWithTheReference_data();
    void modesAgreeWithTheReference();

private:
    QTemporaryDir directory;
};

namespace {

constexpr time_t lowest = std::numeric_limits<time_t>::min();
constexpr time_t highest = std::numeric_limits<time_t>::max();

QByteArray runReport(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUILLRUN_REPORT), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return "failed: " + process.readAllStandardError();
    return process.readAllStandardOutput();
}

QByteArray moment(time_t t)
{
    return QDateTime::fromSecsSinceEpoch(t)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toUtf8();
}

QByteArray hours(qint64 seconds)
{
    const qint64 thousandths = (seconds * 1000 + 1800) / 3600;
    return QByteArray::number(thousandths / 1000) + '.'
        + QByteArray::number(thousandths % 1000).rightJustified(3, '0');
}

QByteArray csvField(const std::string &bytes)
{
    QByteArray field = QByteArray::fromStdString(bytes);
    if (field.contains(',') || field.contains('"') || field.contains('\r') || field.contains('\n'))
        field = '"' + field.replace("\"", "\"\"") + '"';
    return field;
}

// The state in force from one moment until the next one's.
struct Segment
{
    time_t start;
    UserCounts users;
    int total;
};

int totalOf(const UserCounts &users)
{
    int total = 0;
    for (const auto &entry : users)
        total += entry.second;
    return total;
}

// From the reference's snapshots alone: the range clipped to the readable
// moments, the state in force at its start, then each snapshot in it.
bool timeline(const ReferenceUsageModel &reference, time_t from, time_t to,
              std::vector<Segment> &segments, time_t &end, int &snapshots)
{
    const UsageSeries all = reference.series(lowest, highest);
    std::vector<time_t> readable;
    for (time_t t : all.times) {
        if (t != -1)
            readable.push_back(t);
    }
    if (readable.empty())
        return false;
    const time_t start = std::max(from, readable.front());
    end = std::min(to, readable.back());
    if (start > end)
        return false;
    time_t carried = -1;
    snapshots = 0;
    for (time_t t : readable) {
        if (t <= start)
            carried = t;
        if (t >= start && t <= end)
            ++snapshots;
    }
    const UserCounts atStart = reference.usersAt(carried);
    segments.push_back({start, atStart, totalOf(atStart)});
    for (time_t t : readable) {
        if (t > start && t <= end) {
            const UserCounts users = reference.usersAt(t);
            segments.push_back({t, users, totalOf(users)});
        }
    }
    return true;
}

time_t segmentEnd(const std::vector<Segment> &segments, std::size_t i, time_t end)
{
    return i + 1 < segments.size() ? segments[i + 1].start : end;
}

QByteArray expectedSeries(const std::vector<Segment> &segments)
{
    QByteArray text = "time,epoch,total\r\n";
    for (const Segment &segment : segments)
        text += moment(segment.start) + ',' + QByteArray::number(qint64(segment.start)) + ','
            + QByteArray::number(segment.total) + "\r\n";
    return text;
}

QByteArray expectedClients(const std::vector<Segment> &segments, time_t end)
{
    struct Use
    {
        int peak = 0;
        time_t peakAt = 0;
        qint64 seatSeconds = 0;
        time_t first = 0;
        time_t last = 0;
    };
    std::map<std::string, Use> uses;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const time_t until = segmentEnd(segments, i, end);
        for (const auto &entry : segments[i].users) {
            const bool fresh = !uses.count(entry.first);
            Use &use = uses[entry.first];
            if (fresh)
                use.first = segments[i].start;
            if (entry.second > use.peak) {
                use.peak = entry.second;
                use.peakAt = segments[i].start;
            }
            use.seatSeconds += qint64(entry.second) * (until - segments[i].start);
            use.last = until;
        }
    }
    std::vector<std::pair<std::string, Use>> rows(uses.begin(), uses.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        return a.second.seatSeconds > b.second.seatSeconds;
    });
    QByteArray text = "client,peak,peak_at,seat_hours,first_seen,last_seen\r\n";
    for (const auto &row : rows)
        text += csvField(row.first) + ',' + QByteArray::number(row.second.peak) + ','
            + moment(row.second.peakAt) + ',' + hours(row.second.seatSeconds) + ','
            + moment(row.second.first) + ',' + moment(row.second.last) + "\r\n";
    return text;
}

// Period starts from Qt's calendar: New York changes its clocks at 02:00,
// so midnights are never ambiguous and clock hours start on whole UTC hours.
// The clock hour repeated in autumn is one period of two UTC hours.
QString clockHour(time_t t)
{
    return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH"));
}

time_t periodStart(time_t t, const QString &unit)
{
    if (unit == QLatin1String("hour")) {
        time_t start = t - ((t % 3600) + 3600) % 3600;
        while (clockHour(start - 3600) == clockHour(t))
            start -= 3600;
        return start;
    }
    QDate date = QDateTime::fromSecsSinceEpoch(t).date();
    if (unit == QLatin1String("week"))
        date = date.addDays(1 - date.dayOfWeek());
    else if (unit == QLatin1String("month"))
        date = QDate(date.year(), date.month(), 1);
    return QDateTime(date, QTime(0, 0)).toSecsSinceEpoch();
}

time_t periodAfter(time_t start, const QString &unit)
{
    if (unit == QLatin1String("hour")) {
        time_t next = start + 3600;
        while (clockHour(next) == clockHour(start))
            next += 3600;
        return next;
    }
    const QDate date = QDateTime::fromSecsSinceEpoch(start).date();
    const QDate next = unit == QLatin1String("day") ? date.addDays(1)
        : unit == QLatin1String("week")             ? date.addDays(7)
                                                    : date.addMonths(1);
    return QDateTime(next, QTime(0, 0)).toSecsSinceEpoch();
}

QByteArray expectedPeaks(const std::vector<Segment> &segments, time_t end, const QString &unit)
{
    QByteArray text = "period_start,peak,peak_at,clients\r\n";
    for (time_t period = periodStart(segments.front().start, unit); period <= end;
         period = periodAfter(period, unit)) {
        const time_t periodEnd = periodAfter(period, unit);
        int peak = -1;
        time_t peakAt = 0;
        std::set<std::string> clients;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const time_t from = segments[i].start;
            const time_t until = segmentEnd(segments, i, end);
            // In force over [from, until), and at end itself for the last.
            const bool overlaps = i + 1 < segments.size() ? from < periodEnd && until > period
                                                          : from < periodEnd && until >= period;
            if (!overlaps)
                continue;
            if (segments[i].total > peak) {
                peak = segments[i].total;
                peakAt = std::max(from, period);
            }
            for (const auto &entry : segments[i].users)
                clients.insert(entry.first);
        }
        text += moment(period) + ',' + QByteArray::number(peak) + ',' + moment(peakAt) + ','
            + QByteArray::number(int(clients.size())) + "\r\n";
    }
    return text;
}

QList<QByteArray> expectedSummary(const std::vector<Segment> &segments, time_t end, int snapshots,
                                  int seats)
{
    int peak = -1;
    time_t peakAt = 0;
    qint64 atOrAbove = 0;
    int reached = 0;
    int previous = 0;
    std::set<std::string> clients;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment &segment = segments[i];
        if (segment.total > peak) {
            peak = segment.total;
            peakAt = segment.start;
        }
        if (segment.total >= seats) {
            atOrAbove += segmentEnd(segments, i, end) - segment.start;
            if (i == 0 || previous < seats)
                ++reached;
        }
        previous = segment.total;
        for (const auto &entry : segment.users)
            clients.insert(entry.first);
    }
    return {"Snapshots:         " + QByteArray::number(snapshots),
            "Peak active users: " + QByteArray::number(peak) + ", first reached " + moment(peakAt)
                + " (" + QByteArray::number(qint64(peakAt)) + ')',
            "At or above " + QByteArray::number(seats) + ":"
                + QByteArray(6 - QByteArray::number(seats).size(), ' ') + hours(atOrAbove)
                + " hours",
            "reached " + QByteArray::number(reached) + (reached == 1 ? " time" : " times"),
            "Clients seen:      " + QByteArray::number(int(clients.size()))};
}

} // namespace

void TestReportDifferential::initTestCase()
{
    QVERIFY(directory.isValid());
    const QString plain = directory.filePath(QStringLiteral("plain.log"));
    QProcess simlog;
    simlog.start(QStringLiteral(QUILLRUN_SIMLOG),
                 {"--clients", "25", "--days", "24", "--seed", "5", "--end", "2021-11-16T18:00",
                  "--out", plain});
    QVERIFY(simlog.waitForFinished(120000));
    QCOMPARE(simlog.exitCode(), 0);

    // The same lines, some moved a few places, and lines whose date is unreadable.
    QFile in(plain);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = in.readAll().split('\n');
    std::mt19937 random(7);
    for (int i = 0; i + 6 < lines.size(); ++i) {
        if (random() % 100 < 3)
            lines.swapItemsAt(i, i + 1 + int(random() % 5));
        if (random() % 400 == 0)
            lines.insert(i,
                         "13/45/2021, 10:00:00,Client logon , 10.9.9." + QByteArray::number(i % 3));
    }
    QFile out(directory.filePath(QStringLiteral("disordered.log")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(lines.join('\n'));
}

void TestReportDifferential::modesAgreeWithTheReference_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    for (const char *log : {"plain.log", "disordered.log"}) {
        QTest::addRow("%s, whole", log) << QString(log) << QString() << QString();
        // Starts between snapshots, with logons carried in; ends after the
        // repeated hour.
        QTest::addRow("%s, mid-range", log) << QString(log) << QStringLiteral("2021-11-03T10:17:29")
                                            << QStringLiteral("2021-11-09T15:00");
    }
}

void TestReportDifferential::modesAgreeWithTheReference()
{
    QFETCH(QString, log);
    QFETCH(QString, from);
    QFETCH(QString, to);
    const QString path = directory.filePath(log);
    ReferenceUsageModel reference;
    reference.load(path.toStdString());

    QStringList range;
    time_t fromTime = lowest;
    time_t toTime = highest;
    if (!from.isEmpty()) {
        range << "--from" << from << "--to" << to;
        fromTime = QDateTime::fromString(from, Qt::ISODate).toSecsSinceEpoch();
        toTime = QDateTime::fromString(to, Qt::ISODate).toSecsSinceEpoch();
    }
    std::vector<Segment> segments;
    time_t end = 0;
    int snapshots = 0;
    QVERIFY(timeline(reference, fromTime, toTime, segments, end, snapshots));
    QVERIFY(segments.size() > 500);

    QCOMPARE(runReport(QStringList {"--series", "--csv"} + range + QStringList {path}),
             expectedSeries(segments));
    QCOMPARE(runReport(QStringList {"--clients", "--csv"} + range + QStringList {path}),
             expectedClients(segments, end));
    for (const QString unit : {"hour", "day", "week", "month"})
        QCOMPARE(runReport(QStringList {"--peaks", unit, "--csv"} + range + QStringList {path}),
                 expectedPeaks(segments, end, unit));

    int peak = 0;
    for (const Segment &segment : segments)
        peak = std::max(peak, segment.total);
    for (int seats : {peak, peak - 2}) {
        const QByteArray summary = runReport(QStringList {"--seats", QString::number(seats)} + range
                                             + QStringList {path});
        for (const QByteArray &line : expectedSummary(segments, end, snapshots, seats))
            QVERIFY2(summary.contains(line), (line + "\nnot in\n" + summary).constData());
    }
}

QTEST_GUILESS_MAIN(TestReportDifferential)
#include "tst_reportdifferential.moc"
