#ifndef QUILLRUN_CLIENTUSE_H
#define QUILLRUN_CLIENTUSE_H

#include "walksink.h"

#include <cstdint>
#include <string>
#include <vector>

// Each client's use over a range: its own peak, its seat-seconds (the
// integral of its count), and when it first and last held a logon. In a
// range restricted to working hours, all of them at counted moments only:
// a logon held outside the windows does not make a client seen.
class ClientUse : public WalkSink
{
public:
    struct Client
    {
        std::string name;
        int peak = 0;
        time_t peakAt = 0;
        std::int64_t seatSeconds = 0;
        time_t firstSeen = 0;
        // When its count last fell to 0, or the range's end while it holds one.
        time_t lastSeen = 0;
    };

    void begin(const UsageWalk &walk, time_t start) override;
    void step(const UsageWalk &walk) override;
    void end(const UsageWalk &walk, time_t end) override;
    void windowClosed(const UsageWalk &walk, time_t t) override;
    void windowOpened(const UsageWalk &walk, time_t t) override;

    // The clients that held a logon in the range, in no particular order.
    const std::vector<Client> &clients() const { return result; }

    // Takes in the clients of the stretch of a split range that follows the
    // one this walked (see ReportRange::split).
    void append(const ClientUse &later);

private:
    struct State
    {
        std::int32_t count = 0;
        time_t since = 0;
        int peak = 0;
        time_t peakAt = 0;
        std::int64_t seatSeconds = 0;
        time_t firstSeen = 0;
        time_t lastSeen = 0;
        bool seen = false;
    };
    // The count a client held from its since to now was in force.
    void close(State &state, time_t now);

    std::vector<State> states;
    std::vector<Client> result;
};

#endif // QUILLRUN_CLIENTUSE_H
