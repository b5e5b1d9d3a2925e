/*
 * Feeds UsageModel logs that are random bytes, valid lines mixed with garbage, NUL bytes or one
 * huge line, and paths that are a directory, a FIFO or a symbolic link, then checks its history,
 * totals, path and refresh results. init gives each test function a new temporary directory, so
 * logFile always starts absent. goodLog and logon build valid lines; makeReplacement and
 * FifoWriter build the unreadable paths. peakResident and resetPeakResident read and reset the
 * kernel's peak memory figure so that singleHugeLine can bound what one load costs.
 */
#include "hardeningsupport.h"
#include "usagemodel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// Logs that no licence server writes, and paths that are no log at all. Each
// must end in a quiet, sound result: no crash, no hang, memory in proportion
// to the file, and a model that still answers consistently.
class TestBadInput : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before every test function; replacing the unique_ptr destroys the previous
    // QTemporaryDir, which removes it and its files.
    void init();
    void binaryFileGivesAConsistentHistory();
    void validLinesAmidBinaryGarbageStillCount();
    void nulBytes_data();
    void nulBytes();
    void singleHugeLine_data();
    void singleHugeLine();
    void unreadablePathIsRefusedAndChangesNothing_data();
    void unreadablePathIsRefusedAndChangesNothing();
    void logReplacedByUnreadablePathWhileFollowed_data();
    void logReplacedByUnreadablePathWhileFollowed();
    void logRemovedWhileFollowedComesBackWhenRecreated();

private:
    // Only valid after init has created dir.
    QString logFile() const { return dir->filePath(QStringLiteral("server.log")); }
    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

// Two logons and one logoff; unreadablePathIsRefusedAndChangesNothing expects one history entry
// per line, so three.
const QByteArray goodLog = "03/14/2021,09:00:00,Client logon ,alpha\n"
                           "03/14/2021,09:00:05,Client logon ,beta\n"
                           "03/14/2021,09:01:00,Client logoff/disconnect ,alpha\n";

// The second is split into minutes and seconds after 09:00, e.g. second 70 gives
// "03/14/2021,09:01:10,Client logon ,<client>".
QByteArray logon(int second, const QByteArray &client)
{
    return QByteArray("03/14/2021,09:") + QByteArray::number(second / 60).rightJustified(2, '0')
        + ':' + QByteArray::number(second % 60).rightJustified(2, '0') + ",Client logon ," + client
        + '\n';
}

// Peak resident memory of this process since the last reset, in bytes; -1
// when the kernel cannot reset or tell it.
qint64 peakResident()
{
    // VmHWM is given in kB, hence the multiplication by 1024; the first space-separated field
    // after the colon is the number.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Writing "5" to clear_refs resets the peak resident size on Linux; false if the file cannot be
// opened or the byte is not written.
bool resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Each kind makes a path that is not a regular file.
enum class Replacement { Directory, Fifo, DevZeroLink, LinkLoop, DanglingLink };

bool makeReplacement(Replacement kind, const QString &path)
{
    const QByteArray local = QFile::encodeName(path);
    switch (kind) {
    case Replacement::Directory:
        return QDir().mkdir(path);
    case Replacement::Fifo:
        return ::mkfifo(local.constData(), 0600) == 0;
    case Replacement::DevZeroLink:
        return ::symlink("/dev/zero", local.constData()) == 0;
    // The link points at itself, so resolving it fails.
    case Replacement::LinkLoop:
        return ::symlink(local.constData(), local.constData()) == 0;
    // The target path+".gone" is never created.
    case Replacement::DanglingLink:
        return ::symlink((local + ".gone").constData(), local.constData()) == 0;
    }
    return false;
}

// A FIFO that has a writer and data in it would block a reader that opened it
// at the second read; one that nobody writes would block the open.
class FifoWriter
{
public:
    // O_RDWR makes this process a writer of the FIFO and O_NONBLOCK keeps the open from waiting;
    // if the open fails fd stays -1 and the object does nothing.
    explicit FifoWriter(const QString &path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            (void)!::write(fd, goodLog.constData(), static_cast<size_t>(goodLog.size()));
    }
    ~FifoWriter()
    {
        if (fd >= 0)
            ::close(fd);
    }

private:
    int fd = -1;
};

} // namespace

void TestBadInput::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestBadInput::binaryFileGivesAConsistentHistory()
{
    // A fixed seed gives the same 4 MiB (4 << 20 bytes) on every run.
    std::mt19937 random(7);
    QByteArray bytes(4 << 20, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = static_cast<char>(random());
    QVERIFY(writeFile(logFile(), bytes));

    UsageModel model;
    model.load(logFile().toStdString());
    QCOMPARE(model.path(), logFile().toStdString());
    const QStringList history = historyOf(model);
    // No history entry may contain "broken:".
    QVERIFY2(history.filter(QStringLiteral("broken:")).isEmpty(), qPrintable(history.join('\n')));
    // A second read of the unchanged file must report nothing new and leave the history as it was.
    QVERIFY(!model.refresh());
    QCOMPARE(historyOf(model), history);
}

void TestBadInput::validLinesAmidBinaryGarbageStillCount()
{
    // Garbage without commas has too few fields to mean anything, whatever
    // else it holds; the lines around it must be read as if it were absent.
    std::mt19937 random(11);
    QByteArray text;
    QStringList expected;
    // There are logons only, never a logoff, so the expected total after the nth logon is n: "1",
    // "2", …, "200".
    int open = 0;
    for (int second = 0; second < 200; ++second) {
        // 0 to 299 bytes; a zero length yields an empty line before the logon.
        QByteArray garbage(static_cast<int>(random() % 300), Qt::Uninitialized);
        for (char &byte : garbage) {
            // Commas and line feeds are drawn again, so the garbage stays one line with a single
            // field.
            do
                byte = static_cast<char>(random());
            while (byte == ',' || byte == '\n');
        }
        // Clients repeat every 7 seconds (c0 again at second 7), yet the expected total still
        // rises by one per logon.
        text += garbage + '\n' + logon(second, "c" + QByteArray::number(second % 7));
        ++open;
        expected << QString::number(open);
    }
    QVERIFY(writeFile(logFile(), text));

    UsageModel model;
    model.load(logFile().toStdString());
    const UsageSeries all
        = model.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max());
    QStringList totals;
    for (double total : all.totals)
        totals << QString::number(total);
    QCOMPARE(totals, expected);
}

void TestBadInput::nulBytes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("history");

    // 2021-03-14 09:00:00 UTC
    const QString nine = QStringLiteral("1615712400");
    // The explicit length 40 keeps the NUL and the bytes after it; the history shows the NUL as
    // %00.
    QTest::newRow("inside a client identifier")
        << QByteArray("03/14/2021,09:00:00,Client logon ,ab\0cd\n", 40) << nine + "|1|ab%00cd=1";
    // A NUL in the event text makes the line count for nothing, so the history is empty.
    QTest::newRow("inside the event text")
        << QByteArray("03/14/2021,09:00:00,Client\0logon ,ab\n", 37) << QString();
    QTest::newRow("a line of them between two logons")
        << logon(0, "ab") + QByteArray(100, '\0') + '\n' + logon(1, "cd")
        << nine + "|1|ab=1\n" + QString::number(1615712401) + "|2|ab=1;cd=1";
    QTest::newRow("a whole file of them") << QByteArray(1 << 20, '\0') << QString();
}

void TestBadInput::nulBytes()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, history);
    QVERIFY(writeFile(logFile(), text));

    UsageModel model;
    model.load(logFile().toStdString());
    QCOMPARE(historyOf(model).join('\n'), history);
}

void TestBadInput::singleHugeLine_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<qint64>("lineSize");
    QTest::addColumn<QString>("latest");

    // 100 << 20 bytes, 104857600.
    const qint64 hundredMegabytes = qint64(100) << 20;
    const QByteArray alpha = logon(0, "alpha");
    // With an empty tail the file ends inside the huge line, without a line feed.
    QTest::newRow("no commas, no line feed")
        << alpha << QByteArray("x") << QByteArray() << hundredMegabytes << "alpha=1";
    // No server writes such a line: it is noise, and the lines around it
    // still count.
    QTest::newRow("a logon with a 100 MB client")
        << alpha + "03/14/2021,09:00:30,Client logon ," << QByteArray("c")
        << "\n" + logon(70, "gamma") << hundredMegabytes << "alpha=1;gamma=1";
    QTest::newRow("fifty million fields") << alpha << QByteArray("x,") << "\n" + logon(70, "gamma")
                                          << hundredMegabytes << "alpha=1;gamma=1";
    // Written as a hole in the file: it reads as NUL bytes and takes no disk.
    QTest::newRow("a gigabyte of NUL bytes")
        << QByteArray() << QByteArray() << QByteArray() << (qint64(1) << 30) << QString();
}

void TestBadInput::singleHugeLine()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, filler);
    QFETCH(QByteArray, tail);
    QFETCH(qint64, lineSize);
    QFETCH(QString, latest);

    {
        QFile file(logFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(head) == head.size());
        if (filler.isEmpty()) {
            // resize leaves a hole; the seek puts the tail after it.
            QVERIFY(file.resize(head.size() + lineSize));
            QVERIFY(file.seek(head.size() + lineSize));
        } else {
            // A block of about 1 MiB of the filler: "x" 1048576 times, "x," 524288 times; the loop
            // writes whole blocks until lineSize is reached.
            const QByteArray block = filler.repeated((1 << 20) / filler.size());
            for (qint64 written = 0; written < lineSize; written += block.size())
                QVERIFY(file.write(block) == block.size());
        }
        QVERIFY(file.write(tail) == tail.size());
    }

    // Reset after the file is written, so the peak covers only the model's load and refresh.
    const bool measured = resetPeakResident();
    const qint64 before = peakResident();
    {
        UsageModel model;
        model.load(logFile().toStdString());
        QCOMPARE(usersText(model.latestUsers()), latest);
        QVERIFY(!model.refresh());
    }
    // Skipped only after the functional checks above have run.
    if (!measured || before < 0)
        QSKIP("the kernel does not let the peak resident size be reset");
    // A line is held only up to the longest a log line may be; holding the
    // noise, or a piece of memory per field, is what this bound catches.
#if defined(__SANITIZE_ADDRESS__)
    const qint64 budget = qint64(96) << 20;
#else
    // 32 MiB, or 96 MiB in address-sanitizer builds.
    const qint64 budget = qint64(32) << 20;
#endif
    // Bytes; shifting by 20 turns them into MB for the messages.
    const qint64 grown = peakResident() - before;
    qInfo("peak resident size %lld MB, grew by %lld MB", peakResident() >> 20, grown >> 20);
    QVERIFY2(grown <= budget, qPrintable(QStringLiteral("peak grew by %1 MB").arg(grown >> 20)));
}

void TestBadInput::unreadablePathIsRefusedAndChangesNothing_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("directory") << int(Replacement::Directory);
    QTest::newRow("fifo with a writer") << int(Replacement::Fifo);
    QTest::newRow("link to /dev/zero") << int(Replacement::DevZeroLink);
    QTest::newRow("symbolic link loop") << int(Replacement::LinkLoop);
    QTest::newRow("dangling link") << int(Replacement::DanglingLink);
}

void TestBadInput::unreadablePathIsRefusedAndChangesNothing()
{
    QFETCH(int, kind);
    QVERIFY(writeFile(logFile(), goodLog));
    UsageModel model;
    model.load(logFile().toStdString());
    const QStringList history = historyOf(model);
    QCOMPARE(history.size(), 3);

    const QString bad = dir->filePath(QStringLiteral("bad"));
    // The bad path is a sibling of the log, so the loaded log is untouched.
    QVERIFY(makeReplacement(Replacement(kind), bad));
    // For the Fifo row this gives the FIFO a writer and queued data, so the load does not wait on
    // the open.
    FifoWriter writer(bad);
    model.load(bad.toStdString());
    // The refused load keeps the previous path and history.
    QCOMPARE(model.path(), logFile().toStdString());
    QCOMPARE(historyOf(model), history);
    // The failed load leaves the old log to be read again in full.
    QVERIFY(model.refresh());
    QCOMPARE(historyOf(model), history);
    // The full read has caught up, so a second refresh finds nothing.
    QVERIFY(!model.refresh());

    // /dev/zero named directly is refused the same way.
    model.load("/dev/zero");
    QCOMPARE(model.path(), logFile().toStdString());
    QCOMPARE(historyOf(model), history);
}

void TestBadInput::logReplacedByUnreadablePathWhileFollowed_data()
{
    unreadablePathIsRefusedAndChangesNothing_data();
}

void TestBadInput::logReplacedByUnreadablePathWhileFollowed()
{
    QFETCH(int, kind);
    QVERIFY(writeFile(logFile(), goodLog));
    UsageModel model;
    model.load(logFile().toStdString());
    const QStringList history = historyOf(model);

    // The old log survives as server.log.1 while the unreadable thing takes its name.
    QVERIFY(QFile::rename(logFile(), logFile() + ".1"));
    QVERIFY(makeReplacement(Replacement(kind), logFile()));
    {
        FifoWriter writer(logFile());
        // Both refreshes must report no change without blocking.
        QVERIFY(!model.refresh());
        QVERIFY(!model.refresh());
        QCOMPARE(historyOf(model), history);
    }

    // A directory needs rmdir; a FIFO or link is removed itself by QFile::remove. FifoWriter has
    // already closed at the end of the scope above.
    QVERIFY(QDir(logFile()).exists() ? QDir().rmdir(logFile()) : QFile::remove(logFile()));
    QVERIFY(writeFile(logFile(), goodLog + logon(30, "gamma")));
    QVERIFY(model.refresh());
    QCOMPARE(historyOf(model), freshHistoryOf(logFile().toStdString()));
    // goodLog's three entries plus gamma's logon at 09:00:30.
    QCOMPARE(historyOf(model).size(), 4);
}

void TestBadInput::logRemovedWhileFollowedComesBackWhenRecreated()
{
    QVERIFY(writeFile(logFile(), goodLog));
    UsageModel model;
    model.load(logFile().toStdString());
    const QStringList history = historyOf(model);

    // A removed log keeps the model's history and path through every refresh.
    QVERIFY(QFile::remove(logFile()));
    for (int i = 0; i < 3; ++i)
        QVERIFY(!model.refresh());
    QCOMPARE(historyOf(model), history);
    QCOMPARE(model.path(), logFile().toStdString());

    // Back shorter than before, as after a restart of the server.
    QVERIFY(writeFile(logFile(), logon(0, "delta")));
    // The file is read from the start although it is shorter than what was read before.
    QVERIFY(model.refresh());
    const QStringList recreated = historyOf(model);
    QCOMPARE(recreated, freshHistoryOf(logFile().toStdString()));
    QCOMPARE(recreated.size(), 1);
    QVERIFY(recreated.first().endsWith(QStringLiteral("|delta=1")));
}

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
