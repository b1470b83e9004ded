// NetHuffmanCompressor: the host's payload compressor, two static Huffman coders behind
// INetPayloadCompressor. The receive coder decodes datagrams that carry the compressed
// flag; the send coder codes every datagram the host sends, which goes out compressed
// only when its code is strictly shorter. Each host has one of its own (NetHost plugs it
// in at construction); it stays empty, and compresses nothing, until
// NetHost::SetHuffmanFrequencies builds both coders from the tables of
// NetHuffmanTables.h.
#pragma once

#include "kernel/Types.h"
#include "net/NetHuffmanCoder.h"
#include "net/NetPayloadCodec.h"

namespace zel {

class NetHuffmanCompressor final : public INetPayloadCompressor {
public:
    // receiveCoder from the first table, sendCoder from the second. False, both coders
    // left empty, when a table is missing.
    bool Build(const u32 receiveFrequencies[256], const u32 sendFrequencies[256]) override;
    void Clear() override;
    bool CanEncode() const override { return !m_sendCoder.IsEmpty(); }
    bool CanDecode() const override { return !m_receiveCoder.IsEmpty(); }
    bool Encode(const u8* data, u32 length, u8* out, u32 capacity, u32& bitCount) override;
    bool Decode(const u8* in, u32 bitCount, u8* out, u32 capacity, u32& outLength) override;

    const NetHuffmanCoder& GetReceiveCoder() const { return m_receiveCoder; }
    const NetHuffmanCoder& GetSendCoder() const { return m_sendCoder; }

private:
    NetHuffmanCoder m_receiveCoder;
    NetHuffmanCoder m_sendCoder;
};

} // namespace zel
