#ifndef QUILLRUN_REFERENCEUSAGEMODEL_H
#define QUILLRUN_REFERENCEUSAGEMODEL_H

#include "timezonestamp.h"
#include "usagetypes.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

// The model as first written: every snapshot holds its whole table and every
// refresh that finds the log changed reads it again from the start. Slow and
// plain on purpose, it is the standard that the stored model is checked
// against in tests and benchmarks. It reads a line of any length, where the
// stored model drops one longer than UsageModel::longestLine as noise; the
// two differ only for such lines.
class ReferenceUsageModel
{
public:
    // Reads the default log.
    ReferenceUsageModel();

    // Queries; none of them changes the model.
    UserCounts latestUsers() const;
    UserCounts usersAt(time_t t) const;
    UsageSeries series(time_t from, time_t to) const;
    std::string path() const;

    // Replaces the history with that of the file at path (UTF-8). A file that
    // cannot be opened, or a path that is not a regular file, prints
    // "could not open <path>" on standard output and leaves the history as it
    // was. The file is only ever read, never locked.
    void load(std::string path);

    // Re-reads the log in full when it is larger or smaller than at the last
    // read, has a different modification time, or is another file now
    // (rotated or replaced), or when the local time zone changed since the
    // last read; true when the history was replaced. A log that cannot be opened changes nothing.
    bool refresh();

    static QString defaultLogPath();
    static QString windowsDirectory();

    // Reads the stream to its end and appends the snapshots found.
    void parse(std::istream &in);

    static std::vector<std::string> splitLine(std::istream &in, char delimiter);

    // The reading is local wall-clock time. A reading of the hour repeated
    // when daylight saving ends gives its earlier instant; one of the hour
    // skipped when it starts is read as standard time. -1 when the text does
    // not match the format.
    static time_t parseTime(const std::string &text, const std::string &format);

private:
    // As parseTime, but a repeated-hour reading whose earlier instant lies
    // before `previous` (the time of the line before, -1 for none) while its
    // later one does not gives the later one, so the server's second pass
    // through that hour stays behind its first.
    static time_t parseTimeAfter(const std::string &text, const std::string &format,
                                 time_t previous);

    std::vector<UsageSnapshot> snapshots;
    std::string logPath;
    std::streampos readPosition = -1;
    // Identity of the file read last, so that a log replaced under the same
    // path is noticed even when the new one has the same size.
    std::uint64_t readDevice = 0;
    std::uint64_t readInode = 0;
    std::int64_t readModified = 0;
    TimeZoneStamp readZone;
};

#endif // QUILLRUN_REFERENCEUSAGEMODEL_H
