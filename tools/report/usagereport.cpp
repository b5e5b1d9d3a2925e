/*
 * Writes the usage model's reports for from..to: a tab-separated snapshot dump, a text summary and
 * a JSON summary. The dump walks the model once, keeping the open clients and their counts in a
 * name-ordered map that it updates from each snapshot's changes. Both summaries build a
 * ReportRange, narrowed to the working hours when set, and gather SummaryFigures on threads
 * threads. They then print the peak, mean, percentiles, time at or above the seats and the top
 * clients by own peak, with the census of lines not understood when a LineCensus is set.
 */
#include "usagereport.h"

#include "clientuse.h"
#include "jsonformat.h"
#include "linecensus.h"
#include "momentformatter.h"
#include "reportformat.h"
#include "reportrange.h"
#include "seatdistribution.h"
#include "summaryfigures.h"
#include "texttable.h"
#include "totaluse.h"
#include "utilizationreport.h"
#include "workinghours.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

UsageReport::UsageReport(const UsageModel &model, time_t from, time_t to)
    : model(model)
    , from(from)
    , to(to)
{
}

// One walk keeps the open clients in the order of their names, where asking
// usersAt per snapshot would rebuild a table each time and the range's series
// would hold a copy of every time and total: on years of a large server the
// first took minutes and the second a third of the log's size in memory.
bool UsageReport::writeSnapshots(std::FILE *out) const
{
    // std::string_view compares bytes as unsigned char: the order the format
    // promises.
    std::map<std::string_view, int> open;
    // One buffer is reused for every line.
    std::string line;
    // Each line reads time, tab, total, tab, then name=count pairs joined by ';' in map order. The
    // result tells whether the whole line was written.
    const auto write = [&](time_t time, long long total) {
        line = std::to_string(static_cast<long long>(time));
        line += '\t';
        line += std::to_string(total);
        line += '\t';
        bool first = true;
        for (const auto &entry : open) {
            if (!first)
                line += ';';
            first = false;
            line.append(entry.first.data(), entry.first.size());
            line += '=';
            line += std::to_string(entry.second);
        }
        line += '\n';
        return std::fwrite(line.data(), 1, line.size(), out) == line.size();
    };

    // Lines whose date cannot be read before any line with a readable one
    // share the snapshot -1, which a walk does not step to; it goes where the
    // series puts it.
    const UsageSeries unreadable = from <= -1 && to >= -1 ? model.series(-1, -1) : UsageSeries();
    // The -1 snapshot is written at most once, and only when -1 lies in from..to and the series
    // has a point there.
    bool unreadablePending = !unreadable.times.empty();
    // The walk's open clients are swapped aside while those at -1 fill open for this one line.
    // They are swapped back after, so the walk's state goes on intact.
    const auto writeUnreadable = [&]() {
        unreadablePending = false;
        std::map<std::string_view, int> walked;
        walked.swap(open);
        const UserCounts users = model.usersAt(-1);
        for (const auto &entry : users)
            open.emplace(entry.first, entry.second);
        // The series total at -1 is rounded to the nearest whole number with llround.
        const bool written = write(-1, std::llround(unreadable.totals.front()));
        open.swap(walked);
        return written;
    };

    UsageWalk walk = model.walk(from, to);
    // Clients open as the range begins seed the map, so the first line already shows the state
    // carried in.
    for (std::uint32_t client : walk.openClients())
        open.emplace(walk.clientName(client), walk.count(client));
    while (walk.next()) {
        // The -1 line goes just before the first snapshot later than -1, keeping the lines in time
        // order. If no such snapshot comes, it is written after the loop.
        if (unreadablePending && walk.time() > -1 && !writeUnreadable())
            return false;
        for (const UsageWalk::ClientStep &step : walk.changes()) {
            const std::string &name = walk.clientName(step.client);
            // A count of 0 removes the client, so no name=0 pair is ever written.
            if (step.after > 0)
                open[name] = step.after;
            else
                open.erase(name);
        }
        if (!write(walk.time(), walk.total()))
            return false;
    }
    if (unreadablePending && !writeUnreadable())
        return false;
    // The final fflush decides success, as fwrite may only have buffered.
    return std::fflush(out) == 0;
}

bool UsageReport::writeSummary(std::FILE *out, int topClients, int seats) const
{
    // wholeSeconds is taken before the working hours narrow the range, so the Counted line can
    // compare the two.
    ReportRange range(model, from, to, toDayEnd);
    const std::int64_t wholeSeconds = range.seconds();
    if (workingHours)
        range.restrictTo(*workingHours);
    std::fprintf(out, "Log:               %s\n",
                 ReportFormat::printable(logName.empty() ? model.path() : logName).c_str());
    // Unreadable dates are counted over from..to, whatever the working hours.
    const std::size_t unreadable = model.unreadableDateLines(from, to);
    // With no readable moment, the summary stops after the counts, with no figures or clients.
    if (range.isEmpty()) {
        std::fprintf(out, "Snapshots:         0\n");
        std::fprintf(out, "Unreadable dates:  %zu %s\n", unreadable,
                     unreadable == 1 ? "line" : "lines");
        if (!writeNotUnderstood(out))
            return false;
        std::fprintf(out, "No readable moment in the range.\n");
        return std::fflush(out) == 0;
    }

    SummaryFigures figures(seats);
    figures.gather(range, threads);
    const TotalUse &totals = figures.totals;
    const ClientUse &clients = figures.clients;
    const SeatDistribution &distribution = figures.distribution;

    std::fprintf(out, "First moment:      %s\n", formatMoment(range.start()).c_str());
    std::fprintf(out, "Last moment:       %s\n", formatMoment(range.end()).c_str());
    // Said early and plainly: every figure below counts these seconds only.
    if (workingHours)
        std::fprintf(out, "Counted:           only %s, %s: %s of %s hours\n",
                     workingHours->hoursText().c_str(), workingHours->daysText().c_str(),
                     ReportFormat::hours(range.seconds()).c_str(),
                     ReportFormat::hours(wholeSeconds).c_str());
    std::fprintf(out, "Snapshots:         %zu\n", totals.snapshots());
    std::fprintf(out, "Unreadable dates:  %zu %s\n", unreadable,
                 unreadable == 1 ? "line" : "lines");
    if (!writeNotUnderstood(out))
        return false;
    std::fprintf(out, "Peak active users: %d, first reached %s\n", totals.peak(),
                 formatMoment(totals.peakAt()).c_str());
    std::fprintf(out, "Mean active users: %s\n", ReportFormat::mean(distribution.mean()).c_str());
    std::string percentiles;
    for (int perMille : SeatDistribution::reportedPerMille()) {
        if (!percentiles.empty())
            percentiles += ", ";
        percentiles += SeatDistribution::perMilleName(perMille)
            + " %: " + std::to_string(distribution.percentile(perMille));
    }
    std::fprintf(out, "Percentiles:       %s\n", percentiles.c_str());
    if (seats > 0) {
        // The share is the seconds at or above over the counted span: 3600 of 14400 gives a
        // quarter. A span of 0 is a single moment, all at or above when it was reached and none of
        // it otherwise.
        const std::int64_t span = range.seconds();
        // A range of one moment is all at or above, or none of it.
        const Fraction share = span > 0 ? Fraction {totals.secondsAtOrAbove(), span}
                                        : Fraction {totals.timesReached() > 0 ? 1 : 0, 1};
        // The label is padded to 19 characters like the others. Seats 5 gives 14 characters plus 5
        // blanks, seats 100 gives 16 plus 3, and a seven-digit count still gets one blank.
        std::fprintf(out, "At or above %d:%*s%s hours, %s of the %s; reached %zu %s\n", seats,
                     std::max(1, 6 - int(std::to_string(seats).size())), "",
                     ReportFormat::hours(totals.secondsAtOrAbove()).c_str(),
                     ReportFormat::percent(share).c_str(), workingHours ? "counted hours" : "range",
                     totals.timesReached(), totals.timesReached() == 1 ? "time" : "times");
    }
    if (limitSeconds > 0)
        std::fprintf(out, "Session limit:     %s hours; closed %zu %s\n",
                     ReportFormat::hours(limitSeconds).c_str(), closedAtLimit,
                     closedAtLimit == 1 ? "logon" : "logons");
    std::fprintf(out, "Clients seen:      %zu\n", clients.clients().size());

    // Clients rank by own peak, highest first, then by who reached it earlier, then by name, so
    // ties come out in a fixed order.
    std::vector<ClientUse::Client> ranked = clients.clients();
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        if (a.peak != b.peak)
            return a.peak > b.peak;
        if (a.peakAt != b.peakAt)
            return a.peakAt < b.peakAt;
        return a.name < b.name;
    });
    // topClients caps the list; 0 or a negative value leaves it empty, and the table is left out.
    if (ranked.size() > static_cast<size_t>(std::max(topClients, 0)))
        ranked.resize(static_cast<size_t>(std::max(topClients, 0)));
    if (!ranked.empty()) {
        std::fprintf(out, "Highest own peaks:\n");
        TextTable table;
        table.addColumn("Client", TextTable::Left);
        table.addColumn("Peak", TextTable::Right);
        table.addColumn("First reached", TextTable::Left);
        for (const auto &client : ranked)
            table.addRow({ReportFormat::printable(client.name, ReportFormat::nameChars),
                          std::to_string(client.peak), formatMoment(client.peakAt)});
        if (!table.write(out, "  "))
            return false;
    }
    return std::fflush(out) == 0;
}

// The count, then what the most frequent texts say: what else the server
// writes (refusals, heartbeats) without a search through the log.
bool UsageReport::writeNotUnderstood(std::FILE *out) const
{
    // Without a census the section is left out and counts as written.
    if (!lineCensus)
        return true;
    std::fprintf(out, "Lines not understood: %llu\n",
                 static_cast<unsigned long long>(lineCensus->notUnderstood()));
    const std::vector<LineCensus::Text> texts = lineCensus->notUnderstoodTexts();
    if (texts.empty())
        return true;
    constexpr std::size_t shown = 5;
    TextTable table;
    table.addColumn("Lines", TextTable::Right);
    table.addColumn("Text", TextTable::Left);
    for (std::size_t i = 0; i < std::min(shown, texts.size()); ++i)
        table.addRow({std::to_string(texts[i].lines),
                      ReportFormat::printable(texts[i].text, ReportFormat::nameChars)});
    if (!table.write(out, "  "))
        return false;
    // Lines of texts beyond the five shown are summed with the lines of texts the census did not
    // keep apart.
    std::uint64_t more = lineCensus->otherTextLines();
    std::size_t moreTexts = 0;
    for (std::size_t i = shown; i < texts.size(); ++i) {
        more += texts[i].lines;
        ++moreTexts;
    }
    // Nothing is left to tell, for example with at most five texts and no other lines.
    if (more == 0)
        return true;
    // Texts beyond those kept are not told apart.
    const std::string which = lineCensus->otherTextLines() > 0 ? std::string("other texts")
        : moreTexts == 1                                       ? std::string("one other text")
                         : std::to_string(moreTexts) + " other texts";
    // When the census has lines of texts it did not keep apart, their number of texts is unknown,
    // so only "other texts" is said. Otherwise seven kept texts leave two beyond the five, "2
    // other texts", and six leave "one other text".
    std::fprintf(out, "  and %llu %s of %s\n", static_cast<unsigned long long>(more),
                 more == 1 ? "line" : "lines", which.c_str());
    return true;
}

// The text starts with a comma, so the caller must have just appended a value without one. The
// other-lines key appears only when there are such lines.
void UsageReport::appendNotUnderstood(std::string &json) const
{
    if (!lineCensus)
        return;
    json += ",\n  \"not_understood_texts\": [";
    const std::vector<LineCensus::Text> texts = lineCensus->notUnderstoodTexts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        json += i == 0 ? "\n    {\"text\": " : ",\n    {\"text\": ";
        JsonFormat::appendName(json, texts[i].text);
        json += ", \"lines\": " + std::to_string(texts[i].lines) + "}";
    }
    json += texts.empty() ? "]" : "\n  ]";
    if (lineCensus->otherTextLines() > 0)
        json += ",\n  \"not_understood_other_lines\": "
            + std::to_string(lineCensus->otherTextLines());
}

namespace {

// Writes a formatted moment and its epoch under two keys, each member ending in a comma, so it
// never closes the object.
void appendMoment(std::string &out, const char *key, const char *epochKey, time_t time)
{
    MomentFormatter moment;
    out += std::string("  \"") + key + "\": ";
    JsonFormat::appendString(out, moment(time));
    out += std::string(",\n  \"") + epochKey + "\": " + std::to_string(static_cast<long long>(time))
        + ",\n";
}

} // namespace

// Gives the same figures as writeSummary, as JSON built whole in memory and written in one call.
// lines_not_understood is null without a census.
bool UsageReport::writeSummaryJson(std::FILE *out, int topClients, int seats) const
{
    ReportRange range(model, from, to, toDayEnd);
    if (workingHours)
        range.restrictTo(*workingHours);
    std::string json = "{\n  \"log\": ";
    JsonFormat::appendName(json, logName.empty() ? model.path() : logName);
    json += ",\n";
    const std::size_t unreadable = model.unreadableDateLines(from, to);
    const std::string notUnderstood
        = lineCensus ? std::to_string(lineCensus->notUnderstood()) : std::string("null");
    // An empty range gives only the log, null moments, 0 snapshots and the line counts.
    if (range.isEmpty()) {
        json += "  \"first_moment\": null,\n  \"first_epoch\": null,\n"
                "  \"last_moment\": null,\n  \"last_epoch\": null,\n"
                "  \"snapshots\": 0,\n  \"unreadable_date_lines\": "
            + std::to_string(unreadable) + ",\n  \"lines_not_understood\": " + notUnderstood;
        appendNotUnderstood(json);
        json += "\n}\n";
        return ReportFormat::write(out, json) && std::fflush(out) == 0;
    }

    SummaryFigures figures(seats);
    figures.gather(range, threads);
    const TotalUse &totals = figures.totals;
    const ClientUse &clients = figures.clients;
    const SeatDistribution &distribution = figures.distribution;

    appendMoment(json, "first_moment", "first_epoch", range.start());
    appendMoment(json, "last_moment", "last_epoch", range.end());
    if (workingHours) {
        json += "  \"working_hours\": ";
        JsonFormat::appendString(json, workingHours->hoursText());
        json += ",\n  \"working_days\": ";
        JsonFormat::appendString(json, workingHours->daysText());
        json += ",\n  \"counted_hours\": " + ReportFormat::hours(range.seconds()) + ",\n";
    }
    json += "  \"snapshots\": " + std::to_string(totals.snapshots()) + ",\n";
    json += "  \"unreadable_date_lines\": " + std::to_string(unreadable) + ",\n";
    json += "  \"lines_not_understood\": " + notUnderstood;
    appendNotUnderstood(json);
    json += ",\n";
    json += "  \"peak\": " + std::to_string(totals.peak()) + ",\n";
    appendMoment(json, "peak_at", "peak_epoch", totals.peakAt());
    json += "  \"mean\": " + ReportFormat::mean(distribution.mean()) + ",\n";
    json += "  \"percentiles\": {";
    bool first = true;
    for (int perMille : SeatDistribution::reportedPerMille()) {
        json += first ? "\"" : ", \"";
        first = false;
        json += SeatDistribution::perMilleName(perMille)
            + "\": " + std::to_string(distribution.percentile(perMille));
    }
    json += "},\n";
    if (seats > 0) {
        json += "  \"seats\": " + std::to_string(seats) + ",\n";
        json
            += "  \"hours_at_or_above\": " + ReportFormat::hours(totals.secondsAtOrAbove()) + ",\n";
        json += "  \"times_reached\": " + std::to_string(totals.timesReached()) + ",\n";
    }
    if (limitSeconds > 0)
        json += "  \"session_limit_hours\": " + ReportFormat::hours(limitSeconds)
            + ",\n  \"closed_at_session_limit\": " + std::to_string(closedAtLimit) + ",\n";
    json += "  \"clients_seen\": " + std::to_string(clients.clients().size()) + ",\n";

    std::vector<ClientUse::Client> ranked = clients.clients();
    // Same order as the text summary's ranking.
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        if (a.peak != b.peak)
            return a.peak > b.peak;
        if (a.peakAt != b.peakAt)
            return a.peakAt < b.peakAt;
        return a.name < b.name;
    });
    if (ranked.size() > static_cast<size_t>(std::max(topClients, 0)))
        ranked.resize(static_cast<size_t>(std::max(topClients, 0)));
    MomentFormatter moment;
    json += "  \"highest_own_peaks\": [";
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        json += i == 0 ? "\n    {\"client\": " : ",\n    {\"client\": ";
        JsonFormat::appendName(json, ranked[i].name);
        json += ", \"peak\": " + std::to_string(ranked[i].peak) + ", \"peak_at\": ";
        JsonFormat::appendString(json, moment(ranked[i].peakAt));
        json += "}";
    }
    // The closing differs so that an empty array stays on one line.
    json += ranked.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return ReportFormat::write(out, json) && std::fflush(out) == 0;
}

// Gives the formatted moment with its epoch in parentheses.
std::string UsageReport::formatMoment(time_t time)
{
    MomentFormatter moment;
    return moment(time) + " (" + std::to_string(static_cast<long long>(time)) + ")";
}
