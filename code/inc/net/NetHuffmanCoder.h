// NetHuffmanCoder: the static Huffman code that compresses datagram payloads, one coder
// per direction. A host builds its send coder and its receive coder from two tables of
// 256 byte counts (NetHuffmanTables.h); the two ends of a connection must build the same
// table for the same direction, and the building rules fix every tie, so equal tables
// always give equal codes.
//
// A code is a bit string from the root to a leaf (0 = child0, 1 = child1). In a byte
// buffer the bits run from the least significant bit of each byte, as in BitStream:
//
//     coder.Build(counts);
//     u32 bits = 0;
//     if (coder.Encode(payload, length, out, length - 1, bits))   // strictly shorter?
//         send (bits + 7) / 8 bytes compressed;
//     ...
//     coder.Decode(in, 8 * inLength, decoded, capacity, decodedLength);
//
// A code left unfinished at the end of the input is ignored, so the padding bits of the
// last byte may add a byte or so of garbage that the command loop ignores. The tree and
// the codes live inside the coder; nothing is allocated. The last few codes built are
// kept (for every coder of the process), so a host made again and again, or many hosts,
// copy their codes instead of building them each time.
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 NET_HUFFMAN_SYMBOLS = 256;
constexpr u32 NET_HUFFMAN_NODES = 2 * NET_HUFFMAN_SYMBOLS - 1;
// The deepest leaf of a tree of 256 leaves.
constexpr u32 NET_HUFFMAN_MAX_CODE_BITS = NET_HUFFMAN_SYMBOLS - 1;

class NetHuffmanCoder {
public:
    struct Code {
        u8 bits[(NET_HUFFMAN_MAX_CODE_BITS + 7) / 8]; // root first, least significant bit first
        u16 length;                                    // bits; 0 in an empty coder
    };

    NetHuffmanCoder() { Clear(); }

    // Builds the tree and all 256 codes from 256 counts; a count of 0 counts as 1.
    void Build(const u32* frequencies);
    // Empties the coder (no compression, nothing to decode). Harmless when empty.
    void Clear();
    bool IsEmpty() const { return m_root < 0; }
    const Code& GetCode(u8 symbol) const { return m_codes[symbol]; }

    // Appends the codes of count bytes at bit position bitPosition of out, which holds
    // outCapacity bytes; bitPosition advances. Bits of the last byte after the last code
    // are zero. False when the coder is empty or the codes would not fit (bitPosition
    // then stops before the first code that did not fit).
    bool Encode(const u8* data, u32 count, u8* out, u32 outCapacity, u32& bitPosition) const;
    // Decodes bitCount bits of in (least significant bit of each byte first) into out.
    // False when the coder is empty or the decoded bytes would pass outCapacity.
    bool Decode(const u8* in, u32 bitCount, u8* out, u32 outCapacity, u32& outLength) const;

private:
    struct Built;
    void BuildTree(const u32* weights);

    struct Node {
        u32 weight;
        i16 child[2]; // -1 for a leaf
        i16 parent;   // -1 for the root
    };

    Node m_nodes[NET_HUFFMAN_NODES]; // leaves 0..255 are the byte values
    i16 m_root = -1;
    Code m_codes[NET_HUFFMAN_SYMBOLS];
};

} // namespace zel
