/*
 * Sorts hourly periods from a PeriodUse into rows of 24 local clock-hour cells, then renders them
 * as CSV or as an aligned text table. The constructor fills every row once. In the weekday layout,
 * seven fixed rows gather the hours of every date. In the date layout, a new row opens whenever a
 * period's local date differs from the last row's. peak, writeCsv and writeText only read the
 * finished rows.
 */
#include "heatmapreport.h"

#include "reportformat.h"
#include "texttable.h"
#include "utilizationreport.h"

#include <algorithm>

namespace {

// Monday first, so that index (tm_wday + 6) % 7 picks the right name.
const char *const weekdays[]
    = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// The first period sets peak outright and later ones keep the maximum. Seat-seconds and seconds
// are summed, so Cell::mean divides totals: two 3600 s hours with 7200 and 10800 seat-seconds give
// 18000 / 7200 = 2.5.
void join(HeatmapReport::Cell &cell, const PeriodUse::Period &hour)
{
    cell.peak = cell.present ? std::max(cell.peak, hour.highest) : hour.highest;
    cell.present = true;
    cell.seatSeconds += hour.seatSeconds;
    cell.seconds += hour.seconds;
}

// "00" to "23".
std::string hourLabel(int h)
{
    // Two digits for 0 to 23: h = 7 gives "07".
    return {static_cast<char>('0' + h / 10), static_cast<char>('0' + h % 10)};
}

} // namespace

HeatmapReport::HeatmapReport(const PeriodUse &hours, Layout layout)
    : layout(layout)
{
    // All seven weekday rows exist up front, so a weekday with no data still shows as a row of
    // empty cells.
    if (layout == Weekdays) {
        table.resize(7);
        for (int day = 0; day < 7; ++day)
            table[std::size_t(day)].label = weekdays[day];
    }
    for (const PeriodUse::Period &hour : hours.periods()) {
        tm local {};
        localtime_r(&hour.start, &local);
        const std::size_t column = std::size_t(local.tm_hour);
        if (layout == Weekdays) {
            // tm_wday counts Sunday as 0. Adding 6 mod 7 sends Monday (1) to 0 and Sunday (0) to
            // 6.
            join(table[std::size_t((local.tm_wday + 6) % 7)].cells[column], hour);
            continue;
        }
        char date[48];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday);
        // Only the last row is compared, so periods of one date that are not consecutive would
        // open a second row with the same label.
        if (table.empty() || table.back().label != date) {
            table.emplace_back();
            table.back().label = date;
        }
        join(table.back().cells[column], hour);
    }
}

// On an unknown name, result is left as it was and false is returned.
bool HeatmapReport::layoutFromName(const std::string &name, Layout &result)
{
    if (name == "day")
        result = Days;
    else if (name == "week")
        result = Weekdays;
    else
        return false;
    return true;
}

int HeatmapReport::peak() const
{
    // Cells without data are skipped; with none present the result is 0.
    int highest = 0;
    for (const Row &row : table) {
        for (const Cell &cell : row.cells) {
            if (cell.present)
                highest = std::max(highest, cell.peak);
        }
    }
    return highest;
}

std::string HeatmapReport::cellText(const Cell &cell, bool mean)
{
    // An absent cell gives an empty CSV field; writeText puts its own "-" there instead.
    if (!cell.present)
        return std::string();
    return mean ? ReportFormat::mean(cell.mean()) : std::to_string(cell.peak);
}

std::string HeatmapReport::csvHeader(Layout layout)
{
    std::string header = layout == Days ? "date" : "weekday";
    for (int h = 0; h < 24; ++h)
        header += ",h" + hourLabel(h);
    return header;
}

bool HeatmapReport::writeCsv(std::FILE *out, bool mean) const
{
    // The whole CSV is built in memory and handed to ReportFormat::write in one call.
    std::string text = csvHeader(layout) + ReportFormat::csvLineEnd;
    for (const Row &row : table) {
        text += row.label;
        for (const Cell &cell : row.cells)
            text += ',' + cellText(cell, mean);
        text += ReportFormat::csvLineEnd;
    }
    return ReportFormat::write(out, text);
}

bool HeatmapReport::writeText(std::FILE *out, bool mean) const
{
    TextTable table;
    table.addColumn(layout == Days ? "Date" : "Weekday", TextTable::Left);
    for (int h = 0; h < 24; ++h)
        table.addColumn(hourLabel(h), TextTable::Right);
    // this-> is needed because the local TextTable named table hides the member.
    for (const Row &row : this->table) {
        std::vector<std::string> cells {row.label};
        for (const Cell &cell : row.cells)
            cells.push_back(cell.present ? cellText(cell, mean) : "-");
        table.addRow(std::move(cells));
    }
    return table.write(out);
}
