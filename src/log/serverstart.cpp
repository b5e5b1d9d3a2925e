#include "serverstart.h"

#include "linesplitter.h"
#include "logfilebuffer.h"
#include "logline.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t blockSize = 64 * 1024;

bool isServerStartLine(const char *begin, const char *end)
{
    return LineSplitter::trim(begin, end) && LogLine::isServerStart(begin, end);
}

} // namespace

std::int64_t lastServerStart(LogFileBuffer &file, std::int64_t reach)
{
    const std::int64_t size = file.size();
    // A line that begins at floor is seen by its line feed just before it.
    const std::int64_t floor = std::max<std::int64_t>(0, size - std::max<std::int64_t>(reach, 0));
    const std::int64_t low = std::max<std::int64_t>(0, floor - 1);
    std::string block(blockSize, '\0');
    // The part of the line being put together that lay in later blocks.
    std::string carry;
    bool haveLineEnd = false;
    bool tooLong = false;
    // Whether the line being put together, which begins where the next line
    // feed back is found, is a server start.
    auto isStart = [&](const char *begin, const char *end) {
        if (!haveLineEnd || tooLong)
            return false;
        if (carry.empty())
            return isServerStartLine(begin, end);
        std::string line(begin, end);
        line += carry;
        return isServerStartLine(line.data(), line.data() + line.size());
    };
    std::int64_t position = size;
    while (position > low) {
        const std::size_t got = std::size_t(std::min<std::int64_t>(blockSize, position - low));
        const std::int64_t start = position - std::int64_t(got);
        if (file.readAt(start, &block[0], got) != got)
            return -1;
        const char *begin = block.data();
        const char *end = begin + got;
        while (const auto *lineEnd
               = static_cast<const char *>(::memrchr(begin, '\n', std::size_t(end - begin)))) {
            const std::int64_t lineStart = start + (lineEnd + 1 - begin);
            if (lineStart < floor)
                return -1;
            // The bytes after the last line feed are a line not finished yet.
            if (isStart(lineEnd + 1, end))
                return lineStart;
            haveLineEnd = true;
            tooLong = false;
            carry.clear();
            end = lineEnd;
        }
        if (haveLineEnd && !tooLong) {
            if (carry.size() + std::size_t(end - begin) > LineSplitter::longestLine + 1) {
                tooLong = true;
                std::string().swap(carry);
            } else {
                carry.insert(0, begin, std::size_t(end - begin));
            }
        }
        position = start;
    }
    // The file's first line begins at its first byte.
    if (floor == 0 && isStart(carry.data(), carry.data()))
        return 0;
    return -1;
}
