// Feeds arbitrary bytes to the model as a log file, then checks what must
// hold of any history: walks that replay its snapshots, the same answers
// through a stream, through a stream read in pieces on several threads,
// through a log that grew from a cut point, and through one that was cut
// short and grew again.

#include "modeldump.h"
#include "usagemodel.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string logPath;
std::string emptyPath;

void writeAll(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        FUZZ_CHECK(written > 0);
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeFile(const std::string &path, const std::uint8_t *data, std::size_t size, int flags)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    FUZZ_CHECK(fd >= 0);
    writeAll(fd, data, size);
    ::close(fd);
}

std::uint64_t hashOf(const std::uint8_t *data, std::size_t size)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

// Draws from the input's hash, so that a saved crash replays the same way.
class Draws
{
public:
    explicit Draws(std::uint64_t seed)
        : state(seed | 1)
    {
    }
    std::uint64_t next(std::uint64_t bound)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return bound == 0 ? 0 : state % bound;
    }

private:
    std::uint64_t state;
};

// A walk over from..to, replayed from the state it carries in, must reach
// every snapshot of the range that has a readable date, with its very table.
void checkWalk(const UsageModel &model, const std::vector<DumpedSnapshot> &whole, time_t from,
               time_t to)
{
    UsageWalk walk = model.walk(from, to);
    UserCounts state;
    for (std::uint32_t client : walk.openClients())
        state[walk.clientName(client)] = walk.count(client);
    const DumpedSnapshot *carried = nullptr;
    for (const DumpedSnapshot &snapshot : whole) {
        if (snapshot.time < from && snapshot.time != -1)
            carried = &snapshot;
    }
    FUZZ_CHECK(walk.carriedFrom() == (carried ? carried->time : -1));
    FUZZ_CHECK(sorted(state) == (carried ? carried->users : SortedUsers()));
    for (const DumpedSnapshot &snapshot : whole) {
        if (snapshot.time < from || snapshot.time > to || snapshot.time == -1)
            continue;
        FUZZ_CHECK(walk.next());
        FUZZ_CHECK(walk.time() == snapshot.time);
        FUZZ_CHECK(walk.total() == snapshot.total);
        for (const UsageWalk::ClientStep &change : walk.changes()) {
            const std::string &name = walk.clientName(change.client);
            FUZZ_CHECK(change.before != change.after);
            FUZZ_CHECK((state.count(name) ? state[name] : 0) == change.before);
            if (change.after > 0)
                state[name] = change.after;
            else
                state.erase(name);
        }
        FUZZ_CHECK(state.size() == walk.openClients().size());
        FUZZ_CHECK(sorted(state) == snapshot.users);
    }
    FUZZ_CHECK(!walk.next());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string dir = setUpFuzzing("quillrun-fuzz");
    logPath = dir + "/server.log";
    emptyPath = dir + "/empty.log";
    writeFile(emptyPath, nullptr, 0, O_TRUNC);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static UsageModel loaded;
    static UsageModel streamed;
    static UsageModel followed;
    static UsageModel fresh;

    writeFile(logPath, data, size, O_TRUNC);
    loaded.load(logPath);
    FUZZ_CHECK(loaded.path() == logPath);
    const std::vector<DumpedSnapshot> whole = dumpAndCheck(loaded);
    FUZZ_CHECK(!loaded.refresh());

    Draws draws(hashOf(data, size));
    if (!whole.empty()) {
        for (int i = 0; i < 4; ++i) {
            const time_t a = whole[draws.next(whole.size())].time;
            const time_t b = whole[draws.next(whole.size())].time;
            checkRange(loaded, whole, a, b);
            checkRange(loaded, whole, b, a);
            checkWalk(loaded, whole, a, b);
            checkWalk(loaded, whole, a + 1, b);
            if (a > earliest && b < latest)
                checkRange(loaded, whole, a + 1, b - 1);
            if (a < latest) {
                bool recorded = false;
                for (const DumpedSnapshot &snapshot : whole)
                    recorded = recorded || snapshot.time == a + 1;
                if (!recorded)
                    FUZZ_CHECK(loaded.usersAt(a + 1).empty());
            }
        }
    }
    checkRange(loaded, whole, -1, -1);
    checkRange(loaded, whole, earliest, -1);
    checkRange(loaded, whole, 0, latest);
    checkRange(loaded, whole, latest, earliest);
    checkWalk(loaded, whole, earliest, latest);

    // The same bytes through a stream onto an emptied model.
    streamed.load(emptyPath);
    FUZZ_CHECK(dumpAndCheck(streamed).empty());
    std::istringstream stream(std::string(reinterpret_cast<const char *>(data), size));
    streamed.parse(stream);
    FUZZ_CHECK(dumpAndCheck(streamed) == whole);

    // The same bytes cut into pieces of a drawn size, read on several threads.
    if (size > 1) {
        UsageModel pieces(UsageModel::Empty {});
        pieces.setThreads(2 + int(draws.next(2)), std::size_t(1 + draws.next(size)));
        std::istringstream piecesStream(std::string(reinterpret_cast<const char *>(data), size));
        pieces.parse(piecesStream);
        FUZZ_CHECK(dumpAndCheck(pieces) == whole);
    }

    // A log caught at a random byte, often inside a line, then completed.
    const std::size_t cut = draws.next(size + 1);
    writeFile(logPath, data, cut, O_TRUNC);
    followed.load(logPath);
    fresh.load(logPath);
    FUZZ_CHECK(dumpAndCheck(followed) == dumpAndCheck(fresh));
    writeFile(logPath, data + cut, size - cut, O_APPEND);
    FUZZ_CHECK(followed.refresh() == (cut < size));
    FUZZ_CHECK(dumpAndCheck(followed) == whole);

    // Cut short in place, then grown back to the whole.
    if (size > 0) {
        const std::size_t shorter = draws.next(size);
        FUZZ_CHECK(::truncate(logPath.c_str(), static_cast<off_t>(shorter)) == 0);
        FUZZ_CHECK(followed.refresh());
        fresh.load(logPath);
        FUZZ_CHECK(dumpAndCheck(followed) == dumpAndCheck(fresh));
        writeFile(logPath, data + shorter, size - shorter, O_APPEND);
        FUZZ_CHECK(followed.refresh());
        FUZZ_CHECK(dumpAndCheck(followed) == whole);
    }
    return 0;
}
