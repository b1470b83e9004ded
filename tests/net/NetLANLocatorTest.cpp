// LAN discovery on 127.0.0.1 with queries pointed at the loopback address and the kernel
// timer driven by hand: the reply built from `network.serverInfo`, the host that does not
// answer itself, one reply per datagram, skipped garbage, stale and forged answers, and
// the spacing of queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "kernel/CVar.h"
#include "kernel/Timer.h"
#include "net/NetLANLocator.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::FakeClock;
using test::Loopback;
using test::RawSocket;

void PutU32(std::vector<u8>& out, u32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<u8>(v >> (8 * i)));
}

void PutF32(std::vector<u8>& out, float v)
{
    u32 bits;
    std::memcpy(&bits, &v, 4);
    PutU32(out, bits);
}

u32 GetU32(const std::vector<u8>& in, u32 offset)
{
    return static_cast<u32>(in[offset]) | static_cast<u32>(in[offset + 1]) << 8 |
           static_cast<u32>(in[offset + 2]) << 16 | static_cast<u32>(in[offset + 3]) << 24;
}

float GetF32(const std::vector<u8>& in, u32 offset)
{
    const u32 bits = GetU32(in, offset);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

std::vector<u8> Query(float stamp)
{
    std::vector<u8> out;
    PutU32(out, NET_LAN_MARKER);
    out.push_back(NET_LAN_KIND_QUERY);
    PutF32(out, stamp);
    return out;
}

// A reply whose name fields are filled with `fill` to the last byte (no terminator).
std::vector<u8> Reply(float stamp, u16 gamePort, char fill = 'S')
{
    std::vector<u8> out;
    PutU32(out, NET_LAN_MARKER);
    out.push_back(NET_LAN_KIND_REPLY);
    PutF32(out, stamp);
    out.push_back(static_cast<u8>(gamePort));
    out.push_back(static_cast<u8>(gamePort >> 8));
    out.insert(out.end(), NET_LAN_NAME_SIZE, static_cast<u8>(fill));
    out.insert(out.end(), NET_LAN_NAME_SIZE, static_cast<u8>(fill + 1));
    for (u8 b : {u8(3), u8(5), u8(8), u8(1), u8(0)})
        out.push_back(b);
    return out;
}

std::vector<u8> Concat(std::initializer_list<std::vector<u8>> parts)
{
    std::vector<u8> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every datagram waiting at the raw socket.
std::vector<std::vector<u8>> Drain(RawSocket& socket)
{
    std::vector<std::vector<u8>> out;
    for (std::vector<u8> d = socket.Receive(); !d.empty(); d = socket.Receive())
        out.push_back(std::move(d));
    return out;
}

u16 PortOf(NetSocketHandle socket)
{
    NetAddress address;
    EXPECT_TRUE(zelNet::SocketGetAddress(socket, address));
    return address.port;
}

const std::string kLongName(70, 'N'); // 70 characters: sent as its first 63

class NetLANLocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelNet::Startup();
        ScriptServer* scripts = ScriptServer::Get();
        if (scripts->GetState() == nullptr) {
            ASSERT_TRUE(scripts->Initialize());
            m_startedScripts = true;
        }
        m_savedGamePort = net_gamePort.GetInt();
        net_gamePort.SetInt(27015);
        RunScript("network = { serverInfo = { serverName = '" + kLongName +
                  "', mapName = 'Canyon', gameType = 300, curPlayers = 3, maxPlayers = 8,"
                  " bShopTimer = true, bGameStarted = false } }");
    }

    void TearDown() override
    {
        RunScript("network = nil");
        net_gamePort.SetInt(m_savedGamePort);
        if (m_startedScripts)
            ScriptServer::Get()->Shutdown();
        zelNet::Cleanup();
    }

    static void RunScript(const std::string& text)
    {
        ASSERT_TRUE(ScriptServer::Get()->RunString(text.c_str(), "lan_test")) << ScriptServer::Get()->GetLastError();
    }

    // A server locator on a port the system picks; returns that port.
    static u16 StartServer(NetLANLocator& locator)
    {
        EXPECT_TRUE(locator.StartupServer(0));
        return PortOf(locator.GetServerSocket());
    }

    static void StartClient(NetLANLocator& locator)
    {
        EXPECT_TRUE(locator.StartupClient());
        locator.SetBroadcastHost(NET_HOST_LOOPBACK);
    }

    FakeClock m_clock{1000};
    bool m_startedScripts = false;
    int m_savedGamePort = 0;
};

// A raw query gets exactly one 144-byte datagram carrying the script table's fields,
// the name cut to 63 characters and terminated.
TEST_F(NetLANLocatorTest, ServerRepliesWithScriptTableFields)
{
    NetLANLocator server;
    const u16 port = StartServer(server);
    RawSocket raw;
    ASSERT_TRUE(raw.SendTo(Loopback(port), Query(12.5f)));

    EXPECT_EQ(server.Update(), 1);
    const auto replies = Drain(raw);
    ASSERT_EQ(replies.size(), 1u);
    const std::vector<u8>& r = replies[0];
    ASSERT_EQ(r.size(), NET_LAN_REPLY_SIZE);
    EXPECT_EQ(GetU32(r, 0), NET_LAN_MARKER);
    EXPECT_EQ(r[4], 0x90);
    EXPECT_EQ(GetF32(r, 5), 12.5f);
    EXPECT_EQ(r[9] | r[10] << 8, 27015);
    const std::string name(reinterpret_cast<const char*>(&r[11]));
    EXPECT_EQ(name, kLongName.substr(0, 63));
    for (u32 i = 11 + 63; i < 75; ++i)
        EXPECT_EQ(r[i], 0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[75])), "Canyon");
    for (u32 i = 75 + 6; i < 139; ++i)
        ASSERT_EQ(r[i], 0) << i;
    EXPECT_EQ(r[139], 300 & 0xFF); // low 8 bits
    EXPECT_EQ(r[140], 3);
    EXPECT_EQ(r[141], 8);
    EXPECT_EQ(r[142], 1);
    EXPECT_EQ(r[143], 0);
    EXPECT_EQ(server.Update(), 0); // nothing more waiting
}

// The whole round: one locator asks, another answers, the first keeps the answer with
// the server's address and half the round trip.
TEST_F(NetLANLocatorTest, ClientCollectsAnswerToItsQuery)
{
    NetLANLocator server;
    const u16 serverPort = StartServer(server);
    NetLANLocator client;
    StartClient(client);
    client.SetRequestTime(Timer::GetRunningRealTime());
    ASSERT_TRUE(client.BroadcastQuery(serverPort));

    m_clock.Advance(100);
    EXPECT_EQ(server.Update(), 1);
    EXPECT_EQ(client.Update(), 1);
    ASSERT_EQ(client.GetReplyCount(), 1);
    const NetLANServerInfo& info = client.GetReplies()[0];
    EXPECT_EQ(info.latency, 50);
    EXPECT_EQ(info.address, Loopback(serverPort));
    EXPECT_EQ(info.GetGamePort(), 27015);
    EXPECT_EQ(std::string(info.GetServerName()), kLongName.substr(0, 63));
    EXPECT_STREQ(info.GetMapName(), "Canyon");
    EXPECT_EQ(info.GetGameType(), 44);
    EXPECT_EQ(info.GetCurPlayers(), 3);
    EXPECT_EQ(info.GetMaxPlayers(), 8);
    EXPECT_TRUE(info.GetShopTimer());
    EXPECT_FALSE(info.GetGameStarted());
}

// Without the table the reply still goes out, with empty names and zeros but the port.
TEST_F(NetLANLocatorTest, MissingServerInfoGivesEmptyReply)
{
    const char* scripts[] = {
        "network = nil",
        "network = {}",
        "network = 5",
        "network = { serverInfo = 'text' }",
        "network = { serverInfo = { serverName = {}, mapName = false, gameType = 'x', bShopTimer = 1 } }",
    };
    NetLANLocator server;
    const u16 port = StartServer(server);
    RawSocket raw;
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        RunScript(script);
        ASSERT_TRUE(raw.SendTo(Loopback(port), Query(2.0f)));
        EXPECT_EQ(server.Update(), 1);
        const auto replies = Drain(raw);
        ASSERT_EQ(replies.size(), 1u);
        const std::vector<u8>& r = replies[0];
        ASSERT_EQ(r.size(), NET_LAN_REPLY_SIZE);
        EXPECT_EQ(r[9] | r[10] << 8, 27015);
        for (u32 i = 11; i < NET_LAN_REPLY_SIZE; ++i)
            ASSERT_EQ(r[i], 0) << i;
        m_clock.Advance(1000); // within the replies one address gets a second
    }
}

// A host that both searches and serves does not answer its own broadcast, yet answers
// others.
TEST_F(NetLANLocatorTest, HostDoesNotAnswerItsOwnQuery)
{
    NetLANLocator host;
    const u16 serverPort = StartServer(host);
    StartClient(host);
    host.SetRequestTime(Timer::GetRunningRealTime());
    ASSERT_TRUE(host.BroadcastQuery(serverPort));

    EXPECT_EQ(host.Update(), 0); // its own query, read from the server socket
    EXPECT_EQ(host.Update(), 0); // and no reply came back to the client socket
    EXPECT_EQ(host.GetReplyCount(), 0);

    RawSocket raw;
    ASSERT_TRUE(raw.SendTo(Loopback(serverPort), Query(host.GetLastQueryTime() + 1.0f)));
    EXPECT_EQ(host.Update(), 1);
    EXPECT_EQ(Drain(raw).size(), 1u);
}

// However many queries a datagram holds, and wherever they sit among garbage, the server
// sends one reply for it; garbage alone and cut messages get none.
TEST_F(NetLANLocatorTest, OneReplyPerDatagram)
{
    std::vector<u8> manyQueries;
    for (int i = 0; i < 500; ++i)
        manyQueries = Concat({manyQueries, Query(3.0f + i)});
    std::vector<u8> markerOnly;
    PutU32(markerOnly, NET_LAN_MARKER);
    std::vector<u8> cutQuery = Query(4.0f);
    cutQuery.pop_back();
    std::vector<u8> cutReply = Reply(4.0f, 1);
    cutReply.resize(100);
    const std::vector<u8> junk = {0xAD, 0xDE, 0xBA, 0x00, 0x09, 0xAD, 0xDE, 0xBA, 0xBA, 0x77};
    std::vector<u8> unknownKind = Query(4.0f);
    unknownKind[4] = 10;

    struct Case {
        const char* name;
        std::vector<u8> datagram;
        u32 replies;
        float stamp; // the echoed stamp when there is a reply
    };
    const Case cases[] = {
        {"500 queries", manyQueries, 1, 3.0f},
        {"junk then query", Concat({junk, Query(4.0f)}), 1, 4.0f},
        {"query inside junk", Concat({junk, markerOnly, Query(5.0f), junk}), 1, 5.0f},
        {"query then junk then query", Concat({Query(6.0f), junk, Query(7.0f)}), 1, 6.0f},
        {"junk only", junk, 0, 0.0f},
        {"marker only", markerOnly, 0, 0.0f},
        {"query cut by one byte", cutQuery, 0, 0.0f},
        {"unknown kind", unknownKind, 0, 0.0f},
        {"reply cut short", cutReply, 0, 0.0f},
    };

    NetLANLocator server;
    const u16 port = StartServer(server);
    RawSocket raw;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.datagram.size(), NET_LAN_BUFFER_SIZE);
        ASSERT_TRUE(raw.SendTo(Loopback(port), c.datagram));
        EXPECT_EQ(server.Update(), static_cast<i32>(c.replies));
        const auto replies = Drain(raw);
        ASSERT_EQ(replies.size(), c.replies);
        if (c.replies == 1) {
            EXPECT_EQ(replies[0].size(), NET_LAN_REPLY_SIZE);
            EXPECT_EQ(GetF32(replies[0], 5), c.stamp);
        }
        m_clock.Advance(1000); // within the replies one address gets a second
    }
}

// A flood of queries from one address (as forged ones would come, to bounce replies at
// someone else) gets at most four replies a second, with one WARNING; another address is
// still answered, and the flooded one again in the next second.
TEST_F(NetLANLocatorTest, RepliesToOneSourceAreBoundedPerSecond)
{
    NetLANLocator server;
    const u16 port = StartServer(server);
    RawSocket flooder;
    // Another machine: the whole of 127.0.0.0/8 is this one's loopback.
    RawSocket other;
    zelNet::SocketClose(other.handle);
    other.handle = zelNet::SocketCreate();
    const NetAddress otherAddress{NetMakeHost(127, 0, 0, 2), 0};
    ASSERT_TRUE(zelNet::SocketBind(other.handle, &otherAddress, 65536, 65536));
    test::LogCapture log;
    for (int second = 0; second < 3; ++second) {
        u32 replies = 0;
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(flooder.SendTo(Loopback(port), Query(2.0f + i)));
            server.Update();
            replies += static_cast<u32>(Drain(flooder).size());
            m_clock.Advance(10);
        }
        EXPECT_EQ(replies, NET_LAN_REPLIES_PER_SOURCE);
        ASSERT_TRUE(other.SendTo(Loopback(port), Query(9.0f)));
        EXPECT_EQ(server.Update(), 1);
        EXPECT_EQ(Drain(other).size(), 1u);
        m_clock.Advance(500);
    }
    u32 warnings = 0;
    for (const auto& line : log.Lines())
        warnings += line.level == LOG_WARNING && line.text.find("queries a second from") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
}

// The client keeps only well-formed answers to its latest query, skipping garbage between
// them, and forged names end within their fields.
TEST_F(NetLANLocatorTest, ClientKeepsOnlyAnswersToLatestQuery)
{
    NetLANLocator client;
    StartClient(client);
    RawSocket raw; // stands in for the broadcast's listeners
    client.SetRequestTime(Timer::GetRunningRealTime());
    ASSERT_TRUE(client.BroadcastQuery(raw.Address().port));
    const float stamp = client.GetLastQueryTime();
    const NetAddress from = Loopback(4000);
    // A marker cut short; a whole marker before a reply's kind would make the bytes after
    // it read as one (stale) reply and skip them.
    const std::vector<u8> junk = {1, 2, 0xAD, 0xDE, 0xBA, 0x90, 9};
    const std::vector<u8> good = Reply(stamp, 1111, 'A');
    const std::vector<u8> stale = Reply(stamp - 1.0f, 2222);
    const std::vector<u8> cut(good.begin(), good.end() - 1);

    struct Case {
        const char* name;
        std::vector<u8> datagram;
        i32 stored;
    };
    const Case cases[] = {
        {"one", good, 1},
        {"junk around two", Concat({junk, good, junk, good, junk}), 2},
        {"older stamp", stale, 0},
        {"stale then good", Concat({stale, good}), 1},
        {"cut by one byte", cut, 0},
        {"good then cut", Concat({good, cut}), 1},
        {"junk only", junk, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const i32 before = client.GetReplyCount();
        EXPECT_EQ(client.ProcessDatagram(c.datagram.data(), static_cast<u32>(c.datagram.size()), from), c.stored);
        EXPECT_EQ(client.GetReplyCount(), before + c.stored);
    }
    for (const NetLANServerInfo& info : client.GetReplies()) {
        EXPECT_EQ(info.GetGamePort(), 1111);
        EXPECT_EQ(std::string(info.GetServerName()), std::string(63, 'A'));
        EXPECT_EQ(std::string(info.GetMapName()), std::string(63, 'B'));
        EXPECT_EQ(info.address, from);
    }

    // A query read by a locator without a server socket is not answered.
    EXPECT_EQ(client.ProcessDatagram(Query(1.0f).data(), NET_LAN_QUERY_SIZE, raw.Address()), 0);
    // The raw socket got the one query and nothing else.
    const auto seen = Drain(raw);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], Query(stamp));
}

// A flood of forged answers to the current query fills the list only to its limit; the
// list grows by doubling.
TEST_F(NetLANLocatorTest, ReplyListIsBounded)
{
    NetLANLocator client;
    StartClient(client);
    RawSocket raw;
    client.SetRequestTime(Timer::GetRunningRealTime());
    ASSERT_TRUE(client.BroadcastQuery(raw.Address().port));
    const std::vector<u8> one = Reply(client.GetLastQueryTime(), 1);
    std::vector<u8> datagram;
    while (datagram.size() + NET_LAN_REPLY_SIZE <= NET_LAN_BUFFER_SIZE)
        datagram = Concat({datagram, one});

    EXPECT_EQ(client.ProcessDatagram(one.data(), NET_LAN_REPLY_SIZE, Loopback(1)), 1);
    EXPECT_EQ(client.GetReplyCapacity(), 1);
    EXPECT_EQ(client.ProcessDatagram(one.data(), NET_LAN_REPLY_SIZE, Loopback(1)), 1);
    EXPECT_EQ(client.GetReplyCapacity(), 2);
    i32 stored = 2;
    for (int i = 0; i < 20; ++i)
        stored += client.ProcessDatagram(datagram.data(), static_cast<u32>(datagram.size()), Loopback(1));
    EXPECT_EQ(stored, NET_LAN_MAX_REPLIES);
    EXPECT_EQ(client.GetReplyCount(), NET_LAN_MAX_REPLIES);
}

// The answers to one query come as a burst, one datagram per server, before the game's
// next frame reads any: the searching socket holds a full list of them, each server kept
// once with its own port.
TEST_F(NetLANLocatorTest, ABurstOfAnswersFromEveryServerIsKeptWhole)
{
    NetLANLocator client;
    StartClient(client);
    RawSocket raw;
    client.SetRequestTime(Timer::GetRunningRealTime());
    ASSERT_TRUE(client.BroadcastQuery(raw.Address().port));
    ASSERT_EQ(Drain(raw).size(), 1u);
    const NetAddress to = Loopback(PortOf(client.GetClientSocket()));
    for (int i = 0; i < NET_LAN_MAX_REPLIES; ++i)
        ASSERT_TRUE(raw.SendTo(to, Reply(client.GetLastQueryTime(), static_cast<u16>(20000 + i))));

    while (client.Update() > 0) {
    }
    ASSERT_EQ(client.GetReplyCount(), NET_LAN_MAX_REPLIES);
    for (int i = 0; i < NET_LAN_MAX_REPLIES; ++i)
        ASSERT_EQ(client.GetReplies()[static_cast<size_t>(i)].GetGamePort(), 20000 + i) << i;
}

// Queries go out at most every 0.66 s of the requested time; a refused query still
// empties the reply list.
TEST_F(NetLANLocatorTest, QueriesAreSpacedByInterval)
{
    NetLANLocator client;
    RawSocket raw;
    const u16 port = raw.Address().port;
    client.SetBroadcastHost(NET_HOST_LOOPBACK);
    client.SetRequestTime(Timer::GetRunningRealTime());
    EXPECT_FALSE(client.BroadcastQuery(port)); // no client socket yet
    StartClient(client);

    // Before 0.66 s of real time no request is early enough.
    client.SetRequestTime(0.5f);
    EXPECT_FALSE(client.BroadcastQuery(port));

    client.SetRequestTime(Timer::GetRunningRealTime());
    ASSERT_TRUE(client.BroadcastQuery(port));
    const float first = client.GetLastQueryTime();
    EXPECT_FLOAT_EQ(first, 1.0f);
    const std::vector<u8> answer = Reply(first, 1);
    ASSERT_EQ(client.ProcessDatagram(answer.data(), NET_LAN_REPLY_SIZE, Loopback(1)), 1);

    struct Step {
        u32 advanceMs;
        bool sent;
    };
    const Step steps[] = {{650, false}, {20, true}, {0, false}, {659, false}, {2, true}};
    float last = first;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "+" << s.advanceMs << " ms");
        m_clock.Advance(s.advanceMs);
        Timer::Update();
        client.SetRequestTime(Timer::GetRunningRealTime());
        EXPECT_EQ(client.BroadcastQuery(port), s.sent);
        EXPECT_EQ(client.GetReplyCount(), 0);
        if (s.sent) {
            EXPECT_GT(client.GetLastQueryTime(), last);
            last = client.GetLastQueryTime();
        } else {
            EXPECT_EQ(client.GetLastQueryTime(), last);
        }
    }
    const auto queries = Drain(raw);
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(GetF32(queries.back(), 5), last);
}

// Opening the server socket again on its port keeps it; another port reopens it, and a
// port in use fails with the socket closed.
TEST_F(NetLANLocatorTest, StartupReusesOrReopensSockets)
{
    NetLANLocator locator;
    ASSERT_TRUE(locator.StartupServer(0));
    const NetSocketHandle first = locator.GetServerSocket();
    EXPECT_TRUE(locator.StartupServer(0));
    EXPECT_EQ(locator.GetServerSocket(), first);

    RawSocket taken;
    const u16 takenPort = taken.Address().port;
    EXPECT_FALSE(locator.StartupServer(takenPort));
    EXPECT_EQ(locator.GetServerSocket(), NET_INVALID_SOCKET);
    EXPECT_EQ(locator.GetServerPort(), takenPort);
    EXPECT_GE(locator.GetReplyCapacity(), NET_LAN_SERVER_REPLY_RESERVE);

    ASSERT_TRUE(locator.StartupClient());
    const NetSocketHandle client = locator.GetClientSocket();
    EXPECT_TRUE(locator.StartupClient());
    EXPECT_EQ(locator.GetClientSocket(), client);
    locator.CloseClient();
    EXPECT_EQ(locator.GetClientSocket(), NET_INVALID_SOCKET);
}

} // namespace
} // namespace zel
