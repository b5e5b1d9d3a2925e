/*
 * Writes the total of open logons as a step series, as aligned text columns or as CSV: begin
 * writes the header and a row for the total carried in at the start, step adds one row per walk
 * snapshot, and end flushes. Rows gather in a buffer that is written out each time it reaches 64
 * KiB. finish reports whether every write and the closing fflush succeeded.
 */
#include "seriesreport.h"

#include "reportformat.h"

#include <algorithm>

SeriesReport::SeriesReport(std::FILE *out, Form form, int widestTotal)
    : out(out)
    , form(form)
    , totalWidth(std::max<int>(5, int(std::to_string(widestTotal).size())))
{
}

void SeriesReport::begin(const UsageWalk &walk, time_t start)
{
    buffer.clear();
    // Sums the counts of the clients open as the walk begins, which is the state carried into the
    // range.
    int total = 0;
    for (std::uint32_t client : walk.openClients())
        total += walk.count(client);
    if (form == Csv) {
        buffer = "time,epoch,total";
        buffer += ReportFormat::csvLineEnd;
    } else {
        // Later moments have at least as many digits, unless before 1970.
        epochWidth = std::max<int>(10, int(std::to_string(static_cast<long long>(start)).size()));
        char header[128];
        std::snprintf(header, sizeof header, "%-19s  %*s  %*s\n", "Time", epochWidth, "Epoch",
                      totalWidth, "Total");
        buffer = header;
    }
    row(start, total);
}

void SeriesReport::step(const UsageWalk &walk)
{
    row(walk.time(), walk.total());
}

void SeriesReport::end(const UsageWalk &, time_t)
{
    flush();
}

void SeriesReport::row(time_t time, int total)
{
    moment.append(buffer, time);
    if (form == Csv) {
        buffer += ',';
        buffer += std::to_string(static_cast<long long>(time));
        buffer += ',';
        buffer += std::to_string(total);
        buffer += ReportFormat::csvLineEnd;
    } else {
        char columns[64];
        std::snprintf(columns, sizeof columns, "  %*lld  %*d\n", epochWidth,
                      static_cast<long long>(time), totalWidth, total);
        buffer += columns;
    }
    // A failed write is only recorded in failed; rows keep coming, and finish returns false.
    if (buffer.size() >= 1 << 16)
        flush();
}

void SeriesReport::flush()
{
    if (!buffer.empty() && !ReportFormat::write(out, buffer))
        failed = true;
    buffer.clear();
}

bool SeriesReport::finish()
{
    flush();
    return !failed && std::fflush(out) == 0;
}
