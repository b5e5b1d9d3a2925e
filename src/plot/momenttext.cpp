/*
 * Each function passes one fixed pattern to QDateTime::toString; the fields are numeric and
 * fixed-width, so no month or day names appear.
 */
#include "momenttext.h"

namespace MomentText {

QString date(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd"));
}

QString minutes(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString seconds(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString dayAndTime(const QDateTime &t)
{
    return t.toString(QStringLiteral("MM-dd HH:mm"));
}

} // namespace MomentText
