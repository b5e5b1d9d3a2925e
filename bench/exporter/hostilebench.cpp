// Plays hostile clients against a quillrun-exporter it starts on loopback (a
// port the exporter picks) while a well-behaved client scrapes it:
//   1. 16 slow clients, each sending one header byte a second for 20 s (and
//      connecting again when dropped), while a scrape is made every 2 s;
//   2. one request with 30 MB of 100-byte header lines, then a scrape;
//   3. 500 connections opened and left silent, then a scrape;
//   4. with credentials set, a bcrypt flood: 256 connections from 8 addresses
//      of 127.0.0.0/8, each asking with a new wrong password as soon as it is
//      answered, for 20 s, while a scraper whose password was checked
//      scrapes every second on its kept connection;
//   5. with credentials set, a scraper whose password was never checked
//      (users fresh1 to fresh3, see tls-setup.sh) asks every second while
//      128 connections from 32 addresses send new wrong passwords: how many
//      times it is turned away and how long until it is let in;
//   6. over TLS, key-exchange floods: 64 and then 128 connections from 16
//      addresses, each sending a ClientHello that offers only ffdhe8192 (the
//      same bytes every time: the flood computes nothing) as soon as the
//      last was answered, for 15 s each, and 128 offering only X25519, while
//      a scrape is made every second on a connection of its own;
//   7. SIGTERM with the silent connections and 16 slow senders open.
// Prints key=value lines: each scrape's time (a scrape that fails or takes
// over 10 s counts as failed), the exporter's resident memory and its peak
// before and after, how many forced bcrypt checks a second the flood got
// answered, and how long the stop took.
//   bench_exporter_hostile EXPORTER LOG [extra exporter arguments...]
// Over TLS when QUILLRUN_BENCH_CA is set (see benchclient.h; give the
// exporter its --web.config.file among the extra arguments): the slow
// clients then stall in the handshake.

#include "benchclient.h"

#include <openssl/bio.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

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
    return fd;
}

bool sendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

const BenchClient &client()
{
    static const BenchClient instance;
    return instance;
}

// One scrape on a connection of its own; its time in ms, or -1 when it did
// not answer 200 with quillrun_log_up within 10 s.
double scrape(quint16 port)
{
    const Clock::time_point begin = Clock::now();
    const std::string response = client().scrape(port);
    if (response.compare(0, 12, "HTTP/1.1 200") != 0
        || response.find("\nquillrun_log_up ") == std::string::npos)
        return -1;
    return ms(Clock::now() - begin);
}

long statusKb(pid_t pid, const char *key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    }
    return -1;
}

struct Scrapes
{
    std::vector<double> times;
    int failed = 0;

    void add(double t)
    {
        if (t < 0)
            ++failed;
        else
            times.push_back(t);
    }
    void print(const char *name) const
    {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%s_scrapes=%zu %s_failed=%d", name, times.size() + std::size_t(failed), name,
                    failed);
        if (!sorted.empty())
            std::printf(" %s_median_ms=%.1f %s_worst_ms=%.1f", name, sorted[sorted.size() / 2],
                        name, sorted.back());
        std::printf("\n");
        std::fflush(stdout);
    }
};

// The first flight of a TLS 1.3 client that offers only the given groups, as
// it goes on the wire; empty when OpenSSL will not make one.
std::string clientHello(const char *groups)
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              &SSL_CTX_free);
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1
        || SSL_CTX_set1_groups_list(context.get(), groups) != 1)
        return {};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    BIO *in = BIO_new(BIO_s_mem());
    BIO *out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);
    SSL_connect(ssl.get());
    char *data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string hello = size > 0 ? std::string(data, std::size_t(size)) : std::string();
    ERR_clear_error();
    return hello;
}

// Connections from 16 addresses that send a hello, wait for whatever comes
// back (or the close) and start again.
class HelloFlood
{
public:
    HelloFlood(quint16 port, int count, std::string hello)
        : hello(std::move(hello))
    {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this, port, i] {
                const unsigned source = INADDR_LOOPBACK + 0x100 + unsigned(i % 16);
                while (running) {
                    const int fd = BenchClient::connectTo(port, source);
                    if (fd < 0)
                        continue;
                    if (sendAll(fd, this->hello.data(), this->hello.size())) {
                        pollfd p {fd, POLLIN, 0};
                        char buffer[4096];
                        if (::poll(&p, 1, 10000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0)
                            ++answered;
                    }
                    ::close(fd);
                }
            });
        }
    }
    ~HelloFlood() { stop(); }
    void stop()
    {
        running = false;
        for (std::thread &t : threads) {
            if (t.joinable())
                t.join();
        }
    }

    std::atomic<bool> running {true};
    std::atomic<long> answered {0};

private:
    const std::string hello;
    std::vector<std::thread> threads;
};

// Senders of one header byte a second, each connecting again when dropped.
class SlowClients
{
public:
    SlowClients(quint16 port, int count)
    {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this, port] {
                int fd = -1;
                while (running) {
                    if (fd < 0) {
                        fd = connectTo(port);
                        // Over TLS, a handshake record announcing 16 KB that
                        // then trickles in.
                        const std::string start = client().tls()
                            ? std::string("\x16\x03\x01\x40\x00", 5)
                            : std::string("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ");
                        if (fd >= 0 && !sendAll(fd, start.data(), start.size())) {
                            ::close(fd);
                            fd = -1;
                        }
                        ++connections;
                    } else if (!sendAll(fd, "a", 1)) {
                        ::close(fd);
                        fd = -1;
                        ++dropped;
                        continue;
                    }
                    for (int k = 0; k < 10 && running; ++k)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                if (fd >= 0)
                    ::close(fd);
            });
        }
    }
    ~SlowClients() { stop(); }
    void stop()
    {
        running = false;
        for (std::thread &t : threads) {
            if (t.joinable())
                t.join();
        }
    }

    std::atomic<bool> running {true};
    std::atomic<int> connections {0};
    std::atomic<int> dropped {0};

private:
    std::vector<std::thread> threads;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_exporter_hostile EXPORTER LOG [exporter arguments]\n");
        return 2;
    }
    QProcess server;
    server.setReadChannel(QProcess::StandardError);
    server.start(args.at(1),
                 QStringList {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}
                     + args.mid(3) + QStringList {args.at(2)});
    static const QRegularExpression serving(QStringLiteral("127\\.0\\.0\\.1:(\\d+)/metrics"));
    QByteArray errors;
    quint16 port = 0;
    while (port == 0 && server.waitForReadyRead(30000)) {
        errors += server.readAllStandardError();
        const QRegularExpressionMatch match = serving.match(QString::fromUtf8(errors));
        if (match.hasMatch())
            port = quint16(match.captured(1).toUInt());
    }
    if (port == 0) {
        std::fprintf(stderr, "exporter did not start: %s\n", errors.constData());
        return 1;
    }
    const pid_t pid = pid_t(server.processId());
    Scrapes all;
    all.add(scrape(port));
    const long baseRss = statusKb(pid, "VmRSS:");
    const long basePeak = statusKb(pid, "VmHWM:");
    std::printf("rss_start_kb=%ld peak_start_kb=%ld\n", baseRss, basePeak);
    // The largest resident size seen, sampled all through.
    std::atomic<long> largestRss {baseRss};
    std::atomic<bool> sampling {true};
    std::thread sampler([&] {
        while (sampling) {
            const long rss = statusKb(pid, "VmRSS:");
            if (rss > largestRss)
                largestRss = rss;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // 1. Slow senders while scraping every 2 s.
    {
        Scrapes slow;
        SlowClients clients(port, 16);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
        Clock::time_point next = Clock::now();
        while (Clock::now() < end) {
            std::this_thread::sleep_until(next);
            next += std::chrono::seconds(2);
            slow.add(scrape(port));
            next = std::max(next, Clock::now());
        }
        clients.stop();
        slow.print("slow");
        std::printf("slow_connections=%d slow_dropped_by_server=%d\n", clients.connections.load(),
                    clients.dropped.load());
        all.times.insert(all.times.end(), slow.times.begin(), slow.times.end());
        all.failed += slow.failed;
    }

    // 2. 30 MB of small header lines in one request.
    {
        const Clock::time_point begin = Clock::now();
        std::string line = "X-Flood: " + std::string(89, 'f') + "\r\n";
        std::string chunk;
        for (int i = 0; i < 1000; ++i)
            chunk += line;
        std::size_t sent = 0;
        const std::string answer = client().exchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n",
                                                     10000, chunk, 30u * 1000 * 1000, &sent);
        std::printf("flood_sent_bytes=%zu flood_answer=\"%s\" flood_ms=%.1f\n", sent,
                    answer.substr(0, std::min(answer.find('\r'), std::size_t(40))).c_str(),
                    ms(Clock::now() - begin));
        const double t = scrape(port);
        std::printf("flood_then_scrape_ms=%.1f rss_after_flood_kb=%ld peak_after_flood_kb=%ld\n", t,
                    statusKb(pid, "VmRSS:"), statusKb(pid, "VmHWM:"));
        all.add(t);
    }

    // 3. 500 silent connections, then a scrape.
    std::vector<int> idle;
    for (int i = 0; i < 500; ++i) {
        const int fd = connectTo(port);
        if (fd >= 0)
            idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        const double t = scrape(port);
        int stillOpen = 0;
        for (int fd : idle) {
            pollfd p {fd, POLLIN, 0};
            char c;
            if (::poll(&p, 1, 0) == 0 || ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
                ++stillOpen;
        }
        std::printf("idle_connections=%zu idle_still_open=%d idle_then_scrape_ms=%.1f "
                    "rss_after_idle_kb=%ld\n",
                    idle.size(), stillOpen, t, statusKb(pid, "VmRSS:"));
        all.add(t);
    }

    // 4. Wrong passwords from 256 connections of 8 addresses.
    if (client().authenticates()) {
        for (int fd : idle)
            ::close(fd);
        idle.clear();
        const long before = statusKb(pid, "VmRSS:");
        std::atomic<bool> flooding {true};
        std::atomic<long> checked {0}, deferred {0}, other {0};
        std::vector<std::thread> flood;
        for (int i = 0; i < 256; ++i) {
            flood.emplace_back([&, i] {
                const unsigned source = INADDR_LOOPBACK + 2 + unsigned(i % 8);
                for (long n = 0; flooding; ++n) {
                    const std::string head
                        = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                        + BenchClient::authorizationOf("prometheus:wrong-" + std::to_string(i) + "-"
                                                       + std::to_string(n))
                        + "\r\n";
                    const std::string answer
                        = client().exchange(port, head, 10000, {}, 0, nullptr, source);
                    if (answer.compare(0, 12, "HTTP/1.1 401") == 0)
                        ++checked;
                    else if (answer.compare(0, 12, "HTTP/1.1 429") == 0
                             || answer.compare(0, 12, "HTTP/1.1 503") == 0)
                        ++deferred;
                    else
                        ++other;
                }
            });
        }
        Scrapes during;
        BenchClient::Kept kept(client(), port);
        const Clock::time_point begin = Clock::now();
        const Clock::time_point end = begin + std::chrono::seconds(20);
        Clock::time_point next = begin + std::chrono::seconds(1);
        while (Clock::now() < end) {
            std::this_thread::sleep_until(next);
            next += std::chrono::seconds(1);
            const Clock::time_point start = Clock::now();
            const std::string response = kept.scrape();
            during.add(response.compare(0, 12, "HTTP/1.1 200") == 0 ? ms(Clock::now() - start)
                                                                    : -1.0);
        }
        const double seconds = ms(Clock::now() - begin) / 1000;
        flooding = false;
        for (std::thread &t : flood)
            t.join();
        during.print("bcrypt_flood");
        std::printf("bcrypt_flood_checks_per_s=%.1f bcrypt_flood_deferred=%ld "
                    "bcrypt_flood_other=%ld bcrypt_flood_rss_growth_kb=%ld\n",
                    double(checked) / seconds, deferred.load(), other.load(),
                    statusKb(pid, "VmRSS:") - before);
        all.times.insert(all.times.end(), during.times.begin(), during.times.end());
        all.failed += during.failed;
    }

    // 5. A scraper whose password is not cached yet, through a flood of new
    // wrong passwords that keeps every place of the check queue taken.
    const char *fresh = std::getenv("QUILLRUN_BENCH_FRESH_USERS");
    if (client().authenticates() && fresh && std::atoi(fresh) > 0) {
        const std::string credentials = std::getenv("QUILLRUN_BENCH_CREDENTIALS");
        const std::string password = credentials.substr(credentials.find(':') + 1);
        std::atomic<bool> flooding {true};
        std::vector<std::thread> flood;
        for (int i = 0; i < 128; ++i) {
            flood.emplace_back([&, i] {
                const unsigned source = INADDR_LOOPBACK + 0x200 + unsigned(i % 32);
                for (long n = 0; flooding; ++n) {
                    client().exchange(port,
                                      "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                          + BenchClient::authorizationOf("prometheus:wrong-"
                                                                         + std::to_string(i) + "-"
                                                                         + std::to_string(n))
                                          + "\r\n",
                                      10000, {}, 0, nullptr, source);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int user = 1; user <= std::atoi(fresh); ++user) {
            const Clock::time_point begin = Clock::now();
            int refused = 0;
            bool in = false;
            while (!in && Clock::now() - begin < std::chrono::seconds(30)) {
                const Clock::time_point next = Clock::now() + std::chrono::seconds(1);
                const std::string answer
                    = client().exchange(port,
                                        "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                            + BenchClient::authorizationOf(
                                                "fresh" + std::to_string(user) + ":" + password)
                                            + "\r\n",
                                        10000, {}, 0, nullptr, INADDR_LOOPBACK + 0x300);
                in = answer.compare(0, 12, "HTTP/1.1 200") == 0;
                if (!in) {
                    ++refused;
                    std::this_thread::sleep_until(next);
                }
            }
            std::printf("uncached_scraper_%d_refused=%d uncached_scraper_%d_%s_ms=%.1f\n", user,
                        refused, user, in ? "let_in" : "still_out", ms(Clock::now() - begin));
            std::fflush(stdout);
        }
        flooding = false;
        for (std::thread &t : flood)
            t.join();
    }

    // 6. Key-exchange floods over TLS.
    if (client().tls()) {
        struct Flood
        {
            const char *name;
            const char *groups;
            int connections;
        };
        for (const Flood &kind : {Flood {"kx_ffdhe8192_64", "ffdhe8192", 64},
                                  Flood {"kx_ffdhe8192_128", "ffdhe8192", 128},
                                  Flood {"kx_x25519_128", "X25519", 128}}) {
            const std::string hello = clientHello(kind.groups);
            if (hello.empty()) {
                std::printf("%s_skipped=1\n", kind.name);
                continue;
            }
            Scrapes during;
            HelloFlood flood(port, kind.connections, hello);
            const Clock::time_point begin = Clock::now();
            const Clock::time_point end = begin + std::chrono::seconds(15);
            Clock::time_point next = begin + std::chrono::milliseconds(500);
            while (Clock::now() < end) {
                std::this_thread::sleep_until(next);
                next += std::chrono::seconds(1);
                during.add(scrape(port));
                next = std::max(next, Clock::now());
            }
            const double seconds = ms(Clock::now() - begin) / 1000;
            flood.stop();
            const Clock::time_point after = Clock::now();
            const double first = scrape(port);
            during.print(kind.name);
            std::printf("%s_hellos_answered_per_s=%.1f %s_first_scrape_after_ms=%.1f "
                        "%s_recovered_ms=%.1f\n",
                        kind.name, double(flood.answered) / seconds, kind.name, first, kind.name,
                        ms(Clock::now() - after));
            std::fflush(stdout);
            all.times.insert(all.times.end(), during.times.begin(), during.times.end());
            all.failed += during.failed;
        }
    }

    // 7. SIGTERM with all of that open, and slow senders going on.
    {
        SlowClients clients(port, 16);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const long peak = statusKb(pid, "VmHWM:");
        sampling = false;
        sampler.join();
        const Clock::time_point begin = Clock::now();
        ::kill(pid, SIGTERM);
        const bool ended = server.waitForFinished(30000);
        const double took = ms(Clock::now() - begin);
        clients.stop();
        std::printf("largest_rss_kb=%ld rss_growth_kb=%ld peak_end_kb=%ld stop_ms=%.1f "
                    "stop_exit=%d\n",
                    largestRss.load(), largestRss.load() - baseRss, peak, took,
                    ended && server.exitStatus() == QProcess::NormalExit ? server.exitCode() : -1);
    }
    for (int fd : idle)
        ::close(fd);
    all.print("all");
    return 0;
}
