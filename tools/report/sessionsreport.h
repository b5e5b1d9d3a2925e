#ifndef QUILLRUN_SESSIONSREPORT_H
#define QUILLRUN_SESSIONSREPORT_H

#include "linetally.h"
#include "sessionlimit.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Every logon of the log followed to its end, line by line, as the usage
// counts take them: a logoff closes the oldest logon its client holds open
// (a client with two open counts twice), a server start closes them all, a
// logoff of a client that holds none closes nothing. A line whose date
// cannot be read lies where the line before it does.
//
// It is told of the lines as the model reads them (a LineTally), so that the
// log is read once, a pipe too.
class SessionsReport : public LineTally
{
public:
    enum Ended { Logoff, ServerStart, LimitReached, StillOpen };

    struct Session
    {
        std::string client;
        // -1 when no line up to it had a readable date.
        time_t start = -1;
        // For a logon still open: the log's last readable moment.
        time_t end = -1;
        Ended ended = StillOpen;
    };

    // maxSeconds: each logon closes when it is that old (0: never).
    explicit SessionsReport(time_t maxSeconds = 0);

    void line(const char *begin, const char *end, const LogLine *read) override;
    void skippedLine(const char *, const char *) override { }
    // After the log's last line: the logons still open end at its last
    // readable moment.
    void finish();

    // The logons held at some moment of from..to, in the order of the lines
    // that opened them.
    void restrictTo(time_t from, time_t to);
    const std::vector<Session> &sessions() const { return rows; }

    static const char *endedName(Ended ended);

    bool writeText(std::FILE *out) const;
    // client,start,end,seconds,ended; rawText as ClientsReport has it.
    bool writeCsv(std::FILE *out, bool rawText) const;
    static const char *csvHeader() { return "client,start,end,seconds,ended"; }

private:
    std::vector<Session> rows;
    void close(std::size_t row, time_t at, Ended ended);

    // Indices into rows of each client's open logons, oldest first.
    std::map<std::string, std::deque<std::size_t>> open;
    time_t previous = -1;
    // The latest readable moment, up to which the limit closes logons.
    time_t latest = -1;
    std::unique_ptr<SessionLimit> limit;
    // Clients by the numbers the limit knows them by.
    std::unordered_map<std::string, std::uint32_t> numbers;
};

#endif // QUILLRUN_SESSIONSREPORT_H
