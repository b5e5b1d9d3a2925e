#ifndef QUILLRUN_LOGFOLLOWER_H
#define QUILLRUN_LOGFOLLOWER_H

#include "timezonestamp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <limits>
#include <string>
#include <vector>

class LineSplitter;
class LogFileBuffer;
class TimestampConverter;
class UsageHistory;
class UsageSink;

// Follows one log file for a UsageSink (the whole history, or the latest
// state alone): which file was read and how far, whether it grew, was
// rotated, truncated or rewritten since, whether the local time zone changed
// under its times, the unfinished last line held back, and the progress of a
// read with a way to stop it. The file is only ever read, never locked.
// Reads say what they did instead of printing anything.
class LogFollower
{
public:
    enum class Status { Read, Unchanged, CannotOpen };
    struct Result
    {
        Status status = Status::Unchanged;
        // Why the file cannot be opened (a system error's text, or "not a
        // regular file").
        std::string reason;
    };

    explicit LogFollower(UsageSink &sink);

    // Whether a whole read begins at the file's last server start (see
    // serverstart.h): for a sink that keeps only the newest state, which
    // nothing before that start changes.
    void setStartAtLastServerStart(bool fromStart) { startAtServerStart = fromStart; }
    // How far back from the end that start is looked for; a log without one
    // in reach is read whole, which ends in the same state (a start ends
    // every logon before it) but can be stopped between blocks, where the
    // look back cannot: a sparse file of gigabytes took it minutes.
    void setServerStartReach(std::int64_t bytes) { serverStartReach = bytes; }

    // Whether reads of whole files and streams cut them into pieces read on
    // this many threads (see ParallelLogReader), into history, which must be
    // the sink; one thread, or a null history, reads line by line. Pieces
    // are cut from pieceBytes (0: the reader's default).
    void setParallel(UsageHistory *history, int threads, std::size_t pieceBytes = 0)
    {
        parallelHistory = history;
        parallelThreads = threads;
        parallelPieceBytes = pieceBytes;
    }

    // Replaces what the sink holds with what the file at path (UTF-8) holds.
    // A file that cannot be opened leaves the sink and the file followed as
    // they were.
    Result load(const std::string &path);
    // Replaces what the sink holds with the file at path from offset, the
    // start of a line, to its end. Such a read is not followed: a refresh
    // reads the file whole.
    Result loadFrom(const std::string &path, std::int64_t offset);
    // Brings the sink up to date with the file read last: Unchanged when
    // nothing needed reading (see readNeeded()).
    Result refresh();

    // What refresh() would do now, found as refresh finds it but without
    // reading: nothing, read on from where the last read ended, or read the
    // whole file again.
    enum class ReadNeed { None, Append, Full };
    ReadNeed readNeeded();

    // See UsageModel::setHoldUnfinishedLine().
    void setHoldUnfinishedLine(bool hold) { holdUnfinished = hold; }
    bool holdsUnfinishedLine() const { return heldLine; }

    // Called between blocks of every read with the bytes read so far and the
    // size of the file; when it answers false the read stops there, and the
    // sink holds only what was read up to then.
    using ReadProgress = std::function<bool(std::int64_t read, std::int64_t size)>;
    void setReadProgress(ReadProgress progress) { readProgress = std::move(progress); }

    // Makes room in the sink for the lines of about this many bytes of log,
    // unless it begins at the last server start.
    void reserveFor(std::int64_t logBytes);

    // Reads the stream to its end and adds its lines to the sink; no file
    // is followed after it.
    void readStream(std::istream &in);

    // The path of the last file opened for a load, empty before.
    const std::string &path() const { return logPath; }
    // The errno of a read of the file that failed during the last load or
    // refresh, which kept what came before it; 0 when that read reached the
    // end of the file.
    int readError() const { return readErrno; }
    // The modification time of the file as it was last read, in nanoseconds
    // since the epoch; 0 before.
    std::int64_t modificationTime() const { return readModified; }

private:
    static Result cannotOpen(const LogFileBuffer &file);
    void readFile(LogFileBuffer &file, std::int64_t from, bool countUnfinished);
    void finishRead(LogFileBuffer &file, const LineSplitter &lines, TimestampConverter &clock,
                    std::int64_t linesEnd, bool countUnfinished);
    void readWholeFile(LogFileBuffer &file);
    bool canResume(LogFileBuffer &file);
    void takeSamples(LogFileBuffer &file);
    bool samplesUnchanged(LogFileBuffer &file);
    bool unchangedSinceRead(LogFileBuffer &file) const;
    ReadNeed readNeededFor(LogFileBuffer &file);

    UsageSink &sink;
    UsageHistory *parallelHistory = nullptr;
    int parallelThreads = 1;
    std::size_t parallelPieceBytes = 0;
    bool startAtServerStart = false;
    std::int64_t serverStartReach = std::numeric_limits<std::int64_t>::max();
    std::string logPath;
    std::int64_t readPosition = -1;
    // Identity of the file read last, so that a log replaced under the same
    // path is noticed even when the new one has the same size.
    std::uint64_t readDevice = 0;
    std::uint64_t readInode = 0;
    // Modification time of the file read last, in nanoseconds: a same-size
    // rewrite shows only there.
    std::int64_t readModified = 0;
    // The zone the sink's times were converted in; lines read in another
    // would mix two conversions in one history.
    TimeZoneStamp readZone;
    // Whether the sink holds the file read last, from its start, so that a
    // growth of it can be read on from resumeOffset: the end of its last
    // complete line. samples hold stretches of the file before that offset,
    // to notice a log rewritten in place that outgrew the old size.
    struct Sample
    {
        std::int64_t offset;
        std::string bytes;
    };
    bool following = false;
    std::int64_t resumeOffset = 0;
    // Whether resumeOffset lies inside a line already longer than a line may
    // be, so that the rest of it is skipped too.
    bool resumeInLongLine = false;
    std::vector<Sample> samples;
    bool holdUnfinished = false;
    bool heldLine = false;
    int readErrno = 0;
    ReadProgress readProgress;
};

#endif // QUILLRUN_LOGFOLLOWER_H
