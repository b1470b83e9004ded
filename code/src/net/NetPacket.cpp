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
    NetPacket* packet = new NetPacket;
    const u32 bytes = length > 0 ? length : 1;
    if (source != nullptr) {
        packet->data = new u8[bytes];
        std::memcpy(packet->data, source, length);
    } else {
        // Zeroed: a reassembled packet whose fragments do not cover it must not hand out
        // stale heap bytes.
        packet->data = new u8[bytes]();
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
