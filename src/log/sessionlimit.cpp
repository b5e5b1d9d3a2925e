/*
 * Records SessionLimit's logons: opened queues an age entry per logon in its client's file-order
 * deque, loggedOff retires the client's oldest, serverStart forgets every one.
 */
#include "sessionlimit.h"

#include <limits>

void SessionLimit::opened(std::uint32_t client, time_t moment, std::uint64_t logon)
{
    auto &held = byClient[client];
    // An unreadable moment (-1), or one whose deadline would overflow time_t, gets end(): never
    // closed by age, yet still holding its place in line.
    if (moment == -1 || moment > std::numeric_limits<time_t>::max() - maxSeconds)
        held.push_back(byAge.end());
    else
        held.push_back(byAge.emplace(moment + maxSeconds, Open {client, logon}));
}

void SessionLimit::loggedOff(std::uint32_t client)
{
    const auto held = byClient.find(client);
    if (held == byClient.end())
        return;
    // An ageless logon has no byAge entry to erase.
    if (held->second.front() != byAge.end())
        byAge.erase(held->second.front());
    held->second.pop_front();
    if (held->second.empty())
        byClient.erase(held);
}

void SessionLimit::serverStart()
{
    byAge.clear();
    byClient.clear();
}
