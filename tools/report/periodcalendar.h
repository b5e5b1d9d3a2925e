#ifndef QUILLRUN_PERIODCALENDAR_H
#define QUILLRUN_PERIODCALENDAR_H

#include <QString>

#include <ctime>

// Local hours, days, weeks (from Monday 00:00) and months (from the 1st).
//
// A day starts at the first instant its date is shown: a midnight repeated
// when the clocks go back counts from its earlier pass, one skipped when they
// go forward from the end of the gap, as the log's own readings are converted.
// So days have 23 or 25 hours where daylight saving changes. An hour is the
// local clock hour in the same way: a change of the clocks inside it makes it
// shorter or longer (half an hour on Lord Howe Island), never splits it.
class PeriodCalendar
{
public:
    enum Unit { Hour, Day, Week, Month };

    explicit PeriodCalendar(Unit unit);
    static bool unitFromName(const QString &name, Unit &unit);

    // The start of the period holding t.
    time_t startOf(time_t t) const;
    // The start of the period after the one starting at start.
    time_t following(time_t start) const;

private:
    time_t midnight(int year, int month, int day) const;
    static time_t hourStart(time_t t);
    static time_t hourAfter(time_t start);

    Unit unit;
};

#endif // QUILLRUN_PERIODCALENDAR_H
