// A connection that loses a fifth of its datagrams each way stays up and delivers all
// its reliable data once and in order: retransmission goes by each sent command's own
// timeout, so one command that has backed off far does not hold back the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "NetTestSupport.h"
#include "net/NetPacket.h"

namespace zel {
namespace {

using test::HostPair;
using test::SendBytes;
using test::ShimSocketLayer;

constexpr u32 PACKETS = 2000;

// Packet i of a stream: its number, then bytes that depend on it. The sizes mix a few
// bytes, about one datagram, and packets of two and three fragments.
std::vector<u8> StreamPacket(u32 stream, u32 i)
{
    static const u32 sizes[] = {4, 17, 300, 1200, 1440, 2500, 4000, 60};
    std::vector<u8> bytes(sizes[(i * 7 + stream) % 8]);
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<u8>(i * 131 + k * 7 + stream);
    std::memcpy(bytes.data(), &i, 4);
    return bytes;
}

struct LossRun {
    u32 seed;
};

void PrintTo(const LossRun& r, std::ostream* os)
{
    *os << "seed " << r.seed;
}

class NetHostLossTest : public ::testing::TestWithParam<LossRun> {};

// Both ends send 1,000 reliable packets each, spread over the three channels and queued a
// few at a time as a game would, through a network that drops every datagram with
// probability 0.2 in either direction.
TEST_P(NetHostLossTest, FifthOfDatagramsLostBothWaysDeliversEverythingOnceInOrder)
{
    ShimSocketLayer shim;
    std::mt19937 random(GetParam().seed);
    std::bernoulli_distribution lost(0.2);
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    shim.filter = [&](NetSocketHandle, const NetAddress&, const std::vector<u8>&) { return !lost(random); };

    constexpr u32 PER_SIDE = PACKETS / 2;
    u32 queued = 0;
    u32 steps = 0;
    auto delivered = [&] {
        return pair.Count(pair.serverEvents, NET_EVENT_RECEIVE) + pair.Count(pair.clientEvents, NET_EVENT_RECEIVE);
    };
    while ((queued < PER_SIDE || delivered() < PACKETS) && steps < 20000) {
        for (u32 k = 0; k < 4 && queued < PER_SIDE; ++k, ++queued) {
            const u8 channel = static_cast<u8>(queued % 3);
            ASSERT_TRUE(SendBytes(pair.clientPeer, channel, StreamPacket(channel, queued / 3 * 3 + channel)));
            ASSERT_TRUE(SendBytes(pair.serverPeer, channel, StreamPacket(channel + 3, queued / 3 * 3 + channel)));
        }
        pair.Pump(1, 10);
        ++steps;
        ASSERT_EQ(pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT), 0u) << "after " << steps << " steps";
        ASSERT_EQ(pair.Count(pair.clientEvents, NET_EVENT_DISCONNECT), 0u) << "after " << steps << " steps";
    }
    pair.Pump(50);
    EXPECT_GT(shim.droppedCount, shim.sentCount / 8);

    // Every packet once, in its channel's order, byte for byte.
    for (u8 channel = 0; channel < 3; ++channel) {
        const auto atServer = pair.Received(pair.serverEvents, channel);
        const auto atClient = pair.Received(pair.clientEvents, channel);
        u32 expected = 0;
        for (u32 q = channel; q < PER_SIDE; q += 3)
            ++expected;
        ASSERT_EQ(atServer.size(), expected) << "channel " << int(channel);
        ASSERT_EQ(atClient.size(), expected) << "channel " << int(channel);
        for (u32 k = 0; k < expected; ++k) {
            const u32 i = k * 3 + channel;
            ASSERT_EQ(atServer[k], StreamPacket(channel, i)) << "channel " << int(channel) << " packet " << k;
            ASSERT_EQ(atClient[k], StreamPacket(channel + 3, i)) << "channel " << int(channel) << " packet " << k;
        }
    }
    EXPECT_EQ(pair.clientPeer->state, NET_PEER_CONNECTED);
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Runs, NetHostLossTest,
                         ::testing::Values(LossRun{1}, LossRun{2}, LossRun{3}, LossRun{4}, LossRun{5}, LossRun{6}),
                         [](const ::testing::TestParamInfo<LossRun>& info) {
                             return "seed" + std::to_string(info.param.seed);
                         });

// One reliable packet whose first ten datagrams are all lost, with nothing else to send:
// the 5,000 ms of silence after which a peer is given up pass. The pings sent meanwhile
// are answered, so the peer stays, its lost command is tried again at least once a second
// and the packet arrives once.
TEST(NetHostLoss, OneCommandLostManyTimesRunningKeepsAnAnsweringPeer)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    // Traffic first, so that the round trip is measured (a few tens of ms).
    for (u32 i = 0; i < 100; ++i) {
        ASSERT_TRUE(SendBytes(pair.clientPeer, 1, {static_cast<u8>(i)}));
        pair.Pump(1);
    }
    pair.Pump(50);
    const std::vector<u8> stuck = {'s', 't', 'u', 'c', 'k', 0x5A, 0xA5, 0x3C};
    u32 lostCopies = 0;
    shim.filter = [&](NetSocketHandle, const NetAddress&, const std::vector<u8>& bytes) {
        if (lostCopies < 10 && std::search(bytes.begin(), bytes.end(), stuck.begin(), stuck.end()) != bytes.end()) {
            ++lostCopies;
            return false;
        }
        return true;
    };
    ASSERT_TRUE(SendBytes(pair.clientPeer, 0, stuck));
    // The peer answers all along: after the first few doublings each try follows the last
    // within a second, so ten losses cost seconds, not the minutes of a timeout doubled
    // ten times.
    u32 steps = 0;
    ASSERT_TRUE(pair.PumpUntil(
        [&] {
            ++steps;
            return !pair.Received(pair.serverEvents, 0).empty();
        },
        20000));
    EXPECT_LT(steps, 1500u) << "10 ms steps until the eleventh copy got through";
    pair.Pump(100);
    EXPECT_EQ(lostCopies, 10u);
    EXPECT_EQ(pair.Received(pair.serverEvents, 0), std::vector<std::vector<u8>>{stuck});
    EXPECT_EQ(pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT), 0u);
    EXPECT_EQ(pair.Count(pair.clientEvents, NET_EVENT_DISCONNECT), 0u);
    EXPECT_EQ(pair.clientPeer->state, NET_PEER_CONNECTED);
}

// A channel whose oldest command is lost again and again fills its sequence window (2,048
// numbers past that command) and must wait for it; the pings that keep the peer known to
// be alive and the other channels' packets still go, and once the lost command gets
// through everything it held arrives in order.
TEST(NetHostLoss, AChannelWaitingForOneLostCommandHoldsBackNeitherPingsNorOtherChannels)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(20);
    const std::vector<u8> stuck = {'h', 'e', 'l', 'd', 0x5A, 0xA5, 0x3C, 0x77};
    bool holding = true;
    shim.filter = [&](NetSocketHandle, const NetAddress&, const std::vector<u8>& bytes) {
        return !(holding && std::search(bytes.begin(), bytes.end(), stuck.begin(), stuck.end()) != bytes.end());
    };
    ASSERT_TRUE(SendBytes(pair.clientPeer, 0, stuck));
    constexpr u32 BEHIND = 2100;
    static const u8 nothing[1] = {};
    for (u32 i = 0; i < BEHIND; ++i) {
        NetPacket* packet = NetPacket::Create(nothing, 0, NET_PACKET_FLAG_RELIABLE);
        ASSERT_TRUE(pair.clientPeer->Send(0, packet));
    }
    pair.Pump(300);
    ASSERT_GT(pair.clientPeer->outgoingReliableCommands.Count(), 0u) << "channel 0 waits for its first command";
    const std::vector<u8> other = {'o', 't', 'h', 'e', 'r'};
    ASSERT_TRUE(SendBytes(pair.clientPeer, 1, other));
    // Twenty seconds of the first command lost: the other channel's packet arrives, and
    // nobody gives the other up.
    pair.Pump(2000);
    EXPECT_EQ(pair.Received(pair.serverEvents, 1), std::vector<std::vector<u8>>{other});
    EXPECT_TRUE(pair.Received(pair.serverEvents, 0).empty());
    EXPECT_EQ(pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT), 0u);
    EXPECT_EQ(pair.Count(pair.clientEvents, NET_EVENT_DISCONNECT), 0u);

    holding = false;
    ASSERT_TRUE(pair.PumpUntil([&] { return pair.Received(pair.serverEvents, 0).size() == BEHIND + 1; }, 3000));
    EXPECT_EQ(pair.Received(pair.serverEvents, 0).front(), stuck);
    EXPECT_EQ(pair.clientPeer->state, NET_PEER_CONNECTED);
}

} // namespace
} // namespace zel
