/*
 * Builds generated logs in a temporary directory, then runs the report tool in many modes and
 * compares its output byte for byte, or line by line for the summary, with text worked out here.
 * The first test turns the reference model's snapshots into a list of Segments, each a state with
 * its start, and formats the series, clients, peaks and summary from them. The second test takes
 * the report's own --series output as Steps, plus the last moment named in its summary, and
 * recounts utilization, percentiles, the mean and the heatmaps from them, with clock hours found
 * through QTimeZone. Both tests read the files initTestCase writes, so it must succeed first.
 */
#include "referenceusagemodel.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>

// Runs under TZ=America/New_York. Every report mode's numbers must equal
// those worked out here from the reference model's snapshots, on generated
// logs that cross the autumn change, one of them with lines out of order and
// lines whose date cannot be read.
class TestReportDifferential : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void modesAgreeWithTheReference_data();
    void modesAgreeWithTheReference();
    void seatPlanningAgreesWithTheSeries_data();
    void seatPlanningAgreesWithTheSeries();

private:
    // Holds every generated log for the whole run; QTemporaryDir removes it when the test object
    // is destroyed.
    QTemporaryDir directory;
};

namespace {

// The widest range time_t allows, used to ask the reference for all its snapshots and as the range
// when a row gives no --from.
constexpr time_t lowest = std::numeric_limits<time_t>::min();
constexpr time_t highest = std::numeric_limits<time_t>::max();

// Returns standard output only after a normal exit with code 0; a timeout, crash or error code
// yields "failed: " plus standard error instead, so a QCOMPARE against expected text fails and
// shows the tool's message.
QByteArray runReport(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUILLRUN_REPORT), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return "failed: " + process.readAllStandardError();
    return process.readAllStandardOutput();
}

// Formats in the process's local zone, as the report prints its moments.
QByteArray moment(time_t t)
{
    return QDateTime::fromSecsSinceEpoch(t)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toUtf8();
}

// Seconds to hours with three decimals, rounded half up from the exact quotient: 5400 s gives
// (5400000 + 1800) / 3600 = 1500, so "1.500"; 2 s gives 3800 / 3600 = 1, so "0.001". Seconds are
// expected to be at least 0.
QByteArray hours(qint64 seconds)
{
    const qint64 thousandths = (seconds * 1000 + 1800) / 3600;
    return QByteArray::number(thousandths / 1000) + '.'
        + QByteArray::number(thousandths % 1000).rightJustified(3, '0');
}

// Quotes a field only when it holds a comma, quote, CR or LF, doubling inner quotes: a"b becomes
// "a""b".
QByteArray csvField(const std::string &bytes)
{
    QByteArray field = QByteArray::fromStdString(bytes);
    if (field.contains(',') || field.contains('"') || field.contains('\r') || field.contains('\n'))
        field = '"' + field.replace("\"", "\"\"") + '"';
    return field;
}

// The state in force from one moment until the next one's.
struct Segment
{
    // The moment this state begins; it lasts until the next segment's start, or until the range's
    // end for the last one.
    time_t start;
    // Counts per client as the reference gives them; total is their sum.
    UserCounts users;
    int total;
};

int totalOf(const UserCounts &users)
{
    int total = 0;
    for (const auto &entry : users)
        total += entry.second;
    return total;
}

// From the reference's snapshots alone: the range clipped to the readable
// moments, the state in force at its start, then each snapshot in it.
bool timeline(const ReferenceUsageModel &reference, time_t from, time_t to,
              std::vector<Segment> &segments, time_t &end, int &snapshots)
{
    // Times of -1 are the snapshots whose moment could not be read; they take no part in the
    // range.
    const UsageSeries all = reference.series(lowest, highest);
    std::vector<time_t> readable;
    for (time_t t : all.times) {
        if (t != -1)
            readable.push_back(t);
    }
    if (readable.empty())
        return false;
    // The range is clipped to the readable moments, so a --from before the first snapshot starts
    // at that snapshot.
    const time_t start = std::max(from, readable.front());
    end = std::min(to, readable.back());
    if (start > end)
        return false;
    // The last readable moment at or before start; since start is never before the first readable
    // moment, it is always set before usersAt is called.
    time_t carried = -1;
    snapshots = 0;
    for (time_t t : readable) {
        if (t <= start)
            carried = t;
        // Counted inclusive at both ends, which is what the summary's Snapshots line must show.
        if (t >= start && t <= end)
            ++snapshots;
    }
    const UserCounts atStart = reference.usersAt(carried);
    // The first segment begins at start itself, even between snapshots, carrying in the logons
    // already in force.
    segments.push_back({start, atStart, totalOf(atStart)});
    for (time_t t : readable) {
        // A snapshot exactly at start is already the first segment, hence the strict comparison.
        if (t > start && t <= end) {
            const UserCounts users = reference.usersAt(t);
            segments.push_back({t, users, totalOf(users)});
        }
    }
    return true;
}

// Each segment ends where the next begins; the last ends at the clipped end of the range.
time_t segmentEnd(const std::vector<Segment> &segments, std::size_t i, time_t end)
{
    return i + 1 < segments.size() ? segments[i + 1].start : end;
}

QByteArray expectedSeries(const std::vector<Segment> &segments)
{
    // One CRLF-ended row per segment, with local time and epoch seconds.
    QByteArray text = "time,epoch,total\r\n";
    for (const Segment &segment : segments)
        text += moment(segment.start) + ',' + QByteArray::number(qint64(segment.start)) + ','
            + QByteArray::number(segment.total) + "\r\n";
    return text;
}

QByteArray expectedClients(const std::vector<Segment> &segments, time_t end)
{
    struct Use
    {
        // peak is the highest count, peakAt the start of the first segment that reached it (strict
        // comparison), first and last the span over which the client appears.
        int peak = 0;
        time_t peakAt = 0;
        qint64 seatSeconds = 0;
        time_t first = 0;
        time_t last = 0;
    };
    std::map<std::string, Use> uses;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const time_t until = segmentEnd(segments, i, end);
        for (const auto &entry : segments[i].users) {
            const bool fresh = !uses.count(entry.first);
            Use &use = uses[entry.first];
            if (fresh)
                use.first = segments[i].start;
            if (entry.second > use.peak) {
                use.peak = entry.second;
                use.peakAt = segments[i].start;
            }
            // Seat-seconds are the count times the segment's length: 2 seats for 1800 s then 1 for
            // 3600 s make 7200, printed as "2.000".
            use.seatSeconds += qint64(entry.second) * (until - segments[i].start);
            // Segments come in time order, so last ends as the end of the latest segment that
            // lists the client.
            use.last = until;
        }
    }
    // The map orders rows by client name; the stable sort by seat-seconds, largest first, keeps
    // that order among ties.
    std::vector<std::pair<std::string, Use>> rows(uses.begin(), uses.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        return a.second.seatSeconds > b.second.seatSeconds;
    });
    QByteArray text = "client,peak,peak_at,seat_hours,first_seen,last_seen\r\n";
    for (const auto &row : rows)
        text += csvField(row.first) + ',' + QByteArray::number(row.second.peak) + ','
            + moment(row.second.peakAt) + ',' + hours(row.second.seatSeconds) + ','
            + moment(row.second.first) + ',' + moment(row.second.last) + "\r\n";
    return text;
}

// Period starts from Qt's calendar: New York changes its clocks at 02:00,
// so midnights are never ambiguous and clock hours start on whole UTC hours.
// The clock hour repeated in autumn is one period of two UTC hours.
QString clockHour(time_t t)
{
    // The label joins local date and hour, so both UTC hours of the repeated autumn hour share one
    // label.
    return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH"));
}

time_t periodStart(time_t t, const QString &unit)
{
    if (unit == QLatin1String("hour")) {
        // Floors to a whole UTC hour; the double modulo keeps the result correct for negative t.
        // Then steps back while the hour before has the same label: a moment at 06:30 UTC in the
        // second 01:00 hour floors to 06:00, but 05:00 UTC also reads 01, so the period starts at
        // 05:00.
        time_t start = t - ((t % 3600) + 3600) % 3600;
        while (clockHour(start - 3600) == clockHour(t))
            start -= 3600;
        return start;
    }
    // Day keeps the local date; week goes back to Monday (dayOfWeek 1), month to the first; each
    // becomes that date's local midnight.
    QDate date = QDateTime::fromSecsSinceEpoch(t).date();
    if (unit == QLatin1String("week"))
        date = date.addDays(1 - date.dayOfWeek());
    else if (unit == QLatin1String("month"))
        date = QDate(date.year(), date.month(), 1);
    return QDateTime(date, QTime(0, 0)).toSecsSinceEpoch();
}

time_t periodAfter(time_t start, const QString &unit)
{
    if (unit == QLatin1String("hour")) {
        // Skips UTC hours that still carry the same label, so the repeated hour starting at 05:00
        // UTC is followed by the period at 07:00.
        time_t next = start + 3600;
        while (clockHour(next) == clockHour(start))
            next += 3600;
        return next;
    }
    const QDate date = QDateTime::fromSecsSinceEpoch(start).date();
    const QDate next = unit == QLatin1String("day") ? date.addDays(1)
        : unit == QLatin1String("week")             ? date.addDays(7)
                                                    : date.addMonths(1);
    return QDateTime(next, QTime(0, 0)).toSecsSinceEpoch();
}

QByteArray expectedPeaks(const std::vector<Segment> &segments, time_t end, const QString &unit)
{
    QByteArray text = "period_start,peak,peak_at,clients\r\n";
    // Periods start from the one holding the range's start and continue while a period begins at
    // or before end, so a range ending exactly on a period start still gets that period's row.
    for (time_t period = periodStart(segments.front().start, unit); period <= end;
         period = periodAfter(period, unit)) {
        const time_t periodEnd = periodAfter(period, unit);
        int peak = -1;
        time_t peakAt = 0;
        std::set<std::string> clients;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const time_t from = segments[i].start;
            const time_t until = segmentEnd(segments, i, end);
            // In force over [from, until), and at end itself for the last.
            const bool overlaps = i + 1 < segments.size() ? from < periodEnd && until > period
                                                          : from < periodEnd && until >= period;
            if (!overlaps)
                continue;
            // The first segment to reach the highest total wins; its moment is clipped to the
            // period's start when it began earlier, because a carried-in state counts from there.
            if (segments[i].total > peak) {
                peak = segments[i].total;
                peakAt = std::max(from, period);
            }
            for (const auto &entry : segments[i].users)
                clients.insert(entry.first);
        }
        text += moment(period) + ',' + QByteArray::number(peak) + ',' + moment(peakAt) + ','
            + QByteArray::number(int(clients.size())) + "\r\n";
    }
    return text;
}

QList<QByteArray> expectedSummary(const std::vector<Segment> &segments, time_t end, int snapshots,
                                  int seats)
{
    // peak starts below any total so the first segment always sets it.
    int peak = -1;
    time_t peakAt = 0;
    qint64 atOrAbove = 0;
    int reached = 0;
    int previous = 0;
    std::set<std::string> clients;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment &segment = segments[i];
        if (segment.total > peak) {
            peak = segment.total;
            peakAt = segment.start;
        }
        // Time at or above seats adds each qualifying segment's length; reached counts runs, each
        // one starting with the first segment or after one below seats. Totals 5, 6, 3, 6 with
        // seats 5 give two runs.
        if (segment.total >= seats) {
            atOrAbove += segmentEnd(segments, i, end) - segment.start;
            if (i == 0 || previous < seats)
                ++reached;
        }
        previous = segment.total;
        for (const auto &entry : segment.users)
            clients.insert(entry.first);
    }
    // The seats figure is padded to six columns after its colon: for 12 seats, four spaces. Each
    // line is looked for inside the summary, not compared with the whole.
    return {"Snapshots:         " + QByteArray::number(snapshots),
            "Peak active users: " + QByteArray::number(peak) + ", first reached " + moment(peakAt)
                + " (" + QByteArray::number(qint64(peakAt)) + ')',
            "At or above " + QByteArray::number(seats) + ":"
                + QByteArray(6 - QByteArray::number(seats).size(), ' ') + hours(atOrAbove)
                + " hours",
            "reached " + QByteArray::number(reached) + (reached == 1 ? " time" : " times"),
            "Clients seen:      " + QByteArray::number(int(clients.size()))};
}

// The steps of the total as --series writes them, and the range's last
// moment as the summary names it: all that the recount below starts from.
struct Step
{
    time_t start;
    int total;
};

bool readSeries(const QByteArray &csv, std::vector<Step> &steps)
{
    // Row 0 is the header; trimming removes the CR of each CRLF, and rows without exactly three
    // fields, such as the empty one after the last line break, are skipped.
    const QList<QByteArray> rows = csv.split('\n');
    for (int i = 1; i < rows.size(); ++i) {
        const QList<QByteArray> fields = rows[i].trimmed().split(',');
        if (fields.size() != 3)
            continue;
        steps.push_back({time_t(fields[1].toLongLong()), fields[2].toInt()});
    }
    return !steps.empty();
}

time_t lastMoment(const QByteArray &summary)
{
    // The epoch seconds are read from the first parentheses after "Last moment:".
    const int at = summary.indexOf("Last moment:");
    const int open = summary.indexOf('(', at);
    return time_t(summary.mid(open + 1, summary.indexOf(')', open) - open - 1).toLongLong());
}

// numerator / denominator (both at least 0) with this many decimals, rounded
// half up from the exact quotient, as the report rounds every figure.
QByteArray rounded(qint64 numerator, qint64 denominator, int decimals)
{
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // Adding half the denominator before dividing rounds half up: rounded(1, 8, 2) gives (200 + 8)
    // / 16 = 13, so "0.13" for 0.125; with 0 decimals no point is written.
    const qint64 units = (2 * numerator * scale + denominator) / (2 * denominator);
    QByteArray fraction = QByteArray::number(units % scale).rightJustified(decimals, '0');
    return QByteArray::number(units / scale) + (decimals > 0 ? "." + fraction : QByteArray());
}

time_t stepEnd(const std::vector<Step> &steps, std::size_t i, time_t end)
{
    return i + 1 < steps.size() ? steps[i + 1].start : end;
}

QByteArray expectedUtilization(const std::vector<Step> &steps, time_t end)
{
    // The range runs from the first step to the summary's last moment; shares are fractions of it.
    const qint64 span = end - steps.front().start;
    int peak = 0;
    for (const Step &step : steps)
        peak = std::max(peak, step.total);
    QByteArray text = "seats,hours_at_or_above,share,times_reached\r\n";
    // One row per seat count from 1 to the highest total: with 2 for 3600 s then 1 for 3600 s, k =
    // 1 gives 2.000 hours, 1.000000 and 1 run, k = 2 gives 1.000 hours, 0.500000 and 1 run.
    for (int k = 1; k <= peak; ++k) {
        qint64 seconds = 0;
        int reached = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].total < k)
                continue;
            seconds += stepEnd(steps, i, end) - steps[i].start;
            // A run starts at the first step or where the step before was below k.
            if (i == 0 || steps[i - 1].total < k)
                ++reached;
        }
        text += QByteArray::number(k) + ',' + hours(seconds) + ',' + rounded(seconds, span, 6) + ','
            + QByteArray::number(reached) + "\r\n";
    }
    return text;
}

// The percentiles by sorting the range's seconds by their total.
QList<int> expectedPercentiles(const std::vector<Step> &steps, time_t end)
{
    // Pairs of total and length, sorted by total, so seconds add up from the lowest totals.
    std::vector<std::pair<int, qint64>> lengths;
    for (std::size_t i = 0; i < steps.size(); ++i)
        lengths.push_back({steps[i].total, stepEnd(steps, i, end) - steps[i].start});
    std::sort(lengths.begin(), lengths.end());
    const qint64 span = end - steps.front().start;
    QList<int> result;
    for (double share : {0.5, 0.9, 0.95, 0.99, 0.999}) {
        qint64 seconds = 0;
        for (const auto &length : lengths) {
            seconds += length.second;
            // The first total at which the added seconds reach the share of the range is that
            // percentile; the small tolerance absorbs floating error in share times span. With
            // 3000 s at 1 and 600 s at 4 over 3600 s, 50% is 1 and 90% is 4. A share never reached
            // adds no value, and the expected text then has fewer rows.
            if (double(seconds) >= share * double(span) - 1e-6) {
                result << length.first;
                break;
            }
        }
    }
    return result;
}

// Clock hours from Qt's calendar in the report's zone, found minute by
// minute, so that hours the clocks shorten by 30 minutes or lengthen come out
// as one hour each without assuming where a change falls.
struct ClockHour
{
    // start and end are epoch seconds, end excluded; date and hour are the local label of start.
    time_t start;
    time_t end;
    QDate date;
    int hour;
};

qint64 hourKey(time_t t, const QTimeZone &zone)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(t, zone);
    // A distinct number for each local date and hour; the two UTC hours of a repeated hour get the
    // same key and so become one ClockHour.
    return local.date().toJulianDay() * 24 + local.time().hour();
}

std::vector<ClockHour> clockHours(time_t first, time_t last, const QTimeZone &zone)
{
    std::vector<ClockHour> result;
    // Truncates first to its minute, then walks back a minute at a time while the key stays the
    // same, landing on the clock hour's first minute.
    time_t start = first - QDateTime::fromSecsSinceEpoch(first, zone).time().second();
    const qint64 firstKey = hourKey(first, zone);
    while (hourKey(start - 60, zone) == firstKey)
        start -= 60;
    // Each hour grows minute by minute until the key changes, so a clock that jumps from 02:00 to
    // 02:30 gives an hour of 30 minutes. Hours are added while they start at or before last, so
    // the last includes last.
    while (start <= last) {
        const qint64 key = hourKey(start, zone);
        time_t end = start + 60;
        while (hourKey(end, zone) == key)
            end += 60;
        const QDateTime local = QDateTime::fromSecsSinceEpoch(start, zone);
        result.push_back({start, end, local.date(), local.time().hour()});
        start = end;
    }
    return result;
}

struct Cell
{
    // present marks a cell some clock hour fell into; cells never reached print empty.
    bool present = false;
    int peak = 0;
    qint64 seatSeconds = 0;
    qint64 seconds = 0;
};

QByteArray cellText(const Cell &cell, bool mean)
{
    if (!cell.present)
        return QByteArray();
    if (!mean)
        return QByteArray::number(cell.peak);
    // Mean is seat-seconds over seconds; a cell with no seconds, reached only at the range's
    // closing instant, shows its peak instead.
    return cell.seconds > 0 ? rounded(cell.seatSeconds, cell.seconds, 2) : rounded(cell.peak, 1, 2);
}

QByteArray expectedHeatmap(const std::vector<Step> &steps, time_t end,
                           const std::vector<ClockHour> &hours, bool week, bool mean)
{
    // Rows are keyed by weekday 1 to 7 or by Julian day, so the map prints them in weekday or date
    // order.
    std::map<qint64, std::array<Cell, 24>> rows;
    for (const ClockHour &hour : hours) {
        Cell one;
        one.present = true;
        one.peak = -1;
        // From the step in force at the hour's start; none later can overlap
        // an hour that ends before it begins.
        const auto after
            = std::upper_bound(steps.begin(), steps.end(), hour.start,
                               [](time_t t, const Step &step) { return t < step.start; });
        const std::size_t first
            = after == steps.begin() ? 0 : std::size_t(after - steps.begin()) - 1;
        for (std::size_t i = first; i < steps.size() && steps[i].start <= hour.end; ++i) {
            const time_t from = steps[i].start;
            const time_t until = stepEnd(steps, i, end);
            // In force over [from, until), and at end itself for the last.
            const bool overlaps = i + 1 < steps.size() ? from < hour.end && until > hour.start
                                                       : from < hour.end && until >= hour.start;
            if (!overlaps)
                continue;
            // one.peak starts at -1, so any overlapping step replaces it.
            one.peak = std::max(one.peak, steps[i].total);
            // Only the part of the step inside the hour counts toward the mean.
            const qint64 seconds = std::min(until, hour.end) - std::max(from, hour.start);
            one.seatSeconds += qint64(steps[i].total) * seconds;
            one.seconds += seconds;
        }
        const qint64 row = week ? hour.date.dayOfWeek() : hour.date.toJulianDay();
        Cell &cell = rows[row][std::size_t(hour.hour)];
        // In week mode the same weekday and hour from several weeks merge: the peak is the highest
        // of them and the mean is weighted by their seconds together.
        cell.peak = cell.present ? std::max(cell.peak, one.peak) : one.peak;
        cell.present = true;
        cell.seatSeconds += one.seatSeconds;
        cell.seconds += one.seconds;
    }
    QByteArray text = week ? "weekday" : "date";
    for (int h = 0; h < 24; ++h)
        text += ",h" + QByteArray::number(h).rightJustified(2, '0');
    text += "\r\n";
    if (week) {
        // Week mode lists all seven weekdays, with empty cells for those the range never reached;
        // day mode lists only the dates seen.
        for (qint64 day = 1; day <= 7; ++day)
            rows[day];
    }
    for (const auto &row : rows) {
        text += week ? QLocale::c().dayName(int(row.first)).toUtf8()
                     : QDate::fromJulianDay(row.first).toString(Qt::ISODate).toUtf8();
        for (const Cell &cell : row.second)
            text += ',' + cellText(cell, mean);
        text += "\r\n";
    }
    return text;
}

} // namespace

void TestReportDifferential::initTestCase()
{
    QVERIFY(directory.isValid());
    const QString plain = directory.filePath(QStringLiteral("plain.log"));
    QProcess simlog;
    simlog.start(QStringLiteral(QUILLRUN_SIMLOG),
                 {"--clients", "25", "--days", "24", "--seed", "5", "--end", "2021-11-16T18:00",
                  "--out", plain});
    QVERIFY(simlog.waitForFinished(120000));
    QCOMPARE(simlog.exitCode(), 0);

    // The same lines, some moved a few places, and lines whose date is unreadable.
    QFile in(plain);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = in.readAll().split('\n');
    // Seeded, so the same lines move on every run.
    std::mt19937 random(7);
    // Stopping six short of the end keeps each swap partner, one to five places ahead, inside the
    // list.
    for (int i = 0; i + 6 < lines.size(); ++i) {
        if (random() % 100 < 3)
            lines.swapItemsAt(i, i + 1 + int(random() % 5));
        // The inserted line goes before position i; the line that was at i is visited next.
        if (random() % 400 == 0)
            lines.insert(i,
                         "13/45/2021, 10:00:00,Client logon , 10.9.9." + QByteArray::number(i % 3));
    }
    QFile out(directory.filePath(QStringLiteral("disordered.log")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(lines.join('\n'));

    // Across the spring change in New York and that of Lord Howe Island, by
    // half an hour, each with server starts in the busy hours that drop
    // every logon at once.
    struct Generated
    {
        const char *name;
        const char *zone;
        const char *days;
        const char *end;
        // Date-and-hour prefixes: after the first logon line starting with each, a server start at
        // the same moment is inserted.
        QList<QByteArray> restartsAfter;
    };
    const Generated generated[] = {
        {"spring.log",
         "America/New_York",
         "12",
         "2021-03-19T18:00",
         {"03/11/2021, 11:", "03/15/2021, 14:"}},
        {"lordhowe.log",
         "Australia/Lord_Howe",
         "9",
         "2021-10-07T12:00",
         {"10/01/2021, 10:", "10/04/2021, 15:"}},
    };
    for (const Generated &log : generated) {
        const QString path = directory.filePath(log.name);
        QProcess generator;
        generator.start(QStringLiteral(QUILLRUN_SIMLOG),
                        {"--tz", log.zone, "--clients", "30", "--days", log.days, "--seed", "11",
                         "--end", log.end, "--out", path});
        QVERIFY(generator.waitForFinished(120000));
        QCOMPARE(generator.exitCode(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> logLines = file.readAll().split('\n');
        file.close();
        for (const QByteArray &prefix : log.restartsAfter) {
            const auto at
                = std::find_if(logLines.begin(), logLines.end(), [&](const QByteArray &l) {
                      return l.startsWith(prefix) && l.contains("logon");
                  });
            QVERIFY(at != logLines.end());
            // Lines begin with a ten-character date, a comma and the time, so the first comma from
            // index 12 ends the time: "03/11/2021, 11:05:00,Client logon …" gives "03/11/2021,
            // 11:05:00".
            const QByteArray moment = at->left(at->indexOf(",", 12));
            logLines.insert(at + 1, moment + ",Start Brennmoor server , 0.0.0.0");
        }
        // The changed lines replace the generated file itself.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(logLines.join('\n'));
    }
}

void TestReportDifferential::modesAgreeWithTheReference_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    for (const char *log : {"plain.log", "disordered.log"}) {
        // Empty from and to mean the whole log, without --from or --to.
        QTest::addRow("%s, whole", log) << QString(log) << QString() << QString();
        // Starts between snapshots, with logons carried in; ends after the
        // repeated hour.
        QTest::addRow("%s, mid-range", log) << QString(log) << QStringLiteral("2021-11-03T10:17:29")
                                            << QStringLiteral("2021-11-09T15:00");
    }
}

void TestReportDifferential::modesAgreeWithTheReference()
{
    QFETCH(QString, log);
    QFETCH(QString, from);
    QFETCH(QString, to);
    const QString path = directory.filePath(log);
    ReferenceUsageModel reference;
    reference.load(path.toStdString());

    QStringList range;
    time_t fromTime = lowest;
    time_t toTime = highest;
    if (!from.isEmpty()) {
        range << "--from" << from << "--to" << to;
        // Parsed as local time, the same reading the report gives the text passed to it.
        fromTime = QDateTime::fromString(from, Qt::ISODate).toSecsSinceEpoch();
        toTime = QDateTime::fromString(to, Qt::ISODate).toSecsSinceEpoch();
    }
    std::vector<Segment> segments;
    time_t end = 0;
    int snapshots = 0;
    QVERIFY(timeline(reference, fromTime, toTime, segments, end, snapshots));
    // Guards against a log too short for the comparisons to mean much.
    QVERIFY(segments.size() > 500);

    QCOMPARE(runReport(QStringList {"--series", "--csv"} + range + QStringList {path}),
             expectedSeries(segments));
    QCOMPARE(runReport(QStringList {"--clients", "--csv"} + range + QStringList {path}),
             expectedClients(segments, end));
    for (const QString unit : {"hour", "day", "week", "month"})
        QCOMPARE(runReport(QStringList {"--peaks", unit, "--csv"} + range + QStringList {path}),
                 expectedPeaks(segments, end, unit));

    int peak = 0;
    for (const Segment &segment : segments)
        peak = std::max(peak, segment.total);
    // At the peak itself and two below, so both the at-or-above time and the run count are checked
    // against nonzero figures.
    for (int seats : {peak, peak - 2}) {
        const QByteArray summary = runReport(QStringList {"--seats", QString::number(seats)} + range
                                             + QStringList {path});
        for (const QByteArray &line : expectedSummary(segments, end, snapshots, seats))
            QVERIFY2(summary.contains(line), (line + "\nnot in\n" + summary).constData());
    }
}

void TestReportDifferential::seatPlanningAgreesWithTheSeries_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    const QString newYork = QStringLiteral("America/New_York");
    const QString lordHowe = QStringLiteral("Australia/Lord_Howe");
    for (const char *log : {"plain.log", "disordered.log"}) {
        QTest::addRow("%s, whole", log) << QString(log) << newYork << QString() << QString();
        QTest::addRow("%s, mid-range", log)
            << QString(log) << newYork << QStringLiteral("2021-11-03T10:17:29")
            << QStringLiteral("2021-11-09T15:00");
    }
    QTest::newRow("spring, restarts by day, whole")
        << QStringLiteral("spring.log") << newYork << QString() << QString();
    QTest::newRow("spring, from a recorded second")
        << QStringLiteral("spring.log") << newYork << QStringLiteral("recorded") << QString();
    QTest::newRow("half-hour change, whole")
        << QStringLiteral("lordhowe.log") << lordHowe << QString() << QString();
    QTest::newRow("half-hour change, mid-range")
        << QStringLiteral("lordhowe.log") << lordHowe << QStringLiteral("2021-10-02T09:10")
        << QStringLiteral("2021-10-05T23:40:07");
}

// Runs the report in a zone of its own through --tz, and recounts every
// figure from its --series: the time at each total, the clock hours of the
// zone from Qt's calendar.
void TestReportDifferential::seatPlanningAgreesWithTheSeries()
{
    QFETCH(QString, log);
    QFETCH(QString, zone);
    QFETCH(QString, from);
    QFETCH(QString, to);
    const QString path = directory.filePath(log);
    const QStringList common {"--tz", zone};
    QStringList range;
    // A --from given as @ and the epoch seconds of the step a third of the way in, with no --to.
    if (from == QLatin1String("recorded")) {
        std::vector<Step> all;
        QVERIFY(readSeries(runReport(common + QStringList {"--series", "--csv", path}), all));
        QVERIFY(all.size() > 400);
        range << "--from" << '@' + QString::number(qint64(all[all.size() / 3].start));
    } else if (!from.isEmpty()) {
        range << "--from" << from << "--to" << to;
    }
    const QStringList arguments = common + range;

    std::vector<Step> steps;
    QVERIFY(readSeries(runReport(arguments + QStringList {"--series", "--csv", path}), steps));
    QVERIFY(steps.size() > 300);
    // The range's end is read from the summary, since the series lists only where the total
    // changes.
    const time_t end = lastMoment(runReport(arguments + QStringList {path}));
    QVERIFY(end >= steps.back().start);

    QCOMPARE(runReport(arguments + QStringList {"--utilization", "--csv", path}),
             expectedUtilization(steps, end));
    const QList<int> percentiles = expectedPercentiles(steps, end);
    QByteArray expected = "percentile,seats\r\n";
    const char *names[] = {"50", "90", "95", "99", "99.9"};
    for (int i = 0; i < percentiles.size(); ++i)
        expected += QByteArray(names[i]) + ',' + QByteArray::number(percentiles[i]) + "\r\n";
    QCOMPARE(runReport(arguments + QStringList {"--percentiles", "--csv", path}), expected);

    qint64 seatSeconds = 0;
    for (std::size_t i = 0; i < steps.size(); ++i)
        seatSeconds += qint64(steps[i].total) * (stepEnd(steps, i, end) - steps[i].start);
    const QByteArray summary = runReport(arguments + QStringList {path});
    // The trailing newline keeps a longer figure that begins with the same digits from matching.
    const QByteArray mean
        = "Mean active users: " + rounded(seatSeconds, end - steps.front().start, 2) + '\n';
    QVERIFY2(summary.contains(mean), (mean + "not in\n" + summary).constData());

    // The same zone name passed to --tz, so the clock hours here match the report's.
    const QTimeZone timeZone(zone.toUtf8());
    QVERIFY(timeZone.isValid());
    const std::vector<ClockHour> hours = clockHours(steps.front().start, end, timeZone);
    // All four heatmaps: by date or weekday, each as peaks and as means.
    for (bool week : {false, true}) {
        for (bool mean : {false, true}) {
            QStringList mode {"--heatmap", week ? "week" : "day", "--csv"};
            if (mean)
                mode << "--mean";
            QCOMPARE(runReport(arguments + mode + QStringList {path}),
                     expectedHeatmap(steps, end, hours, week, mean));
        }
    }
}

QTEST_GUILESS_MAIN(TestReportDifferential)
#include "tst_reportdifferential.moc"
