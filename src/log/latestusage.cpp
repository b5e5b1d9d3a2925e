#include "latestusage.h"

#include "logfilebuffer.h"
#include "logline.h"
#include "usagemodel.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::uint32_t notOpen = ~std::uint32_t(0);

// A line as the reader takes it: without the CR of a CR LF line end, and
// not longer than the longest line it reads.
bool isServerStartLine(const char *begin, const char *end)
{
    if (end != begin && end[-1] == '\r')
        --end;
    return std::size_t(end - begin) <= UsageModel::longestLine
        && LogLine::isServerStart(begin, end);
}

} // namespace

LatestUsage::LatestUsage()
{
    clear();
}

void LatestUsage::clear()
{
    clients.clear();
    state = State();
    saved = State();
    tentative = false;
}

void LatestUsage::beginRun()
{
    tentative = false;
    closeAll();
    state.previous = -1;
    state.recorded = false;
    state.hasNewest = false;
}

void LatestUsage::addLine(const char *begin, const char *end, TimestampConverter &clock)
{
    LogLine line;
    if (!line.read(begin, end, clock, state.previous, clientScratch)
        || line.event == LogLine::Other)
        return;
    if (line.event == LogLine::Start) {
        closeAll();
        // A start that is the newest moment leaves nothing open at it or
        // after it: the clients before it need no number any more.
        if (!state.hasNewest || line.time >= state.newest) {
            if (!tentative)
                forgetClients();
            state.hasNewest = false;
        }
        state.snapshots = 0;
        record(line.time);
        return;
    }
    if (line.event == LogLine::Logoff) {
        const std::uint32_t id = clients.find(line.client);
        if (id != ClientRegistry::notFound && id < state.counts.size() && state.counts[id] > 0)
            applyChange(id, -1);
        if (state.recorded)
            record(line.time);
        return;
    }
    const std::uint32_t id = clients.intern(line.client);
    if (id >= state.counts.size()) {
        state.counts.resize(id + 1, 0);
        state.openIndex.resize(id + 1, notOpen);
        state.behind.resize(id + 1, 0);
        state.listed.resize(id + 1, 0);
    }
    applyChange(id, 1);
    record(line.time);
}

void LatestUsage::addTentativeLine(const char *begin, const char *end, TimestampConverter &clock)
{
    saved = state;
    tentative = true;
    addLine(begin, end, clock);
}

void LatestUsage::withdrawTentative()
{
    if (!tentative)
        return;
    state = saved;
    saved = State();
    tentative = false;
}

void LatestUsage::applyChange(std::uint32_t client, std::int32_t delta)
{
    std::int32_t &count = state.counts[client];
    const bool wasOpen = count > 0;
    count += delta;
    if (!wasOpen && count > 0) {
        state.openIndex[client] = static_cast<std::uint32_t>(state.open.size());
        state.open.push_back(client);
    } else if (wasOpen && count <= 0) {
        const std::uint32_t index = state.openIndex[client];
        const std::uint32_t moved = state.open.back();
        state.open[index] = moved;
        state.openIndex[moved] = index;
        state.open.pop_back();
        state.openIndex[client] = notOpen;
    }
    if (!state.listed[client]) {
        state.listed[client] = 1;
        state.behindClients.push_back(client);
    }
    state.behind[client] += delta;
}

void LatestUsage::closeAll()
{
    while (!state.open.empty()) {
        const std::uint32_t id = state.open.back();
        applyChange(id, -state.counts[id]);
    }
}

void LatestUsage::record(time_t time)
{
    state.recorded = true;
    if (time == -1)
        ++state.unreadableDates;
    // Of several lines of one second the last in the file wins, as in the
    // history; an older second leaves the newest as it was.
    if (state.hasNewest && time < state.newest)
        return;
    if (!state.hasNewest || time > state.newest)
        ++state.snapshots;
    state.hasNewest = true;
    state.newest = time;
    for (std::uint32_t client : state.behindClients) {
        state.behind[client] = 0;
        state.listed[client] = 0;
    }
    state.behindClients.clear();
}

void LatestUsage::forgetClients()
{
    clients.clear();
    state.counts.clear();
    state.open.clear();
    state.openIndex.clear();
    state.behind.clear();
    state.behindClients.clear();
    state.listed.clear();
}

UserCounts LatestUsage::latestUsers() const
{
    UserCounts users;
    if (!state.hasNewest)
        return users;
    for (std::uint32_t client : state.open) {
        const std::int32_t count = state.counts[client] - state.behind[client];
        if (count > 0)
            users.emplace(clients.name(client), count);
    }
    // Clients that held logons at the newest moment and none now.
    for (std::uint32_t client : state.behindClients) {
        const std::int32_t count = state.counts[client] - state.behind[client];
        if (state.counts[client] <= 0 && count > 0)
            users.emplace(clients.name(client), count);
    }
    return users;
}

std::int64_t LatestUsage::lastServerStart(LogFileBuffer &file)
{
    constexpr std::size_t blockSize = 64 * 1024;
    std::string block(blockSize, '\0');
    // The part of the line being put together that lay in later blocks.
    std::string carry;
    bool haveLineEnd = false;
    bool tooLong = false;
    std::int64_t position = file.size();
    while (position > 0) {
        const std::size_t size = std::size_t(std::min<std::int64_t>(blockSize, position));
        const std::int64_t start = position - std::int64_t(size);
        if (file.readAt(start, &block[0], size) != size)
            return 0;
        const char *begin = block.data();
        const char *end = begin + size;
        while (const auto *lineEnd
               = static_cast<const char *>(::memrchr(begin, '\n', std::size_t(end - begin)))) {
            // The bytes after the last line feed are a line not finished yet.
            if (haveLineEnd && !tooLong) {
                if (carry.empty()) {
                    if (isServerStartLine(lineEnd + 1, end))
                        return start + (lineEnd + 1 - begin);
                } else {
                    std::string line(lineEnd + 1, end);
                    line += carry;
                    if (isServerStartLine(line.data(), line.data() + line.size()))
                        return start + (lineEnd + 1 - begin);
                }
            }
            haveLineEnd = true;
            tooLong = false;
            carry.clear();
            end = lineEnd;
        }
        if (haveLineEnd && !tooLong) {
            if (carry.size() + std::size_t(end - begin) > UsageModel::longestLine + 1) {
                tooLong = true;
                std::string().swap(carry);
            } else {
                carry.insert(0, begin, std::size_t(end - begin));
            }
        }
        position = start;
    }
    return 0;
}
