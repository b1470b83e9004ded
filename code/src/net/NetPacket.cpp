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
    // Sizes come from the network: a failed allocation is a null result, never a throw.
    NetPacket* packet = new (std::nothrow) NetPacket;
    if (packet == nullptr)
        return nullptr;
    const u32 bytes = length > 0 ? length : 1;
    if (source != nullptr) {
        packet->data = new (std::nothrow) u8[bytes];
        if (packet->data != nullptr)
            std::memcpy(packet->data, source, length);
    } else {
        // Zeroed: a reassembled packet whose fragments do not cover it must not hand out
        // stale heap bytes.
        packet->data = new (std::nothrow) u8[bytes]();
    }
    if (packet->data == nullptr) {
        delete packet;
        return nullptr;
    }
    packet->length = length;
    packet->flags = packetFlags;
    packet->referenceCount = 0;
    return packet;
}

i32 NetPacket::Release()
{
    const i32 left = --referenceCount;
    if (left <= 0) {
        delete[] data;
        delete this;
    }
    return left;
}

} // namespace zel
