#include "logsetbuffer.h"

#include "toolmessages.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr std::size_t blockSize = 256 * 1024;
// What a file inflated ahead holds in memory: this many blocks waiting, one
// being filled and one being handed out.
constexpr std::size_t inflatedBlockSize = 1024 * 1024;
constexpr std::size_t queuedBlocks = 4;

bool endsWith(const std::string &text, const char *suffix)
{
    const std::string tail(suffix);
    return text.size() >= tail.size()
        && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Bytes inflated from gz; 0 at its end, or at a fault, which failure then
// names.
std::size_t inflateSome(gzFile gz, char *data, std::size_t size, std::string &failure)
{
    const int got = gzread(gz, data, unsigned(std::min<std::size_t>(size, 1u << 30)));
    if (got > 0)
        return std::size_t(got);
    int error = Z_OK;
    const char *message = gzerror(gz, &error);
    if (got < 0 || (error != Z_OK && error != Z_STREAM_END)) {
        // zlib names the file by its descriptor; the message names it.
        std::string what = message ? message : "";
        if (what.rfind("<fd:", 0) == 0 && what.find(": ") != std::string::npos)
            what.erase(0, what.find(": ") + 2);
        failure
            = error == Z_ERRNO ? ToolMessages::reason(errno) : "damaged compressed data: " + what;
    }
    return 0;
}

struct InflatedBlock
{
    std::vector<char> bytes;
    std::size_t size = 0;
};

// What a gzip file of size bytes holds, from the size its trailer records;
// size itself when there is no trailer to read or it records more than
// deflate can pack into size bytes (a file cut short ends in other bytes).
std::int64_t gzipContentSize(int fd, std::int64_t size)
{
    // A header of ten bytes and a trailer of eight at the least.
    constexpr std::int64_t smallest = 18;
    constexpr std::int64_t bestRatio = 1032;
    unsigned char trailer[4];
    if (size < smallest || ::pread(fd, trailer, sizeof trailer, off_t(size - 4)) != 4)
        return size;
    const std::int64_t recorded = std::int64_t(trailer[0]) | std::int64_t(trailer[1]) << 8
        | std::int64_t(trailer[2]) << 16 | std::int64_t(trailer[3]) << 24;
    return recorded > size * bestRatio ? size : recorded;
}

} // namespace

// Inflates one file on a thread of its own into a short queue, and waits
// while the queue is full: the reader takes the blocks in order.
struct LogSetBuffer::Inflater
{
    void run(gzFile gz)
    {
        for (;;) {
            std::vector<char> bytes;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [this] { return stop || ready.size() < queuedBlocks; });
                if (stop)
                    return;
                if (!spare.empty()) {
                    bytes = std::move(spare.back());
                    spare.pop_back();
                }
            }
            bytes.resize(inflatedBlockSize);
            std::string fault;
            const std::size_t got = inflateSome(gz, bytes.data(), bytes.size(), fault);
            const std::lock_guard<std::mutex> lock(mutex);
            if (got > 0) {
                ready.push_back({std::move(bytes), got});
            } else {
                failure = std::move(fault);
                finished = true;
            }
            changed.notify_all();
            if (got == 0)
                return;
        }
    }

    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<InflatedBlock> ready;
    // Blocks handed out, to be filled again rather than allocated anew.
    std::vector<std::vector<char>> spare;
    // Set once the file has ended, or failed as failure says.
    bool finished = false;
    std::string failure;
    bool stop = false;
};

LogSetBuffer::LogSetBuffer(std::vector<std::string> paths)
{
    sources.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        sources[i].path = std::move(paths[i]);
    setg(nullptr, nullptr, nullptr);
}

LogSetBuffer::~LogSetBuffer()
{
    stopInflaters();
    closeAll();
}

void LogSetBuffer::closeAll()
{
    for (Source &source : sources) {
        if (source.gz)
            gzclose_r(static_cast<gzFile>(source.gz));
        else if (source.fd >= 0 && source.fd != STDIN_FILENO)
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
    // Nothing after a failed file is read. The reason may be an inflater's,
    // gone from here on.
    stopInflaters();
}

void LogSetBuffer::startInflaters()
{
    if (threads < 2 || failed())
        return;
    nextToInflate = std::max(nextToInflate, current);
    while (inflating < threads && nextToInflate < sources.size()) {
        Source &source = sources[nextToInflate++];
        if (!source.gz)
            continue;
        auto inflater = std::make_unique<Inflater>();
        try {
            inflater->thread
                = std::thread(&Inflater::run, inflater.get(), static_cast<gzFile>(source.gz));
        } catch (const std::system_error &) {
            // Without a thread to spare, the file is inflated on this one.
            continue;
        }
        source.inflater = std::move(inflater);
        ++inflating;
    }
}

std::size_t LogSetBuffer::takeInflated(Source &source, char *data, std::size_t size)
{
    Inflater &inflater = *source.inflater;
    if (inflatedAt == inflatedSize) {
        std::unique_lock<std::mutex> lock(inflater.mutex);
        if (!inflated.empty())
            inflater.spare.push_back(std::move(inflated));
        inflater.changed.wait(lock,
                              [&inflater] { return !inflater.ready.empty() || inflater.finished; });
        if (inflater.ready.empty())
            return 0;
        inflated = std::move(inflater.ready.front().bytes);
        inflatedSize = inflater.ready.front().size;
        inflatedAt = 0;
        inflater.ready.pop_front();
        inflater.changed.notify_all();
    }
    const std::size_t taken = std::min(size, inflatedSize - inflatedAt);
    std::memcpy(data, inflated.data() + inflatedAt, taken);
    inflatedAt += taken;
    return taken;
}

// Called once the file's end was handed out: its thread is done or about to be.
void LogSetBuffer::finishInflater(Source &source)
{
    if (!source.inflater)
        return;
    source.inflater->thread.join();
    source.inflater.reset();
    --inflating;
}

void LogSetBuffer::stopInflaters()
{
    for (Source &source : sources) {
        if (source.inflater) {
            const std::lock_guard<std::mutex> lock(source.inflater->mutex);
            source.inflater->stop = true;
            source.inflater->changed.notify_all();
        }
    }
    for (Source &source : sources) {
        if (source.inflater) {
            source.inflater->thread.join();
            source.inflater.reset();
        }
    }
    inflating = 0;
    inflatedSize = inflatedAt = 0;
}

bool LogSetBuffer::hasStream() const
{
    return std::any_of(sources.begin(), sources.end(),
                       [](const Source &source) { return source.stream; });
}

bool LogSetBuffer::checkUnchanged(const Source &source)
{
    if (source.stream)
        return true;
    struct stat now;
    if (::fstat(source.fd, &now) != 0) {
        fail(source, ToolMessages::reason(errno));
        return false;
    }
    // A plain file's end lies where its size says once all of it was read; a
    // compressed one is read to the end of its members whatever its size.
    if (now.st_size < source.openedSize || (!source.gz && now.st_size < source.bytesRead)) {
        fail(source, "it shrank while it was read (rotated by copying and truncating?)");
        return false;
    }
    struct stat named;
    if (::stat(source.path.c_str(), &named) != 0 || std::uint64_t(named.st_dev) != source.device
        || std::uint64_t(named.st_ino) != source.inode) {
        fail(source, "it was replaced or removed while it was read");
        return false;
    }
    return true;
}

bool LogSetBuffer::open()
{
    for (Source &source : sources) {
        if (source.path == "-") {
            source.fd = STDIN_FILENO;
            source.stream = true;
            continue;
        }
        // Looking first keeps devices from being opened at all; the
        // descriptor is checked again as the path may have changed between.
        struct stat info;
        if (source.path.empty() || ::stat(source.path.c_str(), &info) != 0) {
            fail(source, ToolMessages::reason(source.path.empty() ? ENOENT : errno));
            return false;
        }
        source.stream = S_ISFIFO(info.st_mode);
        if (S_ISDIR(info.st_mode) || (!S_ISREG(info.st_mode) && !source.stream)) {
            fail(source,
                 S_ISDIR(info.st_mode) ? ToolMessages::reason(EISDIR)
                                       : "neither a regular file nor a pipe");
            return false;
        }
        // A pipe is opened blocking: its reads wait for the writer.
        do {
            source.fd = ::open(source.path.c_str(),
                               O_RDONLY | (source.stream ? 0 : O_NONBLOCK) | O_CLOEXEC | O_NOCTTY);
        } while (source.fd < 0 && errno == EINTR);
        if (source.fd < 0) {
            fail(source, ToolMessages::reason(errno));
            return false;
        }
        if (::fstat(source.fd, &info) != 0
            || (source.stream ? !S_ISFIFO(info.st_mode) : !S_ISREG(info.st_mode))) {
            fail(source, "neither a regular file nor a pipe");
            return false;
        }
        if (!source.stream) {
            source.openedSize = info.st_size;
            source.device = std::uint64_t(info.st_dev);
            source.inode = std::uint64_t(info.st_ino);
            totalSize += info.st_size;
            totalContent += endsWith(source.path, ".gz") ? gzipContentSize(source.fd, info.st_size)
                                                         : std::int64_t(info.st_size);
        }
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
    startInflaters();
    while (current < sources.size() && !failed()) {
        Source &source = sources[current];
        if (source.inflater) {
            const std::size_t got = takeInflated(source, data, size);
            if (got > 0)
                return passed(data, got);
            if (!source.inflater->failure.empty()) {
                fail(source, source.inflater->failure);
                return 0;
            }
        } else if (source.gz) {
            std::string failure;
            const std::size_t got
                = inflateSome(static_cast<gzFile>(source.gz), data, size, failure);
            if (got > 0)
                return passed(data, got);
            if (!failure.empty()) {
                fail(source, failure);
                return 0;
            }
        } else {
            const ssize_t got = ::read(source.fd, data, size);
            if (got > 0) {
                source.bytesRead += got;
                return passed(data, std::size_t(got));
            }
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                fail(source, ToolMessages::reason(errno));
                return 0;
            }
        }
        if (!checkUnchanged(source))
            return 0;
        // The end of a file ends its last line: without a line feed it
        // would run on into the next file's first line.
        if (lastByte != '\n' && current + 1 < sources.size()) {
            data[0] = '\n';
            lastByte = '\n';
            return 1;
        }
        finishInflater(source);
        ++current;
        lastByte = '\n';
        startInflaters();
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
