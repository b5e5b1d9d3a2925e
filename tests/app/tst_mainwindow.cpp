/*
 * Tests the main window as a whole: title, size and central dashboard, the menus with their
 * letters and shortcuts, the log file prompt, the about box, both ways out and the smallest
 * window. initTestCase makes a temporary folder the current directory for all tests, with the
 * default log at the relative path the dashboard opens first and a second log to open. Modal
 * dialogs are met by whenModal, whose timer polls from inside the modal loop and then cancels or
 * drives the dialog. The call that opens the dialog therefore returns only after the handler ran,
 * and the test then checks what the handler recorded.
 */
#include "aboutdialog.h"
#include "dashboard.h"
#include "mainwindow.h"
#include "piechart.h"
#include "timeseriesplot.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPieSeries>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

// Relative to the current folder, which initTestCase sets to workDir; the dashboard must report it
// in this exact form.
const QString defaultLog = QStringLiteral("./BrennmoorServer/BrennmoorServer.log");

// A failed QVERIFY or QCOMPARE here returns from this helper only; the failure is logged, but the
// calling test runs on.
void writeLog(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), qint64(text.size()));
}

// Calls `handle` with the first modal dialog of type T as soon as one is up, from inside the
// modal loop that shows it. Polls so that it does not matter when the dialog starts its loop.
template<typename T> void whenModal(std::function<void(T *)> handle)
{
    // Has no parent: it lives until a dialog of type T turns up and then deletes itself.
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, handle] {
        T *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        // A dialog can be shown and modal before it is the active modal widget, so the visible
        // top-level widgets are searched as well.
        if (!dialog) {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                dialog = qobject_cast<T *>(w);
                if (dialog && dialog->isVisible() && dialog->isModal())
                    break;
                // Reset so that a T that is hidden or not modal, found last, does not count as a
                // hit.
                dialog = nullptr;
            }
        }
        if (!dialog)
            return;
        // Stopped before handle runs, so that events processed inside handle cannot fire the poll
        // again and hand over the same dialog a second time.
        poll->stop();
        poll->deleteLater();
        handle(dialog);
    });
    poll->start();
}

// Qt 6.5 deprecates QApplication::setActiveWindow in favour of QWidget::activateWindow.
void activate(QWidget &window)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    window.activateWindow();
#else
    QApplication::setActiveWindow(&window);
#endif
}

// On a menu bar these are the menus' own actions, in their order.
QStringList actionTexts(const QWidget *w)
{
    QStringList texts;
    for (const QAction *a : w->actions())
        texts << a->text();
    return texts;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opensWithTitleSizeAndDashboard();
    void menusHoldTheirEntriesInOrder();
    void cancelledFileDialogChangesNothing_data();
    void cancelledFileDialogChangesNothing();
    void openingAnotherLogKeepsTitle();
    void aboutRunsModalBoxOverWindow_data();
    void aboutRunsModalBoxOverWindow();
    void exitEndsEventLoopWithZero();
    void exitDuringABackgroundReadEndsTheProgram();
    void altLettersOpenTheMenus();
    void ctrlOOpensTheLogPromptAndCtrlQExits();
    void smallestWindowKeepsTheViewsUsable();

private:
    QTemporaryDir workDir;
    QString otherLog;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(workDir.isValid());
    // The dashboard's relative default path resolves against this folder for every later test.
    QVERIFY(QDir::setCurrent(workDir.path()));
    QVERIFY(QDir().mkdir("BrennmoorServer"));
    // Three entries of date, time, event and address, enough for the dashboard to show data.
    writeLog(defaultLog,
             "03/14/2021, 09:00:00,Start Brennmoor server ,0.0.0.0\n"
             "03/14/2021, 09:05:07,Client logon , 192.168.1.20\n"
             "03/14/2021, 09:06:00,Client logon , 192.168.1.21\n");
    otherLog = workDir.filePath("other.log");
    writeLog(otherLog,
             "03/15/2021, 10:00:00,Start Brennmoor server ,0.0.0.0\n"
             "03/15/2021, 10:01:00,Client logon , 10.0.0.7\n");
}

void TestMainWindow::opensWithTitleSizeAndDashboard()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.windowTitle(), QStringLiteral("Velmora Quillrun"));
    QCOMPARE(window.size(), QSize(800, 600));
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));

    auto *dashboard = qobject_cast<Dashboard *>(window.centralWidget());
    QVERIFY(dashboard);
    QVERIFY(dashboard->isVisible());
    QCOMPARE(dashboard->logFilePath(), defaultLog);
    // The form's placeholder central widget is gone.
    QVERIFY(!window.findChild<QWidget *>("centralwidget"));

    auto *statusBar = window.findChild<QStatusBar *>("statusbar");
    QVERIFY(statusBar);
    // The status bar exists but stays hidden.
    QVERIFY(!statusBar->isVisible());
}

void TestMainWindow::menusHoldTheirEntriesInOrder()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QMenuBar *menuBar = window.menuBar();
    QCOMPARE(menuBar->objectName(), QStringLiteral("menubar"));
    QVERIFY(menuBar->isVisible());
    // The same texts, each with a letter to reach it from the keyboard.
    QCOMPARE(actionTexts(menuBar), QStringList({"&File", "&Edit"}));

    auto *menuFile = window.findChild<QMenu *>("menuFile");
    auto *menuEdit = window.findChild<QMenu *>("menuEdit");
    QVERIFY(menuFile && menuEdit);
    // The order of the menus is checked by comparing their menu actions, not only by text.
    QCOMPARE(menuBar->actions().at(0), menuFile->menuAction());
    QCOMPARE(menuBar->actions().at(1), menuEdit->menuAction());
    QCOMPARE(actionTexts(menuFile), QStringList({"E&xit"}));
    QCOMPARE(actionTexts(menuEdit), QStringList({"&Open Log File", "&About"}));

    const QStringList names {"actionExit", "actionLogFile", "actionAbout"};
    // The empty string gives an empty key sequence: About must have no shortcut.
    const QStringList shortcuts {"Ctrl+Q", "Ctrl+O", ""};
    const QList<QAction *> entries {menuFile->actions().at(0), menuEdit->actions().at(0),
                                    menuEdit->actions().at(1)};
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(entries[i]->objectName(), names[i]);
        QCOMPARE(entries[i]->shortcut(), QKeySequence(shortcuts[i]));
        QVERIFY(entries[i]->icon().isNull());
    }
}

// Alt+F and Alt+E opened nothing, so About could not be reached without a mouse.
void TestMainWindow::altLettersOpenTheMenus()
{
    MainWindow window;
    window.show();
    activate(window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *menuFile = window.findChild<QMenu *>("menuFile");
    auto *menuEdit = window.findChild<QMenu *>("menuEdit");

    // The letter comes from the ampersand in "&Edit".
    QTest::keyClick(&window, Qt::Key_E, Qt::AltModifier);
    QTRY_VERIFY(menuEdit->isVisible());
    // And on to About by its letter.
    bool aboutShown = false;
    // Set up before the key press, because the about box's modal loop starts inside keyClick and
    // only the poll can reach it there.
    whenModal<QDialog>([&](QDialog *dialog) {
        aboutShown = dialog->objectName() == "AboutDialog";
        dialog->reject();
    });
    QTest::keyClick(menuEdit, Qt::Key_A);
    QTRY_VERIFY(aboutShown);
    QTRY_VERIFY(!menuEdit->isVisible());

    // The dialog took the focus, so the window is made active again before the next key.
    activate(window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(menuFile->isVisible());
    // Closed by hand, since no entry was picked from it.
    menuFile->close();
}

void TestMainWindow::ctrlOOpensTheLogPromptAndCtrlQExits()
{
    MainWindow window;
    window.show();
    activate(window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    bool prompted = false;
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        prompted = true;
        dialog->reject();
    });
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    // No QTRY is needed: the file dialog ran modally inside keyClick, so the handler had run by
    // the time it returned.
    QVERIFY(prompted);

    activate(window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    // QTRY, because the close can take effect after the key event.
    QTRY_VERIFY(!window.isVisible());
}

// At its smallest the window still shows a readable line chart and a pie,
// also with the custom range editor open, which takes its room from the pie
// and leaves the window as it was.
void TestMainWindow::smallestWindowKeepsTheViewsUsable()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize minimum = window.minimumSize();
    QVERIFY2(minimum.width() >= 400 && minimum.height() >= 400,
             qPrintable(QStringLiteral("%1x%2").arg(minimum.width()).arg(minimum.height())));
    // The default size is kept.
    QCOMPARE(window.size(), QSize(800, 600));
    // Far below the minimum, so the window must settle at the minimum; QTRY waits for the resize
    // to be applied.
    window.resize(100, 100);
    QTRY_COMPARE(window.size(), minimum);

    auto *plot = window.findChild<TimeSeriesPlot *>();
    auto *pie = window.findChild<PieChart *>();
    QVERIFY(plot && pie);
    // First pass with the range editor closed, second with it open.
    for (const bool customOpen : {false, true}) {
        if (customOpen) {
            // Every action with the text Custom is triggered.
            for (QAction *a : window.findChildren<QAction *>()) {
                if (a->text() == "Custom")
                    a->trigger();
            }
        }
        QTRY_VERIFY2(plot->chart()->plotArea().height() > 80,
                     qPrintable(QString::number(plot->chart()->plotArea().height())));
        QVERIFY(plot->chart()->plotArea().width() > 250);
        // The pie was a 3-pixel dot at 438x437.
        const auto *slices = qobject_cast<QtCharts::QPieSeries *>(pie->chart()->series().value(0));
        QVERIFY(slices);
        const QRectF area = pie->chart()->plotArea();
        // The diameter as the pie's relative size times the smaller side of its plot area; for
        // example, 0.7 of a 200-pixel side is 140 px.
        const double diameter = slices->pieSize() * std::min(area.width(), area.height());
        // The editor takes its room from the pie, so only 36 px are required with it open, against
        // 120 without it.
        QVERIFY2(diameter >= (customOpen ? 36 : 120),
                 qPrintable(QStringLiteral("%1 px across in %2x%3")
                                .arg(diameter)
                                .arg(window.width())
                                .arg(window.height())));
        // The width may grow, but the height must stay at the minimum with the editor open.
        QVERIFY(window.size().width() >= minimum.width());
        QCOMPARE(window.size().height(), minimum.height());
    }
}

void TestMainWindow::cancelledFileDialogChangesNothing_data()
{
    QTest::addColumn<bool>("openOtherFirst");
    QTest::newRow("default log, relative path") << false;
    QTest::newRow("chosen log, absolute path") << true;
}

void TestMainWindow::cancelledFileDialogChangesNothing()
{
    QFETCH(bool, openOtherFirst);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *dashboard = qobject_cast<Dashboard *>(window.centralWidget());
    QVERIFY(dashboard);
    // An absolute path, for the second row.
    if (openOtherFirst)
        dashboard->setLogFile(otherLog);
    const QString shown = dashboard->logFilePath();
    QCOMPARE(shown, openOtherFirst ? otherLog : defaultLog);

    QStringList filters;
    QStringList preselected;
    // A guarded pointer, so the test can tell afterwards that the dialog was destroyed.
    QPointer<QFileDialog> seen;
    bool topLevel = false;
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        seen = dialog;
        // The prompt must have no parent widget.
        topLevel = dialog->parentWidget() == nullptr;
        filters = dialog->nameFilters();
        // Read before reject, to see which file the prompt offers at the start.
        preselected = dialog->selectedFiles();
        dialog->reject();
    });
    // Returns only after the modal prompt has ended, so everything the handler recorded is ready
    // below.
    window.findChild<QAction *>("actionLogFile")->trigger();

    QVERIFY(seen.isNull()); // destroyed once the prompt returned
    QVERIFY(topLevel);
    QCOMPARE(filters, QStringList({"Log (*.log)", "All files (*)"}));
    // The shown log itself, not a file of the same name in the working folder.
    QCOMPARE(preselected, QStringList({QFileInfo(shown).absoluteFilePath()}));

    // A cancelled prompt leaves the dashboard, its path and the title as they were.
    QCOMPARE(window.centralWidget(), dashboard);
    QCOMPARE(dashboard->logFilePath(), shown);
    QCOMPARE(window.windowTitle(), QStringLiteral("Velmora Quillrun"));
}

void TestMainWindow::openingAnotherLogKeepsTitle()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *dashboard = qobject_cast<Dashboard *>(window.centralWidget());
    QVERIFY(dashboard);

    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        // Typed as a user would: selectFile() leaves a focused name field alone. The name only,
        // in its folder: Qt 6's dialog takes a typed leading '/' as a jump to the root folder
        // and keeps the old name, where Qt 5 takes the whole path.
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        QVERIFY(name);
        // The folder is set first, so that the bare file name typed below means otherLog.
        dialog->setDirectory(QFileInfo(otherLog).absolutePath());
        // Selecting everything makes the typed name replace any name already there.
        name->selectAll();
        QTest::keyClicks(name, QFileInfo(otherLog).fileName());
        QTest::keyClick(name, Qt::Key_Return);
        // If Return did not accept, the dialog is rejected so that trigger returns and the
        // comparison below fails, rather than the test hanging.
        if (dialog->isVisible())
            dialog->reject();
    });
    window.findChild<QAction *>("actionLogFile")->trigger();

    // Canonical paths on both sides, since the dialog may report the same file in another form.
    QCOMPARE(QFileInfo(dashboard->logFilePath()).canonicalFilePath(),
             QFileInfo(otherLog).canonicalFilePath());
    QCOMPARE(window.windowTitle(), QStringLiteral("Velmora Quillrun"));
    QCOMPARE(window.centralWidget(), dashboard);
}

void TestMainWindow::aboutRunsModalBoxOverWindow_data()
{
    QTest::addColumn<bool>("useEscape");
    QTest::newRow("Close button") << false;
    QTest::newRow("Escape key") << true;
}

void TestMainWindow::aboutRunsModalBoxOverWindow()
{
    QFETCH(bool, useEscape);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QWidget *parent = nullptr;
    bool modal = false;
    QString title;
    whenModal<AboutDialog>([&](AboutDialog *about) {
        parent = about->parentWidget();
        // Both checks are needed: the dialog must be modal and must also be the application's
        // active modal widget.
        modal = about->isModal() && QApplication::activeModalWidget() == about;
        title = about->windowTitle();
        if (useEscape) {
            QTest::keyClick(about, Qt::Key_Escape);
        } else {
            auto *buttons = about->findChild<QDialogButtonBox *>("buttonBox");
            QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
        }
    });
    window.findChild<QAction *>("actionAbout")->trigger();

    QCOMPARE(parent, &window);
    QVERIFY(modal);
    QCOMPARE(title, QStringLiteral("Velmora Quillrun"));
    // Once closed, no about box remains among the window's children.
    QVERIFY(window.findChildren<AboutDialog *>().isEmpty());
    QVERIFY(window.isVisible());
}

void TestMainWindow::exitEndsEventLoopWithZero()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Triggered from the timer once exec() runs; triggered before that, there would be no loop yet
    // to end.
    QTimer::singleShot(0, &window,
                       [&window] { window.findChild<QAction *>("actionExit")->trigger(); });
    // Should "Exit" fail to end the loop, this ends it with a result the test rejects.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(42); });
    guard.start(10000);

    // 0 means that Exit ended the loop; 42 means the guard did.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!window.isVisible());
}

// A log of years is read in the background; Exit must not wait for the rest.
void TestMainWindow::exitDuringABackgroundReadEndsTheProgram()
{
    QTemporaryDir bigDir;
    QVERIFY(QDir(bigDir.path()).mkdir("BrennmoorServer"));
    QByteArray log = "03/14/2021, 09:00:00,Start Brennmoor server ,0.0.0.0\n";
    const QDateTime start(QDate(2021, 3, 14), QTime(9, 0));
    // 300000 entries 2 s apart, alternating logon and logoff over 50 addresses: far more than the
    // lowered limit below allows to be read at once.
    for (int i = 0; i < 300000; ++i) {
        const QByteArray when = start.addSecs(i * 2).toString("MM/dd/yyyy, HH:mm:ss").toLatin1();
        log += when + (i % 2 ? ",Client logoff/disconnect , " : ",Client logon , ") + "10.0.0."
            + QByteArray::number(i % 50) + "\n";
    }
    writeLog(bigDir.filePath("BrennmoorServer/BrennmoorServer.log"), log);
    const QString oldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(bigDir.path()));
    const std::int64_t oldLimit = Dashboard::synchronousReadLimit();
    // Lowered so that this log is certainly read in the background.
    Dashboard::setSynchronousReadLimit(1024);
    {
        MainWindow window;
        window.show();
        auto *status = window.findChild<QLabel *>("plotStatus");
        QVERIFY(status);
        // The read is still under way when Exit is triggered.
        QVERIFY(status->text().startsWith("Reading BrennmoorServer.log"));
        QTimer::singleShot(0, &window,
                           [&window] { window.findChild<QAction *>("actionExit")->trigger(); });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(42); });
        guard.start(10000);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window.isVisible());
        // Leaving the scope destroys the window as main() does; the read
        // stops at its next block.
    }
    // Restored because the limit is shared with every later test, as is the current folder, where
    // the default log lives.
    Dashboard::setSynchronousReadLimit(oldLimit);
    QVERIFY(QDir::setCurrent(oldDir));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
