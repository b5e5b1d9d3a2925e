// Plays a random life of a followed log (appends cut anywhere, truncation,
// rotation by rename, deletion, re-creation, rewrites in place, re-creation at
// the same size, reloads) and asks the stored model and the plain reference
// model the same questions after every step. The first text is also read
// with CR LF line ends, which must give the same snapshots.

#include "modeldump.h"
#include "referenceusagemodel.h"
#include "usagemodel.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string logPath;
std::string rotatedPath;

void writeFile(const std::string &path, const std::vector<char> &text, int flags)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    FUZZ_CHECK(fd >= 0);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        FUZZ_CHECK(written > 0);
        done += static_cast<std::size_t>(written);
    }
    ::close(fd);
}

// Gives the log a modification time of its own, as a later write would: two
// writes within one tick of the file system's clock may share one.
void stamp(std::int64_t seconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    (void)::utimensat(AT_FDCWD, logPath.c_str(), times, 0);
}

std::vector<char> crLfTwin(const std::vector<char> &text)
{
    std::vector<char> twin;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            twin.push_back('\r');
        twin.push_back(text[i]);
    }
    return twin;
}

enum Step {
    Append,
    Truncate,
    Rotate,
    Remove,
    Recreate,
    Reload,
    Overwrite,
    RecreateSameSize,
    StepCount
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string dir = setUpFuzzing("quillrun-fuzzdiff");
    logPath = dir + "/server.log";
    rotatedPath = logPath + ".1";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static UsageModel stored;
    static ReferenceUsageModel reference;

    FuzzedDataProvider input(data, size);
    ::unlink(rotatedPath.c_str());
    const std::vector<char> first
        = input.ConsumeBytes<char>(input.ConsumeIntegralInRange<std::size_t>(0, 512));
    writeFile(rotatedPath, crLfTwin(first), O_TRUNC);
    stored.load(rotatedPath);
    reference.load(rotatedPath);
    const std::vector<DumpedSnapshot> twinStored = dumpAndCheck(stored);
    FUZZ_CHECK(twinStored == dumpAndCheck(reference));
    ::unlink(rotatedPath.c_str());

    writeFile(logPath, first, O_TRUNC);
    stored.load(logPath);
    reference.load(logPath);
    FUZZ_CHECK(dumpAndCheck(stored) == dumpAndCheck(reference));
    FUZZ_CHECK(dumpAndCheck(stored) == twinStored);
    std::int64_t stampSeconds = 1600000000;

    for (int i = 0; i < 24 && input.remaining_bytes() > 0; ++i) {
        const int step = input.ConsumeIntegralInRange<int>(0, StepCount - 1);
        const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 256);
        switch (step) {
        case Append:
            writeFile(logPath, input.ConsumeBytes<char>(length), O_APPEND);
            break;
        case Truncate:
            (void)::truncate(logPath.c_str(), static_cast<off_t>(length));
            break;
        case Rotate:
            (void)::rename(logPath.c_str(), rotatedPath.c_str());
            writeFile(logPath, input.ConsumeBytes<char>(length), O_TRUNC);
            break;
        case Remove:
            (void)::unlink(logPath.c_str());
            break;
        case Recreate:
            (void)::unlink(logPath.c_str());
            writeFile(logPath, input.ConsumeBytes<char>(length), O_TRUNC);
            break;
        case Reload:
            stored.load(logPath);
            reference.load(logPath);
            break;
        case Overwrite: {
            // In place, as an editor saving over the file or `cat > log`
            // without the truncation: the file and its start stay.
            struct stat info = {};
            const std::int64_t fileSize = ::stat(logPath.c_str(), &info) == 0 ? info.st_size : 0;
            const std::size_t at
                = input.ConsumeIntegralInRange<std::size_t>(0, static_cast<std::size_t>(fileSize));
            const std::vector<char> text = input.ConsumeBytes<char>(length);
            const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            FUZZ_CHECK(fd >= 0);
            FUZZ_CHECK(::pwrite(fd, text.data(), text.size(), off_t(at)) == ssize_t(text.size()));
            ::close(fd);
            if (input.ConsumeBool())
                stamp(++stampSeconds);
            break;
        }
        case RecreateSameSize: {
            struct stat info = {};
            if (::stat(logPath.c_str(), &info) != 0)
                break;
            std::vector<char> text
                = input.ConsumeBytes<char>(static_cast<std::size_t>(info.st_size));
            text.resize(static_cast<std::size_t>(info.st_size), '\n');
            (void)::unlink(logPath.c_str());
            writeFile(logPath, text, O_TRUNC);
            if (input.ConsumeBool())
                stamp(++stampSeconds);
            break;
        }
        }
        const bool storedRead = stored.refresh();
        const bool referenceRead = reference.refresh();
        FUZZ_CHECK(storedRead == referenceRead);
        FUZZ_CHECK(dumpAndCheck(stored) == dumpAndCheck(reference));
    }
    return 0;
}
