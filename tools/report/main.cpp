#include "clientsreport.h"
#include "clientuse.h"
#include "peaksreport.h"
#include "reportformat.h"
#include "reportrange.h"
#include "seriesreport.h"
#include "totaluse.h"
#include "usagemodel.h"
#include "usagereport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>

namespace {

int usageError(const QString &message)
{
    std::fprintf(stderr, "quillrun-report: %s\nTry 'quillrun-report --help'.\n",
                 qPrintable(message));
    return 2;
}

// YYYY-MM-DD[THH:MM[:SS]] as local wall-clock time, read by the model's own
// rule: the earlier instant in the hour repeated when daylight saving ends,
// standard time in the hour skipped when it starts. Qt's local conversion
// would answer the repeated hour from whatever conversion ran before.
bool parseMoment(const QString &text, time_t &result)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:T(\\d{2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return false;
    char reading[32];
    std::snprintf(reading, sizeof reading, "%04d-%02d-%02d %02d:%02d:%02d", date.year(),
                  date.month(), date.day(), time.hour(), time.minute(), time.second());
    result = UsageModel::parseTime(reading, "%Y-%m-%d %H:%M:%S");
    return true;
}

// The argument as the process received it. QCoreApplication decodes each
// argument; a name that is not valid UTF-8 comes back with replacement
// characters, which name another file or none. Only a file name can decode
// to the positional argument: option values that are not valid text are
// refused before this is asked.
std::string argumentBytes(int argc, char *argv[], const QString &decoded)
{
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == decoded)
            return argv[i];
    }
    return QFile::encodeName(decoded).toStdString();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillrun-report"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Answers questions about a licence server log. Moments are local time, written\n"
        "YYYY-MM-DD HH:MM:SS. Every report covers --from..--to clipped to the log's first\n"
        "and last readable moment, and starts from the state in force at its start.\n"
        "Lines whose date could not be read belong to no moment: they are only counted\n"
        "in the summary.\n"
        "\n"
        "Reports (one at a time; the summary when none is given):\n"
        "  summary      first and last moment, snapshots, lines with an unreadable date,\n"
        "               peak of active users, clients seen and the highest own peaks;\n"
        "               with --seats N also the time at or above N seats and how many\n"
        "               times the total reached N.\n"
        "  --peaks P    one row per hour, day, week (from Monday) or month, quiet ones\n"
        "               included. CSV: period_start,peak,peak_at,clients\n"
        "  --clients    one row per client, most seat-hours first.\n"
        "               CSV: client,peak,peak_at,seat_hours,first_seen,last_seen\n"
        "  --series     the total in force: the start, then one row per snapshot.\n"
        "               CSV: time,epoch,total\n"
        "  --snapshots  every snapshot as <epoch>\\t<total>\\t<client>=<count>;...\n"
        "\n"
        "Text output is an aligned table; --csv writes RFC 4180 CSV (CR LF line ends,\n"
        "fields quoted where needed, client identifiers as their bytes) and nothing else.\n"
        "Exit status: 0 done, 1 LOG unreadable or without any server event, 2 bad usage."));
    // Our own help option: the stock one lists --help-all, which only
    // QCommandLineParser::process would answer.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays this help."));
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
    const QCommandLineOption csvOption(
        QStringLiteral("csv"), QStringLiteral("Write --peaks, --clients or --series as CSV."));
    const QCommandLineOption seatsOption(
        QStringLiteral("seats"),
        QStringLiteral("Summary: time at or above N seats and how many times N was reached."),
        QStringLiteral("N"));
    const QCommandLineOption fromOption(
        QStringLiteral("from"),
        QStringLiteral("Start of the range, local YYYY-MM-DD[THH:MM[:SS]] (missing parts are "
                       "zero; a reading in a repeated hour is its first pass)."),
        QStringLiteral("WHEN"));
    const QCommandLineOption toOption(
        QStringLiteral("to"),
        QStringLiteral("End of the range, inclusive, in the same form as --from."),
        QStringLiteral("WHEN"));
    parser.addOptions({helpOption, snapshotsOption, peaksOption, clientsOption, seriesOption,
                       csvOption, seatsOption, fromOption, toOption});
    parser.addPositionalArgument(QStringLiteral("LOG"), QStringLiteral("The log file to read."));

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no LOG given"));
    if (positional.size() > 1)
        return usageError(QStringLiteral("one LOG only, got %1").arg(positional.size()));

    const int modes = int(parser.isSet(snapshotsOption)) + int(parser.isSet(peaksOption))
        + int(parser.isSet(clientsOption)) + int(parser.isSet(seriesOption));
    if (modes > 1)
        return usageError(QStringLiteral("--snapshots, --peaks, --clients and --series go alone"));
    const bool csv = parser.isSet(csvOption);
    if (csv && (modes == 0 || parser.isSet(snapshotsOption)))
        return usageError(QStringLiteral("--csv goes with --peaks, --clients or --series"));
    PeriodCalendar::Unit unit = PeriodCalendar::Day;
    if (parser.isSet(peaksOption) && !PeriodCalendar::unitFromName(parser.value(peaksOption), unit))
        return usageError(QStringLiteral("--peaks wants hour, day, week or month, got '%1'")
                              .arg(parser.value(peaksOption)));
    int seats = 0;
    if (parser.isSet(seatsOption)) {
        if (modes > 0)
            return usageError(QStringLiteral("--seats belongs to the summary"));
        bool ok = false;
        seats = parser.value(seatsOption).toInt(&ok);
        if (!ok || seats < 1)
            return usageError(QStringLiteral("--seats wants a whole number of 1 or more"));
    }

    time_t from = std::numeric_limits<time_t>::min();
    time_t to = std::numeric_limits<time_t>::max();
    if (parser.isSet(fromOption) && !parseMoment(parser.value(fromOption), from))
        return usageError(QStringLiteral("--from wants YYYY-MM-DD[THH:MM[:SS]], got '%1'")
                              .arg(parser.value(fromOption)));
    if (parser.isSet(toOption) && !parseMoment(parser.value(toOption), to))
        return usageError(QStringLiteral("--to wants YYYY-MM-DD[THH:MM[:SS]], got '%1'")
                              .arg(parser.value(toOption)));
    if (from > to)
        return usageError(QStringLiteral("--from lies after --to"));

    // Built empty: the default constructor would read the log of the working
    // directory and report on standard output when there is none.
    auto model = std::make_unique<UsageModel>(UsageModel::Empty {});
    const std::string log = argumentBytes(argc, argv, positional.constFirst());
    model->load(log);
    // The model reports an unreadable log itself; it shows here only as a
    // path that was not taken. The empty name is never taken, though the
    // model starts with it.
    if (log.empty() || model->path() != log)
        return 1;
    constexpr time_t lowest = std::numeric_limits<time_t>::min();
    constexpr time_t highest = std::numeric_limits<time_t>::max();
    if (model->unreadableDateLines() == 0 && !model->walk(lowest, highest).next()) {
        std::fprintf(stderr, "quillrun-report: %s holds no server event\n",
                     ReportFormat::printable(log).c_str());
        return 1;
    }

    bool written = true;
    const ReportRange range(*model, from, to);
    if (parser.isSet(snapshotsOption)) {
        written = UsageReport(*model, from, to).writeSnapshots(stdout);
    } else if (modes == 0) {
        written = UsageReport(*model, from, to).writeSummary(stdout, 10, seats);
    } else if (range.isEmpty()) {
        if (!csv) {
            std::fputs("No readable moment in the range.\n", stdout);
        } else {
            const char *header = parser.isSet(peaksOption) ? "period_start,peak,peak_at,clients"
                : parser.isSet(clientsOption)
                ? "client,peak,peak_at,seat_hours,first_seen,last_seen"
                : "time,epoch,total";
            written = std::fprintf(stdout, "%s%s", header, ReportFormat::csvLineEnd) > 0;
        }
    } else if (parser.isSet(peaksOption)) {
        // Text columns are as wide as the highest total, found by a first walk.
        TotalUse totals;
        if (!csv)
            range.run({&totals});
        PeaksReport peaks(unit, stdout, csv ? PeaksReport::Csv : PeaksReport::Text, totals.peak());
        range.run({&peaks});
        written = peaks.finish();
    } else if (parser.isSet(clientsOption)) {
        ClientUse use;
        range.run({&use});
        const ClientsReport clients(use);
        written = csv ? clients.writeCsv(stdout) : clients.writeText(stdout);
    } else {
        // Text columns are as wide as the highest total, found by a first walk.
        TotalUse totals;
        if (!csv)
            range.run({&totals});
        SeriesReport series(stdout, csv ? SeriesReport::Csv : SeriesReport::Text, totals.peak());
        range.run({&series});
        written = series.finish();
    }
    if (!written || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "quillrun-report: cannot write the output\n");
        return 1;
    }
    return 0;
}
