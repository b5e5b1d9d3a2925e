/*
 * Takes a stamp of what local-time conversion depends on, from the TZ variable and a stat of the
 * zone file it resolves to, and compares stamps field by field. Only the file's metadata is read,
 * never its contents.
 */
#include "timezonestamp.h"

#include <cstdlib>
#include <sys/stat.h>

TimeZoneStamp TimeZoneStamp::current()
{
    TimeZoneStamp stamp;
    const char *variable = std::getenv("TZ");
    std::string file = "/etc/localtime";
    if (variable) {
        stamp.variableSet = true;
        stamp.variable = variable;
        // The C library reads TZ=":Europe/Berlin" as TZ="Europe/Berlin", and
        // looks up a name that is not a path below TZDIR.
        std::string name = stamp.variable;
        if (!name.empty() && name.front() == ':')
            name.erase(0, 1);
        // An absolute name is the file itself. Any other name is looked up below TZDIR, or below
        // the default directory when TZDIR is unset or empty. An empty name looks up Universal.
        if (!name.empty() && name.front() == '/') {
            file = name;
        } else {
            const char *dir = std::getenv("TZDIR");
            file = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + '/'
                + (name.empty() ? "Universal" : name);
        }
    }
    struct stat info;
    // When stat fails, fileFound stays false and the file fields stay zero.
    if (::stat(file.c_str(), &info) == 0) {
        stamp.fileFound = true;
        stamp.device = static_cast<std::uint64_t>(info.st_dev);
        stamp.inode = static_cast<std::uint64_t>(info.st_ino);
        stamp.size = info.st_size;
        stamp.modified = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return stamp;
}

bool TimeZoneStamp::operator==(const TimeZoneStamp &other) const
{
    return variableSet == other.variableSet && variable == other.variable
        && fileFound == other.fileFound && device == other.device && inode == other.inode
        && size == other.size && modified == other.modified;
}
