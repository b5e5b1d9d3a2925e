/*
 * Runs the log simulator as a child process and checks what it writes, either as raw bytes or
 * after loading the log through UsageModel. initTestCase writes one sixty-day log into the shared
 * temporary directory, and three later tests reuse it through sixtyDays, so it must run before
 * them, which QtTest does. The other tests write their own files into the same directory, and that
 * directory is removed when the test object is destroyed. The follow tests signal a running
 * simulator, then check that the appended lines still parse, stay in time order and end on a whole
 * line.
 */
#include "usagemodel.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Path of the simulator executable, fixed at build time by a macro; every test launches this path.
const QString simlog = QStringLiteral(QUILLRUN_SIMLOG);

// Outcome of one finished run; exitCode stays -1 when the process timed out, failed to start or
// crashed, so any comparison with 0 or 2 then fails.
struct Run
{
    int exitCode = -1;
    QByteArray err;
};

// Runs the simulator to completion, waiting up to two minutes. A non-empty zone replaces TZ in a
// copy of this process's environment, and an empty one leaves the inherited environment as it is.
// Only standard error is kept; standard output is never read.
Run runSimlog(const QStringList &arguments, const QString &zone = QString())
{
    QProcess process;
    if (!zone.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), zone);
        process.setProcessEnvironment(environment);
    }
    process.start(simlog, arguments);
    Run run;
    // Without a normal exit, the returned Run keeps exitCode -1 and an empty err.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.err = process.readAllStandardError();
    return run;
}

// Returns the whole file, or an empty array when it can't be opened, so a missing log never equals
// a non-empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 2024-03-20 is a Wednesday; Europe/Berlin changes to summer time on 03-31,
// so the sixty days before it read without ambiguity.
const QString endText = QStringLiteral("2024-03-20T18:00");
// The same reading as endText, interpreted in this test process's local zone; log times are
// compared against it in seconds.
const time_t endTime = QDateTime(QDate(2024, 3, 20), QTime(18, 0)).toSecsSinceEpoch();

} // namespace

class TestSimlog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameOptionsGiveSameBytes();
    void everyLineHasTheServerFormat();
    void logLoadsWithPlausibleUsage();
    void badUsageExitsTwo_data();
    void badUsageExitsTwo();
    void unknownZoneInTZExitsTwo();
    void endInAChangedHourFollowsTheModelsRule_data();
    void endInAChangedHourFollowsTheModelsRule();
    void followAppendsWholeLinesUntilStopped_data();
    void followAppendsWholeLinesUntilStopped();
    void busyFollowKeepsTheHistoryAndIsBusyAtAnyHour();

private:
    // Holds every log these tests write.
    QTemporaryDir directory;
    // Path of the shared baseline log made in initTestCase.
    QString sixtyDays;
};

void TestSimlog::initTestCase()
{
    QVERIFY(directory.isValid());
    sixtyDays = directory.filePath(QStringLiteral("sixty.log"));
    // Forty clients, sixty days and a fixed seed give the baseline that later tests compare byte
    // for byte and load.
    const Run run = runSimlog(
        {"--clients", "40", "--days", "60", "--seed", "11", "--end", endText, "--out", sixtyDays});
    QCOMPARE(run.exitCode, 0);
}

// Output must depend only on the options: seed 11 again must reproduce the baseline exactly, while
// seed 12 must differ.
void TestSimlog::sameOptionsGiveSameBytes()
{
    const QString again = directory.filePath(QStringLiteral("again.log"));
    const QString otherSeed = directory.filePath(QStringLiteral("other-seed.log"));
    QCOMPARE(runSimlog({"--clients", "40", "--days", "60", "--seed", "11", "--end", endText,
                        "--out", again})
                 .exitCode,
             0);
    QCOMPARE(runSimlog({"--clients", "40", "--days", "60", "--seed", "12", "--end", endText,
                        "--out", otherSeed})
                 .exitCode,
             0);

    const QByteArray first = readAll(sixtyDays);
    // Keeps two empty or tiny outputs from passing the equality check trivially.
    QVERIFY(first.size() > 100000);
    QVERIFY(first == readAll(again));
    QVERIFY(first != readAll(otherSeed));
}

// Checks each baseline line against the server's line shape and counts the kinds of noise the
// simulator mixes in.
void TestSimlog::everyLineHasTheServerFormat()
{
    const QByteArray text = readAll(sixtyDays);
    QVERIFY(text.endsWith('\n'));
    // Captures month, day, year, time, event text and a dotted client address; the event text
    // keeps its trailing space, which is why the compared strings below end in one.
    const QRegularExpression event(
        QStringLiteral("^(\\d\\d)/(\\d\\d)/(\\d{4}), (\\d\\d:\\d\\d:\\d\\d),([^,]+), "
                       "(\\d+\\.\\d+\\.\\d+\\.\\d+)$"));
    int counted = 0;
    int crlf = 0;
    int blank = 0;
    int otherTexts = 0;
    int unknownLogoffs = 0;
    int starts = 0;
    QDateTime previous;
    // Splitting leaves one empty piece after the final newline; taking as many pieces as there are
    // newlines drops it, so it isn't counted as a blank line.
    for (QByteArray line : text.split('\n').mid(0, text.count('\n'))) {
        // CRLF endings count as noise and are stripped so the pattern still matches.
        if (line.endsWith('\r')) {
            ++crlf;
            line.chop(1);
        }
        if (line.isEmpty()) {
            ++blank;
            continue;
        }
        const QRegularExpressionMatch match = event.match(QString::fromLatin1(line));
        QVERIFY2(match.hasMatch(), line.constData());
        // Reorders the captures into ISO form, so MM/DD/YYYY, hh:mm:ss becomes
        // YYYY-MM-DDThh:mm:ss.
        const QDateTime moment
            = QDateTime::fromString(match.captured(3) + '-' + match.captured(1) + '-'
                                        + match.captured(2) + 'T' + match.captured(4),
                                    Qt::ISODate);
        QVERIFY2(moment.isValid(), line.constData());
        // Times never go backwards between lines; equal times are allowed.
        QVERIFY2(!previous.isValid() || previous <= moment, line.constData());
        previous = moment;

        const QString what = match.captured(5);
        const QString client = match.captured(6);
        if (what == "Start Brennmoor server ") {
            // Server start lines carry the all-zero address.
            QCOMPARE(client, QStringLiteral("0.0.0.0"));
            ++starts;
        } else if (what == "Client logon " || what == "Client logoff/disconnect ") {
            // Logons and logoffs from the 10.40. range are the counted events; a logoff from
            // another address is tolerated noise, but a logon from one fails the test.
            if (client.startsWith("10.40."))
                ++counted;
            else if (what == "Client logoff/disconnect ")
                ++unknownLogoffs;
            else
                QFAIL(line.constData());
        } else {
            ++otherTexts;
        }
    }
    // No event may come after the requested end.
    QCOMPARE(previous.toSecsSinceEpoch() <= endTime, true);
    QVERIFY(counted > 10000);
    // A server start every two to five weeks, the first at the very beginning.
    QVERIFY2(starts >= 2 && starts <= 5, qPrintable(QString::number(starts)));
    // Each kind of noise must appear at least once.
    QVERIFY(crlf > 0);
    QVERIFY(blank > 0);
    QVERIFY(otherTexts > 0);
    QVERIFY(unknownLogoffs > 0);
    // Noise stays a small share.
    QVERIFY(crlf + blank + otherTexts + unknownLogoffs < counted / 20);
}

// Loads the baseline through UsageModel and checks that the resulting series has a realistic daily
// shape.
void TestSimlog::logLoadsWithPlausibleUsage()
{
    UsageModel model;
    model.load(sixtyDays.toStdString());
    QCOMPARE(QString::fromStdString(model.path()), sixtyDays);

    // Asking from the smallest to the largest time_t returns the whole series.
    const UsageSeries all
        = model.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max());
    QVERIFY(all.times.size() > 5000);
    // The history starts with a server start exactly --days before --end.
    QCOMPARE(all.times.front(), endTime - 60 * 86400);
    // The first point is the server start, with nobody logged on.
    QCOMPARE(all.totals.front(), 0.0);
    QVERIFY(all.times.back() <= endTime);

    double peak = 0;
    double officeSum = 0;
    double nightSum = 0;
    int officeCount = 0;
    int nightCount = 0;
    bool severalLogons = false;
    for (size_t i = 0; i < all.times.size(); ++i) {
        peak = std::max(peak, all.totals[i]);
        // Hour and weekday are read in this process's local zone, which is also the zone the
        // baseline was written in, since no TZ was passed.
        const QDateTime local = QDateTime::fromSecsSinceEpoch(all.times[i]);
        const int hour = local.time().hour();
        const bool weekday = local.date().dayOfWeek() <= 5;
        // Office time is 9 to 16 on weekdays and night is 0 to 5 on any day; points outside both
        // are in neither average.
        if (weekday && hour >= 9 && hour < 16) {
            officeSum += all.totals[i];
            ++officeCount;
        } else if (hour >= 0 && hour < 5) {
            nightSum += all.totals[i];
            ++nightCount;
        }
        // Only every 97th point is checked, to keep the loop short; any user with two or more
        // logons at once sets severalLogons.
        if (i % 97 == 0) {
            for (const auto &entry : model.usersAt(all.times[i])) {
                // rfind from position 0 is a prefix test: each user key must be a 10.40. address.
                QVERIFY2(entry.first.rfind("10.40.", 0) == 0, entry.first.c_str());
                severalLogons = severalLogons || entry.second >= 2;
            }
        }
    }
    // Busy days, quiet nights, and never more logons than the clients can hold.
    QVERIFY(peak >= 10 && peak <= 40 * 6);
    // Guards the division below; with no night points nightMean falls back to 0, and the ratio
    // check then only needs a positive office mean.
    QVERIFY(officeCount > 0);
    const double officeMean = officeSum / officeCount;
    const double nightMean = nightCount > 0 ? nightSum / nightCount : 0;
    QVERIFY2(officeMean > 4 * nightMean,
             qPrintable(QStringLiteral("%1 vs %2").arg(officeMean).arg(nightMean)));
    QVERIFY(severalLogons);
}

// Europe/Berlin: the hour from 02:00 is skipped on 2021-03-28 and repeated on
// 2021-10-31. A local --end there means what the report and the model make of
// the same reading: standard time in the skipped hour, the first pass in the
// repeated one; so does the tools' own "YYYY-MM-DD HH:MM:SS" form, and so does
// --tz Europe/Berlin in a process whose TZ is UTC.
void TestSimlog::endInAChangedHourFollowsTheModelsRule_data()
{
    // local is a reading with no zone, and epoch is the instant that both the model and the tool
    // must pick for it.
    QTest::addColumn<QString>("local");
    QTest::addColumn<qint64>("epoch");

    QTest::newRow("skipped hour") << QStringLiteral("2021-03-28T02:30") << qint64(1616895000);
    QTest::newRow("repeated hour") << QStringLiteral("2021-10-31T02:30") << qint64(1635640200);
}

void TestSimlog::endInAChangedHourFollowsTheModelsRule()
{
    QFETCH(QString, local);
    QFETCH(qint64, epoch);

    // The model's parser, given the same reading in its seconds form, must land on the expected
    // instant, which fixes the rule the tool is measured against.
    QCOMPARE(UsageModel::parseTime(QString(local).replace('T', ' ').toStdString() + ":00",
                                   "%Y-%m-%d %H:%M:%S"),
             time_t(epoch));
    const QString byReading = directory.filePath(QStringLiteral("by-reading.log"));
    const QString byEpoch = directory.filePath(QStringLiteral("by-epoch.log"));
    // All four runs must write identical bytes: end as a local reading, as @ followed by epoch
    // seconds, in the space-separated form with seconds, and through --tz under a UTC environment.
    QCOMPARE(runSimlog({"--days", "2", "--end", local, "--out", byReading}).exitCode, 0);
    QCOMPARE(runSimlog({"--days", "2", "--end", QStringLiteral("@") + QString::number(epoch),
                        "--out", byEpoch})
                 .exitCode,
             0);
    const QByteArray written = readAll(byReading);
    // Makes sure the byte comparisons are made on a log with real content.
    QVERIFY(written.size() > 1000);
    QVERIFY(written == readAll(byEpoch));

    const QString byOwnForm = directory.filePath(QStringLiteral("by-own-form.log"));
    QCOMPARE(runSimlog({"--days", "2", "--end", QString(local).replace('T', ' ') + ":00", "--out",
                        byOwnForm})
                 .exitCode,
             0);
    QVERIFY(written == readAll(byOwnForm));
    const QString byZoneOption = directory.filePath(QStringLiteral("by-zone-option.log"));
    QCOMPARE(
        runSimlog({"--tz", "Europe/Berlin", "--days", "2", "--end", local, "--out", byZoneOption},
                  QStringLiteral("UTC"))
            .exitCode,
        0);
    QVERIFY(written == readAll(byZoneOption));
}

void TestSimlog::badUsageExitsTwo_data()
{
    // Each row is a misuse that must exit with 2, print a prefixed error and create no output
    // file.
    QTest::addColumn<QStringList>("arguments");

    const QString out = QStringLiteral("unused.log");
    QTest::newRow("no out") << QStringList {"--days", "3"};
    QTest::newRow("unknown option") << QStringList {"--users", "3", "--out", out};
    QTest::newRow("stray argument") << QStringList {"--out", out, "extra"};
    QTest::newRow("no clients") << QStringList {"--clients", "0", "--out", out};
    QTest::newRow("clients not a number") << QStringList {"--clients", "many", "--out", out};
    QTest::newRow("negative days") << QStringList {"--days", "-1", "--out", out};
    QTest::newRow("bad end") << QStringList {"--end", "2024-02-30", "--out", out};
    QTest::newRow("zero speed") << QStringList {"--speed", "0", "--out", out};
    QTest::newRow("help-all is not offered") << QStringList {"--help-all"};
    QTest::newRow("speed not a number") << QStringList {"--speed", "nan", "--out", out};
    QTest::newRow("unknown zone") << QStringList {"--tz", "Europe/Atlantis", "--out", out};
    QTest::newRow("busy without follow") << QStringList {"--busy", "60", "--out", out};
    QTest::newRow("busy below one") << QStringList {"--busy", "0.5", "--follow", "--out", out};
}

void TestSimlog::badUsageExitsTwo()
{
    QFETCH(QStringList, arguments);

    // Only the relative output name is made absolute, so any file would land where the check below
    // looks; all other arguments pass unchanged.
    QStringList absolute = arguments;
    for (QString &argument : absolute) {
        if (argument == QLatin1String("unused.log"))
            argument = directory.filePath(argument);
    }
    const Run run = runSimlog(absolute);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.startsWith("quillrun-simlog: "));
    // Every row shares this name, so a file left by one row would also fail every later row.
    QVERIFY(!QFile::exists(directory.filePath(QStringLiteral("unused.log"))));
}

// glibc would take the name as UTC and write the log in it.
void TestSimlog::unknownZoneInTZExitsTwo()
{
    // An unknown name in TZ must be rejected, quoted in the error, and produce no file; the second
    // run shows that an explicit --tz overrides the bad TZ.
    const QString out = directory.filePath(QStringLiteral("mars.log"));
    const Run run = runSimlog({"--days", "1", "--out", out}, QStringLiteral("Mars/Olympus"));
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("'Mars/Olympus'"), run.err.constData());
    QVERIFY(!QFile::exists(out));
    QCOMPARE(runSimlog({"--tz", "UTC", "--days", "1", "--out", out}, QStringLiteral("Mars/Olympus"))
                 .exitCode,
             0);
}

void TestSimlog::followAppendsWholeLinesUntilStopped_data()
{
    QTest::addColumn<int>("signalNumber");

    // Each row stops a following simulator with a different signal.
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestSimlog::followAppendsWholeLinesUntilStopped()
{
    QFETCH(int, signalNumber);

    const QString log = directory.filePath(QStringLiteral("follow.log"));
    QProcess process;
    // Wednesday morning, a thousand times faster: many events a second.
    process.start(simlog,
                  {"--clients", "300", "--days", "1", "--seed", "5", "--end", "2024-03-20T09:00",
                   "--speed", "1000", "--follow", "--out", log});
    QVERIFY(process.waitForStarted());
    // The size seen once the file is first non-empty serves as the baseline; at least 2000 more
    // bytes then have to be appended by following.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(log).size() > 0, 30000);
    const qint64 historySize = QFile(log).size();
    QTRY_VERIFY_WITH_TIMEOUT(QFile(log).size() > historySize + 2000, 30000);

    ::kill(static_cast<pid_t>(process.processId()), signalNumber);
    // The signal must lead to a normal exit with code 0, so it is handled rather than ending the
    // process abruptly.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    const QByteArray text = readAll(log);
    // A trailing newline shows the stop left no half-written line.
    QVERIFY(text.endsWith('\n'));
    // Followed lines continue the history in time order and load like it.
    UsageModel model;
    model.load(log.toStdString());
    const UsageSeries all
        = model.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max());
    // Read in the local zone like the end option; a last point after it proves the followed lines
    // were loaded.
    const time_t followStart = QDateTime(QDate(2024, 3, 20), QTime(9, 0)).toSecsSinceEpoch();
    QVERIFY(all.times.back() > followStart);
    QVERIFY(std::is_sorted(all.times.begin(), all.times.end()));
}

// The demo's log: the history as without --busy, then lines that come every
// second or two at whatever hour the test runs (the office's night included).
void TestSimlog::busyFollowKeepsTheHistoryAndIsBusyAtAnyHour()
{
    // plain is the same run without following; the busy log must begin with exactly its bytes.
    const QString plain = directory.filePath(QStringLiteral("plain.log"));
    const QString busy = directory.filePath(QStringLiteral("busy.log"));
    // An hour ago, replayed sixty times as fast: the follower reaches the
    // present after a minute, and the test is over long before.
    const time_t end = std::time(nullptr) - 3600;
    // The @ prefix passes end as epoch seconds.
    const QString endArgument = QStringLiteral("@%1").arg(qint64(end));
    QCOMPARE(runSimlog({"--clients", "40", "--days", "2", "--seed", "7", "--end", endArgument,
                        "--out", plain})
                 .exitCode,
             0);
    QProcess process;
    process.start(simlog,
                  {"--clients", "40", "--days", "2", "--seed", "7", "--end", endArgument,
                   "--follow", "--busy", "60", "--speed", "60", "--out", busy});
    QVERIFY(process.waitForStarted());
    const QByteArray history = readAll(plain);
    // Waits for at least 12000 bytes beyond the history before stopping.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(busy).size() > history.size() + 12000, 30000);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    // Taken after the stop, so no followed event may be stamped later than this.
    const time_t stopped = std::time(nullptr);

    const QByteArray text = readAll(busy);
    QVERIFY(text.startsWith(history));
    UsageModel model;
    model.load(busy.toStdString());
    // end + 1 selects only the points after the history.
    const UsageSeries after = model.series(end + 1, std::numeric_limits<time_t>::max());
    // Forty clients at the office's busiest pace make about one change in a
    // minute; sixty times that, one every second or two.
    QVERIFY2(after.times.size() >= 100, qPrintable(QString::number(after.times.size())));
    // Minutes of log time from the history's end to the last event; dividing the point count by it
    // must give at least 20 changes a minute.
    const double minutes = double(after.times.back() - end) / 60.0;
    QVERIFY2(double(after.times.size()) / minutes >= 20.0,
             qPrintable(QStringLiteral("%1 in %2 minutes").arg(after.times.size()).arg(minutes)));
    QVERIFY(after.times.back() <= stopped);
    // Followed lines must stay in time order.
    QVERIFY(std::is_sorted(after.times.begin(), after.times.end()));
    // Seats change hands; the total does not only climb.
    QVERIFY(std::adjacent_find(after.totals.begin(), after.totals.end(), std::greater<double>())
            != after.totals.end());
}

// Generates a main that runs TestSimlog without a GUI application.
QTEST_GUILESS_MAIN(TestSimlog)
#include "tst_simlog.moc"
