// Fuzz target: one hostile datagram arriving at a LAN locator that both serves and
// searches, through NetLANLocator::Update over a socket layer that hands the input in
// and records what the locator sends. Checks that
//   - the locator sends one reply at most, of exactly 144 bytes, to the datagram's sender,
//   - it stores no more answers than whole replies fit in the datagram, each echoing the
//     locator's own query stamp with both names terminated within their fields,
//   - the count it returns is the replies sent plus the answers stored.
// The locator's query is stamped 1.5 s (bits 0x3FC00000), so the corpus can answer it.
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "kernel/Kernel.h"
#include "kernel/Timer.h"
#include "net/NetLANLocator.h"
#include "script/ScriptServer.h"

using namespace zel;

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

constexpr NetSocketHandle SERVER_HANDLE = 1000;
constexpr NetSocketHandle CLIENT_HANDLE = 1001;
const NetAddress SENDER{NetMakeHost(127, 0, 0, 1), 4321};

// Sockets that exist only here: the server socket receives the input once.
class FuzzSocketLayer final : public INetSocketLayer {
public:
    NetSocketHandle Open() override { return m_nextHandle++; }
    void Close(NetSocketHandle) override {}
    bool Bind(NetSocketHandle, const NetAddress*, i32, i32) override { return true; }
    i32 Send(NetSocketHandle socket, const NetAddress& address, const NetBuffer* buffers, u32 bufferCount) override
    {
        std::vector<u8> bytes;
        for (u32 i = 0; i < bufferCount; ++i)
            bytes.insert(bytes.end(), static_cast<const u8*>(buffers[i].data),
                         static_cast<const u8*>(buffers[i].data) + buffers[i].length);
        sent.push_back({socket, address, bytes});
        return static_cast<i32>(bytes.size());
    }
    i32 Receive(NetSocketHandle socket, NetAddress* address, NetBuffer* buffers, u32 bufferCount) override
    {
        if (socket != SERVER_HANDLE || !pending || bufferCount != 1)
            return 0;
        pending = false;
        if (input.size() > buffers[0].length)
            return -1; // cut short
        if (!input.empty())
            std::memcpy(buffers[0].data, input.data(), input.size());
        if (address)
            *address = SENDER;
        return static_cast<i32>(input.size());
    }
    i32 Wait(NetSocketHandle socket, u32& condition, u32) override
    {
        condition = (socket == SERVER_HANDLE && pending) ? (condition & NET_SOCKET_WAIT_RECEIVE) : 0;
        return 0;
    }
    bool GetLocalAddress(NetSocketHandle, NetAddress& address) override
    {
        address = NetAddress{};
        return true;
    }

    void Reset() { m_nextHandle = SERVER_HANDLE; }

    struct Sent {
        NetSocketHandle socket;
        NetAddress to;
        std::vector<u8> bytes;
    };
    std::vector<Sent> sent;
    std::vector<u8> input;
    bool pending = false;

private:
    NetSocketHandle m_nextHandle = SERVER_HANDLE;
};

FuzzSocketLayer g_layer;
u64 g_ms = 0;

u64 FixedCounter()
{
    return g_ms;
}

void StartOnce()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    fuzz::StartKernelOnce();
    Timer::SetCounter(&FixedCounter, 1000);
    g_ms = 1500; // the locator's queries are stamped 1.5 s
    zelNet::SetSocketLayer(&g_layer);
    ScriptServer* scripts = ScriptServer::Get();
    if (scripts->GetState() == nullptr)
        Check(scripts->Initialize());
    Check(scripts->RunString("network = { serverInfo = { serverName = string.rep('n', 70), mapName = 'Canyon',"
                             " gameType = 2, curPlayers = 3, maxPlayers = 8, bShopTimer = true,"
                             " bGameStarted = false } }",
                             "fuzz"));
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    StartOnce();
    zel::fuzz::Reached();
    g_layer.Reset();
    NetLANLocator locator;
    Check(locator.StartupServer(23456) && locator.GetServerSocket() == SERVER_HANDLE);
    Check(locator.StartupClient() && locator.GetClientSocket() == CLIENT_HANDLE);
    locator.SetBroadcastHost(NET_HOST_LOOPBACK);
    locator.SetRequestTime(10.0f);
    Check(locator.BroadcastQuery(23456));
    Check(locator.GetLastQueryTime() == 1.5f);

    g_layer.sent.clear();
    g_layer.input.assign(data, data + size);
    g_layer.pending = true;
    const i32 acted = locator.Update();

    Check(g_layer.sent.size() <= 1);
    for (const FuzzSocketLayer::Sent& s : g_layer.sent) {
        Check(s.socket == SERVER_HANDLE && s.to == SENDER && s.bytes.size() == NET_LAN_REPLY_SIZE);
        Check(s.bytes[NetLANWire::KIND] == NET_LAN_KIND_REPLY);
        Check(s.bytes[NetLANWire::SERVER_NAME + 63] == 0 && s.bytes[NetLANWire::MAP_NAME + 63] == 0);
    }
    const size_t limit = size <= NET_LAN_BUFFER_SIZE ? size / NET_LAN_REPLY_SIZE : 0;
    Check(static_cast<size_t>(locator.GetReplyCount()) <= limit);
    Check(acted == static_cast<i32>(g_layer.sent.size()) + locator.GetReplyCount());
    for (const NetLANServerInfo& info : locator.GetReplies()) {
        const u8* t = info.reply + NetLANWire::TIME_STAMP;
        const u32 stampBits = u32(t[0]) | u32(t[1]) << 8 | u32(t[2]) << 16 | u32(t[3]) << 24;
        Check(stampBits == 0x3FC00000u && info.address == SENDER && info.latency == 0);
        Check(strnlen(info.GetServerName(), NET_LAN_NAME_SIZE) < NET_LAN_NAME_SIZE);
        Check(strnlen(info.GetMapName(), NET_LAN_NAME_SIZE) < NET_LAN_NAME_SIZE);
    }
    return 0;
}
