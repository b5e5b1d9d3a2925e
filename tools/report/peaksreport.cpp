#include "peaksreport.h"

#include "momentformatter.h"
#include "reportformat.h"
#include "texttable.h"

#include <string>

PeaksReport::PeaksReport(PeriodCalendar::Unit unit)
    : calendar(unit)
{
}

void PeaksReport::countClient(std::uint32_t client)
{
    const std::uint32_t mark = static_cast<std::uint32_t>(rows.size()) + 1;
    if (countedIn[client] != mark) {
        countedIn[client] = mark;
        ++current.clients;
    }
}

void PeaksReport::begin(const UsageWalk &walk, time_t start)
{
    rows.clear();
    countedIn.assign(walk.clientCount(), 0);
    openedBy.assign(walk.clientCount(), 0);
    steps = 0;
    total = 0;
    for (std::uint32_t client : walk.openClients())
        total += walk.count(client);
    current = Period {calendar.startOf(start), total, start, 0};
    currentEnd = calendar.following(current.start);
    for (std::uint32_t client : walk.openClients())
        countClient(client);
}

void PeaksReport::nextPeriod(const UsageWalk &walk, bool beforeStep)
{
    rows.push_back(current);
    current = Period {currentEnd, total, currentEnd, 0};
    currentEnd = calendar.following(current.start);
    for (std::uint32_t client : walk.openClients()) {
        if (!beforeStep || openedBy[client] != steps)
            countClient(client);
    }
    if (beforeStep) {
        for (const UsageWalk::ClientStep &change : walk.changes()) {
            if (change.before > 0 && change.after <= 0)
                countClient(change.client);
        }
    }
}

void PeaksReport::step(const UsageWalk &walk)
{
    ++steps;
    for (const UsageWalk::ClientStep &change : walk.changes()) {
        if (change.before <= 0 && change.after > 0)
            openedBy[change.client] = steps;
    }
    const time_t now = walk.time();
    while (now > currentEnd)
        nextPeriod(walk, true);
    if (now == currentEnd) {
        // The state before this step was never in force in the new period.
        rows.push_back(current);
        current = Period {currentEnd, -1, currentEnd, 0};
        currentEnd = calendar.following(current.start);
        for (std::uint32_t client : walk.openClients())
            countClient(client);
    }
    for (const UsageWalk::ClientStep &change : walk.changes()) {
        if (change.after > 0)
            countClient(change.client);
    }
    total = walk.total();
    if (total > current.peak) {
        current.peak = total;
        current.peakAt = now;
    }
}

void PeaksReport::end(const UsageWalk &walk, time_t end)
{
    while (end >= currentEnd)
        nextPeriod(walk, false);
    rows.push_back(current);
    countedIn.clear();
    openedBy.clear();
}

bool PeaksReport::writeText(std::FILE *out) const
{
    MomentFormatter moment;
    TextTable table;
    table.addColumn("Period start", TextTable::Left);
    table.addColumn("Peak", TextTable::Right);
    table.addColumn("First at peak", TextTable::Left);
    table.addColumn("Clients", TextTable::Right);
    for (const Period &row : rows)
        table.addRow({moment(row.start), std::to_string(row.peak), moment(row.peakAt),
                      std::to_string(row.clients)});
    return table.write(out);
}

bool PeaksReport::writeCsv(std::FILE *out) const
{
    MomentFormatter moment;
    std::string text = "period_start,peak,peak_at,clients";
    text += ReportFormat::csvLineEnd;
    for (const Period &row : rows) {
        moment.append(text, row.start);
        text += ',' + std::to_string(row.peak) + ',';
        moment.append(text, row.peakAt);
        text += ',' + std::to_string(row.clients);
        text += ReportFormat::csvLineEnd;
    }
    return ReportFormat::write(out, text);
}
