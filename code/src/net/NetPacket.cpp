#include "net/NetPacket.h"

#include <cstring>
#include <new>

#include "kernel/Memory.h"
#include "net/NetPools.h"

namespace zel {

namespace {

// Freed small blocks, each holding the next in its first bytes. Not locked: the network
// runs on one thread.
void* g_cachedBlocks = nullptr;
u32 g_cachedCount = 0;

} // namespace

void NetPacket::ReleaseCache()
{
    while (g_cachedBlocks != nullptr) {
        void* next = *static_cast<void**>(g_cachedBlocks);
        NET_POOL_UNPOISON(g_cachedBlocks, NET_PACKET_CACHE_BYTES);
        delete[] static_cast<u8*>(g_cachedBlocks);
        g_cachedBlocks = next;
    }
    g_cachedCount = 0;
}

NetPacket* NetPacket::Create(const void* source, u16 length, u8 packetFlags)
{
    if (source == nullptr && length == 0)
        return nullptr;
    MemoryTagScope scope("Net/Packets");
    // Record and bytes in one block: one heap call per packet instead of two. Sizes come
    // from the network: a failed allocation is a null result, never a throw.
    const size_t bytes = length > 0 ? length : 1;
    const bool small = sizeof(NetPacket) + bytes <= NET_PACKET_CACHE_BYTES;
    u8* block = nullptr;
    if (small && g_cachedBlocks != nullptr) {
        block = static_cast<u8*>(g_cachedBlocks);
        NET_POOL_UNPOISON(block, NET_PACKET_CACHE_BYTES);
        g_cachedBlocks = *static_cast<void**>(g_cachedBlocks);
        --g_cachedCount;
    } else {
        block = new (std::nothrow) u8[small ? NET_PACKET_CACHE_BYTES : sizeof(NetPacket) + bytes];
    }
    if (block == nullptr)
        return nullptr;
    NetPacket* packet = new (block) NetPacket;
    packet->small = small;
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
        const bool keep = small && g_cachedCount < NET_PACKET_CACHE_BLOCKS;
        this->~NetPacket();
        u8* block = reinterpret_cast<u8*>(this);
        if (keep) {
            *reinterpret_cast<void**>(block) = g_cachedBlocks;
            NET_POOL_POISON(block + sizeof(void*), NET_PACKET_CACHE_BYTES - sizeof(void*));
            g_cachedBlocks = block;
            ++g_cachedCount;
        } else {
            delete[] block;
        }
    }
    return left;
}

} // namespace zel
