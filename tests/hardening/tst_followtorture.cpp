#include "hardeningsupport.h"
#include "usagemodel.h"
#include "writerprocess.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A writer process appends with cut points anywhere (half lines, half CR LF),
// truncates, rotates by rename, removes and re-creates the log while the
// model follows it. Whatever happened, after a refresh the model must hold
// exactly what a fresh load of the file as it now is would give; a log that is
// gone leaves the model as it was.
class TestFollowTorture : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void refreshAfterEveryStepEqualsAFreshLoad_data();
    void refreshAfterEveryStepEqualsAFreshLoad();
    void refreshingWhileTheWriterRunsStaysConsistent_data();
    void refreshingWhileTheWriterRunsStaysConsistent();

private:
    std::string logFile() const
    {
        return dir->filePath(QStringLiteral("server.log")).toStdString();
    }
    bool logExists() const { return QFileInfo(QString::fromStdString(logFile())).isFile(); }
    std::unique_ptr<QTemporaryDir> dir;
};

void TestFollowTorture::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestFollowTorture::refreshAfterEveryStepEqualsAFreshLoad_data()
{
    QTest::addColumn<int>("seed");
    for (int seed : {1, 2, 3, 4})
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void TestFollowTorture::refreshAfterEveryStepEqualsAFreshLoad()
{
    QFETCH(int, seed);
    WriterProcess writer({"torture", QString::fromStdString(logFile()), QString::number(seed)});
    QVERIFY(writer.started());
    QVERIFY(writer.command("step").startsWith("append"));

    UsageModel model;
    model.load(logFile());
    QStringList expected = historyOf(model);
    QCOMPARE(expected, freshHistoryOf(logFile()));

    QStringList seen;
    for (int i = 0; i < 200; ++i) {
        const QByteArray what = writer.command("step");
        QVERIFY(!what.isEmpty());
        seen << QString::fromLatin1(what);
        const bool reread = model.refresh();
        const QStringList previous = expected;
        if (logExists())
            expected = freshHistoryOf(logFile());
        const QStringList actual = historyOf(model);
        if (actual != expected || (actual != previous && !reread)) {
            qWarning("after steps: %s", qPrintable(seen.mid(seen.size() - 6).join(", ")));
            QCOMPARE(actual, expected);
            QVERIFY2(reread, "the history changed but refresh said it did not");
        }
    }
    QVERIFY(seen.filter("truncate").size() > 0 && seen.filter("rotate").size() > 0
            && seen.filter("remove").size() > 0 && seen.filter("recreate").size() > 0);
}

void TestFollowTorture::refreshingWhileTheWriterRunsStaysConsistent_data()
{
    QTest::addColumn<int>("seed");
    QTest::newRow("seed 5") << 5;
    QTest::newRow("seed 6") << 6;
}

void TestFollowTorture::refreshingWhileTheWriterRunsStaysConsistent()
{
    QFETCH(int, seed);
    WriterProcess writer({"torture", QString::fromStdString(logFile()), QString::number(seed)});
    QVERIFY(writer.started());
    QVERIFY(writer.command("step").startsWith("append"));
    UsageModel model;
    model.load(logFile());

    // What the model sees in the middle of a change is whatever the file held
    // then; it must still be a consistent history.
    writer.send("run 3000");
    int refreshes = 0;
    while (!writer.readyToRead()) {
        model.refresh();
        ++refreshes;
        const QStringList history = historyOf(model);
        QVERIFY2(history.filter(QStringLiteral("broken:")).isEmpty(),
                 qPrintable(history.filter(QStringLiteral("broken:")).join('\n')));
    }
    QCOMPARE(writer.readLine(), QByteArray("ran 3000"));
    qInfo("%d refreshes while the writer ran", refreshes);

    // A rewrite of the very size and inode read last cannot be told from no
    // change at all, and the free-running writer may have left one; a log
    // rotated to one larger than any before cannot be mistaken.
    QCOMPARE(writer.command("rotate"), QByteArray("rotated"));
    QVERIFY(model.refresh());
    QCOMPARE(historyOf(model), freshHistoryOf(logFile()));
}

QTEST_GUILESS_MAIN(TestFollowTorture)
#include "tst_followtorture.moc"
