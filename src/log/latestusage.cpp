/*
 * Reads log lines into one count per client and answers for the newest moment seen. Logons and
 * logoffs go through applyChange, which updates the counts, the open set and the per-client change
 * since the newest moment (behind). record() moves the newest moment forward and clears that
 * change list, so the answer is counts minus behind. A server start line closes every logon and
 * may drop all client numbers. A tentative line works on the same state after a full copy into
 * saved, which withdrawTentative puts back; the client registry is not part of that copy.
 */
#include "latestusage.h"

#include "linetally.h"
#include "logline.h"
#include "serverstart.h"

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
    // The closing changes land in behind, but hasNewest is cleared below, so they count for
    // nothing until the next record() resets behind.
    closeAll();
    state.previous = -1;
    state.recorded = false;
    state.hasNewest = false;
}

void LatestUsage::addLine(const char *begin, const char *end, TimestampConverter &clock)
{
    LogLine line;
    const bool read = line.read(begin, end, clock, state.previous, clientScratch);
    if (lineTally)
        lineTally->line(begin, end, read ? &line : nullptr);
    if (!read || line.event == LogLine::Other)
        return;
    if (line.event == LogLine::Start) {
        // Closing comes before the newest check, so a start dated before the newest moment leaves
        // its closings in behind and the answer stays the state at that moment.
        closeAll();
        // A start that is the newest moment leaves nothing open at it or
        // after it: the clients before it need no number any more.
        if (!state.hasNewest || line.moment >= state.newest) {
            // While tentative, saved still holds counts indexed by the registry's numbers. The
            // registry is not restored on withdraw, so clearing it here would leave those counts
            // under numbers that no longer match.
            if (!tentative)
                forgetClients();
            state.hasNewest = false;
        }
        // If the start became the newest moment, record() below counts it as snapshot 1. If it is
        // older, record() returns early and snapshots stays 0.
        state.snapshots = 0;
        record(line.moment, line.time == -1);
        return;
    }
    if (line.event == LogLine::Logoff) {
        // find rather than intern: a logoff of a name never logged on adds no number. Numbers with
        // no count slot yet are ignored too.
        const std::uint32_t id = clients.find(line.client);
        if (id != ClientRegistry::notFound && id < state.counts.size()
            && OpenClients::logoffCloses(state.counts[id]))
            applyChange(id, -1);
        // A logoff moves the newest moment only once some line of this run was recorded.
        if (state.recorded)
            record(line.moment, line.time == -1);
        return;
    }
    const std::uint32_t id = clients.intern(line.client);
    // The four per-client arrays grow together, so one id indexes all of them.
    if (id >= state.counts.size()) {
        state.counts.resize(id + 1, 0);
        state.open.resize(id + 1);
        state.behind.resize(id + 1, 0);
        state.listed.resize(id + 1, 0);
    }
    applyChange(id, 1);
    record(line.moment, line.time == -1);
}

void LatestUsage::addTentativeLine(const char *begin, const char *end, TimestampConverter &clock)
{
    // Copies every vector of the state. A name interned by the tentative line keeps its number
    // after a withdraw, and it is resized again on its next logon.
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
    // The open set is told the old and new count before the count changes.
    state.open.update(client, count, count + delta);
    count += delta;
    // listed keeps each client in behindClients once between two record() calls.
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

void LatestUsage::record(time_t time, bool unreadable)
{
    state.recorded = true;
    if (unreadable)
        ++state.unreadableDates;
    // Of several lines of one second the last in the file wins, as in the
    // history; an older second leaves the newest as it was.
    if (state.hasNewest && time < state.newest)
        return;
    // Only a strictly newer second adds a snapshot: the times 10, 10, 12 give two.
    if (!state.hasNewest || time > state.newest)
        ++state.snapshots;
    state.hasNewest = true;
    state.newest = time;
    // The current counts are now the answer, so no client is behind any more.
    for (std::uint32_t client : state.behindClients) {
        state.behind[client] = 0;
        state.listed[client] = 0;
    }
    state.behindClients.clear();
}

void LatestUsage::forgetClients()
{
    clients.clear();
    // A server start ends every logon: the room of the clients before it
    // is given back rather than kept for as many again.
    std::vector<std::int32_t>().swap(state.counts);
    state.open.clear();
    std::vector<std::int32_t>().swap(state.behind);
    std::vector<std::uint32_t>().swap(state.behindClients);
    std::vector<std::uint8_t>().swap(state.listed);
}

UserCounts LatestUsage::latestUsers() const
{
    UserCounts users;
    forEachLatestUser([&users](const std::string &name, int count) { users.emplace(name, count); });
    return users;
}

std::int64_t LatestUsage::lastServerStart(LogFileBuffer &file)
{
    return ::lastServerStart(file);
}
