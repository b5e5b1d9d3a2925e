#include "logline.h"

#include "timestampconverter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

const std::string_view startText = "Start Brennmoor server ";
const std::string_view logonText = "Client logon ";
const std::string_view logonTextLeadingBlank = " Client logon";
const std::string_view logoffText = "Client logoff/disconnect ";
const std::string_view uncountedClient = "0.0.0.0";

bool equals(const char *text, std::size_t length, std::string_view expected)
{
    return length == expected.size() && std::memcmp(text, expected.data(), length) == 0;
}

LogLine::Event classify(const char *text, std::size_t length)
{
    if (equals(text, length, logonText) || equals(text, length, logonTextLeadingBlank))
        return LogLine::Logon;
    if (equals(text, length, logoffText))
        return LogLine::Logoff;
    if (equals(text, length, startText))
        return LogLine::Start;
    return LogLine::Other;
}

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char *findComma(const char *p, const char *end)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    constexpr std::uint64_t commas = ones * ',';
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t x = word ^ commas;
        // The lowest byte that is zero has its high bit set here; bytes above
        // it may be flagged wrongly, which the lowest-first search ignores.
        const std::uint64_t found = (x - ones) & ~x & highs;
        if (found != 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return p + (__builtin_ctzll(found) >> 3);
#else
            break;
#endif
        }
        p += 8;
    }
    while (p != end && *p != ',')
        ++p;
    return p;
}

// Pieces between commas, empty ones dropped; only the first four matter.
int splitFields(const char *begin, const char *end, const char *field[4], std::size_t length[4])
{
    int count = 0;
    const char *p = begin;
    // Fields are short: a scan of eight bytes at a time beats a library call
    // per field.
    while (count < 4) {
        const char *pieceEnd = findComma(p, end);
        if (pieceEnd != p) {
            field[count] = p;
            length[count] = std::size_t(pieceEnd - p);
            ++count;
        }
        if (pieceEnd == end)
            break;
        p = pieceEnd + 1;
    }
    return count;
}

} // namespace

bool LogLine::read(const char *begin, const char *end, TimestampConverter &clock, time_t &previous,
                   std::string &scratch)
{
    const char *field[4];
    std::size_t length[4];
    if (splitFields(begin, end, field, length) < 4)
        return false;

    // Every counted line's time stands as "the line before" for the next,
    // whatever its event.
    time = clock.convert(field[0], length[0], field[1], length[1], previous);
    moment = place(time, previous);

    event = classify(field[2], length[2]);
    knownEvent = event != Other;
    if (event == Other || event == Start)
        return true;

    // The server pads the client with a blank; only whitespace inside it
    // needs a copy.
    client = std::string_view(field[3], length[3]);
    while (!client.empty() && isWhitespace(client.front()))
        client.remove_prefix(1);
    while (!client.empty() && isWhitespace(client.back()))
        client.remove_suffix(1);
    if (std::find_if(client.begin(), client.end(), isWhitespace) != client.end()) {
        scratch.clear();
        for (char c : client) {
            if (!isWhitespace(c))
                scratch += c;
        }
        client = scratch;
    }
    if (client == uncountedClient)
        event = Other;
    return true;
}

bool LogLine::isServerStart(const char *begin, const char *end)
{
    const char *field[4];
    std::size_t length[4];
    return splitFields(begin, end, field, length) == 4 && classify(field[2], length[2]) == Start;
}

int LogLine::split(const char *begin, const char *end, std::string_view field[4])
{
    const char *start[4];
    std::size_t length[4];
    const int count = splitFields(begin, end, start, length);
    for (int i = 0; i < count; ++i)
        field[i] = std::string_view(start[i], length[i]);
    return count;
}
