#include "net/NetPacket.h"

#include <cstring>
#include <new>

#include "kernel/Memory.h"

namespace zel {

NetPacket* NetPacket::Create(const void* source, u16 length, u8 packetFlags)
{
    if (source == nullptr && length == 0)
        return nullptr;
    MemoryTagScope scope("Net/Packets");
    // Record and bytes in one block: one heap call per packet instead of two. Sizes come
    // from the network: a failed allocation is a null result, never a throw.
    const size_t bytes = length > 0 ? length : 1;
    u8* block = new (std::nothrow) u8[sizeof(NetPacket) + bytes];
    if (block == nullptr)
        return nullptr;
    NetPacket* packet = new (block) NetPacket;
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
        this->~NetPacket();
        delete[] reinterpret_cast<u8*>(this);
    }
    return left;
}

} // namespace zel
