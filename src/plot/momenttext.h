#ifndef QUILLRUN_MOMENTTEXT_H
#define QUILLRUN_MOMENTTEXT_H

#include <QDateTime>
#include <QString>

// Moments as the window writes them, everywhere the same way: year, month and
// day in that order with two-digit months and days, so that "12-09" cannot be
// read as the twelfth of September, and a 24-hour clock.
namespace MomentText {

QString date(const QDateTime &t); // 2026-12-09
QString minutes(const QDateTime &t); // 2026-12-09 14:05
QString seconds(const QDateTime &t); // 2026-12-09 14:05:30
// An axis label of a moment that is not a midnight, the year left to the
// midnights' labels: 12-09 14:05
QString dayAndTime(const QDateTime &t);

} // namespace MomentText

#endif // QUILLRUN_MOMENTTEXT_H
