#ifndef QUILLRUN_ADDRESSTALLY_H
#define QUILLRUN_ADDRESSTALLY_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Counts events (failed logins, failed handshakes) per client address so
// that they can be logged at most once a minute per address: the first at
// once, then the number since the last line, with the next event that comes
// a minute or more after it. Enough for a fail2ban-style tool to act on,
// and a flood costs a line a minute rather than a line an event. Addresses
// quiet for a minute are forgotten once many are held. Used from one thread.
class AddressTally
{
public:
    using Clock = std::chrono::steady_clock;

    // Counts one event; the number to report now (this one included), or 0
    // when the address was reported less than a minute ago.
    std::uint64_t count(const std::string &address, Clock::time_point now);
    std::uint64_t total() const { return all; }

    static constexpr std::size_t addressLimit = 4096;

private:
    struct Tally
    {
        std::uint64_t unreported = 0;
        Clock::time_point reported;
    };
    std::map<std::string, Tally> tallies;
    std::uint64_t all = 0;
};

#endif // QUILLRUN_ADDRESSTALLY_H
