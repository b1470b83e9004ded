// Delivery rules of one peer: reliable ordering (also across the 16-bit wrap),
// duplicates, unreliable sequencing, the unsequenced window, the packet throttle, and
// disconnects that must not report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "net/NetPacket.h"

namespace zel {
namespace {

// A peer slot of an unopened host, made Connected with three channels.
class PeerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelNet::Startup();
        host.peerCount = 1;
        peer = &host.peers[0];
        peer->Init(&host, 0);
        peer->state = NET_PEER_CONNECTED;
        peer->channelCount = 3;
    }
    void TearDown() override
    {
        peer->Reset();
        peer->host = nullptr;
        host.peerCount = 0;
        zelNet::Cleanup();
    }

    NetIncomingCommand* Queue(u8 type, u16 reliable, u16 unreliable, const std::string& text)
    {
        NetCommandHeader header;
        header.command = type;
        header.channelID = 0;
        header.reliableSequenceNumber = reliable;
        NetPacket* packet = NetPacket::Create(text.data(), static_cast<u16>(text.size()), 0);
        return peer->QueueIncomingCommand(header, unreliable, 0, packet, 0);
    }
    NetIncomingCommand* Reliable(u16 number) { return Queue(NET_CMD_SEND_RELIABLE, number, 0, std::to_string(number)); }

    // Everything deliverable now, as texts.
    std::vector<std::string> Drain()
    {
        std::vector<std::string> out;
        while (NetPacket* p = peer->Receive(0)) {
            out.emplace_back(reinterpret_cast<const char*>(p->data), p->length);
            p->Release();
        }
        return out;
    }

    test::FakeClock clock;
    NetHost host;
    NetPeer* peer = nullptr;
};

TEST_F(PeerFixture, ReliableWaitsForTheGap)
{
    ASSERT_NE(Reliable(2), nullptr);
    EXPECT_TRUE(Drain().empty());
    ASSERT_NE(Reliable(1), nullptr);
    EXPECT_EQ(Drain(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(peer->channels[0].incomingReliableSequenceNumber, 2);
    // Old and duplicate numbers are dropped.
    EXPECT_EQ(Reliable(2), nullptr);
    EXPECT_EQ(Reliable(1), nullptr);
    ASSERT_NE(Reliable(4), nullptr);
    EXPECT_EQ(Reliable(4), nullptr);
    ASSERT_NE(Reliable(3), nullptr);
    EXPECT_EQ(Drain(), (std::vector<std::string>{"3", "4"}));
}

TEST_F(PeerFixture, ReliableOrderHoldsAcrossTheWrap)
{
    peer->channels[0].incomingReliableSequenceNumber = 0xFFFB;
    for (u16 n : {0x0001, 0xFFFE, 0x0000, 0xFFFD, 0xFFFF, 0x0002})
        ASSERT_NE(Reliable(n), nullptr) << n;
    EXPECT_TRUE(Drain().empty()); // 0xFFFC is missing
    ASSERT_NE(Reliable(0xFFFC), nullptr);
    EXPECT_EQ(Drain(), (std::vector<std::string>{"65532", "65533", "65534", "65535", "0", "1", "2"}));
    EXPECT_EQ(peer->channels[0].incomingReliableSequenceNumber, 2);
}

TEST_F(PeerFixture, UnreliableSequencing)
{
    // In order of their unreliable numbers; older than the last delivered is dropped.
    ASSERT_NE(Queue(NET_CMD_SEND_UNRELIABLE, 0, 3, "u3"), nullptr);
    ASSERT_NE(Queue(NET_CMD_SEND_UNRELIABLE, 0, 1, "u1"), nullptr);
    EXPECT_EQ(Queue(NET_CMD_SEND_UNRELIABLE, 0, 3, "again"), nullptr);
    EXPECT_EQ(Drain(), (std::vector<std::string>{"u1", "u3"}));
    EXPECT_EQ(Queue(NET_CMD_SEND_UNRELIABLE, 0, 2, "late"), nullptr);
    EXPECT_EQ(Queue(NET_CMD_SEND_UNRELIABLE, 0, 3, "same"), nullptr);

    // Sent after reliable data that has not arrived: discarded at the front of the queue.
    ASSERT_NE(Queue(NET_CMD_SEND_UNRELIABLE, 1, 4, "after-r1"), nullptr);
    EXPECT_TRUE(Drain().empty());
    EXPECT_TRUE(peer->channels[0].incomingUnreliableCommands.IsEmpty());
    // When that reliable data is here, it goes first and the unreliable packet follows.
    ASSERT_NE(Reliable(1), nullptr);
    ASSERT_NE(Queue(NET_CMD_SEND_UNRELIABLE, 1, 5, "u5"), nullptr);
    EXPECT_EQ(Drain(), (std::vector<std::string>{"1", "u5"}));
    // Sent before reliable data that has since been delivered: stale on arrival, and
    // stale when it waits in the queue behind reliable data.
    ASSERT_NE(Reliable(2), nullptr);
    EXPECT_EQ(Drain(), (std::vector<std::string>{"2"}));
    EXPECT_EQ(Queue(NET_CMD_SEND_UNRELIABLE, 1, 6, "stale"), nullptr);
    ASSERT_NE(Queue(NET_CMD_SEND_UNRELIABLE, 2, 7, "u7"), nullptr);
    ASSERT_NE(Reliable(3), nullptr);
    EXPECT_EQ(peer->Receive(0)->Release(), 0);
    EXPECT_EQ(Drain(), (std::vector<std::string>{"3"}));
}

TEST_F(PeerFixture, UnsequencedWindow)
{
    EXPECT_TRUE(peer->AcceptUnsequencedGroup(1));
    EXPECT_FALSE(peer->AcceptUnsequencedGroup(1)); // repeated inside the window
    EXPECT_TRUE(peer->AcceptUnsequencedGroup(127));
    EXPECT_TRUE(peer->AcceptUnsequencedGroup(200)); // 128 or more above the base: the window moves
    EXPECT_EQ(peer->incomingUnsequencedGroup, 128);
    EXPECT_TRUE(peer->AcceptUnsequencedGroup(130));
    EXPECT_FALSE(peer->AcceptUnsequencedGroup(100)); // below the base
    EXPECT_FALSE(peer->AcceptUnsequencedGroup(200));
    // Across the wrap.
    EXPECT_TRUE(peer->AcceptUnsequencedGroup(0xFF85));
    EXPECT_TRUE(peer->AcceptUnsequencedGroup(0x0003));
    EXPECT_EQ(peer->incomingUnsequencedGroup, 0);
}

TEST_F(PeerFixture, PacketThrottleFollowsTheRoundTrip)
{
    peer->lastRoundTripTime = 100;
    peer->lastRoundTripTimeVariance = 10;
    peer->packetThrottle = 20;
    EXPECT_EQ(peer->Throttle(50), 1);
    EXPECT_EQ(peer->packetThrottle, 22u);
    EXPECT_EQ(peer->Throttle(110), 0);
    EXPECT_EQ(peer->Throttle(121), -1);
    EXPECT_EQ(peer->packetThrottle, 20u);
    peer->packetThrottle = 1;
    EXPECT_EQ(peer->Throttle(500), -1);
    EXPECT_EQ(peer->packetThrottle, 0u);
    peer->lastRoundTripTimeVariance = 100; // no spread to speak of: full throttle
    EXPECT_EQ(peer->Throttle(500), 0);
    EXPECT_EQ(peer->packetThrottle, peer->packetThrottleLimit);
}

TEST(NetPeerThrottle, ThrottledUnreliableDataIsDropped)
{
    // A throttle of 7 lets 8 of every 32 unreliable packets with data through.
    test::ShimSocketLayer shim;
    test::HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(10, 5);
    u32 unreliableSent = 0;
    const NetSocketHandle clientSocket = pair.client.socket;
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (from != clientSocket)
            return;
        for (const test::ParsedCommand& c : test::ParseDatagram(bytes))
            unreliableSent += c.type == NET_CMD_SEND_UNRELIABLE ? 1 : 0;
    };
    pair.clientPeer->packetThrottle = 7;
    pair.clientPeer->packetThrottleLimit = 7;
    for (u32 i = 0; i < 32; ++i)
        ASSERT_TRUE(pair.clientPeer->Send(0, NetPacket::Create("abcd", 4, 0)));
    pair.client.Flush();
    EXPECT_EQ(unreliableSent, 8u);
    EXPECT_TRUE(pair.clientPeer->outgoingUnreliableCommands.IsEmpty());
}

TEST(NetPeerDisconnect, ConnectingPeerGoesAtOnceWithoutEvent)
{
    test::HostPair pair;
    NetPeer* peer = pair.client.Connect(test::AddressOf(pair.server));
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->state, NET_PEER_CONNECTING);
    peer->Disconnect(7);
    EXPECT_EQ(peer->state, NET_PEER_DISCONNECTED);
    pair.Pump(50);
    EXPECT_TRUE(pair.clientEvents.empty());
    EXPECT_TRUE(pair.serverEvents.empty());
    // The slot is free for a new attempt.
    ASSERT_TRUE(pair.Connect());
}

} // namespace
} // namespace zel
