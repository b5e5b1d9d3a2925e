/*
 * Parses and checks the options, opens the output, writes the simulated history up to --end in
 * large batches, and with --follow keeps writing lines as a scaled clock reaches them. Order
 * matters here: the time zone must be set before --end is read and before any line is formatted,
 * and busyFrom must be called before the follow loop. In the follow loop, elapsed monotonic time
 * multiplied by --speed is added to --end to give the simulated moment. Each line due by that
 * moment is written with its own write. The loop then sleeps until the next event is due, at most
 * a quarter second at a time, until SIGINT or SIGTERM sets the stop flag.
 */
#include "logsimulator.h"
#include "momentreader.h"
#include "timezoneoption.h"
#include "toolmessages.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Set only by the signal handler and read by the follow loop; volatile sig_atomic_t is the type a
// handler may write and the loop still see.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

const ToolMessages messages("quillrun-simlog");

// A write may take fewer bytes than asked, so this loops until all are out. EINTR is retried, and
// any other error returns false with errno left for writeFailed to report; because SIGPIPE is
// ignored, a closed pipe arrives here as EPIPE.
bool writeAll(int fd, const std::string &data)
{
    const char *p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Reads errno, so it must be called straight after the failing call; the returned 1 becomes the
// exit status.
int writeFailed(const QString &out)
{
    messages.error(QStringLiteral("cannot write %1: %2")
                       .arg(out, QString::fromStdString(ToolMessages::reason(errno))));
    return 1;
}

// A monotonic clock keeps the follow clock steady when the wall clock is set. The nanosecond
// difference may be negative, and the sum still comes out right: start 10.9 s, now 12.1 s gives 2
// + (-0.8) = 1.2.
double secondsSince(const timespec &start)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillrun-simlog"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a realistic licence server log: office-hours logons, sessions of minutes to\n"
        "hours, shared clients with several logons, a server start every few weeks and a\n"
        "little noise. The same options (and time zone) give the same bytes."));
    // Our own help option: the stock one lists --help-all, which only
    // QCommandLineParser::process would answer.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays this help."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Displays version information."));
    const QCommandLineOption zoneOption = TimeZoneOption::option(
        QStringLiteral("Read --end and write the log's moments in ZONE, an IANA name such as "
                       "Europe/Berlin (default: the process's TZ)."));
    const QCommandLineOption clientsOption(QStringLiteral("clients"),
                                           QStringLiteral("Number of clients (default 40)."),
                                           QStringLiteral("N"), QStringLiteral("40"));
    const QCommandLineOption daysOption(QStringLiteral("days"),
                                        QStringLiteral("Days of history (default 21)."),
                                        QStringLiteral("D"), QStringLiteral("21"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Random seed (default 1)."),
                                        QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption endOption(
        QStringLiteral("end"),
        QStringLiteral("Last moment of the history, local YYYY-MM-DD[THH:MM[:SS]], "
                       "'YYYY-MM-DD HH:MM[:SS]' or @SECONDS (default now)."),
        QStringLiteral("WHEN"));
    const QCommandLineOption outOption(QStringLiteral("out"),
                                       QStringLiteral("Log file to write (required; - for "
                                                      "standard output)."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption noiseOption(
        QStringLiteral("noise"),
        QStringLiteral("Percent of lines followed by a noise line, and of lines ending in CR LF "
                       "(default 1)."),
        QStringLiteral("PERCENT"), QStringLiteral("1"));
    const QCommandLineOption followOption(
        QStringLiteral("follow"),
        QStringLiteral("After the history, keep appending events as they happen until stopped "
                       "by SIGINT or SIGTERM."));
    const QCommandLineOption speedOption(
        QStringLiteral("speed"),
        QStringLiteral("Run the clock of --follow K times faster (default 1; 300 clients at "
                       "--speed 1000 give about 100 events a second in office hours)."),
        QStringLiteral("K"), QStringLiteral("1"));
    const QCommandLineOption busyOption(
        QStringLiteral("busy"),
        QStringLiteral("With --follow: from the end of the history on, clients log on K times as "
                       "often and stay K times shorter, as in the busiest hour of a working day "
                       "at any hour, while the clock stays the real one (for demos)."),
        QStringLiteral("K"), QStringLiteral("1"));
    parser.addOptions({helpOption, versionOption, zoneOption, clientsOption, daysOption, seedOption,
                       endOption, outOption, noiseOption, followOption, speedOption, busyOption});

    // parse rather than process, so errors go through usageError and help and version are answered
    // by the checks below.
    if (!parser.parse(QCoreApplication::arguments()))
        return messages.usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        messages.writeVersion();
        return 0;
    }
    // Before --end is read, and before any line is written.
    if (parser.isSet(zoneOption) && !TimeZoneOption::apply(parser.value(zoneOption)))
        return messages.usageError(QStringLiteral("--tz wants a time zone the system knows, such "
                                                  "as Europe/Berlin; got '%1'")
                                       .arg(parser.value(zoneOption)));
    // Without --tz the TZ variable is used, so it must name a zone the system knows, or every
    // moment would be read and written in a zone nobody asked for.
    if (!parser.isSet(zoneOption) && !TimeZoneOption::environmentKnown())
        return messages.usageError(
            QStringLiteral("TZ names a time zone the system does not know: '%1'; "
                           "set it to one such as Europe/Berlin, or give --tz")
                .arg(TimeZoneOption::environmentZone()));
    if (!parser.positionalArguments().isEmpty())
        return messages.usageError(QStringLiteral("unexpected argument '%1'")
                                       .arg(parser.positionalArguments().constFirst()));

    LogSimulator::Options options;
    bool ok = false;
    options.clients = parser.value(clientsOption).toInt(&ok);
    if (!ok || options.clients < 1 || options.clients > 50000)
        return messages.usageError(
            QStringLiteral("--clients wants a whole number from 1 to 50000"));
    options.days = parser.value(daysOption).toInt(&ok);
    if (!ok || options.days < 0 || options.days > 3660)
        return messages.usageError(QStringLiteral("--days wants a whole number from 0 to 3660"));
    options.seed = parser.value(seedOption).toULongLong(&ok);
    if (!ok)
        return messages.usageError(QStringLiteral("--seed wants a non-negative whole number"));
    const double noise = parser.value(noiseOption).toDouble(&ok);
    // The negated test also rejects a NaN, since every comparison with NaN is false; the same form
    // guards --speed and --busy.
    if (!ok || !(noise >= 0 && noise <= 50))
        return messages.usageError(QStringLiteral("--noise wants a percentage from 0 to 50"));
    // Percent to share: the default 1 becomes 0.01.
    options.noise = noise / 100.0;
    const double speed = parser.value(speedOption).toDouble(&ok);
    if (!ok || !(speed > 0 && speed <= 1e6))
        return messages.usageError(
            QStringLiteral("--speed wants a number above 0 and at most 1000000"));
    const double busy = parser.value(busyOption).toDouble(&ok);
    // A factor of 1 leaves the simulation unchanged, because busyAt only acts when the factor is
    // above 1.0.
    if (!ok || !(busy >= 1 && busy <= 1000))
        return messages.usageError(QStringLiteral("--busy wants a number from 1 to 1000"));
    // isSet tests presence, so even an explicit --busy 1 without --follow is refused.
    if (parser.isSet(busyOption) && !parser.isSet(followOption))
        return messages.usageError(QStringLiteral("--busy works with --follow only"));
    // Without --end, the history ends at the moment the tool starts; a given --end is read in the
    // zone set above.
    options.end = std::time(nullptr);
    MomentReader::Moment end;
    if (parser.isSet(endOption)) {
        if (!MomentReader::read(parser.value(endOption), end))
            return messages.usageError(QStringLiteral("--end wants %1").arg(MomentReader::forms()));
        options.end = end.time;
    }
    if (!parser.isSet(outOption) || parser.value(outOption).isEmpty())
        return messages.usageError(QStringLiteral("--out FILE is required"));

    const QString out = parser.value(outOption);
    // O_TRUNC empties an existing file, and O_APPEND then puts every write at the end, where a
    // follower expects new lines.
    const int fd = out == QLatin1String("-")
        ? STDOUT_FILENO
        : ::open(out.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
                 0644);
    if (fd < 0)
        return writeFailed(out);
    // Ignoring SIGPIPE turns a reader that goes away into a failed write, reported as usual,
    // rather than a silent exit.
    std::signal(SIGPIPE, SIG_IGN);

    LogSimulator simulator(options);
    std::string buffer;
    buffer.reserve(1 << 20);
    // Whole lines per write, so a reader never sees more than one partial line.
    while (simulator.nextLine(options.end, buffer)) {
        // nextLine appends whole lines, so every flush ends at a line end; the flush point sits
        // 256 bytes below the reserved 1 MiB.
        if (buffer.size() >= (1 << 20) - 256) {
            if (!writeAll(fd, buffer))
                return writeFailed(out);
            buffer.clear();
        }
    }
    // Writes the last partial batch; an empty buffer writes nothing and succeeds.
    if (!writeAll(fd, buffer))
        return writeFailed(out);

    if (parser.isSet(followOption)) {
        // Value-initialising the struct leaves sa_flags zero, with no SA_RESTART, so a signal ends
        // nanosleep early and the loop sees the flag without waiting out the pause.
        struct sigaction action
        {
        };
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);

        // Busy mode starts exactly where the written history stops, so the history itself is
        // unaffected.
        simulator.busyFrom(options.end, busy);
        timespec start {};
        clock_gettime(CLOCK_MONOTONIC, &start);
        std::string line;
        while (!stopRequested) {
            const double elapsed = secondsSince(start);
            // Simulated time is truncated to whole seconds: at --speed 300, 2.5 s after start
            // gives end + 750.
            const time_t simulatedNow = options.end + static_cast<time_t>(elapsed * speed);
            line.clear();
            // Drains every line due by now; the flag is checked between lines so a stop ends even
            // a long burst.
            while (!stopRequested && simulator.nextLine(simulatedNow, line)) {
                // One write per line: the server appends whole lines, and a
                // follower must be able to rely on that.
                if (!writeAll(fd, line))
                    return writeFailed(out);
                line.clear();
            }
            // Real seconds after start at which the next event falls due: an event at end + 600
            // with speed 300 is due at 2 s.
            const double due = double(simulator.nextEventTime() - options.end) / speed;
            // Sleeps at least 1 ms so a past-due estimate cannot spin, and at most 0.25 s because
            // the next event may yield no line: due 2.0 s at elapsed 1.2 s gives 0.8, capped to
            // 0.25.
            const double wait = std::min(std::max(due - secondsSince(start), 0.001), 0.25);
            timespec pause {};
            pause.tv_sec = static_cast<time_t>(wait);
            // wait is below one second, so tv_sec is 0 and the fraction becomes nanoseconds.
            pause.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
            nanosleep(&pause, nullptr);
        }
    }

    // Only a file this program opened is closed, and a failing close is reported because it can
    // carry a failed write.
    if (fd != STDOUT_FILENO && ::close(fd) != 0)
        return writeFailed(out);
    return 0;
}
