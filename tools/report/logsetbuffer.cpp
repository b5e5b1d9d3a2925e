#include "logsetbuffer.h"

#include "toolmessages.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr std::size_t blockSize = 256 * 1024;

bool endsWith(const std::string &text, const char *suffix)
{
    const std::string tail(suffix);
    return text.size() >= tail.size()
        && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

LogSetBuffer::LogSetBuffer(std::vector<std::string> paths)
{
    for (std::string &path : paths)
        sources.push_back({std::move(path)});
    setg(nullptr, nullptr, nullptr);
}

LogSetBuffer::~LogSetBuffer()
{
    closeAll();
}

void LogSetBuffer::closeAll()
{
    for (Source &source : sources) {
        if (source.gz)
            gzclose_r(static_cast<gzFile>(source.gz));
        else if (source.fd >= 0)
            ::close(source.fd);
        source.gz = nullptr;
        source.fd = -1;
    }
}

void LogSetBuffer::fail(const Source &source, const std::string &reason)
{
    if (failedName.empty()) {
        failedName = source.path;
        failedReason = reason;
    }
}

bool LogSetBuffer::open()
{
    for (Source &source : sources) {
        // Looking first keeps devices from being opened at all; the
        // descriptor is checked again as the path may have changed between.
        struct stat info;
        if (source.path.empty() || ::stat(source.path.c_str(), &info) != 0) {
            fail(source, ToolMessages::reason(source.path.empty() ? ENOENT : errno));
            return false;
        }
        if (S_ISDIR(info.st_mode) || !S_ISREG(info.st_mode)) {
            fail(source,
                 S_ISDIR(info.st_mode) ? ToolMessages::reason(EISDIR) : "not a regular file");
            return false;
        }
        do {
            source.fd = ::open(source.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        } while (source.fd < 0 && errno == EINTR);
        if (source.fd < 0) {
            fail(source, ToolMessages::reason(errno));
            return false;
        }
        if (::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            fail(source, "not a regular file");
            return false;
        }
        totalSize += info.st_size;
        if (endsWith(source.path, ".gz")) {
            gzFile gz = gzdopen(source.fd, "rb");
            if (!gz) {
                fail(source, "cannot read it through zlib");
                return false;
            }
            gzbuffer(gz, blockSize);
            source.gz = gz;
        }
    }
    return true;
}

std::size_t LogSetBuffer::readSome(char *data, std::size_t size)
{
    while (current < sources.size() && !failed()) {
        Source &source = sources[current];
        if (source.gz) {
            gzFile gz = static_cast<gzFile>(source.gz);
            const int got = gzread(gz, data, unsigned(std::min<std::size_t>(size, 1u << 30)));
            if (got > 0)
                return passed(data, std::size_t(got));
            int error = Z_OK;
            const char *message = gzerror(gz, &error);
            if (got < 0 || (error != Z_OK && error != Z_STREAM_END)) {
                // zlib names the file by its descriptor; the message names it.
                std::string what = message ? message : "";
                if (what.rfind("<fd:", 0) == 0 && what.find(": ") != std::string::npos)
                    what.erase(0, what.find(": ") + 2);
                fail(source,
                     error == Z_ERRNO ? ToolMessages::reason(errno)
                                      : "damaged compressed data: " + what);
                return 0;
            }
        } else {
            const ssize_t got = ::read(source.fd, data, size);
            if (got > 0)
                return passed(data, std::size_t(got));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                fail(source, ToolMessages::reason(errno));
                return 0;
            }
        }
        // The end of a file ends its last line: without a line feed it
        // would run on into the next file's first line.
        if (lastByte != '\n' && current + 1 < sources.size()) {
            data[0] = '\n';
            lastByte = '\n';
            return 1;
        }
        ++current;
        lastByte = '\n';
    }
    return 0;
}

std::size_t LogSetBuffer::passed(const char *data, std::size_t size)
{
    lastByte = data[size - 1];
    return size;
}

LogSetBuffer::int_type LogSetBuffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    buffer.resize(blockSize);
    const std::size_t got = readSome(buffer.data(), buffer.size());
    if (got == 0)
        return traits_type::eof();
    setg(buffer.data(), buffer.data(), buffer.data() + got);
    return traits_type::to_int_type(*gptr());
}

// Large reads go straight into the reader's block, without a copy through
// the buffer.
std::streamsize LogSetBuffer::xsgetn(char *data, std::streamsize size)
{
    std::streamsize done = 0;
    const std::streamsize held = egptr() - gptr();
    if (held > 0) {
        const std::streamsize taken = std::min(held, size);
        traits_type::copy(data, gptr(), std::size_t(taken));
        gbump(int(taken));
        done = taken;
    }
    while (done < size) {
        const std::size_t got = readSome(data + done, std::size_t(size - done));
        if (got == 0)
            break;
        done += std::streamsize(got);
    }
    return done;
}

// Each read returns bytes of one file, the line feed put after a file's last
// line included, and leaves current at that file.
bool LogSetBuffer::findLine(std::uint64_t line, std::size_t &file, std::uint64_t &lineInFile)
{
    std::vector<char> block(blockSize);
    std::uint64_t number = 1;
    std::uint64_t fileStart = 1;
    std::size_t at = current;
    char last = '\n';
    for (;;) {
        const std::size_t got = readSome(block.data(), block.size());
        if (got == 0)
            break;
        last = block[got - 1];
        if (current != at) {
            at = current;
            fileStart = number;
        }
        for (const char *p = block.data(), *end = p + got;
             (p = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)))); ++p) {
            if (number == line) {
                file = at;
                lineInFile = number - fileStart + 1;
                return true;
            }
            ++number;
        }
    }
    // The last line of the set, without a line feed.
    if (number != line || last == '\n')
        return false;
    file = at;
    lineInFile = number - fileStart + 1;
    return true;
}
