#include "timestampconverter.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

namespace {

constexpr std::int64_t secondsPerDay = 86400;
constexpr std::int64_t secondsPerHour = 3600;
constexpr std::int64_t noOffset = std::numeric_limits<std::int64_t>::min();
// Years before this are a date written short, not a moment of the log.
constexpr std::int64_t firstYear = 1000;

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days from 1970-01-01 to the first of the month in the proleptic Gregorian
// calendar (month 1..12).
std::int64_t daysToMonth(std::int64_t year, std::int64_t month)
{
    year -= month <= 2;
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool isLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days of a month (1..12) in the proleptic Gregorian calendar.
int daysInMonth(std::int64_t year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// A clock reading counted in seconds as if it were UTC. Fields out of range
// roll over as mktime rolls them (February 30th is March 2nd, second 60 the
// next minute).
std::int64_t wallSeconds(const std::tm &reading)
{
    const std::int64_t months = std::int64_t(reading.tm_year) * 12 + reading.tm_mon;
    const std::int64_t year = 1900 + floorDiv(months, 12);
    const std::int64_t month = months - floorDiv(months, 12) * 12 + 1;
    const std::int64_t days = daysToMonth(year, month) + reading.tm_mday - 1;
    return days * secondsPerDay + std::int64_t(reading.tm_hour) * secondsPerHour
        + std::int64_t(reading.tm_min) * 60 + reading.tm_sec;
}

// Offset of local wall-clock time from UTC at instant t.
bool utcOffsetAt(std::int64_t t, std::int64_t *offset)
{
    const time_t instant = static_cast<time_t>(t);
    std::tm local {};
    if (instant != t || !localtime_r(&instant, &local))
        return false;
    *offset = wallSeconds(local) - t;
    return true;
}

// Of the two instants a reading of the repeated hour may mean, the one nearer
// to the line before (the first pass when there is none). A line is written
// close to the one before it, whether it comes late or in order, so the nearer
// reading is the one the server meant; a choice by order alone would take a
// late line of the second pass for the first and pull every following line of
// the hour with it. Midway between them, the later reading: the server was
// past the first pass already.
std::int64_t nearerPass(std::int64_t earlier, std::int64_t later, time_t previous)
{
    if (previous == -1)
        return earlier;
    const std::int64_t p = previous;
    const std::int64_t toEarlier = earlier > p ? earlier - p : p - earlier;
    const std::int64_t toLater = later > p ? later - p : p - later;
    return toEarlier < toLater ? earlier : later;
}

// Among the instants whose wall-clock reading is `wall`, the one the log
// means. Offsets differ by far less than a day, so the offsets in force a day
// either side are the ones that may apply.
//
// mktime with tm_isdst -1 would decide the repeated hour from state left by
// earlier conversions in the process (Qt's included), so the same log could
// read differently on a second load; localtime_r answers from the instant
// alone.
time_t localInstant(const std::tm &reading, time_t previous)
{
    tzset();
    const std::int64_t wall = wallSeconds(reading);
    std::int64_t before = 0;
    std::int64_t after = 0;
    if (!utcOffsetAt(wall - secondsPerDay, &before) || !utcOffsetAt(wall + secondsPerDay, &after))
        return -1;
    std::int64_t instants[2];
    int found = 0;
    std::int64_t actual = 0;
    if (utcOffsetAt(wall - before, &actual) && actual == before)
        instants[found++] = wall - before;
    if (after != before && utcOffsetAt(wall - after, &actual) && actual == after)
        instants[found++] = wall - after;
    std::int64_t chosen;
    if (found == 0) {
        // The hour skipped when the clocks go forward: read it with the
        // offset in force before, so 02:30 becomes 03:30.
        chosen = wall - before;
    } else if (found == 1) {
        chosen = instants[0];
    } else {
        const std::int64_t earlier = std::min(instants[0], instants[1]);
        const std::int64_t later = std::max(instants[0], instants[1]);
        chosen = nearerPass(earlier, later, previous);
    }
    const time_t result = static_cast<time_t>(chosen);
    return result == chosen ? result : -1;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int twoDigits(const char *p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

} // namespace

const std::string TimestampConverter::format = "%m/%d/%Y %H:%M:%S";

TimestampConverter::TimestampConverter()
{
    tzset();
}

time_t TimestampConverter::exactText(const std::string &text, const std::string &format,
                                     time_t previous)
{
    std::tm reading {};
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::get_time(&reading, format.c_str());
    if (in.fail())
        return -1;
    // A day that is not on the calendar (February 30th, April 31st) is no
    // moment, rather than the one mktime would roll it over to; nor is a year
    // written short ("03/01/24" is not the year 24).
    const std::int64_t year = 1900 + std::int64_t(reading.tm_year);
    if (year < firstYear
        || (reading.tm_mon >= 0 && reading.tm_mon < 12 && reading.tm_mday >= 1
            && reading.tm_mday > daysInMonth(year, reading.tm_mon + 1)))
        return -1;
    return localInstant(reading, previous);
}

time_t TimestampConverter::convert(const char *date, std::size_t dateLength, const char *clock,
                                   std::size_t clockLength, time_t previous)
{
    // Blanks inside the clock field do not count; the server writes one
    // before the hour.
    while (clockLength > 0 && clock[0] == ' ') {
        ++clock;
        --clockLength;
    }
    if (std::memchr(clock, ' ', clockLength)) {
        clockScratch.clear();
        for (std::size_t i = 0; i < clockLength; ++i) {
            if (clock[i] != ' ')
                clockScratch += clock[i];
        }
        clock = clockScratch.data();
        clockLength = clockScratch.size();
    }

    // Only the exact two-digit form, with every field in the range that
    // std::get_time accepts and that needs no rolling over within the hour,
    // takes the shortcut; second 60 and everything else take the long way.
    const bool usualForm = dateLength == 10 && clockLength == 8 && isDigit(date[0])
        && isDigit(date[1]) && date[2] == '/' && isDigit(date[3]) && isDigit(date[4])
        && date[5] == '/' && isDigit(date[6]) && isDigit(date[7]) && isDigit(date[8])
        && isDigit(date[9]) && isDigit(clock[0]) && isDigit(clock[1]) && clock[2] == ':'
        && isDigit(clock[3]) && isDigit(clock[4]) && clock[5] == ':' && isDigit(clock[6])
        && isDigit(clock[7]);
    if (!usualForm)
        return slowPath(date, dateLength, std::string(clock, clockLength), previous);
    const int month = twoDigits(date);
    const int day = twoDigits(date + 3);
    const int hour = twoDigits(clock);
    const int minute = twoDigits(clock + 3);
    const int second = twoDigits(clock + 6);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return slowPath(date, dateLength, std::string(clock, clockLength), previous);
    const int year = twoDigits(date + 6) * 100 + twoDigits(date + 8);
    if (year < firstYear || day > daysInMonth(year, month))
        return -1;

    if (!haveLast || std::memcmp(lastKey, date, 10) != 0 || lastKey[10] != clock[0]
        || lastKey[11] != clock[1]) {
        const std::int64_t hourWall
            = (daysToMonth(year, month) + day - 1) * secondsPerDay + hour * secondsPerHour;
        auto known = rules.find(hourWall);
        if (known == rules.end())
            known = rules.emplace(hourWall, ruleFor(hourWall)).first;
        std::memcpy(lastKey, date, 10);
        lastKey[10] = clock[0];
        lastKey[11] = clock[1];
        lastHourWall = hourWall;
        lastRule = known->second;
        haveLast = true;
    }

    const std::int64_t wall = lastHourWall + minute * 60 + second;
    switch (lastRule.kind) {
    case HourRule::Fixed:
        return static_cast<time_t>(wall - lastRule.offset);
    case HourRule::Repeated: {
        const std::int64_t earlier = wall - lastRule.offset;
        const std::int64_t later = wall - lastRule.laterOffset;
        return static_cast<time_t>(nearerPass(earlier, later, previous));
    }
    case HourRule::Exact:
        break;
    }
    std::tm reading {};
    reading.tm_year = year - 1900;
    reading.tm_mon = month - 1;
    reading.tm_mday = day;
    reading.tm_hour = hour;
    reading.tm_min = minute;
    reading.tm_sec = second;
    return localInstant(reading, previous);
}

time_t TimestampConverter::slowPath(const char *date, std::size_t dateLength,
                                    const std::string &clock, time_t previous)
{
    textScratch.assign(date, dateLength);
    textScratch += ' ';
    textScratch += clock;
    return exactText(textScratch, format, previous);
}

bool TimestampConverter::offsetAt(std::int64_t t, std::int64_t *offset)
{
    auto known = offsets.find(t);
    if (known == offsets.end()) {
        std::int64_t value = 0;
        if (!utcOffsetAt(t, &value))
            value = noOffset;
        known = offsets.emplace(t, value).first;
    }
    *offset = known->second;
    return known->second != noOffset;
}

// localInstant asks for the offsets at the wall reading a day either side and
// at the reading less each of those offsets. When each of those four asks
// gives one offset for the whole hour, every second of the hour is decided
// the same way, and the hour needs no further asks. An offset equal at both
// ends of an hour-long span is taken as constant over it: no zone changes its
// offset and back within an hour.
TimestampConverter::HourRule TimestampConverter::ruleFor(std::int64_t hourWall)
{
    HourRule rule;
    const std::int64_t first = hourWall;
    const std::int64_t end = hourWall + secondsPerHour - 1;
    std::int64_t before = 0, beforeEnd = 0, after = 0, afterEnd = 0;
    if (!offsetAt(first - secondsPerDay, &before) || !offsetAt(end - secondsPerDay, &beforeEnd)
        || !offsetAt(first + secondsPerDay, &after) || !offsetAt(end + secondsPerDay, &afterEnd)
        || before != beforeEnd || after != afterEnd)
        return rule;

    std::int64_t atStart = 0, atEnd = 0;
    if (!offsetAt(first - before, &atStart) || !offsetAt(end - before, &atEnd) || atStart != atEnd)
        return rule;
    const bool beforeApplies = atStart == before;
    bool afterApplies = false;
    if (after != before) {
        if (!offsetAt(first - after, &atStart) || !offsetAt(end - after, &atEnd)
            || atStart != atEnd)
            return rule;
        afterApplies = atStart == after;
    }

    if (beforeApplies && afterApplies) {
        rule.kind = HourRule::Repeated;
        rule.offset = std::max(before, after);
        rule.laterOffset = std::min(before, after);
    } else {
        rule.kind = HourRule::Fixed;
        rule.offset = afterApplies ? after : before;
    }
    return rule;
}
