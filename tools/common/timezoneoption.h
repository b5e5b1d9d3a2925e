#ifndef QUILLRUN_TIMEZONEOPTION_H
#define QUILLRUN_TIMEZONEOPTION_H

#include <QCommandLineOption>
#include <QString>

// --tz ZONE: the tools read the log and write moments in an IANA zone of
// the caller's choice, whatever the process's TZ.
//
// The tools convert through the C library (mktime, localtime_r), which
// follows TZ; so the zone is applied by setting TZ for the whole process,
// before anything is converted. glibc takes a name it does not know as UTC
// without a word, so the name is checked against the system's zone database
// first.
class TimeZoneOption
{
public:
    // The description says what the zone governs; by default, reading a log
    // and writing its moments.
    static QCommandLineOption option(const QString &description = QString());

    // Sets the process's zone; false, changing nothing, for a name the
    // system does not know.
    static bool apply(const QString &zone);

    // Whether the process's own TZ, when set, is one the C library reads as
    // meant: a zone the system knows (also as ":NAME" or a path), or a rule
    // written out ("CET-1CEST,M3.5.0,M10.5.0/3"). An unknown name would
    // otherwise be UTC without a word.
    static bool environmentKnown();
    // The process's TZ, for a message.
    static QString environmentZone();
};

#endif // QUILLRUN_TIMEZONEOPTION_H
