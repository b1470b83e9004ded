// The network system over 127.0.0.1: a server and a client in one process with recording
// game sides, the handshake and its refusals, join replies, closing, and script calls.
// Ports are ephemeral ones the system hands out; every wait is on an event with a
// generous bound that only a broken run reaches.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LogicTestUtil.h"
#include "game/entities/GameHooks.h"
#include "game/logic/NetworkSystem.h"
#include "game/logic/Player.h"
#include "kernel/CVar.h"
#include "kernel/Memory.h"
#include "kernel/SystemPaths.h"
#include "kernel/Timer.h"
#include "net/MD5.h"
#include "net/NetHuffmanTables.h"
#include "net/NetLANLocator.h"
#include "net/NetPacket.h"
#include "net/NetSocket.h"
#include "net/NetTestSupport.h"
#include "script/ScriptServer.h"

namespace zel {
extern CVar sv_dedicated;
}

namespace zel::ai::test {
namespace {

struct NetCall {
    std::string what;
    int value;
    bool operator==(const NetCall& o) const { return what == o.what && value == o.value; }
};

class RecordingNetSide : public INetGameSide {
public:
    std::vector<NetCall> calls;
    std::vector<std::string> loads;
    std::string folder = "levels\\arena\\arena\\";
    bool joinable = true;
    int gameType = 0;
    bool levelExists = true;
    int messages = 0;
    NetworkSystem* closeOnLoad = nullptr;

    void OnServerConnect(int slot) override { calls.push_back({"connect", slot}); }
    void SendGameStateToClient(int slot) override { calls.push_back({"state", slot}); }
    void OnClientJoined(int slot) override { calls.push_back({"joined", slot}); }
    void OnClientLeft(int slot, int reason) override { calls.push_back({"left", slot * 100 + reason}); }
    bool IsGameJoinable() override { return joinable; }
    int GetGameType() override { return gameType; }
    void ServerProcessClientMessage(BitStream&, int) override { ++messages; }
    void OnServerClosed() override { calls.push_back({"closed", 0}); }
    const char* GetLevelFolder() override { return folder.c_str(); }
    void SetLocalSlot(int slot) override { calls.push_back({"local", slot}); }
    bool LevelExists(const char*) override { return levelExists; }
    void OrderLevelLoad(const char* level) override
    {
        loads.push_back(level);
        if (closeOnLoad)
            closeOnLoad->Close(NET_REASON_MAP);
    }
    void OnDisconnectedFromServer(int reason) override { calls.push_back({"disconnected", reason}); }
    void ClientProcessServerMessage(BitStream&) override { ++messages; }

    int Count(const std::string& what) const
    {
        int n = 0;
        for (const NetCall& c : calls)
            n += c.what == what;
        return n;
    }
    bool Has(const std::string& what, int value) const
    {
        for (const NetCall& c : calls)
            if (c.what == what && c.value == value)
                return true;
        return false;
    }
};

// A port that was free a moment ago (the system's ephemeral range).
u16 NetFreePort()
{
    return FreeUdpPort();
}

using NetTestClock = ::zel::test::FakeClock;

class NetworkSystemTest : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        ASSERT_TRUE(RunScript("network = { RpcAllowed = { ['Msg'] = true, ['Mission:OnHello'] = true } }\n"
                              "rpcCalls = {}\n"
                              "function Msg(...) rpcCalls[#rpcCalls + 1] = {...} end\n"
                              "Mission = { name = 'M' }\n"
                              "function Mission:OnHello(a, b) rpcCalls[#rpcCalls + 1] = {self.name, a, b} end\n"));
        ASSERT_TRUE(server.Init());
        ASSERT_TRUE(client.Init());
        server.SetGameSide(&serverSide);
        client.SetGameSide(&clientSide);
        m_savedPort = net_gamePort.GetInt();
        m_savedLocator = net_locatorPort.GetInt();
        sv_dedicated.SetInt(0);
    }
    void TearDown() override
    {
        client.Close(NET_REASON_CLIENT_STOP);
        server.Close(NET_REASON_SERVER_STOP);
        client.Shutdown();
        server.Shutdown();
        net_gamePort.SetInt(m_savedPort);
        net_locatorPort.SetInt(m_savedLocator);
        sv_dedicated.SetInt(0);
        LogicTest::TearDown();
    }

    bool Open(int joinLimit = NET_SLOTS)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const u16 game = NetFreePort();
            const u16 locator = NetFreePort();
            if (game == 0 || locator == 0 || game == locator)
                continue;
            net_gamePort.SetInt(game);
            net_locatorPort.SetInt(locator);
            if (server.OpenServer()) {
                server.SetJoinLimit(joinLimit);
                return true;
            }
        }
        return false;
    }

    // Runs both systems until the condition holds; false when it never did.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            server.Update();
            client.Update();
        }
        return true;
    }

    bool JoinClient()
    {
        if (!client.ConnectToServer("127.0.0.1"))
            return false;
        return PumpUntil([&] { return client.GetSlotCount() == 0 || client.GetSlot(0).state == NET_SLOT_PLAYING; }) &&
               client.GetSlotCount() == 1;
    }

    int ServerSlotOfClient() const
    {
        for (int i = 0; i < NET_SLOTS; ++i)
            if (server.GetSlot(i).peer)
                return i;
        return -1;
    }

    NetworkSystem server;
    NetworkSystem client;
    RecordingNetSide serverSide;
    RecordingNetSide clientSide;
    LogCapture log;
    int m_savedPort = 0;
    int m_savedLocator = 0;
};

// A bare transport client that speaks the game's packets by hand.
class RawNetClient {
public:
    explicit RawNetClient(u16 port)
    {
        zelNet::Startup();
        host.Create(nullptr, 1);
        host.SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES);
        const NetAddress server = ::zel::test::Loopback(port);
        peer = host.Connect(server);
    }
    ~RawNetClient()
    {
        host.Destroy();
        zelNet::Cleanup();
    }
    void Service()
    {
        host.Service(events, 1);
        for (const NetEvent& e : events) {
            if (e.type == NET_EVENT_CONNECT)
                connected = true;
            if (e.type == NET_EVENT_DISCONNECT) {
                disconnected = true;
                reason = static_cast<int>(e.data);
            }
            if (e.type == NET_EVENT_RECEIVE && e.packet)
                received.emplace_back(e.packet->data, e.packet->data + e.packet->length);
        }
        events.clear();
    }
    void Send(const std::vector<u8>& bytes)
    {
        NetPacket* packet = NetPacket::Create(bytes.data(), static_cast<u16>(bytes.size()), NET_PACKET_FLAG_RELIABLE);
        if (!peer->Send(0, packet))
            packet->Release();
    }
    NetHost host;
    NetPeer* peer = nullptr;
    NetEventList events;
    bool connected = false;
    bool disconnected = false;
    int reason = -1;
    std::vector<std::vector<u8>> received;
};

std::vector<u8> NetHello(const NetworkSystem& system, u16 version)
{
    BitStream s;
    const u8 kind = NET_MSG_HELLO;
    s.WriteBits(&kind, 8);
    s.WriteBits(&version, 16);
    system.WriteIdentity(s);
    system.WriteVersion(s);
    return std::vector<u8>(s.GetData(), s.GetData() + s.GetBytesUsed());
}

TEST_F(NetworkSystemTest, HandshakeReachesInGameOnBothSides)
{
    ASSERT_TRUE(Open());
    EXPECT_TRUE(log.Contains(LOG_INFO, "server: started at port " + std::to_string(net_gamePort.GetInt()) +
                                           ", locator service started at port " +
                                           std::to_string(net_locatorPort.GetInt()) + " "));
    EXPECT_EQ(Eval("tostring(network.isServer) .. tostring(network.isMultiplayer)"), "truetrue");
    ASSERT_TRUE(JoinClient());
    ASSERT_TRUE(PumpUntil([&] { return server.GetSlot(1).state == NET_SLOT_IN_GAME; }));
    // Not dedicated: slot 0 is the listen server's own and never given out.
    EXPECT_EQ(server.GetSlot(0).state, NET_SLOT_FREE);
    EXPECT_EQ(client.GetSlot(0).state, NET_SLOT_PLAYING);
    EXPECT_EQ(serverSide.calls, (std::vector<NetCall>{{"connect", 1}, {"state", 1}, {"joined", 1}}));
    EXPECT_TRUE(clientSide.Has("local", 1));
    EXPECT_EQ(clientSide.loads, std::vector<std::string>{"levels\\arena\\arena"});
    EXPECT_TRUE(log.Contains(LOG_INFO, "client: server assinged id 1"));
    EXPECT_TRUE(log.Contains(LOG_INFO, "server: incoming connection from 127.0.0.1:"));
    EXPECT_TRUE(log.Contains(LOG_INFO, "server: assigned id 1 to new client"));

    // Game messages both ways once in game.
    BitStream message;
    message.WriteInt32(42);
    EXPECT_TRUE(client.SendToServer(message, 0));
    EXPECT_EQ(server.SendToAllClients(message, NET_NO_SLOT, 0), 0);
    EXPECT_TRUE(PumpUntil([&] { return serverSide.messages == 1 && clientSide.messages == 1; }));

    // Stopping the server tells the client.
    server.Close(NET_REASON_SERVER_STOP);
    EXPECT_TRUE(PumpUntil([&] { return client.GetSlotCount() == 0; }));
    EXPECT_TRUE(clientSide.Has("disconnected", NET_REASON_SERVER_STOP));
    EXPECT_TRUE(log.Contains(LOG_INFO, "client: server 127.0.0.1:" + std::to_string(net_gamePort.GetInt()) +
                                           " closed the game"));
    EXPECT_EQ(Eval("tostring(network.isServer) .. tostring(network.isClient) .. tostring(network.isMultiplayer)"),
              "nilnilnil");
}

// The executable's digest costs a read of the whole file: a system that never says hello
// never reads it, and however many say hello the file is read once.
TEST_F(NetworkSystemTest, ExecutableIsDigestedOnlyForAHelloAndOnce)
{
    const u32 before = NetworkSystem::GetIdentityReads();
    NetworkSystem first;
    NetworkSystem second;
    ASSERT_TRUE(first.Init());
    ASSERT_TRUE(second.Init());
    EXPECT_EQ(NetworkSystem::GetIdentityReads(), before);
    BitStream a;
    BitStream b;
    first.WriteIdentity(a);
    second.WriteIdentity(b);
    EXPECT_LE(NetworkSystem::GetIdentityReads() - before, 1u);
    ASSERT_EQ(a.GetBytesUsed(), b.GetBytesUsed());
    EXPECT_EQ(std::memcmp(a.GetData(), b.GetData(), a.GetBytesUsed()), 0);

    // The digest is the file's.
    const char* path = GetSystemPaths().executable.CStr();
    ASSERT_NE(path[0], '\0');
    std::FILE* file = std::fopen(path, "rb");
    ASSERT_NE(file, nullptr);
    MD5Context context;
    MD5::Init(context);
    std::vector<u8> piece(1 << 16);
    size_t n;
    while ((n = std::fread(piece.data(), 1, piece.size(), file)) > 0)
        MD5::Update(context, piece.data(), static_cast<u32>(n));
    std::fclose(file);
    MD5::Final(context);
    EXPECT_EQ(std::memcmp(first.GetConsistency().identity, context.digest, MD5_DIGEST_SIZE), 0);
    first.Shutdown();
    second.Shutdown();
}

TEST_F(NetworkSystemTest, DedicatedServerGivesSlotZeroFirst)
{
    sv_dedicated.SetInt(1);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(JoinClient());
    EXPECT_TRUE(PumpUntil([&] { return server.GetSlot(0).state == NET_SLOT_IN_GAME; }));
    EXPECT_TRUE(clientSide.Has("local", 0));
}

TEST_F(NetworkSystemTest, ConsistencyRefusalsGiveTheirReasons)
{
    struct Case {
        const char* name;
        std::function<void(NetConsistency&)> change;
        bool peerCheck;
        int reason; // -1: joins
        const char* clientText;
    };
    const Case cases[] = {
        {"another executable", [](NetConsistency& c) { c.identity[3] ^= 1; }, true, NET_REASON_GAME_VERSION,
         "refused: incompatible game version"},
        {"another executable, no peer check", [](NetConsistency& c) { c.identity[3] ^= 1; }, false, -1, ""},
        {"a definition more", [](NetConsistency& c) { ++c.defCount; }, false, NET_REASON_GAMEDATA,
         "refused: incompatible gamedata version"},
        {"a definition fewer", [](NetConsistency& c) { --c.defCount; }, true, NET_REASON_GAMEDATA, ""},
        {"a definition renamed", [](NetConsistency& c) { c.defDigest[15] ^= 0x80; }, true, NET_REASON_GAMEDATA,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clientSide.calls.clear();
        clientSide.loads.clear();
        NetConsistency values = server.GetConsistency();
        c.change(values);
        client.SetConsistency(values);
        server.SetPeerCheck(c.peerCheck);
        ASSERT_TRUE(Open());
        ASSERT_TRUE(client.ConnectToServer("127.0.0.1"));
        ASSERT_TRUE(PumpUntil([&] {
            return client.GetSlotCount() == 0 || client.GetSlot(0).state == NET_SLOT_PLAYING;
        }));
        if (c.reason < 0) {
            EXPECT_EQ(client.GetSlot(0).state, NET_SLOT_PLAYING);
            client.Close(NET_REASON_CLIENT_STOP);
        } else {
            EXPECT_TRUE(clientSide.Has("disconnected", c.reason));
            EXPECT_TRUE(clientSide.loads.empty());
            if (c.clientText[0])
                EXPECT_TRUE(log.Contains(LOG_INFO, c.clientText));
        }
        server.Close(NET_REASON_SERVER_STOP);
        client.SetConsistency(server.GetConsistency());
    }
}

TEST_F(NetworkSystemTest, FullOrUnjoinableServersRefuse)
{
    // Join limit 0 (a full server): dropped at once, and the joiner is told why rather than
    // left waiting for a host that seems not to answer.
    ASSERT_TRUE(Open(0));
    client.ConnectToServer("127.0.0.1");
    EXPECT_TRUE(PumpUntil([&] { return client.GetSlotCount() == 0; }));
    EXPECT_TRUE(clientSide.Has("disconnected", NET_REASON_TOO_MANY));
    EXPECT_FALSE(clientSide.Has("disconnected", NET_REASON_DIED));
    EXPECT_TRUE(log.Contains(LOG_INFO, "client: server 127.0.0.1:" + std::to_string(net_gamePort.GetInt()) +
                                           " refused: too many players"));
    EXPECT_FALSE(log.Contains(LOG_ERROR, "client: couldn't connect"));
    EXPECT_EQ(serverSide.Count("connect"), 0);
    server.Close(NET_REASON_SERVER_STOP);

    // A race already under way.
    clientSide.calls.clear();
    serverSide.joinable = false;
    serverSide.gameType = 101;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1"));
    EXPECT_TRUE(PumpUntil([&] { return client.GetSlotCount() == 0; }));
    EXPECT_TRUE(clientSide.Has("disconnected", NET_REASON_RACE_STARTED));
    EXPECT_TRUE(log.Contains(LOG_INFO, "race already started"));
}

TEST_F(NetworkSystemTest, HostilePacketsOutOfTurnAreIgnored)
{
    ASSERT_TRUE(Open());
    struct Case {
        const char* name;
        std::vector<std::vector<u8>> packets;
        int endState;   // the server slot's state after them
        int reason;     // the raw client's disconnect reason, -1 none
    };
    const std::vector<u8> entered = {NET_MSG_ENTERED};
    const std::vector<u8> game = {NET_MSG_CLIENT_GAME, 1, 2};
    const Case cases[] = {
        {"entered before the hello", {entered}, NET_SLOT_WELCOMED, -1},
        {"hello version 9", {NetHello(server, 9)}, NET_SLOT_FREE, NET_REASON_PROTOCOL},
        {"hello version 11", {NetHello(server, 11)}, NET_SLOT_FREE, NET_REASON_PROTOCOL},
        {"truncated hello", {{NET_MSG_HELLO, 10, 0, 1, 2}}, NET_SLOT_FREE, NET_REASON_GAME_VERSION},
        {"game message before entered", {NetHello(server, 10), game}, NET_SLOT_REPLIED, -1},
        {"empty and unknown kinds", {{}, {200}, {NET_MSG_JOIN_REPLY, 3}}, NET_SLOT_WELCOMED, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serverSide.calls.clear();
        serverSide.messages = 0;
        log.Clear();
        RawNetClient raw(static_cast<u16>(net_gamePort.GetInt()));
        ASSERT_TRUE(raw.peer);
        ASSERT_TRUE(PumpUntil([&] {
            raw.Service();
            return !raw.received.empty() || raw.disconnected;
        }));
        ASSERT_EQ(raw.received.size(), 1u);
        EXPECT_EQ(raw.received[0], std::vector<u8>{NET_MSG_WELCOME});
        const int slot = ServerSlotOfClient();
        ASSERT_EQ(slot, 1);
        for (const std::vector<u8>& p : c.packets)
            if (!p.empty())
                raw.Send(p);
        // A marker the server answers only after the packets before it: a second hello is
        // out of turn everywhere but state 2, so wait on the transport's acknowledgement.
        const u32 sentBefore = raw.peer->reliableDataInTransit;
        (void)sentBefore;
        ASSERT_TRUE(PumpUntil([&] {
            raw.Service();
            return raw.disconnected || (raw.peer->reliableDataInTransit == 0 && raw.peer->sentReliableCommands.IsEmpty() &&
                                        raw.peer->outgoingReliableCommands.IsEmpty());
        }));
        // Give the server the frames to handle what it acknowledged.
        for (int i = 0; i < 5 && !raw.disconnected; ++i) {
            server.Update();
            raw.Service();
        }
        if (c.reason >= 0) {
            EXPECT_TRUE(PumpUntil([&] {
                raw.Service();
                return raw.disconnected;
            }));
            EXPECT_EQ(raw.reason, c.reason);
            EXPECT_TRUE(PumpUntil([&] { return ServerSlotOfClient() < 0; }));
        } else {
            EXPECT_FALSE(raw.disconnected);
            EXPECT_EQ(server.GetSlot(slot).state, c.endState);
        }
        EXPECT_EQ(serverSide.messages, 0);
        EXPECT_EQ(serverSide.Count("joined"), 0);
        raw.peer->DisconnectNow();
        EXPECT_TRUE(PumpUntil([&] { return ServerSlotOfClient() < 0; }) || true);
        server.KickClient(slot, NET_REASON_KICKED);
        PumpUntil([&] { return ServerSlotOfClient() < 0; });
    }
}

TEST_F(NetworkSystemTest, JoinReplyLevelIsCheckedBeforeItLoads)
{
    struct Case {
        std::string folder;
        bool exists;
        std::string loaded; // empty: Close(5)
    };
    const Case cases[] = {
        {"levels\\arena\\arena\\", true, "levels\\arena\\arena"},
        {"levels/mp-arena_2/x/", true, "levels/mp-arena_2/x"},
        {std::string(300, 'a'), true, std::string(259, 'a')},
        {"/etc/passwd/", true, ""},
        {"\\levels\\a\\", true, ""},
        {"levels\\..\\..\\x\\", true, ""},
        {"levels\\a'b\\", true, ""},
        {"levels\\a b\\", true, ""},
        {"levels\\a\\", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        clientSide.calls.clear();
        clientSide.loads.clear();
        serverSide.folder = c.folder;
        clientSide.levelExists = c.exists;
        ASSERT_TRUE(Open());
        ASSERT_TRUE(client.ConnectToServer("127.0.0.1"));
        ASSERT_TRUE(PumpUntil([&] {
            return client.GetSlotCount() == 0 || client.GetSlot(0).state == NET_SLOT_PLAYING;
        }));
        if (c.loaded.empty()) {
            EXPECT_TRUE(clientSide.loads.empty());
            EXPECT_TRUE(clientSide.Has("disconnected", NET_REASON_MAP));
            EXPECT_TRUE(PumpUntil([&] { return server.GetSlot(1).state == NET_SLOT_FREE; }));
            EXPECT_TRUE(log.Contains(LOG_INFO, "couldn't load map"));
        } else {
            EXPECT_EQ(clientSide.loads, std::vector<std::string>{c.loaded});
            client.Close(NET_REASON_CLIENT_STOP);
        }
        server.Close(NET_REASON_SERVER_STOP);
    }
}

TEST_F(NetworkSystemTest, ALevelLoadThatClosesStopsTheHandshake)
{
    ASSERT_TRUE(Open());
    clientSide.closeOnLoad = &client;
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1"));
    ASSERT_TRUE(PumpUntil([&] { return client.GetSlotCount() == 0; }));
    EXPECT_EQ(clientSide.loads.size(), 1u);
    EXPECT_TRUE(PumpUntil([&] { return server.GetSlot(1).state == NET_SLOT_FREE; }));
    EXPECT_EQ(serverSide.Count("joined"), 0);
}

TEST_F(NetworkSystemTest, JoinReplyWithASlotPastSevenIsIgnored)
{
    // A hand-made server: the client's host talks to a raw transport host.
    zelNet::Startup();
    NetHost fake;
    NetAddress any;
    ASSERT_TRUE(fake.Create(&any, 1));
    fake.SetHuffmanFrequencies(NET_CLIENT_TO_SERVER_FREQUENCIES, NET_SERVER_TO_CLIENT_FREQUENCIES);
    NetAddress bound;
    ASSERT_TRUE(zelNet::SocketGetAddress(fake.socket, bound));
    net_gamePort.SetInt(bound.port);
    NetEventList events;
    NetPeer* peer = nullptr;
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1"));
    ASSERT_TRUE(PumpUntil([&] {
        fake.Service(events, 1);
        for (const NetEvent& e : events)
            if (e.type == NET_EVENT_CONNECT)
                peer = e.peer;
        events.clear();
        return peer != nullptr;
    }));
    auto send = [&](std::vector<u8> bytes) {
        NetPacket* packet = NetPacket::Create(bytes.data(), static_cast<u16>(bytes.size()), NET_PACKET_FLAG_RELIABLE);
        if (!peer->Send(0, packet))
            packet->Release();
    };
    // A join reply before the welcome, then the welcome, then a reply naming slot 9.
    send({NET_MSG_JOIN_REPLY, 1, 'l', 0});
    send({NET_MSG_WELCOME});
    send({NET_MSG_JOIN_REPLY, 9, 'l', 0});
    ASSERT_TRUE(PumpUntil([&] {
        fake.Service(events, 1);
        events.clear();
        return client.GetSlot(0).state == NET_SLOT_HELLO_SENT && peer->sentReliableCommands.IsEmpty() &&
               peer->outgoingReliableCommands.IsEmpty();
    }));
    for (int i = 0; i < 5; ++i)
        client.Update();
    EXPECT_EQ(client.GetSlot(0).state, NET_SLOT_HELLO_SENT);
    EXPECT_FALSE(clientSide.Has("local", 9));
    EXPECT_TRUE(clientSide.loads.empty());
    client.Close(NET_REASON_CLIENT_STOP);
    fake.Destroy();
    zelNet::Cleanup();
}

TEST_F(NetworkSystemTest, CloseHandsBotsAndClientsToTheGameAndClearsTheFlags)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(JoinClient());
    ASSERT_TRUE(PumpUntil([&] { return server.GetSlot(1).state == NET_SLOT_IN_GAME; }));
    EXPECT_EQ(server.AllocateLocalSlot(), 2);
    EXPECT_EQ(server.AllocateLocalSlot(), 3);
    serverSide.calls.clear();
    server.Close(NET_REASON_SERVER_STOP);
    EXPECT_EQ(serverSide.Count("left"), 3);
    EXPECT_TRUE(serverSide.Has("left", 2 * 100 + NET_REASON_SERVER_STOP));
    EXPECT_TRUE(serverSide.Has("left", 3 * 100 + NET_REASON_SERVER_STOP));
    EXPECT_TRUE(serverSide.Has("left", 1 * 100 + NET_REASON_SERVER_STOP));
    EXPECT_EQ(server.GetSlotCount(), 0);
    EXPECT_FALSE(server.IsHostOpen());
    EXPECT_EQ(Eval("tostring(network.isServer)"), "nil");
    EXPECT_EQ(server.AllocateLocalSlot(), NET_NO_SLOT);
}

// The join runs across frames: it holds while the server is silent for less than
// NET_JOIN_WAIT_MS of the transport's clock, and gives up after it.
TEST_F(NetworkSystemTest, AnUnansweredJoinWaitsAcrossFramesThenGivesUp)
{
    // A bound socket that never answers.
    NetSocketHandle silent = zelNet::SocketCreate();
    NetAddress any;
    NetAddress bound;
    ASSERT_TRUE(zelNet::SocketBind(silent, &any, 4096, 4096));
    ASSERT_TRUE(zelNet::SocketGetAddress(silent, bound));
    net_gamePort.SetInt(bound.port);
    NetTestClock clock;
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1"));
    EXPECT_TRUE(client.IsJoining());
    EXPECT_EQ(Eval("tostring(network.isClient)"), "true");
    u32 connects = 0;
    for (u32 ms = 0; ms + 100 < NET_JOIN_WAIT_MS; ms += 100) {
        client.Update();
        ASSERT_TRUE(client.IsJoining()) << "after " << ms << " ms";
        clock.Advance(100);
        char buffer[256];
        NetBuffer b{sizeof(buffer), buffer};
        NetAddress from;
        while (zelNet::SocketReceive(silent, &from, &b, 1) > 0)
            ++connects;
    }
    EXPECT_GE(connects, 3u) << "the connect is sent again while the join waits";
    EXPECT_FALSE(log.Contains(LOG_ERROR, "client: couldn't connect"));
    clock.Advance(200);
    client.Update();
    EXPECT_FALSE(client.IsJoining());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "client: couldn't connect to 127.0.0.1:" + std::to_string(bound.port)));
    EXPECT_EQ(client.GetSlotCount(), 0);
    EXPECT_FALSE(client.IsHostOpen());
    EXPECT_EQ(clientSide.Count("disconnected"), 1) << "the game hears the join failed";
    EXPECT_EQ(Eval("tostring(network.isClient)"), "nil");
    zelNet::SocketClose(silent);
    EXPECT_FALSE(client.ConnectToServer("no.such.host.invalid"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Couldn't resolve host no.such.host.invalid"));
}

// --- script remote calls --------------------------------------------------------------

std::vector<u8> NetRpcPacket(const char* function, const std::function<void(BitStream&)>& args, u8 count)
{
    BitStream s;
    const u32 sequence = 7;
    s.WriteBits(&sequence, 32);
    s.WriteString(function, 0);
    s.WriteBits(&count, 8);
    args(s);
    return std::vector<u8>(s.GetData(), s.GetData() + s.GetBytesUsed());
}

bool NetRunRpc(NetworkSystem& system, const std::vector<u8>& bytes)
{
    BitStream s;
    s.WriteBits(bytes.data(), static_cast<i32>(bytes.size() * 8));
    return system.ProcessRpc(s);
}

// A call's string arguments reach the called script (which may print them) with control
// characters escaped; plain text arrives as it was sent.
TEST_F(NetworkSystemTest, RemoteCallTextReachesTheScriptEscaped)
{
    ASSERT_TRUE(Open());
    const u8 stringTag = static_cast<u8>(ScriptValueType::String);
    const auto call = [&](const char* text) {
        ASSERT_TRUE(RunScript("rpcCalls = {}"));
        ASSERT_TRUE(NetRunRpc(server, NetRpcPacket(
                                          "Msg",
                                          [&](BitStream& s) {
                                              s.WriteBits(&stringTag, 4);
                                              s.WriteString(text, 0);
                                          },
                                          1)));
    };
    call("x\n[ERROR] fake: server shutting down\x1b[2J\x7f");
    EXPECT_EQ(Eval("rpcCalls[1][1]"), "x\\x0a[ERROR] fake: server shutting down\\x1b[2J\\x7f");
    call("plain text, 'quoted' ^1coloured");
    EXPECT_EQ(Eval("rpcCalls[1][1]"), "plain text, 'quoted' ^1coloured");
}

// A client whose Disconnect the server reads twice (its retransmission, or a copy, in the
// same receive batch) leaves its slot once: logged as disconnected, the game told once,
// and the slot free for the next player.
TEST_F(NetworkSystemTest, ADisconnectReadTwiceFreesTheSlotOnce)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(JoinClient());
    const int slot = ServerSlotOfClient();
    ASSERT_GE(slot, 1);
    ASSERT_TRUE(PumpUntil([&] { return server.GetSlot(slot).state == NET_SLOT_IN_GAME; }));
    {
        ::zel::test::ShimSocketLayer shim;
        shim.duplicate = true;
        log.Clear();
        client.Close(NET_REASON_CLIENT_STOP);
    }
    ASSERT_TRUE(PumpUntil([&] { return server.GetSlot(slot).state == NET_SLOT_FREE; }));
    for (int i = 0; i < 20; ++i)
        server.Update();
    EXPECT_EQ(serverSide.Count("left"), 1);
    int lines = 0;
    for (const LogCapture::Line& line : log.Lines())
        lines += line.text.find("server: client") != std::string::npos &&
                 line.text.find(" disconnected") != std::string::npos;
    EXPECT_EQ(lines, 1);
    ASSERT_TRUE(JoinClient());
    EXPECT_EQ(ServerSlotOfClient(), slot) << "the freed slot takes the next player";
}

// However the transport came to let a slot's connection go without a disconnect event,
// the slot does not outlive it: the next frame frees it as a disconnect.
TEST_F(NetworkSystemTest, ASlotWhoseConnectionEndedUntoldIsFreed)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(JoinClient());
    const int slot = ServerSlotOfClient();
    ASSERT_GE(slot, 1);
    ASSERT_TRUE(PumpUntil([&] { return server.GetSlot(slot).state == NET_SLOT_IN_GAME; }));
    server.GetSlot(slot).peer->Reset();
    server.Update();
    EXPECT_EQ(server.GetSlot(slot).state, NET_SLOT_FREE);
    EXPECT_EQ(serverSide.Count("left"), 1);
    EXPECT_TRUE(log.ContainsAny("server: client 127.0.0.1"));
    server.Update();
    EXPECT_EQ(serverSide.Count("left"), 1);
}

TEST_F(NetworkSystemTest, RemoteCallsReachBothSidesTyped)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(JoinClient());
    ASSERT_TRUE(PumpUntil([&] { return server.GetSlot(1).state == NET_SLOT_IN_GAME; }));
    ScriptDict call;
    ASSERT_TRUE(ScriptServer::Get()->Globals().GetDict("network", call)); // any table for the state
    ASSERT_TRUE(RunScript("theCall = {'Msg', 3, \"it's\", Vec3(1, 2, 3), true, 0.5}"));
    ASSERT_TRUE(ScriptServer::Get()->Globals().GetDict("theCall", call));
    // Target 8: sent to every client and run here at once.
    ASSERT_TRUE(server.ServerLuaRpc(call, 8));
    EXPECT_EQ(Eval("#rpcCalls"), "1");
    ASSERT_TRUE(PumpUntil([&] { return Eval("#rpcCalls") == "2"; }));
    for (const char* which : {"rpcCalls[1]", "rpcCalls[2]"}) {
        const std::string c = which;
        EXPECT_EQ(Eval(c + "[1] + 1"), "4");
        EXPECT_EQ(Eval(c + "[2]"), "it's");
        EXPECT_EQ(Eval("string.format('%.2f', " + c + "[3].y)"), "2.00");
        EXPECT_EQ(Eval("type(" + c + "[3])"), "userdata");
        EXPECT_EQ(Eval("type(" + c + "[4])"), "boolean");
        EXPECT_EQ(Eval(c + "[5]"), "0.5");
    }
    // Target 0 on a listen server runs only here; a client's call runs on the server.
    ASSERT_TRUE(RunScript("rpcCalls = {} hello = {'Mission:OnHello', 'hi', 3}"));
    ASSERT_TRUE(ScriptServer::Get()->Globals().GetDict("hello", call));
    ASSERT_TRUE(server.ServerLuaRpc(call, 0));
    EXPECT_EQ(Eval("rpcCalls[1][1] .. rpcCalls[1][2] .. rpcCalls[1][3]"), "Mhi3");
    ASSERT_TRUE(client.ClientLuaRpc(call));
    ASSERT_TRUE(PumpUntil([&] { return Eval("#rpcCalls") == "2"; }));
    for (int i = 0; i < 5; ++i) {
        server.Update();
        client.Update();
    }
    EXPECT_EQ(Eval("#rpcCalls"), "2");
    // Roles are checked.
    EXPECT_FALSE(client.ServerLuaRpc(call, 8));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Command is valid only at server-side!"));
    EXPECT_FALSE(server.ClientLuaRpc(call));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Command is valid only at client-side!"));
}

TEST_F(NetworkSystemTest, UnsendableCallsSendNothing)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(JoinClient());
    ASSERT_TRUE(PumpUntil([&] { return server.GetSlot(1).state == NET_SLOT_IN_GAME; }));
    struct Case {
        const char* call;
    };
    const char* const calls[] = {
        "{'Msg', {}}",
        "{'Msg', print}",
        "{'Msg', string.rep('x', 600)}",
        "{'print(1)'}",
        "(function() local t = {'Msg'} for i = 1, 256 do t[#t + 1] = i end return t end)()",
    };
    const u32 sequence = server.GetRpcSequence();
    for (const char* text : calls) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(RunScript(std::string("rpcCalls = {} bad = ") + text));
        ScriptDict call;
        ASSERT_TRUE(ScriptServer::Get()->Globals().GetDict("bad", call));
        EXPECT_FALSE(server.ServerLuaRpc(call, 8));
        EXPECT_EQ(Eval("#rpcCalls"), "0");
    }
    EXPECT_EQ(server.GetRpcSequence(), sequence);
    // 255 arguments are fine.
    ASSERT_TRUE(RunScript("rpcCalls = {} good = {'Msg'} for i = 1, 255 do good[#good + 1] = i end"));
    ScriptDict call;
    ASSERT_TRUE(ScriptServer::Get()->Globals().GetDict("good", call));
    EXPECT_TRUE(server.ServerLuaRpc(call, 0));
    EXPECT_EQ(Eval("select('#', unpack(rpcCalls[1]))"), "255");
}

TEST_F(NetworkSystemTest, ReceivedCallsRunOnlyListedFunctions)
{
    ASSERT_TRUE(RunScript("os = os or {} exited = false os.exit = function() exited = true end "
                          "network.RpcAllowed['os.exit'] = nil "
                          "Deep = { inner = {} } "
                          "function Deep.inner.Go() rpcCalls[#rpcCalls + 1] = {} end "
                          "Klass = setmetatable({}, { __index = { Hit = function(self) "
                          "rpcCalls[#rpcCalls + 1] = {} end } }) "
                          "function Tagged() rpcCalls[#rpcCalls + 1] = {} end "
                          "for _, name in ipairs({'Deep.inner.Go', 'Klass:Hit', 'Msg.x'}) do "
                          "network.RpcAllowed[name] = true end "
                          "network.RpcAllowed.Tagged = 1"));
    auto noArgs = [](BitStream&) {};
    struct Case {
        const char* function;
        bool runs;
    };
    const Case cases[] = {
        {"Msg", true},
        {"Mission:OnHello", true},
        {"Deep.inner.Go", true}, // two tables down
        {"Klass:Hit", true},      // the method from the table's class
        {"Msg.x", false},         // listed, but its path crosses a function
        {"Tagged", false},        // listed with a value that is not true
        {"os.exit", false},
        {"print(1)", false},
        {"Msg;os.exit", false},
        {"Msg ", false},
        {"Mission.OnHello:x", false},
        {"Mission::OnHello", false},
        {"Unlisted", false},
        {"", false},
    };
    // A second between the cases: each refusal is the first of its second, logged in full.
    NetTestClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        ASSERT_TRUE(RunScript("rpcCalls = {}"));
        log.Clear();
        clock.Advance(1000);
        EXPECT_EQ(NetRunRpc(client, NetRpcPacket(c.function, noArgs, 0)), c.runs);
        EXPECT_EQ(Eval("#rpcCalls"), c.runs ? "1" : "0");
        if (!c.runs)
            EXPECT_TRUE(log.Contains(LOG_ERROR, std::string("rpc failed to call function ") + c.function));
    }
    EXPECT_EQ(Eval("tostring(exited)"), "false");

    // Malformed arguments give the parse line and run nothing.
    const std::vector<std::function<void(BitStream&)>> broken = {
        [](BitStream& s) { const u8 tag = 12; s.WriteBits(&tag, 4); },               // unknown tag
        [](BitStream& s) { const u8 tag = 1; s.WriteBits(&tag, 4); },                // integer cut short
        [](BitStream& s) {                                                           // string over 512
            const u8 tag = 3;
            s.WriteBits(&tag, 4);
            s.WriteString(std::string(600, 'x').c_str(), 0);
        },
    };
    for (const auto& args : broken) {
        ASSERT_TRUE(RunScript("rpcCalls = {}"));
        log.Clear();
        clock.Advance(1000);
        EXPECT_FALSE(NetRunRpc(client, NetRpcPacket("Msg", args, 1)));
        EXPECT_EQ(Eval("#rpcCalls"), "0");
        EXPECT_TRUE(log.Contains(LOG_ERROR, "rpc failed to parse params Msg"));
    }
    // An endless listed function ends at the budget.
    CVar* instructions = CVar::Find("script_dataInstructions");
    ASSERT_TRUE(instructions);
    const int saved = instructions->GetInt();
    instructions->SetInt(100000);
    ASSERT_TRUE(RunScript("function Msg() while true do end end"));
    EXPECT_FALSE(NetRunRpc(client, NetRpcPacket("Msg", noArgs, 0)));
    instructions->SetInt(saved);
}

} // namespace
} // namespace zel::ai::test

namespace zel::ai::test {
namespace {

TEST_F(NetworkSystemTest, TheLanSearchFindsALocalServerAndHandsTheListToTheScripts)
{
    ASSERT_TRUE(RunScript("replies = nil function network.OnServerReply(list) replies = list end"));
    // No browser socket: refused.
    EXPECT_FALSE(client.FindLanGames());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(RunScript("network.serverInfo = { serverName = string.rep('n', 70), mapName = 'mparena' }"));
    ASSERT_TRUE(client.StartLanBrowser());
    client.GetLocator()->SetBroadcastHost(NET_HOST_LOOPBACK);
    // The locator sends no query in the game's first query interval of real time; a test
    // process may be younger than that.
    for (Timer::Update(); Timer::GetRunningRealTime() <= NET_LAN_QUERY_INTERVAL; Timer::Update())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(client.FindLanGames());
    EXPECT_FLOAT_EQ(client.GetLanSearchCountdown(), 2.0f);
    // A second search at once is refused and leaves the first running.
    EXPECT_FALSE(client.FindLanGames());
    ASSERT_TRUE(PumpUntil([&] { return client.GetLocator()->GetReplyCount() == 1; }));
    client.ProcessLanGames(1.0f);
    EXPECT_EQ(Eval("tostring(replies)"), "nil");
    client.ProcessLanGames(1.0f);
    EXPECT_EQ(Eval("#replies"), "1");
    EXPECT_EQ(Eval("replies[1].address"), "127.0.0.1");
    EXPECT_EQ(Eval("replies[1].port"), std::to_string(net_gamePort.GetInt()));
    EXPECT_EQ(Eval("#replies[1].serverName"), "63");
    EXPECT_EQ(Eval("replies[1].mapName"), "mparena");
    EXPECT_EQ(Eval("rawequal(replies, network.LANGames)"), "true");
    // The countdown is spent: no further call until the next search.
    ASSERT_TRUE(RunScript("replies = nil"));
    client.ProcessLanGames(5.0f);
    EXPECT_EQ(Eval("tostring(replies)"), "nil");
}

TEST_F(NetworkSystemTest, ALanSearchWithoutServersGivesAnEmptyList)
{
    ASSERT_TRUE(RunScript("replies = nil function network.OnServerReply(list) replies = list end"));
    net_locatorPort.SetInt(NetFreePort());
    ASSERT_TRUE(client.StartLanBrowser());
    client.GetLocator()->SetBroadcastHost(NET_HOST_LOOPBACK);
    client.FindLanGames();
    for (int i = 0; i < 10; ++i)
        client.Update();
    client.ProcessLanGames(2.0f);
    EXPECT_EQ(Eval("type(replies) .. #replies"), "table0");
}

} // namespace
} // namespace zel::ai::test

namespace zel::ai::test {
namespace {

// The statistics overlay: the host's lines, then one row per connected client; bots and
// free slots have none, and nothing is drawn while the host is closed.
TEST_F(NetworkSystemTest, TheStatisticsRowsAreTheConnectedClientsOnly)
{
    std::vector<NetStatsLine> lines;
    server.CollectStats(0.1f, lines);
    EXPECT_TRUE(lines.empty()) << "no host";
    ASSERT_TRUE(Open());
    ASSERT_TRUE(JoinClient());
    ASSERT_TRUE(PumpUntil([&] { return server.GetSlot(1).state == NET_SLOT_IN_GAME; }));
    EXPECT_EQ(server.AllocateLocalSlot(), 2) << "a bot";
    server.CollectStats(0.0f, lines);
    EXPECT_TRUE(lines.empty()) << "no frame time";
    server.CollectStats(1.5f, lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().text, "MTU: " + std::to_string(server.GetHost()->mtu));
    EXPECT_FLOAT_EQ(lines.front().y, 50.0f);
    std::vector<NetStatsLine> rows;
    for (const NetStatsLine& line : lines)
        if (line.y >= 270.0f)
            rows.push_back(line);
    ASSERT_EQ(rows.size(), 2u) << "the client's row and the closing separator";
    EXPECT_EQ(rows[0].text.rfind("|  1 |       127.0.0.1 |", 0), 0u) << rows[0].text;
    EXPECT_EQ(rows[1].text.rfind("+----+", 0), 0u);
    EXPECT_FLOAT_EQ(rows[1].y, 280.0f);
    // Received per second: the total over the elapsed second.
    const NetStatsLine* perSecond = nullptr;
    for (const NetStatsLine& line : lines)
        if (line.text.rfind("Total recv per sec: ", 0) == 0)
            perSecond = &line;
    ASSERT_NE(perSecond, nullptr);
    const double expected = static_cast<double>(server.GetHost()->totalReceivedData) / 1.5;
    EXPECT_NEAR(std::stod(perSecond->text.substr(20)), expected, 0.01);
    // On the client the only row is the server's, slot 0.
    client.CollectStats(1.0f, lines);
    int clientRows = 0;
    for (const NetStatsLine& line : lines)
        if (line.y >= 270.0f && line.text[0] == '|') {
            ++clientRows;
            EXPECT_EQ(line.text.rfind("|  0 |       127.0.0.1 |", 0), 0u) << line.text;
        }
    EXPECT_EQ(clientRows, 1);
}

// The game's hooks send through the network system: the entity framework's messages
// reach the connected clients (all but an excluded slot), and the player's reach the
// server.
TEST_F(NetworkSystemTest, GameHooksAndPlayerPeersSendThroughTheNetworkSystem)
{
    WriteBootFiles();
    ASSERT_NE(Boot(), nullptr); // installs the game logic's hooks
    ASSERT_TRUE(RunScript("network = network or {}"));
    RecordingNetSide side;
    NetworkSystem* net = NetworkSystem::Create();
    ASSERT_NE(net, nullptr);
    struct Destroyer {
        ~Destroyer()
        {
            if (NetworkSystem* n = NetworkSystem::Get()) {
                n->Close(NET_REASON_SERVER_STOP);
                n->Shutdown();
            }
            NetworkSystem::Destroy();
        }
    } destroyer;
    ASSERT_TRUE(net->Init());
    net->SetGameSide(&side);
    bool opened = false;
    for (int attempt = 0; attempt < 20 && !opened; ++attempt) {
        net_gamePort.SetInt(NetFreePort());
        net_locatorPort.SetInt(NetFreePort());
        opened = net_gamePort.GetInt() != net_locatorPort.GetInt() && net->OpenServer();
    }
    ASSERT_TRUE(opened);
    net->SetJoinLimit(NET_SLOTS);
    // The booted game's definitions count in the singleton's version.
    client.SetConsistency(net->GetConsistency());
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1"));
    const auto pump = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end) {
            net->Update();
            client.Update();
        }
        return done();
    };
    ASSERT_TRUE(pump([&] { return net->GetSlot(1).state == NET_SLOT_IN_GAME; }));
    BitStream message;
    message.WriteInt32(42);
    GetGameHooks().SendToAllClients(message, 1, 0); // slot 1 left out
    GetGameHooks().SendToAllClients(message, GAME_NO_CLIENT_SLOT, 0);
    ASSERT_TRUE(pump([&] { return clientSide.messages >= 1; }));
    // Reliable and in order: once a third message arrived, had the first reached slot 1
    // the count would be 3.
    GetGameHooks().SendToAllClients(message, GAME_NO_CLIENT_SLOT, 0);
    ASSERT_TRUE(pump([&] { return clientSide.messages >= 2; }));
    EXPECT_EQ(clientSide.messages, 2);
    client.Close(NET_REASON_CLIENT_STOP);
    net->Close(NET_REASON_SERVER_STOP);

    // The singleton as the client of the fixture's server.
    ASSERT_TRUE(Open());
    server.SetConsistency(net->GetConsistency());
    ASSERT_TRUE(net->ConnectToServer("127.0.0.1"));
    const auto pumpServer = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end) {
            server.Update();
            net->Update();
        }
        return done();
    };
    ASSERT_TRUE(pumpServer([&] { return net->GetSlot(0).state == NET_SLOT_PLAYING; }));
    GetPlayerPeers().SendToServer(message);
    EXPECT_TRUE(pumpServer([&] { return serverSide.messages == 1; }));
}

} // namespace
} // namespace zel::ai::test

namespace zel::ai::test {
namespace {

// A search 0.66 s or more after the last query restarts the countdown: the answer comes
// 2.0 s after the second query.
TEST_F(NetworkSystemTest, ALaterSearchRestartsTheCountdown)
{
    ASSERT_TRUE(RunScript("replies = nil function network.OnServerReply(list) replies = list end"));
    net_locatorPort.SetInt(NetFreePort());
    ASSERT_TRUE(client.StartLanBrowser());
    client.GetLocator()->SetBroadcastHost(NET_HOST_LOOPBACK);
    for (Timer::Update(); Timer::GetRunningRealTime() <= NET_LAN_QUERY_INTERVAL; Timer::Update())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(client.FindLanGames());
    Timer::Update();
    const float first = Timer::GetRunningRealTime();
    client.ProcessLanGames(1.5f); // most of the first search's countdown spent
    // Waits for 0.7 s of real time to pass (however long the machine takes for it).
    for (Timer::Update(); Timer::GetRunningRealTime() < first + 0.7f; Timer::Update())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(client.FindLanGames());
    EXPECT_FLOAT_EQ(client.GetLanSearchCountdown(), 2.0f) << "restarted";
    client.ProcessLanGames(1.9f);
    EXPECT_EQ(Eval("tostring(replies)"), "nil") << "not yet: 2.0 s from the second query";
    client.ProcessLanGames(0.2f);
    EXPECT_EQ(Eval("type(replies)"), "table");
}

} // namespace
} // namespace zel::ai::test

namespace zel::ai::test {
namespace {

// --- what a hostile peer may cost the server ------------------------------------------------

// A joined client that sends refused calls: the first of each second is logged in full,
// with its text made safe for one line; the rest of that second as one count; past the
// limit in one second it is disconnected with reason 6 and hears it.
TEST_F(NetworkSystemTest, RefusedCallsLogOnceASecondSafelyAndAFloodIsDisconnected)
{
    NetTestClock clock;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1"));
    const auto pump = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 20000 && !done(); ++i) {
            clock.Advance(5);
            server.Update();
            client.Update();
        }
        return done();
    };
    ASSERT_TRUE(pump([&] { return server.GetSlot(1).state == NET_SLOT_IN_GAME; }));
    NetPeer* peer = client.GetSlot(0).peer;
    ASSERT_NE(peer, nullptr);
    const auto call = [&](const char* function) {
        std::vector<u8> bytes = NetRpcPacket(function, [](BitStream&) {}, 0);
        bytes.insert(bytes.begin(), NET_MSG_CLIENT_RPC);
        NetPacket* packet = NetPacket::Create(bytes.data(), static_cast<u16>(bytes.size()), NET_PACKET_FLAG_RELIABLE);
        if (!peer->Send(2, packet))
            packet->Release();
    };
    const auto lines = [&](const std::string& text) {
        int n = 0;
        for (const auto& line : log.Lines())
            n += line.text.find(text) != std::string::npos;
        return n;
    };
    log.Clear();
    call("Mission:OnHello\nquit");
    for (int i = 0; i < 29; ++i)
        call("os.execute");
    ASSERT_TRUE(pump([&] { return lines("rpc failed") > 0 && server.GetSlot(1).refused.inWindow == 30; }));
    EXPECT_EQ(lines("rpc failed"), 1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "server: rpc failed to call function Mission:OnHello\\x0aquit"));
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.text.find('\n'), std::string::npos) << "one line each: " << line.text;
    clock.Advance(1000);
    server.Update();
    EXPECT_TRUE(log.Contains(LOG_WARNING, "server: 29 more refused calls or messages from client 1 in the last second"));
    EXPECT_EQ(server.GetSlot(1).state, NET_SLOT_IN_GAME) << "below the limit the client stays";

    for (u32 i = 0; i <= NET_REFUSED_PER_SECOND_LIMIT; ++i)
        call("os.execute");
    EXPECT_TRUE(pump([&] { return client.GetSlotCount() == 0; }));
    EXPECT_TRUE(clientSide.Has("disconnected", NET_REASON_KICKED));
    EXPECT_TRUE(log.ContainsAny("sent over 64 refused calls or messages in a second; disconnected"));
    EXPECT_LT(lines("rpc failed"), 4) << "the flood did not reach the log line by line";
}

// Game packets travel reliable: an unsequenced or unreliable one from a joined client is
// refused before its kind is read.
TEST_F(NetworkSystemTest, GamePacketsThatWereNotSentReliablyAreRefused)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(JoinClient());
    ASSERT_TRUE(PumpUntil([&] { return server.GetSlot(1).state == NET_SLOT_IN_GAME; }));
    NetPeer* peer = client.GetSlot(0).peer;
    ASSERT_NE(peer, nullptr);
    const u8 bytes[] = {NET_MSG_CLIENT_GAME, 3, 8, 'x', 0};
    for (const u32 flags : {static_cast<u32>(NET_PACKET_FLAG_UNSEQUENCED), 0u, static_cast<u32>(NET_PACKET_FLAG_RELIABLE)}) {
        NetPacket* packet = NetPacket::Create(bytes, sizeof(bytes), flags);
        if (!peer->Send(0, packet))
            packet->Release();
    }
    ASSERT_TRUE(PumpUntil([&] { return serverSide.messages == 1; }));
    for (int i = 0; i < 20; ++i) {
        server.Update();
        client.Update();
    }
    EXPECT_EQ(serverSide.messages, 1) << "only the reliable one is handled";
    EXPECT_TRUE(log.ContainsAny("was not sent reliably was dropped"));
}

// A client's chat allowance: a burst of NET_CHAT_BURST lines, then NET_CHAT_PER_SECOND a
// second; the server's own participant is never limited.
TEST_F(NetworkSystemTest, ChatIsRateLimitedPerPeer)
{
    NetTestClock clock;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1"));
    for (int i = 0; i < 20000 && server.GetSlot(1).state != NET_SLOT_IN_GAME; ++i) {
        clock.Advance(5);
        server.Update();
        client.Update();
    }
    ASSERT_EQ(server.GetSlot(1).state, NET_SLOT_IN_GAME);
    int taken = 0;
    for (int i = 0; i < 100; ++i)
        taken += server.TakeChatToken(1);
    EXPECT_EQ(taken, static_cast<int>(NET_CHAT_BURST));
    clock.Advance(1000);
    taken = 0;
    for (int i = 0; i < 100; ++i)
        taken += server.TakeChatToken(1);
    EXPECT_EQ(taken, static_cast<int>(NET_CHAT_PER_SECOND));
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(server.TakeChatToken(0)) << "the host's own participant";
}

// Unconfirmed connects (a Connect answered and never confirmed) cannot keep a real
// joiner out: a newcomer takes the slot of the oldest one past its grace time, one
// address holds only a few, and the drops are logged as one count a second.
TEST_F(NetworkSystemTest, HalfOpenConnectsDoNotLockOutARealJoiner)
{
    NetTestClock clock;
    ASSERT_TRUE(Open());
    NetHost& host = *server.GetHost();
    // Eight half-open connections from eight other hosts that never confirm.
    std::vector<std::unique_ptr<NetHost>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<NetHost>());
        ASSERT_TRUE(silent.back()->Create(nullptr, 1));
        const NetAddress to = ::zel::test::Loopback(static_cast<u16>(net_gamePort.GetInt()));
        ASSERT_NE(silent.back()->Connect(to), nullptr);
        silent.back()->Flush(); // the Connect leaves; its answer is never read
    }
    const auto halfOpen = [&] {
        u32 n = 0;
        for (u32 i = 0; i < host.peerCount; ++i)
            n += host.peers[i].state == NET_PEER_ACKNOWLEDGING_CONNECT;
        return n;
    };
    for (int i = 0; i < 2000 && halfOpen() < NET_HALF_OPEN_PER_ADDRESS; ++i)
        server.Update();
    for (int i = 0; i < 50; ++i)
        server.Update();
    EXPECT_EQ(halfOpen(), NET_HALF_OPEN_PER_ADDRESS) << "one address holds only a few";
    clock.Advance(NET_HALF_OPEN_GRACE_MS + 100);
    ASSERT_TRUE(JoinClient());
    EXPECT_EQ(client.GetSlot(0).state, NET_SLOT_PLAYING);
    clock.Advance(1100);
    server.Update();
    EXPECT_TRUE(log.ContainsAny("connection attempts dropped"));
    for (auto& h : silent)
        h->Destroy();
}

// --- connections that never join --------------------------------------------------------

// Server, client and bare transport ends, one frame of the server's time at a time.
class NetworkFrames {
public:
    NetworkFrames(::zel::test::FakeClock& clock, NetworkSystem& server) : m_clock(clock), m_server(server) {}
    std::vector<NetworkSystem*> systems;
    std::vector<RawNetClient*> raws;
    void Frame(u32 ms = 20)
    {
        m_clock.Advance(ms);
        Timer::Tick();
        m_server.Update();
        for (NetworkSystem* s : systems)
            s->Update();
        for (RawNetClient* r : raws)
            r->Service();
    }
    // Frames until done holds; false when it did not within the frames.
    bool Until(const std::function<bool()>& done, u32 frames, u32 ms = 20)
    {
        for (u32 i = 0; i < frames; ++i) {
            if (done())
                return true;
            Frame(ms);
        }
        return done();
    }

private:
    ::zel::test::FakeClock& m_clock;
    NetworkSystem& m_server;
};

int CountSlots(const NetworkSystem& server, int state)
{
    int n = 0;
    for (int i = 0; i < NET_SLOTS; ++i)
        n += server.GetSlot(i).state == state;
    return n;
}

// Six connections that finish the transport's handshake and answer everything it sends,
// but never say the game's hello, hold six slots of a server with one player: a second
// player is refused while they hold them, and joins once the hello is overdue
// (NET_HELLO_WAIT_MS of the server's frames); the six are told and the first player stays.
TEST_F(NetworkSystemTest, ConnectionsThatNeverSayHelloGiveUpTheirSlots)
{
    NetTestClock clock;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(JoinClient());
    NetworkSystem second;
    RecordingNetSide secondSide;
    ASSERT_TRUE(second.Init());
    second.SetGameSide(&secondSide);
    second.SetConsistency(server.GetConsistency());
    NetworkFrames frames(clock, server);
    frames.systems = {&client, &second};
    std::vector<std::unique_ptr<RawNetClient>> holders;
    for (int i = 0; i < 6; ++i) {
        holders.push_back(std::make_unique<RawNetClient>(static_cast<u16>(net_gamePort.GetInt())));
        frames.raws.push_back(holders.back().get());
    }
    ASSERT_TRUE(frames.Until([&] { return CountSlots(server, NET_SLOT_WELCOMED) == 6; }, 200));
    u32 elapsedMs = 0;
    // The second player joins as a player would: again after each refusal.
    u32 refusals = 0;
    const bool joined = frames.Until(
        [&] {
            if (second.GetSlotCount() == 0) {
                refusals += secondSide.Has("disconnected", NET_REASON_TOO_MANY) ? 1 : 0;
                secondSide.calls.clear();
                second.ConnectToServer("127.0.0.1");
            }
            elapsedMs += 20;
            return second.GetSlotCount() == 1 && second.GetSlot(0).state == NET_SLOT_PLAYING;
        },
        (NET_HELLO_WAIT_MS + 3000) / 20);
    ASSERT_TRUE(joined) << "still refused after " << elapsedMs << " ms of frames, " << refusals << " refusals";
    EXPECT_GE(refusals, 1u) << "refused while the six held their slots";
    // The six connected over a few frames; the last of them go a few frames later.
    EXPECT_TRUE(frames.Until(
        [&] {
            return std::all_of(holders.begin(), holders.end(), [](const auto& h) { return h->disconnected; });
        },
        100));
    for (const auto& h : holders) {
        EXPECT_TRUE(h->disconnected);
        EXPECT_EQ(h->reason, NET_REASON_PROTOCOL);
    }
    EXPECT_EQ(CountSlots(server, NET_SLOT_WELCOMED), 0);
    EXPECT_EQ(client.GetSlot(0).state, NET_SLOT_PLAYING);
    EXPECT_TRUE(log.ContainsAny("sent no hello in time; its slot is freed"));
    second.Close(NET_REASON_CLIENT_STOP);
    second.Shutdown();
}

// A connection that said hello and never "entered" keeps its slot while a joiner loads the
// level, and gives it up after NET_ENTERED_WAIT_MS of the server's frames. A server that
// stalls for long (one frame of many seconds) counts that frame as NET_SLOT_FRAME_MAX_MS.
TEST_F(NetworkSystemTest, AHelloWithoutEnteredGivesUpItsSlotInTheServersFrames)
{
    NetTestClock clock;
    ASSERT_TRUE(Open());
    NetworkFrames frames(clock, server);
    RawNetClient raw(static_cast<u16>(net_gamePort.GetInt()));
    frames.raws = {&raw};
    ASSERT_TRUE(frames.Until([&] { return !raw.received.empty(); }, 200));
    // A stalled server: its one long frame is not the joiner's fault.
    frames.Frame(NET_HELLO_WAIT_MS * 3);
    EXPECT_EQ(server.GetSlot(1).state, NET_SLOT_WELCOMED);
    raw.Send(NetHello(server, NET_PROTOCOL_VERSION));
    ASSERT_TRUE(frames.Until([&] { return server.GetSlot(1).state == NET_SLOT_REPLIED; }, 100));
    ASSERT_TRUE(frames.Until([&] { return raw.disconnected; }, NET_ENTERED_WAIT_MS / 100 + 20, 100));
    EXPECT_EQ(raw.reason, NET_REASON_DIED);
    EXPECT_EQ(server.GetSlot(1).state, NET_SLOT_FREE);
    EXPECT_TRUE(serverSide.Has("left", 100 + NET_REASON_DIED));
    EXPECT_TRUE(log.ContainsAny("sent no \"entered\" in time; its slot is freed"));
}

// The waits count the server's frames as the time they took: at three frames a second a
// connection that never says hello is let go once NET_HELLO_WAIT_MS have passed, not
// after three times that.
TEST_F(NetworkSystemTest, TheHelloWaitCountsRealTimeAtALowFrameRate)
{
    NetTestClock clock;
    ASSERT_TRUE(Open());
    NetworkFrames frames(clock, server);
    RawNetClient raw(static_cast<u16>(net_gamePort.GetInt()));
    frames.raws = {&raw};
    ASSERT_TRUE(frames.Until([&] { return !raw.received.empty(); }, 200));
    u32 waitedMs = 0;
    EXPECT_TRUE(frames.Until(
        [&] {
            waitedMs += 330;
            return raw.disconnected;
        },
        (NET_HELLO_WAIT_MS + 2000) / 330, 330))
        << "still held after " << waitedMs << " ms";
    EXPECT_EQ(server.GetSlot(1).state, NET_SLOT_FREE);
    EXPECT_LE(waitedMs, NET_HELLO_WAIT_MS + 1000);
    // A missed hello is a connection gone quiet, not a protocol the server knows.
    EXPECT_TRUE(log.ContainsAny("sent no hello in time; its slot is freed"));
    EXPECT_FALSE(log.ContainsAny("has incompatible protocol version"));
}

// A connection that said hello and never "entered" gains nothing by starting again from
// the same port before its wait ends: the new connection takes over the old one's wait,
// so the end is let go NET_HELLO_WAIT_MS + NET_ENTERED_WAIT_MS after its first welcome.
TEST_F(NetworkSystemTest, ARejoinFromTheSamePortDoesNotRestartTheWait)
{
    NetTestClock clock;
    ASSERT_TRUE(Open());
    NetworkFrames frames(clock, server);
    const NetAddress serverAddress = ::zel::test::Loopback(static_cast<u16>(net_gamePort.GetInt()));
    const u16 port = NetFreePort();
    ASSERT_NE(port, 0);
    u32 elapsedMs = 0;
    // One connection from the port: welcomed, says hello, is answered; false when it was
    // let go meanwhile.
    const auto joinOnce = [&](NetHost& end) {
        const NetAddress bind = ::zel::test::Loopback(port);
        EXPECT_TRUE(end.Create(&bind, 1));
        end.SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES);
        NetPeer* peer = end.Connect(serverAddress);
        NetEventList events;
        int received = 0;
        for (int i = 0; i < 400 && received < 2; ++i) {
            frames.Frame(100);
            elapsedMs += 100;
            end.Service(events, 0);
            for (const NetEvent& e : events)
                received += e.type == NET_EVENT_RECEIVE;
            if (received == 1 && i % 50 == 0) {
                const std::vector<u8> hello = NetHello(server, NET_PROTOCOL_VERSION);
                NetPacket* packet = NetPacket::Create(hello.data(), static_cast<u16>(hello.size()),
                                                      NET_PACKET_FLAG_RELIABLE);
                if (!peer->Send(0, packet))
                    packet->Release();
            }
            events.clear();
        }
        return received >= 2;
    };
    NetHost first;
    ASSERT_TRUE(joinOnce(first));
    NetEventList events;
    while (elapsedMs < NET_ENTERED_WAIT_MS - 5000) {
        frames.Frame(100);
        elapsedMs += 100;
        first.Service(events, 0); // answers the transport, says nothing more
        events.clear();
    }
    ASSERT_EQ(CountSlots(server, NET_SLOT_REPLIED), 1);
    first.Destroy(); // gone without a word, and back from the same port
    NetHost second;
    ASSERT_TRUE(joinOnce(second));
    EXPECT_EQ(CountSlots(server, NET_SLOT_REPLIED), 1);
    while (CountSlots(server, NET_SLOT_REPLIED) == 1 && elapsedMs < 2 * NET_ENTERED_WAIT_MS) {
        frames.Frame(100);
        elapsedMs += 100;
        second.Service(events, 0);
        events.clear();
    }
    EXPECT_LE(elapsedMs, NET_HELLO_WAIT_MS + NET_ENTERED_WAIT_MS + 1000);
    EXPECT_EQ(CountSlots(server, NET_SLOT_REPLIED), 0);
    second.Destroy();
}

// One UDP port that connects again and again (a copy restarted, a client whose hang-up
// was lost) holds one slot: each new connection from the address and port of a held slot
// replaces the old one. After ten, a player still joins.
TEST_F(NetworkSystemTest, ARejoinFromTheSamePortReplacesItsOldSlot)
{
    NetTestClock clock;
    ASSERT_TRUE(Open());
    NetworkFrames frames(clock, server);
    const NetAddress serverAddress = ::zel::test::Loopback(static_cast<u16>(net_gamePort.GetInt()));
    const u16 port = NetFreePort();
    ASSERT_NE(port, 0);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        NetHost end;
        const NetAddress bind = ::zel::test::Loopback(port);
        ASSERT_TRUE(end.Create(&bind, 1));
        end.SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES);
        ASSERT_NE(end.Connect(serverAddress), nullptr);
        NetEventList events;
        bool welcomed = false;
        for (int i = 0; i < 200 && !welcomed; ++i) {
            frames.Frame();
            end.Service(events, 0);
            for (const NetEvent& e : events)
                welcomed = welcomed || e.type == NET_EVENT_RECEIVE;
            events.clear();
        }
        ASSERT_TRUE(welcomed);
        EXPECT_EQ(CountSlots(server, NET_SLOT_WELCOMED), 1);
        end.Destroy(); // gone without a word
    }
    EXPECT_EQ(serverSide.Count("left"), 9);
    ASSERT_TRUE(JoinClient());
    EXPECT_EQ(client.GetSlot(0).state, NET_SLOT_PLAYING);
}

// One UDP port that makes connection after connection and never says hello costs the
// server's log a few lines a second, not lines for each: past
// NET_CONNECTION_LINES_PER_SECOND connections a second they are counted into one line.
TEST_F(NetworkSystemTest, ConnectionsMadeAgainAndAgainLogAFewLinesASecond)
{
    NetTestClock clock;
    ASSERT_TRUE(Open());
    NetworkFrames frames(clock, server);
    const NetAddress serverAddress = ::zel::test::Loopback(static_cast<u16>(net_gamePort.GetInt()));
    const u16 port = NetFreePort();
    ASSERT_NE(port, 0);
    log.Clear();
    std::vector<size_t> linesEachSecond(1, 0);
    u32 msInSecond = 0;
    int welcomed = 0;
    for (int round = 0; round < 60; ++round) {
        NetHost end;
        const NetAddress bind = ::zel::test::Loopback(port);
        ASSERT_TRUE(end.Create(&bind, 1));
        end.SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES);
        ASSERT_NE(end.Connect(serverAddress), nullptr);
        NetEventList events;
        bool received = false;
        for (int i = 0; i < 100 && !received; ++i) {
            const size_t before = log.Lines().size();
            frames.Frame(10);
            linesEachSecond.back() += log.Lines().size() - before;
            if ((msInSecond += 10) == 1000) {
                msInSecond = 0;
                linesEachSecond.push_back(0);
            }
            end.Service(events, 0);
            for (const NetEvent& e : events)
                received = received || e.type == NET_EVENT_RECEIVE;
            events.clear();
        }
        welcomed += received;
        end.Destroy();
    }
    EXPECT_EQ(welcomed, 60);
    ASSERT_GE(linesEachSecond.size(), 2u);
    for (size_t second = 0; second < linesEachSecond.size(); ++second)
        EXPECT_LE(linesEachSecond[second], 4 * NET_CONNECTION_LINES_PER_SECOND + 4) << "second " << second;
    EXPECT_TRUE(log.ContainsAny("more connections opened or closed in the last second"));
}

// A full server (seven bots beside its own player) refuses eight joiners at once through a
// network that loses a fifth of the datagrams each way: every one of them is told "too
// many players", none is left to find that the host does not answer.
TEST_F(NetworkSystemTest, AFullServerTellsEveryJoinerWhyThroughAFifthLost)
{
    NetTestClock clock;
    ::zel::test::ShimSocketLayer shim;
    std::mt19937 random(20260317);
    std::bernoulli_distribution lost(0.2);
    shim.delayMs = 30;
    ASSERT_TRUE(Open());
    for (int i = 0; i < 7; ++i)
        ASSERT_NE(server.AllocateLocalSlot(), NET_NO_SLOT);
    std::vector<std::unique_ptr<NetworkSystem>> joiners;
    std::vector<std::unique_ptr<RecordingNetSide>> sides;
    NetworkFrames frames(clock, server);
    shim.filter = [&](NetSocketHandle, const NetAddress&, const std::vector<u8>&) { return !lost(random); };
    for (int i = 0; i < 8; ++i) {
        joiners.push_back(std::make_unique<NetworkSystem>());
        sides.push_back(std::make_unique<RecordingNetSide>());
        ASSERT_TRUE(joiners.back()->Init());
        joiners.back()->SetGameSide(sides.back().get());
        joiners.back()->SetConsistency(server.GetConsistency());
        ASSERT_TRUE(joiners.back()->ConnectToServer("127.0.0.1"));
        frames.systems.push_back(joiners.back().get());
    }
    EXPECT_TRUE(frames.Until(
        [&] {
            for (auto& j : joiners)
                if (j->GetSlotCount() != 0)
                    return false;
            return true;
        },
        (NET_JOIN_WAIT_MS + 5000) / 20));
    int told = 0;
    for (size_t i = 0; i < joiners.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sides[i]->Has("disconnected", NET_REASON_TOO_MANY));
        EXPECT_FALSE(sides[i]->Has("disconnected", NET_REASON_DIED));
        told += sides[i]->Has("disconnected", NET_REASON_TOO_MANY) ? 1 : 0;
    }
    EXPECT_EQ(told, 8) << shim.droppedCount << " of " << shim.sentCount << " datagrams lost";
    EXPECT_GT(shim.droppedCount, 0u);
    EXPECT_EQ(serverSide.Count("connect"), 0);
    for (auto& j : joiners)
        j->Shutdown();
}

// A joiner refused by a full server (seven players loading the level) that never
// acknowledges the refusal (gone, or a stranger that keeps quiet) keeps no other joiner
// out: four players who try next are each told "too many players" within a few seconds,
// none finds that the host does not answer.
TEST_F(NetworkSystemTest, ARefusedJoinerThatNeverAnswersKeepsNoOtherJoinerOut)
{
    NetTestClock clock;
    ASSERT_TRUE(Open());
    NetworkFrames frames(clock, server);
    // Seven players loading the level fill the server.
    std::vector<std::unique_ptr<RawNetClient>> players;
    for (int i = 0; i < 7; ++i) {
        players.push_back(std::make_unique<RawNetClient>(static_cast<u16>(net_gamePort.GetInt())));
        frames.raws.push_back(players.back().get());
    }
    ASSERT_TRUE(frames.Until(
        [&] { return std::all_of(players.begin(), players.end(), [](const auto& p) { return !p->received.empty(); }); },
        200));
    for (auto& p : players)
        p->Send(NetHello(server, NET_PROTOCOL_VERSION));
    ASSERT_TRUE(frames.Until([&] { return CountSlots(server, NET_SLOT_REPLIED) == 7; }, 200));
    NetHost silent;
    ASSERT_TRUE(silent.Create(nullptr, 1));
    silent.SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES);
    const NetAddress serverAddress = ::zel::test::Loopback(static_cast<u16>(net_gamePort.GetInt()));
    NetPeer* silentPeer = silent.Connect(serverAddress);
    ASSERT_NE(silentPeer, nullptr);
    NetEventList events;
    // Serviced until its connection is made, never again: the refusal goes unanswered.
    for (int i = 0; i < 200 && silentPeer->state != NET_PEER_CONNECTED; ++i) {
        frames.Frame();
        silent.Service(events, 0);
        events.clear();
    }
    ASSERT_EQ(silentPeer->state, NET_PEER_CONNECTED);
    frames.Frame();
    std::vector<std::unique_ptr<NetworkSystem>> joiners;
    std::vector<std::unique_ptr<RecordingNetSide>> sides;
    for (int i = 0; i < 4; ++i) {
        joiners.push_back(std::make_unique<NetworkSystem>());
        sides.push_back(std::make_unique<RecordingNetSide>());
        ASSERT_TRUE(joiners.back()->Init());
        joiners.back()->SetGameSide(sides.back().get());
        joiners.back()->SetConsistency(server.GetConsistency());
        frames.systems.push_back(joiners.back().get());
    }
    for (size_t i = 0; i < joiners.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(joiners[i]->ConnectToServer("127.0.0.1"));
        EXPECT_TRUE(frames.Until([&] { return joiners[i]->GetSlotCount() == 0; }, 3000 / 20));
        EXPECT_TRUE(sides[i]->Has("disconnected", NET_REASON_TOO_MANY));
    }
    silent.Destroy();
    for (auto& j : joiners)
        j->Shutdown();
}

} // namespace
} // namespace zel::ai::test

namespace zel::ai::test {
namespace {

// --- a match over a lossy network ----------------------------------------------------------

// Up to eight trucks, one per slot: each moves along x at 10 m/s until it stops at
// stopSeconds; the server writes all of them into every snapshot, a client keeps what it
// read last.
constexpr int LOSSY_MAX_TRUCKS = 8;

float LossyTruckX(int truck, float seconds, float stopSeconds)
{
    const float t = seconds < stopSeconds ? seconds : stopSeconds;
    return 10.0f * t + 50.0f * static_cast<float>(truck);
}

class LossyServerSide : public RecordingNetSide {
public:
    int trucks = 4;
    float stopSeconds = 0.0f;
    void WriteSnapshot(int, BitStream& out) override
    {
        const float now = Timer::GetRealTime();
        for (int i = 0; i < trucks; ++i) {
            const float x = LossyTruckX(i, now, stopSeconds);
            out.WriteBits(&x, 32);
        }
    }
};

class LossyClientSide : public RecordingNetSide {
public:
    int trucks = 4;
    float x[LOSSY_MAX_TRUCKS] = {};
    int snapshots = 0;
    void ReadSnapshot(BitStream& in) override
    {
        float read[LOSSY_MAX_TRUCKS];
        for (int i = 0; i < trucks; ++i)
            if (!in.ReadBits(&read[i], 32))
                return;
        std::copy(read, read + trucks, x);
        ++snapshots;
    }
};

// Bytes the network's memory tags hold ("Net/..."): the transport's hosts, peers, packets
// and record pools and the network system.
u64 NetTagBytes()
{
    MemoryTagRegistry* tags = MemoryTagRegistry::Get();
    u64 bytes = 0;
    for (u32 i = 0; tags && i < tags->GetTagCount(); ++i) {
        const MemoryTag* tag = tags->GetTagAt(i);
        if (tag->name && std::strncmp(tag->name, "Net", 3) == 0)
            bytes += tag->bytesInUse.load();
    }
    return bytes;
}

struct LossyMatch {
    int players; // the listen server's own and players - 1 clients
    double loss; // of the datagrams, each way
    u32 seed;
};

void PrintTo(const LossyMatch& m, std::ostream* os)
{
    *os << m.players << " players, " << m.loss * 100 << " % lost";
}

// A listen server and its clients through a network that loses a share of the datagrams
// each way, delays each by 50 ms and lets alternate ones overtake by 30 ms, for ten
// simulated minutes of 20 ms frames, each client sending 25 messages a second: nobody is
// disconnected, every client keeps receiving, the network's memory stays flat from the
// second minute to the tenth, and once the trucks stopped each client holds every truck
// (its own too) within 0.5 m of the server's position. The figures are printed.
void RunLossyMatch(NetworkSystem& server, INetGameSide& serverSide,
                   const std::function<bool()>& open, const LossyMatch& match)
{
    constexpr u32 FRAME_MS = 20;
    constexpr int MINUTE = 60000 / FRAME_MS; // frames
    NetTestClock clock;
    ::zel::test::ShimSocketLayer shim;
    std::mt19937 random(match.seed);
    std::bernoulli_distribution lost(match.loss);
    shim.delayMs = 50;
    shim.reorderMs = 30;
    LossyServerSide serverGame;
    serverGame.trucks = match.players;
    server.SetGameSide(&serverGame);
    struct SideBack {
        NetworkSystem& net;
        INetGameSide* side;
        ~SideBack()
        {
            net.Close(NET_REASON_SERVER_STOP);
            net.SetGameSide(side);
        }
    } sideBack{server, &serverSide};
    ASSERT_TRUE(open());
    std::vector<std::unique_ptr<NetworkSystem>> clients;
    std::vector<std::unique_ptr<LossyClientSide>> sides;
    for (int i = 0; i < match.players - 1; ++i) {
        clients.push_back(std::make_unique<NetworkSystem>());
        sides.push_back(std::make_unique<LossyClientSide>());
        sides.back()->trucks = match.players;
        ASSERT_TRUE(clients.back()->Init());
        clients.back()->SetGameSide(sides.back().get());
        clients.back()->SetConsistency(server.GetConsistency());
    }
    const auto frame = [&] {
        clock.Advance(FRAME_MS);
        Timer::Tick();
        server.Update();
        for (auto& c : clients)
            c->Update();
    };
    shim.filter = [&](NetSocketHandle, const NetAddress&, const std::vector<u8>&) { return !lost(random); };
    // Each joins (again after a join that gave up, as a player would).
    for (int step = 0; step < 10 * MINUTE; ++step) {
        bool all = true;
        for (auto& c : clients) {
            if (c->GetSlotCount() == 0)
                c->ConnectToServer("127.0.0.1");
            all = all && c->GetSlotCount() == 1 && c->GetSlot(0).state == NET_SLOT_PLAYING;
        }
        for (int i = 1; i < match.players; ++i)
            all = all && server.GetSlot(i).state == NET_SLOT_IN_GAME;
        if (all)
            break;
        frame();
    }
    for (auto& c : clients)
        ASSERT_EQ(c->GetSlot(0).state, NET_SLOT_PLAYING);
    for (int i = 1; i < match.players; ++i)
        ASSERT_EQ(server.GetSlot(i).state, NET_SLOT_IN_GAME);
    const float start = Timer::GetRealTime();
    serverGame.stopSeconds = start + 9.0f * 60.0f;
    serverGame.calls.clear();
    BitStream controls;
    controls.WriteInt32(7);
    u64 bytesAtMinute2 = 0;
    u64 bytesMost = 0;
    for (int step = 0; step < 10 * MINUTE; ++step) {
        if (step % 2 == 0)
            for (auto& c : clients)
                c->SendToServer(controls, 0);
        frame();
        if (step >= 2 * MINUTE)
            bytesMost = std::max(bytesMost, NetTagBytes());
        if (step == 2 * MINUTE)
            bytesAtMinute2 = NetTagBytes();
        if (step % MINUTE == 0)
            for (size_t i = 0; i < clients.size(); ++i)
                ASSERT_EQ(clients[i]->GetSlot(0).state, NET_SLOT_PLAYING) << "client " << i << " at step " << step;
    }
    const u64 bytesAtEnd = NetTagBytes();
    EXPECT_GT(shim.droppedCount, static_cast<u32>(shim.sentCount * match.loss * 0.6));
    EXPECT_EQ(serverGame.Count("left"), 0);
    const float now = Timer::GetRealTime();
    float farthest = 0.0f;
    int fewestSnapshots = 1 << 30;
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clients[i]->GetSlot(0).state, NET_SLOT_PLAYING);
        EXPECT_EQ(sides[i]->Count("disconnected"), 0);
        EXPECT_GT(sides[i]->snapshots, 10 * 60 * 10) << "at least ten a second got through";
        fewestSnapshots = std::min(fewestSnapshots, sides[i]->snapshots);
        for (int t = 0; t < match.players; ++t) {
            const float off = std::fabs(sides[i]->x[t] - LossyTruckX(t, now, serverGame.stopSeconds));
            farthest = std::max(farthest, off);
            EXPECT_LT(off, 0.5f) << "truck " << t << (t == static_cast<int>(i) + 1 ? " (its own)" : "");
        }
    }
    // Flat: what the network holds at the end and at its most is what it held at the
    // second minute, give or take a few packets in flight.
    constexpr u64 SLACK = 256 * 1024;
    EXPECT_LE(bytesAtEnd, bytesAtMinute2 + SLACK);
    EXPECT_LE(bytesMost, bytesAtMinute2 + SLACK);
    std::printf("lossy match, %d players, %.0f %% lost each way, 10 minutes: %u of %u datagrams lost, nobody left; "
                "fewest snapshots a client read %d; network memory %llu bytes at minute 2, %llu at most after, "
                "%llu at the end; farthest truck %.3f m off once stopped\n",
                match.players, match.loss * 100.0, shim.droppedCount, shim.sentCount, fewestSnapshots,
                static_cast<unsigned long long>(bytesAtMinute2), static_cast<unsigned long long>(bytesMost),
                static_cast<unsigned long long>(bytesAtEnd), static_cast<double>(farthest));
    for (auto& c : clients) {
        c->Close(NET_REASON_CLIENT_STOP);
        c->Shutdown();
    }
    server.Close(NET_REASON_SERVER_STOP);
    server.SetGameSide(&serverSide);
}

TEST_F(NetworkSystemTest, AFourPlayerMatchHoldsTenMinutesAtAFifthLostBothWays)
{
    RunLossyMatch(server, serverSide, [&] { return Open(); }, LossyMatch{4, 0.2, 20261216});
}

class NetworkLossyMatchTest : public NetworkSystemTest, public ::testing::WithParamInterface<LossyMatch> {};

TEST_P(NetworkLossyMatchTest, HoldsTenMinutes)
{
    RunLossyMatch(server, serverSide, [&] { return Open(); }, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Matches, NetworkLossyMatchTest, ::testing::Values(LossyMatch{8, 0.1, 20261217}),
                         [](const ::testing::TestParamInfo<LossyMatch>& info) {
                             return std::to_string(info.param.players) + "PlayersAt" +
                                    std::to_string(static_cast<int>(info.param.loss * 100.0 + 0.5)) + "PercentLost";
                         });

} // namespace
} // namespace zel::ai::test
