#ifndef QUILLRUN_USAGEMODEL_H
#define QUILLRUN_USAGEMODEL_H

#include <QString>

#include <ctime>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

// Client identifier (raw bytes of the log's client field, whitespace removed)
// to the number of logons it holds open. A key is present only while its
// count is at least 1.
using UserCounts = std::unordered_map<std::string, int>;

// The state right after the last event of one second.
struct UsageSnapshot
{
    time_t time = -1;
    UserCounts users;
};

// Parallel vectors: recorded moments and the number of open logons at each.
struct UsageSeries
{
    std::vector<time_t> times;
    std::vector<double> totals;
};

class UsageModel
{
public:
    // Reads the default log.
    UsageModel();

    // Queries; none of them changes the model.
    UserCounts latestUsers() const;
    UserCounts usersAt(time_t t) const;
    UsageSeries series(time_t from, time_t to) const;
    std::string path() const;

    // Replaces the history with that of the file at path (UTF-8). A file that
    // cannot be opened prints "could not open <path>" on standard output and
    // leaves the history as it was.
    void load(std::string path);

    // Re-reads the log when it changed since the last read; true when the
    // history was replaced.
    bool refresh();

    static QString defaultLogPath();
    static QString windowsDirectory();

    // Reads the stream to its end and appends the snapshots found.
    void parse(std::istream &in);

    static std::vector<std::string> splitLine(std::istream &in, char delimiter);
    static time_t parseTime(const std::string &text, const std::string &format);

private:
    std::vector<UsageSnapshot> snapshots;
    std::string logPath;
    std::streampos readPosition = -1;
};

#endif // QUILLRUN_USAGEMODEL_H
