/*
 * Finds game servers on the local network by broadcast, and answers such searches on behalf of a
 * local server. BroadcastQuery empties the reply list and sends a query carrying a time stamp.
 * Each Update takes at most one waiting datagram and passes it to ProcessDatagram, which answers
 * queries through the server socket and collects replies in m_replies. A reply repeats the stamp
 * of its query, which both ties it to the latest query and gives the latency. Both sockets share
 * m_buffer, so a datagram has to be processed before the next one is received.
 */
#include "net/NetLANLocator.h"

#include <bit>
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Timer.h"
#include "net/NetWire.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

namespace zel {

CVar net_gamePort("net_gamePort", CVAR_INT, "12345", CVAR_ARCHIVE, 1, 65535);
CVar net_locatorPort("net_locatorPort", CVAR_INT, "23456", CVAR_ARCHIVE, 1, 65535);

namespace {

float ReadF32LE(const u8* p)
{
    return std::bit_cast<float>(NetReadU32LE(p));
}

void WriteF32LE(u8* p, float v)
{
    NetWriteU32LE(p, std::bit_cast<u32>(v));
}

// Time stamps are compared by their bits: a host knows its own stamp exactly.
bool SameStamp(float a, float b)
{
    // Comparing bits also lets a NaN stamp equal itself, which a float comparison would not.
    return std::bit_cast<u32>(a) == std::bit_cast<u32>(b);
}

// A name field: at most 63 characters, zero-filled.
void WriteName(u8* field, const char* text)
{
    std::memset(field, 0, NET_LAN_NAME_SIZE);
    if (text != nullptr)
        std::memcpy(field, text, strnlen(text, NET_LAN_NAME_SIZE - 1));
}

void WriteHeader(u8* message, u8 kind, float stamp)
{
    NetWriteU32LE(message + NetLANWire::MARKER, NET_LAN_MARKER);
    message[NetLANWire::KIND] = kind;
    WriteF32LE(message + NetLANWire::TIME_STAMP, stamp);
}

} // namespace

// --------------------------------------------------------------------------------------

u16 NetLANServerInfo::GetGamePort() const
{
    return NetReadU16LE(reply + NetLANWire::GAME_PORT);
}

const char* NetLANServerInfo::GetServerName() const
{
    return reinterpret_cast<const char*>(reply + NetLANWire::SERVER_NAME);
}

const char* NetLANServerInfo::GetMapName() const
{
    return reinterpret_cast<const char*>(reply + NetLANWire::MAP_NAME);
}

// --------------------------------------------------------------------------------------

void NetLANBuildReply(u8 (&reply)[NET_LAN_REPLY_SIZE], float stamp)
{
    // The steps below may be skipped one by one, so a value the script lacks goes out as 0 or an
    // empty name.
    std::memset(reply, 0, sizeof(reply));
    WriteHeader(reply, NET_LAN_KIND_REPLY, stamp);
    // Written before the script checks, so that even a reply without server details tells the
    // port.
    NetWriteU16LE(reply + NetLANWire::GAME_PORT, static_cast<u16>(net_gamePort.GetInt()));

    // Without a script state there is no table to read: the reply stays empty.
    ScriptServer* scripts = ScriptServer::Get();
    if (scripts == nullptr || scripts->GetState() == nullptr)
        return;
    ScriptDict network;
    ScriptDict info;
    if (!scripts->Globals().GetDict("network", network) || !network.GetDict("serverInfo", info))
        return;

    // Texts are copied at once: a number read as text lives only until the next read.
    const char* text = nullptr;
    if (info.GetString("serverName", text))
        WriteName(reply + NetLANWire::SERVER_NAME, text);
    text = nullptr;
    if (info.GetString("mapName", text))
        WriteName(reply + NetLANWire::MAP_NAME, text);

    // Counts travel as their low 8 bits.
    struct ByteField {
        const char* name;
        u32 offset;
    };
    static constexpr ByteField numbers[] = {
        {"gameType", NetLANWire::GAME_TYPE},
        {"curPlayers", NetLANWire::CUR_PLAYERS},
        {"maxPlayers", NetLANWire::MAX_PLAYERS},
    };
    // A value of 300 is sent as 44, and -1 as 255.
    for (const ByteField& f : numbers) {
        int value = 0;
        if (info.GetInt(f.name, value))
            reply[f.offset] = static_cast<u8>(static_cast<u32>(value) & 0xFFu);
    }
    static constexpr ByteField flags[] = {
        {"bShopTimer", NetLANWire::SHOP_TIMER},
        {"bGameStarted", NetLANWire::GAME_STARTED},
    };
    for (const ByteField& f : flags) {
        bool value = false;
        if (info.GetBool(f.name, value))
            reply[f.offset] = value ? 1 : 0;
    }
}

// --------------------------------------------------------------------------------------

NetLANLocator::NetLANLocator() = default;

NetLANLocator::~NetLANLocator()
{
    CloseServer();
    CloseClient();
}

// Asking again for the port already open changes nothing, while another port closes the old socket
// first.
bool NetLANLocator::StartupServer(u16 port)
{
    if (m_serverSocket != NET_INVALID_SOCKET) {
        if (m_serverPort == port)
            return true;
        CloseServer();
    }
    m_serverPort = port;
    if (m_replies.capacity() < static_cast<size_t>(NET_LAN_SERVER_REPLY_RESERVE))
        m_replies.reserve(NET_LAN_SERVER_REPLY_RESERVE);
    m_serverSocket = zelNet::SocketCreate();
    if (m_serverSocket == NET_INVALID_SOCKET)
        return false;
    const NetAddress address{NET_HOST_ANY, port};
    // SocketBind closes the socket itself when binding fails.
    return zelNet::SocketBind(m_serverSocket, &address, static_cast<i32>(NET_LAN_BUFFER_SIZE),
                              static_cast<i32>(NET_LAN_BUFFER_SIZE));
}

bool NetLANLocator::StartupClient()
{
    if (m_clientSocket != NET_INVALID_SOCKET)
        return true;
    m_clientSocket = zelNet::SocketCreate();
    if (m_clientSocket == NET_INVALID_SOCKET)
        return false;
    // Servers answer to the address a query came from, so any free port will do and a server
    // socket can be open beside this one.
    const NetAddress address{NET_HOST_ANY, NET_PORT_ANY};
    return zelNet::SocketBind(m_clientSocket, &address, static_cast<i32>(NET_LAN_CLIENT_RECEIVE_BUFFER_SIZE),
                              static_cast<i32>(NET_LAN_BUFFER_SIZE));
}

void NetLANLocator::CloseServer()
{
    zelNet::SocketClose(m_serverSocket);
}

void NetLANLocator::CloseClient()
{
    zelNet::SocketClose(m_clientSocket);
}

bool NetLANLocator::BroadcastQuery(u16 port)
{
    // The old replies go even if no query is sent below, so callers must read them before calling.
    m_replies.clear();
    if (m_clientSocket == NET_INVALID_SOCKET)
        return false;
    if (m_lastQueryTime + NET_LAN_QUERY_INTERVAL > m_requestTime)
        return false;

    // The clock is refreshed because the stamp is the starting point of the latency measurement.
    Timer::Update();
    const float stamp = Timer::GetRunningRealTime();
    // ProcessDatagram accepts only replies with this stamp, so late answers to an earlier query
    // are dropped from here on.
    m_lastQueryTime = stamp;

    u8 query[NET_LAN_QUERY_SIZE];
    WriteHeader(query, NET_LAN_KIND_QUERY, stamp);
    const NetBuffer buffer{NET_LAN_QUERY_SIZE, query};
    const NetAddress to{m_broadcastHost, port};
    return zelNet::SocketSend(m_clientSocket, to, &buffer, 1) > 0;
}

i32 NetLANLocator::ReceiveDatagram(NetSocketHandle socket, NetAddress& from)
{
    if (socket == NET_INVALID_SOCKET)
        return 0;
    u32 condition = NET_SOCKET_WAIT_RECEIVE;
    // A wait of 0 only polls. The condition is passed in as a request and read back as the result,
    // so both it and the return value are checked.
    if (zelNet::SocketWait(socket, condition, 0) != 0 || (condition & NET_SOCKET_WAIT_RECEIVE) == 0)
        return 0;
    NetBuffer buffer{NET_LAN_BUFFER_SIZE, m_buffer};
    const i32 length = zelNet::SocketReceive(socket, &from, &buffer, 1);
    // A datagram larger than the buffer reads as an error and is dropped whole.
    return length > 0 && length <= static_cast<i32>(NET_LAN_BUFFER_SIZE) ? length : 0;
}

// The server socket is read only when the client socket yields nothing. The result counts messages
// acted on, so 0 can also mean that a datagram was read and ignored.
i32 NetLANLocator::Update()
{
    NetAddress from;
    i32 length = ReceiveDatagram(m_clientSocket, from);
    if (length <= 0)
        length = ReceiveDatagram(m_serverSocket, from);
    if (length <= 0)
        return 0;
    return ProcessDatagram(m_buffer, static_cast<u32>(length), from);
}

bool NetLANLocator::SendReply(float stamp, const NetAddress& to)
{
    u8 reply[NET_LAN_REPLY_SIZE];
    NetLANBuildReply(reply, stamp);
    const NetBuffer buffer{NET_LAN_REPLY_SIZE, reply};
    return zelNet::SocketSend(m_serverSocket, to, &buffer, 1) > 0;
}

// The caller must have checked that message holds a full reply. Once the list is full, further
// replies are refused.
bool NetLANLocator::AppendReply(const u8* message, float stamp, const NetAddress& from, float arrival)
{
    if (m_replies.size() >= static_cast<size_t>(NET_LAN_MAX_REPLIES))
        return false;
    if (m_replies.size() == m_replies.capacity())
        m_replies.reserve(m_replies.empty() ? 1 : m_replies.capacity() * 2);

    NetLANServerInfo& info = m_replies.emplace_back();
    // Half the round trip in ms, truncated; a clock that went back reads as 0.
    const double latency = (static_cast<double>(arrival) - static_cast<double>(stamp)) * 500.0;
    // Stamps of 10.0 and 10.25 seconds give 0.25 * 500 = 125 ms. The upper limit keeps the cast
    // within range, and a NaN stamp fails the first comparison and gives 0.
    info.latency = latency > 0.0 ? (latency < 2147483647.0 ? static_cast<i32>(latency) : 2147483647) : 0;
    std::memcpy(info.reply, message, NET_LAN_REPLY_SIZE);
    // Whatever the sender wrote, each name ends within its field.
    info.reply[NetLANWire::SERVER_NAME + NET_LAN_NAME_SIZE - 1] = 0;
    info.reply[NetLANWire::MAP_NAME + NET_LAN_NAME_SIZE - 1] = 0;
    info.address = from;
    return true;
}

// Limits replies per host within a time window that starts at the first query. The port is not
// compared, so all sockets of one host share an allowance.
bool NetLANLocator::MayReplyTo(const NetAddress& from)
{
    Timer::Update();
    const float now = Timer::GetRunningRealTime();
    // A clock that went back also ends the window, which would otherwise last until the clock
    // caught up.
    const auto expired = [&](const SourceWindow& w) { return now - w.start >= NET_LAN_SOURCE_WINDOW || now < w.start; };
    SourceWindow* window = nullptr;
    SourceWindow* free = nullptr;
    for (SourceWindow& w : m_sources) {
        if (w.used && w.host == from.host) {
            window = &w;
            break;
        }
        // The first usable slot is only remembered. The search goes on, since the host may have
        // its own slot further along and must not get a second one.
        if (free == nullptr && (!w.used || expired(w)))
            free = &w;
    }
    if (window == nullptr) {
        if (free == nullptr) {
            if (!m_warnedSourcesFull) {
                ZEL_LOG_WARNING("NetLANLocator::ProcessDatagram: queries from more than %u addresses within a "
                                "second; the others are not answered",
                                NET_LAN_TRACKED_SOURCES);
                m_warnedSourcesFull = true;
            }
            return false;
        }
        *free = SourceWindow{from.host, now, 0, false, true};
        window = free;
    } else if (expired(*window)) {
        // Only the start and the count are reset. The warned flag stays, so a host is logged once
        // for as long as it keeps its slot.
        window->start = now;
        window->replies = 0;
    }
    if (window->replies >= NET_LAN_REPLIES_PER_SOURCE) {
        if (!window->warned) {
            char text[64];
            zelNet::AddressToDottedString(from, text, sizeof(text));
            ZEL_LOG_WARNING("NetLANLocator::ProcessDatagram: more than %u queries a second from %s; the rest are "
                            "not answered",
                            NET_LAN_REPLIES_PER_SOURCE, text);
            window->warned = true;
        }
        return false;
    }
    // Counted before the reply is sent, so a failed send uses up allowance too.
    ++window->replies;
    return true;
}

i32 NetLANLocator::ProcessDatagram(const u8* data, u32 length, const NetAddress& from)
{
    if (data == nullptr)
        return 0;
    i32 acted = 0;
    bool queryAnswered = false; // one reply per datagram, however many queries it holds
    bool haveArrival = false;
    float arrival = 0.0f;
    u32 p = 0;
    while (p < length) {
        const u32 left = length - p;
        // A query is the shortest message and consists of the header alone, so this check covers
        // the marker, kind and stamp reads below.
        if (left < NET_LAN_QUERY_SIZE)
            break;
        const u8* message = data + p;
        if (NetReadU32LE(message + NetLANWire::MARKER) != NET_LAN_MARKER) {
            // Without a marker the scan moves one byte on, so a message is found at any offset,
            // even behind foreign bytes.
            ++p;
            continue;
        }
        const u8 kind = message[NetLANWire::KIND];
        const float stamp = ReadF32LE(message + NetLANWire::TIME_STAMP);
        if (kind == NET_LAN_KIND_QUERY) {
            // A host does not answer its own broadcast.
            if (!queryAnswered && m_serverSocket != NET_INVALID_SOCKET && !SameStamp(stamp, m_lastQueryTime)) {
                // Set before the limit is checked, so a query that was refused is not tried again
                // through another one in the same datagram.
                queryAnswered = true;
                if (MayReplyTo(from) && SendReply(stamp, from))
                    ++acted;
            }
            p += NET_LAN_QUERY_SIZE;
        } else if (kind == NET_LAN_KIND_REPLY) {
            if (left < NET_LAN_REPLY_SIZE) {
                // Too short for a reply, but the remaining bytes may still hold a query, so only
                // one byte is skipped.
                ++p;
                continue;
            }
            // Only answers to this locator's latest query count.
            if (SameStamp(stamp, m_lastQueryTime)) {
                // The clock is read once, at the first matching reply, and all replies in the
                // datagram share that arrival time.
                if (!haveArrival) {
                    Timer::Update();
                    arrival = Timer::GetRunningRealTime();
                    haveArrival = true;
                }
                if (AppendReply(message, stamp, from, arrival))
                    ++acted;
            }
            p += NET_LAN_REPLY_SIZE;
        } else {
            ++p;
        }
    }
    return acted;
}

} // namespace zel
