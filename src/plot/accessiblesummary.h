#ifndef QUILLRUN_ACCESSIBLESUMMARY_H
#define QUILLRUN_ACCESSIBLESUMMARY_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

// Keeps the words a screen reader says for a chart, its accessible name and
// description, in step with what the chart shows. Qt announces every change
// of them; a chart that follows a growing log changes at every refresh, so
// changes marked as coming by themselves go out at most once per interval,
// the latest one when the interval is over. What the user asked for goes out
// at once.
class AccessibleSummary : public QObject
{
public:
    explicit AccessibleSummary(QWidget *widget);

    // throttled: the change comes from following the log, not from the user.
    void set(const QString &name, const QString &description, bool throttled);

    // Least time between two announcements of throttled changes.
    static int interval();
    static void setInterval(int ms);

private:
    void apply();

    QWidget *widget;
    QString name;
    QString description;
    QElapsedTimer sinceApplied;
    QTimer heldBack;
};

#endif
