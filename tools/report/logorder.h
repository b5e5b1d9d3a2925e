#ifndef QUILLRUN_LOGORDER_H
#define QUILLRUN_LOGORDER_H

#include <ctime>
#include <string>
#include <vector>

// The files of a rotated set in the order they were written: a shell glob
// gives server.log before server.log.1, newest first. Each file is read only
// up to its first line with a readable date (through zlib for a name ending
// in ".gz"); the files are ordered by that moment, equal moments and files
// without one (empty, unreadable, not a regular file) keeping their place
// relative to each other, those without one last.
class LogOrder
{
public:
    // The first readable moment of the file at path, or -1; opened says
    // whether the file could be opened at all.
    static time_t firstMoment(const std::string &path, bool *opened = nullptr);

    // paths ordered by their first moments; as given when one of them cannot
    // be opened.
    static std::vector<std::string> ordered(const std::vector<std::string> &paths);
};

#endif // QUILLRUN_LOGORDER_H
