/*
 * Turns a walk's per-client logon counts into each client's peak, seat-seconds and first and last
 * sightings. begin gives every client a State and loads the counts open at the start. step closes
 * a changed client's interval before taking its new count. end closes what is still open, copies
 * each seen client into result and frees the states, and append merges the result of a later
 * stretch by name.
 */
#include "clientuse.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

// Adds the count held over since..now: a count of 3 from 100 to 160 adds 180 seat-seconds. A zero
// count returns early, so holding no logon never makes a client seen.
void ClientUse::close(State &state, time_t now)
{
    if (state.count <= 0)
        return;
    if (!state.seen) {
        state.seen = true;
        state.firstSeen = state.since;
    }
    if (state.count > state.peak) {
        state.peak = state.count;
        state.peakAt = state.since;
    }
    state.seatSeconds += std::int64_t(state.count) * (now - state.since);
    state.lastSeen = now;
}

void ClientUse::begin(const UsageWalk &walk, time_t start)
{
    states.assign(walk.clientCount(), State());
    result.clear();
    for (std::uint32_t client : walk.openClients()) {
        states[client].count = walk.count(client);
        states[client].since = start;
    }
}

void ClientUse::step(const UsageWalk &walk)
{
    const time_t now = walk.time();
    for (const UsageWalk::ClientStep &change : walk.changes()) {
        State &state = states[change.client];
        if (counting)
            close(state, now);
        state.count = change.after;
        state.since = now;
    }
}

void ClientUse::windowClosed(const UsageWalk &walk, time_t t)
{
    for (std::uint32_t client : walk.openClients())
        close(states[client], t);
}

// Restarts the open intervals at the window's start, so the uncounted time before it adds no
// seat-seconds.
void ClientUse::windowOpened(const UsageWalk &walk, time_t t)
{
    for (std::uint32_t client : walk.openClients())
        states[client].since = t;
}

void ClientUse::end(const UsageWalk &walk, time_t end)
{
    for (std::uint32_t client : walk.openClients()) {
        if (!counting)
            break;
        close(states[client], stopAt(end));
        // lastSeen is the range's end itself, even where stopAt(end) gives a different moment.
        states[client].lastSeen = end;
    }
    for (std::uint32_t client = 0; client < states.size(); ++client) {
        const State &state = states[client];
        if (!state.seen)
            continue;
        result.push_back({walk.clientName(client), state.peak, state.peakAt, state.seatSeconds,
                          state.firstSeen, state.lastSeen});
    }
    states.clear();
    states.shrink_to_fit();
}

void ClientUse::append(const ClientUse &later)
{
    // Room first: the names looked up must not move.
    result.reserve(result.size() + later.result.size());
    std::unordered_map<std::string_view, std::size_t> known;
    known.reserve(result.size());
    for (std::size_t i = 0; i < result.size(); ++i)
        known.emplace(result[i].name, i);
    for (const Client &client : later.result) {
        const auto found = known.find(client.name);
        if (found == known.end()) {
            result.push_back(client);
            continue;
        }
        // A logon held across the stretches' meeting point counts in both:
        // its seconds add up, its peak is the earlier reaching of it.
        Client &own = result[found->second];
        // firstSeen is left as this stretch's, which comes first.
        if (client.peak > own.peak) {
            own.peak = client.peak;
            own.peakAt = client.peakAt;
        }
        own.seatSeconds += client.seatSeconds;
        own.lastSeen = std::max(own.lastSeen, client.lastSeen);
    }
}
