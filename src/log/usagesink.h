#ifndef QUILLRUN_USAGESINK_H
#define QUILLRUN_USAGESINK_H

#include "linesplitter.h"
#include "linetally.h"

#include <cstddef>

class TimestampConverter;

// What reading a log feeds, line by line: the whole history for the viewer
// and the report, or only the latest state for a monitor that asks nothing
// else. Both read the lines with LogLine and follow the same file rules.
class UsageSink
{
public:
    virtual ~UsageSink() = default;

    virtual void clear() = 0;
    // Room for about this many lines, for a sink that grows with them.
    virtual void reserve(std::size_t lines) { (void)lines; }
    virtual void beginRun() = 0;
    // One line, without its line feed.
    virtual void addLine(const char *begin, const char *end, TimestampConverter &clock) = 0;
    virtual void finishRun() = 0;
    // The last line of a file that has no line feed yet, counted as it
    // stands until withdrawn.
    virtual void addTentativeLine(const char *begin, const char *end, TimestampConverter &clock)
        = 0;
    virtual void withdrawTentative() = 0;

    // Told of every line added from now on, as it was read (a last line
    // counted tentatively each time it is counted); none when null.
    void setLineTally(LineTally *tally) { lineTally = tally; }
    LineTally *tally() const { return lineTally; }

protected:
    LineTally *lineTally = nullptr;
};

// Hands the lines a LineSplitter cuts to a sink, and those it skips to the
// sink's line tally.
class SinkLines : public LineReceiver
{
public:
    SinkLines(UsageSink &sink, TimestampConverter &clock)
        : sink(sink)
        , clock(clock)
    {
    }

    void line(const char *begin, const char *end) override { sink.addLine(begin, end, clock); }
    void skippedLine(const char *begin, const char *end) override
    {
        if (LineTally *tally = sink.tally())
            tally->skippedLine(begin, end);
    }

private:
    UsageSink &sink;
    TimestampConverter &clock;
};

#endif // QUILLRUN_USAGESINK_H
