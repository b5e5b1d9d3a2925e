#ifndef QUILLRUN_QTCORECOMPAT_H
#define QUILLRUN_QTCORECOMPAT_H

// What Qt 5 and Qt 6 spell differently in Qt Core, each behind one name that answers the
// same on both.

#include <QDateTime>
#include <QString>

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <QTimeZone>
#endif

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QRegularExpression>
#else
#include <QRegExp>
#endif

// A moment at a fixed offset from UTC (0: UTC itself), from a date and time or from seconds
// since the epoch. Qt 6.5 takes a QTimeZone where Qt 5 takes Qt::UTC or Qt::OffsetFromUTC, and
// Qt 6.8 deprecates the Qt 5 form. Local time needs no help: both default to it.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
inline QTimeZone fixedOffsetZone(int offsetSeconds)
{
    return offsetSeconds == 0 ? QTimeZone(QTimeZone::UTC)
                              : QTimeZone::fromSecondsAheadOfUtc(offsetSeconds);
}

inline QDateTime dateTimeAtOffset(QDate date, QTime time, int offsetSeconds)
{
    return QDateTime(date, time, fixedOffsetZone(offsetSeconds));
}

inline QDateTime dateTimeFromSecsAtOffset(qint64 seconds, int offsetSeconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, fixedOffsetZone(offsetSeconds));
}
#else
inline QDateTime dateTimeAtOffset(QDate date, QTime time, int offsetSeconds)
{
    return offsetSeconds == 0 ? QDateTime(date, time, Qt::UTC)
                              : QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds);
}

inline QDateTime dateTimeFromSecsAtOffset(qint64 seconds, int offsetSeconds)
{
    return offsetSeconds == 0 ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
                              : QDateTime::fromSecsSinceEpoch(seconds, Qt::OffsetFromUTC,
                                                              offsetSeconds);
}
#endif

// Qt 6 removed QRegExp. Where a whole text is to be matched against a pattern, Qt 5 keeps
// QRegExp::exactMatch and Qt 6 uses an anchored QRegularExpression that, like QRegExp,
// lets '.' match line feeds too, so both answer the same for every text.
class WholeTextMatcher
{
public:
    WholeTextMatcher(const QString &pattern, Qt::CaseSensitivity caseSensitivity)
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        : expression(QRegularExpression::anchoredPattern(pattern),
                     QRegularExpression::DotMatchesEverythingOption
                         | (caseSensitivity == Qt::CaseInsensitive
                                ? QRegularExpression::CaseInsensitiveOption
                                : QRegularExpression::NoPatternOption))
#else
        : expression(pattern, caseSensitivity)
#endif
    {
    }

    bool matches(const QString &text) const
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        return expression.match(text).hasMatch();
#else
        return expression.exactMatch(text);
#endif
    }

private:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QRegularExpression expression;
#else
    QRegExp expression;
#endif
};

#endif // QUILLRUN_QTCORECOMPAT_H
