#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Starts the real viewer the way a user would, in a folder without a log.
class TestQuillrunBinary : public QObject
{
    Q_OBJECT

private slots:
    void missingDefaultLogIsReportedAndViewerKeepsRunning();
};

void TestQuillrunBinary::missingDefaultLogIsReportedAndViewerKeepsRunning()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());

    QProcess viewer;
    viewer.setWorkingDirectory(empty.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    viewer.setProcessEnvironment(env);
    viewer.setProgram(QUILLRUN_BINARY);
    viewer.start();
    QVERIFY(viewer.waitForStarted());

    QByteArray out;
    auto readOut = [&] {
        out += viewer.readAllStandardOutput();
        return out;
    };
    const QByteArray expected = "could not open ./BrennmoorServer/BrennmoorServer.log\n";
    QTRY_COMPARE_WITH_TIMEOUT(readOut(), expected, 30000);

    // It must outlive at least one refresh tick (every 2 s) on a model that has no file.
    QVERIFY2(!viewer.waitForFinished(3000), viewer.readAllStandardError().constData());
    QCOMPARE(viewer.state(), QProcess::Running);

    viewer.terminate();
    QVERIFY(viewer.waitForFinished(10000));
    QCOMPARE(readOut(), expected);
}

QTEST_GUILESS_MAIN(TestQuillrunBinary)
#include "tst_quillrunbinary.moc"
