#include "highdpi.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// Run with --window [screenshot.png]: the viewer's window as main() makes it,
// on whatever X display DISPLAY names; prints what the test checks.
int showWindow(int argc, char **argv)
{
    enableHighDpiScaling();
    QApplication app(argc, argv);
    MainWindow window(nullptr);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 3;

    QIcon zoomIcon;
    if (auto *button = window.findChild<QToolButton *>(QStringLiteral("zoomOutButton")))
        zoomIcon = button->icon();
    const qreal dpr = window.devicePixelRatioF();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QPixmap icon = zoomIcon.pixmap(QSize(20, 20), dpr);
#else
    const QPixmap icon = zoomIcon.pixmap(window.windowHandle(), QSize(20, 20));
#endif
    // What the X server holds for the window, in its own pixels.
    const QPixmap shot = window.screen()->grabWindow(window.winId());

    QTextStream out(stdout);
    out << "dpr " << dpr << '\n'
        << "dpi " << window.logicalDpiY() << '\n'
        << "window " << shot.width() << ' ' << shot.height() << '\n'
        << "icon " << icon.width() << ' ' << icon.height() << '\n';
    if (argc > 2 && !shot.save(QString::fromLocal8Bit(argv[2])))
        return 4;
    return 0;
}

// A virtual X screen for one test row; stopped with the object.
class VirtualScreen
{
public:
    ~VirtualScreen()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(5000);
        }
    }

    // Starts Xvfb on a display number it picks itself and sets the X
    // resources' Xft.dpi, as a desktop's scaling setting does.
    bool start(int dpi, QString *error)
    {
        server.setProgram(QStringLiteral("Xvfb"));
        server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                             QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("2400x1800x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"),
                             // Without it the server starts afresh when its
                             // last client leaves, and xrdb's setting with it.
                             QStringLiteral("-noreset")});
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start();
        if (!server.waitForStarted(10000)) {
            *error = QStringLiteral("Xvfb did not start: ") + server.errorString();
            return false;
        }
        QByteArray number;
        while (!number.contains('\n') && server.waitForReadyRead(10000))
            number += server.readAllStandardOutput();
        if (!number.contains('\n')) {
            *error = QStringLiteral("Xvfb named no display: ") + server.readAllStandardError();
            return false;
        }
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        QProcess xrdb;
        xrdb.setProcessEnvironment(environment());
        xrdb.start(QStringLiteral("xrdb"), {QStringLiteral("-merge")});
        if (!xrdb.waitForStarted(10000)) {
            *error = QStringLiteral("xrdb did not start: ") + xrdb.errorString();
            return false;
        }
        xrdb.write(QStringLiteral("Xft.dpi: %1\n").arg(dpi).toLatin1());
        xrdb.closeWriteChannel();
        if (!xrdb.waitForFinished(10000) || xrdb.exitCode() != 0) {
            *error = QStringLiteral("xrdb failed: ") + xrdb.readAllStandardError();
            return false;
        }
        return true;
    }

    // The environment of a program shown on this screen, free of the
    // variables that would scale it whatever the program asks for.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const char *name :
             {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
              "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "QT_SCALE_FACTOR_ROUNDING_POLICY",
              "QT_USE_PHYSICAL_DPI", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        // libxkbcommon-x11, under the X platform, hands strndup a counted buffer
        // that strict string checks take for a read past its end.
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS"))
                           + QStringLiteral(":strict_string_checks=0"));
        return env;
    }

private:
    QProcess server;
    QString display;
};

} // namespace

// The viewer's window on a real (virtual) X screen whose desktop asks for
// 100 %, 150 % and 200 % through Xft.dpi, as the window is made by main().
class TestHighDpi : public QObject
{
    Q_OBJECT

private slots:
    void windowScalesWithTheScreen_data();
    void windowScalesWithTheScreen();
};

void TestHighDpi::windowScalesWithTheScreen_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<double>("ratio");

    QTest::newRow("96 dpi, 100 %") << 96 << 1.0;
    // Kept fractional: rounded to 2, everything would be a third too large.
    QTest::newRow("144 dpi, 150 %") << 144 << 1.5;
    QTest::newRow("192 dpi, 200 %") << 192 << 2.0;
}

void TestHighDpi::windowScalesWithTheScreen()
{
    QFETCH(int, dpi);
    QFETCH(double, ratio);

    VirtualScreen screen;
    QString error;
    QVERIFY2(screen.start(dpi, &error), qPrintable(error));

    // A log in the working folder, so that the window shows a pie and its texts.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("BrennmoorServer")));
    QVERIFY(QFile::copy(QStringLiteral(QUILLRUN_TEST_DATA "/basic.log"),
                        folder.filePath(QStringLiteral("BrennmoorServer/BrennmoorServer.log"))));

    QStringList arguments {QStringLiteral("--window")};
    // Set to a folder to keep the screen's picture of the window for a look.
    const QString shots = qEnvironmentVariable("QUILLRUN_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        arguments << QDir(shots).filePath(QStringLiteral("viewer-%1dpi.png").arg(dpi));

    QProcess window;
    window.setProcessEnvironment(screen.environment());
    window.setWorkingDirectory(folder.path());
    window.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY(window.waitForFinished(60000));
    const QByteArray errors = window.readAllStandardError();
    QVERIFY2(window.exitStatus() == QProcess::NormalExit && window.exitCode() == 0,
             errors.constData());

    QMap<QByteArray, QList<double>> seen;
    for (const QByteArray &line : window.readAllStandardOutput().split('\n')) {
        QList<QByteArray> words = line.split(' ');
        const QByteArray key = words.takeFirst();
        for (const QByteArray &word : words)
            seen[key] << word.toDouble();
    }
    QCOMPARE(seen.value("dpr").value(0), ratio);
    // Fonts keep their logical size, so text takes ratio times the pixels;
    // were the screen's dpi applied to fonts as well, it would grow twice.
    QCOMPARE(seen.value("dpi").value(0), 96.0);
    const QList<double> expectedWindow {std::round(800 * ratio), std::round(600 * ratio)};
    QCOMPARE(seen.value("window"), expectedWindow);
    // The zoom-out button's icon comes in the screen's pixels, from its 2x picture.
    const double icon = std::round(20 * ratio);
    QCOMPARE(seen.value("icon"), (QList<double> {icon, icon}));
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--window") == 0)
        return showWindow(argc, argv);
    QCoreApplication app(argc, argv);
    TestHighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
