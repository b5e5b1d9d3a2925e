#ifndef QUILLRUN_MOMENTREADER_H
#define QUILLRUN_MOMENTREADER_H

#include <QString>

#include <ctime>

// Moments as the tools take them on their command lines: local
// YYYY-MM-DD[THH:MM[:SS]], the tools' own "YYYY-MM-DD HH:MM[:SS]", either with
// an offset from UTC (+HH:MM, -HHMM or Z) after the clock as ISO 8601 has it,
// or @SECONDS since the epoch.
//
// Local readings follow the rule the model reads the log by (the first pass
// of an hour repeated when the clocks go back, standard time in one skipped
// when they go forward), so that a moment read here names the same instant
// as the same reading in the log. Qt's own local conversion would answer the
// repeated hour from whatever conversion ran before.
class MomentReader
{
public:
    struct Moment
    {
        time_t time = 0;
        // Only a date was given: the moment is that day's first instant.
        bool dateOnly = false;
    };

    static bool read(const QString &text, Moment &moment);

    // The last second of the day that starts at dayStart: one before the
    // next day's first instant, so a day of 23 or 25 hours ends where its
    // date does.
    static time_t endOfDay(time_t dayStart);

    // The forms read, for messages and help texts.
    static QString forms();
};

#endif // QUILLRUN_MOMENTREADER_H
