// Plays a random life of a followed log (appends cut anywhere, truncation,
// rotation by rename, deletion, re-creation, reloads) and asks the stored
// model and the plain reference model the same questions after every step.

#include "modeldump.h"
#include "referenceusagemodel.h"
#include "usagemodel.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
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

enum Step { Append, Truncate, Rotate, Remove, Recreate, Reload, StepCount };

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
    writeFile(logPath, input.ConsumeBytes<char>(input.ConsumeIntegralInRange<std::size_t>(0, 512)),
              O_TRUNC);
    stored.load(logPath);
    reference.load(logPath);
    FUZZ_CHECK(dumpAndCheck(stored) == dumpAndCheck(reference));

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
        }
        const bool storedRead = stored.refresh();
        const bool referenceRead = reference.refresh();
        FUZZ_CHECK(storedRead == referenceRead);
        FUZZ_CHECK(dumpAndCheck(stored) == dumpAndCheck(reference));
    }
    return 0;
}
