// Fuzz target: one hostile datagram arriving at a NetHost with compression and encryption
// on: both hosts build their Huffman coders from the built-in tables and the server
// offers a key, so a Connected peer holds a packet key. The stages, the stamping of the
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

using namespace zel;

namespace {

constexpr u8 CODE_PAYLOAD = 0x10;
constexpr u8 ENCRYPT_PAYLOAD = 0x20;

void SetUp(NetHost& server, NetHost& client)
{
    fuzz::Check(server.SetHuffmanFrequencies(NET_CLIENT_TO_SERVER_FREQUENCIES, NET_SERVER_TO_CLIENT_FREQUENCIES));
    fuzz::Check(client.SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES));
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
    return fuzz::RunDatagramCase(data, size, fuzz::DatagramCase{&SetUp, &Seal});
}
