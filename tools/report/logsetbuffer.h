#ifndef QUILLRUN_LOGSETBUFFER_H
#define QUILLRUN_LOGSETBUFFER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

// The files of a log, in the order given (a rotated set oldest first), read
// as one stream of bytes, as if they had been concatenated; a file that does
// not end in a line feed gets one, so that its last line ends with it. A file
// whose name ends in ".gz" is read through zlib, as logrotate leaves them.
//
// Every file is opened before the first byte is read, so that one that
// cannot be opened is named before any output; regular files opened
// non-blocking, as the model opens a log, and pipes ("-" for standard input,
// a FIFO, /dev/stdin) read as they come; other devices are refused. Nothing
// is locked or written. A regular file that shrinks or is replaced while it
// is read (copytruncate rotation) ends the stream there as a fault.
//
// Inflating costs about as much as parsing what comes out, so with more than
// one thread the compressed files next in line are inflated ahead, each on a
// thread of its own, into a short queue of blocks that the stream then hands
// out in order: a few blocks per file in memory whatever its size, at most
// as many files at once as threads, and the bytes and failures the same as
// when read one after the other on the calling thread.
class LogSetBuffer : public std::streambuf
{
public:
    explicit LogSetBuffer(std::vector<std::string> paths);
    ~LogSetBuffer() override;

    LogSetBuffer(const LogSetBuffer &) = delete;
    LogSetBuffer &operator=(const LogSetBuffer &) = delete;

    // False when a file cannot be opened; failedPath and failure say which
    // and why.
    bool open();
    // How many compressed files may be inflated at once, the one being read
    // included; 1 (the default) inflates each on the calling thread as it is
    // read. Set before the first read.
    void setThreads(int count) { threads = count < 1 ? 1 : count; }
    // Whether reading stopped at a fault (a read error, a damaged or cut off
    // compressed file) rather than at the end of the last file.
    bool failed() const { return !failedName.empty(); }
    const std::string &failedPath() const { return failedName; }
    const std::string &failure() const { return failedReason; }
    // Whether a file is standard input ("-") or a pipe, read once as it
    // comes: the stream cannot be read again nor cut into pieces.
    bool hasStream() const;
    // The bytes of the files as they lie on disk (compressed ones smaller
    // than what they hold), once opened.
    std::int64_t size() const { return totalSize; }
    // The bytes the files hold once inflated, once opened: for a compressed
    // file the size its gzip trailer records (that of its last member, modulo
    // 4 GiB), when deflate could have made the file from that many.
    std::int64_t contentSize() const { return totalContent; }

    // Reads on from where the stream stands to the line of this number
    // (from 1, counted from there): the file it lies in and its number in
    // that file. False when the stream ends before it.
    bool findLine(std::uint64_t line, std::size_t &file, std::uint64_t &lineInFile);

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char *data, std::streamsize size) override;

private:
    struct Inflater;
    struct Source
    {
        std::string path;
        int fd = -1;
        void *gz = nullptr;
        // The thread inflating gz ahead, which alone uses gz until joined.
        std::unique_ptr<Inflater> inflater;
        // Standard input or a pipe: read once, as it comes.
        bool stream = false;
        // What the file was when opened, and the bytes read from it since:
        // a file cut short or replaced while it is read is noticed at its
        // end.
        std::int64_t openedSize = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t bytesRead = 0;
    };

    std::size_t readSome(char *data, std::size_t size);
    // Inflaters for the compressed files next in line, up to threads of
    // them, the one being read included.
    void startInflaters();
    // Bytes the current file's inflater has handed over; 0 at its end.
    std::size_t takeInflated(Source &source, char *data, std::size_t size);
    void finishInflater(Source &source);
    void stopInflaters();
    // Notes the last of size bytes just read from the current file.
    std::size_t passed(const char *data, std::size_t size);
    void fail(const Source &source, const std::string &reason);
    // At a file's end: false, having failed, when it shrank or was replaced
    // while it was read.
    bool checkUnchanged(const Source &source);
    void closeAll();

    std::vector<Source> sources;
    std::size_t current = 0;
    // The last byte read from the current file; a line feed before its first.
    char lastByte = '\n';
    std::string failedName;
    std::string failedReason;
    std::vector<char> buffer;
    std::int64_t totalSize = 0;
    std::int64_t totalContent = 0;
    int threads = 1;
    // The first file not yet given an inflater, and how many are running.
    std::size_t nextToInflate = 0;
    int inflating = 0;
    // The block of the current file being handed out, and how far.
    std::vector<char> inflated;
    std::size_t inflatedSize = 0;
    std::size_t inflatedAt = 0;
};

#endif // QUILLRUN_LOGSETBUFFER_H
