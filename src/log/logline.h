#ifndef QUILLRUN_LOGLINE_H
#define QUILLRUN_LOGLINE_H

#include <ctime>
#include <string>
#include <string_view>

class TimestampConverter;

// What a line of the server's log says, as the history and the latest state
// both read it: the pieces between commas, empty ones dropped, of which the
// first four count (date, time, event text, client).
struct LogLine
{
    enum Event { Other, Start, Logon, Logoff };

    // A logon or logoff of the placeholder client counts as Other.
    Event event = Other;
    // Whether the event text is one of those the log's rules know: also for
    // the placeholder client's lines, which count for nothing.
    bool knownEvent = false;
    // -1 when the date cannot be read.
    time_t time = -1;
    // Where the line's change applies: its own moment, or for a line whose
    // date cannot be read that of the last line before it that had one (-1
    // when none had), so that a garbled logoff frees its seat there in every
    // reader, not at the next line with a readable date.
    time_t moment = -1;
    // Without whitespace; for logons and logoffs only. May point into the
    // line or into scratch.
    std::string_view client;

    // False for a line of fewer than four pieces, which counts for nothing.
    // previous is the time of the last counted line with a readable date; it
    // decides readings of the hour repeated when the clocks go back, and is
    // updated here.
    bool read(const char *begin, const char *end, TimestampConverter &clock, time_t &previous,
              std::string &scratch);

    // The moment of a line read with time (-1 when its date cannot be read)
    // after lines whose last readable moment was previous, which becomes the
    // line's moment: the rule read() follows, for a reader that has the time
    // from elsewhere.
    static time_t place(time_t time, time_t &previous)
    {
        if (time != -1)
            previous = time;
        return previous;
    }

    // Whether the line is a server start, without reading its time.
    static bool isServerStart(const char *begin, const char *end);

    // The first four pieces between commas, empty ones dropped, as read()
    // cuts them; their number, at most four.
    static int split(const char *begin, const char *end, std::string_view field[4]);
};

#endif // QUILLRUN_LOGLINE_H
