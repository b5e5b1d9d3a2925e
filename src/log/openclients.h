#ifndef QUILLRUN_OPENCLIENTS_H
#define QUILLRUN_OPENCLIENTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The clients with at least one logon open, in no particular order, kept in
// step with their counts of logons: a client goes in when its count rises
// above zero and out, in constant time, when it falls to zero or below. The
// history, the latest state and a walk through the history each keep their
// counts their own way and their open clients here.
class OpenClients
{
public:
    // Whether a logoff of a client with this many logons open closes one: a
    // count never goes below zero, however many logoffs the log holds.
    static bool logoffCloses(std::int32_t count) { return count > 0; }

    void clear()
    {
        clients.clear();
        index.clear();
    }
    // Clears and gives the memory back, for a log that may be far smaller.
    void release()
    {
        std::vector<std::uint32_t>().swap(clients);
        std::vector<std::uint32_t>().swap(index);
    }
    // Room for the clients numbered below size.
    void resize(std::size_t size) { index.resize(size, notOpen); }

    // Notes that a client's count went from was to now.
    void update(std::uint32_t client, std::int32_t was, std::int32_t now)
    {
        if (was <= 0 && now > 0) {
            index[client] = static_cast<std::uint32_t>(clients.size());
            clients.push_back(client);
        } else if (was > 0 && now <= 0) {
            const std::uint32_t slot = index[client];
            const std::uint32_t moved = clients.back();
            clients[slot] = moved;
            index[moved] = slot;
            clients.pop_back();
            index[client] = notOpen;
        }
    }

    const std::vector<std::uint32_t> &list() const { return clients; }
    bool empty() const { return clients.empty(); }
    std::size_t size() const { return clients.size(); }
    std::uint32_t back() const { return clients.back(); }

private:
    static constexpr std::uint32_t notOpen = ~std::uint32_t(0);

    std::vector<std::uint32_t> clients;
    std::vector<std::uint32_t> index;
};

#endif // QUILLRUN_OPENCLIENTS_H
