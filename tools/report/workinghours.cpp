/*
 * Parses the --hours and --days options into seconds-of-day bounds and a weekday bitmask, and
 * formats them back for display. It tests single instants against local clock time and weekday. It
 * also splits a range into counted windows by collecting every instant where that test can change,
 * then asking the test once per stretch. readHours and readDays change the fields only on success,
 * so a failed parse leaves the earlier setting in force.
 */
#include "workinghours.h"

#include "timestampconverter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace {

const char *const dayNames[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
const char *const shownDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// H:MM or HH:MM as seconds of the day; -1 for anything else.
int clockSeconds(const std::string &text)
{
    const std::size_t colon = text.find(':');
    // The colon must sit at index 1 or 2, with exactly two characters after it. "8:00" gives 28800
    // and "24:00" gives 86400, while "7:5", "24:30" and "008:00" give -1.
    if (colon == std::string::npos || colon < 1 || colon > 2 || text.size() != colon + 3)
        return -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != colon && !std::isdigit(static_cast<unsigned char>(text[i])))
            return -1;
    }
    const int hour = std::stoi(text.substr(0, colon));
    const int minute = std::stoi(text.substr(colon + 1));
    if (minute > 59 || hour > 24 || (hour == 24 && minute != 0))
        return -1;
    return hour * 3600 + minute * 60;
}

// Matching ignores case, so "Fri" and "FRI" both give 4, with Monday as 0. An empty name gives -1.
int dayIndex(const std::string &name)
{
    std::string lower;
    for (char c : name)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 7; ++i) {
        if (lower == dayNames[i])
            return i;
    }
    return -1;
}

std::string twoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

long offsetAt(time_t t)
{
    tm local {};
    localtime_r(&t, &local);
    // tm_gmtoff is the local offset from UTC in seconds at t. windows compares it between samples
    // to detect clock changes.
    return local.tm_gmtoff;
}

} // namespace

bool WorkingHours::readHours(const std::string &text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos)
        return false;
    const int start = clockSeconds(text.substr(0, dash));
    const int end = clockSeconds(text.substr(dash + 1));
    // The start must be strictly before the end, so a window that runs over midnight, such as
    // "22:00-06:00", is rejected.
    if (start < 0 || end < 0 || start >= end)
        return false;
    startSecond = start;
    endSecond = end;
    return true;
}

bool WorkingHours::readDays(const std::string &text)
{
    unsigned mask = 0;
    std::size_t at = 0;
    while (true) {
        // When there is no further comma, find returns npos and min clamps it to the text's end,
        // so the last item is taken whole.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        const int first = dayIndex(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : dayIndex(item.substr(dash + 1));
        // An empty item, as from a trailing comma or ",,", makes dayIndex return -1 and fails the
        // whole text.
        if (first < 0 || last < 0)
            return false;
        // A range runs forward modulo 7, so "fri-mon" sets bits 4, 5, 6 and 0. "mon-mon" sets
        // Monday alone.
        for (int day = first;; day = (day + 1) % 7) {
            mask |= 1u << day;
            if (day == last)
                break;
        }
        if (comma == text.size())
            break;
        at = comma + 1;
    }
    // The mask is built in a local and stored only here, so a failure part way through keeps the
    // old days.
    days = mask;
    return true;
}

std::string WorkingHours::hoursText() const
{
    // An end of 24:00 is shown as "24:00", because 86400 / 3600 is 24.
    return twoDigits(startSecond / 3600) + ':' + twoDigits(startSecond / 60 % 60) + '-'
        + twoDigits(endSecond / 3600) + ':' + twoDigits(endSecond / 60 % 60);
}

std::string WorkingHours::daysText() const
{
    // Runs of days from Monday on: three or more as a range, shorter ones
    // day by day.
    std::string text;
    int day = 0;
    while (day < 7) {
        if (!(days & (1u << day))) {
            ++day;
            continue;
        }
        int last = day;
        // A run never wraps past Sunday. The days "fri-mon" therefore show as "Mon,Fri-Sun": day 0
        // is a single day, and days 4 to 6 form a range.
        while (last + 1 < 7 && (days & (1u << (last + 1))))
            ++last;
        if (!text.empty())
            text += ',';
        if (last - day >= 2) {
            text += std::string(shownDayNames[day]) + '-' + shownDayNames[last];
        } else {
            for (int d = day; d <= last; ++d)
                text += std::string(d > day ? "," : "") + shownDayNames[d];
        }
        day = last + 1;
    }
    return text;
}

bool WorkingHours::contains(time_t t) const
{
    tm local {};
    localtime_r(&t, &local);
    const int second = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // tm_wday counts from Sunday as 0. Adding 6 modulo 7 moves Sunday to 6 and Monday to 0,
    // matching the bitmask.
    const int weekday = (local.tm_wday + 6) % 7;
    // The end is exclusive, so with hours 08:00-18:00, 17:59:59 counts and 18:00:00 does not.
    return (days & (1u << weekday)) && second >= startSecond && second < endSecond;
}

// Whether an instant is counted changes only where the clock shows a day's
// start, the window's start or its end, or where the clocks change. The
// first are the readings of those clock times on each day, at both passes
// of a repeated hour; the changes are found between hourly samples of the
// offset from UTC. Between two such instants the answer holds, so it is
// asked once per stretch.
std::vector<WorkingHours::Window> WorkingHours::windows(time_t from, time_t stop) const
{
    std::vector<Window> result;
    if (stop <= from)
        return result;
    const time_t day = 24 * 3600;
    // The range's start is always an edge, even when it falls mid-window, so the first stretch is
    // tested at from.
    std::vector<time_t> edges {from};
    const auto note = [&](time_t t) {
        if (t > from && t < stop)
            edges.push_back(t);
    };

    // Sampling runs from a day before the range to a day after it. When two samples an hour apart
    // differ in offset, the loop narrows to the first second with the new offset.
    for (time_t t = from - day; t < stop + day; t += 3600) {
        const long offset = offsetAt(t);
        if (offsetAt(t + 3600) == offset)
            continue;
        time_t same = t;
        time_t changed = t + 3600;
        // Throughout the loop, same keeps the old offset and changed has the new one. The loop
        // stops when the two are adjacent, leaving changed as the first second after the change.
        while (changed - same > 1) {
            const time_t middle = same + (changed - same) / 2;
            (offsetAt(middle) == offset ? same : changed) = middle;
        }
        note(changed);
    }

    const std::string format = "%Y-%m-%d %H:%M:%S";
    const time_t latest = std::numeric_limits<time_t>::max();
    std::vector<int> clocks {0, startSecond};
    // An end of 24:00 coincides with the next day's 00:00 reading, so it adds no clock of its own.
    if (endSecond < day)
        clocks.push_back(endSecond);
    const time_t firstDay = from - day;
    tm date {};
    localtime_r(&firstDay, &date);
    const int year = date.tm_year;
    const int month = date.tm_mon;
    const int mday = date.tm_mday;
    for (int i = 0;; ++i) {
        tm next {};
        next.tm_year = year;
        next.tm_mon = month;
        // timegm normalises an overflowing day of the month at UTC noon, where no clock change
        // applies. gmtime_r then reads back the real year, month and day, so day 32 of a month
        // becomes the next month's 1st.
        next.tm_mday = mday + i;
        next.tm_hour = 12;
        const time_t noonUtc = timegm(&next);
        gmtime_r(&noonUtc, &next);
        char text[64];
        time_t dayStart = latest;
        for (int clock : clocks) {
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", next.tm_year + 1900,
                          next.tm_mon + 1, next.tm_mday, clock / 3600, clock / 60 % 60);
            const time_t earlier = TimestampConverter::exactText(text, format, -1);
            const time_t later = TimestampConverter::exactText(text, format, latest);
            // When the earlier reading is -1, that clock time is left out for that day.
            if (earlier == -1)
                continue;
            note(earlier);
            note(later);
            dayStart = std::min(dayStart, earlier);
        }
        // Days stop once a day's earliest reading lies more than a day past stop. A day whose
        // readings were all left out does not stop the loop.
        if (dayStart != latest && dayStart > stop + day)
            break;
    }

    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (!contains(edges[i]))
            continue;
        const time_t close = i + 1 < edges.size() ? edges[i + 1] : stop;
        // A counted stretch that starts where the last window closed extends it. With 00:00-24:00
        // on every day, all the stretches merge into one window [from, stop).
        if (!result.empty() && result.back().close == edges[i])
            result.back().close = close;
        else
            result.push_back({edges[i], close});
    }
    return result;
}
