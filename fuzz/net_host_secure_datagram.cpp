// Fuzz target: one hostile datagram arriving at a NetHost with compression and encryption
// on: both hosts code with the built-in tables and the server offers a key, so a
// Connected peer holds a packet key. Coders and key pair are made once per process. The stages, the stamping of the
// header and the invariants are those of NetFuzzSupport.h. Two more bits of byte 0 let
// the fuzzed payload pass the target's own decoding and reach its command loop:
//   bit 4: the payload is Huffman-coded for the direction into the target (flag 0x40),
//   bit 5: the payload is then encrypted with the connection's packet key (flag 0x80),
//          when the connection has one.
// Without them the datagram arrives as given, flags and all, and exercises the drops.
#include "NetFuzzSupport.h"
#include "net/NetCipher.h"
#include "net/NetHuffmanCoder.h"
#include "net/NetHuffmanTables.h"
#include "net/NetSecurity.h"

using namespace zel;

namespace {

constexpr u8 CODE_PAYLOAD = 0x10;
constexpr u8 ENCRYPT_PAYLOAD = 0x20;

// The built-in tables' coders, built once per process and shared by the hosts of every
// input: building them is most of the cost of a short input.
class SharedCompressor final : public INetPayloadCompressor {
public:
    SharedCompressor(const u32* receiveFrequencies, const u32* sendFrequencies)
    {
        fuzz::Check(m_coders.Build(receiveFrequencies, sendFrequencies));
    }
    bool Build(const u32*, const u32*) override { return true; }
    void Clear() override {}
    bool CanEncode() const override { return m_coders.CanEncode(); }
    bool CanDecode() const override { return m_coders.CanDecode(); }
    bool Encode(const u8* data, u32 length, u8* out, u32 capacity, u32& bitCount) override
    {
        return m_coders.Encode(data, length, out, capacity, bitCount);
    }
    bool Decode(const u8* in, u32 bitCount, u8* out, u32 capacity, u32& outLength) override
    {
        return m_coders.Decode(in, bitCount, out, capacity, outLength);
    }

private:
    NetHuffmanCompressor m_coders;
};

// The host key pair, made once per process: every input's server offers the same key.
class OnceKeyCipher final : public NetSecurity {
public:
    OnceKeyCipher()
    {
        while (!NetSecurity::GenerateKeyPair(m_word, m_modulus, m_primeP, m_primeQ)) {
        }
        // The first input then draws the same numbers as every later one.
        fuzz::RestartRandom();
    }
    bool GenerateKeyPair(u32& publicWord, u8 modulus[NET_KEY_MODULUS_SIZE], u8 primeP[NET_KEY_PRIME_SIZE],
                         u8 primeQ[NET_KEY_PRIME_SIZE]) override
    {
        publicWord = m_word;
        std::memcpy(modulus, m_modulus, NET_KEY_MODULUS_SIZE);
        std::memcpy(primeP, m_primeP, NET_KEY_PRIME_SIZE);
        std::memcpy(primeQ, m_primeQ, NET_KEY_PRIME_SIZE);
        return true;
    }

private:
    u32 m_word = 0;
    u8 m_modulus[NET_KEY_MODULUS_SIZE] = {};
    u8 m_primeP[NET_KEY_PRIME_SIZE] = {};
    u8 m_primeQ[NET_KEY_PRIME_SIZE] = {};
};

void SetUp(NetHost& server, NetHost& client)
{
    static SharedCompressor serverCoders(NET_CLIENT_TO_SERVER_FREQUENCIES, NET_SERVER_TO_CLIENT_FREQUENCIES);
    static SharedCompressor clientCoders(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES);
    static OnceKeyCipher serverCipher;
    server.SetCompressor(&serverCoders);
    client.SetCompressor(&clientCoders);
    server.SetCipher(&serverCipher);
    fuzz::Check(server.EnableEncryption());
}

// Codes and encrypts the payload as the sending end of the connection would.
void Seal(const NetHost&, const NetPeer& peer, bool targetIsServer, u8 flags, std::vector<u8>& datagram)
{
    if (datagram.size() < NET_HEADER_SIZE)
        return;
    std::vector<u8> payload(datagram.begin() + NET_HEADER_SIZE, datagram.end());
    u8 header = datagram[1];
    if (flags & CODE_PAYLOAD) {
        static NetHuffmanCoder toServer;
        static NetHuffmanCoder toClient;
        if (toServer.IsEmpty()) {
            toServer.Build(NET_CLIENT_TO_SERVER_FREQUENCIES);
            toClient.Build(NET_SERVER_TO_CLIENT_FREQUENCIES);
        }
        std::vector<u8> coded(NET_RECEIVE_BUFFER_SIZE - NET_HEADER_SIZE);
        u32 bits = 0;
        if ((targetIsServer ? toServer : toClient)
                .Encode(payload.data(), static_cast<u32>(payload.size()), coded.data(),
                        static_cast<u32>(coded.size()), bits)) {
            coded.resize((bits + 7) / 8);
            payload = coded;
            header |= NET_HEADER_FLAG_COMPRESSED;
        }
    }
    if ((flags & ENCRYPT_PAYLOAD) && peer.packetKeyOn && !payload.empty()) {
        std::vector<u8> sealed(NET_RECEIVE_BUFFER_SIZE - NET_HEADER_SIZE);
        u32 length = 0;
        if (NetCipher::Encrypt(payload.data(), static_cast<u32>(payload.size()), sealed.data(),
                               static_cast<u32>(sealed.size()), length, peer.packetKey)) {
            sealed.resize(length);
            payload = sealed;
            header |= NET_HEADER_FLAG_ENCRYPTED;
        }
    }
    datagram.resize(NET_HEADER_SIZE);
    datagram[1] = header;
    datagram.insert(datagram.end(), payload.begin(), payload.end());
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    zel::fuzz::Reached();
    return fuzz::RunDatagramCase(data, size, fuzz::DatagramCase{&SetUp, &Seal});
}
