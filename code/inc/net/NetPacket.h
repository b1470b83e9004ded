// NetPacket: a reference-counted payload that travels from the user through the peer's
// queues to the wire, and from the wire to the user inside a receive event.
//
// A new packet has no references. Every command record that carries it and every
// NetEvent that holds it counts one; Release frees it when the count drops to 0 or
// below. The user creates a packet and hands it to NetPeer::Send, which takes the
// references it needs; a packet that Send refused still belongs to the user (Release
// frees it). Record and data are one block of the global heap, under "Net/Packets".
// Freed blocks of small packets (up to NET_PACKET_CACHE_BYTES with the record) are kept
// for the next packets of the same size: a game's messages are small, come by the
// hundred each second and arrive in bursts, and a steady match then allocates nothing.
// The blocks kept hold at most NET_PACKET_CACHE_LIMIT bytes together, so that a peer
// flooding packets cannot make the cache grow; past it the older sizes are given up.
// ReleaseCache (zelNet::Cleanup) frees them all.
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 NET_PACKET_CACHE_BYTES = 256; // the largest block kept: the record and its data
// The most the kept blocks hold together: hundreds of a game's messages (a burst of a
// few frames of eight clients), yet small beside what a host holds for its peers.
constexpr u32 NET_PACKET_CACHE_LIMIT = 64 * 1024;

enum NetPacketFlags : u16 {
    NET_PACKET_FLAG_RELIABLE = 1,
    NET_PACKET_FLAG_UNSEQUENCED = 2,
};

class NetPacket {
public:
    u8* data = nullptr;
    u16 length = 0;
    u16 flags = 0;
    i32 referenceCount = 0;
    u32 blockBytes = 0; // the record with its data

    // A packet of length bytes, copied from data when it is given (else left to be
    // filled; zeroed). Null when data is null and length is 0, or when memory ran out.
    static NetPacket* Create(const void* data, u16 length, u8 flags);
    // Drops one reference; frees the packet at 0 or below. Returns the count left.
    i32 Release();
    void AddRef() { ++referenceCount; }
    // Frees the kept blocks.
    static void ReleaseCache();
    // What the kept blocks hold now, record and data counted (at most
    // NET_PACKET_CACHE_LIMIT), and how many they are.
    static u32 GetCachedBytes();
    static u32 GetCachedBlocks();

private:
    NetPacket() = default;
    ~NetPacket() = default;
};

} // namespace zel
