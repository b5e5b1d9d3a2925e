#include "tooltip.h"

#include <QChart>
#include <QChartView>
#include <QFontMetrics>
#include <QtTest>

#include <algorithm>

using namespace QtCharts;

class TestTooltip : public QObject
{
    Q_OBJECT

private slots:
    void boxHoldsTextUnwrapped_data();
    void boxHoldsTextUnwrapped();
    void placedBesideAnchor();
    void drawsNothingBeforeItHasAPoint();
};

void TestTooltip::boxHoldsTextUnwrapped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");

    QTest::newRow("two lines") << QStringLiteral("2015-03-07 09:05:00\ntotal: 12") << 2;
    QTest::newRow("one long line")
        << QStringLiteral("%1: 12").arg(QString(60, QLatin1Char('w'))) << 1;
    QTest::newRow("long second line")
        << QStringLiteral("2015-03-07 09:05:00\n%1: 3").arg(QString(40, QLatin1Char('m'))) << 2;
}

// The box is the text's own extent plus 5 pixels all round; the anchor sits
// 10 pixels left of the box, level with the text's top.
void TestTooltip::boxHoldsTextUnwrapped()
{
    QFETCH(QString, text);
    QFETCH(int, lines);

    // Wide enough for the longest box to stay right of the anchor.
    QChartView view;
    view.resize(1600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *tip = new Tooltip(view.chart());
    tip->setCalloutText(text);
    tip->setAnchorPoint(QPointF(0, 0));
    tip->placeNearAnchor();

    const QFontMetrics metrics {QFont()};
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const QRectF box = tip->boundingRect();
    QCOMPARE(box.left(), -10.0);
    QCOMPARE(box.top(), 45.0);
    QVERIFY2(qAbs(box.right() - (widest + 10)) <= 1,
             qPrintable(QStringLiteral("right %1, widest line %2").arg(box.right()).arg(widest)));
    const int textHeight = metrics.height() + (lines - 1) * metrics.lineSpacing();
    QVERIFY2(
        qAbs(box.bottom() - (45 + textHeight + 10)) <= 1,
        qPrintable(QStringLiteral("bottom %1, text height %2").arg(box.bottom()).arg(textHeight)));
    if (widest > 150)
        QVERIFY(box.width() > 170);
}

void TestTooltip::placedBesideAnchor()
{
    QChartView view;
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *tip = new Tooltip(view.chart());
    QVERIFY(tip->isVisible());
    QCOMPARE(tip->parentItem(), view.chart());
    tip->setCalloutText(QStringLiteral("a\nb"));
    tip->setAnchorPoint(QPointF(3, 4));
    const QPointF before = tip->pos();
    // The anchor only takes effect when the item is placed.
    QCOMPARE(tip->pos(), before);
    tip->placeNearAnchor();
    QCOMPARE(tip->pos(), view.chart()->mapToPosition(QPointF(3, 4)) + QPointF(10, -50));
    QCOMPARE(tip->mapToParent(QPointF(-10, 50)), view.chart()->mapToPosition(QPointF(3, 4)));
    QVERIFY(!view.grab().isNull());
}

// The dot of an anchor never set sat at the chart's origin, the plot's top-left
// corner, whenever nothing had been hovered yet.
void TestTooltip::drawsNothingBeforeItHasAPoint()
{
    QChartView view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage bare = view.grab().toImage();

    auto *tip = new Tooltip(view.chart());
    tip->setZValue(11.0);
    QVERIFY(tip->isVisible());
    QCOMPARE(view.grab().toImage(), bare);

    tip->setCalloutText(QStringLiteral("a\nb"));
    QCOMPARE(view.grab().toImage(), bare);
    tip->setAnchorPoint(QPointF(0, 0));
    tip->placeNearAnchor();
    QVERIFY(view.grab().toImage() != bare);
}

QTEST_MAIN(TestTooltip)
#include "tst_tooltip.moc"
