/*
 * Builds one self-contained HTML page with inline SVG charts of seat use over a range, then writes
 * it with a single write and flush. HtmlReport::write first emits a header. It then runs a single
 * pass of the range through several sinks: totals, clients, seat distribution, hourly and daily
 * periods, plus StepLine only for short ranges. Five sections follow from their results: summary,
 * use over time, utilisation, a heatmap and the top clients. The helpers in the anonymous
 * namespace append SVG or table markup to the page string. Every user-supplied text goes through
 * escape or markup first, and tableOpen must be matched by tableClose.
 */
#include "htmlreport.h"

#include "clientsreport.h"
#include "clientuse.h"
#include "heatmapreport.h"
#include "linecensus.h"
#include "momentformatter.h"
#include "perioduse.h"
#include "reportformat.h"
#include "seatdistribution.h"
#include "totaluse.h"
#include "utilizationreport.h"
#include "walksink.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Okabe and Ito's palette, told apart with every common colour-vision
// deficiency: blue for use, vermillion for what goes beyond the seats owned.
constexpr const char *useColour = "#0072b2";
// Light blue, for the band between each day's lowest and highest.
constexpr const char *bandColour = "#9ecae1";
constexpr const char *beyondColour = "#d55e00";

// The plot area inside every chart's 720 by 280 box, the heatmap's taller.
constexpr int chartWidth = 720;
constexpr int left = 56;
constexpr int right = 16;
constexpr int top = 28;
constexpr int bottom = 36;
// 720 - 56 - 16 = 648 pixels of plot width.
constexpr int plotWidth = chartWidth - left - right;

// tableOpen's long and wide classes and the print-only closing note depend on these rules: long
// tables are hidden in print, and the note appears only there.
constexpr const char *style = R"(
body { font: 15px/1.45 "DejaVu Sans", Verdana, sans-serif; color: #1a1a1a; margin: 1.5em auto;
       max-width: 1180px; padding: 0 1em; }
h1 { font-size: 1.5em; margin: 0 0 .3em; }
h2 { font-size: 1.15em; margin: 1.6em 0 .5em; border-bottom: 1px solid #ccc; }
dl.head { display: grid; grid-template-columns: max-content 1fr; gap: .1em 1em; margin: 0; }
dl.head dt { font-weight: bold; }
dl.head dd { margin: 0; overflow-wrap: anywhere; }
.figure { display: flex; flex-wrap: wrap; gap: 1em 2em; align-items: flex-start; }
.figure svg { flex: 0 1 720px; max-width: 100%; height: auto; }
.numbers { flex: 1 0 auto; max-height: 380px; overflow: auto; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { padding: .1em .6em; text-align: right; border-bottom: 1px solid #e4e4e4;
         white-space: nowrap; }
th { background: #f3f3f3; position: sticky; top: 0; }
td.name, th.name { text-align: left; }
.numbers.wide { flex-basis: 100%; }
tr.beyond td { color: #a34100; font-weight: bold; }
.heat td, .heat th { padding: .1em .25em; font-size: .85em; }
svg text { font: 12px "DejaVu Sans", Verdana, sans-serif; fill: #1a1a1a; }
svg .axis { stroke: #555; stroke-width: 1; }
svg .grid { stroke: #ddd; stroke-width: 1; }
.note { color: #444; }
.print-only { display: none; }
@page { size: A4; margin: 12mm; }
@media print {
  body { font-size: 10pt; max-width: none; margin: 0; padding: 0; }
  h2 { break-after: avoid; margin-top: 1em; }
  section { break-inside: avoid; }
  .numbers { max-height: none; overflow: visible; }
  .long { display: none; }
  /* Every table inside the width of A4: moments break at their blank,
     names anywhere. */
  table { max-width: 100%; }
  th, td { white-space: normal; }
  td.name, th.name { overflow-wrap: anywhere; }
  .print-only { display: block; }
  .figure svg { flex-basis: 100%; width: 100%; }
}
)";

// The state in force over a short range, for the step line itself.
class StepLine : public WalkSink
{
public:
    // A total that holds from time until the next step.
    struct Step
    {
        time_t time;
        int total;
    };
    // No step has been seen at the start, so the first total is summed over the clients already
    // open. assign(1, ...) also discards steps from any earlier walk.
    void begin(const UsageWalk &walk, time_t start) override
    {
        int total = 0;
        for (std::uint32_t client : walk.openClients())
            total += walk.count(client);
        steps.assign(1, Step {start, total});
    }
    void step(const UsageWalk &walk) override { steps.push_back({walk.time(), walk.total()}); }
    void end(const UsageWalk &, time_t) override { }
    std::vector<Step> steps;
};

// Fixed-point with the given decimals: 12.345 with 1 gives "12.3".
std::string number(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string integer(std::int64_t value)
{
    return std::to_string(static_cast<long long>(value));
}

// A step of 1, 2 or 5 times a power of ten giving at most about six ticks.
int tickStep(int highest)
{
    // Uses integer division. For highest 37: 37/1, 37/2 and 37/5 all exceed 6, while 37/10 = 3
    // does not, so the step is 10. For highest 30, 30/5 = 6 already fits and 5 is returned.
    int step = 1;
    for (int scale = 1;; scale *= 10) {
        for (int factor : {1, 2, 5}) {
            step = factor * scale;
            if (highest / step <= 6)
                return step;
        }
    }
}

// The value axis from 0 up to a whole number of ticks at or above highest.
struct ValueAxis
{
    // top rounds highest up to a whole number of steps (37 with step 10 gives 40). A highest of 0
    // is treated as 1, so top is never 0 and y never divides by zero.
    explicit ValueAxis(int highest, int height)
        : step(tickStep(std::max(highest, 1)))
        , top(((std::max(highest, 1) + step - 1) / step) * step)
        , height(height)
    {
    }
    // ::top is the file's top margin, not the member top. With height 216 and top 40, value 20
    // maps to 28 + 216 - 108 = 136, value 0 to the plot's bottom and value top to 28.
    double y(double value) const { return ::top + height - value / top * height; }
    int step;
    int top;
    int height;
};

// The id is reused for the title's id, so each chart needs an id unique on the page.
void openChart(std::string &out, const std::string &id, int height, const std::string &title)
{
    out += "<svg id=\"" + id + "\" class=\"chart\" width=\"" + integer(chartWidth) + "\" height=\""
        + integer(height) + "\" viewBox=\"0 0 " + integer(chartWidth) + ' ' + integer(height)
        + "\" role=\"img\" aria-labelledby=\"" + id + "-title\">\n<title id=\"" + id + "-title\">"
        + HtmlReport::escape(title) + "</title>\n";
}

// One grid line and one label per step, from 0 up to axis.top inclusive, then the vertical axis on
// the left margin.
void valueGrid(std::string &out, const ValueAxis &axis, const std::string &unit)
{
    for (int value = 0; value <= axis.top; value += axis.step) {
        const std::string y = number(axis.y(value), 1);
        out += "<line class=\"grid\" x1=\"" + integer(left) + "\" x2=\""
            + integer(chartWidth - right) + "\" y1=\"" + y + "\" y2=\"" + y + "\"/>" + "<text x=\""
            + integer(left - 6) + "\" y=\"" + y
            + "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + integer(value) + unit
            + "</text>\n";
    }
    out += "<line class=\"axis\" x1=\"" + integer(left) + "\" x2=\"" + integer(left) + "\" y1=\""
        + integer(top) + "\" y2=\"" + integer(top + axis.height) + "\"/>\n";
}

// A thin dashed stroke stands for a reference line and a thick solid one for a filled mark. All
// legends sit at y 12, inside the top margin above the plot.
void legend(std::string &out, int x, const char *colour, const std::string &text, bool dashed)
{
    out += "<line x1=\"" + integer(x) + "\" x2=\"" + integer(x + 22) + "\" y1=\"12\" y2=\"12\""
        + " stroke=\"" + colour + "\" stroke-width=\"" + (dashed ? "2" : "6")
        + (dashed ? "\" stroke-dasharray=\"6 3\"" : "\"") + "/><text x=\"" + integer(x + 28)
        + "\" y=\"12\" dominant-baseline=\"middle\">" + HtmlReport::escape(text) + "</text>\n";
}

void seatLine(std::string &out, const ValueAxis &axis, int seats)
{
    // Without a seat count there is no line to draw.
    if (seats <= 0)
        return;
    const std::string y = number(axis.y(seats), 1);
    out += "<line x1=\"" + integer(left) + "\" x2=\"" + integer(chartWidth - right) + "\" y1=\"" + y
        + "\" y2=\"" + y + "\" stroke=\"" + beyondColour
        + "\" stroke-width=\"2\" stroke-dasharray=\"6 3\"/>\n";
}

// Light to dark blue by use, so that it reads by lightness alone; the
// vermillion of the seat line beyond the seats owned.
std::string heatColour(int value, int scaleTop, int seats)
{
    // Any cell above the seats owned is vermillion, whatever its place on the scale. The swatch
    // legend passes seats 0 to turn this off.
    if (seats > 0 && value > seats)
        return beyondColour;
    // share is clamped to 0 to 1. Value 5 of scaleTop 10 gives 0.5, and the red channel becomes
    // int(0xde + (0x08 - 0xde) * 0.5) = 0x73.
    const double share = scaleTop > 0 ? std::min(1.0, double(value) / scaleTop) : 0.0;
    const int from[3] = {0xde, 0xeb, 0xf7};
    const int to[3] = {0x08, 0x30, 0x6b};
    // "#rrggbb" is seven characters plus the terminator, exactly 8.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", int(from[0] + (to[0] - from[0]) * share),
                  int(from[1] + (to[1] - from[1]) * share),
                  int(from[2] + (to[2] - from[2]) * share));
    return text;
}

std::string tableOpen(const std::string &id, const std::string &caption,
                      const std::vector<std::string> &headers, bool longTable,
                      const char *extraClass = "")
{
    // The caller appends rows and then tableClose, which also closes this div. "long" hides the
    // table in print. "wide" makes it span the figure's full width.
    std::string out = "<div class=\"numbers";
    if (longTable)
        out += " long";
    // Wide tables go under their chart, the others beside it.
    if (headers.size() > 4)
        out += " wide";
    out += "\"><table id=\"" + id + "\" class=\"" + extraClass + "\"><caption class=\"note\">"
        + HtmlReport::escape(caption) + "</caption>\n<thead><tr>";
    for (std::size_t i = 0; i < headers.size(); ++i)
        out += std::string(i == 0 ? "<th class=\"name\" scope=\"col\">" : "<th scope=\"col\">")
            + HtmlReport::escape(headers[i]) + "</th>";
    out += "</tr></thead>\n<tbody>\n";
    return out;
}

// A name too long for a column (a 2,000-character client would hide every
// figure beside it) is cut short, the whole of it in the tooltip.
std::string shortName(const std::string &bytes, std::size_t chars, std::string &title)
{
    // title stays empty when nothing was cut, so callers add no tooltip. Both strings are made
    // printable first, then escaped once with markup to avoid double escaping.
    const std::string whole = ReportFormat::printable(bytes);
    const std::string shown = ReportFormat::printable(bytes, chars);
    title = shown == whole ? std::string() : HtmlReport::markup(whole);
    return HtmlReport::markup(shown);
}

// The first cell becomes a row header, cut to ReportFormat::nameChars with the full name as its
// tooltip. Every other cell is escaped as plain data.
void tableRow(std::string &out, const std::vector<std::string> &cells, const char *rowClass = "")
{
    out += *rowClass ? std::string("<tr class=\"") + rowClass + "\">" : std::string("<tr>");
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            out += "<td>" + HtmlReport::escape(cells[i]) + "</td>";
            continue;
        }
        std::string title;
        const std::string name = shortName(cells[i], ReportFormat::nameChars, title);
        out += "<th class=\"name\" scope=\"row\""
            + (title.empty() ? std::string() : " title=\"" + title + '"') + '>' + name + "</th>";
    }
    out += "</tr>\n";
}

// Closes the tbody, the table and the div opened by tableOpen.
const char *tableClose = "</tbody></table></div>\n";

std::string localZone(time_t at)
{
    tm local {};
    localtime_r(&at, &local);
    const char *name = std::getenv("TZ");
    // A leading ':' in TZ is dropped. An unset or empty TZ is named as the system's local time.
    std::string zone = name && *name ? (*name == ':' ? name + 1 : name) : "the system's local time";
    char offset[48];
    // tm_gmtoff is in seconds east of UTC: -19800 gives -330 minutes and "UTC-05:30". labs keeps
    // both parts positive, since % of a negative gives a negative. Only the offset in force at
    // `at` is shown.
    const long minutes = local.tm_gmtoff / 60;
    std::snprintf(offset, sizeof offset, "UTC%c%02ld:%02ld", minutes < 0 ? '-' : '+',
                  std::labs(minutes) / 60, std::labs(minutes) % 60);
    return zone + " (" + (local.tm_zone ? local.tm_zone : "") + ", " + offset + " at the start)";
}

} // namespace

HtmlReport::HtmlReport(const UsageModel &model, time_t from, time_t to)
    : model(model)
    , from(from)
    , to(to)
{
}

// For raw bytes: made printable first, then escaped. markup alone is for text that is already
// printable.
std::string HtmlReport::escape(const std::string &bytes)
{
    return markup(ReportFormat::printable(bytes));
}

// Escapes the four characters that matter in element text and double-quoted attributes; every
// attribute built in this code uses double quotes.
std::string HtmlReport::markup(const std::string &shown)
{
    std::string text;
    for (char c : shown) {
        if (c == '&')
            text += "&amp;";
        else if (c == '<')
            text += "&lt;";
        else if (c == '>')
            text += "&gt;";
        else if (c == '"')
            text += "&quot;";
        else
            text += c;
    }
    return text;
}

bool HtmlReport::write(std::FILE *out) const
{
    const ReportRange range(model, from, to, toDayEnd);
    MomentFormatter moment;
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                       "'none'; style-src 'unsafe-inline'\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // A set logName takes the place of the model's path in the title and header.
    const std::string name = logName.empty() ? model.path() : logName;
    page += "<title>Seat use: " + escape(name) + "</title>\n<style>" + style
        + "</style>\n</head>\n<body>\n<header>\n<h1>Seat use of the licence server</h1>\n"
          "<dl class=\"head\">\n<dt>Log</dt><dd>"
        + escape(name) + "</dd>\n";
    // now is read once, so the zone line of an empty range and the Made line agree.
    const time_t now = std::time(nullptr);
    if (!range.isEmpty()) {
        page += "<dt>Range</dt><dd>" + moment(range.start()) + " to " + moment(range.end()) + " ("
            + ReportFormat::decimal({range.seconds(), 86400}, 1) + " days)</dd>\n";
    }
    page += "<dt>Time zone</dt><dd>" + escape(localZone(range.isEmpty() ? now : range.start()))
        + "</dd>\n<dt>Made</dt><dd>" + moment(now) + " by quillrun-report</dd>\n</dl>\n</header>\n";

    // An empty range ends the page after the header; no sink runs.
    if (range.isEmpty()) {
        page += "<p id=\"no-data\">No readable moment in the range.</p>\n</body>\n</html>\n";
        // Success needs both the write and the flush to succeed.
        return ReportFormat::write(out, page) && std::fflush(out) == 0;
    }

    TotalUse totals(seats);
    ClientUse clients;
    SeatDistribution distribution;
    PeriodUse hours(PeriodCalendar::Hour);
    PeriodUse days(PeriodCalendar::Day);
    StepLine line;
    // Two days by the calendar: a range across the day the clocks go back
    // has 49 hours, and is still two days.
    const PeriodCalendar calendar(PeriodCalendar::Day);
    const time_t firstDay = calendar.startOf(range.start());
    // A range is short when it ends no later than the start's time of day two calendar days on. A
    // start at 10:00 on day D allows up to 10:00 on D+2, even across a 25-hour day. The comparison
    // is done in 64 bits.
    const bool short_ = std::int64_t(range.start()) + range.seconds()
        <= std::int64_t(calendar.following(calendar.following(firstDay)))
            + (range.start() - firstDay);
    // StepLine's vector grows with every change of total, and only the short chart reads it, so it
    // runs only then.
    if (short_)
        range.run({&totals, &clients, &distribution, &hours, &days, &line});
    else
        range.run({&totals, &clients, &distribution, &hours, &days});
    const ClientsReport ranked(clients);

    // The summary, with the percentiles in a table of their own.
    page += "<section id=\"summary-section\">\n<h2>Summary</h2>\n<div class=\"figure\">\n";
    page += tableOpen("summary", "The range as a whole", {"Figure", "Value"}, false);
    tableRow(page, {"First moment", moment(range.start())});
    tableRow(page, {"Last moment", moment(range.end())});
    tableRow(page, {"Snapshots", integer(std::int64_t(totals.snapshots()))});
    // Counted over the requested from and to, not over the range of readable moments.
    tableRow(page,
             {"Lines with an unreadable date",
              integer(std::int64_t(model.unreadableDateLines(from, to)))});
    // The row appears only when a line census is attached.
    if (lineCensus)
        tableRow(page,
                 {"Lines not understood", integer(std::int64_t(lineCensus->notUnderstood()))});
    tableRow(page, {"Peak active users", integer(totals.peak())});
    tableRow(page, {"Peak first reached", moment(totals.peakAt())});
    tableRow(page, {"Mean active users", ReportFormat::mean(distribution.mean())});
    // Rows about seats owned appear only when a seat count was given.
    if (seats > 0) {
        tableRow(page, {"Seats owned", integer(seats)});
        tableRow(page,
                 {"Hours at or above " + integer(seats),
                  ReportFormat::hours(totals.secondsAtOrAbove())});
        tableRow(page,
                 {"Share of the range at or above " + integer(seats),
                  ReportFormat::percent(distribution.shareAtOrAbove(seats))});
        tableRow(page,
                 {"Times " + integer(seats) + " was reached",
                  integer(std::int64_t(totals.timesReached()))});
    }
    tableRow(page, {"Clients seen", integer(std::int64_t(ranked.rows().size()))});
    page += tableClose;
    page += tableOpen("percentiles", "Seats not exceeded for that share of the time",
                      {"Percentile (%)", "Seats"}, false);
    for (int perMille : SeatDistribution::reportedPerMille())
        tableRow(
            page,
            {SeatDistribution::perMilleName(perMille), integer(distribution.percentile(perMille))});
    page += tableClose;
    page += "</div>\n</section>\n";

    // Use over the range: the daily band, or the steps themselves.
    {
        // Hourly periods for short ranges, daily ones otherwise. They drive the time labels and
        // the table, while the short chart's line comes from StepLine.
        const std::vector<PeriodUse::Period> &periods = short_ ? hours.periods() : days.periods();
        // seats is included so that the seat line stays inside the plot.
        int highest = std::max(totals.peak(), seats);
        // 280 - 28 - 36 = 216 pixels of plot height.
        const ValueAxis axis(highest, 280 - top - bottom);
        page += "<section id=\"use-section\">\n<h2>Use over the range</h2>\n<div "
                "class=\"figure\">\n";
        openChart(page, "chart-use", 280,
                  short_ ? "Active users over the range, as recorded"
                         : "Lowest, mean and highest active users per day");
        valueGrid(page, axis, "");
        const double startTime = double(range.start());
        // At least one second, so that a zero-length range does not divide by zero.
        const double span = std::max<double>(1.0, double(range.seconds()));
        if (short_) {
            legend(page, left, useColour, "active users", false);
            // One column of the chart per pixel: the lowest and highest total
            // in force in it, so that no peak is lost to the width.
            std::string path;
            // Steps inside one pixel column add only vertical moves. Steps at x 100.2 and 100.7
            // share column 100, so the second adds just "V". The next step at 101.3 adds
            // "H101.3V".
            int lastColumn = -1;
            for (std::size_t i = 0; i < line.steps.size(); ++i) {
                const StepLine::Step &step = line.steps[i];
                const double x = left + (double(step.time) - startTime) / span * plotWidth;
                const int column = int(std::floor(x));
                const std::string y = number(axis.y(step.total), 1);
                if (path.empty()) {
                    path = "M" + number(x, 1) + ',' + y;
                } else if (column == lastColumn) {
                    path += "V" + y;
                } else {
                    path += "H" + number(x, 1) + "V" + y;
                }
                lastColumn = column;
            }
            // The last total holds to the right edge of the plot.
            path += "H" + integer(chartWidth - right);
            page += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + useColour
                + "\" stroke-width=\"2\"/>\n";
        } else {
            legend(page, left, bandColour, "lowest to highest", false);
            legend(page, left + 180, useColour, "mean", false);
            // Each day gets equal width, whatever its length in hours.
            const double width = double(plotWidth) / double(periods.size());
            std::string upper;
            std::string lower;
            std::string mean;
            for (std::size_t i = 0; i < periods.size(); ++i) {
                const double x0 = left + width * double(i);
                const double x1 = x0 + width;
                const std::string a = number(x0, 1);
                const std::string b = number(x1, 1);
                const std::string high = number(axis.y(periods[i].highest), 1);
                const std::string low = number(axis.y(periods[i].lowest), 1);
                upper += (i == 0 ? "M" : "L") + a + ',' + high + "L" + b + ',' + high;
                // lower is built in reverse by prepending. upper runs left to right, lower runs
                // back right to left, and Z closes the band polygon.
                lower = "L" + b + ',' + low + "L" + a + ',' + low + lower;
                // The mean is plotted at the middle of each day's slot.
                mean += (i == 0 ? "M" : "L") + number(x0 + width / 2, 1) + ','
                    + number(axis.y(periods[i].mean().value()), 1);
            }
            page += "<path d=\"" + upper + lower + "Z\" fill=\"" + bandColour + "\"/>\n";
            page += "<path d=\"" + mean + "\" fill=\"none\" stroke=\"" + useColour
                + "\" stroke-width=\"2\"/>\n";
        }
        if (seats > 0) {
            legend(page, left + 300, beyondColour, integer(seats) + " seats owned", true);
            seatLine(page, axis, seats);
        }
        // Time labels: about eight, at period starts.
        const std::size_t every = std::max<std::size_t>(1, (periods.size() + 7) / 8);
        for (std::size_t i = 0; i < periods.size(); i += every) {
            // The first period can start before the range, so its label position is clamped to the
            // range start.
            const time_t at = std::max(periods[i].start, range.start());
            const double x = short_ ? left + (double(at) - startTime) / span * plotWidth
                                    : left + double(plotWidth) / double(periods.size()) * double(i);
            // A label must fit inside the chart.
            if (x > chartWidth - 90)
                break;
            const std::string text = moment(periods[i].start);
            page += "<text x=\"" + number(x, 1) + "\" y=\"" + integer(280 - bottom + 16)
                + "\" text-anchor=\"start\">" + (short_ ? text.substr(5, 11) : text.substr(0, 10))
                + "</text>\n";
        }
        page += "</svg>\n";
        page += tableOpen("use", short_ ? "Per clock hour" : "Per day",
                          {"Period start", "Lowest", "Mean", "Highest"}, periods.size() > 30);
        for (const PeriodUse::Period &period : periods)
            tableRow(page,
                     {moment(period.start), integer(period.lowest),
                      ReportFormat::mean(period.mean()), integer(period.highest)});
        page += tableClose;
        page += "</div>\n</section>\n";
    }

    // The utilisation curve: for each number of seats, the share of the
    // range with at least that many in use.
    {
        const int peak = distribution.peak();
        page += "<section id=\"utilization-section\">\n<h2>Utilisation: time with at least k "
                "seats in use</h2>\n<div class=\"figure\">\n";
        openChart(page, "chart-utilization", 280,
                  "Share of the range with at least k seats in use, for each k");
        // A fixed 0 to 100 axis, for percentages.
        const ValueAxis axis(100, 280 - top - bottom);
        valueGrid(page, axis, " %");
        // One slot more than the largest k drawn, so the last bar and the seat marker still fit.
        // With peak 9 and no seats, 10 slots of 64.8 pixels each.
        const int columns = std::max(peak, seats) + 1;
        const double width = double(plotWidth) / double(columns);
        for (int k = 1; k <= peak; ++k) {
            const double y = axis.y(100.0 * distribution.shareAtOrAbove(k).value());
            // Bar k spans slots k - 0.5 to k + 0.3, so a gap of 0.2 slot separates bars. Each bar
            // is at least 0.5 pixels wide.
            page += "<rect x=\"" + number(left + width * (k - 0.5), 2) + "\" y=\"" + number(y, 1)
                + "\" width=\"" + number(std::max(0.5, width * 0.8), 2) + "\" height=\""
                + number(top + axis.height - y, 1) + "\" fill=\""
                + (seats > 0 && k > seats ? beyondColour : useColour) + "\"/>\n";
        }
        // k labels every tickStep(columns), starting from that step rather than from 0.
        const int every = tickStep(columns);
        for (int k = every; k < columns; k += every)
            page += "<text x=\"" + number(left + width * (k - 0.1), 1) + "\" y=\""
                + integer(280 - bottom + 16) + "\" text-anchor=\"middle\">" + integer(k)
                + "</text>\n";
        page += "<text x=\"" + integer(chartWidth - right) + "\" y=\"" + integer(280 - 4)
            + "\" text-anchor=\"end\">seats (k)</text>\n";
        legend(page, left, useColour, "share of the time with at least k in use", false);
        if (seats > 0) {
            // At seats + 0.5 slots, the left edge of the first bar beyond the seats owned.
            const std::string x = number(left + width * (seats + 0.5), 1);
            page += "<line x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + integer(top) + "\" y2=\""
                + integer(top + axis.height) + "\" stroke=\"" + beyondColour
                + "\" stroke-width=\"2\" stroke-dasharray=\"6 3\"/>\n";
            legend(page, left + 360, beyondColour, "beyond " + integer(seats) + " seats owned",
                   true);
        }
        page += "</svg>\n";
        page += tableOpen("utilization", "At least k seats in use",
                          {"Seats", "Hours at or above", "Share", "Times reached"}, peak > 30);
        for (int k = 1; k <= peak; ++k)
            tableRow(page,
                     {integer(k), ReportFormat::hours(distribution.secondsAtOrAbove(k)),
                      ReportFormat::percent(distribution.shareAtOrAbove(k)),
                      integer(distribution.timesReached(k))},
                     seats > 0 && k > seats ? "beyond" : "");
        page += tableClose;
        page += "</div>\n</section>\n";
    }

    // The heatmap: hour of day against date, or against weekday for long ranges.
    {
        // Ranges of up to datesUpTo days get a row per date; longer ones fold into weekdays.
        const bool byDate = range.seconds() <= std::int64_t(datesUpTo) * 86400;
        const HeatmapReport heatmap(hours, byDate ? HeatmapReport::Days : HeatmapReport::Weekdays);
        const std::vector<HeatmapReport::Row> &rows = heatmap.rows();
        // The colour scale tops at the seats owned, or else at the heatmap's peak, and is at least
        // 1 so the swatch values stay distinct from the empty scale.
        const int scaleTop = std::max(1, seats > 0 ? seats : heatmap.peak());
        // Fits the rows into about 420 pixels, clamped to 4 to 18 per row. Seven weekday rows get
        // 18; 60 dates get 7.
        const int rowHeight = std::max(4, std::min(18, 420 / std::max<int>(1, int(rows.size()))));
        const int labelWidth = 90;
        // (720 - 90 - 16) / 24, about 25.6 pixels per hour.
        const double cellWidth = double(chartWidth - labelWidth - right) / 24.0;
        // 64 pixels below the rows hold the colour scale and the note under it.
        const int height = top + rowHeight * int(rows.size()) + 64;
        page += "<section id=\"heatmap-section\">\n<h2>Peak active users per clock hour, by "
            + std::string(byDate ? "date" : "weekday") + "</h2>\n<div class=\"figure\">\n";
        openChart(page, "chart-heatmap", height,
                  byDate ? "Peak active users per hour of each date"
                         : "Peak active users per hour of each weekday");
        for (int h = 0; h < 24; h += 3)
            page += "<text x=\"" + number(labelWidth + cellWidth * (h + 0.5), 1) + "\" y=\""
                + integer(top - 8) + "\" text-anchor=\"middle\">" + (h < 10 ? "0" : "") + integer(h)
                + "</text>\n";
        // Row labels are kept about 14 pixels apart: at row height 7, every second row is
        // labelled.
        const std::size_t labelEvery = std::max<std::size_t>(1, std::size_t(14 / rowHeight));
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const int y = top + rowHeight * int(r);
            if (r % labelEvery == 0)
                page += "<text x=\"" + integer(labelWidth - 6) + "\" y=\""
                    + number(y + rowHeight / 2.0, 1)
                    + "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + rows[r].label
                    + "</text>\n";
            for (int h = 0; h < 24; ++h) {
                const HeatmapReport::Cell &cell = rows[r].cells[std::size_t(h)];
                // An hour without data draws nothing, which is the blank the note below explains.
                if (!cell.present)
                    continue;
                page += "<rect x=\"" + number(labelWidth + cellWidth * h, 1) + "\" y=\""
                    + integer(y) + "\" width=\"" + number(cellWidth - 1, 1) + "\" height=\""
                    + integer(std::max(1, rowHeight - 1)) + "\" fill=\""
                    + heatColour(cell.peak, scaleTop, seats) + "\"/>\n";
            }
        }
        // The colour scale, idle to the seats owned (or the peak).
        const int scaleY = top + rowHeight * int(rows.size()) + 16;
        page += "<text x=\"" + integer(labelWidth - 6) + "\" y=\"" + integer(scaleY + 8)
            + "\" text-anchor=\"end\" dominant-baseline=\"middle\">scale</text>\n";
        const int swatches = 6;
        for (int i = 0; i < swatches; ++i) {
            // Six evenly spaced values by integer division: scaleTop 10 gives 0, 2, 4, 6, 8 and
            // 10. Passing seats 0 keeps every swatch blue.
            const int value = scaleTop * i / (swatches - 1);
            const int x = labelWidth + i * 70;
            page += "<rect x=\"" + integer(x) + "\" y=\"" + integer(scaleY) + "\" width=\"24\""
                + " height=\"16\" fill=\"" + heatColour(value, scaleTop, 0) + "\" stroke=\"#888\"/>"
                + "<text x=\"" + integer(x + 28) + "\" y=\"" + integer(scaleY + 8)
                + "\" dominant-baseline=\"middle\">" + integer(value) + "</text>\n";
        }
        if (seats > 0) {
            // The vermillion swatch follows the six blue ones, at 90 + 6 * 70.
            const int x = labelWidth + swatches * 70;
            page += "<rect x=\"" + integer(x) + "\" y=\"" + integer(scaleY)
                + "\" width=\"24\" height=\"16\" fill=\"" + beyondColour + "\" stroke=\"#888\"/>"
                + "<text x=\"" + integer(x + 28) + "\" y=\"" + integer(scaleY + 8)
                + "\" dominant-baseline=\"middle\">above " + integer(seats) + "</text>\n";
        }
        page += "<text x=\"" + integer(labelWidth) + "\" y=\"" + integer(scaleY + 34)
            + "\">blank: an hour outside the range, or skipped by the clocks</text>\n";
        page += "</svg>\n";
        std::vector<std::string> headers {byDate ? "Date" : "Weekday"};
        for (int h = 0; h < 24; ++h)
            headers.push_back((h < 10 ? "0" : "") + integer(h));
        // The heat class makes the table compact. It counts as long past seven rows, so a weekday
        // table always prints.
        page += tableOpen("heatmap", "Peak active users per clock hour", headers, rows.size() > 7,
                          "heat");
        for (const HeatmapReport::Row &row : rows) {
            std::vector<std::string> cells {row.label};
            for (const HeatmapReport::Cell &cell : row.cells)
                cells.push_back(HeatmapReport::cellText(cell, false));
            tableRow(page, cells);
        }
        page += tableClose;
        page += "</div>\n</section>\n";
    }

    // The clients with the most seat-hours.
    {
        // The table and chart both show the first 20 of the ranked rows.
        std::vector<ClientUse::Client> top20 = ranked.rows();
        if (top20.size() > 20)
            top20.resize(20);
        const int barHeight = 18;
        const int labelWidth = 200;
        // Room for at least one bar, so an empty list still gives a box.
        const int height = top + barHeight * std::max<int>(1, int(top20.size())) + 16;
        // The first row's seat-seconds scale every bar. It is at least 1, so the division below
        // never divides by zero.
        const std::int64_t most
            = top20.empty() ? 1 : std::max<std::int64_t>(1, top20.front().seatSeconds);
        page += "<section id=\"clients-section\">\n<h2>Clients with the most seat-hours</h2>\n"
                "<div class=\"figure\">\n";
        openChart(page, "chart-clients", height, "Seat-hours of the clients that used the most");
        // 720 - 200 - 16 - 80 = 424 pixels of bar, keeping 80 for the hours label after it.
        const double barSpace = chartWidth - labelWidth - right - 80;
        for (std::size_t i = 0; i < top20.size(); ++i) {
            const int y = top + barHeight * int(i);
            std::string title;
            // A name over 26 characters is cut, and the whole name goes in an SVG title element so
            // it shows as a tooltip.
            std::string label = shortName(top20[i].name, 26, title);
            if (!title.empty())
                label += "<title>" + title + "</title>";
            const double width = barSpace * double(top20[i].seatSeconds) / double(most);
            page += "<text x=\"" + integer(labelWidth - 6) + "\" y=\""
                + number(y + barHeight / 2.0, 1)
                + "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + label + "</text>"
                + "<rect x=\"" + integer(labelWidth) + "\" y=\"" + integer(y + 2) + "\" width=\""
                + number(std::max(0.5, width), 1) + "\" height=\"" + integer(barHeight - 4)
                + "\" fill=\"" + useColour + "\"/><text x=\"" + number(labelWidth + width + 6, 1)
                + "\" y=\"" + number(y + barHeight / 2.0, 1) + "\" dominant-baseline=\"middle\">"
                + ReportFormat::hours(top20[i].seatSeconds) + "</text>\n";
        }
        page += "<text x=\"" + integer(labelWidth) + "\" y=\"16\">seat-hours</text>\n</svg>\n";
        page += tableOpen(
            "clients", "Most seat-hours first",
            {"Client", "Peak", "First at peak", "Seat-hours", "First seen", "Last seen"}, false);
        for (const ClientUse::Client &client : top20)
            tableRow(page,
                     {client.name, integer(client.peak), moment(client.peakAt),
                      ReportFormat::hours(client.seatSeconds), moment(client.firstSeen),
                      moment(client.lastSeen)});
        page += tableClose;
        page += "</div>\n</section>\n";
    }
    // The long tables are hidden in print, so only the printed page shows this note.
    page += "<p class=\"print-only note\">The longer tables of numbers are in the page on "
            "screen.</p>\n</body>\n</html>\n";
    // Nothing is written before this single write of the whole page.
    return ReportFormat::write(out, page) && std::fflush(out) == 0;
}
