/*
 * Text that inet_pton does not take as IPv6, which includes any plain IPv4 address, comes back
 * unchanged.
 */
#include "addressgroup.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

std::string addressGroup(const std::string &address)
{
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    char text[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        if (!::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text))
            return address;
        return text;
    }
    // Zeroing the last eight bytes keeps the /64 prefix: 2001:db8::5 becomes 2001:db8::/64.
    std::memset(&v6.s6_addr[8], 0, 8);
    if (!::inet_ntop(AF_INET6, &v6, text, sizeof text))
        return address;
    return std::string(text) + "/64";
}
