#ifndef QUILLRUN_TIMESTAMPCONVERTER_H
#define QUILLRUN_TIMESTAMPCONVERTER_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

// Turns the log's date and clock fields into instants.
//
// The server writes "MM/DD/YYYY" and "HH:MM:SS" on almost every line, and a
// log holds thousands of lines per wall-clock hour. Such readings are decided
// once per hour: an hour whose conversion is the same for each of its seconds
// (no daylight-saving change anywhere near it) is a plain offset; an hour
// repeated when the clocks go back keeps both offsets so that the choice
// between its passes still follows the line before; any other hour, and any
// other form of text, goes through exactText, the conversion that defines the
// result. An object lives for one read of the log, and notices a change of
// the process time zone only when it is created.
class TimestampConverter
{
public:
    TimestampConverter();

    // The date field and the clock field of a line, as they stand in it;
    // previous is the instant of the last line that had one (-1 for none).
    // -1 for a date off the calendar or a year before 1000 (one written short).
    time_t convert(const char *date, std::size_t dateLength, const char *clock,
                   std::size_t clockLength, time_t previous);

    // The reading of text with format by std::get_time as local wall-clock
    // time: a reading of the hour repeated when daylight saving ends gives the
    // instant nearer to previous (the earlier one when previous is -1); one of
    // the skipped hour is read with the offset in force before the change. -1
    // when the text does not match the format, names a day that is not on
    // the calendar or a year before 1000.
    static time_t exactText(const std::string &text, const std::string &format, time_t previous);

    static const std::string format;

private:
    struct HourRule
    {
        enum Kind { Exact, Fixed, Repeated };
        Kind kind = Exact;
        // Fixed: instant = wall - offset. Repeated: the earlier pass has
        // offset, the later one laterOffset.
        std::int64_t offset = 0;
        std::int64_t laterOffset = 0;
    };

    HourRule ruleFor(std::int64_t hourWall);
    bool offsetAt(std::int64_t t, std::int64_t *offset);
    time_t slowPath(const char *date, std::size_t dateLength, const std::string &clock,
                    time_t previous);

    // The date and hour digits of the last reading, and what they gave.
    char lastKey[12] = {};
    bool haveLast = false;
    std::int64_t lastHourWall = 0;
    HourRule lastRule;

    std::unordered_map<std::int64_t, HourRule> rules;
    // Offsets from UTC by instant; hour rules of neighbouring hours ask for
    // the same instants.
    std::unordered_map<std::int64_t, std::int64_t> offsets;
    std::string clockScratch;
    std::string textScratch;
};

#endif // QUILLRUN_TIMESTAMPCONVERTER_H
