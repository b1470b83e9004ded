// Packets, the command-record pools, the transport's start count, the socket operations
// and the gather reader.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "net/NetPacket.h"
#include "net/NetPools.h"

namespace zel {
namespace {

TEST(NetPacket, CreateAndRelease)
{
    EXPECT_EQ(NetPacket::Create(nullptr, 0, 0), nullptr);

    NetPacket* blank = NetPacket::Create(nullptr, 100, NET_PACKET_FLAG_RELIABLE);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->length, 100);
    EXPECT_EQ(blank->referenceCount, 0);
    for (u32 i = 0; i < 100; ++i)
        ASSERT_EQ(blank->data[i], 0);
    blank->AddRef();
    blank->AddRef();
    EXPECT_EQ(blank->Release(), 1);
    EXPECT_EQ(blank->Release(), 0); // freed; the sanitizers see a second free

    const char text[] = "payload";
    NetPacket* copy = NetPacket::Create(text, sizeof(text), NET_PACKET_FLAG_UNSEQUENCED);
    EXPECT_EQ(std::memcmp(copy->data, text, sizeof(text)), 0);
    EXPECT_EQ(copy->flags, NET_PACKET_FLAG_UNSEQUENCED);
    copy->Release(); // a packet nobody took is freed by one release
}

TEST(NetPacket, EventsCountTheirReferences)
{
    NetPacket* packet = NetPacket::Create("x", 1, 0);
    {
        NetEventList events;
        events.emplace_back(NET_EVENT_RECEIVE, nullptr, 0, 0u, packet);
        EXPECT_EQ(packet->referenceCount, 1);
        NetEventList copy = events;
        EXPECT_EQ(packet->referenceCount, 2);
        events.clear();
        EXPECT_EQ(packet->referenceCount, 1);
        NetEvent moved = std::move(copy[0]);
        EXPECT_EQ(packet->referenceCount, 1);
    }
    // The last event freed it.
}

// A burst of small packets larger than any fixed handful: once released, the next burst
// of the same sizes gets the same blocks back (no heap call), a block only ever for its
// own size, and a block larger than the kept size is never kept.
TEST(NetPacket, ReleasedBlocksServeTheNextBurstOfTheSameSizes)
{
    NetPacket::ReleaseCache();
    constexpr u16 kSizes[] = {12, 13, 40, 200};
    constexpr int kEach = 150; // 600 packets, about 50 KiB with their records
    std::set<const NetPacket*> first;
    std::vector<NetPacket*> live;
    for (int round = 0; round < 2; ++round) {
        for (u16 size : kSizes)
            for (int i = 0; i < kEach; ++i) {
                NetPacket* p = NetPacket::Create(nullptr, size, NET_PACKET_FLAG_RELIABLE);
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(p->length, size);
                for (u16 b = 0; b < size; ++b)
                    ASSERT_EQ(p->data[b], 0) << "a reused block hands out its old bytes";
                std::memset(p->data, 0xAB, size);
                if (round == 0)
                    first.insert(p);
                else
                    EXPECT_EQ(first.count(p), 1u) << "packet of " << size << " bytes came from the heap";
                live.push_back(p);
            }
        for (NetPacket* p : live)
            p->Release();
        live.clear();
        EXPECT_EQ(NetPacket::GetCachedBlocks(), std::size(kSizes) * kEach);
    }
    // A kept block goes only to a packet of its own size.
    NetPacket* other = NetPacket::Create("abc", 3, 0);
    EXPECT_EQ(first.count(other), 0u);
    other->Release();
    // A large packet's block goes back to the heap.
    const u32 before = NetPacket::GetCachedBytes();
    NetPacket::Create(nullptr, 1000, 0)->Release();
    EXPECT_EQ(NetPacket::GetCachedBytes(), before);
    NetPacket::ReleaseCache();
    EXPECT_EQ(NetPacket::GetCachedBytes(), 0u);
    EXPECT_EQ(NetPacket::GetCachedBlocks(), 0u);
}

// A peer flooding packets of every small size cannot make the cache hold more than its
// limit, and the sizes in use after the flood are kept again.
TEST(NetPacket, KeptBlocksStayWithinTheLimitUnderAFlood)
{
    NetPacket::ReleaseCache();
    std::vector<NetPacket*> live;
    for (int i = 0; i < 8000; ++i)
        live.push_back(NetPacket::Create(nullptr, static_cast<u16>(1 + i % 230), 0));
    for (NetPacket* p : live) {
        p->Release();
        ASSERT_LE(NetPacket::GetCachedBytes(), NET_PACKET_CACHE_LIMIT);
    }
    EXPECT_GT(NetPacket::GetCachedBytes(), NET_PACKET_CACHE_LIMIT - NET_PACKET_CACHE_BYTES);
    live.clear();

    // The cache is full of the flood's sizes; a steady stream of one size takes over.
    NetPacket* a = NetPacket::Create(nullptr, 7, 0);
    a->Release();
    NetPacket* b = NetPacket::Create(nullptr, 7, 0);
    EXPECT_EQ(a, b);
    b->Release();
    EXPECT_LE(NetPacket::GetCachedBytes(), NET_PACKET_CACHE_LIMIT);
    NetPacket::ReleaseCache();
}

TEST(NetPools, StartupIsCountedAndCleanupFreesTheBlocks)
{
    ASSERT_EQ(zelNet::GetStartupCount(), 0);
    EXPECT_TRUE(zelNet::Startup());
    EXPECT_EQ(NetOutgoingCommandPool().GetBlockCount(), 1u);
    EXPECT_TRUE(zelNet::Startup());
    EXPECT_EQ(zelNet::GetStartupCount(), 2);
    EXPECT_EQ(NetOutgoingCommandPool().GetBlockCount(), 1u);

    // Records are reused through the free list; blocks grow on demand.
    NetRecordPool& pool = NetIncomingCommandPool();
    std::vector<void*> records;
    for (int i = 0; i < 200; ++i)
        records.push_back(pool.Alloc());
    EXPECT_GT(pool.GetBlockCount(), 1u);
    void* last = records.back();
    pool.Free(last);
    EXPECT_EQ(pool.Alloc(), last);
    for (void* r : records)
        pool.Free(r);
    EXPECT_EQ(pool.GetLiveCount(), 0u);

    zelNet::Cleanup();
    EXPECT_EQ(NetOutgoingCommandPool().GetBlockCount(), 1u);
    zelNet::Cleanup();
    EXPECT_EQ(zelNet::GetStartupCount(), 0);
    EXPECT_EQ(NetOutgoingCommandPool().GetBlockCount(), 0u);
    EXPECT_EQ(NetIncomingCommandPool().GetBlockCount(), 0u);
}

TEST(NetSocket, ReceiveAndWaitWithNothingWaiting)
{
    test::RawSocket a;
    std::vector<u8> buffer(64);
    NetBuffer one{static_cast<u32>(buffer.size()), buffer.data()};
    NetAddress from;
    EXPECT_EQ(zelNet::SocketReceive(a.handle, &from, &one, 1), 0);
    u32 condition = NET_SOCKET_WAIT_RECEIVE;
    EXPECT_EQ(zelNet::SocketWait(a.handle, condition, 0), 0);
    EXPECT_EQ(condition, 0u);
}

TEST(NetSocket, GatherSendAndOversizedReceive)
{
    test::RawSocket a;
    test::RawSocket b;
    char first[] = "head";
    char second[] = "-tail";
    NetBuffer gather[2] = {{4, first}, {5, second}};
    EXPECT_EQ(zelNet::SocketSend(a.handle, b.Address(), gather, 2), 9);
    u32 condition = NET_SOCKET_WAIT_RECEIVE;
    ASSERT_EQ(zelNet::SocketWait(b.handle, condition, 1000), 0);
    EXPECT_EQ(condition, static_cast<u32>(NET_SOCKET_WAIT_RECEIVE));
    std::vector<u8> got = b.Receive();
    EXPECT_EQ(std::string(got.begin(), got.end()), "head-tail");
    EXPECT_EQ(b.Receive().size(), 0u);

    // A datagram longer than the buffer is dropped, never a short success, and the one
    // after it is read.
    ASSERT_EQ(zelNet::SocketSend(a.handle, b.Address(), gather, 2), 9);
    char small[4];
    NetBuffer one{sizeof(small), small};
    NetAddress from;
    condition = NET_SOCKET_WAIT_RECEIVE;
    zelNet::SocketWait(b.handle, condition, 1000);
    EXPECT_EQ(zelNet::SocketReceive(b.handle, &from, &one, 1), 0);
    ASSERT_EQ(zelNet::SocketSend(a.handle, b.Address(), gather, 2), 9);
    ASSERT_EQ(zelNet::SocketSend(a.handle, b.Address(), gather, 1), 4);
    condition = NET_SOCKET_WAIT_RECEIVE;
    zelNet::SocketWait(b.handle, condition, 1000);
    EXPECT_EQ(zelNet::SocketReceive(b.handle, &from, &one, 1), 4);
    EXPECT_EQ(std::string(small, 4), "head");
    EXPECT_EQ(from, a.Address());
}

// One batch to two receivers, longer than a system call takes: every datagram reported
// with its length and read back whole, in order, at its own address; on a closed socket
// every one fails.
TEST(NetSocket, BatchSendsEveryDatagramInOrder)
{
    test::RawSocket a;
    test::RawSocket b;
    test::RawSocket c;
    constexpr u32 COUNT = 2 * NET_SEND_BATCH + 3;
    std::vector<std::vector<u8>> bytes(COUNT);
    std::vector<NetDatagram> datagrams(COUNT);
    for (u32 i = 0; i < COUNT; ++i) {
        bytes[i].assign(1 + i * 37 % 1400, static_cast<u8>(i));
        datagrams[i].address = i % 3 == 0 ? c.Address() : b.Address();
        datagrams[i].data = bytes[i].data();
        datagrams[i].length = static_cast<u32>(bytes[i].size());
    }
    std::vector<i32> results(COUNT, -7);
    zelNet::SocketSendBatch(a.handle, datagrams.data(), COUNT, results.data());
    for (u32 i = 0; i < COUNT; ++i)
        EXPECT_EQ(results[i], static_cast<i32>(bytes[i].size())) << i;
    for (u32 i = 0; i < COUNT; ++i) {
        std::vector<u8> got = i % 3 == 0 ? c.Receive() : b.Receive();
        EXPECT_EQ(got, bytes[i]) << "datagram " << i;
    }
    EXPECT_TRUE(b.Receive().empty());
    EXPECT_TRUE(c.Receive().empty());

    std::fill(results.begin(), results.end(), 7);
    zelNet::SocketSendBatch(NET_INVALID_SOCKET, datagrams.data(), 3, results.data());
    EXPECT_EQ(results[0], -1);
    EXPECT_EQ(results[2], -1);
}

// A batch receive takes what waits, in order and with each sender, up to its count; a
// datagram larger than its buffer is dropped whole, and nothing waiting reads as 0.
TEST(NetSocket, BatchReceiveTakesWhatWaitsInOrder)
{
    test::RawSocket a;
    test::RawSocket b;
    test::RawSocket c;
    constexpr u32 CAPACITY = 64;
    constexpr u32 COUNT = NET_RECEIVE_BATCH + 4;
    for (u32 i = 0; i < COUNT; ++i) {
        // Datagram 2 is too long for the buffers.
        const std::vector<u8> bytes(i == 2 ? CAPACITY + 1 : 1 + i, static_cast<u8>(i));
        ASSERT_TRUE((i % 2 == 0 ? b : c).SendTo(a.Address(), bytes));
    }
    std::vector<std::vector<u8>> storage(NET_RECEIVE_BATCH, std::vector<u8>(CAPACITY));
    NetReceivedDatagram datagrams[NET_RECEIVE_BATCH];
    for (u32 i = 0; i < NET_RECEIVE_BATCH; ++i) {
        datagrams[i].data = storage[i].data();
        datagrams[i].capacity = CAPACITY;
    }
    std::vector<u32> order;
    for (int call = 0; call < 4; ++call) {
        const i32 n = zelNet::SocketReceiveBatch(a.handle, datagrams, NET_RECEIVE_BATCH);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        for (i32 k = 0; k < n; ++k) {
            const u32 i = datagrams[k].data[0];
            ASSERT_EQ(datagrams[k].length, 1 + i) << "datagram " << i;
            ASSERT_EQ(std::vector<u8>(datagrams[k].data, datagrams[k].data + datagrams[k].length),
                      std::vector<u8>(1 + i, static_cast<u8>(i)));
            EXPECT_EQ(datagrams[k].address, (i % 2 == 0 ? b : c).Address()) << "datagram " << i;
            order.push_back(i);
        }
    }
    std::vector<u32> expected;
    for (u32 i = 0; i < COUNT; ++i) {
        if (i != 2)
            expected.push_back(i);
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(zelNet::SocketReceiveBatch(a.handle, datagrams, NET_RECEIVE_BATCH), 0);
}

// A layer without a batch call of its own gets the datagrams one by one; after a failed
// send the rest are reported failed and not offered.
TEST(NetSocket, BatchOverALayerOfSingleSends)
{
    struct CountingLayer : INetSocketLayer {
        u32 offered = 0;
        u32 failAt = 4;
        std::vector<u8> lastBytes;
        NetSocketHandle Open() override { return NET_INVALID_SOCKET; }
        void Close(NetSocketHandle) override {}
        bool Bind(NetSocketHandle, const NetAddress*, i32, i32) override { return false; }
        i32 Send(NetSocketHandle, const NetAddress&, const NetBuffer* buffers, u32 bufferCount) override
        {
            EXPECT_EQ(bufferCount, 1u);
            const u8* p = static_cast<const u8*>(buffers[0].data);
            lastBytes.assign(p, p + buffers[0].length);
            return ++offered == failAt ? -1 : static_cast<i32>(buffers[0].length);
        }
        i32 Receive(NetSocketHandle, NetAddress*, NetBuffer*, u32) override { return 0; }
        i32 Wait(NetSocketHandle, u32& condition, u32) override
        {
            condition = NET_SOCKET_WAIT_NONE;
            return 0;
        }
        bool GetLocalAddress(NetSocketHandle, NetAddress&) override { return false; }
    } layer;
    INetSocketLayer* previous = zelNet::SetSocketLayer(&layer);
    const u8 data[5] = {1, 2, 3, 4, 5};
    NetDatagram datagrams[5];
    for (u32 i = 0; i < 5; ++i) {
        datagrams[i].data = data;
        datagrams[i].length = i + 1;
    }
    i32 results[5];
    zelNet::SocketSendBatch(5, datagrams, 2, results);
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 2);
    EXPECT_EQ(layer.lastBytes, std::vector<u8>({1, 2}));
    zelNet::SocketSendBatch(5, datagrams, 5, results);
    EXPECT_EQ(layer.offered, 4u) << "nothing is offered after the failed send";
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], -1);
    EXPECT_EQ(results[4], -1);
    zelNet::SetSocketLayer(previous);
}

TEST(NetSocket, AddressesAsText)
{
    char text[256];
    EXPECT_TRUE(zelNet::AddressToDottedString(test::Loopback(0), text, sizeof(text)));
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_TRUE(zelNet::AddressToString(test::Loopback(0), text, sizeof(text)));
    EXPECT_NE(text[0], '\0');
    u32 host = 0;
    EXPECT_TRUE(zelNet::ResolveHost("127.0.0.1", host));
    EXPECT_EQ(host, NET_HOST_LOOPBACK);
    EXPECT_FALSE(zelNet::ResolveHost("", host));
    EXPECT_EQ(NetMakeHost(192, 168, 1, 2), NetMakeHost(192, 168, 1, 2));
}

TEST(NetGatherReader, ReadsAcrossBuffers)
{
    char a[] = "abc";
    char c[] = "de";
    NetBuffer buffers[3] = {{3, a}, {0, nullptr}, {2, c}};
    NetGatherReader reader;
    reader.buffers = buffers;
    reader.bufferCount = 3;
    char out[8] = {};
    EXPECT_TRUE(reader.Read(out, 3)); // exactly at the end of the first buffer
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_TRUE(reader.Read(out, 1));
    EXPECT_EQ(out[0], 'd');
    std::memset(out, 0, sizeof(out));
    EXPECT_FALSE(reader.Read(out, 3)); // only "e" is left
    EXPECT_EQ(out[0], 'e');
}

} // namespace
} // namespace zel
