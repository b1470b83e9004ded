#include "net/NetPacket.h"

#include <cstring>
#include <new>

#include "kernel/Memory.h"
#include "net/NetPools.h"

namespace zel {

namespace {

// Freed blocks of small packets, one list per block size, each reused only for a packet
// of exactly its size (so that a packet never holds more memory than it asked for, which
// the transport's bounds count). A kept block carries the list's link in its first word.
// Not locked: the network runs on one thread.
struct KeptBlock {
    KeptBlock* next;
};
static_assert(sizeof(NetPacket) + 1 >= sizeof(KeptBlock), "a kept block holds its link");

KeptBlock* g_kept[NET_PACKET_CACHE_BYTES + 1] = {};
u32 g_keptBytes = 0;
u32 g_keptBlocks = 0;
u32 g_evictSize = 0; // where the search for a block to give up starts

KeptBlock* PopKept(u32 bytes)
{
    KeptBlock* block = g_kept[bytes];
    if (block == nullptr)
        return nullptr;
    NET_POOL_UNPOISON(block, bytes);
    g_kept[bytes] = block->next;
    g_keptBytes -= bytes;
    --g_keptBlocks;
    return block;
}

void PushKept(u8* memory, u32 bytes)
{
    KeptBlock* block = reinterpret_cast<KeptBlock*>(memory);
    block->next = g_kept[bytes];
    g_kept[bytes] = block;
    g_keptBytes += bytes;
    ++g_keptBlocks;
    // The link stays readable; the rest must not be touched until the block is reused.
    NET_POOL_POISON(memory + sizeof(KeptBlock), bytes - sizeof(KeptBlock));
}

// Frees one kept block, taking the sizes in turn so that no size is favoured.
void EvictOne()
{
    for (u32 n = 0; n <= NET_PACKET_CACHE_BYTES; ++n) {
        const u32 bytes = g_evictSize;
        g_evictSize = g_evictSize == NET_PACKET_CACHE_BYTES ? 0 : g_evictSize + 1;
        if (KeptBlock* block = PopKept(bytes)) {
            delete[] reinterpret_cast<u8*>(block);
            return;
        }
    }
}

} // namespace

void NetPacket::ReleaseCache()
{
    for (u32 bytes = 0; bytes <= NET_PACKET_CACHE_BYTES; ++bytes) {
        while (KeptBlock* block = PopKept(bytes))
            delete[] reinterpret_cast<u8*>(block);
    }
    g_evictSize = 0;
}

u32 NetPacket::GetCachedBytes()
{
    return g_keptBytes;
}

u32 NetPacket::GetCachedBlocks()
{
    return g_keptBlocks;
}

NetPacket* NetPacket::Create(const void* source, u16 length, u8 packetFlags)
{
    if (source == nullptr && length == 0)
        return nullptr;
    // Record and bytes in one block: one heap call per packet instead of two. Sizes come
    // from the network: a failed allocation is a null result, never a throw.
    const size_t bytes = length > 0 ? length : 1;
    const u32 blockBytes = static_cast<u32>(sizeof(NetPacket) + bytes);
    u8* block = nullptr;
    if (blockBytes <= NET_PACKET_CACHE_BYTES)
        block = reinterpret_cast<u8*>(PopKept(blockBytes));
    if (block == nullptr) {
        MemoryTagScope scope("Net/Packets");
        block = new (std::nothrow) u8[blockBytes];
        if (block == nullptr)
            return nullptr;
    }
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
            // A full cache gives up older blocks: the sizes in use now stay.
            while (g_keptBytes + bytes > NET_PACKET_CACHE_LIMIT && g_keptBlocks > 0)
                EvictOne();
            PushKept(block, bytes);
        } else {
            delete[] block;
        }
    }
    return left;
}

} // namespace zel
