#include "tooltip.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Truncation toward zero that stays defined for coordinates far outside the
// view (a chart mapping can yield huge or non-finite positions).
int truncateToInt(double v)
{
    if (std::isnan(v))
        return 0;
    const double lo = std::numeric_limits<int>::min();
    const double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(v, lo, hi));
}

} // namespace

Tooltip::Tooltip(QtCharts::QChart *chart)
    : QGraphicsItem(chart)
    , chart(chart)
{
}

Tooltip::~Tooltip() = default;

void Tooltip::setCalloutText(const QString &newText)
{
    text = newText;
    const QFontMetrics metrics(font);
    // Measured inside a 150 x 150 box without word wrap: only line feeds break
    // lines, a longer line simply makes the area wider.
    const QRectF measured = metrics.boundingRect(QRect(0, 0, 150, 150), Qt::AlignLeft, text);
    textRect = measured.translated(5, 50);
    prepareGeometryChange();
    calloutRect = textRect.adjusted(-5, -5, 5, 5);
}

void Tooltip::setAnchorPoint(QPointF point)
{
    if (!hasAnchor)
        prepareGeometryChange();
    anchor = point;
    hasAnchor = true;
}

void Tooltip::placeNearAnchor()
{
    prepareGeometryChange();
    const QPointF at = chart->mapToPosition(anchor);
    QPointF pos = at + QPointF(10, -50);
    // The newest points sit at the chart's right edge and the lowest at its
    // bottom, so the box must be able to turn to the other side there.
    QRectF bounds(QPointF(0, 0), chart->size());
    // Below the plot area stand the time labels, which the box must not hide.
    const QRectF area = chart->plotArea();
    if (area.height() > 0 && area.bottom() < bounds.bottom())
        bounds.setBottom(area.bottom());
    const QRectF box = calloutRect.translated(pos);
    if (box.right() > bounds.right())
        pos.rx() = at.x() - 10 - calloutRect.right();
    if (box.bottom() > bounds.bottom())
        pos.ry() = at.y() - 5 - calloutRect.bottom();
    // A chart smaller than the box keeps its top-left corner in view.
    pos.rx() = std::max(pos.x(), bounds.left() - calloutRect.left());
    pos.ry() = std::max(pos.y(), bounds.top() - calloutRect.top());
    setPos(pos);
}

QPointF Tooltip::anchorInItem() const
{
    return mapFromParent(chart->mapToPosition(anchor));
}

QRectF Tooltip::boundingRect() const
{
    if (!hasAnchor)
        return QRectF();
    const QPointF a = anchorInItem();
    QRectF rect;
    rect.setLeft(std::min(a.x(), calloutRect.left()));
    rect.setRight(std::max(a.x(), calloutRect.right()));
    rect.setTop(std::min(a.y(), calloutRect.top()));
    rect.setBottom(std::max(a.y(), calloutRect.bottom()));
    return rect;
}

void Tooltip::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option)
    Q_UNUSED(widget)
    // Without a point the dot would mark the chart's origin, which is no data.
    if (!hasAnchor)
        return;
    const QPointF a = anchorInItem();
    QPainterPath path;
    path.addRoundedRect(calloutRect, 5, 5, Qt::AbsoluteSize);
    path.moveTo(a);
    if (showAnchorDot) {
        const QRect dot(truncateToInt(a.x() - 2), truncateToInt(a.y() - 2), 4, 4);
        path.arcTo(dot, 0, 360);
    }
    painter->setBrush(QColor(255, 255, 255, 255));
    painter->drawPath(path);
    painter->drawText(textRect, text, QTextOption());
}
