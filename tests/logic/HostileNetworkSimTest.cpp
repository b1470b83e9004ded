// A server among strangers: a seeded simulation of a server (its network
// system, transport and game logic in process, on the smallest level) on a virtual clock
// and a lossy virtual network, where a few strangers do random sequences of what a peer
// can send (connections that never say hello or say it and never enter, rejoins from the
// same or a new port into slots others held, silence, replayed datagrams and forged ones,
// stray headers and acknowledgements, game packets out of turn; and, once in the game,
// names that pass for "Admin", the host's or another player's, floods of names and chat)
// while honest players join, name themselves, chat, and some vanish. Each sequence checks
// the rules a stranger must not break:
//   - an honest joiner is in within a few seconds while a slot is free or held by an
//     address over its share of joining slots;
//   - a full host's reason ("too many players") reaches an honest joiner who keeps trying, through loss;
//   - a peer that sends nothing new (silent, or only copies and strays) is dropped within
//     the transport's timeout;
//   - the host sends an address that never entered the game no more than a small multiple
//     of what it received from it, beyond a handshake's and a window's worth;
//   - the process log grows by no more than a fixed number of lines a second;
//   - after every frame no two players' names read alike on screen, none reads as "Admin"
//     but the host's own, a renamed player's suffix shows, and a client shows each name as
//     the server sends it.
// A failure names the seed; SIM_SEED=<seed> runs that one sequence alone (and prints what
// it did; SIM_LOG=1 prints its log too), SIM_COUNT=<n> runs n sequences. A seed fixes every
// choice of the simulation, but not the transport's unpredictable values (session numbers,
// the cipher's random bytes), which come from the operating system and change what is
// sent (the datagrams' sizes once compressed, two ends that drew the same number), so a
// seed that failed among others may pass alone: run the whole set again, or many times.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LogicTestUtil.h"
#include "LookAlikeNames.h"
#include "game/entities/EntityContainer.h"
#include "game/logic/GameLogic.h"
#include "game/logic/NetworkSystem.h"
#include "game/logic/Player.h"
#include "game/logic/PlayerNames.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/Timer.h"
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

using ::zel::test::DatagramBuilder;
using ::zel::test::FakeClock;

// --- the virtual network ------------------------------------------------------------------

// Sockets in memory: a datagram to an address reaches the socket bound to it (or to any
// address on its port), after a delay, unless the network loses it. Every byte between the
// server's port and each other address is counted both ways, and each socket's recent
// datagrams are kept for replays.
class VirtualNetwork : public INetSocketLayer {
public:
    VirtualNetwork(u32 seed, double loss, u32 delayMs) : m_random(seed), m_loss(loss), m_delayMs(delayMs)
    {
        m_previous = zelNet::SetSocketLayer(this);
    }
    ~VirtualNetwork() override { zelNet::SetSocketLayer(m_previous == this ? nullptr : m_previous); }

    // The address the next socket bound without one takes.
    u32 nextHost = NetMakeHost(10, 0, 0, 1);
    u16 serverPort = 0;
    struct Traffic {
        u64 toServer = 0;
        u64 fromServer = 0;
    };
    std::map<u32, Traffic> traffic; // by the other end's host
    std::set<u32> gone;             // hosts whose datagrams never arrive (the machine left)
    std::set<u32> cut;              // hosts whose datagrams neither arrive nor leave

    NetSocketHandle Open() override
    {
        const NetSocketHandle handle = m_nextHandle++;
        if (m_closed.empty()) {
            m_sockets[handle] = Socket{};
            return handle;
        }
        // A closed socket's room again (a new one allocates a good deal).
        auto node = std::move(m_closed.back());
        m_closed.pop_back();
        node.key() = handle;
        Socket& s = node.mapped();
        for (Datagram& d : s.queue)
            m_spare.push_back(std::move(d.bytes));
        s.queue.clear();
        s.address = NetAddress{};
        s.bound = false;
        s.recentNext = 0;
        m_sockets.insert(std::move(node));
        return handle;
    }
    void Close(NetSocketHandle socket) override
    {
        auto node = m_sockets.extract(socket);
        if (node)
            m_closed.push_back(std::move(node));
    }
    bool Bind(NetSocketHandle socket, const NetAddress* address, i32, i32) override
    {
        auto it = m_sockets.find(socket);
        if (it == m_sockets.end())
            return false;
        NetAddress bound;
        bound.host = address && address->host != NET_HOST_ANY ? address->host : nextHost;
        bound.port = address && address->port != 0 ? address->port : m_nextPort++;
        if (address && address->host == NET_HOST_ANY && address->port != 0)
            bound.host = NET_HOST_ANY; // a server: every address of the machine
        for (const auto& s : m_sockets)
            if (s.first != socket && s.second.bound && s.second.address.port == bound.port &&
                (s.second.address.host == bound.host || bound.host == NET_HOST_ANY ||
                 s.second.address.host == NET_HOST_ANY))
                return false;
        it->second.address = bound;
        it->second.bound = true;
        return true;
    }
    i32 Send(NetSocketHandle socket, const NetAddress& to, const NetBuffer* buffers, u32 count) override
    {
        auto it = m_sockets.find(socket);
        if (it == m_sockets.end())
            return -1;
        m_scratch.clear();
        for (u32 i = 0; i < count; ++i) {
            const u8* p = static_cast<const u8*>(buffers[i].data);
            m_scratch.insert(m_scratch.end(), p, p + buffers[i].length);
        }
        NetAddress from = it->second.address;
        if (from.host == NET_HOST_ANY)
            from.host = NET_HOST_LOOPBACK;
        // What arrived is what a stranger on the way saw go by, to copy later.
        if (Deliver(from, to, m_scratch)) {
            Socket& s = it->second;
            s.recent[s.recentNext % RECENT].assign(m_scratch.begin(), m_scratch.end());
            ++s.recentNext;
        }
        return static_cast<i32>(m_scratch.size());
    }
    i32 Receive(NetSocketHandle socket, NetAddress* address, NetBuffer* buffers, u32 count) override
    {
        auto it = m_sockets.find(socket);
        if (it == m_sockets.end())
            return -1;
        auto& queue = it->second.queue;
        if (queue.empty() || queue.front().at > FakeClock::Counter())
            return 0;
        Datagram& d = queue.front();
        u32 copied = 0;
        for (u32 i = 0; i < count && copied < d.bytes.size(); ++i) {
            const u32 n = std::min<u32>(buffers[i].length, static_cast<u32>(d.bytes.size()) - copied);
            std::memcpy(buffers[i].data, d.bytes.data() + copied, n);
            copied += n;
        }
        if (address)
            *address = d.from;
        m_spare.push_back(std::move(d.bytes));
        queue.pop_front();
        return static_cast<i32>(copied);
    }
    i32 Wait(NetSocketHandle socket, u32& condition, u32) override
    {
        auto it = m_sockets.find(socket);
        const bool ready = it != m_sockets.end() && !it->second.queue.empty() &&
                           it->second.queue.front().at <= FakeClock::Counter();
        condition = (condition & NET_SOCKET_WAIT_RECEIVE) && ready ? NET_SOCKET_WAIT_RECEIVE : NET_SOCKET_WAIT_NONE;
        return 0;
    }
    bool GetLocalAddress(NetSocketHandle socket, NetAddress& address) override
    {
        auto it = m_sockets.find(socket);
        if (it == m_sockets.end())
            return false;
        address = it->second.address;
        return true;
    }

    // A datagram made up by a stranger, from any address it likes.
    void Inject(const NetAddress& from, const NetAddress& to, const std::vector<u8>& bytes)
    {
        Deliver(from, to, bytes);
    }
    // What a socket bound to the address sent last and arrived (empty when nothing).
    const std::vector<u8>* Recent(const NetAddress& address, u32 pick) const
    {
        for (const auto& s : m_sockets)
            if (s.second.address.host == address.host && s.second.address.port == address.port) {
                const u32 kept = std::min<u32>(s.second.recentNext, RECENT);
                return kept ? &s.second.recent[pick % kept] : nullptr;
            }
        return nullptr;
    }

private:
    struct Datagram {
        NetAddress from;
        std::vector<u8> bytes;
        u64 at = 0;
    };
    static constexpr u32 RECENT = 16;
    struct Socket {
        NetAddress address;
        bool bound = false;
        std::deque<Datagram> queue;
        std::vector<u8> recent[RECENT]; // a ring
        u32 recentNext = 0;
    };

    bool Deliver(const NetAddress& from, const NetAddress& to, const std::vector<u8>& bytes)
    {
        const bool toServer = to.port == serverPort;
        const bool fromServer = from.port == serverPort && from.host == NET_HOST_LOOPBACK;
        if (toServer)
            traffic[from.host].toServer += bytes.size();
        if (fromServer)
            traffic[to.host].fromServer += bytes.size();
        if (gone.count(to.host) || cut.count(to.host) || cut.count(from.host) ||
            std::bernoulli_distribution(m_loss)(m_random))
            return false;
        for (auto& s : m_sockets) {
            const NetAddress& a = s.second.address;
            if (!s.second.bound || a.port != to.port)
                continue;
            if (a.host != to.host && a.host != NET_HOST_ANY && !(toServer && a.host == NET_HOST_ANY))
                continue;
            // A fixed delay keeps each path in order; the loss does the rest.
            std::vector<u8> copy;
            if (!m_spare.empty()) {
                copy = std::move(m_spare.back());
                m_spare.pop_back();
            }
            copy.assign(bytes.begin(), bytes.end());
            s.second.queue.push_back(Datagram{from, std::move(copy), FakeClock::Counter() + m_delayMs});
            return true;
        }
        return false;
    }

    std::mt19937 m_random;
    double m_loss;
    u32 m_delayMs;
    NetSocketHandle m_nextHandle = 1000;
    u16 m_nextPort = 40000;
    std::map<NetSocketHandle, Socket> m_sockets;
    std::vector<decltype(m_sockets)::node_type> m_closed;
    std::vector<u8> m_scratch;
    std::vector<std::vector<u8>> m_spare; // bytes of datagrams read, kept for their room
    INetSocketLayer* m_previous = nullptr;
};

// A game side that plays no game: a server's for the rules of the transport alone, and the
// honest players' (one game logic in a process is the server's).
class QuietSide : public INetGameSide {
public:
    int refusedTooMany = 0;
    int died = 0;
    int localSlot = NET_NO_SLOT;
    void OnServerConnect(int) override {}
    void SendGameStateToClient(int) override {}
    void OnClientJoined(int) override {}
    void OnClientLeft(int, int) override {}
    bool IsGameJoinable() override { return true; }
    int GetGameType() override { return 0; }
    void ServerProcessClientMessage(BitStream&, int) override {}
    void WriteSnapshot(int, BitStream& out) override
    {
        const u32 state[4] = {1, 2, 3, 4};
        out.WriteBits(state, 128);
    }
    void OnServerClosed() override {}
    const char* GetLevelFolder() override { return "levels\\arena\\arena\\"; }
    void SetLocalSlot(int slot) override { localSlot = slot; }
    bool LevelExists(const char*) override { return true; }
    void OrderLevelLoad(const char*) override {}
    void OnDisconnectedFromServer(int reason) override
    {
        refusedTooMany += reason == NET_REASON_TOO_MANY;
        died += reason != NET_REASON_TOO_MANY;
    }
    void ClientProcessServerMessage(BitStream&) override {}
    void ReadSnapshot(BitStream&) override {}
    void ClientFrame() override {}
};

// --- the actors ---------------------------------------------------------------------------

std::vector<u8> HelloBytes(const NetworkSystem& system)
{
    BitStream s;
    const u8 kind = NET_MSG_HELLO;
    const u16 version = NET_PROTOCOL_VERSION;
    s.WriteBits(&kind, 8);
    s.WriteBits(&version, 16);
    system.WriteIdentity(s);
    system.WriteVersion(s);
    return std::vector<u8>(s.GetData(), s.GetData() + s.GetBytesUsed());
}

bool SendReliable(NetPeer* peer, const std::vector<u8>& bytes)
{
    NetPacket* packet = NetPacket::Create(bytes.data(), static_cast<u16>(bytes.size()), NET_PACKET_FLAG_RELIABLE);
    if (!packet)
        return false;
    if (peer->Send(0, packet))
        return true;
    packet->Release();
    return false;
}

// A client's game message as its transport carries it: the kind byte, then the message.
std::vector<u8> ClientGameBytes(const BitStream& message)
{
    std::vector<u8> bytes{NET_MSG_CLIENT_GAME};
    bytes.insert(bytes.end(), message.GetData(), message.GetData() + message.GetBytesUsed());
    return bytes;
}

// A name change (the slot byte names nobody: the server takes the sender's slot) or a
// chat line to everyone: the message's id, the slot byte 8, the text.
constexpr u8 NAME_MESSAGE = 2;
constexpr u8 CHAT_MESSAGE = 3;
BitStream TextMessage(u8 id, const std::string& text)
{
    BitStream m;
    const u8 nobody = static_cast<u8>(NET_NO_SLOT);
    m.WriteBits(&id, 8);
    m.WriteBits(&nobody, 8);
    m.WriteString(text.c_str(), 256);
    return m;
}

// What a player in the game says: a name or a chat line (or a flood of them) once the
// server has acknowledged all it sent before, and a while after (so that a single one is
// never over its allowance). A single name, once acknowledged, is checked against what
// the server made of it.
constexpr u64 TALK_GAP_MS = 500;
struct Talk {
    std::string name;   // sent alone and not yet checked
    u64 quietSince = 0; // when all it had sent was acknowledged; 0 while something is not
    bool Acknowledged(const NetPeer* peer) const
    {
        return peer && peer->state == NET_PEER_CONNECTED && peer->outgoingDataQueued == 0;
    }
    // After each frame: the name to check now ("" when none).
    std::string Observe(const NetPeer* peer, u64 now)
    {
        if (!Acknowledged(peer))
            return "";
        if (quietSince == 0)
            quietSince = now;
        std::string checked;
        checked.swap(name);
        return checked;
    }
    bool Ready(const NetPeer* peer, u64 now) const
    {
        return Acknowledged(peer) && quietSince != 0 && now - quietSince >= TALK_GAP_MS;
    }
    void Said(const std::string& alone)
    {
        name = alone;
        quietSince = 0;
    }
};

// A stranger: a transport end of its own that does whatever it likes.
struct Stranger {
    u32 host = 0;
    u16 port = 0;
    std::unique_ptr<NetHost> end;
    bool open = false; // end has a socket
    NetPeer* peer = nullptr;
    bool silent = false;   // serviced no more: it answers nothing
    u64 silentSince = 0;   // when it last could have said something new
    bool sawHello = false; // said hello on this connection
    bool plays = false;    // enters the game and talks (from an address of its own)
    bool entered = false;  // said "entered" on this connection
    Talk talk;
};

struct Honest {
    u32 host = 0;
    NetworkSystem* net = nullptr; // kept across sequences (made once: costly)
    std::unique_ptr<QuietSide> side;
    u64 tryingSince = 0; // 0: not trying to join
    bool joined = false;
    bool vanished = false;
    u64 vanishedAt = 0;
    int untold = 0; // its joins of a full host in a row that ended without the reason
    NetAddress address; // of its connection, once made
    std::string name;   // the one it joins with
    bool named = false; // sent its name on this connection
    Talk talk;
};

struct Outcome {
    std::vector<std::string> failures;
    u32 namesShown = 0;   // times the names on screen changed
    u32 renamesSeen = 0;  // names sent alone and checked against what the server made
    u32 chatLines = 0;
    void Fail(const std::string& what) { failures.push_back(what); }
};

// Sequences of 25 s or 50 s each a run: about 45 s on one core of the sanitized build
// (SIM_COUNT=<n> runs more).
constexpr u32 SIM_SEQUENCES = 2000;
constexpr u32 HONEST_JOIN_WITHIN_MS = 12000;
// Joins of a full host in a row that may end without its reason before that is a fault.
constexpr int UNTOLD_JOINS_IN_A_ROW = 3;
constexpr u32 SILENT_DROPPED_WITHIN_MS = NET_TIMEOUT_MAXIMUM + 5000;
constexpr u32 LOG_LINES_PER_SECOND = 60;
constexpr u64 AMPLIFICATION = 4;
constexpr u64 ALLOWANCE_PER_CONNECTION = 2048;
constexpr u64 ALLOWANCE_PER_PLAYER = 48 * 1024; // what was in flight to a player that vanished

// The slot of the server's that a connection from the address plays in, -1 for none.
int InGameSlotOf(NetworkSystem& server, u32 host, u16 port)
{
    for (int i = 0; i < NET_SLOTS; ++i) {
        const NetClientSlot& slot = server.GetSlot(i);
        if (slot.peer && slot.state == NET_SLOT_IN_GAME && slot.address == host && slot.port == port)
            return i;
    }
    return -1;
}

// One seeded sequence.
Outcome RunSequence(u32 seed, FakeClock& clock, NetworkSystem& server, GameLogic& logic, const std::string& level,
                    std::vector<std::unique_ptr<NetworkSystem>>& players, LogCapture& log)
{
    Outcome out;
    std::mt19937 random(seed);
    const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
    const auto pick = [&](u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(random); };
    const bool full = chance(0.25);
    const double loss = full ? 0.2 : 0.05 * pick(5);
    static const u32 kFrames[] = {20, 50, 100, 250};
    const u32 frameMs = kFrames[pick(4)];
    // Each sequence starts at a time of its own, later for a later seed: run alone or after
    // others, it sees the same clock.
    const u64 startAt = 1000 + static_cast<u64>(seed) * 100000;
    if (FakeClock::Counter() < startAt)
        clock.Advance(static_cast<u32>(startAt - FakeClock::Counter()));
    VirtualNetwork network(seed, loss, 10 + pick(50));
    const u16 gamePort = 27000;
    network.serverPort = gamePort;
    net_gamePort.SetInt(gamePort);
    net_locatorPort.SetInt(gamePort + 1);
    if (!server.OpenServer()) {
        out.Fail("the server did not open");
        return out;
    }
    server.SetJoinLimit(NET_SLOTS);
    // The level, loaded and started as the game does once the server is open, and the
    // host's own player, named as the host likes ("Admin" too, or one that looks like
    // another's). Each frame the game's frame follows the network system's.
    logic.ResetLevel();
    if (!logic.LoadMap(level.c_str(), true, false, false, false)) {
        out.Fail("the level did not load");
        server.Close(NET_REASON_SERVER_STOP);
        return out;
    }
    static const char* const kHostNames[] = {"host", "Admin", "Vi\xF1tim", "bob"};
    const std::string hostName = kHostNames[pick(4)];
    logic.ServerAddPlayer(0, false, hostName.c_str());
    logic.StartLevel();
    if (full)
        for (int i = 1; i < NET_SLOTS; ++i)
            server.AllocateLocalSlot();
    const NetAddress serverAddress = ::zel::test::Loopback(gamePort);

    // Strangers of one or two addresses (those that enter the game of addresses of their
    // own), honest players of their own.
    const u32 strangerHosts[2] = {NetMakeHost(66, 6, 6, 1), NetMakeHost(66, 6, 6, 2)};
    const u32 strangerAddresses = 1 + pick(2);
    std::vector<Stranger> strangers(1 + pick(5));
    for (size_t i = 0; i < strangers.size(); ++i) {
        // One that enters the game is a player: what the host streams to it while it
        // plays is the game's, so it comes from an address of its own.
        strangers[i].plays = chance(0.4);
        strangers[i].host =
            strangers[i].plays ? NetMakeHost(66, 6, 7, static_cast<u8>(i + 1)) : strangerHosts[i % strangerAddresses];
        strangers[i].port = static_cast<u16>(50000 + i);
    }
    std::vector<Honest> honest(1 + pick(3));
    for (size_t i = 0; i < honest.size(); ++i) {
        Honest& h = honest[i];
        h.host = NetMakeHost(10, 1, 0, static_cast<u8>(i + 1));
        h.net = players[i].get();
        h.side = std::make_unique<QuietSide>();
        h.net->SetGameSide(h.side.get());
        h.net->SetConsistency(server.GetConsistency());
        h.name = chance(0.5) ? LookAlikeName(random, {hostName}) : "player" + std::to_string(i + 1);
    }
    const std::vector<u8> hello = HelloBytes(server);
    std::map<u32, u32> connectionsOf; // connections made from each host

    // A silent peer's drop takes the transport's timeout and more: a third of the
    // sequences run long enough to see it, the rest only as long as a join takes.
    const u64 start = FakeClock::Counter();
    const bool longRun = pick(3) == 0;
    const u64 end = start + (longRun ? 50000 : 25000);
    u64 second = start;
    size_t linesAtSecond = log.Lines().size();
    std::vector<std::string> shownNames;
    const auto namesTaken = [&] {
        std::vector<std::string> taken;
        for (int slot = 0; slot < GAME_PLAYER_SLOTS; ++slot)
            if (const Player* p = logic.GetPlayer(slot))
                taken.push_back(p->GetNickname());
        return taken;
    };
    NetEventList events;
    while (FakeClock::Counter() < end) {
        const u64 now = FakeClock::Counter();
        const u64 t = now - start;
        // Strangers act about every 100 ms.
        for (Stranger& s : strangers) {
            if (!chance(frameMs / 100.0 > 1.0 ? 1.0 : frameMs / 100.0))
                continue;
            switch (pick(13)) {
            case 0: // a connection, from the same port or a new one
            case 1: {
                // The end's transport is made once and opened again (a new one is costly).
                if (!s.end)
                    s.end = std::make_unique<NetHost>();
                s.end->Destroy(); // gone without a word
                s.peer = nullptr;
                s.open = false;
                if (chance(0.5))
                    ++s.port;
                NetAddress bind;
                bind.host = s.host;
                bind.port = s.port;
                if (!s.end->Create(&bind, 1))
                    break;
                s.open = true;
                s.end->SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES);
                s.peer = s.end->Connect(serverAddress);
                s.silent = chance(0.2);
                s.silentSince = now;
                s.sawHello = false;
                s.entered = false;
                s.talk = Talk{};
                ++connectionsOf[s.host];
                break;
            }
            case 2: // hello
                if (s.peer && s.peer->state == NET_PEER_CONNECTED && !s.silent && !s.sawHello)
                    s.sawHello = SendReliable(s.peer, hello);
                break;
            case 3: // silence from now on
                if (!s.silent)
                    s.silentSince = now;
                s.silent = true;
                break;
            case 4: { // a copy of something it sent before
                NetAddress from;
                from.host = s.host;
                from.port = s.port;
                if (const std::vector<u8>* copy = network.Recent(from, pick(16)))
                    network.Inject(from, serverAddress, *copy);
                break;
            }
            case 5: // a stray header, ping or acknowledgement of nothing with its session
                if (s.peer && s.peer->state != NET_PEER_DISCONNECTED) {
                    NetAddress from;
                    from.host = s.host;
                    from.port = s.port;
                    DatagramBuilder b(s.peer->outgoingPeerID, s.peer->sessionID);
                    const u32 kind = pick(3);
                    if (kind == 1)
                        b.Header(0x46, 4, static_cast<u16>(pick(65536)));
                    if (kind == 2)
                        b.Header(0x01, 0, 0).U32(0).U16(static_cast<u16>(pick(65536)));
                    network.Inject(from, serverAddress, b.bytes);
                }
                break;
            case 6: // a forged reliable number ahead, or a game packet out of turn
                if (s.peer && s.peer->state == NET_PEER_CONNECTED && !s.silent) {
                    const u8 kind = static_cast<u8>(s.entered ? NET_MSG_HELLO + pick(2) : NET_MSG_ENTERED + 1 + pick(2));
                    SendReliable(s.peer, {kind, 2, 0, 'x', 0});
                }
                break;
            case 7: // into the game
                if (s.plays && s.sawHello && !s.entered && s.peer && s.peer->state == NET_PEER_CONNECTED && !s.silent)
                    s.entered = SendReliable(s.peer, {NET_MSG_ENTERED});
                break;
            case 8: // a name that passes for someone's, a chat line, or a flood of both
            case 9: {
                if (!s.entered || s.silent || !s.talk.Ready(s.peer, now))
                    break;
                const std::vector<std::string> taken = namesTaken();
                const u32 what = pick(8);
                const u32 count = what == 0 ? 12 + pick(12) : 1;
                std::string alone;
                for (u32 n = 0; n < count; ++n) {
                    const std::string text = LookAlikeName(random, taken);
                    const bool name = what == 0 ? chance(0.5) : what < 5;
                    SendReliable(s.peer, ClientGameBytes(TextMessage(name ? NAME_MESSAGE : CHAT_MESSAGE, text)));
                    if (name && count == 1)
                        alone = text;
                }
                s.talk.Said(alone);
                break;
            }
            default:
                break;
            }
        }
        // A joiner has room while a slot is free or held by an address over its share of
        // joining slots (or by a joining honest player, itself); players in the game and
        // the joining slots of addresses within their share keep it out, however long.
        bool room = false;
        for (int i = 1; i < NET_SLOTS && !room; ++i) {
            const NetClientSlot& slot = server.GetSlot(i);
            int joining = 0;
            bool mine = false;
            for (const Honest& h : honest)
                mine = mine || h.host == slot.address;
            for (int j = 1; j < NET_SLOTS; ++j) {
                const NetClientSlot& other = server.GetSlot(j);
                joining += other.peer && other.address == slot.address && other.state >= NET_SLOT_ACCEPTED &&
                           other.state <= NET_SLOT_REPLIED;
            }
            const bool isJoining = slot.state >= NET_SLOT_ACCEPTED && slot.state <= NET_SLOT_REPLIED;
            room = slot.state == NET_SLOT_FREE || (isJoining && (mine || joining > NET_JOINING_PER_ADDRESS));
        }
        // Honest players start to join at random, again after a refusal, and some vanish;
        // in the game they name themselves and now and then take another name or chat.
        for (Honest& h : honest) {
            if (h.vanished)
                continue;
            if (!room && h.tryingSince != 0)
                h.tryingSince = now;
            if (!h.joined && h.tryingSince == 0 && (h.untold > 0 || chance(0.02))) {
                h.tryingSince = now;
                network.nextHost = h.host;
                h.net->ConnectToServer("127.0.0.1");
                h.named = false;
                h.talk = Talk{};
            } else if (h.tryingSince != 0 && h.net->GetSlotCount() == 0) {
                if (full) {
                    // A join whose handshake lost every try in its 10 s gives up untold, by
                    // chance, through a fifth lost each way; two such joins in a row of one
                    // player came about once in ten runs of 2,000 sequences (the seed then
                    // passing alone). Three in a row are the host's fault: its reason does not
                    // reach a player who keeps trying.
                    h.untold = h.side->refusedTooMany == 0 ? h.untold + 1 : 0;
                    if (h.untold >= UNTOLD_JOINS_IN_A_ROW)
                        out.Fail(std::to_string(UNTOLD_JOINS_IN_A_ROW) +
                                 " joins in a row of a full host were not told why");
                    h.tryingSince = 0;
                    h.side->refusedTooMany = h.side->died = 0;
                } else {
                    network.nextHost = h.host; // again, as a player would
                    h.net->ConnectToServer("127.0.0.1");
                    h.named = false;
                    h.talk = Talk{};
                }
            } else if (h.tryingSince != 0 && h.net->GetSlotCount() == 1 &&
                       h.net->GetSlot(0).state == NET_SLOT_PLAYING) {
                h.joined = true;
                h.tryingSince = 0;
            }
            NetPeer* peer = h.net->GetSlotCount() == 1 ? h.net->GetSlot(0).peer : nullptr;
            if (h.joined && !h.named && h.net->GetSlot(0).state == NET_SLOT_PLAYING) {
                // As the game does once the server has it in: its name, as its player set it.
                h.named = h.net->SendToServer(TextMessage(NAME_MESSAGE, h.name), 0);
                h.talk.Said(h.name);
            } else if (h.named && h.talk.Ready(peer, now) && chance(frameMs / 3000.0)) {
                const std::vector<std::string> taken = namesTaken();
                const std::string text = LookAlikeName(random, taken);
                const bool name = chance(0.5);
                h.net->SendToServer(TextMessage(name ? NAME_MESSAGE : CHAT_MESSAGE, text), name ? 0 : 1);
                h.talk.Said(name ? text : "");
            }
            // Through a fifth lost a join can miss its 10 s wait on its own, strangers or
            // not: the player's next try is in.
            const u64 within = loss < 0.15 ? HONEST_JOIN_WITHIN_MS : 2 * HONEST_JOIN_WITHIN_MS;
            if (h.tryingSince != 0 && !full && now - h.tryingSince > within) {
                out.Fail("an honest joiner (10.1.0." + std::to_string(&h - honest.data() + 1) + ") was not in after " + std::to_string(now - h.tryingSince) + " ms, at " + std::to_string(t) + " ms");
                if (std::getenv("SIM_SEED")) {
                    NetHost& host = *server.GetHost();
                    for (u32 i = 0; i < host.peerCount; ++i)
                        std::printf("  peer %u: state %d, %08x:%u\n", i, host.peers[i].state, host.peers[i].address.host,
                                    host.peers[i].address.port);
                    for (int i = 0; i < NET_SLOTS; ++i)
                        std::printf("  slot %d: state %d, %08x:%u\n", i, server.GetSlot(i).state,
                                    server.GetSlot(i).address, server.GetSlot(i).port);
                }
                h.tryingSince = now; // once per wait
            }
            if (h.joined && t < 15000 && chance(0.005)) {
                // The machine leaves without a word; a stranger replays its datagrams.
                h.vanished = true;
                h.vanishedAt = now;
                zelNet::SocketGetAddress(h.net->GetHost()->socket, h.address);
                network.gone.insert(h.host);
                network.traffic[h.host] = VirtualNetwork::Traffic{};
            }
        }
        for (Honest& h : honest) {
            // A stranger that saw the player's datagrams go by sends copies of them.
            if (!h.vanished || !chance(frameMs / 4000.0))
                continue;
            if (const std::vector<u8>* copy = network.Recent(h.address, pick(16)))
                network.Inject(h.address, serverAddress, *copy);
        }

        clock.Advance(frameMs);
        Timer::Tick();
        server.Update();
        logic.Update(frameMs / 1000.0f);
        // What the game posted for the application (a player named) goes out each frame.
        Kernel::Get()->GetMessageSystem()->DeliverDue(frameMs / 1000.0f);
        for (Honest& h : honest)
            if (!h.vanished)
                h.net->Update();
        for (Stranger& s : strangers) {
            if (s.open && !s.silent) {
                s.end->Service(events, 0);
                events.clear();
            }
        }
        // A name sent alone, once the server has it: taken as sent, or with a suffix that
        // shows.
        const auto checkName = [&](Talk& talk, const NetPeer* peer, u32 host, u16 port) {
            const std::string sent = talk.Observe(peer, FakeClock::Counter());
            const int slot = sent.empty() ? -1 : InGameSlotOf(server, host, port);
            const Player* p = slot >= 0 ? logic.GetPlayer(slot) : nullptr;
            out.renamesSeen += p != nullptr;
            const std::string fault = p ? RenameFault(sent, p->GetNickname()) : "";
            if (!fault.empty())
                out.Fail("slot " + std::to_string(slot) + ": " + fault);
        };
        for (Stranger& s : strangers)
            if (s.open && !s.silent && s.entered)
                checkName(s.talk, s.peer, s.host, s.port);
        for (Honest& h : honest) {
            NetAddress address;
            if (!h.vanished && h.named && h.net->GetSlotCount() == 1 &&
                zelNet::SocketGetAddress(h.net->GetHost()->socket, address))
                checkName(h.talk, h.net->GetSlot(0).peer, h.host, address.port);
        }
        // The names on every screen: the server's players', as a client shows them.
        std::vector<std::string> names(GAME_PLAYER_SLOTS);
        for (int slot = 0; slot < GAME_PLAYER_SLOTS; ++slot)
            if (const Player* p = logic.GetPlayer(slot))
                names[slot] = p->GetNickname();
        if (names != shownNames) {
            shownNames = names;
            ++out.namesShown;
            const std::string fault = NamesOnScreenFault(names, 0);
            if (!fault.empty())
                out.Fail(fault + ", at " + std::to_string(t) + " ms");
            for (const std::string& name : names) {
                char shown[64];
                std::snprintf(shown, sizeof(shown), "%s", name.c_str());
                if (!name.empty() && (TidyPlayerName(shown, false) || name != shown))
                    out.Fail("a client shows \"" + name + "\" as \"" + shown + "\"");
            }
        }
        if (FakeClock::Counter() - second >= 1000) {
            // The host's log and the chat lines its terminal prints.
            int chatLines = 0;
            ScriptServer::Get()->Globals().GetInt("chatLines", chatLines);
            out.chatLines = static_cast<u32>(chatLines);
            const size_t lines = log.Lines().size() + static_cast<size_t>(chatLines) - linesAtSecond;
            if (lines > LOG_LINES_PER_SECOND)
                out.Fail("the log grew by " + std::to_string(lines) + " lines in a second");
            second = FakeClock::Counter();
            linesAtSecond = log.Lines().size() + static_cast<size_t>(chatLines);
        }
        // A stranger that has said nothing new for the timeout holds no connection.
        for (const Stranger& s : strangers) {
            if (!s.silent || !s.open || FakeClock::Counter() - s.silentSince < SILENT_DROPPED_WITHIN_MS)
                continue;
            NetHost& host = *server.GetHost();
            for (u32 i = 0; i < host.peerCount; ++i) {
                const NetPeer& p = host.peers[i];
                if (p.state != NET_PEER_DISCONNECTED && p.address.host == s.host && p.address.port == s.port &&
                    s.peer && p.sessionID == s.peer->sessionID)
                    out.Fail("a silent stranger's connection was kept for " +
                             std::to_string(FakeClock::Counter() - s.silentSince) + " ms");
            }
        }
        for (const Honest& h : honest) {
            if (!h.vanished || FakeClock::Counter() - h.vanishedAt < SILENT_DROPPED_WITHIN_MS)
                continue;
            for (int i = 0; i < NET_SLOTS; ++i)
                if (server.GetSlot(i).peer && server.GetSlot(i).address == h.address.host)
                    out.Fail("a player that vanished kept its slot for " +
                             std::to_string(FakeClock::Counter() - h.vanishedAt) + " ms (slot state " +
                             std::to_string(server.GetSlot(i).state) + ", peer state " +
                             std::to_string(server.GetSlot(i).peer->state) + ", port " +
                             std::to_string(server.GetSlot(i).port) + " of " + std::to_string(h.address.port) +
                             ", last heard " +
                             std::to_string(static_cast<u32>(FakeClock::Counter()) - server.GetSlot(i).peer->lastHeardTime) +
                             " ms ago)");
        }
        if (!out.failures.empty())
            break;
    }
    // What the host sent each stranger's address, and each vanished player's since it
    // left, against what came from there.
    for (const auto& entry : network.traffic) {
        const u32 host = entry.first;
        bool player = false;
        for (const Honest& h : honest)
            player = player || (h.host == host && h.vanished);
        bool stranger = false;
        for (const Stranger& s : strangers)
            stranger = stranger || (s.host == host && !s.plays);
        if (!player && !stranger)
            continue;
        const u64 allowed = AMPLIFICATION * entry.second.toServer + ALLOWANCE_PER_CONNECTION * (connectionsOf[host] + 1) +
                            (player ? ALLOWANCE_PER_PLAYER : 0);
        if (entry.second.fromServer > allowed)
            out.Fail("the host sent " + std::to_string(entry.second.fromServer) + " bytes to an address that sent " +
                     std::to_string(entry.second.toServer) + " (" + std::to_string(connectionsOf[host]) +
                     " connections)");
    }
    if (std::getenv("SIM_SEED")) {
        int joined = 0, vanished = 0;
        for (const Honest& h : honest) {
            joined += h.joined;
            vanished += h.vanished;
        }
        u32 connections = 0;
        for (const auto& c : connectionsOf)
            connections += c.second;
        std::printf("seed %u: %s, %.0f %% lost, frames of %u ms, %zu strangers of %u addresses (%u connections), "
                    "%zu honest (%d in, %d vanished), %zu log lines\n",
                    seed, full ? "full" : "open", loss * 100, frameMs, strangers.size(), strangerAddresses,
                    connections, honest.size(), joined, vanished, log.Lines().size());
        if (std::getenv("SIM_LOG"))
            for (const LogCapture::Line& line : log.Lines())
                std::printf("  log: %s\n", line.text.c_str());
        for (const auto& entry : network.traffic)
            std::printf("  %08x: %llu bytes to the host, %llu from it\n", entry.first,
                        static_cast<unsigned long long>(entry.second.toServer),
                        static_cast<unsigned long long>(entry.second.fromServer));
        char shown[256];
        for (size_t slot = 0; slot < shownNames.size(); ++slot) {
            NetLogText(shownNames[slot].c_str(), shown, sizeof(shown));
            std::printf("  slot %zu: \"%s\"\n", slot, shown);
        }
    }
    for (Honest& h : honest) {
        if (h.net->IsHostOpen())
            h.net->Close(NET_REASON_CLIENT_STOP);
        h.net->SetGameSide(nullptr);
    }
    for (Stranger& s : strangers)
        if (s.end)
            s.end->Destroy();
    server.Close(NET_REASON_SERVER_STOP);
    return out;
}

// The smallest world a server's game needs: players, and the arena's rules without a
// scene. The HUD prints each chat line on the host's terminal: here they are counted.
constexpr const char* SIM_DEFS = "Def = { ScenePhysicsEntity = { class = 'ScenePhysicsEntity' },\n"
                                 "        Player = { class = 'Player' },\n"
                                 "        Thing = { class = 'BaseEntity' } }\n";
constexpr const char* SIM_MISSION = "Mission = { MP = { gameType = 100 } }\n"
                                    "function Mission:GetVehDefForRespawn(p) return 'Thing' end\n"
                                    "UI = {}\n"
                                    "chatLines = 0\n"
                                    "function UI:OnChat(name, text) chatLines = chatLines + 1 end\n";

// The server is the network system the game reaches (NetworkSystem::Get), with the game
// logic booted; the rules one at a time give it a game side that plays no game.
class HostileNetworkSimTest : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        Write("GameData/def/main.lua", SIM_DEFS);
        level = WriteLevel("sim", SIM_MISSION, "<Scene><EntityContainer></EntityContainer></Scene>", "", SIM_MISSION);
        ASSERT_NE(Boot(), nullptr);
        ASSERT_TRUE(RunScript("network = { RpcAllowed = {} }\n"));
        ASSERT_TRUE(server.Init());
        server.SetGameSide(&serverSide);
        for (int i = 0; i < 3; ++i) {
            players.push_back(std::make_unique<NetworkSystem>());
            ASSERT_TRUE(players.back()->Init());
        }
        m_savedPort = net_gamePort.GetInt();
        m_savedLocator = net_locatorPort.GetInt();
        sv_dedicated.SetInt(0);
    }
    void TearDown() override
    {
        server.Close(NET_REASON_SERVER_STOP);
        server.Shutdown();
        NetworkSystem::Destroy();
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        for (auto& p : players)
            p->Shutdown();
        players.clear();
        net_gamePort.SetInt(m_savedPort);
        net_locatorPort.SetInt(m_savedLocator);
        LogicTest::TearDown();
    }
    FakeClock clock; // one clock for every sequence: time never runs back
    NetworkSystem& server = *NetworkSystem::Create();
    QuietSide serverSide;
    std::string level;
    std::vector<std::unique_ptr<NetworkSystem>> players;
    int m_savedPort = 0;
    int m_savedLocator = 0;
};

TEST_F(HostileNetworkSimTest, StrangersBreakNoRuleInManySeededSequences)
{
    const char* one = std::getenv("SIM_SEED");
    const u32 first = one ? static_cast<u32>(std::strtoul(one, nullptr, 10)) : 1;
    const char* many = std::getenv("SIM_COUNT");
    const u32 count = one ? 1 : many ? static_cast<u32>(std::strtoul(many, nullptr, 10)) : SIM_SEQUENCES;
    server.SetGameSide(nullptr); // the game logic's
    LogCapture log(LOG_MASK_ALL);
    u32 failed = 0;
    Outcome total;
    for (u32 seed = first; seed < first + count && failed < 3; ++seed) {
        const Outcome outcome = RunSequence(seed, clock, server, *logic, level, players, log);
        for (const std::string& f : outcome.failures)
            ADD_FAILURE() << "seed " << seed << " (SIM_SEED=" << seed << " runs it alone): " << f;
        failed += outcome.failures.empty() ? 0 : 1;
        total.namesShown += outcome.namesShown;
        total.renamesSeen += outcome.renamesSeen;
        total.chatLines += outcome.chatLines;
        log.Clear();
    }
    if (one || many)
        std::printf("%u sequences: the names on screen changed %u times, %u names sent alone were checked, %u chat "
                    "lines shown\n",
                    count, total.namesShown, total.renamesSeen, total.chatLines);
}

// --- the rules one at a time, on the same network --------------------------------------

// Frames of 20 ms on a network without loss: the server, honest players and strangers'
// transport ends, each a connection from an address of its own choosing.
class OneNetwork {
public:
    OneNetwork(FakeClock& clock, NetworkSystem& server, u32 seed) : clock(clock), server(server), network(seed, 0.0, 10)
    {
        clock.Advance(100000);
        network.serverPort = 27000;
        net_gamePort.SetInt(27000);
        net_locatorPort.SetInt(27001);
        opened = server.OpenServer();
        server.SetJoinLimit(NET_SLOTS);
        address.host = NET_HOST_LOOPBACK;
        address.port = 27000;
    }
    ~OneNetwork()
    {
        for (auto& end : ends)
            end->Destroy();
        server.Close(NET_REASON_SERVER_STOP);
    }
    // A transport connection from host that never says hello.
    void Stranger(u32 host)
    {
        ends.push_back(std::make_unique<NetHost>());
        NetAddress bind;
        bind.host = host;
        bind.port = static_cast<u16>(50000 + ends.size());
        ASSERT_TRUE(ends.back()->Create(&bind, 1));
        ends.back()->SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES);
        ASSERT_NE(ends.back()->Connect(address), nullptr);
    }
    void Join(NetworkSystem& player, u32 host)
    {
        network.nextHost = host;
        ASSERT_TRUE(player.ConnectToServer("127.0.0.1"));
    }
    void Frames(u32 ms, const std::vector<NetworkSystem*>& players = {})
    {
        NetEventList events;
        for (u32 t = 0; t < ms; t += 20) {
            clock.Advance(20);
            Timer::Tick();
            server.Update();
            for (NetworkSystem* p : players)
                p->Update();
            for (auto& end : ends) {
                end->Service(events, 0);
                events.clear();
            }
        }
    }
    int SlotsOf(u32 host) const
    {
        int n = 0;
        for (int i = 0; i < server.GetSlotCount(); ++i)
            n += server.GetSlot(i).peer && server.GetSlot(i).address == host;
        return n;
    }

    FakeClock& clock;
    NetworkSystem& server;
    VirtualNetwork network;
    NetAddress address;
    bool opened = false;
    std::vector<std::unique_ptr<NetHost>> ends;
};

// With every slot taken by joiners that have not said hello, an address holding more than
// its share gives its newest slot to a joiner from elsewhere; an address within its share
// keeps its slots, and the joiner is told the host is full.
TEST_F(HostileNetworkSimTest, AnAddressOverItsShareOfJoiningSlotsMakesRoomForAnotherAddress)
{
    const u32 a = NetMakeHost(66, 6, 6, 1), b = NetMakeHost(66, 6, 6, 2), c = NetMakeHost(66, 6, 6, 3),
              d = NetMakeHost(66, 6, 6, 4);
    const u32 honestHost = NetMakeHost(10, 1, 0, 1);
    const struct Case {
        std::vector<u32> holders; // of every slot but the host's, in the order they connect
        u32 joiner;
        bool in;
        u32 evicted; // the address that lost a slot
    } cases[] = {
        {{a, a, a, a, a, a, a}, honestHost, true, a},
        {{a, a, a, a, b, b, b}, honestHost, true, a},
        {{b, b, b, a, a, a, a}, honestHost, true, a},
        {{a, a, a, b, b, b, c}, honestHost, true, a}, // two over their share: the first in order
        {{a, a, b, b, c, c, d}, honestHost, false, 0},
        {{a, a, a, a, a, a, a}, a, false, 0}, // the crowd itself never takes its own room
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&k - cases));
        OneNetwork net(clock, server, 7);
        ASSERT_TRUE(net.opened);
        QuietSide side;
        players[0]->SetGameSide(&side);
        players[0]->SetConsistency(server.GetConsistency());
        std::map<u32, int> held;
        for (u32 host : k.holders) {
            net.Stranger(host);
            ++held[host];
            net.Frames(100);
        }
        for (const auto& h : held)
            ASSERT_EQ(net.SlotsOf(h.first), h.second) << "every stranger holds a slot";
        net.Join(*players[0], k.joiner);
        net.Frames(2000, {players[0].get()});
        const bool in = players[0]->GetSlotCount() == 1 && players[0]->GetSlot(0).state == NET_SLOT_PLAYING;
        EXPECT_EQ(in, k.in);
        EXPECT_EQ(side.refusedTooMany, k.in ? 0 : 1) << "a refused joiner is told why, once";
        for (const auto& h : held)
            EXPECT_EQ(net.SlotsOf(h.first), h.second - (h.first == k.evicted ? 1 : 0) +
                                                (k.in && h.first == k.joiner ? 1 : 0));
        players[0]->Close(NET_REASON_CLIENT_STOP);
        players[0]->SetGameSide(nullptr);
    }
}

// A join waits for the server's join reply no longer than for its connect: a server that
// dropped the joiner, and whose word of it was lost, does not keep the player waiting for
// the transport's timeout.
TEST_F(HostileNetworkSimTest, AJoinCutOffAfterTheWelcomeGivesUpWithinTheJoinWait)
{
    OneNetwork net(clock, server, 9);
    ASSERT_TRUE(net.opened);
    QuietSide side;
    players[0]->SetGameSide(&side);
    players[0]->SetConsistency(server.GetConsistency());
    const u32 host = NetMakeHost(10, 1, 0, 1);
    net.Join(*players[0], host);
    u32 ms = 0;
    for (; ms < 3000 && !(players[0]->GetSlotCount() == 1 && players[0]->GetSlot(0).state == NET_SLOT_HELLO_SENT);
         ms += 20)
        net.Frames(20, {players[0].get()});
    ASSERT_EQ(players[0]->GetSlot(0).state, NET_SLOT_HELLO_SENT);
    net.network.cut.insert(host);
    for (; ms < NET_JOIN_WAIT_MS + 500 && players[0]->GetSlotCount() != 0; ms += 20)
        net.Frames(20, {players[0].get()});
    EXPECT_EQ(players[0]->GetSlotCount(), 0) << "still waiting after " << ms << " ms";
    EXPECT_EQ(side.died, 1);
    players[0]->Close(NET_REASON_CLIENT_STOP);
    players[0]->SetGameSide(nullptr);
}

// --- a client's names -------------------------------------------------------------------

// A server's "_" may take a name past the 32 characters a peer's own name is cut to: a
// client shows each name as its server made it, so that names told apart there stay
// apart on every screen.
TEST_F(HostileNetworkSimTest, AClientShowsTheNamesAsItsServerMadeThem)
{
    const std::string wide(32, 'w');
    ASSERT_TRUE(logic->LoadMap(level.c_str(), true, false, false, false));
    BitStream told; // what the server tells its clients of the names
    std::vector<std::string> made;
    for (int slot = 1; slot <= 3; ++slot) {
        Player* p = logic->CreatePlayer(slot, nullptr);
        ASSERT_NE(p, nullptr);
        EntityContainer::Get()->AddToNetwork(ENTITY_ID_NONE, p);
        BitStream sent = TextMessage(NAME_MESSAGE, wide + "w");
        logic->ServerProcessClientMessage(sent, slot);
        made.push_back(p->GetNickname());
        logic->WritePlayerName(slot, told);
    }
    ASSERT_EQ(made, (std::vector<std::string>{wide, wide + "_", wide + "__"}));
    logic->ResetLevel();
    ASSERT_TRUE(logic->LoadMap(level.c_str(), false, true, false, false));
    for (int slot = 1; slot <= 3; ++slot) {
        Player* p = logic->CreatePlayer(slot, nullptr);
        ASSERT_NE(p, nullptr);
        EntityContainer::Get()->AddToNetwork(ENTITY_ID_NONE, p);
    }
    logic->ClientProcessServerMessage(told);
    for (int slot = 1; slot <= 3; ++slot)
        EXPECT_EQ(logic->GetPlayer(slot)->GetNickname(), made[slot - 1]);
}

} // namespace
} // namespace zel::ai::test
