#ifndef QUILLRUN_TIMETICKS_H
#define QUILLRUN_TIMETICKS_H

#include <QString>
#include <QtGlobal>

#include <vector>

// Where the time axis puts its labels: round local moments (whole minutes,
// hours, midnights, firsts of months) picked by wall clock rather than by
// adding seconds, so that a day of 23 or 25 hours keeps them on the hour.
// Evenly spaced fractions of the window, as the date-time axis gives, name
// moments such as 08:20 under a label that reads like a midnight.
namespace TimeTicks {

// The round moments in fromMs..toMs (ms since the epoch, both inclusive) of
// the finest spacing that gives at most maxLabels of them.
std::vector<qint64> roundMoments(qint64 fromMs, qint64 toMs, int maxLabels);

// "2026-12-09" for a local midnight, "12-09 14:05" for any other moment.
QString label(qint64 ms);

} // namespace TimeTicks

#endif // QUILLRUN_TIMETICKS_H
