#ifndef QUILLRUN_USAGEMODEL_H
#define QUILLRUN_USAGEMODEL_H

#include "linesplitter.h"
#include "logfollower.h"
#include "usagehistory.h"
#include "usagetypes.h"
#include "usagewalk.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LineTally;
class LogFileBuffer;
class UsageSink;

class UsageModel
{
public:
    // A line with more bytes before its line end (LF or CR LF) is noise, and
    // is skipped without being held (see LineSplitter), so memory stays
    // bounded whatever the file holds. (The reference model in the tests
    // reads such lines as any other; the two differ only there.)
    static constexpr std::size_t longestLine = LineSplitter::longestLine;

    // Reads the default log.
    UsageModel();
    // Starts empty, reading nothing: for tools that are always given their
    // log and would only waste the time of reading (and reporting on) the
    // default one.
    struct Empty
    {
    };
    explicit UsageModel(Empty);
    ~UsageModel();

    // Queries; none of them changes the model.
    UserCounts latestUsers() const;
    UserCounts usersAt(time_t t) const;
    // The logons open at moment t: those of the last snapshot at or before t.
    // Nothing before the first snapshot.
    UserCounts usersInForceAt(time_t t) const;
    UsageSeries series(time_t from, time_t to) const;
    // The number of logons open at moment t: the total of the last snapshot
    // at or before t, which holds until the next one. Nothing before the
    // first snapshot. A binary search; the table is not rebuilt.
    std::optional<double> totalInForceAt(time_t t) const;
    std::string path() const;
    // The time of the newest snapshot (-1 without one) and the number of
    // snapshots, both without copying the history.
    time_t latestTime() const;
    std::size_t snapshotCount() const;

    // The snapshots from..to (both inclusive) one after another, starting
    // from the state in force before from; see UsageWalk. Costs one rebuild
    // plus the changes in the range.
    UsageWalk walk(time_t from, time_t to) const;
    // Counted lines whose date could not be read; they share the snapshot -1.
    std::size_t unreadableDateLines() const;
    // Those of them that lie in from..to: a line without a moment of its own
    // lies where the last line before it with one does (or at the log's
    // beginning, which counts when from is before 0).
    std::size_t unreadableDateLines(time_t from, time_t to) const;
    // The errno of a read of the log that failed during the last load or
    // refresh, which kept what came before it; 0 when that read reached the
    // end of the file.
    int readError() const { return follower.readError(); }
    UsageHistory::StorageUse storageUse() const { return history.storageUse(); }

    // Replaces the history with that of the file at path (UTF-8). A file that
    // cannot be opened, or a path that is not a regular file, prints
    // "could not open <path>" on standard output and leaves the history as it
    // was. The file is only ever read, never locked.
    void load(std::string path);

    // Reads the log at path from offset, the start of a line, to its end:
    // the history from there on alone. From a server start on, that is the
    // log's true history for that stretch, at a fraction of a long log's
    // read, to show while the whole is read. Such a model does not follow
    // the file (a refresh reads it whole); a file that cannot be opened
    // leaves it as it was, without a message.
    void loadFrom(std::string path, std::int64_t offset);

    // Brings the history up to date when the log is larger or smaller than at
    // the last read, has a different modification time, or is another file
    // now (rotated or replaced), or when the local time zone changed since its
    // times were converted; true when the history was read again. A log
    // that grew, and whose sampled earlier content is unchanged, reads only
    // what was added, from the start of a last line that had no line feed
    // yet; any other change reads it again in full. An unchanged log costs no
    // read of its content. A log that cannot be opened changes nothing.
    bool refresh();

    // Whether a last line without its line feed waits instead of being
    // counted as it stands (the default, for a viewer that shows what the
    // file holds). A waiting line is counted once it is finished, or once a
    // refresh finds the file unchanged since the read that left it waiting,
    // for a writer that never ends its last line. For a consumer that must
    // never see a line the writer is still in the middle of.
    void setHoldUnfinishedLine(bool hold);
    // Whether such a line is waiting now.
    bool holdsUnfinishedLine() const { return follower.holdsUnfinishedLine(); }

    // What refresh() would do now, found as refresh finds it but without
    // reading: nothing, read on from where the last read ended, or read the
    // whole log again. A reader that must not block (the viewer) reads the
    // whole log elsewhere and calls refresh() for growth alone.
    using ReadNeed = LogFollower::ReadNeed;
    ReadNeed readNeeded();

    // Called between blocks of every read with the bytes read so far and the
    // size of the file; when it answers false the read stops there, and the
    // history holds only what was read up to then.
    using ReadProgress = LogFollower::ReadProgress;
    void setReadProgress(ReadProgress progress);

    // Whether whole reads of files and streams are cut into pieces read on
    // this many threads at most (see ParallelLogReader): the same history,
    // sooner on a log of many megabytes. One, the default, reads line by
    // line. pieceBytes sets the size the log is cut at (0: the reader's
    // default, for large logs).
    void setThreads(int threads, std::size_t pieceBytes = 0);

    // Told of every line of the reads that follow, as the model reads it
    // (see LineTally); none when null.
    void setLineTally(LineTally *tally);
    // Closes every logon of the reads from now on when it is this many
    // seconds old (0: never), as UsageHistory::setSessionLimit does; how many
    // the last read closed.
    void setSessionLimit(time_t seconds) { history.setSessionLimit(seconds); }
    std::size_t closedAtSessionLimit() const { return history.closedAtLimit(); }

    static QString defaultLogPath();
    static QString windowsDirectory();

    // Reads the stream to its end and appends the snapshots found.
    void parse(std::istream &in);
    // Makes room beforehand for the history of a log of about this many
    // bytes, for a parse() of a stream whose size is known: its arrays then
    // grow without being copied.
    void reserveFor(std::int64_t logBytes);

    static std::vector<std::string> splitLine(std::istream &in, char delimiter);

    // The reading is local wall-clock time. A reading of the hour repeated
    // when daylight saving ends gives its earlier instant; one of the hour
    // skipped when it starts is read as standard time. -1 when the text does
    // not match the format.
    static time_t parseTime(const std::string &text, const std::string &format);

private:
    UsageHistory history;
    LogFollower follower;
};

#endif // QUILLRUN_USAGEMODEL_H
