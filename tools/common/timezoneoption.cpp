#include "timezoneoption.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdlib>
#include <ctime>

QCommandLineOption TimeZoneOption::option(const QString &description)
{
    const QString text = !description.isEmpty()
        ? description
        : QStringLiteral("Read the log and write moments in ZONE, an IANA name such as "
                         "Europe/Berlin (default: the process's TZ).");
    return QCommandLineOption(QStringLiteral("tz"), text, QStringLiteral("ZONE"));
}

namespace {

QString zoneDirectory()
{
    return QFile::decodeName(
        qEnvironmentVariableIsSet("TZDIR") ? qgetenv("TZDIR") : QByteArray("/usr/share/zoneinfo"));
}

bool isZoneFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == "TZif";
}

} // namespace

QString TimeZoneOption::environmentZone()
{
    return QString::fromLocal8Bit(qgetenv("TZ"));
}

bool TimeZoneOption::environmentKnown()
{
    if (!qEnvironmentVariableIsSet("TZ"))
        return true;
    QString zone = environmentZone();
    // Empty is UTC, as the C library documents it.
    if (zone.isEmpty())
        return true;
    if (zone.startsWith(QLatin1Char(':')))
        zone.remove(0, 1);
    if (zone.startsWith(QLatin1Char('/')))
        return isZoneFile(zone);
    if (!zone.contains(QLatin1String(".."))
        && isZoneFile(zoneDirectory() + QLatin1Char('/') + zone))
        return true;
    // A rule written out: a name of three letters or more (or <...>) and an
    // offset, optionally a summer name, offset and the dates of the change.
    static const QRegularExpression rule(
        QStringLiteral("^(?:[A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)[+-]?\\d{1,2}(?::\\d{1,2}){0,2}"
                       "(?:(?:[A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)(?:[+-]?\\d{1,2}(?::\\d{1,2}){0,2})?"
                       "(?:,[A-Za-z0-9.:/+-]+,[A-Za-z0-9.:/+-]+)?)?$"));
    return rule.match(zone).hasMatch();
}

bool TimeZoneOption::apply(const QString &zone)
{
    // A name, as the zone database spells them: no rule written out
    // ("EST5EDT,M3.2.0,M11.1.0"), no path of one's own.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_+-]+(?:/[A-Za-z0-9_+-]+)*$"));
    if (!name.match(zone).hasMatch())
        return false;
    // The file glibc will read for it; what it cannot read it takes as UTC.
    if (!isZoneFile(zoneDirectory() + QLatin1Char('/') + zone))
        return false;
    if (::setenv("TZ", zone.toUtf8().constData(), 1) != 0)
        return false;
    ::tzset();
    return true;
}
