#include "addresstally.h"

std::uint64_t AddressTally::count(const std::string &address, Clock::time_point now)
{
    ++all;
    const auto interval = std::chrono::minutes(1);
    auto found = tallies.find(address);
    if (found == tallies.end()) {
        if (tallies.size() >= addressLimit) {
            // Those reported over a minute ago hold nothing worth keeping
            // but their count since, which a flood from many addresses may
            // cost: the line for them comes again at their next event.
            for (auto it = tallies.begin(); it != tallies.end();)
                it = now - it->second.reported >= interval ? tallies.erase(it) : std::next(it);
        }
        if (tallies.size() >= addressLimit)
            return 0;
        tallies.emplace(address, Tally {0, now});
        return 1;
    }
    Tally &tally = found->second;
    ++tally.unreported;
    if (now - tally.reported < interval)
        return 0;
    const std::uint64_t reported = tally.unreported;
    tally.unreported = 0;
    tally.reported = now;
    return reported;
}
