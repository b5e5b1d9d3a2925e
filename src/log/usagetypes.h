#ifndef QUILLRUN_USAGETYPES_H
#define QUILLRUN_USAGETYPES_H

#include <ctime>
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

#endif // QUILLRUN_USAGETYPES_H
