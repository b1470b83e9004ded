/*
 * Carries the transport's datagrams over IPv4 UDP sockets, behind a replaceable layer object. The
 * Socket functions of zelNet forward to the current layer, which is the system's unless
 * SetSocketLayer installs another; a layer without batch calls of its own inherits loops over Send
 * and Receive. Bind makes a system socket non-blocking, so a send or receive that would block
 * returns 0, and the waiting is left to Wait. Startup and Cleanup count their callers, so that the
 * pools are prepared by the first and released by the last. The rest converts addresses to and
 * from text and reads bytes out of scattered buffers.
 */
#include "net/NetSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "kernel/Memory.h"
#include "net/NetPacket.h"
#include "net/NetPools.h"

namespace zel {

namespace {

// The host is kept in network byte order throughout and is copied as it is; only the port is
// swapped. Port 80 becomes the bytes 00 50.
void ToSockAddr(const NetAddress& address, sockaddr_in& out)
{
    std::memset(&out, 0, sizeof(out));
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = address.host;
    out.sin_port = htons(address.port);
}

// The system's sockets.
class SystemSocketLayer final : public INetSocketLayer {
public:
    NetSocketHandle Open() override
    {
        // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started through
        // exec.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        return fd < 0 ? NET_INVALID_SOCKET : fd;
    }

    void Close(NetSocketHandle socket) override
    {
        if (socket >= 0)
            ::close(socket);
    }

    bool Bind(NetSocketHandle socket, const NetAddress* address, i32 receiveBufferSize, i32 sendBufferSize) override
    {
        if (socket < 0)
            return false;
        // Non-blocking mode is set here and not in Open, so Send and Receive may block on a socket
        // that has not been through Bind.
        const int flags = ::fcntl(socket, F_GETFL, 0);
        if (flags >= 0)
            ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
        // The results of the options are not checked: the system may cap the sizes.
        int value = receiveBufferSize;
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &value, sizeof(value));
        value = sendBufferSize;
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &value, sizeof(value));
        value = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof(value));
        sockaddr_in sin;
        // A null address binds to the host and port of a default NetAddress.
        ToSockAddr(address ? *address : NetAddress{}, sin);
        return ::bind(socket, reinterpret_cast<const sockaddr*>(&sin), sizeof(sin)) == 0;
    }

    i32 Send(NetSocketHandle socket, const NetAddress& address, const NetBuffer* buffers, u32 bufferCount) override
    {
        // The iovec array below has a fixed size, so a longer list of pieces is refused before
        // anything is written to it.
        if (socket < 0 || bufferCount > IOV_MAX_ENTRIES)
            return -1;
        sockaddr_in sin;
        ToSockAddr(address, sin);
        iovec iov[IOV_MAX_ENTRIES];
        for (u32 i = 0; i < bufferCount; ++i) {
            iov[i].iov_base = buffers[i].data;
            iov[i].iov_len = buffers[i].length;
        }
        msghdr msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.msg_name = &sin;
        msg.msg_namelen = sizeof(sin);
        msg.msg_iov = iov;
        msg.msg_iovlen = bufferCount;
        const ssize_t sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (sent < 0) {
            // A full send buffer or an interrupting signal loses this datagram but not the socket,
            // so it is reported as 0 bytes sent. A result of -1 is kept for real errors.
            if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR)
                return 0;
            return -1;
        }
        return static_cast<i32>(sent);
    }

    // Each datagram gets its own result: the bytes sent, 0 when it was lost to a full buffer or a
    // signal, or -1 after a real error.
    void SendBatch(NetSocketHandle socket, const NetDatagram* datagrams, u32 count, i32* results) override
    {
        // One system call for the batch: on a busy host the calls cost more than the
        // datagrams' own way through the stack.
        sockaddr_in sin[NET_SEND_BATCH];
        iovec iov[NET_SEND_BATCH];
        mmsghdr msgs[NET_SEND_BATCH];
        u32 done = 0;
        while (done < count) {
            // Takes at most one array's worth per pass. If NET_SEND_BATCH were 4, ten datagrams
            // would go out as 4, 4 and 2.
            const u32 n = count - done < NET_SEND_BATCH ? count - done : NET_SEND_BATCH;
            for (u32 i = 0; i < n; ++i) {
                const NetDatagram& d = datagrams[done + i];
                ToSockAddr(d.address, sin[i]);
                iov[i].iov_base = const_cast<void*>(d.data);
                iov[i].iov_len = d.length;
                std::memset(&msgs[i], 0, sizeof(msgs[i]));
                msgs[i].msg_hdr.msg_name = &sin[i];
                msgs[i].msg_hdr.msg_namelen = sizeof(sin[i]);
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            // sendmmsg may send fewer than n, and it returns an error only when the first one
            // fails. After a short send the loop therefore starts again at the first unsent
            // datagram, whose own error then shows. An invalid handle gives -1 without a call and
            // leaves errno stale, which is why the test further down looks at the handle too.
            const int sent = socket < 0 ? -1 : ::sendmmsg(socket, msgs, n, MSG_NOSIGNAL);
            if (sent > 0) {
                for (int i = 0; i < sent; ++i)
                    results[done + static_cast<u32>(i)] = static_cast<i32>(msgs[i].msg_len);
                done += static_cast<u32>(sent);
                continue;
            }
            // The first datagram failed: as Send, a full buffer loses it and the rest go on.
            if (sent < 0 && socket >= 0 && (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR)) {
                results[done++] = 0;
                continue;
            }
            // Other failures end the batch: the datagrams left over get -1 without being tried,
            // and done reaches count, which also ends the outer loop.
            for (; done < count; ++done)
                results[done] = -1;
        }
    }

    // Scatters one datagram over the buffers and returns its length, 0 when there is nothing to
    // read, or -1 on an error. The address is optional and is written only when a datagram was
    // accepted.
    i32 Receive(NetSocketHandle socket, NetAddress* address, NetBuffer* buffers, u32 bufferCount) override
    {
        if (socket < 0 || bufferCount > IOV_MAX_ENTRIES)
            return -1;
        sockaddr_in sin;
        std::memset(&sin, 0, sizeof(sin));
        iovec iov[IOV_MAX_ENTRIES];
        for (u32 i = 0; i < bufferCount; ++i) {
            iov[i].iov_base = buffers[i].data;
            iov[i].iov_len = buffers[i].length;
        }
        msghdr msg;
        ssize_t received = 0;
        for (;;) {
            // The header is filled in again for each attempt because recvmsg writes the name
            // length and the flags back into it, and those of a dropped datagram must not carry
            // over.
            std::memset(&msg, 0, sizeof(msg));
            msg.msg_name = &sin;
            msg.msg_namelen = sizeof(sin);
            msg.msg_iov = iov;
            msg.msg_iovlen = bufferCount;
            received = ::recvmsg(socket, &msg, 0);
            if (received < 0) {
                // A port-unreachable report from an earlier send reads as nothing received.
                if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED ||
                    errno == ECONNRESET)
                    return 0;
                return -1;
            }
            // A datagram larger than the buffers is nobody's: dropped, and the next one
            // read, so that anyone's oversized datagrams cannot stop the reading.
            if ((msg.msg_flags & MSG_TRUNC) == 0)
                break;
        }
        // Reverses ToSockAddr: the host stays in network order and the port returns to host order,
        // so the address can be passed straight back to Send for a reply.
        if (address != nullptr) {
            address->host = sin.sin_addr.s_addr;
            address->port = ntohs(sin.sin_port);
        }
        return static_cast<i32>(received);
    }

    // Returns how many datagrams were kept; they fill the front of the array without gaps. 0 means
    // nothing was waiting and -1 an error.
    i32 ReceiveBatch(NetSocketHandle socket, NetReceivedDatagram* datagrams, u32 count) override
    {
        if (socket < 0)
            return -1;
        // Larger requests are cut to the size of the arrays below, so a full result does not mean
        // that the queue is empty.
        if (count > NET_RECEIVE_BATCH)
            count = NET_RECEIVE_BATCH;
        sockaddr_in sin[NET_RECEIVE_BATCH];
        iovec iov[NET_RECEIVE_BATCH];
        mmsghdr msgs[NET_RECEIVE_BATCH];
        for (;;) {
            // All headers are rebuilt on every pass, since recvmmsg overwrites their name lengths
            // and flags.
            for (u32 i = 0; i < count; ++i) {
                std::memset(&sin[i], 0, sizeof(sin[i]));
                iov[i].iov_base = datagrams[i].data;
                iov[i].iov_len = datagrams[i].capacity;
                std::memset(&msgs[i], 0, sizeof(msgs[i]));
                msgs[i].msg_hdr.msg_name = &sin[i];
                msgs[i].msg_hdr.msg_namelen = sizeof(sin[i]);
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            // MSG_DONTWAIT makes the call return with whatever is queued, even if the socket
            // itself is a blocking one.
            const int received = ::recvmmsg(socket, msgs, count, MSG_DONTWAIT, nullptr);
            if (received < 0) {
                // As Receive: a port-unreachable report reads as nothing received.
                if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED ||
                    errno == ECONNRESET)
                    return 0;
                return -1;
            }
            // Datagrams larger than their buffers are nobody's: dropped, the rest kept in
            // order. When all were, the next ones are read.
            u32 kept = 0;
            for (int i = 0; i < received; ++i) {
                if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0)
                    continue;
                NetReceivedDatagram& d = datagrams[kept];
                // Moves the bytes, not the pointers, so each record keeps its own buffer. With
                // three datagrams of which the second is too large, record 0 stays, the third is
                // copied into record 1 and the result is 2. A record's buffer must therefore hold
                // what a later record's buffer can receive.
                if (static_cast<u32>(i) != kept)
                    std::memcpy(d.data, datagrams[i].data, msgs[i].msg_len);
                d.length = msgs[i].msg_len;
                d.address.host = sin[i].sin_addr.s_addr;
                d.address.port = ntohs(sin[i].sin_port);
                ++kept;
            }
            // A count of 0 makes received 0; without that half of the test the loop would never
            // end.
            if (kept > 0 || received == 0)
                return static_cast<i32>(kept);
        }
    }

    // The condition is both question and answer: it brings in the events to wait for and takes out
    // those that are ready. A timeout or a signal returns 0 with no event set. When poll itself
    // fails the result is -1 and the condition is unchanged.
    i32 Wait(NetSocketHandle socket, u32& condition, u32 timeoutMs) override
    {
        pollfd pfd;
        pfd.fd = socket;
        pfd.events = 0;
        pfd.revents = 0;
        if (condition & NET_SOCKET_WAIT_SEND)
            pfd.events |= POLLOUT;
        if (condition & NET_SOCKET_WAIT_RECEIVE)
            pfd.events |= POLLIN;
        // poll takes a signed count and treats a negative one as no limit. 0xFFFFFFFF would turn
        // into -1, so it is capped and waits almost 25 days instead of for ever.
        const int timeout = timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
        const int result = ::poll(&pfd, 1, timeout);
        if (result < 0) {
            if (errno == EINTR) {
                condition = NET_SOCKET_WAIT_NONE;
                return 0;
            }
            return -1;
        }
        // The request has been copied into pfd by now, so the flags can be cleared and rebuilt
        // from what poll reports.
        condition = NET_SOCKET_WAIT_NONE;
        if (result == 0)
            return 0;
        if (pfd.revents & POLLOUT)
            condition |= NET_SOCKET_WAIT_SEND;
        // An error or hang-up also wakes the reader, who then gets the error.
        if (pfd.revents & (POLLIN | POLLERR | POLLHUP))
            condition |= NET_SOCKET_WAIT_RECEIVE;
        return 0;
    }

    // After a bind to port 0 this is how the caller learns which port the system picked.
    bool GetLocalAddress(NetSocketHandle socket, NetAddress& address) override
    {
        sockaddr_in sin;
        socklen_t length = sizeof(sin);
        std::memset(&sin, 0, sizeof(sin));
        if (::getsockname(socket, reinterpret_cast<sockaddr*>(&sin), &length) != 0)
            return false;
        address.host = sin.sin_addr.s_addr;
        address.port = ntohs(sin.sin_port);
        return true;
    }

private:
    // Size of the arrays on the stack in Send and Receive, and so the largest number of pieces for
    // one datagram.
    static constexpr u32 IOV_MAX_ENTRIES = 128;
};

SystemSocketLayer g_systemLayer;
// Never null: SetSocketLayer replaces a null by the system layer, so the forwarding functions call
// through it without a check.
INetSocketLayer* g_layer = &g_systemLayer;
i32 g_startupCount = 0;

} // namespace

// Batch sending for layers that only provide Send. A result of 0 does not stop the batch, but a
// negative one does.
void INetSocketLayer::SendBatch(NetSocketHandle socket, const NetDatagram* datagrams, u32 count, i32* results)
{
    for (u32 i = 0; i < count; ++i) {
        NetBuffer buffer;
        buffer.data = const_cast<void*>(datagrams[i].data);
        buffer.length = datagrams[i].length;
        results[i] = Send(socket, datagrams[i].address, &buffer, 1);
        if (results[i] < 0) {
            // Shares i with the outer loop on purpose: once the rest is marked as failed, i has
            // reached count and the outer loop ends too.
            for (++i; i < count; ++i)
                results[i] = -1;
        }
    }
}

// Batch receiving for layers that only provide Receive: it reads one datagram at a time until the
// array is full or a length of 0 comes back.
i32 INetSocketLayer::ReceiveBatch(NetSocketHandle socket, NetReceivedDatagram* datagrams, u32 count)
{
    i32 received = 0;
    while (static_cast<u32>(received) < count) {
        NetReceivedDatagram& d = datagrams[received];
        NetBuffer buffer;
        buffer.data = d.data;
        buffer.length = d.capacity;
        const i32 length = Receive(socket, &d.address, &buffer, 1);
        // An error after some datagrams is held back so that those are not lost; if it persists,
        // the next call meets it first and returns -1.
        if (length < 0)
            return received > 0 ? received : -1;
        if (length == 0)
            break;
        d.length = static_cast<u32>(length);
        ++received;
    }
    return received;
}

namespace zelNet {

bool Startup()
{
    // The count rises on every call, but only the call that finds it at 0 goes on to prepare the
    // pools. Each Startup needs its own Cleanup.
    if (g_startupCount++ > 0)
        return true;
    MemoryTagScope scope("Net");
    NetAcknowledgementPool().Prepare();
    NetIncomingCommandPool().Prepare();
    NetOutgoingCommandPool().Prepare();
    return true;
}

void Cleanup()
{
    if (--g_startupCount > 0)
        return;
    // A Cleanup without a Startup takes the count to -1. Setting it back to 0 makes the next
    // Startup prepare the pools again instead of starting from a negative count.
    g_startupCount = 0;
    NetAcknowledgementPool().ReleaseBlocks();
    NetIncomingCommandPool().ReleaseBlocks();
    NetOutgoingCommandPool().ReleaseBlocks();
    NetPacket::ReleaseCache();
}

i32 GetStartupCount()
{
    return g_startupCount;
}

INetSocketLayer* GetSocketLayer()
{
    return g_layer;
}

INetSocketLayer* GetSystemSocketLayer()
{
    return &g_systemLayer;
}

// Returns the layer in use before, so that a caller can put it back later. The new layer is not
// owned and must live as long as it is installed. Open sockets are not carried over: later calls
// pass their handles to the new layer, so switch while no sockets are open.
INetSocketLayer* SetSocketLayer(INetSocketLayer* layer)
{
    INetSocketLayer* previous = g_layer;
    g_layer = layer ? layer : &g_systemLayer;
    return previous;
}

NetSocketHandle SocketCreate()
{
    return g_layer->Open();
}

// Resets the caller's handle, which makes a second close through the same variable harmless.
void SocketClose(NetSocketHandle& socket)
{
    if (socket != NET_INVALID_SOCKET)
        g_layer->Close(socket);
    socket = NET_INVALID_SOCKET;
}

// On failure the socket is closed and the caller's handle becomes invalid, so there is nothing
// left to clean up and a retry needs a new SocketCreate.
bool SocketBind(NetSocketHandle& socket, const NetAddress* address, i32 receiveBufferSize, i32 sendBufferSize)
{
    if (socket == NET_INVALID_SOCKET)
        return false;
    if (!g_layer->Bind(socket, address, receiveBufferSize, sendBufferSize)) {
        SocketClose(socket);
        return false;
    }
    return true;
}

i32 SocketSend(NetSocketHandle socket, const NetAddress& address, const NetBuffer* buffers, u32 bufferCount)
{
    return g_layer->Send(socket, address, buffers, bufferCount);
}

void SocketSendBatch(NetSocketHandle socket, const NetDatagram* datagrams, u32 count, i32* results)
{
    g_layer->SendBatch(socket, datagrams, count, results);
}

i32 SocketReceiveBatch(NetSocketHandle socket, NetReceivedDatagram* datagrams, u32 count)
{
    return g_layer->ReceiveBatch(socket, datagrams, count);
}

i32 SocketReceive(NetSocketHandle socket, NetAddress* address, NetBuffer* buffers, u32 bufferCount)
{
    return g_layer->Receive(socket, address, buffers, bufferCount);
}

i32 SocketWait(NetSocketHandle socket, u32& condition, u32 timeoutMs)
{
    return g_layer->Wait(socket, condition, timeoutMs);
}

bool SocketGetAddress(NetSocketHandle socket, NetAddress& address)
{
    return g_layer->GetLocalAddress(socket, address);
}

bool AddressToDottedString(const NetAddress& address, char* text, u32 textSize)
{
    if (text == nullptr || textSize == 0)
        return false;
    in_addr in;
    in.s_addr = address.host;
    if (::inet_ntop(AF_INET, &in, text, textSize) == nullptr) {
        text[0] = '\0';
        return false;
    }
    return true;
}

// Looks up the host's name and falls back to the dotted form. The lookup may query a name server
// and so can block for a while.
bool AddressToString(const NetAddress& address, char* text, u32 textSize)
{
    if (text == nullptr || textSize == 0)
        return false;
    sockaddr_in sin;
    ToSockAddr(address, sin);
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when there is no name, where it would otherwise return the
    // address as digits.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof(sin), name, sizeof(name), nullptr, 0,
                      NI_NAMEREQD) == 0) {
        const size_t length = std::strlen(name);
        // The strict comparison leaves room for the terminator: a name of 9 characters needs 10
        // bytes. A longer name is not cut off, as a shortened one could name another host; the
        // dotted form is used instead.
        if (length < textSize) {
            std::memcpy(text, name, length + 1);
            return true;
        }
    }
    return AddressToDottedString(address, text, textSize);
}

// Takes the first IPv4 result, in network byte order as NetAddress keeps it. Dotted text is
// accepted as well as names. The host is written only on success, and the lookup can block.
bool ResolveHost(const char* name, u32& host)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    bool found = false;
    for (addrinfo* p = result; p != nullptr; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            host = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            found = true;
            break;
        }
    }
    ::freeaddrinfo(result);
    return found;
}

} // namespace zelNet

// Copies the next count bytes, crossing from buffer to buffer as needed; a null out skips them.
// The position stays in bufferIndex and offset, so successive calls read on. From buffers of 3 and
// 5 bytes, a first Read of 6 takes 3 from each and stops at index 1, offset 3. When the data runs
// out it returns false, with the bytes up to there already consumed.
bool NetGatherReader::Read(char* out, i32 count)
{
    while (count > 0) {
        if (buffers == nullptr || bufferIndex >= bufferCount)
            return false;
        const NetBuffer& buffer = buffers[bufferIndex];
        const i32 available = static_cast<i32>(buffer.length) - offset;
        // Steps over empty buffers, and over one that the previous Read used up exactly: the
        // advance at the end of the loop happens only while bytes are still wanted.
        if (available <= 0) {
            ++bufferIndex;
            offset = 0;
            continue;
        }
        const i32 take = count < available ? count : available;
        if (out != nullptr) {
            std::memcpy(out, static_cast<const u8*>(buffer.data) + offset, static_cast<size_t>(take));
            out += take;
        }
        offset += take;
        count -= take;
        if (offset >= static_cast<i32>(buffer.length) && count > 0) {
            ++bufferIndex;
            offset = 0;
        }
    }
    return true;
}

} // namespace zel
