#ifndef QUILLRUN_CHARTACCESSIBLE_H
#define QUILLRUN_CHARTACCESSIBLE_H

#include <QAccessible>
#include <QRect>
#include <QString>

class QWidget;

// What a chart view holds that a screen reader should reach one by one (the
// slices of a pie). A chart view that has such items derives from this too.
class AccessibleItems
{
public:
    virtual ~AccessibleItems() = default;
    virtual int accessibleItemCount() const = 0;
    virtual QString accessibleItemName(int index) const = 0;
    virtual QString accessibleItemDescription(int index) const = 0;
    // In the view's own coordinates; empty when the item is not drawn.
    virtual QRect accessibleItemRect(int index) const = 0;
    // The item the keys are on, -1 when none.
    virtual int accessibleCurrentItem() const = 0;
};

// A chart view as screen readers are given it: its name and description, its
// items (if it has any), then the visible labels over its drawing, such as a
// note on what is missing. The scroll area's viewport and scroll bars, which
// Qt would list as nameless children, are left out: they are no part of the
// chart anyone could use.
namespace ChartAccessible {

// Lets every chart view of this program be given to screen readers so;
// called by their constructors, it acts once.
void install();

// The keys moved onto an item of view: screen readers move there too.
void itemFocused(QWidget *view, int index);
// The items of view were replaced.
void itemsChanged(QWidget *view);

} // namespace ChartAccessible

#endif
