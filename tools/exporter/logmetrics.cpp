#include "logmetrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The model answers "could not open" on standard output and keeps its state,
// and a refresh of an unreadable log just returns false, so neither tells
// whether the log is there. Asking first also keeps a missing log from
// printing a line on every scrape. Non-blocking, as the model opens it, so a
// FIFO in its place does not hang the server.
bool readableLog(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status
    {
    };
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular;
}

} // namespace

LogMetrics::LogMetrics(std::string logPath, std::int64_t seatsLimit)
    : logPath(std::move(logPath))
    , seatsLimit(seatsLimit)
{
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

bool LogMetrics::updateLocked()
{
    if (!readableLog(logPath)) {
        logUp = false;
        return false;
    }
    // Until the first successful load the model has no path to refresh.
    if (model.path() != logPath) {
        model.load(logPath);
        logUp = model.path() == logPath;
    } else {
        model.refresh();
        logUp = true;
    }
    return logUp;
}

MetricsValues LogMetrics::valuesLocked() const
{
    MetricsValues values;
    values.logUp = logUp;
    values.clients = model.latestUsers();
    values.seatsLimit = seatsLimit;
    values.lastEvent = model.latestTime();
    values.snapshots = model.snapshotCount();
    return values;
}
