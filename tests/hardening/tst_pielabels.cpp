#include "piechart.h"

#include <QImage>
#include <QtCharts/QChart>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>
#include <QtTest>

using namespace QtCharts;

// Client identifiers are the raw bytes of the log, so a label may hold any
// byte sequence. The pie must still show one slice per client with its count,
// and draw the labels without trouble.
class TestPieLabels : public QObject
{
    Q_OBJECT

private slots:
    void invalidUtf8IdentifiersStillGetTheirSlices_data();
    void invalidUtf8IdentifiersStillGetTheirSlices();
};

void TestPieLabels::invalidUtf8IdentifiersStillGetTheirSlices_data()
{
    QTest::addColumn<QByteArray>("identifier");
    QTest::newRow("stray continuation bytes") << QByteArray("\x80\xbf\x80");
    QTest::newRow("bytes never used in UTF-8") << QByteArray("\xfe\xff");
    QTest::newRow("truncated sequence") << QByteArray("host\xe2\x82");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf");
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
    QTest::newRow("NUL inside") << QByteArray("ab\0cd", 5);
    QTest::newRow("8 KB of 0xff") << QByteArray(8192, '\xff');
}

void TestPieLabels::invalidUtf8IdentifiersStillGetTheirSlices()
{
    QFETCH(QByteArray, identifier);
    const UserCounts users = {{identifier.toStdString(), 3}, {"10.0.0.1", 1}};

    PieChart view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setUsers(users);

    const auto all = view.chart()->series();
    QCOMPARE(all.size(), 1);
    const auto *pie = qobject_cast<QPieSeries *>(all.first());
    QVERIFY(pie);
    QCOMPARE(pie->count(), 2);
    QPieSlice *odd = pie->slices().at(0);
    QCOMPARE(odd->value(), 3.0);
    QVERIFY(odd->label().endsWith(QStringLiteral(" {3}")));
    // Whatever the decoding made of the bytes, something stands for them.
    QVERIFY(odd->label().size() > 4);
    QCOMPARE(pie->slices().at(1)->label(), QStringLiteral("10.0.0.1 {1}"));

    // Shown as hovering shows it, and painted.
    emit odd->hovered(true);
    QVERIFY(odd->isLabelVisible());
    QVERIFY(odd->isExploded());
    const QImage image = view.grab().toImage();
    QVERIFY(!image.isNull());
    emit odd->hovered(false);
    QVERIFY(!odd->isLabelVisible());
}

QTEST_MAIN(TestPieLabels)
#include "tst_pielabels.moc"
