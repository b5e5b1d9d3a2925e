#ifndef QUILLRUN_HEATMAPREPORT_H
#define QUILLRUN_HEATMAPREPORT_H

#include "perioduse.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

// Clock hour of the day against date, or against weekday over the whole
// range, from the range's clock hours. A cell is one local clock hour as
// --peaks hour has it, so an hour that the clocks shorten or lengthen is
// still one cell and one they skip is an empty one. A weekday's cell joins
// that hour of every such date: the highest peak, and seat-seconds over
// seconds for the mean.
class HeatmapReport
{
public:
    enum Layout { Days, Weekdays };
    struct Cell
    {
        bool present = false;
        int peak = 0;
        std::int64_t seatSeconds = 0;
        std::int64_t seconds = 0;
        Fraction mean() const
        {
            return seconds > 0 ? Fraction {seatSeconds, seconds} : Fraction {peak, 1};
        }
    };
    struct Row
    {
        std::string label;
        std::array<Cell, 24> cells;
    };

    HeatmapReport(const PeriodUse &hours, Layout layout);
    static bool layoutFromName(const std::string &name, Layout &layout);

    const std::vector<Row> &rows() const { return table; }
    // The highest cell, to scale colours by.
    int peak() const;

    // CSV: date (or weekday, Monday first),h00,...,h23; an hour a row lacks
    // is an empty field, a mean has two decimals.
    static std::string csvHeader(Layout layout);
    bool writeCsv(std::FILE *out, bool mean) const;
    bool writeText(std::FILE *out, bool mean) const;
    static std::string cellText(const Cell &cell, bool mean);

private:
    Layout layout;
    std::vector<Row> table;
};

#endif // QUILLRUN_HEATMAPREPORT_H
