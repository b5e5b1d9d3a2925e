#include "logline.h"
#include "referenceusagemodel.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Runs under TZ=America/New_York (daylight saving from 03/14/2021 02:00 to
// 11/07/2021 02:00). The stored model must answer every query exactly as the
// plain reference model does, for generated logs of several shapes and for
// logs that grow, get cut, rotate and vanish between refreshes.
class TestDifferential : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void generatedLogs_data();
    void generatedLogs();
    void walkReplaysEverySnapshot_data() { generatedLogs_data(); }
    void walkReplaysEverySnapshot();
    void followSequences_data();
    void followSequences();
    void streamParsedOntoALoadedHistory();
    void crLfTwinsGiveTheSameSnapshots_data();
    void crLfTwinsGiveTheSameSnapshots();
    void linesUpToTheLongestAreReadAsTheReferenceReadsThem_data();
    void linesUpToTheLongestAreReadAsTheReferenceReadsThem();
    void zonesWithOddTransitions_data();
    void zonesWithOddTransitions();

private:
    std::string logFile() const { return dir->filePath("server.log").toStdString(); }
    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

enum class Shape { Plain, Busy, Disordered, Noisy, Daylight, Crowd };

// Produces log text from a seed: the same seed always gives the same text.
class LogGenerator
{
public:
    LogGenerator(Shape shape, std::uint32_t seed)
        : shape(shape)
        , random(seed)
    {
        std::tm start {};
        start.tm_year = 121;
        if (shape == Shape::Daylight) {
            // Through the spring gap and into the repeated autumn hour.
            start.tm_mon = seed % 2 ? 10 : 2;
            start.tm_mday = start.tm_mon == 2 ? 14 : 7;
            start.tm_hour = 0;
        } else {
            start.tm_mon = 5;
            start.tm_mday = 1 + random() % 28;
        }
        wall = timegm(&start);
        fallBack = wall + 2 * 3600;
    }

    std::string lines(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += line();
        return text;
    }

private:
    int chance(int percent) { return int(random() % 100) < percent; }
    int below(int n) { return int(random() % unsigned(n)); }

    void advance()
    {
        switch (shape) {
        case Shape::Busy:
            wall += below(3) == 0 ? 1 : 0;
            break;
        case Shape::Disordered:
            wall += chance(15) ? -below(600) : below(90);
            break;
        case Shape::Daylight:
            wall += below(40);
            // The server's clock goes back once, from 02:00 to 01:00.
            if (!wentBack && wall >= fallBack) {
                wall -= 3600;
                wentBack = true;
            }
            break;
        default:
            wall += below(120);
            break;
        }
    }

    std::string client()
    {
        if (shape == Shape::Noisy) {
            switch (below(12)) {
            case 0:
                return " 10.0.0." + std::to_string(below(4)) + "\t";
            case 1:
                return "   ";
            case 2:
                return std::string("bin\0ary\x01\xff", 10);
            case 3:
                return "0.0.0.0";
            default:
                break;
            }
        } else if (chance(3)) {
            return "0.0.0.0";
        }
        // A crowd holds more logons open than there are changes between two
        // full tables.
        const int pool = shape == Shape::Busy ? 6 : shape == Shape::Crowd ? 3000 : 40;
        return "10.0." + std::to_string(below(pool) / 250) + '.' + std::to_string(below(pool));
    }

    std::string date(const std::tm &t)
    {
        char text[64];
        if (shape == Shape::Noisy && chance(25)) {
            switch (below(9)) {
            case 0: // single-digit fields
                std::snprintf(text, sizeof text, "%d/%d/%d", t.tm_mon + 1, t.tm_mday,
                              t.tm_year + 1900);
                return text;
            case 1:
                return "13/01/2021";
            case 2:
                return "02/30/2021";
            case 3:
                return "04/31/2021";
            case 4:
                return "00/10/2021";
            case 5: // two-digit year
                std::snprintf(text, sizeof text, "%02d/%02d/21", t.tm_mon + 1, t.tm_mday);
                return text;
            case 6:
                return " 06/03/2021";
            case 7:
                return "06/03/2021x";
            default:
                return "ab/cd/efgh";
            }
        }
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", t.tm_mon + 1, t.tm_mday,
                      t.tm_year + 1900);
        return text;
    }

    std::string clock(const std::tm &t)
    {
        char text[64];
        if (shape == Shape::Noisy && chance(25)) {
            switch (below(8)) {
            case 0: // blanks inside the time
                std::snprintf(text, sizeof text, " %d: %02d :%02d", t.tm_hour, t.tm_min, t.tm_sec);
                return text;
            case 1:
                std::snprintf(text, sizeof text, "%02d:%02d:60", t.tm_hour, t.tm_min);
                return text;
            case 2:
                return "24:00:00";
            case 3:
                std::snprintf(text, sizeof text, "%d:%d:%d", t.tm_hour, t.tm_min, t.tm_sec);
                return text;
            case 4:
                std::snprintf(text, sizeof text, "\t%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
                return text;
            case 5:
                std::snprintf(text, sizeof text, "%02d:%02d", t.tm_hour, t.tm_min);
                return text;
            case 6:
                std::snprintf(text, sizeof text, "%02d:%02d:%02dpm", t.tm_hour, t.tm_min, t.tm_sec);
                return text;
            default:
                return "0l:58:00";
            }
        }
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
        return text;
    }

    std::string event()
    {
        const int roll = below(100);
        if (roll < (shape == Shape::Busy ? 6 : shape == Shape::Crowd ? 0 : 2))
            return "Start Brennmoor server ";
        if (roll < (shape == Shape::Crowd ? 80 : 50))
            return chance(10) ? " Client logon" : "Client logon ";
        if (roll < 95)
            return "Client logoff/disconnect ";
        if (shape != Shape::Noisy)
            return "Licence checked out ";
        const char *odd[] = {"Client logon", " Client logon ", "client logon ",
                             "Client logoff/disconnect", "Licence checked out "};
        return odd[below(5)];
    }

    std::string line()
    {
        advance();
        std::tm t {};
        gmtime_r(&wall, &t);
        const std::string end = shape == Shape::Noisy && chance(20) ? "\r\n" : "\n";
        if (shape == Shape::Noisy && chance(12)) {
            switch (below(6)) {
            case 0:
                return end;
            case 1:
                return "no commas at all" + end;
            case 2:
                return date(t) + ',' + clock(t) + ",Start Brennmoor server " + end;
            case 3: {
                std::string junk;
                for (int i = below(80); i > 0; --i) {
                    const char c = char(random());
                    junk += c == '\n' ? ' ' : c;
                }
                return junk + end;
            }
            case 4:
                return std::string("\0\0,\0", 4) + end;
            default:
                return ',' + date(t) + ",," + clock(t) + ",Client logon ," + client()
                    + ",port 27000," + end;
            }
        }
        return date(t) + ',' + (chance(50) ? " " : "") + clock(t) + ',' + event() + ','
            + (chance(50) ? " " : "") + client() + end;
    }

    Shape shape;
    std::mt19937 random;
    time_t wall = 0;
    time_t fallBack = 0;
    bool wentBack = false;
};

// Every snapshot (the whole series, the users at each of its times, or of
// every usersStride-th, and one second later) plus the latest users and a few
// sub-ranges.
template<typename Model> QStringList dump(const Model &model, std::size_t usersStride = 1)
{
    constexpr time_t lowest = std::numeric_limits<time_t>::min();
    constexpr time_t highest = std::numeric_limits<time_t>::max();
    const UsageSeries all = model.series(lowest, highest);
    QStringList lines;
    if (all.times.size() != all.totals.size())
        lines << QStringLiteral("series of unequal lengths");
    for (std::size_t i = 0; i < all.times.size(); ++i) {
        lines << QString::number(qint64(all.times[i])) + ' ' + QString::number(all.totals[i]);
        if (i % usersStride != 0)
            continue;
        lines << usersText(model.usersAt(all.times[i]));
        if (i + 1 == all.times.size() || all.times[i + 1] != all.times[i] + 1)
            lines << "after " + usersText(model.usersAt(all.times[i] + 1));
    }
    lines << "latest " + usersText(model.latestUsers());
    for (std::size_t i = 0; i < all.times.size(); i += 1 + all.times.size() / 7) {
        for (time_t to : {all.times[i], all.times[i] + 3600, all.times[i] - 1}) {
            const UsageSeries part = model.series(all.times[i], to);
            QStringList values;
            for (std::size_t j = 0; j < part.times.size(); ++j)
                values << QString::number(qint64(part.times[j])) + ':'
                        + QString::number(part.totals[j]);
            lines << "range " + values.join(' ');
        }
    }
    lines << "path " + QString::fromStdString(model.path());
    return lines;
}

void writeFile(const std::string &path, const std::string &text, bool append)
{
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate)));
    QCOMPARE(file.write(text.data(), qint64(text.size())), qint64(text.size()));
}

QString shapeName(Shape shape)
{
    const char *names[] = {"plain", "busy", "disordered", "noisy", "daylight", "crowd"};
    return names[int(shape)];
}

// The same text with a carriage return before every line feed that has none.
std::string crLfTwin(const std::string &text)
{
    std::string twin;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            twin += '\r';
        twin += text[i];
    }
    return twin;
}

const Shape allShapes[]
    = {Shape::Plain, Shape::Busy, Shape::Disordered, Shape::Noisy, Shape::Daylight};

// A model that keeps only the latest state reads a whole log from its last
// server start on; it answers as the whole history does unless a line before
// that start is dated after every line since. Compares the two where the
// lines since the start decide, and says whether they did.
bool compareLatest(const LatestReader &latest, const UsageModel &full, const std::string &text,
                   bool inTimeOrder, const QByteArray &what)
{
    std::size_t startOffset = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t lineFeed = text.find('\n', begin);
        if (lineFeed == std::string::npos)
            break;
        std::size_t end = lineFeed;
        if (end > begin && text[end - 1] == '\r')
            --end;
        if (end - begin <= UsageModel::longestLine
            && LogLine::isServerStart(text.data() + begin, text.data() + end))
            startOffset = begin;
        begin = lineFeed + 1;
    }
    UsageModel before(UsageModel::Empty {});
    UsageModel since(UsageModel::Empty {});
    std::istringstream beforeText(text.substr(0, startOffset));
    std::istringstream sinceText(text.substr(startOffset));
    before.parse(beforeText);
    since.parse(sinceText);
    const bool decided = before.snapshotCount() == 0
        || (since.snapshotCount() > 0 && before.latestTime() <= since.latestTime());
    if (!decided)
        return false;
    const QByteArray message = what + " (latest state; "
        + QByteArray::number(qulonglong(latest.snapshotCount())) + " seconds since the start, "
        + QByteArray::number(qulonglong(since.snapshotCount())) + " expected)";
    [&] {
        QVERIFY2(usersText(latest.latestUsers()) == usersText(full.latestUsers()),
                 (message + ": " + usersText(latest.latestUsers()).toUtf8() + " instead of "
                  + usersText(full.latestUsers()).toUtf8())
                     .constData());
        QVERIFY2(latest.latestTime() == full.latestTime(), message.constData());
        // Seconds since the start that reached a newer one: in a log in time
        // order, every second recorded since the start.
        if (inTimeOrder)
            QVERIFY2(latest.snapshotCount() == since.snapshotCount(), message.constData());
        else
            QVERIFY2(latest.snapshotCount() <= since.snapshotCount(), message.constData());
    }();
    return true;
}

std::string fileText(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

void TestDifferential::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void TestDifferential::cleanup()
{
    dir.reset();
}

void TestDifferential::generatedLogs_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("usersStride");
    for (Shape shape : allShapes) {
        for (unsigned seed : {1u, 2u, 3u}) {
            const int lines = seed == 3 ? 6000 : 1500;
            QTest::addRow("%s, seed %u", qPrintable(shapeName(shape)), seed)
                << int(shape) << seed << lines << 1;
        }
    }
    // Thousands of logons open: full tables are then kept less often. Their
    // size makes the reference slow, so every tenth table is compared.
    QTest::newRow("crowd, seed 4") << int(Shape::Crowd) << 4u << 3000 << 10;
    QTest::newRow("crowd, seed 5") << int(Shape::Crowd) << 5u << 3000 << 10;
}

void TestDifferential::generatedLogs()
{
    QFETCH(int, shape);
    QFETCH(unsigned, seed);
    QFETCH(int, lines);
    QFETCH(int, usersStride);
    std::string text = LogGenerator(Shape(shape), seed).lines(lines);
    // Half the logs end in a line without a line feed.
    if (seed % 2)
        text += "06/30/2021,12:00:00,Client logon ,10.0.0.99";
    writeFile(logFile(), text, false);

    UsageModel model;
    ReferenceUsageModel reference;
    model.load(logFile());
    reference.load(logFile());
    const QStringList expected = dump(reference, usersStride);
    QVERIFY(expected.size() > lines / 10);
    QCOMPARE(dump(model, usersStride), expected);
    QCOMPARE(model.refresh(), reference.refresh());

    LatestReader latest;
    latest.load(logFile());
    // The line added to odd seeds may be dated before the end.
    const bool ordered
        = (Shape(shape) == Shape::Plain || Shape(shape) == Shape::Busy) && seed % 2 == 0;
    compareLatest(latest, model, text, ordered, "load");
    if (QTest::currentTestFailed())
        return;

    // The same text through a stream.
    UsageModel streamed;
    ReferenceUsageModel streamedReference;
    std::istringstream in(text);
    std::istringstream referenceIn(text);
    streamed.parse(in);
    streamedReference.parse(referenceIn);
    QCOMPARE(dump(streamed, usersStride), dump(streamedReference, usersStride));
    QCOMPARE(in.tellg(), referenceIn.tellg());
}

namespace {

// Replays a walk over from..to and checks each state it reaches against the
// reference's table at that time; an empty string when all agree.
QString replayWalk(const UsageModel &model, const ReferenceUsageModel &reference, time_t from,
                   time_t to, std::size_t usersStride)
{
    UsageWalk walk = model.walk(from, to);
    UserCounts state;
    for (std::uint32_t client : walk.openClients())
        state[walk.clientName(client)] = walk.count(client);
    const UserCounts carried
        = walk.carriedFrom() == -1 ? UserCounts() : reference.usersAt(walk.carriedFrom());
    if (state != carried)
        return QStringLiteral("carried-in state differs at %1").arg(qint64(walk.carriedFrom()));
    // The snapshot before from is what the walk carries in; -1 is no moment.
    constexpr time_t lowest = std::numeric_limits<time_t>::min();
    const UsageSeries before = from == lowest ? UsageSeries() : reference.series(lowest, from - 1);
    time_t expectedCarried = -1;
    for (std::size_t i = before.times.size(); i-- > 0;) {
        if (before.times[i] != -1) {
            expectedCarried = before.times[i];
            break;
        }
    }
    if (walk.carriedFrom() != expectedCarried)
        return QStringLiteral("carried from %1, expected %2")
            .arg(qint64(walk.carriedFrom()))
            .arg(qint64(expectedCarried));

    const UsageSeries expected = reference.series(from, to);
    std::size_t step = 0;
    for (std::size_t i = 0; i < expected.times.size(); ++i) {
        if (expected.times[i] == -1)
            continue;
        if (!walk.next())
            return QStringLiteral("walk ended before %1").arg(qint64(expected.times[i]));
        if (walk.time() != expected.times[i] || walk.total() != expected.totals[i])
            return QStringLiteral("step at %1 total %2, expected %3 total %4")
                .arg(qint64(walk.time()))
                .arg(walk.total())
                .arg(qint64(expected.times[i]))
                .arg(expected.totals[i]);
        for (const UsageWalk::ClientStep &change : walk.changes()) {
            const std::string &name = walk.clientName(change.client);
            const auto found = state.find(name);
            const int was = found == state.end() ? 0 : found->second;
            if (was != change.before || change.before == change.after
                || walk.count(change.client) != change.after)
                return QStringLiteral("change of %1 at %2 is inconsistent")
                    .arg(QString::fromStdString(name))
                    .arg(qint64(walk.time()));
            if (change.after > 0)
                state[name] = change.after;
            else
                state.erase(name);
        }
        int total = 0;
        for (const auto &entry : state)
            total += entry.second;
        if (total != walk.total() || std::size_t(walk.openClients().size()) != state.size())
            return QStringLiteral("replayed total at %1 is %2").arg(qint64(walk.time())).arg(total);
        if (step++ % usersStride == 0 && state != reference.usersAt(walk.time()))
            return QStringLiteral("replayed state at %1 differs").arg(qint64(walk.time()));
    }
    if (walk.next())
        return QStringLiteral("walk goes on after the range, to %1").arg(qint64(walk.time()));
    return QString();
}

} // namespace

void TestDifferential::walkReplaysEverySnapshot()
{
    QFETCH(int, shape);
    QFETCH(unsigned, seed);
    QFETCH(int, lines);
    QFETCH(int, usersStride);
    writeFile(logFile(), LogGenerator(Shape(shape), seed).lines(lines), false);
    UsageModel model;
    ReferenceUsageModel reference;
    model.load(logFile());
    reference.load(logFile());

    constexpr time_t lowest = std::numeric_limits<time_t>::min();
    constexpr time_t highest = std::numeric_limits<time_t>::max();
    const UsageSeries all = reference.series(lowest, highest);
    QVERIFY(all.times.size() > 10);
    QCOMPARE(replayWalk(model, reference, lowest, highest, usersStride), QString());
    QCOMPARE(replayWalk(model, reference, -1, -1, 1), QString());
    // Ranges that start on a snapshot, between two, and end before they start.
    std::mt19937 random(seed);
    for (int i = 0; i < 12; ++i) {
        const time_t a = all.times[random() % all.times.size()];
        const time_t b = all.times[random() % all.times.size()];
        for (time_t from : {a, a + 1, a - 1}) {
            const QString fault
                = replayWalk(model, reference, from, b + time_t(i % 3) - 1, usersStride);
            QVERIFY2(fault.isEmpty(),
                     qPrintable(
                         QStringLiteral("%1..%2: %3").arg(qint64(from)).arg(qint64(b)).arg(fault)));
        }
    }
    // A model without a history walks nothing.
    UsageModel empty;
    QVERIFY(!empty.walk(lowest, highest).next());
}

void TestDifferential::followSequences_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<unsigned>("seed");
    for (Shape shape : allShapes) {
        for (unsigned seed : {11u, 12u})
            QTest::addRow("%s, seed %u", qPrintable(shapeName(shape)), seed) << int(shape) << seed;
    }
}

// The file always holds a prefix of one generated log, or another log after a
// rotation; each step changes it as a server, an editor or logrotate would.
void TestDifferential::followSequences()
{
    QFETCH(int, shape);
    QFETCH(unsigned, seed);
    std::mt19937 random(seed);
    LogGenerator generator(Shape(shape), seed);
    std::string log = generator.lines(2400);
    std::size_t written = log.size() / 3;
    writeFile(logFile(), log.substr(0, written), false);

    UsageModel model;
    ReferenceUsageModel reference;
    model.load(logFile());
    reference.load(logFile());
    QCOMPARE(dump(model), dump(reference));
    // The same steps for a model that keeps only the latest state.
    LatestReader latest;
    latest.load(logFile());
    // Rewrites in place may put any date anywhere, so the seconds counted
    // since the start are only bounded here; the loads above count them
    // exactly.
    const bool ordered = false;
    int latestCompared = 0;

    const char *steps[] = {"append lines",
                           "append cut mid-line",
                           "complete the line",
                           "no change",
                           "shrink",
                           "rotate by rename",
                           "delete",
                           "create again",
                           "rewrite same size in place",
                           "failed load",
                           "another log copied over in place, then grown",
                           "delete and create again at the same size"};
    constexpr int stepKinds = sizeof steps / sizeof *steps;
    // Writes within one tick of the file system's clock may leave the same
    // modification time; a log whose size stays is given a time of its own,
    // as a later write would, so that the outcome does not depend on timing.
    time_t stamp = 1600000000;
    auto stampFile = [&]() {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {++stamp, 0}};
        QVERIFY(::utimensat(AT_FDCWD, logFile().c_str(), times, 0) == 0);
    };
    bool present = true;
    for (int step = 0; step < 50; ++step) {
        const int kind = random() % stepKinds;
        const QByteArray what = QByteArray::number(step) + ": " + steps[kind];
        switch (kind) {
        case 0: // whole lines
        case 1: { // anywhere, mid-line included
            if (!present)
                break;
            std::size_t end = std::min(log.size(), written + 1 + random() % 3000);
            if (kind == 0) {
                const std::size_t lineEnd = log.find('\n', end);
                end = lineEnd == std::string::npos ? log.size() : lineEnd + 1;
            }
            writeFile(logFile(), log.substr(written, end - written), true);
            written = end;
            break;
        }
        case 2: {
            if (!present)
                break;
            const std::size_t lineEnd = log.find('\n', written);
            const std::size_t end = lineEnd == std::string::npos ? log.size() : lineEnd + 1;
            writeFile(logFile(), log.substr(written, end - written), true);
            written = end;
            break;
        }
        case 3:
            break;
        case 4: // copy-truncate, or a cut anywhere
            if (!present)
                break;
            written = written == 0 ? 0 : random() % written;
            QVERIFY(::truncate(logFile().c_str(), off_t(written)) == 0);
            break;
        case 5: { // a new log under the same name
            log = LogGenerator(Shape(shape), random()).lines(1500);
            written = random() % log.size();
            const std::string aside = dir->filePath("server.log.new").toStdString();
            writeFile(aside, log.substr(0, written), false);
            QVERIFY(::rename(aside.c_str(), logFile().c_str()) == 0);
            present = true;
            break;
        }
        case 6:
            if (present)
                QVERIFY(::unlink(logFile().c_str()) == 0);
            present = false;
            break;
        case 7:
            if (present)
                break;
            written = random() % 2000;
            writeFile(logFile(), log.substr(0, written), false);
            stampFile();
            present = true;
            break;
        case 8: { // one byte changed anywhere, same size, same file
            if (!present || written == 0)
                break;
            std::string other = log.substr(0, written);
            other[random() % written] ^= 1;
            writeFile(logFile(), other, false);
            stampFile();
            log.replace(0, written, other);
            break;
        }
        case 9: {
            const std::string missing = dir->filePath("missing.log").toStdString();
            StdoutCapture capture;
            model.load(missing);
            const QByteArray printed = capture.finish();
            StdoutCapture referenceCapture;
            reference.load(missing);
            QCOMPARE(printed, referenceCapture.finish());
            // Following the latest state prints nothing; it says so.
            StdoutCapture latestCapture;
            QCOMPARE(latest.load(missing), LogFollower::Status::CannotOpen);
            QCOMPARE(latestCapture.finish(), QByteArray());
            break;
        }
        case 10: { // as `cp other.log server.log`: the end of the old log kept
            if (!present || written < 200)
                break;
            std::string other = LogGenerator(Shape(shape), random()).lines(3000);
            if (other.size() < written + 1)
                break;
            other.replace(written - 200, 200, log, written - 200, 200);
            log = other;
            written = std::min(log.size(), written + 1 + random() % 3000);
            writeFile(logFile(), log.substr(0, written), false);
            break;
        }
        case 11: { // the freed inode is often given to the new file
            if (!present || written == 0)
                break;
            QVERIFY(::unlink(logFile().c_str()) == 0);
            log = LogGenerator(Shape(shape), random()).lines(3000);
            if (log.size() < written)
                log.resize(written, '\n');
            writeFile(logFile(), log.substr(0, written), false);
            stampFile();
            break;
        }
        }
        const bool refreshed = model.refresh();
        QVERIFY2(refreshed == reference.refresh(), what.constData());
        QVERIFY2(latest.refresh() == refreshed, what.constData());
        // A log that is gone leaves both models as they were.
        if (present)
            latestCompared += compareLatest(latest, model, fileText(logFile()), ordered, what);
        if (QTest::currentTestFailed())
            return;
        const QStringList expected = dump(reference);
        const QStringList actual = dump(model);
        if (actual != expected) {
            int i = 0;
            while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
                ++i;
            const QByteArray message = what + " differs at " + QByteArray::number(i) + ": "
                + actual.value(i).toUtf8() + " instead of " + expected.value(i).toUtf8();
            QFAIL(message.constData());
        }
        // And both are what a fresh load of the file gives.
        if (present) {
            UsageModel fresh;
            fresh.load(logFile());
            QVERIFY2(dump(fresh) == expected, what.constData());
        }
    }
    // The lines since the last start decide at many of the steps.
    QVERIFY2(latestCompared >= 5, QByteArray::number(latestCompared).constData());
}

void TestDifferential::streamParsedOntoALoadedHistory()
{
    // Out of order across the two: the second history is appended as is.
    const std::string first = LogGenerator(Shape::Disordered, 5).lines(1500);
    const std::string second = LogGenerator(Shape::Busy, 6).lines(1500);
    writeFile(logFile(), first, false);
    UsageModel model;
    ReferenceUsageModel reference;
    model.load(logFile());
    reference.load(logFile());
    std::istringstream in(second);
    std::istringstream referenceIn(second);
    model.parse(in);
    reference.parse(referenceIn);
    QCOMPARE(dump(model), dump(reference));
    QCOMPARE(model.refresh(), reference.refresh());
    QCOMPARE(dump(model), dump(reference));

    writeFile(logFile(), "06/30/2021,12:00:00,Client logon ,10.0.0.1\n", true);
    QCOMPARE(model.refresh(), reference.refresh());
    QCOMPARE(dump(model), dump(reference));
}

void TestDifferential::crLfTwinsGiveTheSameSnapshots_data()
{
    QTest::addColumn<QByteArray>("text");
    const QByteArray open = "03/14/2021,09:00:00,Client logon ,10.0.0.1\n";
    // A line ending in a comma has three fields with LF; the CR must not
    // become a fourth.
    QTest::newRow("logon ending in a comma") << open + "03/14/2021,09:00:01,Client logon ,\n";
    QTest::newRow("logoff ending in a comma")
        << open + "03/14/2021,09:00:01,Client logoff/disconnect ,\n";
    QTest::newRow("server start ending in a comma")
        << open + "03/14/2021,09:00:05,Start Brennmoor server ,\n";
    QTest::newRow("client followed by the line end")
        << open + "03/14/2021,09:00:05,Client logon , 10.0.0.2\n";
    QTest::newRow("last line without a line feed")
        << open + "03/14/2021,09:00:05,Client logon ,10.0.0.3";
    QTest::newRow("empty lines") << "\n" + open + "\n\n";
    for (Shape shape : {Shape::Noisy, Shape::Plain})
        QTest::newRow(qPrintable("generated " + shapeName(shape)))
            << QByteArray::fromStdString(LogGenerator(shape, 21).lines(1500));
}

// CR LF and LF line ends give the same snapshots, in both models.
void TestDifferential::crLfTwinsGiveTheSameSnapshots()
{
    QFETCH(QByteArray, text);
    const std::string plain = text.toStdString();
    const std::string twinPath = dir->filePath("twin.log").toStdString();
    writeFile(logFile(), plain, false);
    writeFile(twinPath, crLfTwin(plain), false);

    UsageModel model;
    UsageModel twin;
    ReferenceUsageModel reference;
    ReferenceUsageModel referenceTwin;
    model.load(logFile());
    twin.load(twinPath);
    reference.load(logFile());
    referenceTwin.load(twinPath);
    const QStringList expected = dump(reference);
    QVERIFY(expected.size() > 2);
    QCOMPARE(dump(model), expected);
    // The paths differ, the last line of each dump.
    QCOMPARE(dump(twin).mid(0, expected.size() - 1), expected.mid(0, expected.size() - 1));
    QCOMPARE(dump(referenceTwin).mid(0, expected.size() - 1), expected.mid(0, expected.size() - 1));

    UsageModel streamed;
    std::istringstream in(crLfTwin(plain));
    streamed.parse(in);
    QCOMPARE(dump(streamed).mid(0, expected.size() - 1), expected.mid(0, expected.size() - 1));
}

void TestDifferential::linesUpToTheLongestAreReadAsTheReferenceReadsThem_data()
{
    QTest::addColumn<int>("extra");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<bool>("counted");
    QTest::newRow("longest, LF") << 0 << QByteArray("\n") << true;
    QTest::newRow("longest, CR LF") << 0 << QByteArray("\r\n") << true;
    QTest::newRow("longest, last line") << 0 << QByteArray() << true;
    QTest::newRow("one byte longer, LF") << 1 << QByteArray("\n") << false;
    QTest::newRow("one byte longer, CR LF") << 1 << QByteArray("\r\n") << false;
    QTest::newRow("one byte longer, last line") << 1 << QByteArray() << false;
}

// A logon whose client fills the line to the longest a line may be counts as
// in the reference; one byte more and the stored model drops the line, the
// one place where the two differ.
void TestDifferential::linesUpToTheLongestAreReadAsTheReferenceReadsThem()
{
    QFETCH(int, extra);
    QFETCH(QByteArray, lineEnd);
    QFETCH(bool, counted);
    const std::string head = "03/14/2021,09:00:01,Client logon ,";
    const std::string line = head + std::string(UsageModel::longestLine + extra - head.size(), 'c');
    const std::string before = "03/14/2021,09:00:00,Client logon ,10.0.0.1\n";
    writeFile(logFile(), before + line + lineEnd.toStdString(), false);

    UsageModel model;
    ReferenceUsageModel reference;
    model.load(logFile());
    reference.load(logFile());
    QCOMPARE(reference.latestUsers().size(), std::size_t(2));
    QCOMPARE(model.latestUsers().size(), std::size_t(counted ? 2 : 1));
    if (counted)
        QCOMPARE(dump(model), dump(reference));

    // Followed in pieces, the line is read as a fresh load reads it.
    writeFile(logFile(), before, false);
    UsageModel followed;
    followed.load(logFile());
    for (std::size_t at = 0; at < line.size(); at += 300000) {
        writeFile(logFile(), line.substr(at, 300000), true);
        QVERIFY(followed.refresh());
    }
    writeFile(logFile(), lineEnd.toStdString() + "03/14/2021,09:00:02,Client logon ,10.0.0.2\n",
              true);
    QVERIFY(followed.refresh());
    UsageModel fresh;
    fresh.load(logFile());
    QCOMPARE(dump(followed), dump(fresh));
    // Without a line end of its own, the next line lengthens it past the
    // longest.
    const std::size_t open = lineEnd.isEmpty() ? 1 : counted ? 3 : 2;
    QCOMPARE(fresh.latestUsers().size(), open);
}

void TestDifferential::zonesWithOddTransitions_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("start");
    // Half-hour daylight saving; a skipped calendar day; a change at
    // midnight; no daylight saving; a negative summer offset.
    QTest::newRow("Lord Howe") << QByteArray("Australia/Lord_Howe") << QByteArray("04/03/2021");
    QTest::newRow("Apia") << QByteArray("Pacific/Apia") << QByteArray("12/29/2011");
    QTest::newRow("Havana") << QByteArray("America/Havana") << QByteArray("11/06/2021");
    QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata") << QByteArray("03/14/2021");
    QTest::newRow("Dublin") << QByteArray("Europe/Dublin") << QByteArray("10/31/2021");
}

void TestDifferential::zonesWithOddTransitions()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, start);
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();

    // Readings every ten minutes over two days around the change, skipped
    // ones included; then what a server in that zone writes over the same
    // days, its clock going back through any repeated hour.
    std::string text;
    const int month = start.left(2).toInt();
    const int day = start.mid(3, 2).toInt();
    const int year = start.mid(6).toInt();
    auto addLine = [&text](const std::tm &reading, int n) {
        char line[128];
        std::snprintf(line, sizeof line, "%02d/%02d/%04d,%02d:%02d:%02d,%s,10.0.0.%d\n",
                      reading.tm_mon + 1, reading.tm_mday, reading.tm_year + 1900, reading.tm_hour,
                      reading.tm_min, reading.tm_sec,
                      n % 3 ? "Client logon " : "Client logoff/disconnect ", n % 5);
        text += line;
    };
    std::tm first {};
    first.tm_year = year - 1900;
    first.tm_mon = month - 1;
    first.tm_mday = day;
    const time_t wallStart = timegm(&first);
    for (int n = 0; n < 2 * 144; ++n) {
        const time_t wall = wallStart + n * 600 + n % 7;
        std::tm reading {};
        gmtime_r(&wall, &reading);
        addLine(reading, n);
    }
    first.tm_isdst = -1;
    const time_t instantStart = std::mktime(&first);
    for (int n = 0; n < 2 * 144; ++n) {
        const time_t instant = instantStart + n * 600 + n % 11;
        std::tm reading {};
        localtime_r(&instant, &reading);
        addLine(reading, n);
    }
    writeFile(logFile(), text, false);
    UsageModel model;
    ReferenceUsageModel reference;
    model.load(logFile());
    reference.load(logFile());
    const QStringList expected = dump(reference);
    const QStringList actual = dump(model);

    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
    QCOMPARE(actual, expected);
}

QTEST_APPLESS_MAIN(TestDifferential)
#include "tst_differential.moc"
