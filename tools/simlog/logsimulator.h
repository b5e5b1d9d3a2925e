#ifndef QUILLRUN_LOGSIMULATOR_H
#define QUILLRUN_LOGSIMULATOR_H

#include <cstdint>
#include <ctime>
#include <deque>
#include <queue>
#include <string>
#include <vector>

// Generates the licence server's log as the server would write it: clients
// that log on mostly during office hours, sessions of minutes to hours, a few
// clients (terminal servers) holding several logons, a server start every few
// weeks and a little noise. The whole run is a function of the options, so the
// same options give the same bytes on every machine with the same time zone.
class LogSimulator
{
public:
    struct Options
    {
        int clients = 40;
        int days = 21;
        std::uint64_t seed = 1;
        time_t end = 0;
        // Share of lines followed by a noise line, and share of lines ending in CR LF.
        double noise = 0.01;
    };

    explicit LogSimulator(const Options &options);

    // Appends the next line (with its line end) to line when its moment is at
    // or before until; false when the next line lies after until.
    bool nextLine(time_t until, std::string &line);

    // The moment of the next line that nextLine would give (it may still turn
    // out to give nothing and move on).
    time_t nextEventTime() const;

    time_t begin() const { return beginTime; }

    // From the moment from on, clients log on factor times as often, as in
    // the busiest hour of a working day whatever the hour, and stay factor
    // times shorter, so that as many seats are held and they change hands
    // factor times as fast; what was due after from comes that much sooner.
    // The clock stays the real one: a demo that looks live at any hour.
    void busyFrom(time_t from, double factor);

    static std::string clientAddress(int index);

private:
    enum class Kind { Arrival, Logoff, ServerStart };

    struct Event
    {
        time_t time;
        std::uint64_t sequence;
        Kind kind;
        int client;
        std::uint32_t epoch;
    };

    struct Later
    {
        bool operator()(const Event &a, const Event &b) const
        {
            return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
        }
    };

    struct Client
    {
        std::string address;
        double maxRate; // logons per second at the busiest hour
        int capacity;
        double extraLogonChance; // chance to open one more logon while one is open
        int open = 0;
    };

    void schedule(time_t time, Kind kind, int client);
    void process(const Event &event);
    void emit(time_t time, const char *text, const std::string &client);
    void emitNoise(time_t time);
    time_t nextServerStart(time_t after);
    double officeShape(time_t time) const;
    bool busyAt(time_t time) const { return busyFactor > 1.0 && time >= busyStart; }

    // splitmix64: tiny, fast and the same on every platform, unlike the
    // standard distributions whose output the standard leaves open.
    std::uint64_t nextRandom();
    double uniform();
    double exponential(double mean);
    double normal();

    Options options;
    time_t beginTime;
    std::uint64_t rngState;
    std::uint64_t sequence = 0;
    std::uint32_t epoch = 0;
    std::vector<Client> clients;
    std::priority_queue<Event, std::vector<Event>, Later> events;
    std::deque<std::pair<time_t, std::string>> ready;
    double busyFactor = 1.0;
    time_t busyStart = 0;
};

#endif // QUILLRUN_LOGSIMULATOR_H
