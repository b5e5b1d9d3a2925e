// Measures loading, following and querying a large log with the stored model
// and with the plain reference model. Each mode prints one line of
// name=value pairs; run-scale.sh runs the modes and assembles the table.
//
//   bench_model_scale wc LOG                     best time of `wc -l LOG`
//   bench_model_scale load fast|reference LOG    load once, then peak RSS
//   bench_model_scale follow fast|reference LOG  queries and refreshes; LOG
//                                                grows by the appended lines
//   bench_model_scale storage LOG [THREADS [KB]] bytes of each part of the history,
//                                                read on THREADS threads whatever
//                                                the log's size (default one), in
//                                                pieces of KB kilobytes
//   bench_model_scale latest LOG                 load for the latest state only
//   bench_model_scale followlatest LOG           follow it while LOG grows by
//                                                200,000 lines of many clients
//   bench_model_scale run COMMAND...             wall, CPU and peak RSS of a
//                                                command, its output dropped
//   bench_model_scale compare LOG                both models give the same
//                                                snapshots (exit 0) or not

#include "latestusage.h"
#include "logfollower.h"
#include "referenceusagemodel.h"
#include "usagemodel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuMilliseconds(const rusage &usage)
{
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double ownCpuMilliseconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return cpuMilliseconds(usage);
}

long peakRssKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int wordCountLines(const char *path)
{
    double best = std::numeric_limits<double>::max();
    double bestCpu = std::numeric_limits<double>::max();
    for (int run = 0; run < 7; ++run) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char wc[] = "wc";
        char lines[] = "-l";
        char *argv[] = {wc, lines, const_cast<char *>(path), nullptr};
        const Clock::time_point start = Clock::now();
        pid_t child = 0;
        if (posix_spawnp(&child, "wc", &actions, nullptr, argv, environ) != 0)
            return 1;
        int status = 0;
        rusage usage {};
        wait4(child, &status, 0, &usage);
        const double elapsed = millisecondsSince(start);
        posix_spawn_file_actions_destroy(&actions);
        if (run > 0) { // the first run warms the page cache
            best = std::min(best, elapsed);
            bestCpu = std::min(bestCpu, cpuMilliseconds(usage));
        }
    }
    std::printf("wc_ms=%.2f wc_cpu_ms=%.2f\n", best, bestCpu);
    return 0;
}

template<typename Model> int loadOnly(const char *path)
{
    Model model;
    const double cpuStart = ownCpuMilliseconds();
    const Clock::time_point start = Clock::now();
    model.load(path);
    const double elapsed = millisecondsSince(start);
    const double cpu = ownCpuMilliseconds() - cpuStart;
    const long peak = peakRssKilobytes();
    const std::size_t snapshots
        = model.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max())
              .times.size();
    std::printf("load_ms=%.1f load_cpu_ms=%.1f snapshots=%zu peak_rss_kb=%ld\n", elapsed, cpu,
                snapshots, peak);
    return 0;
}

// Reading for the latest state only, as the exporter does: time, memory and
// the answer's size.
int latestOnly(const char *path)
{
    LatestUsage latest;
    LogFollower follower(latest);
    follower.setStartAtLastServerStart(true);
    const double cpuStart = ownCpuMilliseconds();
    const Clock::time_point start = Clock::now();
    follower.load(path);
    const UserCounts users = latest.latestUsers();
    const double elapsed = millisecondsSince(start);
    const double cpu = ownCpuMilliseconds() - cpuStart;
    const long peak = peakRssKilobytes();
    // The figures mean little unless a load of the whole history agrees.
    UsageModel full(UsageModel::Empty {});
    full.load(path);
    const bool same = full.latestUsers() == users && full.latestTime() == latest.latestTime();
    std::printf("latest_ms=%.1f latest_cpu_ms=%.1f clients=%zu latest_time=%lld "
                "snapshots_since_start=%zu peak_rss_kb=%ld same=%d\n",
                elapsed, cpu, users.size(), static_cast<long long>(latest.latestTime()),
                latest.snapshotsSinceStart(), peak, same ? 1 : 0);
    return same ? 0 : 1;
}

// Where the stored model's bytes go, by part of its history.
int storage(const char *path, int threads, std::size_t pieceBytes)
{
    UsageModel model(UsageModel::Empty {});
    if (threads > 1)
        model.setThreads(threads, pieceBytes);
    model.load(path);
    const UsageHistory::StorageUse use = model.storageUse();
    std::printf("snapshots=%zu snapshot_bytes=%zu change_bytes=%zu table_bytes=%zu "
                "client_bytes=%zu peak_rss_kb=%ld\n",
                model.snapshotCount(), use.snapshots, use.changes, use.tables, use.clients,
                peakRssKilobytes());
    return 0;
}

bool appendLine(const char *path, time_t when, int n)
{
    std::tm local {};
    localtime_r(&when, &local);
    char line[128];
    const int length = std::snprintf(
        line, sizeof line, "%02d/%02d/%04d, %02d:%02d:%02d,%s, 10.99.0.%d\n", local.tm_mon + 1,
        local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
        n % 2 ? "Client logoff/disconnect " : "Client logon ", n % 7);
    const int fd = ::open(path, O_WRONLY | O_APPEND);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, line, length) == length;
    ::close(fd);
    return written;
}

template<typename Model> int follow(const char *path, bool plain)
{
    Model model;
    model.load(path);
    const UsageSeries all
        = model.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max());
    if (all.times.empty())
        return 1;

    // The plain model copies whole tables, so it gets fewer rounds.
    const int rounds = plain ? 3 : 20;
    double seriesBest = std::numeric_limits<double>::max();
    double seriesSum = 0;
    std::size_t points = 0;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        points += model.series(all.times.front(), all.times.back()).times.size();
        const double elapsed = millisecondsSince(start);
        seriesBest = std::min(seriesBest, elapsed);
        seriesSum += elapsed;
    }

    const int lookups = plain ? 2000 : 20000;
    std::size_t users = 0;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < lookups; ++i)
        users += model.usersAt(all.times[std::size_t(i) * 7919 % all.times.size()]).size();
    const double usersAtMean = millisecondsSince(start) * 1000 / lookups;

    start = Clock::now();
    for (int i = 0; i < lookups; ++i)
        users += model.latestUsers().size();
    const double latestMean = millisecondsSince(start) * 1000 / lookups;

    // Reads of the log's content while it stays as it is: there should be
    // none, only a look at its size, identity and modification time.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, path, IN_ACCESS);
    start = Clock::now();
    int unchanged = 0;
    for (int i = 0; i < 1000; ++i)
        unchanged += model.refresh();
    const double unchangedMean = millisecondsSince(start);
    int unchangedReads = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            unchangedReads += (event->mask & IN_ACCESS) != 0;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);

    const int appends = plain ? 3 : 200;
    double appendSum = 0;
    double appendWorst = 0;
    int refreshed = 0;
    for (int i = 0; i < appends; ++i) {
        if (!appendLine(path, all.times.back() + 60 + i * 30, i))
            return 1;
        start = Clock::now();
        refreshed += model.refresh();
        const double elapsed = millisecondsSince(start);
        appendSum += elapsed;
        appendWorst = std::max(appendWorst, elapsed);
    }
    std::printf("series_ms=%.2f series_best_ms=%.2f points=%zu users_at_us=%.1f "
                "latest_us=%.1f refresh_unchanged_us=%.1f refresh_append_ms=%.3f "
                "refresh_append_worst_ms=%.3f refreshed=%d/%d unchanged_true=%d "
                "unchanged_reads=%d checksum=%zu\n",
                seriesSum / rounds, seriesBest, points / rounds, usersAtMean, latestMean,
                unchangedMean, appendSum / appends, appendWorst, refreshed, appends, unchanged,
                unchangedReads, users);
    return refreshed == appends && unchanged == 0 && unchangedReads == 0 ? 0 : 1;
}

std::vector<std::pair<std::string, int>> sorted(const UserCounts &users)
{
    std::vector<std::pair<std::string, int>> entries(users.begin(), users.end());
    std::sort(entries.begin(), entries.end());
    return entries;
}

int compare(const char *path)
{
    UsageModel model;
    ReferenceUsageModel reference;
    model.load(path);
    reference.load(path);
    constexpr time_t lowest = std::numeric_limits<time_t>::min();
    constexpr time_t highest = std::numeric_limits<time_t>::max();
    const UsageSeries all = model.series(lowest, highest);
    const UsageSeries expected = reference.series(lowest, highest);
    bool same = all.times == expected.times && all.totals == expected.totals
        && sorted(model.latestUsers()) == sorted(reference.latestUsers());
    for (std::size_t i = 0; same && i < all.times.size(); ++i)
        same = sorted(model.usersAt(all.times[i])) == sorted(reference.usersAt(all.times[i]));
    std::printf("same=%d snapshots=%zu\n", same ? 1 : 0, all.times.size());
    return same ? 0 : 1;
}

// Follows a log for the latest state only while it grows by many clients:
// the resident memory after the first read and after each quarter of the
// growth, which should stay flat. LOG grows by the appended lines.
int followLatest(const char *path)
{
    LatestUsage latest;
    LogFollower follower(latest);
    follower.setStartAtLastServerStart(true);
    follower.load(path);
    if (latest.latestTime() == -1)
        return 1;
    const long first = peakRssKilobytes();
    constexpr int batches = 400;
    constexpr int linesPerBatch = 500;
    std::string text;
    long quarters[4] = {0, 0, 0, 0};
    const Clock::time_point start = Clock::now();
    time_t when = latest.latestTime();
    for (int batch = 0; batch < batches; ++batch) {
        text.clear();
        for (int i = 0; i < linesPerBatch; ++i) {
            const int n = batch * linesPerBatch + i;
            std::tm local {};
            ++when;
            localtime_r(&when, &local);
            char line[128];
            // Thousands of clients come and go, each holding a logon for 300
            // lines; now and then the server restarts.
            const bool restart = n % 50000 == 25000;
            const int client = n % 2 ? n / 2 - 300 : n / 2;
            const char *event = restart ? "Start Brennmoor server "
                : n % 2                 ? "Client logoff/disconnect "
                                        : "Client logon ";
            const int length = std::snprintf(
                line, sizeof line, "%02d/%02d/%04d, %02d:%02d:%02d,%s, 10.98.%d.%d\n",
                local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, event, (client / 250) % 200, client % 250);
            text.append(line, std::size_t(length));
        }
        const int fd = ::open(path, O_WRONLY | O_APPEND);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()))
            return 1;
        ::close(fd);
        if (follower.refresh().status != LogFollower::Status::Read)
            return 1;
        if ((batch + 1) % (batches / 4) == 0)
            quarters[(batch + 1) / (batches / 4) - 1] = peakRssKilobytes();
    }
    std::printf(
        "follow_lines=%d follow_ms=%.1f rss_after_load_kb=%ld rss_quarters_kb=%ld,%ld,%ld,%ld "
        "clients=%zu\n",
        batches * linesPerBatch, millisecondsSince(start), first, quarters[0], quarters[1],
        quarters[2], quarters[3], latest.latestUsers().size());
    return 0;
}

// Runs a command with its standard output thrown away: wall time, CPU time
// (user and system) and peak resident memory of the child.
int runMeasured(char **argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ) != 0)
        return 1;
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    const double elapsed = millisecondsSince(start);
    posix_spawn_file_actions_destroy(&actions);
    std::printf("wall_ms=%.0f user_ms=%.0f sys_ms=%.0f cpu_ms=%.0f peak_rss_kb=%ld status=%d\n",
                elapsed, usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3,
                usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3, cpuMilliseconds(usage),
                usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int usage()
{
    std::fprintf(
        stderr,
        "usage: bench_model_scale wc|compare|latest|followlatest LOG | storage LOG [THREADS] | run "
        "COMMAND... | load|follow "
        "fast|reference LOG\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "wc") == 0)
        return wordCountLines(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0)
        return runMeasured(argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "followlatest") == 0)
        return followLatest(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "latest") == 0)
        return latestOnly(argv[2]);
    if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "storage") == 0)
        return storage(argv[2], argc >= 4 ? std::atoi(argv[3]) : 1,
                       argc == 5 ? std::size_t(std::atol(argv[4])) << 10 : 0);
    if (argc == 3 && std::strcmp(argv[1], "compare") == 0)
        return compare(argv[2]);
    if (argc != 4)
        return usage();
    const std::string mode = argv[1];
    const std::string model = argv[2];
    if (model != "fast" && model != "reference")
        return usage();
    const bool plain = model == "reference";
    if (mode == "load")
        return plain ? loadOnly<ReferenceUsageModel>(argv[3]) : loadOnly<UsageModel>(argv[3]);
    if (mode == "follow")
        return plain ? follow<ReferenceUsageModel>(argv[3], true)
                     : follow<UsageModel>(argv[3], false);
    return usage();
}
