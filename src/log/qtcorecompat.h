#ifndef QUILLRUN_QTCORECOMPAT_H
#define QUILLRUN_QTCORECOMPAT_H

// Qt 6 removed QRegExp. Where a whole text is to be matched against a pattern, Qt 5 keeps
// QRegExp::exactMatch and Qt 6 uses an anchored QRegularExpression that, like QRegExp,
// lets '.' match line feeds too, so both answer the same for every text.

#include <QString>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QRegularExpression>
#else
#include <QRegExp>
#endif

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
