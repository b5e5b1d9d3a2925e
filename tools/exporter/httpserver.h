#ifndef QUILLRUN_HTTPSERVER_H
#define QUILLRUN_HTTPSERVER_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class LogMetrics;

// What one client may cost the server. Every connection is bounded in time
// (a deadline for the whole of each request, from the moment the server waits
// for it to its last byte, and again for writing the answer) and in memory
// (the header and body limits); the connection limits bound how many there
// are. A client over a limit is dropped, never waited for.
struct HttpLimits
{
    std::chrono::milliseconds requestTimeout {5000};
    // How long a kept-alive connection may wait for its next request to
    // start; as long as HTTP clients commonly keep an idle connection.
    std::chrono::milliseconds idleTimeout {90000};
    std::size_t headerLimit = 16 * 1024;
    // Nothing served takes a body.
    std::size_t bodyLimit = 4096;
    std::size_t maxConnections = 256;
    std::size_t maxConnectionsPerAddress = 32;
    // TLS handshakes under way from one address: each costs the event loop
    // a key exchange and a signature, which a client can ask for without
    // computing anything itself. Past this, the address's oldest goes.
    std::size_t maxHandshakesPerAddress = 4;
    unsigned maxRequestsPerConnection = 100;
    // Password checks waiting for bcrypt, in all and from one address; past
    // these the newest is answered 503 or 429 with Retry-After, unless it
    // can take the place of the newest check of the address holding the
    // most (see HttpServer).
    std::size_t maxQueuedChecks = 64;
    std::size_t maxQueuedChecksPerAddress = 4;
};

// The exporter's HTTP server: GET (and HEAD) of / and /metrics.
//
// One thread runs an event loop that owns every connection, so a client that
// sends slowly or not at all costs a socket and a few kilobytes, never a
// thread. Scrapes run on a worker thread of their own, so that reading a log
// (which can take a fraction of a second after a rotation) never holds up the
// loop: accepting, deadlines and other clients go on meanwhile.
//
// At a connection limit, the connection that has waited longest for a
// request is dropped to make room: first among those of the same address,
// else among those of the address holding the most, and those waiting for a
// password check before any other. A client that opens connections by the
// hundred thus only ever drops its own, while a scraper that connects now is
// served.
//
// Passwords are checked with bcrypt on a thread of their own, one at a time,
// taken from the addresses in turn from a bounded queue: credentials already
// checked are answered at once from the cache, never behind that queue, so
// a flood of wrong passwords costs a scraper nothing. When the queue is
// full, an address holding fewer checks than another takes a place from it
// (its newest, answered 503): a few addresses sending new wrong passwords
// cannot keep a scraper whose password is not checked yet (after a restart
// or a change of password) out of the queue; and addresses without a failed
// check in the last minute take their turns before those with one, so the
// scraper waits for the check under way rather than a turn of every address
// sending wrong passwords.
//
// Over TLS, each address has a few handshakes under way at most, and the
// key exchange groups exclude the finite-field ones unless configured (see
// WebConfig): a handshake costs the loop at most a few milliseconds, and a
// flood of hellos from one address holds it up by a few of them at a time.
//
// Addresses here are IPv4 addresses and IPv6 /64s (see addressGroup).
//
// A configuration read again with another TLS context (new certificates, a
// new CA for client certificates) ends the kept-alive connections made with
// the old one: those waiting for their next request at once, the others
// after their current answer.
class HttpServer
{
public:
    HttpServer(LogMetrics &metrics, const HttpLimits &limits);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Takes TLS and users from a web configuration file (see WebConfig),
    // read again as it changes; none given, plain HTTP for everyone. False
    // with a message naming the file and what is wrong in it.
    bool configure(const std::string &webConfigFile, std::string &error);
    bool usesTls() const;

    // Binds host:port (port 0: one the system picks); false with the reason
    // in error.
    bool listen(const std::string &host, int port, std::string &error);
    int port() const;

    // Serves until SIGINT or SIGTERM; open connections are closed then,
    // whatever they were doing, and a password check under way is not
    // waited for. SIGHUP reads the web configuration again.
    void run();

    // Opaque: keeps Boost out of this header.
    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

#endif // QUILLRUN_HTTPSERVER_H
