/*
 * Builds the per-period peaks table from the WalkSink callbacks: begin, then steps and window
 * closes and opens, then end, and finally finish. One open Period gathers figures until a calendar
 * boundary is passed. nextPeriod then closes it and opens the next with the state in force. Rows
 * accumulate in buffer and are written in 64 KiB batches. countedIn marks each client with the
 * current period's number, so clients are counted once per period without clearing the array.
 * openedBy lets a boundary crossed mid-step rebuild the state as it stood before that step.
 */
#include "peaksreport.h"

#include "reportformat.h"

#include <algorithm>
#include <cstring>

namespace {

// Text column headers of the seat columns.
constexpr const char *hoursHeader = "Hours at or above";
constexpr const char *reachedHeader = "Reached";

} // namespace

// The column is at least as wide as "Peak": widestPeak 0 gives 4, 12345 gives 5.
PeaksReport::PeaksReport(PeriodCalendar::Unit unit, std::FILE *out, Form form, int widestPeak,
                         int seats)
    : calendar(unit)
    , out(out)
    , form(form)
    , peakWidth(std::max<int>(4, int(std::to_string(widestPeak).size())))
    , seats(seats)
{
}

std::string PeaksReport::csvHeader(int seats)
{
    std::string header = "period_start,peak,peak_at,clients";
    if (seats > 0)
        header += ",hours_at_or_above,times_reached";
    return header;
}

void PeaksReport::accumulateTo(time_t t)
{
    // Time counts only while counting holds and the total is at or above seats. since is the last
    // moment already accounted for.
    if (counting && seats > 0 && total >= seats)
        current.secondsAtOrAbove += t - since;
    since = t;
}

void PeaksReport::countTotal(time_t t)
{
    // The strict > keeps the first moment of the peak. seen lets a period's first counted moment
    // set the peak even when the total is 0.
    if (!seen || total > current.peak) {
        seen = true;
        current.peak = total;
        current.peakAt = t;
    }
}

void PeaksReport::countClient(std::uint32_t client)
{
    // periods counts closed periods, so periods + 1 names the current one (1 in the first). The
    // initial 0 never matches.
    const std::uint32_t mark = periods + 1;
    if (countedIn[client] != mark) {
        countedIn[client] = mark;
        ++current.clients;
    }
}

void PeaksReport::close()
{
    // Incremented before writing so that later countClient marks differ from this period's.
    ++periods;
    if (form == Csv) {
        moment.append(buffer, current.start);
        buffer += ',' + std::to_string(current.peak) + ',';
        moment.append(buffer, current.peakAt);
        buffer += ',' + std::to_string(current.clients);
        if (seats > 0) {
            buffer += ',' + ReportFormat::hours(current.secondsAtOrAbove) + ','
                + std::to_string(current.timesReached);
        }
        buffer += ReportFormat::csvLineEnd;
    } else {
        moment.append(buffer, current.start);
        char number[32];
        std::snprintf(number, sizeof number, "  %*d  ", peakWidth, current.peak);
        buffer += number;
        moment.append(buffer, current.peakAt);
        std::snprintf(number, sizeof number, "  %*d", clientsWidth, current.clients);
        buffer += number;
        if (seats > 0) {
            char columns[96];
            // Values are padded to the header texts' lengths so they line up under them.
            std::snprintf(columns, sizeof columns, "  %*s  %*d", int(std::strlen(hoursHeader)),
                          ReportFormat::hours(current.secondsAtOrAbove).c_str(),
                          int(std::strlen(reachedHeader)), current.timesReached);
            buffer += columns;
        }
        buffer += '\n';
    }
    // Bounds memory when long runs of quiet periods are written.
    if (buffer.size() >= 1 << 16)
        flush();
}

void PeaksReport::flush()
{
    // A failed write sets failed for good. The buffer is dropped either way.
    if (!buffer.empty() && !ReportFormat::write(out, buffer))
        failed = true;
    buffer.clear();
}

bool PeaksReport::finish()
{
    flush();
    return !failed && std::fflush(out) == 0;
}

void PeaksReport::begin(const UsageWalk &walk, time_t start)
{
    periods = 0;
    // At least as wide as "Clients".
    clientsWidth = std::max<int>(7, int(std::to_string(walk.clientCount()).size()));
    if (form == Csv) {
        buffer = csvHeader(seats);
        buffer += ReportFormat::csvLineEnd;
    } else {
        char header[160];
        std::snprintf(header, sizeof header, "%-19s  %*s  %-19s  %*s", "Period start", peakWidth,
                      "Peak", "First at peak", clientsWidth, "Clients");
        buffer = header;
        if (seats > 0) {
            buffer += "  ";
            buffer += hoursHeader;
            buffer += "  ";
            buffer += reachedHeader;
        }
        buffer += '\n';
    }
    // Client ids index these arrays, so they must be below clientCount().
    countedIn.assign(walk.clientCount(), 0);
    openedBy.assign(walk.clientCount(), 0);
    steps = 0;
    total = 0;
    for (std::uint32_t client : walk.openClients())
        total += walk.count(client);
    // The row starts at the calendar start, but the state is only known from the range's start.
    // Time counts from start.
    current = Period {calendar.startOf(start), 0, start, 0, 0, 0};
    seen = false;
    since = start;
    currentEnd = calendar.following(current.start);
    if (counting) {
        countTotal(start);
        // A range opening at or above seats counts as reached once.
        current.timesReached = seats > 0 && total >= seats ? 1 : 0;
        for (std::uint32_t client : walk.openClients())
            countClient(client);
    }
}

void PeaksReport::nextPeriod(const UsageWalk &walk, bool beforeStep)
{
    accumulateTo(currentEnd);
    close();
    // The state carried across the boundary counts at the new period's start.
    current = Period {currentEnd, 0, currentEnd, 0, 0, 0};
    seen = false;
    currentEnd = calendar.following(current.start);
    if (!counting)
        return;
    countTotal(current.start);
    for (std::uint32_t client : walk.openClients()) {
        // Before a step, the clients that step opened were not yet open. Clients it closed were,
        // so they are added below.
        if (!beforeStep || openedBy[client] != steps)
            countClient(client);
    }
    if (beforeStep) {
        for (const UsageWalk::ClientStep &change : walk.changes()) {
            if (change.before > 0 && change.after <= 0)
                countClient(change.client);
        }
    }
}

void PeaksReport::step(const UsageWalk &walk)
{
    // Steps are numbered from 1, so openedBy's initial 0 never matches.
    ++steps;
    for (const UsageWalk::ClientStep &change : walk.changes()) {
        if (change.before <= 0 && change.after > 0)
            openedBy[change.client] = steps;
    }
    const time_t now = walk.time();
    // Periods ending strictly before now close with the state before the step.
    while (now > currentEnd)
        nextPeriod(walk, true);
    if (now == currentEnd) {
        // The state before this step was never in force in the new period.
        accumulateTo(currentEnd);
        close();
        current = Period {currentEnd, 0, currentEnd, 0, 0, 0};
        seen = false;
        currentEnd = calendar.following(current.start);
        if (counting) {
            for (std::uint32_t client : walk.openClients())
                countClient(client);
        }
    }
    // Must precede the update of total so that the elapsed time is charged at the old total.
    accumulateTo(now);
    const int previous = total;
    total = walk.total();
    if (!counting)
        return;
    for (const UsageWalk::ClientStep &change : walk.changes()) {
        if (change.after > 0)
            countClient(change.client);
    }
    // Only upward crossings count.
    if (seats > 0 && previous < seats && total >= seats)
        ++current.timesReached;
    countTotal(now);
}

void PeaksReport::windowClosed(const UsageWalk &walk, time_t t)
{
    // A window closing exactly on a boundary stays in the current period. since stays at t until
    // windowOpened, so the gap is not counted.
    while (t > currentEnd)
        nextPeriod(walk, false);
    accumulateTo(t);
}

void PeaksReport::windowOpened(const UsageWalk &walk, time_t t)
{
    // An opening exactly on a boundary belongs to the next period.
    while (t >= currentEnd)
        nextPeriod(walk, false);
    since = t;
    countTotal(t);
    if (seats > 0 && total >= seats)
        ++current.timesReached;
    for (std::uint32_t client : walk.openClients())
        countClient(client);
}

void PeaksReport::end(const UsageWalk &walk, time_t end)
{
    // An end on a boundary still writes the period that begins there.
    while (end >= currentEnd)
        nextPeriod(walk, false);
    accumulateTo(stopAt(end));
    close();
    flush();
    // Frees the per-client marks once the walk is done.
    countedIn.clear();
    openedBy.clear();
}
