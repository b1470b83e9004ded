// The transport's start and end and its UDP socket operations (zelNet), over a thin
// socket layer. The system layer uses BSD sockets (non-blocking, gather sends and
// receives with sendmsg and recvmsg, batches of datagrams with sendmmsg and recvmmsg,
// poll for waiting, getaddrinfo and getnameinfo for names); tests swap in their own
// layer with zelNet::SetSocketLayer to drop, delay, duplicate or reorder datagrams.
//
//     zelNet::Startup();                       // once, before the first host
//     ... hosts and LAN locators ...
//     zelNet::Cleanup();                       // once, after the last is destroyed
//
// No operation logs; failures are results.
#pragma once

#include "kernel/Types.h"
#include "net/NetAddress.h"

namespace zel {

using NetSocketHandle = i32;
constexpr NetSocketHandle NET_INVALID_SOCKET = -1;

// One entry of a gather list.
struct NetBuffer {
    u32 length = 0;
    void* data = nullptr;
};

// One datagram of a batch: where it goes and its bytes, in one piece.
struct NetDatagram {
    NetAddress address;
    const void* data = nullptr;
    u32 length = 0;
};

// The most datagrams one batch send hands to the system at once.
constexpr u32 NET_SEND_BATCH = 16;

// A buffer of a batch receive and what it got: the datagram's length and sender.
struct NetReceivedDatagram {
    u8* data = nullptr;
    u32 capacity = 0;
    u32 length = 0;
    NetAddress address;
};

// The most datagrams one batch receive takes from the system at once.
constexpr u32 NET_RECEIVE_BATCH = 16;

// Bits of the wait condition.
enum NetSocketWait : u32 {
    NET_SOCKET_WAIT_NONE = 0,
    NET_SOCKET_WAIT_SEND = 1,    // writable
    NET_SOCKET_WAIT_RECEIVE = 2, // readable
};

// The socket calls under zelNet. Results as the zelNet functions below describe them.
class INetSocketLayer {
public:
    virtual ~INetSocketLayer() = default;
    // A new IPv4 UDP socket, or NET_INVALID_SOCKET.
    virtual NetSocketHandle Open() = 0;
    virtual void Close(NetSocketHandle socket) = 0;
    virtual bool Bind(NetSocketHandle socket, const NetAddress* address, i32 receiveBufferSize,
                      i32 sendBufferSize) = 0;
    virtual i32 Send(NetSocketHandle socket, const NetAddress& address, const NetBuffer* buffers,
                     u32 bufferCount) = 0;
    // Sends the datagrams in order; results[i] is what Send returns for datagram i. A
    // layer without a batch call of its own sends them one by one through Send.
    virtual void SendBatch(NetSocketHandle socket, const NetDatagram* datagrams, u32 count, i32* results);
    virtual i32 Receive(NetSocketHandle socket, NetAddress* address, NetBuffer* buffers, u32 bufferCount) = 0;
    // Receives up to count waiting datagrams into the buffers, in order: how many, or -1
    // when the first receive failed. A layer without a batch call of its own receives
    // them one by one through Receive.
    virtual i32 ReceiveBatch(NetSocketHandle socket, NetReceivedDatagram* datagrams, u32 count);
    virtual i32 Wait(NetSocketHandle socket, u32& condition, u32 timeoutMs) = 0;
    // The address the socket is bound to.
    virtual bool GetLocalAddress(NetSocketHandle socket, NetAddress& address) = 0;
};

namespace zelNet {

// Counts the users of the transport; the first creates the command-record pools.
bool Startup();
// The last matching call frees the pools.
void Cleanup();
// The process-wide count of Startup calls not yet matched.
i32 GetStartupCount();

// The layer in use, and the layer over the system's sockets.
INetSocketLayer* GetSocketLayer();
INetSocketLayer* GetSystemSocketLayer();
// Replaces the layer (null restores the system layer); returns the previous one.
INetSocketLayer* SetSocketLayer(INetSocketLayer* layer);

// A new UDP socket, or NET_INVALID_SOCKET.
NetSocketHandle SocketCreate();
// Closes the socket and sets it to NET_INVALID_SOCKET.
void SocketClose(NetSocketHandle& socket);
// Makes the socket non-blocking with broadcast allowed and the given buffer sizes and
// binds it to the address (any address and port when null). On failure the socket is
// closed and set to NET_INVALID_SOCKET.
bool SocketBind(NetSocketHandle& socket, const NetAddress* address, i32 receiveBufferSize, i32 sendBufferSize);
// One gather send of all buffers: the bytes sent, 0 when the call would block, -1 on
// any other error.
i32 SocketSend(NetSocketHandle socket, const NetAddress& address, const NetBuffer* buffers, u32 bufferCount);
// Sends the datagrams in order, as many system calls as it takes (one for up to
// NET_SEND_BATCH on the system layer); results[i] as SocketSend returns for datagram i.
// After the first error (-1) the rest are not sent and get -1 too.
void SocketSendBatch(NetSocketHandle socket, const NetDatagram* datagrams, u32 count, i32* results);
// One datagram into the buffers: its byte count with the sender in *address; 0 when
// nothing is waiting or the system reported a refused or reset connection; -1 on other
// errors. A datagram larger than the buffers is dropped and the next one read.
i32 SocketReceive(NetSocketHandle socket, NetAddress* address, NetBuffer* buffers, u32 bufferCount);
// Up to count waiting datagrams, as SocketReceive reads each (one system call for up to
// NET_RECEIVE_BATCH on the system layer): how many were read, 0 when none was waiting,
// -1 when receiving failed.
i32 SocketReceiveBatch(NetSocketHandle socket, NetReceivedDatagram* datagrams, u32 count);
// Waits up to timeoutMs for the conditions asked (NetSocketWait bits); the condition
// becomes the bits that are ready (0 when the time ran out). -1 when waiting failed.
i32 SocketWait(NetSocketHandle socket, u32& condition, u32 timeoutMs);
bool SocketGetAddress(NetSocketHandle socket, NetAddress& address);

// The host name of the address, or its dotted form when it has none; false when neither
// is available. The reverse look-up may block.
bool AddressToString(const NetAddress& address, char* text, u32 textSize);
// The dotted form only, never blocking.
bool AddressToDottedString(const NetAddress& address, char* text, u32 textSize);
// The first IPv4 address of a host name or dotted text, in network order.
bool ResolveHost(const char* name, u32& host);

} // namespace zelNet

// Reads bytes out of a gather list, buffer after buffer.
struct NetGatherReader {
    i32 bufferIndex = 0;
    i32 offset = 0;
    i32 bufferCount = 0;
    const NetBuffer* buffers = nullptr;

    // Copies count bytes onward; true when the request ended inside (or exactly at the
    // end of) a buffer, false when the buffers ran out first (the bytes found are copied).
    bool Read(char* out, i32 count);
};

} // namespace zel
