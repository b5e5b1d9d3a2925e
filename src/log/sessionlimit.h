#ifndef QUILLRUN_SESSIONLIMIT_H
#define QUILLRUN_SESSIONLIMIT_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <unordered_map>

// The open logons of a log by age, to close each once it is maxSeconds old:
// the seat a crashed client holds until the next server start is counted
// only that long. Logons are followed as the usage counts take them: a
// logoff closes its client's oldest logon in file order, a server start all
// of them. A logon opened before any line had a readable moment has no age
// and is never closed by the limit, but still stands first in its client's
// line.
//
// Clients are the caller's numbers, and each logon carries a number of the
// caller's too, given back when the limit closes it: the history and the
// sessions report close the same logons at the same moments.
//
// It holds a map entry per open logon: a few dozen bytes for each logon a
// log leaves open, nothing for those closed.
class SessionLimit
{
public:
    explicit SessionLimit(time_t maxSeconds)
        : maxSeconds(maxSeconds)
    {
    }

    // Calls closed(client, moment, logon) for each open logon that comes of
    // age at or before t, the first to come of age first, and forgets it.
    // To be asked before each line of a readable moment t is applied, and
    // with the log's last readable moment after its last line.
    template<typename Closed> void closeUntil(time_t t, Closed closed);

    void opened(std::uint32_t client, time_t moment, std::uint64_t logon);
    // A logoff of a client with a logon open closes its oldest one.
    void loggedOff(std::uint32_t client);
    void serverStart();

    // Logons closed by the limit so far.
    std::size_t closed() const { return closedCount; }

private:
    struct Open
    {
        std::uint32_t client;
        std::uint64_t logon;
    };
    using ByAge = std::multimap<time_t, Open>;

    time_t maxSeconds;
    ByAge byAge;
    // Each client's open logons in file order; end() for one without age.
    std::unordered_map<std::uint32_t, std::deque<ByAge::iterator>> byClient;
    std::size_t closedCount = 0;
};

template<typename Closed> void SessionLimit::closeUntil(time_t t, Closed closed)
{
    while (!byAge.empty() && byAge.begin()->first <= t) {
        const auto oldest = byAge.begin();
        const Open logon = oldest->second;
        const time_t at = oldest->first;
        auto held = byClient.find(logon.client);
        for (auto it = held->second.begin(); it != held->second.end(); ++it) {
            if (*it == oldest) {
                held->second.erase(it);
                break;
            }
        }
        if (held->second.empty())
            byClient.erase(held);
        byAge.erase(oldest);
        ++closedCount;
        closed(logon.client, at, logon.logon);
    }
}

#endif // QUILLRUN_SESSIONLIMIT_H
