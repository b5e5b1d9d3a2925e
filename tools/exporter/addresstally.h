#ifndef QUILLRUN_ADDRESSTALLY_H
#define QUILLRUN_ADDRESSTALLY_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

// Counts events (failed logins, failed handshakes) per client address so
// that they can be logged at most once a minute per address: the first at
// once, then the number since the last line, with the next event that comes
// a minute or more after it. Enough for a fail2ban-style tool to act on,
// and a flood costs a line a minute rather than a line an event.
//
// At most addressLimit addresses are held; a new one beyond that takes the
// place of the one seen least recently, whose count since its last line is
// lost (the total keeps it). So a flood from thousands of addresses cannot
// silence the next one: every address gets its first line, and one that
// keeps failing stays held. Used from one thread.
class AddressTally
{
public:
    using Clock = std::chrono::steady_clock;

    // Counts one event; the number to report now (this one included), or 0
    // when the address was reported less than a minute ago.
    std::uint64_t count(const std::string &address, Clock::time_point now);
    std::uint64_t total() const { return all; }
    // Whether the address is held with an event since the given moment.
    bool seenSince(const std::string &address, Clock::time_point since) const;

    static constexpr std::size_t addressLimit = 4096;

private:
    struct Tally
    {
        std::uint64_t unreported = 0;
        Clock::time_point reported;
        Clock::time_point last;
        // Its place in seen.
        std::list<const std::string *>::iterator use;
    };
    std::unordered_map<std::string, Tally> tallies;
    // The keys of tallies, seen least recently first.
    std::list<const std::string *> seen;
    std::uint64_t all = 0;
};

#endif // QUILLRUN_ADDRESSTALLY_H
