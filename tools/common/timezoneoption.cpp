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

bool TimeZoneOption::apply(const QString &zone)
{
    // A name, as the zone database spells them: no rule written out
    // ("EST5EDT,M3.2.0,M11.1.0"), no path of one's own.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_+-]+(?:/[A-Za-z0-9_+-]+)*$"));
    if (!name.match(zone).hasMatch())
        return false;
    // The file glibc will read for it; what it cannot read it takes as UTC.
    const QByteArray directory
        = qEnvironmentVariableIsSet("TZDIR") ? qgetenv("TZDIR") : QByteArray("/usr/share/zoneinfo");
    QFile file(QFile::decodeName(directory) + QLatin1Char('/') + zone);
    if (!file.open(QIODevice::ReadOnly) || file.read(4) != "TZif")
        return false;
    if (::setenv("TZ", zone.toUtf8().constData(), 1) != 0)
        return false;
    ::tzset();
    return true;
}
