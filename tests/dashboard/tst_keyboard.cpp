/*
 * Drives the dashboard's line chart and pie chart with keys, mouse events and accessibility
 * queries, then checks where the callout, the pulled-out slice, the focus frame, the context menu
 * and the window geometry end up. Most tests build a Desk: a line edit above a TimeSeriesPlot
 * holding 21 step snapshots ten minutes apart, so a callout position converts back to a snapshot
 * index through calloutIndex. Tests that need the whole Dashboard first write a short client log
 * beneath a temporary current directory, through LogDir or inline, and restore the old directory
 * afterwards. Signal spies on rangeRequested and momentChosen record what the keys ask for.
 */
#include "dashboard.h"
#include "daterangeselectionwidget.h"
#include "piechart.h"
#include "timeseriesplot.h"
#include "tooltip.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QChart>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPieSeries>
#include <QPieSlice>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace QtCharts;

using Keys = QList<int>;

namespace {

// 2021-03-01 00:00:00 UTC; snapshots every ten minutes from there.
const double T0 = 1614556800;
// Indices run from 0 to 20, so the newest snapshot sits at T0 + 12,000 s, the right edge of the
// Desk's time axis.
const int snapshots = 21;
// Ten minutes in seconds; calloutIndex divides by it to turn an offset from T0 into an index.
const double step = 600;

// Returns the first Tooltip among the chart's child graphics items, or nullptr when the plot has
// not made one yet.
Tooltip *tooltipOf(TimeSeriesPlot &plot)
{
    for (QGraphicsItem *item : plot.chart()->childItems()) {
        if (auto *tip = dynamic_cast<Tooltip *>(item))
            return tip;
    }
    return nullptr;
}

// The snapshot the callout marks, counted from T0; -1 while it is hidden.
int calloutIndex(TimeSeriesPlot &plot)
{
    Tooltip *tip = tooltipOf(plot);
    if (!tip || !tip->isVisible())
        return -1;
    // The anchor's x is in milliseconds: an anchor at (T0 + 1,200) * 1000 gives (T0 + 1,200 - T0)
    // / 600 = 2, and lround absorbs floating-point error.
    return int(std::lround((tip->anchorPoint().x() / 1000.0 - T0) / step));
}

// Builds one log line as date, time, event and client, comma-separated; the callers' event strings
// carry their own trailing space.
QByteArray logLine(const QDateTime &t, const char *event, const char *client)
{
    return t.toString("MM/dd/yyyy").toLatin1() + ", " + t.toString("HH:mm:ss").toLatin1() + ","
        + event + ", " + client + "\n";
}

// The line chart below a line edit, as in the window: something to Tab from.
struct Desk
{
    QWidget window;
    // The layout made in the constructor reparents the edit and the plot to window, which then
    // deletes them.
    QLineEdit *edit = new QLineEdit;
    TimeSeriesPlot *plot = new TimeSeriesPlot;

    Desk()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(plot);
        // The same loop fills both vectors, so each time in seconds pairs with the value at the
        // same index.
        std::vector<double> seconds;
        std::vector<double> values;
        for (int i = 0; i < snapshots; ++i) {
            seconds.push_back(T0 + i * step);
            // Values cycle 0, 1, 2, 3, 4, so the snapshot at index 19 holds 4; the first test
            // checks the anchor's y against index % 5.
            values.push_back(i % 5);
        }
        // The four StepSpan values are passed as they stand; the first two match the axis range
        // set next.
        plot->loadStepSeries("total", seconds, values, StepSpan {T0, T0 + 12000, false, 0});
        // A window of 12,000 s: a tenth of it is two snapshots.
        plot->setAxisRange(TimeAxis, T0, T0 + 12000);
        plot->fitValueAxisToCounts(false);
        window.resize(800, 500);
        window.show();
    }
};

// Both branches make the window active, so that qWaitForWindowActive can succeed and key focus can
// land in it.
void activate(QWidget &window)
{
    // Qt 6.5 deprecates QApplication::setActiveWindow in favour of QWidget::activateWindow.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    window.activateWindow();
#else
    QApplication::setActiveWindow(&window);
#endif
}

// The slices pulled out of the pie, by their labels.
QStringList pulledOut(PieChart &pie)
{
    QStringList out;
    const auto all = pie.chart()->series();
    if (all.isEmpty())
        return out;
    // Takes the chart's first series as the pie series; a chart with no series returns the empty
    // list above.
    for (QPieSlice *slice : static_cast<QPieSeries *>(all.first())->slices()) {
        // A slice counts only when it is both exploded and showing its label, which is how the
        // keys mark the current slice.
        if (slice->isExploded() && slice->isLabelVisible())
            out << slice->label();
    }
    return out;
}

// A log of two clients in a directory of its own, made the working directory
// so that the dashboard reads it as its default log.
struct LogDir
{
    QTemporaryDir dir;
    // Captured at construction, before write changes the current directory, so the destructor can
    // return to it.
    QString oldCwd = QDir::currentPath();
    // Rounded down to whole seconds, so times written to the log and compared later match exactly.
    QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());

    bool write()
    {
        // The directory must be made current before the relative log path below is opened; any
        // failed step returns false and the test stops.
        if (!dir.isValid() || !QDir(dir.path()).mkdir("BrennmoorServer")
            || !QDir::setCurrent(dir.path()))
            return false;
        QFile log("BrennmoorServer/BrennmoorServer.log");
        if (!log.open(QIODevice::WriteOnly))
            return false;
        log.write(logLine(now.addDays(-2), "Client logon ", "10.0.0.1"));
        log.write(logLine(now.addDays(-1), "Client logon ", "10.0.0.2"));
        log.write(logLine(now.addSecs(-600), "Client logon ", "10.0.0.1"));
        // The QFile closes and flushes when write returns, before any Dashboard reads the log.
        return true;
    }
    // The destructor body runs before the members are destroyed, so the old directory is current
    // again before QTemporaryDir removes its own.
    ~LogDir() { QDir::setCurrent(oldCwd); }
};

} // namespace

// QTest runs each private slot in turn; a slot ending in _data supplies the rows its namesake runs
// once per row.
class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void keysMoveTheCalloutFromSnapshotToSnapshot_data();
    void keysMoveTheCalloutFromSnapshotToSnapshot();
    void tabAndClickGiveFocusAndAFrameShowsIt();
    void enterChoosesTheMomentEscapeHidesTheCallout();
    void plusAndMinusZoomAroundTheCallout();
    void enterShowsThatMomentInThePieAndAReplotKeepsTheCallout();
    void zoomKeysKeepTheChosenMomentWhileItsCalloutIsHidden();
    void pieKeysStepThroughTheSlices_data();
    void pieKeysStepThroughTheSlices();
    void menuKeyAndShiftF10OpenThePieMenuAtThePie_data();
    void menuKeyAndShiftF10OpenThePieMenuAtThePie();
    void windowKeepsItsSizeAndPlaceAroundTheCustomRange_data();
    void windowKeepsItsSizeAndPlaceAroundTheCustomRange();
};

void TestKeyboard::keysMoveTheCalloutFromSnapshotToSnapshot_data()
{
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<int>("index");

    // With no callout shown, either arrow key puts it on the newest snapshot instead of moving
    // from a previous one.
    QTest::newRow("Right with no callout starts at the newest") << Keys {Qt::Key_Right} << 20;
    QTest::newRow("Left with no callout starts at the newest") << Keys {Qt::Key_Left} << 20;
    QTest::newRow("Home") << Keys {Qt::Key_Home} << 0;
    QTest::newRow("End then Left") << Keys {Qt::Key_End, Qt::Key_Left} << 19;
    QTest::newRow("Home then Right twice")
        << Keys {Qt::Key_Home, Qt::Key_Right, Qt::Key_Right} << 2;
    QTest::newRow("Left at the first stays") << Keys {Qt::Key_Home, Qt::Key_Left} << 0;
    QTest::newRow("Right at the last stays") << Keys {Qt::Key_End, Qt::Key_Right} << 20;
    // A tenth of the 12,000 s window is 1,200 s, two snapshots: Home then Page Up lands on index
    // 2, End then Page Down on 18.
    QTest::newRow("Page Up a tenth later") << Keys {Qt::Key_Home, Qt::Key_PageUp} << 2;
    QTest::newRow("Page Down a tenth earlier") << Keys {Qt::Key_End, Qt::Key_PageDown} << 18;
    // End, Left gives 19, and Page Up to 21 is clamped at 20; the next row clamps 1 - 2 at 0 the
    // same way.
    QTest::newRow("Page Up stops at the last")
        << Keys {Qt::Key_End, Qt::Key_Left, Qt::Key_PageUp} << 20;
    QTest::newRow("Page Down stops at the first")
        << Keys {Qt::Key_Home, Qt::Key_Right, Qt::Key_PageDown} << 0;
}

void TestKeyboard::keysMoveTheCalloutFromSnapshotToSnapshot()
{
    QFETCH(Keys, keys);
    QFETCH(int, index);

    Desk desk;
    QVERIFY(QTest::qWaitForWindowExposed(&desk.window));
    QCoreApplication::processEvents();
    // The callout starts hidden, so every row begins from the no-callout case.
    QCOMPARE(calloutIndex(*desk.plot), -1);
    for (int key : keys)
        QTest::keyClick(desk.plot, Qt::Key(key));
    QCOMPARE(calloutIndex(*desk.plot), index);
    // The callout also sits on the step's value: index 19 gives 19 % 5 = 4.
    QCOMPARE(tooltipOf(*desk.plot)->anchorPoint().y(), double(index % 5));
}

void TestKeyboard::tabAndClickGiveFocusAndAFrameShowsIt()
{
    Desk desk;
    // Qt 6.5 deprecates QApplication::setActiveWindow in favour of QWidget::activateWindow.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    desk.window.activateWindow();
#else
    QApplication::setActiveWindow(&desk.window);
#endif
    QVERIFY(QTest::qWaitForWindowActive(&desk.window));
    // The colour of the focus frame; its presence at the view's corner shows whether the plot has
    // focus.
    const QColor frame(0x1f, 0x63, 0xa8);
    // The view's top left corner, inside the 2-pixel frame.
    const auto corner = [&] { return desk.plot->grab().toImage().pixelColor(1, 1); };

    desk.edit->setFocus();
    QTRY_VERIFY(desk.edit->hasFocus());
    QVERIFY(corner() != frame);

    // The plot follows the edit in the layout and so in the tab order, so Tab moves focus from the
    // edit to the plot.
    QTest::keyClick(desk.edit, Qt::Key_Tab);
    QTRY_VERIFY(desk.plot->hasFocus());
    QCOMPARE(corner(), frame);

    desk.edit->setFocus();
    QTRY_VERIFY(!desk.plot->hasFocus());
    QVERIFY(corner() != frame);

    // A click inside the viewport must give focus as well, not only Tab.
    QTest::mouseClick(desk.plot->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 150));
    QTRY_VERIFY(desk.plot->hasFocus());
}

void TestKeyboard::enterChoosesTheMomentEscapeHidesTheCallout()
{
    Desk desk;
    QVERIFY(QTest::qWaitForWindowExposed(&desk.window));
    QCoreApplication::processEvents();
    QSignalSpy chosen(desk.plot, &TimeSeriesPlot::momentChosen);

    // Nothing marked, nothing chosen.
    QTest::keyClick(desk.plot, Qt::Key_Return);
    // Return with no callout shown emits nothing, since there is no moment to choose.
    QCOMPARE(chosen.count(), 0);

    QTest::keyClick(desk.plot, Qt::Key_Home);
    QTest::keyClick(desk.plot, Qt::Key_Right);
    QTest::keyClick(desk.plot, Qt::Key_Enter);
    QCOMPARE(chosen.count(), 1);
    // Home then Right marks index 1, so Enter chooses T0 + 600 s.
    QCOMPARE(chosen.at(0).at(0).toDateTime().toSecsSinceEpoch(), qint64(T0 + step));

    QTest::keyClick(desk.plot, Qt::Key_Escape);
    QCOMPARE(calloutIndex(*desk.plot), -1);
    // The next key starts afresh from the newest.
    QTest::keyClick(desk.plot, Qt::Key_Left);
    // After Escape, Left behaves as if no key had been pressed yet and jumps to index 20.
    QCOMPARE(calloutIndex(*desk.plot), 20);
}

void TestKeyboard::plusAndMinusZoomAroundTheCallout()
{
    Desk desk;
    QVERIFY(QTest::qWaitForWindowExposed(&desk.window));
    QCoreApplication::processEvents();
    QSignalSpy requested(desk.plot, &TimeSeriesPlot::rangeRequested);
    const auto seconds
        = [&](int i, int end) { return requested.at(i).at(end).toDateTime().toSecsSinceEpoch(); };

    // The callout at T0 + 11,400 s keeps its place across the window.
    QTest::keyClick(desk.plot, Qt::Key_End);
    QTest::keyClick(desk.plot, Qt::Key_Left);
    // Plus halves the 12,000 s window to 6,000 s and keeps the callout at 95 % of it: 11,400 -
    // 0.95 * 6,000 = 5,700, up to 11,700.
    QTest::keyClick(desk.plot, Qt::Key_Plus);
    // Minus doubles to 24,000 s from the same 12,000 s window: 11,400 - 0.95 * 24,000 = -11,400,
    // up to 12,600.
    QTest::keyClick(desk.plot, Qt::Key_Minus);
    QCOMPARE(requested.count(), 2);
    QCOMPARE(seconds(0, 0), qint64(T0 + 5700));
    QCOMPARE(seconds(0, 1), qint64(T0 + 11700));
    QCOMPARE(seconds(1, 0), qint64(T0 - 11400));
    QCOMPARE(seconds(1, 1), qint64(T0 + 12600));

    // Without a callout, around the middle.
    QTest::keyClick(desk.plot, Qt::Key_Escape);
    // With the callout hidden, Plus zooms about the middle, T0 + 6,000 s, giving 3,000 to 9,000.
    QTest::keyClick(desk.plot, Qt::Key_Plus);
    QCOMPARE(requested.count(), 3);
    QCOMPARE(seconds(2, 0), qint64(T0 + 3000));
    QCOMPARE(seconds(2, 1), qint64(T0 + 9000));
}

void TestKeyboard::enterShowsThatMomentInThePieAndAReplotKeepsTheCallout()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("BrennmoorServer"));
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // The guard is declared after dir, so it restores the old directory before the temporary one
    // is removed.
    auto restore = qScopeGuard([&] { QDir::setCurrent(oldCwd); });

    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    const QDateTime second = now.addDays(-2);
    QFile log("BrennmoorServer/BrennmoorServer.log");
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(logLine(now.addDays(-3), "Client logon ", "10.0.0.1"));
    log.write(logLine(second, "Client logon ", "10.0.0.2"));
    // The first client logs off only after the second logged on, so at that moment both clients
    // count and the total is 2.
    log.write(logLine(now.addDays(-1), "Client logoff/disconnect ", "10.0.0.1"));
    // Closing flushes the three lines before the Dashboard below reads the log.
    log.close();

    Dashboard dashboard;
    dashboard.resize(900, 800);
    dashboard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dashboard));
    auto *plot = dashboard.findChild<TimeSeriesPlot *>();
    auto *pie = dashboard.findChild<PieChart *>();
    QVERIFY(plot && pie);
    QCoreApplication::processEvents();

    // End then Left moves the callout to the snapshot just before the newest, at the second
    // client's logon.
    QTest::keyClick(plot, Qt::Key_End);
    QTest::keyClick(plot, Qt::Key_Left);
    // A screen reader hears where the keys went, then the chart's summary.
    const QString words
        = QAccessible::queryAccessibleInterface(plot)->text(QAccessible::Description);
    // The description begins with the marked moment and its total, before the chart's summary.
    QVERIFY2(words.startsWith(second.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                              + QStringLiteral(", total: 2; ")),
             qPrintable(words));
    QVERIFY2(words.contains(QStringLiteral("; highest 2 at ")), qPrintable(words));
    QTest::keyClick(plot, Qt::Key_Return);
    const QString title = "Users at " + second.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QCOMPARE(pie->chart()->title(), title);

    // Zoomed in around it: the plot is drawn anew, the callout stays on the moment.
    QTest::keyClick(plot, Qt::Key_Plus);
    // Handles posted events, such as the redraw after the zoom, before the callout is inspected.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    Tooltip *tip = tooltipOf(*plot);
    QVERIFY(tip && tip->isVisible());
    // Integer division of the anchor's milliseconds gives back the moment's whole seconds.
    QCOMPARE(qint64(tip->anchorPoint().x() / 1000.0), second.toSecsSinceEpoch());
}

// The pointer leaving the chart hid the callout, and "+" then zoomed about the
// middle and lost the moment the keys had shown in the pie.
void TestKeyboard::zoomKeysKeepTheChosenMomentWhileItsCalloutIsHidden()
{
    Desk desk;
    QVERIFY(QTest::qWaitForWindowExposed(&desk.window));
    QCoreApplication::processEvents();
    QSignalSpy requested(desk.plot, &TimeSeriesPlot::rangeRequested);
    QSignalSpy chosen(desk.plot, &TimeSeriesPlot::momentChosen);

    // The pointer rests on the chart while the keys work.
    const QPointF at(5, 5);
    // The same point in screen coordinates, which the synthetic mouse events carry as well.
    const QPointF atGlobal(desk.plot->mapToGlobal(QPoint(5, 5)));
    QMouseEvent rest(QEvent::MouseMove, at, atGlobal, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(desk.plot, &rest);
    QTest::keyClick(desk.plot, Qt::Key_End);
    QTest::keyClick(desk.plot, Qt::Key_Left);
    QTest::keyClick(desk.plot, Qt::Key_Return);
    QCOMPARE(chosen.count(), 1);
    // The window system's move to where the pointer rests (something under it
    // was shown or hidden), then the pointer leaving.
    QMouseEvent still(QEvent::MouseMove, at, atGlobal, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // A move to the same resting point must leave the callout on index 19 instead of jumping to
    // the pointer.
    QApplication::sendEvent(desk.plot, &still);
    QCOMPARE(calloutIndex(*desk.plot), 19);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(desk.plot, &leave);
    QCOMPARE(calloutIndex(*desk.plot), -1);

    // The chosen moment survives the hidden callout: the zoom still centres on T0 + 11,400 s and
    // requests 5,700 to 11,700, as when the callout was shown.
    QTest::keyClick(desk.plot, Qt::Key_Plus);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).toDateTime().toSecsSinceEpoch(), qint64(T0 + 5700));
    QCOMPARE(requested.at(0).at(1).toDateTime().toSecsSinceEpoch(), qint64(T0 + 11700));
}

void TestKeyboard::pieKeysStepThroughTheSlices_data()
{
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QString>("slice");

    // Largest first, equal counts in name order: c, a, b, d.
    QTest::newRow("Right starts at the largest") << Keys {Qt::Key_Right} << "c {7}";
    QTest::newRow("Left starts at the smallest") << Keys {Qt::Key_Left} << "d {2}";
    QTest::newRow("Right twice") << Keys {Qt::Key_Right, Qt::Key_Right} << "a {5}";
    QTest::newRow("End then Left, ties by name") << Keys {Qt::Key_End, Qt::Key_Left} << "b {2}";
    QTest::newRow("Home after End") << Keys {Qt::Key_End, Qt::Key_Home} << "c {7}";
    QTest::newRow("Left at the first stays") << Keys {Qt::Key_Home, Qt::Key_Left} << "c {7}";
    QTest::newRow("Right at the last stays") << Keys {Qt::Key_End, Qt::Key_Right} << "d {2}";
}

void TestKeyboard::pieKeysStepThroughTheSlices()
{
    QFETCH(Keys, keys);
    QFETCH(QString, slice);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *pie = new PieChart;
    auto *edit = new QLineEdit;
    layout->addWidget(pie);
    layout->addWidget(edit);
    // Orders as c 7, a 5, then b and d tied at 2 by name.
    pie->setUsers(UserCounts {{"a", 5}, {"b", 2}, {"c", 7}, {"d", 2}});
    window.resize(600, 500);
    window.show();
    activate(window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The pie gets focus as if by Tab before any key is sent, and no slice is pulled out until a
    // key moves.
    pie->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(pie->hasFocus());
    QVERIFY(pulledOut(*pie).isEmpty());

    for (int key : keys)
        QTest::keyClick(pie, Qt::Key(key));
    QCOMPARE(pulledOut(*pie), QStringList {slice});
    // Screen readers are on the same slice.
    QAccessibleInterface *focus = QAccessible::queryAccessibleInterface(pie)->focusChild();
    QVERIFY(focus);
    // The client is the label up to its first space: "c {7}" gives "c".
    const QString client = slice.left(slice.indexOf(' '));
    QVERIFY2(focus->text(QAccessible::Name).startsWith(client + ": "),
             qPrintable(focus->text(QAccessible::Name)));
    QVERIFY(focus->state().focused);

    // The log moves on and the slice moves: the keys stay on its client.
    pie->setUsers(UserCounts {{"a", 1}, {"b", 9}, {"c", 4}, {"d", 3}, {"e", 2}});
    const QStringList after = pulledOut(*pie);
    QCOMPARE(after.size(), 1);
    QVERIFY2(after.first().startsWith(client + " {"), qPrintable(after.first()));

    // The keys elsewhere: the slice goes back.
    edit->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(edit->hasFocus());
    QVERIFY(pulledOut(*pie).isEmpty());
}

void TestKeyboard::menuKeyAndShiftF10OpenThePieMenuAtThePie_data()
{
    QTest::addColumn<bool>("menuKey");
    QTest::addColumn<bool>("onSlice");
    QTest::newRow("Menu key") << true << false;
    QTest::newRow("Shift+F10") << false << false;
    QTest::newRow("Menu key on a slice") << true << true;
}

void TestKeyboard::menuKeyAndShiftF10OpenThePieMenuAtThePie()
{
    QFETCH(bool, menuKey);
    QFETCH(bool, onSlice);

    LogDir logDir;
    QVERIFY(logDir.write());
    Dashboard dashboard;
    dashboard.resize(760, 560);
    dashboard.show();
    activate(dashboard);
    QVERIFY(QTest::qWaitForWindowActive(&dashboard));
    auto *pie = dashboard.findChild<PieChart *>();
    QVERIFY(pie);
    // The menu is there while the pie shows a chosen moment.
    dashboard.showActiveUsers(time_t(logDir.now.addSecs(-600).toSecsSinceEpoch()));
    // At ten minutes ago both clients are logged on, so the pie's accessible interface has two
    // children.
    QCOMPARE(QAccessible::queryAccessibleInterface(pie)->childCount(), 2);
    pie->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(pie->hasFocus());
    QRect expected = QRect(pie->mapToGlobal(QPoint(0, 0)), pie->size());
    if (onSlice) {
        QTest::keyClick(pie, Qt::Key_Home);
        // Home marks the first slice, so the menu must open within that slice's screen rectangle
        // instead of the whole pie.
        expected = QAccessible::queryAccessibleInterface(pie)->child(0)->rect();
    }

    QPoint openedAt(-1, -1);
    QStringList entries;
    // The zero-delay timer runs only once an event loop spins, so entries fill only if opening the
    // menu runs one before the send returns; it records the menu's place and entries and closes
    // it.
    QTimer::singleShot(0, pie, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        openedAt = menu->pos();
        for (QAction *action : menu->actions())
            entries << action->text();
        menu->close();
    });
    if (menuKey) {
        // What the window system sends for the Menu key: the focus widget's
        // corner, or where the pointer is.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(0, 0),
                                pie->mapToGlobal(QPoint(0, 0)));
        QApplication::sendEvent(pie, &event);
    } else {
        QTest::keyClick(pie, Qt::Key_F10, Qt::ShiftModifier);
    }
    QCOMPARE(entries, QStringList {"Show latest"});
    QVERIFY2(expected.contains(openedAt),
             qPrintable(QStringLiteral("menu at %1,%2").arg(openedAt.x()).arg(openedAt.y())));
    // Not at the pie's corner.
    const QPoint corner = pie->mapToGlobal(QPoint(0, 0));
    // The event carries the pie's corner, yet the menu must open more than 60 pixels from it.
    QVERIFY((openedAt - corner).manhattanLength() > 60);
}

void TestKeyboard::windowKeepsItsSizeAndPlaceAroundTheCustomRange_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("at its least height") << QSize(800, 0);
    QTest::newRow("800 by 600") << QSize(800, 600);
}

// The custom range's box grew the window by its height, and it stayed grown.
void TestKeyboard::windowKeepsItsSizeAndPlaceAroundTheCustomRange()
{
    QFETCH(QSize, size);

    LogDir logDir;
    QVERIFY(logDir.write());
    Dashboard dashboard;
    // The row with height 0 sizes the window to its minimum height.
    dashboard.resize(size.width(), size.height() > 0 ? size.height() : dashboard.minimumHeight());
    dashboard.move(40, 30);
    dashboard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dashboard));
    QCoreApplication::processEvents();
    const QRect before = dashboard.geometry();
    auto *box = dashboard.findChild<QGroupBox *>(QStringLiteral("customRangeBox"));
    auto *menu = dashboard.findChild<QMenu *>(QStringLiteral("presetMenu"));
    QVERIFY(box && menu);
    // The last action of the preset menu must be Custom; triggering it shows the custom range box.
    QAction *custom = menu->actions().last();
    QCOMPARE(custom->text(), QStringLiteral("Custom"));

    custom->trigger();
    QTRY_VERIFY(box->isVisible());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Posted layout events are handled first, so any growth from the box would show in the
    // geometry here.
    QCOMPARE(dashboard.geometry(), before);
    // The box is whole and the pie still shows.
    QVERIFY(box->height() >= box->minimumSizeHint().height());
    QVERIFY(dashboard.findChild<PieChart *>()->height() > 80);

    // Escape goes to whichever widget has focus, or to the box if none does, and must hide the box
    // again.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box,
                    Qt::Key_Escape);
    QTRY_VERIFY(!box->isVisible());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(dashboard.geometry(), before);
}

// Creates the application object and runs the slots; the moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
