#include "backgroundlogreader.h"
#include "latestusage.h"
#include "logfilebuffer.h"
#include "logline.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

// A log of clients logging on and off every second from 2024-03-01 on: the
// more lines, the more blocks a read takes.
QByteArray busyLog(int lines)
{
    QByteArray log;
    log.reserve(lines * 60);
    const QDateTime start(QDate(2024, 3, 1), QTime(0, 0));
    for (int i = 0; i < lines; ++i) {
        const QDateTime t = start.addSecs(i);
        const QByteArray client = "10.0." + QByteArray::number(i % 37) + ".1";
        log += t.toString("MM/dd/yyyy, HH:mm:ss").toLatin1()
            + (i % 3 == 2 ? ",Client logoff/disconnect , " : ",Client logon , ") + client + "\n";
    }
    return log;
}

QString writeLog(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath("BrennmoorServer.log");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

class TestBackgroundLogReader : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatALoadReads();
    void stopAsked_readEndsAtTheNextBlock();
    void cancelledReadAnnouncesNothing();
    void missingFileGivesNoModel();
    void lastServerStartIsFoundFromTheEnd_data();
    void lastServerStartIsFoundFromTheEnd();
    void bothReadersTakeTheParsersServerStart_data();
    void bothReadersTakeTheParsersServerStart();
    void newestStretchComesFirstAndTellsTheTruth();
};

void TestBackgroundLogReader::readsWhatALoadReads()
{
    QTemporaryDir dir;
    const QString path = writeLog(dir, busyLog(40000));
    BackgroundLogReader reader;
    QSignalSpy finished(&reader, &BackgroundLogReader::finished);
    QList<int> percents;
    connect(&reader, &BackgroundLogReader::progress, this, [&](int p) { percents << p; });
    reader.start(path.toStdString());
    QVERIFY(reader.isRunning());
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!reader.isRunning());

    const std::unique_ptr<UsageModel> model = reader.takeModel();
    QVERIFY(model);
    QVERIFY(!reader.takeModel());
    UsageModel direct(UsageModel::Empty {});
    direct.load(path.toStdString());
    QCOMPARE(model->path(), direct.path());
    QCOMPARE(model->snapshotCount(), direct.snapshotCount());
    QCOMPARE(model->latestTime(), direct.latestTime());
    QCOMPARE(usersText(model->latestUsers()), usersText(direct.latestUsers()));
    const UsageSeries a = model->series(0, direct.latestTime());
    const UsageSeries b = direct.series(0, direct.latestTime());
    QVERIFY(a.times == b.times && a.totals == b.totals);
    // Progress counts up to the whole file, each percent once.
    QVERIFY(!percents.isEmpty());
    QCOMPARE(percents.last(), 100);
    QVERIFY(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<int>())
            == percents.end());
    // The model follows the file as a load's would.
    QVERIFY(!model->refresh());
}

void TestBackgroundLogReader::stopAsked_readEndsAtTheNextBlock()
{
    QTemporaryDir dir;
    const QString path = writeLog(dir, busyLog(40000));
    UsageModel whole(UsageModel::Empty {});
    whole.load(path.toStdString());
    UsageModel stopped(UsageModel::Empty {});
    int calls = 0;
    stopped.setReadProgress([&](std::int64_t read, std::int64_t size) {
        ++calls;
        return read < size / 4;
    });
    stopped.load(path.toStdString());
    QVERIFY(calls > 1);
    QVERIFY(stopped.snapshotCount() > 0);
    QVERIFY(stopped.snapshotCount() < whole.snapshotCount() / 2);
}

void TestBackgroundLogReader::cancelledReadAnnouncesNothing()
{
    QTemporaryDir dir;
    const QString path = writeLog(dir, busyLog(40000));
    BackgroundLogReader reader;
    QSignalSpy finished(&reader, &BackgroundLogReader::finished);
    reader.start(path.toStdString());
    reader.cancel();
    QVERIFY(!reader.isRunning());
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QVERIFY(!reader.takeModel());

    // A read started over a running one replaces it: one announcement, the
    // second file's model.
    const QString other = dir.filePath("other.log");
    QVERIFY(QFile::copy(path, other));
    reader.start(path.toStdString());
    reader.start(other.toStdString());
    QTRY_COMPARE(finished.count(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    const std::unique_ptr<UsageModel> model = reader.takeModel();
    QVERIFY(model);
    QCOMPARE(QString::fromStdString(model->path()), other);

    // Destroyed while reading and while models given back are destroyed
    // beside the read, one after the other: returns, and nothing is left
    // running or held.
    auto running = std::make_unique<BackgroundLogReader>();
    running->start(path.toStdString());
    for (int i = 0; i < 2; ++i) {
        auto loaded = std::make_unique<UsageModel>(UsageModel::Empty {});
        loaded->load(path.toStdString());
        QVERIFY(loaded->snapshotCount() > 0);
        running->discard(std::move(loaded));
    }
    running->discard(nullptr);
    running.reset();
}

void TestBackgroundLogReader::missingFileGivesNoModel()
{
    QTemporaryDir dir;
    BackgroundLogReader reader;
    QSignalSpy finished(&reader, &BackgroundLogReader::finished);
    reader.start(dir.filePath("missing.log").toStdString());
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!reader.takeModel());
}

namespace {

QByteArray line(const char *when, const char *event, const char *client)
{
    return QByteArray(when) + "," + event + ", " + client + "\n";
}

const QByteArray startLine = line("03/01/2024, 10:00:00", "Start Brennmoor server ", "0.0.0.0");

} // namespace

void TestBackgroundLogReader::lastServerStartIsFoundFromTheEnd_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("found");

    const QByteArray logon = line("03/01/2024, 09:00:00", "Client logon ", "10.0.0.1");
    const QByteArray later = line("03/01/2024, 11:00:00", "Client logon ", "10.0.0.2");
    QTest::newRow("in the middle") << logon + startLine + logon << later << true;
    QTest::newRow("last of two") << startLine + logon + startLine << later + later << true;
    QTest::newRow("first line") << QByteArray() << later << true;
    QTest::newRow("none") << logon << later << false;
    // Client fields and the text elsewhere on a line start nothing.
    QTest::newRow("as a client") << logon
            + line("03/01/2024, 09:30:00", "Client logon ", "x,Start Brennmoor server ,")
                                 << later << false;
    QTest::newRow("a megabyte after it") << logon + startLine << later.repeated(30000) << true;
}

void TestBackgroundLogReader::lastServerStartIsFoundFromTheEnd()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, found);

    QTemporaryDir dir;
    const QByteArray content
        = before + (found && !before.endsWith(startLine) ? startLine : "") + after;
    const QString path = writeLog(dir, content);
    const qint64 expected = found ? content.lastIndexOf(startLine) : -1;
    QCOMPARE(BackgroundLogReader::lastServerStart(path.toStdString(), 1 << 30), expected);
    // Not looked for beyond the reach.
    if (found && expected > 0)
        QCOMPARE(
            BackgroundLogReader::lastServerStart(path.toStdString(), content.size() - expected - 1),
            qint64(-1));
}

// The viewer's first stretch and the latest state both begin at the last line
// the parser reads as a server start, and say -1 alike when there is none.
void TestBackgroundLogReader::bothReadersTakeTheParsersServerStart_data()
{
    QTest::addColumn<QByteArray>("content");
    // How far back from the end the start is looked for; -1 for the whole
    // file, as the latest state looks.
    QTest::addColumn<qint64>("reach");
    QTest::addColumn<qint64>("expected");

    const QByteArray logon = line("03/01/2024, 09:00:00", "Client logon ", "10.0.0.1");
    const QByteArray head = logon + startLine + logon;
    const qint64 inHead = logon.size();
    // Empty pieces are dropped: after the leading comma the date comes first.
    QTest::newRow("start line with a leading comma")
        << head + "," + startLine + logon << qint64(-1) << qint64(head.size());
    // Three pieces are no line at all; the start before it stands.
    QTest::newRow("start line without a client field")
        << head + "03/01/2024, 10:30:00,Start Brennmoor server ,\n" + logon << qint64(-1) << inHead;
    // The writer may still be in the middle of it.
    QTest::newRow("start as an unfinished last line")
        << head + startLine.left(startLine.size() - 1) << qint64(-1) << inHead;
    QTest::newRow("start text inside a client field")
        << head + line("03/01/2024, 11:00:00", "Client logon ", "x,Start Brennmoor server ,")
        << qint64(-1) << inHead;
    QTest::newRow("start as the first line") << startLine + logon << qint64(-1) << qint64(0);
    const qint64 toEnd = head.size() - inHead;
    QTest::newRow("start right at the reach") << head << toEnd << inHead;
    QTest::newRow("start beyond the reach") << head << toEnd - 1 << qint64(-1);
    QTest::newRow("no start at all") << logon + logon << qint64(-1) << qint64(-1);
}

void TestBackgroundLogReader::bothReadersTakeTheParsersServerStart()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, reach);
    QFETCH(qint64, expected);

    QTemporaryDir dir;
    const QString path = writeLog(dir, content);
    QCOMPARE(BackgroundLogReader::lastServerStart(path.toStdString(),
                                                  reach == -1 ? content.size() : reach),
             expected);
    if (reach != -1)
        return;
    LogFileBuffer file;
    QVERIFY(file.open(path.toStdString()));
    QCOMPARE(qint64(LatestUsage::lastServerStart(file)), expected);
    // Where one is found, the parser reads that line as a start.
    if (expected >= 0) {
        const qint64 end = content.indexOf('\n', expected);
        QVERIFY(LogLine::isServerStart(content.constData() + expected, content.constData() + end));
    }
}

// The history from the last server start on is that of a whole read, for the
// moments from that start on.
void TestBackgroundLogReader::newestStretchComesFirstAndTellsTheTruth()
{
    QTemporaryDir dir;
    const QByteArray tail = busyLog(20000).replace("03/01/2024", "03/02/2024");
    const QByteArray restart = line("03/02/2024, 00:00:00", "Start Brennmoor server ", "0.0.0.0");
    const QString path = writeLog(dir, busyLog(30000) + restart + tail);
    BackgroundLogReader reader;
    QStringList order;
    connect(&reader, &BackgroundLogReader::partReady, this, [&] { order << "part"; });
    connect(&reader, &BackgroundLogReader::finished, this, [&] { order << "whole"; });
    std::unique_ptr<UsageModel> part;
    connect(&reader, &BackgroundLogReader::partReady, this, [&] { part = reader.takePart(); });
    reader.start(path.toStdString());
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order, QStringList({"part", "whole"}));
    const std::unique_ptr<UsageModel> whole = reader.takeModel();
    QVERIFY(part && whole);
    QVERIFY(part->snapshotCount() < whole->snapshotCount() / 2);

    const time_t start = QDateTime(QDate(2024, 3, 2), QTime(0, 0)).toSecsSinceEpoch();
    const time_t end = whole->latestTime();
    const UsageSeries a = part->series(start, end);
    const UsageSeries b = whole->series(start, end);
    QVERIFY(!a.times.empty());
    QVERIFY(a.times == b.times && a.totals == b.totals);
    QCOMPARE(usersText(part->latestUsers()), usersText(whole->latestUsers()));
    QCOMPARE(usersText(part->usersAt(start + 3600)), usersText(whole->usersAt(start + 3600)));
}

QTEST_GUILESS_MAIN(TestBackgroundLogReader)
#include "tst_backgroundlogreader.moc"
