// NetLANLocator: finding game servers on the local network without knowing their
// addresses. A hosting game opens the server socket on the locator port and answers
// each query with a description of its game, read from the script table
// `network.serverInfo`; a searching game opens the client socket, broadcasts a query at
// most every 0.66 s and collects the answers to its latest query.
//
//     NetLANLocator locator;
//     locator.StartupServer(net_locatorPort.GetInt());   // when hosting
//     locator.StartupClient();                           // when searching
//     locator.SetRequestTime(Timer::GetRealTime());
//     locator.BroadcastQuery(net_locatorPort.GetInt());  // false: too soon, or no socket
//     locator.Update();                                  // every frame: one datagram at most
//     for (const NetLANServerInfo& s : locator.GetReplies()) ...
//
// Discovery datagrams are plain: no transport header, compression or encryption. Each
// holds messages back to back, all little-endian, each opening with the marker:
//   query (9 bytes):   u32 marker, u8 kind 9, f32 the client's time stamp
//   reply (144 bytes): u32 marker, u8 kind 144, f32 the echoed time stamp, u16 game port,
//                      64-byte server name, 64-byte map name, u8 game type,
//                      u8 current players, u8 maximum players, u8 shop timer flag,
//                      u8 game started flag
// Bytes that do not begin a message are skipped one by one. A datagram makes the server
// send one reply at most, however many queries it holds. Times are the kernel timer's
// real time in seconds. The locator logs only a source that asks too often (one WARNING
// each); its user logs failed start-ups. Main thread only.
#pragma once

#include <span>
#include <vector>

#include "kernel/Types.h"
#include "net/NetAddress.h"
#include "net/NetSocket.h"

namespace zel {

class CVar;

constexpr u32 NET_LAN_MARKER = 0xBABADEADu;
constexpr u8 NET_LAN_KIND_QUERY = 9;     // the kind byte is also the message's length
constexpr u8 NET_LAN_KIND_REPLY = 144;
constexpr u32 NET_LAN_QUERY_SIZE = 9;    // bytes
constexpr u32 NET_LAN_REPLY_SIZE = 144;  // bytes
constexpr u32 NET_LAN_NAME_SIZE = 64;    // bytes of a name field: at most 63 characters and a zero
constexpr u32 NET_LAN_BUFFER_SIZE = 4608; // bytes: receive buffer and socket buffer sizes
// The searching socket's receive buffer (bytes). The answers to one query come in a burst,
// one datagram per server, and the system charges each small datagram far more than its
// bytes: 4608 bytes held about 30 of them and dropped the rest before the first frame
// read any. This room holds the answers of as many servers as a query keeps.
constexpr u32 NET_LAN_CLIENT_RECEIVE_BUFFER_SIZE = 256 * 1024;
constexpr float NET_LAN_QUERY_INTERVAL = 0.66f; // seconds between two queries at least
constexpr u16 NET_LAN_DEFAULT_SERVER_PORT = 12345;
constexpr i32 NET_LAN_SERVER_REPLY_RESERVE = 16; // records the reply list holds once a server starts
// Answers kept for one query. A local network has far fewer servers; the limit keeps a
// flood of forged answers from growing the list without end.
constexpr i32 NET_LAN_MAX_REPLIES = 256;

// A server answers one source address at most this often a second (a searching client
// asks at most every 0.66 s), so that forged queries cannot turn it into an amplifier
// against someone else's address. Sources are tracked in a small table; while all its
// entries are busy within their second, new sources get no answer.
constexpr u32 NET_LAN_REPLIES_PER_SOURCE = 4;
constexpr u32 NET_LAN_TRACKED_SOURCES = 32;
constexpr float NET_LAN_SOURCE_WINDOW = 1.0f; // seconds

// Field offsets within the messages.
namespace NetLANWire {
constexpr u32 MARKER = 0;
constexpr u32 KIND = 4;
constexpr u32 TIME_STAMP = 5;
constexpr u32 GAME_PORT = 9;
constexpr u32 SERVER_NAME = 11;
constexpr u32 MAP_NAME = 75;
constexpr u32 GAME_TYPE = 139;
constexpr u32 CUR_PLAYERS = 140;
constexpr u32 MAX_PLAYERS = 141;
constexpr u32 SHOP_TIMER = 142;
constexpr u32 GAME_STARTED = 143;
} // namespace NetLANWire

// One answer to the latest query: the reply as received (its names always terminated
// within their fields) and where it came from.
struct NetLANServerInfo {
    i32 latency = 0;                 // ms: half the round trip
    u8 reply[NET_LAN_REPLY_SIZE] = {};
    NetAddress address;              // the server's discovery socket

    u16 GetGamePort() const;
    const char* GetServerName() const;
    const char* GetMapName() const;
    u8 GetGameType() const { return reply[NetLANWire::GAME_TYPE]; }
    u8 GetCurPlayers() const { return reply[NetLANWire::CUR_PLAYERS]; }
    u8 GetMaxPlayers() const { return reply[NetLANWire::MAX_PLAYERS]; }
    bool GetShopTimer() const { return reply[NetLANWire::SHOP_TIMER] != 0; }
    bool GetGameStarted() const { return reply[NetLANWire::GAME_STARTED] != 0; }
};

class NetLANLocator {
public:
    NetLANLocator();
    // Closes both sockets.
    ~NetLANLocator();
    NetLANLocator(const NetLANLocator&) = delete;
    NetLANLocator& operator=(const NetLANLocator&) = delete;

    // Opens the server socket on any address and the port (reopening it when open on
    // another port). False when the socket cannot be opened or bound.
    bool StartupServer(u16 port);
    // Opens the client socket on any address and port; true when already open.
    bool StartupClient();
    void CloseServer();
    void CloseClient();

    // Empties the reply list, then sends a query to the broadcast address at the port
    // when the client socket is open and requestTime is at least NET_LAN_QUERY_INTERVAL
    // after the last query. True when bytes were sent.
    bool BroadcastQuery(u16 port);
    // Reads one datagram at most, from the client socket or, when that has none, the
    // server socket, and processes it. Returns the messages acted on (replies sent and
    // answers stored).
    i32 Update();
    // Processes one received datagram from the sender; returns the messages acted on.
    i32 ProcessDatagram(const u8* data, u32 length, const NetAddress& from);

    // The time the user asks for a query at, written before BroadcastQuery.
    void SetRequestTime(float seconds) { m_requestTime = seconds; }
    float GetRequestTime() const { return m_requestTime; }
    float GetLastQueryTime() const { return m_lastQueryTime; }

    // Where queries go, in network byte order: the broadcast address unless tests point
    // it at the loopback address.
    void SetBroadcastHost(u32 host) { m_broadcastHost = host; }
    u32 GetBroadcastHost() const { return m_broadcastHost; }

    u16 GetServerPort() const { return m_serverPort; }
    NetSocketHandle GetServerSocket() const { return m_serverSocket; }
    NetSocketHandle GetClientSocket() const { return m_clientSocket; }

    std::span<const NetLANServerInfo> GetReplies() const { return m_replies; }
    i32 GetReplyCount() const { return static_cast<i32>(m_replies.size()); }
    i32 GetReplyCapacity() const { return static_cast<i32>(m_replies.capacity()); }

private:
    // One datagram from the socket into the buffer without waiting: its length, or 0.
    i32 ReceiveDatagram(NetSocketHandle socket, NetAddress& from);
    // Sends the reply to a query stamped with the time to the address; true when bytes went.
    bool SendReply(float stamp, const NetAddress& to);
    // Stores one reply message; false when the list is full.
    bool AppendReply(const u8* message, float stamp, const NetAddress& from, float arrival);
    // Counts a reply to the source; false (one WARNING per source) when it had its share
    // of this second.
    bool MayReplyTo(const NetAddress& from);

    // Replies sent to one source address in its current second.
    struct SourceWindow {
        u32 host = 0;
        float start = 0.0f;
        u32 replies = 0;
        bool warned = false;
        bool used = false;
    };

    float m_lastQueryTime = 0.0f;
    float m_requestTime = 0.0f;
    u16 m_serverPort = NET_LAN_DEFAULT_SERVER_PORT;
    NetSocketHandle m_serverSocket = NET_INVALID_SOCKET;
    NetSocketHandle m_clientSocket = NET_INVALID_SOCKET;
    u32 m_broadcastHost = NET_HOST_BROADCAST;
    u8 m_buffer[NET_LAN_BUFFER_SIZE] = {};
    std::vector<NetLANServerInfo> m_replies; // its capacity doubles as it fills
    SourceWindow m_sources[NET_LAN_TRACKED_SOURCES];
    bool m_warnedSourcesFull = false;
};

// Fills a reply to a query stamped with the time from `network.serverInfo` and
// net_gamePort (names empty and numbers 0 when the table is missing).
void NetLANBuildReply(u8 (&reply)[NET_LAN_REPLY_SIZE], float stamp);

// The game's UDP port, sent in replies, and the port of the discovery sockets.
extern CVar net_gamePort;
extern CVar net_locatorPort;

} // namespace zel
