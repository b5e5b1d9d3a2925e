#include "periodcalendar.h"

#include "usagemodel.h"

#include <cstdint>
#include <cstdio>

PeriodCalendar::PeriodCalendar(Unit unit)
    : unit(unit)
{
}

bool PeriodCalendar::unitFromName(const QString &name, Unit &result)
{
    const QString names[] = {QStringLiteral("hour"), QStringLiteral("day"), QStringLiteral("week"),
                             QStringLiteral("month")};
    for (int i = 0; i < 4; ++i) {
        if (name == names[i]) {
            result = Unit(i);
            return true;
        }
    }
    return false;
}

time_t PeriodCalendar::midnight(int year, int month, int day) const
{
    // Through the model's own reading of wall-clock text, so that period
    // starts in a changed hour follow the same rule as the log's moments.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d 00:00:00", year, month, day);
    return UsageModel::parseTime(text, "%Y-%m-%d %H:%M:%S");
}

namespace {

// The local date and clock hour of t as one number, YYYYMMDDHH.
std::int64_t hourKey(time_t t)
{
    tm local {};
    localtime_r(&t, &local);
    return ((std::int64_t(local.tm_year) + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday)
        * 100
        + local.tm_hour;
}

// The longest a clock hour lasts: one hour plus the largest change of the
// clocks any zone makes at once, with room to spare.
constexpr time_t longestHour = 3 * 3600;

} // namespace

// The first instant shown with t's date and hour. Where the clocks change by
// half an hour, or go back, that is not t less its minutes and seconds: the
// hour begins at the end of the gap, or at its first pass.
time_t PeriodCalendar::hourStart(time_t t)
{
    tm local {};
    localtime_r(&t, &local);
    const std::int64_t key = hourKey(t);
    const time_t guess = t - local.tm_min * 60 - local.tm_sec;
    if (hourKey(guess) == key && hourKey(guess - 1) != key)
        return guess;
    // The instants shown with t's hour run without a break up to t.
    time_t outside = t - longestHour;
    time_t inside = t;
    while (inside - outside > 1) {
        const time_t middle = outside + (inside - outside) / 2;
        if (hourKey(middle) == key)
            inside = middle;
        else
            outside = middle;
    }
    return inside;
}

// The first instant after start shown with another date or hour.
time_t PeriodCalendar::hourAfter(time_t start)
{
    tm local {};
    localtime_r(&start, &local);
    const std::int64_t key = hourKey(start);
    const time_t guess = start + 3600 - local.tm_min * 60 - local.tm_sec;
    if (hourKey(guess) != key && hourKey(guess - 1) == key)
        return guess;
    time_t inside = start;
    time_t outside = start + longestHour;
    if (hourKey(outside) == key)
        return guess;
    while (outside - inside > 1) {
        const time_t middle = inside + (outside - inside) / 2;
        if (hourKey(middle) == key)
            inside = middle;
        else
            outside = middle;
    }
    return outside;
}

time_t PeriodCalendar::startOf(time_t t) const
{
    tm local {};
    localtime_r(&t, &local);
    switch (unit) {
    case Hour:
        return hourStart(t);
    case Day:
        break;
    case Week: {
        // Back to Monday on the calendar; timegm only does the date arithmetic.
        tm date {};
        date.tm_year = local.tm_year;
        date.tm_mon = local.tm_mon;
        date.tm_mday = local.tm_mday - (local.tm_wday + 6) % 7;
        const time_t monday = timegm(&date);
        gmtime_r(&monday, &local);
        break;
    }
    case Month:
        local.tm_mday = 1;
        break;
    }
    return midnight(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

time_t PeriodCalendar::following(time_t start) const
{
    if (unit == Hour)
        return hourAfter(start);
    tm local {};
    localtime_r(&start, &local);
    tm date {};
    date.tm_year = local.tm_year;
    date.tm_mon = local.tm_mon + (unit == Month ? 1 : 0);
    date.tm_mday = unit == Month ? 1 : local.tm_mday + (unit == Week ? 7 : 1);
    const time_t next = timegm(&date);
    gmtime_r(&next, &date);
    return midnight(date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
}
