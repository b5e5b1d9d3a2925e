#include "clientregistry.h"

std::uint32_t ClientRegistry::intern(std::string_view name)
{
    const auto known = ids.find(name);
    if (known != ids.end())
        return known->second;
    const auto id = static_cast<std::uint32_t>(names.size());
    names.emplace_back(name);
    ids.emplace(names.back(), id);
    return id;
}

void ClientRegistry::clear()
{
    ids.clear();
    names.clear();
}
