#include "httpserver.h"

#include "addressgroup.h"
#include "addresstally.h"
#include "basicauth.h"
#include "logmetrics.h"
#include "metricsformat.h"
#include "webaccess.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <type_traits>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// What the event loop knows of every open connection. Only the loop's thread
// touches it.
class Connection
{
public:
    using List = std::list<Connection *>;

    Connection(List &list, std::string address)
        : address(std::move(address))
        , group(addressGroup(this->address))
        , list(list)
        , entry(list.insert(list.end(), this))
    {
    }
    virtual ~Connection() { list.erase(entry); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Drops the connection whatever it is doing; its pending operations end
    // with an error and nothing follows them.
    void drop()
    {
        closing = true;
        close();
    }

    const std::string address;
    // What its share is counted by: the address, or its /64.
    const std::string group;
    // The TLS context it was made with, if any.
    const void *tlsContext = nullptr;
    bool handshaking = false;
    // Kept alive, waiting for its next request, of which nothing came yet.
    bool idle = false;
    // Waiting for (or in the middle of receiving) a request, as opposed to
    // answering one: only such a connection may be dropped for room.
    bool waiting = false;
    Clock::time_point waitingSince;
    // Waiting for its password to be checked: work anyone may cause by
    // sending a new password, so the first to go when room is needed.
    bool awaitingCheck = false;
    bool closing = false;

protected:
    virtual void close() = 0;

private:
    List &list;
    const List::iterator entry;
};

bool isParseError(const beast::error_code &error)
{
    return error.category() == http::make_error_code(http::error::bad_method).category()
        && error != http::error::end_of_stream && error != http::error::partial_message;
}

} // namespace

class HttpServer::Impl
{
public:
    Impl(LogMetrics &metrics, const HttpLimits &limits)
        : metrics(metrics)
        , limits(limits)
    {
        // Taken from here on, so that a signal that comes while the log is
        // first read still ends the process cleanly once it serves.
        stopSignals.add(SIGINT);
        stopSignals.add(SIGTERM);
        reloadSignals.add(SIGHUP);
    }

    bool listen(const std::string &host, int port, std::string &error);
    void run();

    // Declared first so that it outlives the connections, which leave it in
    // their destructors, some of them run while the loop below is destroyed.
    Connection::List connections;
    LogMetrics &metrics;
    const HttpLimits limits;
    WebConfigWatcher web;
    BasicAuth auth;
    bool tls = false;
    net::io_context loop {1};
    tcp::acceptor acceptor {loop};
    net::signal_set stopSignals {loop};
    net::signal_set reloadSignals {loop};
    net::steady_timer acceptRetry {loop};
    // Scrapes, and bcrypt checks apart from them, so that a stream of wrong
    // passwords does not delay a scraper whose credentials are known.
    net::thread_pool workers {1};
    net::thread_pool checkers {1};
    // Reads a changed web configuration, which may take seconds.
    net::thread_pool reader {1};
    bool readingWebConfig = false;
    bool hangupWaiting = false;
    // Whether a step of reading on a log larger than one refresh's budget is
    // queued for the scrapes' thread.
    std::atomic<bool> readingOn {false};
    bool stopping = false;

    // Reads on a log that one refresh could not read to its end, a budget at
    // a time on the scrapes' thread: a scrape waits for one step at most, and
    // is answered with the last whole state until the reading is done.
    void readOn()
    {
        if (metrics.caughtUp() || readingOn.exchange(true))
            return;
        net::post(workers, [this] {
            const bool read = metrics.update();
            readingOn = false;
            if (read)
                readOn();
        });
    }

    // Starts reading the web configuration if it changed (or, on SIGHUP,
    // whatever it seems); requests go on with the one in force meanwhile.
    void lookAtWebConfig(bool hangup);

    enum class Queued { Yes, Full, AddressFull };
    // Queues a password check for the connection; start runs it once the
    // checker is free. Checks are taken from the addresses in turn, so each
    // address gets its share of the checker however many it sends.
    // refuse answers the check's client when another address takes its place.
    Queued queueCheck(const std::shared_ptr<Connection> &connection, std::function<void()> start,
                      std::function<void()> refuse);
    // Called on the loop when a check for the address is done.
    void checkDone(const std::string &group, bool good);

    void noteAuthFailure(const std::string &address);
    void noteHandshakeFailure(const std::string &address, const std::string &reason);
    std::uint64_t authFailures() const { return authTally.total(); }

private:
    struct PendingCheck
    {
        std::shared_ptr<Connection> connection;
        std::function<void()> start;
        std::function<void()> refuse;
    };
    bool takePlaceFor(const std::string &group, std::size_t held);
    void endConnectionsOfOldTls();
    void nextCheck();
    void forgetDropped(std::deque<PendingCheck> &queue);

    std::map<std::string, std::deque<PendingCheck>> pendingChecks;
    std::size_t pendingCount = 0;
    // The address whose check ran last, for the turns.
    std::string lastChecked;
    // A check is on the checker's thread.
    bool checkRunning = false;
    AddressTally authTally;
    AddressTally handshakeTally;
    // Addresses whose checks failed, for the order of the turns.
    AddressTally failedChecks;

    void awaitReload();
    void accept();
    void admit(tcp::socket socket);
    bool makeRoom(const std::string &group);
    void limitHandshakes(const std::string &group);
    bool dropOldestWaiting(const std::string *group);
    void stop();
};

namespace {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template<class Stream>
class Session : public Connection, public std::enable_shared_from_this<Session<Stream>>
{
    static constexpr bool overTls = std::is_same_v<Stream, TlsStream>;

public:
    Session(HttpServer::Impl &server, tcp::socket socket, std::string address, TlsContext context)
        : Connection(server.connections, std::move(address))
        , server(server)
        , context(std::move(context))
        , stream(open(std::move(socket), this->context.get()))
        , buffer(server.limits.headerLimit + server.limits.bodyLimit + 4096)
    {
        tlsContext = this->context.get();
    }

    void start()
    {
        if constexpr (overTls) {
            // The handshake counts as part of the first request: one that
            // never finishes is one more slow client.
            waiting = true;
            handshaking = true;
            waitingSince = Clock::now();
            lowest().expires_after(server.limits.requestTimeout);
            stream.async_handshake(net::ssl::stream_base::server,
                                   [self = this->shared_from_this()](beast::error_code error) {
                                       self->handshaking = false;
                                       if (self->closing)
                                           return;
                                       if (error) {
                                           self->server.noteHandshakeFailure(self->address,
                                                                             error.message());
                                           return self->close();
                                       }
                                       self->readRequest(false);
                                   });
        } else {
            readRequest(true);
        }
    }

protected:
    void close() override
    {
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

private:
    static Stream open(tcp::socket socket, net::ssl::context *context)
    {
        if constexpr (overTls)
            return Stream(std::move(socket), *context);
        else
            return Stream(std::move(socket));
    }

    beast::tcp_stream &lowest() { return beast::get_lowest_layer(stream); }

    // A kept-alive connection may stay quiet between requests for longer
    // than a request may take: a scraper that keeps its connection from one
    // scrape to the next then pays no new connection (nor TLS handshake).
    // The request's own deadline starts with its first byte. Waiting so, the
    // connection is among the first dropped when room is needed.
    void awaitNextRequest()
    {
        if (buffer.size() > 0)
            return readRequest(true);
        waiting = true;
        idle = true;
        waitingSince = Clock::now();
        lowest().expires_after(server.limits.idleTimeout);
        stream.async_read_some(
            buffer.prepare(4096),
            [self = this->shared_from_this()](beast::error_code error, std::size_t size) {
                self->idle = false;
                if (self->closing)
                    return;
                if (error)
                    return self->close();
                self->buffer.commit(size);
                self->lowest().expires_after(self->server.limits.requestTimeout);
                self->readRequest(false);
            });
    }

    void readRequest(bool newDeadline)
    {
        if (newDeadline) {
            waiting = true;
            waitingSince = Clock::now();
            // One deadline for the whole request, however its bytes trickle in.
            lowest().expires_after(server.limits.requestTimeout);
        }
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(server.limits.headerLimit));
        parser->body_limit(server.limits.bodyLimit);
        http::async_read(stream, buffer, *parser,
                         [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                             self->onRead(error);
                         });
    }

    // What the answer depends on, kept while a worker checks or scrapes.
    struct Request
    {
        http::verb method = http::verb::unknown;
        bool metricsPath = false;
        bool known = false;
        bool keepAlive = false;
        // The client meant to send more on this connection.
        bool clientGoesOn = false;
        bool http10 = false;
        bool head = false;
    };

    void onRead(const beast::error_code &error)
    {
        if (closing)
            return;
        waiting = false;
        // The configuration in force for this request; a change to the file
        // is read meanwhile, off the loop, for the requests after.
        server.lookAtWebConfig(false);
        config = server.web.state().config;
        if (error == http::error::header_limit || error == http::error::buffer_overflow)
            return refuse(http::status::request_header_fields_too_large);
        if (error == http::error::body_limit)
            return refuse(http::status::payload_too_large);
        if (isParseError(error))
            return refuse(http::status::bad_request);
        if (error)
            return close();

        const http::request<http::string_body> &message = parser->get();
        ++served;
        Request request;
        request.clientGoesOn = message.keep_alive();
        request.keepAlive = message.keep_alive() && served < server.limits.maxRequestsPerConnection;
        request.http10 = message.version() == 10;
        beast::string_view path = message.target();
        const std::size_t query = path.find('?');
        if (query != beast::string_view::npos)
            path = path.substr(0, query);
        request.metricsPath = path == "/metrics";
        request.known = request.metricsPath || path == "/";
        request.method = message.method();
        request.head = request.method == http::verb::head;
        if (request.method == http::verb::unknown)
            return refuse(http::status::bad_request);
        // Anything but chunked alone would leave where the body ends to
        // guesswork, and what follows could be read as a request of its own.
        const auto coding = message.find(http::field::transfer_encoding);
        if (coding != message.end()
            && (message.count(http::field::transfer_encoding) != 1
                || !beast::iequals(coding->value(), "chunked")))
            return refuse(http::status::bad_request);
        // Which of two a proxy in front takes is anyone's guess: one that
        // checks the last and a server that takes the first would let in
        // whoever adds a header of their own.
        if (message.count(http::field::authorization) > 1)
            return refuse(http::status::bad_request);
        if (config->users.empty())
            return route(request);

        const auto header = message.find(http::field::authorization);
        const std::optional<BasicAuth::Credentials> credentials = header == message.end()
            ? std::nullopt
            : BasicAuth::parseHeader(std::string(header->value()));
        if (!credentials)
            return unauthorized(request);
        if (const std::optional<bool> known = server.auth.cached(*credentials, *config)) {
            if (*known)
                return route(request);
            server.noteAuthFailure(address);
            return unauthorized(request);
        }
        const auto refuseCheck = [self = this->shared_from_this()] {
            self->awaitingCheck = false;
            self->waiting = false;
            if (!self->closing)
                self->tooBusy(http::status::service_unavailable);
        };
        const auto queued = server.queueCheck(
            this->shared_from_this(),
            [self = this->shared_from_this(), credentials = *credentials, config = config,
             request] {
                net::post(self->server.checkers, [self, credentials, config, request]() mutable {
                    const bool good = self->server.auth.verify(credentials, *config);
                    const auto executor = self->stream.get_executor();
                    // The connection goes back to the loop with its answer: a
                    // copy kept here could be the last one, and end the
                    // connection on this thread, beside the loop's work on the list.
                    net::post(executor, [self = std::move(self), good, request] {
                        self->server.checkDone(self->group, good);
                        self->awaitingCheck = false;
                        self->waiting = false;
                        if (self->closing)
                            return;
                        if (good)
                            return self->route(request);
                        self->server.noteAuthFailure(self->address);
                        self->unauthorized(request);
                    });
                });
            },
            refuseCheck);
        if (queued == HttpServer::Impl::Queued::Full)
            return tooBusy(http::status::service_unavailable);
        if (queued == HttpServer::Impl::Queued::AddressFull)
            return tooBusy(http::status::too_many_requests);
        awaitingCheck = true;
        waiting = true;
        waitingSince = Clock::now();
    }

    // More password checks asked for than are served: the newest is
    // refused, told when to come again, and its connection closed.
    void tooBusy(http::status status)
    {
        response = {};
        response.set(http::field::retry_after, "1");
        write(status, std::string(http::obsolete_reason(status)) + "\n", textType, Request());
    }

    void route(const Request &request)
    {
        if (!request.known)
            return answer(http::status::not_found, "not found: GET /metrics\n", textType, request);
        if (request.method != http::verb::get && !request.head) {
            response = {};
            response.set(http::field::allow, "GET, HEAD");
            Request noBody = request;
            noBody.head = false;
            return write(http::status::method_not_allowed, "only GET is served here\n", textType,
                         noBody);
        }
        if (!request.metricsPath)
            return answer(http::status::ok, "Seat metrics of a licence server log: GET /metrics\n",
                          textType, request);

        // Off the loop: a refresh may read the whole log.
        // The failed logins only where passwords are asked for: without, the
        // text is the same as --textfile writes.
        const std::string failures = config->users.empty()
            ? std::string()
            : MetricsFormat::authFailures(server.authFailures());
        net::post(server.workers, [self = this->shared_from_this(), request, failures]() mutable {
            std::string text = self->server.metrics.scrape() + failures;
            self->server.readOn();
            const auto executor = self->stream.get_executor();
            net::post(executor,
                      [self = std::move(self), text = std::move(text), request]() mutable {
                          if (!self->closing)
                              self->answer(http::status::ok, std::move(text),
                                           MetricsFormat::contentType(), request);
                      });
        });
    }

    void unauthorized(const Request &request)
    {
        response = {};
        response.set(http::field::www_authenticate, "Basic realm=\"quillrun-exporter\"");
        write(http::status::unauthorized, "Unauthorized\n", textType, request);
    }

    // A request the server will not serve: answered, then the connection
    // closed, since what follows it on the wire cannot be trusted.
    void refuse(http::status status)
    {
        refused = true;
        answer(status, std::string(http::obsolete_reason(status)) + "\n", textType, Request());
    }

    void answer(http::status status, std::string body, const char *type, const Request &request)
    {
        response = {};
        write(status, std::move(body), type, request);
    }

    void write(http::status status, std::string body, const char *type, const Request &request)
    {
        response.version(11);
        response.result(status);
        response.set(http::field::content_type, type);
        for (const auto &header : config->headers)
            response.set(header.first, header.second);
        // A connection made with a TLS context since replaced (a certificate
        // renewed, a client CA changed to revoke one) is not kept: its next
        // request comes on a connection that the configuration in force
        // accepts or refuses.
        const bool keepAlive
            = request.keepAlive && (!overTls || server.web.state().tls.get() == context.get());
        response.keep_alive(keepAlive);
        // A 1.0 client keeps the connection only when told so.
        if (keepAlive && request.http10)
            response.set(http::field::connection, "keep-alive");
        response.content_length(body.size());
        if (!request.head)
            response.body() = std::move(body);
        // A client that does not read its answer is dropped as one that does
        // not send its request.
        lowest().expires_after(server.limits.requestTimeout);
        // A client that meant to go on (pipelined requests past the last one
        // served, say) still sends: its bytes are read and thrown away
        // before the close, as after a refusal.
        const bool linger = refused || request.clientGoesOn || buffer.size() > 0;
        http::async_write(stream, response,
                          [self = this->shared_from_this(), keepAlive,
                           linger](beast::error_code error, std::size_t) {
                              if (self->closing)
                                  return;
                              if (error || !keepAlive)
                                  return self->finish(!error && linger);
                              self->awaitNextRequest();
                          });
    }

    // Sends what is written, then closes. After a refusal, or when the
    // client meant to send more, it is most likely still sending: closing with its bytes unread
    // would reset the connection, and the reset can destroy the answer before the client reads it.
    // So what it still sends is read and thrown away for a short while first (to a bound, and open
    // to being dropped for room).
    void finish(bool linger)
    {
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (!linger)
            return lowest().close();
        waiting = true;
        waitingSince = Clock::time_point::min();
        lowest().expires_after(std::min<std::chrono::milliseconds>(server.limits.requestTimeout,
                                                                   std::chrono::seconds(2)));
        discard(0);
    }

    void discard(std::size_t discarded)
    {
        buffer.consume(buffer.size());
        if (discarded > lingerLimit)
            return lowest().close();
        lowest().async_read_some(buffer.prepare(16 * 1024),
                                 [self = this->shared_from_this(),
                                  discarded](beast::error_code error, std::size_t size) {
                                     if (self->closing)
                                         return;
                                     if (error)
                                         return self->lowest().close();
                                     self->discard(discarded + size);
                                 });
    }

    static constexpr std::size_t lingerLimit = 1024 * 1024;
    static constexpr const char *textType = "text/plain; charset=utf-8";

    HttpServer::Impl &server;
    // Held for the connection's life: a reload may replace the server's.
    const TlsContext context;
    Stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    http::response<http::string_body> response;
    std::shared_ptr<const WebConfig> config = std::make_shared<WebConfig>();
    unsigned served = 0;
    bool refused = false;
};

} // namespace

bool HttpServer::Impl::listen(const std::string &host, int port, std::string &error)
{
    beast::error_code failure;
    tcp::resolver resolver(loop);
    const tcp::resolver::results_type found
        = resolver.resolve(host, std::to_string(port),
                           tcp::resolver::passive | tcp::resolver::numeric_service, failure);
    if (failure || found.empty()) {
        error = failure ? failure.message() : std::string("no such address");
        return false;
    }
    const tcp::endpoint endpoint = found.begin()->endpoint();
    // SO_REUSEADDR alone, for a restart while old connections linger in
    // TIME_WAIT; with SO_REUSEPORT a second exporter would bind the same port
    // and the kernel would hand each scrape to either.
    acceptor.open(endpoint.protocol(), failure);
    if (!failure)
        acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
    if (!failure)
        acceptor.bind(endpoint, failure);
    if (!failure)
        acceptor.listen(net::socket_base::max_listen_connections, failure);
    if (failure) {
        error = failure.message();
        beast::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    return true;
}

void HttpServer::Impl::run()
{
    stopSignals.async_wait([this](const beast::error_code &error, int) {
        if (!error)
            stop();
    });
    awaitReload();
    accept();
    readOn();
    loop.run();
    // A scrape under way finishes (its answer goes nowhere); none starts.
    workers.stop();
    checkers.stop();
    reader.stop();
    workers.join();
    // A bcrypt check cannot be interrupted and may take seconds, and so may
    // reading a large configuration: a stop waits for neither.
    if (checkRunning || readingWebConfig) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    checkers.join();
    reader.join();
}

HttpServer::Impl::Queued HttpServer::Impl::queueCheck(const std::shared_ptr<Connection> &connection,
                                                      std::function<void()> start,
                                                      std::function<void()> refuse)
{
    std::deque<PendingCheck> &own = pendingChecks[connection->group];
    forgetDropped(own);
    if (own.size() >= limits.maxQueuedChecksPerAddress)
        return Queued::AddressFull;
    if (pendingCount >= limits.maxQueuedChecks) {
        for (auto &entry : pendingChecks)
            forgetDropped(entry.second);
        if (pendingCount >= limits.maxQueuedChecks && !takePlaceFor(connection->group, own.size()))
            return Queued::Full;
    }
    own.push_back({connection, std::move(start), std::move(refuse)});
    ++pendingCount;
    nextCheck();
    return Queued::Yes;
}

// The newest check of the address holding the most goes, if that address
// holds more than one over what the asking one will: so places are shared
// out evenly among the addresses that ask, and two addresses never take a
// place from each other in turn.
bool HttpServer::Impl::takePlaceFor(const std::string &group, std::size_t held)
{
    auto most = pendingChecks.end();
    for (auto it = pendingChecks.begin(); it != pendingChecks.end(); ++it) {
        if (it->first != group
            && (most == pendingChecks.end() || it->second.size() > most->second.size()))
            most = it;
    }
    if (most == pendingChecks.end() || most->second.size() <= held + 1)
        return false;
    PendingCheck taken = std::move(most->second.back());
    most->second.pop_back();
    --pendingCount;
    taken.refuse();
    return true;
}

void HttpServer::Impl::forgetDropped(std::deque<PendingCheck> &queue)
{
    for (auto it = queue.begin(); it != queue.end();) {
        if (it->connection->closing) {
            it = queue.erase(it);
            --pendingCount;
        } else {
            ++it;
        }
    }
}

void HttpServer::Impl::checkDone(const std::string &group, bool good)
{
    if (!good)
        failedChecks.count(group, Clock::now());
    checkRunning = false;
    nextCheck();
}

void HttpServer::Impl::nextCheck()
{
    while (!checkRunning && !stopping && pendingCount > 0) {
        // The next address after the last one served, round the map; first
        // among those with no failed check in the last minute. A scraper
        // whose password is not cached yet (after a restart or a change)
        // then waits for the check under way, not for a turn of every
        // address sending wrong passwords.
        const Clock::time_point recently = Clock::now() - std::chrono::minutes(1);
        auto turn = pendingChecks.end();
        auto candidate = pendingChecks.upper_bound(lastChecked);
        for (std::size_t i = 0; i < pendingChecks.size(); ++i, ++candidate) {
            if (candidate == pendingChecks.end())
                candidate = pendingChecks.begin();
            if (!candidate->second.empty() && !failedChecks.seenSince(candidate->first, recently)) {
                turn = candidate;
                break;
            }
        }
        if (turn == pendingChecks.end())
            turn = pendingChecks.upper_bound(lastChecked);
        if (turn == pendingChecks.end())
            turn = pendingChecks.begin();
        std::deque<PendingCheck> &queue = turn->second;
        if (queue.empty()) {
            lastChecked = turn->first;
            pendingChecks.erase(turn);
            continue;
        }
        PendingCheck check = std::move(queue.front());
        queue.pop_front();
        --pendingCount;
        lastChecked = turn->first;
        if (queue.empty())
            pendingChecks.erase(turn);
        if (check.connection->closing)
            continue;
        checkRunning = true;
        check.start();
    }
}

void HttpServer::Impl::noteAuthFailure(const std::string &address)
{
    if (const std::uint64_t times = authTally.count(address, Clock::now())) {
        std::fprintf(stderr,
                     "quillrun-exporter: authentication failed for %s: %llu %s in the last "
                     "minute\n",
                     address.c_str(), static_cast<unsigned long long>(times),
                     times == 1 ? "time" : "times");
        std::fflush(stderr);
    }
}

void HttpServer::Impl::noteHandshakeFailure(const std::string &address, const std::string &reason)
{
    if (const std::uint64_t times = handshakeTally.count(address, Clock::now())) {
        std::fprintf(stderr,
                     "quillrun-exporter: TLS handshake with %s failed: %s (%llu %s in the last "
                     "minute)\n",
                     address.c_str(), reason.c_str(), static_cast<unsigned long long>(times),
                     times == 1 ? "time" : "times");
        std::fflush(stderr);
    }
}

void HttpServer::Impl::awaitReload()
{
    reloadSignals.async_wait([this](const beast::error_code &error, int) {
        if (error || stopping)
            return;
        lookAtWebConfig(true);
        awaitReload();
    });
}

void HttpServer::Impl::lookAtWebConfig(bool hangup)
{
    if (!web.watching()) {
        if (hangup) {
            std::fprintf(stderr, "quillrun-exporter: SIGHUP: no web configuration to read\n");
            std::fflush(stderr);
        }
        return;
    }
    if (readingWebConfig) {
        hangupWaiting = hangupWaiting || hangup;
        return;
    }
    if (!hangup && !web.changed())
        return;
    readingWebConfig = true;
    net::post(reader, [this, hangup] {
        auto reading = std::make_shared<WebConfigWatcher::Reading>(web.read());
        net::post(loop, [this, hangup, reading = std::move(reading)] {
            readingWebConfig = false;
            std::string error;
            const void *const before = web.state().tls.get();
            const bool taken = web.take(std::move(*reading), error);
            if (taken && web.state().tls.get() != before)
                endConnectionsOfOldTls();
            if (hangup) {
                if (taken)
                    std::fprintf(stderr,
                                 "quillrun-exporter: SIGHUP: read the web configuration %s again\n",
                                 web.file().c_str());
                else
                    std::fprintf(stderr,
                                 "quillrun-exporter: SIGHUP: %s; the last good web configuration "
                                 "stays in force\n",
                                 error.c_str());
                std::fflush(stderr);
            } else if (!taken) {
                web.complain(error);
            }
            if (hangupWaiting) {
                hangupWaiting = false;
                lookAtWebConfig(true);
            }
        });
    });
}

void HttpServer::Impl::endConnectionsOfOldTls()
{
    // Only those waiting for a request that has not begun: the client
    // sends it again on a new connection, as HTTP clients do when a
    // kept-alive connection closes before an answer. The others are closed
    // after their current answer (see Session::write).
    const void *const current = web.state().tls.get();
    for (Connection *connection : connections) {
        if (!connection->closing && connection->idle && connection->tlsContext != current)
            connection->drop();
    }
}

void HttpServer::Impl::accept()
{
    acceptor.async_accept([this](const beast::error_code &error, tcp::socket socket) {
        if (stopping || error == net::error::operation_aborted)
            return;
        if (error) {
            // Out of descriptors, most likely: try again shortly, not at once
            // and forever.
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](const beast::error_code &waitError) {
                if (!waitError && !stopping)
                    accept();
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

void HttpServer::Impl::admit(tcp::socket socket)
{
    beast::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    if (error)
        return;
    std::string address = remote.address().to_string();
    const std::string group = addressGroup(address);
    if (!makeRoom(group))
        return;
    socket.set_option(tcp::no_delay(true), error);
    lookAtWebConfig(false);
    if (tls)
        limitHandshakes(group);
    if (tls)
        std::make_shared<Session<TlsStream>>(*this, std::move(socket), std::move(address),
                                             web.state().tls)
            ->start();
    else
        std::make_shared<Session<beast::tcp_stream>>(*this, std::move(socket), std::move(address),
                                                     nullptr)
            ->start();
}

bool HttpServer::Impl::makeRoom(const std::string &group)
{
    std::map<std::string, std::size_t> perAddress;
    std::size_t total = 0;
    for (const Connection *connection : connections) {
        if (!connection->closing) {
            ++perAddress[connection->group];
            ++total;
        }
    }
    if (perAddress[group] >= limits.maxConnectionsPerAddress)
        return dropOldestWaiting(&group);
    if (total < limits.maxConnections)
        return true;
    const auto crowded
        = std::max_element(perAddress.begin(), perAddress.end(),
                           [](const auto &a, const auto &b) { return a.second < b.second; });
    return dropOldestWaiting(&crowded->first) || dropOldestWaiting(nullptr);
}

// A hello costs nothing to send and a key exchange and a signature to
// answer: the address's oldest handshake under way goes before a new one
// starts, so that one address never has the loop compute more than a few.
void HttpServer::Impl::limitHandshakes(const std::string &group)
{
    Connection *oldest = nullptr;
    std::size_t underWay = 0;
    for (Connection *connection : connections) {
        if (connection->closing || !connection->handshaking || connection->group != group)
            continue;
        ++underWay;
        if (!oldest || connection->waitingSince < oldest->waitingSince)
            oldest = connection;
    }
    if (oldest && underWay >= limits.maxHandshakesPerAddress)
        oldest->drop();
}

bool HttpServer::Impl::dropOldestWaiting(const std::string *group)
{
    // Those waiting for a password check first, then the longest waiting.
    const auto before = [](const Connection *a, const Connection *b) {
        if (a->awaitingCheck != b->awaitingCheck)
            return a->awaitingCheck;
        return a->waitingSince < b->waitingSince;
    };
    Connection *oldest = nullptr;
    for (Connection *connection : connections) {
        if (connection->closing || !connection->waiting || (group && connection->group != *group))
            continue;
        if (!oldest || before(connection, oldest))
            oldest = connection;
    }
    if (!oldest)
        return false;
    oldest->drop();
    return true;
}

void HttpServer::Impl::stop()
{
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    reloadSignals.cancel();
    for (Connection *connection : connections)
        connection->drop();
    loop.stop();
}

HttpServer::HttpServer(LogMetrics &metrics, const HttpLimits &limits)
    : impl(std::make_unique<Impl>(metrics, limits))
{
}

HttpServer::~HttpServer() = default;

bool HttpServer::configure(const std::string &webConfigFile, std::string &error)
{
    if (!impl->web.start(webConfigFile, error))
        return false;
    impl->tls = impl->web.state().config->tls;
    return true;
}

bool HttpServer::usesTls() const
{
    return impl->tls;
}

bool HttpServer::listen(const std::string &host, int port, std::string &error)
{
    return impl->listen(host, port, error);
}

int HttpServer::port() const
{
    beast::error_code error;
    const tcp::endpoint local = impl->acceptor.local_endpoint(error);
    return error ? -1 : local.port();
}

void HttpServer::run()
{
    impl->run();
}
