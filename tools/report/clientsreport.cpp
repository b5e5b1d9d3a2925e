/*
 * Ranks a ClientUse's clients once, when the report is built, and writes that fixed order either
 * as an aligned text table or as CSV. Both writers walk the same ranked rows with the same six
 * fields, so the two outputs list clients in the same order.
 */
#include "clientsreport.h"

#include "momentformatter.h"
#include "reportformat.h"
#include "texttable.h"

#include <algorithm>
#include <string>

ClientsReport::ClientsReport(const ClientUse &use)
    : ranked(use.clients())
{
    // Seat-seconds are whole numbers, so equal seat-hours are exactly equal;
    // std::string orders its bytes as unsigned char.
    std::sort(ranked.begin(), ranked.end(),
              [](const ClientUse::Client &a, const ClientUse::Client &b) {
                  // Descending by seat-seconds, so a client with 7200 comes before one with 3600.
                  if (a.seatSeconds != b.seatSeconds)
                      return a.seatSeconds > b.seatSeconds;
                  return a.name < b.name;
              });
}

bool ClientsReport::writeText(std::FILE *out) const
{
    MomentFormatter moment;
    TextTable table;
    table.addColumn("Client", TextTable::Left);
    table.addColumn("Peak", TextTable::Right);
    table.addColumn("First at peak", TextTable::Left);
    table.addColumn("Seat-hours", TextTable::Right);
    table.addColumn("First seen", TextTable::Left);
    table.addColumn("Last seen", TextTable::Left);
    // Names go through ReportFormat::printable for the table, while the CSV path uses
    // appendCsvText, which also takes rawText.
    for (const ClientUse::Client &row : ranked)
        table.addRow({ReportFormat::printable(row.name, ReportFormat::nameChars),
                      std::to_string(row.peak), moment(row.peakAt),
                      ReportFormat::hours(row.seatSeconds), moment(row.firstSeen),
                      moment(row.lastSeen)});
    return table.write(out);
}

bool ClientsReport::writeCsv(std::FILE *out, bool rawText) const
{
    MomentFormatter moment;
    std::string text = "client,peak,peak_at,seat_hours,first_seen,last_seen";
    text += ReportFormat::csvLineEnd;
    for (const ClientUse::Client &row : ranked) {
        ReportFormat::appendCsvText(text, row.name, rawText);
        text += ',' + std::to_string(row.peak) + ',';
        moment.append(text, row.peakAt);
        text += ',' + ReportFormat::hours(row.seatSeconds) + ',';
        moment.append(text, row.firstSeen);
        text += ',';
        moment.append(text, row.lastSeen);
        text += ReportFormat::csvLineEnd;
    }
    // The whole CSV is built in memory and handed to a single write, whose result is returned.
    return ReportFormat::write(out, text);
}
