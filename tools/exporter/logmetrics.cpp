#include "logmetrics.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The model answers "could not open" on standard output and keeps its state,
// and a refresh of an unreadable log just returns false, so neither tells
// whether the log is there. Asking first also keeps a missing log from
// printing a line on every scrape. Non-blocking, as the model opens it, so a
// FIFO in its place does not hang the server.
bool readableLog(const std::string &path, time_t &modified, std::string &error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat status
    {
    };
    bool readable = false;
    if (::fstat(fd, &status) != 0)
        error = std::strerror(errno);
    else if (S_ISDIR(status.st_mode))
        error = std::strerror(EISDIR);
    else if (!S_ISREG(status.st_mode))
        error = "not a regular file";
    else
        readable = true;
    ::close(fd);
    if (readable)
        modified = status.st_mtime;
    return readable;
}

} // namespace

LogMetrics::LogMetrics(std::string logPath, std::int64_t seatsLimit)
    : logPath(std::move(logPath))
    , seatsLimit(seatsLimit)
{
    model.setHoldUnfinishedLine(true);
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
    return model.holdsUnfinishedLine();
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
    time_t seenModified = -1;
    if (!readableLog(logPath, seenModified, lastError)) {
        logUp = false;
        return false;
    }
    // Until the first successful load the model has no path to refresh.
    if (model.path() != logPath) {
        model.load(logPath);
        logUp = model.path() == logPath;
        if (!logUp)
            lastError = "cannot be opened";
    } else {
        model.refresh();
        logUp = true;
    }
    if (logUp) {
        lastError.clear();
        modified = seenModified;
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
    values.modified = modified;
    return values;
}
