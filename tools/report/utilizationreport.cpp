/*
 * Turns a SeatDistribution into seat-planning output: a table or CSV with one row per seat count
 * from 1 to the peak, and a table or CSV of the time-weighted percentiles. The text forms are laid
 * out by TextTable. The CSV forms are built into one string and handed to ReportFormat::write.
 * Each writer reads the distribution it was given and keeps no state of its own, so the writers
 * can be called in any order and more than once.
 */
#include "utilizationreport.h"

#include "reportformat.h"
#include "texttable.h"

UtilizationReport::UtilizationReport(const SeatDistribution &distribution)
    : distribution(distribution)
{
}

// The column order here must match the fields that writeCsv appends to each row.
std::string UtilizationReport::csvHeader()
{
    return "seats,hours_at_or_above,share,times_reached";
}

std::string UtilizationReport::percentilesCsvHeader()
{
    return "percentile,seats";
}

bool UtilizationReport::writeText(std::FILE *out, int seats) const
{
    TextTable table;
    table.addColumn("Seats", TextTable::Right);
    table.addColumn("Hours at or above", TextTable::Right);
    table.addColumn("Share", TextTable::Right);
    table.addColumn("Reached", TextTable::Right);
    if (seats > 0)
        table.addColumn("With " + std::to_string(seats) + " owned", TextTable::Left);
    // Row k describes time with at least k seats in use. A peak of 0 leaves the table with its
    // header only.
    for (int k = 1; k <= distribution.peak(); ++k) {
        std::vector<std::string> row {std::to_string(k),
                                      ReportFormat::hours(distribution.secondsAtOrAbove(k)),
                                      ReportFormat::percent(distribution.shareAtOrAbove(k)),
                                      std::to_string(distribution.timesReached(k))};
        // A row is marked only when k exceeds the owned seats. With seats 3 and a peak of 5, rows
        // 4 and 5 read "refused" and rows 1 to 3 stay blank.
        if (seats > 0)
            row.push_back(k > seats ? "refused" : "");
        table.addRow(std::move(row));
    }
    return table.write(out);
}

bool UtilizationReport::writeCsv(std::FILE *out) const
{
    // The whole CSV is built before anything is written, so one ReportFormat::write call decides
    // the returned result.
    std::string text = csvHeader() + ReportFormat::csvLineEnd;
    for (int k = 1; k <= distribution.peak(); ++k) {
        // The CSV share uses ReportFormat::share where the text table uses percent, so the two
        // outputs may format the same fraction differently.
        text += std::to_string(k) + ',' + ReportFormat::hours(distribution.secondsAtOrAbove(k))
            + ',' + ReportFormat::share(distribution.shareAtOrAbove(k)) + ','
            + std::to_string(distribution.timesReached(k)) + ReportFormat::csvLineEnd;
    }
    return ReportFormat::write(out, text);
}

bool UtilizationReport::writePercentilesText(std::FILE *out) const
{
    TextTable table;
    table.addColumn("Percentile", TextTable::Right);
    table.addColumn("Seats", TextTable::Right);
    // The rows follow the order of SeatDistribution::reportedPerMille. The text table adds " %" to
    // the name, and the CSV leaves it bare.
    for (int perMille : SeatDistribution::reportedPerMille())
        table.addRow({SeatDistribution::perMilleName(perMille) + " %",
                      std::to_string(distribution.percentile(perMille))});
    return table.write(out);
}

bool UtilizationReport::writePercentilesCsv(std::FILE *out) const
{
    std::string text = percentilesCsvHeader() + ReportFormat::csvLineEnd;
    for (int perMille : SeatDistribution::reportedPerMille())
        text += SeatDistribution::perMilleName(perMille) + ','
            + std::to_string(distribution.percentile(perMille)) + ReportFormat::csvLineEnd;
    return ReportFormat::write(out, text);
}
