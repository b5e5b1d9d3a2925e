/*
 * Filters a log stream line by line, passing every line through and putting in logoff lines for
 * logons that reach maxSeconds of age. underflow pulls one line from the wrapped buffer and hands
 * it to follow, which first emits the logoffs due by the line's time and then records the line's
 * event. Only then is the line itself appended, so inserted lines come before it. At the end of
 * the log, the logons due by its last readable moment are closed too.
 */
#include "sessionlimit.h"

#include "logline.h"

#include <algorithm>
#include <cstdio>

const char *const SessionLimit::marker = "closed at the session limit";

SessionLimit::SessionLimit(std::streambuf *log, time_t maxSeconds)
    : in(log)
    , maxSeconds(maxSeconds)
{
}

void SessionLimit::closeUntil(time_t t)
{
    // Each pass closes the oldest open logon while it is due. A logon at 1000 with maxSeconds 3600
    // is closed by any t of 4600 or later, with a line dated 4600.
    while (!byStart.empty() && byStart.begin()->first + maxSeconds <= t) {
        const auto oldest = byStart.begin();
        const time_t at = oldest->first + maxSeconds;
        tm local {};
        char date[64];
        if (!localtime_r(&at, &local)
            || std::snprintf(date, sizeof date, "%02d/%02d/%04d,%02d:%02d:%02d", local.tm_mon + 1,
                             local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min,
                             local.tm_sec)
                <= 0)
            date[0] = '\0';
        out += std::string(date) + ",Client logoff/disconnect ," + oldest->second + ',' + marker
            + '\n';
        ++closedCount;
        auto held = byClient.find(oldest->second);
        // The client's deque holds iterators into byStart, which stay valid while other entries
        // are inserted or erased. The due entry is removed from both maps.
        held->second.erase(std::find(held->second.begin(), held->second.end(), oldest));
        if (held->second.empty())
            byClient.erase(held);
        byStart.erase(oldest);
    }
}

void SessionLimit::follow(const std::string &line)
{
    LogLine read;
    if (!read.read(line.data(), line.data() + line.size(), clock, previous, scratch))
        return;
    if (read.time != -1) {
        closeUntil(read.time);
        lastMoment = std::max(lastMoment, read.time);
    }
    const time_t at = read.time != -1 ? read.time : previous;
    if (read.event == LogLine::Start) {
        byStart.clear();
        byClient.clear();
    } else if (read.event == LogLine::Logon && at != -1) {
        // A logon before any readable moment has no age.
        const std::string client(read.client);
        byClient[client].push_back(byStart.emplace(at, client));
    } else if (read.event == LogLine::Logoff) {
        auto held = byClient.find(std::string(read.client));
        if (held != byClient.end()) {
            byStart.erase(held->second.front());
            held->second.pop_front();
            if (held->second.empty())
                byClient.erase(held);
        }
    }
}

SessionLimit::int_type SessionLimit::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    out.clear();
    std::string line;
    while (out.empty() && !finished) {
        if (std::getline(in, line)) {
            follow(line);
            out += line;
            out += '\n';
        } else {
            finished = true;
            closeUntil(lastMoment);
        }
    }
    if (out.empty())
        return traits_type::eof();
    // The get area points into out, which is cleared only above, once every character of it has
    // been read.
    setg(&out[0], &out[0], &out[0] + out.size());
    return traits_type::to_int_type(*gptr());
}
