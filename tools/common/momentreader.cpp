#include "momentreader.h"

#include "usagemodel.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <cstdio>
#include <ctime>

namespace {

time_t localReading(const QDate &date, const QTime &time)
{
    char reading[32];
    std::snprintf(reading, sizeof reading, "%04d-%02d-%02d %02d:%02d:%02d", date.year(),
                  date.month(), date.day(), time.hour(), time.minute(), time.second());
    return UsageModel::parseTime(reading, "%Y-%m-%d %H:%M:%S");
}

} // namespace

bool MomentReader::read(const QString &text, Moment &moment)
{
    static const QRegularExpression epochForm(QStringLiteral("^@(-?\\d{1,12})$"));
    // A clock reading may carry its offset from UTC, as --iso writes it:
    // the only way besides @SECONDS to name the second pass of a repeated
    // hour.
    static const QRegularExpression localForm(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2}))?"
                       "(Z|[+-]\\d{2}:?\\d{2})?)?$"));
    const QRegularExpressionMatch epoch = epochForm.match(text);
    if (epoch.hasMatch()) {
        moment.time = static_cast<time_t>(epoch.captured(1).toLongLong());
        moment.dateOnly = false;
        return true;
    }
    const QRegularExpressionMatch local = localForm.match(text);
    if (!local.hasMatch())
        return false;
    const QDate date(local.captured(1).toInt(), local.captured(2).toInt(),
                     local.captured(3).toInt());
    const QTime time(local.captured(4).toInt(), local.captured(5).toInt(),
                     local.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return false;
    const QString offset = local.captured(7);
    moment.dateOnly = local.captured(4).isEmpty();
    if (offset.isEmpty()) {
        moment.time = localReading(date, time);
        return true;
    }
    int offsetSeconds = 0;
    if (offset != QLatin1String("Z")) {
        const QString digits = QString(offset).remove(QLatin1Char(':'));
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.mid(3, 2).toInt();
        // The zones of the world lie within 14 hours of UTC.
        if (hours > 14 || minutes > 59)
            return false;
        offsetSeconds
            = (hours * 60 + minutes) * 60 * (offset.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    tm wall {};
    wall.tm_year = date.year() - 1900;
    wall.tm_mon = date.month() - 1;
    wall.tm_mday = date.day();
    wall.tm_hour = time.hour();
    wall.tm_min = time.minute();
    wall.tm_sec = time.second();
    moment.time = timegm(&wall) - offsetSeconds;
    return true;
}

time_t MomentReader::endOfDay(time_t dayStart)
{
    tm local {};
    localtime_r(&dayStart, &local);
    // Moments are read with four-digit years, so the day after 9999-12-31
    // has no reading; "--to 9999-12-31" is how many ask for no end at all.
    if (local.tm_year + 1900 == 9999 && local.tm_mon == 11 && local.tm_mday == 31)
        return localReading(QDate(local.tm_year + 1900, 12, 31), QTime(23, 59, 59));
    // timegm only does the calendar arithmetic.
    tm date {};
    date.tm_year = local.tm_year;
    date.tm_mon = local.tm_mon;
    date.tm_mday = local.tm_mday + 1;
    const time_t next = timegm(&date);
    gmtime_r(&next, &date);
    return localReading(QDate(date.tm_year + 1900, date.tm_mon + 1, date.tm_mday), QTime(0, 0)) - 1;
}

QString MomentReader::forms()
{
    return QStringLiteral("YYYY-MM-DD[THH:MM[:SS][+HH:MM]], 'YYYY-MM-DD HH:MM:SS' or @SECONDS");
}
