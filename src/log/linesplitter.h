#ifndef QUILLRUN_LINESPLITTER_H
#define QUILLRUN_LINESPLITTER_H

#include <cstddef>
#include <string>

// What a LineSplitter hands its lines to.
class LineReceiver
{
public:
    virtual ~LineReceiver() = default;

    // A line without its line end, of at most LineSplitter::longestLine bytes.
    virtual void line(const char *begin, const char *end) = 0;
    // A line longer than that, skipped unread: its first bytes (at most
    // longestLine of them), once, when it is known to be too long.
    virtual void skippedLine(const char *begin, const char *end)
    {
        (void)begin;
        (void)end;
    }
};

// Cuts a stream of bytes into lines as every reader of the log takes them.
// A line ends at a line feed; a carriage return just before it belongs to the
// line end, so CR LF logs read as LF logs do. A line longer than longestLine
// is noise and is skipped as soon as it is known to be one, so a file without
// line feeds costs no more memory than a short line. The bytes after the last
// line feed wait for the next block: the caller decides whether such an
// unfinished line waits, counts as it stands, or is ignored.
class LineSplitter
{
public:
    // No server writes a line anywhere near this long.
    static constexpr std::size_t longestLine = std::size_t(1) << 20;

    // inLongLine: the stream begins inside a line already known to be too
    // long, whose rest up to the next line feed is skipped too.
    explicit LineSplitter(LineReceiver &receiver, bool inLongLine = false);

    void feed(const char *data, std::size_t size);
    // The end of the stream: the bytes after the last line feed are a line
    // of their own.
    void finish();

    // The bytes after the last line feed: a line that has none yet.
    const std::string &unfinished() const { return rest; }
    // Whether the bytes after the last line feed are already too many for a
    // line: whatever follows them up to the next line feed is dropped too.
    bool inLongLine() const { return skipping; }

    // Drops the CR of a CR LF line end from a line cut at its line feed;
    // false when what is left is longer than a line may be.
    static bool trim(const char *begin, const char *&end)
    {
        if (end != begin && end[-1] == '\r')
            --end;
        return std::size_t(end - begin) <= longestLine;
    }

private:
    void complete(const char *begin, const char *end);
    void skip(const char *begin, const char *end);

    LineReceiver &receiver;
    std::string rest;
    bool skipping;
};

#endif // QUILLRUN_LINESPLITTER_H
