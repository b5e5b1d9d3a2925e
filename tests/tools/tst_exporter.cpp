/*
 * Drives the exporter executable as a child process and checks, from outside, its HTTP serving,
 * its one-shot textfile mode and its command-line handling. One-shot runs go through runExporter,
 * which collects the exit code and both output streams; long-lived runs go through Server, which
 * starts the exporter on a loopback port the system picks, learns that port from its standard
 * error and kills it if a test leaves it running. Raw Connection sockets send hand-built requests
 * and read answers with bounded waits, and exchange, statusOf, bodyOf and sample pick the status,
 * body and single series values out of what comes back. Logs are written into temporary
 * directories with writeFile from startLine and logLine, and each test slot builds its own files
 * and server, so no state passes from one slot to the next.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The build defines QUILLRUN_EXPORTER, and every child process in this file starts the program it
// names.
const QString exporterPath = QStringLiteral(QUILLRUN_EXPORTER);

// Outcome of one finished exporter run. exitCode stays -1, and both streams stay empty, when the
// run timed out or did not exit normally, so a crash can never match an expected exit code.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the exporter, waits up to 120 s for it to finish, and fills a Run only on a normal exit.
// Standard output and standard error are read after the exit, so the whole of each stream is
// returned at once.
Run runExporter(const QStringList &arguments)
{
    QProcess process;
    process.start(exporterPath, arguments);
    Run run;
    // A timeout and a crash both return the default Run, with exitCode -1.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A connection to the exporter on loopback. Everything is bounded in time so
// that a server that hangs fails the test instead of stalling it.
class Connection
{
public:
    explicit Connection(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sockaddr_in wants the port and the address in network byte order, hence htons and htonl.
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Copying is deleted because each Connection owns its descriptor, and a copy would close it
    // twice.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isOpen() const { return fd >= 0; }

    // False when the server stopped reading (it may refuse before the end).
    bool send(const QByteArray &data)
    {
        // Loops because send may take only part of the buffer; a 132 KB pipeline, for instance,
        // goes out in several calls.
        qint64 sent = 0;
        while (sent < data.size()) {
            const ssize_t n
                = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
            // A zero or negative return gives up at once, with no retry, so callers learn the
            // server stopped reading.
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    // Reads until a whole response is in, the server closes the connection,
    // or timeoutMs pass quietly. A server that answers a broken request may
    // keep the connection open for the next one, so a response is taken as
    // complete once its body has the announced length.
    QByteArray readResponse(int timeoutMs) { return read(timeoutMs, true, nullptr); }
    // Reads until the server closes or a wait goes quiet. closed is only ever set to true, so
    // callers must start it at false and reset it before reusing it.
    QByteArray readToEnd(int timeoutMs, bool *closed) { return read(timeoutMs, false, closed); }
    // The errno of a read that failed (ECONNRESET...), 0 while none did.
    int lastError() const { return error; }

private:
    // Accumulates bytes across recv calls. Before each wait it checks, in one-response mode,
    // whether the header block and the announced body length are already complete. The timeout
    // applies to each poll separately, so a peer that trickles bytes can keep the read going well
    // past timeoutMs in total.
    QByteArray read(int timeoutMs, bool oneResponse, bool *closed)
    {
        // Static so the pattern is compiled once. The leading \r\n anchors it to the start of a
        // header line, so a header such as x-content-length cannot match; the status line provides
        // that \r\n before the first header.
        static const QRegularExpression contentLength(
            QStringLiteral("\r\ncontent-length: *(\\d+)\r\n"),
            QRegularExpression::CaseInsensitiveOption);
        QByteArray data;
        char buffer[65536];
        for (;;) {
            const int headerEnd = data.indexOf("\r\n\r\n");
            if (oneResponse && headerEnd >= 0) {
                const QRegularExpressionMatch match
                    = contentLength.match(QString::fromLatin1(data.left(headerEnd + 2)));
                // A response without Content-Length never ends the loop here; it ends only by
                // close or by silence.
                if (match.hasMatch()
                    && data.size() - headerEnd - 4 >= match.captured(1).toLongLong())
                    break;
            }
            pollfd p {fd, POLLIN, 0};
            // Zero means the peer stayed silent for timeoutMs, and a negative value means poll
            // failed; both stop the read and return what arrived so far, without touching closed.
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative value a failed read; both count as closed,
            // but only a failure records errno.
            if (n <= 0) {
                if (n < 0)
                    error = errno;
                if (closed)
                    *closed = true;
                break;
            }
            data.append(buffer, int(n));
        }
        return data;
    }

    // -1 while no socket is connected.
    int fd = -1;
    // Holds the errno of the last failed recv, and keeps it for the life of the connection.
    int error = 0;
};

// One request on a fresh connection, answered within 20 s. The result of send is ignored, because
// a server may answer and close before it has read the whole request, and the answer is still
// wanted. An empty result means the connection could not be opened or nothing came back.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    Connection connection(port);
    if (!connection.isOpen())
        return QByteArray();
    connection.send(request);
    return connection.readResponse(20000);
}

// Parses the three-digit status from the first 64 bytes, returning 0 when nothing there looks like
// an HTTP/1.0 or 1.1 status line, an empty response included. A 0 then falls outside every range a
// test expects.
int statusOf(const QByteArray &response)
{
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[01] (\\d{3}) "));
    const QRegularExpressionMatch match = statusLine.match(QString::fromLatin1(response.left(64)));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QByteArray bodyOf(const QByteArray &response)
{
    // Everything after the first blank line, so with several pipelined answers it also holds the
    // later ones; no header block gives an empty body.
    const int end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

QByteArray get(const QByteArray &target)
{
    // Connection: close makes the server end the connection after answering, so a reader that
    // waits for the close never has to wait on a kept-alive socket.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// The value of one series in an exposition, empty when it is absent.
QByteArray sample(const QByteArray &text, const QByteArray &series)
{
    // The series must be followed by exactly one space, so a name that is only the prefix of a
    // longer one, or a series with labels when none are given, does not match. The first matching
    // line wins.
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1);
    }
    return QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content, QIODevice::OpenMode mode)
{
    // mode is added to WriteOnly, so callers choose between replacing the file (Truncate) and
    // extending a log the server is watching (Append).
    QFile file(path);
    // True only when the open succeeded and every byte was written.
    return file.open(QIODevice::WriteOnly | mode) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which fails any comparison with real content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An exporter serving on a port the system picked.
class Server
{
public:
    explicit Server(const QStringList &arguments)
    {
        // The wait below reacts to data on standard error, where the serving line is printed, so
        // that is set as the read channel.
        process.setReadChannel(QProcess::StandardError);
        process.start(exporterPath,
                      QStringList {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}
                          + arguments);
        static const QRegularExpression serving(
            QStringLiteral("serving .* on http://127\\.0\\.0\\.1:(\\d+)/metrics"));
        QElapsedTimer timer;
        timer.start();
        while (port == 0 && timer.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(1000);
            // Collects all of standard error so far; tests print it when the server did not come
            // up and search it for warnings printed at start.
            errors += process.readAllStandardError();
            // The whole collected text is searched each round, so a serving line split across two
            // reads is still found.
            const QRegularExpressionMatch match = serving.match(QString::fromUtf8(errors));
            if (match.hasMatch())
                port = quint16(match.captured(1).toUInt());
        }
    }
    // Kills a server the test did not stop itself, such as one left behind by a failed check, so
    // it does not outlive the test.
    ~Server()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }

    // Body of GET /metrics on a fresh connection. Any status other than 200 yields an empty text,
    // so every sample read from it is empty and fails its comparison.
    QByteArray scrape() const
    {
        const QByteArray response = exchange(port, get("/metrics"));
        return statusOf(response) == 200 ? bodyOf(response) : QByteArray();
    }

    // Stops the server as systemd would; true when it left cleanly.
    bool terminate()
    {
        // On Unix, QProcess::terminate sends SIGTERM. A clean stop requires exit within 30 s, a
        // normal exit, not one by signal, and exit code 0.
        process.terminate();
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    // Public so tests can read the stderr collected in errors and the port found at start.
    QProcess process;
    QByteArray errors;
    // Stays 0 when no serving line was seen; each test checks that first.
    quint16 port = 0;
};

// The first line of every generated log, in the comma-separated form date, time, event text,
// client. Each log line counts as one snapshot in the tests' expected quillrun_log_snapshots
// values.
const QByteArray startLine = "03/14/2021,09:00:00,Start Brennmoor server ,0.0.0.0\n";

// Builds one log line on the same day as startLine. The event texts are kept with their trailing
// space, as the log lines are written.
QByteArray logLine(const char *time, const char *what, const QByteArray &client)
{
    return QByteArray("03/14/2021,") + time + ',' + what + ',' + client + '\n';
}

// A log whose exposition is large, so that a write of it that is not atomic
// leaves a window in which a reader finds it incomplete.
QByteArray manyClientsLog(const QByteArray &prefix, int clients)
{
    // 6000 clients give an exposition above 200000 bytes, as textfileIsNeverPartial checks.
    QByteArray log = startLine;
    for (int i = 0; i < clients; ++i)
        log += logLine("09:05:00", "Client logon ", prefix + QByteArray::number(i));
    return log;
}

} // namespace

// Each private slot is a QtTest test function, run in declaration order; a slot with the _data
// suffix supplies the rows of the slot of the same name, which then runs once per row.
class TestExporter : public QObject
{
    Q_OBJECT

private slots:
    void scrapesFollowTheLog();
    void missingLogIsDownUntilWritten();
    void emptyLogPathServesDownInsteadOfFailing();
    void badRequestsAreRefusedAndServingGoesOn_data();
    void badRequestsAreRefusedAndServingGoesOn();
    void silentClientIsDroppedWhileOthersAreServed();
    void slowSendersNeitherHoldScrapesNorOutliveTheDeadline();
    void manyIdleConnectionsDropTheOldestFirst();
    void stopWithConnectionsOpenEndsAtOnce();
    void keptAliveConnectionMayIdleBeyondTheRequestDeadline();
    void pipelinedRequestsPastTheLimitEndWithAnOrderlyClose();
    void busyPortExitsOne();
    void textfileIsNeverPartial();
    void textfileOnUnreadableLogSaysTheLogIsDown();
    void failedTextfileWriteLeavesTheOldFile();
    void badUsageExitsTwo_data();
    void badUsageExitsTwo();
    void zoneOptionReadsTheLogInThatZone();
};

// Checks the exposition against a known log, then appends lines and waits for the scrape to
// follow. QTRY_COMPARE_WITH_TIMEOUT retries for up to 20 s, because the server picks up changes
// some time after the write.
void TestExporter::scrapesFollowTheLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("server.log"));
    QVERIFY(writeFile(log,
                      startLine + logLine("09:01:00", "Client logon ", "10.0.0.7")
                          + logLine("09:02:00", "Client logon ", "10.0.0.7")
                          + logLine("09:03:00", "Client logon ", "ws-\"12\""),
                      QIODevice::Truncate));

    Server server({QStringLiteral("--seats"), QStringLiteral("40"), log});
    QVERIFY2(server.port != 0, server.errors.constData());

    const QByteArray first = server.scrape();
    QCOMPARE(sample(first, "quillrun_seats_in_use"), QByteArray("3"));
    QCOMPARE(sample(first, "quillrun_client_seats_in_use{client=\"10.0.0.7\"}"), QByteArray("2"));
    // The quotes in ws-"12" must be escaped with backslashes inside the label value.
    QCOMPARE(sample(first, "quillrun_client_seats_in_use{client=\"ws-\\\"12\\\"\"}"),
             QByteArray("1"));
    QCOMPARE(sample(first, "quillrun_seats_limit"), QByteArray("40"));
    // The last event is 09:03:00 read as UTC; the later expectation of 1615713000 is 420 s more,
    // matching 09:10:00.
    QCOMPARE(sample(first, "quillrun_log_last_event_timestamp_seconds"), QByteArray("1615712580"));
    // Four lines so far, the start line and three logons, give 4 snapshots.
    QCOMPARE(sample(first, "quillrun_log_snapshots"), QByteArray("4"));
    QCOMPARE(sample(first, "quillrun_log_up"), QByteArray("1"));
    // Compared with the file's own modification time in whole seconds, so it follows whatever the
    // file system recorded.
    QCOMPARE(sample(first, "quillrun_log_modified_timestamp_seconds"),
             QByteArray::number(QFileInfo(log).lastModified().toSecsSinceEpoch()));
    // The --version output starts with the 18-character prefix "quillrun-exporter ", so mid(18)
    // leaves the version string to look for in the build_info label.
    const QByteArray version = runExporter({QStringLiteral("--version")}).out.trimmed();
    QVERIFY(version.startsWith("quillrun-exporter "));
    QCOMPARE(sample(first, "quillrun_exporter_build_info{version=\"" + version.mid(18) + "\"}"),
             QByteArray("1"));

    // A direct exchange keeps the headers, which scrape drops, so the content type can be checked.
    const QByteArray response = exchange(server.port, get("/metrics"));
    QVERIFY(response.contains("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));

    // Appended, not rewritten, so the server has to pick up the new line of a growing log.
    QVERIFY(writeFile(log, logLine("09:10:00", "Client logon ", "lab-3"), QIODevice::Append));
    QTRY_COMPARE_WITH_TIMEOUT(sample(server.scrape(), "quillrun_seats_in_use"), QByteArray("4"),
                              20000);
    QByteArray text = server.scrape();
    QCOMPARE(sample(text, "quillrun_client_seats_in_use{client=\"lab-3\"}"), QByteArray("1"));
    QCOMPARE(sample(text, "quillrun_log_last_event_timestamp_seconds"), QByteArray("1615713000"));

    QVERIFY(writeFile(log, logLine("09:11:00", "Client logoff/disconnect ", "10.0.0.7"),
                      QIODevice::Append));
    QTRY_COMPARE_WITH_TIMEOUT(sample(server.scrape(), "quillrun_seats_in_use"), QByteArray("3"),
                              20000);
    text = server.scrape();
    QCOMPARE(sample(text, "quillrun_client_seats_in_use{client=\"10.0.0.7\"}"), QByteArray("1"));
    // Six lines in all now, the four at start plus two appended.
    QCOMPARE(sample(text, "quillrun_log_snapshots"), QByteArray("6"));

    // Each server test ends by asking for a clean stop, so a failure on shutdown is also caught.
    QVERIFY(server.terminate());
}

// The server must start and serve while its log does not exist yet, and follow the file as it
// appears, vanishes and comes back.
void TestExporter::missingLogIsDownUntilWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("not-yet.log"));

    Server server({log});
    QVERIFY2(server.port != 0, server.errors.constData());
    // The warning at start names the path through QFile::encodeName, the byte form the exporter is
    // expected to print.
    QVERIFY2(server.errors.contains("cannot read " + QFile::encodeName(log)
                                    + " yet: No such file or directory"),
             server.errors.constData());
    // Down with every value at zero, since nothing has been read yet.
    const QByteArray down = server.scrape();
    QCOMPARE(sample(down, "quillrun_log_up"), QByteArray("0"));
    QCOMPARE(sample(down, "quillrun_seats_in_use"), QByteArray("0"));
    QCOMPARE(sample(down, "quillrun_log_snapshots"), QByteArray("0"));

    QVERIFY(writeFile(log, startLine + logLine("09:01:00", "Client logon ", "alpha"),
                      QIODevice::Truncate));
    // Retries until the server has noticed the new file.
    QTRY_COMPARE_WITH_TIMEOUT(sample(server.scrape(), "quillrun_log_up"), QByteArray("1"), 20000);
    QCOMPARE(sample(server.scrape(), "quillrun_client_seats_in_use{client=\"alpha\"}"),
             QByteArray("1"));

    // Removed: down again, the last values kept.
    QVERIFY(QFile::remove(log));
    QTRY_COMPARE_WITH_TIMEOUT(sample(server.scrape(), "quillrun_log_up"), QByteArray("0"), 20000);
    // Seats in use keeps the last value read, 1, while quillrun_log_up shows 0.
    QCOMPARE(sample(server.scrape(), "quillrun_seats_in_use"), QByteArray("1"));

    // Re-created with another history: what a fresh start on it gives.
    QVERIFY(writeFile(log,
                      startLine + logLine("09:30:00", "Client logon ", "beta")
                          + logLine("09:31:00", "Client logon ", "gamma"),
                      QIODevice::Truncate));
    const QString fresh = dir.filePath(QStringLiteral("fresh.prom"));
    // A one-shot textfile run on the new log gives the exposition of a fresh start; the server
    // must reach exactly that text, counts and timestamps included.
    QCOMPARE(runExporter({QStringLiteral("--textfile"), fresh, log}).exitCode, 0);
    // The whole scrape must equal the file byte for byte, so no count from the removed log may
    // linger.
    QTRY_COMPARE_WITH_TIMEOUT(server.scrape(), readFile(fresh), 20000);

    QVERIFY(server.terminate());
}

// A service whose log path is not set yet runs with an empty LOG: it must serve, down, and
// say why, so that the alert on quillrun_log_up rather than a failed start reports it.
void TestExporter::emptyLogPathServesDownInsteadOfFailing()
{
    // The empty string follows "--", so it is given as the LOG argument.
    Server server({QStringLiteral("--"), QString()});
    QVERIFY2(server.port != 0, server.errors.constData());
    QVERIFY2(server.errors.contains("the LOG given is empty"), server.errors.constData());
    const QByteArray down = server.scrape();
    QCOMPARE(sample(down, "quillrun_log_up"), QByteArray("0"));
    QCOMPARE(sample(down, "quillrun_seats_in_use"), QByteArray("0"));
    QVERIFY(server.terminate());
}

void TestExporter::badRequestsAreRefusedAndServingGoesOn_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("lowest");
    QTest::addColumn<int>("highest");

    // The root answers 200 with a one-line pointer to /metrics, which the test body checks.
    QTest::newRow("root points to the metrics") << get("/") << 200 << 200;
    QTest::newRow("unknown path") << get("/status") << 404 << 404;
    QTest::newRow("path below the metrics") << get("/metrics/x") << 404 << 404;
    // A body with a correct Content-Length, so only the method is wrong.
    QTest::newRow("POST to the metrics")
        << QByteArray("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                      "Connection: close\r\n\r\nab")
        << 405 << 405;
    QTest::newRow("DELETE of the root")
        << QByteArray("DELETE / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 405 << 405;
    QTest::newRow("made-up method")
        << QByteArray("BREW /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 400
        << 499;
    QTest::newRow("not HTTP at all")
        << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15) << 400 << 499;
    // The announced length is far beyond what the server accepts while only three body bytes
    // follow; the refusal is expected from the header alone.
    QTest::newRow("gigabyte body announced")
        << QByteArray("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n"
                      "Connection: close\r\n\r\nabc")
        << 413 << 413;
    // A second request hidden where a body would be: answered as one if the
    // body were taken to end where it does not.
    const QByteArray hidden = "\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n";
    // Each of these rows puts a complete GET behind an unusable body framing. A server that
    // accepted the framing would answer that GET too, which the second-connection check would find
    // as a second response.
    QTest::newRow("chunked then gzip") << QByteArray(
        "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip" + hidden)
                                       << 400 << 400;
    QTest::newRow("gzip alone") << QByteArray(
        "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip" + hidden)
                                << 400 << 400;
    QTest::newRow("chunked twice")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n0"
                      + hidden)
        << 400 << 400;
    // An overlong request line: a refusal or a hang-up, both accepted.
    QTest::newRow("request line of 100 KB") << get("/" + QByteArray(100000, 'a')) << 400 << 499;
    // 2000 lines of 100 to 103 bytes each add up to about 200 KB; every line is short, so only the
    // size of the whole header block is at fault.
    QByteArray flood = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 2000; ++i)
        flood += "X-Line-" + QByteArray::number(i) + ": " + QByteArray(88, 'f') + "\r\n";
    QTest::newRow("200 KB of short header lines") << flood + "\r\n" << 431 << 431;
    QTest::newRow("header of 100 KB")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(100000, 'b')
                      + "\r\nConnection: close\r\n\r\n")
        << 400 << 499;
}

// Sends each bad request, checks the status range, checks that a refusal ends the connection, and
// then that the server still serves.
void TestExporter::badRequestsAreRefusedAndServingGoesOn()
{
    QFETCH(QByteArray, request);
    QFETCH(int, lowest);
    QFETCH(int, highest);

    // QUILLRUN_TEST_DATA is the build's test data directory; basic.log is read there.
    Server server({QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    QVERIFY2(server.port != 0, server.errors.constData());

    const QByteArray response = exchange(server.port, request);
    const int status = statusOf(response);
    // A request so large that the server hangs up before answering is also
    // refused; what matters is that it costs the server nothing lasting.
    if (!(response.isEmpty() && lowest >= 400))
        QVERIFY2(status >= lowest && status <= highest, response.left(200).constData());
    // Only the root row expects 200; its body is the pointer text.
    if (status == 200)
        QCOMPARE(bodyOf(response),
                 QByteArray("Seat metrics of a licence server log: GET /metrics\n"));
    // A 405 must list the allowed methods.
    if (status == 405)
        QVERIFY(response.contains("Allow: GET, HEAD\r\n"));
    // A refusal closes the connection: nothing after it is answered.
    if (status >= 400) {
        // The request is sent again on a new connection and read to its end, so an answer to
        // something behind the refusal would show up here.
        Connection again(server.port);
        QVERIFY(again.isOpen());
        again.send(request);
        bool closed = false;
        const QByteArray all = again.readToEnd(20000, &closed);
        QVERIFY(closed);
        // At most one status line may come back; a second would mean the bytes after the refusal
        // were read as another request.
        QVERIFY2(all.count("HTTP/1.1 ") <= 1, all.left(400).constData());
    }

    // The server must still be up and serving its log after the bad request.
    QCOMPARE(sample(server.scrape(), "quillrun_log_up"), QByteArray("1"));
    QVERIFY(server.terminate());
}

// Three connections that stop halfway through a request must not block a scrape, and must be
// closed by the server within 30 s.
void TestExporter::silentClientIsDroppedWhileOthersAreServed()
{
    Server server({QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    QVERIFY2(server.port != 0, server.errors.constData());

    // Half a request, then nothing.
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<Connection>(server.port));
        QVERIFY(silent.back()->isOpen());
        QVERIFY(silent.back()->send("GET /metrics HTTP/1.1\r\nHost: x\r\n"));
    }
    // Answered while all three half requests are pending.
    QCOMPARE(sample(server.scrape(), "quillrun_log_up"), QByteArray("1"));

    bool closed = false;
    // Only the oldest connection is watched; it has waited the longest.
    silent.front()->readToEnd(30000, &closed);
    QVERIFY2(closed, "the server kept a silent connection open for 30 s");
    QVERIFY(server.terminate());
}

// Slow senders that never finish a request, more of them than the old
// server had workers, keep trickling while scrapes come: every scrape is
// answered, and each sender is cut off at the deadline for the whole request
// although it never fell silent.
void TestExporter::slowSendersNeitherHoldScrapesNorOutliveTheDeadline()
{
    // A --request-timeout of 1, so each trickling sender hits the deadline well within its own
    // run.
    Server server({QStringLiteral("--request-timeout"), QStringLiteral("1"),
                   QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    QVERIFY2(server.port != 0, server.errors.constData());

    // Eight senders trickle in parallel on their own threads.
    const int senders = 8;
    std::atomic<int> cutOff {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i) {
        // Each thread owns its Connection; the lambda captures server and cutOff by reference,
        // which stay alive because every thread is joined below.
        threads.emplace_back([&] {
            Connection connection(server.port);
            // A sender whose first send fails returns without counting, which makes the final
            // count fall short.
            if (!connection.send("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: "))
                return;
            // A byte every 100 ms for at most 20 s: never idle for long.
            for (int k = 0; k < 200; ++k) {
                bool closed = false;
                // Waits up to 100 ms for the server to close, which also spaces the bytes.
                connection.readToEnd(100, &closed);
                // A close, or a send the server no longer takes, counts as being cut off.
                if (closed || !connection.send("a")) {
                    ++cutOff;
                    return;
                }
            }
        });
    }
    // Three scrapes must be answered while all eight senders are still trickling.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(sample(server.scrape(), "quillrun_log_up"), QByteArray("1"));
    for (std::thread &thread : threads)
        thread.join();
    // Every sender must have been cut off before its 200 bytes ran out.
    QCOMPARE(cutOff.load(), senders);
    QCOMPARE(sample(server.scrape(), "quillrun_log_up"), QByteArray("1"));
    QVERIFY(server.terminate());
}

// More silent connections from one address than it may hold: the server
// makes room by dropping that address's oldest, and a scrape is served.
void TestExporter::manyIdleConnectionsDropTheOldestFirst()
{
    // The deadline of 600 is far beyond the test's waits, so a close seen here comes from the cap
    // on connections, not from the request deadline.
    Server server({QStringLiteral("--request-timeout"), QStringLiteral("600"),
                   QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    QVERIFY2(server.port != 0, server.errors.constData());

    std::vector<std::unique_ptr<Connection>> idle;
    // 300 connections from the same loopback address, none sending anything.
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<Connection>(server.port));
        QVERIFY(idle.back()->isOpen());
    }
    // A scrape, one more connection, still gets its answer.
    QCOMPARE(sample(server.scrape(), "quillrun_log_up"), QByteArray("1"));

    bool closed = false;
    // The first connection opened must be closed within 20 s.
    idle.front()->readToEnd(20000, &closed);
    QVERIFY2(closed, "the oldest silent connection was kept");
    closed = false;
    // The last one opened must still be open after a 200 ms wait.
    idle.back()->readToEnd(200, &closed);
    QVERIFY2(!closed, "the newest silent connection was dropped before older ones");
    QVERIFY(server.terminate());
}

// Silent, half-sent and kept-alive connections, with a deadline far beyond
// the test's patience: a stop must not wait for any of them.
void TestExporter::stopWithConnectionsOpenEndsAtOnce()
{
    Server server({QStringLiteral("--request-timeout"), QStringLiteral("600"),
                   QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    QVERIFY2(server.port != 0, server.errors.constData());

    std::vector<std::unique_ptr<Connection>> open;
    // Twenty connections: the odd-numbered ones send half a request and the even ones stay silent.
    for (int i = 0; i < 20; ++i) {
        open.push_back(std::make_unique<Connection>(server.port));
        if (i % 2 == 1)
            QVERIFY(open.back()->send("GET /metrics HTTP/1.1\r\nHost: x\r\n"));
    }
    Connection kept(server.port);
    // No Connection: close here, so the server keeps this connection open after answering.
    QVERIFY(kept.send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    const QByteArray response = kept.readResponse(20000);
    QCOMPARE(statusOf(response), 200);
    // The answer must not announce a close, so the connection is kept alive.
    QVERIFY(!response.contains("Connection: close"));

    // terminate waits at most 30 s for exit code 0, far less than the deadline of 600, so the
    // server has to drop the open connections rather than wait for them.
    QVERIFY(server.terminate());
    bool closed = false;
    // After the stop, the kept-alive client sees its connection closed.
    kept.readToEnd(20000, &closed);
    QVERIFY(closed);
}

// Between two requests a kept-alive connection may be quiet for longer than
// a request may take, while a request it starts is still held to the
// deadline from its first byte.
void TestExporter::keptAliveConnectionMayIdleBeyondTheRequestDeadline()
{
    // A deadline of 0.3, far below the 1500 ms idle wait that follows.
    Server server({QStringLiteral("--request-timeout"), QStringLiteral("0.3"),
                   QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    QVERIFY2(server.port != 0, server.errors.constData());

    Connection kept(server.port);
    const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    QVERIFY(kept.send(request));
    QCOMPARE(statusOf(kept.readResponse(20000)), 200);
    bool closed = false;
    // Nothing comes during the 1500 ms wait; the connection must still be open when it ends.
    kept.readToEnd(1500, &closed);
    QVERIFY2(!closed, "a kept-alive connection was dropped at the request deadline");
    QVERIFY(kept.send(request));
    QCOMPARE(statusOf(kept.readResponse(20000)), 200);

    // Started, then left unfinished: dropped, however long it idled before.
    QVERIFY(kept.send("GET /metrics HTTP/1.1\r\n"));
    // closed is still false here, since the idle check above required it, so it can be reused.
    kept.readToEnd(20000, &closed);
    QVERIFY2(closed, "an unfinished request outlived its deadline");
    QVERIFY(server.terminate());
}

// A client that pipelines more requests than a connection serves gets
// every answer up to the limit, then the end of the stream: the requests
// it sent past the limit are read and dropped, never left unread for the
// close to answer with a reset (which may destroy answers it has not read).
// The requests are large enough that the last ones are still on their way
// when the last answer goes.
void TestExporter::pipelinedRequestsPastTheLimitEndWithAnOrderlyClose()
{
    Server server({QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    QVERIFY2(server.port != 0, server.errors.constData());

    Connection pipelined(server.port);
    QVERIFY(pipelined.isOpen());
    // Each request is 440 bytes, so 300 of them make 132000 bytes.
    const QByteArray request
        = "GET / HTTP/1.1\r\nHost: x\r\nX-Padding: " + QByteArray(400, 'p') + "\r\n\r\n";
    QByteArray requests;
    for (int i = 0; i < 300; ++i)
        requests += request;
    // Sends from a separate thread, because the server answers while requests are still arriving;
    // sending everything first could block once the socket buffers fill while no one reads the
    // answers.
    std::thread sender([&] { pipelined.send(requests); });
    bool closed = false;
    const QByteArray answers = pipelined.readToEnd(20000, &closed);
    sender.join();
    QVERIFY(closed);
    // Exactly 100 answers arrive, the per-connection limit, out of the 300 sent.
    QCOMPARE(int(answers.count("HTTP/1.1 200 OK\r\n")), 100);
    QVERIFY(answers.endsWith("Seat metrics of a licence server log: GET /metrics\n"));
    // Only the last answer announces the close.
    QCOMPARE(int(answers.count("Connection: close\r\n")), 1);
    // An errno of 0 means the close came as an orderly end of stream and no read failed with a
    // reset.
    QCOMPARE(pipelined.lastError(), 0);
    // A fresh connection is served afterwards.
    QCOMPARE(statusOf(exchange(server.port, get("/metrics"))), 200);
    QVERIFY(server.terminate());
}

void TestExporter::busyPortExitsOne()
{
    Server first({QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    QVERIFY2(first.port != 0, first.errors.constData());
    // A second exporter on the port the first holds must fail to bind.
    const Run second
        = runExporter({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(first.port),
                       QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    // Exit code 1 for a listen failure, apart from the 2 of bad usage.
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(second.err.contains(
                 QStringLiteral("cannot listen on 127.0.0.1:%1: Address already in use\n")
                     .arg(first.port)
                     .toUtf8()),
             second.err.constData());
    QVERIFY(first.terminate());

    // An address this machine does not have (TEST-NET-1): nothing is sent.
    const Run foreign = runExporter({QStringLiteral("--listen"), QStringLiteral("192.0.2.1:0"),
                                     QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    QCOMPARE(foreign.exitCode, 1);
    QVERIFY2(foreign.err.contains("cannot listen on 192.0.2.1:0: Cannot assign requested address"),
             foreign.err.constData());
}

// A reader polls the target while exporters replace it, over and over, with
// one of two large texts: every read must be one of them in full.
void TestExporter::textfileIsNeverPartial()
{
    // Reads the target over and over on one thread while twenty one-shot runs replace it on the
    // main thread; every read must equal one of the two complete texts.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logA = dir.filePath(QStringLiteral("a.log"));
    const QString logB = dir.filePath(QStringLiteral("b.log"));
    QVERIFY(writeFile(logA, manyClientsLog("client-a-", 6000), QIODevice::Truncate));
    QVERIFY(writeFile(logB, manyClientsLog("b", 3000), QIODevice::Truncate));
    const QString target = dir.filePath(QStringLiteral("quillrun.prom"));
    const QString expectedB = dir.filePath(QStringLiteral("b.prom"));
    // Builds both reference texts first: A is written to the target itself, and B to a separate
    // file.
    QCOMPARE(runExporter({QStringLiteral("--textfile"), target, logA}).exitCode, 0);
    QCOMPARE(runExporter({QStringLiteral("--textfile"), expectedB, logB}).exitCode, 0);
    const QByteArray textA = readFile(target);
    const QByteArray textB = readFile(expectedB);
    QVERIFY(textA.size() > 200000);
    QVERIFY(textB.size() > 100000 && textB != textA);

    std::atomic<bool> writing {true};
    std::atomic<int> reads {0};
    std::atomic<int> partial {0};
    // A failed open also counts as partial, so a moment in which the target does not exist fails
    // the test too.
    std::thread reader([&] {
        while (writing) {
            QFile file(target);
            if (!file.open(QIODevice::ReadOnly)) {
                ++partial;
                continue;
            }
            const QByteArray seen = file.readAll();
            if (seen != textA && seen != textB)
                ++partial;
            ++reads;
        }
    });
    int failedRuns = 0;
    // Even runs write B and odd runs write A, so the last run, i = 19, leaves A in the target.
    for (int i = 0; i < 20; ++i) {
        const QString &log = i % 2 == 0 ? logB : logA;
        if (runExporter({QStringLiteral("--textfile"), target, log}).exitCode != 0)
            ++failedRuns;
    }
    writing = false;
    reader.join();

    QCOMPARE(failedRuns, 0);
    // More than 20 reads shows the reader really ran during the writes.
    QVERIFY(reads > 20);
    QCOMPARE(partial.load(), 0);
    QCOMPARE(readFile(target), textA);
    // No temporary file left beside it.
    QCOMPARE(int(QDir(dir.path()).entryList(QDir::Files).size()), 4);
}

void TestExporter::textfileOnUnreadableLogSaysTheLogIsDown()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("quillrun.prom"));
    const QString log = dir.filePath(QStringLiteral("server.log"));
    // A last line without its line feed that stays so: counted after a moment.
    QByteArray last = logLine("09:01:00", "Client logon ", "alpha");
    // chop(1) removes the trailing line feed.
    last.chop(1);
    QVERIFY(writeFile(log, startLine + last, QIODevice::Truncate));
    // The first run succeeds on the readable log and writes a text that says up.
    QCOMPARE(runExporter({QStringLiteral("--textfile"), target, log}).exitCode, 0);
    QCOMPARE(sample(readFile(target), "quillrun_log_up"), QByteArray("1"));
    QCOMPARE(sample(readFile(target), "quillrun_client_seats_in_use{client=\"alpha\"}"),
             QByteArray("1"));

    // The log vanished: the old file must not go on saying it is fine.
    QVERIFY(QFile::remove(log));
    // --seats 9 shows which values the down text still carries: the configured limit stays, while
    // the values read from the log go.
    Run run = runExporter({QStringLiteral("--seats"), QStringLiteral("9"),
                           QStringLiteral("--textfile"), target, log});
    // Exit 1, an error on stderr and nothing on stdout, yet the target is rewritten to say down.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(
        run.err.contains("cannot read " + QFile::encodeName(log) + ": No such file or directory\n"),
        run.err.constData());
    QVERIFY(run.out.isEmpty());
    QByteArray text = readFile(target);
    QCOMPARE(sample(text, "quillrun_log_up"), QByteArray("0"));
    QCOMPARE(sample(text, "quillrun_seats_limit"), QByteArray("9"));
    // The leading \n ties each search to the start of a line, where samples begin; client= would
    // appear in any per-client series.
    QVERIFY2(!text.contains("\nquillrun_seats_in_use ") && !text.contains("client=")
                 && !text.contains("\nquillrun_log_modified_timestamp_seconds "),
             text.constData());

    // A directory given as LOG cannot be read either; the run fails and the target still says
    // down.
    run = runExporter({QStringLiteral("--textfile"), target, dir.path()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(": Is a directory\n"), run.err.constData());
    QCOMPARE(sample(readFile(target), "quillrun_log_up"), QByteArray("0"));
}

// Two runs whose target cannot be written must fail without touching an existing file beside them.
void TestExporter::failedTextfileWriteLeavesTheOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("quillrun.prom"));
    QVERIFY(writeFile(target, "old\n", QIODevice::Truncate));

    // Here the target path is the directory itself, which cannot be written as a file.
    Run run = runExporter({QStringLiteral("--textfile"), dir.path(),
                           QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("cannot write"));
    // A target whose parent directory does not exist fails with exit 1 too.
    run = runExporter({QStringLiteral("--textfile"), dir.filePath("no/such/dir/x.prom"),
                       QStringLiteral(QUILLRUN_TEST_DATA "/basic.log")});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(readFile(target), QByteArray("old\n"));
    // Only the old file remains; no temporary file was left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             QStringList {QStringLiteral("quillrun.prom")});
}

void TestExporter::badUsageExitsTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString log = QStringLiteral(QUILLRUN_TEST_DATA "/basic.log");
    QTest::newRow("no log") << QStringList();
    QTest::newRow("two logs") << QStringList {log, log};
    QTest::newRow("unknown option") << QStringList {QStringLiteral("--color"), log};
    QTest::newRow("zero seats") << QStringList {QStringLiteral("--seats"), QStringLiteral("0"),
                                                log};
    QTest::newRow("seats not a number") << QStringList {QStringLiteral("--seats=many"), log};
    QTest::newRow("listen without port") << QStringList {QStringLiteral("--listen=127.0.0.1"), log};
    QTest::newRow("port out of range")
        << QStringList {QStringLiteral("--listen=127.0.0.1:65536"), log};
    // An IPv6 address without brackets is rejected.
    QTest::newRow("bare IPv6 address") << QStringList {QStringLiteral("--listen=::1:9521"), log};
    QTest::newRow("request timeout not a number")
        << QStringList {QStringLiteral("--request-timeout=soon"), log};
    QTest::newRow("request timeout of zero")
        << QStringList {QStringLiteral("--request-timeout=0"), log};
    // Options that cannot be combined with --textfile.
    QTest::newRow("web configuration and textfile") << QStringList {
        QStringLiteral("--web.config.file=w.yml"), QStringLiteral("--textfile=x"), log};
    QTest::newRow("listen and textfile") << QStringList {QStringLiteral("--listen=127.0.0.1:0"),
                                                         QStringLiteral("--textfile=x"), log};
}

// Bad usage exits with 2, points to --help on stderr and prints nothing on stdout; --help itself
// exits 0 and describes --textfile.
void TestExporter::badUsageExitsTwo()
{
    QFETCH(QStringList, arguments);
    const Run run = runExporter(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("--help"));
    QVERIFY(run.out.isEmpty());

    const Run help = runExporter({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("--textfile"));
}

// The log's moments are read in the zone of --tz, whatever TZ says; a zone
// the system does not know is bad usage, in --tz or in TZ.
void TestExporter::zoneOptionReadsTheLogInThatZone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = QStringLiteral(QUILLRUN_TEST_DATA "/basic.log");
    // Runs the exporter in textfile mode with TZ set in the child's environment only, and returns
    // the last-event line. On failure it returns a description of what went wrong, so a mismatch
    // in QCOMPARE shows why.
    const auto lastEvent = [&](const QString &zone, const QStringList &options) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), zone);
        process.setProcessEnvironment(environment);
        // Each call writes the same target, so every call reads the text its own run wrote.
        const QString target = dir.filePath(QStringLiteral("zone.prom"));
        process.start(exporterPath,
                      options + QStringList {QStringLiteral("--textfile"), target, log});
        // A nonzero exit returns the captured stderr, which the checks below search for the zone
        // message.
        if (!process.waitForFinished(120000) || process.exitCode() != 0)
            return QByteArray("failed: ") + process.readAllStandardError();
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray("no file");
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("quillrun_log_last_event_timestamp_seconds "))
                return line;
        }
        return QByteArray("no such metric");
    };
    // basic.log ends at 10:15:00 on 2021-03-14, in New York 14:15 UTC.
    const QByteArray newYork = "quillrun_log_last_event_timestamp_seconds 1615731300";
    QCOMPARE(lastEvent(QStringLiteral("America/New_York"), {}), newYork);
    // --tz takes precedence over TZ=UTC.
    QCOMPARE(lastEvent(QStringLiteral("UTC"),
                       {QStringLiteral("--tz"), QStringLiteral("America/New_York")}),
             newYork);
    // With no --tz, TZ=UTC decides.
    QCOMPARE(lastEvent(QStringLiteral("UTC"), {}),
             QByteArray("quillrun_log_last_event_timestamp_seconds 1615716900"));

    // An unknown zone given to --tz is bad usage, exit 2.
    const Run unknown
        = runExporter({QStringLiteral("--tz"), QStringLiteral("Mars/Olympus_Mons"), log});
    QCOMPARE(unknown.exitCode, 2);
    QVERIFY(unknown.err.contains("--tz"));
    // Nor is one in TZ taken as UTC; --tz overrides it.
    QVERIFY(lastEvent(QStringLiteral("Mars/Olympus_Mons"), {})
                .contains("TZ names a time zone the system does not know"));
    // With a valid --tz, an unknown TZ no longer matters.
    QCOMPARE(lastEvent(QStringLiteral("Mars/Olympus_Mons"),
                       {QStringLiteral("--tz"), QStringLiteral("America/New_York")}),
             newYork);
}

// Runs the slots with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestExporter)
#include "tst_exporter.moc"
