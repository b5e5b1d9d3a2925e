#include "periodcalendar.h"

#include "usagemodel.h"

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

time_t PeriodCalendar::startOf(time_t t) const
{
    tm local {};
    localtime_r(&t, &local);
    switch (unit) {
    case Hour:
        return t - local.tm_min * 60 - local.tm_sec;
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
    if (unit == Hour) {
        const time_t next = startOf(start + 3600);
        return next > start ? next : start + 3600;
    }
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
