#ifndef QUILLRUN_LOGMETRICS_H
#define QUILLRUN_LOGMETRICS_H

#include "latestusage.h"
#include "logfollower.h"
#include "metricsformat.h"

#include <chrono>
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
class LogMetrics
{
public:
    using Clock = std::chrono::steady_clock;

    LogMetrics(std::string logPath, std::int64_t seatsLimit);

    // Reads the log, or what it gained since the last read; false when it
    // cannot be read now (missing, not a regular file, no permission), which
    // leaves the history as it was, and error() tells why.
    bool update();
    MetricsValues values() const;
    std::string error() const;
    // Whether the last read left an unfinished last line waiting.
    bool holdsUnfinishedLine() const;

    // The exposition text, refreshed first unless the last refresh started
    // less than a second before now.
    std::string scrape(Clock::time_point now = Clock::now());

private:
    bool updateLocked();
    MetricsValues valuesLocked() const;

    mutable std::mutex mutex;
    LatestUsage latest;
    LogFollower follower {latest};
    const std::string logPath;
    const std::int64_t seatsLimit;
    bool logUp = false;
    std::string lastError;
    time_t modified = -1;
    bool scraped = false;
    Clock::time_point lastRefresh;
    std::string text;
};

#endif // QUILLRUN_LOGMETRICS_H
