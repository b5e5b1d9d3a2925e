#ifndef QUILLRUN_SESSIONLIMIT_H
#define QUILLRUN_SESSIONLIMIT_H

#include <cstddef>
#include <ctime>
#include <deque>
#include <istream>
#include <map>
#include <streambuf>
#include <string>

#include "timestampconverter.h"

// The log with every logon closed once it is maxSeconds old: a logoff line
// of its client, at the moment it comes of age, is put in before the first
// line that lies later (and at the end of the log, when the log's last
// readable moment lies later). Logons are followed as the usage counts take
// them: a logoff closes its client's oldest logon, a server start all of
// them. Lines pass unchanged, so that what counts lines sees the log itself.
class SessionLimit : public std::streambuf
{
public:
    SessionLimit(std::streambuf *log, time_t maxSeconds);

    // The fifth field of the logoff lines put in, which counts for nothing
    // but tells them from the server's own.
    static const char *const marker;

    // Logons closed by the limit so far.
    std::size_t closed() const { return closedCount; }

protected:
    int_type underflow() override;

private:
    // Logoff lines for the logons that come of age at or before t.
    void closeUntil(time_t t);
    void follow(const std::string &line);

    std::istream in;
    time_t maxSeconds;
    std::string out;
    bool finished = false;
    std::size_t closedCount = 0;
    time_t previous = -1;
    time_t lastMoment = -1;
    // The open logons by start, oldest first, and each client's in order.
    std::multimap<time_t, std::string> byStart;
    std::map<std::string, std::deque<std::multimap<time_t, std::string>::iterator>> byClient;
    std::string scratch;
    TimestampConverter clock;
};

#endif // QUILLRUN_SESSIONLIMIT_H
