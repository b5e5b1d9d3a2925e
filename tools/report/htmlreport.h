#ifndef QUILLRUN_HTMLREPORT_H
#define QUILLRUN_HTMLREPORT_H

#include "reportrange.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

class LineCensus;

// The page an administrator opens offline, mails on and prints: the
// summary with the percentiles, use over the range, the utilisation curve,
// the hour heatmap and the clients with the most seat-hours.
//
// Charts are SVG written here, not drawn by Qt: the tool stays on Qt Core,
// every number in a chart is one the text modes compute, and a heatmap is
// no chart the viewer's library has. Each chart has its numbers beside it in
// a table carrying the text modes' own figures. The page needs no script,
// fetches nothing (its policy forbids it), uses colours that stay apart for
// the common kinds of colour blindness, and prints on A4 with the long
// tables left to the screen.
class HtmlReport
{
public:
    HtmlReport(const UsageModel &model, time_t from, time_t to);

    void setLogName(const std::string &name) { logName = name; }
    void setCensus(const LineCensus *census) { lineCensus = census; }
    void setSeats(int seats) { this->seats = seats; }
    // to is the last second of a day given by its date alone; see ReportRange.
    void setToDayEnd(bool dayEnd) { toDayEnd = dayEnd; }

    // Whether every byte was written.
    bool write(std::FILE *out) const;

    // Text for an HTML element or attribute: as ReportFormat::printable
    // shows it, with markup characters as references.
    static std::string escape(const std::string &bytes);
    // Text that printable already shows, with markup characters as references.
    static std::string markup(const std::string &shown);

    // Ranges up to this many days get a heatmap by date, longer ones by weekday.
    static constexpr int datesUpTo = 93;

private:
    const UsageModel &model;
    time_t from;
    time_t to;
    std::string logName;
    const LineCensus *lineCensus = nullptr;
    int seats = 0;
    bool toDayEnd = false;
};

#endif // QUILLRUN_HTMLREPORT_H
