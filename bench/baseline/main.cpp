// Times UsageModel::load of one log, then one refresh after a one-line append,
// and reports the peak resident set size after each.

#include "usagemodel.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <sys/resource.h>

namespace {

// ru_maxrss is the process's peak resident size so far, so later readings never drop below earlier
// ones; if getrusage fails, the zeroed struct yields 0.
long peakRssKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillrun-bench-baseline LOG\n");
        return 2;
    }
    const std::string log = argv[1];

    // Run from a directory without the default log, so the constructor reads nothing.
    UsageModel model;
    const long rssBefore = peakRssKilobytes();

    auto start = std::chrono::steady_clock::now();
    model.load(log);
    const double loadSeconds = secondsSince(start);
    const long rssAfterLoad = peakRssKilobytes();
    if (model.path() != log)
        return 1;

    const UsageSeries before
        = model.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max());
    // The appended line is stamped one second after the last snapshot (e.g. last at 1000 gives
    // 1001), or now when the log holds none, so that it sorts after every existing one.
    const time_t next = before.times.empty() ? std::time(nullptr) : before.times.back() + 1;
    tm local {};
    localtime_r(&next, &local);
    char line[96];
    // Renders the line in local time, matching the log's own line format.
    std::strftime(line, sizeof line, "%m/%d/%Y, %H:%M:%S,Client logon , 10.99.0.1\n", &local);
    {
        // The inner scope closes the stream, flushing the line to disk before refresh reads the
        // file.
        std::ofstream out(log, std::ios::app | std::ios::binary);
        out << line;
    }

    start = std::chrono::steady_clock::now();
    const bool reread = model.refresh();
    const double refreshSeconds = secondsSince(start);
    const long rssAfterRefresh = peakRssKilobytes();
    const size_t snapshots
        = model.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max())
              .times.size();

    std::printf("baseline: snapshots=%zu load_s=%.3f refresh_s=%.3f refresh_reread=%d "
                "rss_start_kb=%ld rss_load_kb=%ld rss_refresh_kb=%ld snapshots_after=%zu\n",
                before.times.size(), loadSeconds, refreshSeconds, reread ? 1 : 0, rssBefore,
                rssAfterLoad, rssAfterRefresh, snapshots);
    // Succeeds only when refresh reports a reread and exactly one snapshot was added.
    return reread && snapshots == before.times.size() + 1 ? 0 : 1;
}
