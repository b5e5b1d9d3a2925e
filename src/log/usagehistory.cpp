#include "usagehistory.h"

#include "hugepages.h"

#include "timestampconverter.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Changes between two full tables; a table is never stored more often than
// the open logons it holds, so tables cost no more than the changes.
constexpr std::size_t checkpointInterval = 1024;
constexpr std::uint32_t notOpen = ~std::uint32_t(0);

const std::string_view startText = "Start Brennmoor server ";
const std::string_view logonText = "Client logon ";
const std::string_view logonTextLeadingBlank = " Client logon";
const std::string_view logoffText = "Client logoff/disconnect ";
const std::string_view uncountedClient = "0.0.0.0";

enum class Event { Other, Start, Logon, Logoff };

bool equals(const char *text, std::size_t length, std::string_view expected)
{
    return length == expected.size() && std::memcmp(text, expected.data(), length) == 0;
}

Event classify(const char *text, std::size_t length)
{
    if (equals(text, length, logonText) || equals(text, length, logonTextLeadingBlank))
        return Event::Logon;
    if (equals(text, length, logoffText))
        return Event::Logoff;
    if (equals(text, length, startText))
        return Event::Start;
    return Event::Other;
}

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template<typename T> void release(std::vector<T> &items)
{
    std::vector<T>().swap(items);
}


} // namespace

UsageHistory::UsageHistory()
{
    clear();
}

void UsageHistory::clear()
{
    // A history is cleared to read another log, which may be far smaller.
    release(times);
    release(totals);
    release(positions);
    ordered = true;
    orderedBeforeRun = true;
    runStart = 0;
    release(late);
    release(changes);
    checkpointPositions.assign(1, 0);
    checkpointStarts.assign(1, 0);
    release(checkpointEntries);
    clients.clear();
    release(counts);
    release(open);
    release(openIndex);
    total = 0;
    previous = -1;
    recorded = false;
    unreadableDates = 0;
    tentative = Tentative();
    scratch.clear();
    release(scratch);
    release(touched);
}

void UsageHistory::reserve(std::size_t lines)
{
    times.reserve(lines);
    totals.reserve(lines);
    positions.reserve(lines);
    changes.reserve(lines);
    adviseHugePages(times);
    adviseHugePages(totals);
    adviseHugePages(positions);
    adviseHugePages(changes);
}

void UsageHistory::beginRun()
{
    tentative = Tentative();
    closeAll();
    previous = -1;
    recorded = false;
    runStart = times.size();
    orderedBeforeRun = ordered;
    late.clear();
}

void UsageHistory::addLine(const char *begin, const char *end, TimestampConverter &clock)
{
    // Pieces between commas, empty ones dropped; only the first four matter.
    const char *field[4];
    std::size_t length[4];
    int count = 0;
    const char *p = begin;
    // Fields are short: a plain scan beats a library call per field.
    while (count < 4) {
        const char *pieceEnd = p;
        while (pieceEnd != end && *pieceEnd != ',')
            ++pieceEnd;
        if (pieceEnd != p) {
            field[count] = p;
            length[count] = pieceEnd - p;
            ++count;
        }
        if (pieceEnd == end)
            break;
        p = pieceEnd + 1;
    }
    if (count < 4)
        return;

    // Every counted line's time stands as "the line before" for the next,
    // whatever its event.
    const time_t time = clock.convert(field[0], length[0], field[1], length[1], previous);
    if (time != -1)
        previous = time;

    const Event event = classify(field[2], length[2]);
    if (event == Event::Other)
        return;
    if (event == Event::Start) {
        closeAll();
        record(time);
        return;
    }

    // The server pads the client with a blank; only whitespace inside it
    // needs a copy.
    std::string_view client(field[3], length[3]);
    while (!client.empty() && isWhitespace(client.front()))
        client.remove_prefix(1);
    while (!client.empty() && isWhitespace(client.back()))
        client.remove_suffix(1);
    if (std::find_if(client.begin(), client.end(), isWhitespace) != client.end()) {
        clientScratch.clear();
        for (char c : client) {
            if (!isWhitespace(c))
                clientScratch += c;
        }
        client = clientScratch;
    }
    if (client == uncountedClient)
        return;
    const std::uint32_t id = clients.intern(client);
    if (id >= counts.size()) {
        counts.resize(id + 1, 0);
        openIndex.resize(id + 1, notOpen);
    }

    if (event == Event::Logon) {
        applyChange(id, 1);
        record(time);
    } else {
        if (counts[id] > 0)
            applyChange(id, -1);
        // Logoffs before anything was recorded leave no trace.
        if (recorded)
            record(time);
    }
}

void UsageHistory::finishRun()
{
    if (!late.empty())
        mergeLate();
    updateOrdered();
}

void UsageHistory::addTentativeLine(const char *begin, const char *end, TimestampConverter &clock)
{
    finishRun();
    tentative = Tentative();
    tentative.active = true;
    tentative.changeCount = changes.size();
    tentative.checkpointCount = checkpointPositions.size();
    tentative.checkpointEntryCount = checkpointEntries.size();
    tentative.previous = previous;
    tentative.recorded = recorded;
    tentative.unreadableDates = unreadableDates;
    addLine(begin, end, clock);
    updateOrdered();
}

void UsageHistory::withdrawTentative()
{
    if (!tentative.active)
        return;
    switch (tentative.placement) {
    case Tentative::None:
        break;
    case Tentative::Appended:
        times.pop_back();
        totals.pop_back();
        positions.pop_back();
        break;
    case Tentative::Replaced:
        setEntry(tentative.index, tentative.replaced);
        break;
    case Tentative::Inserted:
        times.erase(times.begin() + tentative.index);
        totals.erase(totals.begin() + tentative.index);
        positions.erase(positions.begin() + tentative.index);
        break;
    }
    for (std::size_t i = changes.size(); i-- > tentative.changeCount;) {
        const Change &change = changes[i];
        setCount(change.client, counts[change.client] - change.delta);
        total -= change.delta;
    }
    changes.resize(tentative.changeCount);
    checkpointPositions.resize(tentative.checkpointCount);
    checkpointStarts.resize(tentative.checkpointCount);
    checkpointEntries.resize(tentative.checkpointEntryCount);
    previous = tentative.previous;
    recorded = tentative.recorded;
    unreadableDates = tentative.unreadableDates;
    tentative = Tentative();
    updateOrdered();
}

void UsageHistory::applyChange(std::uint32_t client, std::int32_t delta)
{
    setCount(client, counts[client] + delta);
    total += delta;
    changes.push_back({client, delta});
    const std::size_t since = changes.size() - checkpointPositions.back();
    if (since >= std::max(checkpointInterval, open.size())) {
        checkpointPositions.push_back(changes.size());
        checkpointStarts.push_back(checkpointEntries.size());
        for (std::uint32_t id : open)
            checkpointEntries.push_back({id, counts[id]});
    }
}

void UsageHistory::setCount(std::uint32_t client, std::int32_t count)
{
    const bool wasOpen = counts[client] > 0;
    counts[client] = count;
    if (!wasOpen && count > 0) {
        openIndex[client] = static_cast<std::uint32_t>(open.size());
        open.push_back(client);
    } else if (wasOpen && count <= 0) {
        const std::uint32_t index = openIndex[client];
        const std::uint32_t moved = open.back();
        open[index] = moved;
        openIndex[moved] = index;
        open.pop_back();
        openIndex[client] = notOpen;
    }
}

void UsageHistory::closeAll()
{
    while (!open.empty()) {
        const std::uint32_t id = open.back();
        applyChange(id, -counts[id]);
    }
}

void UsageHistory::record(time_t time)
{
    recorded = true;
    if (time == -1)
        ++unreadableDates;
    const Entry entry {time, changes.size(), total};
    const std::size_t count = times.size();
    if (count == runStart || time > times.back()) {
        if (tentative.active)
            tentative.placement = Tentative::Appended;
        times.push_back(time);
        totals.push_back(total);
        positions.push_back(entry.position);
    } else if (time == times.back()) {
        if (tentative.active) {
            tentative.placement = Tentative::Replaced;
            tentative.index = count - 1;
            tentative.replaced = {times.back(), positions.back(), totals.back()};
        }
        setEntry(count - 1, entry);
    } else if (tentative.active) {
        placeTentative(entry);
    } else {
        late.push_back(entry);
    }
}

void UsageHistory::placeTentative(const Entry &entry)
{
    const auto first = times.begin() + runStart;
    const std::size_t index = std::lower_bound(first, times.end(), entry.time) - times.begin();
    tentative.index = index;
    if (times[index] == entry.time) {
        tentative.placement = Tentative::Replaced;
        tentative.replaced = {times[index], positions[index], totals[index]};
        setEntry(index, entry);
        return;
    }
    tentative.placement = Tentative::Inserted;
    times.insert(times.begin() + index, entry.time);
    totals.insert(totals.begin() + index, entry.total);
    positions.insert(positions.begin() + index, entry.position);
}

// Merges in place from the back, so a log with lines out of order needs no
// second copy of its snapshots.
void UsageHistory::mergeLate()
{
    // Of several lines of one second the last in the file wins.
    std::stable_sort(late.begin(), late.end(),
                     [](const Entry &a, const Entry &b) { return a.time < b.time; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < late.size(); ++i) {
        if (kept > 0 && late[kept - 1].time == late[i].time)
            late[kept - 1] = late[i];
        else
            late[kept++] = late[i];
    }
    late.resize(kept);

    const auto first = times.begin() + runStart;
    std::size_t added = 0;
    for (const Entry &entry : late) {
        const auto found = std::lower_bound(first, times.end(), entry.time);
        if (found == times.end() || *found != entry.time)
            ++added;
    }
    const std::size_t oldSize = times.size();
    times.resize(oldSize + added);
    totals.resize(oldSize + added);
    positions.resize(oldSize + added);

    std::size_t read = oldSize;
    std::size_t write = oldSize + added;
    std::size_t pending = late.size();
    while (pending > 0) {
        const Entry &entry = late[pending - 1];
        if (read > runStart && times[read - 1] > entry.time) {
            --read;
            --write;
            times[write] = times[read];
            totals[write] = totals[read];
            positions[write] = positions[read];
            continue;
        }
        // A late line of a second already recorded comes after it in the
        // file and replaces it.
        if (read > runStart && times[read - 1] == entry.time)
            --read;
        --write;
        setEntry(write, entry);
        --pending;
    }
    late.clear();
}

void UsageHistory::updateOrdered()
{
    ordered = orderedBeforeRun
        && (runStart == 0 || runStart == times.size() || times[runStart - 1] < times[runStart]);
}

void UsageHistory::setEntry(std::size_t index, const Entry &entry)
{
    times[index] = entry.time;
    totals[index] = entry.total;
    positions[index] = entry.position;
}

std::size_t UsageHistory::lowerBound(time_t t) const
{
    return std::lower_bound(times.begin(), times.end(), t) - times.begin();
}

std::uint64_t UsageHistory::tableBefore(std::uint64_t position, const Change *&begin,
                                        const Change *&end) const
{
    const std::size_t checkpoint
        = std::upper_bound(checkpointPositions.begin(), checkpointPositions.end(), position)
        - checkpointPositions.begin() - 1;
    const std::size_t entriesEnd = checkpoint + 1 < checkpointStarts.size()
        ? checkpointStarts[checkpoint + 1]
        : checkpointEntries.size();
    begin = checkpointEntries.data() + checkpointStarts[checkpoint];
    end = checkpointEntries.data() + entriesEnd;
    return checkpointPositions[checkpoint];
}

UserCounts UsageHistory::stateAt(std::uint64_t position) const
{
    const std::size_t checkpoint
        = std::upper_bound(checkpointPositions.begin(), checkpointPositions.end(), position)
        - checkpointPositions.begin() - 1;
    if (scratch.size() < clients.size())
        scratch.resize(clients.size(), 0);
    const std::size_t entriesEnd = checkpoint + 1 < checkpointStarts.size()
        ? checkpointStarts[checkpoint + 1]
        : checkpointEntries.size();
    for (std::size_t i = checkpointStarts[checkpoint]; i < entriesEnd; ++i) {
        scratch[checkpointEntries[i].client] = checkpointEntries[i].delta;
        touched.push_back(checkpointEntries[i].client);
    }
    for (std::uint64_t i = checkpointPositions[checkpoint]; i < position; ++i) {
        scratch[changes[i].client] += changes[i].delta;
        touched.push_back(changes[i].client);
    }
    UserCounts users;
    for (std::uint32_t id : touched) {
        if (scratch[id] > 0)
            users.emplace(clients.name(id), scratch[id]);
    }
    for (std::uint32_t id : touched)
        scratch[id] = 0;
    touched.clear();
    return users;
}

UserCounts UsageHistory::latestUsers() const
{
    if (times.empty())
        return UserCounts();
    return stateAt(positions.back());
}

UserCounts UsageHistory::usersAt(time_t t) const
{
    std::size_t index;
    if (ordered) {
        index = std::lower_bound(times.begin(), times.end(), t) - times.begin();
        if (index == times.size() || times[index] != t)
            return UserCounts();
    } else {
        // Only a stream parsed onto a model that already held a history
        // leaves its times out of order; the first match counts.
        index = std::find(times.begin(), times.end(), t) - times.begin();
        if (index == times.size())
            return UserCounts();
    }
    return stateAt(positions[index]);
}

UsageSeries UsageHistory::series(time_t from, time_t to) const
{
    UsageSeries result;
    const auto first = std::lower_bound(times.begin(), times.end(), from);
    auto last = first;
    while (last != times.end() && *last <= to)
        ++last;
    const std::size_t begin = first - times.begin();
    const std::size_t end = last - times.begin();
    result.times.reserve(end - begin);
    result.totals.reserve(end - begin);
    adviseHugePages(result.times);
    adviseHugePages(result.totals);
    result.times.assign(first, last);
    for (std::size_t i = begin; i < end; ++i)
        result.totals.push_back(static_cast<double>(totals[i]));
    return result;
}
