/*
 * Lets transport tests run hosts over real loopback sockets in fake time. FakeClock supplies the
 * count that Timer reads, and ShimSocketLayer compares the same count with the release times of
 * held datagrams, so a delayed datagram stays put until a test advances the clock. HostPair
 * advances the time, then services the client and the server and gathers their events for
 * inspection. Below the host level, DatagramBuilder writes wire bytes by hand, RawSocket and
 * SendFromHost send them, and ParseDatagram and FindCommand read datagrams back. The count is
 * static, so a second FakeClock would reset the time of the first.
 */
#include "NetTestSupport.h"

#include <algorithm>
#include <cstring>

#include "kernel/Timer.h"
#include "net/NetPacket.h"

namespace zel::test {

// ---------------------------------------------------------------------------------------

u64 FakeClock::s_ms = 0;

// A count left by an earlier FakeClock is wiped before Timer gets the counter. startMs is set
// after that, so the count already stands there when Update runs.
FakeClock::FakeClock(u32 startMs)
{
    s_ms = 0;
    Timer::SetCounter(&FakeClock::Counter, 1000);
    s_ms = startMs;
    Timer::Update();
}

// Unhooks Counter from Timer but leaves s_ms alone, so ShimSocketLayer, which reads Counter
// directly, goes on seeing the last time.
FakeClock::~FakeClock()
{
    Timer::SetCounter(nullptr, 0);
}

// Moves only the count; Timer::Update is not called here, unlike in the constructor.
void FakeClock::Advance(u32 ms)
{
    s_ms += ms;
}

u64 FakeClock::Counter()
{
    return s_ms;
}

// ---------------------------------------------------------------------------------------

ShimSocketLayer::ShimSocketLayer()
{
    // The system layer is what the calls are forwarded to; the layer that was installed before is
    // kept apart, only to be put back by the destructor.
    m_system = zelNet::GetSystemSocketLayer();
    m_previous = zelNet::SetSocketLayer(this);
}

ShimSocketLayer::~ShimSocketLayer()
{
    // If the previous layer is this object itself, null is set instead, so that no pointer to a
    // destroyed shim stays installed. Datagrams still held at this point are discarded, not sent.
    zelNet::SetSocketLayer(m_previous == this ? nullptr : m_previous);
}

NetSocketHandle ShimSocketLayer::Open()
{
    return m_system->Open();
}

void ShimSocketLayer::Close(NetSocketHandle socket)
{
    // Held datagrams of the socket are thrown away, since ReleaseDue would otherwise send on a
    // closed handle. The send counter goes too, so a later socket that gets the same handle value
    // starts its dropEvery count from zero.
    m_held.erase(std::remove_if(m_held.begin(), m_held.end(), [&](const Held& h) { return h.socket == socket; }),
                 m_held.end());
    m_sentBySocket.erase(std::remove_if(m_sentBySocket.begin(), m_sentBySocket.end(),
                                        [&](const std::pair<NetSocketHandle, u32>& e) { return e.first == socket; }),
                         m_sentBySocket.end());
    m_system->Close(socket);
}

bool ShimSocketLayer::Bind(NetSocketHandle socket, const NetAddress* address, i32 receiveBufferSize,
                           i32 sendBufferSize)
{
    return m_system->Bind(socket, address, receiveBufferSize, sendBufferSize);
}

// Joins the buffers into one datagram, then applies the policy in the order tap, drop, filter,
// delay. The full length is returned whether the datagram was sent, held or dropped, so the sender
// cannot notice a loss.
i32 ShimSocketLayer::Send(NetSocketHandle socket, const NetAddress& address, const NetBuffer* buffers,
                          u32 bufferCount)
{
    // Older datagrams that are due leave first, so this one does not overtake them by accident.
    ReleaseDue();
    std::vector<u8> bytes;
    for (u32 i = 0; i < bufferCount; ++i) {
        const u8* p = static_cast<const u8*>(buffers[i].data);
        bytes.insert(bytes.end(), p, p + buffers[i].length);
    }
    ++sentCount;
    if (tap)
        tap(socket, address, bytes);
    const i32 length = static_cast<i32>(bytes.size());
    // Looks up the count of this socket, adding an entry at its first send. Counting per socket
    // keeps one sender's traffic from shifting which datagrams of another are lost.
    auto counter = std::find_if(m_sentBySocket.begin(), m_sentBySocket.end(),
                                [&](const std::pair<NetSocketHandle, u32>& e) { return e.first == socket; });
    if (counter == m_sentBySocket.end()) {
        m_sentBySocket.emplace_back(socket, 0);
        counter = m_sentBySocket.end() - 1;
    }
    const u32 ordinal = ++counter->second;
    // With dropEvery 3 the socket loses its datagrams 3, 6, 9 and so on; dropped ones count as
    // well. The filter is not asked about a datagram that dropEvery already took.
    if ((dropEvery != 0 && ordinal % dropEvery == 0) || (filter && !filter(socket, address, bytes))) {
        ++droppedCount;
        return length;
    }
    const u32 copies = duplicate ? 2 : 1;
    for (u32 c = 0; c < copies; ++c) {
        // Both copies of a duplicated datagram get the same release time, because neither the
        // clock nor sentCount changes within the loop.
        u64 release = FakeClock::Counter() + delayMs;
        // Odd sends, counted over all sockets, wait longer. With delayMs 0 and reorderMs 20 at
        // time 1000, the first datagram is held until 1020 while the second leaves at once and
        // overtakes it.
        if (reorderMs != 0 && (sentCount % 2) == 1)
            release += reorderMs;
        if (release <= FakeClock::Counter()) {
            NetBuffer one{static_cast<u32>(bytes.size()), bytes.data()};
            m_system->Send(socket, address, &one, 1);
        } else {
            m_held.push_back(Held{socket, address, bytes, release});
        }
    }
    return length;
}

// Sends straight through the system layer, so a held datagram does not meet the drop, filter or
// delay policy a second time.
void ShimSocketLayer::ReleaseDue()
{
    const u64 now = FakeClock::Counter();
    // In order of release time, then of sending.
    std::stable_sort(m_held.begin(), m_held.end(),
                     [](const Held& a, const Held& b) { return a.releaseAt < b.releaseAt; });
    // After the sort the due datagrams form a prefix: send until the first one that is not due,
    // then erase that prefix in one go.
    size_t i = 0;
    while (i < m_held.size() && m_held[i].releaseAt <= now) {
        NetBuffer one{static_cast<u32>(m_held[i].bytes.size()), m_held[i].bytes.data()};
        m_system->Send(m_held[i].socket, m_held[i].to, &one, 1);
        ++i;
    }
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(i));
}

// Ignores the release times and sends in the order the list has now, without sorting it first.
void ShimSocketLayer::ReleaseAll()
{
    for (Held& h : m_held) {
        NetBuffer one{static_cast<u32>(h.bytes.size()), h.bytes.data()};
        m_system->Send(h.socket, h.to, &one, 1);
    }
    m_held.clear();
}

i32 ShimSocketLayer::Receive(NetSocketHandle socket, NetAddress* address, NetBuffer* buffers, u32 bufferCount)
{
    // Releases due datagrams of every socket, not just this one, so a polling receiver gets what
    // its peer sent earlier even if the peer makes no further call.
    ReleaseDue();
    return m_system->Receive(socket, address, buffers, bufferCount);
}

i32 ShimSocketLayer::Wait(NetSocketHandle socket, u32& condition, u32 timeoutMs)
{
    // Never sleeps: the tests' time is the fake clock.
    ReleaseDue();
    return m_system->Wait(socket, condition, 0);
}

bool ShimSocketLayer::GetLocalAddress(NetSocketHandle socket, NetAddress& address)
{
    return m_system->GetLocalAddress(socket, address);
}

// ---------------------------------------------------------------------------------------

NetAddress Loopback(u16 port)
{
    NetAddress a;
    a.host = NET_HOST_LOOPBACK;
    a.port = port;
    return a;
}

void ServiceAll(NetHost& host, NetEventList& events)
{
    // Stops at the first result of zero or less, so a failure ends it too. The limit of 64 rounds
    // keeps a host that goes on reporting events from hanging the test.
    for (int i = 0; i < 64; ++i) {
        if (host.Service(events, 0) <= 0)
            break;
    }
}

bool CreateLoopbackHost(NetHost& host, u32 peerCount)
{
    // Port 0 lets the system pick a free port; AddressOf tells which one it was.
    const NetAddress bind = Loopback(0);
    return host.Create(&bind, peerCount);
}

NetAddress AddressOf(const NetHost& host)
{
    NetAddress a;
    zelNet::SocketGetAddress(host.socket, a);
    return a;
}

// The clock member is declared before the hosts, so fake time is already in force when they are
// created.
HostPair::HostPair()
{
    zelNet::Startup();
    CreateLoopbackHost(server, 8);
    CreateLoopbackHost(client, 1);
}

HostPair::~HostPair()
{
    // Events point at peers and packets, so they are dropped while the hosts still exist.
    serverEvents.clear();
    clientEvents.clear();
    client.Destroy();
    server.Destroy();
    zelNet::Cleanup();
}

// The client goes first, so what it sends can reach the server within the same step, while the
// server's answer is read by the client one step later.
void HostPair::Pump(u32 steps, u32 stepMs)
{
    for (u32 i = 0; i < steps; ++i) {
        clock.Advance(stepMs);
        ServiceAll(client, clientEvents);
        ServiceAll(server, serverEvents);
    }
}

// Tests the predicate before each step and once more after the last, so a condition that already
// holds costs no fake time.
bool HostPair::PumpUntil(const std::function<bool()>& done, u32 maxSteps, u32 stepMs)
{
    for (u32 i = 0; i < maxSteps; ++i) {
        if (done())
            return true;
        Pump(1, stepMs);
    }
    return done();
}

bool HostPair::Connect(u32 maxSteps)
{
    clientPeer = client.Connect(AddressOf(server));
    if (clientPeer == nullptr)
        return false;
    // Exactly one connect event is wanted on each side. The lists are not cleared here, so events
    // left from before count as well.
    const bool ok = PumpUntil(
        [&] { return Count(clientEvents, NET_EVENT_CONNECT) == 1 && Count(serverEvents, NET_EVENT_CONNECT) == 1; },
        maxSteps);
    // Runs even when the wait failed, so serverPeer may be set although the result is false.
    for (const NetEvent& e : serverEvents) {
        if (e.type == NET_EVENT_CONNECT)
            serverPeer = e.peer;
    }
    return ok;
}

u32 HostPair::Count(const NetEventList& events, u32 type) const
{
    return static_cast<u32>(std::count_if(events.begin(), events.end(), [&](const NetEvent& e) { return e.type == type; }));
}

// Copies the payloads, so the result stays valid after the events are cleared.
std::vector<std::vector<u8>> HostPair::Received(const NetEventList& events, u8 channelID) const
{
    std::vector<std::vector<u8>> out;
    for (const NetEvent& e : events) {
        if (e.type == NET_EVENT_RECEIVE && e.channelID == channelID && e.packet != nullptr)
            out.emplace_back(e.packet->data, e.packet->data + e.packet->length);
    }
    return out;
}

// ---------------------------------------------------------------------------------------

RawSocket::RawSocket()
{
    handle = zelNet::SocketCreate();
    const NetAddress bind = Loopback(0);
    zelNet::SocketBind(handle, &bind, 65536, 65536);
}

RawSocket::~RawSocket()
{
    zelNet::SocketClose(handle);
}

bool RawSocket::SendTo(const NetAddress& to, const std::vector<u8>& bytes)
{
    NetBuffer one{static_cast<u32>(bytes.size()), const_cast<u8*>(bytes.data())};
    return zelNet::SocketSend(handle, to, &one, 1) == static_cast<i32>(bytes.size());
}

std::vector<u8> RawSocket::Receive()
{
    std::vector<u8> buffer(NET_RECEIVE_BUFFER_SIZE);
    NetBuffer one{static_cast<u32>(buffer.size()), buffer.data()};
    NetAddress from;
    const i32 n = zelNet::SocketReceive(handle, &from, &one, 1);
    // Cuts the buffer to what arrived. Nothing waiting, an error and a datagram of zero bytes all
    // give an empty vector.
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

NetAddress RawSocket::Address() const
{
    NetAddress a;
    zelNet::SocketGetAddress(handle, a);
    return a;
}

// Bytes 01 02 03 04 give 0x01020304. The caller must make sure that offset + 3 lies within the
// vector.
u32 ReadU32BE(const std::vector<u8>& bytes, u32 offset)
{
    return (static_cast<u32>(bytes[offset]) << 24) | (static_cast<u32>(bytes[offset + 1]) << 16) |
           (static_cast<u32>(bytes[offset + 2]) << 8) | bytes[offset + 3];
}

u16 ReadU16BE(const std::vector<u8>& bytes, u32 offset)
{
    return static_cast<u16>((bytes[offset] << 8) | bytes[offset + 1]);
}

// Walks the commands after the datagram header; fewer trailing bytes than a command header are
// ignored.
std::vector<ParsedCommand> ParseDatagram(const std::vector<u8>& bytes)
{
    std::vector<ParsedCommand> out;
    u32 position = NET_HEADER_SIZE;
    const u32 end = static_cast<u32>(bytes.size());
    while (position + NET_COMMAND_HEADER_SIZE <= end) {
        ParsedCommand c;
        c.byte0 = bytes[position];
        c.type = c.byte0 & NET_CMD_TYPE_MASK;
        // The type is checked before it indexes NET_COMMAND_SIZES, and the fixed part must fit
        // before its fields are read.
        if (c.type == 0 || c.type >= NET_CMD_COUNT || position + NET_COMMAND_SIZES[c.type] > end)
            break;
        c.channelID = bytes[position + 1];
        c.reliableSequenceNumber = ReadU16BE(bytes, position + 2);
        c.offset = position;
        // Only these types carry a length field, right after the four header bytes; the others
        // keep dataLength 0.
        if (c.type >= NET_CMD_SEND_RELIABLE && c.type <= NET_CMD_SEND_FRAGMENT)
            c.dataLength = ReadU16BE(bytes, position + 4);
        position += NET_COMMAND_SIZES[c.type] + c.dataLength;
        // A command that declares more data than is left, say 10 bytes with 6 remaining, is not
        // reported and ends the walk.
        if (position > end)
            break;
        out.push_back(c);
    }
    return out;
}

std::vector<u8> FindCommand(const std::vector<std::vector<u8>>& datagrams, u8 type)
{
    for (const auto& datagram : datagrams) {
        // The size is tested first, since the flags are read from the second byte. Compressed or
        // encrypted contents cannot be parsed as plain commands.
        if (datagram.size() < NET_HEADER_SIZE ||
            (datagram[1] & (NET_HEADER_FLAG_COMPRESSED | NET_HEADER_FLAG_ENCRYPTED)) != 0)
            continue;
        for (const ParsedCommand& c : ParseDatagram(datagram)) {
            if (c.type == type)
                return std::vector<u8>(datagram.begin() + c.offset,
                                       datagram.begin() + c.offset + NET_COMMAND_SIZES[type]);
        }
    }
    return {};
}

// On success the packet is left to the peer; on refusal the reference is released here. The length
// is passed as u16, so bytes must not exceed 65535.
bool SendBytes(NetPeer* peer, u8 channelID, const std::vector<u8>& bytes, u8 flags)
{
    NetPacket* packet = NetPacket::Create(bytes.data(), static_cast<u16>(bytes.size()), flags);
    if (packet == nullptr)
        return false;
    if (peer->Send(channelID, packet))
        return true;
    packet->Release();
    return false;
}

bool SendFromHost(NetHost& host, const NetAddress& to, const std::vector<u8>& bytes)
{
    NetBuffer one{static_cast<u32>(bytes.size()), const_cast<u8*>(bytes.data())};
    return zelNet::SocketSend(host.socket, to, &one, 1) == static_cast<i32>(bytes.size());
}

// ---------------------------------------------------------------------------------------

DatagramBuilder::DatagramBuilder(u8 peerID, u16 session, u32 sentTime)
{
    U8(peerID);
    // The flags byte: zero marks the datagram as neither compressed nor encrypted, which
    // FindCommand relies on.
    U8(0);
    U32(sentTime);
    // The session goes low byte first, unlike U16: 0x1234 is written as 34 12. This ends the
    // header, 8 bytes in all.
    bytes.push_back(static_cast<u8>(session));
    bytes.push_back(static_cast<u8>(session >> 8));
}

// The argument must not be the builder's own bytes, as a vector cannot insert a range of itself.
DatagramBuilder& DatagramBuilder::Raw(const std::vector<u8>& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

DatagramBuilder& DatagramBuilder::Header(u8 command, u8 channelID, u16 reliableSequenceNumber)
{
    return U8(command).U8(channelID).U16(reliableSequenceNumber);
}

DatagramBuilder& DatagramBuilder::U8(u8 v)
{
    bytes.push_back(v);
    return *this;
}

DatagramBuilder& DatagramBuilder::U16(u16 v)
{
    bytes.push_back(static_cast<u8>(v >> 8));
    bytes.push_back(static_cast<u8>(v));
    return *this;
}

// Highest byte first, the order ReadU32BE expects: 0x01020304 becomes 01 02 03 04.
DatagramBuilder& DatagramBuilder::U32(u32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<u8>(v >> shift));
    return *this;
}

DatagramBuilder& DatagramBuilder::Zeros(u32 count)
{
    bytes.insert(bytes.end(), count, 0);
    return *this;
}

DatagramBuilder& DatagramBuilder::Reliable(u8 channelID, u16 sequence, const std::vector<u8>& data)
{
    Header(NET_CMD_BYTE_SEND_RELIABLE, channelID, sequence).U16(static_cast<u16>(data.size()));
    return Raw(data);
}

// The wire order differs from the parameter order: start is written last, after offset. A
// declaredLength of zero or more replaces the true size in the length field while data is still
// appended whole, which makes mismatched datagrams possible; the default of -1 declares the true
// size.
DatagramBuilder& DatagramBuilder::Fragment(u8 channelID, u16 sequence, u16 start, u32 count, u32 number, u32 total,
                                           u32 offset, const std::vector<u8>& data, i32 declaredLength)
{
    Header(NET_CMD_BYTE_SEND_FRAGMENT, channelID, sequence)
        .U16(static_cast<u16>(declaredLength >= 0 ? declaredLength : static_cast<i32>(data.size())))
        .U32(count)
        .U32(number)
        .U32(total)
        .U32(offset)
        .U16(start);
    return Raw(data);
}

// Writes a connect command of 32 bytes with sequence number 1 on the control channel. Here the
// session goes high byte first, unlike in the datagram header.
DatagramBuilder& DatagramBuilder::Connect(u8 peerID, u16 session, u8 channels)
{
    Header(NET_CMD_BYTE_CONNECT, NET_CONTROL_CHANNEL, 1)
        .U8(peerID)
        .U16(NET_DEFAULT_MTU)
        .U16(4096)
        .U8(channels)
        .U32(NET_DEFAULT_BANDWIDTH)
        .U32(NET_DEFAULT_BANDWIDTH)
        .U32(NET_DEFAULT_THROTTLE_INTERVAL)
        .U32(NET_DEFAULT_THROTTLE_ACCELERATION)
        .U32(NET_DEFAULT_THROTTLE_DECELERATION)
        .U16(session);
    return *this;
}

} // namespace zel::test
