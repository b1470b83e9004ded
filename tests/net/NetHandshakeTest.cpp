// The connection handshake: the server password, the challenge digest against replays,
// duplicate session numbers, ignored Connect commands and the unencrypted key fields.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>

#include "NetTestSupport.h"
#include "kernel/CVar.h"
#include "net/NetPacket.h"

namespace zel {
namespace {

using test::DatagramBuilder;
using test::FindCommand;
using test::HostPair;
using test::ParseDatagram;
using test::ShimSocketLayer;

// Sets net_password for the life of the scope.
class PasswordScope {
public:
    // The text is shared by the whole process, so tests that need a password set it through this
    // guard. A failed ASSERT returns from the test body early, and the destructor still runs then,
    // so no password leaks into the next test.
    explicit PasswordScope(const char* text) { net_password.SetText(text); }
    // Clears the variable instead of restoring an earlier text, so use one scope at a time and
    // switch texts inside it with Set.
    ~PasswordScope() { net_password.SetText(""); }
    void Set(const char* text) { net_password.SetText(text); }
};

// One row of the password table: the text each end holds during its own part of the handshake, and
// whether the connection should come up.
struct PasswordCase {
    const char* name;
    const char* server;
    const char* client;
    bool connects;
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const PasswordCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetHandshakePasswordTest : public ::testing::TestWithParam<PasswordCase> {};

// Both ends live in one process and share net_password, so the client's part of the
// handshake runs under its password and the server's under its own.
TEST_P(NetHandshakePasswordTest, ServerChecksTheClientsPassword)
{
    const PasswordCase& c = GetParam();
    ShimSocketLayer shim;
    std::vector<std::vector<u8>> fromServer;
    HostPair pair;
    const NetSocketHandle serverSocket = pair.server.socket;
    // The tap sees the datagrams of both ends. Only the server's are kept, because the refusal
    // checked further down has to come from there.
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (from == serverSocket)
            fromServer.push_back(bytes);
    };
    PasswordScope password(c.server);
    NetPeer* peer = pair.client.Connect(test::AddressOf(pair.server));
    ASSERT_NE(peer, nullptr);
    pair.clock.Advance(10);
    test::ServiceAll(pair.client, pair.clientEvents); // Connect
    test::ServiceAll(pair.server, pair.serverEvents); // VerifyConnect
    // The swap must come before the client answers and be undone before the server checks. With
    // one text in place for both steps the digests would agree, and the rows with differing
    // passwords would connect.
    password.Set(c.client);
    pair.clock.Advance(10);
    test::ServiceAll(pair.client, pair.clientEvents); // ConfirmConnect with the client's digest
    password.Set(c.server);
    test::ServiceAll(pair.server, pair.serverEvents); // checked against the server's
    // Lets the outcome reach both ends, acceptance or refusal, before any state is compared. The
    // server's text stays in place meanwhile.
    pair.Pump(50);

    if (c.connects) {
        EXPECT_EQ(pair.Count(pair.serverEvents, NET_EVENT_CONNECT), 1u);
        EXPECT_EQ(pair.Count(pair.clientEvents, NET_EVENT_CONNECT), 1u);
        EXPECT_EQ(peer->state, NET_PEER_CONNECTED);
        return;
    }
    // Refused: an unacknowledged Disconnect with data 0 goes out at once, the server's
    // slot is free again, and neither user hears of a connection.
    bool sawDisconnect = false;
    for (const auto& datagram : fromServer) {
        for (const test::ParsedCommand& cmd : ParseDatagram(datagram)) {
            if (cmd.type == NET_CMD_DISCONNECT) {
                sawDisconnect = true;
                // Compares the whole command byte, flags included. The type alone matched above
                // and would not tell an unsequenced Disconnect from another kind.
                EXPECT_EQ(cmd.byte0, NET_CMD_BYTE_DISCONNECT_UNSEQUENCED);
                // The data follows the four-byte command header (command byte, channel, 16-bit
                // sequence number), high byte first.
                EXPECT_EQ(test::ReadU32BE(datagram, cmd.offset + 4), 0u);
            }
        }
    }
    // Without this check the loop above would pass when the server sent no Disconnect at all.
    EXPECT_TRUE(sawDisconnect);
    EXPECT_TRUE(pair.serverEvents.empty());
    EXPECT_TRUE(pair.clientEvents.empty());
    // No server event names the peer that was tried, so every slot is checked instead of one.
    for (u32 i = 0; i < pair.server.peerCount; ++i)
        EXPECT_EQ(pair.server.peers[i].state, NET_PEER_DISCONNECTED);
    EXPECT_EQ(peer->state, NET_PEER_DISCONNECTED);
}

// The rows with a password on one side only go both ways: a server without one still refuses a
// client that has one, so the rule is equality and not just "the server's password must be met".
INSTANTIATE_TEST_SUITE_P(Passwords, NetHandshakePasswordTest,
                         ::testing::Values(PasswordCase{"equal", "hunter2", "hunter2", true},
                                           PasswordCase{"bothEmpty", "", "", true},
                                           PasswordCase{"oneCharacterDiffers", "hunter2", "hunter3", false},
                                           PasswordCase{"clientHasNone", "hunter2", "", false},
                                           PasswordCase{"serverHasNone", "", "hunter2", false}),
                         [](const ::testing::TestParamInfo<PasswordCase>& info) {
                             // The name becomes part of the test's name, which googletest limits
                             // to letters, digits and underscores, without duplicates within the
                             // suite. New rows must keep to that.
                             return std::string(info.param.name);
                         });

TEST(NetHandshake, PasswordIsASecretVariable)
{
    EXPECT_NE(net_password.GetFlags() & CVAR_SECRET, 0u);
    PasswordScope password("hunter2");
    // The mask has four characters for a text of seven, so it does not give away the length
    // either.
    EXPECT_STREQ(net_password.GetDisplayText(), "****");
}

TEST(NetHandshake, UnencryptedServerOffersNoKeyAndNothingIsEncrypted)
{
    ShimSocketLayer shim;
    std::vector<std::vector<u8>> fromServer;
    std::vector<std::vector<u8>> fromClient;
    HostPair pair;
    const NetSocketHandle serverSocket = pair.server.socket;
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        (from == serverSocket ? fromServer : fromClient).push_back(bytes);
    };
    ASSERT_TRUE(pair.Connect());
    pair.Pump(20);

    const std::vector<u8> verify = FindCommand(fromServer, NET_CMD_VERIFY_CONNECT);
    // FindCommand yields an empty vector when nothing matches. The size is asserted first because
    // the fixed offsets below would otherwise reach past the end.
    ASSERT_EQ(verify.size(), NET_COMMAND_SIZES[NET_CMD_VERIFY_CONNECT]);
    // The header, slot, two 16-bit fields, channel count and five 32-bit fields take 4 + 1 + 2 + 2
    // + 1 + 20 = 30 bytes. The key fields fill the 36 bytes from there up to 66, where the 16-byte
    // challenge digest starts.
    EXPECT_TRUE(std::all_of(verify.begin() + 30, verify.begin() + 66, [](u8 b) { return b == 0; }));
    const std::vector<u8> confirm = FindCommand(fromClient, NET_CMD_CONFIRM_CONNECT);
    ASSERT_EQ(confirm.size(), NET_COMMAND_SIZES[NET_CMD_CONFIRM_CONNECT]);
    // Here the digest comes first, in bytes 4 to 19 right after the header, and the key field is
    // the 32 bytes behind it.
    EXPECT_TRUE(std::all_of(confirm.begin() + 20, confirm.begin() + 52, [](u8 b) { return b == 0; }));
    // The echoed challenge digest is the server's.
    EXPECT_TRUE(std::equal(verify.begin() + 66, verify.begin() + 82, confirm.begin() + 4));

    EXPECT_FALSE(pair.clientPeer->packetKeyOn);
    EXPECT_FALSE(pair.serverPeer->packetKeyOn);
    // Covers both directions and all the traffic recorded, from the first Connect through the
    // pumped rounds. The flags are in the second byte of the datagram header.
    for (const auto* list : {&fromServer, &fromClient}) {
        for (const auto& datagram : *list)
            EXPECT_EQ(datagram[1] & NET_HEADER_FLAG_ENCRYPTED, 0);
    }
}

TEST(NetHandshake, ReplayedConfirmFromAnotherPortFailsTheChallenge)
{
    ShimSocketLayer shim;
    std::vector<std::vector<u8>> fromClient;
    HostPair pair;
    const NetSocketHandle clientSocket = pair.client.socket;
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (from == clientSocket)
            fromClient.push_back(bytes);
    };
    ASSERT_TRUE(pair.Connect());
    std::vector<u8> captured = FindCommand(fromClient, NET_CMD_CONFIRM_CONNECT);
    ASSERT_FALSE(captured.empty());

    // Another end point starts its own handshake and answers with the captured command.
    test::RawSocket attacker;
    // XOR with a nonzero constant always gives a number other than the client's own, so the server
    // sees a separate session. The cast is needed because the operands are promoted to int.
    const u16 session = static_cast<u16>(pair.clientPeer->sessionID ^ 0x5A5A);
    ASSERT_TRUE(attacker.SendTo(test::AddressOf(pair.server), DatagramBuilder(NET_NO_PEER, session).Connect(0, session).bytes));
    pair.clock.Advance(10);
    test::ServiceAll(pair.server, pair.serverEvents);
    const std::vector<u8> reply = attacker.Receive();
    const std::vector<u8> verify = FindCommand({reply}, NET_CMD_VERIFY_CONNECT);
    ASSERT_FALSE(verify.empty());
    // The byte after the command header is the slot the server gave this end point. The next
    // datagram has to be addressed to that slot to reach the half-open connection.
    const u8 slot = verify[4];
    ASSERT_EQ(pair.server.peers[slot].state, NET_PEER_ACKNOWLEDGING_CONNECT);

    // Bytes 2 and 3 are the sequence number, high byte first. It is set to 2, the number a
    // ConfirmConnect has on the control channel after the Connect, so that the digest decides the
    // outcome and not the numbering.
    captured[2] = 0;
    captured[3] = 2;
    ASSERT_TRUE(attacker.SendTo(test::AddressOf(pair.server), DatagramBuilder(slot, session).Raw(captured).bytes));
    pair.clock.Advance(10);
    // The genuine connection may already have left events in the list, so the test compares the
    // count before and after instead of expecting an empty list.
    const size_t before = pair.serverEvents.size();
    test::ServiceAll(pair.server, pair.serverEvents);
    EXPECT_EQ(pair.serverEvents.size(), before);
    EXPECT_EQ(pair.server.peers[slot].state, NET_PEER_DISCONNECTED);
    const std::vector<u8> refusal = attacker.Receive();
    const std::vector<u8> disconnect = FindCommand({refusal}, NET_CMD_DISCONNECT);
    ASSERT_FALSE(disconnect.empty());
    EXPECT_EQ(disconnect[0], NET_CMD_BYTE_DISCONNECT_UNSEQUENCED);
    // The genuine client is untouched.
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_CONNECTED);
}

// One extra Connect sent to a server that already has a client. Despite the type's name some rows
// are acceptable, and answered tells which.
struct IgnoredConnect {
    const char* name;
    // Reuses the session number of the connected client, but from another socket.
    bool sameSession;
    // The channel count asked for. The rows put the accepted range at 1 to 3: 0 and 4 get no
    // answer.
    u8 channels;
    bool refuse;
    bool answered;
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const IgnoredConnect& c, std::ostream* os)
{
    *os << c.name;
}

// The host's peers in any state but Disconnected.
u32 BusyPeers(const NetHost& host)
{
    // Counts half-open and closing connections too, since they hold a slot just as a connected
    // peer does.
    u32 busy = 0;
    for (u32 i = 0; i < host.peerCount; ++i)
        busy += host.peers[i].state != NET_PEER_DISCONNECTED ? 1 : 0;
    return busy;
}

class NetHandshakeConnectTest : public ::testing::TestWithParam<IgnoredConnect> {};

TEST_P(NetHandshakeConnectTest, ServerAnswersOnlyAcceptableConnects)
{
    const IgnoredConnect& c = GetParam();
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    // Set only after the pair has connected, or the first connection would be refused as well.
    pair.server.refuseConnections = c.refuse;
    const u16 session = c.sameSession ? pair.clientPeer->sessionID : static_cast<u16>(pair.clientPeer->sessionID + 1);
    test::RawSocket second;
    ASSERT_TRUE(second.SendTo(test::AddressOf(pair.server),
                              DatagramBuilder(NET_NO_PEER, session).Connect(0, session, c.channels).bytes));
    pair.clock.Advance(10);
    test::ServiceAll(pair.server, pair.serverEvents);
    const std::vector<u8> reply = second.Receive();
    EXPECT_EQ(!FindCommand({reply}, NET_CMD_VERIFY_CONNECT).empty(), c.answered);
    // The pair's own connection takes one slot, so an answered Connect makes two and an ignored
    // one must leave no half-open peer behind.
    EXPECT_EQ(BusyPeers(pair.server), c.answered ? 2u : 1u);
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_CONNECTED);
}

// The second row shows that a session number alone does not make a Connect a duplicate: the same
// number from another address is a new connection.
INSTANTIATE_TEST_SUITE_P(Cases, NetHandshakeConnectTest,
                         ::testing::Values(IgnoredConnect{"otherSession", false, 3, false, true},
                                           IgnoredConnect{"sameSessionFromAnotherEnd", true, 3, false, true},
                                           IgnoredConnect{"refusing", false, 3, true, false},
                                           IgnoredConnect{"noChannels", false, 0, false, false},
                                           IgnoredConnect{"fourChannels", false, 4, false, false},
                                           IgnoredConnect{"oneChannel", false, 1, false, true}),
                         [](const ::testing::TestParamInfo<IgnoredConnect>& info) {
                             return std::string(info.param.name);
                         });

// A Connect repeated by its end (a retransmission, or a copy of it) is answered once: the
// end keeps one connection.
TEST(NetHandshake, AConnectRepeatedByItsEndIsAnsweredOnce)
{
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    test::RawSocket second;
    const u16 session = static_cast<u16>(pair.clientPeer->sessionID + 7);
    // Built once and sent unchanged, so each copy has the same session and sequence number, as a
    // retransmission would.
    const std::vector<u8> connect = DatagramBuilder(NET_NO_PEER, session).Connect(0, session).bytes;
    u32 verifies = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(second.SendTo(test::AddressOf(pair.server), connect));
        pair.clock.Advance(10);
        test::ServiceAll(pair.server, pair.serverEvents);
        // Counts the rounds in which a VerifyConnect arrived. One that the server sent again by
        // itself would count too, so the rounds are only 10 ms apart.
        verifies += FindCommand({second.Receive()}, NET_CMD_VERIFY_CONNECT).empty() ? 0 : 1;
    }
    EXPECT_EQ(verifies, 1u);
    EXPECT_EQ(BusyPeers(pair.server), 2u);
}

TEST(NetHandshake, FullServerDoesNotAnswer)
{
    test::FakeClock clock;
    zelNet::Startup();
    {
        // The inner block destroys the hosts and raw sockets before the network layer is cleaned
        // up.
        NetHost server;
        ASSERT_TRUE(test::CreateLoopbackHost(server, 1));
        test::RawSocket a;
        test::RawSocket b;
        // Both requests wait in the server's socket before it is serviced once. The first sent
        // takes the only slot, and the second gets no datagram at all, not even a refusal.
        ASSERT_TRUE(a.SendTo(test::AddressOf(server), DatagramBuilder(NET_NO_PEER, 1).Connect(0, 1).bytes));
        ASSERT_TRUE(b.SendTo(test::AddressOf(server), DatagramBuilder(NET_NO_PEER, 2).Connect(0, 2).bytes));
        NetEventList events;
        clock.Advance(10);
        test::ServiceAll(server, events);
        EXPECT_FALSE(FindCommand({a.Receive()}, NET_CMD_VERIFY_CONNECT).empty());
        EXPECT_TRUE(b.Receive().empty());
        server.Destroy();
    }
    zelNet::Cleanup();
}

// A connection the server hangs up on whose end never acknowledges the Disconnect (a
// refused joiner that went silent, or whose answer was lost) holds its slot only for the
// grace time: a newcomer that finds no free slot takes it after that.
TEST(NetHandshake, AnUnansweredHangUpGivesItsSlotToANewcomer)
{
    test::FakeClock clock;
    zelNet::Startup();
    {
        NetHost server;
        NetHost silent;
        ASSERT_TRUE(test::CreateLoopbackHost(server, 1));
        ASSERT_TRUE(test::CreateLoopbackHost(silent, 1));
        NetPeer* toServer = silent.Connect(test::AddressOf(server));
        ASSERT_NE(toServer, nullptr);
        NetEventList events;
        // Bounded at 200 rounds of 10 ms, two seconds on the fake clock, so a handshake that never
        // completes fails the assertion below instead of hanging.
        for (int i = 0; i < 200 && toServer->state != NET_PEER_CONNECTED; ++i) {
            clock.Advance(10);
            test::ServiceAll(server, events);
            test::ServiceAll(silent, events);
        }
        ASSERT_EQ(toServer->state, NET_PEER_CONNECTED);
        NetPeer& held = server.peers[0];
        ASSERT_EQ(held.state, NET_PEER_CONNECTED);
        held.Disconnect(1); // never acknowledged: silent is not serviced again
        test::RawSocket newcomer;
        // Sends one Connect and reports whether it was answered. Each call needs a session number
        // of its own, or the second attempt would look like a repeat of the first.
        const auto tryConnect = [&](u16 session) {
            // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda
            // returns a bool.
            EXPECT_TRUE(newcomer.SendTo(test::AddressOf(server),
                                        DatagramBuilder(NET_NO_PEER, session).Connect(0, session).bytes));
            clock.Advance(10);
            test::ServiceAll(server, events);
            std::vector<std::vector<u8>> replies;
            // Receive hands out one datagram at a time and an empty vector at the end. Reading
            // until then leaves no reply behind to be mistaken for an answer to the next attempt.
            for (std::vector<u8> r = newcomer.Receive(); !r.empty(); r = newcomer.Receive())
                replies.push_back(r);
            return !FindCommand(replies, NET_CMD_VERIFY_CONNECT).empty();
        };
        EXPECT_FALSE(tryConnect(7)) << "within the grace time the refusal keeps its slot";
        EXPECT_EQ(held.state, NET_PEER_DISCONNECTING);
        // The attempts before and after add 10 ms each, so the second comes clearly past the grace
        // time counted from the hang-up.
        clock.Advance(NET_HALF_OPEN_GRACE_MS);
        EXPECT_TRUE(tryConnect(8));
        EXPECT_EQ(held.state, NET_PEER_ACKNOWLEDGING_CONNECT);
        // The number of the second attempt proves that the slot was handed over and does not still
        // belong to the old connection.
        EXPECT_EQ(held.sessionID, 8);
        silent.Destroy();
        server.Destroy();
    }
    zelNet::Cleanup();
}

TEST(NetHandshake, MismatchedParametersEndTheAttemptWithAnEvent)
{
    test::FakeClock clock;
    zelNet::Startup();
    {
        NetHost client;
        ASSERT_TRUE(test::CreateLoopbackHost(client, 1));
        test::RawSocket fakeServer;
        NetPeer* peer = client.Connect(fakeServer.Address());
        ASSERT_NE(peer, nullptr);
        NetEventList events;
        clock.Advance(10);
        test::ServiceAll(client, events);
        // Makes sure the Connect has gone out before the forged answer is sent.
        ASSERT_FALSE(fakeServer.Receive().empty());
        // A VerifyConnect with two channels where the client asked for three.
        DatagramBuilder verify(peer->incomingPeerID, peer->sessionID);
        // The datagram carries the peer's own ID and session, so the client takes it as the reply
        // to its attempt. The last 54 bytes are the zeroed key fields, the digest and the rest,
        // which bring the command to 84 bytes.
        verify.Header(NET_CMD_BYTE_VERIFY_CONNECT, NET_CONTROL_CHANNEL, 1)
            .U8(0)
            .U16(NET_DEFAULT_MTU)
            .U16(4096)
            .U8(2)
            .U32(NET_DEFAULT_BANDWIDTH)
            .U32(NET_DEFAULT_BANDWIDTH)
            .U32(NET_DEFAULT_THROTTLE_INTERVAL)
            .U32(NET_DEFAULT_THROTTLE_ACCELERATION)
            .U32(NET_DEFAULT_THROTTLE_DECELERATION)
            .Zeros(54);
        ASSERT_TRUE(fakeServer.SendTo(test::AddressOf(client), verify.bytes));
        clock.Advance(10);
        test::ServiceAll(client, events);
        // The user hears of the failed attempt through a Disconnect event even though no Connect
        // event came before it.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, NET_EVENT_DISCONNECT);
        EXPECT_EQ(peer->state, NET_PEER_DISCONNECTED);
        events.clear();
        client.Destroy();
    }
    zelNet::Cleanup();
}

} // namespace
} // namespace zel

namespace zel {
namespace {

// A handshake command repeated because its acknowledgement was lost is acknowledged
// again, so the connection survives instead of timing out.
struct LostAck {
    const char* name;
    bool fromServer; // whose datagram is lost
    u8 commandType;  // the lost datagram is the first that carries this command...
    u16 ackedSequence; // ...or, when set, an Acknowledge of this control-channel number
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const LostAck& c, std::ostream* os)
{
    *os << c.name;
}

class NetHandshakeLostAckTest : public ::testing::TestWithParam<LostAck> {};

TEST_P(NetHandshakeLostAckTest, ConnectionSurvives)
{
    const LostAck& c = GetParam();
    ShimSocketLayer shim;
    HostPair pair;
    const NetSocketHandle lossy = c.fromServer ? pair.server.socket : pair.client.socket;
    bool dropped = false;
    // Returning false loses the datagram, true lets it through. The dropped flag limits the loss
    // to one datagram, so whatever is sent again arrives.
    shim.filter = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (dropped || from != lossy)
            return true;
        for (const test::ParsedCommand& cmd : ParseDatagram(bytes)) {
            // A set ackedSequence picks the first test and leaves commandType unused. The channel
            // is compared as well, since the same number on another channel would belong to a
            // different command.
            const bool match = c.ackedSequence != 0
                                   ? cmd.type == NET_CMD_ACKNOWLEDGE && cmd.channelID == NET_CONTROL_CHANNEL &&
                                         test::ReadU16BE(bytes, cmd.offset + 8) == c.ackedSequence
                                   : cmd.type == c.commandType;
            if (match) {
                dropped = true;
                // The whole datagram is lost, with any other commands that travel in it.
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(pair.Connect());
    // If nothing matched the filter, the rest would pass without having tested a loss.
    ASSERT_TRUE(dropped);
    pair.Pump(600, 100); // a minute of quiet connection
    EXPECT_EQ(pair.Count(pair.clientEvents, NET_EVENT_DISCONNECT), 0u);
    EXPECT_EQ(pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT), 0u);
    EXPECT_EQ(pair.clientPeer->state, NET_PEER_CONNECTED);
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_CONNECTED);
}

// The first row loses the client's ConfirmConnect. The second loses the server's acknowledgement
// of control number 2, so the client has to repeat a command the server has already handled.
INSTANTIATE_TEST_SUITE_P(Handshake, NetHandshakeLostAckTest,
                         ::testing::Values(LostAck{"confirmAndVerifyAck", false, NET_CMD_CONFIRM_CONNECT, 0},
                                           LostAck{"confirmAck", true, 0, 2}),
                         [](const ::testing::TestParamInfo<LostAck>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel
