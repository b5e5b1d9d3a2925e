#include "linecensus.h"

#include "logline.h"
#include "usagemodel.h"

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

// By length first: most lines are one of these, and a comparison with a
// literal of the wrong length costs nothing.
bool isCountedEvent(std::string_view text)
{
    using namespace std::string_view_literals;
    switch (text.size()) {
    case 13:
        return text == "Client logon "sv || text == " Client logon"sv;
    case 23:
        return text == "Start Brennmoor server "sv;
    case 25:
        return text == "Client logoff/disconnect "sv;
    default:
        return false;
    }
}

bool digits(const char *p, int n)
{
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
    }
    return true;
}

int twoDigits(const char *p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// MM/DD/YYYY and HH:MM:SS (after the blank the server writes before it) in
// the ranges the model reads without rolling anything into another day.
bool usualMoment(std::string_view date, std::string_view time)
{
    while (!time.empty() && time.front() == ' ')
        time.remove_prefix(1);
    if (date.size() != 10 || time.size() != 8)
        return false;
    const char *d = date.data();
    const char *t = time.data();
    if (!digits(d, 2) || d[2] != '/' || !digits(d + 3, 2) || d[5] != '/' || !digits(d + 6, 4)
        || !digits(t, 2) || t[2] != ':' || !digits(t + 3, 2) || t[5] != ':' || !digits(t + 6, 2))
        return false;
    const int month = twoDigits(d);
    const int day = twoDigits(d + 3);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && twoDigits(t) <= 23
        && twoDigits(t + 3) <= 59 && twoDigits(t + 6) <= 59;
}

} // namespace

LineCensus::LineCensus(time_t from, time_t to, bool fromGiven, bool toGiven)
    : from(from)
    , to(to)
    , fromGiven(fromGiven)
    , toGiven(toGiven)
{
}

void LineCensus::beginFile(std::size_t index)
{
    file = index;
    lineInFile = 1;
    if (rest.empty() && !restTooLong) {
        startFile = file;
        startLine = lineInFile;
    }
}

void LineCensus::feed(const char *data, std::size_t size)
{
    const char *p = data;
    const char *end = data + size;
    while (const auto *lineEnd = static_cast<const char *>(std::memchr(p, '\n', end - p))) {
        if (rest.empty() && !restTooLong) {
            line(p, lineEnd);
        } else {
            if (!restTooLong)
                rest.append(p, std::size_t(lineEnd - p));
            line(rest.data(), rest.data() + rest.size());
            rest.clear();
            restTooLong = false;
        }
        p = lineEnd + 1;
        ++lineInFile;
        startFile = file;
        startLine = lineInFile;
    }
    if (p != end && !restTooLong) {
        // A line too long for the model is noise all the same; its start is
        // enough to show it.
        if (rest.size() + std::size_t(end - p) > UsageModel::longestLine + 1) {
            rest.append(p, std::min(std::size_t(end - p), shownBytes));
            restTooLong = true;
        } else {
            rest.append(p, end);
        }
    }
}

void LineCensus::finish()
{
    if (!rest.empty() || restTooLong)
        line(rest.data(), rest.data() + rest.size());
    rest.clear();
    restTooLong = false;
}

// Lines of one date follow one another; the first of them places the whole
// day, from its first to its last second, and the rest follow it when the day
// lies wholly inside or outside the range. Every reading of the date lies
// between those two seconds, the hour repeated or skipped by daylight saving
// included.
bool LineCensus::dayDecides(std::string_view date, std::string_view time, bool &inside)
{
    if (!usualMoment(date, time))
        return false;
    if (dayPlace == DayPlace::Unknown || std::memcmp(dayKey, date.data(), sizeof dayKey) != 0) {
        std::memcpy(dayKey, date.data(), sizeof dayKey);
        dayStart = clock.convert(date.data(), date.size(), "00:00:00", 8, -1);
        const time_t dayEnd = clock.convert(date.data(), date.size(), "23:59:59", 8, -1);
        const bool sane = dayStart != -1 && dayEnd != -1 && dayEnd - dayStart >= 22 * 3600
            && dayEnd - dayStart <= 26 * 3600;
        if (!sane)
            dayPlace = DayPlace::Partial;
        else if ((fromGiven && dayEnd < from) || (toGiven && dayStart > to))
            dayPlace = DayPlace::Outside;
        else if ((!fromGiven || dayStart >= from) && (!toGiven || dayEnd <= to))
            dayPlace = DayPlace::Inside;
        else
            dayPlace = DayPlace::Partial;
    }
    if (dayPlace == DayPlace::Partial)
        return false;
    inside = dayPlace == DayPlace::Inside;
    return true;
}

void LineCensus::line(const char *begin, const char *end)
{
    if (end != begin && end[-1] == '\r')
        --end;
    if (isBlank(begin, end))
        return;
    // Pieces between commas, empty ones dropped, as the model cuts them.
    std::string_view field[4];
    const int count = LogLine::split(begin, end, field);
    const bool understood = !restTooLong && count == 4 && isCountedEvent(field[2]);

    bool inRange = true;
    if (fromGiven || toGiven) {
        bool inside = false;
        if (count >= 2 && dayDecides(field[0], field[1], inside)) {
            // An instant of the line's day stands for its moment: a later
            // line without a readable time lies on the same side.
            moment = dayStart;
            haveMoment = true;
            inRange = inside;
        } else {
            if (count >= 2) {
                const time_t t = clock.convert(field[0].data(), field[0].size(), field[1].data(),
                                               field[1].size(), haveMoment ? moment : -1);
                if (t != -1) {
                    moment = t;
                    haveMoment = true;
                }
            }
            inRange = haveMoment ? (!fromGiven || moment >= from) && (!toGiven || moment <= to)
                                 : !fromGiven;
        }
    }
    if (!inRange)
        return;
    ++counted;
    if (understood)
        return;
    if (strange++ == 0) {
        strangeFile = startFile;
        strangeLine = startLine;
        strangeText.assign(begin, std::min(std::size_t(end - begin), shownBytes));
    }
}
