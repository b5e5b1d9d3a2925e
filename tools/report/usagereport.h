#ifndef QUILLRUN_USAGEREPORT_H
#define QUILLRUN_USAGEREPORT_H

#include "usagemodel.h"

#include <cstdio>
#include <ctime>
#include <limits>

// Text reports over the snapshots of a loaded model, restricted to the
// inclusive range [from, to].
class UsageReport
{
public:
    UsageReport(const UsageModel &model, time_t from = std::numeric_limits<time_t>::min(),
                time_t to = std::numeric_limits<time_t>::max());

    // One line per snapshot: "<time>\t<total>\t<client>=<count>;...\n", the
    // clients in unsigned byte order. Other tools compare this byte for byte.
    bool writeSnapshots(std::FILE *out) const;

    // A short overview for a person; topClients limits the list of clients
    // with the highest own peaks.
    bool writeSummary(std::FILE *out, int topClients = 10) const;

    static std::string formatMoment(time_t time);

private:
    const UsageModel &model;
    time_t from;
    time_t to;
};

#endif // QUILLRUN_USAGEREPORT_H
