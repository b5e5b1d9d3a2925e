#ifndef QUILLRUN_PARALLELLOGREADER_H
#define QUILLRUN_PARALLELLOGREADER_H

#include "timestampconverter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>

class UsageHistory;

// Reads a log into a UsageHistory on several threads, with the same result
// as reading it line by line on one.
//
// The stream is cut at line feeds into pieces. Worker threads read each
// piece's lines (dates and client names, the costly part) into a compact run
// of events whose clients are numbered in the piece's own registry; the
// calling thread then applies the runs to the history in the order of the
// stream, giving each client its number in the history's registry as it
// first appears, so the history is the one a single thread builds.
//
// A reading of the hour repeated when the clocks go back depends on the
// moment of the line before, which for a piece's first lines lies in the
// piece before. A worker notes whether any of its piece's lines before the
// first one of an unambiguous moment was such a reading; those lines are
// then read again on the calling thread, once the moment before them is
// known.
//
// Only a few pieces are in flight at once, so memory stays bounded whatever
// the size of the stream. A stream that fits in one piece is read on the
// calling thread alone.
class ParallelLogReader
{
public:
    // threads: the threads at most, the calling thread among them: it reads
    // the stream and applies the runs while threads - 1 workers (one at
    // least) read the pieces, and reads pieces too while it waits for one.
    ParallelLogReader(UsageHistory &history, int threads);
    ~ParallelLogReader();
    ParallelLogReader(const ParallelLogReader &) = delete;
    ParallelLogReader &operator=(const ParallelLogReader &) = delete;

    // The threads a read should use given an option: all the processor's
    // cores when the option is 0 or less, never more than the cores, nor
    // more than one per piece of a log of logBytes (unknown when negative),
    // and one for a log too small for the threads to pay.
    static int threadsFor(int option, std::int64_t logBytes = -1);

    // The bytes a piece is cut from (the default suits large logs; smaller
    // ones cut a short log into several pieces).
    void setPieceSize(std::size_t bytes);
    std::size_t pieceSize() const { return pieceBytes; }

    // Called after each piece is applied with the bytes of the stream
    // applied so far; when it answers false the read stops there.
    using Progress = std::function<bool(std::int64_t applied)>;
    void setProgress(Progress progress) { readProgress = std::move(progress); }

    struct End
    {
        // The bytes after the stream's last line feed, not applied.
        std::string unfinished;
        // Whether they belong to a line already longer than a line may be
        // (see LineSplitter::inLongLine()).
        bool inLongLine = false;
        // The bytes taken from the stream, and those of them up to the end
        // of the last piece applied.
        std::int64_t bytes = 0;
        std::int64_t applied = 0;
        // Whether the progress asked the read to stop.
        bool stopped = false;
    };
    // Reads in to its end and adds its complete lines to the history (and
    // its line tally), inside the run the caller began.
    End read(std::streambuf &in);

    // A stretch of whole lines and what a worker read in it.
    struct Piece;

private:
    class Pool;

    void applyPiece(Piece &piece);

    UsageHistory &history;
    int threads;
    std::size_t pieceBytes;
    Progress readProgress;
    // Reads the lines that depend on the moment before their piece.
    TimestampConverter clock;
    // Reads the pieces the calling thread parses while it waits.
    TimestampConverter helperClock;
};

#endif // QUILLRUN_PARALLELLOGREADER_H
