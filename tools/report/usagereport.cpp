#include "usagereport.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

// The summary goes to a terminal: a client field holding control bytes must
// not be able to drive it.
std::string printable(const std::string &bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

} // namespace

UsageReport::UsageReport(const UsageModel &model, time_t from, time_t to)
    : model(model)
    , from(from)
    , to(to)
{
}

bool UsageReport::writeSnapshots(std::FILE *out) const
{
    const UsageSeries series = model.series(from, to);
    std::vector<const UserCounts::value_type *> clients;
    std::string line;
    for (size_t i = 0; i < series.times.size(); ++i) {
        // Snapshot times are distinct, so the first snapshot at a time is the one.
        const UserCounts users = model.usersAt(series.times[i]);
        clients.clear();
        for (const auto &entry : users)
            clients.push_back(&entry);
        // std::string compares through char_traits<char>, which orders bytes
        // as unsigned char: the order the format promises.
        std::sort(clients.begin(), clients.end(),
                  [](const auto *a, const auto *b) { return a->first < b->first; });
        line = std::to_string(static_cast<long long>(series.times[i]));
        line += '\t';
        line += std::to_string(std::llround(series.totals[i]));
        line += '\t';
        for (size_t c = 0; c < clients.size(); ++c) {
            if (c > 0)
                line += ';';
            line += clients[c]->first;
            line += '=';
            line += std::to_string(clients[c]->second);
        }
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size())
            return false;
    }
    return std::fflush(out) == 0;
}

bool UsageReport::writeSummary(std::FILE *out, int topClients) const
{
    const UsageSeries series = model.series(from, to);
    std::fprintf(out, "Log:               %s\n", printable(model.path()).c_str());
    if (series.times.empty()) {
        std::fprintf(out, "Snapshots:         0\n");
        return std::fflush(out) == 0;
    }

    struct Peak
    {
        int count = 0;
        time_t first = 0;
    };
    std::map<std::string, Peak> peaks;
    size_t peakIndex = 0;
    for (size_t i = 0; i < series.times.size(); ++i) {
        if (series.totals[i] > series.totals[peakIndex])
            peakIndex = i;
        for (const auto &entry : model.usersAt(series.times[i])) {
            Peak &peak = peaks[entry.first];
            if (entry.second > peak.count)
                peak = Peak {entry.second, series.times[i]};
        }
    }

    std::fprintf(out, "First moment:      %s\n", formatMoment(series.times.front()).c_str());
    std::fprintf(out, "Last moment:       %s\n", formatMoment(series.times.back()).c_str());
    std::fprintf(out, "Snapshots:         %zu\n", series.times.size());
    std::fprintf(out, "Peak active users: %lld, first reached %s\n",
                 std::llround(series.totals[peakIndex]),
                 formatMoment(series.times[peakIndex]).c_str());
    std::fprintf(out, "Clients seen:      %zu\n", peaks.size());

    std::vector<std::pair<std::string, Peak>> ranked;
    for (const auto &entry : peaks)
        ranked.emplace_back(printable(entry.first), entry.second);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        if (a.second.count != b.second.count)
            return a.second.count > b.second.count;
        return a.second.first < b.second.first;
    });
    if (ranked.size() > static_cast<size_t>(std::max(topClients, 0)))
        ranked.resize(static_cast<size_t>(std::max(topClients, 0)));
    if (!ranked.empty()) {
        size_t width = 6;
        for (const auto &client : ranked)
            width = std::max(width, client.first.size());
        std::fprintf(out, "Highest own peaks:\n  %-*s  %5s  %s\n", static_cast<int>(width),
                     "Client", "Peak", "First reached");
        for (const auto &client : ranked)
            std::fprintf(out, "  %-*s  %5d  %s\n", static_cast<int>(width), client.first.c_str(),
                         client.second.count, formatMoment(client.second.first).c_str());
    }
    return std::fflush(out) == 0;
}

std::string UsageReport::formatMoment(time_t time)
{
    // -1 is how the model marks a line whose date could not be read.
    if (time == -1)
        return "unreadable date (-1)";
    const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(time));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + " ("
        + std::to_string(static_cast<long long>(time)) + ")";
}
