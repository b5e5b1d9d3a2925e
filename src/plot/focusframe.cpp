/*
 * Paints a two-pixel frame in one shared colour just inside a widget's rectangle.
 */
#include "focusframe.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

QColor focusFrameColour()
{
    return QColor(0x1f, 0x63, 0xa8);
}

void paintFocusFrame(QWidget *target)
{
    QPainter painter(target);
    painter.setPen(QPen(focusFrameColour(), 2.0));
    painter.setBrush(Qt::NoBrush);
    // Inset by one pixel because the two-pixel pen is centred on the path, so the frame stays
    // inside the widget.
    painter.drawRect(QRectF(target->rect()).adjusted(1.0, 1.0, -1.0, -1.0));
}
