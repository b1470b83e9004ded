/*
 * Holds one Huffman coder per direction: Encode packs with the send table and Decode unpacks with
 * the receive table, so the peer needs the same two tables swapped.
 */
#include "net/NetHuffmanCompressor.h"

namespace zel {

bool NetHuffmanCompressor::Build(const u32 receiveFrequencies[256], const u32 sendFrequencies[256])
{
    Clear();
    if (receiveFrequencies == nullptr || sendFrequencies == nullptr)
        return false;
    m_receiveCoder.Build(receiveFrequencies);
    m_sendCoder.Build(sendFrequencies);
    return true;
}

void NetHuffmanCompressor::Clear()
{
    m_receiveCoder.Clear();
    m_sendCoder.Clear();
}

bool NetHuffmanCompressor::Encode(const u8* data, u32 length, u8* out, u32 capacity, u32& bitCount)
{
    bitCount = 0;
    return m_sendCoder.Encode(data, length, out, capacity, bitCount);
}

bool NetHuffmanCompressor::Decode(const u8* in, u32 bitCount, u8* out, u32 capacity, u32& outLength)
{
    // Cleared here because the coder leaves it untouched when it fails.
    outLength = 0;
    return m_receiveCoder.Decode(in, bitCount, out, capacity, outLength);
}

} // namespace zel
