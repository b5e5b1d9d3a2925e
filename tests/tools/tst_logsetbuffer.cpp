#include "logsetbuffer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <zlib.h>

namespace {

// Lines that differ from one another, so that bytes out of place show.
QByteArray lines(const QByteArray &name, int count)
{
    QByteArray text;
    text.reserve(count * (name.size() + 8));
    char line[64];
    for (int i = 0; i < count; ++i)
        text.append(line, std::snprintf(line, sizeof line, "%s %d\n", name.constData(), i));
    return text;
}

// More than a file inflated ahead holds in memory at once, so that its
// thread has to wait for the reader.
QByteArray large(const QByteArray &name)
{
    return lines(name, 600000);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool writeGzip(const QString &path, const QByteArray &bytes)
{
    gzFile file = gzopen(QFile::encodeName(path).constData(), "wb1");
    if (!file)
        return false;
    const bool written
        = bytes.isEmpty() || gzwrite(file, bytes.constData(), unsigned(bytes.size())) > 0;
    return gzclose(file) == Z_OK && written;
}

// The whole stream, taken both a byte at a time and in large reads.
QByteArray readAll(LogSetBuffer &files)
{
    QByteArray text;
    QByteArray block(300000, '\0');
    for (;;) {
        const LogSetBuffer::int_type first = files.sbumpc();
        if (first == LogSetBuffer::traits_type::eof())
            return text;
        text += LogSetBuffer::traits_type::to_char_type(first);
        text += block.left(int(files.sgetn(block.data(), block.size())));
    }
}

QStringList threadIds()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

int threadsRunning()
{
    return int(threadIds().size());
}

// Threads of this process started since others were listed that are not
// waiting. Threads that were there before (a sanitizer's own, which wakes
// now and then) are not counted, nor is the caller.
int threadsAtWork(const QStringList &others)
{
    int atWork = 0;
    for (const QString &task : threadIds()) {
        if (others.contains(task))
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = stat.readAll();
        const int state = fields.lastIndexOf(')') + 2;
        if (state > 1 && state < fields.size() && fields[state] != 'S')
            ++atWork;
    }
    return atWork;
}

std::vector<std::string> names(const QStringList &paths)
{
    std::vector<std::string> result;
    for (const QString &path : paths)
        result.push_back(QFile::encodeName(path).toStdString());
    return result;
}

} // namespace

class TestLogSetBuffer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void setReadsAsOneStreamOnAnyThreads_data();
    void setReadsAsOneStreamOnAnyThreads();
    void damagedMemberEndsTheStreamThere_data();
    void damagedMemberEndsTheStreamThere();
    void stoppingEarlyJoinsEveryThread_data();
    void stoppingEarlyJoinsEveryThread();
    void contentSizeIsWhatTheFilesHold();
    void fileCutOrReplacedWhileReadIsAFault_data();
    void fileCutOrReplacedWhileReadIsAFault();

private:
    // Compressed files larger than what is inflated ahead, made once.
    QTemporaryDir shared;
    QStringList largeFiles;
};

void TestLogSetBuffer::initTestCase()
{
    QVERIFY(shared.isValid());
    for (int i = 4; i > 0; --i) {
        largeFiles << shared.filePath(QStringLiteral("log.%1.gz").arg(i));
        QVERIFY(writeGzip(largeFiles.constLast(), large("file " + QByteArray::number(i))));
    }
}

void TestLogSetBuffer::setReadsAsOneStreamOnAnyThreads_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("two") << 2;
    QTest::newRow("three") << 3;
    QTest::newRow("more than the files") << 16;
}

// Files without a last line feed get one, but for the newest; an empty
// member adds nothing.
void TestLogSetBuffer::setReadsAsOneStreamOnAnyThreads()
{
    QFETCH(int, threads);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QByteArray first = lines("first", 2).chopped(1);
    const QByteArray big = large("big");
    const QByteArray plain = lines("plain", 3).chopped(1);
    const QByteArray fourth = lines("fourth", 5);
    const QByteArray newest = lines("newest", 4).chopped(1);
    const QStringList paths {directory.filePath("log.5.gz"), directory.filePath("log.4.gz"),
                             directory.filePath("log.3.gz"), directory.filePath("log.2"),
                             directory.filePath("log.1.gz"), directory.filePath("log")};
    QVERIFY(writeGzip(paths[0], first));
    QVERIFY(writeGzip(paths[1], QByteArray()));
    QVERIFY(writeGzip(paths[2], big));
    QVERIFY(writeFile(paths[3], plain));
    QVERIFY(writeGzip(paths[4], fourth));
    QVERIFY(writeFile(paths[5], newest));

    LogSetBuffer files(names(paths));
    files.setThreads(threads);
    QVERIFY(files.open());
    const QByteArray expected = first + '\n' + big + plain + '\n' + fourth + newest;
    const QByteArray read = readAll(files);
    QCOMPARE(read.size(), expected.size());
    QVERIFY(read == expected);
    QVERIFY(!files.failed());

    struct Place
    {
        std::uint64_t line;
        std::size_t file;
        std::uint64_t lineInFile;
    };
    const std::uint64_t inBig = 600000;
    for (const Place &place :
         {Place {3, 2, 1}, Place {2 + inBig + 3 + 2, 4, 2}, Place {2 + inBig + 3 + 5 + 4, 5, 4}}) {
        LogSetBuffer again(names(paths));
        again.setThreads(threads);
        QVERIFY(again.open());
        std::size_t file = 99;
        std::uint64_t lineInFile = 0;
        QVERIFY(again.findLine(place.line, file, lineInFile));
        QCOMPARE(file, place.file);
        QCOMPARE(lineInFile, place.lineInFile);
    }
    LogSetBuffer again(names(paths));
    again.setThreads(threads);
    QVERIFY(again.open());
    std::size_t file = 0;
    std::uint64_t lineInFile = 0;
    QVERIFY(!again.findLine(2 + inBig + 3 + 5 + 5, file, lineInFile));
}

void TestLogSetBuffer::damagedMemberEndsTheStreamThere_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("failure");
    for (int threads : {1, 3}) {
        const QByteArray name = QByteArray::number(threads) + " thread(s), ";
        QTest::newRow((name + "cut short").constData())
            << threads << true << "damaged compressed data: unexpected end of file";
        QTest::newRow((name + "wrong check value").constData())
            << threads << false << "damaged compressed data: incorrect data check";
    }
}

void TestLogSetBuffer::damagedMemberEndsTheStreamThere()
{
    QFETCH(int, threads);
    QFETCH(bool, cut);
    QFETCH(QString, failure);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QByteArray first = lines("first", 10);
    const QByteArray damaged = large("damaged");
    const QStringList paths {directory.filePath("log.4.gz"), directory.filePath("log.3.gz"),
                             directory.filePath("log.2.gz"), directory.filePath("log.1.gz"),
                             directory.filePath("log")};
    QVERIFY(writeGzip(paths[0], first));
    QVERIFY(QFile::copy(largeFiles[0], paths[1]));
    QVERIFY(writeGzip(paths[2], damaged));
    QVERIFY(writeGzip(paths[3], lines("later", 10)));
    QVERIFY(writeFile(paths[4], lines("newest", 10)));
    QFile file(paths[2]);
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (cut) {
        QVERIFY(file.resize(file.size() / 2));
    } else {
        // The check value follows the compressed data.
        QVERIFY(file.seek(file.size() - 8));
        QByteArray check = file.peek(4);
        check[0] = char(check[0] ^ 0x55);
        QCOMPARE(file.write(check), qint64(4));
    }
    file.close();

    const int before = threadsRunning();
    LogSetBuffer files(names(paths));
    files.setThreads(threads);
    QVERIFY(files.open());
    const QByteArray read = readAll(files);
    QVERIFY(files.failed());
    QCOMPARE(QString::fromStdString(files.failedPath()), paths[2]);
    QCOMPARE(QString::fromStdString(files.failure()), failure);
    // What came of the damaged file is all its own; nothing after it.
    const QByteArray whole = first + large("file 4") + damaged;
    QVERIFY(read.size() > whole.size() - damaged.size());
    QVERIFY(whole.startsWith(read));
    QCOMPARE(files.sgetc(), LogSetBuffer::traits_type::eof());
    QTRY_COMPARE(threadsRunning(), before);
}

void TestLogSetBuffer::stoppingEarlyJoinsEveryThread_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("inflating");
    QTest::newRow("one thread") << 1 << 100000 << 0;
    QTest::newRow("two, in the first file") << 2 << 100000 << 2;
    QTest::newRow("four, in the first file") << 4 << 100000 << 4;
    QTest::newRow("four, in the second of four") << 4 << 10000000 << 3;
    QTest::newRow("four, opened and not read") << 4 << 0 << 0;
}

// Files larger than what is inflated ahead keep their threads waiting on the
// reader, who leaves.
void TestLogSetBuffer::stoppingEarlyJoinsEveryThread()
{
    QFETCH(int, threads);
    QFETCH(int, bytes);
    QFETCH(int, inflating);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QStringList paths = largeFiles;
    paths << directory.filePath("log");
    QVERIFY(writeFile(paths.constLast(), lines("newest", 10)));

    const QStringList others = threadIds();
    const int before = int(others.size());
    auto files = std::make_unique<LogSetBuffer>(names(paths));
    files->setThreads(threads);
    QVERIFY(files->open());
    QByteArray block(bytes, '\0');
    QCOMPARE(files->sgetn(block.data(), bytes), std::streamsize(bytes));
    // Each file's thread waits once its queue is full, and stays there; one
    // not held back would end with its file, and one joined may linger a
    // moment in the list.
    QTRY_COMPARE(threadsAtWork(others), 0);
    QTRY_COMPARE(threadsRunning(), before + inflating);
    files.reset();
    QTRY_COMPARE(threadsRunning(), before);
}

// The size the report sizes its history and its threads by: a compressed
// file counts what its trailer says it holds, unless no file of its length
// could hold that much (not gzip, or cut short), when it counts as it lies.
void TestLogSetBuffer::contentSizeIsWhatTheFilesHold()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QByteArray packed = large("packed");
    const QByteArray plain = lines("plain", 3);
    QByteArray notGzip(100, 'x');
    notGzip.replace(96, 4, QByteArray(4, char(0xff)));
    const QStringList paths {directory.filePath("log.4.gz"), directory.filePath("log.3.gz"),
                             directory.filePath("log.2.gz"), directory.filePath("log")};
    QVERIFY(writeGzip(paths[0], packed));
    QVERIFY(writeFile(paths[1], notGzip));
    QVERIFY(writeFile(paths[2], "tiny"));
    QVERIFY(writeFile(paths[3], plain));

    LogSetBuffer files(names(paths));
    QVERIFY(files.open());
    QCOMPARE(files.contentSize(), std::int64_t(packed.size() + notGzip.size() + 4 + plain.size()));
    QVERIFY(files.size() < files.contentSize());
}

void TestLogSetBuffer::fileCutOrReplacedWhileReadIsAFault_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("failure");

    const QString shrank
        = QStringLiteral("it shrank while it was read (rotated by copying and truncating?)");
    QTest::newRow("truncated to nothing") << "truncate" << shrank;
    QTest::newRow("truncated and written again") << "copytruncate" << shrank;
    QTest::newRow("replaced by another file")
        << "replace" << QStringLiteral("it was replaced or removed while it was read");
    QTest::newRow("removed") << "remove"
                             << QStringLiteral("it was replaced or removed while it was read");
}

// A log rotated under the report (copytruncate, or a new file in its place)
// would otherwise end the stream early as if the log ended there.
void TestLogSetBuffer::fileCutOrReplacedWhileReadIsAFault()
{
    QFETCH(QString, change);
    QFETCH(QString, failure);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QStringList paths {directory.filePath("log.1"), directory.filePath("log")};
    QVERIFY(writeFile(paths[0], lines("older", 10)));
    const QByteArray whole = lines("current", 100000);
    QVERIFY(writeFile(paths[1], whole));

    LogSetBuffer files(names(paths));
    QVERIFY(files.open());
    QVERIFY(!files.hasStream());
    // Into the second file, well before its end.
    std::vector<char> head(whole.size() / 4);
    QCOMPARE(files.sgetn(head.data(), std::streamsize(head.size())), std::streamsize(head.size()));
    if (change == QLatin1String("truncate") || change == QLatin1String("copytruncate")) {
        QFile file(paths[1]);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(0));
        if (change == QLatin1String("copytruncate"))
            QVERIFY(file.write(lines("new", 10)) > 0);
    } else if (change == QLatin1String("replace")) {
        QVERIFY(writeFile(paths[1] + ".new", whole));
        QVERIFY(std::rename(QFile::encodeName(paths[1] + ".new").constData(),
                            QFile::encodeName(paths[1]).constData())
                == 0);
    } else {
        QVERIFY(QFile::remove(paths[1]));
    }
    readAll(files);
    QVERIFY(files.failed());
    QCOMPARE(QString::fromStdString(files.failedPath()), paths[1]);
    QCOMPARE(QString::fromStdString(files.failure()), failure);
}

QTEST_GUILESS_MAIN(TestLogSetBuffer)
#include "tst_logsetbuffer.moc"
