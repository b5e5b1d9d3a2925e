/*
 * Implements the LineTally callbacks that count in-range, non-blank lines and those the model did
 * not read as events. line and skippedLine number every line, blank ones included, and pass it on
 * to take with its moment. take carries the last known moment forward, applies the range and
 * tallies each unknown line's text. timeOf parses a moment only when a range bound was given.
 */
#include "linecensus.h"

#include "logline.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t shownBytes = 200;

bool isBlank(const char *begin, const char *end)
{
    for (const char *p = begin; p != end; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\v' && *p != '\f')
            return false;
    }
    return true;
}

} // namespace

LineCensus::LineCensus(time_t from, time_t to, bool fromGiven, bool toGiven)
    : from(from)
    , to(to)
    , fromGiven(fromGiven)
    , toGiven(toGiven)
{
}

void LineCensus::line(const char *begin, const char *end, const LogLine *read)
{
    if (read) {
        ++lineNumber;
        take(begin, end, read->time, read->knownEvent);
        return;
    }
    ++lineNumber;
    // Blank lines keep their place in the numbering but are neither counted nor tallied.
    if (isBlank(begin, end))
        return;
    take(begin, end, timeOf(begin, end), false);
}

// A line too long for the model is noise all the same; its start is enough
// to show it, and to place it.
void LineCensus::skippedLine(const char *begin, const char *end)
{
    ++lineNumber;
    end = std::min(end, begin + shownBytes);
    if (isBlank(begin, end))
        return;
    take(begin, end, timeOf(begin, end), false);
}

// The moment of a line the model did not read: its first two pieces, when
// they are a date and a time.
time_t LineCensus::timeOf(const char *begin, const char *end)
{
    // Without a range, take counts every line whatever its moment, so nothing needs parsing.
    if (!fromGiven && !toGiven)
        return -1;
    std::string_view field[4];
    if (LogLine::split(begin, end, field) < 2)
        return -1;
    return clock.convert(field[0].data(), field[0].size(), field[1].data(), field[1].size(),
                         haveMoment ? moment : -1);
}

void LineCensus::take(const char *begin, const char *end, time_t time, bool understood)
{
    if (time != -1) {
        moment = time;
        haveMoment = true;
    }
    if (fromGiven || toGiven) {
        // Before any moment is known, a line is in range only when from was not given: with only
        // to given it counts, with from given it does not.
        const bool inRange = haveMoment
            ? (!fromGiven || moment >= from) && (!toGiven || moment <= to)
            : !fromGiven;
        if (!inRange)
            return;
    }
    ++counted;
    if (understood)
        return;
    if (strange++ == 0) {
        strangeLine = lineNumber;
        strangeText.assign(begin, std::min(std::size_t(end - begin), shownBytes));
    }
    std::string_view field[4];
    std::string_view text(begin, std::size_t(end - begin));
    if (LogLine::split(begin, end, field) >= 3)
        text = field[2];
    // Trims whitespace around the text; for an all-blank text find_first_not_of gives npos,
    // clamped to the size, and find_last_not_of's npos plus one wraps to zero, so the text ends
    // empty.
    const std::size_t first = text.find_first_not_of(" \t\r\v\f");
    text.remove_prefix(std::min(first, text.size()));
    text.remove_suffix(text.size() - (text.find_last_not_of(" \t\r\v\f") + 1));
    // Texts are keyed by at most shownBytes bytes, so two that differ only beyond that share one
    // count.
    const std::string key(text.substr(0, shownBytes));
    const auto known = texts.find(key);
    if (known != texts.end())
        ++known->second;
    else if (texts.size() < textsKept)
        texts.emplace(key, 1);
    else
        ++otherLines;
}

std::vector<LineCensus::Text> LineCensus::notUnderstoodTexts() const
{
    std::vector<Text> result;
    result.reserve(texts.size());
    for (const auto &entry : texts)
        result.push_back({entry.first, entry.second});
    std::sort(result.begin(), result.end(), [](const Text &a, const Text &b) {
        // Most lines first, then by text: counts c=5, a=3, b=3 come out as c, a, b.
        return a.lines != b.lines ? a.lines > b.lines : a.text < b.text;
    });
    return result;
}
