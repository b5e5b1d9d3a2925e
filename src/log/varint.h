#ifndef QUILLRUN_VARINT_H
#define QUILLRUN_VARINT_H

#include <cstdint>
#include <vector>

// Seven bits a byte, lowest first, the top bit set on every byte but the
// last: the small numbers a history is made of (a few seconds, one change, a
// client number) take one or two bytes instead of four or eight.
namespace varint {

inline void put(std::vector<std::uint8_t> &bytes, std::uint64_t value)
{
    while (value >= 0x80) {
        bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
}

inline std::uint64_t get(const std::uint8_t *&p)
{
    // One and two bytes are what a history holds nearly everywhere.
    if (p[0] < 0x80)
        return *p++;
    if (p[1] < 0x80) {
        const std::uint64_t value = std::uint64_t(p[0] & 0x7f) | std::uint64_t(p[1]) << 7;
        p += 2;
        return value;
    }
    std::uint64_t value = *p & 0x7f;
    int shift = 7;
    while (*p++ & 0x80) {
        value |= std::uint64_t(*p & 0x7f) << shift;
        shift += 7;
    }
    return value;
}

// Signed numbers with small magnitude, either sign, to small unsigned ones.
inline std::uint64_t zigzag(std::int64_t value)
{
    return (std::uint64_t(value) << 1) ^ std::uint64_t(value >> 63);
}

inline std::int64_t unzigzag(std::uint64_t value)
{
    return std::int64_t(value >> 1) ^ -std::int64_t(value & 1);
}

} // namespace varint

#endif // QUILLRUN_VARINT_H
