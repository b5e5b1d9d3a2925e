/*
 * A read-only stream buffer over a file descriptor. open() checks the file, then keeps its size,
 * device, inode and modification time from that moment. Stream reads go through a 64 KB buffer
 * filled by underflow(); xsgetn() reads large requests straight into the caller's memory.
 * bufferEnd follows the descriptor's offset, so seekoff() can report the stream position without a
 * system call. readAt() uses pread and leaves the stream where it is. A failed stream read ends
 * the stream and keeps its errno in readError.
 */
#include "logfilebuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LogFileBuffer::~LogFileBuffer()
{
    close();
}

bool LogFileBuffer::open(const std::string &path)
{
    close();
    // Looking first keeps devices from being opened at all (opening some has
    // side effects); the descriptor is checked again because the path may
    // have changed in between.
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        // An empty path reports ENOENT without calling stat.
        openFailure = std::strerror(path.empty() ? ENOENT : errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        openFailure = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        return false;
    }
    int opened;
    do {
        // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
        // descriptor out of child processes.
        opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        openFailure = std::strerror(errno);
        return false;
    }
    // The fstat result replaces stat's, so the size and identity kept are those of the file
    // actually opened.
    if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(opened);
        openFailure = "not a regular file";
        return false;
    }
    openFailure.clear();
    fd = opened;
    fileSize = info.st_size;
    fileDevice = static_cast<std::uint64_t>(info.st_dev);
    fileInode = static_cast<std::uint64_t>(info.st_ino);
    // For example, 5 s and 7 ns give 5000000007.
    fileModified = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    bufferEnd = 0;
    // An empty get area makes the first read call underflow().
    setg(buffer, buffer, buffer);
    return true;
}

void LogFileBuffer::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    fileSize = -1;
    fileDevice = 0;
    fileInode = 0;
    fileModified = 0;
    readError = 0;
    bufferEnd = 0;
    setg(buffer, buffer, buffer);
}

std::size_t LogFileBuffer::readAt(std::int64_t offset, char *data, std::size_t size)
{
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues from where the last call
    // stopped. A negative offset or a closed file gives 0.
    while (fd >= 0 && offset >= 0 && done < size) {
        const ssize_t got
            = ::pread(fd, data + done, size - done, off_t(offset + std::int64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is end of file. Any error other than EINTR stops the loop with the bytes read so far.
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

LogFileBuffer::int_type LogFileBuffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (fd < 0)
        return traits_type::eof();
    ssize_t got;
    do {
        got = ::read(fd, buffer, bufferSize);
    } while (got < 0 && errno == EINTR);
    // A read error ends the stream like end of file: the caller keeps what it
    // read, and the shorter position makes the next refresh read again.
    if (got < 0)
        readError = errno;
    if (got <= 0)
        return traits_type::eof();
    // After this, bufferEnd is the file offset just past the buffer.
    bufferEnd += got;
    setg(buffer, buffer, buffer + got);
    return traits_type::to_int_type(*gptr());
}

// Reads of a buffer's size or more go from the file straight into the
// caller's block: a log of gigabytes is then copied once, not twice.
std::streamsize LogFileBuffer::xsgetn(char *data, std::streamsize size)
{
    std::streamsize done = 0;
    while (done < size) {
        const std::streamsize held = egptr() - gptr();
        if (held > 0) {
            const std::streamsize taken = std::min(held, size - done);
            traits_type::copy(data + done, gptr(), std::size_t(taken));
            gbump(int(taken));
            done += taken;
            continue;
        }
        // A remainder under a buffer's size, such as 1000 bytes, goes through the buffer. One of
        // 100000 bytes is read directly.
        if (size - done < std::streamsize(bufferSize)) {
            if (traits_type::eq_int_type(underflow(), traits_type::eof()))
                break;
            continue;
        }
        if (fd < 0)
            break;
        ssize_t got;
        do {
            got = ::read(fd, data + done, std::size_t(size - done));
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            readError = errno;
        if (got <= 0)
            break;
        // The descriptor moved, so bufferEnd advances too, though the get area stays empty.
        bufferEnd += got;
        done += got;
    }
    return done;
}

LogFileBuffer::pos_type LogFileBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which)
{
    if (fd < 0 || !(which & std::ios_base::in))
        return pos_type(off_type(-1));
    // For example, with bufferEnd 65536 and 1000 bytes unread, the position is 64536.
    const std::int64_t current = bufferEnd - (egptr() - gptr());
    if (dir == std::ios_base::cur && off == 0)
        return pos_type(off_type(current));
    std::int64_t target;
    if (dir == std::ios_base::beg) {
        target = off;
    } else if (dir == std::ios_base::cur) {
        target = current + off;
    } else {
        // The end is taken from the file now, not from fileSize, so growth since open() counts.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0)
            return pos_type(off_type(-1));
        target = end + off;
    }
    if (target < 0 || ::lseek(fd, target, SEEK_SET) < 0)
        return pos_type(off_type(-1));
    // The buffer is dropped: nothing is held, so the descriptor's offset is the stream position.
    bufferEnd = target;
    setg(buffer, buffer, buffer);
    return pos_type(off_type(target));
}

LogFileBuffer::pos_type LogFileBuffer::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}
