#include "hardeningsupport.h"
#include "usagemodel.h"
#include "writerprocess.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

// The viewer only ever reads the log: the server (another process) must be
// able to lock it at any moment without waiting, and nothing about the file
// may change because it is being watched.
class TestLocks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void anotherProcessLocksTheLogWithoutWaitingWhileItIsFollowed();
    void followingALockedLogNeitherWaitsNorChangesIt();

private:
    QString logFile() const { return dir->filePath(QStringLiteral("server.log")); }
    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

// A few MB, so that every full read takes long enough for the other process
// to try its locks in the middle of it.
QByteArray bigLog()
{
    QByteArray text;
    for (int i = 0; i < 60000; ++i) {
        const int second = i * 7;
        text += "03/" + QByteArray::number(1 + second / 86400).rightJustified(2, '0') + "/2021,"
            + QByteArray::number((second / 3600) % 24) + ':'
            + QByteArray::number((second / 60) % 60).rightJustified(2, '0') + ':'
            + QByteArray::number(second % 60).rightJustified(2, '0')
            + (i % 3 == 2 ? ",Client logoff/disconnect ,10.0.0." : ",Client logon ,10.0.0.")
            + QByteArray::number(i % 13) + '\n';
    }
    return text;
}

struct FileState
{
    QByteArray digest;
    struct stat info;
};

FileState stateOf(const QString &path)
{
    FileState state;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        state.digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    std::memset(&state.info, 0, sizeof state.info);
    ::stat(QFile::encodeName(path).constData(), &state.info);
    return state;
}

} // namespace

void TestLocks::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestLocks::anotherProcessLocksTheLogWithoutWaitingWhileItIsFollowed()
{
    const QByteArray text = bigLog();
    QVERIFY(writeFile(logFile(), text));
    UsageModel model;
    model.load(logFile().toStdString());

    WriterProcess locker({"lock", logFile()});
    QVERIFY(locker.started());
    for (int i = 0; i < 20; ++i) {
        // The server appends, the viewer notices it and reads on; now and
        // then it reads the whole log again as after choosing it anew.
        QVERIFY(writeFile(logFile(), "03/01/2021,23:59:59,Client logon ,late\n",
                          QIODevice::WriteOnly | QIODevice::Append));
        QVERIFY(model.refresh());
        model.load(logFile().toStdString());
        QVERIFY(!model.refresh());
    }
    locker.closeInput();
    const QList<QByteArray> report = locker.readLine().split(' ');
    QCOMPARE(report.size(), 4);
    QVERIFY(report.at(1).toLong() > 0);
    QCOMPARE(report.at(3), QByteArray("0"));
}

void TestLocks::followingALockedLogNeitherWaitsNorChangesIt()
{
    QVERIFY(writeFile(logFile(), bigLog()));
    // A modification time well in the past, so that any write would show.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(logFile()).constData(), past, 0), 0);
    const FileState before = stateOf(logFile());

    WriterProcess holder({"hold", logFile()});
    QVERIFY(holder.started());
    QCOMPARE(holder.readLine(), QByteArray("held"));

    // Under the other process's locks the viewer must still read at once.
    UsageModel model;
    model.load(logFile().toStdString());
    QCOMPARE(model.path(), logFile().toStdString());
    for (int i = 0; i < 5; ++i) {
        QVERIFY(!model.refresh());
        model.load(logFile().toStdString());
    }
    const UsageSeries all
        = model.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max());
    QCOMPARE(all.times.size(), std::size_t(60000));

    const FileState after = stateOf(logFile());
    QCOMPARE(after.digest, before.digest);
    QCOMPARE(after.info.st_size, before.info.st_size);
    QCOMPARE(after.info.st_ino, before.info.st_ino);
    QCOMPARE(after.info.st_mtim.tv_sec, before.info.st_mtim.tv_sec);
    QCOMPARE(after.info.st_mtim.tv_nsec, before.info.st_mtim.tv_nsec);
    // A change of mode, owner or links would move the change time.
    QCOMPARE(after.info.st_ctim.tv_sec, before.info.st_ctim.tv_sec);
    QCOMPARE(after.info.st_ctim.tv_nsec, before.info.st_ctim.tv_nsec);
}

QTEST_GUILESS_MAIN(TestLocks)
#include "tst_locks.moc"
