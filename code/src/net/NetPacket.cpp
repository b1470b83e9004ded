#include "net/NetPacket.h"

#include <cstring>
#include <new>

#include "kernel/Memory.h"
#include "net/NetPools.h"

namespace zel {

namespace {

// Freed blocks of small packets kept with their sizes, each reused only for a packet of
// exactly its size (so that a packet never holds more memory than it asked for, which
// the transport's bounds count). Not locked: the network runs on one thread.
struct CachedBlock {
    u8* block;
    u32 bytes;
};
CachedBlock g_cached[NET_PACKET_CACHE_BLOCKS];
u32 g_cachedCount = 0;
u32 g_cacheVictim = 0;

} // namespace

void NetPacket::ReleaseCache()
{
    while (g_cachedCount > 0) {
        CachedBlock& c = g_cached[--g_cachedCount];
        NET_POOL_UNPOISON(c.block, c.bytes);
        delete[] c.block;
    }
}

NetPacket* NetPacket::Create(const void* source, u16 length, u8 packetFlags)
{
    if (source == nullptr && length == 0)
        return nullptr;
    MemoryTagScope scope("Net/Packets");
    // Record and bytes in one block: one heap call per packet instead of two. Sizes come
    // from the network: a failed allocation is a null result, never a throw.
    const size_t bytes = length > 0 ? length : 1;
    const u32 blockBytes = static_cast<u32>(sizeof(NetPacket) + bytes);
    u8* block = nullptr;
    for (u32 i = 0; i < g_cachedCount; ++i) {
        if (g_cached[i].bytes == blockBytes) {
            block = g_cached[i].block;
            g_cached[i] = g_cached[--g_cachedCount];
            NET_POOL_UNPOISON(block, blockBytes);
            break;
        }
    }
    if (block == nullptr)
        block = new (std::nothrow) u8[blockBytes];
    if (block == nullptr)
        return nullptr;
    NetPacket* packet = new (block) NetPacket;
    packet->blockBytes = blockBytes;
    packet->data = block + sizeof(NetPacket);
    if (source != nullptr)
        std::memcpy(packet->data, source, length);
    else
        // Zeroed: a reassembled packet whose fragments do not cover it must not hand out
        // stale heap bytes.
        std::memset(packet->data, 0, bytes);
    packet->length = length;
    packet->flags = packetFlags;
    packet->referenceCount = 0;
    return packet;
}

i32 NetPacket::Release()
{
    const i32 left = --referenceCount;
    if (left <= 0) {
        const u32 bytes = blockBytes;
        this->~NetPacket();
        u8* block = reinterpret_cast<u8*>(this);
        if (bytes <= NET_PACKET_CACHE_BYTES) {
            // A full cache gives up a block in turn: the sizes freed lately stay.
            if (g_cachedCount == NET_PACKET_CACHE_BLOCKS) {
                CachedBlock& old = g_cached[g_cacheVictim];
                g_cacheVictim = (g_cacheVictim + 1) % NET_PACKET_CACHE_BLOCKS;
                NET_POOL_UNPOISON(old.block, old.bytes);
                delete[] old.block;
                old = g_cached[--g_cachedCount];
            }
            NET_POOL_POISON(block, bytes);
            g_cached[g_cachedCount++] = CachedBlock{block, bytes};
        } else {
            delete[] block;
        }
    }
    return left;
}

} // namespace zel
