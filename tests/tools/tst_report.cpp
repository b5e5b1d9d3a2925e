#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runTool(const QString &program, const QStringList &arguments,
            const QString &workingDirectory = QString(), const QString &zone = QString())
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    if (!zone.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), zone);
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

Run report(const QStringList &arguments, const QString &workingDirectory = QString(),
           const QString &zone = QString())
{
    return runTool(QStringLiteral(QUILLRUN_REPORT), arguments, workingDirectory, zone);
}

QString fixture(const char *name = "report-basic.log")
{
    return QStringLiteral(QUILLRUN_TEST_DATA "/") + QLatin1String(name);
}

// CSV records end in CR LF.
QByteArray csv(const QList<QByteArray> &records)
{
    QByteArray text;
    for (const QByteArray &record : records)
        text += record + "\r\n";
    return text;
}

// Every snapshot of report-basic.log (UTC), worked out by hand from the log.
const QList<QByteArray> basicSnapshots = {
    "-1\t3\t10.0.0.9=1;192.168.1.20=2\n",
    "1615712400\t0\t\n",
    "1615712707\t2\t10.0.0.9=1;192.168.1.20=1\n",
    "1615712760\t3\t10.0.0.9=1;192.168.1.20=2\n",
    "1615713000\t4\t10.0.0.9=1;192.168.1.20=2;Zeta=1\n",
    "1615713030\t5\t10.0.0.9=1;192.168.1.20=2;Zeta=1;alpha=1\n",
    "1615713060\t6\t10.0.0.9=1;192.168.1.20=2;Zeta=1;alpha=1;\xc3\xa9-host=1\n",
    "1615713600\t5\t10.0.0.9=1;192.168.1.20=1;Zeta=1;alpha=1;\xc3\xa9-host=1\n",
    "1615714200\t4\t192.168.1.20=1;Zeta=1;alpha=1;\xc3\xa9-host=1\n",
    "1615777200\t0\t\n",
};

QByteArray joined(int first, int count)
{
    QByteArray text;
    for (int i = first; i < first + count; ++i)
        text += basicSnapshots.at(i);
    return text;
}

} // namespace

class TestReport : public QObject
{
    Q_OBJECT

private slots:
    void snapshotsAreDumpedByteForByte_data();
    void snapshotsAreDumpedByteForByte();
    void defaultLogInWorkingDirectoryLeavesOutputAlone();
    void summaryNamesExtremesPeakAndTopClients();
    void summaryOfEmptyRange();
    void badUsageExitsTwo_data();
    void badUsageExitsTwo();
    void unreadableLogExitsOne_data();
    void unreadableLogExitsOne();
    void dumpOfGeneratedLogIsConsistent();
    void csvReportsOfFixtures_data();
    void csvReportsOfFixtures();
    void textReportsAreAlignedTables_data();
    void textReportsAreAlignedTables();
    void summaryCountsSeatsAndUnreadableDates_data();
    void summaryCountsSeatsAndUnreadableDates();
    void rangeWithoutDataPrintsHeaderOrSaysSo_data();
    void rangeWithoutDataPrintsHeaderOrSaysSo();
    void logNameIsTakenAsBytes();
    void helpNamesModesAndColumnsButNoHelpAll();
};

void TestReport::snapshotsAreDumpedByteForByte_data()
{
    QTest::addColumn<QStringList>("range");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("whole log") << QStringList() << joined(0, 10);
    QTest::newRow("both bounds inclusive")
        << QStringList {"--from", "2021-03-14T09:06", "--to", "2021-03-14T09:10:30"}
        << joined(3, 3);
    QTest::newRow("from a date") << QStringList {"--from", "2021-03-15"} << joined(9, 1);
    QTest::newRow("unreadable date sorts first")
        << QStringList {"--to", "2021-03-14"} << joined(0, 1);
    QTest::newRow("to a second") << QStringList {"--to", "2021-03-14T09:05:07"} << joined(0, 3);
    QTest::newRow("nothing in range prints nothing")
        << QStringList {"--from", "2021-03-16"} << QByteArray();
}

void TestReport::snapshotsAreDumpedByteForByte()
{
    QFETCH(QStringList, range);
    QFETCH(QByteArray, expected);

    const Run run = report(QStringList {"--snapshots"} + range + QStringList {fixture()});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
    QVERIFY(run.err.isEmpty());
}

void TestReport::defaultLogInWorkingDirectoryLeavesOutputAlone()
{
    // The model reads ./BrennmoorServer/BrennmoorServer.log when it is made;
    // neither that log nor a note about its absence may reach the output.
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QVERIFY(QDir(directory.path()).mkpath(QStringLiteral("BrennmoorServer")));
    QFile other(directory.filePath(QStringLiteral("BrennmoorServer/BrennmoorServer.log")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("01/01/2020, 10:00:00,Client logon , 1.2.3.4\n");
    other.close();

    const Run withDefault = report({"--snapshots", fixture()}, directory.path());
    QCOMPARE(withDefault.exitCode, 0);
    QCOMPARE(withDefault.out, joined(0, 10));

    const Run relative
        = report({"--snapshots", "BrennmoorServer/BrennmoorServer.log"}, directory.path());
    QCOMPARE(relative.exitCode, 0);
    QCOMPARE(relative.out, QByteArray("1577872800\t1\t1.2.3.4=1\n"));
}

void TestReport::summaryNamesExtremesPeakAndTopClients()
{
    const Run run = report({fixture()});
    QCOMPARE(run.exitCode, 0);
    const QString out = QString::fromUtf8(run.out);
    // The unreadable date is no moment: it is counted, not shown as the first.
    QVERIFY2(out.contains("First moment:      2021-03-14 09:00:00 (1615712400)\n"),
             qPrintable(out));
    QVERIFY2(out.contains("Unreadable dates:  1 line\n"), qPrintable(out));
    QVERIFY2(out.contains("Last moment:       2021-03-15 03:00:00 (1615777200)\n"),
             qPrintable(out));
    QVERIFY2(out.contains("Snapshots:         9\n"), qPrintable(out));
    QVERIFY2(out.contains("Peak active users: 6, first reached 2021-03-14 09:11:00 (1615713060)\n"),
             qPrintable(out));

    // Highest own peak first; equal peaks in the order they were first reached.
    const QString table = out.section(QStringLiteral("Highest own peaks:\n"), 1);
    QStringList clients;
    QStringList peaks;
    for (const QString &line : table.split('\n', Qt::SkipEmptyParts).mid(1)) {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        clients << words.value(0);
        peaks << words.value(1);
    }
    QCOMPARE(
        clients,
        QStringList({"192.168.1.20", "10.0.0.9", "Zeta", "alpha", QString::fromUtf8("é-host")}));
    QCOMPARE(peaks, QStringList({"2", "1", "1", "1", "1"}));

    const Run ranged = report({"--from", "2021-03-14T09:20", fixture()});
    QCOMPARE(ranged.exitCode, 0);
    QVERIFY(ranged.out.contains("Snapshots:         3\n"));
    QVERIFY(ranged.out.contains("Peak active users: 5, first reached 2021-03-14 09:20:00"));
}

void TestReport::summaryOfEmptyRange()
{
    const Run run = report({"--from", "2030-01-01", fixture()});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains("Snapshots:         0\n"));
    QVERIFY(!run.out.contains("Peak"));
}

void TestReport::badUsageExitsTwo_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("no log") << QStringList();
    QTest::newRow("two logs") << QStringList {fixture(), fixture()};
    QTest::newRow("unknown option") << QStringList {"--pie", fixture()};
    QTest::newRow("from without value") << QStringList {fixture(), "--from"};
    QTest::newRow("month 13") << QStringList {"--from", "2021-13-01", fixture()};
    QTest::newRow("february 30") << QStringList {"--to", "2021-02-30", fixture()};
    QTest::newRow("american date") << QStringList {"--from", "03/14/2021", fixture()};
    QTest::newRow("hour 24") << QStringList {"--to", "2021-03-14T24:00", fixture()};
    QTest::newRow("trailing text") << QStringList {"--to", "2021-03-14T10:00:00Z", fixture()};
    QTest::newRow("from after to")
        << QStringList {"--from", "2021-03-15", "--to", "2021-03-14", fixture()};
    QTest::newRow("help-all is not offered") << QStringList {"--help-all"};
    QTest::newRow("csv of the summary") << QStringList {"--csv", fixture()};
    QTest::newRow("csv of the snapshots") << QStringList {"--csv", "--snapshots", fixture()};
    QTest::newRow("two modes") << QStringList {"--clients", "--series", fixture()};
    QTest::newRow("unknown period") << QStringList {"--peaks", "year", fixture()};
    QTest::newRow("no seats") << QStringList {"--seats", "0", fixture()};
    QTest::newRow("seats of a mode") << QStringList {"--seats", "3", "--clients", fixture()};
}

void TestReport::badUsageExitsTwo()
{
    QFETCH(QStringList, arguments);

    const Run run = report(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY(run.err.startsWith("quillrun-report: "));
}

void TestReport::unreadableLogExitsOne_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<bool>("opened");

    const QString missing = QStringLiteral(QUILLRUN_TEST_DATA "/report-no-such.log");
    QTest::newRow("missing") << missing << QStringList {"--snapshots"} << false;
    QTest::newRow("directory") << QStringLiteral(QUILLRUN_TEST_DATA) << QStringList {"--snapshots"}
                               << false;
    QTest::newRow("empty name, summary") << QString() << QStringList() << false;
    QTest::newRow("empty name, series") << QString() << QStringList {"--series", "--csv"} << false;
    QTest::newRow("empty log, summary") << fixture("empty.log") << QStringList() << true;
    QTest::newRow("empty log, peaks")
        << fixture("empty.log") << QStringList {"--peaks", "day"} << true;
    QTest::newRow("no server event") << fixture("no-events.log") << QStringList() << true;
}

void TestReport::unreadableLogExitsOne()
{
    QFETCH(QString, path);
    QFETCH(QStringList, mode);
    QFETCH(bool, opened);

    const Run run = report(mode + QStringList {path});
    QCOMPARE(run.exitCode, 1);
    if (opened) {
        QCOMPARE(run.out, QByteArray());
        QVERIFY(run.err.startsWith("quillrun-report: "));
    } else {
        // The model's own note, and nothing else.
        QCOMPARE(run.out, "could not open " + path.toUtf8() + '\n');
    }
}

void TestReport::dumpOfGeneratedLogIsConsistent()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString log = directory.filePath(QStringLiteral("generated.log"));
    const Run simlog = runTool(QStringLiteral(QUILLRUN_SIMLOG),
                               {"--clients", "25", "--days", "10", "--seed", "3", "--end",
                                "2021-05-20T18:00", "--out", log});
    QCOMPARE(simlog.exitCode, 0);

    const Run dump = report({"--snapshots", log});
    QCOMPARE(dump.exitCode, 0);
    const QList<QByteArray> lines = dump.out.split('\n');
    QVERIFY(lines.size() > 500);
    QVERIFY(lines.last().isEmpty());

    long long previous = std::numeric_limits<long long>::min();
    int peak = 0;
    for (const QByteArray &line : lines.mid(0, lines.size() - 1)) {
        const QList<QByteArray> columns = line.split('\t');
        QCOMPARE(columns.size(), 3);
        const long long time = columns[0].toLongLong();
        QVERIFY(time > previous);
        previous = time;
        int sum = 0;
        QByteArray lastClient;
        for (const QByteArray &entry : columns[2].split(';')) {
            if (entry.isEmpty())
                continue;
            const QList<QByteArray> pair = entry.split('=');
            QCOMPARE(pair.size(), 2);
            QVERIFY(lastClient.isEmpty() || lastClient < pair[0]);
            lastClient = pair[0];
            QVERIFY(pair[1].toInt() >= 1);
            sum += pair[1].toInt();
        }
        QCOMPARE(columns[1].toInt(), sum);
        if (time != -1)
            peak = std::max(peak, sum);
    }

    const Run summary = report({log});
    QCOMPARE(summary.exitCode, 0);
    // The dump shows a snapshot of unreadable dates; the summary counts its
    // lines apart.
    const int unreadable = dump.out.startsWith("-1\t") ? 1 : 0;
    QVERIFY(summary.out.contains(
        QStringLiteral("Snapshots:         %1\n").arg(lines.size() - 1 - unreadable).toUtf8()));
    QVERIFY(summary.out.contains(QStringLiteral("Peak active users: %1,").arg(peak).toUtf8()));
}

// Answers worked out by hand from the fixtures. report-periods.log (UTC):
// alpha from Mon 03-01 22:00 (twice from 03-02 10:00), say"hi 03-01 23:30 to
// 03-02 01:00, beta 03-02 11:00-12:00 and 03-04 12:30-13:00, a server start
// on 03-04 at 12:00, nothing on 03-03. report-daylight.log (New York): a from
// 03-13 12:00 to 03-15 09:00 across the skipped hour, b from 01:30 EST to
// 03:30 EDT (one hour); then a from 11-06 12:00, b from 01:30 EDT, c from the
// second pass's 01:10 EST, b off at 05:00 EST, a and c off 11-08 09:00.
void TestReport::csvReportsOfFixtures_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");

    const QString periods = fixture("report-periods.log");
    const QString daylight = fixture("report-daylight.log");
    const QString utc = QStringLiteral("UTC");
    const QString newYork = QStringLiteral("America/New_York");

    QTest::newRow("days: open logon crosses midnight, quiet day, server start inside a day")
        << periods << utc << QStringList {"--peaks", "day"}
        << csv({"period_start,peak,peak_at,clients", "2021-03-01 00:00:00,2,2021-03-01 23:30:00,2",
                "2021-03-02 00:00:00,3,2021-03-02 11:00:00,3",
                "2021-03-03 00:00:00,2,2021-03-03 00:00:00,1",
                "2021-03-04 00:00:00,2,2021-03-04 00:00:00,2"});
    QTest::newRow("weeks start on Monday, before the range")
        << periods << utc << QStringList {"--peaks", "week", "--from", "2021-03-03"}
        << csv({"period_start,peak,peak_at,clients",
                "2021-03-01 00:00:00,2,2021-03-03 00:00:00,2"});
    QTest::newRow("months start on the 1st")
        << periods << utc << QStringList {"--peaks", "month"}
        << csv({"period_start,peak,peak_at,clients",
                "2021-03-01 00:00:00,3,2021-03-02 11:00:00,3"});
    QTest::newRow("hours: carried in mid-hour, a snapshot on the hour replaces the state")
        << periods << utc
        << QStringList {"--peaks", "hour", "--from", "2021-03-02T00:30", "--to", "2021-03-02T02:00"}
        << csv({"period_start,peak,peak_at,clients", "2021-03-02 00:00:00,2,2021-03-02 00:30:00,2",
                "2021-03-02 01:00:00,1,2021-03-02 01:00:00,1",
                "2021-03-02 02:00:00,1,2021-03-02 02:00:00,1"});
    QTest::newRow("clients: equal seat-hours by bytes, a quote needing CSV quoting")
        << periods << utc << QStringList {"--clients"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "alpha,2,2021-03-02 10:00:00,112.000,2021-03-01 22:00:00,2021-03-04 12:00:00",
                "beta,1,2021-03-02 11:00:00,1.500,2021-03-02 11:00:00,2021-03-04 13:00:00",
                "\"say\"\"hi\",1,2021-03-01 23:30:00,1.500,2021-03-01 23:30:00,"
                "2021-03-02 01:00:00"});
    QTest::newRow("clients: carried in at --from")
        << periods << utc << QStringList {"--clients", "--from", "2021-03-02"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "alpha,2,2021-03-02 10:00:00,110.000,2021-03-02 00:00:00,2021-03-04 12:00:00",
                "beta,1,2021-03-02 11:00:00,1.500,2021-03-02 11:00:00,2021-03-04 13:00:00",
                "\"say\"\"hi\",1,2021-03-02 00:00:00,1.000,2021-03-02 00:00:00,"
                "2021-03-02 01:00:00"});
    QTest::newRow("clients: still holding at --to")
        << periods << utc << QStringList {"--clients", "--to", "2021-03-02T11:30"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "alpha,2,2021-03-02 10:00:00,15.000,2021-03-01 22:00:00,2021-03-02 11:30:00",
                "\"say\"\"hi\",1,2021-03-01 23:30:00,1.500,2021-03-01 23:30:00,"
                "2021-03-02 01:00:00",
                "beta,1,2021-03-02 11:00:00,0.500,2021-03-02 11:00:00,2021-03-02 11:30:00"});
    QTest::newRow("series: carried-in start, then each snapshot")
        << periods << utc
        << QStringList {"--series", "--from", "2021-03-02T00:30", "--to", "2021-03-02T11:00"}
        << csv({"time,epoch,total", "2021-03-02 00:30:00,1614645000,2",
                "2021-03-02 01:00:00,1614646800,1", "2021-03-02 10:00:00,1614679200,2",
                "2021-03-02 11:00:00,1614682800,3"});
    QTest::newRow("series: unreadable date left out, range clipped to the log")
        << fixture() << utc << QStringList {"--series", "--to", "2021-03-14T09:06"}
        << csv({"time,epoch,total", "2021-03-14 09:00:00,1615712400,0",
                "2021-03-14 09:05:07,1615712707,2", "2021-03-14 09:06:00,1615712760,3"});

    // A range that starts at a recorded second starts from the state after
    // it; 10.0.0.7 logged off one of its two logons at 09:30.
    const QString basic = fixture("basic.log");
    QTest::newRow("series: a range of one recorded second")
        << basic << utc
        << QStringList {"--series", "--from", "2021-03-14T09:30", "--to", "2021-03-14T09:30"}
        << csv({"time,epoch,total", "2021-03-14 09:30:00,1615714200,2"});
    QTest::newRow("series: from the log's last moment")
        << basic << utc << QStringList {"--series", "--from", "2021-03-14T10:15"}
        << csv({"time,epoch,total", "2021-03-14 10:15:00,1615716900,0"});
    QTest::newRow("clients: a range of one recorded second")
        << basic << utc
        << QStringList {"--clients", "--from", "2021-03-14T09:30", "--to", "2021-03-14T09:30"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "10.0.0.7,1,2021-03-14 09:30:00,0.000,2021-03-14 09:30:00,2021-03-14 09:30:00",
                "192.168.1.20,1,2021-03-14 09:30:00,0.000,2021-03-14 09:30:00,"
                "2021-03-14 09:30:00"});
    QTest::newRow("peaks: a range of one recorded second")
        << basic << utc
        << QStringList {"--peaks", "hour", "--from", "2021-03-14T09:30", "--to", "2021-03-14T09:30"}
        << csv({"period_start,peak,peak_at,clients",
                "2021-03-14 09:00:00,2,2021-03-14 09:30:00,2"});

    // Lord Howe Island moves its clocks by half an hour: 02:00 becomes 02:30
    // on 2024-10-06, 02:00 becomes 01:30 on 2025-04-06. The hour 02 lasts
    // half an hour and starts at 02:30; the hour 01 of April lasts ninety
    // minutes and holds both passes of 01:30-02:00 (e logs off on the second).
    const QString lordHowe = fixture("report-lordhowe.log");
    const QString lordHoweZone = QStringLiteral("Australia/Lord_Howe");
    QTest::newRow("hours where the clocks go forward by half an hour")
        << lordHowe << lordHoweZone << QStringList {"--peaks", "hour", "--to", "2024-10-06T04:30"}
        << csv({"period_start,peak,peak_at,clients", "2024-10-06 00:00:00,0,2024-10-06 00:30:00,0",
                "2024-10-06 01:00:00,2,2024-10-06 01:45:00,2",
                "2024-10-06 02:30:00,3,2024-10-06 02:40:00,3",
                "2024-10-06 03:00:00,3,2024-10-06 03:00:00,3",
                "2024-10-06 04:00:00,0,2024-10-06 04:00:00,0"});
    QTest::newRow("hours where the clocks go back by half an hour")
        << lordHowe << lordHoweZone << QStringList {"--peaks", "hour", "--from", "2025-04-06"}
        << csv({"period_start,peak,peak_at,clients", "2025-04-06 00:00:00,0,2025-04-06 00:00:00,0",
                "2025-04-06 01:00:00,2,2025-04-06 01:40:00,2",
                "2025-04-06 02:00:00,1,2025-04-06 02:00:00,1"});

    QTest::newRow("a day of 23 hours")
        << daylight << newYork
        << QStringList {"--clients", "--from", "2021-03-14", "--to", "2021-03-15"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "a,1,2021-03-14 00:00:00,23.000,2021-03-14 00:00:00,2021-03-15 00:00:00",
                "b,1,2021-03-14 01:30:00,1.000,2021-03-14 01:30:00,2021-03-14 03:30:00"});
    QTest::newRow("a day of 25 hours")
        << daylight << newYork
        << QStringList {"--clients", "--from", "2021-11-07", "--to", "2021-11-08"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "a,1,2021-11-07 00:00:00,25.000,2021-11-07 00:00:00,2021-11-08 00:00:00",
                "c,1,2021-11-07 01:10:00,22.833,2021-11-07 01:10:00,2021-11-08 00:00:00",
                "b,1,2021-11-07 01:30:00,4.500,2021-11-07 01:30:00,2021-11-07 05:00:00"});
    QTest::newRow("days around the repeated hour")
        << daylight << newYork
        << QStringList {"--peaks", "day", "--from", "2021-11-06", "--to", "2021-11-08"}
        << csv({"period_start,peak,peak_at,clients", "2021-11-06 00:00:00,1,2021-11-06 12:00:00,1",
                "2021-11-07 00:00:00,3,2021-11-07 01:10:00,3",
                "2021-11-08 00:00:00,2,2021-11-08 00:00:00,2"});
    // The same --to in the repeated hour is its first pass (EDT), whatever
    // --from converted before it.
    const QByteArray firstPass = csv({"time,epoch,total", "2021-11-07 01:00:00,1636261200,1",
                                      "2021-11-07 01:30:00,1636263000,2"});
    QTest::newRow("--from and --to in the repeated hour")
        << daylight << newYork
        << QStringList {"--series", "--from", "2021-11-07T01:00", "--to", "2021-11-07T01:45"}
        << firstPass;
    QTest::newRow("--to in the repeated hour after a winter --from")
        << daylight << newYork
        << QStringList {"--series", "--from", "2021-11-06T23:00", "--to", "2021-11-07T01:45"}
        << csv({"time,epoch,total", "2021-11-06 23:00:00,1636254000,1",
                "2021-11-07 01:30:00,1636263000,2"});
    QTest::newRow("--from in the skipped hour reads as standard time")
        << daylight << newYork
        << QStringList {"--series", "--from", "2021-03-14T02:30", "--to", "2021-03-14T04:00"}
        << csv({"time,epoch,total", "2021-03-14 03:30:00,1615707000,1"});
}

void TestReport::csvReportsOfFixtures()
{
    QFETCH(QString, log);
    QFETCH(QString, zone);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);

    const Run run = report(QStringList {"--csv"} + arguments + QStringList {log}, QString(), zone);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
    QVERIFY(run.err.isEmpty());
}

void TestReport::textReportsAreAlignedTables_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("peaks") << QStringList {"--peaks", "day", "--to", "2021-03-02"}
                           << QByteArray(
                                  "Period start         Peak  First at peak        Clients\n"
                                  "2021-03-01 00:00:00     2  2021-03-01 23:30:00        2\n"
                                  "2021-03-02 00:00:00     2  2021-03-02 00:00:00        2\n");
    QTest::newRow("clients")
        << QStringList {"--clients", "--to", "2021-03-01T23:45"}
        << QByteArray(
               "Client  Peak  First at peak        Seat-hours  First seen           Last seen\n"
               "alpha      1  2021-03-01 22:00:00       1.750  2021-03-01 22:00:00  2021-03-01 "
               "23:45:00\n"
               "say\"hi     1  2021-03-01 23:30:00       0.250  2021-03-01 23:30:00  2021-03-01 "
               "23:45:00\n");
    QTest::newRow("series") << QStringList {"--series", "--to", "2021-03-02T01:00"}
                            << QByteArray("Time                      Epoch  Total\n"
                                          "2021-03-01 22:00:00  1614636000      1\n"
                                          "2021-03-01 23:30:00  1614641400      2\n"
                                          "2021-03-02 01:00:00  1614646800      1\n");
}

void TestReport::textReportsAreAlignedTables()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);

    const Run run = report(arguments + QStringList {fixture("report-periods.log")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
}

void TestReport::summaryCountsSeatsAndUnreadableDates_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");

    const QString periods = fixture("report-periods.log");
    // The range is 63 hours long.
    QTest::newRow("two seats, exceeded within one stretch")
        << periods << QStringList {"--seats", "2"}
        << QStringList {"At or above 2:     51.500 hours, 81.7 % of the range; reached 2 times",
                        "Unreadable dates:  0 lines", "Clients seen:      3"};
    QTest::newRow("three seats, exactly reached")
        << periods << QStringList {"--seats", "3"}
        << QStringList {"At or above 3:     1.000 hours, 1.6 % of the range; reached 1 time",
                        "Peak active users: 3, first reached 2021-03-02 11:00:00 (1614682800)"};
    QTest::newRow("four seats, never reached")
        << periods << QStringList {"--seats", "4"}
        << QStringList {"At or above 4:     0.000 hours, 0.0 % of the range; reached 0 times"};
    QTest::newRow("already at or above when the range starts")
        << periods
        << QStringList {"--seats", "2", "--from", "2021-03-02T00:30", "--to", "2021-03-02T10:30"}
        << QStringList {"At or above 2:     1.000 hours, 10.0 % of the range; reached 2 times",
                        "First moment:      2021-03-02 00:30:00 (1614645000)",
                        "Snapshots:         2"};
    QTest::newRow("unreadable dates counted")
        << fixture() << QStringList {"--seats", "6"}
        << QStringList {"Unreadable dates:  1 line", "Snapshots:         9",
                        "At or above 6:     0.150 hours, 0.8 % of the range; reached 1 time"};
    QTest::newRow("a range of one recorded second")
        << fixture("basic.log")
        << QStringList {"--seats", "3", "--from", "2021-03-14T09:30", "--to", "2021-03-14T09:30"}
        << QStringList {"Peak active users: 2, first reached 2021-03-14 09:30:00 (1615714200)",
                        "At or above 3:     0.000 hours, 0.0 % of the range; reached 0 times",
                        "Snapshots:         1"};
}

void TestReport::summaryCountsSeatsAndUnreadableDates()
{
    QFETCH(QString, log);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);

    const Run run = report(arguments + QStringList {log});
    QCOMPARE(run.exitCode, 0);
    const QStringList out = QString::fromUtf8(run.out).split('\n');
    for (const QString &line : lines)
        QVERIFY2(out.contains(line),
                 qPrintable(line + QStringLiteral("\nnot in\n") + QString::fromUtf8(run.out)));
}

void TestReport::rangeWithoutDataPrintsHeaderOrSaysSo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");

    const QStringList after {"--from", "2030-01-01"};
    QTest::newRow("peaks csv") << QStringList {"--peaks", "day", "--csv"} + after
                               << csv({"period_start,peak,peak_at,clients"});
    QTest::newRow("clients csv") << QStringList {"--clients", "--csv"} + after
                                 << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen"});
    QTest::newRow("series csv, before the log")
        << QStringList {"--series", "--csv", "--to", "2021-03-13"} << csv({"time,epoch,total"});
    QTest::newRow("peaks text") << QStringList {"--peaks", "week"} + after
                                << QByteArray("No readable moment in the range.\n");
    QTest::newRow("series text") << QStringList {"--series"} + after
                                 << QByteArray("No readable moment in the range.\n");
}

void TestReport::rangeWithoutDataPrintsHeaderOrSaysSo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);

    const Run run = report(arguments + QStringList {fixture()});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
}

void TestReport::logNameIsTakenAsBytes()
{
    // A name that is not UTF-8 cannot pass through QProcess's QStrings; a
    // shell hands the tool the raw bytes.
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QByteArray name = QFile::encodeName(directory.path()) + "/caf\xe9-\xff.log";
    QFile source(fixture());
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray text = source.readAll();
    FILE *file = std::fopen(name.constData(), "wb");
    QVERIFY(file);
    QCOMPARE(std::fwrite(text.data(), 1, size_t(text.size()), file), size_t(text.size()));
    std::fclose(file);

    const Run run
        = runTool(QStringLiteral("/bin/sh"),
                  {"-c", "exec \"$0\" --snapshots \"$(printf '%s/caf\\351-\\377.log' \"$1\")\"",
                   QStringLiteral(QUILLRUN_REPORT), directory.path()});
    ::unlink(name.constData());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, joined(0, 10));
}

void TestReport::helpNamesModesAndColumnsButNoHelpAll()
{
    const Run run = report({"--help"});
    QCOMPARE(run.exitCode, 0);
    for (const char *word :
         {"--peaks", "--clients", "--series", "--csv", "--seats",
          "period_start,peak,peak_at,clients",
          "client,peak,peak_at,seat_hours,first_seen,last_seen", "time,epoch,total"})
        QVERIFY2(run.out.contains(word), word);
    QVERIFY(!run.out.contains("help-all"));
}

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
