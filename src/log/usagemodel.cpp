#include "usagemodel.h"

#include "latestusage.h"
#include "linesplitter.h"
#include "linetally.h"
#include "logfilebuffer.h"
#include "qtcorecompat.h"
#include "timestampconverter.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>

namespace {

// Small enough that a block stays in the processor's cache beside the
// history's lookup tables while its lines are parsed.
constexpr std::size_t blockSize = 64 * 1024;
// A log that grew is read on from where the last read ended only when these
// stretches of what was read are still as they were: the first block, the
// block just before the resume point (the end of the last line, with its
// time) and blocks evenly between. A log of up to sampleCount blocks is
// compared whole. Sixteen reads of a cached block cost a few microseconds
// per refresh, where a rewrite missed costs a wrong history until the log
// shrinks or is replaced.
constexpr std::int64_t sampleSize = 4096;
constexpr std::int64_t sampleCount = 8;
// Server log lines run to about fifty bytes; reserving for lines a little
// shorter keeps a large load from copying its history as it grows. Room
// that is never written costs address space only.
constexpr std::int64_t bytesPerLineGuess = 40;
// A sparse file of a terabyte claims its size all the same; beyond this the
// arrays grow as they fill.
constexpr std::int64_t maxReservedLines = std::int64_t(1) << 25;

// Hands the lines of a read to the sink, with the converter of that read.
class SinkLines : public LineReceiver
{
public:
    SinkLines(UsageSink &sink, TimestampConverter &clock)
        : sink(sink)
        , clock(clock)
    {
    }

    void line(const char *begin, const char *end) override { sink.addLine(begin, end, clock); }
    void skippedLine(const char *begin, const char *end) override
    {
        if (LineTally *tally = sink.tally())
            tally->skippedLine(begin, end);
    }

private:
    UsageSink &sink;
    TimestampConverter &clock;
};

} // namespace

UsageModel::UsageModel()
{
    load(defaultLogPath().toUtf8().toStdString());
}

UsageModel::UsageModel(Empty) { }

UsageModel::UsageModel(LatestOnly)
    : latest(std::make_unique<LatestUsage>())
{
}

UsageModel::~UsageModel() = default;

UsageSink &UsageModel::sink()
{
    if (latest)
        return *latest;
    return history;
}

UserCounts UsageModel::latestUsers() const
{
    return latest ? latest->latestUsers() : history.latestUsers();
}

time_t UsageModel::latestTime() const
{
    return latest ? latest->latestTime() : history.latestTime();
}

std::size_t UsageModel::snapshotCount() const
{
    return latest ? latest->snapshotsSinceStart() : history.size();
}

UserCounts UsageModel::usersAt(time_t t) const
{
    return history.usersAt(t);
}

UsageSeries UsageModel::series(time_t from, time_t to) const
{
    return history.series(from, to);
}

UsageWalk UsageModel::walk(time_t from, time_t to) const
{
    return UsageWalk(history, from, to);
}

std::size_t UsageModel::unreadableDateLines() const
{
    return latest ? latest->unreadableDateLines() : history.unreadableDateLines();
}

std::size_t UsageModel::unreadableDateLines(time_t from, time_t to) const
{
    return latest ? latest->unreadableDateLines() : history.unreadableDateLines(from, to);
}

// The same search that finds the start of series(), so the two always agree
// on which snapshots lie before a moment.
std::optional<double> UsageModel::totalInForceAt(time_t t) const
{
    const std::size_t index = history.lowerBound(t);
    if (index < history.size()) {
        const UsageHistory::Snapshot found = history.snapshotAt(index);
        if (found.time == t)
            return static_cast<double>(found.total);
    }
    if (index == 0)
        return std::nullopt;
    return static_cast<double>(history.snapshotAt(index - 1).total);
}

std::string UsageModel::path() const
{
    return logPath;
}

void UsageModel::load(std::string path)
{
    LogFileBuffer file;
    if (!file.open(path)) {
        std::cout << "could not open " << path << std::endl;
        readPosition = -1;
        return;
    }
    logPath = path;
    readWholeFile(file);
}

void UsageModel::loadFrom(std::string path, std::int64_t offset)
{
    LogFileBuffer file;
    if (!file.open(path))
        return;
    logPath = path;
    readZone = TimeZoneStamp::current();
    sink().clear();
    sink().beginRun();
    resumeInLongLine = false;
    file.pubseekpos(offset, std::ios_base::in);
    readFile(file, offset, true);
    following = false;
}

bool UsageModel::refresh()
{
    LogFileBuffer file;
    if (!file.open(logPath))
        return false;
    switch (readNeededFor(file)) {
    case ReadNeed::None:
        return false;
    case ReadNeed::Append:
        if (unchangedSinceRead(file)) {
            // Unchanged for a whole refresh: the writer is not finishing it.
            file.pubseekpos(resumeOffset, std::ios_base::in);
            readFile(file, resumeOffset, true);
        } else {
            sink().withdrawTentative();
            file.pubseekpos(resumeOffset, std::ios_base::in);
            readFile(file, resumeOffset, !holdUnfinished);
        }
        break;
    case ReadNeed::Full:
        readWholeFile(file);
        break;
    }
    return true;
}

UsageModel::ReadNeed UsageModel::readNeeded()
{
    LogFileBuffer file;
    if (!file.open(logPath))
        return ReadNeed::None;
    return readNeededFor(file);
}

void UsageModel::reserveFor(std::int64_t logBytes)
{
    if (latest)
        return;
    const std::int64_t lines = std::max<std::int64_t>(logBytes, 0) / bytesPerLineGuess;
    history.reserve(static_cast<std::size_t>(std::min(lines, maxReservedLines)));
}

void UsageModel::setLineTally(LineTally *tally)
{
    sink().setLineTally(tally);
}

void UsageModel::setReadProgress(ReadProgress progress)
{
    readProgress = std::move(progress);
}

// A server's log only grows: the same size with a newer modification time is
// a rewrite (an editor, a copy over it, a log deleted and written again on
// the freed inode) and is read again in full.
bool UsageModel::unchangedSinceRead(LogFileBuffer &file) const
{
    return file.size() == readPosition && file.device() == readDevice && file.inode() == readInode
        && file.modificationTime() == readModified && TimeZoneStamp::current() == readZone;
}

UsageModel::ReadNeed UsageModel::readNeededFor(LogFileBuffer &file)
{
    if (unchangedSinceRead(file))
        return heldLine ? ReadNeed::Append : ReadNeed::None;
    const bool sameFile = file.device() == readDevice && file.inode() == readInode;
    const bool sameZone = TimeZoneStamp::current() == readZone;
    if (sameFile && sameZone && canResume(file))
        return ReadNeed::Append;
    return ReadNeed::Full;
}

void UsageModel::setHoldUnfinishedLine(bool hold)
{
    holdUnfinished = hold;
}

bool UsageModel::canResume(LogFileBuffer &file)
{
    return following && readPosition >= 0 && file.size() > readPosition && samplesUnchanged(file);
}

void UsageModel::readWholeFile(LogFileBuffer &file)
{
    // Taken before the converter sets the zone up: a change in between
    // leaves this stamp behind, and the next refresh reads again.
    readZone = TimeZoneStamp::current();
    sink().clear();
    std::int64_t from = 0;
    if (latest) {
        // Nothing before the last server start is open at the end.
        from = std::max<std::int64_t>(0, LatestUsage::lastServerStart(file));
    } else {
        reserveFor(file.size());
    }
    sink().beginRun();
    resumeInLongLine = false;
    file.pubseekpos(from, std::ios_base::in);
    readFile(file, from, !holdUnfinished);
}

void UsageModel::readFile(LogFileBuffer &file, std::int64_t from, bool countUnfinished)
{
    TimestampConverter clock;
    SinkLines receiver(sink(), clock);
    LineSplitter lines(receiver, from > 0 && resumeInLongLine);
    const std::unique_ptr<char[]> block(new char[blockSize]);
    std::int64_t position = from;
    for (;;) {
        const std::streamsize got = file.sgetn(block.get(), blockSize);
        if (got <= 0)
            break;
        lines.feed(block.get(), static_cast<std::size_t>(got));
        position += got;
        if (readProgress && !readProgress(position, file.size()))
            break;
    }
    readErrno = file.error();
    const std::string &unfinished = lines.unfinished();
    heldLine = false;
    if (unfinished.empty() || unfinished.size() > longestLine) {
        sink().finishRun();
    } else if (!countUnfinished) {
        sink().finishRun();
        heldLine = true;
    } else {
        // Counted as it stands for now; read again whole once it grows.
        sink().addTentativeLine(unfinished.data(), unfinished.data() + unfinished.size(), clock);
    }
    readPosition = position;
    resumeOffset = position - static_cast<std::int64_t>(unfinished.size());
    resumeInLongLine = lines.inLongLine();
    takeSamples(file);
    readDevice = file.device();
    readInode = file.inode();
    // Taken when the file was opened: a change made while it was read leaves
    // a newer time behind, and is looked at again.
    readModified = file.modificationTime();
    following = true;
}

void UsageModel::takeSamples(LogFileBuffer &file)
{
    samples.clear();
    const std::int64_t end = resumeOffset;
    if (end <= 0)
        return;
    if (end <= sampleCount * sampleSize) {
        samples.push_back({0, std::string(static_cast<std::size_t>(end), '\0')});
    } else {
        const std::int64_t stride = (end - sampleSize) / (sampleCount - 1);
        for (std::int64_t i = 0; i < sampleCount; ++i) {
            const std::int64_t offset = i + 1 == sampleCount ? end - sampleSize : i * stride;
            samples.push_back({offset, std::string(static_cast<std::size_t>(sampleSize), '\0')});
        }
    }
    for (Sample &sample : samples)
        sample.bytes.resize(file.readAt(sample.offset, &sample.bytes[0], sample.bytes.size()));
}

bool UsageModel::samplesUnchanged(LogFileBuffer &file)
{
    std::string now;
    for (const Sample &sample : samples) {
        now.resize(sample.bytes.size());
        if (file.readAt(sample.offset, &now[0], now.size()) != now.size() || now != sample.bytes)
            return false;
    }
    return true;
}

QString UsageModel::defaultLogPath()
{
    return QStringLiteral("./BrennmoorServer/BrennmoorServer.log");
}

QString UsageModel::windowsDirectory()
{
    const WholeTextMatcher windir(QStringLiteral("^WINDIR=.*"), Qt::CaseInsensitive);
    const QStringList environment = QProcess::systemEnvironment();
    for (const QString &entry : environment) {
        if (windir.matches(entry))
            return entry.section(QLatin1Char('='), 1, 1);
    }
    return QString();
}

void UsageModel::parse(std::istream &in)
{
    sink().beginRun();
    TimestampConverter clock;
    SinkLines receiver(sink(), clock);
    LineSplitter lines(receiver);
    const std::unique_ptr<char[]> block(new char[blockSize]);
    while (in.good()) {
        in.read(block.get(), blockSize);
        lines.feed(block.get(), static_cast<std::size_t>(in.gcount()));
    }
    lines.finish();
    sink().finishRun();
    in.clear();
    readPosition = std::streamoff(in.tellg());
    // Whatever the stream held, the history is no longer that of a file.
    following = false;
    heldLine = false;
}

std::vector<std::string> UsageModel::splitLine(std::istream &in, char delimiter)
{
    std::string line;
    std::getline(in, line);
    std::vector<std::string> pieces;
    pieces.reserve(20);
    std::istringstream lineStream(line);
    std::string piece;
    while (std::getline(lineStream, piece, delimiter)) {
        if (!piece.empty())
            pieces.push_back(piece);
    }
    return pieces;
}

time_t UsageModel::parseTime(const std::string &text, const std::string &format)
{
    return TimestampConverter::exactText(text, format, -1);
}
