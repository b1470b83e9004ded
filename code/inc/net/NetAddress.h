// NetAddress: an IPv4 end point as the transport keeps it.
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 NET_HOST_ANY = 0;
constexpr u32 NET_HOST_BROADCAST = 0xFFFFFFFFu;
constexpr u16 NET_PORT_ANY = 0;

struct NetAddress {
    u32 host = NET_HOST_ANY; // IPv4 address in network byte order, as in a socket address
    u16 port = NET_PORT_ANY; // port in host byte order

    bool operator==(const NetAddress& o) const { return host == o.host && port == o.port; }
    bool operator!=(const NetAddress& o) const { return !(*this == o); }
};

// The address a.b.c.d in network byte order.
constexpr u32 NetMakeHost(u8 a, u8 b, u8 c, u8 d)
{
    // Network order: the first octet is the first byte in memory (little-endian machine).
    return static_cast<u32>(a) | (static_cast<u32>(b) << 8) | (static_cast<u32>(c) << 16) |
           (static_cast<u32>(d) << 24);
}

constexpr u32 NET_HOST_LOOPBACK = NetMakeHost(127, 0, 0, 1);

} // namespace zel
