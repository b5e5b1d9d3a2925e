/*
 * Finds the moment of the first dated line of each log file and sorts the paths by it. firstMoment
 * opens a path through Reader, which goes through zlib or not by the name's suffix. It joins
 * blocks into lines and stops at the first line LogLine::read accepts with a time. ordered calls
 * it once per path and stable-sorts the resulting pairs.
 */
#include "logorder.h"

#include "logline.h"
#include "timestampconverter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

bool endsWith(const std::string &text, const char *suffix)
{
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// Reads a plain or a compressed file in blocks.
class Reader
{
public:
    explicit Reader(const std::string &path)
    {
        struct stat info;
        // A device or a pipe is refused later, when the set is opened;
        // opening one here could block.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return;
        // Reached only for a regular file; a failed stat or any other kind leaves fd at -1, so
        // isOpen is false.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 && endsWith(path, ".gz")) {
            // gzclose closes the descriptor that gzdopen took, which is why the destructor closes
            // either gz or fd, never both.
            gz = gzdopen(fd, "rb");
            if (!gz) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    ~Reader()
    {
        if (gz)
            gzclose(gz);
        else if (fd >= 0)
            ::close(fd);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool isOpen() const { return fd >= 0; }

    long read(char *data, unsigned size)
    {
        if (gz)
            return gzread(gz, data, size);
        if (fd < 0)
            return -1;
        ssize_t got;
        do {
            got = ::read(fd, data, size);
        } while (got < 0 && errno == EINTR);
        return long(got);
    }

private:
    int fd = -1;
    gzFile gz = nullptr;
};

} // namespace

time_t LogOrder::firstMoment(const std::string &path, bool *opened)
{
    Reader reader(path);
    if (opened)
        *opened = reader.isOpen();
    TimestampConverter clock;
    std::string line;
    std::string scratch;
    char block[16384];
    for (;;) {
        const long got = reader.read(block, sizeof block);
        const char *p = block;
        // A read error counts as an empty block, and the loop then stops as it does at the end.
        const char *end = block + (got > 0 ? got : 0);
        while (p != end) {
            const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            // A line cut between two blocks is completed from the next block before it is read.
            line.append(p, newline ? newline : end);
            p = newline ? newline + 1 : end;
            if (!newline)
                break;
            time_t previous = -1;
            LogLine read;
            // A line that fails to read, or reads without a time, is passed over and the search
            // goes on.
            if (read.read(line.data(), line.data() + line.size(), clock, previous, scratch)
                && read.time != -1)
                return read.time;
            line.clear();
        }
        if (got <= 0)
            break;
    }
    // The last line, without a line feed.
    time_t previous = -1;
    LogLine read;
    if (!line.empty()
        && read.read(line.data(), line.data() + line.size(), clock, previous, scratch))
        return read.time;
    return -1;
}

std::vector<std::string> LogOrder::ordered(const std::vector<std::string> &paths)
{
    std::vector<std::pair<time_t, std::string>> files;
    for (const std::string &path : paths) {
        bool opened = false;
        files.emplace_back(firstMoment(path, &opened), path);
        // The set is refused when it is opened; its order does not matter.
        if (!opened)
            return paths;
    }
    std::stable_sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
        // Files with a moment come before those without: moments -1, 5, 3 order as 3, 5, -1, and
        // stable_sort keeps the given order among equal moments and among files with none.
        if ((a.first == -1) != (b.first == -1))
            return b.first == -1;
        return a.first < b.first;
    });
    std::vector<std::string> result;
    for (auto &file : files)
        result.push_back(std::move(file.second));
    return result;
}
