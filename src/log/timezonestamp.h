#ifndef QUILLRUN_TIMEZONESTAMP_H
#define QUILLRUN_TIMEZONESTAMP_H

#include <cstdint>
#include <string>

// What the process's local-time conversions depend on, taken cheaply enough
// to be taken on every refresh: the TZ variable as it stands, and the
// identity, size and modification time of the zone file it names (or of
// /etc/localtime when it is unset). Equal stamps convert alike. A zone set
// from a rule in TZ itself ("EST5EDT") has no file and is told by the text.
//
// Taking one costs a getenv and a stat, no read of a file. Replacing the zone
// file by one of identical rules gives a different stamp; that costs one
// needless full read of the log, never a wrong one.
class TimeZoneStamp
{
public:
    static TimeZoneStamp current();

    bool operator==(const TimeZoneStamp &other) const;
    bool operator!=(const TimeZoneStamp &other) const { return !(*this == other); }

private:
    bool variableSet = false;
    std::string variable;
    bool fileFound = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;
};

#endif // QUILLRUN_TIMEZONESTAMP_H
