/*
 * Builds one Session row per logon from the parsed lines it is handed, keeping each client's open
 * rows as indices in open, oldest first. With a limit, the SessionLimit is told of each logon
 * (client number, moment, row) and each logoff, and it hands back through a callback the rows to
 * close as LimitReached. finish lets the limit close what is due up to latest, and restrictTo then
 * drops rows outside a range.
 */
#include "sessionsreport.h"

#include "logline.h"
#include "momentformatter.h"
#include "reportformat.h"
#include "texttable.h"

#include <algorithm>
#include <string_view>

SessionsReport::SessionsReport(time_t maxSeconds)
{
    if (maxSeconds > 0)
        limit = std::make_unique<SessionLimit>(maxSeconds);
}

void SessionsReport::close(std::size_t row, time_t at, Ended ended)
{
    // The row must be among its client's open indices, since both finds assume it. The client's
    // entry goes once it holds none.
    Session &closed = rows[row];
    closed.end = at;
    closed.ended = ended;
    const auto held = open.find(closed.client);
    held->second.erase(std::find(held->second.begin(), held->second.end(), row));
    if (held->second.empty())
        open.erase(held);
}

void SessionsReport::line(const char *, const char *, const LogLine *read)
{
    // A null read means the line was not parsed; it changes nothing.
    if (!read)
        return;
    const time_t at = LogLine::place(read->moment, previous);
    // Logons due by this line's moment are closed before the line's own event counts. Only lines
    // with a readable time move the limit on.
    if (limit && read->time != -1) {
        limit->closeUntil(at, [this](std::uint32_t, time_t closedAt, std::uint64_t row) {
            close(std::size_t(row), closedAt, LimitReached);
        });
        latest = std::max(latest, at);
    }
    if (read->event == LogLine::Other)
        return;
    if (read->event == LogLine::Start) {
        for (auto &client : open) {
            for (std::size_t index : client.second) {
                rows[index].end = at;
                rows[index].ended = ServerStart;
            }
        }
        open.clear();
        if (limit)
            limit->serverStart();
        return;
    }
    const std::string client(read->client);
    if (read->event == LogLine::Logon) {
        Session session;
        session.client = client;
        session.start = at;
        // The new row's index is rows.size() before the push below.
        open[client].push_back(rows.size());
        if (limit)
            limit->opened(numbers.emplace(client, std::uint32_t(numbers.size())).first->second, at,
                          rows.size());
        rows.push_back(std::move(session));
        return;
    }
    // Any other event is taken as a logoff. One for a client with nothing open is ignored.
    const auto held = open.find(client);
    if (held == open.end())
        return;
    // The client holds an open logon, so it got a number at that logon and at() finds it.
    if (limit)
        limit->loggedOff(numbers.at(client));
    close(held->second.front(), at, Logoff);
}

void SessionsReport::finish()
{
    if (limit) {
        limit->closeUntil(latest, [this](std::uint32_t, time_t closedAt, std::uint64_t row) {
            close(std::size_t(row), closedAt, LimitReached);
        });
    }
    for (Session &session : rows) {
        if (session.ended == StillOpen)
            session.end = previous;
    }
}

void SessionsReport::restrictTo(time_t from, time_t to)
{
    // remove_if keeps the survivors in line order. A row stays when it overlaps from..to: with
    // 100..200, rows 50..150 and 150..300 stay, while 250..400 and 20..90 go.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Session &s) { return s.start > to || s.end < from; }),
               rows.end());
}

// StillOpen and any value outside the enum both fall to the last return.
const char *SessionsReport::endedName(Ended ended)
{
    switch (ended) {
    case Logoff:
        return "logoff";
    case ServerStart:
        return "server start";
    case LimitReached:
        return "session limit";
    case StillOpen:
        break;
    }
    return "still open";
}

namespace {

std::string momentOrEmpty(MomentFormatter &moment, time_t t)
{
    return t == -1 ? std::string() : moment(t);
}

std::string seconds(const SessionsReport::Session &session)
{
    // Without both ends known the cell stays empty rather than showing a difference taken with -1.
    if (session.start == -1 || session.end == -1)
        return std::string();
    return std::to_string(static_cast<long long>(session.end - session.start));
}

} // namespace

bool SessionsReport::writeText(std::FILE *out) const
{
    MomentFormatter moment;
    TextTable table;
    table.addColumn("Client", TextTable::Left);
    table.addColumn("Start", TextTable::Left);
    table.addColumn("End", TextTable::Left);
    table.addColumn("Seconds", TextTable::Right);
    table.addColumn("Ended by", TextTable::Left);
    for (const Session &session : rows)
        table.addRow({ReportFormat::printable(session.client, ReportFormat::nameChars),
                      momentOrEmpty(moment, session.start), momentOrEmpty(moment, session.end),
                      seconds(session), endedName(session.ended)});
    return table.write(out);
}

bool SessionsReport::writeCsv(std::FILE *out, bool rawText) const
{
    MomentFormatter moment;
    std::string text = csvHeader();
    text += ReportFormat::csvLineEnd;
    for (const Session &session : rows) {
        ReportFormat::appendCsvText(text, session.client, rawText);
        text += ',' + momentOrEmpty(moment, session.start) + ','
            + momentOrEmpty(moment, session.end) + ',' + seconds(session) + ','
            + endedName(session.ended) + ReportFormat::csvLineEnd;
    }
    return ReportFormat::write(out, text);
}
