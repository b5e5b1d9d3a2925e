#include "linetally.h"
#include "logline.h"
#include "logsimulator.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <memory>
#include <sstream>

// A log cut into pieces and read on several threads must give the history a
// one-thread read gives, whatever the cuts: the snapshots, the state at each
// of them, the clients in the order of their numbers, the lines of unreadable
// dates and every line told to a tally, in order.
class TestParallelRead : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void sameHistoryAsOneThread_data();
    void sameHistoryAsOneThread();
    void stoppedReadKeepsWhatWasApplied();
};

namespace {

// Sets the process time zone for a row and puts the old one back.
class ZoneScope
{
public:
    explicit ZoneScope(const QByteArray &zone)
        : saved(qgetenv("TZ"))
        , had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope()
    {
        if (had)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray saved;
    bool had;
};

// Writes down every line it is told of, as the model read it.
class RecordingTally : public LineTally
{
public:
    void line(const char *begin, const char *end, const LogLine *read) override
    {
        QString entry = QString::fromLatin1(QByteArray(begin, int(end - begin)).toHex());
        if (read) {
            entry += QStringLiteral("|%1|%2|%3|%4")
                         .arg(int(read->event))
                         .arg(read->knownEvent)
                         .arg(qint64(read->time))
                         .arg(QString::fromStdString(std::string(read->client)));
        }
        lines << entry;
    }
    void skippedLine(const char *begin, const char *end) override
    {
        lines << QStringLiteral("skipped %1 %2")
                     .arg(end - begin)
                     .arg(QString::fromLatin1(QByteArray(begin, 64).toHex()));
    }

    QStringList lines;
};

// Everything the model answers about its history.
QStringList everything(const UsageModel &model)
{
    QStringList all = describe(model);
    constexpr time_t lowest = std::numeric_limits<time_t>::min();
    constexpr time_t highest = std::numeric_limits<time_t>::max();
    UsageWalk walk = model.walk(lowest, highest);
    for (std::size_t i = 0; i < walk.clientCount(); ++i)
        all << QStringLiteral("client %1 %2")
                   .arg(i)
                   .arg(QString::fromStdString(walk.clientName(std::uint32_t(i))));
    while (walk.next()) {
        QString steps = QStringLiteral("walk %1").arg(qint64(walk.time()));
        for (const UsageWalk::ClientStep &step : walk.changes())
            steps += QStringLiteral(" %1=%2").arg(step.client).arg(walk.count(step.client));
        all << steps;
    }
    all << QStringLiteral("unreadable %1, before %2, latest %3 %4")
               .arg(model.unreadableDateLines())
               .arg(model.unreadableDateLines(lowest, 0))
               .arg(qint64(model.latestTime()))
               .arg(usersText(model.latestUsers()));
    return all;
}

QByteArray simulated(int seed, time_t end)
{
    LogSimulator::Options options;
    options.clients = 60;
    options.days = 6;
    options.seed = std::uint64_t(seed);
    options.end = end;
    options.noise = 0.05;
    LogSimulator simulator(options);
    std::string text;
    while (simulator.nextLine(end, text)) { }
    return QByteArray::fromStdString(text);
}

// Local noon of a date in the zone in force.
time_t localNoon(int year, int month, int day)
{
    std::tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// A line every ten minutes through the hour the clocks go back in New York,
// some of them late, a server start and lines in its second, CR LF ends, a
// line far longer than a line may be, and lines that are not events.
QByteArray repeatedHourLog()
{
    QByteArray text;
    const char *const clients[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    int n = 0;
    for (const char *clock :
         {"00:40:00", "00:50:00", "01:00:00", "01:10:00", "01:20:00", "01:30:00", "01:40:00",
          "01:50:00", "01:00:00", "01:05:00", "01:10:00", "01:20:00", "01:15:00", "01:30:00",
          "01:50:00", "02:00:00", "02:10:00"}) {
        const char *client = clients[n % 3];
        const char *event = n % 4 == 3 ? "Client logoff/disconnect " : "Client logon ";
        text += QByteArray("11/07/2021, ") + clock + ", " + event + ", " + client
            + (n % 5 == 0 ? "\r\n" : "\n");
        if (n == 6) {
            text += QByteArray("11/07/2021, 01:40:00, Start Brennmoor server , 0.0.0.0\n");
            text += QByteArray("11/07/2021, 01:40:00, Client logon , 10.0.0.9\r\n");
            text += QByteArray(int(UsageModel::longestLine) + 77, 'x') + "\r\n";
            text += "no date here, at all\n\n";
        }
        ++n;
    }
    return text + "11/07/2021, 02:20:00, Client logoff/disconnect , 10.0.0.1";
}

} // namespace

void TestParallelRead::cleanup()
{
    tzset();
}

void TestParallelRead::sameHistoryAsOneThread_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("text");
    const QDir data(QStringLiteral(QUILLRUN_TEST_DATA));
    for (const QString &name : data.entryList(QDir::Files, QDir::Name)) {
        QFile file(data.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        for (const char *zone : {"America/New_York", "Europe/Berlin"})
            QTest::newRow(qPrintable(name + ' ' + zone)) << QByteArray(zone) << text;
    }
    QTest::newRow("repeated hour, late lines, long line")
        << QByteArray("America/New_York") << repeatedHourLog();
    // Six days up to just after the clocks go back.
    for (const char *zone : {"America/New_York", "Europe/Berlin"}) {
        for (int seed : {1, 2, 3}) {
            ZoneScope scope(zone);
            const time_t end = QByteArray(zone) == "Europe/Berlin" ? localNoon(2026, 10, 27)
                                                                   : localNoon(2026, 11, 3);
            QTest::newRow(qPrintable(QStringLiteral("simulated %1 seed %2").arg(zone).arg(seed)))
                << QByteArray(zone) << simulated(seed, end);
        }
    }
}

void TestParallelRead::sameHistoryAsOneThread()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, text);
    ZoneScope scope(zone);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), qint64(text.size()));
    file.close();

    UsageModel one(UsageModel::Empty {});
    RecordingTally oneTally;
    one.setLineTally(&oneTally);
    one.load(path.toStdString());
    const QStringList expected = everything(one);
    // A fixture whose lines are all of other kinds proves nothing here.
    QVERIFY(!oneTally.lines.isEmpty() || text.isEmpty());

    const std::size_t size = std::max<std::size_t>(std::size_t(text.size()), 1);
    // Whole, in halves, in sevenths, and at every line.
    for (std::size_t pieces : {std::size_t(1), std::size_t(2), std::size_t(7), size}) {
        for (int threads : {2, 7}) {
            const std::size_t pieceBytes = (size + pieces - 1) / pieces;
            const QString what = QStringLiteral("%1 pieces, %2 threads").arg(pieces).arg(threads);

            UsageModel loaded(UsageModel::Empty {});
            RecordingTally loadTally;
            loaded.setLineTally(&loadTally);
            loaded.setThreads(threads, pieceBytes);
            loaded.load(path.toStdString());
            QVERIFY2(everything(loaded) == expected, qPrintable("load, " + what));
            QVERIFY2(loadTally.lines == oneTally.lines, qPrintable("load tally, " + what));

            UsageModel parsed(UsageModel::Empty {});
            RecordingTally parseTally;
            parsed.setLineTally(&parseTally);
            parsed.setThreads(threads, pieceBytes);
            std::istringstream stream(text.toStdString());
            parsed.parse(stream);
            QVERIFY2(everything(parsed) == expected, qPrintable("parse, " + what));
            QVERIFY2(parseTally.lines == oneTally.lines, qPrintable("parse tally, " + what));
        }
    }
}

// A read told to stop between pieces holds whole lines up to a piece's end,
// as a one-thread read of that much does.
void TestParallelRead::stoppedReadKeepsWhatWasApplied()
{
    ZoneScope scope("America/New_York");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.log"));
    const QByteArray text = simulated(4, localNoon(2026, 11, 3));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    UsageModel stopped(UsageModel::Empty {});
    stopped.setThreads(3, std::size_t(text.size() / 9));
    std::int64_t stoppedAt = -1;
    stopped.setReadProgress([&stoppedAt, &text](std::int64_t read, std::int64_t size) {
        if (size != text.size() || read <= size / 3)
            return true;
        stoppedAt = read;
        return false;
    });
    stopped.load(path.toStdString());
    QVERIFY(stoppedAt > 0 && stoppedAt < text.size());
    QCOMPARE(text.at(int(stoppedAt) - 1), '\n');

    UsageModel part(UsageModel::Empty {});
    std::istringstream stream(text.left(int(stoppedAt)).toStdString());
    part.parse(stream);
    QCOMPARE(everything(stopped), everything(part));
}

QTEST_GUILESS_MAIN(TestParallelRead)
#include "tst_parallelread.moc"
