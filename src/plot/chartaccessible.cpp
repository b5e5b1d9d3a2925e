/*
 * Gives chart views to screen readers through a factory that builds a ViewAccessible for any
 * widget that is a QChartView. The view lists as children the items of the AccessibleItems
 * interface the widget also derives from, then the visible labels that are direct children of its
 * viewport. Item interfaces are registered by index on first request and kept. Each one asks the
 * view afresh on every call, so they survive a rebuild of the items and report themselves invalid
 * once their index is out of range. The two notify functions post events only while accessibility
 * is active.
 */
#include "chartaccessible.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QChartView>
#include <QLabel>
#include <QPointer>
#include <QVector>
#include <QWidget>
#include <QWindow>

#include "qtchartscompat.h"

#include <utility>

namespace {

// Null when the view does not also derive from AccessibleItems; every caller then treats it as a
// chart with no items.
AccessibleItems *itemsOf(QWidget *view)
{
    return dynamic_cast<AccessibleItems *>(view);
}

// One item of a chart, asked for anew from the view each time: the view
// rebuilds its items whenever the log moves on.
class ItemAccessible : public QAccessibleInterface
{
public:
    ItemAccessible(QWidget *view, int index)
        : view(view)
        , index(index)
    {
    }

    // The QPointer goes null once the view is destroyed. An index past the current count (the
    // items shrank) is invalid too, and text, rect and state then return empty or invalid values.
    bool isValid() const override
    {
        const AccessibleItems *items = view ? itemsOf(view) : nullptr;
        return items && index < items->accessibleItemCount();
    }
    // No QObject stands behind an item, so the view's indexOfChild matches items by their
    // registered id.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return view ? view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return view ? QAccessible::queryAccessibleInterface(view.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return QString();
        if (t == QAccessible::Name)
            return itemsOf(view)->accessibleItemName(index);
        if (t == QAccessible::Description)
            return itemsOf(view)->accessibleItemDescription(index);
        return QString();
    }
    void setText(QAccessible::Text, const QString &) override { }

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect local = itemsOf(view)->accessibleItemRect(index);
        // The view gives local coordinates and screen readers take global ones, so only the
        // top-left is mapped and the size is kept.
        return local.isEmpty() ? QRect() : QRect(view->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.selectable = true;
        // Only the current item is selected, and it counts as focused only while the view itself
        // has the focus.
        const bool current = itemsOf(view)->accessibleCurrentItem() == index;
        s.selected = current;
        s.focused = current && view->hasFocus();
        s.invisible = itemsOf(view)->accessibleItemRect(index).isEmpty();
        return s;
    }

private:
    QPointer<QWidget> view;
    int index;
};

class ViewAccessible : public QAccessibleWidget
{
public:
    explicit ViewAccessible(QWidget *view)
        : QAccessibleWidget(view, QAccessible::Chart)
    {
    }

    ~ViewAccessible() override
    {
        for (QAccessible::Id id : std::as_const(itemIds))
            QAccessible::deleteAccessibleInterface(id);
    }

    // Items come first, then labels; child and indexOfChild use the same order, so label k is
    // child itemCount() + k.
    int childCount() const override { return itemCount() + labels().size(); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0)
            return nullptr;
        if (index < itemCount())
            return item(index);
        const QList<QWidget *> shown = labels();
        index -= itemCount();
        return index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index))
                                    : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        // Only ids registered so far can match. The itemCount() bound skips ids kept for indices
        // the view no longer has.
        for (int i = 0; i < itemCount() && i < itemIds.size(); ++i) {
            if (QAccessible::accessibleInterface(itemIds.at(i)) == child)
                return i;
        }
        // A non-widget or null object casts to null, which labels() never holds, so an unknown
        // child gets -1.
        const int label = labels().indexOf(qobject_cast<QWidget *>(child->object()));
        return label < 0 ? -1 : itemCount() + label;
    }

    QAccessibleInterface *focusChild() const override
    {
        const AccessibleItems *items = itemsOf(widget());
        if (items && widget()->hasFocus()) {
            const int current = items->accessibleCurrentItem();
            if (current >= 0 && current < itemCount())
                return item(current);
        }
        // With no current item in range, the view itself is the focus child while it has the
        // focus.
        return widget()->hasFocus() ? QAccessible::queryAccessibleInterface(widget()) : nullptr;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
        if (const AccessibleItems *items = itemsOf(widget())) {
            // Items are tested before labels, so where they overlap the item is found.
            for (int i = 0; i < itemCount(); ++i) {
                if (items->accessibleItemRect(i).contains(local))
                    return item(i);
            }
        }
        for (QWidget *label : labels()) {
            // The label's rectangle is mapped into the view's coordinates, the same ones the point
            // was mapped into.
            if (QRect(label->mapTo(widget(), QPoint(0, 0)), label->size()).contains(local))
                return QAccessible::queryAccessibleInterface(label);
        }
        return nullptr;
    }

    QAccessibleInterface *item(int index) const
    {
        // Interfaces are made for every index up to the one asked for. Example: asking for 3 with
        // none made registers 0 to 3, so itemIds.at(i) always belongs to index i.
        while (itemIds.size() <= index) {
            auto *created = new ItemAccessible(widget(), itemIds.size());
            itemIds.append(QAccessible::registerAccessibleInterface(created));
        }
        return QAccessible::accessibleInterface(itemIds.at(index));
    }

private:
    int itemCount() const
    {
        const AccessibleItems *items = itemsOf(widget());
        return items ? items->accessibleItemCount() : 0;
    }

    // The labels over the drawing that are on screen: what they say is part of the chart.
    QList<QWidget *> labels() const
    {
        QList<QWidget *> shown;
        // A widget that is not a scroll area has no viewport to search, so it gets no labels.
        auto *view = qobject_cast<QAbstractScrollArea *>(widget());
        if (!view)
            return shown;
        for (QLabel *label :
             view->viewport()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
            // isVisibleTo skips a label hidden itself or by a hidden widget between it and the
            // view, whether or not the window is shown.
            if (label->isVisibleTo(view))
                shown.append(label);
        }
        return shown;
    }

    // One interface per place, made when first asked for and kept: Qt's
    // accessibility cache owns them, and they are given back with the view.
    mutable QVector<QAccessible::Id> itemIds;
};

QAccessibleInterface *chartViewFactory(const QString &className, QObject *object)
{
    // Asked first with the object's own class; its bases are for other factories.
    if (!object || !object->isWidgetType()
        || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    // A subclass of QChartView also passes, as long as the name check above was made with its own
    // class name.
    if (!qobject_cast<QtCharts::QChartView *>(object))
        return nullptr;
    return new ViewAccessible(static_cast<QWidget *>(object));
}

} // namespace

namespace ChartAccessible {

void install()
{
    // A function-local static is initialised once, so the factory is installed a single time
    // however many views call install.
    static const bool installed = [] {
        QAccessible::installFactory(chartViewFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void itemFocused(QWidget *view, int index)
{
    if (!QAccessible::isActive())
        return;
    // The cast is null when the view's interface came from another factory, and then no item focus
    // is sent.
    auto *iface = dynamic_cast<ViewAccessible *>(QAccessible::queryAccessibleInterface(view));
    if (!iface || index < 0 || index >= iface->childCount())
        return;
    QAccessibleEvent focus(iface->item(index), QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

void itemsChanged(QWidget *view)
{
    if (!QAccessible::isActive())
        return;
    // ObjectReorder tells screen readers to ask for the view's children again; the kept item
    // interfaces then answer from the new items.
    QAccessibleEvent reorder(view, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
}

} // namespace ChartAccessible
