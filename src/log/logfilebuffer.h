#ifndef QUILLRUN_LOGFILEBUFFER_H
#define QUILLRUN_LOGFILEBUFFER_H

#include <cstdint>
#include <streambuf>
#include <string>

// Read-only stream buffer over a log that another process keeps writing.
//
// open() accepts regular files only: a directory, a FIFO or a device is
// refused before it is opened, and the descriptor is opened non-blocking, so a
// path swapped for a FIFO in between cannot hang the caller either. Nothing is
// locked and nothing is written.
class LogFileBuffer : public std::streambuf
{
public:
    LogFileBuffer() = default;
    ~LogFileBuffer() override;

    LogFileBuffer(const LogFileBuffer &) = delete;
    LogFileBuffer &operator=(const LogFileBuffer &) = delete;

    // False when the path is not a regular file or cannot be opened;
    // failure() then says why.
    bool open(const std::string &path);
    const std::string &failure() const { return openFailure; }
    void close();
    bool isOpen() const { return fd >= 0; }

    // Taken when the file was opened.
    std::int64_t size() const { return fileSize; }
    std::uint64_t device() const { return fileDevice; }
    std::uint64_t inode() const { return fileInode; }
    // Nanoseconds since the epoch.
    std::int64_t modificationTime() const { return fileModified; }
    // The errno of a read through the stream that failed, which ended the
    // stream there; 0 while every read succeeded.
    int error() const { return readError; }

    // Up to size bytes from offset, without moving the stream; fewer at the
    // end of the file or on an error.
    std::size_t readAt(std::int64_t offset, char *data, std::size_t size);

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char *data, std::streamsize size) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    static constexpr std::size_t bufferSize = 64 * 1024;

    int fd = -1;
    // File offset of the end of what is in the buffer.
    std::int64_t bufferEnd = 0;
    std::int64_t fileSize = -1;
    std::uint64_t fileDevice = 0;
    std::uint64_t fileInode = 0;
    std::int64_t fileModified = 0;
    int readError = 0;
    std::string openFailure;
    char buffer[bufferSize];
};

#endif // QUILLRUN_LOGFILEBUFFER_H
