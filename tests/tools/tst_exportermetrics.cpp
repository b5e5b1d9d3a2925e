/*
 * Checks the metrics side of the exporter. MetricsFormat turns a MetricsValues snapshot into
 * exposition text whose label values are escaped and valid UTF-8. LogMetrics follows a server log
 * on disk and counts seats per client from logon and logoff lines. The helpers write logs in the
 * server's line format into temporary directories; each test then drives LogMetrics through
 * update() or scrape() at explicit clock points and reads values() or the text. Cases cover
 * growth, unfinished lines, truncation, rotation, deletion, read errors, reading in budgeted
 * steps, the client limit and memory given back, and promtool checks the text when installed.
 */
#include "logmetrics.h"
#include "metricsformat.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

// Lets MetricsValues serve as a QTest data column for textPassesPromtool_data.
Q_DECLARE_METATYPE(MetricsValues)

namespace {

using namespace std::chrono_literals;

// Builds a std::string of exactly size bytes, so embedded NUL bytes are kept. Construction from a
// bare const char* would stop at the first NUL.
std::string bytes(const char *text, std::size_t size)
{
    return std::string(text, size);
}

// mode supplies Truncate or Append on top of WriteOnly. Success needs the open to succeed and
// every byte to be written.
bool writeFile(const QString &path, const QByteArray &content, QIODevice::OpenMode mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | mode) && file.write(content) == content.size();
}

// Runs promtool's own parser and linter over a text; empty when it passes.
QString promtoolComplaint(const QString &promtool, const std::string &text)
{
    QProcess process;
    // Runs "promtool check metrics", writes the text to its standard input and closes it so
    // promtool sees the end. It waits up to 30 s to start and 60 s to finish.
    process.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!process.waitForStarted(30000))
        return QStringLiteral("promtool did not start");
    process.write(text.data(), static_cast<qint64>(text.size()));
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return QStringLiteral("promtool did not finish");
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QString();
    // On a failure, stdout and stderr are joined into one message for QVERIFY2.
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// Every log here starts with this server-start line. With it and one logon, the tests expect
// snapshots to be 2, so the start line counts as one.
const QByteArray startLine = "03/14/2021,09:00:00,Start Brennmoor server ,0.0.0.0\n";

QByteArray logon(int second, const QByteArray &client)
{
    // The seconds field is padded to two digits, so any second from 0 to 59 gives a well-formed
    // time.
    return QByteArray("03/14/2021,09:10:") + QByteArray::number(second).rightJustified(2, '0')
        + ",Client logon ," + client + '\n';
}

QByteArray logoff(int second, const QByteArray &client)
{
    // Logoffs use a later minute than logons, so in a log built from both they read as coming
    // after.
    return QByteArray("03/14/2021,09:20:") + QByteArray::number(second).rightJustified(2, '0')
        + ",Client logoff/disconnect ," + client + '\n';
}

// The process's resident memory, in bytes.
std::int64_t residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm is resident pages; multiplying by the page size gives bytes. The
    // result is -1 when the file or the field is missing.
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

// A log of that many clients after a server start, client i holding i % 3 + 1 logons.
QByteArray manyClients(int clients)
{
    QByteArray text = startLine;
    // Reserves about two lines of roughly 60 bytes per client, since i % 3 + 1 logons average two.
    text.reserve(clients * 60 * 2);
    for (int i = 0; i < clients; ++i) {
        const QByteArray line = logon(1, "client-" + QByteArray::number(i) + ".example.org");
        // Example: manyClients(7) gives clients 0–6 with 1, 2, 3, 1, 2, 3, 1 logons, 13 seats in
        // all.
        for (int k = 0; k <= i % 3; ++k)
            text += line;
    }
    return text;
}

} // namespace

class TestExporterMetrics : public QObject
{
    Q_OBJECT

private slots:
    void labelValueIsEscapedValidUtf8_data();
    void labelValueIsEscapedValidUtf8();
    void clientsThatShareALabelValueAreOneSeries();
    void textPassesPromtool_data();
    void textPassesPromtool();
    void followedLogGivesTheMetricsOfAFreshStart();
    void lineStillBeingWrittenIsNotCounted();
    void lastLineNeverEndedCountsOnceTheFileStandsStill();
    void scrapeRefreshesAtMostOnceASecond();
    void missingLogIsDownUntilItAppears();
    void readErrorIsDownAndKeepsTheLastState();
    void largeLogIsReadOverSeveralRefreshesServingTheLastState();
    void clientsPastTheLimitAreSummedAndCounted();
    void memoryOfManyClientsIsGivenBackWhenFewRemain();
};

void TestExporterMetrics::labelValueIsEscapedValidUtf8_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // fffd is the byte sequence that replaces rejected input in the expected output.
    const QByteArray fffd = "\xEF\xBF\xBD";
    QTest::newRow("plain address") << QByteArray("192.168.1.20") << QByteArray("192.168.1.20");
    QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a\\\\b");
    QTest::newRow("double quote") << QByteArray("a\"b") << QByteArray("a\\\"b");
    QTest::newRow("line feed") << QByteArray("a\nb") << QByteArray("a\\nb");
    QTest::newRow("escapes in a row") << QByteArray("\\\"\n") << QByteArray("\\\\\\\"\\n");
    // Only backslash, double quote and line feed are escaped. Tab, CR and NUL pass through
    // unchanged.
    QTest::newRow("tab and CR stay as they are") << QByteArray("a\tb\r") << QByteArray("a\tb\r");
    QTest::newRow("NUL stays") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3);
    QTest::newRow("two, three, four byte characters")
        << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")
        << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    QTest::newRow("highest code point")
        << QByteArray("\xF4\x8F\xBF\xBF") << QByteArray("\xF4\x8F\xBF\xBF");
    // Each rejected byte becomes one fffd, and the valid bytes around it are kept.
    QTest::newRow("invalid byte between text") << QByteArray("x\xFFy") << "x" + fffd + "y";
    QTest::newRow("lone continuation byte") << QByteArray("\x80") << fffd;
    QTest::newRow("lead byte at the end") << QByteArray("ab\xC3") << "ab" + fffd;
    // A three-byte form cut short by a plain byte gives one fffd per byte of the cut form, then
    // the plain byte.
    QTest::newRow("three byte form cut short") << QByteArray("\xE2\x82z") << fffd + fffd + "z";
    // Overlong forms, surrogates, values above the highest code point and F5 leads are all
    // replaced byte by byte, never as one sequence.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << fffd + fffd;
    QTest::newRow("overlong three byte") << QByteArray("\xE0\x80\xAF") << fffd + fffd + fffd;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << fffd + fffd + fffd;
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << fffd + fffd + fffd + fffd;
    QTest::newRow("F5 lead") << QByteArray("\xF5\x80") << fffd + fffd;
    // Escaping still applies after replacement. A quote or backslash that follows an invalid lead
    // is judged on its own and escaped.
    QTest::newRow("invalid byte before a quote") << QByteArray("\xFF\"") << fffd + "\\\"";
    QTest::newRow("escape-looking bytes after invalid lead")
        << QByteArray("\xC3\\") << fffd + "\\\\";
}

void TestExporterMetrics::labelValueIsEscapedValidUtf8()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    // labelValue returns the value without surrounding quotes, which the expected column confirms.
    const std::string out = MetricsFormat::labelValue(input.toStdString());
    QCOMPARE(QByteArray::fromStdString(out), expected);
}

void TestExporterMetrics::clientsThatShareALabelValueAreOneSeries()
{
    MetricsValues values;
    values.logUp = true;
    // Two invalid byte strings and one that already holds fffd all become the same label value.
    // bytes() keeps the lengths exact.
    values.clients = {{bytes("x\xFFy", 3), 1},
                      {bytes("x\xFEy", 3), 2},
                      {"x\xEF\xBF\xBDy", 4},
                      {"b", 1},
                      {"a", 5}};
    const QByteArray text = QByteArray::fromStdString(MetricsFormat::text(values));
    // Those three merge into one series summing 1 + 2 + 4 = 7. Series come out sorted by label
    // value.
    QVERIFY2(text.contains("quillrun_client_seats_in_use{client=\"a\"} 5\n"
                           "quillrun_client_seats_in_use{client=\"b\"} 1\n"
                           "quillrun_client_seats_in_use{client=\"x\xEF\xBF\xBDy\"} 7\n"),
             text.constData());
    QCOMPARE(int(text.count("quillrun_client_seats_in_use{")), 3);
    // The total covers every client: 7 + 1 + 5 = 13.
    QVERIFY(text.contains("\nquillrun_seats_in_use 13\n"));
}

void TestExporterMetrics::textPassesPromtool_data()
{
    QTest::addColumn<MetricsValues>("values");

    // A default MetricsValues: log down, no history, no clients.
    QTest::newRow("empty history, log down") << MetricsValues();
    MetricsValues odd;
    odd.logUp = true;
    odd.seatsLimit = 25;
    odd.lastEvent = 1615712400;
    odd.snapshots = 1234;
    // Identifiers chosen to reach each escaping and replacement path, including control bytes, an
    // embedded NUL, invalid UTF-8 and an empty name.
    odd.clients = {{"10.0.0.7", 2},
                   {"a\"b\\c", 1},
                   {bytes("n\x01\0z\r", 5), 1},
                   {"line\nfeed", 1},
                   {bytes("x\xFFy\xC0", 4), 3},
                   {"\xC3\xA9-host", 1},
                   {"", 1}};
    QTest::newRow("odd client identifiers, with a limit") << odd;
    MetricsValues early;
    early.logUp = true;
    // A negative last-event time must still format as a sample that promtool accepts.
    early.lastEvent = -86400;
    early.snapshots = 1;
    early.clients = {{"pre-epoch", 1}};
    QTest::newRow("before the epoch") << early;
}

void TestExporterMetrics::textPassesPromtool()
{
    QFETCH(MetricsValues, values);
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    // promtool is optional. Without it the test is skipped rather than failed.
    if (promtool.isEmpty())
        QSKIP("promtool not found (Debian package prometheus); exposition not checked by it");

    // The check must be able to fail: promtool rejects raw invalid UTF-8.
    QVERIFY(
        !promtoolComplaint(promtool, "# HELP m x\n# TYPE m gauge\nm{c=\"\xFF\"} 1\n").isEmpty());

    const QString complaint = promtoolComplaint(promtool, MetricsFormat::text(values));
    QVERIFY2(complaint.isEmpty(), qPrintable(complaint));
}

// Each way the server's log changes under a running exporter; after every
// step the scrape must read as that of an exporter started on the file now.
void TestExporterMetrics::followedLogGivesTheMetricsOfAFreshStart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("server.log"));
    const std::string log = QFile::encodeName(path).toStdString();

    LogMetrics followed(log, 10);
    LogMetrics::Clock::time_point now = LogMetrics::Clock::now();
    // checkFresh advances the clock 1 s before scraping, so the follower really refreshes. A new
    // LogMetrics on the same file must then produce identical text, with the log up.
    const auto checkFresh = [&](const char *step) {
        now += 1s;
        const std::string scraped = followed.scrape(now);
        LogMetrics fresh(log, 10);
        QVERIFY2(scraped == fresh.scrape(), step);
        QVERIFY2(scraped.find("\nquillrun_log_up 1\n") != std::string::npos, step);
    };

    QVERIFY(writeFile(path, startLine + logon(1, "alpha") + logon(2, "beta"), QIODevice::Truncate));
    checkFresh("first read");
    // The appended "gam" has no line end. Both the follower and a fresh reader must leave it out.
    QVERIFY(writeFile(path, logon(3, "alpha") + logon(4, "gam"), QIODevice::Append));
    checkFresh("grown, ending in half a line");
    // Completing the line makes gamma a client from this point on.
    QVERIFY(writeFile(path, "ma\n", QIODevice::Append));
    checkFresh("half line completed");
    QVERIFY(writeFile(path, logoff(1, "beta"), QIODevice::Append));
    checkFresh("logoff");

    // Copy and truncate, then the server writes on.
    QVERIFY(writeFile(path, startLine + logon(9, "delta"), QIODevice::Truncate));
    checkFresh("truncated");

    // Rotated by rename; the server opens a new file under the old name.
    QVERIFY(QFile::rename(path, dir.filePath(QStringLiteral("server.log.1"))));
    QVERIFY(writeFile(path, startLine + logon(5, "epsilon") + logon(6, "epsilon"),
                      QIODevice::Truncate));
    checkFresh("rotated");

    // Deleted: the log is down and the last values stay.
    const std::string before = followed.scrape(now);
    QVERIFY(QFile::remove(path));
    now += 1s;
    std::string down = followed.scrape(now);
    const std::string upLine = "\nquillrun_log_up 1\n";
    std::string expected = before;
    expected.replace(expected.find(upLine), upLine.size(), "\nquillrun_log_up 0\n");
    QCOMPARE(QString::fromStdString(down), QString::fromStdString(expected));

    // A file created again at the path brings the log back up, matching a fresh start.
    QVERIFY(writeFile(path, startLine + logon(7, "zeta"), QIODevice::Truncate));
    checkFresh("re-created");
}

// The server writes a line in two pieces and a scrape comes in between: the
// first half must not become a client, the finished line must count.
void TestExporterMetrics::lineStillBeingWrittenIsNotCounted()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("server.log"));
    QVERIFY(writeFile(path, startLine + logon(1, "alpha"), QIODevice::Truncate));
    LogMetrics metrics(QFile::encodeName(path).toStdString(), -1);
    QVERIFY(metrics.update());

    const QByteArray line = logon(2, "10.40.0.17");
    // cut stops four bytes before the end, inside the client name. That prefix looks like a
    // complete logon of a shorter name.
    const int cut = line.size() - 4;
    // Two cut points: one in the middle of the date and one inside the name.
    for (const QByteArray &part : {line.left(12), line.left(cut)}) {
        // Followed as it grows, and read afresh: neither may show it.
        QVERIFY(writeFile(path, startLine + logon(1, "alpha") + part, QIODevice::Truncate));
        LogMetrics fresh(QFile::encodeName(path).toStdString(), -1);
        // Both the follower and a fresh reader must ignore the unfinished tail. clients stays
        // alpha only, snapshots stays 2, and both report holding an unfinished line.
        for (LogMetrics *reader : {&metrics, &fresh}) {
            QVERIFY(reader->update());
            QCOMPARE(reader->values().clients, UserCounts({{"alpha", 1}}));
            QCOMPARE(reader->values().snapshots, std::size_t(2));
            QVERIFY(reader->holdsUnfinishedLine());
        }
    }
    // Appending the rest completes the line. The follower must then count the full name and drop
    // its held tail.
    QVERIFY(writeFile(path, line.mid(cut), QIODevice::Append));
    const std::string after = metrics.scrape();
    QVERIFY2(after.find("\nquillrun_client_seats_in_use{client=\"10.40.0.17\"} 1\n")
                     != std::string::npos
                 && after.find("\nquillrun_seats_in_use 2\n") != std::string::npos,
             after.c_str());
    QVERIFY2(after.find("10.40.0.\"") == std::string::npos, after.c_str());
    QVERIFY(!metrics.holdsUnfinishedLine());
}

// A writer that never ends its last line: that line counts once a refresh
// finds the file as the previous one left it, and a later completion of it
// replaces what was counted.
void TestExporterMetrics::lastLineNeverEndedCountsOnceTheFileStandsStill()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("server.log"));
    QByteArray last = logon(2, "beta");
    // Chopping the newline leaves beta's logon as a last line without an end.
    last.chop(1);
    QVERIFY(writeFile(path, startLine + logon(1, "alpha") + last, QIODevice::Truncate));
    LogMetrics metrics(QFile::encodeName(path).toStdString(), -1);

    QVERIFY(metrics.update());
    QCOMPARE(metrics.values().clients, UserCounts({{"alpha", 1}}));
    // The second update finds the file as the first one left it. The held line now counts, and
    // nothing is held.
    QVERIFY(metrics.update());
    QCOMPARE(metrics.values().clients, UserCounts({{"alpha", 1}, {"beta", 1}}));
    QVERIFY(!metrics.holdsUnfinishedLine());
    QVERIFY(metrics.update());
    // A third update on the unchanged file does not count the line again: start, alpha and beta
    // make 3.
    QCOMPARE(metrics.values().snapshots, std::size_t(3));

    // It was not the end of the line after all.
    QVERIFY(writeFile(path, "-2\n" + logon(3, "gamma"), QIODevice::Append));
    QVERIFY(metrics.update());
    QCOMPARE(metrics.values().clients, UserCounts({{"alpha", 1}, {"beta-2", 1}, {"gamma", 1}}));
}

void TestExporterMetrics::scrapeRefreshesAtMostOnceASecond()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("server.log"));
    QVERIFY(writeFile(path, startLine + logon(1, "alpha"), QIODevice::Truncate));
    LogMetrics metrics(QFile::encodeName(path).toStdString(), -1);

    const LogMetrics::Clock::time_point start = LogMetrics::Clock::now();
    const std::string first = metrics.scrape(start);
    QVERIFY(first.find("\nquillrun_seats_in_use 1\n") != std::string::npos);

    QVERIFY(writeFile(path, logon(2, "beta"), QIODevice::Append));
    // 999 ms after the last refresh, scrape returns the same text, even though the file has grown.
    QCOMPARE(metrics.scrape(start + 999ms), first);
    const std::string later = metrics.scrape(start + 1s);
    // A full second later it refreshes and sees both logons.
    QVERIFY2(later.find("\nquillrun_seats_in_use 2\n") != std::string::npos, later.c_str());
}

void TestExporterMetrics::missingLogIsDownUntilItAppears()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("later.log"));
    LogMetrics metrics(QFile::encodeName(path).toStdString(), -1);

    // A missing file makes update return false, the log down and snapshots zero.
    QVERIFY(!metrics.update());
    MetricsValues values = metrics.values();
    QVERIFY(!values.logUp);
    QCOMPARE(values.snapshots, std::size_t(0));
    const std::string text = MetricsFormat::text(values);
    QVERIFY(text.find("\nquillrun_log_up 0\n") != std::string::npos);
    // With no event yet, the last-event line is left out of the text altogether.
    QVERIFY(text.find("\nquillrun_log_last_event_timestamp_seconds ") == std::string::npos);

    // A directory in its place is not a log either.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("later.log")));
    // A directory at the path also makes update fail.
    QVERIFY(!metrics.update());
    QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("later.log")));

    QVERIFY(writeFile(path, startLine + logon(1, "alpha"), QIODevice::Truncate));
    QVERIFY(metrics.update());
    values = metrics.values();
    QVERIFY(values.logUp);
    QCOMPARE(values.snapshots, std::size_t(2));
    // Once the file appears, one update reads it whole and brings the log up.
    QCOMPARE(values.clients, UserCounts({{"alpha", 1}}));
    QCOMPARE(values.lastEvent, time_t(1615713001));
}

// A log whose open succeeds but whose read fails (EIO, as a failing disk
// gives): /proc/self/mem opens, and reading its first page fails.
void TestExporterMetrics::readErrorIsDownAndKeepsTheLastState()
{
    QFile mem(QStringLiteral("/proc/self/mem"));
    // Skipped wherever reading the first 16 bytes of /proc/self/mem succeeds, since then it cannot
    // act as a failing file.
    if (!mem.open(QIODevice::ReadOnly) || mem.read(16).size() == 16)
        QSKIP("/proc/self/mem cannot stand in for a failing file here");
    mem.close();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good.log"));
    const QString link = dir.filePath(QStringLiteral("server.log"));
    QVERIFY(writeFile(good, startLine + logon(1, "alpha") + logon(2, "beta"), QIODevice::Truncate));
    // The log is reached through a symlink, so its target can be swapped while the path stays the
    // same.
    QVERIFY(QFile::link(good, link));
    LogMetrics metrics(QFile::encodeName(link).toStdString(), -1);
    QVERIFY(metrics.update());
    const MetricsValues before = metrics.values();
    QCOMPARE(before.clients, UserCounts({{"alpha", 1}, {"beta", 1}}));

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), link));
    // Two rounds show the error state persists. Each scrape is an hour later, so each one
    // refreshes, yet it serves the last values with the log down.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!metrics.update());
        // error() holds the standard text for EIO.
        QVERIFY2(metrics.error() == std::strerror(EIO), metrics.error().c_str());
        const MetricsValues values = metrics.values();
        QVERIFY(!values.logUp);
        QCOMPARE(values.clients, before.clients);
        QCOMPARE(values.snapshots, before.snapshots);
        QCOMPARE(values.lastEvent, before.lastEvent);
        const std::string text = metrics.scrape(LogMetrics::Clock::now() + std::chrono::hours(i));
        QVERIFY(text.find("\nquillrun_log_up 0\n") != std::string::npos);
        QVERIFY(text.find("\nquillrun_seats_in_use 2\n") != std::string::npos);
    }

    // Readable again: read whole, up again.
    QVERIFY(QFile::remove(link));
    // The logoff for alpha is appended while the link is away. After the link is restored, one
    // update reads the file whole and leaves beta alone.
    QVERIFY(writeFile(good, logoff(1, "alpha"), QIODevice::Append));
    QVERIFY(QFile::link(good, link));
    QVERIFY(metrics.update());
    QVERIFY(metrics.values().logUp);
    QCOMPARE(metrics.values().clients, UserCounts({{"beta", 1}}));
}

// One refresh reads for its budget only; until the log is read to its end,
// the last whole state is served, then the new one.
void TestExporterMetrics::largeLogIsReadOverSeveralRefreshesServingTheLastState()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("server.log"));
    QVERIFY(writeFile(path, startLine + logon(1, "alpha"), QIODevice::Truncate));
    LogMetrics metrics(QFile::encodeName(path).toStdString(), -1);
    QVERIFY(metrics.update());
    QVERIFY(metrics.caughtUp());

    // A megabyte of logons and logoffs after a new server start, replaced
    // by rename, then a sparse stretch of 64 MB and beta's logon after it,
    // as a writer without O_APPEND leaves a copytruncated log.
    QByteArray text = startLine;
    while (text.size() < 1024 * 1024)
        text += logon(2, "gamma") + logoff(2, "gamma");
    const QString next = dir.filePath(QStringLiteral("next.log"));
    QVERIFY(writeFile(next, text, QIODevice::Truncate));
    {
        QFile file(next);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // resize extends the file with a 64 MB hole of zero bytes. beta's logon is then written
        // past it, after a newline.
        QVERIFY(file.resize(file.size() + 64 * 1024 * 1024));
        QVERIFY(file.seek(file.size()));
        QVERIFY(file.write("\n03/14/2021,09:30:00,Client logon ,beta\n") > 0);
    }
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::rename(next, path));

    // With a zero budget every update must still advance, or the loop could not end. The check
    // below demands more than ten updates.
    metrics.setReadBudget(std::chrono::milliseconds(0));
    int steps = 0;
    do {
        QVERIFY(metrics.update());
        const MetricsValues values = metrics.values();
        QVERIFY(values.logUp);
        // Until the reader catches up, values stay at the last whole state, alpha only. They are
        // neither emptied nor shown part-way through gamma's lines.
        if (!metrics.caughtUp())
            QCOMPARE(values.clients, UserCounts({{"alpha", 1}}));
        ++steps;
    } while (!metrics.caughtUp() && steps < 1000);
    QVERIFY2(steps > 10, qPrintable(QString::number(steps)));
    // The new server start cleared alpha, gamma logged off, and beta's logon past the hole
    // remains.
    QCOMPARE(metrics.values().clients, UserCounts({{"beta", 1}}));
    QVERIFY(metrics.scrape().find("\nquillrun_seats_in_use 1\n") != std::string::npos);
}

void TestExporterMetrics::clientsPastTheLimitAreSummedAndCounted()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("server.log"));
    QVERIFY(writeFile(path, manyClients(7), QIODevice::Truncate));
    LogMetrics metrics(QFile::encodeName(path).toStdString(), -1);
    // With a limit of 3, clients 2 and 5 (3 seats each) and client 1 (2 seats, ahead of client 4
    // by name) keep their series. Clients 0, 3, 4 and 6 become others, with 1 + 1 + 2 + 1 = 5
    // seats.
    metrics.setClientLimit(3);
    QVERIFY(metrics.update());
    const MetricsValues values = metrics.values();
    // Three hold 3 (2 and 5 among them, by name), two hold 2, two hold 1.
    QCOMPARE(values.clients,
             UserCounts({{"client-2.example.org", 3},
                         {"client-5.example.org", 3},
                         {"client-1.example.org", 2}}));
    QCOMPARE(values.otherClients, std::size_t(4));
    QCOMPARE(values.otherSeats, 1LL + 2 + 1 + 1);
    const std::string text = MetricsFormat::text(values);
    // The total still counts every seat: 3 + 3 + 2 + 5 = 13.
    QVERIFY2(text.find("\nquillrun_seats_in_use 13\n") != std::string::npos, text.c_str());
    QVERIFY(text.find("\nquillrun_other_clients_seats_in_use 5\n") != std::string::npos);
    QVERIFY(text.find("\nquillrun_other_clients 4\n") != std::string::npos);
    std::size_t series = 0;
    // Counts the series lines by finding each one after the one before.
    for (std::size_t at = text.find("\nquillrun_client_seats_in_use{"); at != std::string::npos;
         at = text.find("\nquillrun_client_seats_in_use{", at + 1))
        ++series;
    QCOMPARE(series, std::size_t(3));

    // No limit reached: every client has its series, none are others.
    metrics.setClientLimit(7);
    QVERIFY(writeFile(path, logoff(1, "client-0.example.org"), QIODevice::Append));
    QVERIFY(metrics.update());
    QCOMPARE(metrics.values().clients.size(), std::size_t(6));
    QCOMPARE(metrics.values().otherClients, std::size_t(0));
}

void TestExporterMetrics::memoryOfManyClientsIsGivenBackWhenFewRemain()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer, freed memory stays in quarantine, so the resident-size checks would not
    // hold.
    QSKIP("the sanitizer's allocator keeps freed memory in quarantine by design");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("server.log"));
    const std::int64_t start = residentBytes();
    QVERIFY(start > 0);
    // 300000 clients make about 600000 logon lines.
    QVERIFY(writeFile(path, manyClients(300000), QIODevice::Truncate));
    LogMetrics metrics(QFile::encodeName(path).toStdString(), -1);
    // An hour's budget lets one update read the whole file.
    metrics.setReadBudget(std::chrono::hours(1));
    QVERIFY(metrics.update());
    // Series are capped at defaultClientLimit, and the scrape text stays under 2 MB.
    QCOMPARE(metrics.values().clients.size(), std::size_t(LogMetrics::defaultClientLimit));
    QVERIFY(metrics.scrape().size() < 2 * 1024 * 1024);
    const std::int64_t peak = residentBytes();

    // A new server start with a few clients, replaced by rename.
    const QString next = dir.filePath(QStringLiteral("next.log"));
    // A new log of 40 clients replaces the large one by rename, so the follower starts over on it.
    QVERIFY(writeFile(next, manyClients(40), QIODevice::Truncate));
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::rename(next, path));
    QVERIFY(metrics.update());
    QCOMPARE(metrics.values().clients.size(), std::size_t(40));
    const std::int64_t after = residentBytes();
    // The peak must be more than 32 MB above the start, or the test measures nothing. Afterwards,
    // less than a quarter of that rise may remain.
    QVERIFY2(peak - start > 32 * 1024 * 1024, qPrintable(QString::number(peak - start)));
    QVERIFY2(after - start < (peak - start) / 4,
             qPrintable(QStringLiteral("%1 MB before, %2 MB at the peak, %3 MB after")
                            .arg(start >> 20)
                            .arg(peak >> 20)
                            .arg(after >> 20)));
}

// Same single-test main and moc include as the access tests.
QTEST_GUILESS_MAIN(TestExporterMetrics)
#include "tst_exportermetrics.moc"
