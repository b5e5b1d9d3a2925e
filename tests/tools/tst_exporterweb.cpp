#include "bcrypthash.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString exporterPath = QStringLiteral(QUILLRUN_EXPORTER);
const QString basicLog = QStringLiteral(QUILLRUN_TEST_DATA "/basic.log");

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Bounds every read and write below, so that a hung server fails the test.
    timeval limit {20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// Plain bytes in, everything the server answers until it closes.
QByteArray plainExchange(quint16 port, const QByteArray &request)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return QByteArray();
    QByteArray data;
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[16384];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            data.append(buffer, int(n));
    }
    ::close(fd);
    return data;
}

struct TlsClient
{
    QString caFile;
    QString certFile;
    QString keyFile;
    // The only version offered (TLS1_2_VERSION...), 0 for any.
    int version = 0;
    // TLS 1.2 suites offered, in OpenSSL's names; empty for its defaults.
    QByteArray ciphers = {};
    // Key exchange groups offered, in OpenSSL's names; empty for its defaults.
    QByteArray groups = {};
};

// A client context as TlsClient asks; null when a setting is not taken.
std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> clientContext(const TlsClient &client)
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              &SSL_CTX_free);
    if (!context
        || SSL_CTX_load_verify_locations(context.get(), QFile::encodeName(client.caFile), nullptr)
            != 1)
        return {nullptr, &SSL_CTX_free};
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
    // The answer's end is the connection's (Connection: close), as for a
    // client that reads up to Content-Length and hangs up: the session
    // stays good for resumption.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
    if ((client.version != 0
         && (SSL_CTX_set_min_proto_version(context.get(), client.version) != 1
             || SSL_CTX_set_max_proto_version(context.get(), client.version) != 1))
        || (!client.ciphers.isEmpty()
            && SSL_CTX_set_cipher_list(context.get(), client.ciphers.constData()) != 1)
        || (!client.groups.isEmpty()
            && SSL_CTX_set1_groups_list(context.get(), client.groups.constData()) != 1)
        || (!client.certFile.isEmpty()
            && (SSL_CTX_use_certificate_chain_file(context.get(),
                                                   QFile::encodeName(client.certFile))
                    != 1
                || SSL_CTX_use_PrivateKey_file(context.get(), QFile::encodeName(client.keyFile),
                                               SSL_FILETYPE_PEM)
                    != 1)))
        return {nullptr, &SSL_CTX_free};
    return context;
}

// One request over TLS, verifying the server against caFile (its address
// in the certificate included); what came back until the server closed,
// empty when the handshake or the exchange failed. With session, resumes
// *session if set and leaves the connection's own session there; resumed
// tells whether it was resumed.
QByteArray tlsExchange(quint16 port, const QByteArray &request, const TlsClient &client,
                       SSL_SESSION **session = nullptr, bool *resumed = nullptr)
{
    const auto context = clientContext(client);
    if (!context)
        return QByteArray();
    const int fd = connectTo(port);
    if (fd < 0)
        return QByteArray();
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
    SSL_set_fd(ssl.get(), fd);
    if (session && *session)
        SSL_set_session(ssl.get(), *session);
    QByteArray data;
    if (SSL_connect(ssl.get()) == 1
        && SSL_write(ssl.get(), request.constData(), request.size()) > 0) {
        char buffer[16384];
        int n;
        while ((n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0)
            data.append(buffer, n);
    }
    if (resumed)
        *resumed = SSL_session_reused(ssl.get()) == 1;
    // Without its close_notify, OpenSSL takes the session for broken and
    // never offers it again.
    SSL_shutdown(ssl.get());
    if (session) {
        // TLS 1.3 sends its ticket after the handshake: taken once the
        // answer is read.
        SSL_SESSION_free(*session);
        *session = SSL_get1_session(ssl.get());
    }
    ERR_clear_error();
    ::close(fd);
    return data;
}

// A TLS connection kept open for several requests.
class TlsConnection
{
public:
    TlsConnection(quint16 port, const TlsClient &client)
        : context(clientContext(client))
    {
        fd = connectTo(port);
        if (!context || fd < 0)
            return;
        ssl.reset(SSL_new(context.get()));
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
        SSL_set_fd(ssl.get(), fd);
        if (SSL_connect(ssl.get()) != 1)
            ssl.reset();
    }
    ~TlsConnection()
    {
        ssl.reset();
        ERR_clear_error();
        if (fd >= 0)
            ::close(fd);
    }
    TlsConnection(const TlsConnection &) = delete;
    TlsConnection &operator=(const TlsConnection &) = delete;

    bool isOpen() const { return bool(ssl); }
    bool send(const QByteArray &data)
    {
        return ssl && SSL_write(ssl.get(), data.constData(), data.size()) == data.size();
    }
    // One answer, complete once its body has the announced length; what
    // came before the connection ended otherwise (closed tells).
    QByteArray readResponse(bool *closed = nullptr)
    {
        static const QRegularExpression contentLength(
            QStringLiteral("\r\ncontent-length: *(\\d+)\r\n"),
            QRegularExpression::CaseInsensitiveOption);
        QByteArray data;
        char buffer[16384];
        while (ssl) {
            const int headerEnd = data.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                const QRegularExpressionMatch match
                    = contentLength.match(QString::fromLatin1(data.left(headerEnd + 2)));
                if (match.hasMatch()
                    && data.size() - headerEnd - 4 >= match.captured(1).toLongLong())
                    return data;
            }
            const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            data.append(buffer, n);
        }
        return data;
    }

private:
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl {nullptr, &SSL_free};
    int fd = -1;
};

// A connection from source (an address of 127.0.0.0/8) to the port; -1
// when it cannot be made.
int connectFrom(in_addr_t source, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = source;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0
        && (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0
            || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int statusOf(const QByteArray &response)
{
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[01] (\\d{3}) "));
    const QRegularExpressionMatch match = statusLine.match(QString::fromLatin1(response.left(64)));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QByteArray get(const QByteArray &credentials = QByteArray())
{
    QByteArray request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!credentials.isNull())
        request += "Authorization: Basic " + credentials.toBase64() + "\r\n";
    return request + "\r\n";
}

// Connections from addresses 127.0.0.2 on, each asking with a new wrong
// password as soon as it is answered (or dropped), on a thread of their own
// until stopped; counts what came back.
class PasswordFlood
{
public:
    PasswordFlood(quint16 port, int addresses, int connectionsPerAddress)
        : clients(std::size_t(addresses * connectionsPerAddress))
    {
        for (std::size_t i = 0; i < clients.size(); ++i)
            clients[i].source = htonl(INADDR_LOOPBACK + 1 + in_addr_t(i) % in_addr_t(addresses));
        thread = std::thread([this, port] { run(port); });
    }
    ~PasswordFlood() { stop(); }
    PasswordFlood(const PasswordFlood &) = delete;
    PasswordFlood &operator=(const PasswordFlood &) = delete;

    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    // Answers 429 or 503 with Retry-After, and 401.
    std::atomic<int> refusedForLater {0};
    std::atomic<int> answered {0};

private:
    struct Client
    {
        int fd = -1;
        in_addr_t source;
        QByteArray received;
    };

    void open(Client &client, quint16 port)
    {
        const QByteArray request = get("prom:wrong" + QByteArray::number(++sent));
        client.fd = connectFrom(client.source, port);
        if (client.fd >= 0
            && ::send(client.fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL)
                != request.size()) {
            ::close(client.fd);
            client.fd = -1;
        }
        client.received.clear();
    }

    void run(quint16 port)
    {
        for (Client &client : clients)
            open(client, port);
        std::vector<pollfd> polled(clients.size());
        while (!done) {
            for (std::size_t i = 0; i < clients.size(); ++i) {
                if (clients[i].fd < 0)
                    open(clients[i], port);
                polled[i] = {clients[i].fd, POLLIN, 0};
            }
            if (::poll(polled.data(), polled.size(), 100) <= 0)
                continue;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[4096];
                const ssize_t n = ::recv(clients[i].fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    clients[i].received.append(buffer, int(n));
                    continue;
                }
                // Closed: the answer is complete, or there was none.
                const int status = statusOf(clients[i].received);
                if (status == 429 || status == 503) {
                    if (clients[i].received.contains("\r\nRetry-After: "))
                        ++refusedForLater;
                } else if (status == 401) {
                    ++answered;
                }
                ::close(clients[i].fd);
                clients[i].fd = -1;
            }
        }
        for (Client &client : clients)
            if (client.fd >= 0)
                ::close(client.fd);
    }

    std::vector<Client> clients;
    int sent = 0;
    std::atomic<bool> done {false};
    std::thread thread;
};

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// Runs openssl, true when it succeeded.
bool openssl(const QString &directory, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A CA and a certificate it signs, for 127.0.0.1 (server) or for a client.
bool makeCertificates(const QString &directory, const QString &ca, const QStringList &names)
{
    if (!openssl(directory,
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", ca + ".key", "-out", ca + ".crt", "-days", "2", "-subj",
                  "/CN=" + ca}))
        return false;
    for (const QString &name : names) {
        QFile extensions(QDir(directory).filePath(name + ".ext"));
        if (!extensions.open(QIODevice::WriteOnly)
            || extensions.write("subjectAltName=IP:127.0.0.1\n") < 0)
            return false;
        extensions.close();
        if (!openssl(directory,
                     {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name})
            || !openssl(directory,
                        {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".crt", "-CAkey",
                         ca + ".key", "-CAcreateserial", "-out", name + ".crt", "-days", "2",
                         "-extfile", name + ".ext"}))
            return false;
    }
    return true;
}

// An exporter serving on a port the system picked, with a web configuration.
class Server
{
public:
    explicit Server(const QStringList &arguments)
    {
        process.setReadChannel(QProcess::StandardError);
        process.start(exporterPath,
                      QStringList {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}
                          + arguments);
        static const QRegularExpression serving(
            QStringLiteral("serving .* on (https?)://127\\.0\\.0\\.1:(\\d+)/metrics"));
        QElapsedTimer timer;
        timer.start();
        while (port == 0 && timer.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(1000);
            errors += process.readAllStandardError();
            const QRegularExpressionMatch match = serving.match(QString::fromUtf8(errors));
            if (match.hasMatch()) {
                tls = match.captured(1) == QLatin1String("https");
                port = quint16(match.captured(2).toUInt());
            }
        }
    }
    ~Server()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
    bool terminate()
    {
        process.terminate();
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }
    QByteArray moreErrors()
    {
        errors += process.readAllStandardError();
        return errors;
    }

    QProcess process;
    QByteArray errors;
    quint16 port = 0;
    bool tls = false;
};

} // namespace

class TestExporterWeb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plainHttpAgainstTlsListenerGetsNoAnswer();
    void credentialsAreChecked_data();
    void credentialsAreChecked();
    void changedConfigurationTakesEffectWithoutARestart();
    void clientCertificateIsDemandedWhenConfigured();
    void clientCertificatesCannotBeWeakenedWhileRunning_data();
    void clientCertificatesCannotBeWeakenedWhileRunning();
    void stalledHandshakesNeitherHoldScrapesNorOutliveTheDeadline();
    void badConfigurationExitsTwoNamingTheFault_data();
    void badConfigurationExitsTwoNamingTheFault();
    void prometheusScrapesOverHttpsWithBasicAuth();
    void rewritingInPlaceNeverOpensAccess();
    void configurationThatIsNotAFileExitsTwo_data();
    void configurationThatIsNotAFileExitsTwo();
    void stopDuringPasswordChecksEndsWithinASecond();
    void hangupReadsTheConfigurationAgain();
    void checkedScrapesAreServedThroughAFloodOfWrongPasswords();
    void sessionsResumeInEveryClientAuthMode_data();
    void sessionsResumeInEveryClientAuthMode();
    void tls12SuitesAreForwardSecretAeadUnlessConfigured();
    void unsafePermissionsAreWarnedOf();
    void slowConfigurationIsReadOffTheEventLoop();
    void keyExchangeIsOnEllipticCurvesByDefault();
    void handshakesUnderWayAreBoundedPerAddress();
    void scraperNotCheckedYetGetsAPlaceThroughAFlood();
    void keptAliveConnectionsEndWhenTheTlsContextIsReplaced();

private:
    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
    QString webConfig(const QByteArray &text, const QString &name = QStringLiteral("web.yml"))
    {
        return writeFile(path(name), text) ? path(name) : QString();
    }
    TlsClient client() const { return {path(QStringLiteral("ca.crt")), {}, {}}; }

    QTemporaryDir dir;
    QByteArray tlsSection;
    QByteArray promHash;
};

void TestExporterWeb::initTestCase()
{
    // OpenSSL writes with write(): a server that hangs up on a client must
    // fail a check, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    QVERIFY(dir.isValid());
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty(),
             "openssl is needed to make the test certificates (Debian package openssl)");
    QVERIFY(makeCertificates(dir.path(), QStringLiteral("ca"),
                             {QStringLiteral("server"), QStringLiteral("client")}));
    QVERIFY(makeCertificates(dir.path(), QStringLiteral("other-ca"), {QStringLiteral("stranger")}));
    tlsSection = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    promHash = bcrypt("s3cret");
    QVERIFY(promHash.startsWith("$2b$04$"));
}

void TestExporterWeb::plainHttpAgainstTlsListenerGetsNoAnswer()
{
    Server server({QStringLiteral("--web.config.file"), webConfig(tlsSection), basicLog});
    QVERIFY2(server.port != 0 && server.tls, server.errors.constData());

    QCOMPARE(plainExchange(server.port, get()), QByteArray());
    const QByteArray response = tlsExchange(server.port, get(), client());
    QCOMPARE(statusOf(response), 200);
    QVERIFY(response.contains("\nquillrun_log_up 1\n"));
    // The failed handshake is logged, once a minute per address.
    QCOMPARE(plainExchange(server.port, get()), QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(server.moreErrors().contains("TLS handshake with 127.0.0.1 failed: "),
                             20000);
    QVERIFY(server.terminate());
    QCOMPARE(int(server.moreErrors().count("TLS handshake with 127.0.0.1 failed: ")), 1);
}

void TestExporterWeb::credentialsAreChecked_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    QTest::newRow("no credentials") << get() << 401;
    QTest::newRow("wrong password") << get("prom:s3cre") << 401;
    QTest::newRow("password with more after it") << get(QByteArray("prom:s3cret\0x", 13)) << 401;
    QTest::newRow("unknown user") << get("nobody:s3cret") << 401;
    QTest::newRow("empty user and password") << get(":") << 401;
    QTest::newRow("not base64") << QByteArray(
        "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Authorization: Basic !!!\r\n\r\n")
                                << 401;
    QTest::newRow("another scheme")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      "Authorization: Bearer cHJvbTpzM2NyZXQ=\r\n\r\n")
        << 401;
    QTest::newRow("right credentials") << get("prom:s3cret") << 200;
    QTest::newRow("scheme in lower case")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      "Authorization: basic "
                      + QByteArray("prom:s3cret").toBase64() + "\r\n\r\n")
        << 200;
    QTest::newRow("second user") << get("grafana:p:w d") << 200;
    // A proxy in front may check the last while the first would be taken.
    QTest::newRow("two Authorization headers")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      "Authorization: Basic "
                      + QByteArray("prom:s3cret").toBase64() + "\r\nAuthorization: Basic "
                      + QByteArray("nobody:x").toBase64() + "\r\n\r\n")
        << 400;
}

void TestExporterWeb::credentialsAreChecked()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const QString config = webConfig(tlsSection + "basic_auth_users:\n  prom: " + promHash
                                     + "\n  grafana: '" + bcrypt("p:w d") + "'\n");
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    // Twice: the second answer may come from the cache, and must agree.
    for (int round = 0; round < 2; ++round) {
        const QByteArray response = tlsExchange(server.port, request, client());
        QCOMPARE(statusOf(response), status);
        if (status == 401)
            QVERIFY(
                response.contains("\r\nWWW-Authenticate: Basic realm=\"quillrun-exporter\"\r\n"));
        else if (status == 200)
            QVERIFY(response.contains("\nquillrun_log_up 1\n"));
    }
    QVERIFY(server.terminate());
}

void TestExporterWeb::changedConfigurationTakesEffectWithoutARestart()
{
    const QString config = webConfig(tlsSection + "basic_auth_users:\n  prom: " + promHash + "\n");
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());
    QCOMPARE(statusOf(tlsExchange(server.port, get("prom:s3cret"), client())), 200);

    // A new password, written in place: read off the event loop, in force
    // for the requests after.
    QVERIFY(writeFile(config, tlsSection + "basic_auth_users:\n  prom: " + bcrypt("n3w") + "\n"));
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(tlsExchange(server.port, get("prom:n3w"), client())), 200,
                              20000);
    QCOMPARE(statusOf(tlsExchange(server.port, get("prom:s3cret"), client())), 401);

    // Broken: the last good one stays, and the server says so once.
    QVERIFY(writeFile(config, tlsSection + "basic_auth_users:\n  prom: plaintext\n"));
    QCOMPARE(statusOf(tlsExchange(server.port, get("prom:n3w"), client())), 200);
    QCOMPARE(statusOf(tlsExchange(server.port, get("prom:n3w"), client())), 200);
    QTRY_VERIFY_WITH_TIMEOUT(server.moreErrors().contains("basic_auth_users.prom"), 20000);
    QCOMPARE(int(server.moreErrors().count("stays in force")), 1);

    // No users any more, or an empty file as met in the middle of a
    // rewrite: authentication stays, with the last good users, and the
    // server says that switching it off takes a restart.
    for (const QByteArray &text : {tlsSection, QByteArray(), QByteArray("# nothing\n")}) {
        QVERIFY(writeFile(config, text));
        QCOMPARE(statusOf(tlsExchange(server.port, get(), client())), 401);
        QCOMPARE(statusOf(tlsExchange(server.port, get("prom:n3w"), client())), 200);
        if (text == tlsSection)
            QTRY_VERIFY_WITH_TIMEOUT(
                server.moreErrors().contains("removing authentication takes a restart"), 20000);
    }

    // A cost that would hold the checker for days: refused, the last good
    // users stay.
    QByteArray slow = bcrypt("n3w");
    slow.replace(4, 2, "31");
    QVERIFY(writeFile(config, tlsSection + "basic_auth_users:\n  prom: " + slow + "\n"));
    QCOMPARE(statusOf(tlsExchange(server.port, get("prom:n3w"), client())), 200);
    QTRY_VERIFY_WITH_TIMEOUT(server.moreErrors().contains("cost 31 is refused"), 20000);

    // Then a renewed certificate, from another CA, is served from the next
    // connection on.
    QVERIFY(writeFile(config, tlsSection + "basic_auth_users:\n  prom: " + promHash + "\n"));
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(tlsExchange(server.port, get("prom:s3cret"), client())), 200,
                              20000);
    for (const QString &suffix : {QStringLiteral(".crt"), QStringLiteral(".key")}) {
        QVERIFY(QFile::rename(path("server" + suffix), path("server-kept" + suffix)));
        QVERIFY(QFile::copy(path("stranger" + suffix), path("server" + suffix)));
    }
    const TlsClient other {path(QStringLiteral("other-ca.crt")), {}, {}};
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(tlsExchange(server.port, get("prom:s3cret"), other)), 200,
                              20000);
    QCOMPARE(tlsExchange(server.port, get("prom:s3cret"), client()), QByteArray());
    QVERIFY(server.terminate());
    for (const QString &suffix : {QStringLiteral(".crt"), QStringLiteral(".key")}) {
        QVERIFY(QFile::remove(path("server" + suffix)));
        QVERIFY(QFile::rename(path("server-kept" + suffix), path("server" + suffix)));
    }
}

void TestExporterWeb::clientCertificateIsDemandedWhenConfigured()
{
    const QString config = webConfig(tlsSection
                                     + "  client_auth_type: RequireAndVerifyClientCert\n"
                                       "  client_ca_file: ca.crt\n");
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    QCOMPARE(tlsExchange(server.port, get(), client()), QByteArray());
    const TlsClient stranger {path(QStringLiteral("ca.crt")), path(QStringLiteral("stranger.crt")),
                              path(QStringLiteral("stranger.key"))};
    QCOMPARE(tlsExchange(server.port, get(), stranger), QByteArray());
    const TlsClient known {path(QStringLiteral("ca.crt")), path(QStringLiteral("client.crt")),
                           path(QStringLiteral("client.key"))};
    QCOMPARE(statusOf(tlsExchange(server.port, get(), known)), 200);
    QVERIFY(server.terminate());
}

void TestExporterWeb::clientCertificatesCannotBeWeakenedWhileRunning_data()
{
    QTest::addColumn<QByteArray>("weaker");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("file cut short after key_file")
        << QByteArray() << QByteArray("RequireAndVerifyClientCert would become NoClientCert");
    QTest::newRow("any certificate instead of a verified one")
        << QByteArray("  client_auth_type: RequireAnyClientCert\n  client_ca_file: ca.crt\n")
        << QByteArray("would become RequireAnyClientCert");
    QTest::newRow("verified only when given")
        << QByteArray("  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.crt\n")
        << QByteArray("would become VerifyClientCertIfGiven");
    QTest::newRow("requested without a CA") << QByteArray("  client_auth_type: RequestClientCert\n")
                                            << QByteArray("would become RequestClientCert");
}

// A configuration rewritten line by line, or a rewrite that stopped early,
// must not let clients in without the certificate the one in force demands.
void TestExporterWeb::clientCertificatesCannotBeWeakenedWhileRunning()
{
    QFETCH(QByteArray, weaker);
    QFETCH(QByteArray, message);
    const QByteArray strict = "  client_auth_type: RequireAndVerifyClientCert\n";
    const QString config = webConfig(tlsSection + strict + "  client_ca_file: ca.crt\n");
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());
    const TlsClient known {path(QStringLiteral("ca.crt")), path(QStringLiteral("client.crt")),
                           path(QStringLiteral("client.key"))};
    const TlsClient stranger {path(QStringLiteral("ca.crt")), path(QStringLiteral("stranger.crt")),
                              path(QStringLiteral("stranger.key"))};
    QCOMPARE(statusOf(tlsExchange(server.port, get(), known)), 200);

    QVERIFY(writeFile(config, tlsSection + weaker));
    QTRY_VERIFY_WITH_TIMEOUT(
        (tlsExchange(server.port, get(), known), server.moreErrors().contains("takes a restart")),
        20000);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(tlsExchange(server.port, get(), client()), QByteArray());
        QCOMPARE(tlsExchange(server.port, get(), stranger), QByteArray());
        QCOMPARE(statusOf(tlsExchange(server.port, get(), known)), 200);
    }
    QVERIFY2(server.moreErrors().contains(message), server.errors.constData());
    QCOMPARE(int(server.moreErrors().count("asking less of client certificates takes a restart")),
             1);

    // As strict with another CA (a CA renewed under a new name) is taken:
    // the stranger's CA now lets it in, and the client of the old CA not.
    QVERIFY(writeFile(config, tlsSection + strict + "  client_ca_file: other-ca.crt\n"));
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(tlsExchange(server.port, get(), stranger)), 200, 20000);
    QCOMPARE(tlsExchange(server.port, get(), known), QByteArray());
    QVERIFY(server.terminate());
}

// Clients that start a handshake and never finish it, more of them than
// any pool of workers: a scrape over TLS is answered all the same, and each
// of them is dropped at the deadline.
void TestExporterWeb::stalledHandshakesNeitherHoldScrapesNorOutliveTheDeadline()
{
    Server server({QStringLiteral("--request-timeout"), QStringLiteral("1"),
                   QStringLiteral("--web.config.file"), webConfig(tlsSection), basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    std::vector<int> stalled;
    for (int i = 0; i < 8; ++i) {
        const int fd = connectTo(server.port);
        QVERIFY(fd >= 0);
        // A handshake record announcing 16 KB, of which 5 bytes come.
        QVERIFY(::send(fd, "\x16\x03\x01\x40\x00", 5, MSG_NOSIGNAL) == 5);
        stalled.push_back(fd);
    }
    QCOMPARE(statusOf(tlsExchange(server.port, get(), client())), 200);
    for (int fd : stalled) {
        char c;
        // Closed by the server long before the 20 s receive limit.
        const ssize_t n = ::recv(fd, &c, 1, 0);
        QVERIFY(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK));
        ::close(fd);
    }
    QVERIFY(server.terminate());
}

void TestExporterWeb::badConfigurationExitsTwoNamingTheFault_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("unknown key") << QByteArray("tls_server_config:\n  cert_fil: server.crt\n")
                                 << QByteArray("unknown key tls_server_config.cert_fil");
    QTest::newRow("unknown section")
        << QByteArray("basic_auth_user:\n  a: b\n") << QByteArray("unknown key basic_auth_user");
    QTest::newRow("missing certificate")
        << QByteArray("tls_server_config:\n  cert_file: none.crt\n  key_file: server.key\n")
        << QByteArray("tls_server_config.cert_file ") + QFile::encodeName(path("none.crt"))
            + ": No such file or directory";
    QTest::newRow("certificate that is not one")
        << QByteArray("tls_server_config:\n  cert_file: web.yml\n  key_file: server.key\n")
        << QByteArray("tls_server_config.cert_file ");
    QTest::newRow("key of another certificate")
        << QByteArray("tls_server_config:\n  cert_file: server.crt\n  key_file: client.key\n")
        << QByteArray("tls_server_config.key_file ");
    QTest::newRow("key without certificate")
        << QByteArray("tls_server_config:\n  key_file: k\n")
        << QByteArray("tls_server_config.cert_file is missing");
    QTest::newRow("no such TLS version")
        << QByteArray(tlsSection + "  min_version: TLS14\n")
        << QByteArray("tls_server_config.min_version wants TLS12 or TLS13");
    QTest::newRow("TLS 1.0 allowed")
        << QByteArray(tlsSection + "  min_version: TLS10\n")
        << QByteArray("tls_server_config.min_version TLS10 is refused");
    QTest::newRow("TLS 1.1 at most")
        << QByteArray(tlsSection + "  max_version: TLS11\n")
        << QByteArray("tls_server_config.max_version TLS11 is refused");
    QTest::newRow("unknown cipher suite")
        << QByteArray(tlsSection
                      + "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, RC4]\n")
        << QByteArray("tls_server_config.cipher_suites: no such name 'RC4'");
    QTest::newRow("unknown curve")
        << QByteArray(tlsSection + "  curve_preferences: [X25519, P-256]\n")
        << QByteArray("tls_server_config.curve_preferences: no such name 'P-256'");
    QTest::newRow("bcrypt cost 31") << QByteArray(
        "basic_auth_users:\n  slow: $2b$31$rHlpTYfmrgolOpscYMlWiu7EI8VvFkBf/x1ha63gLVqyCBaED5twC\n")
                                    << QByteArray("basic_auth_users.slow: cost 31 is refused");
    QTest::newRow("over a megabyte") << QByteArray("# " + QByteArray(1024 * 1024, 'x') + "\n")
                                     << QByteArray("web.yml: larger than 1024 KB");
    QTest::newRow("no such client auth type")
        << QByteArray(tlsSection + "  client_auth_type: Sometimes\n")
        << QByteArray("tls_server_config.client_auth_type: no such type 'Sometimes'");
    QTest::newRow("hash that is not bcrypt")
        << QByteArray("basic_auth_users:\n  prom: $1$abc$def\n")
        << QByteArray("basic_auth_users.prom is not a bcrypt hash");
    QTest::newRow("two bcrypt costs")
        << QByteArray("basic_auth_users:\n  prom: " + bcrypt("a", 4)
                      + "\n  grafana: " + bcrypt("b", 5) + "\n")
        << QByteArray("basic_auth_users: prom has cost 4 and grafana cost 5; mixed costs tell "
                      "user names apart by the time a wrong password takes. Hash every password "
                      "at one cost, e.g. htpasswd -nBC 5 prom");
    QTest::newRow("NUL in a header value")
        << QByteArray("http_server_config:\n  headers:\n    X-Tag: \"a\\0b\"\n")
        << QByteArray("http_server_config.headers.X-Tag is not a valid header");
    QTest::newRow("not YAML") << QByteArray("basic_auth_users: [\n") << QByteArray("web.yml");
}

void TestExporterWeb::badConfigurationExitsTwoNamingTheFault()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, message);
    QProcess process;
    process.start(exporterPath,
                  {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                   QStringLiteral("--web.config.file"), webConfig(config), basicLog});
    QVERIFY(process.waitForFinished(60000));
    const QByteArray errors = process.readAllStandardError();
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(errors.contains(message), errors.constData());
    QVERIFY(!errors.contains("serving"));

    QProcess missing;
    missing.start(exporterPath,
                  {QStringLiteral("--web.config.file"), path("absent.yml"), basicLog});
    QVERIFY(missing.waitForFinished(60000));
    QCOMPARE(missing.exitCode(), 2);
    QVERIFY(missing.readAllStandardError().contains("absent.yml: No such file or directory"));
}

// A real Prometheus, where there is one, scrapes with the job the README
// gives: scheme https, the CA in tls_config, basic_auth.
void TestExporterWeb::prometheusScrapesOverHttpsWithBasicAuth()
{
    const QString prometheus = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
    if (prometheus.isEmpty())
        QSKIP("prometheus not found (Debian package prometheus); no real scrape over HTTPS");

    const QString config = webConfig(tlsSection + "basic_auth_users:\n  prom: " + promHash + "\n");
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    // A port for Prometheus's own web interface, which it must not share.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    const quint16 webPort = ntohs(address.sin_port);
    ::close(probe);

    const QByteArray job = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                           "scrape_configs:\n"
                           "  - job_name: quillrun\n"
                           "    scheme: https\n"
                           "    tls_config:\n"
                           "      ca_file: "
        + QFile::encodeName(path("ca.crt"))
        + "\n"
          "    basic_auth:\n"
          "      username: prom\n"
          "      password: s3cret\n"
          "    static_configs:\n"
          "      - targets: ['127.0.0.1:"
        + QByteArray::number(server.port) + "']\n";
    QVERIFY(writeFile(path("prometheus.yml"), job));
    QProcess scraper;
    scraper.setProcessChannelMode(QProcess::MergedChannels);
    scraper.start(prometheus,
                  {"--config.file=" + path("prometheus.yml"), "--storage.tsdb.path=" + path("tsdb"),
                   QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(webPort)});
    QVERIFY(scraper.waitForStarted(30000));

    const QByteArray query = "GET /api/v1/query?query=quillrun_log_up HTTP/1.1\r\nHost: "
                             "x\r\nConnection: close\r\n\r\n";
    QTRY_VERIFY2_WITH_TIMEOUT(plainExchange(webPort, query).contains("\"job\":\"quillrun\""),
                              scraper.readAll().right(2000).constData(), 60000);
    const QByteArray answer = plainExchange(webPort, query);
    QVERIFY2(answer.contains("\"__name__\":\"quillrun_log_up\"") && answer.contains(",\"1\"]"),
             answer.constData());
    scraper.terminate();
    QVERIFY(scraper.waitForFinished(30000));
    QVERIFY(server.terminate());
}

// cp over the file in place truncates it first: for a moment it is empty,
// then half written. Requests without credentials meanwhile are never let
// in, and the right ones always are.
void TestExporterWeb::rewritingInPlaceNeverOpensAccess()
{
    const QByteArray good = "basic_auth_users:\n  prom: " + promHash + "\n";
    const QString config = webConfig(good);
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    std::atomic<bool> done {false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            QFile file(config);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                break;
            file.flush();
            file.write(good.left(good.size() / 2));
            file.flush();
            file.write(good.mid(good.size() / 2));
        }
        done = true;
    });
    int asked = 0;
    int letIn = 0;
    while (!done) {
        letIn += statusOf(plainExchange(server.port, get())) == 200;
        ++asked;
    }
    writer.join();
    QVERIFY(asked > 0);
    QCOMPARE(letIn, 0);
    QCOMPARE(statusOf(plainExchange(server.port, get())), 401);
    QCOMPARE(statusOf(plainExchange(server.port, get("prom:s3cret"))), 200);
    QVERIFY(server.terminate());
}

void TestExporterWeb::configurationThatIsNotAFileExitsTwo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << QStringLiteral("a directory");
    QTest::newRow("FIFO") << QStringLiteral("a FIFO");
}

// A FIFO would block whoever opens it for reading until a writer comes; a
// directory reads as nothing, which would mean no passwords.
void TestExporterWeb::configurationThatIsNotAFileExitsTwo()
{
    QFETCH(QString, kind);
    const QString special = path(QStringLiteral("special-") + QTest::currentDataTag());
    if (kind == QLatin1String("a directory"))
        QVERIFY(QDir().mkpath(special));
    else
        QVERIFY(::mkfifo(QFile::encodeName(special).constData(), 0600) == 0);
    QProcess process;
    process.start(exporterPath,
                  {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                   QStringLiteral("--web.config.file"), special, basicLog});
    QVERIFY(process.waitForFinished(30000));
    const QByteArray errors = process.readAllStandardError();
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(errors.contains(QFile::encodeName(special) + ": is " + kind.toUtf8()),
             errors.constData());
}

// bcrypt cannot be interrupted, and a check of cost 14 takes a second or
// more: a stop does not wait for the checks under way or queued.
void TestExporterWeb::stopDuringPasswordChecksEndsWithinASecond()
{
    const QString config = webConfig("basic_auth_users:\n  prom: " + bcrypt("s3cret", 14) + "\n");
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) {
        const int fd = connectTo(server.port);
        QVERIFY(fd >= 0);
        const QByteArray request = get("prom:wrong" + QByteArray::number(i));
        QVERIFY(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL)
                == request.size());
        waiting.push_back(fd);
    }
    // Time for the requests to be read, and the first check to start.
    QTest::qWait(300);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(server.terminate());
    QVERIFY2(timer.elapsed() < 1000, QByteArray::number(timer.elapsed()).constData());
    for (int fd : waiting) {
        // Closed without an answer: no check had finished.
        char c;
        QVERIFY(::recv(fd, &c, 1, 0) <= 0);
        ::close(fd);
    }
}

// As systemctl reload does: the process goes on, with the file read again.
void TestExporterWeb::hangupReadsTheConfigurationAgain()
{
    const QString config = webConfig("basic_auth_users:\n  prom: " + promHash + "\n");
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    QVERIFY(::kill(pid_t(server.process.processId()), SIGHUP) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.moreErrors().contains("SIGHUP: read the web configuration "
                                                          + QFile::encodeName(config) + " again"),
                             20000);
    QCOMPARE(statusOf(plainExchange(server.port, get("prom:s3cret"))), 200);
    QCOMPARE(statusOf(plainExchange(server.port, get())), 401);

    QVERIFY(writeFile(config, QByteArray()));
    QVERIFY(::kill(pid_t(server.process.processId()), SIGHUP) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        server.moreErrors().contains("removing authentication takes a restart"), 20000);
    QCOMPARE(statusOf(plainExchange(server.port, get())), 401);
    QVERIFY(server.terminate());
}

// 256 connections from 8 addresses, each asking with a new wrong password as
// soon as it is answered (or dropped): every scrape with the password
// already checked is answered meanwhile, the flood is told to come back
// later, and the failures are logged and counted.
void TestExporterWeb::checkedScrapesAreServedThroughAFloodOfWrongPasswords()
{
    // Cost 10: each check takes long enough for a queue to build.
    const QString config = webConfig("basic_auth_users:\n  prom: " + bcrypt("s3cret", 10) + "\n");
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());
    QCOMPARE(statusOf(plainExchange(server.port, get("prom:s3cret"))), 200);

    PasswordFlood flood(server.port, 8, 32);
    QTRY_VERIFY_WITH_TIMEOUT(flood.refusedForLater > 0 && flood.answered > 0, 20000);
    for (int i = 0; i < 20; ++i) {
        const QByteArray response = plainExchange(server.port, get("prom:s3cret"));
        QVERIFY2(statusOf(response) == 200, response.left(200).constData());
    }
    flood.stop();

    const QByteArray metrics = plainExchange(server.port, get("prom:s3cret"));
    static const QRegularExpression failures(
        QStringLiteral("\nquillrun_exporter_auth_failures_total (\\d+)\n"));
    const QRegularExpressionMatch match = failures.match(QString::fromLatin1(metrics));
    QVERIFY2(match.hasMatch(), metrics.constData());
    QVERIFY(match.captured(1).toInt() >= flood.answered);
    // One line per address at first, not one per failure.
    QTRY_VERIFY_WITH_TIMEOUT(server.moreErrors().contains(
                                 "authentication failed for 127.0.0.2: 1 time in the last minute"),
                             20000);
    QCOMPARE(int(server.moreErrors().count("authentication failed for 127.0.0.2:")), 1);
    QVERIFY(server.terminate());
}

void TestExporterWeb::sessionsResumeInEveryClientAuthMode_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("version");
    for (const char *mode : {"NoClientCert", "RequestClientCert", "RequireAnyClientCert",
                             "VerifyClientCertIfGiven", "RequireAndVerifyClientCert"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, TLS 1.2").arg(QLatin1String(mode))))
            << QByteArray(mode) << int(TLS1_2_VERSION);
        QTest::newRow(qPrintable(QStringLiteral("%1, TLS 1.3").arg(QLatin1String(mode))))
            << QByteArray(mode) << int(TLS1_3_VERSION);
    }
}

// A resumed session skips the certificate exchange: the server must know
// the session as its own, in whatever mode it asked for certificates.
void TestExporterWeb::sessionsResumeInEveryClientAuthMode()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, version);
    QByteArray section = tlsSection + "  client_auth_type: " + mode + "\n";
    if (mode != "NoClientCert")
        section += "  client_ca_file: ca.crt\n";
    Server server({QStringLiteral("--web.config.file"), webConfig(section), basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    TlsClient known {path(QStringLiteral("ca.crt")), path(QStringLiteral("client.crt")),
                     path(QStringLiteral("client.key")), version};
    SSL_SESSION *session = nullptr;
    const std::unique_ptr<SSL_SESSION *, void (*)(SSL_SESSION **)> release(
        &session, [](SSL_SESSION **held) { SSL_SESSION_free(*held); });
    bool resumed = true;
    QCOMPARE(statusOf(tlsExchange(server.port, get(), known, &session, &resumed)), 200);
    QVERIFY(!resumed);
    QVERIFY(session);
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(statusOf(tlsExchange(server.port, get(), known, &session, &resumed)), 200);
        QVERIFY(resumed);
    }
    QVERIFY2(!server.moreErrors().contains("handshake"), server.errors.constData());
    QVERIFY(server.terminate());
}

// The server's certificate is ECDSA: a TLS 1.2 client offering only a CBC
// suite, forward secret as it is, is refused unless the configuration names
// that suite, and then the AEAD one is refused.
void TestExporterWeb::tls12SuitesAreForwardSecretAeadUnlessConfigured()
{
    TlsClient gcm {
        path(QStringLiteral("ca.crt")), {}, {}, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"};
    TlsClient cbc = gcm;
    cbc.ciphers = "ECDHE-ECDSA-AES128-SHA";
    {
        Server server({QStringLiteral("--web.config.file"), webConfig(tlsSection), basicLog});
        QVERIFY2(server.port != 0, server.errors.constData());
        QCOMPARE(statusOf(tlsExchange(server.port, get(), gcm)), 200);
        QCOMPARE(tlsExchange(server.port, get(), cbc), QByteArray());
        QVERIFY(server.terminate());
    }
    const QString config = webConfig(tlsSection
                                     + "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA]\n"
                                       "  curve_preferences: [CurveP384]\n");
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());
    QCOMPARE(statusOf(tlsExchange(server.port, get(), cbc)), 200);
    QCOMPARE(tlsExchange(server.port, get(), gcm), QByteArray());
    QVERIFY(server.terminate());
}

// A key others may read is no secret; a configuration others may write lets
// them in. Served all the same (the administrator may know why), but said.
void TestExporterWeb::unsafePermissionsAreWarnedOf()
{
    QVERIFY(QFile::copy(path(QStringLiteral("server.key")), path(QStringLiteral("loose.key"))));
    QVERIFY(::chmod(QFile::encodeName(path(QStringLiteral("loose.key"))).constData(), 0644) == 0);
    const QString config = webConfig(
        "tls_server_config:\n  cert_file: server.crt\n  key_file: loose.key\n", "open.yml");
    QVERIFY(::chmod(QFile::encodeName(config).constData(), 0666) == 0);
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());
    QVERIFY2(server.errors.contains("warning: " + QFile::encodeName(config)
                                    + " may be written by anyone"),
             server.errors.constData());
    QVERIFY2(server.errors.contains("warning: tls_server_config.key_file "
                                    + QFile::encodeName(path(QStringLiteral("loose.key")))
                                    + " may be read by anyone"),
             server.errors.constData());

    // Kept to their owner, nothing is said.
    QVERIFY(::chmod(QFile::encodeName(config).constData(), 0600) == 0);
    QVERIFY(::chmod(QFile::encodeName(path(QStringLiteral("loose.key"))).constData(), 0600) == 0);
    Server quiet({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(quiet.port != 0, quiet.errors.constData());
    QVERIFY2(!quiet.errors.contains("warning"), quiet.errors.constData());
    QVERIFY(server.terminate());
    QVERIFY(quiet.terminate());
}

// YAML of 256 KB in one flow sequence takes yaml-cpp a second or more:
// read on the event loop, it would hold every client that long. Scrapes are
// answered with the configuration in force while it is read.
void TestExporterWeb::slowConfigurationIsReadOffTheEventLoop()
{
    const QString config = webConfig("basic_auth_users:\n  prom: " + promHash + "\n");
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    QByteArray slow = "basic_auth_users: [";
    while (slow.size() < 256 * 1024)
        slow += "a, ";
    QVERIFY(writeFile(config, slow + "a]\n"));
    // The first request sets the read going; it and those after are served
    // before the read is over.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(statusOf(plainExchange(server.port, get("prom:s3cret"))), 200);
    QVERIFY2(!server.moreErrors().contains("holds more than"), server.errors.constData());
    QTRY_VERIFY_WITH_TIMEOUT(server.moreErrors().contains("holds more than 20000 keys and values"),
                             20000);
    QCOMPARE(statusOf(plainExchange(server.port, get("prom:s3cret"))), 200);
    QCOMPARE(statusOf(plainExchange(server.port, get())), 401);
    QVERIFY(server.terminate());
}

// OpenSSL's default groups include the finite-field ones of TLS 1.3, whose
// key exchange costs the server a hundred times what X25519 does, at the
// client's choice: without curve_preferences, only elliptic curves are
// taken.
void TestExporterWeb::keyExchangeIsOnEllipticCurvesByDefault()
{
    Server server({QStringLiteral("--web.config.file"), webConfig(tlsSection), basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());
    TlsClient finiteField = client();
    finiteField.version = TLS1_3_VERSION;
    finiteField.groups = "ffdhe2048:ffdhe8192";
    QCOMPARE(tlsExchange(server.port, get(), finiteField), QByteArray());
    for (const char *curve : {"X25519", "P-256", "P-384"}) {
        TlsClient elliptic = finiteField;
        elliptic.groups = curve;
        QCOMPARE(statusOf(tlsExchange(server.port, get(), elliptic)), 200);
    }
    QVERIFY(server.terminate());
}

// Connections that send the start of a hello and no more, from one
// address: past four under way, its oldest goes at once (long before the
// request deadline), and a scrape from another address is answered.
void TestExporterWeb::handshakesUnderWayAreBoundedPerAddress()
{
    Server server({QStringLiteral("--request-timeout"), QStringLiteral("60"),
                   QStringLiteral("--web.config.file"), webConfig(tlsSection), basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    const in_addr_t flooder = htonl(INADDR_LOOPBACK + 5);
    std::vector<int> stalled;
    for (int i = 0; i < 16; ++i) {
        const int fd = connectFrom(flooder, server.port);
        QVERIFY(fd >= 0);
        QVERIFY(::send(fd, "\x16\x03\x01\x40\x00", 5, MSG_NOSIGNAL) == 5);
        stalled.push_back(fd);
    }
    const auto closedWithin = [](int fd, int ms) {
        pollfd p {fd, POLLIN, 0};
        char c;
        return ::poll(&p, 1, ms) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
    };
    for (int i = 0; i < 12; ++i)
        QVERIFY2(closedWithin(stalled[std::size_t(i)], 20000), QByteArray::number(i).constData());
    for (int i = 12; i < 16; ++i)
        QVERIFY(!closedWithin(stalled[std::size_t(i)], 0));
    QCOMPARE(statusOf(tlsExchange(server.port, get(), client())), 200);
    for (int fd : stalled)
        ::close(fd);
    QVERIFY(server.terminate());
}

// Right after a start (or a change of password) nothing is cached: a
// scraper's password waits for bcrypt like any other. 32 addresses sending
// new wrong passwords fill the queue's 64 places and keep it full; a
// scraper from an address of its own takes a place from one of them and is
// let in, each time with a password not checked before.
void TestExporterWeb::scraperNotCheckedYetGetsAPlaceThroughAFlood()
{
    QByteArray users = "basic_auth_users:\n";
    for (int i = 0; i < 3; ++i)
        users += "  prom" + QByteArray::number(i) + ": " + bcrypt("s3cret", 8) + "\n";
    Server server({QStringLiteral("--web.config.file"), webConfig(users), basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    PasswordFlood flood(server.port, 32, 4);
    QTRY_VERIFY_WITH_TIMEOUT(flood.refusedForLater > 0, 20000);
    for (int i = 0; i < 3; ++i) {
        const QByteArray response
            = plainExchange(server.port, get("prom" + QByteArray::number(i) + ":s3cret"));
        QVERIFY2(statusOf(response) == 200, response.left(200).constData());
    }
    flood.stop();
    QVERIFY(server.terminate());
}

// A client certificate revoked by a new client CA must not go on being
// served on a connection kept from before: one waiting for its next
// request is closed when the new configuration takes effect, one in the
// middle of a request gets its answer with Connection: close.
void TestExporterWeb::keptAliveConnectionsEndWhenTheTlsContextIsReplaced()
{
    QVERIFY(QFile::copy(path(QStringLiteral("ca.crt")), path(QStringLiteral("scrapers-ca.crt"))));
    const QString config = webConfig(tlsSection
                                         + "  client_auth_type: RequireAndVerifyClientCert\n"
                                           "  client_ca_file: scrapers-ca.crt\n",
                                     QStringLiteral("revoking.yml"));
    Server server({QStringLiteral("--web.config.file"), config, basicLog});
    QVERIFY2(server.port != 0, server.errors.constData());

    const TlsClient known {path(QStringLiteral("ca.crt")), path(QStringLiteral("client.crt")),
                           path(QStringLiteral("client.key"))};
    const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    TlsConnection idle(server.port, known);
    TlsConnection busy(server.port, known);
    QVERIFY(idle.isOpen() && busy.isOpen());
    for (TlsConnection *connection : {&idle, &busy}) {
        QVERIFY(connection->send(request));
        const QByteArray response = connection->readResponse();
        QCOMPARE(statusOf(response), 200);
        QVERIFY(!response.contains("Connection: close"));
    }
    QVERIFY(busy.send("GET /metrics HTTP/1.1\r\n"));

    QFile::remove(path(QStringLiteral("scrapers-ca.crt")));
    QVERIFY(
        QFile::copy(path(QStringLiteral("other-ca.crt")), path(QStringLiteral("scrapers-ca.crt"))));
    QVERIFY(::kill(pid_t(server.process.processId()), SIGHUP) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.moreErrors().contains("SIGHUP: read the web configuration"),
                             20000);
    QCOMPARE(tlsExchange(server.port, get(), known), QByteArray());

    bool closed = false;
    QVERIFY(busy.send("Host: x\r\n\r\n"));
    const QByteArray last = busy.readResponse();
    QCOMPARE(statusOf(last), 200);
    QVERIFY(last.contains("\r\nConnection: close\r\n"));
    busy.readResponse(&closed);
    QVERIFY(closed);

    closed = false;
    idle.send(request);
    QCOMPARE(idle.readResponse(&closed), QByteArray());
    QVERIFY(closed);
    QVERIFY(server.terminate());
}

QTEST_GUILESS_MAIN(TestExporterWeb)
#include "tst_exporterweb.moc"
