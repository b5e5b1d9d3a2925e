/*
 * Tests what a screen reader hears from the dashboard's views, always reading it through
 * QAccessible::queryAccessibleInterface as a screen reader does. It covers AccessibleSummary's
 * holding back of followed changes, the name, description and per-slice items of a PieChart, and a
 * Dashboard keeping all three views' words current as its log grows and as ranges or moments are
 * picked. Tests that build a Dashboard write a log at BrennmoorServer/BrennmoorServer.log inside a
 * temporary directory made current, and a scope guard restores the old working directory. cleanup
 * resets the summary interval after every test function, so shortened intervals don't carry over.
 */
#include "accessiblesummary.h"
#include "dashboard.h"
#include "daterangeselectionwidget.h"
#include "piechart.h"
#include "timeseriesplot.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Lets UserCounts serve as a data column for addColumn and QFETCH.
Q_DECLARE_METATYPE(UserCounts)

namespace {

// What a screen reader is told, asked the way it asks.
QString spoken(QObject *object, QAccessible::Text which)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    // A readable placeholder instead of a null dereference, so a missing interface fails as a
    // comparison.
    return iface ? iface->text(which) : QStringLiteral("<no interface>");
}

// Events are passed with their trailing space, so a line reads as date, ", ", time, ",", event, ",
// ", client, as the dashboard's reader expects.
QByteArray logLine(const QDateTime &t, const char *event, const char *client)
{
    return t.toString("MM/dd/yyyy").toLatin1() + ", " + t.toString("HH:mm:ss").toLatin1() + ","
        + event + ", " + client + "\n";
}

// Range bounds are worded to the minute; moments such as peaks are worded to the second.
QString minutes(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString seconds(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void followedChangesAreHeldBackUserChangesAreNot();
    void pieSaysWhatItShows_data();
    void pieSaysWhatItShows();
    void dashboardKeepsTheWordsOfAllThreeViewsCurrent();
    void eachSliceIsAnItemWithItsClientAndCount();
    void nothingFocusableInTheWindowIsNameless();
};

void TestAccessibility::cleanup()
{
    // Runs after each test function, so an interval shortened by one test never slows or speeds
    // the next.
    AccessibleSummary::setInterval(5000);
}

void TestAccessibility::followedChangesAreHeldBackUserChangesAreNot()
{
    // Short enough that the held-back change appears well within QTRY_COMPARE's default
    // five-second wait.
    AccessibleSummary::setInterval(300);
    QWidget widget;
    AccessibleSummary summary(&widget);

    // Nothing said for a while: a followed change goes out at once.
    summary.set(QStringLiteral("Chart"), QStringLiteral("one"), true);
    QCOMPARE(spoken(&widget, QAccessible::Name), QStringLiteral("Chart"));
    QCOMPARE(spoken(&widget, QAccessible::Description), QStringLiteral("one"));

    // Two more right after: held back, and the latest goes out once the interval is over.
    summary.set(QStringLiteral("Chart"), QStringLiteral("two"), true);
    summary.set(QStringLiteral("Chart"), QStringLiteral("three"), true);
    // "two" and "three" came within the interval after "one", so neither has gone out yet.
    QCOMPARE(spoken(&widget, QAccessible::Description), QStringLiteral("one"));
    // Only the latest held-back words have to appear; "two" may be skipped entirely.
    QTRY_COMPARE(spoken(&widget, QAccessible::Description), QStringLiteral("three"));

    // Within the interval again, but asked for by the user.
    summary.set(QStringLiteral("Chart"), QStringLiteral("four"), false);
    // The false flag marks a user's request, which goes out at once even inside the interval.
    QCOMPARE(spoken(&widget, QAccessible::Description), QStringLiteral("four"));

    // A held-back change overtaken by the words already said is not said again.
    summary.set(QStringLiteral("Chart"), QStringLiteral("five"), true);
    summary.set(QStringLiteral("Chart"), QStringLiteral("four"), true);
    // Two intervals give any pending "five" time to go out; still reading "four" shows it was
    // dropped.
    QTest::qWait(2 * AccessibleSummary::interval());
    QCOMPARE(spoken(&widget, QAccessible::Description), QStringLiteral("four"));
}

void TestAccessibility::pieSaysWhatItShows_data()
{
    QTest::addColumn<UserCounts>("users");
    QTest::addColumn<QString>("description");

    // Zero-count clients hold no seats, so they count as nobody.
    QTest::newRow("nobody") << UserCounts {} << "No users";
    QTest::newRow("clients with zero only") << UserCounts {{"10.0.0.1", 0}} << "No users";
    QTest::newRow("one seat") << UserCounts {{"10.0.0.5", 1}}
                              << "1 seat held by 1 client; 10.0.0.5: 1";
    // Twelve clients holding 3 + 2 + 10 × 1 = 15 seats; the description names five and folds the
    // other seven into "7 more".
    UserCounts many {{"10.0.0.5", 3}, {"10.0.0.6", 2}};
    for (int i = 0; i < 10; ++i)
        many["host" + std::to_string(i)] = 1;
    QTest::newRow("more clients than slices")
        << many
        << "15 seats held by 12 clients; 10.0.0.5: 3, 10.0.0.6: 2, host0: 1, host1: 1, host2: 1; 7 "
           "more";
    // Ties are ordered by name and the idle client is left out: 3 + 2 + 2 = 7 seats over 3
    // clients.
    QTest::newRow("equal counts in name order")
        << UserCounts {{"b", 2}, {"c", 3}, {"a", 2}, {"idle", 0}}
        << "7 seats held by 3 clients; c: 3, a: 2, b: 2";
}

void TestAccessibility::pieSaysWhatItShows()
{
    QFETCH(UserCounts, users);
    QFETCH(QString, description);

    PieChart pie;
    pie.setTitle(QStringLiteral("Users at 2021-03-05 10:12:00"));
    // Something else first: the words must follow the pie, not stay from before.
    pie.setUsers(UserCounts {{"other", 7}});
    // The earlier "other" users make a stale description fail the comparison.
    pie.setUsers(users);
    QCOMPARE(spoken(&pie, QAccessible::Name), QStringLiteral("Users at 2021-03-05 10:12:00"));
    QCOMPARE(spoken(&pie, QAccessible::Description), description);
}

void TestAccessibility::dashboardKeepsTheWordsOfAllThreeViewsCurrent()
{
    // One second keeps followed updates from refresh ticks within the ten-second waits below.
    AccessibleSummary::setInterval(1000);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("BrennmoorServer"));
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Restores the working directory even when a QVERIFY returns early.
    auto restore = qScopeGuard([&] { QDir::setCurrent(oldCwd); });

    // Whole seconds: the words name moments to the second.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    QFile log("BrennmoorServer/BrennmoorServer.log");
    QVERIFY(log.open(QIODevice::WriteOnly));
    // Never logged off, so it still holds a seat now and counts at every moment of the week.
    log.write(logLine(now.addDays(-10), "Client logon ", "10.0.0.3")); // carried into the week
    log.write(logLine(now.addDays(-3), "Client logon ", "10.0.0.1"));
    log.write(logLine(now.addDays(-2), "Client logon ", "10.0.0.2"));
    const QDateTime peak = now.addDays(-1).addSecs(600);
    log.write(logLine(peak, "Client logon ", "10.0.0.1"));
    // With this logoff, the four logons give a peak of 4 at the peak moment and 3 now.
    log.write(logLine(now.addSecs(-3600), "Client logoff/disconnect ", "10.0.0.2"));
    log.flush();

    Dashboard dashboard;
    auto *pie = dashboard.findChild<PieChart *>();
    auto *plot = dashboard.findChild<TimeSeriesPlot *>();
    auto *rangeBar = dashboard.findChild<DateRangeSelectionWidget *>();
    QVERIFY(pie && plot && rangeBar);

    QCOMPARE(spoken(pie, QAccessible::Name), QStringLiteral("Active Users"));
    QCOMPARE(spoken(pie, QAccessible::Description),
             QStringLiteral("3 seats held by 2 clients; 10.0.0.1: 2, 10.0.0.3: 1"));
    QCOMPARE(spoken(rangeBar, QAccessible::Name), QStringLiteral("Time range"));
    QCOMPARE(spoken(rangeBar, QAccessible::Description), QStringLiteral("Past week"));
    QCOMPARE(spoken(plot, QAccessible::Name), QStringLiteral("Active users over time"));
    const QString weekWords = spoken(plot, QAccessible::Description);
    QVERIFY2(weekWords.endsWith(QStringLiteral("; highest 4 at %1; now 3").arg(seconds(peak))),
             qPrintable(weekWords));
    // The week's words begin at its start, seven days back, given to the minute.
    QVERIFY2(weekWords.startsWith(minutes(now.addDays(-7))), qPrintable(weekWords));

    // The log grows: the next ticks bring the words along, in their own time.
    QVERIFY(log.write(logLine(now.addSecs(-5), "Client logon ", "10.0.0.9")) > 0);
    log.flush();
    QTRY_COMPARE_WITH_TIMEOUT(
        spoken(pie, QAccessible::Description),
        QStringLiteral("4 seats held by 3 clients; 10.0.0.1: 2, 10.0.0.3: 1, 10.0.0.9: 1"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(spoken(plot, QAccessible::Description).endsWith("; now 4"), 10000);

    // A window chosen in the past is said at once, with its count at the end.
    const QDateTime from = now.addDays(-4);
    const QDateTime to = now.addDays(-1);
    rangeBar->setDateRange(from, to);
    // Emitting the signal directly runs the dashboard's connected handling with these bounds.
    QVERIFY(QMetaObject::invokeMethod(rangeBar, "dateRangeChanged", Q_ARG(QDateTime, from),
                                      Q_ARG(QDateTime, to)));
    // Within the window, three logons are active from two days back; the peak a day back plus ten
    // minutes lies after "to", so the highest is 3, and it is said at once rather than held back.
    QCOMPARE(spoken(plot, QAccessible::Description),
             QStringLiteral("%1 to %2; highest 3 at %3; 3 at the end")
                 .arg(minutes(from), minutes(to), seconds(now.addDays(-2))));
    QCOMPARE(spoken(rangeBar, QAccessible::Description),
             QStringLiteral("%1 to %2")
                 .arg(from.toString("yyyy-MM-dd HH:mm"), to.toString("yyyy-MM-dd HH:mm")));

    // A moment picked for the pie renames it at once.
    dashboard.showActiveUsers(time_t(now.addDays(-2).toSecsSinceEpoch()));
    QCOMPARE(spoken(pie, QAccessible::Name), "Users at " + seconds(now.addDays(-2)));
    QCOMPARE(spoken(pie, QAccessible::Description),
             QStringLiteral("3 seats held by 3 clients; 10.0.0.1: 1, 10.0.0.2: 1, 10.0.0.3: 1"));
}

void TestAccessibility::eachSliceIsAnItemWithItsClientAndCount()
{
    // Four named clients plus maxSlices hosts: more clients than slices, so the last item is
    // "Others".
    UserCounts users {{"10.0.0.5", 3}, {"10.0.0.6", 2}, {"b", 1}, {"a", 1}};
    for (int i = 0; i < PieChart::maxSlices; ++i)
        users["host" + std::to_string(10 + i)] = 1;
    PieChart pie;
    // Shown and exposed so slice rectangles are real screen geometry.
    pie.resize(600, 400);
    pie.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pie));
    // Setting other users first makes stale items from before fail.
    pie.setUsers(UserCounts {{"gone", 9}});
    pie.setUsers(users);

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&pie);
    QVERIFY(iface);
    // The slices only: no viewport or scroll bars in between.
    QCOMPARE(iface->childCount(), PieChart::maxSlices);
    const QStringList expected {"10.0.0.5: 3 seats", "10.0.0.6: 2 seats", "a: 1 seat", "b: 1 seat",
                                "host10: 1 seat"};
    for (int i = 0; i < expected.size(); ++i) {
        QAccessibleInterface *slice = iface->child(i);
        QVERIFY(slice);
        QCOMPARE(slice->text(QAccessible::Name), expected[i]);
        QCOMPARE(slice->role(), QAccessible::ListItem);
        QCOMPARE(slice->parent(), iface);
        QCOMPARE(iface->indexOfChild(slice), i);
        QVERIFY(!slice->state().invisible);
        // The slice's box lies on the pie.
        QVERIFY(QRect(pie.mapToGlobal(QPoint(0, 0)), pie.size()).contains(slice->rect()));
    }
    // maxSlices − 1 clients are named, leaving (4 + maxSlices) − (maxSlices − 1) = 5 one-seat
    // clients in "Others".
    QCOMPARE(iface->child(PieChart::maxSlices - 1)->text(QAccessible::Name),
             QStringLiteral("Others (5 clients): 5 seats"));
    // Hit-testing the first slice's centre must find that slice.
    QCOMPARE(
        iface->childAt(iface->child(0)->rect().center().x(), iface->child(0)->rect().center().y()),
        iface->child(0));

    // Fewer slices: the items past them are gone.
    pie.setUsers(UserCounts {{"10.0.0.5", 4}});
    QCOMPARE(iface->childCount(), 1);
    QCOMPARE(iface->child(0)->text(QAccessible::Name), QStringLiteral("10.0.0.5: 4 seats"));

    // Nobody: the note is what the pie holds.
    pie.setUsers(UserCounts {});
    QCOMPARE(iface->childCount(), 1);
    QCOMPARE(iface->child(0)->text(QAccessible::Name), QStringLiteral("No users"));
}

namespace {

// Every interface below iface that takes the keys and is on screen, with the
// path that leads to it.
void collectFocusable(QAccessibleInterface *iface, const QString &path, int depth,
                      QList<QPair<QString, QAccessibleInterface *>> &out)
{
    // The depth cap stops the walk on a runaway or cyclic tree.
    if (!iface || depth > 20)
        return;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        // Skipping an invisible child also skips its whole subtree, since the recursion comes
        // after.
        if (!child || child->state().invisible)
            continue;
        // The path names each step by class, or "item" when there is no object, so a failure
        // points at the part.
        const QString here = path + QLatin1Char('/')
            + (child->object() ? QString::fromLatin1(child->object()->metaObject()->className())
                               : QStringLiteral("item"));
        if (child->state().focusable)
            out.append({here, child});
        // Recurses even past unfocusable children, as containers can hold focusable parts.
        collectFocusable(child, here, depth + 1, out);
    }
}

} // namespace

// Screen readers walking the window met focusable parts without a name (the
// charts' viewports, editors named after their box).
void TestAccessibility::nothingFocusableInTheWindowIsNameless()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("BrennmoorServer"));
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    auto restore = qScopeGuard([&] { QDir::setCurrent(oldCwd); });
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    QFile log("BrennmoorServer/BrennmoorServer.log");
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(logLine(now.addDays(-1), "Client logon ", "10.0.0.1"));
    log.write(logLine(now.addSecs(-60), "Client logon ", "10.0.0.2"));
    log.close();

    Dashboard dashboard;
    dashboard.resize(800, 760);
    dashboard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dashboard));
    // With the custom range open, so that its editors are walked too.
    auto *menu = dashboard.findChild<QMenu *>(QStringLiteral("presetMenu"));
    QVERIFY(menu);
    for (QAction *action : menu->actions()) {
        // Choosing "Custom" opens the range editors, so From, To, Apply and Cancel are in the
        // tree.
        if (action->text() == QLatin1String("Custom"))
            action->trigger();
    }

    QList<QPair<QString, QAccessibleInterface *>> focusable;
    collectFocusable(QAccessible::queryAccessibleInterface(&dashboard), "Dashboard", 0, focusable);
    QStringList names;
    for (const auto &entry : focusable) {
        const QString name = entry.second->text(QAccessible::Name);
        // Trimmed, so a name of only spaces fails too.
        QVERIFY2(!name.trimmed().isEmpty(), qPrintable(entry.first + " has no name"));
        names << name;
    }
    // Checks that the walk reached each expected part, not just that the parts it found were
    // named.
    for (const char *wanted :
         {"Active Users", "10.0.0.1: 1 seat", "Time range: Past week", "Zoom out", "From", "To",
          "Apply", "Cancel", "Active users over time"})
        QVERIFY2(names.contains(QLatin1String(wanted)), qPrintable(names.join(" | ")));
}

// A full application, since the dashboard and charts are widgets.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
