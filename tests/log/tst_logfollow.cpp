/*
 * Checks that a UsageModel following a log file keeps up as the file changes under it. Each test
 * writes a real file in a fresh temporary directory, loads it, and then grows, truncates,
 * rewrites, renames, deletes or re-times it, or changes the time zone. It then checks what refresh
 * returned and that the model equals a fresh load of the same path. Other tests cover the
 * LogFollower's status and reason, block reads and seeks of LogFileBuffer, the default log path
 * read at construction, and the lookup behind windowsDirectory.
 */
#include "logfilebuffer.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs under TZ=UTC. Each step changes a real file the way a running server
// or a log rotation does, then checks refresh against a fresh load.
class TestLogFollow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void followsAGrowingShrinkingAndReplacedLog();
    void sameSizeFileRenamedOverTheLogIsReadAgain();
    void unchangedLogIsNotReadAgain();
    void logRewrittenInPlaceThenGrownIsReadAgain_data();
    void logRewrittenInPlaceThenGrownIsReadAgain();
    void sameSizeLogWithANewerModificationTimeIsReadAgain_data();
    void sameSizeLogWithANewerModificationTimeIsReadAgain();
    void crLfLineEndCutBetweenItsTwoBytes();
    void timeZoneChangedWhileFollowingReadsTheLogAgain_data();
    void timeZoneChangedWhileFollowingReadsTheLogAgain();
    void lineLongerThanTheLongestStaysNoiseAsItGrows();
    void blockReadsGiveTheFileInOrder_data();
    void blockReadsGiveTheFileInOrder();
    void emptyLogThenFirstLine();
    void unopenablePathIsReportedAndChangesNothing_data();
    void unopenablePathIsReportedAndChangesNothing();
    void followerSaysWhatEachReadDid();
    void failedLoadMakesTheNextRefreshReadTheOldLogAgain();
    void refreshOfALogReplacedByAFifoChangesNothing();
    void constructorReadsTheDefaultLog();
    void constructorWithoutADefaultLogReportsIt();
    void windowsDirectory_data();
    void windowsDirectory();

private:
    // Every test function's log sits in its own temporary directory, so a test starts with no log
    // until it writes one.
    std::string logFile() const { return dir->filePath("server.log").toStdString(); }
    void write(const QByteArray &text, QIODevice::OpenMode mode = QIODevice::Append);
    // The model must hold exactly what a fresh load of its file gives.
    void compareWithFreshLoad(const UsageModel &model);
    // Moves the log's modification time by nanoseconds from what it was.
    void shiftModificationTime(const struct timespec &from, long nanoseconds);

    // Replaced by init before each test function, so no file, directory or FIFO survives from one
    // test into the next.
    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

// A log of logons of twenty clients, about 43 bytes a line.
QByteArray logons(int count)
{
    QByteArray text;
    // For i = 3661 the line reads 10:01:01 from client 10.0.1.1. The last octet i % 20 already
    // fixes i % 2, so the clients repeat every twenty lines.
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("03/14/2021,%1:%2:%3,Client logon ,10.0.%4.%5\n")
                    .arg(9 + i / 3600, 2, 10, QLatin1Char('0'))
                    .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 2)
                    .arg(i % 20)
                    .toLatin1();
    return text;
}

struct timespec modificationTime(const std::string &path)
{
    // Zero-initialised, so if stat fails the returned time is zero.
    struct stat info = {};
    ::stat(path.c_str(), &info);
    return info.st_mtim;
}

// Counts reads of one file's content.
class ReadWatch
{
public:
    // Watches only access events, which the kernel raises when the file's content is read; a stat
    // of the file raises none.
    explicit ReadWatch(const std::string &path)
        : fd(inotify_init1(IN_NONBLOCK))
    {
        inotify_add_watch(fd, path.c_str(), IN_ACCESS);
    }
    ~ReadWatch() { ::close(fd); }
    // Drains the queued events and counts the accesses, so each call reports only the reads since
    // the previous call or since construction. The descriptor is non-blocking, so read returns -1
    // once the queue is empty, which ends the outer loop.
    int reads()
    {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                count += (event->mask & IN_ACCESS) != 0;
                // Each record is a fixed header followed by len bytes of name, so the next record
                // starts after both.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int fd;
};

} // namespace

static const QByteArray firstLines = "03/14/2021,09:00:00,Start Brennmoor server ,0.0.0.0\n"
                                     "03/14/2021,09:00:10,Client logon ,10.0.0.1\n"
                                     "03/14/2021,09:00:20,Client logon ,10.0.0.2\n";

// QtTest calls this before every test function.
void TestLogFollow::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

// Appends by default; passing Truncate starts the file over, as a copy-truncate rotation does. The
// QFile closes when it leaves scope, so the bytes are in the file before the caller refreshes.
void TestLogFollow::write(const QByteArray &text, QIODevice::OpenMode mode)
{
    QFile file(QString::fromStdString(logFile()));
    QVERIFY(file.open(QIODevice::WriteOnly | mode));
    QCOMPARE(file.write(text), qint64(text.size()));
}

void TestLogFollow::compareWithFreshLoad(const UsageModel &model)
{
    // A separate model has no state kept from earlier refreshes, so anything the followed model
    // carried over wrongly shows up as a difference.
    UsageModel fresh;
    fresh.load(model.path());
    QCOMPARE(describe(model), describe(fresh));
}

void TestLogFollow::shiftModificationTime(const struct timespec &from, long nanoseconds)
{
    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it is; only the modification time in the second slot is
    // set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = from;
    times[1].tv_nsec += nanoseconds;
    // Carries whole seconds out of the nanoseconds: 5 s 999999500 ns plus 1000 ns becomes 6 s 500
    // ns.
    while (times[1].tv_nsec >= 1000000000) {
        times[1].tv_nsec -= 1000000000;
        ++times[1].tv_sec;
    }
    QVERIFY(::utimensat(AT_FDCWD, logFile().c_str(), times, 0) == 0);
}

void TestLogFollow::followsAGrowingShrinkingAndReplacedLog()
{
    write(firstLines);
    UsageModel model;
    model.load(logFile());
    QCOMPARE(model.path(), logFile());
    QCOMPARE(describe(model).size(), 3);

    // Growth.
    write("03/14/2021,09:00:30,Client logon ,10.0.0.3\n");
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    QCOMPARE(usersText(model.latestUsers()), QStringLiteral("10.0.0.1=1;10.0.0.2=1;10.0.0.3=1"));

    // A line caught half written counts as whatever it says so far ...
    write("03/14/2021,09:00:40,Client logon ,10.0.");
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    // The partial client "10.0." is a key among the latest users, counted like a full address.
    QVERIFY(model.latestUsers().count("10.0."));

    // ... and is read again whole once completed.
    write("0.4\n");
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    // No "10.0." entry remains, so the completed line took the place of the partial one instead of
    // adding to it.
    QCOMPARE(usersText(model.latestUsers()),
             QStringLiteral("10.0.0.1=1;10.0.0.2=1;10.0.0.3=1;10.0.0.4=1"));

    // Copy-truncate: the log starts over smaller in the same file.
    write("03/14/2021,10:00:00,Start Brennmoor server ,0.0.0.0\n", QIODevice::Truncate);
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    QCOMPARE(describe(model), QStringList {"2021-03-14 10:00:00|"});

    // Rotation: the log moves aside and a new one starts at the path.
    QVERIFY(QFile::rename(QString::fromStdString(logFile()), dir->filePath("server.log.1")));
    // With nothing at the path, refresh reports no change and keeps the old history.
    QVERIFY(!model.refresh());
    QCOMPARE(describe(model), QStringList {"2021-03-14 10:00:00|"});
    write("03/14/2021,11:00:00,Client logon ,10.0.0.5\n"
          "03/14/2021,11:00:01,Client logon ,10.0.0.6\n");
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    QCOMPARE(describe(model).size(), 2);

    // Deletion keeps the last history on screen ...
    const QStringList beforeDeletion = describe(model);
    QVERIFY(QFile::remove(QString::fromStdString(logFile())));
    QVERIFY(!model.refresh());
    QCOMPARE(describe(model), beforeDeletion);
    QCOMPARE(model.path(), logFile());

    // ... until the log is created again.
    write("03/14/2021,12:00:00,Client logon ,10.0.0.7\n");
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    QCOMPARE(describe(model), QStringList {"2021-03-14 12:00:00|10.0.0.7=1"});
    // Nothing new since the last read, so refresh reports false.
    QVERIFY(!model.refresh());
}

void TestLogFollow::sameSizeFileRenamedOverTheLogIsReadAgain()
{
    write("03/14/2021,09:00:10,Client logon ,10.0.0.1\n");
    UsageModel model;
    model.load(logFile());

    const QString replacement = dir->filePath("server.log.new");
    {
        QFile file(replacement);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("03/14/2021,09:00:10,Client logon ,10.0.0.2\n");
    }
    // The two lines differ in one digit only, so the size cannot tell the files apart.
    QCOMPARE(QFileInfo(replacement).size(), QFileInfo(QString::fromStdString(logFile())).size());
    // rename replaces the log in one step, so there is never a moment without a file at the path.
    QVERIFY(::rename(replacement.toUtf8().constData(), logFile().c_str()) == 0);

    QVERIFY(model.refresh());
    QCOMPARE(usersText(model.latestUsers()), QStringLiteral("10.0.0.2=1"));
    QVERIFY(!model.refresh());
}

void TestLogFollow::unchangedLogIsNotReadAgain()
{
    write(firstLines);
    UsageModel model;
    model.load(logFile());
    const QStringList loaded = describe(model);
    // Created after the load, so only reads made by the refreshes are counted.
    ReadWatch watch(logFile());
    QVERIFY(!model.refresh());
    QVERIFY(!model.refresh());
    QCOMPARE(describe(model), loaded);
    // Zero shows that refresh finds the file unchanged without reading any of its content.
    QCOMPARE(watch.reads(), 0);

    // The positive control: a growth is read.
    write("03/14/2021,09:00:30,Client logon ,10.0.0.3\n");
    QVERIFY(model.refresh());
    QVERIFY(watch.reads() > 0);
}

void TestLogFollow::logRewrittenInPlaceThenGrownIsReadAgain_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("changed");
    // Each rewrite keeps the bytes just before the old end, and a rewrite
    // in place keeps the file, so only the content tells.
    QTest::newRow("first line of a long log") << 4000 << 0;
    QTest::newRow("line a block before the end of a long log") << 4000 << 3960;
    QTest::newRow("any line of a short log") << 600 << 333;
}

void TestLogFollow::logRewrittenInPlaceThenGrownIsReadAgain()
{
    QFETCH(int, lines);
    QFETCH(int, changed);
    const QByteArray original = logons(lines);
    write(original);
    UsageModel model;
    model.load(logFile());

    // As `cat other.log > server.log` does: truncated and written again.
    QByteArray rewritten = original;
    int at = 0;
    // Steps past changed line feeds to reach the start of that line; the address searched for next
    // lies on it.
    for (int line = 0; line < changed; ++line)
        at = rewritten.indexOf('\n', at) + 1;
    at = rewritten.indexOf("10.0.", at);
    QVERIFY(at >= 0);
    rewritten.replace(at, 4, "10.9");
    QCOMPARE(rewritten.size(), original.size());
    write(rewritten, QIODevice::Truncate);
    // The growth leaves the file larger than before, so the size alone would suggest reading only
    // the new tail.
    write("03/14/2021,11:00:00,Client logon ,10.0.0.250\n");
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    // This log holds only logons, so the renamed client is among the latest users exactly when the
    // rewritten line was read.
    QVERIFY(usersText(model.latestUsers()).contains(QStringLiteral("10.9.")));
}

void TestLogFollow::sameSizeLogWithANewerModificationTimeIsReadAgain_data()
{
    QTest::addColumn<bool>("recreated");
    QTest::addColumn<bool>("sameContent");
    QTest::newRow("rewritten in place") << false << false;
    QTest::newRow("deleted and written again") << true << false;
    // The bytes stay identical here, so even after reading again the model must show no 10.0.0.7.
    QTest::newRow("only touched") << false << true;
}

void TestLogFollow::sameSizeLogWithANewerModificationTimeIsReadAgain()
{
    QFETCH(bool, recreated);
    QFETCH(bool, sameContent);
    write(firstLines);
    UsageModel model;
    model.load(logFile());
    const struct timespec loaded = modificationTime(logFile());

    QByteArray other = firstLines;
    if (!sameContent)
        other.replace("10.0.0.2", "10.0.0.7");
    if (recreated)
        QVERIFY(QFile::remove(QString::fromStdString(logFile())));
    write(other, QIODevice::Truncate);
    // The file system may give the new write the very time of the old one;
    // a microsecond later is still only seen in nanoseconds.
    shiftModificationTime(loaded, 1000);

    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    QCOMPARE(model.latestUsers().count("10.0.0.7"), std::size_t(sameContent ? 0 : 1));
    QVERIFY(!model.refresh());
}

void TestLogFollow::timeZoneChangedWhileFollowingReadsTheLogAgain_data()
{
    QTest::addColumn<QByteArray>("appended");
    QTest::newRow("log unchanged") << QByteArray();
    QTest::newRow("log grown") << QByteArray("03/14/2021,09:00:30,Client logon ,10.0.0.3\n");
    // Finishes the half-written last line as client 10.0.0.3.
    QTest::newRow("last line completed") << QByteArray("3\n");
}

void TestLogFollow::timeZoneChangedWhileFollowingReadsTheLogAgain()
{
    QFETCH(QByteArray, appended);
    // The last line is left unfinished so that the third row can complete it.
    write(firstLines + "03/14/2021,09:00:25,Client logon ,10.0.0.");
    UsageModel model;
    model.load(logFile());
    QCOMPARE(describe(model).first(), QStringLiteral("2021-03-14 09:00:00|"));

    // As when the system's zone is set while the viewer runs.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    write(appended);
    // Everything is measured before TZ goes back to UTC, because a failing check returns from the
    // test at once and would leave the zone changed for the tests after it.
    const bool refreshed = model.refresh();
    const QStringList followed = describe(model);
    UsageModel fresh;
    fresh.load(logFile());
    const QStringList expected = describe(fresh);
    qputenv("TZ", "UTC");
    tzset();

    // Refresh must read again even in the unchanged row, since the same bytes now mean other
    // moments.
    QVERIFY(refreshed);
    QCOMPARE(followed, expected);
    QCOMPARE(followed.first(), QStringLiteral("2021-03-14 08:00:00|"));

    // And back.
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    QCOMPARE(describe(model).first(), QStringLiteral("2021-03-14 09:00:00|"));
    QVERIFY(!model.refresh());
}

void TestLogFollow::crLfLineEndCutBetweenItsTwoBytes()
{
    write(firstLines);
    UsageModel model;
    model.load(logFile());
    // Until its line feed comes, the CR is part of the line: a fourth field.
    write("03/14/2021,09:00:30,Client logon ,\r");
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    // After the line feed, the earlier line holds three fields, and the expected users show that
    // it counts for no one. The next line ends in CR LF and counts as 10.0.0.3.
    write("\n03/14/2021,09:00:40,Client logon ,10.0.0.3\r\n");
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    QCOMPARE(usersText(model.latestUsers()), QStringLiteral("10.0.0.1=1;10.0.0.2=1;10.0.0.3=1"));
}

void TestLogFollow::lineLongerThanTheLongestStaysNoiseAsItGrows()
{
    write(firstLines);
    UsageModel model;
    model.load(logFile());
    // Longer than UsageModel::longestLine and with no line feed, so the model sees an overlong
    // line that is still being written.
    write(QByteArray(int(UsageModel::longestLine) + 10, 'x'));
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    // What follows is still the same line, however much it looks like one.
    write(",03/14/2021,09:00:30,Client logon ,10.0.0.9\n");
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    write("03/14/2021,09:00:40,Client logon ,10.0.0.3\n");
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
    QCOMPARE(usersText(model.latestUsers()), QStringLiteral("10.0.0.1=1;10.0.0.2=1;10.0.0.3=1"));
}

// Reads of any size, small ones through the buffer and large ones straight
// into the reader's block, and seeks between them: the bytes come in the
// file's order, and the position said is where the next read starts.
void TestLogFollow::blockReadsGiveTheFileInOrder_data()
{
    // In the last row, -(0) seeks back to the start, which the size <= 0 test catches; the -(...)
    // form only marks an entry as a seek.
    QTest::addColumn<QList<int>>("sizes");
    // A negative entry seeks to that many bytes from the start.
    QTest::newRow("small reads only") << QList<int>({1, 7, 4096, 65535, 3});
    QTest::newRow("large reads only") << QList<int>({65536, 200000, 1 << 20});
    QTest::newRow("large after small") << QList<int>({10, 65536, 1, 150000, 70000, 1 << 20});
    QTest::newRow("small after large") << QList<int>({100000, 5, 65535, 2, 1 << 20});
    QTest::newRow("seek between")
        << QList<int>({100000, -(12345), 70000, 3, -(0), 1, 300000, -(250000), 1 << 20});
}

void TestLogFollow::blockReadsGiveTheFileInOrder()
{
    QFETCH(QList<int>, sizes);
    QByteArray content;
    // Builds at least 400000 bytes of distinct numbers, so a block read out of order or from the
    // wrong place would not match.
    for (int i = 0; content.size() < 400000; ++i)
        content += QByteArray::number(i * 7919) + ',';
    write(content, QIODevice::WriteOnly);
    LogFileBuffer file;
    QVERIFY(file.open(logFile()));
    qint64 position = 0;
    for (int size : sizes) {
        if (size <= 0) {
            position = -size;
            QCOMPARE(qint64(file.pubseekpos(position)), position);
            continue;
        }
        QByteArray block(size, '\0');
        const qint64 got = file.sgetn(block.data(), size);
        // Near the end a read gets only what is left: in "large reads only", 65536 + 200000 bytes
        // are taken first, and the 1 << 20 request returns content.size() - 265536.
        QCOMPARE(got, std::min<qint64>(size, content.size() - position));
        QVERIFY(block.left(int(got)) == content.mid(int(position), int(got)));
        position += got;
        // An offset of 0 from the current position reports where the next read starts, which must
        // be just past the bytes taken so far.
        QCOMPARE(qint64(file.pubseekoff(0, std::ios_base::cur)), position);
    }
    // error() stays 0 even after reads that ran into the end of the file.
    QCOMPARE(file.error(), 0);
}

void TestLogFollow::emptyLogThenFirstLine()
{
    // The empty write still creates the file, so the load opens a log with no bytes.
    write(QByteArray());
    UsageModel model;
    model.load(logFile());
    QCOMPARE(model.path(), logFile());
    QVERIFY(describe(model).isEmpty());
    // An empty log that stays empty is unchanged.
    QVERIFY(!model.refresh());
    write("03/14/2021,09:00:10,Client logon ,10.0.0.1\n");
    QVERIFY(model.refresh());
    compareWithFreshLoad(model);
}

void TestLogFollow::unopenablePathIsReportedAndChangesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // For a missing file and a directory the reasons are system error texts; a FIFO and a device
    // are refused as not regular files.
    QTest::newRow("missing file") << "missing"
                                  << "No such file or directory";
    QTest::newRow("directory") << "directory"
                               << "Is a directory";
    QTest::newRow("fifo") << "fifo"
                          << "not a regular file";
    QTest::newRow("device") << "device"
                            << "not a regular file";
}

void TestLogFollow::unopenablePathIsReportedAndChangesNothing()
{
    QFETCH(QString, kind);
    std::string path = dir->filePath("other").toStdString();
    if (kind == "directory")
        QVERIFY(QDir().mkdir(QString::fromStdString(path)));
    else if (kind == "fifo")
        QVERIFY(::mkfifo(path.c_str(), 0600) == 0);
    else if (kind == "device")
        path = "/dev/null";

    write(firstLines);
    UsageModel model;
    model.load(logFile());
    const QStringList loaded = describe(model);

    // A FIFO opened for reading would wait here for a writer forever.
    StdoutCapture capture;
    // The failed load prints one line and keeps both the old history and the old path.
    model.load(path);
    QCOMPARE(capture.finish(), QByteArray("could not open ") + path.c_str() + '\n');
    QCOMPARE(describe(model), loaded);
    QCOMPARE(model.path(), logFile());

    // The follower underneath says why, and prints nothing.
    QFETCH(QString, reason);
    UsageHistory history;
    LogFollower follower(history);
    StdoutCapture quiet;
    // The follower reports through its result and leaves printing to the model.
    const LogFollower::Result result = follower.load(path);
    QCOMPARE(quiet.finish(), QByteArray());
    QCOMPARE(result.status, LogFollower::Status::CannotOpen);
    QCOMPARE(QString::fromStdString(result.reason), reason);
}

void TestLogFollow::followerSaysWhatEachReadDid()
{
    UsageHistory history;
    LogFollower follower(history);
    write(firstLines);
    QCOMPARE(follower.load(logFile()).status, LogFollower::Status::Read);
    // Unchanged follows a load or a read, Read follows growth, and CannotOpen with the system's
    // reason follows removal.
    QCOMPARE(follower.refresh().status, LogFollower::Status::Unchanged);
    write(logons(3));
    QCOMPARE(follower.refresh().status, LogFollower::Status::Read);
    QCOMPARE(follower.refresh().status, LogFollower::Status::Unchanged);
    QVERIFY(QFile::remove(QString::fromStdString(logFile())));
    const LogFollower::Result gone = follower.refresh();
    QCOMPARE(gone.status, LogFollower::Status::CannotOpen);
    QCOMPARE(gone.reason, std::string("No such file or directory"));
}

void TestLogFollow::failedLoadMakesTheNextRefreshReadTheOldLogAgain()
{
    write(firstLines);
    UsageModel model;
    model.load(logFile());
    const QStringList loaded = describe(model);
    // The failed load keeps the old path, and the next refresh reads that whole log again rather
    // than reporting no change.
    model.load(dir->filePath("missing.log").toStdString());
    QVERIFY(model.refresh());
    QCOMPARE(describe(model), loaded);
    QVERIFY(!model.refresh());
}

void TestLogFollow::refreshOfALogReplacedByAFifoChangesNothing()
{
    write(firstLines);
    UsageModel model;
    model.load(logFile());
    const QStringList loaded = describe(model);
    QVERIFY(QFile::remove(QString::fromStdString(logFile())));
    QVERIFY(::mkfifo(logFile().c_str(), 0600) == 0);
    StdoutCapture capture;
    // Refresh reports no change and prints nothing here, unlike load. If it opened the FIFO for
    // reading, it would wait for a writer.
    QVERIFY(!model.refresh());
    QCOMPARE(capture.finish(), QByteArray());
    QCOMPARE(describe(model), loaded);
}

void TestLogFollow::constructorReadsTheDefaultLog()
{
    // The default log is found relative to the working directory, so the test creates it in the
    // temporary directory and moves there.
    QVERIFY(QDir(dir->path()).mkdir("BrennmoorServer"));
    QFile file(dir->filePath("BrennmoorServer/BrennmoorServer.log"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(firstLines);
    file.close();

    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
    StdoutCapture capture;
    UsageModel model;
    const QByteArray printed = capture.finish();
    // The working directory is restored before any check, since a failing check returns at once.
    QVERIFY(QDir::setCurrent(saved));

    QCOMPARE(printed, QByteArray());
    QCOMPARE(model.path(), std::string("./BrennmoorServer/BrennmoorServer.log"));
    QCOMPARE(describe(model).size(), 3);
}

void TestLogFollow::constructorWithoutADefaultLogReportsIt()
{
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
    StdoutCapture capture;
    UsageModel model;
    const QByteArray printed = capture.finish();
    const bool refreshed = model.refresh();
    QVERIFY(QDir::setCurrent(saved));

    QCOMPARE(printed, QByteArray("could not open ./BrennmoorServer/BrennmoorServer.log\n"));
    // Without a default log the model has no path, so refresh has nothing to follow.
    QCOMPARE(model.path(), std::string());
    QVERIFY(describe(model).isEmpty());
    QVERIFY(!refreshed);
    QCOMPARE(UsageModel::defaultLogPath(), QStringLiteral("./BrennmoorServer/BrennmoorServer.log"));
}

void TestLogFollow::windowsDirectory_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("absent") << QByteArray() << QByteArray() << QString();
    QTest::newRow("upper case") << QByteArray("WINDIR") << QByteArray("C:\\Windows")
                                << QStringLiteral("C:\\Windows");
    QTest::newRow("lower case") << QByteArray("windir") << QByteArray("D:\\Win")
                                << QStringLiteral("D:\\Win");
    // The value is cut at its first equals sign: C:\a=b gives C:\a.
    QTest::newRow("value with equals sign")
        << QByteArray("WINDIR") << QByteArray("C:\\a=b") << QStringLiteral("C:\\a");
    // The name must match whole, so WINDIRS is not read.
    QTest::newRow("longer name is another variable")
        << QByteArray("WINDIRS") << QByteArray("C:\\x") << QString();
}

void TestLogFollow::windowsDirectory()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    // All three names are cleared first, so no value from an earlier row or from the environment
    // leaks in.
    for (const char *known : {"WINDIR", "windir", "WINDIRS"})
        qunsetenv(known);
    if (!name.isEmpty())
        qputenv(name.constData(), value);
    QCOMPARE(UsageModel::windowsDirectory(), expected);
    qunsetenv(name.constData());
}

// No application object is created; these tests need none.
QTEST_APPLESS_MAIN(TestLogFollow)
#include "tst_logfollow.moc"
