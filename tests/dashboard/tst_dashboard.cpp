#include "dashboard.h"
#include "daterangeselectionwidget.h"
#include "piechart.h"
#include "timeseriesplot.h"
#include "tooltip.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QPieSeries>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QValueAxis>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>

using namespace QtCharts;

namespace {

// The time axis counts milliseconds since the epoch; its ends as moments.
struct TimeAxisProbe
{
    QCategoryAxis *axis = nullptr;
    QDateTime min() const { return QDateTime::fromMSecsSinceEpoch(qint64(axis->min())); }
    QDateTime max() const { return QDateTime::fromMSecsSinceEpoch(qint64(axis->max())); }
    const TimeAxisProbe *operator->() const { return this; }
    explicit operator bool() const { return axis; }
};

QByteArray logLine(const QDateTime &t, const char *event, const char *client)
{
    return t.toString("MM/dd/yyyy").toLatin1() + ", " + t.toString("HH:mm:ss").toLatin1() + ","
        + event + ", " + client + "\n";
}

QByteArray logon(const QDateTime &t, const char *client)
{
    return logLine(t, "Client logon ", client);
}

QByteArray logoff(const QDateTime &t, const char *client)
{
    return logLine(t, "Client logoff/disconnect ", client);
}

void writeFile(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode)
{
    QFile f(path);
    QVERIFY(f.open(mode));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Counts IN_OPEN events on one file, so a test can tell whether the
// dashboard touched the log at all.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &path)
    {
        fd = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN);
    }
    ~OpenWatch() { ::close(fd); }
    int opens()
    {
        char buf[4096];
        int n = 0;
        for (;;) {
            const ssize_t len = ::read(fd, buf, sizeof buf);
            if (len <= 0)
                break;
            for (ssize_t off = 0; off < len;) {
                auto *ev = reinterpret_cast<inotify_event *>(buf + off);
                if (ev->mask & IN_OPEN)
                    ++n;
                off += sizeof(inotify_event) + ev->len;
            }
        }
        return n;
    }

private:
    int fd = -1;
};

} // namespace

// Reads of logs above this size go to the background; the tests lower it so
// that a small log takes that road.
const std::int64_t defaultReadLimit = Dashboard::synchronousReadLimit();

class TestDashboard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpShowsPastWeekAndLatestUsers();
    void followsTheGrowingLog();
    void tickWithNothingFollowingLeavesTheFileAlone();
    void customRangeStopsFollowingAndPresetResumes();
    void rubberBandRangeReplotsAndShowsDates();
    void rangesUnderThirtySecondsChangeNothing();
    void clickOnLineShowsThatMomentAndShowLatestRestores();
    void rightClickWhileShowingLatestOpensNoMenu();
    void clickOnEmptyPlotKeepsLatestUsers();
    void clickAndCalloutAtTheTopOfASpikeInAYearShowItsUsers();
    void setLogFileKeepsRangeAndReplots();
    void unopenableLogFileKeepsOldData();
    void pieTitleIsRepaintedWholeAfterOpenLogFile();
    void replacedLogFitsTheValueAxisAnew();
    void lineChartKeepsAUsableHeightInTheDefaultWindow_data();
    void lineChartKeepsAUsableHeightInTheDefaultWindow();
    void drawnLineIsTheTotalInForce_data();
    void drawnLineIsTheTotalInForce();
    void draggedRangeStaysWhileTheLogGrows();
    void reversedCustomRangePlotsTheSameAsOrdered();
    void twelveZoomOutsKeepRoundYearLabels();
    void fixedRangeCoveringNowShowsWhatTheLogGains_data();
    void fixedRangeCoveringNowShowsWhatTheLogGains();
    void pastFixedRangeIsNotReplottedAtATick();
    void calloutOutlivesATickUnderARestingMouse();
    void missingLogIsSaidInTheWindowAndReadOnceWritten();
    void staleLogIsSaidAndItsHeldLineDrawnApart_data();
    void staleLogIsSaidAndItsHeldLineDrawnApart();
    void readFailuresAreSaidWithPathAndReason_data();
    void readFailuresAreSaidWithPathAndReason();
    void largeLogIsReadInTheBackgroundWithProgress();
    void closingDuringABackgroundReadEndsIt();
    void fullReReadKeepsTheOldDataUntilTheNewArrives();
    void setLogFileShowsWaitCursorUntilDone();
    void backgroundReadLeavesNoTraceOfTheLineItReplaced();
    void pieClaimsOnlyWhatTheLogTells_data();
    void pieClaimsOnlyWhatTheLogTells();
    void chosenMomentIsMarkedUntilShowLatest();
    void axisLabelsOfARecreatedLogAreRepainted();

private:
    QString logPath() const { return dir->filePath("BrennmoorServer/BrennmoorServer.log"); }
    void makeDashboard();
    int plotPoints() const;
    QVector<QPointF> drawnLine() const;
    QStringList pieLabels() const;
    QString pieTitle() const { return pie()->chart()->title(); }
    PieChart *pie() const { return dashboard->findChild<PieChart *>(); }
    TimeSeriesPlot *plot() const { return dashboard->findChild<TimeSeriesPlot *>(); }
    DateRangeSelectionWidget *rangeBar() const
    {
        return dashboard->findChild<DateRangeSelectionWidget *>();
    }
    TimeAxisProbe timeAxis() const;
    void tick() { QVERIFY(QMetaObject::invokeMethod(dashboard.get(), "timerTimeout")); }
    QString presetText() const;
    QPoint pixelOfPoint(double seconds, double value) const;
    void settleLayout() const;
    bool screenMatchesAWholeRepaint() const;

    std::unique_ptr<QTemporaryDir> dir;
    QString oldCwd;
    std::unique_ptr<Dashboard> dashboard;
    QDateTime now;
};

void TestDashboard::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir(dir->path()).mkdir("BrennmoorServer"));
    oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));

    now = QDateTime::currentDateTime();
    QByteArray log;
    log += logon(now.addDays(-10), "10.0.0.3"); // before the week, still open
    log += logon(now.addDays(-3), "10.0.0.1");
    log += logon(now.addDays(-2), "10.0.0.2");
    log += logon(now.addDays(-1).addSecs(600), "10.0.0.1");
    log += logoff(now.addSecs(-3600), "10.0.0.2");
    writeFile(logPath(), log, QIODevice::WriteOnly);
}

void TestDashboard::cleanup()
{
    dashboard.reset();
    Dashboard::setSynchronousReadLimit(defaultReadLimit);
    QDir::setCurrent(oldCwd);
    dir.reset();
}

void TestDashboard::makeDashboard()
{
    dashboard = std::make_unique<Dashboard>();
    dashboard->resize(900, 800);
    dashboard->show();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard.get()));
}

// Points of the data: the step line draws more (corners, the carried-in
// start and the held end).
int TestDashboard::plotPoints() const
{
    const SeriesData *total = plot()->loadedSeries(QStringLiteral("total"));
    return total ? int(total->times.size()) : 0;
}

// The chart gets the points from an event posted ahead of painting.
QVector<QPointF> TestDashboard::drawnLine() const
{
    QCoreApplication::sendPostedEvents(plot());
    const auto all = plot()->chart()->series();
    auto *line = all.isEmpty() ? nullptr : qobject_cast<QLineSeries *>(all.first());
    return line ? seriesPoints(*line) : QVector<QPointF>();
}

QStringList TestDashboard::pieLabels() const
{
    QStringList labels;
    const auto all = pie()->chart()->series();
    for (QAbstractSeries *s : all) {
        if (auto *p = qobject_cast<QPieSeries *>(s)) {
            for (QPieSlice *slice : p->slices())
                labels << slice->label();
        }
    }
    return labels;
}

TimeAxisProbe TestDashboard::timeAxis() const
{
    const auto axes = plot()->chart()->axes(Qt::Horizontal);
    return {axes.isEmpty() ? nullptr : qobject_cast<QCategoryAxis *>(axes.first())};
}

QString TestDashboard::presetText() const
{
    // The preset button is the one whose menu holds the presets.
    const auto buttons = rangeBar()->findChildren<QToolButton *>();
    for (QToolButton *b : buttons) {
        if (b->menu())
            return b->text();
    }
    return QString();
}

QPoint TestDashboard::pixelOfPoint(double seconds, double value) const
{
    QChart *chart = plot()->chart();
    const QPointF inChart = chart->mapToPosition(QPointF(seconds * 1000.0, value));
    return plot()->mapFromScene(chart->mapToScene(inChart));
}

// New axis ranges change the labels, and the chart lays itself out again from
// posted events; pixels mapped before that use a stale plot area.
void TestDashboard::settleLayout() const
{
    for (int i = 0; i < 100; ++i) {
        const QRectF before = plot()->chart()->plotArea();
        QCoreApplication::processEvents();
        if (plot()->chart()->plotArea() == before)
            return;
    }
}

void TestDashboard::startUpShowsPastWeekAndLatestUsers()
{
    makeDashboard();
    QCOMPARE(plotPoints(), 4);
    const TimeAxisProbe axis = timeAxis();
    QVERIFY(axis);
    QVERIFY(qAbs(axis->min().secsTo(now.addDays(-7))) <= 2);
    QVERIFY(qAbs(axis->max().secsTo(now)) <= 2);

    QCOMPARE(pieTitle(), QString("Active Users"));
    QCOMPARE(pieLabels(), QStringList({"10.0.0.1 {2}", "10.0.0.3 {1}"}));
    QCOMPARE(presetText(), QString("Past week"));
    QCOMPARE(dashboard->logFilePath(), QString("./BrennmoorServer/BrennmoorServer.log"));
}

void TestDashboard::followsTheGrowingLog()
{
    makeDashboard();
    writeFile(logPath(), logon(QDateTime::currentDateTime().addSecs(-5), "10.0.0.9"),
              QIODevice::Append);
    // The real refresh timer, not a direct call: the tick must come by itself.
    QTRY_COMPARE_WITH_TIMEOUT(plotPoints(), 5, 10000);
    QTRY_COMPARE(pieLabels().size(), 3);
    QVERIFY(pieLabels().contains("10.0.0.9 {1}"));
}

void TestDashboard::tickWithNothingFollowingLeavesTheFileAlone()
{
    makeDashboard();
    OpenWatch watch(logPath());

    tick();
    QVERIFY(watch.opens() > 0); // following: the tick looks at the file

    QVERIFY(QMetaObject::invokeMethod(rangeBar(), "dateRangeChanged",
                                      Q_ARG(QDateTime, now.addDays(-4)),
                                      Q_ARG(QDateTime, now.addDays(-1))));
    dashboard->showActiveUsers(time_t(now.addDays(-2).toSecsSinceEpoch()));
    watch.opens();
    tick();
    tick();
    QCOMPARE(watch.opens(), 0);
}

void TestDashboard::customRangeStopsFollowingAndPresetResumes()
{
    makeDashboard();
    QVERIFY(QMetaObject::invokeMethod(rangeBar(), "dateRangeChanged",
                                      Q_ARG(QDateTime, now.addDays(-4)),
                                      Q_ARG(QDateTime, now.addSecs(-1800))));
    QCOMPARE(plotPoints(), 4);
    writeFile(logPath(), logon(now.addSecs(-60), "10.0.0.9"), QIODevice::Append);
    tick();
    QCOMPARE(plotPoints(), 4);
    QVERIFY(qAbs(timeAxis()->max().secsTo(now.addSecs(-1800))) <= 1);

    // "Past day" from the range bar's own menu: following again, one day.
    QAction *pastDay = nullptr;
    for (QAction *a : rangeBar()->findChildren<QAction *>()) {
        if (a->text() == "Past day")
            pastDay = a;
    }
    QVERIFY(pastDay);
    pastDay->trigger();
    QCOMPARE(presetText(), QString("Past day"));
    QCOMPARE(plotPoints(), 3); // -1 day + 10 min, -1 h, -60 s
    writeFile(logPath(), logon(QDateTime::currentDateTime().addSecs(-2), "10.0.0.8"),
              QIODevice::Append);
    tick();
    QVERIFY(plotPoints() >= 3);
    QVERIFY(pieLabels().contains("10.0.0.8 {1}"));
    const QDateTime axisEnd = timeAxis()->max();
    QVERIFY(qAbs(axisEnd.secsTo(QDateTime::currentDateTime())) <= 2);
    QVERIFY(qAbs(timeAxis()->min().secsTo(axisEnd) - 86400) <= 1);
}

void TestDashboard::rubberBandRangeReplotsAndShowsDates()
{
    makeDashboard();
    const QDateTime t0 = now.addDays(-4);
    const QDateTime t1 = now.addDays(-2).addSecs(10);
    QVERIFY(QMetaObject::invokeMethod(plot(), "rangeRequested", Q_ARG(QDateTime, t0),
                                      Q_ARG(QDateTime, t1)));
    QCOMPARE(plotPoints(), 2);
    QCOMPARE(presetText(),
             t0.toString("yyyy-MM-dd HH:mm") + " to " + t1.toString("yyyy-MM-dd HH:mm"));
    QCOMPARE(timeAxis()->min().toSecsSinceEpoch(), t0.toSecsSinceEpoch());
    QCOMPARE(timeAxis()->max().toSecsSinceEpoch(), t1.toSecsSinceEpoch());
}

void TestDashboard::rangesUnderThirtySecondsChangeNothing()
{
    makeDashboard();
    const QDateTime min = timeAxis()->min();
    const QDateTime max = timeAxis()->max();
    const QDateTime t0 = now.addDays(-2);
    QVERIFY(QMetaObject::invokeMethod(plot(), "rangeRequested", Q_ARG(QDateTime, t0),
                                      Q_ARG(QDateTime, t0.addMSecs(29999))));
    QVERIFY(QMetaObject::invokeMethod(rangeBar(), "dateRangeChanged", Q_ARG(QDateTime, t0),
                                      Q_ARG(QDateTime, t0)));
    QCOMPARE(timeAxis()->min(), min);
    QCOMPARE(timeAxis()->max(), max);
    QCOMPARE(plotPoints(), 4);
    QCOMPARE(presetText(), QString("Past week"));
}

void TestDashboard::clickOnLineShowsThatMomentAndShowLatestRestores()
{
    makeDashboard();
    // The point two days back: 10.0.0.1, .2 and .3 each hold one logon.
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(now.addDays(-2).toSecsSinceEpoch());
    const QPoint px = pixelOfPoint(double(moment.toSecsSinceEpoch()), 3.0);
    QTest::mousePress(plot()->viewport(), Qt::LeftButton, Qt::NoModifier, px);
    QTest::mouseRelease(plot()->viewport(), Qt::LeftButton, Qt::NoModifier, px);

    QCOMPARE(pieTitle(), "Users at " + moment.toString("yyyy-MM-dd HH:mm:ss"));
    QStringList labels = pieLabels();
    labels.sort();
    QCOMPARE(labels, QStringList({"10.0.0.1 {1}", "10.0.0.2 {1}", "10.0.0.3 {1}"}));

    // The moment stays while the log grows.
    writeFile(logPath(), logon(QDateTime::currentDateTime().addSecs(-2), "10.0.0.9"),
              QIODevice::Append);
    tick();
    QCOMPARE(pieLabels().size(), 3);
    QVERIFY(pieTitle().startsWith("Users at "));

    QStringList menuEntries;
    QTimer::singleShot(0, this, [&menuEntries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions())
            menuEntries << a->text();
        menu->actions().first()->trigger();
        menu->close();
    });
    const QPoint inPie(pie()->viewport()->width() / 2, pie()->viewport()->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, inPie, pie()->viewport()->mapToGlobal(inPie));
    QApplication::sendEvent(pie()->viewport(), &event);

    QCOMPARE(menuEntries, QStringList({"Show latest"}));
    QCOMPARE(pieTitle(), QString("Active Users"));
    QVERIFY(pieLabels().contains("10.0.0.9 {1}"));
    // Following again: the next growth reaches the pie.
    writeFile(logPath(), logon(QDateTime::currentDateTime().addSecs(-1), "10.0.0.7"),
              QIODevice::Append);
    tick();
    QVERIFY(pieLabels().contains("10.0.0.7 {1}"));
}

void TestDashboard::rightClickWhileShowingLatestOpensNoMenu()
{
    makeDashboard();
    bool checked = false;
    QWidget *popup = nullptr;
    QTimer::singleShot(0, this, [&] {
        checked = true;
        popup = QApplication::activePopupWidget();
        if (popup)
            popup->close();
    });
    const QPoint inPie(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, inPie, pie()->viewport()->mapToGlobal(inPie));
    QApplication::sendEvent(pie()->viewport(), &event);
    QTRY_VERIFY(checked);
    QCOMPARE(popup, nullptr);
    QCOMPARE(pieTitle(), QString("Active Users"));
}

void TestDashboard::clickOnEmptyPlotKeepsLatestUsers()
{
    makeDashboard();
    const QDateTime longAgo(QDate(1999, 1, 1), QTime(0, 0));
    QVERIFY(QMetaObject::invokeMethod(rangeBar(), "dateRangeChanged", Q_ARG(QDateTime, longAgo),
                                      Q_ARG(QDateTime, longAgo.addDays(1))));
    QCOMPARE(plotPoints(), 0);
    const QPoint centre = plot()->viewport()->rect().center();
    QTest::mouseClick(plot()->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QCOMPARE(pieTitle(), QString("Active Users"));
    QCOMPARE(pieLabels().size(), 2);
}

// On "Past year" a pixel column holds hours of snapshots, and time alone chose
// among them: the top of a spike could not be reached.
void TestDashboard::clickAndCalloutAtTheTopOfASpikeInAYearShowItsUsers()
{
    // Ten users all year; one more comes and goes every ten minutes; forty
    // more for one minute, half a year ago, while that one is away.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(now.addDays(-364).toSecsSinceEpoch());
    QByteArray log;
    for (int i = 0; i < 10; ++i)
        log += logon(start.addSecs(-60), QByteArray("10.0.1." + QByteArray::number(i)).constData());
    const qint64 steps = 364 * 144;
    for (qint64 k = 0; k < steps; ++k)
        log += k % 2 ? logoff(start.addSecs(600 * k), "10.0.2.1")
                     : logon(start.addSecs(600 * k), "10.0.2.1");
    const QDateTime spike = start.addSecs(600 * (steps / 2 + 1) + 300);
    QByteArray spikeLines;
    for (int i = 0; i < 40; ++i) {
        const QByteArray client = "10.0.3." + QByteArray::number(i);
        spikeLines += logon(spike, client.constData());
    }
    for (int i = 0; i < 40; ++i) {
        const QByteArray client = "10.0.3." + QByteArray::number(i);
        spikeLines += logoff(spike.addSecs(60), client.constData());
    }
    // In time order: the spike goes between the lines around it.
    const QByteArray before = logoff(start.addSecs(600 * (steps / 2 + 1)), "10.0.2.1");
    const int cut = log.indexOf(before) + before.size();
    QVERIFY(cut > before.size());
    log.insert(cut, spikeLines);
    writeFile(logPath(), log, QIODevice::WriteOnly);

    makeDashboard();
    QVERIFY(QMetaObject::invokeMethod(dashboard.get(), "latestDataRequested",
                                      Q_ARG(size_t, size_t(31536000))));
    settleLayout();
    const QPoint top = pixelOfPoint(double(spike.toSecsSinceEpoch()), 50);

    Tooltip *tip = nullptr;
    for (QGraphicsItem *item : plot()->chart()->childItems()) {
        if (auto *t = dynamic_cast<Tooltip *>(item))
            tip = t;
    }
    QVERIFY(tip);
    QTest::mouseMove(dashboard->windowHandle(), plot()->viewport()->mapTo(dashboard.get(), top));
    QTRY_VERIFY(tip->isVisible());
    QCOMPARE(tip->calloutText(),
             spike.toString("yyyy-MM-dd HH:mm:ss") + QStringLiteral("\ntotal: 50"));

    QTest::mousePress(plot()->viewport(), Qt::LeftButton, Qt::NoModifier, top);
    QTest::mouseRelease(plot()->viewport(), Qt::LeftButton, Qt::NoModifier, top);
    QCOMPARE(pieTitle(), "Users at " + spike.toString("yyyy-MM-dd HH:mm:ss"));
    int users = 0;
    const QRegularExpression count(QStringLiteral("\\{(\\d+)\\}$"));
    for (const QString &label : pieLabels())
        users += count.match(label).captured(1).toInt();
    QCOMPARE(users, 50);
}

void TestDashboard::setLogFileKeepsRangeAndReplots()
{
    makeDashboard();
    QVERIFY(QMetaObject::invokeMethod(rangeBar(), "dateRangeChanged",
                                      Q_ARG(QDateTime, now.addDays(-5)),
                                      Q_ARG(QDateTime, now.addDays(-1).addSecs(-60))));
    const QDateTime min = timeAxis()->min();
    const QDateTime max = timeAxis()->max();
    dashboard->showActiveUsers(time_t(now.addDays(-2).toSecsSinceEpoch()));

    const QString other = dir->filePath("other.log");
    QByteArray log;
    log += logon(now.addDays(-4), "10.1.0.1");
    log += logon(now.addDays(-4).addSecs(5), "10.1.0.1");
    log += logon(now.addDays(-3), "10.1.0.2");
    log += logon(now.addSecs(-10), "10.1.0.3"); // outside the shown range
    writeFile(other, log, QIODevice::WriteOnly);

    dashboard->setLogFile(other);
    QCOMPARE(dashboard->logFilePath(), other);
    QCOMPARE(timeAxis()->min(), min);
    QCOMPARE(timeAxis()->max(), max);
    QCOMPARE(plotPoints(), 3);
    QCOMPARE(pieTitle(), QString("Active Users"));
    QStringList labels = pieLabels();
    QCOMPARE(labels.value(0), QString("10.1.0.1 {2}"));
    labels.sort();
    QCOMPARE(labels, QStringList({"10.1.0.1 {2}", "10.1.0.2 {1}", "10.1.0.3 {1}"}));
}

namespace {

// The union of what paint events asked a widget to repaint.
class PaintWatch : public QObject
{
public:
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

} // namespace

// After a click on the line and Open Log File the title read "Users at Active
// Users :0:33:25" until the mouse passed over the pie: only the new, shorter
// title's rectangle was repainted.
void TestDashboard::pieTitleIsRepaintedWholeAfterOpenLogFile()
{
    makeDashboard();
    const QPoint px = pixelOfPoint(double(now.addDays(-2).toSecsSinceEpoch()), 3.0);
    QTest::mousePress(plot()->viewport(), Qt::LeftButton, Qt::NoModifier, px);
    QTest::mouseRelease(plot()->viewport(), Qt::LeftButton, Qt::NoModifier, px);
    QVERIFY(pieTitle().startsWith("Users at "));
    QCoreApplication::processEvents();

    // Read in the background: the title changes at once, the slices only
    // once the read is in.
    Dashboard::setSynchronousReadLimit(64);
    const QString other = dir->filePath("other.log");
    writeFile(other, logon(now.addDays(-2), "10.1.0.1") + logon(now.addDays(-1), "10.1.0.2"),
              QIODevice::WriteOnly);
    PaintWatch watch;
    pie()->viewport()->installEventFilter(&watch);
    dashboard->setLogFile(other);
    QCOMPARE(pieTitle(), QString("Active Users"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QVERIFY2(watch.painted.contains(pie()->viewport()->rect()),
             qPrintable(QStringLiteral("repainted %1 of %2 pixels")
                            .arg(watch.painted.boundingRect().width()
                                 * watch.painted.boundingRect().height())
                            .arg(pie()->viewport()->width() * pie()->viewport()->height())));
}

// A log replaced by one of a few users kept the old 0..10 axis until a
// preset was chosen again.
void TestDashboard::replacedLogFitsTheValueAxisAnew()
{
    QByteArray busy;
    for (int i = 0; i < 12; ++i)
        busy += logon(now.addDays(-2).addSecs(i),
                      QByteArray("10.0.5." + QByteArray::number(i)).constData());
    writeFile(logPath(), busy, QIODevice::WriteOnly);
    makeDashboard();
    const auto valueAxis = [this] {
        return qobject_cast<QValueAxis *>(plot()->chart()->axes(Qt::Vertical).value(0));
    };
    QVERIFY(valueAxis()->max() >= 12);

    // Grown: the top stays.
    writeFile(logPath(), logoff(now.addSecs(-60), "10.0.5.0"), QIODevice::Append);
    tick();
    QVERIFY(valueAxis()->max() >= 12);

    // Rotated: a new file under the same name, with two users.
    const QString fresh = dir->filePath("fresh.log");
    writeFile(fresh, logon(now.addSecs(-7200), "10.0.6.1") + logon(now.addSecs(-3600), "10.0.6.2"),
              QIODevice::WriteOnly);
    QVERIFY(QFile::remove(logPath()));
    QVERIFY(QFile::rename(fresh, logPath()));
    tick();
    QCOMPARE(plotPoints(), 2);
    QCOMPARE(valueAxis()->min(), 0.0);
    QCOMPARE(valueAxis()->max(), 3.0);
}

void TestDashboard::unopenableLogFileKeepsOldData()
{
    makeDashboard();
    const QStringList labels = pieLabels();
    dashboard->setLogFile(dir->filePath("missing.log"));
    QCOMPARE(plotPoints(), 4);
    QCOMPARE(pieLabels(), labels);
    QCOMPARE(dashboard->logFilePath(), QString("./BrennmoorServer/BrennmoorServer.log"));
}

// The override cursor stack is application-wide: one left behind keeps the
// wait cursor over every window for good.
void TestDashboard::setLogFileShowsWaitCursorUntilDone()
{
    makeDashboard();
    const QString other = dir->filePath("other.log");
    writeFile(other, logon(now.addDays(-2), "10.1.0.1"), QIODevice::WriteOnly);

    // The re-plot moves the time axis while setLogFile is still at work.
    QList<int> shapesSeen;
    connect(timeAxis().axis, &QValueAxis::rangeChanged, dashboard.get(), [&] {
        const QCursor *cursor = QApplication::overrideCursor();
        shapesSeen << (cursor ? int(cursor->shape()) : -1);
    });
    for (const QString &path : {other, dir->filePath("missing.log")}) {
        shapesSeen.clear();
        dashboard->setLogFile(path);
        QVERIFY2(!shapesSeen.isEmpty(), qPrintable(path));
        for (int shape : shapesSeen)
            QCOMPARE(shape, int(Qt::WaitCursor));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }
}

void TestDashboard::lineChartKeepsAUsableHeightInTheDefaultWindow_data()
{
    QTest::addColumn<bool>("customOpen");
    QTest::newRow("range bar closed") << false;
    QTest::newRow("custom range open") << true;
}

// Opening "Custom" used to squeeze the line chart until its value labels read "...".
void TestDashboard::lineChartKeepsAUsableHeightInTheDefaultWindow()
{
    QFETCH(bool, customOpen);
    makeDashboard();
    // The central widget's size in the 800 by 600 main window.
    dashboard->resize(800, 578);
    if (customOpen) {
        for (QAction *a : rangeBar()->findChildren<QAction *>()) {
            if (a->text() == "Custom")
                a->trigger();
        }
        QTRY_VERIFY(rangeBar()->findChild<QGroupBox *>()->isVisible());
    }
    // The pie gives up height first, down to its own minimum; with room for
    // both they share it (an odd pixel may go either way).
    QTRY_VERIFY(plot()->height() + 1 >= pie()->height()
                || pie()->height() == pie()->minimumHeight());
    QTRY_VERIFY2(plot()->chart()->plotArea().height() > 80,
                 qPrintable(QString::number(plot()->chart()->plotArea().height())));
    QVERIFY(pie()->height() > 80);
}

void TestDashboard::drawnLineIsTheTotalInForce_data()
{
    // Seconds from now. The log: 1 user from -10 days, 2 from -3 days, 3 from
    // -2 days, 4 from a day less 10 minutes ago, 3 from an hour ago.
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<qint64>("probe");
    QTest::addColumn<double>("total"); // NaN: nothing drawn there
    QTest::addColumn<bool>("startsAtWindow");

    const qint64 day = 86400;
    QTest::newRow("carried in at the start")
        << -5 * day << -5 * day / 2 << -5 * day + 60 << 1.0 << true;
    QTest::newRow("between two events") << -4 * day << -3 * day / 2 << -5 * day / 2 << 2.0 << true;
    QTest::newRow("after the last event") << -day << qint64(0) << qint64(-600) << 3.0 << true;
    QTest::newRow("held to now, not beyond")
        << qint64(-7200) << qint64(7200) << qint64(3600) << std::nan("") << true;
    QTest::newRow("quiet window after the last event")
        << qint64(-3000) << qint64(-600) << qint64(-1800) << 3.0 << true;
    QTest::newRow("one snapshot in the window")
        << -2 * day - 3600 << -2 * day + 3600 << -2 * day - 1800 << 2.0 << true;
    QTest::newRow("empty window before the log")
        << -20 * day << -15 * day << -17 * day << std::nan("") << false;
}

// A ramp from one snapshot to the next showed users that were never there, and
// a window that began in a quiet spell showed nothing while seats were held.
void TestDashboard::drawnLineIsTheTotalInForce()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(qint64, probe);
    QFETCH(double, total);
    QFETCH(bool, startsAtWindow);

    makeDashboard();
    QVERIFY(QMetaObject::invokeMethod(rangeBar(), "dateRangeChanged",
                                      Q_ARG(QDateTime, now.addSecs(from)),
                                      Q_ARG(QDateTime, now.addSecs(to))));
    const QVector<QPointF> line = drawnLine();
    const double at = double(now.addSecs(probe).toMSecsSinceEpoch());
    double drawn = std::nan("");
    for (int i = 0; i + 1 < line.size(); ++i) {
        if (line[i].x() <= at && at < line[i + 1].x())
            drawn = line[i].y()
                + (line[i + 1].y() - line[i].y()) * (at - line[i].x())
                    / (line[i + 1].x() - line[i].x());
    }
    if (std::isnan(total))
        QVERIFY2(std::isnan(drawn), qPrintable(QString::number(drawn)));
    else
        QCOMPARE(drawn, total);

    if (startsAtWindow) {
        QVERIFY(!line.isEmpty());
        QVERIFY(qAbs(line.first().x() - double(now.addSecs(from).toMSecsSinceEpoch())) <= 1000);
        // Held to the window's end, or to now when that is still to come.
        const qint64 end
            = std::min(now.addSecs(to).toMSecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch());
        QVERIFY(qAbs(line.last().x() - double(end)) <= 2000);
    } else {
        QVERIFY(line.isEmpty());
    }
}

void TestDashboard::draggedRangeStaysWhileTheLogGrows()
{
    makeDashboard();
    // A click asks for no range: the plot keeps following the log.
    const QDateTime clicked = now.addDays(-3);
    QVERIFY(QMetaObject::invokeMethod(plot(), "rangeRequested", Q_ARG(QDateTime, clicked),
                                      Q_ARG(QDateTime, clicked)));
    writeFile(logPath(), logon(QDateTime::currentDateTime().addSecs(-5), "10.0.0.9"),
              QIODevice::Append);
    tick();
    QCOMPARE(plotPoints(), 5);

    // A drag across the middle of the plot.
    settleLayout();
    QWindow *window = dashboard->windowHandle();
    const QRectF area = plot()->chart()->plotArea();
    const int y = int(area.center().y());
    const auto windowPos
        = [&](double x) { return plot()->viewport()->mapTo(dashboard.get(), QPoint(int(x), y)); };
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, windowPos(area.left() + 100));
    QTest::mouseMove(window, windowPos(area.left() + 200));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, windowPos(area.left() + 300));
    QTRY_VERIFY(presetText().contains(" to "));
    const QDateTime min = timeAxis()->min();
    const QDateTime max = timeAxis()->max();
    QVERIFY(min.secsTo(max) < 7 * 86400 / 2);

    writeFile(logPath(), logon(QDateTime::currentDateTime().addSecs(-2), "10.0.0.8"),
              QIODevice::Append);
    tick();
    QVERIFY(pieLabels().contains("10.0.0.8 {1}"));
    QCOMPARE(timeAxis()->min(), min);
    QCOMPARE(timeAxis()->max(), max);
    QCOMPARE(presetText(),
             min.toString("yyyy-MM-dd HH:mm") + " to " + max.toString("yyyy-MM-dd HH:mm"));
}

// From later than To: the axis spanned days of data and nothing was drawn.
void TestDashboard::reversedCustomRangePlotsTheSameAsOrdered()
{
    makeDashboard();
    auto *fromEdit = rangeBar()->findChild<QDateTimeEdit *>("fromEdit");
    auto *toEdit = rangeBar()->findChild<QDateTimeEdit *>("toEdit");
    auto *apply = rangeBar()->findChild<QPushButton *>("applyButton");
    QVERIFY(fromEdit && toEdit && apply);
    const QDateTime early = now.addDays(-4);
    const QDateTime late = now.addDays(-1).addSecs(1200);

    struct Shown
    {
        std::vector<double> times, values;
        QVector<QPointF> drawn;
        QDateTime min, max;
    };
    const auto applyRange = [&](const QDateTime &a, const QDateTime &b) {
        fromEdit->setDateTime(a);
        toEdit->setDateTime(b);
        QTest::mouseClick(apply, Qt::LeftButton);
        const SeriesData *total = plot()->loadedSeries("total");
        return Shown {total ? total->times : std::vector<double>(),
                      total ? total->values : std::vector<double>(), drawnLine(), timeAxis()->min(),
                      timeAxis()->max()};
    };
    const Shown ordered = applyRange(early, late);
    QCOMPARE(ordered.times.size(), size_t(3));
    const Shown reversed = applyRange(late, early);
    QCOMPARE(reversed.times, ordered.times);
    QCOMPARE(reversed.values, ordered.values);
    QCOMPARE(reversed.drawn, ordered.drawn);
    QCOMPARE(reversed.min, ordered.min);
    QCOMPARE(reversed.max, ordered.max);
    // The bar shows the range in order too.
    QCOMPARE(fromEdit->dateTime(), early);
    QCOMPARE(toEdit->dateTime(), late);
    QCOMPARE(presetText(),
             early.toString("yyyy-MM-dd HH:mm") + " to " + late.toString("yyyy-MM-dd HH:mm"));
}

// After 12 zoom-outs from "Past year" the time axis had no labels at all.
void TestDashboard::twelveZoomOutsKeepRoundYearLabels()
{
    makeDashboard();
    QMenu *presets = rangeBar()->findChild<QMenu *>("presetMenu");
    QVERIFY(presets);
    for (QAction *action : presets->actions()) {
        if (action->text() == "Past year")
            action->trigger();
    }
    auto *zoomOut = rangeBar()->findChild<QToolButton *>("zoomOutButton");
    QCOMPARE(zoomOut->toolTip(), QString("Zoom out (twice the span)"));
    for (int i = 0; i < 12; ++i)
        QTest::mouseClick(zoomOut, Qt::LeftButton);
    settleLayout();
    QVERIFY(timeAxis()->min().date().year() < 1800);

    const QStringList labels = timeAxis()->axis->categoriesLabels();
    QVERIFY2(labels.size() >= 3, qPrintable(labels.join(" | ")));
    for (const QString &label : labels) {
        const QDate named = QDate::fromString(label, "yyyy-MM-dd");
        QVERIFY2(named.isValid() && named.dayOfYear() == 1 && named.year() % 100 == 0,
                 qPrintable(label));
    }
}

void TestDashboard::fixedRangeCoveringNowShowsWhatTheLogGains_data()
{
    QTest::addColumn<bool>("dragged");
    QTest::newRow("custom range, To in the future") << false;
    QTest::newRow("dragged to the right edge of the followed week") << true;
}

// Such a range froze at the moment of Apply while the pie went on changing.
void TestDashboard::fixedRangeCoveringNowShowsWhatTheLogGains()
{
    QFETCH(bool, dragged);
    makeDashboard();
    if (dragged) {
        settleLayout();
        QWindow *window = dashboard->windowHandle();
        const QRectF area = plot()->chart()->plotArea();
        const int y = int(area.center().y());
        const auto windowPos = [&](double x) {
            return plot()->viewport()->mapTo(dashboard.get(), QPoint(int(x), y));
        };
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, windowPos(area.center().x()));
        QTest::mouseMove(window, windowPos(area.right() + 30));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, windowPos(area.right() + 30));
        QTRY_VERIFY(presetText().contains(" to "));
    } else {
        QVERIFY(QMetaObject::invokeMethod(rangeBar(), "dateRangeChanged",
                                          Q_ARG(QDateTime, now.addDays(-2)),
                                          Q_ARG(QDateTime, now.addDays(1))));
    }
    const QDateTime min = timeAxis()->min();
    const int before = plotPoints();

    const QDateTime appended = QDateTime::currentDateTime();
    writeFile(logPath(), logon(appended, "10.0.0.9"), QIODevice::Append);
    tick();
    QCOMPARE(plotPoints(), before + 1);
    const SeriesData *total = plot()->loadedSeries("total");
    QCOMPARE(total->times.back(), double(appended.toSecsSinceEpoch()) * 1000.0);
    QCOMPARE(timeAxis()->min(), min);
    if (!dragged)
        QCOMPARE(timeAxis()->max().toSecsSinceEpoch(), now.addDays(1).toSecsSinceEpoch());
    // The held end of the line reaches the present.
    const QVector<QPointF> line = drawnLine();
    QVERIFY(qAbs(line.last().x() - double(QDateTime::currentMSecsSinceEpoch())) <= 2000);
}

void TestDashboard::pastFixedRangeIsNotReplottedAtATick()
{
    makeDashboard();
    QVERIFY(QMetaObject::invokeMethod(rangeBar(), "dateRangeChanged",
                                      Q_ARG(QDateTime, now.addDays(-4)),
                                      Q_ARG(QDateTime, now.addSecs(-1800))));
    const QAbstractSeries *line = plot()->chart()->series().value(0);
    QVERIFY(line);
    // The pie follows, so the tick reads the log; the plot is left alone.
    writeFile(logPath(), logon(QDateTime::currentDateTime(), "10.0.0.9"), QIODevice::Append);
    tick();
    QVERIFY(pieLabels().contains("10.0.0.9 {1}"));
    QCOMPARE(plot()->chart()->series().value(0), line);
}

// Every re-plot hid the callout: while following, it vanished within 2 s.
void TestDashboard::calloutOutlivesATickUnderARestingMouse()
{
    makeDashboard();
    settleLayout();
    Tooltip *tip = nullptr;
    for (QGraphicsItem *item : plot()->chart()->childItems()) {
        if (auto *t = dynamic_cast<Tooltip *>(item))
            tip = t;
    }
    QVERIFY(tip);
    const QDateTime at = now.addDays(-2);
    QTest::mouseMove(
        dashboard->windowHandle(),
        plot()->viewport()->mapTo(dashboard.get(), pixelOfPoint(at.toSecsSinceEpoch(), 2)));
    QTRY_VERIFY(tip->isVisible());

    writeFile(logPath(), logon(QDateTime::currentDateTime(), "10.0.0.9"), QIODevice::Append);
    tick();
    QCOMPARE(plotPoints(), 5);
    QTRY_VERIFY(tip->isVisible());
}

// The window stayed blank for good: the one message went to standard output
// and a log written later was never read.
void TestDashboard::missingLogIsSaidInTheWindowAndReadOnceWritten()
{
    const QByteArray content = [&] {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(QFile::remove(logPath()));
    makeDashboard();
    auto *status = dashboard->findChild<QLabel *>("plotStatus");
    QVERIFY(status);
    QVERIFY(status->isVisible());
    QVERIFY2(status->text().contains("BrennmoorServer/BrennmoorServer.log"),
             qPrintable(status->text()));
    QCOMPARE(status->accessibleName(), status->text());
    QVERIFY(plot()->viewport()->rect().contains(status->geometry()));
    tick();
    QVERIFY(status->isVisible());

    writeFile(logPath(), content, QIODevice::WriteOnly);
    tick();
    QVERIFY(!status->isVisible());
    QCOMPARE(plotPoints(), 4);
    QCOMPARE(pieLabels(), QStringList({"10.0.0.1 {2}", "10.0.0.3 {1}"}));
    QCOMPARE(dashboard->logFilePath(), QString("./BrennmoorServer/BrennmoorServer.log"));

    // Gone: the data stays and the window says so, until the log is back.
    QVERIFY(QFile::remove(logPath()));
    tick();
    QVERIFY(status->isVisible());
    QVERIFY(status->text().contains("gone"));
    QCOMPARE(plotPoints(), 4);
    writeFile(logPath(), content + logon(QDateTime::currentDateTime(), "10.0.0.9"),
              QIODevice::WriteOnly);
    tick();
    QVERIFY(!status->isVisible());
    QCOMPARE(plotPoints(), 5);
}

void TestDashboard::staleLogIsSaidAndItsHeldLineDrawnApart_data()
{
    QTest::addColumn<qint64>("age"); // seconds from the log's last line to now
    QTest::addColumn<QString>("ago");

    QTest::newRow("45 days old") << qint64(45 * 86400 + 600) << "45 days ago";
    QTest::newRow("3 days old, inside the week") << qint64(3 * 86400 + 600) << "3 days ago";
    QTest::newRow("idle for 3 hours") << qint64(3 * 3600) << QString();
}

// A log that ended weeks ago showed its last total as a flat line up to now,
// as a live server would, and nothing said that it had ended.
void TestDashboard::staleLogIsSaidAndItsHeldLineDrawnApart()
{
    QFETCH(qint64, age);
    QFETCH(QString, ago);

    const QDateTime last = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() - age);
    QByteArray log;
    log += logon(last.addDays(-2), "10.0.0.1");
    log += logon(last.addSecs(-3600), "10.0.0.2");
    log += logon(last, "10.0.0.3");
    writeFile(logPath(), log, QIODevice::WriteOnly);
    makeDashboard();

    auto *status = dashboard->findChild<QLabel *>("plotStatus");
    settleLayout();
    // The note stands above the plot area, over no data.
    const QRectF area = plot()->chart()->plotArea();
    const QPoint areaTop = plot()->mapFromScene(plot()->chart()->mapToScene(area.topLeft()));
    QVERIFY(!status->isVisible() || status->geometry().bottom() < areaTop.y());
    const QVector<QPointF> known = drawnLine();
    QVector<QPointF> held;
    for (QAbstractSeries *s : plot()->chart()->series()) {
        auto *line = qobject_cast<QLineSeries *>(s);
        if (line && line->pen().style() == Qt::DashLine)
            held = seriesPoints(*line);
    }
    if (ago.isEmpty()) {
        QVERIFY(!status->isVisible());
        QVERIFY(held.isEmpty());
        QCOMPARE(known.last().y(), 3.0);
        return;
    }
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(),
             "Last line of the log: " + last.toString("yyyy-MM-dd HH:mm") + " (" + ago + ").");
    // Held at 3 from the last line (or from the week's start) to now, drawn
    // apart from the known line, which ends where the log does.
    QCOMPARE(held.size(), 2);
    QCOMPARE(held.first().y(), 3.0);
    QCOMPARE(held.last().y(), 3.0);
    QVERIFY(qAbs(held.last().x() / 1000 - double(now.toSecsSinceEpoch())) <= 5);
    const double lastMs = double(last.toSecsSinceEpoch()) * 1000;
    if (last < now.addDays(-7)) {
        QVERIFY(known.isEmpty());
        QVERIFY(qAbs(held.first().x() / 1000 - double(now.addDays(-7).toSecsSinceEpoch())) <= 5);
    } else {
        QCOMPARE(held.first().x(), lastMs);
        QCOMPARE(known.last(), QPointF(lastMs, 3.0));
    }
}

void TestDashboard::readFailuresAreSaidWithPathAndReason_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");

    QTest::newRow("empty file") << "empty"
                                << "The log %1 is empty.";
    QTest::newRow("binary file") << "binary"
                                 << "The log %1 holds no server events.";
    QTest::newRow("text without events") << "text"
                                         << "The log %1 holds no server events.";
    QTest::newRow("directory") << "directory"
                               << "No log could be opened at %1: Is a directory.";
    QTest::newRow("no such file") << "missing"
                                  << "No log could be opened at %1: No such file or directory.";
    QTest::newRow("unreadable file") << "unreadable"
                                     << "No log could be opened at %1: Permission denied.";
    QTest::newRow("read that fails") << "failing"
                                     << "The log %1 could not be read: Input/output error.";
}

// An empty or binary file left a blank or stale chart without a word; an
// unreadable file got the missing-log text without its reason, and its
// "could not open" line was printed again at every tick.
void TestDashboard::readFailuresAreSaidWithPathAndReason()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);

    QString path = dir->filePath("chosen.log");
    if (kind == "empty") {
        writeFile(path, QByteArray(), QIODevice::WriteOnly);
    } else if (kind == "binary") {
        QByteArray bytes;
        for (int i = 0; i < 4096; ++i)
            bytes += char((i * 37) % 256);
        writeFile(path, bytes, QIODevice::WriteOnly);
    } else if (kind == "text") {
        writeFile(path, "just some text\nand more of it\n", QIODevice::WriteOnly);
    } else if (kind == "directory") {
        QVERIFY(QDir(dir->path()).mkdir("chosen.log"));
    } else if (kind == "unreadable") {
        if (geteuid() == 0)
            QSKIP("root may read any file");
        writeFile(path, logon(now.addDays(-1), "10.0.0.1"), QIODevice::WriteOnly);
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    } else if (kind == "failing") {
        // A regular file by its type whose every read fails.
        path = "/proc/self/mem";
    }

    QVERIFY(QFile::remove(logPath()));
    std::ostringstream out;
    std::streambuf *const stdoutBuffer = std::cout.rdbuf(out.rdbuf());
    makeDashboard();
    dashboard->setLogFile(path);
    tick();
    tick();
    std::cout.rdbuf(stdoutBuffer);

    auto *status = dashboard->findChild<QLabel *>("plotStatus");
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(), said.arg(path));
    QCOMPARE(status->accessibleName(), status->text());
    const std::string printed = out.str();
    const std::string line = "could not open " + path.toStdString() + "\n";
    const size_t first = printed.find(line);
    QCOMPARE(first != std::string::npos,
             kind == "directory" || kind == "missing" || kind == "unreadable");
    if (first != std::string::npos)
        QCOMPARE(printed.find(line, first + 1), std::string::npos);
}

void TestDashboard::largeLogIsReadInTheBackgroundWithProgress()
{
    Dashboard::setSynchronousReadLimit(64);
    dashboard = std::make_unique<Dashboard>();
    // Built without reading: what it is doing stands where the line will be.
    auto *status = dashboard->findChild<QLabel *>("plotStatus");
    QVERIFY(status);
    QCOMPARE(status->text(), QString::fromUtf8("Reading BrennmoorServer.log\u2026 0 %"));
    QCOMPARE(status->accessibleName(), status->text());
    QCOMPARE(plotPoints(), 0);
    QVERIFY(pieLabels().isEmpty());
    QVERIFY(!pie()->findChild<QLabel *>("noUsersLabel")->isVisible());

    dashboard->resize(900, 800);
    dashboard->show();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard.get()));
    QTRY_VERIFY(!status->isVisible());
    QCOMPARE(plotPoints(), 4);
    QCOMPARE(pieLabels(), QStringList({"10.0.0.1 {2}", "10.0.0.3 {1}"}));
    QCOMPARE(presetText(), QString("Past week"));
    // And it follows as a log read at once does.
    writeFile(logPath(), logon(QDateTime::currentDateTime(), "10.0.0.9"), QIODevice::Append);
    tick();
    QCOMPARE(plotPoints(), 5);
}

void TestDashboard::closingDuringABackgroundReadEndsIt()
{
    // Tens of megabytes, read a block at a time.
    QByteArray more;
    const QDateTime start = now.addDays(-200);
    for (int i = 0; i < 400000; ++i)
        more += logon(start.addSecs(i * 4), "10.0.0.4")
            + logoff(start.addSecs(i * 4 + 2), "10.0.0.4");
    writeFile(logPath(), more, QIODevice::WriteOnly);
    Dashboard::setSynchronousReadLimit(1024);
    dashboard = std::make_unique<Dashboard>();
    dashboard->show();
    auto *status = dashboard->findChild<QLabel *>("plotStatus");
    QTRY_VERIFY(status->text().startsWith("Reading") && !status->text().endsWith(" 0 %"));
    // Destroying the window stops the read at its next block; a hang here
    // would leave the test to time out.
    dashboard.reset();
}

void TestDashboard::fullReReadKeepsTheOldDataUntilTheNewArrives()
{
    makeDashboard();
    QCOMPARE(plotPoints(), 4);
    const QStringList before = pieLabels();
    Dashboard::setSynchronousReadLimit(64);

    // Written anew under the same path: read again from the start.
    QVERIFY(QFile::remove(logPath()));
    writeFile(logPath(),
              logon(now.addDays(-2), "10.0.0.7") + logon(now.addDays(-1), "10.0.0.7")
                  + logon(now.addSecs(-600), "10.0.0.6"),
              QIODevice::WriteOnly);
    tick();
    auto *status = dashboard->findChild<QLabel *>("plotStatus");
    QVERIFY(status->text().startsWith("Reading BrennmoorServer.log"));
    QCOMPARE(plotPoints(), 4);
    QCOMPARE(pieLabels(), before);
    QTRY_VERIFY(!status->isVisible());
    QCOMPARE(plotPoints(), 3);
    QCOMPARE(pieLabels(), QStringList({"10.0.0.7 {2}", "10.0.0.6 {1}"}));
}

// The newest days shown while the rest of a long log was read left pieces of
// their line below the time axis once the whole history replaced them.
void TestDashboard::backgroundReadLeavesNoTraceOfTheLineItReplaced()
{
    // Old history to read after the stretch since the last server start, in
    // which the count swings from 2 to 40 and back every six hours.
    QByteArray log;
    const QDateTime start = now.addDays(-200);
    for (int i = 0; i < 400000; ++i)
        log += logon(start.addSecs(i * 4), "10.0.0.4")
            + logoff(start.addSecs(i * 4 + 2), "10.0.0.4");
    log += logLine(now.addDays(-9), "Start Brennmoor server ", "");
    for (int h = 9 * 24; h >= 1; --h) {
        const QDateTime t = now.addSecs(-h * 3600);
        const int users = (h / 6) % 2 ? 40 : 2;
        for (int u = 0; u < users; ++u)
            log += logon(t.addSecs(u * 30), ("10.0.1." + QByteArray::number(u)).constData());
        for (int u = 0; u < users; ++u)
            log += logoff(t.addSecs(3000 + u * 10),
                          ("10.0.1." + QByteArray::number(u)).constData());
    }
    writeFile(logPath(), log, QIODevice::WriteOnly);
    Dashboard::setSynchronousReadLimit(1024);
    dashboard = std::make_unique<Dashboard>();
    dashboard->resize(800, 600);
    dashboard->show();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard.get()));
    auto *status = dashboard->findChild<QLabel *>("plotStatus");
    QTRY_VERIFY(!status->isVisible());
    // The week shown ends now: every tick of the follow timer moves it, and
    // a tick between the two pictures below would be taken for a trace.
    auto *followTimer = dashboard->findChild<QTimer *>(QStringLiteral("refreshTimer"));
    QVERIFY(followTimer);
    followTimer->stop();

    QVERIFY(screenMatchesAWholeRepaint());
}

// What the line chart holds on screen once it stopped changing, against the
// same view painted whole again.
bool TestDashboard::screenMatchesAWholeRepaint() const
{
    QWidget *view = plot()->viewport();
    const auto onScreen = [&] {
        const QPoint at = view->mapTo(dashboard.get(), QPoint(0, 0));
        return dashboard->windowHandle()
            ->screen()
            ->grabWindow(dashboard->winId(), at.x(), at.y(), view->width(), view->height())
            .toImage();
    };
    QImage shown;
    QImage before;
    QElapsedTimer waited;
    waited.start();
    do {
        QCoreApplication::processEvents();
        QTest::qWait(20);
        shown = onScreen();
    } while (std::exchange(before, shown) != shown && waited.elapsed() < 5000);
    // Updates already asked for are painted first: only a part no update
    // covers may then differ from the whole view painted again.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents();
    shown = onScreen();
    view->repaint();
    return onScreen() == shown;
}

void TestDashboard::pieClaimsOnlyWhatTheLogTells_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title"); // %1: the last line's moment
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("note");

    QTest::newRow("log that ended weeks ago")
        << "old"
        << "Users at %1 (the log's last line)" << QStringList({"10.0.0.1 {1}", "10.0.0.2 {1}"})
        << "(45 days ago)";
    QTest::newRow("log deleted while followed")
        << "deleted"
        << "Users at %1 (the log's last line)" << QStringList({"10.0.0.1 {2}", "10.0.0.3 {1}"})
        << "is gone";
    QTest::newRow("log whose clock runs ahead")
        << "ahead"
        << "Active Users" << QStringList({"10.0.0.1 {1}"})
        << "The log runs 21 minutes ahead of this computer's clock.";
    QTest::newRow("no log") << "missing"
                            << "No data" << QStringList() << "No log could be opened";
    QTest::newRow("directory") << "directory"
                               << "No data" << QStringList() << "Is a directory";
    QTest::newRow("empty file") << "empty"
                                << "No data" << QStringList() << "is empty";
}

// A log that ended weeks ago, or a deleted one, still showed "Active Users";
// one whose server clock ran ahead showed the future state in the pie beside
// a line that ended at now; and with no log at all the pie said "No users".
void TestDashboard::pieClaimsOnlyWhatTheLogTells()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QStringList, labels);
    QFETCH(QString, note);

    const QDateTime second = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch());
    QDateTime last = second.addSecs(-3600); // the fixture's last line
    if (kind == "old") {
        last = second.addDays(-45);
        writeFile(logPath(), logon(last.addDays(-1), "10.0.0.1") + logon(last, "10.0.0.2"),
                  QIODevice::WriteOnly);
    } else if (kind == "ahead") {
        writeFile(logPath(),
                  logon(second.addSecs(-3600), "10.0.0.1") + logon(second.addSecs(1200), "10.0.0.2")
                      + logon(second.addSecs(1260), "10.0.0.3"),
                  QIODevice::WriteOnly);
    } else if (kind == "empty") {
        writeFile(logPath(), QByteArray(), QIODevice::WriteOnly);
    } else if (kind != "deleted") {
        QVERIFY(QFile::remove(logPath()));
    }
    makeDashboard();
    if (kind == "deleted") {
        QVERIFY(QFile::remove(logPath()));
        tick();
    } else if (kind == "directory") {
        QVERIFY(QDir(dir->path()).mkdir("chosen.log"));
        dashboard->setLogFile(dir->filePath("chosen.log"));
    }

    QCOMPARE(pieTitle(), title.arg(last.toString("yyyy-MM-dd HH:mm")));
    QCOMPARE(pieLabels(), labels);
    // Nothing said of users where there is no log to tell of them.
    QCOMPARE(pie()->findChild<QLabel *>("noUsersLabel")->isVisible(), false);
    auto *status = dashboard->findChild<QLabel *>("plotStatus");
    QVERIFY(status->isVisible());
    QVERIFY2(status->text().contains(note), qPrintable(status->text()));

    if (kind == "ahead") {
        // The line ends at now with the one user the pie shows, and the
        // pie keeps showing the present as the clock moves on.
        QCOMPARE(drawnLine().last().y(), 1.0);
        tick();
        QCOMPARE(pieLabels(), labels);
        QCOMPARE(pieTitle(), title);
    }
    if (title.startsWith("Users at ")) {
        // Read again once it is back, and current: the present once more.
        writeFile(logPath(), logon(QDateTime::currentDateTime().addSecs(-1), "10.0.0.7"),
                  QIODevice::WriteOnly);
        tick();
        QCOMPARE(pieTitle(), QString("Active Users"));
        QCOMPARE(pieLabels(), QStringList({"10.0.0.7 {1}"}));
    }
}

// After a click nothing on the line chart showed the moment the pie stood
// for, and a zoom could take it out of view without a word.
void TestDashboard::chosenMomentIsMarkedUntilShowLatest()
{
    makeDashboard();
    settleLayout();
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(now.addDays(-2).toSecsSinceEpoch());
    const QString title = "Users at " + moment.toString("yyyy-MM-dd HH:mm:ss");
    const QPoint px = pixelOfPoint(double(moment.toSecsSinceEpoch()), 3.0);
    const QDateTime axisFrom = timeAxis()->min();
    double x = 0.0;
    QVERIFY(!plot()->markerColumn(&x));

    // A click whose hand shook by three pixels: a click still, and no zoom.
    QWindow *window = dashboard->windowHandle();
    const auto inWindow = [&](QPoint p) { return plot()->viewport()->mapTo(dashboard.get(), p); };
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inWindow(px));
    QTest::mouseMove(window, inWindow(px + QPoint(3, 0)));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inWindow(px + QPoint(3, 0)));
    QTRY_COMPARE(pieTitle(), title);
    QCOMPARE(timeAxis()->min(), axisFrom);
    QVERIFY(plot()->markerColumn(&x));
    QVERIFY2(qAbs(x - px.x()) <= 1, qPrintable(QString("%1 against %2").arg(x).arg(px.x())));

    // Dragged to the days before it: the title says where the moment went.
    const QRectF area = plot()->chart()->plotArea();
    const int y = int(area.center().y());
    const QPoint from(int(area.left() + area.width() * 0.1), y);
    const QPoint to(int(area.left() + area.width() * 0.3), y);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inWindow(from));
    QTest::mouseMove(window, inWindow(to));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inWindow(to));
    QTRY_VERIFY(timeAxis()->max() < moment);
    settleLayout();
    QVERIFY(!plot()->markerColumn(&x));
    QCOMPARE(pieTitle(), title + " (after the chart's range)");

    // Back in view with a preset: marked where it now stands.
    QVERIFY(QMetaObject::invokeMethod(rangeBar(), "latestDataRequested",
                                      Q_ARG(size_t, size_t(1209600))));
    settleLayout();
    QCOMPARE(pieTitle(), title);
    QVERIFY(plot()->markerColumn(&x));
    QVERIFY(qAbs(x - pixelOfPoint(double(moment.toSecsSinceEpoch()), 3.0).x()) <= 1);

    QVERIFY(QMetaObject::invokeMethod(dashboard.get(), "showActiveUsers"));
    QCOMPARE(pieTitle(), QString("Active Users"));
    QVERIFY(!plot()->markerColumn(&x));
}

// A log re-created under the window with other counts kept the old value
// labels on screen beside the new ones until the pointer crossed them.
void TestDashboard::axisLabelsOfARecreatedLogAreRepainted()
{
    makeDashboard();
    auto *followTimer = dashboard->findChild<QTimer *>(QStringLiteral("refreshTimer"));
    followTimer->stop();
    QVERIFY(screenMatchesAWholeRepaint());

    QVERIFY(QFile::remove(logPath()));
    tick();
    QByteArray log;
    // Labels as wide as the old ones (0 to 8 by 2 against 0 to 4), so the
    // plot area stays where it was.
    for (int u = 0; u < 7; ++u)
        log += logon(now.addDays(-3).addSecs(u), ("10.0.2." + QByteArray::number(u)).constData());
    writeFile(logPath(), log, QIODevice::WriteOnly);
    tick();
    QCOMPARE(plot()->loadedSeries("total")->values.back(), 7.0);
    QVERIFY(screenMatchesAWholeRepaint());
}

QTEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
