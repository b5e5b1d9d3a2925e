/*
 * Sums the logon counts of clients into named groups as a walk goes, keeping one running count per
 * group and accruing seat-seconds and peaks from it. It then ranks the groups and writes them as a
 * table or as CSV, each with its share. A client's group is looked up once, on first touch, and a
 * client missing from the table goes to "other". Counts follow every change even while counting is
 * off, so they are right when a window opens, but seat-seconds and peaks move only through advance
 * and countedAt.
 */
#include "groupuse.h"

#include "momentformatter.h"
#include "reportformat.h"
#include "texttable.h"

#include <algorithm>

namespace {

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Strips one pair of surrounding quotes and turns each doubled quote inside into one, so "a""b"
// becomes a"b. Text not wrapped in quotes comes back as it is.
std::string unquoted(const std::string &text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return text;
    std::string plain;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        plain += text[i];
        if (text[i] == '"' && text[i + 1] == '"')
            ++i;
    }
    return plain;
}

// The share of whole as a percentage with one decimal, or as a fraction.
std::string share(std::int64_t part, std::int64_t whole, bool percent)
{
    // A whole of 0 becomes 0 of 1, so a range with no seat-seconds shows a zero share instead of
    // dividing by zero.
    const Fraction fraction {whole > 0 ? part : 0, whole > 0 ? whole : 1};
    return percent ? ReportFormat::percent(fraction) : ReportFormat::share(fraction);
}

} // namespace

GroupUse::GroupUse(std::map<std::string, std::string> table)
    : table(std::move(table))
{
}

bool GroupUse::readTable(std::FILE *in, std::map<std::string, std::string> &table,
                         std::string &error)
{
    std::string line;
    int number = 0;
    int c;
    bool more = true;
    while (more) {
        line.clear();
        while ((c = std::fgetc(in)) != EOF && c != '\n')
            line += char(c);
        // A last line without a newline is still handled, because more turns false only after that
        // line has been read.
        more = c != EOF;
        ++number;
        // The header is recognized only on the first line; anywhere else it would be read as
        // client "client" in group "group".
        if (trimmed(line).empty() || (number == 1 && trimmed(line) == "client,group"))
            continue;
        // Client identifiers hold no comma: the log's fields are cut at them.
        const std::size_t comma = line.find(',');
        const std::string client = comma == std::string::npos ? "" : trimmed(line.substr(0, comma));
        const std::string group
            = comma == std::string::npos ? "" : unquoted(trimmed(line.substr(comma + 1)));
        if (client.empty() || group.empty()) {
            error = "line " + std::to_string(number) + " is not client,group";
            return false;
        }
        // emplace keeps the first mapping, and the second one is reported as an error.
        if (!table.emplace(client, group).second) {
            error = "line " + std::to_string(number) + " names " + client + " a second time";
            return false;
        }
    }
    if (std::ferror(in)) {
        error = "it cannot be read";
        return false;
    }
    return true;
}

std::size_t GroupUse::groupOf(const UsageWalk &walk, std::uint32_t client)
{
    // Grown at once to at least the walk's client count, so later lookups rarely resize; new
    // entries are 0, meaning not looked up.
    if (client >= groupOfClient.size())
        groupOfClient.resize(std::max<std::size_t>(walk.clientCount(), client + 1), 0);
    if (groupOfClient[client] == 0) {
        const auto found = table.find(walk.clientName(client));
        const std::string name = found == table.end() ? std::string("other") : found->second;
        auto known = index.find(name);
        if (known == index.end()) {
            known = index.emplace(name, names.size()).first;
            names.push_back(name);
            counts.push_back(0);
            state.push_back(Group {name, 0, 0, 0});
            seen.push_back(false);
        }
        // Stored plus one: the first group created, index 0, is stored as 1, which keeps 0 free
        // for "not looked up".
        groupOfClient[client] = known->second + 1;
    }
    return groupOfClient[client] - 1;
}

void GroupUse::advance(time_t now)
{
    for (std::size_t g = 0; g < counts.size(); ++g)
        state[g].seatSeconds += counts[g] * (now - since);
    since = now;
}

void GroupUse::countedAt(time_t t)
{
    for (std::size_t g = 0; g < counts.size(); ++g) {
        if (counts[g] > 0)
            seen[g] = true;
        if (counts[g] > state[g].peak) {
            state[g].peak = int(counts[g]);
            state[g].peakAt = t;
        }
    }
}

void GroupUse::begin(const UsageWalk &walk, time_t start)
{
    since = start;
    for (std::uint32_t client : walk.openClients()) {
        const std::size_t g = groupOf(walk, client);
        counts[g] += walk.count(client);
    }
    if (counting)
        countedAt(start);
}

void GroupUse::step(const UsageWalk &walk)
{
    // Accrues up to this moment before the changes are applied, so the time just passed is charged
    // at the old counts.
    if (counting)
        advance(walk.time());
    for (const UsageWalk::ClientStep &change : walk.changes()) {
        const std::size_t g = groupOf(walk, change.client);
        counts[g] += change.after - change.before;
        if (!counting)
            continue;
        if (counts[g] > 0)
            seen[g] = true;
        // Strictly greater, so the first moment a peak is reached is the one kept.
        if (counts[g] > state[g].peak) {
            state[g].peak = int(counts[g]);
            state[g].peakAt = walk.time();
        }
    }
}

void GroupUse::windowClosed(const UsageWalk &, time_t t)
{
    // The time from since to the window's close is charged; windowOpened then restarts since, so
    // the gap between windows costs nothing.
    advance(t);
}

void GroupUse::windowOpened(const UsageWalk &, time_t t)
{
    since = t;
    countedAt(t);
}

void GroupUse::end(const UsageWalk &, time_t end)
{
    if (counting)
        advance(stopAt(end));
}

std::vector<GroupUse::Group> GroupUse::groups() const
{
    std::vector<Group> result;
    for (std::size_t g = 0; g < state.size(); ++g) {
        if (seen[g])
            result.push_back(state[g]);
    }
    std::sort(result.begin(), result.end(), [](const Group &a, const Group &b) {
        if (a.seatSeconds != b.seatSeconds)
            return a.seatSeconds > b.seatSeconds;
        return a.name < b.name;
    });
    return result;
}

bool GroupUse::writeText(std::FILE *out) const
{
    const std::vector<Group> rows = groups();
    // The whole is the total of the listed groups, so their shares together make up all of it.
    std::int64_t whole = 0;
    for (const Group &row : rows)
        whole += row.seatSeconds;
    MomentFormatter moment;
    TextTable table;
    table.addColumn("Group", TextTable::Left);
    table.addColumn("Peak", TextTable::Right);
    table.addColumn("First at peak", TextTable::Left);
    table.addColumn("Seat-hours", TextTable::Right);
    table.addColumn("Share", TextTable::Right);
    for (const Group &row : rows)
        table.addRow({ReportFormat::printable(row.name, ReportFormat::nameChars),
                      std::to_string(row.peak), moment(row.peakAt),
                      ReportFormat::hours(row.seatSeconds), share(row.seatSeconds, whole, true)});
    return table.write(out);
}

bool GroupUse::writeCsv(std::FILE *out, bool rawText) const
{
    const std::vector<Group> rows = groups();
    std::int64_t whole = 0;
    for (const Group &row : rows)
        whole += row.seatSeconds;
    MomentFormatter moment;
    std::string text = "group,peak,peak_at,seat_hours,share";
    text += ReportFormat::csvLineEnd;
    for (const Group &row : rows) {
        ReportFormat::appendCsvText(text, row.name, rawText);
        text += ',' + std::to_string(row.peak) + ',' + moment(row.peakAt) + ','
            + ReportFormat::hours(row.seatSeconds) + ',' + share(row.seatSeconds, whole, false)
            + ReportFormat::csvLineEnd;
    }
    return ReportFormat::write(out, text);
}
