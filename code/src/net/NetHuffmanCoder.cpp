/*
 * Turns byte frequencies into a Huffman tree, then packs bytes into bits with it and unpacks them
 * again. Build first looks for the same weights in a small cache shared by all coders, and
 * BuildTree runs only when they are not there. BuildTree leaves two views of one tree: a code per
 * symbol, which Encode copies out, and linked nodes, which Decode walks down from m_root. Both
 * ends must build from the same frequencies, as weights and tie order decide the codes.
 */
#include "net/NetHuffmanCoder.h"

#include <cstring>
#include <mutex>

namespace zel {

// A code built before, with the weights it was built from.
struct NetHuffmanCoder::Built {
    // The cache key: weights after zero counts were raised to 1, not the caller's raw counts.
    u32 weights[NET_HUFFMAN_SYMBOLS] = {};
    NetHuffmanCoder coder;
};

namespace {
constexpr u32 BUILT_KEPT = 4; // a direction each way, for a server and a client table
} // namespace

void NetHuffmanCoder::Clear()
{
    std::memset(m_nodes, 0, sizeof(m_nodes));
    // BuildTree only ORs one bits into the codes, so they must start at zero.
    std::memset(m_codes, 0, sizeof(m_codes));
    m_root = -1;
}

void NetHuffmanCoder::Build(const u32* frequencies)
{
    u32 weights[NET_HUFFMAN_SYMBOLS];
    for (u32 s = 0; s < NET_HUFFMAN_SYMBOLS; ++s)
        weights[s] = frequencies[s] != 0 ? frequencies[s] : 1;
    static std::mutex mutex;
    static Built built[BUILT_KEPT];
    static u32 next = 0;
    {
        // The lock is dropped before BuildTree so that a slow build blocks nobody. Two threads may
        // then build and store the same table twice, which only costs a slot.
        std::lock_guard<std::mutex> lock(mutex);
        for (const Built& b : built) {
            if (!b.coder.IsEmpty() && std::memcmp(b.weights, weights, sizeof(weights)) == 0) {
                std::memcpy(m_nodes, b.coder.m_nodes, sizeof(m_nodes));
                std::memcpy(m_codes, b.coder.m_codes, sizeof(m_codes));
                m_root = b.coder.m_root;
                return;
            }
        }
    }
    BuildTree(weights);
    std::lock_guard<std::mutex> lock(mutex);
    // Slots are reused in turn: the fifth table stored replaces the first.
    Built& b = built[next++ % BUILT_KEPT];
    std::memcpy(b.weights, weights, sizeof(weights));
    std::memcpy(b.coder.m_nodes, m_nodes, sizeof(m_nodes));
    std::memcpy(b.coder.m_codes, m_codes, sizeof(m_codes));
    b.coder.m_root = m_root;
}

void NetHuffmanCoder::BuildTree(const u32* weights)
{
    Clear();
    // The queue, sorted by weight ascending. A node goes before the first node whose
    // weight is equal or greater, so among equal weights the newest comes first.
    i16 queue[NET_HUFFMAN_SYMBOLS];
    u32 queued = 0;
    auto insert = [&](i16 node) {
        const u32 weight = m_nodes[node].weight;
        u32 at = 0;
        while (at < queued && m_nodes[queue[at]].weight < weight)
            ++at;
        std::memmove(queue + at + 1, queue + at, (queued - at) * sizeof(i16));
        queue[at] = node;
        ++queued;
    };

    for (u32 s = 0; s < NET_HUFFMAN_SYMBOLS; ++s) {
        Node& leaf = m_nodes[s];
        leaf.weight = weights[s];
        leaf.child[0] = leaf.child[1] = -1;
        leaf.parent = -1;
        insert(static_cast<i16>(s));
    }

    // Inner nodes are numbered after the leaves, so a leaf's index is its symbol. Decode relies on
    // this.
    i16 next = NET_HUFFMAN_SYMBOLS;
    // Each pass takes the two lightest nodes and puts back their parent. The queue shrinks by one
    // a pass until the last two leave it empty, and their parent is the root.
    for (;;) {
        const i16 a = queue[0];
        const i16 b = queue[1];
        std::memmove(queue, queue + 2, (queued - 2) * sizeof(i16));
        queued -= 2;
        Node& parent = m_nodes[next];
        parent.weight = m_nodes[a].weight + m_nodes[b].weight; // wraps like the counts' u32 sum
        parent.child[0] = a;
        parent.child[1] = b;
        parent.parent = -1;
        m_nodes[a].parent = next;
        m_nodes[b].parent = next;
        if (queued == 0) {
            m_root = next;
            break;
        }
        insert(next);
        ++next;
    }

    for (u32 s = 0; s < NET_HUFFMAN_SYMBOLS; ++s) {
        // Leaf to root gives the bits in reverse; the depth is at most 255.
        u8 path[NET_HUFFMAN_MAX_CODE_BITS];
        u32 depth = 0;
        for (i16 node = static_cast<i16>(s); m_nodes[node].parent >= 0; node = m_nodes[node].parent)
            path[depth++] = m_nodes[m_nodes[node].parent].child[0] == node ? 0 : 1;
        Code& code = m_codes[s];
        code.length = static_cast<u16>(depth);
        // Codes are stored from the lowest bit up, root branch first: branches 1, 1, 0 give
        // bits[0] = 3.
        for (u32 i = 0; i < depth; ++i) {
            if (path[depth - 1 - i])
                code.bits[i / 8] |= static_cast<u8>(1u << (i % 8));
        }
    }
}

bool NetHuffmanCoder::Encode(const u8* data, u32 count, u8* out, u32 outCapacity, u32& bitPosition) const
{
    if (IsEmpty())
        return false;
    u64 pos = bitPosition;
    for (u32 i = 0; i < count; ++i) {
        const Code& code = m_codes[data[i]];
        // The symbol must fit whole, rounded up to bytes: at bit 13 a 4-bit code needs (13 + 4 +
        // 7) / 8 = 3 bytes. On failure bitPosition stays after the last whole symbol.
        if ((pos + code.length + 7) / 8 > outCapacity) {
            bitPosition = static_cast<u32>(pos);
            return false;
        }
        for (u32 k = 0; k < code.length; k += 8) {
            const u32 n = code.length - k < 8 ? code.length - k : 8;
            const u32 value = code.bits[k / 8] & ((1u << n) - 1);
            const u64 byte = pos / 8;
            const u32 shift = static_cast<u32>(pos % 8);
            // Bits above those written are cleared, so the tail of the last byte is zero.
            out[byte] = static_cast<u8>((out[byte] & ((1u << shift) - 1)) | (value << shift));
            // A piece may straddle two bytes: with shift 6 and n 5, two bits go here and three
            // into the next byte.
            if (n > 8 - shift)
                out[byte + 1] = static_cast<u8>(value >> (8 - shift));
            pos += n;
        }
    }
    bitPosition = static_cast<u32>(pos);
    return true;
}

bool NetHuffmanCoder::Decode(const u8* in, u32 bitCount, u8* out, u32 outCapacity, u32& outLength) const
{
    if (IsEmpty())
        return false;
    u32 written = 0;
    i16 node = m_root;
    for (u32 i = 0; i < bitCount; ++i) {
        const u32 bit = (in[i / 8] >> (i % 8)) & 1;
        node = m_nodes[node].child[bit];
        if (m_nodes[node].child[0] < 0) {
            if (written == outCapacity)
                return false;
            out[written++] = static_cast<u8>(node);
            node = m_root;
        }
    }
    // Bits left over that reach no leaf are dropped without an error. outLength is set only on
    // success.
    outLength = written;
    return true;
}

} // namespace zel
