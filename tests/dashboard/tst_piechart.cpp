/*
 * Drives PieChart through setUsers and checks the single QPieSeries it leaves in its chart: slice
 * order, labels, values, how many slices a large table gets, and an "Others" slice that sums the
 * rest. Hover tests either move a real mouse to a computed point inside a slice, or emit a slice's
 * hovered signal directly, then read the explode and label state back. The helpers in the
 * anonymous namespaces find the series, list its labels and values, build synthetic client tables
 * and turn a slice into a viewport point. Each test starts from a fresh PieChart. Tests that need
 * real geometry show the view and wait until it is exposed and the plot area has its size.
 */
#include "piechart.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>
#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace QtCharts;

// Registers UserCounts with the meta-type system so it can be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(UserCounts)

namespace {

// Returns null unless the chart holds exactly one series, so a setUsers that adds a series instead
// of replacing the old one fails at the caller's QVERIFY.
QPieSeries *onlyPie(PieChart &view)
{
    const auto all = view.chart()->series();
    if (all.size() != 1)
        return nullptr;
    // qobject_cast also yields null if that one series is not a pie.
    return qobject_cast<QPieSeries *>(all.first());
}

// Labels in slice order, so comparing the list checks both text and order.
QStringList labels(const QPieSeries *series)
{
    QStringList out;
    for (const QPieSlice *slice : series->slices())
        out << slice->label();
    return out;
}

// Slice values in the same order as labels(); these are the drawn sizes, which can differ from the
// counts written in the labels.
QList<double> values(const QPieSeries *series)
{
    QList<double> out;
    for (const QPieSlice *slice : series->slices())
        out << slice->value();
    return out;
}

// Sends a plain mouse move (no button) to the viewport, the way a resting mouse
// reaches the scene's hover handling.
void moveMouse(PieChart &view, const QPoint &pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, view.viewport()->mapToGlobal(pos), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
}

// A point well inside a slice, halfway between the pie's centre and its rim.
QPoint insideSlice(PieChart &view, const QPieSeries *series, const QPieSlice *slice)
{
    // The plot area is in chart coordinates; the point is mapped to the scene and then to the
    // viewport at the end.
    const QRectF area = view.chart()->plotArea();
    // The radius is the smaller side of the plot area times pieSize, halved; for example a 300 by
    // 200 area with pieSize 0.7 gives 70.
    const qreal radius = std::min(area.width(), area.height()) * series->pieSize() / 2;
    // Slice angles are degrees measured clockwise from twelve o'clock, so the slice's middle
    // direction is its start plus half its span.
    const qreal angle = qDegreesToRadians(slice->startAngle() + slice->angleSpan() / 2);
    const QPointF centre(area.left() + area.width() * series->horizontalPosition(),
                         area.top() + area.height() * series->verticalPosition());
    // sin for x and minus cos for y turn that clockwise-from-top angle into coordinates where y
    // grows downward; a slice centred at 90 degrees gives a point half a radius to the right of
    // the centre.
    const QPointF inChart = centre + QPointF(std::sin(angle), -std::cos(angle)) * radius * 0.5;
    return view.mapFromScene(view.chart()->mapToScene(inChart));
}

} // namespace

// Each _data slot feeds the test slot of the same name one row at a time through QFETCH.
class TestPieChart : public QObject
{
    Q_OBJECT

private slots:
    void slicesLargestFirstWithLabels_data();
    void slicesLargestFirstWithLabels();
    void settingUsersTwiceLeavesOneSeries();
    void emptyTableShowsNoSlicesAndKeepsTitle();
    void hoverExplodesAndLabelsLeavingRestores();
    void manyClientsShareOneSliceThatAddsUp_data();
    void manyClientsShareOneSliceThatAddsUp();
    void nobodyLoggedOnSaysNoUsers();
    void hoveredLabelOutlivesARebuild();
    void hoveredLabelShownWholeAtTheDefaultSize();
    void longNameIsShortenedButKeepsItsCount_data();
    void longNameIsShortenedButKeepsItsCount();
};

void TestPieChart::slicesLargestFirstWithLabels_data()
{
    QTest::addColumn<UserCounts>("users");
    QTest::addColumn<QStringList>("expectedLabels");
    QTest::addColumn<QList<double>>("expectedValues");

    // Slices are ordered by count, largest first, and each label carries its count in braces.
    QTest::newRow("three clients")
        << UserCounts {{"alpha", 5}, {"beta", 2}, {"gamma", 7}}
        << QStringList {"gamma {7}", "alpha {5}", "beta {2}"} << QList<double> {7, 5, 2};
    // A zero count still gets a slice, of size zero, placed last.
    QTest::newRow("zero count still a slice")
        << UserCounts {{"idle", 0}, {"busy", 3}} << QStringList {"busy {3}", "idle {0}"}
        << QList<double> {3, 0};
    // A negative count keeps its number in the label but is drawn with size 0, hence the values 5,
    // 2, 0.
    QTest::newRow("negative count takes no room")
        << UserCounts {{"a", -3}, {"b", 2}, {"c", 5}} << QStringList {"c {5}", "b {2}", "a {-3}"}
        << QList<double> {5, 2, 0};
    QTest::newRow("one client") << UserCounts {{"WS-0042", 1}} << QStringList {"WS-0042 {1}"}
                                << QList<double> {1};
    // A multi-byte UTF-8 key must reach the label as the same characters, and a five-digit count
    // is printed in full.
    QTest::newRow("utf-8 identifier and large count")
        << UserCounts {{"Z\xC3\xBCrich", 12345}, {"a", 10}}
        << QStringList {QString::fromUtf8("Z\xC3\xBCrich {12345}"), "a {10}"}
        << QList<double> {12345, 10};
}

void TestPieChart::slicesLargestFirstWithLabels()
{
    QFETCH(UserCounts, users);
    QFETCH(QStringList, expectedLabels);
    QFETCH(QList<double>, expectedValues);

    PieChart view;
    // The legend is off from construction, before any data arrives.
    QVERIFY(!view.chart()->legend()->isVisible());
    view.setUsers(users);

    QPieSeries *series = onlyPie(view);
    QVERIFY(series);
    QCOMPARE(labels(series), expectedLabels);
    QCOMPARE(values(series), expectedValues);
    // Freshly built slices are neither exploded nor labelled; labels appear only on hover.
    for (const QPieSlice *slice : series->slices()) {
        QVERIFY(!slice->isLabelVisible());
        QVERIFY(!slice->isExploded());
    }
}

void TestPieChart::settingUsersTwiceLeavesOneSeries()
{
    PieChart view;
    view.setUsers({{"a", 1}, {"b", 2}});
    // The second call replaces the first table: onlyPie fails if both series remain, and only the
    // new client is listed.
    view.setUsers({{"c", 4}});

    QPieSeries *series = onlyPie(view);
    QVERIFY(series);
    QCOMPARE(labels(series), QStringList {"c {4}"});
}

void TestPieChart::emptyTableShowsNoSlicesAndKeepsTitle()
{
    PieChart view;
    view.chart()->setTitle("Active Users");
    view.setUsers({{"a", 3}});
    // Emptying after a non-empty table must clear the slices without dropping the series or the
    // title set from outside.
    view.setUsers({});

    QPieSeries *series = onlyPie(view);
    QVERIFY(series);
    QCOMPARE(series->count(), 0);
    QCOMPARE(view.chart()->title(), QStringLiteral("Active Users"));

    // Drawing an empty pie must not trip over the missing slices.
    view.resize(300, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // grab() renders the view, so the empty series is actually painted here.
    QVERIFY(!view.grab().isNull());
}

void TestPieChart::hoverExplodesAndLabelsLeavingRestores()
{
    PieChart view;
    view.resize(400, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setUsers({{"alpha", 5}, {"beta", 2}, {"gamma", 7}});
    QPieSeries *series = onlyPie(view);
    QVERIFY(series);
    // insideSlice needs the laid-out plot area, so the test waits until it is wider than 100
    // pixels.
    QTRY_VERIFY(view.chart()->plotArea().width() > 100);

    // Index 1 is alpha because slices run largest first: gamma 7, alpha 5, beta 2.
    QPieSlice *alpha = series->slices().at(1);
    QPieSlice *gamma = series->slices().at(0);
    QCOMPARE(alpha->label(), QStringLiteral("alpha {5}"));

    moveMouse(view, insideSlice(view, series, alpha));
    // QTRY_VERIFY keeps processing events until the slice is exploded or the timeout passes.
    QTRY_VERIFY(alpha->isExploded());
    QVERIFY(alpha->isLabelVisible());
    QVERIFY(!gamma->isExploded());
    QVERIFY(!gamma->isLabelVisible());

    // Straight from one slice to the next: the first goes back, the second comes out.
    moveMouse(view, insideSlice(view, series, gamma));
    QTRY_VERIFY(gamma->isExploded());
    QVERIFY(gamma->isLabelVisible());
    QVERIFY(!alpha->isExploded());
    QVERIFY(!alpha->isLabelVisible());

    // The top-left corner lies outside the pie, so moving there ends the hover on gamma.
    moveMouse(view, QPoint(2, 2));
    QTRY_VERIFY(!gamma->isExploded());
    QVERIFY(!gamma->isLabelVisible());
}

namespace {

// Builds n clients named host-0, host-1 and so on, with counts cycling 1 to 7, so ties are common
// and the total is known in advance.
UserCounts clients(int n)
{
    UserCounts users;
    for (int i = 0; i < n; ++i)
        users["host-" + std::to_string(i)] = 1 + i % 7;
    return users;
}

// Sum of all counts; the pie's sum must equal it whether or not clients are folded into Others.
int seats(const UserCounts &users)
{
    int total = 0;
    for (const auto &entry : users)
        total += entry.second;
    return total;
}

} // namespace

void TestPieChart::manyClientsShareOneSliceThatAddsUp_data()
{
    QTest::addColumn<int>("clientCount");
    QTest::addColumn<int>("sliceCount");
    QTest::addColumn<int>("othersCount");

    // Up to 12 clients each get their own slice; beyond that 11 own slices remain and the rest
    // share one Others slice, so 13 clients leave 2 in Others and 40 leave 29.
    QTest::newRow("12 clients, one slice each") << 12 << 12 << 0;
    QTest::newRow("13 clients") << 13 << 12 << 2;
    QTest::newRow("40 clients") << 40 << 12 << 29;
    QTest::newRow("300 clients") << 300 << 12 << 289;
}

// With 300 clients the pie was a moire of white borders.
void TestPieChart::manyClientsShareOneSliceThatAddsUp()
{
    QFETCH(int, clientCount);
    QFETCH(int, sliceCount);
    QFETCH(int, othersCount);

    const UserCounts users = clients(clientCount);
    PieChart view;
    view.setUsers(users);
    QPieSeries *series = onlyPie(view);
    QVERIFY(series);
    QCOMPARE(series->count(), sliceCount);
    // Equal sums show that the Others slice holds exactly the counts of the clients it stands for.
    QCOMPARE(series->sum(), double(seats(users)));
    const QList<double> sizes = values(series);
    QStringList names = labels(series);
    // Without overflow the last slice is an ordinary client.
    if (othersCount == 0) {
        QVERIFY(!names.last().startsWith("Others"));
        return;
    }
    // takeLast leaves only own slices in names while sizes keeps all, so sizes.last() is the
    // Others value; with 13 clients the counts are 7,6,6,5,5,4,4,3,3,2,2,1,1 and the two 1s become
    // "Others (2 clients) {2}".
    const QString others = names.takeLast();
    QCOMPARE(others, QString("Others (%1 clients) {%2}").arg(othersCount).arg(int(sizes.last())));
    // The slices of their own are the largest.
    for (int i = 0; i + 1 < names.size(); ++i)
        QVERIFY(sizes[i] >= sizes[i + 1]);
    // Every client without its own slice must be no larger than the smallest own slice, which is
    // the last one left in names.
    for (const auto &entry : users) {
        const QString own
            = QString::fromStdString(entry.first) + QString(" {%1}").arg(entry.second);
        if (!names.contains(own))
            QVERIFY(entry.second <= sizes[names.size() - 1]);
    }
}

void TestPieChart::nobodyLoggedOnSaysNoUsers()
{
    PieChart view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The label is found by object name, so renaming it breaks this lookup.
    auto *label = view.findChild<QLabel *>("noUsersLabel");
    QVERIFY(label);
    // Both an empty table and one whose only count is zero mean nobody is logged on.
    for (const UserCounts &users : {UserCounts {}, UserCounts {{"idle", 0}}}) {
        view.setUsers(users);
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("No users"));
        // The message must lie wholly inside the viewport at this size.
        QVERIFY(view.viewport()->rect().contains(label->geometry()));
        // A positive count hides the message again before the next case.
        view.setUsers({{"a", 1}});
        QVERIFY(!label->isVisible());
    }
}

// The followed pie is rebuilt at every tick, and the label under a resting
// mouse vanished with the old slice.
void TestPieChart::hoveredLabelOutlivesARebuild()
{
    PieChart view;
    view.resize(400, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setUsers({{"alpha", 5}, {"beta", 2}, {"gamma", 7}});
    QTRY_VERIFY(view.chart()->plotArea().width() > 100);
    QPieSeries *series = onlyPie(view);
    moveMouse(view, insideSlice(view, series, series->slices().at(1)));
    QTRY_VERIFY(series->slices().at(1)->isLabelVisible());

    // Same clients with a new count: alpha stays at index 1 (6 is still below gamma's 7), and the
    // hover carries over to the rebuilt slice.
    view.setUsers({{"alpha", 6}, {"beta", 2}, {"gamma", 7}});
    // The series and its slices are looked up again after the rebuild instead of reusing the
    // earlier pointers.
    series = onlyPie(view);
    QPieSlice *alpha = series->slices().at(1);
    QCOMPARE(alpha->label(), QStringLiteral("alpha {6}"));
    QVERIFY(alpha->isLabelVisible());
    QVERIFY(alpha->isExploded());
    // Only the hovered client is labelled, not whatever now sits at index 0.
    QVERIFY(!series->slices().at(0)->isLabelVisible());

    // Gone from the table: no label is shown for another slice instead.
    view.setUsers({{"beta", 2}, {"gamma", 7}});
    for (QPieSlice *slice : onlyPie(view)->slices())
        QVERIFY(!slice->isLabelVisible());
}

// Labels of slices near the top or bottom edge were cut to a bare leader line.
void TestPieChart::hoveredLabelShownWholeAtTheDefaultSize()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QSKIP("Qt 6 paints slice labels itself, without a text item to read them back from");
#endif
    // The pie's share of a window of 800 by 600.
    PieChart view;
    view.resize(800, 250);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // 300 clients give the full 12 slices, Others included, and each one is hovered in turn.
    view.setUsers(clients(300));
    QTRY_VERIFY(view.chart()->plotArea().height() > 100);
    QPieSeries *series = onlyPie(view);
    for (QPieSlice *slice : series->slices()) {
        // The signal is emitted directly instead of moving the mouse, so even the thinnest slice
        // is reached.
        emit slice->hovered(true);
        // Lets the chart create and place the label item before the scene is searched.
        QCoreApplication::processEvents();
        bool whole = false;
        // The label is read back as a visible text item whose text equals the slice label; its
        // scene rectangle must lie inside the chart's rectangle.
        for (QGraphicsItem *item : view.scene()->items()) {
            auto *text = dynamic_cast<QGraphicsTextItem *>(item);
            if (text && text->isVisible() && text->toPlainText() == slice->label())
                whole = view.chart()->rect().contains(text->sceneBoundingRect());
        }
        QVERIFY2(whole, qPrintable(slice->label()));
        emit slice->hovered(false);
    }
}

void TestPieChart::longNameIsShortenedButKeepsItsCount_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("longCount"); // the long name's share decides where its label stands
    // Against counts of 3 and 2, a count of 5 makes the long name the largest slice and 1 makes it
    // the smallest; 440 pixels leaves less room for the label.
    QTest::newRow("largest slice, default width") << 800 << 5;
    QTest::newRow("small slice, default width") << 800 << 1;
    QTest::newRow("largest slice, narrow window") << 440 << 5;
}

// A hovered label cut at the chart's edge with "..." lost "{5}" with the name.
void TestPieChart::longNameIsShortenedButKeepsItsCount()
{
    QFETCH(int, width);
    QFETCH(int, longCount);

    PieChart view;
    view.resize(width, 250);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Far too long to fit: 16 + 120 + 19 characters.
    const std::string name = "build-farm-node-" + std::string(120, 'x') + ".render.example.org";
    view.setUsers({{name, longCount}, {"10.0.0.1", 3}, {"10.0.0.2", 2}});
    QTRY_VERIFY(view.chart()->plotArea().height() > 100);
    const QString full = QString::fromStdString(name) + QStringLiteral(" {%1}").arg(longCount);
    QPieSlice *slice = nullptr;
    // The slice is matched by its full label before hovering, while nothing is shortened yet.
    for (QPieSlice *s : onlyPie(view)->slices()) {
        if (s->label() == full)
            slice = s;
    }
    QVERIFY(slice);

    emit slice->hovered(true);
    QCoreApplication::processEvents();
    const QString shown = slice->label();
    // While hovered, the name is cut and ends in an ellipsis, but the count in braces stays whole;
    // the view's tooltip carries the full text.
    QVERIFY2(shown.endsWith(QStringLiteral("\u2026 {%1}").arg(longCount)), qPrintable(shown));
    QVERIFY2(shown.startsWith(QStringLiteral("build")), qPrintable(shown));
    QCOMPARE(view.toolTip(), full);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Drawn as it stands: Qt Charts had nothing left to cut.
    const auto drawnWhole = [&] {
        for (QGraphicsItem *item : view.scene()->items()) {
            auto *text = dynamic_cast<QGraphicsTextItem *>(item);
            if (text && text->isVisible() && text->toPlainText() == shown)
                return view.chart()->rect().contains(text->sceneBoundingRect());
        }
        return false;
    };
    // On Qt 5 the shortened label must also be drawn inside the chart's rectangle.
    QTRY_VERIFY2(drawnWhole(), qPrintable(shown));
#endif

    // Ending the hover restores the full label and clears the tooltip.
    emit slice->hovered(false);
    QCOMPARE(slice->label(), full);
    QCOMPARE(view.toolTip(), QString());
}

// QTEST_MAIN supplies main() with a QApplication, which the widgets need; the moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestPieChart)
#include "tst_piechart.moc"
