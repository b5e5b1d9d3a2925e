#include "referenceusagemodel.h"

#include "logfilebuffer.h"
#include "qtcorecompat.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <locale>
#include <map>
#include <sstream>

namespace {

const std::string timeFormat = "%m/%d/%Y %H:%M:%S";
const std::string startText = "Start Brennmoor server ";
const std::string logonText = "Client logon ";
const std::string logonTextLeadingBlank = " Client logon";
const std::string logoffText = "Client logoff/disconnect ";
const std::string uncountedClient = "0.0.0.0";

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days from 1970-01-01 to the first of the month in the proleptic Gregorian
// calendar (month 1..12).
std::int64_t daysToMonth(std::int64_t year, std::int64_t month)
{
    year -= month <= 2;
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// A clock reading counted in seconds as if it were UTC. Fields out of range
// roll over as mktime rolls them (February 30th is March 2nd, second 60 the
// next minute).
std::int64_t wallSeconds(const std::tm &reading)
{
    const std::int64_t months = std::int64_t(reading.tm_year) * 12 + reading.tm_mon;
    const std::int64_t year = 1900 + floorDiv(months, 12);
    const std::int64_t month = months - floorDiv(months, 12) * 12 + 1;
    const std::int64_t days = daysToMonth(year, month) + reading.tm_mday - 1;
    return days * 86400 + std::int64_t(reading.tm_hour) * 3600 + std::int64_t(reading.tm_min) * 60
        + reading.tm_sec;
}

// Offset of local wall-clock time from UTC at instant t.
bool utcOffsetAt(std::int64_t t, std::int64_t *offset)
{
    const time_t instant = static_cast<time_t>(t);
    std::tm local {};
    if (instant != t || !localtime_r(&instant, &local))
        return false;
    *offset = wallSeconds(local) - t;
    return true;
}

// mktime with tm_isdst -1 would decide the repeated hour from state left by
// earlier conversions in the process (Qt's included), so the same log could
// read differently on a second load. The zone's offsets are asked for
// directly instead: localtime_r answers from the instant alone.
time_t localInstant(const std::tm &reading, time_t previous)
{
    tzset();
    const std::int64_t wall = wallSeconds(reading);
    // Offsets differ by far less than a day, so the offsets in force a day
    // either side are the ones that may apply to this reading.
    std::int64_t before = 0;
    std::int64_t after = 0;
    if (!utcOffsetAt(wall - 86400, &before) || !utcOffsetAt(wall + 86400, &after))
        return -1;
    std::int64_t instants[2];
    int found = 0;
    std::int64_t actual = 0;
    if (utcOffsetAt(wall - before, &actual) && actual == before)
        instants[found++] = wall - before;
    if (after != before && utcOffsetAt(wall - after, &actual) && actual == after)
        instants[found++] = wall - after;
    std::int64_t chosen;
    if (found == 0) {
        // The hour skipped when the clocks go forward: read it with the
        // offset in force before, so 02:30 becomes 03:30.
        chosen = wall - before;
    } else if (found == 1) {
        chosen = instants[0];
    } else {
        const std::int64_t earlier = std::min(instants[0], instants[1]);
        const std::int64_t later = std::max(instants[0], instants[1]);
        // The reading nearer to the line before; midway, the later one.
        if (previous == -1)
            chosen = earlier;
        else
            chosen = std::llabs(earlier - previous) < std::llabs(later - previous) ? earlier : later;
    }
    const time_t result = static_cast<time_t>(chosen);
    return result == chosen ? result : -1;
}

void removeBlanks(std::string &text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
}

void removeWhitespace(std::string &text)
{
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) {
                                  return c == ' ' || c == '\t' || c == '\n' || c == '\v'
                                      || c == '\f' || c == '\r';
                              }),
               text.end());
}

// The non-empty pieces of line between delimiters.
std::vector<std::string> splitText(const std::string &line, char delimiter)
{
    std::vector<std::string> pieces;
    pieces.reserve(20);
    std::istringstream lineStream(line);
    std::string piece;
    while (std::getline(lineStream, piece, delimiter)) {
        if (!piece.empty())
            pieces.push_back(piece);
    }
    return pieces;
}

int total(const UserCounts &users)
{
    int sum = 0;
    for (const auto &entry : users)
        sum += entry.second;
    return sum;
}

} // namespace

ReferenceUsageModel::ReferenceUsageModel()
{
    load(defaultLogPath().toUtf8().toStdString());
}

UserCounts ReferenceUsageModel::latestUsers() const
{
    if (snapshots.empty())
        return UserCounts();
    return snapshots.back().users;
}

UserCounts ReferenceUsageModel::usersAt(time_t t) const
{
    for (const UsageSnapshot &snapshot : snapshots) {
        if (snapshot.time == t)
            return snapshot.users;
    }
    return UserCounts();
}

UsageSeries ReferenceUsageModel::series(time_t from, time_t to) const
{
    UsageSeries result;
    auto it = std::lower_bound(
        snapshots.begin(), snapshots.end(), from,
        [](const UsageSnapshot &snapshot, time_t t) { return snapshot.time < t; });
    for (; it != snapshots.end(); ++it) {
        if (it->time > to)
            break;
        result.times.push_back(it->time);
        result.totals.push_back(static_cast<double>(total(it->users)));
    }
    return result;
}

std::string ReferenceUsageModel::path() const
{
    return logPath;
}

void ReferenceUsageModel::load(std::string path)
{
    LogFileBuffer file;
    if (!file.open(path)) {
        std::cout << "could not open " << path << std::endl;
        readPosition = -1;
        return;
    }
    snapshots.clear();
    logPath = path;
    readZone = TimeZoneStamp::current();
    std::istream in(&file);
    parse(in);
    readDevice = file.device();
    readInode = file.inode();
    readModified = file.modificationTime();
}

bool ReferenceUsageModel::refresh()
{
    LogFileBuffer file;
    if (!file.open(logPath))
        return false;
    if (file.size() == std::streamoff(readPosition) && file.device() == readDevice
        && file.inode() == readInode && file.modificationTime() == readModified
        && TimeZoneStamp::current() == readZone)
        return false;
    std::istream in(&file);
    snapshots.clear();
    readZone = TimeZoneStamp::current();
    parse(in);
    readDevice = file.device();
    readInode = file.inode();
    readModified = file.modificationTime();
    return true;
}

QString ReferenceUsageModel::defaultLogPath()
{
    return QStringLiteral("./BrennmoorServer/BrennmoorServer.log");
}

QString ReferenceUsageModel::windowsDirectory()
{
    const WholeTextMatcher windir(QStringLiteral("^WINDIR=.*"), Qt::CaseInsensitive);
    const QStringList environment = QProcess::systemEnvironment();
    for (const QString &entry : environment) {
        if (windir.matches(entry))
            return entry.section(QLatin1Char('='), 1, 1);
    }
    return QString();
}

void ReferenceUsageModel::parse(std::istream &in)
{
    UserCounts openLogons;
    std::map<time_t, UsageSnapshot> pending;
    time_t previous = -1;
    std::string line;
    while (in.good()) {
        std::getline(in, line);
        // A carriage return before the line feed is part of the line end, so
        // that CR LF and LF logs give the same snapshots. A line the file
        // ends without a line feed is taken as it stands.
        if (!in.eof() && !line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> fields = splitText(line, ',');
        if (fields.size() < 4)
            continue;
        std::string clock = fields[1];
        removeBlanks(clock);
        const time_t read = parseTimeAfter(fields[0] + ' ' + clock, timeFormat, previous);
        if (read != -1)
            previous = read;
        // A line whose date cannot be read lies where the last line with a
        // readable one does.
        const time_t time = previous;
        std::string client = fields[3];
        removeWhitespace(client);
        const std::string &event = fields[2];

        if (event == startText) {
            pending[time] = UsageSnapshot {time, UserCounts()};
            openLogons.clear();
        }
        if (client == uncountedClient)
            continue;
        if (event == logonText || event == logonTextLeadingBlank) {
            ++openLogons[client];
            pending[time] = UsageSnapshot {time, openLogons};
        } else if (event == logoffText) {
            const auto open = openLogons.find(client);
            if (open != openLogons.end()) {
                if (open->second <= 1)
                    openLogons.erase(open);
                else
                    --open->second;
            }
            if (!pending.empty())
                pending[time] = UsageSnapshot {time, openLogons};
        }
    }
    in.clear();
    readPosition = in.tellg();
    snapshots.reserve(snapshots.size() + pending.size());
    for (auto &entry : pending)
        snapshots.push_back(std::move(entry.second));
}

std::vector<std::string> ReferenceUsageModel::splitLine(std::istream &in, char delimiter)
{
    std::string line;
    std::getline(in, line);
    return splitText(line, delimiter);
}

time_t ReferenceUsageModel::parseTime(const std::string &text, const std::string &format)
{
    return parseTimeAfter(text, format, -1);
}

time_t ReferenceUsageModel::parseTimeAfter(const std::string &text, const std::string &format,
                                           time_t previous)
{
    std::tm reading {};
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::get_time(&reading, format.c_str());
    if (in.fail())
        return -1;
    // A date off the calendar is no moment: normalising it must leave the
    // day and month as they were read.
    std::tm normal = reading;
    normal.tm_hour = 12;
    normal.tm_min = normal.tm_sec = 0;
    if (timegm(&normal) == -1 || normal.tm_mday != reading.tm_mday || normal.tm_mon != reading.tm_mon)
        return -1;
    // A year before 1000 is one written short.
    if (reading.tm_year + 1900 < 1000)
        return -1;
    return localInstant(reading, previous);
}
