#ifndef QUILLRUN_LOGMETRICS_H
#define QUILLRUN_LOGMETRICS_H

#include "latestusage.h"
#include "logfollower.h"
#include "metricsformat.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

// The metrics of one followed log, shared by every connection of the server.
//
// Only lines that end in a line feed count: a line the server is still
// writing would otherwise show up as a client named after its first half,
// a series Prometheus keeps for minutes. Such a line waits until it is
// finished, or until a refresh finds the file unchanged since the last.
//
// Only the state at the log's newest moment is kept, read from the last
// server start on: the exporter's memory is that of the clients, not of the
// log, and the first answer on a log of years takes a read of its last
// weeks.
//
// A scrape brings the model up to date first, but no more than once a second:
// scrapes that arrive while one refreshes wait for it and take its text, so a
// burst of them costs one refresh. The state and its follower are not
// thread-safe, so everything that touches them runs under the one lock.
//
// What is served is the state of the last read that reached the end of the
// log without an error. One refresh reads for at most the read budget: a
// huge log, or one made sparse by a copytruncate under a writer that does
// not append, is read over several refreshes, each going on from where the
// last stopped, and the last whole state is served meanwhile. A read that
// fails part way (EIO) says quillrun_log_up 0, keeps that state and reads
// the log whole at the next refresh.
//
// At most a set number of clients are served one series each: those holding
// the most seats. The rest are summed into one series and counted, so that
// a log of hundreds of thousands of clients costs each scrape neither
// megabytes nor seconds. Memory freed when the log shrinks back to a few
// clients is handed back to the system.
class LogMetrics
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t defaultClientLimit = 10000;
    static constexpr std::chrono::milliseconds defaultReadBudget {500};

    LogMetrics(std::string logPath, std::int64_t seatsLimit);

    void setClientLimit(std::size_t limit);
    void setReadBudget(std::chrono::milliseconds budget);

    // Reads the log, or what it gained since the last read, for at most the
    // read budget; false when it cannot be read now (missing, not a regular
    // file, no permission, a read error), which leaves what is served as it
    // was, and error() tells why.
    bool update();
    // Whether the last read reached the end of the log, so that what is
    // served is its state now.
    bool caughtUp() const;
    MetricsValues values() const;
    std::string error() const;
    // Whether the last read left an unfinished last line waiting.
    bool holdsUnfinishedLine() const;

    // The exposition text, refreshed first unless the last refresh started
    // less than a second before now.
    std::string scrape(Clock::time_point now = Clock::now());

private:
    bool updateLocked();
    void takeState();

    mutable std::mutex mutex;
    LatestUsage latest;
    LogFollower follower {latest};
    const std::string logPath;
    std::size_t clientLimit = defaultClientLimit;
    std::chrono::milliseconds readBudget = defaultReadBudget;
    // What is served; logUp is that of the last refresh.
    MetricsValues shown;
    bool caught = false;
    // Whether any read reached the end of the log.
    bool stateTaken = false;
    bool readFailed = false;
    std::size_t heldClients = 0;
    std::string lastError;
    bool scraped = false;
    Clock::time_point lastRefresh;
    std::string text;
};

#endif // QUILLRUN_LOGMETRICS_H
