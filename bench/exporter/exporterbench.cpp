// Times quillrun-exporter on a large log: from start to the first answered
// scrape (a fresh process each time), and scrapes that follow a one-line
// append, over HTTP against the real server and in process without HTTP.
//   bench_exporter first EXPORTER LOG RUNS
//   bench_exporter append EXPORTER LOG ROUNDS
//   bench_exporter append-kept EXPORTER LOG ROUNDS   (one connection for all)
//   bench_exporter inprocess LOG ROUNDS
//   bench_exporter bcrypt PASSWORD      (prints a bcrypt hash of cost 10)
// Each prints key=value pairs. The log is appended to: give it a copy.
// Over HTTPS with credentials when QUILLRUN_BENCH_WEB_CONFIG (given to the
// exporter), QUILLRUN_BENCH_CA and QUILLRUN_BENCH_CREDENTIALS are set.

#include "benchclient.h"
#include "logmetrics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <crypt.h>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The body of GET /metrics, empty on any failure.
std::string scrape(quint16 port)
{
    static const BenchClient client;
    const std::string response = client.scrape(port);
    if (response.compare(0, 15, "HTTP/1.1 200 OK") != 0)
        return std::string();
    const std::size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : response.substr(body + 4);
}

long long sampleOf(const std::string &text, const std::string &name)
{
    const std::size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 2);
}

// One logon a second after the simulated log's end (July, no clock change).
void appendLine(const char *log, int i)
{
    tm reading {};
    reading.tm_year = 2026 - 1900;
    reading.tm_mon = 6;
    reading.tm_mday = 1;
    reading.tm_sec = i;
    reading.tm_isdst = -1;
    const time_t t = mktime(&reading);
    char line[128];
    const std::size_t length = strftime(
        line, sizeof line, "%m/%d/%Y,%H:%M:%S,Client logon ,bench-host\n", localtime(&t));
    FILE *file = std::fopen(log, "ab");
    std::fwrite(line, 1, length, file);
    std::fclose(file);
}

double ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Started
{
    QProcess process;
    quint16 port = 0;
};

bool start(Started &server, const QString &exporter, const QString &log)
{
    server.process.setReadChannel(QProcess::StandardError);
    QStringList arguments {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), log};
    const QString webConfig = qEnvironmentVariable("QUILLRUN_BENCH_WEB_CONFIG");
    if (!webConfig.isEmpty())
        arguments << QStringLiteral("--web.config.file") << webConfig;
    server.process.start(exporter, arguments);
    static const QRegularExpression serving(
        QStringLiteral("https?://127\\.0\\.0\\.1:(\\d+)/metrics"));
    QByteArray errors;
    while (server.port == 0 && server.process.waitForReadyRead(30000)) {
        errors += server.process.readAllStandardError();
        const QRegularExpressionMatch match = serving.match(QString::fromUtf8(errors));
        if (match.hasMatch())
            server.port = quint16(match.captured(1).toUInt());
    }
    return server.port != 0;
}

// CPU time the process has used so far (user and system), from /proc.
double cpuMs(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold spaces, closed by ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        else if (i == 15)
            system = std::stoull(field);
    }
    return double(user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

void printStats(const char *name, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values)
        sum += v;
    std::printf("%s_median_ms=%.3f %s_mean_ms=%.3f %s_worst_ms=%.3f %s_runs=%zu\n", name,
                values[values.size() / 2], name, sum / values.size(), name, values.back(), name,
                values.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    using Clock = std::chrono::steady_clock;

    if (mode == QLatin1String("first") && args.size() == 5) {
        // The server prints its port once it listens, after reading the log;
        // the clock runs from the spawn to the first full answer.
        std::vector<double> times;
        std::vector<double> cpu;
        for (int run = 0; run < args.at(4).toInt(); ++run) {
            Started server;
            const Clock::time_point begin = Clock::now();
            if (!start(server, args.at(2), args.at(3)))
                return 1;
            const std::string text = scrape(server.port);
            times.push_back(ms(Clock::now() - begin));
            cpu.push_back(cpuMs(server.process.processId()));
            if (sampleOf(text, "quillrun_log_up") != 1)
                return 1;
            server.process.terminate();
            server.process.waitForFinished();
        }
        printStats("first_scrape", times);
        // The share of the wall time the exporter itself computed: on a
        // shared machine the rest is mostly waiting for a core.
        printStats("first_scrape_cpu", cpu);
        return 0;
    }
    if ((mode == QLatin1String("append") || mode == QLatin1String("append-kept"))
        && args.size() == 5) {
        Started server;
        if (!start(server, args.at(2), args.at(3)))
            return 1;
        static const BenchClient client;
        std::unique_ptr<BenchClient::Kept> kept;
        if (mode == QLatin1String("append-kept"))
            kept = std::make_unique<BenchClient::Kept>(client, server.port);
        const auto scrapeOnce = [&] {
            if (!kept)
                return scrape(server.port);
            const std::string response = kept->scrape();
            const std::size_t body = response.find("\r\n\r\n");
            return response.compare(0, 15, "HTTP/1.1 200 OK") != 0 || body == std::string::npos
                ? std::string()
                : response.substr(body + 4);
        };
        const QByteArray log = args.at(3).toLocal8Bit();
        long long snapshots = sampleOf(scrapeOnce(), "quillrun_log_snapshots");
        std::vector<double> times;
        for (int i = 0; i < args.at(4).toInt(); ++i) {
            // Past the once-a-second limit, so that each scrape reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(1010));
            appendLine(log.constData(), i);
            const Clock::time_point begin = Clock::now();
            const std::string text = scrapeOnce();
            times.push_back(ms(Clock::now() - begin));
            const long long now = sampleOf(text, "quillrun_log_snapshots");
            if (now != snapshots + 1) {
                std::fprintf(stderr, "scrape %d did not read the appended line\n", i);
                return 1;
            }
            snapshots = now;
        }
        server.process.terminate();
        server.process.waitForFinished();
        printStats(kept ? "scrape_after_append_kept_alive" : "scrape_after_append_http", times);
        return 0;
    }
    if (mode == QLatin1String("bcrypt") && args.size() == 3) {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        crypt_data data {};
        const QByteArray password = args.at(2).toUtf8();
        const char *hash = crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt)
            ? crypt_r(password.constData(), salt, &data)
            : nullptr;
        if (!hash || hash[0] != '$')
            return 1;
        std::printf("%s\n", hash);
        return 0;
    }
    if (mode == QLatin1String("inprocess") && args.size() == 4) {
        const QByteArray log = args.at(2).toLocal8Bit();
        LogMetrics metrics(log.toStdString(), 400);
        Clock::time_point now = Clock::now();
        metrics.scrape(now);
        std::vector<double> times;
        for (int i = 0; i < args.at(3).toInt(); ++i) {
            appendLine(log.constData(), 100000 + i);
            now += std::chrono::seconds(1);
            const Clock::time_point begin = Clock::now();
            const std::string text = metrics.scrape(now);
            times.push_back(ms(Clock::now() - begin));
            if (text.empty())
                return 1;
        }
        printStats("scrape_after_append_inprocess", times);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: bench_exporter first EXPORTER LOG RUNS | append[-kept] EXPORTER LOG "
                 "ROUNDS | inprocess LOG ROUNDS | bcrypt PASSWORD\n");
    return 2;
}
