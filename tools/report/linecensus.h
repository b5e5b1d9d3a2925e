#ifndef QUILLRUN_LINECENSUS_H
#define QUILLRUN_LINECENSUS_H

#include "timestampconverter.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Counts the lines of a log that the model does not understand: lines that
// are neither blank nor one of the events it counts (a server start, a
// logon, a logoff, in the exact wording of the server). A server that
// changed its wording shows here first, long before its peaks look wrong.
//
// Only the lines of a range count. A line belongs to the moment of its own
// date and time when they can be read, else to that of the nearest line
// before it that had one; lines before any such line belong to the range
// only when it is open towards the past. Moments are read only when a range
// is given; without one every line counts.
//
// It is fed the bytes of the log as the model reads them, so the log is read
// once.
class LineCensus
{
public:
    LineCensus(time_t from, time_t to, bool fromGiven, bool toGiven);

    // The bytes that follow come from the file of this index (0 before the
    // first call).
    void beginFile(std::size_t file);
    void feed(const char *data, std::size_t size);
    // The last line, when it has no line feed.
    void finish();

    // Lines in the range that are not blank, and those of them not understood.
    std::uint64_t lines() const { return counted; }
    std::uint64_t notUnderstood() const { return strange; }

    // The first line not understood: its file, its number in that file
    // (from 1) and up to 200 of its bytes.
    std::size_t firstFile() const { return strangeFile; }
    std::uint64_t firstLine() const { return strangeLine; }
    const std::string &firstText() const { return strangeText; }

private:
    void line(const char *begin, const char *end);
    bool dayDecides(std::string_view date, std::string_view time, bool &inside);

    // Where the day of the last date read lies against the range: a day
    // wholly inside or outside needs none of its lines converted.
    enum class DayPlace { Unknown, Inside, Outside, Partial };
    char dayKey[10] = {};
    DayPlace dayPlace = DayPlace::Unknown;
    time_t dayStart = -1;

    time_t from;
    time_t to;
    bool fromGiven;
    bool toGiven;
    TimestampConverter clock;
    bool haveMoment = false;
    time_t moment = -1;

    std::size_t file = 0;
    std::uint64_t lineInFile = 1;
    std::size_t startFile = 0;
    std::uint64_t startLine = 1;
    std::string rest;
    bool restTooLong = false;

    std::uint64_t counted = 0;
    std::uint64_t strange = 0;
    std::size_t strangeFile = 0;
    std::uint64_t strangeLine = 0;
    std::string strangeText;
};

#endif // QUILLRUN_LINECENSUS_H
