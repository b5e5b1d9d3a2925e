#ifndef QUILLRUN_MOMENTFORMATTER_H
#define QUILLRUN_MOMENTFORMATTER_H

#include <cstdint>
#include <ctime>
#include <string>

// Writes moments as local "YYYY-MM-DD HH:MM:SS".
//
// A series over a year has a row per second of activity, about a million;
// asking the C library for each costs more than the rest of the report. The
// offset from UTC is asked once per hour of UTC and kept while it holds for
// the whole hour; an hour in which it changes asks for every moment.
class MomentFormatter
{
public:
    // ISO 8601 with the offset from UTC in force, for every formatter of the
    // process: "2021-11-07T01:30:00-04:00", unambiguous in a repeated hour.
    static void setIso(bool iso) { isoForm = iso; }
    static bool iso() { return isoForm; }

    void append(std::string &out, time_t t);
    std::string operator()(time_t t);

private:
    std::int64_t offsetAt(time_t t);

    time_t hourStart = 0;
    time_t hourEnd = 0;
    std::int64_t hourOffset = 0;
    static bool isoForm;
};

#endif // QUILLRUN_MOMENTFORMATTER_H
