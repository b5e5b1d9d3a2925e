#include "httpserver.h"
#include "logmetrics.h"
#include "metricsformat.h"
#include "timezoneoption.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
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

// Reads on until the log's state is known: the read budget bounds a
// server's refreshes, not a one-off write.
bool readWhole(LogMetrics &metrics)
{
    bool read = metrics.update();
    while (read && !metrics.caughtUp())
        read = metrics.update();
    return read;
}

int writeTextfile(LogMetrics &metrics, const QString &target, const std::string &log)
{
    bool read = readWhole(metrics);
    // A last line without its line feed: the writer may be in the middle of
    // it. Counted only if the file stays as it is for a moment, as a server
    // counts it when the next refresh finds the file unchanged.
    if (read && metrics.holdsUnfinishedLine()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        read = readWhole(metrics);
    }
    MetricsValues values = metrics.values();
    if (!read) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", toolName, log.c_str(),
                     metrics.error().c_str());
        // Written all the same, so that an alert on quillrun_log_up fires
        // instead of the old file saying the log is fine.
        values.seatsKnown = false;
    }
    const std::string text = MetricsFormat::text(values);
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
    return read ? 0 : 1;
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
        "(for a textfile collector or cron) and exits; on a log it cannot read, the\n"
        "file says quillrun_log_up 0. SIGHUP reads the web configuration again.\n"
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
    const QCommandLineOption timeoutOption(
        QStringLiteral("request-timeout"),
        QStringLiteral("Seconds a client has for the whole of a request, from connecting (or, "
                       "on a kept-alive connection, from the request's first byte) to its last "
                       "byte, and again to take the answer; a client past it is dropped "
                       "(default 5). A kept-alive connection may wait 90 s for its next "
                       "request."),
        QStringLiteral("SECONDS"), QStringLiteral("5"));
    const QCommandLineOption webConfigOption(
        QStringLiteral("web.config.file"),
        QStringLiteral("A web configuration in the format Prometheus exporters share: TLS "
                       "(tls_server_config) and users allowed in with their bcrypt hashes "
                       "(basic_auth_users). Read again when it or a file it names changes. "
                       "Without it, plain HTTP to anyone."),
        QStringLiteral("PATH"));
    const QCommandLineOption clientSeriesOption(
        QStringLiteral("max-client-series"),
        QStringLiteral("The most clients given a series of their own, those holding the most "
                       "seats; the others are summed in quillrun_other_clients_seats_in_use and "
                       "counted in quillrun_other_clients (default %1).")
            .arg(LogMetrics::defaultClientLimit),
        QStringLiteral("N"), QString::number(LogMetrics::defaultClientLimit));
    const QCommandLineOption zoneOption = TimeZoneOption::option();
    parser.addOptions({listenOption, seatsOption, textfileOption, timeoutOption, webConfigOption,
                       clientSeriesOption, zoneOption});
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
    if (!parser.isSet(zoneOption) && !TimeZoneOption::environmentKnown())
        return usageError(QStringLiteral("TZ names a time zone the system does not know: '%1'; "
                                         "set it to one such as Europe/Berlin, or give --tz")
                              .arg(TimeZoneOption::environmentZone()));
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
    if (parser.isSet(webConfigOption) && parser.isSet(textfileOption))
        return usageError(QStringLiteral("--web.config.file and --textfile exclude each other"));

    std::int64_t seats = -1;
    if (parser.isSet(seatsOption)) {
        bool ok = false;
        const QString text = parser.value(seatsOption);
        seats = text.toLongLong(&ok);
        if (!ok || seats < 1 || text.startsWith(QLatin1Char('+')))
            return usageError(
                QStringLiteral("--seats wants a whole number of at least 1, got '%1'").arg(text));
    }
    std::size_t clientLimit = LogMetrics::defaultClientLimit;
    {
        bool ok = false;
        const QString text = parser.value(clientSeriesOption);
        const qulonglong limit = text.toULongLong(&ok);
        if (!ok || limit > 10000000 || text.startsWith(QLatin1Char('+')))
            return usageError(
                QStringLiteral(
                    "--max-client-series wants a whole number from 0 to 10000000, got '%1'")
                    .arg(text));
        clientLimit = std::size_t(limit);
    }
    if (parser.isSet(textfileOption) && parser.value(textfileOption).isEmpty())
        return usageError(QStringLiteral("--textfile wants a path"));
    HttpLimits limits;
    {
        bool ok = false;
        const QString text = parser.value(timeoutOption);
        const double seconds = text.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0.01 || seconds > 3600)
            return usageError(
                QStringLiteral("--request-timeout wants seconds from 0.01 to 3600, got '%1'")
                    .arg(text));
        limits.requestTimeout = std::chrono::milliseconds(std::llround(seconds * 1000));
    }

    // The argument's own bytes: the model takes paths as bytes, like open().
    const std::string log = QFile::encodeName(positional.constFirst()).toStdString();
    LogMetrics metrics(log, seats);
    metrics.setClientLimit(clientLimit);
    if (parser.isSet(textfileOption))
        return writeTextfile(metrics, parser.value(textfileOption), log);

    // Before the log is read, so that a stop signal from then on is handled.
    HttpServer server(metrics, limits);
    if (parser.isSet(webConfigOption)) {
        std::string error;
        if (parser.value(webConfigOption).isEmpty())
            return usageError(QStringLiteral("--web.config.file wants a path"));
        if (!server.configure(QFile::encodeName(parser.value(webConfigOption)).toStdString(),
                              error)) {
            std::fprintf(stderr, "%s: bad web configuration: %s\n", toolName, error.c_str());
            return 2;
        }
    }
    // Read the log before the first scrape comes, so that scrape is quick (a log too large for
    // one read budget is read on by the scrapes, which answer with what is known). An empty path is
    // a service whose log is not configured yet: it serves quillrun_log_up 0, which an alert turns
    // into a message, rather than failing to start.
    if (log.empty())
        std::fprintf(stderr, "%s: the LOG given is empty; quillrun_log_up is 0 until one is set\n",
                     toolName);
    else if (!metrics.update())
        std::fprintf(stderr,
                     "%s: cannot read %s yet: %s; quillrun_log_up is 0 until it can be read\n",
                     toolName, log.c_str(), metrics.error().c_str());
    std::string error;
    if (!server.listen(address.host, address.port, error)) {
        std::fprintf(stderr, "%s: cannot listen on %s:%d: %s\n", toolName, address.host.c_str(),
                     address.port, error.c_str());
        return 1;
    }
    const bool bracketed = address.host.find(':') != std::string::npos;
    std::fprintf(stderr, "%s: serving %s on %s://%s%s%s:%d/metrics\n", toolName, log.c_str(),
                 server.usesTls() ? "https" : "http", bracketed ? "[" : "", address.host.c_str(),
                 bracketed ? "]" : "", server.port());
    std::fflush(stderr);
    server.run();
    return 0;
}
