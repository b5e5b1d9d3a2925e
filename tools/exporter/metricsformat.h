#ifndef QUILLRUN_METRICSFORMAT_H
#define QUILLRUN_METRICSFORMAT_H

#include "usagetypes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// What one scrape reports, before it is written out.
struct MetricsValues
{
    // Whether the last attempt to read the log succeeded; the other values
    // are those of the last read that did.
    bool logUp = false;
    UserCounts clients;
    // Clients left out of clients to bound the number of series, and the
    // seats they hold between them.
    std::size_t otherClients = 0;
    long long otherSeats = 0;
    // Below zero when no limit was given.
    std::int64_t seatsLimit = -1;
    // -1 when the history holds no readable moment.
    time_t lastEvent = -1;
    std::size_t snapshots = 0;
    // The log's modification time at the last read that succeeded; -1
    // before any did.
    time_t modified = -1;
    // False to leave out the seats in use altogether, for a text written
    // without ever having read the log, where 0 would be a false reading.
    bool seatsKnown = true;
};

// Writes metrics in the Prometheus text exposition format, version 0.0.4.
class MetricsFormat
{
public:
    static const char *contentType();
    static const char *version();

    // A label value as the format wants it between its quotes: valid UTF-8,
    // each byte that is not part of a well-formed sequence replaced by U+FFFD,
    // backslash, double quote and line feed escaped.
    static std::string labelValue(const std::string &bytes);

    // Every metric with its HELP and TYPE lines. Clients whose identifiers
    // come out as the same label value are one series holding their sum,
    // since a scrape with a repeated series is rejected as a whole.
    static std::string text(const MetricsValues &values);
    // The server's own counter of refused credentials, added to the text
    // when it serves.
    static std::string authFailures(std::uint64_t total);
};

#endif // QUILLRUN_METRICSFORMAT_H
