#include "sessionsreport.h"

#include "logline.h"
#include "momentformatter.h"
#include "reportformat.h"
#include "sessionlimit.h"
#include "texttable.h"

#include <algorithm>
#include <string_view>

void SessionsReport::line(const char *begin, const char *end, const LogLine *read)
{
    if (!read)
        return;
    const time_t at = LogLine::place(read->moment, previous);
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
    } else if (read->event == LogLine::Logon) {
        Session session;
        session.client = std::string(read->client);
        session.start = at;
        open[session.client].push_back(rows.size());
        rows.push_back(std::move(session));
    } else {
        const auto held = open.find(std::string(read->client));
        if (held != open.end()) {
            Session &closed = rows[held->second.front()];
            closed.end = at;
            const std::string_view line(begin, std::size_t(end - begin));
            const std::string marker = std::string(",") + ::SessionLimit::marker;
            closed.ended = line.size() > marker.size()
                    && line.compare(line.size() - marker.size(), marker.size(), marker) == 0
                ? LimitReached
                : Logoff;
            held->second.pop_front();
            if (held->second.empty())
                open.erase(held);
        }
    }
}

void SessionsReport::finish()
{
    for (Session &session : rows) {
        if (session.ended == StillOpen)
            session.end = previous;
    }
}

void SessionsReport::restrictTo(time_t from, time_t to)
{
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Session &s) { return s.start > to || s.end < from; }),
               rows.end());
}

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
        table.addRow({ReportFormat::printable(session.client), momentOrEmpty(moment, session.start),
                      momentOrEmpty(moment, session.end), seconds(session),
                      endedName(session.ended)});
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
