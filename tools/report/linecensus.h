#ifndef QUILLRUN_LINECENSUS_H
#define QUILLRUN_LINECENSUS_H

#include "linetally.h"
#include "timestampconverter.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

// Counts the lines of a log that the model does not understand: lines that
// are neither blank nor one of the events it counts (a server start, a
// logon, a logoff, in the exact wording of the server). A server that
// changed its wording shows here first, long before its peaks look wrong.
//
// Only the lines of a range count. A line belongs to the moment of its own
// date and time when they can be read, else to that of the nearest line
// before it that had one; lines before any such line belong to the range
// only when it is open towards the past. Without a range every line counts.
//
// It is told of the lines as the model reads them (a LineTally), so the log
// is cut into lines and read once.
//
// What the lines not understood say is counted by their text: the event
// piece of a line cut into three pieces or more (the date, time and client
// vary from line to line, the wording of a refusal or a heartbeat does not),
// else the whole line. Up to textsKept different texts are kept, a count
// and up to 200 bytes each; the lines of any text beyond them are only
// counted, as other texts.
class LineCensus : public LineTally
{
public:
    LineCensus(time_t from, time_t to, bool fromGiven, bool toGiven);

    void line(const char *begin, const char *end, const LogLine *read) override;
    void skippedLine(const char *begin, const char *end) override;

    // Lines in the range that are not blank, and those of them not understood.
    std::uint64_t lines() const { return counted; }
    std::uint64_t notUnderstood() const { return strange; }

    // The first line not understood: its number among all the lines read
    // (from 1) and up to 200 of its bytes.
    std::uint64_t firstLine() const { return strangeLine; }
    const std::string &firstText() const { return strangeText; }

    struct Text
    {
        std::string text;
        std::uint64_t lines;
    };
    // The texts of the lines not understood, most lines first (then by
    // text), and the lines of the texts beyond the first textsKept.
    std::vector<Text> notUnderstoodTexts() const;
    std::uint64_t otherTextLines() const { return otherLines; }
    static constexpr std::size_t textsKept = 10000;

private:
    void take(const char *begin, const char *end, time_t time, bool understood);
    time_t timeOf(const char *begin, const char *end);

    time_t from;
    time_t to;
    bool fromGiven;
    bool toGiven;
    TimestampConverter clock;
    bool haveMoment = false;
    time_t moment = -1;

    std::uint64_t lineNumber = 0;
    std::uint64_t counted = 0;
    std::uint64_t strange = 0;
    std::uint64_t strangeLine = 0;
    std::string strangeText;
    std::unordered_map<std::string, std::uint64_t> texts;
    std::uint64_t otherLines = 0;
};

#endif // QUILLRUN_LINECENSUS_H
