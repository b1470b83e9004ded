// NetByteFrequency: how often each byte value passed through a host's payloads (the
// net_gatherByteFreq statistics, from which the built-in Huffman tables were made).
// Counting is on the path of every datagram: the counts are spread over four tables,
// each byte of an 8-byte load going to its own, so that a run of equal bytes (most game
// data is zeros) does not wait on one counter's previous increment. A count is the sum
// of the four, modulo 2^32.
#pragma once

#include "kernel/Types.h"

namespace zel {

class NetByteFrequency {
public:
    // Adds one for every byte.
    void Count(const u8* bytes, u32 length);
    // How often the byte value was counted.
    u32 Get(u32 value) const;
    // Makes the count of one value exactly count.
    void Set(u32 value, u32 count);
    void Clear();

private:
    static constexpr u32 TABLES = 4;
    u32 m_tables[TABLES][256] = {};
};

} // namespace zel
