#ifndef QUILLRUN_CLIENTREGISTRY_H
#define QUILLRUN_CLIENTREGISTRY_H

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// Gives each client identifier a small number, so that the history stores
// numbers and each identifier's bytes are kept once.
//
// Every counted line of a log looks its client up, so the lookup is an open
// addressed table of hashes and numbers: a probe compares a hash and then
// the bytes, without walking a chain of nodes.
class ClientRegistry
{
public:
    ClientRegistry();
    ClientRegistry(const ClientRegistry &) = delete;
    ClientRegistry &operator=(const ClientRegistry &) = delete;

    static constexpr std::uint32_t notFound = ~std::uint32_t(0);

    std::uint32_t intern(std::string_view name);
    // The number of a name already interned, else notFound.
    std::uint32_t find(std::string_view name) const;
    const std::string &name(std::uint32_t id) const { return names[id]; }
    std::size_t size() const { return names.size(); }
    // Bytes of the names and the lookup table.
    std::size_t storageBytes() const;
    void clear();

private:
    struct Slot
    {
        std::uint64_t hash;
        const char *bytes;
        std::uint32_t length;
        std::uint32_t id;
    };
    static constexpr std::uint32_t emptySlot = ~std::uint32_t(0);

    static std::uint64_t hashOf(std::string_view name);
    void grow();

    // A deque never moves its elements.
    std::deque<std::string> names;
    std::vector<Slot> table;
};

#endif // QUILLRUN_CLIENTREGISTRY_H
