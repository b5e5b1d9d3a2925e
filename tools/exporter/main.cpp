#include "logmetrics.h"
#include "metricsformat.h"
#include "timezoneoption.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace {

const char *const toolName = "quillrun-exporter";

int usageError(const QString &message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", toolName, qPrintable(message), toolName);
    return 2;
}

struct ListenAddress
{
    std::string host;
    int port = -1;
};

// HOST:PORT, or [IPV6]:PORT; port 0 lets the system choose one.
bool parseListen(const QString &text, ListenAddress &address)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return false;
    bool ok = false;
    const QString portText = text.mid(colon + 1);
    const int port = portText.toInt(&ok);
    if (host.isEmpty() || !ok || port < 0 || port > 65535 || portText.startsWith(QLatin1Char('+')))
        return false;
    address.host = host.toStdString();
    address.port = port;
    return true;
}

int writeTextfile(LogMetrics &metrics, const QString &target, const std::string &log)
{
    if (!metrics.update()) {
        std::fprintf(stderr, "%s: cannot read %s\n", toolName, log.c_str());
        return 1;
    }
    const std::string text = MetricsFormat::text(metrics.values());
    // A temporary file beside the target, renamed over it once complete: a
    // collector reading the target sees the old text or the new, never a
    // part, and a failed write leaves the old one.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(text.data(), static_cast<qint64>(text.size()))
            != static_cast<qint64>(text.size())
        || !file.commit()) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", toolName, qPrintable(target),
                     qPrintable(file.errorString()));
        return 1;
    }
    return 0;
}

void methodNotAllowed(const httplib::Request &, httplib::Response &response)
{
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
    response.set_content("only GET is served here\n", "text/plain; charset=utf-8");
}

int serve(LogMetrics &metrics, const ListenAddress &address, const std::string &log)
{
    httplib::Server server;
    // A few workers are plenty for the scrapers of one log; each slow or
    // silent client holds one of them no longer than the timeouts below.
    server.new_task_queue = [] { return new httplib::ThreadPool(4); };
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(100);
    // Nothing served takes a body.
    server.set_payload_max_length(4096);
    // The library's default asks for SO_REUSEPORT, with which a second
    // exporter started on the same port binds as well and the kernel hands
    // each scrape to either of them. SO_REUSEADDR alone still allows a
    // restart while old connections linger in TIME_WAIT.
    server.set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    server.Get("/metrics", [&metrics](const httplib::Request &, httplib::Response &response) {
        response.set_content(metrics.scrape(), MetricsFormat::contentType());
    });
    server.Get("/", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("Seat metrics of a licence server log: GET /metrics\n",
                             "text/plain; charset=utf-8");
    });
    for (const char *path : {"/", "/metrics"}) {
        server.Post(path, methodNotAllowed);
        server.Put(path, methodNotAllowed);
        server.Patch(path, methodNotAllowed);
        server.Delete(path, methodNotAllowed);
        server.Options(path, methodNotAllowed);
    }

    int port = address.port;
    if (port == 0)
        port = server.bind_to_any_port(address.host);
    else if (!server.bind_to_port(address.host, port))
        port = -1;
    if (port < 0) {
        std::fprintf(stderr, "%s: cannot listen on %s:%d\n", toolName, address.host.c_str(),
                     address.port);
        return 1;
    }

    const bool bracketed = address.host.find(':') != std::string::npos;
    std::fprintf(stderr, "%s: serving %s on http://%s%s%s:%d/metrics\n", toolName, log.c_str(),
                 bracketed ? "[" : "", address.host.c_str(), bracketed ? "]" : "", port);
    std::fflush(stderr);

    // Termination signals are taken by one thread that stops the server, so
    // that the process leaves through main and exits 0. They are blocked in
    // every other thread (the workers inherit the mask when they start).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::atomic<bool> listening {true};
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // A signal that came before the server ran would otherwise be lost.
        while (listening && !server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.stop();
    });

    const bool stoppedCleanly = server.listen_after_bind();
    listening = false;
    // Wakes the stopper when the server ended for a reason of its own.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return stoppedCleanly ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(toolName));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLRUN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the seats in use of a licence server log as Prometheus metrics at\n"
        "GET /metrics, following the log as it grows, is rotated or re-created. Each\n"
        "scrape reads what the server wrote since the last one (at most once a second).\n"
        "While the log cannot be read, quillrun_log_up is 0 and the other metrics keep\n"
        "their last values. With --textfile, writes the metrics once to a file instead\n"
        "(for a textfile collector or cron) and exits.\n"
        "\n"
        "Exit status: 0 on success or when stopped by a signal, 1 when the address\n"
        "cannot be bound or, with --textfile, the log cannot be read or the file\n"
        "written, 2 on bad usage."));
    // Our own help option: the stock one lists --help-all, which only
    // QCommandLineParser::process would answer.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays this help."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address and port to serve on, HOST:PORT or [IPV6]:PORT; port 0 picks "
                       "a free one (default 127.0.0.1:9521). The metrics name the clients: "
                       "serve beyond loopback only where that is wanted."),
        QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:9521"));
    const QCommandLineOption seatsOption(
        QStringLiteral("seats"),
        QStringLiteral("The number of seats the licence allows, given as quillrun_seats_limit."),
        QStringLiteral("N"));
    const QCommandLineOption textfileOption(
        QStringLiteral("textfile"),
        QStringLiteral("Write the metrics to PATH (atomically: a temporary file beside it, "
                       "renamed over it) and exit instead of serving."),
        QStringLiteral("PATH"));
    const QCommandLineOption zoneOption = TimeZoneOption::option();
    parser.addOptions({listenOption, seatsOption, textfileOption, zoneOption});
    parser.addPositionalArgument(QStringLiteral("LOG"), QStringLiteral("The log file to follow."));

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("%s %s\n", toolName, QUILLRUN_VERSION);
        return 0;
    }
    // Before the log is read: its moments are read in this zone.
    if (parser.isSet(zoneOption) && !TimeZoneOption::apply(parser.value(zoneOption)))
        return usageError(QStringLiteral("--tz wants a time zone the system knows, such as "
                                         "Europe/Berlin; got '%1'")
                              .arg(parser.value(zoneOption)));
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no LOG given"));
    if (positional.size() > 1)
        return usageError(QStringLiteral("one LOG only, got %1").arg(positional.size()));

    ListenAddress address;
    if (!parseListen(parser.value(listenOption), address))
        return usageError(QStringLiteral("--listen wants HOST:PORT or [IPV6]:PORT, got '%1'")
                              .arg(parser.value(listenOption)));
    if (parser.isSet(listenOption) && parser.isSet(textfileOption))
        return usageError(QStringLiteral("--listen and --textfile exclude each other"));

    std::int64_t seats = -1;
    if (parser.isSet(seatsOption)) {
        bool ok = false;
        const QString text = parser.value(seatsOption);
        seats = text.toLongLong(&ok);
        if (!ok || seats < 1 || text.startsWith(QLatin1Char('+')))
            return usageError(
                QStringLiteral("--seats wants a whole number of at least 1, got '%1'").arg(text));
    }
    if (parser.isSet(textfileOption) && parser.value(textfileOption).isEmpty())
        return usageError(QStringLiteral("--textfile wants a path"));

    // The argument's own bytes: the model takes paths as bytes, like open().
    const std::string log = QFile::encodeName(positional.constFirst()).toStdString();
    LogMetrics metrics(log, seats);
    if (parser.isSet(textfileOption))
        return writeTextfile(metrics, parser.value(textfileOption), log);

    // Read the log before the first scrape comes, so that scrape is quick.
    if (!metrics.update())
        std::fprintf(stderr, "%s: cannot read %s yet; quillrun_log_up is 0 until it can be read\n",
                     toolName, log.c_str());
    return serve(metrics, address, log);
}
