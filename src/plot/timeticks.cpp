#include "timeticks.h"

#include "momenttext.h"

#include <QDateTime>

#include <algorithm>

namespace {

// Spacings below a day, in seconds; each divides a day, so every day starts
// on a mark.
const int subDaySteps[] = {60, 300, 900, 1800, 3600, 2 * 3600, 3 * 3600, 6 * 3600, 12 * 3600};
// Every other Monday bridges weeks and months: two months hold eight or nine
// Mondays, often more than fit, and only two or three firsts of a month.
const int daySteps[] = {1, 2, 7, 14};
const int monthSteps[] = {1, 2, 3, 6, 12};
// Beyond a year, round numbers of years: repeated zoom-outs reach centuries.
const int yearSteps[] = {2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000};

// Adds the moment when it lies in the window; false once more than limit
// moments were found, so that a spacing far too fine costs little.
bool take(std::vector<qint64> &out, const QDateTime &t, qint64 fromMs, qint64 toMs, int limit)
{
    if (!t.isValid())
        return true;
    const qint64 ms = t.toMSecsSinceEpoch();
    if (ms < fromMs || ms > toMs)
        return true;
    if (!out.empty() && out.back() >= ms)
        return true;
    out.push_back(ms);
    return static_cast<int>(out.size()) <= limit;
}

bool subDayMoments(std::vector<qint64> &out, int step, qint64 fromMs, qint64 toMs, int limit)
{
    const QDate first = QDateTime::fromMSecsSinceEpoch(fromMs).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(toMs).date();
    // Local moments of the first day before the window are of no use; two
    // hours' slack covers any shift of the clock in between.
    const int firstWall
        = QDateTime::fromMSecsSinceEpoch(fromMs).time().msecsSinceStartOfDay() / 1000;
    const int start = std::max(0, (firstWall - 7200) / step * step);
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        for (int s = d == first ? start : 0; s < 86400; s += step) {
            const QTime wall = QTime(0, 0).addSecs(s);
            const QDateTime t(d, wall);
            // A wall time skipped when daylight saving starts names no moment.
            if (!t.isValid() || t.time() != wall)
                continue;
            if (t.toMSecsSinceEpoch() > toMs)
                return true;
            if (!take(out, t, fromMs, toMs, limit))
                return false;
        }
    }
    return true;
}

bool dayMoments(std::vector<qint64> &out, int days, qint64 fromMs, qint64 toMs, int limit)
{
    const QDate first = QDateTime::fromMSecsSinceEpoch(fromMs).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(toMs).date();
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        // Counted from a fixed day, so that the marks stay put while the
        // window slides (every 7 days falls on Mondays).
        if (d.toJulianDay() % days != 0)
            continue;
        if (!take(out, d.startOfDay(), fromMs, toMs, limit))
            return false;
    }
    return true;
}

bool monthMoments(std::vector<qint64> &out, int months, qint64 fromMs, qint64 toMs, int limit)
{
    const QDate from = QDateTime::fromMSecsSinceEpoch(fromMs).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(toMs).date();
    for (QDate d(from.year(), from.month(), 1); d <= last; d = d.addMonths(1)) {
        if ((d.month() - 1) % months != 0)
            continue;
        if (!take(out, d.startOfDay(), fromMs, toMs, limit))
            return false;
    }
    return true;
}

} // namespace

namespace TimeTicks {

std::vector<qint64> roundMoments(qint64 fromMs, qint64 toMs, int maxLabels)
{
    std::vector<qint64> out;
    if (fromMs > toMs)
        std::swap(fromMs, toMs);
    if (maxLabels < 1)
        return out;
    // About the years 1 and 9999, where the range bar's editors end too;
    // beyond them calendars and time zones give out.
    const qint64 yearMs = qint64(366) * 86400 * 1000;
    if (fromMs < -1968 * yearMs || toMs > 8000 * yearMs)
        return out;
    const qint64 spanS = (toMs - fromMs) / 1000;
    for (int step : subDaySteps) {
        if (spanS / step > maxLabels)
            continue;
        out.clear();
        if (subDayMoments(out, step, fromMs, toMs, maxLabels))
            return out;
    }
    for (int days : daySteps) {
        if (spanS / (qint64(days) * 86400) > maxLabels)
            continue;
        out.clear();
        if (dayMoments(out, days, fromMs, toMs, maxLabels))
            return out;
    }
    for (int months : monthSteps) {
        if (spanS / (qint64(months) * 28 * 86400) > maxLabels + 1)
            continue;
        out.clear();
        if (monthMoments(out, months, fromMs, toMs, maxLabels))
            return out;
    }
    // Years apart: New Year's Days of the years that a round step divides.
    const int firstYear = QDateTime::fromMSecsSinceEpoch(fromMs).date().year();
    const int lastYear = QDateTime::fromMSecsSinceEpoch(toMs).date().year();
    for (int years : yearSteps) {
        if ((lastYear - firstYear) / years > maxLabels + 1)
            continue;
        out.clear();
        bool fits = true;
        for (int y = (firstYear / years) * years; y <= lastYear && fits; y += years) {
            // There is no year 0.
            if (y > 0)
                fits = take(out, QDate(y, 1, 1).startOfDay(), fromMs, toMs, maxLabels);
        }
        if (fits)
            return out;
    }
    out.clear();
    return out;
}

QString label(qint64 ms)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    return t.time() == QTime(0, 0) ? MomentText::date(t) : MomentText::dayAndTime(t);
}

} // namespace TimeTicks
