#include "linesplitter.h"

#include <algorithm>
#include <cstring>

namespace {

// A line of longestLine bytes may still be followed by the CR of its line end.
constexpr std::size_t longestHeld = LineSplitter::longestLine + 1;

} // namespace

LineSplitter::LineSplitter(LineReceiver &receiver, bool inLongLine)
    : receiver(receiver)
    , skipping(inLongLine)
{
}

void LineSplitter::feed(const char *data, std::size_t size)
{
    const char *p = data;
    const char *end = data + size;
    while (const auto *lineEnd = static_cast<const char *>(std::memchr(p, '\n', end - p))) {
        const std::size_t length = rest.size() + std::size_t(lineEnd - p);
        if (skipping) {
            skipping = false;
        } else if (length > longestHeld) {
            skip(p, lineEnd);
        } else if (rest.empty()) {
            complete(p, lineEnd);
        } else {
            rest.append(p, lineEnd);
            complete(rest.data(), rest.data() + rest.size());
        }
        rest.clear();
        p = lineEnd + 1;
    }
    if (skipping)
        return;
    if (rest.size() + std::size_t(end - p) > longestHeld) {
        skip(p, end);
        skipping = true;
        std::string().swap(rest);
    } else {
        rest.append(p, end);
    }
}

void LineSplitter::finish()
{
    if (!skipping && !rest.empty()) {
        // Without a line feed there is no CR of a line end either.
        if (rest.size() <= longestLine)
            receiver.line(rest.data(), rest.data() + rest.size());
        else
            receiver.skippedLine(rest.data(), rest.data() + longestLine);
    }
    rest.clear();
    skipping = false;
}

void LineSplitter::complete(const char *begin, const char *end)
{
    if (trim(begin, end))
        receiver.line(begin, end);
    else
        receiver.skippedLine(begin, begin + longestLine);
}

// The line's first bytes are those held, then those of the block.
void LineSplitter::skip(const char *begin, const char *end)
{
    if (rest.empty()) {
        receiver.skippedLine(begin, begin + std::min(std::size_t(end - begin), longestLine));
        return;
    }
    rest.append(
        begin,
        std::min(std::size_t(end - begin), longestLine - std::min(rest.size(), longestLine)));
    receiver.skippedLine(rest.data(), rest.data() + std::min(rest.size(), longestLine));
}
