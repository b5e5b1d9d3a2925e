#ifndef QUILLRUN_TESTS_LOG_TESTSUPPORT_H
#define QUILLRUN_TESTS_LOG_TESTSUPPORT_H

#include "latestusage.h"
#include "logfollower.h"
#include "qtcorecompat.h"
#include "usagemodel.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

inline std::string fixturePath(const char *name)
{
    return std::string(QUILLRUN_TEST_DATA) + '/' + name;
}

// "yyyy-MM-dd HH:mm:ss" in UTC, or "-1" for an unconvertible time.
inline QString utcText(time_t t)
{
    if (t == -1)
        return QStringLiteral("-1");
    return dateTimeFromSecsAtOffset(t, 0).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// "client=count;client=count" with clients in byte order.
inline QString usersText(const UserCounts &users)
{
    std::vector<std::pair<std::string, int>> sorted(users.begin(), users.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList parts;
    for (const auto &entry : sorted)
        parts << QString::fromStdString(entry.first) + '=' + QString::number(entry.second);
    return parts.join(';');
}

// The whole history of a model, one "<utc time>|<users>" line per snapshot.
// Snapshot times are distinct, so the full series plus the users at each of
// its times pins every snapshot.
inline QStringList describe(const UsageModel &model)
{
    const UsageSeries all
        = model.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max());
    QStringList lines;
    for (std::size_t i = 0; i < all.times.size(); ++i) {
        const UserCounts users = model.usersAt(all.times[i]);
        int total = 0;
        for (const auto &entry : users)
            total += entry.second;
        // A total that disagrees with the table would be a fault of its own.
        if (total != all.totals[i])
            lines << QStringLiteral("total mismatch");
        lines << utcText(all.times[i]) + '|' + usersText(users);
    }
    return lines;
}

// The latest state of a log followed as the exporter follows it: from the
// last server start on, answering as a model of the whole history would.
struct LatestReader
{
    LatestUsage state;
    LogFollower follower {state};

    LatestReader() { follower.setStartAtLastServerStart(true); }
    LogFollower::Status load(const std::string &path) { return follower.load(path).status; }
    bool refresh() { return follower.refresh().status == LogFollower::Status::Read; }
    UserCounts latestUsers() const { return state.latestUsers(); }
    time_t latestTime() const { return state.latestTime(); }
    std::size_t snapshotCount() const { return state.snapshotsSinceStart(); }
};

// Collects what is written to standard output while it lives.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        file.open();
        std::cout.flush();
        std::fflush(stdout);
        saved = ::dup(1);
        ::dup2(file.handle(), 1);
    }
    ~StdoutCapture() { finish(); }

    QByteArray finish()
    {
        if (saved >= 0) {
            std::cout.flush();
            std::fflush(stdout);
            ::dup2(saved, 1);
            ::close(saved);
            saved = -1;
            file.seek(0);
            text = file.readAll();
        }
        return text;
    }

private:
    QTemporaryFile file;
    int saved = -1;
    QByteArray text;
};

#endif // QUILLRUN_TESTS_LOG_TESTSUPPORT_H
