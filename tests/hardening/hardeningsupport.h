#ifndef QUILLRUN_TESTS_HARDENING_HARDENINGSUPPORT_H
#define QUILLRUN_TESTS_HARDENING_HARDENINGSUPPORT_H

#include "usagemodel.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// "client=count;..." in byte order, clients percent-encoded so that any byte
// (NUL, invalid UTF-8) shows and compares exactly.
inline QString usersText(const UserCounts &users)
{
    std::vector<std::pair<std::string, int>> sorted(users.begin(), users.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList parts;
    for (const auto &entry : sorted) {
        const QByteArray key(entry.first.data(), static_cast<int>(entry.first.size()));
        parts << QString::fromLatin1(key.toPercentEncoding()) + '=' + QString::number(entry.second);
    }
    return parts.join(';');
}

// The whole history as the queries see it, one "time|total|users" line per
// snapshot: times are distinct, so the series over all times and the users at
// each pin every snapshot. What must hold of any history is checked on the
// way; a broken rule shows as a line starting with "broken:".
inline QStringList historyOf(const UsageModel &model)
{
    const UsageSeries all
        = model.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max());
    QStringList lines;
    if (all.times.size() != all.totals.size())
        return {QStringLiteral("broken: series vectors differ in length")};
    for (std::size_t i = 0; i < all.times.size(); ++i) {
        if (i > 0 && all.times[i - 1] >= all.times[i])
            lines << QStringLiteral("broken: times not strictly ascending");
        const UserCounts users = model.usersAt(all.times[i]);
        double total = 0;
        for (const auto &entry : users) {
            if (entry.second < 1)
                lines << QStringLiteral("broken: count below 1");
            total += entry.second;
        }
        if (total != all.totals[i])
            lines << QStringLiteral("broken: total is not the sum of the counts");
        lines << QString::number(all.times[i]) + '|' + QString::number(all.totals[i]) + '|'
                + usersText(users);
    }
    const QString newest = usersText(model.latestUsers());
    if (all.times.empty() ? !newest.isEmpty()
                          : newest != usersText(model.usersAt(all.times.back())))
        lines << QStringLiteral("broken: latestUsers is not the newest snapshot");
    return lines;
}

// What a model that has just loaded the file as it is now holds; empty for a
// file that cannot be loaded.
inline QStringList freshHistoryOf(const std::string &path)
{
    if (!QFileInfo(QString::fromStdString(path)).isFile())
        return {};
    // One model for the whole run: each construction would report the
    // missing default log again.
    static UsageModel fresh;
    fresh.load(path);
    return historyOf(fresh);
}

inline bool writeFile(const QString &path, const QByteArray &bytes,
                      QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

#endif // QUILLRUN_TESTS_HARDENING_HARDENINGSUPPORT_H
