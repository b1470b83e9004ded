// Fuzz target: a plain NetHost fed a sequence of hostile datagrams, so that fragment
// reassembly, reliable ordering, the unsequenced window and acknowledgements carry state
// from one datagram to the next. The stages and invariants are those of NetFuzzSupport.h;
// a connected target has first sent a fragmented reliable packet of its own, whose
// fragments the datagrams may acknowledge. Undelivered data is bounded at 1 MB here, so
// that a short input can reach the bound.
//
// Input: byte 0 picks the stage (low 3 bits). Then up to 64 records, each
//   u8 control: bit 0 stamps the target's slot index and session number into the header;
//               bits 1-3: 10 ms service steps after the datagram arrives (0-7)
//   u16 length, least significant byte first (cut to what is left of the input)
//   the datagram's bytes
#include "NetFuzzSupport.h"

using namespace zel;

namespace {

constexpr u32 MAX_DATAGRAMS = 64;
constexpr int WAITING_LIMIT = 1 << 20;

void SendOwnPacket(NetHost&, NetPeer& peer)
{
    if (peer.state != NET_PEER_CONNECTED)
        return;
    u8 bytes[3000];
    for (u32 i = 0; i < sizeof(bytes); ++i)
        bytes[i] = static_cast<u8>(i * 7);
    NetPacket* packet = NetPacket::Create(bytes, sizeof(bytes), NET_PACKET_FLAG_RELIABLE);
    if (!peer.Send(1, packet))
        packet->Release();
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::Start();
    net_maxWaitingData.SetInt(WAITING_LIMIT);
    if (size < 1)
        return 0;
    zel::fuzz::Reached();
    std::vector<fuzz::FuzzDatagram> datagrams;
    size_t at = 1;
    while (at + 3 <= size && datagrams.size() < MAX_DATAGRAMS) {
        const u8 control = data[at];
        size_t length = static_cast<size_t>(data[at + 1]) | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        fuzz::FuzzDatagram& d = datagrams.emplace_back();
        d.bytes.assign(data + at, data + at + length);
        d.stamp = (control & 1u) != 0;
        d.steps = (control >> 1) & 7u;
        at += length;
    }
    fuzz::DatagramCase c;
    c.atStage = &SendOwnPacket;
    return fuzz::RunDatagramSequence(data[0] & 7u, data[0], datagrams, c);
}
