/*
 * Keeps the latest name and description and decides when they reach the widget. An unthrottled
 * change, or one that comes a full interval after the last apply, is applied at once. Otherwise a
 * single-shot timer fires when the interval runs out and applies whatever was stored last.
 */
#include "accessiblesummary.h"

#include <QWidget>

#include <algorithm>

namespace {

int intervalMs = 5000;

} // namespace

int AccessibleSummary::interval()
{
    return intervalMs;
}

void AccessibleSummary::setInterval(int ms)
{
    intervalMs = ms;
}

AccessibleSummary::AccessibleSummary(QWidget *widget)
    : QObject(widget)
    , widget(widget)
{
    heldBack.setSingleShot(true);
    connect(&heldBack, &QTimer::timeout, this, [this] { apply(); });
}

void AccessibleSummary::set(const QString &newName, const QString &newDescription, bool throttled)
{
    name = newName;
    description = newDescription;
    if (name == widget->accessibleName() && description == widget->accessibleDescription()) {
        heldBack.stop();
        return;
    }
    // Before the first apply the clock is invalid and counts as a full interval. Example: interval
    // 5000 ms, last apply 1200 ms ago, so the change waits 3800 ms.
    const qint64 since = sinceApplied.isValid() ? sinceApplied.elapsed() : intervalMs;
    if (!throttled || since >= intervalMs) {
        apply();
        return;
    }
    // A running timer is not restarted. Later changes only replace the stored texts, which apply
    // reads when the timer fires.
    if (!heldBack.isActive())
        heldBack.start(static_cast<int>(std::max<qint64>(0, intervalMs - since)));
}

void AccessibleSummary::apply()
{
    heldBack.stop();
    // Each setter announces its own change, so only what differs is set.
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
    if (widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description);
    sinceApplied.restart();
}
