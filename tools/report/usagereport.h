#ifndef QUILLRUN_USAGEREPORT_H
#define QUILLRUN_USAGEREPORT_H

#include "usagemodel.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

class LineCensus;
class WorkingHours;

// The snapshot dump and the summary of a loaded model, restricted to the
// inclusive range [from, to].
class UsageReport
{
public:
    UsageReport(const UsageModel &model, time_t from = std::numeric_limits<time_t>::min(),
                time_t to = std::numeric_limits<time_t>::max());

    // One line per snapshot: "<epoch>\t<total>\t<client>=<count>;...\n", the
    // clients in unsigned byte order. Other tools compare this byte for byte.
    bool writeSnapshots(std::FILE *out) const;

    // A short overview for a person over the range clipped to the readable
    // moments; topClients limits the list of clients with the highest own
    // peaks. With seats above 0 it also tells how long the total stood at or
    // above that many seats and how many times it got there.
    // The log's name as the summary shows it, and the lines of it that were
    // not understood, when they were counted.
    bool writeSummary(std::FILE *out, int topClients = 10, int seats = 0) const;
    // The same figures as one JSON object; moments as the text has them
    // (with their epoch seconds beside), null where the range has none.
    bool writeSummaryJson(std::FILE *out, int topClients = 10, int seats = 0) const;
    void setLogName(const std::string &name) { logName = name; }
    void setCensus(const LineCensus *census) { lineCensus = census; }
    // to is the last second of a day given by its date alone; see ReportRange.
    void setToDayEnd(bool dayEnd) { toDayEnd = dayEnd; }

    // --max-session: the limit and how many logons of the log it closed.
    void setSessionLimit(time_t seconds, std::size_t closed)
    {
        limitSeconds = seconds;
        closedAtLimit = closed;
    }

    // --hours/--days: count only the range's seconds inside them.
    void setWorkingHours(const WorkingHours *hours) { workingHours = hours; }
    // The threads the summary may walk a long range on.
    void setThreads(int count) { threads = count < 1 ? 1 : count; }

    static std::string formatMoment(time_t time);

private:
    bool writeNotUnderstood(std::FILE *out) const;
    void appendNotUnderstood(std::string &json) const;

    const UsageModel &model;
    time_t from;
    time_t to;
    std::string logName;
    const LineCensus *lineCensus = nullptr;
    bool toDayEnd = false;
    int threads = 1;
    time_t limitSeconds = 0;
    std::size_t closedAtLimit = 0;
    const WorkingHours *workingHours = nullptr;
};

#endif // QUILLRUN_USAGEREPORT_H
