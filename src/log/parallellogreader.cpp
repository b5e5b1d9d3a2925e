#include "parallellogreader.h"

#include "clientregistry.h"
#include "linesplitter.h"
#include "linetally.h"
#include "logline.h"
#include "usagehistory.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Large enough that a worker spends its time on lines rather than on
// handing pieces over, small enough that a few in flight on every core
// stay a small share of a large log.
constexpr std::size_t defaultPieceBytes = std::size_t(4) << 20;
// Below this a read by default takes one thread: the workers cost more
// processor time than the one-thread read (handing over the pieces' runs,
// and the first touch of their buffers), which on two cores the wall time
// gains back only from a log of some 150 MB on.
constexpr std::int64_t parallelFrom = std::int64_t(160) << 20;
// A piece's offsets are 32-bit.
constexpr std::size_t largestPieceBytes = std::size_t(1) << 30;
// A line of longestLine bytes may still be followed by the CR of its end.
constexpr std::size_t longestHeld = LineSplitter::longestLine + 1;
// Twice the farthest apart the two readings of a repeated hour lie.
constexpr time_t farFromPasses = 2 * 86400;

// A piece's bytes: room that grows without being filled first, kept from
// one piece to the next, so that a read touches each page of it once.
class PieceBytes
{
public:
    const char *data() const { return storage.get(); }
    std::size_t size() const { return used; }
    void clear() { used = 0; }
    void truncate(std::size_t size) { used = std::min(used, size); }
    // Room for count more bytes, to be taken with grew().
    char *extend(std::size_t count)
    {
        if (used + count > capacity) {
            const std::size_t wanted = std::max(used + count, capacity * 2);
            std::unique_ptr<char[]> larger(new char[wanted]);
            if (used > 0)
                std::memcpy(larger.get(), storage.get(), used);
            storage = std::move(larger);
            capacity = wanted;
        }
        return storage.get() + used;
    }
    void grew(std::size_t count) { used += count; }
    void append(const char *bytes, std::size_t count)
    {
        if (count > 0)
            std::memcpy(extend(count), bytes, count);
        used += count;
    }
    void erase(std::size_t from, std::size_t count)
    {
        std::memmove(storage.get() + from, storage.get() + from + count, used - from - count);
        used -= count;
    }

private:
    std::unique_ptr<char[]> storage;
    std::size_t used = 0;
    std::size_t capacity = 0;
};

} // namespace

struct ParallelLogReader::Piece
{
    // A line as a worker read it. kind is a LogLine::Event for a line read,
    // or one of the two kinds below, kept only for a line tally.
    struct Item
    {
        time_t time;
        std::uint32_t client;
        std::uint32_t offset;
        std::uint32_t length;
        std::uint8_t kind;
        bool known;
        // Whether client names the line's client: also for the lines of the
        // placeholder client, which are not events.
        bool named;
    };
    static constexpr std::uint8_t unread = 8;
    static constexpr std::uint8_t skipped = 9;

    void reset()
    {
        bytes.clear();
        longLine = false;
        items.clear();
        clients.clear();
        headEnd = 0;
        headItems = 0;
        parsed = false;
        streamEnd = 0;
    }

    // Whole lines, each with its line feed; or, for longLine, the first
    // bytes of a line too long to read.
    PieceBytes bytes;
    bool longLine = false;
    // Whether lines without a LogLine reading are kept too.
    bool keepAll = false;
    std::vector<Item> items;
    ClientRegistry clients;
    // The lines that depend on the moment before the piece: bytes[0,
    // headEnd), whose items are the first headItems.
    std::size_t headEnd = 0;
    std::size_t headItems = 0;
    bool parsed = false;
    // The bytes of the stream up to the piece's end.
    std::int64_t streamEnd = 0;
};

namespace {

// Reads a piece's lines on a worker.
class PieceLines : public LineReceiver
{
public:
    using Piece = ParallelLogReader::Piece;

    PieceLines(Piece &piece, TimestampConverter &clock)
        : piece(piece)
        , clock(clock)
        , base(piece.bytes.data())
    {
    }

    void line(const char *begin, const char *end) override
    {
        LogLine line;
        if (!line.read(begin, end, clock, previous, scratch)) {
            if (piece.keepAll)
                push(begin, end, Piece::unread, -1, 0, false, false);
            return;
        }
        if (!anchored && line.time != -1)
            anchorAt(begin, end, line.time);
        std::uint32_t client = 0;
        const bool named
            = line.event == LogLine::Logon || line.event == LogLine::Logoff || !line.client.empty();
        if (named)
            client = piece.clients.intern(line.client);
        push(begin, end, std::uint8_t(line.event), line.time, client, line.knownEvent, named);
    }

    void skippedLine(const char *begin, const char *end) override
    {
        if (piece.keepAll)
            push(begin, end, Piece::skipped, -1, 0, false, false);
    }

    // After the last line: a piece without a moment free of the one before
    // depends on it throughout, when any of its readings did.
    void finish()
    {
        if (!anchored && ambiguous) {
            piece.headEnd = piece.bytes.size();
            piece.headItems = piece.items.size();
        }
    }

private:
    // The first line with a moment: whether the moment before the piece
    // could change its reading, found by reading it after a moment far
    // before and far after it.
    void anchorAt(const char *begin, const char *end, time_t time)
    {
        LogLine early;
        LogLine late;
        time_t before = -1;
        time_t after = time + farFromPasses;
        early.read(begin, end, clock, before, probeScratch);
        late.read(begin, end, clock, after, probeScratch);
        if (early.time != late.time) {
            ambiguous = true;
            return;
        }
        anchored = true;
        if (ambiguous) {
            piece.headEnd = std::size_t(begin - base);
            piece.headItems = piece.items.size();
        }
    }

    void push(const char *begin, const char *end, std::uint8_t kind, time_t time,
              std::uint32_t client, bool known, bool named)
    {
        piece.items.push_back({time, client, std::uint32_t(begin - base),
                               std::uint32_t(end - begin), kind, known, named});
    }

    Piece &piece;
    TimestampConverter &clock;
    const char *base;
    time_t previous = -1;
    bool anchored = false;
    bool ambiguous = false;
    std::string scratch;
    std::string probeScratch;
};

void parsePiece(ParallelLogReader::Piece &piece, TimestampConverter &clock)
{
    PieceLines lines(piece, clock);
    LineSplitter splitter(lines);
    // Every piece ends with a line feed: nothing is left unfinished.
    splitter.feed(piece.bytes.data(), piece.bytes.size());
    lines.finish();
}

} // namespace

// Worker threads that parse the pieces handed to them, each with its own
// converter; started as pieces arrive, up to the number allowed.
class ParallelLogReader::Pool
{
public:
    explicit Pool(int threads)
        : limit(std::size_t(std::max(1, threads)))
    {
    }

    ~Pool()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            quit = true;
            queue.clear();
        }
        wake.notify_all();
        for (std::thread &worker : workers)
            worker.join();
    }

    void submit(Piece *piece)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            queue.push_back(piece);
            if (workers.size() < limit)
                workers.emplace_back([this] { run(); });
        }
        wake.notify_one();
    }

    // Waits until a piece is parsed, parsing pieces no worker has taken yet
    // meanwhile (the piece waited for first among them), so that the calling
    // thread works as one more worker whenever it has nothing to apply.
    void wait(const Piece *piece, TimestampConverter &clock)
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!piece->parsed) {
            if (queue.empty()) {
                parsed.wait(guard);
                continue;
            }
            Piece *taken = queue.front();
            queue.pop_front();
            guard.unlock();
            parsePiece(*taken, clock);
            guard.lock();
            taken->parsed = true;
            parsed.notify_all();
        }
    }

private:
    void run()
    {
        TimestampConverter clock;
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return quit || !queue.empty(); });
            if (quit)
                return;
            Piece *piece = queue.front();
            queue.pop_front();
            guard.unlock();
            parsePiece(*piece, clock);
            guard.lock();
            piece->parsed = true;
            parsed.notify_all();
        }
    }

    const std::size_t limit;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable parsed;
    std::deque<Piece *> queue;
    std::vector<std::thread> workers;
    bool quit = false;
};

ParallelLogReader::ParallelLogReader(UsageHistory &history, int threads)
    : history(history)
    , threads(std::max(1, threads))
    , pieceBytes(defaultPieceBytes)
{
}

ParallelLogReader::~ParallelLogReader() = default;

int ParallelLogReader::threadsFor(int option, std::int64_t logBytes)
{
    const int cores = std::max(1, QThread::idealThreadCount());
    int count = option > 0 ? std::min(option, cores) : cores;
    if (logBytes >= 0 && logBytes < parallelFrom)
        return 1;
    if (logBytes >= 0) {
        const std::int64_t pieces = logBytes / std::int64_t(defaultPieceBytes);
        count = int(std::max<std::int64_t>(1, std::min<std::int64_t>(count, pieces)));
    }
    return count;
}

void ParallelLogReader::setPieceSize(std::size_t bytes)
{
    pieceBytes = std::min(std::max<std::size_t>(bytes, 1), largestPieceBytes);
}

namespace {

// Cuts a stream into pieces of whole lines.
class Cutter
{
public:
    Cutter(std::streambuf &in, std::size_t pieceBytes)
        : in(in)
        , pieceBytes(pieceBytes)
    {
    }

    // The next piece: whole lines of at least about pieceBytes (fewer at the
    // end), or the first bytes of a line too long to read, whose rest is
    // then dropped. False at the end of the stream.
    bool next(ParallelLogReader::Piece &piece)
    {
        PieceBytes &bytes = piece.bytes;
        bytes.clear();
        bytes.append(carry.data(), carry.size());
        carry.clear();
        bool lineEnd = false;
        while (!lineEnd && !atEnd) {
            const std::size_t old = bytes.size();
            const std::streamsize got
                = in.sgetn(bytes.extend(pieceBytes), std::streamsize(pieceBytes));
            if (got <= 0) {
                atEnd = true;
                break;
            }
            bytes.grew(std::size_t(got));
            taken += got;
            if (skipping) {
                // Only the rest of a long line stands before old: nothing.
                const auto *feed
                    = static_cast<const char *>(std::memchr(bytes.data() + old, '\n', got));
                if (!feed) {
                    bytes.truncate(old);
                    continue;
                }
                bytes.erase(old, std::size_t(feed + 1 - (bytes.data() + old)));
                skipping = false;
            }
            lineEnd = std::memchr(bytes.data() + old, '\n', bytes.size() - old) != nullptr;
            if (!lineEnd && bytes.size() > longestHeld) {
                bytes.truncate(LineSplitter::longestLine);
                piece.longLine = true;
                piece.streamEnd = taken;
                skipping = true;
                return true;
            }
        }
        const char *begin = bytes.data();
        const char *last = begin + bytes.size();
        while (last != begin && last[-1] != '\n')
            --last;
        carry.assign(last, std::size_t(begin + bytes.size() - last));
        if (last == begin) {
            bytes.clear();
            return false;
        }
        bytes.truncate(std::size_t(last - begin));
        piece.streamEnd = taken - std::int64_t(carry.size());
        return true;
    }

    std::string carry;
    bool skipping = false;
    bool atEnd = false;
    std::int64_t taken = 0;

private:
    std::streambuf &in;
    const std::size_t pieceBytes;
};

} // namespace

ParallelLogReader::End ParallelLogReader::read(std::streambuf &in)
{
    End end;
    Cutter cutter(in, pieceBytes);
    const bool keepAll = history.tally() != nullptr;
    std::deque<std::unique_ptr<Piece>> flight;
    std::vector<std::unique_ptr<Piece>> spare;
    std::unique_ptr<Pool> pool;
    const std::size_t inFlight = std::size_t(threads) + 2;
    std::int64_t applied = 0;

    auto cutNext = [&]() -> Piece * {
        std::unique_ptr<Piece> piece;
        if (spare.empty()) {
            piece = std::make_unique<Piece>();
        } else {
            piece = std::move(spare.back());
            spare.pop_back();
        }
        piece->reset();
        piece->keepAll = keepAll;
        if (!cutter.next(*piece)) {
            spare.push_back(std::move(piece));
            return nullptr;
        }
        flight.push_back(std::move(piece));
        return flight.back().get();
    };
    auto start = [&](Piece *piece) {
        if (piece->longLine) {
            piece->parsed = true;
            return;
        }
        if (!pool)
            pool = std::make_unique<Pool>(std::max(1, threads - 1));
        pool->submit(piece);
    };

    Piece *first = cutNext();
    Piece *second = first ? cutNext() : nullptr;
    if (first && !second) {
        // One piece: the threads would only add their start.
        if (first->longLine) {
            first->parsed = true;
            applyPiece(*first);
        } else {
            SinkLines lines(history, clock);
            LineSplitter splitter(lines);
            splitter.feed(first->bytes.data(), first->bytes.size());
        }
        applied = first->streamEnd;
        flight.clear();
        if (readProgress && !readProgress(applied))
            end.stopped = true;
    } else if (first) {
        start(first);
        start(second);
    }

    while (!flight.empty()) {
        while (flight.size() < inFlight && !cutter.atEnd) {
            Piece *piece = cutNext();
            if (!piece)
                break;
            start(piece);
        }
        std::unique_ptr<Piece> piece = std::move(flight.front());
        flight.pop_front();
        // A worker's flag is read under the pool's lock; a long line's head
        // needs no worker.
        if (!piece->longLine)
            pool->wait(piece.get(), helperClock);
        applyPiece(*piece);
        applied = piece->streamEnd;
        spare.push_back(std::move(piece));
        if (readProgress && !readProgress(applied)) {
            end.stopped = true;
            break;
        }
    }
    // Any worker still at a piece finishes it before the pieces go.
    pool.reset();
    end.unfinished.swap(cutter.carry);
    end.inLongLine = cutter.skipping;
    end.bytes = cutter.taken;
    end.applied = applied;
    return end;
}

void ParallelLogReader::applyPiece(Piece &piece)
{
    LineTally *tally = history.tally();
    const char *base = piece.bytes.data();
    if (piece.longLine) {
        if (tally)
            tally->skippedLine(base, base + piece.bytes.size());
        return;
    }
    if (piece.headEnd > 0) {
        SinkLines lines(history, clock);
        LineSplitter splitter(lines);
        splitter.feed(base, piece.headEnd);
    }
    constexpr std::uint32_t unmapped = ClientRegistry::notFound;
    // A client a logoff looked for in the history and did not find: not
    // looked for again until it logs on.
    constexpr std::uint32_t absent = UsageHistory::lookUpClient - 1;
    std::vector<std::uint32_t> numbers(piece.clients.size(), unmapped);
    LogLine line;
    for (std::size_t i = piece.headItems; i < piece.items.size(); ++i) {
        const Piece::Item &item = piece.items[i];
        const char *begin = base + item.offset;
        const char *end = begin + item.length;
        if (item.kind == Piece::skipped) {
            tally->skippedLine(begin, end);
            continue;
        }
        if (item.kind == Piece::unread) {
            history.addReadLine(begin, end, nullptr, UsageHistory::lookUpClient);
            continue;
        }
        line.event = LogLine::Event(item.kind);
        line.knownEvent = item.known;
        line.time = item.time;
        line.client
            = item.named ? std::string_view(piece.clients.name(item.client)) : std::string_view();
        std::uint32_t number = UsageHistory::lookUpClient;
        if (line.event == LogLine::Logon || line.event == LogLine::Logoff) {
            number = numbers[item.client];
            if (number == unmapped || (number == absent && line.event == LogLine::Logon)) {
                // Numbered where a one-thread read numbers it: at its first
                // logon in the stream. A logoff of a client not seen yet
                // finds no number (notFound).
                const std::string &name = piece.clients.name(item.client);
                number = line.event == LogLine::Logon ? history.internClient(name)
                                                      : history.findClient(name);
                numbers[item.client] = number == ClientRegistry::notFound ? absent : number;
            } else if (number == absent) {
                number = ClientRegistry::notFound;
            }
        }
        history.addReadLine(begin, end, &line, number);
    }
}
