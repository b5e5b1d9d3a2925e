#ifndef QUILLRUN_BENCHCLIENT_H
#define QUILLRUN_BENCHCLIENT_H

// The scraping client of the exporter benchmarks: plain HTTP, or HTTPS with
// Basic credentials when QUILLRUN_BENCH_CA (the CA file that signed the
// exporter's certificate) and QUILLRUN_BENCH_CREDENTIALS (user:password) are
// set. Every call is bounded in time.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

class BenchClient
{
public:
    BenchClient()
    {
        // OpenSSL writes with write(): a server that hung up must not kill
        // the benchmark.
        std::signal(SIGPIPE, SIG_IGN);
        const char *ca = std::getenv("QUILLRUN_BENCH_CA");
        const char *credentials = std::getenv("QUILLRUN_BENCH_CREDENTIALS");
        if (!ca || !*ca)
            return;
        context.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_load_verify_locations(context.get(), ca, nullptr);
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        if (credentials && *credentials)
            authorization = authorizationOf(credentials);
    }

    // The header line for user:password.
    static std::string authorizationOf(const std::string &plain)
    {
        std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
        const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&encoded[0]),
                                         reinterpret_cast<const unsigned char *>(plain.data()),
                                         int(plain.size()));
        encoded.resize(std::size_t(size));
        return "Authorization: Basic " + encoded + "\r\n";
    }

    bool tls() const { return context != nullptr; }
    bool authenticates() const { return !authorization.empty(); }

    // From source (an address of 127.0.0.0/8 in host order, or 0 for the
    // system's choice).
    static int connectTo(unsigned short port, unsigned source = 0)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && source != 0) {
            sockaddr_in from {};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(source);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
                ::close(fd);
                return -1;
            }
        }
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        // As Prometheus's client has it (Go's default): the request does not
        // wait behind the handshake's last message for an acknowledgement.
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        return fd;
    }

    // GET /metrics on a connection of its own; the whole response, empty on
    // any failure or after timeoutMs.
    std::string scrape(unsigned short port, int timeoutMs = 10000) const
    {
        return exchange(port,
                        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                            + authorization + "\r\n",
                        timeoutMs);
    }

    // Sends head, then body (a chunk sent again and again up to total bytes,
    // as long as the server takes them), then reads to the end.
    std::string exchange(unsigned short port, const std::string &head, int timeoutMs,
                         const std::string &chunk = std::string(), std::size_t total = 0,
                         std::size_t *sent = nullptr, unsigned source = 0) const
    {
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const int fd = connectTo(port, source);
        if (fd < 0)
            return std::string();
        timeval limit {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
        if (context) {
            ssl.reset(SSL_new(context.get()));
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
            SSL_set_fd(ssl.get(), fd);
            if (SSL_connect(ssl.get()) != 1) {
                ERR_clear_error();
                ::close(fd);
                return std::string();
            }
        }
        const auto put = [&](const std::string &data) {
            std::size_t done = 0;
            while (done < data.size()) {
                const long n = ssl
                    ? SSL_write(ssl.get(), data.data() + done, int(data.size() - done))
                    : long(::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL));
                if (n <= 0)
                    return false;
                done += std::size_t(n);
            }
            return true;
        };
        bool open = put(head);
        std::size_t bodySent = 0;
        while (open && !chunk.empty() && bodySent < total) {
            open = put(chunk);
            if (open)
                bodySent += chunk.size();
        }
        if (sent)
            *sent = bodySent;
        if (open && !chunk.empty())
            put("\r\n");
        std::string response;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            const long n = ssl ? SSL_read(ssl.get(), buffer, sizeof buffer)
                               : long(::recv(fd, buffer, sizeof buffer, 0));
            if (n <= 0)
                break;
            response.append(buffer, std::size_t(n));
        }
        ERR_clear_error();
        ::close(fd);
        return response;
    }

    // One connection kept open for several scrapes, as a scraper that keeps
    // its connection does it: the TLS handshake is paid once.
    class Kept
    {
    public:
        Kept(const BenchClient &client, unsigned short port)
            : client(client)
        {
            fd = connectTo(port);
            if (fd >= 0 && client.context) {
                ssl.reset(SSL_new(client.context.get()));
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
                SSL_set_fd(ssl.get(), fd);
                if (SSL_connect(ssl.get()) != 1) {
                    ::close(fd);
                    fd = -1;
                }
            }
        }
        ~Kept()
        {
            if (fd >= 0)
                ::close(fd);
        }

        // One GET /metrics; the response, empty on failure.
        std::string scrape()
        {
            const std::string request
                = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" + client.authorization + "\r\n";
            if (fd < 0
                || (ssl ? SSL_write(ssl.get(), request.data(), int(request.size()))
                        : long(::send(fd, request.data(), request.size(), MSG_NOSIGNAL)))
                    != long(request.size()))
                return std::string();
            std::string response;
            char buffer[65536];
            for (;;) {
                const std::size_t end = response.find("\r\n\r\n");
                if (end != std::string::npos) {
                    const std::size_t at = response.find("Content-Length: ");
                    if (at != std::string::npos && at < end
                        && response.size() - end - 4 >= std::stoul(response.substr(at + 16)))
                        return response;
                }
                pollfd p {fd, POLLIN, 0};
                if ((!ssl || SSL_pending(ssl.get()) == 0) && ::poll(&p, 1, 10000) <= 0)
                    return std::string();
                const long n = ssl ? SSL_read(ssl.get(), buffer, sizeof buffer)
                                   : long(::recv(fd, buffer, sizeof buffer, 0));
                if (n <= 0)
                    return std::string();
                response.append(buffer, std::size_t(n));
            }
        }

    private:
        const BenchClient &client;
        int fd = -1;
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl {nullptr, &SSL_free};
    };

private:
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context {nullptr, &SSL_CTX_free};
    std::string authorization;
};

#endif // QUILLRUN_BENCHCLIENT_H
