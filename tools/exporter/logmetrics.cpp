#include "logmetrics.h"

#include "linesplitter.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr std::int64_t minimumRead = 2 * std::int64_t(LineSplitter::longestLine);

} // namespace

LogMetrics::LogMetrics(std::string logPath, std::int64_t seatsLimit)
    : logPath(std::move(logPath))
{
    follower.setStartAtLastServerStart(true);
    // Looking back is not stopped by the read budget: at most a few tenths
    // of a second of it, then the log is read whole, a budget at a time.
    follower.setServerStartReach(std::int64_t(256) << 20);
    follower.setHoldUnfinishedLine(true);
    shown.seatsLimit = seatsLimit;
}

void LogMetrics::setClientLimit(std::size_t limit)
{
    std::lock_guard<std::mutex> lock(mutex);
    clientLimit = limit;
}

void LogMetrics::setReadBudget(std::chrono::milliseconds budget)
{
    std::lock_guard<std::mutex> lock(mutex);
    readBudget = budget;
}

bool LogMetrics::update()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The text kept for scrapes is that of an older state now.
    scraped = false;
    return updateLocked();
}

bool LogMetrics::caughtUp() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return caught;
}

MetricsValues LogMetrics::values() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return shown;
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
        text = MetricsFormat::text(shown);
        lastRefresh = now;
        scraped = true;
    }
    return text;
}

// A log that cannot be opened keeps the state as it was and tells why; it
// prints nothing, so a missing log costs no line per scrape.
bool LogMetrics::updateLocked()
{
    const Clock::time_point deadline = Clock::now() + readBudget;
    bool stopped = false;
    std::int64_t first = -1;
    follower.setReadProgress([&](std::int64_t read, std::int64_t size) {
        if (first < 0)
            first = read;
        // A stopped read goes on from the start of the line it stopped in, so
        // each reads past the longest line that is held whole: the next then
        // starts further on, even in a stretch of a sparse file without a
        // line feed.
        if (read >= size || read - first < minimumRead || Clock::now() < deadline)
            return true;
        stopped = true;
        return false;
    });
    // Until the first successful load there is no file to follow; after a
    // read error, what the follower holds stops where the error was.
    const LogFollower::Result read
        = follower.path() == logPath && !readFailed ? follower.refresh() : follower.load(logPath);
    follower.setReadProgress({});
    if (read.status == LogFollower::Status::CannotOpen) {
        shown.logUp = false;
        lastError = read.reason;
        return false;
    }
    if (follower.readError() != 0) {
        shown.logUp = false;
        lastError = std::strerror(follower.readError());
        readFailed = true;
        caught = false;
        return false;
    }
    readFailed = false;
    shown.logUp = true;
    lastError.clear();
    caught = !stopped;
    if (caught && read.status == LogFollower::Status::Read)
        takeState();
    // Nothing read to the end yet: a count of 0 would be a false reading.
    shown.seatsKnown = stateTaken || caught;
    return true;
}

// The follower's state becomes what is served, with the clients past the
// limit summed up.
void LogMetrics::takeState()
{
    // Pointers into the follower's own names: of many clients, only those
    // kept are copied.
    std::vector<std::pair<const std::string *, int>> all;
    latest.forEachLatestUser(
        [&all](const std::string &name, int count) { all.emplace_back(&name, count); });
    const std::size_t held = all.size();
    shown.otherClients = 0;
    shown.otherSeats = 0;
    if (all.size() > clientLimit) {
        // Those holding the most first, then by name, so that the same state
        // always lists the same clients.
        const auto before = [](const std::pair<const std::string *, int> &a,
                               const std::pair<const std::string *, int> &b) {
            return a.second != b.second ? a.second > b.second : *a.first < *b.first;
        };
        std::nth_element(all.begin(), all.begin() + std::ptrdiff_t(clientLimit), all.end(), before);
        shown.otherClients = all.size() - clientLimit;
        for (std::size_t i = clientLimit; i < all.size(); ++i)
            shown.otherSeats += all[i].second;
        all.resize(clientLimit);
    }
    UserCounts clients;
    clients.reserve(all.size());
    for (const auto &client : all)
        clients.emplace(*client.first, client.second);
    std::vector<std::pair<const std::string *, int>>().swap(all);
    shown.clients = std::move(clients);
    shown.lastEvent = latest.latestTime();
    shown.snapshots = latest.snapshotsSinceStart();
    shown.modified = time_t(follower.modificationTime() / 1000000000);
#ifdef __GLIBC__
    // Freed blocks of a large state stay with the allocator, which hands
    // back only the top of its heap; a log back down to a few clients then
    // held a hundred megabytes for good.
    if (held * 4 < heldClients)
        malloc_trim(0);
#endif
    heldClients = held;
    stateTaken = true;
}
