/*
 * Generates a synthetic license-server log, one text line at a time, from a discrete-event
 * simulation. Events wait in a priority queue keyed on time. process turns each event into lines
 * in the ready deque and schedules the events that follow from it. nextLine drains ready first and
 * processes events only when it is empty. All randomness comes from one seeded generator, so the
 * same Options and call sequence give the same log. busyFrom can later speed up the pending events
 * and every event drawn afterwards.
 */
#include "logsimulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const char *const startText = "Start Brennmoor server ";
const char *const logonText = "Client logon ";
const char *const logoffText = "Client logoff/disconnect ";

// Texts the server writes besides the three that count; a reader has to skip them.
const char *const otherTexts[] = {
    "Client license request denied ",
    "License usage checkpoint ",
    "Client heartbeat lost ",
};

const double secondsPerHour = 3600.0;
const time_t secondsPerDay = 86400;

// Relative logon rate per hour of a working day; the lunch dip and the late
// starters are what make the curve look like an office.
const double weekdayShape[24] = {
    0.02, 0.02, 0.02, 0.02, 0.02, 0.03, 0.10, 0.40, 0.85, 1.00, 1.00, 0.95,
    0.55, 0.90, 0.95, 0.85, 0.65, 0.40, 0.20, 0.12, 0.07, 0.05, 0.03, 0.02,
};
const double weekendShape[24] = {
    0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0.03, 0.05, 0.07, 0.08, 0.08,
    0.06, 0.07, 0.08, 0.07, 0.06, 0.05, 0.04, 0.03, 0.03, 0.02, 0.02, 0.02,
};

const time_t shortestSession = 2 * 60;
const time_t longestSession = 9 * 3600;
const double medianSession = 45 * 60;

} // namespace

LogSimulator::LogSimulator(const Options &options)
    : options(options)
    , beginTime(options.end - static_cast<time_t>(std::max(options.days, 0)) * secondsPerDay)
    , rngState(options.seed)
{
    clients.reserve(static_cast<size_t>(std::max(options.clients, 0)));
    for (int i = 0; i < options.clients; ++i) {
        Client client;
        client.address = clientAddress(i);
        // The activity factor lies in [0.3, 1.5) and scales the client's candidate logon rate.
        const double activity = 0.3 + 1.2 * uniform();
        // Roughly one client in eight is a shared machine that holds several
        // logons at once and logs on far more often.
        if (uniform() < 0.125) {
            // A shared machine holds 2 to 6 logons, since uniform() * 5 truncates to 0 through 4.
            client.capacity = 2 + static_cast<int>(uniform() * 5);
            // The rate is in candidate logons per second. The office curve later thins it.
            client.maxRate = activity * client.capacity * 0.8 / secondsPerHour;
            client.extraLogonChance = 1.0;
        } else {
            client.capacity = 2;
            client.maxRate = activity * 0.7 / secondsPerHour;
            client.extraLogonChance = 0.1;
        }
        clients.push_back(client);
    }

    schedule(beginTime, Kind::ServerStart, -1);
    for (int i = 0; i < options.clients; ++i)
        schedule(beginTime + static_cast<time_t>(exponential(1.0 / clients[i].maxRate)),
                 Kind::Arrival, i);
}

std::string LogSimulator::clientAddress(int index)
{
    char text[32];
    std::snprintf(text, sizeof text, "10.40.%d.%d", (index / 200) & 0xff, 10 + index % 200);
    return text;
}

bool LogSimulator::nextLine(time_t until, std::string &line)
{
    for (;;) {
        if (!ready.empty()) {
            if (ready.front().first > until)
                return false;
            // The line is appended, not assigned, so the caller clears it between calls. A ready
            // line later than until stays queued.
            line += ready.front().second;
            ready.pop_front();
            return true;
        }
        if (events.empty() || events.top().time > until)
            return false;
        const Event event = events.top();
        events.pop();
        // Processing may fill ready without producing anything due by until, so the loop checks
        // ready again before returning.
        process(event);
    }
}

time_t LogSimulator::nextEventTime() const
{
    if (!ready.empty())
        return ready.front().first;
    return events.empty() ? beginTime : events.top().time;
}

void LogSimulator::busyFrom(time_t from, double factor)
{
    busyStart = from;
    busyFactor = factor;
    if (factor <= 1.0)
        return;
    // Each client's next logon and the open sessions' ends were drawn at the
    // office's pace; the server restarts keep theirs.
    std::vector<Event> pending;
    pending.reserve(events.size());
    while (!events.empty()) {
        pending.push_back(events.top());
        events.pop();
    }
    for (Event &event : pending) {
        if (event.kind != Kind::ServerStart && event.time > from)
            event.time = from + static_cast<time_t>(double(event.time - from) / factor);
        events.push(event);
    }
}

void LogSimulator::schedule(time_t time, Kind kind, int client)
{
    // Each event records the epoch current at scheduling time, which is how process recognises
    // stale logoffs after a restart.
    events.push(Event {time, sequence++, kind, client, epoch});
}

void LogSimulator::process(const Event &event)
{
    switch (event.kind) {
    case Kind::ServerStart:
        // A restart drops every logon without a logoff line; the clients'
        // pending logoffs belong to the old epoch and are discarded.
        ++epoch;
        for (Client &client : clients)
            client.open = 0;
        emit(event.time, startText, "0.0.0.0");
        schedule(nextServerStart(event.time), Kind::ServerStart, -1);
        break;
    case Kind::Logoff: {
        Client &client = clients[static_cast<size_t>(event.client)];
        if (event.epoch != epoch || client.open == 0)
            break;
        --client.open;
        emit(event.time, logoffText, client.address);
        break;
    }
    case Kind::Arrival: {
        Client &client = clients[static_cast<size_t>(event.client)];
        // Thinning: candidates come at the busiest rate, and the office curve
        // decides which of them become logons.
        const bool busy = busyAt(event.time);
        // Thinning accepts a candidate with the office curve's value. At 12:30 on a weekday that
        // is 0.55 * 0.5 + 0.90 * 0.5 = 0.725. In a busy stretch every candidate is accepted.
        const bool wanted = uniform() < (busy ? 1.0 : officeShape(event.time));
        // A client with no open logons always accepts. A client with open logons accepts only
        // below its capacity, and then only with its extra chance, which is 0.1 for an ordinary
        // client.
        const bool allowed = client.open == 0
            || (client.open < client.capacity && uniform() < client.extraLogonChance);
        if (wanted && allowed) {
            ++client.open;
            emit(event.time, logonText, client.address);
            // The length is log-normal with a median of 45 minutes. A draw of 1 gives about 122
            // minutes, and clamping keeps every session between 2 minutes and 9 hours.
            double length = medianSession * std::exp(normal());
            length = std::clamp(length, double(shortestSession), double(longestSession));
            if (busy)
                length = std::max(1.0, length / busyFactor);
            schedule(event.time + static_cast<time_t>(length), Kind::Logoff, event.client);
        }
        double gap = exponential(1.0 / client.maxRate);
        if (busy)
            gap /= busyFactor;
        // The added second keeps each arrival strictly after the last, so a zero gap cannot repeat
        // the same instant.
        schedule(event.time + 1 + static_cast<time_t>(gap), Kind::Arrival, event.client);
        break;
    }
    }
}

void LogSimulator::emit(time_t time, const char *text, const std::string &client)
{
    tm local {};
    localtime_r(&time, &local);
    // The noise rate also sets how often a line ends in CRLF. A second draw decides whether a
    // noise line follows.
    const bool crlf = uniform() < options.noise;
    char buffer[160];
    const int length
        = std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d, %02d:%02d:%02d,%s, %s%s",
                        local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
                        local.tm_min, local.tm_sec, text, client.c_str(), crlf ? "\r\n" : "\n");
    ready.emplace_back(time, std::string(buffer, static_cast<size_t>(length)));
    if (uniform() < options.noise)
        emitNoise(time);
}

void LogSimulator::emitNoise(time_t time)
{
    const double kind = uniform();
    if (kind < 0.25) {
        ready.emplace_back(time, uniform() < 0.5 ? "\n" : "\r\n");
        return;
    }
    tm local {};
    localtime_r(&time, &local);
    const char *text = nullptr;
    char client[32];
    if (kind < 0.6) {
        text = otherTexts[static_cast<int>(uniform() * 3) % 3];
        std::snprintf(
            client, sizeof client, "%s",
            clients.empty()
                ? "0.0.0.0"
                : clients[static_cast<size_t>(uniform() * clients.size()) % clients.size()]
                      .address.c_str());
    } else {
        // A logoff of a machine that never logged on: it must not count.
        text = logoffText;
        std::snprintf(client, sizeof client, "172.31.%d.%d", static_cast<int>(uniform() * 256),
                      1 + static_cast<int>(uniform() * 254));
    }
    char buffer[160];
    const int length
        = std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d, %02d:%02d:%02d,%s, %s\n",
                        local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
                        local.tm_min, local.tm_sec, text, client);
    ready.emplace_back(time, std::string(buffer, static_cast<size_t>(length)));
}

time_t LogSimulator::nextServerStart(time_t after)
{
    // Every two to five weeks, in the quiet hours of the night.
    const time_t day = after + (14 + static_cast<time_t>(uniform() * 22)) * secondsPerDay;
    tm local {};
    localtime_r(&day, &local);
    local.tm_hour = 3;
    local.tm_min = static_cast<int>(uniform() * 60);
    local.tm_sec = static_cast<int>(uniform() * 60);
    // A value of -1 lets mktime work out whether daylight saving applies on the target day. When
    // the result is not after the previous start, the plain offset day is used instead.
    local.tm_isdst = -1;
    const time_t start = mktime(&local);
    return start > after ? start : day;
}

double LogSimulator::officeShape(time_t time) const
{
    tm local {};
    localtime_r(&time, &local);
    const bool weekend = local.tm_wday == 0 || local.tm_wday == 6;
    const double *shape = weekend ? weekendShape : weekdayShape;
    const double fraction = local.tm_min / 60.0;
    // The curve interpolates linearly between this hour and the next. Hour 23 blends with hour 0
    // of the same table, even when the next day is a different kind of day.
    return shape[local.tm_hour] * (1.0 - fraction) + shape[(local.tm_hour + 1) % 24] * fraction;
}

std::uint64_t LogSimulator::nextRandom()
{
    std::uint64_t z = (rngState += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

double LogSimulator::uniform()
{
    // The top 53 bits scaled by 2^-53 give a double in [0, 1) with no rounding up to 1.
    return static_cast<double>(nextRandom() >> 11) * 0x1.0p-53;
}

double LogSimulator::exponential(double mean)
{
    // uniform() is below 1, so log1p gets an argument above -1 and the result is finite and
    // non-negative.
    return -mean * std::log1p(-uniform());
}

double LogSimulator::normal()
{
    // Box-Muller; the second value is thrown away to keep the state simple.
    const double u = 1.0 - uniform();
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
}
