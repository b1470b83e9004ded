// Hostile compressed payloads. The first byte picks the code: bit 0 the stored table
// of either direction, bit 1 a table made from the next 256 bytes (counts of 0 to 255,
// which gives deep trees). The rest is decoded as a received payload, 8 bits per byte,
// into the room a datagram has; what decodes must encode back to the same bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "net/NetHuffmanCoder.h"
#include "net/NetHuffmanTables.h"

using namespace zel;

namespace {
constexpr u32 PAYLOAD_ROOM = 7992; // a datagram of 8000 bytes less its header
}

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    zel::fuzz::Reached();
    const u8 mode = data[0];
    ++data;
    --size;

    static NetHuffmanCoder coder; // ~20 KB: keep it off the stack
    u32 counts[NET_HUFFMAN_SYMBOLS];
    if ((mode & 2) && size >= NET_HUFFMAN_SYMBOLS) {
        for (u32 i = 0; i < NET_HUFFMAN_SYMBOLS; ++i)
            counts[i] = u32(data[i]) * u32(data[i]) * (mode >> 2);
        data += NET_HUFFMAN_SYMBOLS;
        size -= NET_HUFFMAN_SYMBOLS;
        coder.Build(counts);
    } else {
        coder.Build((mode & 1) ? NET_SERVER_TO_CLIENT_FREQUENCIES : NET_CLIENT_TO_SERVER_FREQUENCIES);
    }
    if (size > PAYLOAD_ROOM)
        size = PAYLOAD_ROOM;

    std::vector<u8> in(data, data + size);
    std::vector<u8> out(PAYLOAD_ROOM);
    u32 length = 0;
    if (!coder.Decode(in.data(), static_cast<u32>(8 * size), out.data(), PAYLOAD_ROOM, length))
        return 0;
    if (length > PAYLOAD_ROOM)
        std::abort();

    // Re-encoding gives a prefix of the input bits (an unfinished last code was dropped).
    std::vector<u8> code(size + 1);
    u32 bits = 0;
    if (!coder.Encode(out.data(), length, code.data(), static_cast<u32>(code.size()), bits) || bits > 8 * size)
        std::abort();
    for (u32 i = 0; i < bits; ++i) {
        if (((code[i / 8] ^ in[i / 8]) >> (i % 8)) & 1)
            std::abort();
    }
    return 0;
}
