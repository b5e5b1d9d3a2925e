#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runTool(const QString &program, const QStringList &arguments,
            const QString &workingDirectory = QString())
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

Run report(const QStringList &arguments, const QString &workingDirectory = QString())
{
    return runTool(QStringLiteral(QUILLRUN_REPORT), arguments, workingDirectory);
}

QString fixture()
{
    return QStringLiteral(QUILLRUN_TEST_DATA "/report-basic.log");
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
    QVERIFY2(out.contains("First moment:      unreadable date (-1)\n"), qPrintable(out));
    QVERIFY2(out.contains("Last moment:       2021-03-15 03:00:00 (1615777200)\n"),
             qPrintable(out));
    QVERIFY2(out.contains("Snapshots:         10\n"), qPrintable(out));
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

    QTest::newRow("missing") << QStringLiteral(QUILLRUN_TEST_DATA "/report-no-such.log");
    QTest::newRow("directory") << QStringLiteral(QUILLRUN_TEST_DATA);
}

void TestReport::unreadableLogExitsOne()
{
    QFETCH(QString, path);

    const Run run = report({"--snapshots", path});
    QCOMPARE(run.exitCode, 1);
    // The model's own note, and nothing else.
    QCOMPARE(run.out, "could not open " + path.toUtf8() + '\n');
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
        peak = std::max(peak, sum);
    }

    const Run summary = report({log});
    QCOMPARE(summary.exitCode, 0);
    QVERIFY(summary.out.contains(
        QStringLiteral("Snapshots:         %1\n").arg(lines.size() - 1).toUtf8()));
    QVERIFY(summary.out.contains(QStringLiteral("Peak active users: %1,").arg(peak).toUtf8()));
}

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
