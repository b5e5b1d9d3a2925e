#ifndef QUILLRUN_FUZZ_MODELDUMP_H
#define QUILLRUN_FUZZ_MODELDUMP_H

#include "fuzzcheck.h"
#include "usagetypes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// Common start of every target: a zone with daylight saving, so that the
// repeated and skipped hours are reached too, and a scratch folder for the
// log files that goes away with the process (libFuzzer ends it with exit()).
inline std::string setUpFuzzing(const char *folderPrefix)
{
    setenv("TZ", "America/New_York", 1);
    tzset();
    static std::string scratchDir;
    std::string dirTemplate = std::string("/tmp/") + folderPrefix + "-XXXXXX";
    const char *dir = mkdtemp(dirTemplate.data());
    FUZZ_CHECK(dir != nullptr);
    scratchDir = dir;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratchDir, ignored);
    });
    return scratchDir;
}

using SortedUsers = std::vector<std::pair<std::string, int>>;

struct DumpedSnapshot
{
    time_t time;
    double total;
    SortedUsers users;

    bool operator==(const DumpedSnapshot &other) const
    {
        return time == other.time && total == other.total && users == other.users;
    }
};

inline SortedUsers sorted(const UserCounts &users)
{
    SortedUsers result(users.begin(), users.end());
    std::sort(result.begin(), result.end());
    return result;
}

constexpr time_t earliest = std::numeric_limits<time_t>::min();
constexpr time_t latest = std::numeric_limits<time_t>::max();

// The whole history as the queries see it. Snapshot times are distinct, so
// the series over all times and the users at each of them pin every snapshot.
// Checks on the way what must hold of any history.
template<typename Model> std::vector<DumpedSnapshot> dumpAndCheck(const Model &model)
{
    const UsageSeries all = model.series(earliest, latest);
    FUZZ_CHECK(all.times.size() == all.totals.size());
    std::vector<DumpedSnapshot> dump;
    dump.reserve(all.times.size());
    for (std::size_t i = 0; i < all.times.size(); ++i) {
        if (i > 0)
            FUZZ_CHECK(all.times[i - 1] < all.times[i]);
        const UserCounts users = model.usersAt(all.times[i]);
        double total = 0;
        for (const auto &entry : users) {
            FUZZ_CHECK(entry.second >= 1);
            total += entry.second;
        }
        FUZZ_CHECK(total == all.totals[i]);
        dump.push_back(DumpedSnapshot {all.times[i], all.totals[i], sorted(users)});
    }
    const SortedUsers newest = sorted(model.latestUsers());
    if (dump.empty())
        FUZZ_CHECK(newest.empty());
    else
        FUZZ_CHECK(newest == dump.back().users);
    return dump;
}

// series(from, to) must be exactly the part of the whole history that lies
// within both bounds.
template<typename Model>
void checkRange(const Model &model, const std::vector<DumpedSnapshot> &dump, time_t from, time_t to)
{
    const UsageSeries part = model.series(from, to);
    FUZZ_CHECK(part.times.size() == part.totals.size());
    std::size_t k = 0;
    for (const DumpedSnapshot &snapshot : dump) {
        if (snapshot.time < from || snapshot.time > to)
            continue;
        FUZZ_CHECK(k < part.times.size());
        FUZZ_CHECK(part.times[k] == snapshot.time);
        FUZZ_CHECK(part.totals[k] == snapshot.total);
        ++k;
    }
    FUZZ_CHECK(k == part.times.size());
}

#endif // QUILLRUN_FUZZ_MODELDUMP_H
