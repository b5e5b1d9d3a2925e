/*
 * Runs the report executable and the log simulator as child processes and checks their standard
 * output, standard error and exit status, the logs coming from the shared test data or written
 * into temporary directories. Run and runTool capture one finished process; csv, joined and
 * basicSnapshots build expected text worked out by hand, while htmlTable, csvRecords and csvRows
 * parse outputs back into cells. Many tests compare one output mode with another, such as HTML
 * against CSV, JSON against text, one thread against four, or a piped log against a file, rather
 * than against fixed text. Each private slot is a QtTest case, and a slot ending in _data feeds
 * rows to the case of the same name.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <unistd.h>
#include <zlib.h>

namespace {

// What one run of a tool left behind; the defaults stand for a run that never finished normally.
struct Run
{
    // Stays -1 when the process timed out or did not exit normally, so any test expecting 0, 1 or
    // 2 fails on such a run, and out and err stay empty.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts program with arguments and blocks until it ends. An empty workingDirectory keeps the
// test's own, and an empty zone keeps the inherited environment unchanged, TZ included.
Run runTool(const QString &program, const QStringList &arguments,
            const QString &workingDirectory = QString(), const QString &zone = QString())
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    // Only a copy of the system environment is changed, so TZ applies to this child alone and
    // later runs without a zone see the test's own TZ again.
    if (!zone.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), zone);
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    Run run;
    // A limit of two minutes; a run that takes longer, or crashes, gives back a Run with exit code
    // -1 instead of blocking the whole test.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    // Both channels are read only after the process has finished, each as one block.
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The report tool's path comes from the build through QUILLRUN_REPORT, so the tests run against
// the binary the build made.
Run report(const QStringList &arguments, const QString &workingDirectory = QString(),
           const QString &zone = QString())
{
    return runTool(QStringLiteral(QUILLRUN_REPORT), arguments, workingDirectory, zone);
}

// A path under the test data directory named by QUILLRUN_TEST_DATA; with no name given it is the
// basic fixture whose snapshots are listed below.
QString fixture(const char *name = "report-basic.log")
{
    return QStringLiteral(QUILLRUN_TEST_DATA "/") + QLatin1String(name);
}

// CSV records end in CR LF.
QByteArray csv(const QList<QByteArray> &records)
{
    // Every record, the last included, is followed by CR LF, so csv({"a"}) is "a\r\n" and an empty
    // list gives empty bytes.
    QByteArray text;
    for (const QByteArray &record : records)
        text += record + "\r\n";
    return text;
}

// Every snapshot of report-basic.log (UTC), worked out by hand from the log.
// Its line with an unreadable date lies at 09:06:00 and changes nothing.
const QList<QByteArray> basicSnapshots = {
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

// report-basic.log has one line in twelve that is not understood; every
// report of it warns, and says nothing else on standard error but that a
// range misses the log.
bool onlyTheWarning(const QByteArray &err)
{
    // Splitting text that ends in a line feed leaves an empty last piece; taking it off checks
    // that ending and leaves only whole lines. Empty err gives one empty piece and passes with no
    // lines.
    QList<QByteArray> lines = err.split('\n');
    if (lines.takeLast() != QByteArray())
        return false;
    // Each line must carry the warning prefix and be either the lines-not-understood warning,
    // which quotes the fixture's checkpoint text, or the warning that the range misses the log.
    for (const QByteArray &line : lines) {
        if (!line.startsWith("quillrun-report: warning: ")
            || !(line.contains("License usage checkpoint")
                 || line.contains("the range misses the log")))
            return false;
    }
    // At most one warning of each kind may appear, so a third line of any sort fails.
    return lines.size() <= 2;
}

// True only when the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes bytes as one gzip file at the default compression level, for tests that read compressed
// members of a rotated set.
bool writeGzip(const QString &path, const QByteArray &bytes)
{
    gzFile file = gzopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    // gzwrite returns the count of uncompressed bytes taken, so comparing it with the size catches
    // a short write; empty input gives 0 and still counts as written.
    const bool written = gzwrite(file, bytes.constData(), unsigned(bytes.size())) == bytes.size();
    // gzclose flushes what is still buffered, so the result holds only if closing also succeeds.
    return gzclose(file) == Z_OK && written;
}

// An unreadable file gives empty bytes, which a test cannot tell apart from an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Concatenates count lines of basicSnapshots from index first; joined(2, 3) is the three snapshots
// at 09:06:00, 09:10:00 and 09:10:30 (epochs 1615712760, 1615713000 and 1615713030).
QByteArray joined(int first, int count)
{
    QByteArray text;
    for (int i = first; i < first + count; ++i)
        text += basicSnapshots.at(i);
    return text;
}

} // namespace

// QtTest pairs each _data slot with its case by name, so the order of the declarations below does
// not decide which rows feed which test.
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
    void linesNotUnderstoodAreCountedAndWarnedOf_data();
    void linesNotUnderstoodAreCountedAndWarnedOf();
    void firstLineNotUnderstoodIsNamedInItsFile_data();
    void firstLineNotUnderstoodIsNamedInItsFile();
    void zoneOptionReadsAsTZDoes_data();
    void zoneOptionReadsAsTZDoes();
    void logSplitInThreeFilesIsTheWholeLog();
    void rotatedSetReadsAlikeOnOneThreadOrMore();
    void versionNamesTheTool();
    void awkwardLogsGiveTheTrueAnswer_data();
    void awkwardLogsGiveTheTrueAnswer();
    void rotatedSetIsReadOldestFirst_data();
    void jsonSummaryHoldsTheTextFigures_data();
    void jsonSummaryHoldsTheTextFigures();
    void jsonTablesHoldTheCsvRows_data();
    void jsonTablesHoldTheCsvRows();
    void sessionsFollowEachLogon();
    void groupsAddUpTheirClients();
    void rotatedSetIsReadOldestFirst();
    void htmlTablesCarryTheTextModesNumbers_data();
    void htmlTablesCarryTheTextModesNumbers();
    void htmlOfRangeWithoutDataSaysSo();
    void workingHoursCountOnlyTheirSeconds_data();
    void workingHoursCountOnlyTheirSeconds();
    void pipedLogReadsAsTheFileDoes_data();
    void pipedLogReadsAsTheFileDoes();
    void namesAreShownAlikeInEveryOutput_data();
    void namesAreShownAlikeInEveryOutput();
    void namesThatDifferNeverLookAlike();
    void longNamesAreCutInTablesAndKeptWholeInData();
};

void TestReport::snapshotsAreDumpedByteForByte_data()
{
    QTest::addColumn<QStringList>("range");
    QTest::addColumn<QByteArray>("expected");

    // With no range the dump is all nine snapshots, including the one at 03:00 on the next day.
    QTest::newRow("whole log") << QStringList() << joined(0, 9);
    // 09:06 and 09:10:30 both fall on recorded seconds and both are kept, giving indexes 2 to 4.
    QTest::newRow("both bounds inclusive")
        << QStringList {"--from", "2021-03-14T09:06", "--to", "2021-03-14T09:10:30"}
        << joined(2, 3);
    QTest::newRow("from a date") << QStringList {"--from", "2021-03-15"} << joined(8, 1);
    // The unreadable line is placed at 09:06:00 of the 14th, so a --to on the 13th, before the
    // log's first moment, dumps nothing.
    QTest::newRow("an unreadable date lies at the moment before it")
        << QStringList {"--to", "2021-03-13"} << QByteArray();
    // --to 2021-03-14 reaches through 23:59:59 of that day, so 09:20 and 09:30 are in and the
    // snapshot at 03:00 on the 15th is out.
    QTest::newRow("a date alone in --to is the end of that day")
        << QStringList {"--from", "2021-03-14T09:20", "--to", "2021-03-14"} << joined(6, 2);
    // The last day a date can name still parses, and its end lies after every snapshot, so the
    // whole log comes back.
    QTest::newRow("a date alone in --to on the last day a date can name")
        << QStringList {"--to", "9999-12-31"} << joined(0, 9);
    // A --to on the exact second 09:05:07 keeps the snapshot recorded at that second.
    QTest::newRow("to a second") << QStringList {"--to", "2021-03-14T09:05:07"} << joined(0, 2);
    QTest::newRow("nothing in range prints nothing")
        << QStringList {"--from", "2021-03-16"} << QByteArray();
}

void TestReport::snapshotsAreDumpedByteForByte()
{
    QFETCH(QStringList, range);
    QFETCH(QByteArray, expected);

    // --snapshots goes first and the fixture last, the range options in between.
    const Run run = report(QStringList {"--snapshots"} + range + QStringList {fixture()});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
    // The only text allowed on standard error is the fixture's known warning.
    QVERIFY2(onlyTheWarning(run.err), run.err.constData());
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

    // With a different log sitting at that default place, the fixture's dump must still be exactly
    // its own nine snapshots.
    const Run withDefault = report({"--snapshots", fixture()}, directory.path());
    QCOMPARE(withDefault.exitCode, 0);
    QCOMPARE(withDefault.out, joined(0, 9));

    // A relative log name is resolved from the child's working directory, which runTool sets, so
    // the default place can also be read on purpose.
    const Run relative
        = report({"--snapshots", "BrennmoorServer/BrennmoorServer.log"}, directory.path());
    QCOMPARE(relative.exitCode, 0);
    // The one logon in that file gives one snapshot with a total of 1 held by 1.2.3.4.
    QCOMPARE(relative.out, QByteArray("1577872800\t1\t1.2.3.4=1\n"));
}

void TestReport::summaryNamesExtremesPeakAndTopClients()
{
    // No mode option gives the text summary of the whole fixture.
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
    // 6 is the highest total in basicSnapshots, first reached at 09:11:00 when é-host logs on.
    QVERIFY2(out.contains("Peak active users: 6, first reached 2021-03-14 09:11:00 (1615713060)\n"),
             qPrintable(out));

    // Highest own peak first; equal peaks in the order they were first reached.
    const QString table = out.section(QStringLiteral("Highest own peaks:\n"), 1);
    QStringList clients;
    QStringList peaks;
    // mid(1) skips the table's header line; each row's first two space-separated words are taken
    // as client and peak, which holds because no fixture name contains a space.
    for (const QString &line : table.split('\n', Qt::SkipEmptyParts).mid(1)) {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        clients << words.value(0);
        peaks << words.value(1);
    }
    QCOMPARE(
        clients,
        QStringList({"192.168.1.20", "10.0.0.9", "Zeta", "alpha", QString::fromUtf8("é-host")}));
    QCOMPARE(peaks, QStringList({"2", "1", "1", "1", "1"}));

    // From 09:20 the snapshots at 09:20, 09:30 and 03:00 on the next day remain, three in all, and
    // the 5 carried in at 09:20 is already that range's peak.
    const Run ranged = report({"--from", "2021-03-14T09:20", fixture()});
    QCOMPARE(ranged.exitCode, 0);
    QVERIFY(ranged.out.contains("Snapshots:         3\n"));
    QVERIFY(ranged.out.contains("Peak active users: 5, first reached 2021-03-14 09:20:00"));
}

void TestReport::summaryOfEmptyRange()
{
    // A range after the log still exits 0; the summary then says it holds no snapshot and leaves
    // out the peak line, as there is none.
    const Run run = report({"--from", "2030-01-01", fixture()});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains("Snapshots:         0\n"));
    QVERIFY(!run.out.contains("Peak"));
}

// Each row must end with exit 2, nothing on standard output, and a message on standard error.
void TestReport::badUsageExitsTwo_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("no log") << QStringList();
    QTest::newRow("unknown option") << QStringList {"--pie", fixture()};
    QTest::newRow("from without value") << QStringList {fixture(), "--from"};
    // Dates are checked against the calendar, so month 13 and 30 February are refused instead of
    // rolled over into a later month.
    QTest::newRow("month 13") << QStringList {"--from", "2021-13-01", fixture()};
    QTest::newRow("february 30") << QStringList {"--to", "2021-02-30", fixture()};
    QTest::newRow("american date") << QStringList {"--from", "03/14/2021", fixture()};
    // An hour of 24 is refused in a moment, while 24:00 is accepted as the end of a --hours span
    // in the working-hours tests.
    QTest::newRow("hour 24") << QStringList {"--to", "2021-03-14T24:00", fixture()};
    QTest::newRow("trailing text") << QStringList {"--to", "2021-03-14T10:00:00Zulu", fixture()};
    // A range whose start lies after its end is refused as bad usage rather than reported as
    // empty.
    QTest::newRow("from after to")
        << QStringList {"--from", "2021-03-15", "--to", "2021-03-14", fixture()};
    // --help-all is not offered, so asking for it is an unknown option.
    QTest::newRow("help-all is not offered") << QStringList {"--help-all"};
    // --csv has no summary or snapshot form; it is only accepted together with a table mode.
    QTest::newRow("csv of the summary") << QStringList {"--csv", fixture()};
    QTest::newRow("csv of the snapshots") << QStringList {"--csv", "--snapshots", fixture()};
    QTest::newRow("two modes") << QStringList {"--clients", "--series", fixture()};
    QTest::newRow("unknown period") << QStringList {"--peaks", "year", fixture()};
    QTest::newRow("no seats") << QStringList {"--seats", "0", fixture()};
    QTest::newRow("no threads") << QStringList {"--threads", "0", fixture()};
    QTest::newRow("threads not a number") << QStringList {"--threads", "all", fixture()};
    QTest::newRow("seats of a mode") << QStringList {"--seats", "3", "--clients", fixture()};
    // --tz takes only names of zones the system knows: an unknown name, a POSIX rule string and a
    // relative path are all refused.
    QTest::newRow("unknown zone") << QStringList {"--tz", "Mars/Olympus_Mons", fixture()};
    QTest::newRow("zone rule, not a name")
        << QStringList {"--tz", "EST5EDT,M3.2.0,M11.1.0", fixture()};
    QTest::newRow("zone path") << QStringList {"--tz", "../../etc/passwd", fixture()};
    // After @ the value must be digits only.
    QTest::newRow("epoch with text") << QStringList {"--from", "@16147x", fixture()};
    QTest::newRow("two planning modes")
        << QStringList {"--utilization", "--percentiles", fixture()};
    QTest::newRow("unknown heatmap layout") << QStringList {"--heatmap", "month", fixture()};
    // --mean belongs to --heatmap, and each of these rows pairs an option with a mode it does not
    // apply to.
    QTest::newRow("mean without heatmap") << QStringList {"--mean", "--utilization", fixture()};
    QTest::newRow("csv of the page") << QStringList {"--html", "-", "--csv", fixture()};
    QTest::newRow("seats of the percentiles")
        << QStringList {"--seats", "3", "--percentiles", fixture()};
    QTest::newRow("raw csv of the summary") << QStringList {"--csv-raw", fixture()};
    QTest::newRow("json and csv") << QStringList {"--json", "--csv", "--clients", fixture()};
    QTest::newRow("json of the snapshots") << QStringList {"--json", "--snapshots", fixture()};
    QTest::newRow("iso of the page") << QStringList {"--iso", "--html", "-", fixture()};
    // --by-group needs a --groups file, and grouping is refused for the series.
    QTest::newRow("by group without groups") << QStringList {"--clients", "--by-group", fixture()};
    QTest::newRow("groups of the series")
        << QStringList {"--series", "--by-group", "--groups", fixture(), fixture()};
    // The session limit must be a number of hours above zero.
    QTest::newRow("no session limit") << QStringList {"--max-session", "0", fixture()};
    QTest::newRow("session limit in words") << QStringList {"--max-session", "a day", fixture()};
    // --hours needs both ends, start before end, a length above zero, an end no later than 24:00,
    // and minutes written out.
    QTest::newRow("hours without end") << QStringList {"--hours", "08:00", fixture()};
    QTest::newRow("hours ending before start") << QStringList {"--hours", "18:00-08:00", fixture()};
    QTest::newRow("hours of no length") << QStringList {"--hours", "08:00-08:00", fixture()};
    QTest::newRow("hours past midnight") << QStringList {"--hours", "08:00-24:30", fixture()};
    QTest::newRow("hours without minutes") << QStringList {"--hours", "8-18", fixture()};
    QTest::newRow("minute 60") << QStringList {"--hours", "08:60-18:00", fixture()};
    // Day names must be known and the list may not hold an empty item or be empty.
    QTest::newRow("unknown day") << QStringList {"--days", "mon-fry", fixture()};
    QTest::newRow("empty day in list") << QStringList {"--days", "mon,,fri", fixture()};
    QTest::newRow("no days") << QStringList {"--days", "", fixture()};
    // --hours and --days are refused with the series, sessions, heatmap, page and snapshots.
    QTest::newRow("hours of the series")
        << QStringList {"--hours", "08:00-18:00", "--series", fixture()};
    QTest::newRow("days of the sessions")
        << QStringList {"--days", "mon-fri", "--sessions", fixture()};
    QTest::newRow("hours of the heatmap")
        << QStringList {"--hours", "08:00-18:00", "--heatmap", "week", fixture()};
    QTest::newRow("days of the page")
        << QStringList {"--days", "sat,sun", "--html", "-", fixture()};
    QTest::newRow("hours of the snapshots")
        << QStringList {"--hours", "08:00-18:00", "--snapshots", fixture()};
}

void TestReport::badUsageExitsTwo()
{
    QFETCH(QStringList, arguments);

    const Run run = report(arguments);
    // 2 is the status for bad usage; the summary's success is 0 and a log that cannot be read
    // gives 1.
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY(run.err.startsWith("quillrun-report: "));
}

void TestReport::unreadableLogExitsOne_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    // A name in the test data directory that has no file.
    const QString missing = QStringLiteral(QUILLRUN_TEST_DATA "/report-no-such.log");
    const QByteArray notThere = ": No such file or directory\n";
    QTest::newRow("missing") << QStringList {"--snapshots", missing}
                             << "quillrun-report: could not open " + missing.toUtf8() + notThere;
    QTest::newRow("missing, CSV asked for")
        << QStringList {"--peaks", "day", "--csv", "/nonexistent"}
        << "quillrun-report: could not open /nonexistent" + notThere;
    QTest::newRow("directory") << QStringList {"--snapshots", QStringLiteral(QUILLRUN_TEST_DATA)}
                               << QByteArray("quillrun-report: could not open " QUILLRUN_TEST_DATA
                                             ": Is a directory\n");
    // An empty log name leaves nothing between "could not open " and the reason.
    QTest::newRow("empty name, summary")
        << QStringList {QString()} << "quillrun-report: could not open " + notThere;
    QTest::newRow("empty name, series") << QStringList {"--series", "--csv", QString()}
                                        << "quillrun-report: could not open " + notThere;
    // When the middle one of three files is missing, the message names only that file.
    QTest::newRow("the second of three files missing")
        << QStringList {"--series", fixture(), missing, fixture("report-periods.log")}
        << "quillrun-report: could not open " + missing.toUtf8() + notThere;
    // The report names the file and the reason the compressed data could not be inflated.
    QTest::newRow("a compressed file that is not")
        << QStringList {fixture("report-periods.log"), fixture("report-not-gzip.log.gz")}
        << QByteArray(
               "quillrun-report: could not read " QUILLRUN_TEST_DATA
               "/report-not-gzip.log.gz: damaged compressed data: unknown compression method\n");
    QTest::newRow("a compressed file cut short")
        << QStringList {"--peaks", "day", "--csv", fixture("report-cut-short.log.gz")}
        << QByteArray("quillrun-report: could not read " QUILLRUN_TEST_DATA
                      "/report-cut-short.log.gz: damaged compressed data: unexpected end of "
                      "file\n");
    // A log without any server event is a failure with exit 1, not an empty report.
    QTest::newRow("empty log, summary")
        << QStringList {fixture("empty.log")}
        << "quillrun-report: " + fixture("empty.log").toUtf8() + " holds no server event\n";
    QTest::newRow("empty log, peaks")
        << QStringList {"--peaks", "day", fixture("empty.log")}
        << "quillrun-report: " + fixture("empty.log").toUtf8() + " holds no server event\n";
    // With several files, the message lists all of them joined by ", " and says "hold" instead of
    // "holds".
    QTest::newRow("no server event in two files")
        << QStringList {fixture("no-events.log"), fixture("empty.log")}
        << "quillrun-report: " + fixture("no-events.log").toUtf8() + ", "
            + fixture("empty.log").toUtf8() + " hold no server event\n";
    // A page that cannot be written is also exit 1, with the path and the system's reason.
    QTest::newRow("a page that cannot be written")
        << QStringList {"--html", "/nonexistent/page.html", fixture("report-periods.log")}
        << QByteArray("quillrun-report: cannot write /nonexistent/page.html: No such file or "
                      "directory\n");
}

void TestReport::unreadableLogExitsOne()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);

    const Run run = report(arguments);
    // 1 is the status for a log that could not be read or a page that could not be written.
    QCOMPARE(run.exitCode, 1);
    // Standard output holds the report or nothing; every message goes to
    // standard error, with its reason.
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, message);
}

void TestReport::dumpOfGeneratedLogIsConsistent()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString log = directory.filePath(QStringLiteral("generated.log"));
    // The fixed seed makes the generated log the same on every run, so the line count checked
    // below does not vary.
    const Run simlog = runTool(QStringLiteral(QUILLRUN_SIMLOG),
                               {"--clients", "25", "--days", "10", "--seed", "3", "--end",
                                "2021-05-20T18:00", "--out", log});
    QCOMPARE(simlog.exitCode, 0);

    const Run dump = report({"--snapshots", log});
    QCOMPARE(dump.exitCode, 0);
    // The dump ends in a line feed, so the last piece of the split is empty and is left out of the
    // loop below.
    const QList<QByteArray> lines = dump.out.split('\n');
    QVERIFY(lines.size() > 500);
    QVERIFY(lines.last().isEmpty());

    // Starts below any epoch so the first snapshot, even one at -1, passes the strictly increasing
    // check.
    long long previous = std::numeric_limits<long long>::min();
    int peak = 0;
    // Each dump line is epoch, tab, total, tab, client=count items joined by semicolons; an empty
    // client list is allowed for a total of 0.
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
            // Client names must come in strictly increasing byte order, which also rules out a
            // name appearing twice in one snapshot.
            QVERIFY(lastClient.isEmpty() || lastClient < pair[0]);
            lastClient = pair[0];
            QVERIFY(pair[1].toInt() >= 1);
            sum += pair[1].toInt();
        }
        // The total column must equal the sum of the client counts, so a dropped or doubled client
        // shows here.
        QCOMPARE(columns[1].toInt(), sum);
        // -1 is the time the dump gives the snapshot of unreadable dates, so that snapshot is left
        // out of the peak the summary is checked against.
        if (time != -1)
            peak = std::max(peak, sum);
    }

    const Run summary = report({log});
    QCOMPARE(summary.exitCode, 0);
    // The dump shows a snapshot of unreadable dates; the summary counts its
    // lines apart.
    const int unreadable = dump.out.startsWith("-1\t") ? 1 : 0;
    // Snapshot lines are the split pieces less the empty last one, less one more when the dump
    // begins with the -1 snapshot; 601 pieces beginning with -1 would mean 599 snapshots.
    QVERIFY(summary.out.contains(
        QStringLiteral("Snapshots:         %1\n").arg(lines.size() - 1 - unreadable).toUtf8()));
    QVERIFY(summary.out.contains(QStringLiteral("Peak active users: %1,").arg(peak).toUtf8()));
}

// Answers worked out by hand from the fixtures. report-periods.log (UTC):
// alpha from Mon 03-01 22:00 (twice from 03-02 10:00), say"hi 03-01 23:30 to
// 03-02 01:00, beta 03-02 11:00-12:00 and 03-04 12:30-13:00, a server start
// on 03-04 at 12:00, nothing on 03-03. report-daylight.log (New York): a from
// 03-13 12:00 to 03-15 09:00 across the skipped hour, b from 01:30 EST to
// 03:30 EDT (one hour); then a from 11-06 12:00, b from 01:45 EDT, c from the
// second pass's 01:05 EST, b off at 05:00 EST, a and c off 11-08 09:00.
void TestReport::csvReportsOfFixtures_data()
{
    // Each row names a log, the zone set as TZ for the child, the mode's arguments, and the exact
    // CSV expected.
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");

    const QString periods = fixture("report-periods.log");
    const QString daylight = fixture("report-daylight.log");
    const QString utc = QStringLiteral("UTC");
    const QString newYork = QStringLiteral("America/New_York");

    // 03-01: alpha and then say"hi make 2 at 23:30. 03-02: alpha's second logon at 10:00 and beta
    // at 11:00 make 3. 03-03 is quiet, so its peak is the 2 carried in at midnight. On 03-04
    // alpha's two logons are carried in and beta logs on after the server start, so two clients
    // are seen.
    QTest::newRow("days: open logon crosses midnight, quiet day, server start inside a day")
        << periods << utc << QStringList {"--peaks", "day"}
        << csv({"period_start,peak,peak_at,clients", "2021-03-01 00:00:00,2,2021-03-01 23:30:00,2",
                "2021-03-02 00:00:00,3,2021-03-02 11:00:00,3",
                "2021-03-03 00:00:00,2,2021-03-03 00:00:00,1",
                "2021-03-04 00:00:00,2,2021-03-04 00:00:00,2"});
    // The only week row starts on Monday 03-01, before the range's start on 03-03, but its peak is
    // measured from the range's start.
    QTest::newRow("weeks start on Monday, before the range")
        << periods << utc << QStringList {"--peaks", "week", "--from", "2021-03-03"}
        << csv({"period_start,peak,peak_at,clients",
                "2021-03-01 00:00:00,2,2021-03-03 00:00:00,2"});
    QTest::newRow("months start on the 1st")
        << periods << utc << QStringList {"--peaks", "month"}
        << csv({"period_start,peak,peak_at,clients",
                "2021-03-01 00:00:00,3,2021-03-02 11:00:00,3"});
    // At 00:30 alpha and say"hi are carried in; say"hi's logoff at 01:00 lands on the hour, so
    // that hour's peak is the 1 left after it.
    QTest::newRow("hours: carried in mid-hour, a snapshot on the hour replaces the state")
        << periods << utc
        << QStringList {"--peaks", "hour", "--from", "2021-03-02T00:30", "--to", "2021-03-02T02:00"}
        << csv({"period_start,peak,peak_at,clients", "2021-03-02 00:00:00,2,2021-03-02 00:30:00,2",
                "2021-03-02 01:00:00,1,2021-03-02 01:00:00,1",
                "2021-03-02 02:00:00,1,2021-03-02 02:00:00,1"});
    // 63 hours: 0.5 at 0 seats, 11 at 1, 50.5 at 2, 1 at 3; a server start
    // drops to 0 and a logon after it reaches 1 a second time.
    QTest::newRow("utilization: hours, share and times reached per seat")
        << periods << utc << QStringList {"--utilization"}
        << csv({"seats,hours_at_or_above,share,times_reached", "1,62.500,0.992063,2",
                "2,51.500,0.817460,2", "3,1.000,0.015873,1"});
    // Shares are hours over the range's length: here 10 hours, so 1.000 and 0.100; above, the
    // whole 63 hours give 62.5 / 63 = 0.992063. Two seats are reached twice, once carried in at
    // 00:30 and again at 10:00.
    QTest::newRow("utilization: carried in at --from counts as reached once")
        << periods << utc
        << QStringList {"--utilization", "--from", "2021-03-02T00:30", "--to", "2021-03-02T10:30"}
        << csv({"seats,hours_at_or_above,share,times_reached", "1,10.000,1.000000,1",
                "2,1.000,0.100000,2"});
    // Cumulative hours at or below a level: 11.5 of 63 (18.3 %) for 1 and 62 of 63 (98.4 %) for 2;
    // every share up to 95 needs 2, while 99 and 99.9 need 3.
    QTest::newRow("percentiles: time-weighted, at most k for at least the share")
        << periods << utc << QStringList {"--percentiles"}
        << csv({"percentile,seats", "50,2", "90,2", "95,2", "99,3", "99.9,3"});
    // A range of a single second holds only the 3 active at 11:00, so every percentile is 3.
    QTest::newRow("percentiles: a range of one moment is its total")
        << periods << utc
        << QStringList {"--percentiles", "--from", "2021-03-02T11:00", "--to", "2021-03-02T11:00"}
        << csv({"percentile,seats", "50,3", "90,3", "95,3", "99,3", "99.9,3"});
    // A step on the hour replaces the state in that hour; the range ends at
    // 13:00, an hour holding only its last moment.
    QTest::newRow("heatmap day: peaks, hours outside the range empty")
        << periods << utc << QStringList {"--heatmap", "day"}
        << csv({"date,h00,h01,h02,h03,h04,h05,h06,h07,h08,h09,h10,h11,h12,h13,h14,h15,h16,h17,"
                "h18,h19,h20,h21,h22,h23",
                "2021-03-01,,,,,,,,,,,,,,,,,,,,,,,1,2",
                "2021-03-02,2,1,1,1,1,1,1,1,1,1,2,3,2,2,2,2,2,2,2,2,2,2,2,2",
                "2021-03-03,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2",
                "2021-03-04,2,2,2,2,2,2,2,2,2,2,2,2,1,0,,,,,,,,,,"});
    // Monday 23:00-24:00 is half an hour at 1 and half an hour at 2, a mean of 1.50; Tuesday's 01
    // and 02 are 1.00 because say"hi logged off at 01:00; hour 02 ends at the range's 02:30.
    QTest::newRow("heatmap week: means, Monday first, weekdays without data empty")
        << periods << utc << QStringList {"--heatmap",        "week", "--mean",          "--from",
                                          "2021-03-01T23:00", "--to", "2021-03-02T02:30"}
        << csv({"weekday,h00,h01,h02,h03,h04,h05,h06,h07,h08,h09,h10,h11,h12,h13,h14,h15,h16,"
                "h17,h18,h19,h20,h21,h22,h23",
                "Monday,,,,,,,,,,,,,,,,,,,,,,,,1.50", "Tuesday,2.00,1.00,1.00,,,,,,,,,,,,,,,,,,,,,",
                "Wednesday,,,,,,,,,,,,,,,,,,,,,,,,", "Thursday,,,,,,,,,,,,,,,,,,,,,,,,",
                "Friday,,,,,,,,,,,,,,,,,,,,,,,,", "Saturday,,,,,,,,,,,,,,,,,,,,,,,,",
                "Sunday,,,,,,,,,,,,,,,,,,,,,,,,"});
    // alpha's 112 seat-hours: 12 hours at one logon to 03-02 10:00, then 50 hours at two to the
    // server start, 12 + 100. beta and say"hi tie at 1.500 and come in byte order; a field holding
    // a quote is wrapped in quotes with the quote doubled.
    QTest::newRow("clients: equal seat-hours by bytes, a quote needing CSV quoting")
        << periods << utc << QStringList {"--clients"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "alpha,2,2021-03-02 10:00:00,112.000,2021-03-01 22:00:00,2021-03-04 12:00:00",
                "beta,1,2021-03-02 11:00:00,1.500,2021-03-02 11:00:00,2021-03-04 13:00:00",
                "\"say\"\"hi\",1,2021-03-01 23:30:00,1.500,2021-03-01 23:30:00,"
                "2021-03-02 01:00:00"});
    // From 03-02 midnight alpha has 10 hours at one and 50 at two, 110 in all; say"hi's first_seen
    // becomes the range's start.
    QTest::newRow("clients: carried in at --from")
        << periods << utc << QStringList {"--clients", "--from", "2021-03-02"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "alpha,2,2021-03-02 10:00:00,110.000,2021-03-02 00:00:00,2021-03-04 12:00:00",
                "beta,1,2021-03-02 11:00:00,1.500,2021-03-02 11:00:00,2021-03-04 13:00:00",
                "\"say\"\"hi\",1,2021-03-02 00:00:00,1.000,2021-03-02 00:00:00,"
                "2021-03-02 01:00:00"});
    // Cut at 11:30: alpha 12 + 2 × 1.5 = 15 seat-hours; say"hi's 1.5 now ranks ahead of beta's
    // 0.5, since rows go by seat-hours first.
    QTest::newRow("clients: still holding at --to")
        << periods << utc << QStringList {"--clients", "--to", "2021-03-02T11:30"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "alpha,2,2021-03-02 10:00:00,15.000,2021-03-01 22:00:00,2021-03-02 11:30:00",
                "\"say\"\"hi\",1,2021-03-01 23:30:00,1.500,2021-03-01 23:30:00,"
                "2021-03-02 01:00:00",
                "beta,1,2021-03-02 11:00:00,0.500,2021-03-02 11:00:00,2021-03-02 11:30:00"});
    // The first row is the total carried in at the range's start, then one row for each recorded
    // change inside the range.
    QTest::newRow("series: carried-in start, then each snapshot")
        << periods << utc
        << QStringList {"--series", "--from", "2021-03-02T00:30", "--to", "2021-03-02T11:00"}
        << csv({"time,epoch,total", "2021-03-02 00:30:00,1614645000,2",
                "2021-03-02 01:00:00,1614646800,1", "2021-03-02 10:00:00,1614679200,2",
                "2021-03-02 11:00:00,1614682800,3"});
    // The unreadable line gets no row of its own, and the series starts at the log's first moment
    // rather than before it.
    QTest::newRow("series: unreadable date left out, range clipped to the log")
        << fixture() << utc << QStringList {"--series", "--to", "2021-03-14T09:06"}
        << csv({"time,epoch,total", "2021-03-14 09:00:00,1615712400,0",
                "2021-03-14 09:05:07,1615712707,2", "2021-03-14 09:06:00,1615712760,3"});

    // A range that starts at a recorded second starts from the state after
    // it; 10.0.0.7 logged off one of its two logons at 09:30.
    const QString basic = fixture("basic.log");
    // A range of one recorded second gives one row, with the state after that second's lines.
    QTest::newRow("series: a range of one recorded second")
        << basic << utc
        << QStringList {"--series", "--from", "2021-03-14T09:30", "--to", "2021-03-14T09:30"}
        << csv({"time,epoch,total", "2021-03-14 09:30:00,1615714200,2"});
    // The last moment of the log still gives a row, its total 0.
    QTest::newRow("series: from the log's last moment")
        << basic << utc << QStringList {"--series", "--from", "2021-03-14T10:15"}
        << csv({"time,epoch,total", "2021-03-14 10:15:00,1615716900,0"});
    // A range of one second gives both clients 0.000 seat-hours, first_seen and last_seen equal.
    QTest::newRow("clients: a range of one recorded second")
        << basic << utc
        << QStringList {"--clients", "--from", "2021-03-14T09:30", "--to", "2021-03-14T09:30"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "10.0.0.7,1,2021-03-14 09:30:00,0.000,2021-03-14 09:30:00,2021-03-14 09:30:00",
                "192.168.1.20,1,2021-03-14 09:30:00,0.000,2021-03-14 09:30:00,"
                "2021-03-14 09:30:00"});
    // A single-second range falls in one hour, and that hour's peak is the state at that second.
    QTest::newRow("peaks: a range of one recorded second")
        << basic << utc
        << QStringList {"--peaks", "hour", "--from", "2021-03-14T09:30", "--to", "2021-03-14T09:30"}
        << csv({"period_start,peak,peak_at,clients",
                "2021-03-14 09:00:00,2,2021-03-14 09:30:00,2"});

    // The tools' own form and seconds since the epoch name the same moments.
    QTest::newRow("series: moments as the tool writes them and as epoch seconds")
        << periods << utc
        << QStringList {"--series", "--from", "2021-03-02 00:30:00", "--to", "@1614682800"}
        << csv({"time,epoch,total", "2021-03-02 00:30:00,1614645000,2",
                "2021-03-02 01:00:00,1614646800,1", "2021-03-02 10:00:00,1614679200,2",
                "2021-03-02 11:00:00,1614682800,3"});
    // --to 2021-03-02 takes in the whole of 03-02, so that day's row with its peak at 11:00
    // appears.
    QTest::newRow("days: a date alone in --to covers that day")
        << periods << utc
        << QStringList {"--peaks", "day", "--from", "2021-03-01", "--to", "2021-03-02"}
        << csv({"period_start,peak,peak_at,clients", "2021-03-01 00:00:00,2,2021-03-01 23:30:00,2",
                "2021-03-02 00:00:00,3,2021-03-02 11:00:00,3"});

    // Seat columns by hand: at or above 2 from 03-01 23:30 to 03-02 01:00 and
    // from 03-02 10:00 to the server start on 03-04 12:00; at 3 from 11:00 to
    // 12:00 on 03-02. The rows add up to the summary's 51.500 hours, 2 times.
    QTest::newRow("days with two seats")
        << periods << utc << QStringList {"--peaks", "day", "--seats", "2"}
        << csv({"period_start,peak,peak_at,clients,hours_at_or_above,times_reached",
                "2021-03-01 00:00:00,2,2021-03-01 23:30:00,2,0.500,1",
                "2021-03-02 00:00:00,3,2021-03-02 11:00:00,3,15.000,1",
                "2021-03-03 00:00:00,2,2021-03-03 00:00:00,1,24.000,0",
                "2021-03-04 00:00:00,2,2021-03-04 00:00:00,2,12.000,0"});
    // One week row: 3 seats are held only from 11:00 to 12:00 on 03-02, one hour, reached once.
    QTest::newRow("weeks with three seats")
        << periods << utc << QStringList {"--peaks", "week", "--seats", "3"}
        << csv({"period_start,peak,peak_at,clients,hours_at_or_above,times_reached",
                "2021-03-01 00:00:00,3,2021-03-02 11:00:00,3,1.000,1"});
    // 0.500 is 00:30 to 01:00, still at 2 when the range starts, which counts as one reach; the
    // later hours stay at 1.
    QTest::newRow("hours with two seats, at or above when the range starts")
        << periods << utc
        << QStringList {"--peaks",          "hour", "--seats",         "2", "--from",
                        "2021-03-02T00:30", "--to", "2021-03-02T02:00"}
        << csv({"period_start,peak,peak_at,clients,hours_at_or_above,times_reached",
                "2021-03-02 00:00:00,2,2021-03-02 00:30:00,2,0.500,1",
                "2021-03-02 01:00:00,1,2021-03-02 01:00:00,1,0.000,0",
                "2021-03-02 02:00:00,1,2021-03-02 02:00:00,1,0.000,0"});
    // With seats given, even an empty range keeps the two extra columns in its header.
    QTest::newRow("empty range with seats keeps the seat columns")
        << periods << utc << QStringList {"--peaks", "day", "--seats", "2", "--from", "2030-01-01"}
        << csv({"period_start,peak,peak_at,clients,hours_at_or_above,times_reached"});

    // Lord Howe Island moves its clocks by half an hour: 02:00 becomes 02:30
    // on 2024-10-06, 02:00 becomes 01:30 on 2025-04-06. The hour 02 lasts
    // half an hour and starts at 02:30; the hour 01 of April lasts ninety
    // minutes and holds both passes of 01:30-02:00 (e logs off on the second).
    const QString lordHowe = fixture("report-lordhowe.log");
    // A zone whose clock changes are half an hour, where an hour row need not last sixty minutes.
    const QString lordHoweZone = QStringLiteral("Australia/Lord_Howe");
    // Clocks jump from 02:00 to 02:30, so the row after 01:00 is labelled 02:30 and no 02:00 row
    // exists.
    QTest::newRow("hours where the clocks go forward by half an hour")
        << lordHowe << lordHoweZone << QStringList {"--peaks", "hour", "--to", "2024-10-06T04:30"}
        << csv({"period_start,peak,peak_at,clients", "2024-10-06 00:00:00,0,2024-10-06 00:30:00,0",
                "2024-10-06 01:00:00,2,2024-10-06 01:45:00,2",
                "2024-10-06 02:30:00,3,2024-10-06 02:40:00,3",
                "2024-10-06 03:00:00,3,2024-10-06 03:00:00,3",
                "2024-10-06 04:00:00,0,2024-10-06 04:00:00,0"});
    // Clocks fall back from 02:00 to 01:30; the 01 row covers both passes of 01:30-02:00 and its
    // peak at 01:55 is given by clock time alone.
    QTest::newRow("hours where the clocks go back by half an hour")
        << lordHowe << lordHoweZone << QStringList {"--peaks", "hour", "--from", "2025-04-06"}
        << csv({"period_start,peak,peak_at,clients", "2025-04-06 00:00:00,0,2025-04-06 00:00:00,0",
                "2025-04-06 01:00:00,2,2025-04-06 01:55:00,2",
                "2025-04-06 02:00:00,1,2025-04-06 02:00:00,1"});
    // 1.333 hours is 80 minutes, more than a clock hour holds, possible only because the 01 row
    // spans ninety minutes; the 02 row runs to the range's end at 02:30.
    QTest::newRow("the long hour's rows add up")
        << lordHowe << lordHoweZone
        << QStringList {"--peaks",          "hour", "--seats",         "1", "--from",
                        "2025-04-06T01:00", "--to", "2025-04-06T02:30"}
        << csv({"period_start,peak,peak_at,clients,hours_at_or_above,times_reached",
                "2025-04-06 01:00:00,2,2025-04-06 01:55:00,2,1.333,1",
                "2025-04-06 02:00:00,1,2025-04-06 02:00:00,1,0.250,0"});

    // On the spring day a holds all day, yet earns only 23 seat-hours, since that local day lasts
    // 23 hours.
    QTest::newRow("a day of 23 hours")
        << daylight << newYork
        << QStringList {"--clients", "--from", "2021-03-14", "--to", "2021-03-15T00:00"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "a,1,2021-03-14 00:00:00,23.000,2021-03-14 00:00:00,2021-03-15 00:00:00",
                "b,1,2021-03-14 01:30:00,1.000,2021-03-14 01:30:00,2021-03-14 03:30:00"});
    // The autumn day lasts 25 hours. c from 01:05 EST to midnight is 22 h 55 min, 22.917; b from
    // 01:45 EDT (05:45 UTC) to 05:00 EST (10:00 UTC) is 4.250.
    QTest::newRow("a day of 25 hours")
        << daylight << newYork
        << QStringList {"--clients", "--from", "2021-11-07", "--to", "2021-11-08T00:00"}
        << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen",
                "a,1,2021-11-07 00:00:00,25.000,2021-11-07 00:00:00,2021-11-08 00:00:00",
                "c,1,2021-11-07 01:05:00,22.917,2021-11-07 01:05:00,2021-11-08 00:00:00",
                "b,1,2021-11-07 01:45:00,4.250,2021-11-07 01:45:00,2021-11-07 05:00:00"});
    // 01:05 on 11-07 is c's logon in the second pass, when a, b and c are all on for the first
    // time, so the day's peak of 3 is first reached there.
    QTest::newRow("days around the repeated hour")
        << daylight << newYork
        << QStringList {"--peaks", "day", "--from", "2021-11-06", "--to", "2021-11-08"}
        << csv({"period_start,peak,peak_at,clients", "2021-11-06 00:00:00,1,2021-11-06 12:00:00,1",
                "2021-11-07 00:00:00,3,2021-11-07 01:05:00,3",
                "2021-11-08 00:00:00,2,2021-11-08 00:00:00,2"});
    // The same --to in the repeated hour is its first pass (EDT), whatever
    // --from converted before it.
    const QByteArray firstPass = csv({"time,epoch,total", "2021-11-07 01:00:00,1636261200,1",
                                      "2021-11-07 01:45:00,1636263900,2"});
    // 1636261200 is 05:00 UTC, 01:00 EDT, and the rows stop at 01:45 EDT; c's logon at 01:05 EST
    // (1636265100) comes later in real time and is left out.
    QTest::newRow("--from and --to in the repeated hour")
        << daylight << newYork
        << QStringList {"--series", "--from", "2021-11-07T01:00", "--to", "2021-11-07T01:45"}
        << firstPass;
    // A --from on the day before the change leaves --to in the repeated hour read as its first
    // pass, ending at 1636263900 as above.
    QTest::newRow("--to in the repeated hour after a winter --from")
        << daylight << newYork
        << QStringList {"--series", "--from", "2021-11-06T23:00", "--to", "2021-11-07T01:45"}
        << csv({"time,epoch,total", "2021-11-06 23:00:00,1636254000,1",
                "2021-11-07 01:45:00,1636263900,2"});
    // With --iso each time carries its offset, so 01:45-04:00 and the later 01:05-05:00 stay apart
    // although their clock times run backward.
    QTest::newRow("--iso: the repeated hour's two passes differ by their offsets")
        << daylight << newYork << QStringList {"--series",         "--iso", "--from",
                                               "2021-11-07T00:00", "--to",  "2021-11-07T03:00"}
        << csv({"time,epoch,total", "2021-11-07T00:00:00-04:00,1636257600,1",
                "2021-11-07T01:45:00-04:00,1636263900,2",
                "2021-11-07T01:05:00-05:00,1636265100,3"});
    // 02:30 does not exist that day; read as 02:30 EST it is 07:30 UTC, 03:30 EDT (1615707000),
    // where the series begins.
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

    // --csv goes first and the log last, with TZ set to the row's zone so local times are read and
    // written in it.
    const Run run = report(QStringList {"--csv"} + arguments + QStringList {log}, QString(), zone);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
    // Standard error may hold only the basic fixture's known warning.
    QVERIFY2(onlyTheWarning(run.err), run.err.constData());
}

void TestReport::textReportsAreAlignedTables_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");

    // Columns are padded to fixed widths and separated by two spaces, with numbers right-aligned
    // under their headings.
    QTest::newRow("peaks") << QStringList {"--peaks", "day", "--to", "2021-03-02T00:00"}
                           << QByteArray(
                                  "Period start         Peak  First at peak        Clients\n"
                                  "2021-03-01 00:00:00     2  2021-03-01 23:30:00        2\n"
                                  "2021-03-02 00:00:00     2  2021-03-02 00:00:00        2\n");
    // Text tables show say"hi as it stands, without the CSV quoting.
    QTest::newRow("clients")
        << QStringList {"--clients", "--to", "2021-03-01T23:45"}
        << QByteArray(
               "Client  Peak  First at peak        Seat-hours  First seen           Last seen\n"
               "alpha      1  2021-03-01 22:00:00       1.750  2021-03-01 22:00:00  2021-03-01 "
               "23:45:00\n"
               "say\"hi     1  2021-03-01 23:30:00       0.250  2021-03-01 23:30:00  2021-03-01 "
               "23:45:00\n");
    QTest::newRow("peaks with seats")
        << QStringList {"--peaks", "day", "--seats", "2", "--to", "2021-03-02T00:00"}
        << QByteArray("Period start         Peak  First at peak        Clients  Hours at or above  "
                      "Reached\n"
                      "2021-03-01 00:00:00     2  2021-03-01 23:30:00        2              0.500  "
                      "      1\n"
                      "2021-03-02 00:00:00     2  2021-03-02 00:00:00        2              0.000  "
                      "      0\n");
    // A level above the owned seats is marked refused: with 2 owned, only the row for 3.
    QTest::newRow("utilization with seats marks the rows above")
        << QStringList {"--utilization", "--seats", "2"}
        << QByteArray("Seats  Hours at or above   Share  Reached  With 2 owned\n"
                      "    1             62.500  99.2 %        2\n"
                      "    2             51.500  81.7 %        2\n"
                      "    3              1.000   1.6 %        1  refused\n");
    // Half the time at 1 and half at 2: at most 1 for exactly 50 %.
    QTest::newRow("percentiles") << QStringList {"--percentiles", "--to", "2021-03-02T01:00"}
                                 << QByteArray("Percentile  Seats\n"
                                               "      50 %      1\n"
                                               "      90 %      2\n"
                                               "      95 %      2\n"
                                               "      99 %      2\n"
                                               "    99.9 %      2\n");
    // An hour without data is shown as "-" in the text heatmap, where CSV leaves the cell empty.
    QTest::newRow("heatmap") << QStringList {"--heatmap", "day", "--to", "2021-03-02T01:00"}
                             << QByteArray("Date        00  01  02  03  04  05  06  07  08  09  10 "
                                           " 11  12  13  14  15  16  17  18  19  20  21  22  23\n"
                                           "2021-03-01   -   -   -   -   -   -   -   -   -   -   - "
                                           "  -   -   -   -   -   -   -   -   -   -   -   1   2\n"
                                           "2021-03-02   2   1   -   -   -   -   -   -   -   -   - "
                                           "  -   -   -   -   -   -   -   -   -   -   -   -   -\n");
    // The text series has no carried-in row here because the range starts at the log's first
    // moment, 22:00 on 03-01.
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

    // Every row runs on the periods fixture with the zone the test itself runs in.
    const Run run = report(arguments + QStringList {fixture("report-periods.log")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
}

void TestReport::summaryCountsSeatsAndUnreadableDates_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");

    // Each row's lines must each appear as one whole line of the summary.
    const QString periods = fixture("report-periods.log");
    // The range is 63 hours long.
    QTest::newRow("two seats, exceeded within one stretch")
        << periods << QStringList {"--seats", "2"}
        << QStringList {"At or above 2:     51.500 hours, 81.7 % of the range; reached 2 times",
                        "Unreadable dates:  0 lines", "Clients seen:      3",
                        "Mean active users: 1.83",
                        "Percentiles:       50 %: 2, 90 %: 2, 95 %: 2, 99 %: 3, 99.9 %: 3"};
    // 3 seats are held exactly from 11:00 to 12:00, 1 hour, 1.6 % of 63; the peak line gives the
    // moment of that reach.
    QTest::newRow("three seats, exactly reached")
        << periods << QStringList {"--seats", "3"}
        << QStringList {"At or above 3:     1.000 hours, 1.6 % of the range; reached 1 time",
                        "Peak active users: 3, first reached 2021-03-02 11:00:00 (1614682800)"};
    // A level never held gives zero hours and zero reaches, and its line is still printed.
    QTest::newRow("four seats, never reached")
        << periods << QStringList {"--seats", "4"}
        << QStringList {"At or above 4:     0.000 hours, 0.0 % of the range; reached 0 times"};
    // 10 hours in range, 1 of them at or above 2: 00:30-01:00 carried in and 10:00-10:30; the
    // carried-in state counts as a reach, the one at 10:00 as another.
    QTest::newRow("already at or above when the range starts")
        << periods
        << QStringList {"--seats", "2", "--from", "2021-03-02T00:30", "--to", "2021-03-02T10:30"}
        << QStringList {"At or above 2:     1.000 hours, 10.0 % of the range; reached 2 times",
                        "First moment:      2021-03-02 00:30:00 (1614645000)",
                        "Snapshots:         2"};
    // 6 is held from 09:11 to 09:20, nine minutes, 0.150 hours; over the log's 18 hours from 09:00
    // to 03:00 that is 0.8 %.
    QTest::newRow("unreadable dates counted")
        << fixture() << QStringList {"--seats", "6"}
        << QStringList {"Unreadable dates:  1 line", "Snapshots:         9",
                        "At or above 6:     0.150 hours, 0.8 % of the range; reached 1 time",
                        "Lines not understood: 1"};
    // A one-second range has a peak but no duration, so even a reached level would show zero
    // hours.
    QTest::newRow("a range of one recorded second")
        << fixture("basic.log")
        << QStringList {"--seats", "3", "--from", "2021-03-14T09:30", "--to", "2021-03-14T09:30"}
        << QStringList {"Peak active users: 2, first reached 2021-03-14 09:30:00 (1615714200)",
                        "At or above 3:     0.000 hours, 0.0 % of the range; reached 0 times",
                        "Snapshots:         1", "Lines not understood: 0"};
}

void TestReport::summaryCountsSeatsAndUnreadableDates()
{
    QFETCH(QString, log);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);

    const Run run = report(arguments + QStringList {log});
    QCOMPARE(run.exitCode, 0);
    // Splitting at line feeds lets an expected line match only a whole output line, not part of
    // one.
    const QStringList out = QString::fromUtf8(run.out).split('\n');
    for (const QString &line : lines)
        QVERIFY2(out.contains(line),
                 qPrintable(line + QStringLiteral("\nnot in\n") + QString::fromUtf8(run.out)));
}

void TestReport::rangeWithoutDataPrintsHeaderOrSaysSo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");

    // A range years after the log, shared by most rows below.
    const QStringList after {"--from", "2030-01-01"};
    // JSON of an empty table is an empty array.
    QTest::newRow("clients json") << QStringList {"--clients", "--json"} + after
                                  << QByteArray("[]\n");
    QTest::newRow("sessions csv") << QStringList {"--sessions", "--csv"} + after
                                  << csv({"client,start,end,seconds,ended"});
    QTest::newRow("peaks csv") << QStringList {"--peaks", "day", "--csv"} + after
                               << csv({"period_start,peak,peak_at,clients"});
    QTest::newRow("clients csv") << QStringList {"--clients", "--csv"} + after
                                 << csv({"client,peak,peak_at,seat_hours,first_seen,last_seen"});
    // A range that ends before the log starts still gives just the header.
    QTest::newRow("series csv, before the log")
        << QStringList {"--series", "--csv", "--to", "2021-03-13"} << csv({"time,epoch,total"});
    // Text modes say in words that the range holds no readable moment instead of printing a bare
    // header.
    QTest::newRow("peaks text") << QStringList {"--peaks", "week"} + after
                                << QByteArray("No readable moment in the range.\n");
    QTest::newRow("series text") << QStringList {"--series"} + after
                                 << QByteArray("No readable moment in the range.\n");
    QTest::newRow("utilization csv") << QStringList {"--utilization", "--csv"} + after
                                     << csv({"seats,hours_at_or_above,share,times_reached"});
    QTest::newRow("percentiles csv")
        << QStringList {"--percentiles", "--csv"} + after << csv({"percentile,seats"});
    QTest::newRow("heatmap csv") << QStringList {"--heatmap", "week", "--csv"} + after
                                 << csv({"weekday,h00,h01,h02,h03,h04,h05,h06,h07,h08,h09,h10,"
                                         "h11,h12,h13,h14,h15,h16,h17,h18,h19,h20,h21,h22,h23"});
}

void TestReport::rangeWithoutDataPrintsHeaderOrSaysSo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);

    const Run run = report(arguments + QStringList {fixture()});
    // Output of an empty range is exit 0, never an error.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
    // A mistyped year is told apart from a quiet stretch of the log.
    QVERIFY2(run.err.contains("quillrun-report: warning: the range misses the log, whose readable "
                              "moments run from 2021-03-14 09:00:00 to 2021-03-15 03:00:00\n"),
             run.err.constData());
}

void TestReport::logNameIsTakenAsBytes()
{
    // A name that is not UTF-8 cannot pass through QProcess's QStrings; a
    // shell hands the tool the raw bytes.
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // 0xe9 alone and 0xff are not valid UTF-8, so this name cannot be turned into a QString and
    // back unchanged.
    const QByteArray name = QFile::encodeName(directory.path()) + "/caf\xe9-\xff.log";
    QFile source(fixture());
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray text = source.readAll();
    // The file is made with stdio so its name is passed as raw bytes, not through QFile's name
    // encoding.
    FILE *file = std::fopen(name.constData(), "wb");
    QVERIFY(file);
    QCOMPARE(std::fwrite(text.data(), 1, size_t(text.size()), file), size_t(text.size()));
    std::fclose(file);

    // In sh -c the tool path is $0 and the directory $1; printf turns the octal escapes into the
    // raw bytes 0xe9 and 0xff, so the tool receives the same name the file was written under.
    const Run run
        = runTool(QStringLiteral("/bin/sh"),
                  {"-c", "exec \"$0\" --snapshots \"$(printf '%s/caf\\351-\\377.log' \"$1\")\"",
                   QStringLiteral(QUILLRUN_REPORT), directory.path()});
    ::unlink(name.constData());
    // unlink runs before these checks, so the file is removed even when one of them fails and
    // returns early.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, joined(0, 9));
}

void TestReport::helpNamesModesAndColumnsButNoHelpAll()
{
    // --help is not bad usage: it exits 0 and writes to standard output.
    const Run run = report({"--help"});
    QCOMPARE(run.exitCode, 0);
    // Each word must appear somewhere in the help: every mode, every CSV header, the exit
    // statuses, examples of name escapes and the rounding rule.
    for (const char *word : {"--peaks",
                             "--clients",
                             "--series",
                             "--csv",
                             "--seats",
                             "--utilization",
                             "--percentiles",
                             "--heatmap",
                             "--mean",
                             "seats,hours_at_or_above,share,times_reached",
                             "percentile,seats",
                             "date,h00,...,h23",
                             "period_start,peak,peak_at,clients",
                             "client,peak,peak_at,seat_hours,first_seen,last_seen",
                             "time,epoch,total",
                             "Exit status: 0 done (an empty range included); 1",
                             "--html FILE that cannot be",
                             "2 bad usage",
                             "range that misses the log",
                             "\\u202e",
                             "\\xe9",
                             "DOMAIN\\user",
                             "not_understood_texts",
                             "half away from zero"})
        QVERIFY2(run.out.contains(word), word);
    // Qt's parser adds --help-all by default; its absence here is part of the expected help.
    QVERIFY(!run.out.contains("help-all"));
}

void TestReport::linesNotUnderstoodAreCountedAndWarnedOf_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("countLine");
    QTest::addColumn<QByteArray>("warning");

    // A server that shortened its logoff text: the seats never close.
    QFile wording(fixture("report-wording.log"));
    // The fixture is read into the test data so each row can write its own copy under a fixed
    // name.
    QVERIFY(wording.open(QIODevice::ReadOnly));
    const QByteArray changed = wording.readAll();
    // 3 of 7 is 42.9 %; the warning quotes the first such line and its number, with LOG standing
    // for the path filled in by the test.
    QTest::newRow("changed wording")
        << changed << QStringList() << QByteArray("Lines not understood: 3")
        << QByteArray("quillrun-report: warning: 3 of 7 lines in the range (42.9 %) are not "
                      "understood; the first, line 5 of LOG: 05/03/2021, 09:00:00,Client logoff , "
                      "10.1.0.1\n");
    // In this window none of the lines not understood falls, so the count is 0 and nothing is
    // written to standard error.
    QTest::newRow("only the range's lines count")
        << changed << QStringList {"--from", "2021-05-03T09:45", "--to", "2021-05-03T10:30"}
        << QByteArray("Lines not understood: 0") << QByteArray();
    QTest::newRow("the range's first line not understood is named")
        << changed << QStringList {"--from", "2021-05-03T09:30"}
        << QByteArray("Lines not understood: 2")
        << QByteArray("quillrun-report: warning: 2 of 3 lines in the range (66.7 %) are not "
                      "understood; the first, line 6 of LOG: 05/03/2021, 09:30:00,Client logoff , "
                      "10.1.0.2\n");

    // One line in a hundred is counted but not warned of; a blank line, a
    // logon of 0.0.0.0 and a line whose date is garbled are understood.
    QByteArray quiet = "05/03/2021, 08:00:00,Start Brennmoor server , 0.0.0.0\n\n"
                       "05/03/2021, 08:00:01,Client logon , 0.0.0.0\n"
                       "13/45/2021, 08:00:01,Client logon , 10.1.0.9\n";
    for (int i = 0; i < 48; ++i) {
        const QByteArray at = QByteArray::number(10 + i);
        quiet += "05/03/2021, 09:" + at + ":00,Client logon , 10.2.0." + at + "\n";
        quiet += "05/03/2021, 10:" + at + ":00,Client logoff/disconnect , 10.2.0." + at + "\n";
    }
    // The only line not understood, 1 of 100, which the summary counts without a warning.
    quiet += "05/03/2021, 11:00:00,Licence usage checkpoint , 10.2.0.1\n";
    QTest::newRow("one line in a hundred")
        << quiet << QStringList() << QByteArray("Lines not understood: 1") << QByteArray();
    QTest::newRow("one line in ninety-nine")
        << quiet.left(quiet.lastIndexOf("05/03/2021, 10:57"))
            + quiet.mid(quiet.lastIndexOf("05/03/2021, 11:"))
        << QStringList() << QByteArray("Lines not understood: 1")
        << QByteArray("quillrun-report: warning: 1 of 99 lines in the range (1.0 %) are not "
                      "understood; the first, line 100 of LOG: 05/03/2021, 11:00:00,Licence usage "
                      "checkpoint , 10.2.0.1\n");
}

void TestReport::linesNotUnderstoodAreCountedAndWarnedOf()
{
    QFETCH(QByteArray, log);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, countLine);
    QFETCH(QByteArray, warning);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("server.log"));
    QVERIFY(writeFile(path, log));
    // LOG in the expected warning stands for the path of the written file.
    const QByteArray expectedWarning = QByteArray(warning).replace("LOG", path.toUtf8());

    // The arguments come before the path, as in every other run.
    const Run summary = report(arguments + QStringList {path});
    QCOMPARE(summary.exitCode, 0);
    QVERIFY2(summary.out.contains(countLine + '\n'), summary.out.constData());
    QCOMPARE(summary.err, expectedWarning);
    // The warning goes with every report, and never into its output.
    const Run series = report(QStringList {"--series", "--csv"} + arguments + QStringList {path});
    QCOMPARE(series.exitCode, 0);
    // The CSV series starts with its header, so the warning has not been written into the output.
    QVERIFY(series.out.startsWith("time,epoch,total\r\n"));
    QCOMPARE(series.err, expectedWarning);
}

// The lines are counted as the model reads them: across the files of a set
// (the first without a line feed at its end), a line too long to read, and
// without the logoffs the session limit puts in.
void TestReport::firstLineNotUnderstoodIsNamedInItsFile_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("warning");

    // The parts are joined into two files per row: the first file's text, then the second's.
    const QByteArray start = "05/03/2021, 08:00:00,Start Brennmoor server , 0.0.0.0\n";
    const QByteArray logon = "05/03/2021, 08:10:00,Client logon , 10.1.0.1";
    const QByteArray later = "05/03/2021, 09:00:00,Client logon , 10.1.0.2\n";
    const QByteArray strange = "05/03/2021, 09:10:00,Client logof , 10.1.0.2";
    QTest::newRow("in the second file")
        << start + logon << later + strange + "\n"
        << QStringList()
        << "1 of 4 lines in the range (25.0 %) are not understood; the first, line 2 of SECOND: "
            + strange;
    // Three mebibytes of name make a line too long to read; it is counted as not understood and
    // quoted by its first 200 bytes.
    const QByteArray longLine = "05/03/2021, 08:05:00,Client logon , " + QByteArray(3 << 20, 'x');
    // The long line and strange make 2 of 5 lines: start, long line and logon in the first file,
    // later and strange in the second.
    QTest::newRow("too long to read")
        << start + longLine + "\n" + logon + "\n"
        << later + strange << QStringList()
        << "2 of 5 lines in the range (40.0 %) are not understood; the first, line 2 of FIRST: "
            + longLine.left(200);
    // With a one-hour limit the logon of 08:10 is closed at 09:10, and the logoff put in by the
    // limit is not a line; the four lines are start, logon, checkpoint and later, the checkpoint
    // being the one not understood.
    QTest::newRow("logoffs put in by the session limit")
        << start + logon + "\n05/03/2021, 09:30:00,Licence usage checkpoint , 10.1.0.1\n"
        << QByteArray(later).replace("09:00", "10:00") << QStringList {"--max-session", "1"}
        << QByteArray("1 of 4 lines in the range (25.0 %) are not understood; the first, line 3 "
                      "of FIRST: 05/03/2021, 09:30:00,Licence usage checkpoint , 10.1.0.1");
}

void TestReport::firstLineNotUnderstoodIsNamedInItsFile()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, warning);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // .1 before the plain name, the rotated order, so the files are given oldest first and no note
    // about reading order appears.
    const QString firstPath = directory.filePath(QStringLiteral("server.log.1"));
    const QString secondPath = directory.filePath(QStringLiteral("server.log"));
    QVERIFY(writeFile(firstPath, first));
    QVERIFY(writeFile(secondPath, second));
    // Standard error must hold the warning alone, with the placeholders replaced by the two paths.
    const Run run = report(arguments + QStringList {firstPath, secondPath});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err,
             "quillrun-report: warning: "
                 + QByteArray(warning)
                       .replace("FIRST", firstPath.toUtf8())
                       .replace("SECOND", secondPath.toUtf8())
                 + '\n');
}

// Run under UTC with --tz, the report reads and writes as it does under TZ
// set to the zone: across both changes of New York's clocks, from a reading
// in the repeated hour.
void TestReport::zoneOptionReadsAsTZDoes_data()
{
    QTest::addColumn<QStringList>("arguments");

    // Each row is run under TZ set to New York and again with --tz under other zones.
    QTest::newRow("summary") << QStringList {"--seats", "2"};
    QTest::newRow("series from the repeated hour")
        << QStringList {"--series", "--csv", "--from", "2021-11-07T01:20"};
    QTest::newRow("hours") << QStringList {"--peaks", "hour", "--to", "2021-03-15"};
    QTest::newRow("snapshots") << QStringList {"--snapshots"};
}

void TestReport::zoneOptionReadsAsTZDoes()
{
    QFETCH(QStringList, arguments);

    const QString log = fixture("report-daylight.log");
    // The answer the report gives when TZ itself names the zone.
    const Run underTZ
        = report(arguments + QStringList {log}, QString(), QStringLiteral("America/New_York"));
    QCOMPARE(underTZ.exitCode, 0);
    // UTC and a zone offset by half an hour stand in for whatever the machine's zone is; --tz has
    // to override both.
    for (const QString &zone : {QStringLiteral("UTC"), QStringLiteral("Asia/Kolkata")}) {
        const Run withOption
            = report(QStringList {"--tz", "America/New_York"} + arguments + QStringList {log},
                     QString(), zone);
        QCOMPARE(withOption.exitCode, 0);
        QCOMPARE(withOption.out, underTZ.out);
    }
    // Without --tz under UTC the output must differ, so the comparison above would fail if --tz
    // were ignored.
    const Run inUtc = report(arguments + QStringList {log}, QString(), QStringLiteral("UTC"));
    QVERIFY(inUtc.out != underTZ.out);
}

void TestReport::logSplitInThreeFilesIsTheWholeLog()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString whole = directory.filePath(QStringLiteral("server.log"));
    // The --noise option adds lines the model does not understand, so the warning below is
    // compared between the single log and the split one.
    const Run simlog = runTool(QStringLiteral(QUILLRUN_SIMLOG),
                               {"--clients", "30", "--days", "12", "--seed", "5", "--end",
                                "2021-06-20T18:00", "--noise", "5", "--out", whole});
    QCOMPARE(simlog.exitCode, 0);
    const QByteArray bytes = readFile(whole);
    // Enough bytes that the thirds below each hold many lines.
    QVERIFY(bytes.size() > 100000);

    // Rotated oldest first, each file ending with a whole line as rotation
    // leaves them.
    const int first = bytes.indexOf('\n', bytes.size() / 3) + 1;
    // Each cut lies just after the line feed at or past a third of the bytes: a 300000-byte log is
    // cut after the first line feed from 100000 on and again after the first from 200000 on.
    const int second = bytes.indexOf('\n', 2 * bytes.size() / 3) + 1;
    QVERIFY(first > 0 && second > first);
    // Named as a rotated set, oldest with the highest number, and given oldest first.
    const QStringList parts {directory.filePath(QStringLiteral("server.log.2.gz")),
                             directory.filePath(QStringLiteral("server.log.1")),
                             directory.filePath(QStringLiteral("server.log.0"))};
    QVERIFY(writeGzip(parts[0], bytes.left(first)));
    QVERIFY(writeFile(parts[1], bytes.mid(first, second - first)));
    QVERIFY(writeFile(parts[2], bytes.mid(second)));
    // The gzip magic bytes show the oldest part really is compressed.
    QVERIFY(readFile(parts[0]).startsWith("\x1f\x8b"));

    // The summary twice, the snapshots, and three tables each read the same moments through the
    // split files.
    const QList<QStringList> modes {{},
                                    {"--seats", "8"},
                                    {"--snapshots"},
                                    {"--peaks", "day", "--csv", "--seats", "5"},
                                    {"--clients", "--csv"},
                                    {"--series", "--csv", "--from", "2021-06-15"}};
    for (const QStringList &mode : modes) {
        // One run on the whole log and one on its three parts, with the same mode.
        const Run one = report(mode + QStringList {whole});
        const Run three = report(mode + parts);
        QCOMPARE(one.exitCode, 0);
        QCOMPARE(three.exitCode, 0);
        // The same warning, though it names the line where each file has it.
        const QRegularExpression place(QStringLiteral(" line \\d+ of [^:]*:"));
        // Only the " line N of PATH:" part of the warning may differ between the two runs.
        QCOMPARE(QString::fromUtf8(three.err).remove(place),
                 QString::fromUtf8(one.err).remove(place));
        // Both summary modes start with a Log: line naming what was read, so only that first line
        // differs.
        if (mode.isEmpty() || mode.constFirst() == QLatin1String("--seats")) {
            // The summary names the files it read.
            QCOMPARE(three.out.left(three.out.indexOf('\n')),
                     "Log:               " + parts.join(QStringLiteral(", ")).toUtf8());
            // Everything after the first line feed must match.
            QCOMPARE(one.out.mid(one.out.indexOf('\n')), three.out.mid(three.out.indexOf('\n')));
        } else {
            // Table outputs name no log, so they must be identical byte for byte.
            QCOMPARE(one.out, three.out);
        }
        QVERIFY(one.out.size() > 100);
    }
}

// Compressed files are inflated ahead on threads of their own when the
// report has more than one.
void TestReport::rotatedSetReadsAlikeOnOneThreadOrMore()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString whole = directory.filePath(QStringLiteral("whole.log"));
    const Run simlog = runTool(QStringLiteral(QUILLRUN_SIMLOG),
                               {"--clients", "30", "--days", "15", "--seed", "9", "--end",
                                "2021-06-20T18:00", "--noise", "5", "--out", whole});
    QCOMPARE(simlog.exitCode, 0);
    const QByteArray bytes = readFile(whole);
    QStringList parts;
    int start = 0;
    // i runs from 4 down to 0, giving server.log.4.gz through server.log.1.gz and then plain
    // server.log, oldest first.
    for (int i = 4; i >= 0; --i) {
        parts << directory.filePath(QStringLiteral("server.log")
                                    + (i > 0 ? QStringLiteral(".%1.gz").arg(i) : QString()));
        // The part for i ends after the line feed at or past (5 - i) fifths of the bytes: i = 4
        // ends near one fifth, i = 1 near four fifths; i = 0 takes the rest.
        const int end = i > 0 ? bytes.indexOf('\n', bytes.size() * (5 - i) / 5) + 1 : bytes.size();
        QVERIFY(end > start);
        QVERIFY(i > 0 ? writeGzip(parts.constLast(), bytes.mid(start, end - start))
                      : writeFile(parts.constLast(), bytes.mid(start)));
        start = end;
    }

    // Summary, snapshots and sessions, each once on one thread and once on four.
    const QList<QStringList> modes {{}, {"--snapshots"}, {"--sessions", "--csv"}};
    for (const QStringList &mode : modes) {
        // --threads 1 gives the reference output for this mode.
        const Run one = report(mode + QStringList {"--threads", "1"} + parts);
        const Run more = report(mode + QStringList {"--threads", "4"} + parts);
        QCOMPARE(one.exitCode, 0);
        QVERIFY(one.out.size() > 1000);
        QCOMPARE(more.exitCode, 0);
        QCOMPARE(more.out, one.out);
        // The noise is enough for the report to look up where it starts.
        QCOMPARE(more.err, one.err);
        // The noise ensures the runs have a line not understood to look up and name.
        QVERIFY2(one.err.contains(" are not understood; the first, line "), one.err.constData());
    }
    // Cut short in the middle of the set: the same message, and nothing after.
    QFile middle(parts[2]);
    // QFile resizes by its path without being opened; halving the middle compressed part cuts its
    // gzip stream short.
    QVERIFY(middle.resize(middle.size() / 2));
    // The same five files in the same order, now with the third cut short.
    const Run one = report({"--threads", "1", parts[0], parts[1], parts[2], parts[3], parts[4]});
    const Run more = report({"--threads", "4", parts[0], parts[1], parts[2], parts[3], parts[4]});
    QCOMPARE(one.exitCode, 1);
    // Exit 1, with the path and the inflate reason, and nothing else on standard error.
    QCOMPARE(one.err,
             "quillrun-report: could not read " + QFile::encodeName(parts[2])
                 + ": damaged compressed data: unexpected end of file\n");
    QCOMPARE(more.exitCode, one.exitCode);
    QCOMPARE(more.err, one.err);
}

void TestReport::versionNamesTheTool()
{
    for (const QString &tool : {QStringLiteral(QUILLRUN_REPORT), QStringLiteral(QUILLRUN_SIMLOG)}) {
        const Run run = runTool(tool, {"--version"});
        QCOMPARE(run.exitCode, 0);
        const QString name = QFileInfo(tool).fileName();
        // The whole of standard output must be the tool's file name, a space, a version of two or
        // three dotted numbers, and a line feed.
        QVERIFY2(QRegularExpression(QStringLiteral("^%1 \\d+\\.\\d+(\\.\\d+)?\n$").arg(name))
                     .match(QString::fromUtf8(run.out))
                     .hasMatch(),
                 run.out.constData());
        QVERIFY(run.err.isEmpty());
    }
}

namespace {

// The rows of the table with that id, each as its cells' text.
QList<QStringList> htmlTable(const QString &page, const QString &id)
{
    QList<QStringList> rows;
    // A table is found by its id attribute; when absent the list is empty, which fails any
    // comparison with a non-empty expectation.
    const int start = page.indexOf(QStringLiteral("<table id=\"%1\"").arg(id));
    if (start < 0)
        return rows;
    // The table ends at the first closing tag after its start.
    const int end = page.indexOf(QStringLiteral("</table>"), start);
    const QString body = page.mid(start, end - start);
    static const QRegularExpression row(QStringLiteral("<tr[^>]*>(.*?)</tr>"));
    static const QRegularExpression cell(QStringLiteral("<t[hd][^>]*>(.*?)</t[hd]>"));
    // Rows are matched only from <tbody> on, so header rows are left out, which keeps the rows in
    // line with CSV records read without their header.
    auto rowMatches = row.globalMatch(body.mid(body.indexOf(QStringLiteral("<tbody>"))));
    while (rowMatches.hasNext()) {
        QStringList cells;
        auto cellMatches = cell.globalMatch(rowMatches.next().captured(1));
        while (cellMatches.hasNext()) {
            QString text = cellMatches.next().captured(1);
            // &amp; is undone last, so text such as "&amp;lt;" comes back as "&lt;" and not as
            // "<".
            text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            cells << text;
        }
        rows << cells;
    }
    return rows;
}

// The records of CSV output without its header, fields split at commas.
QList<QStringList> csvRecords(const QByteArray &csv)
{
    // Fields are split at every comma with no CSV quote handling, good only for outputs whose
    // fields hold no comma.
    QList<QStringList> records;
    // Records are split at CR LF; the first one, the header, is skipped by starting at 1.
    const QStringList lines = QString::fromUtf8(csv).split(QStringLiteral("\r\n"));
    // The empty piece after the last CR LF is dropped, so only real records remain.
    for (int i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty())
            records << lines[i].split(',');
    }
    return records;
}

} // namespace

void TestReport::htmlTablesCarryTheTextModesNumbers_data()
{
    QTest::addColumn<int>("clients");
    QTest::addColumn<QStringList>("range");
    QTest::addColumn<QString>("heatmap");
    QTest::addColumn<QString>("period");

    // 100 days to 2021-11-20, across the autumn change in New York.
    QTest::newRow("whole: heatmap by weekday, a band per day")
        << 30 << QStringList() << QStringLiteral("week") << QStringLiteral("day");
    QTest::newRow("three weeks: heatmap by date")
        << 30 << QStringList {"--from", "2021-10-25T10:30", "--to", "2021-11-14"}
        << QStringLiteral("day") << QStringLiteral("day");
    // @first-of-11-08 is a marker the test replaces with the epoch of the first second recorded on
    // 11-08.
    QTest::newRow("a day and a half from a recorded second: steps, a row per hour")
        << 30 << QStringList {"--from", "@first-of-11-08", "--to", "2021-11-09T19:00"}
        << QStringLiteral("day") << QStringLiteral("hour");
    // With one client the page's top-clients table holds a single row.
    QTest::newRow("one client") << 1 << QStringList {"--from", "2021-11-01"}
                                << QStringLiteral("day") << QStringLiteral("day");
}

void TestReport::htmlTablesCarryTheTextModesNumbers()
{
    QFETCH(int, clients);
    QFETCH(QStringList, range);
    QFETCH(QString, heatmap);
    QFETCH(QString, period);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString log = directory.filePath(QStringLiteral("server.log"));
    const QString zone = QStringLiteral("America/New_York");
    // The simulator runs under the same zone, so the local times it writes are read back in that
    // zone.
    const Run simlog = runTool(QStringLiteral(QUILLRUN_SIMLOG),
                               {"--clients", QString::number(clients), "--days", "100", "--seed",
                                "9", "--end", "2021-11-20T18:00", "--out", log},
                               QString(), zone);
    QCOMPARE(simlog.exitCode, 0);
    // In the series from 11-08 the first record is the state carried in at midnight; the second,
    // rows[1], is the first second actually recorded, and its epoch column becomes the --from
    // value.
    if (range.size() > 1 && range[1] == QLatin1String("@first-of-11-08")) {
        const Run series
            = report({"--series", "--csv", "--from", "2021-11-08", log}, QString(), zone);
        const QList<QStringList> rows = csvRecords(series.out);
        QVERIFY(rows.size() > 2);
        range[1] = '@' + rows[1][1];
    }
    const QStringList seats {"--seats", "12"};
    // A failed run yields "failed: " and its standard error instead of output, so a comparison
    // shows why it failed.
    const auto mode = [&](const QStringList &arguments) {
        const Run run = report(arguments + range + QStringList {log}, QString(), zone);
        return run.exitCode == 0 ? run.out : QByteArray("failed: " + run.err);
    };
    // "-" as the page's name writes the page to standard output, where it is read as the page.
    const Run html
        = report(QStringList {"--html", "-"} + seats + range + QStringList {log}, QString(), zone);
    QCOMPARE(html.exitCode, 0);
    const QString page = QString::fromUtf8(html.out);

    // Each table on the page must hold the same cells as the CSV rows of the matching mode and
    // range.
    QCOMPARE(htmlTable(page, QStringLiteral("percentiles")),
             csvRecords(mode({"--percentiles", "--csv"})));
    QCOMPARE(htmlTable(page, QStringLiteral("heatmap")),
             csvRecords(mode({"--heatmap", heatmap, "--csv"})));
    // The CSV lists every client, so its row count must equal the clients the simulator was asked
    // for.
    QList<QStringList> topClients = csvRecords(mode({"--clients", "--csv"}));
    QCOMPARE(topClients.size(), clients);
    // The page lists only the first 20 clients, in CSV order.
    QCOMPARE(htmlTable(page, QStringLiteral("clients")), topClients.mid(0, 20));

    // The text table's rows, blanks and all, as the page's cells joined.
    QStringList utilization;
    // Each page row's cells joined by single spaces are compared with the text mode's line of the
    // same row.
    for (const QStringList &row : htmlTable(page, QStringLiteral("utilization")))
        utilization << row.join(' ');
    const QStringList text
        = QString::fromUtf8(mode(QStringList {"--utilization"})).split('\n', Qt::SkipEmptyParts);
    QVERIFY(text.size() > 1);
    QCOMPARE(utilization.size(), text.size() - 1);
    // simplified() collapses the text table's padding to single spaces; its header line, index 0,
    // has no page row.
    for (int i = 1; i < text.size(); ++i)
        QCOMPARE(utilization[i - 1], text[i].simplified());

    // The chart of use: each period's highest is --peaks' peak.
    const QList<QStringList> peaks = csvRecords(mode({"--peaks", period, "--csv"}));
    // Column 0 of each row is the period's start, column 3 its highest total.
    const QList<QStringList> use = htmlTable(page, QStringLiteral("use"));
    // One row per period on both sides, and each period's highest is the peak the --peaks CSV
    // gives in its column 1.
    QCOMPARE(use.size(), peaks.size());
    for (int i = 0; i < use.size(); ++i) {
        QCOMPARE(use[i].value(0), peaks[i].value(0));
        QCOMPARE(use[i].value(3), peaks[i].value(1));
    }

    // The text summary with the same seats and range, whose figures the page's summary table must
    // repeat.
    const QString summary = QString::fromUtf8(mode(seats));
    const QList<QStringList> figures = htmlTable(page, QStringLiteral("summary"));
    QMap<QString, QString> values;
    for (const QStringList &row : figures)
        values[row.value(0)] = row.value(1);
    QVERIFY2(summary.contains("Mean active users: " + values.value("Mean active users") + '\n'),
             qPrintable(summary));
    QVERIFY(summary.contains("Peak active users: " + values.value("Peak active users") + ','));
    QVERIFY(summary.contains("At or above 12:")
            && summary.contains(values.value("Hours at or above 12") + " hours"));
    QVERIFY(summary.contains("Clients seen:      " + values.value("Clients seen") + '\n'));

    // Offline and self-contained: no script, nothing to fetch.
    QVERIFY(!page.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    // No link of either scheme and no src or url() reference, so the page needs nothing outside
    // itself.
    QVERIFY(!page.contains(QStringLiteral("http:")) && !page.contains(QStringLiteral("https:")));
    QVERIFY(!page.contains(QStringLiteral("src=")) && !page.contains(QStringLiteral("url(")));
    // Exactly four charts are drawn on the page.
    QCOMPARE(page.count(QStringLiteral("<svg ")), 4);
}

void TestReport::htmlOfRangeWithoutDataSaysSo()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("page.html"));
    // A range after the log, with the page written to a file rather than standard output.
    const Run run = report({"--html", path, "--from", "2030-01-01", fixture()});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.isEmpty());
    const QByteArray page = readFile(path);
    QVERIFY(page.startsWith("<!DOCTYPE html>"));
    QVERIFY(page.contains("No readable moment in the range."));
    QVERIFY(!page.contains("<svg"));
    QVERIFY(page.endsWith("</html>\n"));

    // A page in a directory that does not exist fails with exit 1.
    const Run unwritable = report({"--html", directory.filePath("missing/page.html"), fixture()});
    QCOMPARE(unwritable.exitCode, 1);
    QVERIFY(unwritable.err.contains("cannot write"));
}

// Small logs that once gave a wrong answer. Each file's text is written to a
// file of its own and the files are given in order; every expected line must
// be one of the lines written, on standard output or standard error.
void TestReport::awkwardLogsGiveTheTrueAnswer_data()
{
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected");

    // Berlin's clocks go back at 03:00 CEST on 2024-10-27. a logs on in the
    // first pass; b, c and d follow in the second pass, d a few seconds late
    // (its second holds the state after its line). All four hold their seat
    // until 04:00 CET.
    QTest::newRow("a late line of the repeated hour's second pass stays in it")
        << QList<QByteArray> {"10/27/2024,02:40:00,Client logon ,a\n"
                              "10/27/2024,02:10:00,Client logon ,b\n"
                              "10/27/2024,02:30:05,Client logon ,c\n"
                              "10/27/2024,02:30:00,Client logon ,d\n"
                              "10/27/2024,04:00:00,Start Brennmoor server ,0.0.0.0\n"}
        << "Europe/Berlin" << QStringList {"--series", "--csv"} << 0
        << QStringList {"time,epoch,total\r",
                        "2024-10-27 02:40:00,1729989600,1\r",
                        "2024-10-27 02:10:00,1729991400,2\r",
                        "2024-10-27 02:30:00,1729992600,4\r",
                        "2024-10-27 02:30:05,1729992605,3\r",
                        "2024-10-27 04:00:00,1729998000,0\r"};
    // 30 February, 31 April, 29 February of a year that is not a leap year, and a two-digit year
    // are the 4 unreadable dates; a's logon and logoff are the 2 snapshots.
    QTest::newRow("dates off the calendar are unreadable")
        << QList<QByteArray> {"03/01/2024,10:00:00,Client logon ,a\n"
                              "02/30/2024,10:00:00,Client logon ,b\n"
                              "04/31/2024,10:00:00,Client logon ,c\n"
                              "02/29/2023,10:00:00,Client logon ,d\n"
                              "03/01/24,11:00:00,Client logon ,e\n"
                              "03/02/2024,10:00:00,Client logoff/disconnect ,a\n"}
        << "UTC" << QStringList() << 0
        << QStringList {"First moment:      2024-03-01 10:00:00 (1709287200)",
                        "Unreadable dates:  4 lines", "Snapshots:         2"};

    // A line without a moment lies where the line before it does.
    const QByteArray laterBadDate = "03/01/2024,10:00:00,Client logon ,a\n"
                                    "03/10/2024,10:00:00,Client logon ,c\n"
                                    "03/1O/2024,11:00:00,Client logon ,b\n"
                                    "03/11/2024,10:00:00,Client logoff/disconnect ,a\n";
    // The line dated 03/1O (a letter O) lies at 03-10 10:00 with the line before it, after --to
    // 2024-03-03, so it is not the range's.
    QTest::newRow("unreadable dates after the range are not the range's")
        << QList<QByteArray> {laterBadDate} << "UTC" << QStringList {"--to", "2024-03-03"} << 0
        << QStringList {"Unreadable dates:  0 lines"};
    // From 03-05 that line is inside the range and counted.
    QTest::newRow("unreadable dates inside the range are")
        << QList<QByteArray> {laterBadDate} << "UTC" << QStringList {"--from", "2024-03-05"} << 0
        << QStringList {"Unreadable dates:  1 line"};

    // alpha's logoff has a date that cannot be read: it frees the seat at
    // 22:25:00, the moment of the line before it, in every report.
    const QByteArray garbledLogoff = "08/13/2025,22:00:00,Client logon ,alpha\n"
                                     "08/13/2025,22:25:00,Client logon ,delta\n"
                                     "13/08/2025, 22:30:00,Client logoff/disconnect , alpha\n"
                                     "08/14/2025,06:00:00,Client logoff/disconnect ,delta\n";
    // At 22:25 delta's logon and alpha's unreadable logoff share the moment, so the total stays 1
    // there and falls to 0 at 06:00.
    QTest::newRow("a logoff of unreadable date: --series")
        << QList<QByteArray> {garbledLogoff} << "UTC" << QStringList {"--series", "--csv"} << 0
        << QStringList {"2025-08-13 22:00:00,1755122400,1\r", "2025-08-13 22:25:00,1755123900,1\r",
                        "2025-08-14 06:00:00,1755151200,0\r"};
    // alpha's seat from 22:00 to 22:25 is 25 minutes, 0.417 seat-hours.
    QTest::newRow("a logoff of unreadable date: --clients")
        << QList<QByteArray> {garbledLogoff} << "UTC" << QStringList {"--clients", "--csv"} << 0
        << QStringList {"alpha,1,2025-08-13 22:00:00,0.417,2025-08-13 22:00:00,"
                        "2025-08-13 22:25:00\r"};
    // The same seat as a session of 1500 seconds ended by its logoff.
    QTest::newRow("a logoff of unreadable date: --sessions")
        << QList<QByteArray> {garbledLogoff} << "UTC" << QStringList {"--sessions", "--csv"} << 0
        << QStringList {"alpha,2025-08-13 22:00:00,2025-08-13 22:25:00,1500,logoff\r"};
    // One seat is held from 22:00 to 06:00 without a gap, so the mean is exactly 1.00.
    QTest::newRow("a logoff of unreadable date: the summary")
        << QList<QByteArray> {garbledLogoff} << "UTC" << QStringList() << 0
        << QStringList {"Mean active users: 1.00", "Unreadable dates:  1 line"};

    // New York's clocks go back at 02:00 EDT on 2025-11-02: a holds its seat
    // in the first pass of 01:00-02:00, b in the second. A moment with its
    // offset, as --iso writes it, names either pass.
    const QByteArray repeatedHour = "11/02/2025,01:10:00,Client logon ,a\n"
                                    "11/02/2025,01:50:00,Client logoff/disconnect ,a\n"
                                    "11/02/2025,01:05:00,Client logon ,b\n"
                                    "11/02/2025,01:20:00,Client logoff/disconnect ,b\n"
                                    "11/02/2025,03:00:00,Start Brennmoor server ,0.0.0.0\n";
    // -05:00 names the second pass: 01:10 EST is 06:10 UTC, epoch 1762063800, during b's logon,
    // which ends at 01:20; the offset is also accepted without its colon.
    QTest::newRow("--from with the offset of the repeated hour's second pass")
        << QList<QByteArray> {repeatedHour} << "America/New_York"
        << QStringList {"--series", "--csv",
                        "--from",   "2025-11-02T01:10:00-05:00",
                        "--to",     "2025-11-02T01:20:00-0500"}
        << 0
        << QStringList {"2025-11-02 01:10:00,1762063800,1\r", "2025-11-02 01:20:00,1762064400,0\r"};
    // -04:00 names the first pass, inside a's logon, and 05:40Z is 01:40 EDT, before a's logoff at
    // 01:50; only the carried-in row remains.
    QTest::newRow("--from with the offset of its first pass")
        << QList<QByteArray> {repeatedHour} << "America/New_York"
        << QStringList {"--series", "--csv",
                        "--from",   "2025-11-02T01:30:00-04:00",
                        "--to",     "2025-11-02T05:40:00Z"}
        << 0 << QStringList {"2025-11-02 01:30:00,1762061400,1\r"};
    // No zone is fifteen hours ahead, so the moment is refused as bad usage.
    QTest::newRow("an offset beyond the zones of the world")
        << QList<QByteArray> {repeatedHour} << "America/New_York"
        << QStringList {"--from", "2025-11-02T01:30:00+15:00"} << 2 << QStringList();

    // Two logons of one client, the second written with an earlier time:
    // each is closed when it is itself eight hours old.
    const QByteArray lateLogon = "08/13/2025,23:16:21,Client logon ,c\n"
                                 "08/13/2025,23:16:16,Client logon ,c\n"
                                 "08/14/2025,09:00:00,Start Brennmoor server ,0.0.0.0\n";
    // The logon written second but dated five seconds earlier ends five seconds earlier, each
    // exactly 28800 seconds long.
    QTest::newRow("--max-session closes each logon at its own age")
        << QList<QByteArray> {lateLogon} << "UTC"
        << QStringList {"--sessions", "--csv", "--max-session", "8"} << 0
        << QStringList {"c,2025-08-13 23:16:21,2025-08-14 07:16:21,28800,session limit\r",
                        "c,2025-08-13 23:16:16,2025-08-14 07:16:16,28800,session limit\r"};
    // Two logons, two closures by the limit and the server start make the 5 snapshots.
    QTest::newRow("--max-session: the closures in the series and the summary")
        << QList<QByteArray> {lateLogon} << "UTC" << QStringList {"--max-session", "8"} << 0
        << QStringList {"Session limit:     8.000 hours; closed 2 logons",
                        "Lines not understood: 0", "Snapshots:         5"};

    // The seat is held through the day's last minute: sixty seconds, as the
    // day's row of --peaks day counts them.
    const QByteArray lastMinute = "03/01/2024,12:00:00,Client logon ,z\n"
                                  "03/01/2024,12:10:00,Client logoff/disconnect ,z\n"
                                  "03/02/2024,23:59:00,Client logon ,a\n"
                                  "03/03/2024,00:10:00,Client logoff/disconnect ,a\n";
    // a's seat from 23:59:00 to the day's end is 60 seconds, 0.017 hours, a share of under a tenth
    // of a percent that rounds to 0.1 %; the day's last moment is 23:59:59.
    QTest::newRow("a date alone in --to takes in the day's last second")
        << QList<QByteArray> {lastMinute} << "UTC"
        << QStringList {"--seats", "1", "--from", "2024-03-02", "--to", "2024-03-02"} << 0
        << QStringList {"At or above 1:     0.017 hours, 0.1 % of the range; reached 1 time",
                        "Last moment:       2024-03-02 23:59:59 (1709423999)"};
    // The day row gives the same 0.017 hours and the same single reach as the summary.
    QTest::newRow("and agrees with the day's row")
        << QList<QByteArray> {lastMinute} << "UTC"
        << QStringList {"--peaks", "day",        "--csv", "--seats",   "1",
                        "--from",  "2024-03-02", "--to",  "2024-03-02"}
        << 0 << QStringList {"2024-03-02 00:00:00,1,2024-03-02 23:59:00,1,0.017,1\r"};

    // The first file lacks a final line feed; its line still ends there and is not joined with the
    // next file's first line, so both logons count.
    QTest::newRow("a file's last line ends with the file")
        << QList<QByteArray> {"03/01/2024,09:00:00,Client logon ,a",
                              "03/01/2024,10:00:00,Client logon ,b\n"
                              "03/01/2024,11:00:00,Client logoff/disconnect ,a\n"}
        << "UTC" << QStringList() << 0
        << QStringList {"Peak active users: 2, first reached 2024-03-01 10:00:00 (1709287200)",
                        "Clients seen:      2"};

    // Spreadsheets run a cell starting with =, +, - or @ as a formula.
    const QByteArray formulas = "03/01/2024,10:00:00,Client logon ,=1+1\n"
                                "03/01/2024,10:00:00,Client logon ,-x\n"
                                "03/01/2024,10:00:00,Client logon ,@SUM(A1)\n"
                                "03/01/2024,10:00:00,Client logon ,+x\n"
                                "03/01/2024,10:00:00,Client logon ,a=b\n"
                                "03/01/2024,10:00:00,Client logon ,=HYPERLINK(\"h\"\n"
                                "03/01/2024,11:00:00,Start Brennmoor server ,0.0.0.0\n";
    // The rest of each client's CSV row: one seat from 10:00 to the server start at 11:00.
    const QString hour = QStringLiteral(",1,2024-03-01 10:00:00,1.000,2024-03-01 10:00:00,"
                                        "2024-03-01 11:00:00\r");
    // A cell starting with =, +, - or @ is prefixed with an apostrophe; a=b is left alone; the
    // HYPERLINK name, holding quotes, is prefixed and then CSV-quoted with its quotes doubled.
    QTest::newRow("CSV: text cells that would be formulas get a quote")
        << QList<QByteArray> {formulas} << "UTC" << QStringList {"--clients", "--csv"} << 0
        << QStringList {"'+x" + hour,       "'-x" + hour, "'=1+1" + hour,
                        "'@SUM(A1)" + hour, "a=b" + hour, "\"'=HYPERLINK(\"\"h\"\"\"" + hour};
    // --csv-raw leaves the names unprefixed, yet still quotes the field that holds quotes.
    QTest::newRow("--csv-raw writes them as they stand")
        << QList<QByteArray> {formulas} << "UTC" << QStringList {"--clients", "--csv-raw"} << 0
        << QStringList {"+x" + hour,       "-x" + hour,  "=1+1" + hour,
                        "@SUM(A1)" + hour, "a=b" + hour, "\"=HYPERLINK(\"\"h\"\"\"" + hour};
    // The text table shows =1+1 as it stands, padded into its column.
    QTest::newRow("text tables are not CSV")
        << QList<QByteArray> {formulas} << "UTC" << QStringList {"--clients"} << 0
        << QStringList {"=1+1               1  2024-03-01 10:00:00       1.000  "
                        "2024-03-01 10:00:00  2024-03-01 11:00:00"};

    // 200 seconds: 141 at two, 59 at three; 459 / 200 is 2.295 exactly, a
    // double a hair below it.
    const QByteArray tie = "03/01/2024,08:00:00,Client logon ,a\n"
                           "03/01/2024,08:00:00,Client logon ,b\n"
                           "03/01/2024,08:02:21,Client logon ,c\n"
                           "03/01/2024,08:03:20,Client logoff/disconnect ,c\n";
    // 459 / 200 to two places is a tie between 2.29 and 2.30; the report gives 2.30.
    QTest::newRow("a mean on a tie rounds away from zero")
        << QList<QByteArray> {tie} << "UTC" << QStringList() << 0
        << QStringList {"Mean active users: 2.30"};

    // The lines not understood: two "License refused" with differing spaces, Heartbeat with no
    // client, a line with no date, and x1, x2 and x3.
    const QByteArray strange = "03/01/2024,10:00:00,Client logon ,a\n"
                               "03/01/2024,10:00:01,License refused ,b\n"
                               "03/01/2024,10:00:02, License refused,c\n"
                               "03/01/2024,10:00:03,Heartbeat\n"
                               "garbage line\n"
                               "03/01/2024,10:00:04,x1,b\n"
                               "03/01/2024,10:00:05,x2,b\n"
                               "03/01/2024,10:00:06,x3,b\n"
                               "03/01/2024,11:00:00,Client logoff/disconnect ,a\n";
    // The two spellings of License refused count as one text of 2 lines, listed first.
    QTest::newRow("texts not understood, most lines first")
        << QList<QByteArray> {strange} << "UTC" << QStringList() << 0
        << QStringList {"Lines not understood: 7",       "  Lines  Text",
                        "      2  License refused",      "      1  Heartbeat",
                        "      1  garbage line",         "      1  x2",
                        "  and 1 line of one other text"};
    // The JSON list holds every text, ending with x3.
    QTest::newRow("and all of them in JSON")
        << QList<QByteArray> {strange} << "UTC" << QStringList {"--json"} << 0
        << QStringList {"  \"lines_not_understood\": 7,", "  \"not_understood_texts\": [",
                        "    {\"text\": \"License refused\", \"lines\": 2},",
                        "    {\"text\": \"x3\", \"lines\": 1}", "  ],"};

    // New York's clocks go back on 2025-11-02: the two days have 49 hours.
    QTest::newRow("the page draws the steps of two calendar days across the change")
        << QList<QByteArray> {"11/01/2025,00:00:00,Client logon ,a\n"
                              "11/02/2025,12:00:00,Client logoff/disconnect ,a\n"
                              "11/03/2025,09:00:00,Client logon ,b\n"}
        << "America/New_York"
        << QStringList {"--html", "-", "--from", "2025-11-01", "--to", "2025-11-02"} << 0
        << QStringList {"<title id=\"chart-use-title\">Active users over the range, as "
                        "recorded</title>"};

    // An unknown zone in TZ, rather than in --tz, is bad usage too, with a message suggesting a
    // name or --tz.
    QTest::newRow("an unknown zone in TZ")
        << QList<QByteArray> {lastMinute} << "Mars/Olympus" << QStringList() << 2
        << QStringList {"quillrun-report: TZ names a time zone the system does not know: "
                        "'Mars/Olympus'; set it to one such as Europe/Berlin, or give --tz"};
}

void TestReport::awkwardLogsGiveTheTrueAnswer()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(QString, zone);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QStringList paths;
    for (int i = 0; i < files.size(); ++i) {
        // File names count down to server.log.0, so the first text given is also the oldest by
        // name.
        paths << directory.filePath(QStringLiteral("server.log.%1").arg(files.size() - 1 - i));
        QFile file(paths.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(files[i]);
    }
    // All paths in the order written, after the row's arguments, with TZ set to the row's zone.
    const Run run = report(arguments + paths, QString(), zone);
    QCOMPARE(run.exitCode, exitCode);
    // Output and error are searched together; CSV lines keep their CR after the split at line
    // feeds, which is why the expected CSV lines end in \r.
    const QStringList out = QString::fromUtf8(run.out + run.err).split('\n');
    for (const QString &line : expected)
        QVERIFY2(
            out.contains(line),
            qPrintable(line + QStringLiteral("\nnot in\n") + QString::fromUtf8(run.out + run.err)));
}

void TestReport::rotatedSetIsReadOldestFirst_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("summary") << QStringList();
    QTest::newRow("series") << QStringList {"--series", "--csv"};
}

// A shell glob gives server.log server.log.1 server.log.2.gz: newest first.
void TestReport::rotatedSetIsReadOldestFirst()
{
    QFETCH(QStringList, arguments);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString oldest = directory.filePath(QStringLiteral("server.log.2.gz"));
    const QString middle = directory.filePath(QStringLiteral("server.log.1"));
    const QString current = directory.filePath(QStringLiteral("server.log"));
    // The oldest part is compressed, so a set mixing gzip and plain files is put in order.
    QVERIFY(writeGzip(oldest,
                      "03/01/2024,10:00:00,Client logon ,a\n"
                      "03/01/2024,10:00:00,Client logon ,b\n"));
    // The first line has no readable date; the second decides.
    QVERIFY(writeFile(middle,
                      "03/1O/2024,09:00:00,Client logon ,c\n"
                      "03/02/2024,09:00:00,Client logon ,c\n"
                      "03/02/2024,10:00:00,Client logoff/disconnect ,a\n"));
    // The current file's first moment is 03-03 08:00, the newest of the three.
    QVERIFY(writeFile(current,
                      "03/03/2024,08:00:00,Client logon ,d\n"
                      "03/03/2024,09:00:00,Start Brennmoor server ,0.0.0.0\n"));

    // Given oldest first, nothing is reordered and standard error stays empty.
    const Run given = report(arguments + QStringList {oldest, middle, current});
    QCOMPARE(given.exitCode, 0);
    QVERIFY2(given.err.isEmpty(), given.err.constData());

    // Given newest first, as a shell glob lists them, the report reorders the files by their first
    // readable moments and gives the same output.
    const Run globbed = report(arguments + QStringList {current, middle, oldest});
    QCOMPARE(globbed.exitCode, 0);
    QCOMPARE(globbed.out, given.out);
    // The note names the order used and how to keep the given one.
    QCOMPARE(globbed.err,
             "quillrun-report: reading the logs in the order of their first moments: "
                 + QFile::encodeName(oldest + ", " + middle + ", " + current)
                 + " (--keep-order reads them as given)\n");

    // --keep-order reads the files as given, so the states differ and so does the output.
    const Run kept = report(arguments + QStringList {"--keep-order", current, middle, oldest});
    QCOMPARE(kept.exitCode, 0);
    QVERIFY2(kept.err.isEmpty(), kept.err.constData());
    QVERIFY(kept.out != given.out);
    // Read as given, the oldest file comes last.
    const QByteArray last = arguments.isEmpty()
        ? "Log:               " + QFile::encodeName(current + ", " + middle + ", " + oldest)
        : "2024-03-01 10:00:00,1709287200,";
    // The summary's Log line lists the files as given; the series shows a row from the oldest
    // file's 03-01 10:00 after the newer ones.
    QVERIFY2(kept.out.contains(last), kept.out.constData());
}

void TestReport::jsonSummaryHoldsTheTextFigures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("whole log, seats") << QStringList {"--seats", "3"};
    QTest::newRow("iso moments") << QStringList {"--iso"};
    QTest::newRow("empty range") << QStringList {"--from", "2030-01-01"};
    // The fixture's day, 2021-03-14, is a Sunday, so these hours count part of its data.
    QTest::newRow("working hours, seats")
        << QStringList {"--hours", "09:06-18:00", "--days", "sun", "--seats", "3"};
}

// Every figure of the text summary, read back from the JSON object.
void TestReport::jsonSummaryHoldsTheTextFigures()
{
    QFETCH(QStringList, arguments);
    const Run text = report(arguments + QStringList {fixture()});
    const Run json = report(arguments + QStringList {"--json", fixture()});
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(json.exitCode, 0);
    // Both runs share the same standard error, whatever it holds.
    QCOMPARE(json.err, text.err);
    QJsonParseError error;
    const QJsonObject summary = QJsonDocument::fromJson(json.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));

    // Lines of the form "Label: value" that do not start with a space become label-to-value pairs;
    // indented table rows are skipped.
    QMap<QString, QString> lines;
    for (const QString &line : QString::fromUtf8(text.out).split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && !line.startsWith(' '))
            lines.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    // Builds "text (epoch)" as the text summary writes a moment, from a moment string and its
    // epoch number.
    const auto moment = [&](const char *key, const char *epoch) {
        return summary.value(key).toString() + " ("
            + QString::number(qint64(summary.value(epoch).toDouble())) + ")";
    };
    QCOMPARE(summary.value("log").toString(), fixture());
    QCOMPARE(QString::number(summary.value("snapshots").toInt()), lines.value("Snapshots"));
    const int unreadable = summary.value("unreadable_date_lines").toInt();
    QCOMPARE(QString::number(unreadable) + (unreadable == 1 ? " line" : " lines"),
             lines.value("Unreadable dates"));
    QCOMPARE(QString::number(summary.value("lines_not_understood").toInt()),
             lines.value("Lines not understood"));
    // With an empty range the text has no First moment line and JSON holds nulls, so the checks
    // stop here.
    if (!lines.contains("First moment")) {
        QVERIFY(summary.value("first_moment").isNull());
        QVERIFY(summary.value("last_epoch").isNull());
        return;
    }
    QCOMPARE(moment("first_moment", "first_epoch"), lines.value("First moment"));
    QCOMPARE(moment("last_moment", "last_epoch"), lines.value("Last moment"));
    // The Counted line appears only when working hours are set, and so does the JSON key.
    QCOMPARE(lines.contains("Counted"), summary.contains("working_hours"));
    if (lines.contains("Counted")) {
        const QString counted = "only " + summary.value("working_hours").toString() + ", "
            + summary.value("working_days").toString() + ": "
            + QString::number(summary.value("counted_hours").toDouble(), 'f', 3) + " of ";
        QVERIFY2(lines.value("Counted").startsWith(counted), qPrintable(lines.value("Counted")));
    }
    QCOMPARE(QString::number(summary.value("peak").toInt()) + ", first reached "
                 + moment("peak_at", "peak_epoch"),
             lines.value("Peak active users"));
    QCOMPARE(QString::number(summary.value("mean").toDouble(), 'f', 2),
             lines.value("Mean active users"));
    const QJsonObject percentiles = summary.value("percentiles").toObject();
    QStringList said;
    // The five percentiles rebuilt in the summary's own wording and order.
    for (const char *name : {"50", "90", "95", "99", "99.9"})
        said << QStringLiteral("%1 %: %2").arg(name).arg(percentiles.value(name).toInt());
    QCOMPARE(said.join(", "), lines.value("Percentiles"));
    QCOMPARE(QString::number(summary.value("clients_seen").toInt()), lines.value("Clients seen"));
    // The --seats rows use 3 seats, so the line is "At or above 3".
    if (arguments.contains("--seats")) {
        const QString atOrAbove = lines.value("At or above 3");
        QVERIFY2(
            atOrAbove.startsWith(
                QString::number(summary.value("hours_at_or_above").toDouble(), 'f', 3) + " hours"),
            qPrintable(atOrAbove));
        QVERIFY(atOrAbove.endsWith(
            QStringLiteral("reached %1 time").arg(summary.value("times_reached").toInt())));
    }
    // The text table shows five clients, and so must the JSON list.
    const QJsonArray top = summary.value("highest_own_peaks").toArray();
    QCOMPARE(top.size(), 5);
    for (const QJsonValue &value : top) {
        const QJsonObject client = value.toObject();
        // A row is a line feed, two spaces, the name, padding, the peak, two spaces, and the
        // peak's moment followed by its epoch in parentheses.
        const QRegularExpression row(
            "\\n  " + QRegularExpression::escape(client.value("client").toString()) + " +"
            + QString::number(client.value("peak").toInt()) + "  "
            + QRegularExpression::escape(client.value("peak_at").toString()) + " \\(");
        QVERIFY2(row.match(QString::fromUtf8(text.out)).hasMatch(), qPrintable(row.pattern()));
    }
}

void TestReport::jsonTablesHoldTheCsvRows_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("clients") << QStringList {"--clients"};
    QTest::newRow("peaks with seats") << QStringList {"--peaks", "hour", "--seats", "5"};
    QTest::newRow("series, iso") << QStringList {"--series", "--iso"};
    QTest::newRow("utilization") << QStringList {"--utilization"};
    QTest::newRow("percentiles") << QStringList {"--percentiles"};
    QTest::newRow("heatmap: empty hours") << QStringList {"--heatmap", "week", "--mean"};
    QTest::newRow("empty range") << QStringList {"--clients", "--from", "2030-01-01"};
}

// Each object has the CSV header's keys in its order: text as strings,
// figures as numbers, an empty cell as null.
void TestReport::jsonTablesHoldTheCsvRows()
{
    QFETCH(QStringList, arguments);
    // --csv-raw gives the names without the formula prefix, so JSON strings can equal the fields.
    const Run table = report(arguments + QStringList {"--csv-raw", fixture()});
    const Run json = report(arguments + QStringList {"--json", fixture()});
    QCOMPARE(json.exitCode, 0);
    QJsonParseError error;
    const QJsonArray rows = QJsonDocument::fromJson(json.out, &error).array();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));

    // Splitting at CR LF leaves one empty piece after the last record, taken off and checked here.
    QStringList records = QString::fromUtf8(table.out).split("\r\n");
    QCOMPARE(records.takeLast(), QString());
    const QStringList header = records.takeFirst().split(',');
    QCOMPARE(rows.size(), records.size());
    // The first key of each row, in the order of the text.
    const int keyAt = json.out.indexOf('"' + header.first().toUtf8() + '"');
    // An empty table has no key to find; a table with rows must name its first column.
    QVERIFY(rows.isEmpty() || keyAt > 0);
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows.at(i).toObject();
        const QStringList fields = records.at(i).split(',');
        // Each object has one key per CSV column; QJsonObject sorts its keys, so only their count
        // and names are checked here.
        QCOMPARE(row.keys().size(), header.size());
        for (int f = 0; f < header.size(); ++f) {
            const QJsonValue value = row.value(header.at(f));
            // Strings compare as text, null matches an empty cell, and numbers compare as doubles
            // so 1.500 and 1.5 agree.
            if (value.isString())
                QCOMPARE(value.toString(), fields.at(f));
            else if (value.isNull())
                QCOMPARE(fields.at(f), QString());
            else
                QCOMPARE(value.toDouble(), fields.at(f).toDouble());
        }
    }
}

// Restarts, logons never closed, a client holding two logons, and logoffs of
// clients that hold none.
void TestReport::sessionsFollowEachLogon()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString log = directory.filePath(QStringLiteral("server.log"));
    // Sessions and series are both read from this one log.
    QVERIFY(writeFile(log,
                      "03/01/2024,08:00:00,Client logoff/disconnect ,ghost\n"
                      "03/01/2024,09:00:00,Client logon ,a\n"
                      "03/01/2024,09:30:00,Client logon ,a\n"
                      "03/01/2024,10:00:00,Client logon ,b\n"
                      "03/01/2024,10:15:00,Client logoff/disconnect ,a\n"
                      "03/01/2024,11:00:00,Start Brennmoor server ,0.0.0.0\n"
                      "03/01/2024,12:00:00,Client logon ,c\n"
                      "03/01/2024,12:30:00,Client logon ,d\n"
                      "03/01/2024,12:45:00,Client logoff/disconnect ,d\n"
                      "03/01/2024,13:00:00,Client logoff/disconnect ,d\n"
                      "03/01/2024,14:00:00,Client logon ,=x\n"
                      "03/01/2024,15:00:00,Client logon ,e\n"));

    // The oldest of a's two logons goes first; the second logoff of d and the
    // one of ghost close nothing.
    const Run sessions = report({"--sessions", "--csv", log});
    // The logoff of ghost at 08:00, before any logon, closes nothing.
    QCOMPARE(sessions.exitCode, 0);
    // c, =x and e are still open at the log's last moment, 15:00, so e's session is 0 seconds; a's
    // first logon closes at 10:15 and the second at the server start.
    QCOMPARE(sessions.out,
             csv({"client,start,end,seconds,ended",
                  "a,2024-03-01 09:00:00,2024-03-01 10:15:00,4500,logoff",
                  "a,2024-03-01 09:30:00,2024-03-01 11:00:00,5400,server start",
                  "b,2024-03-01 10:00:00,2024-03-01 11:00:00,3600,server start",
                  "c,2024-03-01 12:00:00,2024-03-01 15:00:00,10800,still open",
                  "d,2024-03-01 12:30:00,2024-03-01 12:45:00,900,logoff",
                  "'=x,2024-03-01 14:00:00,2024-03-01 15:00:00,3600,still open",
                  "e,2024-03-01 15:00:00,2024-03-01 15:00:00,0,still open"}));

    // An hour's limit closes a, b, c and =x, each at its hour.
    const Run limited = report({"--sessions", "--csv", "--max-session", "1", log});
    // A limit of one hour: 1 is read as hours.
    QCOMPARE(limited.exitCode, 0);
    // a's first logon hits the limit at 10:00, so the logoff at 10:15 closes the second, 2700
    // seconds; d's 15 minutes end by logoff.
    QCOMPARE(limited.out,
             csv({"client,start,end,seconds,ended",
                  "a,2024-03-01 09:00:00,2024-03-01 10:00:00,3600,session limit",
                  "a,2024-03-01 09:30:00,2024-03-01 10:15:00,2700,logoff",
                  "b,2024-03-01 10:00:00,2024-03-01 11:00:00,3600,session limit",
                  "c,2024-03-01 12:00:00,2024-03-01 13:00:00,3600,session limit",
                  "d,2024-03-01 12:30:00,2024-03-01 12:45:00,900,logoff",
                  "'=x,2024-03-01 14:00:00,2024-03-01 15:00:00,3600,session limit",
                  "e,2024-03-01 15:00:00,2024-03-01 15:00:00,0,still open"}));
    // The limit closes four logons: a's first, b, c and =x.
    const Run summary = report({"--max-session", "1", log});
    QVERIFY2(summary.out.contains("\nPeak active users: 2, first reached 2024-03-01 09:30:00 ")
                 && summary.out.contains("\nSession limit:     1.000 hours; closed 4 logons\n"),
             summary.out.constData());

    // The logons open at each step of the series are its total, with the
    // limit and without.
    for (const QStringList &limit : {QStringList(), QStringList {"--max-session", "1"}}) {
        const Run follow = report(QStringList {"--sessions", "--csv"} + limit + QStringList {log});
        QStringList rows = QString::fromUtf8(follow.out).split("\r\n", Qt::SkipEmptyParts);
        rows.removeFirst();
        const Run series = report(QStringList {"--series", "--csv"} + limit + QStringList {log});
        QStringList steps = QString::fromUtf8(series.out).split("\r\n", Qt::SkipEmptyParts);
        steps.removeFirst();
        QVERIFY(steps.size() > 5);
        // For each series step, count sessions open at its time.
        for (const QString &step : steps) {
            const QStringList fields = step.split(',');
            int open = 0;
            for (const QString &row : rows) {
                const QStringList session = row.split(',');
                // Times in "yyyy-MM-dd HH:mm:ss" order the same as text and as moments, so plain
                // string comparison is enough; a session open at its start second counts, and one
                // ending at that second does not.
                if (session[1] <= fields[0]
                    && (session[2] > fields[0] || session[4] == QLatin1String("still open")))
                    ++open;
            }
            QCOMPARE(QString::number(open), fields[2]);
        }
    }

    // A range keeps the logons held in it.
    const Run range
        = report({"--sessions", "--from", "2024-03-01T10:30", "--to", "2024-03-01T12:10", log});
    // a's second logon, b and c are open somewhere in 10:30-12:10; a's first ended at 10:15 and d
    // starts after 12:10.
    QCOMPARE(range.exitCode, 0);
    const QStringList lines = QString::fromUtf8(range.out).split('\n', Qt::SkipEmptyParts);
    // A header and three rows.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith("Client  Start"));
    QVERIFY(lines[1].startsWith("a       2024-03-01 09:30:00"));
    QVERIFY(lines[2].startsWith("b "));
    QVERIFY(lines[3].startsWith("c "));
}

// Each group's seat-hours are its clients' own; clients not in the file are
// "other"; a group name a spreadsheet would run gets its quote.
void TestReport::groupsAddUpTheirClients()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString log = directory.filePath(QStringLiteral("server.log"));
    const QString groups = directory.filePath(QStringLiteral("groups.csv"));
    // The same log as the sessions test but with e and f, neither listed in the groups file, and
    // no ghost.
    QVERIFY(writeFile(log,
                      "03/01/2024,09:00:00,Client logon ,a\n"
                      "03/01/2024,09:30:00,Client logon ,a\n"
                      "03/01/2024,10:00:00,Client logon ,b\n"
                      "03/01/2024,10:15:00,Client logoff/disconnect ,a\n"
                      "03/01/2024,11:00:00,Start Brennmoor server ,0.0.0.0\n"
                      "03/01/2024,12:00:00,Client logon ,c\n"
                      "03/01/2024,12:30:00,Client logon ,d\n"
                      "03/01/2024,12:45:00,Client logoff/disconnect ,d\n"
                      "03/01/2024,14:00:00,Client logon ,e\n"
                      "03/01/2024,15:00:00,Client logon ,f\n"));
    // A CSV with header and CR LF, a group name holding a comma, a group name starting with =, and
    // a client never seen in the log.
    QVERIFY(writeFile(groups,
                      "client,group\r\na,Sales\r\nb,Sales\r\nc,\"R&D, north\"\r\n"
                      "d,=Ops\r\nunseen,Legal\r\n"));

    // The same file given twice over would mean groups read from the log; here the right file is
    // used.
    const Run run = report({"--clients", "--by-group", "--groups", groups, "--csv", log});
    QCOMPARE(run.exitCode, 0);
    // Sales: a's 1.25 and 1.5 hours plus b's 1, 3.75, peak 3 at 10:00. R&D: c's 3 hours. other: e
    // 1 hour and f none, 2 at 15:00. =Ops: d 0.25. Shares are over 8 hours: 3.75 / 8 = 0.468750.
    QCOMPARE(
        run.out,
        csv({"group,peak,peak_at,seat_hours,share", "Sales,3,2024-03-01 10:00:00,3.750,0.468750",
             "\"R&D, north\",1,2024-03-01 12:00:00,3.000,0.375000",
             "other,2,2024-03-01 15:00:00,1.000,0.125000",
             "'=Ops,1,2024-03-01 12:30:00,0.250,0.031250"}));

    // The text table gives the share as a percentage with one decimal.
    const Run text = report({"--clients", "--by-group", "--groups", groups, log});
    QVERIFY2(text.out.contains("\nSales          3  2024-03-01 10:00:00       3.750  46.9 %\n"),
             text.out.constData());

    // A log given as the groups file is refused as bad usage.
    const Run bad = report({"--clients", "--by-group", "--groups", log, log});
    QCOMPARE(bad.exitCode, 2);
}

namespace {

// Some days of six clients logging on and off every half minute to twenty
// minutes, around the clock, written as the server writes its local time. A
// gap under half an hour keeps each reading of a repeated hour nearer to
// its own pass than to the other.
QByteArray generatedLog(const QTimeZone &zone, const QDateTime &start, int hours, quint32 seed)
{
    QByteArray log;
    // Logons held by each of six clients, kept between 0 and 3 so a logoff never exceeds the
    // logons.
    int counts[6] = {};
    qint64 t = start.toSecsSinceEpoch();
    const qint64 stop = t + qint64(hours) * 3600;
    // A linear congruential step on the seed; the low 8 bits, which repeat with short periods in
    // such a generator, are dropped.
    const auto random = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    while (t < stop) {
        // Each line lies 30 to 1199 seconds after the one before.
        t += 30 + random() % 1170;
        const int client = int(random() % 6);
        // A client holding nothing logs on, one holding three logs off, otherwise a coin decides.
        const bool logon = counts[client] == 0 || (counts[client] < 3 && random() % 2);
        counts[client] += logon ? 1 : -1;
        // Times are written in the zone's clock, so lines in a repeated hour carry no offset and
        // the report has to tell the passes apart.
        log += QDateTime::fromSecsSinceEpoch(t, zone).toString("MM/dd/yyyy, HH:mm:ss").toLatin1()
            + (logon ? ",Client logon , c" : ",Client logoff/disconnect , c")
            + QByteArray::number(client) + "\n";
    }
    return log;
}

// CSV rows without their header; trimming drops the CR before the line feed and skips blank lines;
// there is no quote handling.
QList<QByteArrayList> csvRows(const QByteArray &text)
{
    QList<QByteArrayList> rows;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.trimmed().isEmpty())
            rows << line.trimmed().split(',');
    }
    if (!rows.isEmpty())
        rows.removeFirst();
    return rows;
}

} // namespace

void TestReport::workingHoursCountOnlyTheirSeconds_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QStringList>("restriction");
    QTest::addColumn<QString>("counted");

    // Both zones change their clocks inside the 120 hours generated from these starts.
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone newYork("America/New_York");
    const QDateTime spring(QDate(2024, 3, 29), QTime(12, 0), berlin);
    const QDateTime autumn(QDate(2024, 10, 25), QTime(12, 0), berlin);
    QTest::newRow("night hours, clocks forward")
        << "Europe/Berlin" << spring << QStringList {"--hours", "01:00-04:00"}
        << "01:00-04:00, Mon-Sun";
    QTest::newRow("night hours, clocks back")
        << "Europe/Berlin" << autumn << QStringList {"--hours", "01:00-04:00"}
        << "01:00-04:00, Mon-Sun";
    // A single-digit hour is accepted and shown with its leading zero.
    QTest::newRow("start in the repeated hour")
        << "Europe/Berlin" << autumn << QStringList {"--hours", "2:30-03:30"}
        << "02:30-03:30, Mon-Sun";
    QTest::newRow("start in the skipped hour")
        << "Europe/Berlin" << spring << QStringList {"--hours", "02:30-05:00"}
        << "02:30-05:00, Mon-Sun";
    // Day names are read without regard to case; without --hours the whole day counts, shown as
    // 00:00-24:00.
    QTest::newRow("weekend") << "Europe/Berlin" << autumn << QStringList {"--days", "SAT,sun"}
                             << "00:00-24:00, Sat,Sun";
    QTest::newRow("working week") << "Europe/Berlin" << autumn
                                  << QStringList {"--hours", "08:00-18:00", "--days", "mon-fri"}
                                  << "08:00-18:00, Mon-Fri";
    // sun-mon runs across the end of the week, taking Sunday and Monday, and days are listed from
    // Monday on.
    QTest::newRow("to midnight, across the week's end")
        << "America/New_York" << QDateTime(QDate(2024, 11, 1), QTime(9, 0), newYork)
        << QStringList {"--hours", "01:15-24:00", "--days", "sun-mon,fri"}
        << "01:15-24:00, Mon,Fri,Sun";
}

// The report's figures under --hours/--days against a recount, second by
// second, of the total that --series gives, each second's clock time and
// weekday read through QTimeZone.
void TestReport::workingHoursCountOnlyTheirSeconds()
{
    QFETCH(QString, zone);
    QFETCH(QDateTime, start);
    QFETCH(QStringList, restriction);
    QFETCH(QString, counted);

    // The zone the test recounts in, the same name the children get as TZ.
    const QTimeZone timeZone(zone.toLatin1());
    QTemporaryDir dir;
    const QString log = dir.filePath("server.log");
    // 120 hours from the row's start with seed 26.
    QVERIFY(writeFile(log, generatedLog(timeZone, start, 120, 26)));
    const int seats = 3;

    // The series carries no restriction: it is the second-by-second truth the recount starts from.
    const Run series = report({"--series", "--csv", log}, QString(), zone);
    const Run text = report(restriction + QStringList {"--seats", "3", log}, QString(), zone);
    const Run json
        = report(restriction + QStringList {"--json", "--seats", "3", log}, QString(), zone);
    const Run peaks
        = report(restriction + QStringList {"--peaks", "day", "--seats", "3", "--csv", log},
                 QString(), zone);
    const Run utilization
        = report(restriction + QStringList {"--utilization", "--csv", log}, QString(), zone);
    // Each of the five runs must succeed and write nothing to standard error.
    for (const Run *run : {&series, &text, &json, &peaks, &utilization}) {
        QCOMPARE(run->exitCode, 0);
        QVERIFY2(run->err.isEmpty(), run->err.constData());
    }
    const QJsonObject summary = QJsonDocument::fromJson(json.out).object();
    // The text summary and JSON name the same counted hours and days, in the form given by the
    // row.
    QVERIFY(text.out.contains("\nCounted:           only " + counted.toLatin1() + ": "));
    QCOMPARE(summary.value("working_hours").toString() + ", "
                 + summary.value("working_days").toString(),
             counted);

    // Per second: the total in force, whether it is counted, and its day.
    std::vector<std::pair<qint64, int>> steps;
    for (const QByteArrayList &row : csvRows(series.out))
        steps.emplace_back(row.at(1).toLongLong(), row.at(2).toInt());
    // Enough steps that every figure below is exercised.
    QVERIFY(steps.size() > 300);
    const qint64 first = steps.front().first;
    // The recount runs to the summary's last moment.
    const qint64 last = qint64(summary.value("last_epoch").toDouble());
    // The start of --hours as seconds into the clock day; "H:mm" also takes a one-digit hour such
    // as 2:30.
    const int startSecond = restriction.contains("--hours")
        ? QTime::fromString(restriction.at(restriction.indexOf("--hours") + 1).section('-', 0, 0),
                            "H:mm")
                .msecsSinceStartOfDay()
            / 1000
        : 0;
    // Without --hours the counted span ends at 24:00.
    const QString endText = restriction.contains("--hours")
        ? restriction.at(restriction.indexOf("--hours") + 1).section('-', 1)
        : QString("24:00");
    // 24:00 is taken as 86400 by hand, since QTime cannot hold it.
    const int endSecond = endText == "24:00"
        ? 86400
        : QTime::fromString(endText, "HH:mm").msecsSinceStartOfDay() / 1000;
    // Day names map to 1 for Monday through 7 for Sunday, as QDate::dayOfWeek counts.
    QSet<int> weekdays;
    for (const QString &day : counted.section(", ", 1).split(','))
        weekdays << QStringList {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}.indexOf(day) + 1;
    // Mon-Fri and Mon-Sun are ranges, not names, so their indexOf gives 0 and the sets are filled
    // by hand.
    if (counted.endsWith("Mon-Fri"))
        weekdays = {1, 2, 3, 4, 5};
    if (counted.endsWith("Mon-Sun"))
        weekdays = {1, 2, 3, 4, 5, 6, 7};

    // One local date's figures among counted seconds: whether any second was counted, its peak and
    // the first second at it, seconds at or above the seats, and times the seats were reached.
    struct Day
    {
        bool seen = false;
        int peak = 0;
        qint64 peakAt = 0;
        qint64 atOrAbove = 0;
        int reached = 0;
    };
    // Days keyed by ISO date, the same text as the first ten characters of --peaks day's
    // period_start.
    QMap<QString, Day> days;
    // Counted seconds held at each total, for hours at or above, percentiles and the mean.
    std::map<int, qint64> secondsAt;
    // Times each level was reached among counted seconds.
    std::map<int, int> reachedAt;
    qint64 countedSeconds = 0;
    int peak = -1;
    qint64 peakAt = 0;
    std::size_t at = 0;
    // Local time is looked up once a minute; both zones' offsets and the --hours edges are whole
    // minutes, so a minute is counted or not as a whole.
    qint64 minute = std::numeric_limits<qint64>::min();
    bool minuteCounted = false;
    QString minuteDay;
    int clockSecond = 0;
    bool previousCounted = false;
    int previousTotal = 0;
    // Every second from the first step to the last moment, both ends included.
    for (qint64 t = first; t <= last; ++t) {
        // Advances to the last step at or before t, so total is the state in force at that second.
        while (at + 1 < steps.size() && steps[at + 1].first <= t)
            ++at;
        const int total = steps[at].second;
        if (t / 60 != minute) {
            minute = t / 60;
            const QDateTime local = QDateTime::fromSecsSinceEpoch(minute * 60, timeZone);
            clockSecond = local.time().msecsSinceStartOfDay() / 1000;
            minuteCounted = weekdays.contains(local.date().dayOfWeek())
                && clockSecond >= startSecond && clockSecond < endSecond;
            minuteDay = local.date().toString(Qt::ISODate);
        }
        const bool isCounted = minuteCounted;
        if (isCounted) {
            Day &day = days[minuteDay];
            // The first counted second sets a day's peak; after that only a strictly higher total
            // moves it, so peakAt is where it is first reached.
            if (!day.seen || total > day.peak) {
                day.seen = true;
                day.peak = total;
                day.peakAt = t;
            }
            if (total > peak) {
                peak = total;
                peakAt = t;
            }
            // Every level above the previous counted total up to this one is reached once; a
            // second after an uncounted one starts from 0, so going from 1 to 3 reaches 2 and 3,
            // and entering a counted span at 2 reaches 1 and 2.
            for (int k = (previousCounted ? previousTotal : 0) + 1; k <= total; ++k)
                ++reachedAt[k];
            // A day reach is a crossing to at least the seats, or already being there when
            // counting resumes.
            if (total >= seats && (!previousCounted || previousTotal < seats))
                ++day.reached;
            // The last moment is a point, not a second of duration, so it is left out of all time
            // sums.
            if (t < last) {
                ++countedSeconds;
                secondsAt[total] += 1;
                if (total >= seats)
                    ++day.atOrAbove;
            }
        }
        previousCounted = isCounted;
        previousTotal = total;
    }
    QVERIFY(countedSeconds > 3600);
    // Seconds to hours; figures are compared at three decimals, as the report writes them.
    const auto hours = [](qint64 seconds) { return double(seconds) / 3600.0; };
    // Counted seconds at any total of k or more.
    const auto atOrAbove = [&](int k) {
        qint64 seconds = 0;
        for (const auto &level : secondsAt)
            seconds += level.first >= k ? level.second : 0;
        return seconds;
    };

    QCOMPARE(summary.value("peak").toInt(), peak);
    QCOMPARE(qint64(summary.value("peak_epoch").toDouble()), peakAt);
    // Both sides are rounded to thousandths of an hour before comparing.
    QCOMPARE(qRound(summary.value("counted_hours").toDouble() * 1000),
             qRound(hours(countedSeconds) * 1000));
    // Seat-seconds, each total times the seconds held at it.
    double seatSeconds = 0;
    for (const auto &level : secondsAt)
        seatSeconds += double(level.first) * double(level.second);
    // The report's mean may differ from this one by a little over half a hundredth.
    QVERIFY(qAbs(summary.value("mean").toDouble() - seatSeconds / double(countedSeconds))
            <= 0.0051);
    const QJsonObject percentiles = summary.value("percentiles").toObject();
    // The percentile is the smallest total whose cumulative counted seconds reach the share: with
    // 1000 counted seconds, 500 of them at or below 2, the 50th is 2.
    for (int perMille : {500, 900, 950, 990, 999}) {
        qint64 below = 0;
        int k = 0;
        for (const auto &level : secondsAt) {
            below += level.second;
            k = level.first;
            if (below * 1000 >= qint64(perMille) * countedSeconds)
                break;
        }
        // 999 per mille is named 99.9; the others are named by tenths of their value, 500 as 50.
        const QString name = perMille == 999 ? "99.9" : QString::number(perMille / 10);
        QCOMPARE(percentiles.value(name).toInt(), k);
    }
    // Hours at or above the 3 seats over counted seconds only.
    QCOMPARE(qRound(summary.value("hours_at_or_above").toDouble() * 1000),
             qRound(hours(atOrAbove(seats)) * 1000));
    QCOMPARE(summary.value("times_reached").toInt(), reachedAt[seats]);

    const QList<QByteArrayList> utilizationRows = csvRows(utilization.out);
    // One utilization row per level from 1 to the counted peak.
    QCOMPARE(utilizationRows.size(), peak);
    for (const QByteArrayList &row : utilizationRows) {
        const int k = row.at(0).toInt();
        QCOMPARE(qRound(row.at(1).toDouble() * 1000), qRound(hours(atOrAbove(k)) * 1000));
        // A mismatch reports the level and both counts.
        QVERIFY2(row.at(3).toInt() == reachedAt[k],
                 qPrintable(QStringLiteral("k %1: %2 against %3")
                                .arg(k)
                                .arg(row.at(3).toInt())
                                .arg(reachedAt[k])));
    }

    // Every date of the range has its row, those without a counted second
    // included.
    const QList<QByteArrayList> dayRows = csvRows(peaks.out);
    // One row per local date from the first moment's to the last's, counted or not.
    QCOMPARE(dayRows.size(),
             int(QDateTime::fromSecsSinceEpoch(first, timeZone)
                     .date()
                     .daysTo(QDateTime::fromSecsSinceEpoch(last, timeZone).date()))
                 + 1);
    int emptyDays = 0;
    for (const QByteArrayList &row : dayRows) {
        const QString date = QString::fromLatin1(row.at(0).left(10));
        const Day day = days.value(date);
        QCOMPARE(row.at(1).toInt(), day.peak);
        // A row without a counted second reads as a quiet one: its peak at
        // its first moment in the range.
        const qint64 peakMoment = day.seen ? day.peakAt : &row == &dayRows.front() ? first : -1;
        // -1 stands for a day with no counted second after the first row; such a row's peak_at is
        // its own period start.
        const QByteArray peakText = peakMoment == -1
            ? row.at(0)
            : QDateTime::fromSecsSinceEpoch(peakMoment, timeZone)
                  .toString("yyyy-MM-dd HH:mm:ss")
                  .toLatin1();
        QCOMPARE(row.at(2), peakText);
        QCOMPARE(qRound(row.at(4).toDouble() * 1000), qRound(hours(day.atOrAbove) * 1000));
        QCOMPARE(row.at(5).toInt(), day.reached);
        if (!day.seen) {
            QCOMPARE(row.at(3).toInt(), 0);
            ++emptyDays;
        }
    }
    // With --days some dates fall outside the counted days, so at least one row is empty.
    if (restriction.contains("--days"))
        QVERIFY(emptyDays > 0);
}

void TestReport::pipedLogReadsAsTheFileDoes_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<QString>("name");

    QTest::newRow("summary from -") << QStringList() << "-";
    QTest::newRow("sessions from /dev/stdin")
        << QStringList {"--sessions", "--csv"} << "/dev/stdin";
    QTest::newRow("series on many threads from -")
        << QStringList {"--series", "--csv", "--threads", "4"} << "-";
    // The session limit may be a fraction of an hour, here six minutes.
    QTest::newRow("sessions at a session limit from -")
        << QStringList {"--sessions", "--max-session", "0.1"} << "-";
}

// ssh host cat server.log | quillrun-report -: the pipe is read once, as the
// file would be.
void TestReport::pipedLogReadsAsTheFileDoes()
{
    QFETCH(QStringList, mode);
    QFETCH(QString, name);

    const Run fromFile = report(mode + QStringList {fixture()});
    QCOMPARE(fromFile.exitCode, 0);

    QProcess process;
    // The tool is given "-" or /dev/stdin and reads the fixture from its standard input.
    process.start(QStringLiteral(QUILLRUN_REPORT), mode + QStringList {name});
    QVERIFY(process.waitForStarted());
    process.write(readFile(fixture()));
    // Closing the write channel gives the child end of file; without it the tool would wait for
    // more input.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(onlyTheWarning(err), err.constData());
    // Output is compared after replacing the fixture's path with the name the pipe was given.
    QByteArray piped = process.readAllStandardOutput();
    QByteArray expected = fromFile.out;
    // The summary names its log.
    expected.replace(fixture().toUtf8(), name.toUtf8());
    QCOMPARE(piped, expected);
}

namespace {

// One logon of name, an hour long.
QString logOfOne(QTemporaryDir &directory, const QByteArray &name)
{
    const QString path = directory.filePath(QStringLiteral("names.log"));
    // The write's result is not checked here; a failed write shows as a failed run.
    writeFile(path,
              "03/01/2024,10:00:00,Client logon ," + name
                  + "\n03/01/2024,11:00:00,Start Brennmoor server ,0.0.0.0\n");
    return path;
}

bool validUtf8(const QByteArray &bytes)
{
    // Invalid bytes come back from fromUtf8 as U+FFFD, so the round trip equals the input only for
    // valid UTF-8.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

QString htmlText(QString text)
{
    // & is escaped first, so the entities written for <, > and " are not escaped again.
    return text.replace('&', QLatin1String("&amp;"))
        .replace('<', QLatin1String("&lt;"))
        .replace('>', QLatin1String("&gt;"))
        .replace('"', QLatin1String("&quot;"));
}

} // namespace

void TestReport::namesAreShownAlikeInEveryOutput_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("a right-to-left override would show evil as live")
        << QByteArray("\xe2\x80\xae"
                      "evil")
        << QStringLiteral("\\u202eevil");
    // Marks, embeddings and isolates are escaped alike.
    QTest::newRow("marks, embeddings and isolates")
        << QByteArray("a\xe2\x80\x8e"
                      "b\xe2\x80\x8f"
                      "c\xe2\x80\xaa"
                      "d\xe2\x81\xa6"
                      "e\xe2\x81\xa9")
        << QStringLiteral("a\\u200eb\\u200fc\\u202ad\\u2066e\\u2069");
    // A character beyond U+FFFF is escaped as its two UTF-16 halves.
    QTest::newRow("an invisible tag beyond U+FFFF")
        << QByteArray("a\xf3\xa0\x81\x81") << QStringLiteral("a\\udb40\\udc41");
    // A backslash that does not start something that reads as an escape stays single.
    QTest::newRow("a backslash is itself")
        << QByteArray("DOMAIN\\user") << QStringLiteral("DOMAIN\\user");
    // A byte that is not UTF-8 is written as \x and two hex digits.
    QTest::newRow("a byte that is not UTF-8")
        << QByteArray("caf\xe9") << QStringLiteral("caf\\xe9");
    // Text that spells an escape gets its backslash doubled, so it cannot be read as the byte
    // above.
    QTest::newRow("text that reads as that byte's escape")
        << QByteArray("caf\\xe9") << QStringLiteral("caf\\\\xe9");
    // A backslash before an invalid byte is doubled, and the byte then gets its own \x escape.
    QTest::newRow("a backslash before an escape")
        << QByteArray("a\\\xff") << QStringLiteral("a\\\\\\xff");
    // An overlong encoding is invalid UTF-8, so each of its bytes is escaped.
    QTest::newRow("an overlong slash") << QByteArray("a\xc0\xaf") << QStringLiteral("a\\xc0\\xaf");
    QTest::newRow("a surrogate half")
        << QByteArray("a\xed\xa0\x80") << QStringLiteral("a\\xed\\xa0\\x80");
    // A lead byte with no continuation at the end of the name is escaped.
    QTest::newRow("a sequence cut short") << QByteArray("\xc3") << QStringLiteral("\\xc3");
    // A C1 control character is escaped by its code point.
    QTest::newRow("a C1 control") << QByteArray("a\xc2\x9b"
                                                "b")
                                  << QStringLiteral("a\\u009bb");
    // Valid accents and U+FFFD itself are shown as they are.
    QTest::newRow("accents and the replacement character as they are")
        << QByteArray("\xc3\xa9t\xc3\xa9\xef\xbf\xbd")
        << QString::fromUtf8("\xc3\xa9t\xc3\xa9\xef\xbf\xbd");
}

// Text, CSV, JSON and the page show a name the same way, and stay UTF-8.
void TestReport::namesAreShownAlikeInEveryOutput()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString log = logOfOne(directory, name);
    // The rest of the CSV record for one seat held from 10:00 to the server start at 11:00.
    const QString row = QStringLiteral(",1,2024-03-01 10:00:00,1.000,2024-03-01 10:00:00,"
                                       "2024-03-01 11:00:00\r\n");

    const Run text = report({"--clients", log}, QString(), QStringLiteral("UTC"));
    const Run csv = report({"--clients", "--csv", log}, QString(), QStringLiteral("UTC"));
    const Run json = report({"--clients", "--json", log}, QString(), QStringLiteral("UTC"));
    const Run page = report({"--html", "-", log}, QString(), QStringLiteral("UTC"));
    // Every output must be valid UTF-8, whatever bytes the name held.
    for (const Run *run : {&text, &csv, &json, &page}) {
        QCOMPARE(run->exitCode, 0);
        QVERIFY(validUtf8(run->out));
        QVERIFY2(run->err.isEmpty(), run->err.constData());
    }
    QVERIFY2(QString::fromUtf8(text.out).split('\n').value(1).startsWith(shown + "  "),
             text.out.constData());
    // The name is the CSV's last record, in exactly the shown form.
    QVERIFY2(csv.out.endsWith("\r\n" + shown.toUtf8() + row.toUtf8()), csv.out.constData());
    const QJsonArray rows = QJsonDocument::fromJson(json.out).array();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).toObject().value("client").toString(), shown);
    // On the page the shown form is also HTML-escaped in the row's header cell.
    QVERIFY2(QString::fromUtf8(page.out).contains("<th class=\"name\" scope=\"row\">"
                                                  + htmlText(shown) + "</th>"),
             page.out.constData());
}

// Names that differ in their bytes stay apart in every output: a byte that
// is not UTF-8 is not merged into U+FFFD, nor into text that spells its escape.
void TestReport::namesThatDifferNeverLookAlike()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString log = directory.filePath(QStringLiteral("names.log"));
    QByteArray lines;
    // Seven names: a raw byte, U+FFFD, text spelling the byte's escape, that text with a doubled
    // backslash, a backslash before the raw byte, a bidirectional override and text spelling its
    // escape.
    for (const QByteArray &name :
         {QByteArray("caf\xe9"), QByteArray("caf\xef\xbf\xbd"), QByteArray("caf\\xe9"),
          QByteArray("caf\\\\xe9"), QByteArray("caf\\\xe9"), QByteArray("caf\xe2\x80\xae"),
          QByteArray("caf\\u202e")})
        lines += "03/01/2024,10:00:00,Client logon ," + name + '\n';
    QVERIFY(writeFile(log, lines + "03/01/2024,11:00:00,Start Brennmoor server ,0.0.0.0\n"));

    const Run json = report({"--clients", "--json", log}, QString(), QStringLiteral("UTC"));
    QCOMPARE(json.exitCode, 0);
    QSet<QString> names;
    for (const QJsonValue &row : QJsonDocument::fromJson(json.out).array())
        names.insert(row.toObject().value("client").toString());
    // Seven distinct strings in JSON means no two names were shown alike.
    QCOMPARE(names.size(), 7);
    const Run csv = report({"--clients", "--csv", log}, QString(), QStringLiteral("UTC"));
    QSet<QByteArray> fields;
    // The CSV's first field of each of the seven records must also be distinct.
    for (const QByteArray &record : csv.out.split('\n').mid(1, 7))
        fields.insert(record.left(record.indexOf(',')));
    QCOMPARE(fields.size(), 7);
}

void TestReport::longNamesAreCutInTablesAndKeptWholeInData()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // A name of 2000 characters.
    const QByteArray name = "build-agent-" + QByteArray(1988, 'x');
    const QString log = logOfOne(directory, name);

    // Forty characters, the last of them an ellipsis.
    const QString cut = QString::fromUtf8("build-agent-" + QByteArray(27, 'x') + "\xe2\x80\xa6");
    // The text table shows the cut name; the whole name would make the row far longer.
    const Run text = report({"--clients", log}, QString(), QStringLiteral("UTC"));
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = QString::fromUtf8(text.out).split('\n');
    QVERIFY2(lines.value(1).startsWith(cut + "  "), text.out.constData());
    // The row stays short even though the name is 2000 characters.
    QVERIFY(lines.value(1).size() < 150);

    const Run csv = report({"--clients", "--csv", log}, QString(), QStringLiteral("UTC"));
    // CSV keeps the whole name.
    QVERIFY(csv.out.split('\n').value(1).startsWith(name + ','));
    const Run json = report({"--clients", "--json", log}, QString(), QStringLiteral("UTC"));
    QCOMPARE(QJsonDocument::fromJson(json.out).array().at(0).toObject().value("client").toString(),
             QString::fromUtf8(name));

    // The page shows the cut name and the whole one as its tooltip, in the
    // table and on the chart's bar.
    const Run page = report({"--html", "-", log}, QString(), QStringLiteral("UTC"));
    // The page is written to standard output.
    QCOMPARE(page.exitCode, 0);
    const QString html = QString::fromUtf8(page.out);
    QVERIFY(html.contains("<th class=\"name\" scope=\"row\" title=\"" + QString::fromUtf8(name)
                          + "\">" + cut + "</th>"));
    // The chart's bar label is cut shorter, to 26 characters with the ellipsis, and the whole name
    // is its SVG title.
    QVERIFY(html.contains(QString::fromUtf8("build-agent-" + QByteArray(13, 'x') + "\xe2\x80\xa6")
                          + "<title>" + QString::fromUtf8(name) + "</title>"));
}

// A main without a GUI application, since the tests only run processes and read files.
QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
