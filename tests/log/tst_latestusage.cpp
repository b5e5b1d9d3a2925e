/*
 * Checks that LatestReader, which keeps only the latest state, answers the same as a UsageModel
 * that parses the whole log, and that LatestUsage::lastServerStart finds the right byte offset.
 * Fixture logs are compared whole. Crafted files written into the shared temporary directory cover
 * start lines that are partial, carry a CR, have too few pieces or run too long. Another file is
 * followed through appends, a half line, a restart, a truncation, a rewrite and a time-zone
 * change, with refresh() called on both models after each step.
 */
#include "latestusage.h"
#include "logfilebuffer.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <unistd.h>

// Runs under TZ=America/New_York. A model that keeps only the latest state
// answers latestUsers() and latestTime() as the whole history does, and
// counts the seconds since the last server start.
class TestLatestUsage : public QObject
{
    Q_OBJECT

private slots:
    void fixturesAnswerAsTheWholeHistory_data();
    void fixturesAnswerAsTheWholeHistory();
    void lastServerStart_data();
    void lastServerStart();
    void followingAnswersAsTheWholeHistory();
    void lineDatedBeforeTheNewestLeavesItsState();

private:
    // Each test writes its own file name here, so rows and tests overwrite only their own file.
    QTemporaryDir dir;
};

namespace {

// True only if the open succeeds and every byte is written; the QFile closes on return, so the
// bytes are in the file before a model reads it.
bool writeFile(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | mode) && file.write(bytes) == bytes.size();
}

QByteArray line(const char *date, const char *time, const char *event, const char *client)
{
    return QByteArray(date) + ',' + time + ',' + event + ", " + client + '\n';
}

const char *logon = "Client logon ";
const char *logoff = "Client logoff/disconnect ";
const char *start = "Start Brennmoor server ";

} // namespace

// One row per *.log file, sorted by name; requiring at least ten stops an empty or wrong data
// directory from passing with no rows.
void TestLatestUsage::fixturesAnswerAsTheWholeHistory_data()
{
    QTest::addColumn<QString>("path");
    const QDir data(QStringLiteral(QUILLRUN_TEST_DATA));
    const QStringList names = data.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    QVERIFY(names.size() >= 10);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << data.filePath(name);
}

void TestLatestUsage::fixturesAnswerAsTheWholeHistory()
{
    QFETCH(QString, path);
    const std::string file = QFile::encodeName(path).toStdString();
    UsageModel full(UsageModel::Empty {});
    LatestReader latest;
    full.load(file);
    latest.load(file);
    QCOMPARE(usersText(latest.latestUsers()), usersText(full.latestUsers()));
    QCOMPARE(latest.latestTime(), full.latestTime());
    // The seconds counted since the last start are those at which the whole
    // history of the lines since it reached a newer moment.
    LogFileBuffer buffer;
    QVERIFY(buffer.open(file));
    // lastServerStart gives -1 when there is no start, so the clamp reads from byte 0 and the
    // whole file counts.
    const std::int64_t from = std::max<std::int64_t>(0, LatestUsage::lastServerStart(buffer));
    QFile whole(path);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QVERIFY(whole.seek(from));
    const std::string tail = whole.readAll().toStdString();
    // The expected count re-parses every prefix ending at a line feed, or at the end of an
    // unfinished last line, and counts the prefixes where a snapshot first appears or the latest
    // time moves past the previous prefix's.
    std::size_t expected = 0;
    std::size_t seen = 0;
    time_t newest = -1;
    for (std::size_t end = 0; end < tail.size();) {
        const std::size_t lineFeed = tail.find('\n', end);
        end = lineFeed == std::string::npos ? tail.size() : lineFeed + 1;
        UsageModel since(UsageModel::Empty {});
        std::istringstream text(tail.substr(0, end));
        since.parse(text);
        if (since.snapshotCount() > 0 && (seen == 0 || since.latestTime() > newest))
            ++expected;
        seen = since.snapshotCount();
        newest = since.latestTime();
    }
    QCOMPARE(latest.snapshotCount(), expected);
}

// Each row gives the file text and the byte offset at which the last start line begins, or -1 when
// no line counts as a start.
void TestLatestUsage::lastServerStart_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("expected");
    const QByteArray on = line("03/14/2021", "09:00:00", logon, "10.0.0.1");
    const QByteArray up = line("03/14/2021", "09:01:00", start, "0.0.0.0");
    QTest::newRow("empty") << QByteArray() << qint64(-1);
    QTest::newRow("no start") << on + on << qint64(-1);
    QTest::newRow("start first") << up + on << qint64(0);
    // The start follows one logon line, so its offset is on.size().
    QTest::newRow("start in the middle") << on + up + on << qint64(on.size());
    QTest::newRow("the last of two") << up + on + up + on << qint64(up.size() + on.size());
    QTest::newRow("start as the last line") << on + up << qint64(on.size());
    // The last start has no line feed yet, so it is not counted and the earlier one at on.size()
    // is found.
    QTest::newRow("start not finished yet")
        << on + up + on + up.left(up.size() - 1) << qint64(on.size());
    QByteArray crlf = up;
    // The CR goes just before the line feed, and the line still counts as a start.
    crlf.insert(crlf.size() - 1, '\r');
    QTest::newRow("CR LF") << on + crlf + on << qint64(on.size());
    // Without ", client" the line has three pieces and is not a start.
    QTest::newRow("too few pieces")
        << on + "03/14/2021,09:01:00,Start Brennmoor server \n" + on << qint64(-1);
    // A start line with a long tail of pieces spans several blocks.
    QByteArray longStart = up;
    // The extra piece is inserted before the line feed, making the line over 200 KiB long.
    longStart.insert(longStart.size() - 1, ", " + QByteArray(200 * 1024, 'x'));
    QTest::newRow("start across blocks") << on + longStart + on << qint64(on.size());
    // Longer than any line the reader reads: it counts as nothing.
    QByteArray tooLong = up;
    tooLong.insert(tooLong.size() - 1, ", " + QByteArray(int(UsageModel::longestLine), 'x'));
    // Only the first start, at offset 0, counts.
    QTest::newRow("start longer than the longest line") << up + on + tooLong + on << qint64(0);
}

void TestLatestUsage::lastServerStart()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, expected);
    const QString path = dir.filePath(QStringLiteral("start.log"));
    QVERIFY(writeFile(path, text, QIODevice::Truncate));
    LogFileBuffer file;
    QVERIFY(file.open(QFile::encodeName(path).toStdString()));
    QCOMPARE(qint64(LatestUsage::lastServerStart(file)), expected);
}

// A log that grows, gets a half line, completes it, restarts the server,
// shrinks, is rewritten and is read in another zone: after each step both
// models answer the same.
void TestLatestUsage::followingAnswersAsTheWholeHistory()
{
    const QString path = dir.filePath(QStringLiteral("follow.log"));
    const std::string file = QFile::encodeName(path).toStdString();
    // Since the start at 08:30:00 there are three distinct seconds: 08:30:00, 09:00:00 and
    // 09:00:05.
    QVERIFY(writeFile(path,
                      line("03/14/2021", "08:00:00", logon, "10.0.0.9")
                          + line("03/14/2021", "08:30:00", start, "0.0.0.0")
                          + line("03/14/2021", "09:00:00", logon, "10.0.0.1")
                          + line("03/14/2021", "09:00:05", logon, "10.0.0.1"),
                      QIODevice::Truncate));
    UsageModel full(UsageModel::Empty {});
    LatestReader latest;
    full.load(file);
    latest.load(file);
    // seconds is the count of distinct seconds expected since the last start, or since the top of
    // a file with no start.
    const auto same = [&](const char *step, std::size_t seconds) {
        QVERIFY2(usersText(latest.latestUsers()) == usersText(full.latestUsers()), step);
        QVERIFY2(latest.latestTime() == full.latestTime(), step);
        QVERIFY2(latest.snapshotCount() == seconds, step);
    };
    same("load", 3);

    const auto append = [&](const QByteArray &text) {
        QVERIFY(writeFile(path, text, QIODevice::Append));
        QCOMPARE(latest.refresh(), full.refresh());
    };
    append(line("03/14/2021", "09:10:00", logon, "10.0.0.2"));
    same("append", 4);
    const QByteArray half = line("03/14/2021", "09:11:00", logoff, "10.0.0.1");
    // Dropping the last four bytes leaves the client as "10.0.", a line of its own at the new
    // second 09:11:00.
    append(half.left(half.size() - 4));
    same("half a line, counted as it stands", 5);
    append(half.right(4));
    // Completing the line adds no new second, so the count stays 5.
    same("the line completed", 5);
    QCOMPARE(latest.latestUsers(), UserCounts({{"10.0.0.1", 1}, {"10.0.0.2", 1}}));
    append(line("03/14/2021", "09:12:00", start, "0.0.0.0")
           + line("03/14/2021", "09:13:00", logon, "10.0.0.3"));
    // The restart clears earlier users; its second and the logon's second make 2.
    same("a restart", 2);
    QCOMPARE(latest.latestUsers(), UserCounts({{"10.0.0.3", 1}}));

    // Into the third line, which has too few pieces then.
    QVERIFY(::truncate(path.toLocal8Bit().constData(), 100) == 0);
    QCOMPARE(latest.refresh(), full.refresh());
    same("cut", 1);
    QCOMPARE(latest.latestUsers(), UserCounts());

    // No start is left, so both lines count from the top of the file.
    QVERIFY(writeFile(path,
                      line("03/15/2021", "10:00:00", logon, "10.0.0.4")
                          + line("03/15/2021", "10:00:01", logon, "10.0.0.5"),
                      QIODevice::Truncate));
    QCOMPARE(latest.refresh(), full.refresh());
    same("rewritten", 2);

    const QByteArray zone = qgetenv("TZ");
    // Both models read the same file again under Asia/Kolkata; TZ is restored afterwards for the
    // tests that follow.
    qputenv("TZ", "Asia/Kolkata");
    tzset();
    QCOMPARE(latest.refresh(), full.refresh());
    QVERIFY(latest.latestTime() != -1);
    same("another zone", 2);
    qputenv("TZ", zone);
    tzset();
}

void TestLatestUsage::lineDatedBeforeTheNewestLeavesItsState()
{
    const QString path = dir.filePath(QStringLiteral("late.log"));
    const std::string file = QFile::encodeName(path).toStdString();
    // Since the start there are three distinct seconds, 09:00:00, 09:00:10 and 09:00:20, and the
    // two late lines add none.
    QVERIFY(writeFile(path,
                      line("03/14/2021", "09:00:00", start, "0.0.0.0")
                          + line("03/14/2021", "09:00:10", logon, "10.0.0.1")
                          + line("03/14/2021", "09:00:20", logon, "10.0.0.2")
                          // Dated before the newest moment: it changes the
                          // counts, not the state at that moment.
                          + line("03/14/2021", "09:00:05", logoff, "10.0.0.2")
                          + line("03/14/2021", "09:00:06", logon, "10.0.0.3"),
                      QIODevice::Truncate));
    UsageModel full(UsageModel::Empty {});
    LatestReader latest;
    full.load(file);
    latest.load(file);
    const UserCounts atNewest {{"10.0.0.1", 1}, {"10.0.0.2", 1}};
    QCOMPARE(full.latestUsers(), atNewest);
    QCOMPARE(latest.latestUsers(), atNewest);
    QCOMPARE(latest.snapshotCount(), std::size_t(3));

    // A line of the newest second brings everything since in.
    QVERIFY(writeFile(path, line("03/14/2021", "09:00:20", logoff, "10.0.0.1"), QIODevice::Append));
    QVERIFY(full.refresh());
    QVERIFY(latest.refresh());
    const UserCounts caughtUp {{"10.0.0.3", 1}};
    QCOMPARE(full.latestUsers(), caughtUp);
    QCOMPARE(latest.latestUsers(), caughtUp);
    QCOMPARE(latest.latestTime(), full.latestTime());
}

// A main without a GUI application; the moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestLatestUsage)
#include "tst_latestusage.moc"
