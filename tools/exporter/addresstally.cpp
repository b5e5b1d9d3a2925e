/*
 * Each address's tally lives in an unordered_map, and a list of pointers to the map's keys records
 * recency. Those keys stay put across rehashing, so count can move an address to the back by
 * splicing and can evict from the front.
 */
#include "addresstally.h"

std::uint64_t AddressTally::count(const std::string &address, Clock::time_point now)
{
    ++all;
    auto found = tallies.find(address);
    if (found == tallies.end()) {
        if (tallies.size() >= addressLimit) {
            tallies.erase(*seen.front());
            seen.pop_front();
        }
        // A new address is reported at once, with its minute starting now.
        found = tallies.emplace(address, Tally {0, now, now, {}}).first;
        found->second.use = seen.insert(seen.end(), &found->first);
        return 1;
    }
    Tally &tally = found->second;
    seen.splice(seen.end(), seen, tally.use);
    tally.last = now;
    ++tally.unreported;
    // Events within the minute only accumulate and report 0.
    if (now - tally.reported < std::chrono::minutes(1))
        return 0;
    const std::uint64_t reported = tally.unreported;
    tally.unreported = 0;
    tally.reported = now;
    return reported;
}

bool AddressTally::seenSince(const std::string &address, Clock::time_point since) const
{
    const auto found = tallies.find(address);
    return found != tallies.end() && found->second.last >= since;
}
