#ifndef QUILLRUN_LINETALLY_H
#define QUILLRUN_LINETALLY_H

struct LogLine;

// Told of every line a read of the log hands to its sink, as the sink read
// it, in the order of the log: for counting the lines by what they are
// without cutting and reading them a second time.
class LineTally
{
public:
    virtual ~LineTally() = default;

    // A line without its line end; read is what LogLine made of it, or null
    // for a line of fewer than four pieces, which counts for nothing.
    virtual void line(const char *begin, const char *end, const LogLine *read) = 0;
    // A line too long to be read: its first bytes.
    virtual void skippedLine(const char *begin, const char *end) = 0;
};

#endif // QUILLRUN_LINETALLY_H
