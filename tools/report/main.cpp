/*
 * Command-line front end that answers one question about a licence server log set and writes the
 * answer to standard output. main checks every option and their combinations first, returning a
 * usage error before any log is opened; then it opens all LOGs as one stream through LogSetBuffer
 * and parses them once into a UsageModel, with a Tallies fan-out letting LineCensus and, for
 * --sessions, SessionsReport see every line of that single read. After a read fault or a log
 * without server events ends the run, it builds a ReportRange over --from..--to and hands it to
 * exactly one writer. A JSON table is first written as raw CSV into memory and then converted.
 */
#include "clientsreport.h"
#include "clientuse.h"
#include "groupuse.h"
#include "heatmapreport.h"
#include "htmlreport.h"
#include "jsonformat.h"
#include "linecensus.h"
#include "logorder.h"
#include "logsetbuffer.h"
#include "momentformatter.h"
#include "momentreader.h"
#include "parallellogreader.h"
#include "peaksreport.h"
#include "perioduse.h"
#include "reportformat.h"
#include "reportrange.h"
#include "seatdistribution.h"
#include "seriesreport.h"
#include "sessionsreport.h"
#include "timezoneoption.h"
#include "toolmessages.h"
#include "totaluse.h"
#include "usagemodel.h"
#include "usagereport.h"
#include "utilizationreport.h"
#include "workinghours.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <istream>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

// Every message to standard error goes through this object, and main returns its usageError result
// directly, so the status of bad usage comes from one place.
const ToolMessages messages("quillrun-report");

// The argument as the process received it. QCoreApplication decodes each
// argument; a name that is not valid UTF-8 comes back with replacement
// characters, which name another file or none. Only a file name can decode
// to the positional argument: option values that are not valid text are
// refused before this is asked.
std::string argumentBytes(int argc, char *argv[], const QString &decoded)
{
    // Starts at 1 so the program's own name is never taken for a LOG; the first argument whose
    // local decoding equals the decoded name is returned byte for byte, so a file whose name is
    // not valid UTF-8 is still opened under its real name.
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == decoded)
            return argv[i];
    }
    // Reached when no argument decodes to the name: the decoded text is encoded back in the file
    // name encoding, which is right whenever the name was valid text.
    return QFile::encodeName(decoded).toStdString();
}

// Tells each of several tallies of every line the model reads.
class Tallies : public LineTally
{
public:
    // Pointers only, not owned: each tally must outlive the parse, and main detaches this object
    // from the model as soon as parsing is over.
    std::vector<LineTally *> all;

    // Each tally sees the line in the order of all, the census first and the sessions after it
    // when --sessions is given.
    void line(const char *begin, const char *end, const LogLine *read) override
    {
        for (LineTally *tally : all)
            tally->line(begin, end, read);
    }
    // Lines the model skips reach every tally too, so the census counts lines of the whole log and
    // not only those the model used.
    void skippedLine(const char *begin, const char *end) override
    {
        for (LineTally *tally : all)
            tally->skippedLine(begin, end);
    }
};

} // namespace

// Every check that can fail on the command line alone comes before the logs are opened, so a usage
// error never waits on reading a large log set.
int main(int argc, char *argv[])
{
    // Must exist before QCoreApplication::arguments() is asked, which the parser reads below.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillrun-report"));

    // The description below is the whole help text printed for -h; the option descriptions are the
    // short lines QCommandLineParser lists under it.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Answers questions about a licence server log. Several LOGs are read as one log,\n"
        "as if concatenated, in the order of the first readable moment of each (each\n"
        "is read up to its first line with a readable date; files without one come\n"
        "last), so that server.log* reads a rotated set oldest first; a note on\n"
        "standard error says when that differs from the order given, and --keep-order\n"
        "keeps the order given. Names ending in .gz are decompressed. - reads standard\n"
        "input; it and any pipe are read once, as they come, on one thread. A file that\n"
        "shrinks or is replaced while it is read is an error (status 1).\n"
        "\n"
        "Moments are local time (or that of --tz), written YYYY-MM-DD HH:MM:SS. --from\n"
        "and --to take YYYY-MM-DD[THH:MM[:SS]], 'YYYY-MM-DD HH:MM[:SS]' or @SECONDS since\n"
        "the epoch; missing clock parts are zero, except that a date alone in --to means\n"
        "the end of that day (23:59:59, included). A reading in an hour repeated when\n"
        "the clocks go back is its first pass; one with its offset from UTC, as --iso\n"
        "writes it (2025-11-02T01:30:00-05:00), names either. Every report covers\n"
        "--from..--to clipped to the log's first and last readable moment, and starts\n"
        "from the state in force at its start: after the snapshot of that second, when\n"
        "there is one.\n"
        "\n"
        "The log is read as the viewer reads it. A line whose date cannot be read still\n"
        "opens or closes its logon (a garbled logoff closes its seat) at the moment of\n"
        "the last line before it that has one; the summary counts such lines. A date\n"
        "off the calendar (02/30/2024) or with a short year (03/01/24) cannot be read.\n"
        "A reading in the hour repeated when the clocks go back is the pass nearer to\n"
        "the line before it (the first pass when no line before has a moment). Lines\n"
        "that are neither blank nor a counted event (a server start, logon or logoff in\n"
        "the server's wording) are counted as not understood; when they are more than\n"
        "1 % of the range's lines, a warning on standard error names the first. The\n"
        "summary counts them by their text (the event piece of the line, else the\n"
        "whole line), most lines first: the five most frequent in text, all in JSON\n"
        "(not_understood_texts).\n"
        "\n"
        "Reports (one at a time; the summary when none is given):\n"
        "  summary      first and last moment, snapshots, lines with an unreadable date,\n"
        "               lines not understood, peak of active users, clients seen and the\n"
        "               highest own peaks, the mean and the percentiles of active\n"
        "               users; with --seats N also the time at or above N seats and\n"
        "               how many times the total reached N.\n"
        "  --peaks P    one row per hour, day, week (from Monday) or month, quiet ones\n"
        "               included; an hour is the local clock hour, shorter or longer\n"
        "               where the clocks change. CSV: period_start,peak,peak_at,clients\n"
        "               and with --seats N also hours_at_or_above,times_reached.\n"
        "  --clients    one row per client, most seat-hours first.\n"
        "               CSV: client,peak,peak_at,seat_hours,first_seen,last_seen\n"
        "  --clients --by-group --groups FILE\n"
        "               one row per group of clients named in FILE (CSV lines\n"
        "               client,group; clients not in it form the group \"other\"), most\n"
        "               seat-hours first: the group's own peak, seat-hours and share of\n"
        "               all seat-hours. CSV: group,peak,peak_at,seat_hours,share\n"
        "  --series     the total in force: the start, then one row per snapshot.\n"
        "               CSV: time,epoch,total\n"
        "  --sessions   one row per logon held in the range, in the order of the lines\n"
        "               that opened them: client, start, end, seconds and how it ended\n"
        "               (logoff, server start, or still open, its end then the log's last\n"
        "               readable moment). A logoff closes the oldest logon its client\n"
        "               holds open; one of a client that holds none closes nothing.\n"
        "               CSV: client,start,end,seconds,ended\n"
        "  --max-session HOURS\n"
        "               closes every logon when it is HOURS old, in every report, as a\n"
        "               logoff then (--sessions says \"session limit\"); the summary\n"
        "               says how many logons of the whole log it closed.\n"
        "  --utilization\n"
        "               one row per number of seats k from 1 to the peak: how long at\n"
        "               least k were in use, as hours and as a share of the range, and\n"
        "               how many times the total reached k; with --seats N the rows\n"
        "               above N are marked (someone would have been refused).\n"
        "               CSV: seats,hours_at_or_above,share,times_reached\n"
        "  --percentiles\n"
        "               the seats not exceeded 50, 90, 95, 99 and 99.9 % of the range's\n"
        "               time: the smallest k with the total at most k for at least that\n"
        "               share of its seconds. CSV: percentile,seats\n"
        "  --heatmap L  the peak (with --mean the mean) of active users per local clock\n"
        "               hour (as --peaks hour has them): L day gives a row per date, L\n"
        "               week a row per weekday, Monday first, over the whole range.\n"
        "               CSV: date,h00,...,h23 (weekday,h00,...,h23); an hour a row\n"
        "               lacks is empty, a mean has two decimals.\n"
        "  --html FILE  one self-contained page (- for standard output) to open offline,\n"
        "               mail and print: the summary with the percentiles, use over the\n"
        "               range, the utilisation, the hour heatmap and the clients with\n"
        "               the most seat-hours, each chart with its numbers as a table;\n"
        "               --seats N draws the seats owned.\n"
        "  --snapshots  every snapshot as <epoch>\\t<total>\\t<client>=<count>;...\n"
        "               (<epoch>: seconds since 1970-01-01 UTC; -1 for lines whose date\n"
        "               could not be read before any line with a readable one)\n"
        "\n"
        "Working hours: --hours START-END (H:MM-H:MM, END up to 24:00) and --days DAYS\n"
        "(mon..sun as a range or comma list: mon-fri, sat,sun, mon-wed,fri), alone or\n"
        "together, count only the seconds whose local clock time lies in [START, END)\n"
        "on those weekdays. They apply to the summary (a line \"Counted\" gives them and\n"
        "the hours counted), --peaks (the periods keep their calendar, each row counts\n"
        "its seconds inside the hours; a row without one shows 0), --clients,\n"
        "--utilization and --percentiles; --series, --sessions, --snapshots, --heatmap\n"
        "and --html refuse them. The peak is the highest total at a counted second,\n"
        "first reached at the first such second; shares, means and percentiles are of\n"
        "the counted seconds; a window that opens with the total at N or more counts as\n"
        "reaching N. The hours are clock hours: where the clocks go forward the skipped\n"
        "times lie in no window, where they go back a repeated time inside the hours\n"
        "counts at both passes.\n"
        "\n"
        "Text output is an aligned table; --csv writes RFC 4180 CSV (CR LF line ends,\n"
        "fields quoted where needed, names as below, except that one starting with =,\n"
        "+, - or @ gets a leading ' so that a spreadsheet does not run it as a formula;\n"
        "--csv-raw leaves it as it stands) and nothing else.\n"
        "--json writes the summary as one object and a table as an array of objects,\n"
        "its CSV columns as keys (text as strings, figures as numbers, an empty cell\n"
        "as null). --iso writes every moment as ISO 8601 with its offset from UTC\n"
        "(2021-11-07T01:30:00-04:00), never ambiguous in a repeated hour.\n"
        "Names (clients, groups, files, texts of the log) are written alike in text,\n"
        "CSV, JSON and the page, always as valid UTF-8: a byte that is not part of\n"
        "valid UTF-8, and a control byte, as \\xHH (\\xe9); a character that is invisible\n"
        "or turns the direction of the text (U+200B-U+200F, U+202A-U+202E, U+2060-U+2069\n"
        "and the like) as \\uHHHH (\\u202e); a backslash as itself (DOMAIN\\user), doubled\n"
        "only where what follows would read as one of these escapes, so that two\n"
        "names never look alike. Text tables and the page cut a name beyond 40\n"
        "characters short with \"…\" (the page shows the whole in a tooltip); CSV\n"
        "and JSON keep it whole. Every figure is rounded once, from its exact value,\n"
        "half away from zero (a mean of 2.295 is 2.30).\n"
        "\n"
        "Messages go to standard error. A range that misses the log (--from after its\n"
        "last readable moment, or --to before its first) gives the empty report (a\n"
        "CSV header, [] in JSON, a summary without figures) and a warning naming the\n"
        "log's first and last readable moments; the exit status is still 0.\n"
        "Exit status: 0 done (an empty range included); 1 a LOG that cannot be opened\n"
        "or read or that shrinks or is replaced while it is read, no server event in\n"
        "any LOG, or output that cannot be written (the --html FILE that cannot be\n"
        "created or written included); 2 bad usage (an unknown option or --tz zone,\n"
        "an unreadable --groups FILE included)."));
    // Our own help option: the stock one lists --help-all, which only
    // QCommandLineParser::process would answer.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays this help."));
    // Handled by hand, like the help option, because parse is used rather than process, which
    // would answer these options and exit on its own.
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Displays version information."));
    // The --tz option and its value name come from TimeZoneOption, which also applies the zone
    // before any moment is read.
    const QCommandLineOption zoneOption = TimeZoneOption::option();
    const QCommandLineOption snapshotsOption(
        QStringLiteral("snapshots"), QStringLiteral("Print every snapshot, one line each."));
    const QCommandLineOption peaksOption(
        QStringLiteral("peaks"),
        QStringLiteral("Peak of active users and clients per period: hour, day, week or month."),
        QStringLiteral("PERIOD"));
    const QCommandLineOption clientsOption(
        QStringLiteral("clients"),
        QStringLiteral("Per client: own peak, seat-hours, first and last moment held."));
    const QCommandLineOption seriesOption(
        QStringLiteral("series"), QStringLiteral("The total of active users as steps over time."));
    const QCommandLineOption sessionsOption(
        QStringLiteral("sessions"),
        QStringLiteral("One row per logon: client, start, end, seconds and how it ended."));
    const QCommandLineOption maxSessionOption(
        QStringLiteral("max-session"),
        QStringLiteral("Close every logon when it is HOURS old, in every report (a crashed "
                       "client's logon holds its seat until the next server start)."),
        QStringLiteral("HOURS"));
    const QCommandLineOption groupsOption(
        QStringLiteral("groups"),
        QStringLiteral("CSV of client,group lines naming each client's group, for --by-group."),
        QStringLiteral("FILE"));
    const QCommandLineOption byGroupOption(
        QStringLiteral("by-group"),
        QStringLiteral("--clients: one row per group of --groups (clients not in the file "
                       "form the group \"other\"): peak, seat-hours and share."));
    const QCommandLineOption utilizationOption(
        QStringLiteral("utilization"),
        QStringLiteral("Per number of seats: time at or above it, share and times reached."));
    const QCommandLineOption percentilesOption(
        QStringLiteral("percentiles"),
        QStringLiteral("Seats not exceeded 50, 90, 95, 99 and 99.9 % of the time."));
    const QCommandLineOption heatmapOption(
        QStringLiteral("heatmap"),
        QStringLiteral("Peak active users per clock hour against date (day) or weekday (week)."),
        QStringLiteral("LAYOUT"));
    const QCommandLineOption htmlOption(
        QStringLiteral("html"),
        QStringLiteral("Write a page with charts and tables to FILE (- for standard output)."),
        QStringLiteral("FILE"));
    const QCommandLineOption meanOption(
        QStringLiteral("mean"), QStringLiteral("--heatmap: the mean of each hour, not its peak."));
    const QCommandLineOption csvOption(
        QStringLiteral("csv"),
        QStringLiteral(
            "Write --peaks, --clients, --series, --sessions, --utilization, --percentiles or "
            "--heatmap as CSV."));
    const QCommandLineOption csvRawOption(
        QStringLiteral("csv-raw"),
        QStringLiteral("As --csv, but a client starting with =, +, - or @ is written as it "
                       "stands, without the ' that keeps a spreadsheet from running it."));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("Write the summary as a JSON object, a table mode as a JSON array of "
                       "objects (the CSV columns as keys)."));
    const QCommandLineOption isoOption(
        QStringLiteral("iso"),
        QStringLiteral("Write every moment as ISO 8601 with its offset from UTC "
                       "(2021-11-07T01:30:00-04:00)."));
    const QCommandLineOption hoursOption(
        QStringLiteral("hours"),
        QStringLiteral("Count only the seconds whose local clock time lies in START-END "
                       "(08:00-18:00; END may be 24:00), in the summary, --peaks, --clients, "
                       "--utilization and --percentiles."),
        QStringLiteral("START-END"));
    const QCommandLineOption daysOption(
        QStringLiteral("days"),
        QStringLiteral("Count only the seconds of these local weekdays (mon-fri, sat,sun, "
                       "mon-wed,fri), as --hours does."),
        QStringLiteral("DAYS"));
    const QCommandLineOption keepOrderOption(
        QStringLiteral("keep-order"),
        QStringLiteral("Read the LOGs in the order given, not in that of their first moments."));
    const QCommandLineOption seatsOption(
        QStringLiteral("seats"),
        QStringLiteral("Summary and --peaks: time at or above N seats and how many times N "
                       "was reached (per period with --peaks); --utilization: mark the rows "
                       "above N."),
        QStringLiteral("N"));
    const QCommandLineOption threadsOption(
        QStringLiteral("threads"),
        QStringLiteral("Read the LOGs on at most N threads (default: one per core; 1 reads "
                       "line by line)."),
        QStringLiteral("N"));
    const QCommandLineOption fromOption(
        QStringLiteral("from"),
        QStringLiteral("Start of the range: YYYY-MM-DD[THH:MM[:SS]], 'YYYY-MM-DD HH:MM[:SS]' "
                       "or @SECONDS (missing parts are zero; a reading in a repeated hour is "
                       "its first pass unless an offset such as -05:00 follows the clock)."),
        QStringLiteral("WHEN"));
    const QCommandLineOption toOption(
        QStringLiteral("to"),
        QStringLiteral("End of the range, included, in the same forms as --from; a date alone "
                       "is the end of that day (23:59:59)."),
        QStringLiteral("WHEN"));
    // Every option must be registered here to be accepted: parse reports any other as unknown, and
    // that comes back as a usage error.
    parser.addOptions({helpOption,        versionOption,     zoneOption,      snapshotsOption,
                       peaksOption,       clientsOption,     seriesOption,    sessionsOption,
                       utilizationOption, percentilesOption, heatmapOption,   meanOption,
                       htmlOption,        csvOption,         csvRawOption,    jsonOption,
                       isoOption,         maxSessionOption,  keepOrderOption, seatsOption,
                       fromOption,        toOption,          groupsOption,    byGroupOption,
                       hoursOption,       daysOption,        threadsOption});
    // Several LOG names are taken; they are kept as given until argumentBytes turns each back into
    // the bytes the process received.
    parser.addPositionalArgument(
        QStringLiteral("LOG"),
        QStringLiteral("The log file to read; several are read as one log, oldest first."),
        QStringLiteral("LOG..."));

    // parse only checks the syntax; an unknown option or a missing option value becomes a usage
    // error with the parser's own text.
    if (!parser.parse(QCoreApplication::arguments()))
        return messages.usageError(parser.errorText());
    // Help goes to standard output with status 0, ahead of every other check, so -h works whatever
    // else the command line holds.
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        messages.writeVersion();
        return 0;
    }
    // Before any moment is read, on the command line or in the log.
    if (parser.isSet(zoneOption) && !TimeZoneOption::apply(parser.value(zoneOption)))
        return messages.usageError(QStringLiteral("--tz wants a time zone the system knows, such "
                                                  "as Europe/Berlin; got '%1'")
                                       .arg(parser.value(zoneOption)));
    // Without --tz, a TZ the system does not know is refused, so that no moment is read in a zone
    // other than the one named.
    if (!parser.isSet(zoneOption) && !TimeZoneOption::environmentKnown())
        return messages.usageError(
            QStringLiteral("TZ names a time zone the system does not know: '%1'; "
                           "set it to one such as Europe/Berlin, or give --tz")
                .arg(TimeZoneOption::environmentZone()));
    // A LOG is required even when only options are given; standard input must be named as "-".
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return messages.usageError(QStringLiteral("no LOG given"));

    // Counts the report modes given; --by-group, --mean, --max-session and the format options are
    // not modes. A count of 0 selects the summary, and every later check that tells the summary
    // apart from the other reports compares with 0.
    const int modes = int(parser.isSet(snapshotsOption)) + int(parser.isSet(peaksOption))
        + int(parser.isSet(clientsOption)) + int(parser.isSet(seriesOption))
        + int(parser.isSet(utilizationOption)) + int(parser.isSet(percentilesOption))
        + int(parser.isSet(heatmapOption)) + int(parser.isSet(htmlOption))
        + int(parser.isSet(sessionsOption));
    // One report per run, since each one writes its own form to standard output.
    if (modes > 1)
        return messages.usageError(
            QStringLiteral("--snapshots, --peaks, --clients, --series, --sessions, "
                           "--utilization, --percentiles, --heatmap and "
                           "--html go alone"));
    // --json is checked against the user's --csv and --csv-raw before csvRaw below is derived from
    // json.
    const bool json = parser.isSet(jsonOption);
    if (json && (parser.isSet(csvOption) || parser.isSet(csvRawOption)))
        return messages.usageError(QStringLiteral("--json and --csv go alone"));
    // The snapshot lines and the HTML page have one form only, so --json is refused with them.
    if (json && (parser.isSet(snapshotsOption) || parser.isSet(htmlOption)))
        return messages.usageError(QStringLiteral("--json goes with the summary, --peaks, "
                                                  "--clients, --series, --utilization, "
                                                  "--percentiles or --heatmap"));
    // --snapshots writes epochs and the page has its own moment format, so an ISO choice would
    // change nothing there.
    if (parser.isSet(isoOption) && (parser.isSet(snapshotsOption) || parser.isSet(htmlOption)))
        return messages.usageError(
            QStringLiteral("--iso goes with neither --snapshots nor --html"));
    // Set once, before any moment is formatted, in the warnings or the reports.
    MomentFormatter::setIso(parser.isSet(isoOption));
    // A table in JSON is written as CSV first, its bytes as they stand.
    const bool csvRaw = parser.isSet(csvRawOption) || json;
    // csv is true for --json as well: a JSON table is produced as CSV first. For example, --json
    // --clients gives csvRaw and csv true, writes the CSV into memory, and converts it at the end.
    const bool csv = parser.isSet(csvOption) || csvRaw;
    // Tests the options as typed, not the derived csv flag, so --json with the summary passes here
    // while --csv with the summary (modes == 0) is refused.
    if ((parser.isSet(csvOption) || parser.isSet(csvRawOption))
        && (modes == 0 || parser.isSet(snapshotsOption) || parser.isSet(htmlOption)))
        return messages.usageError(QStringLiteral(
            "--csv and --csv-raw go with --peaks, --clients, --series, --sessions, --utilization, "
            "--percentiles or --heatmap"));
    // The default unit is never used unless --peaks is set, since only PeaksReport takes unit.
    PeriodCalendar::Unit unit = PeriodCalendar::Day;
    if (parser.isSet(peaksOption) && !PeriodCalendar::unitFromName(parser.value(peaksOption), unit))
        return messages.usageError(
            QStringLiteral("--peaks wants hour, day, week or month, got '%1'")
                .arg(parser.value(peaksOption)));
    // As with unit, the default layout matters only when --heatmap is given; it also picks the CSV
    // header of an empty range.
    HeatmapReport::Layout layout = HeatmapReport::Days;
    if (parser.isSet(heatmapOption)
        && !HeatmapReport::layoutFromName(parser.value(heatmapOption).toStdString(), layout))
        return messages.usageError(QStringLiteral("--heatmap wants day or week, got '%1'")
                                       .arg(parser.value(heatmapOption)));
    // --mean only changes how the heatmap is written, so alone it would silently do nothing.
    if (parser.isSet(meanOption) && !parser.isSet(heatmapOption))
        return messages.usageError(QStringLiteral("--mean goes with --heatmap"));
    // 0 means no seat count was given; each report that takes seats receives it in that form.
    int seats = 0;
    if (parser.isSet(seatsOption)) {
        // modes > 0 with none of these three means a report that has no use for a seat count; the
        // summary (modes == 0) always accepts it.
        if (modes > 0 && !parser.isSet(peaksOption) && !parser.isSet(utilizationOption)
            && !parser.isSet(htmlOption))
            return messages.usageError(
                QStringLiteral("--seats goes with the summary, --peaks, --utilization or --html"));
        bool ok = false;
        // toInt fails on text that is not a whole number and on numbers beyond int, leaving ok
        // false, so such values get the same message as 0 or a negative number.
        seats = parser.value(seatsOption).toInt(&ok);
        if (!ok || seats < 1)
            return messages.usageError(QStringLiteral("--seats wants a whole number of 1 or more"));
    }

    // --by-group and --groups must come together, and only with --clients: one without the other
    // would either ignore the table or read it for nothing.
    if (parser.isSet(byGroupOption) != parser.isSet(groupsOption)
        || (parser.isSet(byGroupOption) && !parser.isSet(clientsOption)))
        return messages.usageError(QStringLiteral("--by-group goes with --clients and --groups"));
    // 0 stays when --threads is absent and is what threadsFor receives for both reading and
    // inflating.
    int threadOption = 0;
    if (parser.isSet(threadsOption)) {
        bool ok = false;
        threadOption = parser.value(threadsOption).toInt(&ok);
        if (!ok || threadOption < 1)
            return messages.usageError(
                QStringLiteral("--threads wants a whole number of 1 or more"));
    }
    // Filled from --groups only; with --by-group it maps client names to groups, and clients it
    // does not name are reported as "other".
    std::map<std::string, std::string> groupTable;
    if (parser.isSet(groupsOption)) {
        // encodeName turns the option back into the bytes of the file name, as argumentBytes does
        // for the LOGs.
        const std::string path = QFile::encodeName(parser.value(groupsOption)).toStdString();
        // An unopenable groups file exits with 2, as bad usage, not with the 1 of an unreadable
        // LOG, matching the exit statuses in the help text.
        std::FILE *table = std::fopen(path.c_str(), "rb");
        if (!table) {
            messages.error("could not open " + ReportFormat::printable(path) + ": "
                           + ToolMessages::reason(errno));
            return 2;
        }
        std::string problem;
        const bool read = GroupUse::readTable(table, groupTable, problem);
        // Closed whether or not the table was read, before the result is looked at.
        std::fclose(table);
        if (!read)
            return messages.usageError(QString::fromStdString(
                "--groups: " + ReportFormat::printable(path) + ": " + problem));
    }
    // Filled by --hours and --days; unless restricted is true it is never applied to the range or
    // passed to the summary.
    WorkingHours workingHours;
    // Either option alone restricts: --hours without --days counts those hours on every weekday,
    // and --days without --hours counts whole days.
    const bool restricted = parser.isSet(hoursOption) || parser.isSet(daysOption);
    // readHours refuses END not after START, so 18:00-08:00 is an error rather than a window
    // across midnight.
    if (parser.isSet(hoursOption)
        && !workingHours.readHours(parser.value(hoursOption).toStdString()))
        return messages.usageError(
            QStringLiteral("--hours wants START-END as H:MM-H:MM with START before END and END "
                           "at most 24:00, such as 08:00-18:00; got '%1'")
                .arg(parser.value(hoursOption)));
    // The day list is read into the same WorkingHours, so both limits hold at once when both are
    // given.
    if (parser.isSet(daysOption) && !workingHours.readDays(parser.value(daysOption).toStdString()))
        return messages.usageError(
            QStringLiteral("--days wants weekdays mon..sun as a range or a comma list, such as "
                           "mon-fri, sat,sun or mon-wed,fri; got '%1'")
                .arg(parser.value(daysOption)));
    // Those modes are about moments, logons or the clock hours themselves,
    // not about the seconds counted.
    if (restricted
        && (parser.isSet(snapshotsOption) || parser.isSet(seriesOption)
            || parser.isSet(sessionsOption) || parser.isSet(heatmapOption)
            || parser.isSet(htmlOption)))
        return messages.usageError(
            QStringLiteral("--hours and --days go with the summary, --peaks, --clients, "
                           "--utilization or --percentiles"));
    // 0 means no limit; it is passed as it stands to SessionsReport, the model and the summary.
    time_t maxSession = 0;
    if (parser.isSet(maxSessionOption)) {
        bool ok = false;
        const double hours = parser.value(maxSessionOption).toDouble(&ok);
        // !(hours > 0) also refuses NaN, which fails every comparison; the upper bound keeps hours
        // * 3600 within time_t.
        if (!ok || !(hours > 0) || hours > 1e6)
            return messages.usageError(QStringLiteral("--max-session wants a number of hours "
                                                      "above 0, such as 12 or 0.5"));
        // Rounded to whole seconds and at least 1: 0.5 gives 1800, and 0.0001 gives 0.36 + 0.5 =
        // 0.86, truncated to 0 and raised to 1.
        maxSession = std::max<time_t>(1, time_t(hours * 3600 + 0.5));
    }

    // Without --from or --to the range is the whole time_t span, which ReportRange then clips to
    // the log.
    time_t from = std::numeric_limits<time_t>::min();
    time_t to = std::numeric_limits<time_t>::max();
    // One Moment serves both options; from and to take its time before it is read again.
    MomentReader::Moment moment;
    if (parser.isSet(fromOption)) {
        if (!MomentReader::read(parser.value(fromOption), moment))
            return messages.usageError(QStringLiteral("--from wants %1, got '%2'")
                                           .arg(MomentReader::forms(), parser.value(fromOption)));
        // Read before any log moment, so TimeZoneOption::apply above has already chosen the zone
        // this is read in.
        from = moment.time;
    }
    bool toDayEnd = false;
    if (parser.isSet(toOption)) {
        if (!MomentReader::read(parser.value(toOption), moment))
            return messages.usageError(QStringLiteral("--to wants %1, got '%2'")
                                           .arg(MomentReader::forms(), parser.value(toOption)));
        // A date alone in --to becomes the last second of that day; toDayEnd tells the reports so,
        // for example to write the end as the date.
        to = moment.dateOnly ? MomentReader::endOfDay(moment.time) : moment.time;
        toDayEnd = moment.dateOnly;
    }
    // Equal ends are allowed: the range is then the single second named, since --to is included.
    if (from > to)
        return messages.usageError(QStringLiteral("--from lies after --to"));

    // The raw bytes of each LOG, as opened; they are made printable only where they are written.
    std::vector<std::string> logs;
    for (const QString &name : positional)
        logs.push_back(argumentBytes(argc, argv, name));
    // The order is only checked when there are several logs and --keep-order is absent; the note
    // on standard error appears only when the order actually changes.
    if (logs.size() > 1 && !parser.isSet(keepOrderOption)) {
        std::vector<std::string> ordered = LogOrder::ordered(logs);
        if (ordered != logs) {
            std::string names;
            for (const std::string &log : ordered)
                names += (names.empty() ? "" : ", ") + ReportFormat::printable(log);
            messages.error("reading the logs in the order of their first moments: " + names
                           + " (--keep-order reads them as given)");
            logs = std::move(ordered);
        }
    }
    // Joined from raw names; each place that writes logNames makes it printable itself.
    std::string logNames;
    for (const std::string &log : logs)
        logNames += (logNames.empty() ? "" : ", ") + log;
    // open tries every file before any byte is read, so a missing file in the middle of a rotated
    // set fails here, with status 1, before any output.
    LogSetBuffer files(logs);
    if (!files.open()) {
        messages.error("could not open " + ReportFormat::printable(files.failedPath()) + ": "
                       + files.failure());
        return 1;
    }
    // Told whether --from and --to were given, besides their values, since the defaults are the
    // ends of time_t.
    LineCensus census(from, to, parser.isSet(fromOption), parser.isSet(toOption));
    // Logons are followed in the same read, which is the only one a pipe
    // allows.
    SessionsReport sessions(maxSession);
    // Tallies is attached to the model before parse and holds pointers to the census and the
    // sessions, both of which outlive it in main.
    Tallies tallies;
    tallies.all.push_back(&census);
    // Sessions are followed only for --sessions; otherwise the object is never fed a line.
    if (parser.isSet(sessionsOption))
        tallies.all.push_back(&sessions);
    // Built empty: the default constructor would read the log of the working
    // directory and report on standard output when there is none.
    auto model = std::make_unique<UsageModel>(UsageModel::Empty {});
    // Must be set before parse so every line read reaches the census.
    model->setLineTally(&tallies);
    // The same limit as SessionsReport, so the model and --sessions close logons at the same
    // moments.
    model->setSessionLimit(maxSession);
    // Sized by what the files hold once inflated, not by their bytes on disk, since the model
    // stores what parsing yields.
    model->reserveFor(files.contentSize());
    // A pipe is read as it comes, on one thread.
    const int readThreads
        = files.hasStream() ? 1 : ParallelLogReader::threadsFor(threadOption, files.contentSize());
    // Must be set before parse, which is the call that uses it.
    model->setThreads(readThreads);
    // Not capped by the size on disk, a fraction of what compressed files hold.
    const int inflateThreads = ParallelLogReader::threadsFor(threadOption);
    files.setThreads(inflateThreads);
    {
        // The stream only borrows files and is destroyed at the end of the block, before files is
        // asked whether it failed.
        std::istream stream(&files);
        model->parse(stream);
    }
    // Read before the tally is detached; the summary reports it with the session limit.
    const std::size_t closedAtLimit = model->closedAtSessionLimit();
    // Detached so the model keeps no pointer to the tallies once the parse is done.
    model->setLineTally(nullptr);
    // Called only after the whole log has been read, so logons still open can be given their end.
    sessions.finish();
    // A read fault ends the stream as if the log ended, so the model can look complete; only
    // failed() tells a cut read from a full one, and it exits with status 1 before any report.
    if (files.failed()) {
        messages.error("could not read " + ReportFormat::printable(files.failedPath()) + ": "
                       + files.failure());
        return 1;
    }
    constexpr time_t lowest = std::numeric_limits<time_t>::min();
    constexpr time_t highest = std::numeric_limits<time_t>::max();
    // A walk over all of time with no first step and no line with an unreadable date means no
    // server event was recognised, which the help text treats as an error, status 1.
    if (model->unreadableDateLines() == 0 && !model->walk(lowest, highest).next()) {
        messages.error(ReportFormat::printable(logNames)
                       + (logs.size() == 1 ? " holds no server event" : " hold no server event"));
        return 1;
    }
    // More than one line in a hundred: a server whose wording changed, or
    // another file than its log.
    if (census.notUnderstood() * 100 > census.lines()) {
        // Where the first of them lies is looked up only now, in a read of
        // its own: rare, and cheaper than following every file boundary.
        std::size_t firstFile = 0;
        // Reached when notUnderstood * 100 exceeds lines: 3 of 200 gives 300 > 200 and a warning,
        // 2 of 200 gives 200 > 200 and none. firstLine starts as the number counted over the whole
        // set.
        std::uint64_t firstLine = census.firstLine();
        // The whole list stands for the file when the line cannot be placed in one file; a single
        // log is always named alone.
        std::string firstName = logs.size() == 1 ? logs[0] : logNames;
        // A second buffer opened from the start, read up to the census's first line only; the
        // model's buffer is already at its end.
        LogSetBuffer again(logs);
        again.setThreads(inflateThreads);
        // A pipe cannot be read again: the line is counted in the whole set.
        if (!files.hasStream() && again.open()
            && again.findLine(census.firstLine(), firstFile, firstLine))
            firstName = logs[firstFile];
        else
            firstLine = census.firstLine();
        // The same two counts the comparison above used, so the share written agrees with why the
        // warning appeared.
        const std::string share = ReportFormat::percent(
            {std::int64_t(census.notUnderstood()), std::int64_t(census.lines())});
        // Written to standard error only, before the report; the exit status stays 0 for this
        // warning.
        messages.error("warning: " + std::to_string(census.notUnderstood()) + " of "
                       + std::to_string(census.lines()) + " lines in the range (" + share
                       + ") are not understood; the first, line " + std::to_string(firstLine)
                       + " of " + ReportFormat::printable(firstName) + ": "
                       + ReportFormat::printable(census.firstText()));
    }

    // Set by each writer below; a failed write at any stage ends with status 1 at the end of main.
    bool written = true;
    // The range is clipped to the log's readable moments; an empty result gives the empty report
    // rather than an error.
    ReportRange range(*model, from, to, toDayEnd);
    // A mistyped year would otherwise give an empty report and no hint; the
    // output stays what an empty range gives, valid CSV and JSON included.
    if (range.isEmpty() && (parser.isSet(fromOption) || parser.isSet(toOption))) {
        // A second range over all of time tells a range that misses the log from a log with no
        // readable moment, which gets no warning.
        const ReportRange whole(*model, lowest, highest);
        if (!whole.isEmpty()) {
            // Shadows the outer Moment named moment inside this block only.
            MomentFormatter moment;
            messages.error("warning: the range misses the log, whose readable moments run from "
                           + moment(whole.start()) + " to " + moment(whole.end()));
        }
    }
    // Applied after the empty check, so the warning above is judged on the calendar range and not
    // on the counted hours.
    if (restricted)
        range.restrictTo(workingHours);
    // The page file is opened only after the log is read, so a target that cannot be created fails
    // with status 1 after parsing.
    if (parser.isSet(htmlOption)) {
        const QString target = parser.value(htmlOption);
        const std::string path = QFile::encodeName(target).toStdString();
        // "-" writes to standard output, which is not closed here; its errors surface at the final
        // fflush.
        std::FILE *page = target == QLatin1String("-") ? stdout : std::fopen(path.c_str(), "wb");
        if (!page) {
            messages.error("cannot write " + ReportFormat::printable(path) + ": "
                           + ToolMessages::reason(errno));
            return 1;
        }
        // Built from the model, from and to rather than from range; working hours never reach it,
        // since --html refuses them.
        HtmlReport html(*model, from, to);
        html.setLogName(logNames);
        html.setCensus(&census);
        html.setSeats(seats);
        html.setToDayEnd(toDayEnd);
        written = html.write(page);
        // A failing fclose counts as a failed write, since buffered bytes may not have reached the
        // file.
        if (page != stdout && std::fclose(page) != 0)
            written = false;
        // errno is read right after the failing call, so the reason given is that of the last
        // failed write or close.
        if (!written) {
            messages.error("cannot write " + ReportFormat::printable(path) + ": "
                           + ToolMessages::reason(errno));
            return 1;
        }
    } else if (parser.isSet(snapshotsOption)) {
        // Not given range, so working hours do not apply here; --snapshots refuses them above.
        written = UsageReport(*model, from, to).writeSnapshots(stdout);
    } else if (modes == 0) {
        // The summary is the report when no mode is given (modes == 0).
        UsageReport summary(*model, from, to);
        summary.setLogName(logNames);
        summary.setCensus(&census);
        summary.setToDayEnd(toDayEnd);
        // A log large enough to be read on several threads is walked on them.
        summary.setThreads(readThreads);
        // Only with a limit given, so the summary mentions closed logons just when --max-session
        // was used.
        if (maxSession > 0)
            summary.setSessionLimit(maxSession, closedAtLimit);
        if (restricted)
            summary.setWorkingHours(&workingHours);
        written = json ? summary.writeSummaryJson(stdout, 10, seats)
                       : summary.writeSummary(stdout, 10, seats);
    } else {
        // open_memstream fills tableBytes and tableSize at fflush and fclose; they are valid only
        // after out is closed below, and the buffer is freed with free.
        char *tableBytes = nullptr;
        std::size_t tableSize = 0;
        // For JSON the writers below print their CSV into memory; otherwise they write straight to
        // standard output.
        std::FILE *out = json ? open_memstream(&tableBytes, &tableSize) : stdout;
        if (!out) {
            messages.error(std::string("cannot keep the table: ") + ToolMessages::reason(errno));
            return 1;
        }
        // --sessions ignores whether range is empty: its rows come from the logons followed during
        // parse and are clipped to from..to here.
        if (parser.isSet(sessionsOption)) {
            sessions.restrictTo(from, to);
            written = csv ? sessions.writeCsv(out, csvRaw) : sessions.writeText(out);
        } else if (range.isEmpty()) {
            if (!csv) {
                std::fputs("No readable moment in the range.\n", out);
            } else {
                // The header choice must match what each writer below would print; --by-group is
                // tested before --clients because both are set together, and the last case is
                // --series, the only mode left.
                const std::string header = parser.isSet(peaksOption) ? PeaksReport::csvHeader(seats)
                    : parser.isSet(byGroupOption) ? "group,peak,peak_at,seat_hours,share"
                    : parser.isSet(clientsOption)
                    ? "client,peak,peak_at,seat_hours,first_seen,last_seen"
                    : parser.isSet(utilizationOption) ? UtilizationReport::csvHeader()
                    : parser.isSet(percentilesOption) ? UtilizationReport::percentilesCsvHeader()
                    : parser.isSet(heatmapOption)     ? HeatmapReport::csvHeader(layout)
                                                      : "time,epoch,total";
                // fprintf counts the bytes written; anything not above 0 is a failed write.
                written = std::fprintf(out, "%s%s", header.c_str(), ReportFormat::csvLineEnd) > 0;
            }
        } else if (parser.isSet(peaksOption)) {
            // Text columns are as wide as the highest total, found by a first walk.
            TotalUse totals;
            // Only text needs the peak, to size its columns; for CSV totals is never walked and
            // its peak is passed unread.
            if (!csv)
                range.run({&totals});
            PeaksReport peaks(unit, out, csv ? PeaksReport::Csv : PeaksReport::Text, totals.peak(),
                              seats);
            // The second walk writes the rows; finish reports whether every write succeeded.
            range.run({&peaks});
            written = peaks.finish();
        } else if (parser.isSet(utilizationOption) || parser.isSet(percentilesOption)) {
            // One distribution serves both --utilization and --percentiles, and the choice is made
            // only when writing.
            SeatDistribution distribution;
            range.run({&distribution});
            const UtilizationReport report(distribution);
            // Only the utilisation text marks rows above seats; the CSV and the percentiles ignore
            // it.
            if (parser.isSet(utilizationOption))
                written = csv ? report.writeCsv(out) : report.writeText(out, seats);
            else
                written = csv ? report.writePercentilesCsv(out) : report.writePercentilesText(out);
        } else if (parser.isSet(heatmapOption)) {
            // The heatmap is built from hourly periods, which is why its hours are the same local
            // clock hours as --peaks hour.
            PeriodUse hours(PeriodCalendar::Hour);
            range.run({&hours});
            const HeatmapReport heatmap(hours, layout);
            const bool mean = parser.isSet(meanOption);
            written = csv ? heatmap.writeCsv(out, mean) : heatmap.writeText(out, mean);
        } else if (parser.isSet(byGroupOption)) {
            // Tested before --clients, which is always set with --by-group; the other order would
            // never reach this branch.
            GroupUse use(groupTable);
            range.run({&use});
            written = csv ? use.writeCsv(out, csvRaw) : use.writeText(out);
        } else if (parser.isSet(clientsOption)) {
            // ClientUse gathers per-client figures during the walk, and ClientsReport orders and
            // writes them.
            ClientUse use;
            range.run({&use});
            const ClientsReport clients(use);
            written = csv ? clients.writeCsv(out, csvRaw) : clients.writeText(out);
        } else {
            // Text columns are as wide as the highest total, found by a first walk.
            TotalUse totals;
            // As for --peaks, a first walk finds the highest total only when text needs its width.
            if (!csv)
                range.run({&totals});
            // This last branch is reached only with --series, since every other table mode is
            // taken above.
            SeriesReport series(out, csv ? SeriesReport::Csv : SeriesReport::Text, totals.peak());
            range.run({&series});
            written = series.finish();
        }
        // Closing the memory stream makes tableBytes and tableSize final; the CSV is converted
        // only if every earlier write succeeded, and the buffer is freed in either case.
        if (json) {
            written = std::fclose(out) == 0 && written;
            std::string text;
            written = written && JsonFormat::appendTable(text, std::string(tableBytes, tableSize))
                && ReportFormat::write(stdout, text);
            std::free(tableBytes);
        }
    }
    // The final fflush catches write errors of buffered standard output that earlier calls did not
    // report, a full disk or a closed pipe for example.
    if (!written || std::fflush(stdout) != 0) {
        messages.error(std::string("cannot write the output: ") + ToolMessages::reason(errno));
        return 1;
    }
    // 0 also follows an empty range, as the help text says.
    return 0;
}
