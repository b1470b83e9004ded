// NetworkSystem: the game's side of multiplayer. It owns the transport host and the LAN
// locator, plays the server (eight participant slots) or the client (one connection),
// runs the connection handshake with its version and consistency test, dispatches every
// received packet by its first byte and closes connections with a reason code. It is
// polled once per frame, first in the application's frame; it has no thread.
//
//     NetworkSystem::Create(); NetworkSystem::Get()->Init();
//     net->OpenServer();                  // "sv_start"
//     net->ConnectToServer("127.0.0.1");  // "cl_connect"
//     net->Update();                      // every frame
//     net->Close(NET_REASON_SERVER_STOP); net->Shutdown(); NetworkSystem::Destroy();
//
// Every datagram comes from an unknown peer: each field is read with its limit, a packet
// of the wrong kind for the slot's state is dropped, a join reply's slot and level name
// are checked before use. What the game makes of a connection (players, game state,
// messages, snapshots) is reached through INetGameSide, so tests can run a server and a
// client in one process with recording game sides.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "kernel/Types.h"
#include "net/BitStream.h"
#include "net/MD5.h"
#include "net/NetHost.h"

namespace zel {
class CVar;
class NetLANLocator;
class ScriptDict;
// Non-zero draws the network statistics in the application's 2-D debug pass.
extern CVar net_showStats;
} // namespace zel

namespace zel::ai {

constexpr int NET_SLOTS = 8;
constexpr int NET_NO_SLOT = 8;
// The server's transport has a few peers beyond its slots: a joiner refused while every
// slot is taken is told why through one of them, and a refused joiner that never answers
// the refusal holds one only until a newcomer needs it (NetHost::HandleConnect).
constexpr u32 NET_SERVER_PEERS = NET_SLOTS + 4;
constexpr u16 NET_PROTOCOL_VERSION = 10;
constexpr u32 NET_LEVEL_PATH_MAX = 259; // characters of a join reply's level folder
// How long a join waits for the server to answer its connect, in ms of the transport's
// clock. The transport sends the connect again while it waits (after 0.5, 1.5, 3.5 and
// 7.5 s), so three one-way trips at a fifth lost each way and a slow or busy server still
// get through; the wait runs across frames, the game keeps drawing.
constexpr u32 NET_JOIN_WAIT_MS = 10000;
// How long a server keeps a slot for a connection that has not joined, in ms of the
// server's own frames (a frame counts as the time it took, at most NET_SLOT_FRAME_MAX_MS,
// so a low frame rate counts in full and a server that stalled, loading a level, does not
// drop its joiners for it): the hello must come within NET_HELLO_WAIT_MS of the welcome,
// and "entered" within NET_ENTERED_WAIT_MS of the join reply (the joiner loads the level
// meanwhile). A slot past its wait is freed. A new connection from the address and port
// of a waiting slot (that end started again) takes over the wait of the old one: the
// whole join, from the first welcome, lasts at most NET_HELLO_WAIT_MS +
// NET_ENTERED_WAIT_MS however often it starts again.
constexpr u32 NET_HELLO_WAIT_MS = 5000;
constexpr u32 NET_ENTERED_WAIT_MS = 90000;
constexpr u32 NET_SLOT_FRAME_MAX_MS = 1000;
// Slots that one address may keep while they wait for the hello or "entered" and a
// joiner from another address finds no free slot: the newest joining slot of the address
// holding the most over this gives way (its end told "too many players"), so strangers of
// one address cannot keep the others out, while players behind one router still join
// together into free slots.
constexpr int NET_JOINING_PER_ADDRESS = 2;

// The first byte of every game packet.
enum NetMessageKind : u8 {
    NET_MSG_WELCOME = 0,
    NET_MSG_JOIN_REPLY = 1,
    NET_MSG_SNAPSHOT = 2,
    NET_MSG_SERVER_RPC = 3,
    NET_MSG_SERVER_GAME = 4,
    NET_MSG_HELLO = 5,
    NET_MSG_ENTERED = 6,
    NET_MSG_CLIENT_RPC = 7,
    NET_MSG_CLIENT_GAME = 8,
};

// Disconnect reasons (the data word of a transport disconnect).
enum NetReason : int {
    NET_REASON_DIED = 0,
    NET_REASON_TOO_MANY = 1,
    NET_REASON_PROTOCOL = 2,
    NET_REASON_GAME_VERSION = 3,
    NET_REASON_GAMEDATA = 4,
    NET_REASON_MAP = 5,
    NET_REASON_KICKED = 6,
    NET_REASON_SERVER_STOP = 7,
    NET_REASON_CLIENT_STOP = 8,
    NET_REASON_RACE_STARTED = 9,
    NET_REASON_ARENA_FINISHED = 10,
    NET_REASON_COUNT = 11,
};

// Slot states: 1-5 on a server, 6-9 in a client's slot 0.
enum NetSlotState : int {
    NET_SLOT_FREE = 0,
    NET_SLOT_ACCEPTED = 1,
    NET_SLOT_WELCOMED = 2,
    NET_SLOT_REPLIED = 3,
    NET_SLOT_IN_GAME = 4,
    NET_SLOT_LOCAL = 5,
    NET_SLOT_CONNECTED = 6,
    NET_SLOT_HELLO_SENT = 7,
    NET_SLOT_LOADING = 8,
    NET_SLOT_PLAYING = 9,
};

// What a peer may cost the server: chat lines a second (and the burst it may save up),
// and refused calls or messages a second before it is disconnected (reason 6, kicked).
constexpr float NET_CHAT_PER_SECOND = 4.0f;
constexpr float NET_CHAT_BURST = 8.0f;
constexpr u32 NET_REFUSED_PER_SECOND_LIMIT = 64;

// Text from outside (a peer's name, call, chat) made safe for one log line: control
// characters and bytes past 0x7E become "\xNN"; cut to fit size (at least 1).
void NetLogText(const char* text, char* out, size_t size);

// Whether the byte is a character of the game's text that a player can type: printable
// ASCII and the Cyrillic letters of windows-1251 (0xC0..0xFF, 0xA8, 0xB8). Anything else
// from a peer (control characters, terminal sequences, bytes of another encoding) is not.
bool NetIsTextChar(unsigned char c);

// Text a peer sent (chat), made safe to show, print and log while the player's letters
// stay letters: the game's text characters as they are, any other byte as "\xNN"; cut at
// a whole character or escape to fit size (at least 1). True when a byte was escaped.
bool NetPeerText(const char* text, char* out, size_t size);

// Counts events of one kind so that a flood logs a few lines a second: Note says whether
// this event is among the first `full` of its second (log it in full); Take hands over,
// once the second is over, how many more came in it (log them as one count) and starts
// afresh.
struct NetLogLimiter {
    u32 windowStartMs = 0;
    u32 inWindow = 0;
    u32 full = 1;
    bool Note(u32 nowMs);
    u32 TakeSuppressed(u32 nowMs);
};

// Connections opened and closed on a server that are logged line by line each second; the
// rest (a peer that connects again and again) are logged as one count a second.
constexpr u32 NET_CONNECTION_LINES_PER_SECOND = 8;

// The server's or client's log text for a reason ("" outside 0..10 is "died").
const char* NetServerReasonText(int reason);
const char* NetClientReasonText(int reason);

// What the game makes of connections. The default forwards to the game logic (its
// player slots, game messages, snapshots and multiplayer rules).
class INetGameSide {
public:
    virtual ~INetGameSide() = default;
    // Server.
    virtual void OnServerConnect(int slot);
    virtual void SendGameStateToClient(int slot);
    virtual void OnClientJoined(int slot);
    virtual void OnClientLeft(int slot, int reason);
    virtual bool IsGameJoinable();
    virtual int GetGameType();
    virtual void ServerProcessClientMessage(BitStream& stream, int slot);
    // One client's snapshot after the kind byte (GameLogic::WriteSnapshot).
    virtual void WriteSnapshot(int slot, BitStream& out);
    // The server's game ended (multiplayer and server flags off, rules reset).
    virtual void OnServerClosed();
    // The level folder of the current scene ("levels\a\a\").
    virtual const char* GetLevelFolder();
    // Client.
    virtual void SetLocalSlot(int slot);
    // Whether the level (a checked relative folder without its trailing separator) has
    // its ".map" in the data sources.
    virtual bool LevelExists(const char* level);
    // Orders the level load ("map" with the level as its one argument).
    virtual void OrderLevelLoad(const char* level);
    virtual void OnDisconnectedFromServer(int reason);
    virtual void ClientProcessServerMessage(BitStream& stream);
    virtual void ReadSnapshot(BitStream& stream);
    // Each frame of a client in game: interpolation and the prediction check.
    virtual void ClientFrame();
};

// One line of the statistics overlay, at x = 0.
struct NetStatsLine {
    float y = 0.0f;
    std::string text;
};

struct NetClientSlot {
    NetPeer* peer = nullptr;
    int state = NET_SLOT_FREE;
    u32 address = 0;
    u16 port = 0;
    // What the peer in the slot has cost: its chat allowance and its refused calls and
    // messages of the current second.
    float chatTokens = NET_CHAT_BURST;
    u32 chatTimeMs = 0;
    NetLogLimiter refused;
    // The server's frame clock when the slot began to wait for the hello or "entered",
    // and when its end was first welcomed (kept across a rejoin from the same port).
    u32 waitSinceMs = 0;
    u32 joinSinceMs = 0;
};

// The consistency values a hello carries.
struct NetConsistency {
    u8 identity[MD5_DIGEST_SIZE] = {};
    u32 defCount = 0;
    u8 defDigest[MD5_DIGEST_SIZE] = {};
};

class NetworkSystem {
public:
    static NetworkSystem* Create();
    static void Destroy();
    static NetworkSystem* Get() { return s_instance; }

    NetworkSystem();
    ~NetworkSystem();
    NetworkSystem(const NetworkSystem&) = delete;
    NetworkSystem& operator=(const NetworkSystem&) = delete;

    bool Init();
    void Shutdown();

    bool OpenServer();
    // Starts a join: true while the connection is under way (IsJoining), its outcome
    // follows in later frames' Update: "connected" and the handshake, or, after
    // NET_JOIN_WAIT_MS without the server's join reply, "couldn't connect" and Close.
    bool ConnectToServer(const char* host);
    // A client whose connect was sent and not yet answered.
    bool IsJoining() const { return m_joinPeer != nullptr; }
    bool Close(int reason);
    void KickClient(int slot, int reason);
    int AllocateLocalSlot();
    bool IsHostOpen() const;

    void Update();
    void PollHost();

    bool SendToClient(const BitStream& message, int slot, int channel);
    int SendToAllClients(const BitStream& message, int exceptSlot, int channel);
    bool SendToServer(const BitStream& message, int channel);
    bool SendRaw(const BitStream& stream, int slot, int channel);

    // Consistency. The identity is the digest of the executable's bytes: it is worked out
    // when a hello first needs it, not at Init, and kept for the process while the file
    // stays the same one (device, inode, size and modification time).
    void ComputeIdentity();
    void ComputeVersion();
    void WriteIdentity(BitStream& stream) const;
    void WriteVersion(BitStream& stream) const;
    bool CheckIdentity(BitStream& stream) const;
    bool CheckVersion(BitStream& stream) const;
    const NetConsistency& GetConsistency() const
    {
        EnsureIdentity();
        return m_consistency;
    }
    void SetConsistency(const NetConsistency& values)
    {
        m_consistency = values;
        m_identityKnown = true;
    }
    // How many times this process has read the executable for its digest.
    static u32 GetIdentityReads();

    // Script remote calls: call is an array {function text, arguments...}; target 0..7 is
    // one slot, 8 or more every client and the server. False when not serving or a value
    // cannot be sent (nothing is sent then).
    bool ServerLuaRpc(const ScriptDict& call, int target);
    bool ClientLuaRpc(const ScriptDict& call);
    // Encodes element index (0-based) of the call; false for a type that cannot be sent.
    static bool WriteScriptArg(BitStream& stream, const ScriptDict& call, int index);
    // Decodes a call (read position after the kind byte) and runs it when its function
    // is listed in network.RpcAllowed. False when it was refused or failed.
    bool ProcessRpc(BitStream& stream);
    // The function text of a call: names joined by '.', at most one ':' before the last.
    static bool IsRpcFunctionText(const char* text);

    // The LAN browser: the locator's client socket, a search (false while the last query
    // is younger than 0.66 s or the socket is closed) and, each frame, the countdown
    // whose end hands the replies to network.OnServerReply as network.LANGames.
    bool StartLanBrowser();
    void StopLanBrowser();
    bool FindLanGames();
    void ProcessLanGames(float realFrameTime);
    float GetLanSearchCountdown() const { return m_lanSearchCountdown; }
    // The host's byte-frequency tables at DEBUG (and on the console).
    void DumpByteFrequencies();
    // The statistics overlay (net_showStats): the host's totals and rates, then one row
    // per connected slot (bots and free slots have none). Collect folds the real frame
    // time into the per-second rates and gives the lines; nothing while the host is
    // closed or the frame time is not above 0. Draw prints them in white.
    void CollectStats(float realFrameTime, std::vector<NetStatsLine>& lines);
    void DrawStats();

    // A call or message from the slot's peer was refused. The first of each second is
    // to be logged in full (true), the rest are counted into one line a second; a peer
    // past NET_REFUSED_PER_SECOND_LIMIT in a second is disconnected (kicked). Slot -1 (a
    // client's server, or no slot) only limits the log.
    bool NoteRefused(int slot);
    // True when the slot's peer may send one more chat line now (a token taken); the
    // server's own participant and bots always may.
    bool TakeChatToken(int slot);
    // A connection of the server was opened or closed: true when its lines are to be
    // logged in full (NET_CONNECTION_LINES_PER_SECOND a second), else it is counted into
    // one line a second.
    bool NoteConnectionLine();
    // The slot whose packet is being handled, -1 outside a server's receive.
    int GetReceivingSlot() const { return m_receivingSlot; }

    // A join reply's level text: true, with the level in out, when it is a relative name
    // of letters, digits, '_', '-', '/', '\' without ".." or a root.
    static bool IsSafeLevelName(const char* level);

    // State.
    bool IsServer() const { return m_slotCount > 1; }
    bool IsClient() const { return m_slotCount == 1; }
    bool IsDedicated() const { return m_dedicated; }
    bool IsServerMapLoad() const { return m_serverMapLoad; }
    int GetSlotCount() const { return m_slotCount; }
    const NetClientSlot& GetSlot(int slot) const { return m_slots[slot]; }
    int GetStartSlot() const { return m_dedicated ? 0 : 1; }
    int GetJoinLimit() const { return m_joinLimit; }
    void SetJoinLimit(int limit) { m_joinLimit = limit; }
    bool GetPeerCheck() const { return m_peerCheck; }
    void SetPeerCheck(bool on) { m_peerCheck = on; }
    NetHost* GetHost() { return m_host; }
    NetLANLocator* GetLocator() { return m_locator; }
    u32 GetRpcSequence() const { return m_rpcSequence; }

    // Null restores the game logic's side; the caller keeps it alive.
    void SetGameSide(INetGameSide* side);
    INetGameSide& GameSide() { return *m_side; }

private:
    void ResetSlot(int slot);
    void ServiceHost();
    // False when the host closed during the dispatch.
    bool Dispatch(const NetEvent& event);
    // Dispatches each in turn; false (the rest left) when the host closed.
    bool DispatchAll(const NetEventList& events);
    // Server: a slot whose peer the transport has let go without a disconnect event (or
    // that went on to another connection) is freed as a disconnect, so that no slot
    // outlives its player.
    void FreeOrphanedSlots();
    void OnConnect(const NetEvent& event);
    void OnIncomingConnection(NetPeer* peer);
    void OnDisconnect(const NetEvent& event);
    void ClientHandshake(const NetEvent& event);
    void ServerReceive(const NetEvent& event);
    // The slot a peer's user data names, or -1 when it does not hold the peer.
    int SlotOfPeer(const NetPeer* peer) const;
    void SendKindOnly(u8 kind, int slot);
    // A join still waiting for its connect or the join reply: gives up once
    // NET_JOIN_WAIT_MS has passed.
    void CheckJoinWait();
    // Server: frees the slots whose hello or "entered" is overdue (NET_HELLO_WAIT_MS,
    // NET_ENTERED_WAIT_MS of the frame clock).
    void FreeOverdueSlots();
    // Server: the slots held by an earlier connection from the peer's address and port
    // (that end has started again) are freed before the new one takes a slot. True, with
    // the frame clock of its first welcome, when one of them was still joining.
    bool FreeSlotsOfRejoin(const NetPeer* peer, u32& joinSinceMs);
    // Server: slots of the address waiting for the hello or "entered".
    int CountJoining(u32 address) const;
    // Server, no slot free for a joiner from the address: frees the newest joining slot of
    // the address over NET_JOINING_PER_ADDRESS holding the most and gives its index; -1
    // when the joiner's own address is at the limit or none is over it.
    int TakeSlotFromCrowd(u32 address);
    // Server: logs the slot as closed, frees it and tells the game.
    void EndSlot(int slot, int reason);
    // Server: disconnects the slot's peer at once, telling its end `told`, and ends the
    // slot as died.
    void DropSlot(int slot, int told);
    // Once a second: the counts of refused calls and connections that were not logged.
    void FlushRefusalLogs();
    void SetScriptFlags(int server, int client, int multiplayer); // -1 = nil
    bool FramedSend(u8 kind, const BitStream& message, NetPeer* peer, int channel);

    static NetworkSystem* s_instance;

    NetHost* m_host = nullptr;
    NetLANLocator* m_locator = nullptr;
    NetEventList m_events; // spare: the room ServiceHost walks its lists in
    NetEventList m_pendingEvents;
    bool m_dedicated = false;
    bool m_serverMapLoad = false;
    bool m_inUpdate = false;
    float m_lastSnapshotTime = 0.0f;
public:
    // The server's snapshots to every slot in game when 1 / sv_updateRate has passed
    // since the last ones (at most once a frame).
    void SendSnapshots();
    float GetLastSnapshotTime() const { return m_lastSnapshotTime; }

private:
    u32 m_rpcSequence = 0;
    int m_slotCount = 0;
    NetClientSlot m_slots[NET_SLOTS];
    bool m_peerCheck = true;
    float m_lanSearchCountdown = -1.0f;
    float m_statsElapsed = 0.0f;
    u32 m_statsLastReceived = 0;
    u32 m_statsLastSent = 0;
    float m_statsReceivedPerSecond = 0.0f;
    float m_statsSentPerSecond = 0.0f;
    int m_joinLimit = 0;
    void EnsureIdentity() const;
    mutable NetConsistency m_consistency;
    mutable bool m_identityKnown = false;
    bool m_started = false; // zelNet::Startup succeeded
    INetGameSide* m_side = nullptr;
    NetPeer* m_joinPeer = nullptr; // the client's connect under way, null otherwise
    u32 m_joinStartMs = 0;          // transport time the connect was sent
    char m_joinHost[256] = {};      // the server as the user named it, for the log
    int m_receivingSlot = -1;
    NetLogLimiter m_clientRefused;  // a client's refusals of what its server sent
    NetLogLimiter m_tooMany;        // "too many players" refusals
    NetLogLimiter m_connectionLines{0, 0, NET_CONNECTION_LINES_PER_SECOND};
    // The frame clock of slot waits: ms of the transport's clock, at most
    // NET_SLOT_FRAME_MAX_MS a frame.
    u32 m_frameClockMs = 0;
    u32 m_frameLastMs = 0;
    bool m_frameClockStarted = false;
    u32 m_refusedConnectsLogged = 0;
    u32 m_refusedConnectsLogMs = 0;
};

} // namespace zel::ai
