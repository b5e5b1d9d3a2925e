#include "logmetrics.h"

LogMetrics::LogMetrics(std::string logPath, std::int64_t seatsLimit)
    : logPath(std::move(logPath))
    , seatsLimit(seatsLimit)
{
    follower.setStartAtLastServerStart(true);
    follower.setHoldUnfinishedLine(true);
}

bool LogMetrics::update()
{
    std::lock_guard<std::mutex> lock(mutex);
    return updateLocked();
}

MetricsValues LogMetrics::values() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return valuesLocked();
}

std::string LogMetrics::error() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastError;
}

bool LogMetrics::holdsUnfinishedLine() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return follower.holdsUnfinishedLine();
}

std::string LogMetrics::scrape(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!scraped || now - lastRefresh >= std::chrono::seconds(1)) {
        updateLocked();
        text = MetricsFormat::text(valuesLocked());
        lastRefresh = now;
        scraped = true;
    }
    return text;
}

// A log that cannot be opened keeps the state as it was and tells why; it
// prints nothing, so a missing log costs no line per scrape.
bool LogMetrics::updateLocked()
{
    // Until the first successful load there is no file to follow.
    const LogFollower::Result read
        = follower.path() == logPath ? follower.refresh() : follower.load(logPath);
    logUp = read.status != LogFollower::Status::CannotOpen;
    if (!logUp) {
        lastError = read.reason;
        return false;
    }
    lastError.clear();
    modified = time_t(follower.modificationTime() / 1000000000);
    return true;
}

MetricsValues LogMetrics::valuesLocked() const
{
    MetricsValues values;
    values.logUp = logUp;
    values.clients = latest.latestUsers();
    values.seatsLimit = seatsLimit;
    values.lastEvent = latest.latestTime();
    values.snapshots = latest.snapshotsSinceStart();
    values.modified = modified;
    return values;
}
