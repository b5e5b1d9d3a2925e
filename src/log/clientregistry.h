#ifndef QUILLRUN_CLIENTREGISTRY_H
#define QUILLRUN_CLIENTREGISTRY_H

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

// Gives each client identifier a small number, so that the history stores
// numbers and each identifier's bytes are kept once.
class ClientRegistry
{
public:
    ClientRegistry() = default;
    ClientRegistry(const ClientRegistry &) = delete;
    ClientRegistry &operator=(const ClientRegistry &) = delete;

    std::uint32_t intern(std::string_view name);
    const std::string &name(std::uint32_t id) const { return names[id]; }
    std::size_t size() const { return names.size(); }
    void clear();

private:
    // A deque never moves its elements, so the keys may view them.
    std::deque<std::string> names;
    std::unordered_map<std::string_view, std::uint32_t> ids;
};

#endif // QUILLRUN_CLIENTREGISTRY_H
