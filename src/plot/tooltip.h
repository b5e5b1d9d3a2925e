#ifndef QUILLRUN_TOOLTIP_H
#define QUILLRUN_TOOLTIP_H

#include "qtchartscompat.h"

#include <QChart>
#include <QFont>
#include <QGraphicsItem>
#include <QPointF>
#include <QRectF>
#include <QString>

// The callout next to the data point nearest to the mouse: a white rounded
// box with the text and a small dot on the point itself. It lives in the
// chart's coordinates and is deleted with the chart.
class Tooltip : public QGraphicsItem
{
public:
    explicit Tooltip(QtCharts::QChart *chart);
    ~Tooltip() override;

    void setCalloutText(const QString &text);
    const QString &calloutText() const { return text; }
    // Only stored: the item moves on the next placeNearAnchor(). Until the
    // first point is set the item draws nothing.
    void setAnchorPoint(QPointF point);
    QPointF anchorPoint() const { return anchor; }
    // Beside the anchor, right of it and level with it; left of it or above
    // it where the box would otherwise stick out of the chart or over the time labels.
    void placeNearAnchor();

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    QPointF anchorInItem() const;

    QtCharts::QChart *chart;
    QPointF anchor;
    QString text;
    QRectF calloutRect;
    QRectF textRect;
    QFont font;
    bool showAnchorDot = true;
    bool hasAnchor = false;
};

#endif
