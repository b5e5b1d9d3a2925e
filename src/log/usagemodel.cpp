/*
 * Answers the model's queries from a UsageHistory and reads the log through a LogFollower that
 * feeds that same history. Queries forward to the history; the moment-based ones find the last
 * snapshot at or before a moment with the history's lowerBound. Reads, reloads and reading options
 * forward to the follower, which appends to or replaces the history. A few static helpers split
 * lines, parse times and look up the Windows directory.
 */
#include "usagemodel.h"

#include "qtcorecompat.h"
#include "timestampconverter.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>

// history is declared before follower, so it is built first and the follower is handed a finished
// object; the default log is read only once both exist.
UsageModel::UsageModel()
    : follower(history)
{
    load(defaultLogPath().toUtf8().toStdString());
}

UsageModel::UsageModel(Empty)
    : follower(history)
{
}

UsageModel::~UsageModel() = default;

UserCounts UsageModel::latestUsers() const
{
    return history.latestUsers();
}

time_t UsageModel::latestTime() const
{
    return history.latestTime();
}

std::size_t UsageModel::snapshotCount() const
{
    return history.size();
}

UserCounts UsageModel::usersAt(time_t t) const
{
    return history.usersAt(t);
}

UserCounts UsageModel::usersInForceAt(time_t t) const
{
    // lowerBound gives the first snapshot not before t. With snapshots at 10 and 20, t = 20 takes
    // index 1 itself, while t = 15 also lands on index 1 and falls back to the snapshot at 10.
    // Index 0 means t precedes every snapshot, so the state is empty.
    const std::size_t index = history.lowerBound(t);
    if (index < history.size() && history.snapshotAt(index).time == t)
        return history.usersAt(t);
    if (index == 0)
        return {};
    return history.usersAt(history.snapshotAt(index - 1).time);
}

UsageSeries UsageModel::series(time_t from, time_t to) const
{
    return history.series(from, to);
}

UsageWalk UsageModel::walk(time_t from, time_t to) const
{
    return UsageWalk(history, from, to);
}

std::size_t UsageModel::unreadableDateLines() const
{
    return history.unreadableDateLines();
}

std::size_t UsageModel::unreadableDateLines(time_t from, time_t to) const
{
    return history.unreadableDateLines(from, to);
}

// The same search that finds the start of series(), so the two always agree
// on which snapshots lie before a moment.
std::optional<double> UsageModel::totalInForceAt(time_t t) const
{
    // The same choice as usersInForceAt, but the answer is the snapshot's stored total, read
    // without rebuilding any table; before the first snapshot there is no value rather than zero.
    const std::size_t index = history.lowerBound(t);
    if (index < history.size()) {
        const UsageHistory::Snapshot found = history.snapshotAt(index);
        if (found.time == t)
            return static_cast<double>(found.total);
    }
    if (index == 0)
        return std::nullopt;
    return static_cast<double>(history.snapshotAt(index - 1).total);
}

std::string UsageModel::path() const
{
    return follower.path();
}

void UsageModel::load(std::string path)
{
    if (follower.load(path).status == LogFollower::Status::CannotOpen)
        std::cout << "could not open " << path << std::endl;
}

void UsageModel::loadFrom(std::string path, std::int64_t offset)
{
    follower.loadFrom(path, offset);
}

bool UsageModel::refresh()
{
    // Any status other than Read answers false.
    return follower.refresh().status == LogFollower::Status::Read;
}

UsageModel::ReadNeed UsageModel::readNeeded()
{
    return follower.readNeeded();
}

void UsageModel::reserveFor(std::int64_t logBytes)
{
    follower.reserveFor(logBytes);
}

void UsageModel::setThreads(int threads, std::size_t pieceBytes)
{
    follower.setParallel(&history, threads, pieceBytes);
}

void UsageModel::setLineTally(LineTally *tally)
{
    history.setLineTally(tally);
}

void UsageModel::setReadProgress(ReadProgress progress)
{
    follower.setReadProgress(std::move(progress));
}

void UsageModel::setHoldUnfinishedLine(bool hold)
{
    follower.setHoldUnfinishedLine(hold);
}

QString UsageModel::defaultLogPath()
{
    return QStringLiteral("./BrennmoorServer/BrennmoorServer.log");
}

QString UsageModel::windowsDirectory()
{
    const WholeTextMatcher windir(QStringLiteral("^WINDIR=.*"), Qt::CaseInsensitive);
    const QStringList environment = QProcess::systemEnvironment();
    // Entries have the form NAME=value, and the match ignores case; section returns the text
    // between the first and second '='. An empty string comes back when no entry matches.
    for (const QString &entry : environment) {
        if (windir.matches(entry))
            return entry.section(QLatin1Char('='), 1, 1);
    }
    return QString();
}

void UsageModel::parse(std::istream &in)
{
    follower.readStream(in);
}

std::vector<std::string> UsageModel::splitLine(std::istream &in, char delimiter)
{
    std::string line;
    std::getline(in, line);
    std::vector<std::string> pieces;
    pieces.reserve(20);
    std::istringstream lineStream(line);
    std::string piece;
    while (std::getline(lineStream, piece, delimiter)) {
        // Empty pieces are dropped, so a run of delimiters counts as one: "a,,b" gives a and b,
        // and an empty line gives no pieces.
        if (!piece.empty())
            pieces.push_back(piece);
    }
    return pieces;
}

time_t UsageModel::parseTime(const std::string &text, const std::string &format)
{
    return TimestampConverter::exactText(text, format, -1);
}
