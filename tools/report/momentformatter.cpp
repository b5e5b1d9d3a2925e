/*
 * Turns a time_t into local wall-clock text by adding the UTC offset and deriving the civil date
 * with integer arithmetic, so the C library is asked only for offsets. offsetAt supplies the
 * offset, reusing one cached per UTC hour, and append writes the text into the caller's string;
 * operator() wraps append. The static isoForm flag, shared by every formatter, picks 'T' or a
 * space as the separator and adds the offset suffix.
 */
#include "momentformatter.h"

#include <cstdio>

namespace {

std::int64_t offsetOf(time_t t)
{
    tm local {};
    // If localtime_r fails, the offset is taken as 0 and the moment is shown as UTC.
    if (!localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    // Rounds toward negative infinity. For floorDiv(-1, 3600), the quotient 0 is lowered to -1, so
    // one second before the epoch falls in the hour starting at -3600.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

void appendDigits(std::string &out, std::int64_t value, int digits)
{
    // Writes exactly `digits` zero-padded digits, dropping higher ones. It expects a non-negative
    // value and at most 4 digits.
    char text[4];
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = char('0' + value % 10);
        value /= 10;
    }
    out.append(text, std::size_t(digits));
}

// +HH:MM, or +HH:MM:SS for the odd offset of seconds (old local mean times).
void appendOffset(std::string &out, std::int64_t offset)
{
    out += offset < 0 ? '-' : '+';
    const std::int64_t magnitude = offset < 0 ? -offset : offset;
    appendDigits(out, magnitude / 3600 % 100, 2);
    out += ':';
    appendDigits(out, magnitude / 60 % 60, 2);
    // Seconds appear only when nonzero. For an offset of -17762: 4 h, 56 min, 2 s, written as
    // "-04:56:02".
    if (magnitude % 60 != 0) {
        out += ':';
        appendDigits(out, magnitude % 60, 2);
    }
}

} // namespace

bool MomentFormatter::isoForm = false;

std::int64_t MomentFormatter::offsetAt(time_t t)
{
    // The cached range is half-open. It starts empty (0, 0), so the first call always asks.
    if (t >= hourStart && t < hourEnd)
        return hourOffset;
    const time_t start = time_t(floorDiv(t, 3600) * 3600);
    const std::int64_t first = offsetOf(start);
    // If the first and last seconds of the hour differ, the offset changes inside it, so nothing
    // is cached.
    if (offsetOf(start + 3599) != first)
        return offsetOf(t);
    hourStart = start;
    hourEnd = start + 3600;
    hourOffset = first;
    return first;
}

void MomentFormatter::append(std::string &out, time_t t)
{
    const std::int64_t offset = offsetAt(t);
    const std::int64_t local = std::int64_t(t) + offset;
    const std::int64_t days = floorDiv(local, 86400);
    // Floor division keeps seconds in 0..86399. A local value of -1 gives day -1 at 23:59:59.
    const std::int64_t seconds = local - days * 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const std::int64_t z = days + 719468;
    // Shifting by 719468 days counts from 0000-03-01 in 400-year eras of 146097 days. Starting
    // each year in March puts the leap day last. For t = 0: era 4, dayOfEra 135080, yearOfEra 369,
    // dayOfYear 306, shiftedMonth 10, giving 1970-01-01.
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra
        = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February closed the March-based year, so they belong to the next calendar year.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
    // appendDigits' fixed width cannot hold a sign or a fifth digit, so such years go through
    // snprintf.
    if (year < 0 || year > 9999) {
        char text[128];
        std::snprintf(text, sizeof text, "%lld-%02lld-%02lld%c%02lld:%02lld:%02lld",
                      static_cast<long long>(year), static_cast<long long>(month),
                      static_cast<long long>(day), isoForm ? 'T' : ' ',
                      static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60),
                      static_cast<long long>(seconds % 60));
        out += text;
        if (isoForm)
            appendOffset(out, offset);
        return;
    }
    appendDigits(out, year, 4);
    out += '-';
    appendDigits(out, month, 2);
    out += '-';
    appendDigits(out, day, 2);
    out += isoForm ? 'T' : ' ';
    appendDigits(out, seconds / 3600, 2);
    out += ':';
    appendDigits(out, seconds / 60 % 60, 2);
    out += ':';
    appendDigits(out, seconds % 60, 2);
    if (isoForm)
        appendOffset(out, offset);
}

std::string MomentFormatter::operator()(time_t t)
{
    std::string text;
    append(text, t);
    return text;
}
