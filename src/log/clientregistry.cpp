#include "clientregistry.h"

#include <cstring>

namespace {

// Client identifiers are addresses or host names of a dozen bytes; two
// overlapping words compare them without a library call.
bool sameBytes(const char *stored, std::string_view name)
{
    const std::size_t length = name.size();
    if (length < 8 || length > 16)
        return std::memcmp(stored, name.data(), length) == 0;
    std::uint64_t a, b, c, d;
    std::memcpy(&a, stored, 8);
    std::memcpy(&b, name.data(), 8);
    std::memcpy(&c, stored + length - 8, 8);
    std::memcpy(&d, name.data() + length - 8, 8);
    return a == b && c == d;
}

} // namespace

ClientRegistry::ClientRegistry()
{
    clear();
}

std::uint64_t ClientRegistry::hashOf(std::string_view name)
{
    const char *p = name.data();
    std::size_t left = name.size();
    std::uint64_t hash = (left + 1) * 0x9e3779b97f4a7c15ULL;
    // Addresses of 8 to 16 bytes, nearly every client: two overlapping words.
    if (left >= 8 && left <= 16) {
        std::uint64_t first, last;
        std::memcpy(&first, p, 8);
        std::memcpy(&last, p + left - 8, 8);
        // The bytes that differ most (the last digits) end up in the top
        // bits of last; a full mix brings them down to the bits that pick the
        // slot.
        hash ^= first ^ (last >> 7 | last << 57);
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdULL;
        hash ^= hash >> 33;
        hash *= 0xc4ceb9fe1a85ec53ULL;
        return hash ^ (hash >> 33);
    }
    while (left >= 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, p, 8);
        hash = (hash ^ chunk) * 0xff51afd7ed558ccdULL;
        hash ^= hash >> 32;
        p += 8;
        left -= 8;
    }
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, p, left);
    hash = (hash ^ chunk) * 0xc4ceb9fe1a85ec53ULL;
    return hash ^ (hash >> 29);
}

std::uint32_t ClientRegistry::intern(std::string_view name)
{
    const std::uint64_t hash = hashOf(name);
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot &slot = table[i];
        if (slot.id == emptySlot) {
            const auto id = static_cast<std::uint32_t>(names.size());
            names.emplace_back(name);
            slot = {hash, names.back().data(), static_cast<std::uint32_t>(name.size()), id};
            // At most half full, so probes stay short.
            if (names.size() * 2 > table.size())
                grow();
            return id;
        }
        if (slot.hash == hash && slot.length == name.size() && sameBytes(slot.bytes, name))
            return slot.id;
    }
}

std::uint32_t ClientRegistry::find(std::string_view name) const
{
    const std::uint64_t hash = hashOf(name);
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot &slot = table[i];
        if (slot.id == emptySlot)
            return notFound;
        if (slot.hash == hash && slot.length == name.size() && sameBytes(slot.bytes, name))
            return slot.id;
    }
}

void ClientRegistry::grow()
{
    std::vector<Slot> old(table.size() * 2, Slot {0, nullptr, 0, emptySlot});
    old.swap(table);
    const std::size_t mask = table.size() - 1;
    for (const Slot &slot : old) {
        if (slot.id == emptySlot)
            continue;
        std::size_t i = slot.hash & mask;
        while (table[i].id != emptySlot)
            i = (i + 1) & mask;
        table[i] = slot;
    }
}

void ClientRegistry::clear()
{
    // Given back, not kept: a log of many clients once must not hold their
    // room for good once it is read again with a few.
    std::deque<std::string>().swap(names);
    std::vector<Slot>(64, Slot {0, nullptr, 0, emptySlot}).swap(table);
}

std::size_t ClientRegistry::storageBytes() const
{
    std::size_t bytes = table.capacity() * sizeof(Slot);
    for (const std::string &name : names)
        bytes += sizeof(std::string) + (name.capacity() > 15 ? name.capacity() + 1 : 0);
    return bytes;
}
