#ifndef QUILLRUN_ADDRESSGROUP_H
#define QUILLRUN_ADDRESSGROUP_H

#include <string>

// What a client's share of the server is counted by: an IPv4 address as it
// is, an IPv6 address by its /64. A single IPv6 host is commonly given a
// whole /64 and may send from any address in it, so counting each address
// apart would give it billions of shares. An IPv4-mapped IPv6 address counts
// as the IPv4 address it maps. Anything else is its own group.
std::string addressGroup(const std::string &address);

#endif // QUILLRUN_ADDRESSGROUP_H
