#include "logfollower.h"

#include "linesplitter.h"
#include "linetally.h"
#include "logfilebuffer.h"
#include "parallellogreader.h"
#include "serverstart.h"
#include "timestampconverter.h"
#include "usagesink.h"

#include <algorithm>
#include <istream>
#include <memory>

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

} // namespace

LogFollower::LogFollower(UsageSink &sink)
    : sink(sink)
{
}

LogFollower::Result LogFollower::cannotOpen(const LogFileBuffer &file)
{
    return {Status::CannotOpen, file.failure()};
}

LogFollower::Result LogFollower::load(const std::string &path)
{
    LogFileBuffer file;
    if (!file.open(path)) {
        readPosition = -1;
        return cannotOpen(file);
    }
    logPath = path;
    readWholeFile(file);
    return {Status::Read, {}};
}

LogFollower::Result LogFollower::loadFrom(const std::string &path, std::int64_t offset)
{
    LogFileBuffer file;
    if (!file.open(path))
        return cannotOpen(file);
    logPath = path;
    readZone = TimeZoneStamp::current();
    sink.clear();
    sink.beginRun();
    resumeInLongLine = false;
    file.pubseekpos(offset, std::ios_base::in);
    readFile(file, offset, true);
    following = false;
    return {Status::Read, {}};
}

LogFollower::Result LogFollower::refresh()
{
    LogFileBuffer file;
    if (!file.open(logPath))
        return cannotOpen(file);
    switch (readNeededFor(file)) {
    case ReadNeed::None:
        return {Status::Unchanged, {}};
    case ReadNeed::Append:
        if (unchangedSinceRead(file)) {
            // Unchanged for a whole refresh: the writer is not finishing it.
            file.pubseekpos(resumeOffset, std::ios_base::in);
            readFile(file, resumeOffset, true);
        } else {
            sink.withdrawTentative();
            file.pubseekpos(resumeOffset, std::ios_base::in);
            readFile(file, resumeOffset, !holdUnfinished);
        }
        break;
    case ReadNeed::Full:
        readWholeFile(file);
        break;
    }
    return {Status::Read, {}};
}

LogFollower::ReadNeed LogFollower::readNeeded()
{
    LogFileBuffer file;
    if (!file.open(logPath))
        return ReadNeed::None;
    return readNeededFor(file);
}

void LogFollower::reserveFor(std::int64_t logBytes)
{
    if (startAtServerStart)
        return;
    const std::int64_t lines = std::max<std::int64_t>(logBytes, 0) / bytesPerLineGuess;
    sink.reserve(static_cast<std::size_t>(std::min(lines, maxReservedLines)));
}

void LogFollower::readStream(std::istream &in)
{
    sink.beginRun();
    TimestampConverter clock;
    SinkLines receiver(sink, clock);
    if (parallelHistory && parallelThreads > 1 && in.good()) {
        ParallelLogReader reader(*parallelHistory, parallelThreads);
        if (parallelPieceBytes > 0)
            reader.setPieceSize(parallelPieceBytes);
        ParallelLogReader::End end = reader.read(*in.rdbuf());
        LineSplitter lines(receiver, end.inLongLine);
        lines.feed(end.unfinished.data(), end.unfinished.size());
        lines.finish();
        in.setstate(std::ios_base::eofbit);
    } else {
        LineSplitter lines(receiver);
        const std::unique_ptr<char[]> block(new char[blockSize]);
        while (in.good()) {
            in.read(block.get(), blockSize);
            lines.feed(block.get(), static_cast<std::size_t>(in.gcount()));
        }
        lines.finish();
    }
    sink.finishRun();
    in.clear();
    readPosition = std::streamoff(in.tellg());
    // Whatever the stream held, the sink no longer holds a file.
    following = false;
    heldLine = false;
}

// A server's log only grows: the same size with a newer modification time is
// a rewrite (an editor, a copy over it, a log deleted and written again on
// the freed inode) and is read again in full.
bool LogFollower::unchangedSinceRead(LogFileBuffer &file) const
{
    return file.size() == readPosition && file.device() == readDevice && file.inode() == readInode
        && file.modificationTime() == readModified && TimeZoneStamp::current() == readZone;
}

LogFollower::ReadNeed LogFollower::readNeededFor(LogFileBuffer &file)
{
    if (unchangedSinceRead(file))
        return heldLine ? ReadNeed::Append : ReadNeed::None;
    const bool sameFile = file.device() == readDevice && file.inode() == readInode;
    const bool sameZone = TimeZoneStamp::current() == readZone;
    if (sameFile && sameZone && canResume(file))
        return ReadNeed::Append;
    return ReadNeed::Full;
}

bool LogFollower::canResume(LogFileBuffer &file)
{
    return following && readPosition >= 0 && file.size() > readPosition && samplesUnchanged(file);
}

void LogFollower::readWholeFile(LogFileBuffer &file)
{
    // Taken before the converter sets the zone up: a change in between
    // leaves this stamp behind, and the next refresh reads again.
    readZone = TimeZoneStamp::current();
    sink.clear();
    std::int64_t from = 0;
    if (startAtServerStart) {
        // Nothing before the last server start is open at the end.
        from = std::max<std::int64_t>(0, lastServerStart(file, serverStartReach));
    } else {
        reserveFor(file.size());
    }
    sink.beginRun();
    resumeInLongLine = false;
    file.pubseekpos(from, std::ios_base::in);
    readFile(file, from, !holdUnfinished);
}

void LogFollower::readFile(LogFileBuffer &file, std::int64_t from, bool countUnfinished)
{
    TimestampConverter clock;
    SinkLines receiver(sink, clock);
    const bool inLongLine = from > 0 && resumeInLongLine;
    if (parallelHistory && parallelThreads > 1 && !inLongLine) {
        ParallelLogReader reader(*parallelHistory, parallelThreads);
        if (parallelPieceBytes > 0)
            reader.setPieceSize(parallelPieceBytes);
        if (readProgress) {
            reader.setProgress([this, from, &file](std::int64_t applied) {
                return readProgress(from + applied, file.size());
            });
        }
        const ParallelLogReader::End end = reader.read(file);
        LineSplitter lines(receiver, end.inLongLine);
        if (!end.stopped)
            lines.feed(end.unfinished.data(), end.unfinished.size());
        // A read stopped early ends after the last piece applied.
        const std::int64_t linesEnd = end.stopped
            ? from + end.applied
            : from + end.bytes - std::int64_t(end.unfinished.size());
        finishRead(file, lines, clock, linesEnd, countUnfinished);
        return;
    }
    LineSplitter lines(receiver, inLongLine);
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
    finishRead(file, lines, clock, position - std::int64_t(lines.unfinished().size()),
               countUnfinished);
}

// The end of a read whose complete lines ended at linesEnd: the line after
// them, and what the next read starts from.
void LogFollower::finishRead(LogFileBuffer &file, const LineSplitter &lines,
                             TimestampConverter &clock, std::int64_t linesEnd, bool countUnfinished)
{
    readErrno = file.error();
    const std::string &unfinished = lines.unfinished();
    const std::int64_t position = linesEnd + std::int64_t(unfinished.size());
    heldLine = false;
    if (unfinished.empty() || unfinished.size() > LineSplitter::longestLine) {
        sink.finishRun();
    } else if (!countUnfinished) {
        sink.finishRun();
        heldLine = true;
    } else {
        // Counted as it stands for now; read again whole once it grows.
        sink.addTentativeLine(unfinished.data(), unfinished.data() + unfinished.size(), clock);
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

void LogFollower::takeSamples(LogFileBuffer &file)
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

bool LogFollower::samplesUnchanged(LogFileBuffer &file)
{
    std::string now;
    for (const Sample &sample : samples) {
        now.resize(sample.bytes.size());
        if (file.readAt(sample.offset, &now[0], now.size()) != now.size() || now != sample.bytes)
            return false;
    }
    return true;
}
