/*
 * Runs the multiplayer connection of this process on top of a NetHost, either as a server that
 * gives numbered slots to its peers or as a client whose server sits in slot 0. Init must succeed
 * first; then OpenServer or ConnectToServer opens the host, Update drives it once a frame, and
 * Close tells the game and takes it down. Events go from the host through ServiceHost and Dispatch
 * to the handlers, which change the slots and call the game through INetGameSide. Since a handler
 * may close the host, later steps ask IsHostOpen again. The LAN browser and the statistics overlay
 * share the same object.
 */
#include "game/logic/NetworkSystem.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "game/entities/EntityDefs.h"
#include "game/logic/GameLogic.h"
#include "kernel/ConCmdArgs.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/SystemPaths.h"
#include "kernel/Timer.h"
#include "net/NetHuffmanTables.h"
#include "net/NetLANLocator.h"
#include "net/NetPacket.h"
#include "net/NetSocket.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

namespace zel {

// OpenServer and ConnectToServer read net_security right after the host is created, and OpenServer
// reads sv_dedicated then too. Changing either while a session is open has no effect on that
// session here.
CVar net_security("net_security", CVAR_INT, "0", CVAR_NONE);
CVar sv_dedicated("sv_dedicated", CVAR_INT, "0", CVAR_NONE);
CVar net_nickname("net_nickname", CVAR_STRING, "", CVAR_ARCHIVE);
CVar net_showStats("net_showStats", CVAR_INT, "0", CVAR_NONE);

} // namespace zel

namespace zel::ai {

NetworkSystem* NetworkSystem::s_instance = nullptr;

namespace {

// Indexed by the reason code that travels with a disconnect, so the order must match the
// NET_REASON constants, in this table and in the client's. The array size is fixed: a constant
// added without a text here would leave a null pointer that ends up in a log call.
const char* const kNetServerReasons[NET_REASON_COUNT] = {
    "died", "", "has incompatible protocol version", "has incompatible game version", "has incompatible gamedata",
    "couldn't load map", "was manually kicked", "disconnected", "disconnected", "race already started",
    "arene is finished",
};
const char* const kNetClientReasons[NET_REASON_COUNT] = {
    "died", "refused: too many players", "refused: incompatible protocol version",
    "refused: incompatible game version", "refused: incompatible gamedata version", "can't load servers level",
    "kicked", "closed the game", "disconnected", "race already started", "arene is finished",
};

// Stands in whenever no other side is set, so m_side is not null and the code below calls it
// without a test.
INetGameSide g_netDefaultSide;

// The 16 bytes go out as two halves of 64 bits. NetReadDigestEquals reads them back the same way,
// so both must change together.
void NetWriteDigest(BitStream& stream, const u8 digest[MD5_DIGEST_SIZE])
{
    stream.WriteBits(digest, 64);
    stream.WriteBits(digest + 8, 64);
}

// A stream that ends early gives the same answer as a digest that differs: false. The caller
// cannot tell the two apart.
bool NetReadDigestEquals(BitStream& stream, const u8 digest[MD5_DIGEST_SIZE])
{
    u8 read[MD5_DIGEST_SIZE] = {};
    if (!stream.ReadBits(read, 64) || !stream.ReadBits(read + 8, 64))
        return false;
    return std::memcmp(read, digest, MD5_DIGEST_SIZE) == 0;
}

// A failed conversion leaves "?", so the log lines and tables that use the text have something
// printable.
void NetAddressText(u32 host, u16 port, char* text, u32 size)
{
    NetAddress address;
    address.host = host;
    address.port = port;
    if (!zelNet::AddressToDottedString(address, text, size))
        std::snprintf(text, size, "?");
}

} // namespace

// The reason may come from the other end's disconnect data, so it is checked before it indexes the
// table. A code of 4000, or one that turned negative in the cast to int, reads as "died".
const char* NetServerReasonText(int reason)
{
    return reason >= 0 && reason < NET_REASON_COUNT ? kNetServerReasons[reason] : kNetServerReasons[0];
}

const char* NetClientReasonText(int reason)
{
    return reason >= 0 && reason < NET_REASON_COUNT ? kNetClientReasons[reason] : kNetClientReasons[0];
}

// --- the game logic's side -------------------------------------------------------------

void INetGameSide::OnServerConnect(int slot)
{
    // Like the other forwards of this class, does nothing while no GameLogic exists, so network
    // events may arrive before the logic is created or after it is gone.
    if (GameLogic* logic = GameLogic::Get())
        logic->OnServerConnect(slot);
}

void INetGameSide::SendGameStateToClient(int slot)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->SendGameStateToClient(slot);
}

void INetGameSide::OnClientJoined(int slot)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->OnClientJoined(slot);
}

void INetGameSide::OnClientLeft(int slot, int reason)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->OnClientLeft(slot, reason);
}

// Without a game logic there is nothing to join, hence false rather than a default of true.
bool INetGameSide::IsGameJoinable()
{
    GameLogic* logic = GameLogic::Get();
    return logic && logic->IsGameJoinable();
}

int INetGameSide::GetGameType()
{
    GameLogic* logic = GameLogic::Get();
    return logic ? logic->GetMultiplayerGame().GetGameType() : 0;
}

void INetGameSide::ServerProcessClientMessage(BitStream& stream, int slot)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->ServerProcessClientMessage(stream, slot);
}

void INetGameSide::WriteSnapshot(int slot, BitStream& out)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->WriteSnapshot(slot, out);
}

// The middle role is handed back as it was, so closing a server does not change whether the logic
// counts as a client. The multiplayer game is reset after the roles have changed.
void INetGameSide::OnServerClosed()
{
    if (GameLogic* logic = GameLogic::Get()) {
        logic->SetRoles(false, logic->IsClient(), false);
        logic->GetMultiplayerGame().Reset();
    }
}

void INetGameSide::OnDisconnectedFromServer(int reason)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->OnDisconnectedFromServer(reason);
}

void INetGameSide::ClientProcessServerMessage(BitStream& stream)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->ClientProcessServerMessage(stream);
}

void INetGameSide::ReadSnapshot(BitStream& stream)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->ReadSnapshot(stream);
}

void INetGameSide::ClientFrame()
{
    if (GameLogic* logic = GameLogic::Get()) {
        logic->InterpolateSnapshots();
        logic->CheckPrediction();
    }
}

const char* INetGameSide::GetLevelFolder()
{
    GameLogic* logic = GameLogic::Get();
    return logic ? logic->GetLevelFolder() : "";
}

void INetGameSide::SetLocalSlot(int slot)
{
    if (GameLogic* logic = GameLogic::Get())
        logic->SetLocalSlot(slot);
}

// The level comes without its extension and with backslashes: "levels\a\a" becomes
// "levels\a\a.map" and then "levels/a/a.map" before the look-up. The 8 spare bytes hold the
// extension and the terminator. With no file server the level counts as missing.
bool INetGameSide::LevelExists(const char* level)
{
    FileServer* files = FileServer::Get();
    if (!files)
        return false;
    // "levels\a\a" is the folder of "levels/a/a.map".
    char path[NET_LEVEL_PATH_MAX + 8];
    std::snprintf(path, sizeof(path), "%s.map", level);
    for (char* p = path; *p; ++p)
        if (*p == '\\')
            *p = '/';
    return files->FileExists(path);
}

// The handler is called directly instead of being queued, so it has run by the time this returns.
// The name must have passed the name check before, because Tokenize splits the line into
// arguments. If "map" is not registered the order is dropped silently.
void INetGameSide::OrderLevelLoad(const char* level)
{
    const ConCmd* map = ConCmdSystem::FindCommand("map");
    if (!map || !map->handler)
        return;
    // The level passed the name check (no blanks, quotes or separators of commands).
    char line[NET_LEVEL_PATH_MAX + 8];
    std::snprintf(line, sizeof(line), "map %s", level);
    ConCmdArgs args;
    args.Tokenize(line);
    map->handler(args);
}

// --- what peers may cost ---------------------------------------------------------------

namespace {

// Copies text, each byte that keep refuses as "\xNN", cut at a whole byte or escape to fit
// size (at least 1). True when a byte was escaped.
bool EscapeBytes(const char* text, char* out, size_t size, bool (*keep)(unsigned char))
{
    if (!out || size == 0)
        return false;
    size_t used = 0;
    bool escaped = false;
    for (const char* c = text ? text : ""; *c; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        // Room for the longest piece, the four characters of "\xNN", and its terminator.
        char piece[8] = {static_cast<char>(b), '\0'};
        if (!keep(b)) {
            std::snprintf(piece, sizeof(piece), "\\x%02x", b);
            escaped = true;
        }
        const size_t length = std::strlen(piece);
        // The 1 keeps room for the terminator. With size 8, "ab", a line feed and "cd" give
        // "ab\x0ac": after the escape 6 bytes are used, "c" makes 7, and "d" would need 9, so the
        // copy stops. An escape that does not fit is left out whole.
        if (used + length + 1 > size)
            break;
        std::memcpy(out + used, piece, length);
        used += length;
    }
    out[used] = '\0';
    return escaped;
}

// A server slot whose connection has not yet joined the game.
bool IsJoiningState(int state)
{
    // A slot in the game has finished joining and a local one has no connection to wait for, so
    // neither counts against an address's share of joining slots.
    return state == NET_SLOT_ACCEPTED || state == NET_SLOT_WELCOMED || state == NET_SLOT_REPLIED;
}

bool IsLogChar(unsigned char c)
{
    return c >= 0x20 && c <= 0x7E;
}

} // namespace

// An escaped byte takes four characters, so a buffer of four times the text plus one loses
// nothing. A backslash passes unchanged, which means the result cannot be turned back: a typed
// "\x0a" looks like an escaped line feed.
void NetLogText(const char* text, char* out, size_t size)
{
    EscapeBytes(text, out, size, &IsLogChar);
}

// Wider than what the log takes: bytes from 0xC0 up and the two single values pass as well.
// Control characters, 0x7F and the rest of 0x80 to 0xBF are refused.
bool NetIsTextChar(unsigned char c)
{
    return (c >= 0x20 && c <= 0x7E) || c >= 0xC0 || c == 0xA8 || c == 0xB8;
}

// The result tells the caller whether the text had to be changed, which NetLogText does not
// report.
bool NetPeerText(const char* text, char* out, size_t size)
{
    return EscapeBytes(text, out, size, &NetIsTextChar);
}

// Counts an event and says whether it may still be logged. The window is not ended here, only by
// TakeSuppressed, so callers ask that first; otherwise the count would go on from an old second.
// With full at 3, ten events give three times true and then seven times false.
bool NetLogLimiter::Note(u32 nowMs)
{
    if (inWindow == 0)
        windowStartMs = nowMs;
    ++inWindow;
    return inWindow <= full;
}

// Ends a window that is at least 1000 ms old and returns how many of its events went unlogged: ten
// events with full at 3 give 7. A result of 0 means that nothing was held back or that the window
// still runs. The next window starts at the next event, not at a fixed beat.
u32 NetLogLimiter::TakeSuppressed(u32 nowMs)
{
    if (inWindow == 0 || NetTimeDistance(nowMs, windowStartMs) < 1000)
        return 0;
    const u32 suppressed = inWindow > full ? inWindow - full : 0;
    inWindow = 0;
    return suppressed;
}

// One budget shared by the lines about connections opening, closing, timing out and giving way, so
// a peer that connects over and over cannot fill the log. The leftover of the last window is
// reported before the new line is counted.
bool NetworkSystem::NoteConnectionLine()
{
    const u32 now = NetHost::GetTime();
    if (const u32 more = m_connectionLines.TakeSuppressed(now))
        ZEL_LOG_INFO("server: %u more connections opened or closed in the last second", more);
    return m_connectionLines.Note(now);
}

// Counts a refused call or message and returns true when the caller should log it in full. On a
// client, or for a slot number out of range, one common limiter is used and nobody is
// disconnected. On the server each slot has its own, so one noisy client does not hide the
// refusals of another.
bool NetworkSystem::NoteRefused(int slot)
{
    const u32 now = NetHost::GetTime();
    if (slot < 0 || slot >= NET_SLOTS || !IsServer()) {
        if (const u32 more = m_clientRefused.TakeSuppressed(now))
            ZEL_LOG_WARNING("%s: %u more refused calls or messages in the last second", IsServer() ? "server" : "client",
                            more);
        return m_clientRefused.Note(now);
    }
    NetClientSlot& s = m_slots[slot];
    if (const u32 more = s.refused.TakeSuppressed(now))
        ZEL_LOG_WARNING("server: %u more refused calls or messages from client %d in the last second", more, slot);
    const bool first = s.refused.Note(now);
    // The counter keeps rising after the log budget is spent, which is what makes this limit work.
    // Testing for equality, not for "greater", asks for the disconnect once per window while
    // further messages of the same peer are still being read. KickClient only starts the
    // disconnect; the slot is freed when the event comes back.
    if (s.refused.inWindow == NET_REFUSED_PER_SECOND_LIMIT + 1 && s.peer) {
        ZEL_LOG_WARNING("server: client %d sent over %u refused calls or messages in a second; disconnected", slot,
                        NET_REFUSED_PER_SECOND_LIMIT);
        KickClient(slot, NET_REASON_KICKED);
    }
    return first;
}

// A bucket of tokens: a message costs one, time earns NET_CHAT_PER_SECOND of them a second, and at
// most NET_CHAT_BURST are kept. True means the message may go on. Whoever has no peer here, such
// as a local slot, is not limited.
bool NetworkSystem::TakeChatToken(int slot)
{
    if (slot < 0 || slot >= NET_SLOTS || !IsServer() || !m_slots[slot].peer)
        return true;
    NetClientSlot& s = m_slots[slot];
    const u32 now = NetHost::GetTime();
    // Zero marks a slot that has not chatted yet. Starting its clock now means it earns nothing
    // for the time before.
    if (s.chatTimeMs == 0)
        s.chatTimeMs = now;
    // Half a second, 500 ms, earns half of NET_CHAT_PER_SECOND. Fractions stay in the bucket, so a
    // message that is refused moves the time forward without losing what was earned.
    const float earned = static_cast<float>(NetTimeDistance(now, s.chatTimeMs)) * 0.001f * NET_CHAT_PER_SECOND;
    s.chatTimeMs = now;
    s.chatTokens = s.chatTokens + earned < NET_CHAT_BURST ? s.chatTokens + earned : NET_CHAT_BURST;
    if (s.chatTokens < 1.0f)
        return false;
    s.chatTokens -= 1.0f;
    return true;
}

// Reports what the limiters held back once their second is over. They otherwise speak up only at
// the next event of the same kind, so the count of a flood that simply stopped would not be logged
// until then.
void NetworkSystem::FlushRefusalLogs()
{
    const u32 now = NetHost::GetTime();
    if (IsServer()) {
        for (int i = 0; i < NET_SLOTS; ++i)
            if (const u32 more = m_slots[i].refused.TakeSuppressed(now))
                ZEL_LOG_WARNING("server: %u more refused calls or messages from client %d in the last second", more, i);
        if (const u32 more = m_tooMany.TakeSuppressed(now))
            ZEL_LOG_INFO("server: %u more connections refused in the last second: too many players", more);
        if (const u32 more = m_connectionLines.TakeSuppressed(now))
            ZEL_LOG_INFO("server: %u more connections opened or closed in the last second", more);
        // The host keeps a running total, so the line shows the growth since the last one: with 5
        // logged and a total of 12 it says 7 and remembers 12. At most one such line goes out per
        // second.
        if (m_host && m_host->refusedConnects != m_refusedConnectsLogged &&
            NetTimeDistance(now, m_refusedConnectsLogMs) >= 1000) {
            ZEL_LOG_WARNING("server: %u connection attempts dropped (no free or too many unconfirmed connections)",
                            m_host->refusedConnects - m_refusedConnectsLogged);
            m_refusedConnectsLogged = m_host->refusedConnects;
            m_refusedConnectsLogMs = now;
        }
    }
    if (const u32 more = m_clientRefused.TakeSuppressed(now))
        ZEL_LOG_WARNING("%s: %u more refused calls or messages in the last second", IsServer() ? "server" : "client",
                        more);
}

// --- lifecycle -------------------------------------------------------------------------

NetworkSystem* NetworkSystem::Create()
{
    // A second call hands back the existing object. The result is null when memory runs out, and
    // the object still needs Init before it can open anything.
    if (s_instance)
        return s_instance;
    MemoryTagScope tag("Net/NetworkSystem");
    s_instance = new (std::nothrow) NetworkSystem();
    return s_instance;
}

void NetworkSystem::Destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

NetworkSystem::NetworkSystem() : m_side(&g_netDefaultSide)
{
    for (int i = 0; i < NET_SLOTS; ++i)
        ResetSlot(i);
}

// Shutdown rather than Close: the game side is not called while the object is being destroyed. A
// session that should end in order has to be closed before.
NetworkSystem::~NetworkSystem()
{
    m_events.clear();
    m_pendingEvents.clear();
    if (m_host || m_locator || m_started)
        Shutdown();
}

void NetworkSystem::SetGameSide(INetGameSide* side)
{
    m_side = side ? side : &g_netDefaultSide;
}

// Needs a running script server with a global "network" table. Once the sockets are started, a
// failure goes through Shutdown, which undoes just the parts that exist. Calling it again after
// success changes nothing.
bool NetworkSystem::Init()
{
    if (m_host)
        return true;
    if (!zelNet::Startup()) {
        ZEL_LOG_ERROR("zelNet::Startup failed, socket error code: %d", errno);
        zelNet::Cleanup();
        return false;
    }
    m_started = true;
    {
        MemoryTagScope tag("Net/NetworkSystem");
        m_host = new (std::nothrow) NetHost();
        m_locator = new (std::nothrow) NetLANLocator();
    }
    if (!m_host || !m_locator) {
        ZEL_LOG_ERROR("NetworkSystem::Init failed, out of memory");
        Shutdown();
        return false;
    }
    ComputeIdentity();
    ComputeVersion();
    ScriptServer* script = ScriptServer::Get();
    ScriptDict network;
    if (!script || !script->Globals().GetDict("network", network)) {
        ZEL_LOG_ERROR("NetworkSystem::Init failed, cannot find Network table!");
        Shutdown();
        return false;
    }
    // Removes what an earlier session may have left in the script table.
    network.SetNil("serverInfo");
    // ServiceHost swaps these two lists with a local one, so both need room from the start for a
    // frame to run without allocating.
    m_events.reserve(256);
    m_pendingEvents.reserve(256);
    return true;
}

// Takes the transport down without telling the game side. The host and the locator go before
// zelNet::Cleanup because they still hold sockets. Pointers and flags are cleared, so a second
// call finds nothing left to do.
void NetworkSystem::Shutdown()
{
    m_events.clear();
    m_pendingEvents.clear();
    if (m_host) {
        if (IsHostOpen())
            m_host->Destroy();
        delete m_host;
        m_host = nullptr;
    }
    if (m_locator) {
        m_locator->CloseServer();
        m_locator->CloseClient();
        delete m_locator;
        m_locator = nullptr;
    }
    if (m_started) {
        zelNet::Cleanup();
        m_started = false;
    }
    m_joinPeer = nullptr;
    m_slotCount = 0;
}

// The host object lives from Init to Shutdown, but it has a socket only between its Create and its
// Destroy. This is therefore the test for a running session, not m_host alone.
bool NetworkSystem::IsHostOpen() const
{
    return m_host && m_host->socket != NET_INVALID_SOCKET;
}

// Clears the peer's slot number and then the whole slot; the game is not told. Zero is also a real
// slot number, which is why SlotOfPeer checks the slot's own pointer too. A caller whose peer must
// keep its number takes it out of the slot first, as DropSlot does.
void NetworkSystem::ResetSlot(int slot)
{
    NetClientSlot& s = m_slots[slot];
    if (s.peer)
        s.peer->userData = 0;
    s = NetClientSlot{};
}

// A negative value removes the key, zero stores false, anything else true. Close passes -1 three
// times, so scripts see nil, not false, when no session is open.
void NetworkSystem::SetScriptFlags(int server, int client, int multiplayer)
{
    ScriptServer* script = ScriptServer::Get();
    ScriptDict network;
    if (!script || !script->Globals().GetDict("network", network))
        return;
    const char* names[3] = {"isServer", "isClient", "isMultiplayer"};
    const int values[3] = {server, client, multiplayer};
    for (int i = 0; i < 3; ++i) {
        if (values[i] < 0)
            network.SetNil(names[i]);
        else
            network.SetBool(names[i], values[i] != 0);
    }
}

// --- consistency -----------------------------------------------------------------------

namespace {

// The executable's digest, kept for the process with the identity of the file it was
// read from.
struct IdentityCache {
    // The digest means something only while this is true. Device, inode, size and modification
    // time together must match before the digest is used again without reading the file.
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    u8 digest[MD5_DIGEST_SIZE] = {};
    // Counts how often the file was read for hashing; a hit in the cache does not raise it.
    u32 reads = 0;
};

IdentityCache& TheIdentityCache()
{
    static IdentityCache cache;
    return cache;
}

} // namespace

u32 NetworkSystem::GetIdentityReads()
{
    return TheIdentityCache().reads;
}

// Only marks the digest as unknown. The file is read when WriteIdentity or CheckIdentity first
// needs it, so Init does not wait for the disk.
void NetworkSystem::ComputeIdentity()
{
    m_identityKnown = false;
}

// Fills in the executable's digest on first use, from the process-wide cache if the file is
// unchanged and by reading it otherwise. It is const because the checks that call it are, so it
// writes to members that allow that.
void NetworkSystem::EnsureIdentity() const
{
    if (m_identityKnown)
        return;
    // Set before the work, so a file that cannot be read is tried and reported once and not again
    // at each join. ComputeIdentity clears it.
    m_identityKnown = true;
    IdentityCache& cache = TheIdentityCache();
    const char* path = GetSystemPaths().executable.CStr();
    std::FILE* file = path[0] ? std::fopen(path, "rb") : nullptr;
    struct stat info {};
    // fstat asks about the opened file, not the path, so the values compared belong to the very
    // file that would be read below, even if the path is replaced meanwhile.
    if (file && fstat(fileno(file), &info) == 0 && cache.known && cache.device == info.st_dev &&
        cache.inode == info.st_ino && cache.size == info.st_size && cache.modified.tv_sec == info.st_mtim.tv_sec &&
        cache.modified.tv_nsec == info.st_mtim.tv_nsec) {
        std::fclose(file);
        std::memcpy(m_consistency.identity, cache.digest, MD5_DIGEST_SIZE);
        return;
    }
    // Without a file no data is added, and the digest is that of an empty input. The fields are
    // thus filled in any case, and the warning below tells why they match no real executable.
    MD5Context context;
    MD5::Init(context);
    if (file) {
        ++cache.reads;
        u8 piece[MD5_FILE_PIECE];
        size_t n;
        while ((n = std::fread(piece, 1, sizeof(piece), file)) > 0)
            MD5::Update(context, piece, static_cast<u32>(n));
        const bool whole = !std::ferror(file);
        std::fclose(file);
        // Kept only when the file was read whole and is still the one that was read.
        struct stat after {};
        cache.known = whole && stat(path, &after) == 0 && after.st_ino == info.st_ino &&
                      after.st_dev == info.st_dev && after.st_size == info.st_size &&
                      after.st_mtim.tv_sec == info.st_mtim.tv_sec && after.st_mtim.tv_nsec == info.st_mtim.tv_nsec;
        cache.device = info.st_dev;
        cache.inode = info.st_ino;
        cache.size = info.st_size;
        cache.modified = info.st_mtim;
    } else {
        ZEL_LOG_WARNING("NetworkSystem: cannot read the executable '%s' for its identity", path);
    }
    // Final writes context.digest, so both copies come after it. A digest from a file that changed
    // while being read is used for this object but not kept in the cache.
    MD5::Final(context);
    std::memcpy(m_consistency.identity, context.digest, MD5_DIGEST_SIZE);
    if (file && cache.known)
        std::memcpy(cache.digest, context.digest, MD5_DIGEST_SIZE);
}

// Hashes the names of the entity definitions in index order, so the same set in another order
// gives another digest; the contents of the definitions play no part. Init calls this, so the
// definitions have to be loaded by then. With none, the count is 0 and the digest that of an empty
// input.
void NetworkSystem::ComputeVersion()
{
    MD5Context context;
    MD5::Init(context);
    u32 count = 0;
    if (EntityDefs* defs = EntityDefs::Get()) {
        count = defs->GetCount();
        for (u32 i = 0; i < count; ++i)
            if (const EntityDef* def = defs->GetAt(i))
                MD5::Update(context, def->name.CStr(), static_cast<u32>(std::strlen(def->name.CStr())));
    }
    MD5::Final(context);
    m_consistency.defCount = count;
    std::memcpy(m_consistency.defDigest, context.digest, MD5_DIGEST_SIZE);
}

void NetworkSystem::WriteIdentity(BitStream& stream) const
{
    EnsureIdentity();
    NetWriteDigest(stream, m_consistency.identity);
}

void NetworkSystem::WriteVersion(BitStream& stream) const
{
    stream.WriteBits(&m_consistency.defCount, 32);
    NetWriteDigest(stream, m_consistency.defDigest);
}

bool NetworkSystem::CheckIdentity(BitStream& stream) const
{
    EnsureIdentity();
    return NetReadDigestEquals(stream, m_consistency.identity);
}

// Must read in the order WriteVersion writes: count, then digest. The digest is read even when the
// count already differs, so that the stream stands behind both values whatever the answer is.
bool NetworkSystem::CheckVersion(BitStream& stream) const
{
    u32 count = 0;
    if (!stream.ReadBits(&count, 32))
        return false;
    const bool digestSame = NetReadDigestEquals(stream, m_consistency.defDigest);
    return digestSame && count == m_consistency.defCount;
}

// --- opening and closing ---------------------------------------------------------------

bool NetworkSystem::OpenServer()
{
    if (!m_host || !m_locator)
        return false;
    // With a limit of 0 no free slot lies within it, so newcomers are refused as too many until
    // the limit is raised.
    m_joinLimit = 0;
    const u16 locatorPort = static_cast<u16>(net_locatorPort.GetInt());
    // The locator opens first, so a failure of the game port below has to close it again before
    // returning.
    if (!m_locator->StartupServer(locatorPort)) {
        ZEL_LOG_ERROR("NetLANLocator::StartupServer failed, socket error code: %d", errno);
        return false;
    }
    NetAddress bind;
    bind.host = NET_HOST_ANY;
    bind.port = static_cast<u16>(net_gamePort.GetInt());
    {
        MemoryTagScope tag("Net/NetworkSystem");
        if (!m_host->Create(&bind, NET_SERVER_PEERS)) {
            ZEL_LOG_ERROR("NetworkSystem::OpenServer failed, socket error code: %d", errno);
            m_locator->CloseServer();
            return false;
        }
        if (net_security.GetInt() != 0)
            m_host->EnableEncryption();
        // The first table is for what arrives and the second for what leaves. ConnectToServer
        // passes them the other way round; if the two ends did not mirror each other, packets
        // could not be decompressed.
        m_host->SetHuffmanFrequencies(NET_CLIENT_TO_SERVER_FREQUENCIES, NET_SERVER_TO_CLIENT_FREQUENCIES);
    }
    m_slotCount = NET_SLOTS;
    for (int i = 0; i < NET_SLOTS; ++i)
        ResetSlot(i);
    m_refusedConnectsLogged = 0;
    m_tooMany = NetLogLimiter{};
    m_connectionLines = NetLogLimiter{0, 0, NET_CONNECTION_LINES_PER_SECOND};
    m_dedicated = sv_dedicated.GetInt() != 0;
    m_rpcSequence = 0;
    if (GameLogic* logic = GameLogic::Get()) {
        logic->SetNetHost(m_host);
        logic->SetDedicated(m_dedicated);
    }
    // A server's scripts see isServer and isMultiplayer as true and isClient as false, also when
    // the server is not dedicated.
    SetScriptFlags(1, 0, 1);
    ZEL_LOG_INFO("server: started at port %d, locator service started at port %d ", bind.port, locatorPort);
    return true;
}

// True means that the attempt has started, not that the server answered. The outcome comes through
// Update: OnConnect on success, OnDisconnect on a refusal, CheckJoinWait when nothing is heard in
// time.
bool NetworkSystem::ConnectToServer(const char* hostName)
{
    if (!m_host || !hostName)
        return false;
    NetAddress address;
    if (!zelNet::ResolveHost(hostName, address.host)) {
        ZEL_LOG_ERROR("Couldn't resolve host %s", hostName);
        return false;
    }
    address.port = static_cast<u16>(net_gamePort.GetInt());
    {
        MemoryTagScope tag("Net/NetworkSystem");
        // No address to bind and room for one peer: a client talks to its server alone.
        if (!m_host->Create(nullptr, 1)) {
            ZEL_LOG_ERROR("NetworkSystem::ConnectToServer failed, socket error code: %d", errno);
            return false;
        }
        if (net_security.GetInt() != 0)
            m_host->EnableEncryption();
        m_host->SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES);
    }
    m_slotCount = 1;
    ResetSlot(0);
    // The server's address stays in the free slot 0 for the log lines of a refusal.
    m_slots[0].address = address.host;
    m_slots[0].port = address.port;
    NetPeer* peer = m_host->Connect(address);
    if (!peer) {
        ZEL_LOG_ERROR("client: couldn't connect to %s:%d", hostName, address.port);
        // The host is open by now, so leaving through Close takes it down again and resets the
        // slot.
        Close(NET_REASON_DIED);
        return false;
    }
    m_joinPeer = peer;
    m_joinStartMs = NetHost::GetTime();
    std::snprintf(m_joinHost, sizeof(m_joinHost), "%s", hostName);
    SetScriptFlags(0, 1, 1);
    return true;
}

void NetworkSystem::CheckJoinWait()
{
    if (!IsClient())
        return;
    // The wait lasts up to the server's join reply: a server that dropped this joiner
    // (its hello lost past the server's wait) and whose word of that was lost too would
    // otherwise leave the player waiting for the transport's timeout.
    const NetSlotState state = static_cast<NetSlotState>(m_slots[0].state);
    NetPeer* peer = m_joinPeer;
    if (!peer && (state == NET_SLOT_CONNECTED || state == NET_SLOT_HELLO_SENT))
        peer = m_slots[0].peer;
    // The wait runs from ConnectToServer and is not started again when the transport connects.
    // First m_joinPeer is watched, then the peer of slot 0 while it is CONNECTED or HELLO_SENT; in
    // later states no peer is picked and this returns.
    if (!peer || NetTimeDistance(NetHost::GetTime(), m_joinStartMs) < NET_JOIN_WAIT_MS)
        return;
    const u16 port = m_slots[0].port;
    ZEL_LOG_ERROR("client: couldn't connect to %s:%d", m_joinHost, port);
    // Told at once, so that a server that did accept frees the slot now rather than at
    // its transport's timeout.
    peer->DisconnectNow();
    m_joinPeer = nullptr;
    Close(NET_REASON_DIED);
}

// Ends a session in either role: peers and game side are told, the queues are flushed, the host is
// destroyed, then slots, events and script flags are cleared. Returns true even when nothing was
// open.
bool NetworkSystem::Close(int reason)
{
    if (IsServer()) {
        for (int i = GetStartSlot(); i < m_slotCount; ++i) {
            NetClientSlot& slot = m_slots[i];
            if (slot.state == NET_SLOT_FREE)
                continue;
            if (slot.state == NET_SLOT_LOCAL) {
                m_side->OnClientLeft(i, reason);
                ResetSlot(i);
            } else {
                // The disconnect is only queued here. The slot keeps its peer until the reset
                // further down, after the flush has had the chance to send it.
                if (slot.peer)
                    slot.peer->Disconnect(static_cast<u32>(reason));
                m_side->OnClientLeft(i, reason);
            }
        }
        m_side->OnServerClosed();
        ZEL_LOG_INFO("server: successfully closed");
    } else if (IsClient()) {
        if (m_joinPeer)
            m_joinPeer->DisconnectNow();
        m_joinPeer = nullptr;
        if (m_slots[0].state != NET_SLOT_FREE)
            KickClient(0, reason);
        m_side->OnDisconnectedFromServer(reason);
        ZEL_LOG_INFO("client: connection closed");
    }
    if (m_host && IsHostOpen()) {
        // Bounded: a peer that keeps the queue full cannot hold the exit.
        for (int i = 0; i < 64 && m_host->Flush(); ++i) {
        }
        m_host->Destroy();
    }
    if (m_locator) {
        m_locator->CloseServer();
        m_locator->CloseClient();
    }
    for (int i = 0; i < NET_SLOTS; ++i)
        ResetSlot(i);
    m_slotCount = 0;
    // These may hold events about peers that ended with the host. ServiceHost walks a list of its
    // own, so clearing them is no trouble when Close is called from one of its handlers;
    // DispatchAll stops there because the host is no longer open.
    m_events.clear();
    m_pendingEvents.clear();
    if (GameLogic* logic = GameLogic::Get())
        logic->SetNetHost(nullptr);
    SetScriptFlags(-1, -1, -1);
    return true;
}

// A local slot is freed at once. For a remote one only the disconnect is started: the slot stays
// taken, and the game hears of it in OnDisconnect when the event arrives. A free slot or a number
// out of range is ignored.
void NetworkSystem::KickClient(int slot, int reason)
{
    if (slot < 0 || slot >= NET_SLOTS)
        return;
    NetClientSlot& s = m_slots[slot];
    if (s.state == NET_SLOT_LOCAL) {
        m_side->OnClientLeft(slot, reason);
        ResetSlot(slot);
    } else if (s.peer) {
        s.peer->Disconnect(static_cast<u32>(reason));
    }
}

// Looks through all slots of the server, not just those within m_joinLimit, which holds for
// connections from outside. The game side is not called, so the caller has to do what a joining
// player needs.
int NetworkSystem::AllocateLocalSlot()
{
    if (!IsServer())
        return NET_NO_SLOT;
    for (int i = GetStartSlot(); i < m_slotCount; ++i) {
        if (m_slots[i].state == NET_SLOT_FREE) {
            ResetSlot(i);
            m_slots[i].state = NET_SLOT_LOCAL;
            return i;
        }
    }
    return NET_NO_SLOT;
}

// --- the frame -------------------------------------------------------------------------

void NetworkSystem::Update()
{
    if (m_locator) {
        // Bounded: a flood of queries is answered a few per frame, the rest wait. The bound
        // takes the answers of a full search (each server's in a datagram of its own) in a
        // few frames, well within the search's 2 s on a slow machine.
        for (int i = 0; i < 64 && m_locator->Update() > 0; ++i) {
        }
    }
    // Comes before the test for an open host because a search for LAN games is made while no
    // session runs.
    ProcessLanGames(Timer::GetRealFrameTime());
    if (!IsHostOpen())
        return;
    m_inUpdate = true;
    const u32 now = NetHost::GetTime();
    // A clock of frames for the join waits. One step adds at most NET_SLOT_FRAME_MAX_MS, so a long
    // stall of this server, such as a level load, does not use up the time of joiners whose
    // messages it could not read. The first frame adds nothing.
    if (m_frameClockStarted) {
        const u32 step = NetTimeDistance(now, m_frameLastMs);
        m_frameClockMs += step < NET_SLOT_FRAME_MAX_MS ? step : NET_SLOT_FRAME_MAX_MS;
    }
    m_frameLastMs = now;
    m_frameClockStarted = true;
    // Runs before FreeOverdueSlots so that a message that has already arrived is handled before
    // its sender is judged late. Any of these steps may end in Close, hence the test before each
    // of the next ones.
    ServiceHost();
    if (IsHostOpen() && IsServer())
        FreeOverdueSlots();
    if (IsHostOpen())
        CheckJoinWait();
    if (IsHostOpen())
        FlushRefusalLogs();
    if (IsHostOpen() && IsServer())
        SendSnapshots();
    else if (IsHostOpen() && IsClient() && m_slots[0].state == NET_SLOT_PLAYING)
        m_side->ClientFrame();
    m_inUpdate = false;
}

void NetworkSystem::ServiceHost()
{
    MemoryTagScope tag("Net/NetworkSystem");
    // The walked list takes the spare list's room and gives it back at the end, so that a
    // frame allocates nothing; a handler that polls the host meanwhile adds to
    // m_pendingEvents, which has the room the pending events had.
    NetEventList walk;
    // After the first swap walk holds the empty spare list; after the second it holds the pending
    // events and m_pendingEvents has the spare's room. Events polled by a handler therefore go
    // into another list than the one being walked.
    walk.swap(m_events);
    walk.swap(m_pendingEvents);
    bool open = DispatchAll(walk);
    walk.clear();
    // The events polled earlier are dispatched before new ones are fetched, which keeps the order
    // of arrival. If one of them closed the session there is no socket left to service.
    if (open) {
        m_host->Service(walk, 1);
        open = DispatchAll(walk);
        walk.clear();
    }
    if (!open)
        m_pendingEvents.clear();
    // The roomier buffer goes back as the spare, so after some busy frames the lists are large
    // enough and stop growing.
    if (walk.capacity() > m_events.capacity())
        m_events.swap(walk);
    // Comes after the dispatch, so a peer that left in the normal way has been handled with its
    // real reason. What remains has no event to expect and is ended as "died".
    if (open && IsServer())
        FreeOrphanedSlots();
}

void NetworkSystem::FreeOrphanedSlots()
{
    for (int i = GetStartSlot(); i < m_slotCount && IsHostOpen(); ++i) {
        NetPeer* peer = m_slots[i].peer;
        if (!peer || m_slots[i].state == NET_SLOT_FREE)
            continue;
        // Connected and later are the states of a slot's peer; anything before is a
        // connection that ended without telling, and a peer that names another slot has
        // gone on to a new connection.
        const bool mine = peer->userData == static_cast<uintptr_t>(i);
        if (mine && peer->state >= NET_PEER_CONNECTED)
            continue;
        if (!mine)
            m_slots[i].peer = nullptr; // the new connection keeps its slot number
        EndSlot(i, NET_REASON_DIED);
    }
}

// Ends a server slot whose connection is over. Address and port are copied first because the reset
// clears them, and the slot is already free when the game side hears of it. The two lines count as
// one in the log budget.
void NetworkSystem::EndSlot(int slot, int reason)
{
    char name[64];
    NetAddressText(m_slots[slot].address, m_slots[slot].port, name, sizeof(name));
    const u16 port = m_slots[slot].port;
    if (NoteConnectionLine()) {
        ZEL_LOG_INFO("server: client %s:%d %s", name, port, NetServerReasonText(reason));
        ZEL_LOG_INFO("server: connection to %s:%d closed", name, port);
    }
    ResetSlot(slot);
    m_side->OnClientLeft(slot, reason);
}

// Cuts the connection at once and frees the slot without waiting for an event. The slot must have
// a peer. The code in told goes to the other end, while the server's log and game see "died". The
// peer is taken out before EndSlot, whose reset would otherwise write 0 over its number.
void NetworkSystem::DropSlot(int slot, int told)
{
    NetPeer* peer = m_slots[slot].peer;
    m_slots[slot].peer = nullptr;
    // The peer names no slot any more: its end's disconnect event frees nothing.
    peer->userData = static_cast<uintptr_t>(NET_SLOTS);
    peer->DisconnectNow(static_cast<u32>(told));
    EndSlot(slot, NET_REASON_DIED);
}

void NetworkSystem::FreeOverdueSlots()
{
    for (int i = GetStartSlot(); i < m_slotCount && IsHostOpen(); ++i) {
        NetClientSlot& slot = m_slots[i];
        const bool hello = slot.state == NET_SLOT_WELCOMED;
        if (!slot.peer || (!hello && slot.state != NET_SLOT_REPLIED))
            continue;
        // A slot is kept while both limits hold: the wait for the message now due, and the whole
        // join, which may take the two waits together. The second one catches an end that
        // reconnects again and again, as its joinSinceMs is carried over. Unsigned differences
        // stay right when the clock wraps.
        if (m_frameClockMs - slot.waitSinceMs < (hello ? NET_HELLO_WAIT_MS : NET_ENTERED_WAIT_MS) &&
            m_frameClockMs - slot.joinSinceMs < NET_HELLO_WAIT_MS + NET_ENTERED_WAIT_MS)
            continue;
        char name[64];
        NetAddressText(slot.address, slot.port, name, sizeof(name));
        if (NoteConnectionLine())
            ZEL_LOG_INFO("server: client %s:%d sent no %s in time; its slot is freed", name, slot.port,
                         hello ? "hello" : "\"entered\"");
        // Dropped at once: a connection that never joins holds no transport slot either.
        // Its end is told that it speaks another protocol (one that says no hello); the
        // server knows only that it went quiet.
        DropSlot(i, hello ? NET_REASON_PROTOCOL : NET_REASON_DIED);
    }
}

// Drops other slots with the newcomer's address and port, whether joining or in the game. When one
// was still joining, returns true and sets joinSinceMs to the start of the oldest such join;
// otherwise joinSinceMs is left alone. It is read before DropSlot, which clears the slot.
bool NetworkSystem::FreeSlotsOfRejoin(const NetPeer* peer, u32& joinSinceMs)
{
    bool joining = false;
    for (int i = GetStartSlot(); i < m_slotCount; ++i) {
        NetClientSlot& slot = m_slots[i];
        if (!slot.peer || slot.peer == peer || slot.address != peer->address.host || slot.port != peer->address.port)
            continue;
        if (IsJoiningState(slot.state)) {
            // Its wait goes on: starting again does not buy the end more time.
            if (!joining || m_frameClockMs - slot.joinSinceMs > m_frameClockMs - joinSinceMs)
                joinSinceMs = slot.joinSinceMs;
            joining = true;
        }
        // One UDP port is one end: a new connection from it means the old one is gone.
        DropSlot(i, NET_REASON_DIED);
    }
    return joining;
}

// Called when no free slot lies within the join limit. Makes room by dropping a joiner from an
// address that holds more than NET_JOINING_PER_ADDRESS joining slots, and returns the freed number
// or -1. A newcomer whose own address is at the limit already gets nothing.
int NetworkSystem::TakeSlotFromCrowd(u32 address)
{
    if (CountJoining(address) >= NET_JOINING_PER_ADDRESS)
        return -1;
    // The address holding the most joining slots, when that is over the limit.
    u32 crowd = 0;
    // Starting at the limit means an address has to exceed it to be picked; one that holds exactly
    // the limit keeps its slots. Of two equally large crowds, the one met first is taken.
    int most = NET_JOINING_PER_ADDRESS;
    for (int i = GetStartSlot(); i < m_slotCount; ++i) {
        const int joining = m_slots[i].peer ? CountJoining(m_slots[i].address) : 0;
        if (joining > most) {
            most = joining;
            crowd = m_slots[i].address;
        }
    }
    if (most <= NET_JOINING_PER_ADDRESS)
        return -1;
    // Its newest joining slot within the join limit: the least of a join is lost.
    int newest = -1;
    // Slots at or beyond the join limit are left out, because the freed one is handed to the
    // newcomer and has to lie within it.
    for (int i = GetStartSlot(); i < m_slotCount && i < m_joinLimit; ++i) {
        const NetClientSlot& slot = m_slots[i];
        if (!slot.peer || slot.address != crowd || !IsJoiningState(slot.state))
            continue;
        if (newest < 0 || m_frameClockMs - slot.joinSinceMs < m_frameClockMs - m_slots[newest].joinSinceMs)
            newest = i;
    }
    if (newest < 0)
        return -1;
    NetClientSlot& slot = m_slots[newest];
    char name[64];
    NetAddressText(slot.address, slot.port, name, sizeof(name));
    if (NoteConnectionLine())
        ZEL_LOG_INFO("server: client %s:%d gives its slot to a joiner from another address (%d joining from its "
                     "address)", name, slot.port, most);
    DropSlot(newest, NET_REASON_TOO_MANY);
    return newest;
}

int NetworkSystem::CountJoining(u32 address) const
{
    int joining = 0;
    for (int i = GetStartSlot(); i < m_slotCount; ++i) {
        const NetClientSlot& slot = m_slots[i];
        joining += slot.peer && slot.address == address && IsJoiningState(slot.state);
    }
    return joining;
}

// Stops at the first event that closed the host; the rest of the list belongs to a session that is
// gone.
bool NetworkSystem::DispatchAll(const NetEventList& events)
{
    for (const NetEvent& event : events)
        if (!Dispatch(event))
            return false;
    return true;
}

// Keeps the transport running during long work without calling a handler. Events are stored and
// dispatched by the next ServiceHost. The bound is checked before the call, so one call may still
// take the list past 4096.
void NetworkSystem::PollHost()
{
    if (!IsHostOpen())
        return;
    MemoryTagScope tag("Net/NetworkSystem");
    // Bounded like the transport's own queues: a flood while loading waits in the socket.
    if (m_pendingEvents.size() >= 4096)
        return;
    m_host->Service(m_pendingEvents, 0);
}

bool NetworkSystem::Dispatch(const NetEvent& event)
{
    switch (event.type) {
    case NET_EVENT_CONNECT:
        OnConnect(event);
        break;
    case NET_EVENT_DISCONNECT:
        OnDisconnect(event);
        break;
    case NET_EVENT_RECEIVE:
        if (IsServer())
            ServerReceive(event);
        else if (IsClient())
            ClientHandshake(event);
        break;
    default:
        break;
    }
    return IsHostOpen();
}

// Slot and peer must name each other. The number alone is not enough, since a peer with userData 0
// may never have had slot 0. NET_SLOTS, which DropSlot and a refusal store, fails the range test
// and gives -1.
int NetworkSystem::SlotOfPeer(const NetPeer* peer) const
{
    if (!peer || peer->userData >= static_cast<uintptr_t>(NET_SLOTS))
        return -1;
    const int slot = static_cast<int>(peer->userData);
    return m_slots[slot].peer == peer ? slot : -1;
}

void NetworkSystem::OnConnect(const NetEvent& event)
{
    if (!event.peer)
        return;
    if (IsServer()) {
        OnIncomingConnection(event.peer);
        return;
    }
    if (!IsClient())
        return;
    // Only the attempt that ConnectToServer started is taken; a connect event for another peer is
    // ignored.
    if (event.peer != m_joinPeer)
        return;
    // From here the peer belongs to slot 0, and CheckJoinWait and Close find it there.
    m_joinPeer = nullptr;
    NetClientSlot& slot = m_slots[0];
    slot.peer = event.peer;
    event.peer->userData = 0;
    slot.state = NET_SLOT_CONNECTED;
    slot.address = event.peer->address.host;
    slot.port = event.peer->address.port;
    ZEL_LOG_INFO("client: connected to %s:%d, setting up session...", m_joinHost, slot.port);
}

void NetworkSystem::OnIncomingConnection(NetPeer* peer)
{
    u32 joinSinceMs = m_frameClockMs;
    // Comes before the search, so that an end that reconnects can take the slot its old connection
    // held.
    const bool rejoin = FreeSlotsOfRejoin(peer, joinSinceMs);
    int index = GetStartSlot();
    while (index < m_slotCount && m_slots[index].state != NET_SLOT_FREE)
        ++index;
    // A free slot beyond the limit does not count. With a limit of 4 and slots up to 3 taken, the
    // first free one is 4, and the newcomer gets in only if a crowded address gives a slot up.
    if (index >= m_joinLimit || index >= m_slotCount)
        index = TakeSlotFromCrowd(peer->address.host);
    if (index < 0) {
        const u32 now = NetHost::GetTime();
        if (const u32 more = m_tooMany.TakeSuppressed(now))
            ZEL_LOG_INFO("server: %u more connections refused in the last second: too many players", more);
        if (m_tooMany.Note(now)) {
            char name[64];
            NetAddressText(peer->address.host, peer->address.port, name, sizeof(name));
            ZEL_LOG_INFO("server: refused connection from %s:%d: too many players", name, peer->address.port);
        }
        // The acknowledgement of the joiner's confirmation is still queued: sent first, it
        // makes the joiner's end connected. The refusal (1: too many players) goes as a
        // disconnect that is repeated until the joiner answers it, so that it arrives
        // through a lossy network too (a joiner whose acknowledgement was lost takes it
        // all the same); the peer holds no slot meanwhile, and its transport slot goes to
        // a newcomer that needs it once the refusal had its time.
        m_host->Flush();
        // Marks the peer as one without a slot. Left at 0 it could be taken for the owner of slot
        // 0 only if the slot pointed back, but the marker ends the look-up at once, and its
        // disconnect event frees nothing.
        peer->userData = static_cast<uintptr_t>(NET_SLOTS);
        peer->Disconnect(NET_REASON_TOO_MANY);
        return;
    }
    NetClientSlot& slot = m_slots[index];
    slot.peer = peer;
    slot.state = NET_SLOT_ACCEPTED;
    slot.address = peer->address.host;
    slot.port = peer->address.port;
    peer->userData = static_cast<uintptr_t>(index);
    SendKindOnly(NET_MSG_WELCOME, index);
    slot.state = NET_SLOT_WELCOMED;
    slot.waitSinceMs = m_frameClockMs;
    // The wait for the hello starts anew for this connection, while a rejoin keeps the time its
    // first attempt began, which FreeOverdueSlots measures the whole join by.
    slot.joinSinceMs = rejoin ? joinSinceMs : m_frameClockMs;
    // The dotted form: a reverse look-up would let the peer's name server stall the frame.
    char name[64];
    NetAddressText(slot.address, slot.port, name, sizeof(name));
    if (NoteConnectionLine()) {
        ZEL_LOG_INFO("server: incoming connection from %s:%d", name, slot.port);
        ZEL_LOG_INFO("server: assigned id %d to new client", index);
    }
}

void NetworkSystem::OnDisconnect(const NetEvent& event)
{
    char name[64];
    const int reason = static_cast<int>(event.data);
    if (IsServer()) {
        const int slot = SlotOfPeer(event.peer);
        if (slot < 0)
            return; // a peer dropped before it had a slot
        EndSlot(slot, reason);
        return;
    }
    if (!IsClient())
        return;
    // Cleared before Close, which would otherwise disconnect the same peer once more.
    if (event.peer == m_joinPeer)
        m_joinPeer = nullptr; // refused or cut before the connect was answered
    // The slot keeps the server's address: the transport has reset the peer by now.
    NetAddressText(m_slots[0].address, m_slots[0].port, name, sizeof(name));
    ZEL_LOG_INFO("client: server %s:%d %s", name, m_slots[0].port, NetClientReasonText(reason));
    ResetSlot(0);
    Close(reason); // tells the game, once
}

// --- sending ---------------------------------------------------------------------------

bool NetworkSystem::SendRaw(const BitStream& stream, int slot, int channel)
{
    if (slot < 0 || slot >= NET_SLOTS || !m_slots[slot].peer)
        return false;
    NetPacket* packet = NetPacket::Create(stream.GetData(), static_cast<u16>(stream.GetBytesUsed()),
                                          NET_PACKET_FLAG_RELIABLE);
    if (!packet)
        return false;
    // A new packet has no references: the queue takes its own, a refused one is ours.
    const bool sent = m_slots[slot].peer->Send(static_cast<u8>(channel), packet);
    if (!sent)
        packet->Release();
    return sent;
}

void NetworkSystem::SendKindOnly(u8 kind, int slot)
{
    BitStream stream;
    stream.WriteBits(&kind, 8);
    SendRaw(stream, slot, 0);
}

// Puts the kind byte in front of a message: 10 bytes become a packet of 11, with the kind at 0 and
// the message from 1 on. The size of a packet is 16 bits wide, so a message may have at most 65534
// bytes. After a successful Send the packet belongs to the queue.
bool NetworkSystem::FramedSend(u8 kind, const BitStream& message, NetPeer* peer, int channel)
{
    if (!peer)
        return false;
    const u32 bytes = 1 + static_cast<u32>(message.GetBytesUsed());
    if (bytes > 0xFFFF)
        return false;
    NetPacket* packet = NetPacket::Create(nullptr, static_cast<u16>(bytes), NET_PACKET_FLAG_RELIABLE);
    if (!packet)
        return false;
    packet->data[0] = kind;
    if (bytes > 1)
        std::memcpy(packet->data + 1, message.GetData(), bytes - 1);
    const bool sent = peer->Send(static_cast<u8>(channel), packet);
    if (!sent)
        packet->Release();
    return sent;
}

// Does not ask for the slot's state, so a client that is still joining can be sent its data too;
// SendToAllClients takes only those in the game.
bool NetworkSystem::SendToClient(const BitStream& message, int slot, int channel)
{
    if (!IsHostOpen()) {
        ZEL_LOG_ERROR("Mp game is not running!");
        return false;
    }
    if (slot < 0 || slot >= NET_SLOTS)
        return false;
    return FramedSend(NET_MSG_SERVER_GAME, message, m_slots[slot].peer, channel);
}

// Returns the last slot whose queue refused the packet, or 0 when none did. It is 0 as well when
// nothing was sent because this is no open server, the message is too long or memory ran out.
int NetworkSystem::SendToAllClients(const BitStream& message, int exceptSlot, int channel)
{
    if (!IsHostOpen() || !IsServer())
        return 0;
    const u32 bytes = 1 + static_cast<u32>(message.GetBytesUsed());
    if (bytes > 0xFFFF)
        return 0;
    NetPacket* packet = NetPacket::Create(nullptr, static_cast<u16>(bytes), NET_PACKET_FLAG_RELIABLE);
    if (!packet)
        return 0;
    packet->data[0] = NET_MSG_SERVER_GAME;
    if (bytes > 1)
        std::memcpy(packet->data + 1, message.GetData(), bytes - 1);
    int failed = 0;
    bool anySent = false;
    for (int i = GetStartSlot(); i < m_slotCount; ++i) {
        if (i == exceptSlot || m_slots[i].state != NET_SLOT_IN_GAME || !m_slots[i].peer)
            continue;
        if (m_slots[i].peer->Send(static_cast<u8>(channel), packet))
            anySent = true;
        else
            failed = i;
    }
    if (!anySent)
        packet->Release(); // one shared packet: the queues hold it while any took it
    return failed;
}

bool NetworkSystem::SendToServer(const BitStream& message, int channel)
{
    if (!IsHostOpen()) {
        ZEL_LOG_ERROR("Mp game is not running!");
        return false;
    }
    if (!IsClient())
        return false;
    return FramedSend(NET_MSG_CLIENT_GAME, message, m_slots[0].peer, channel);
}

// --- the LAN browser -------------------------------------------------------------------

bool NetworkSystem::StartLanBrowser()
{
    if (!m_locator)
        return false;
    if (!m_locator->StartupClient()) {
        ZEL_LOG_ERROR("NetLANLocator::StartupClient failed, socket error code: %d", errno);
        return false;
    }
    return true;
}

void NetworkSystem::StopLanBrowser()
{
    if (m_locator)
        m_locator->CloseClient();
}

// Needs StartLanBrowser before. Returns false without a new search when the last query is less
// than NET_LAN_QUERY_INTERVAL old; a last query time of 0 counts as none yet.
bool NetworkSystem::FindLanGames()
{
    if (!m_locator || m_locator->GetClientSocket() == NET_INVALID_SOCKET)
        return false;
    Timer::Update();
    const float now = Timer::GetRunningRealTime();
    m_locator->SetRequestTime(now);
    if (m_locator->GetLastQueryTime() + NET_LAN_QUERY_INTERVAL > now && m_locator->GetLastQueryTime() > 0.0f)
        return false;
    const u16 port = static_cast<u16>(net_locatorPort.GetInt());
    bool sent = m_locator->BroadcastQuery(port);
    if (!sent && m_locator->GetBroadcastHost() != NET_HOST_LOOPBACK) {
        // A machine with loopback only cannot broadcast: ask this machine's servers.
        m_locator->SetBroadcastHost(NET_HOST_LOOPBACK);
        // Exactly one interval after the last query is the earliest time the test above would
        // accept, so the second try is not taken for one that comes too soon.
        m_locator->SetRequestTime(m_locator->GetLastQueryTime() + NET_LAN_QUERY_INTERVAL);
        sent = m_locator->BroadcastQuery(port);
    }
    // Starts the collecting time even when no query went out, so the script still gets its answer,
    // then perhaps with an empty list.
    m_lanSearchCountdown = 2.0f;
    return sent;
}

// Counts the search down and delivers its result once, in the frame that takes the countdown to 0
// or below. At 16 ms a frame the 2 seconds last about 125 frames. Afterwards the first test
// returns until FindLanGames starts it again.
void NetworkSystem::ProcessLanGames(float realFrameTime)
{
    if (m_lanSearchCountdown <= 0.0f)
        return;
    m_lanSearchCountdown -= realFrameTime;
    if (m_lanSearchCountdown > 0.0f)
        return;
    ScriptServer* script = ScriptServer::Get();
    ScriptDict network;
    if (!script || !script->Globals().GetDict("network", network))
        return;
    ScriptDict list;
    if (!list.NewTable(script->GetState()))
        return;
    // Stored before it is filled: a script table is held by reference, so the entries appended
    // below show up in network.LANGames as well.
    network.SetDict("LANGames", list);
    if (m_locator) {
        int index = 1;
        for (const NetLANServerInfo& reply : m_locator->GetReplies()) {
            ScriptDict entry;
            if (!entry.NewTable(script->GetState()))
                break;
            char address[64];
            // The dotted form: no name server is asked on the main thread.
            NetAddressText(reply.address.host, reply.address.port, address, sizeof(address));
            char name[64];
            char map[64];
            // Texts of whoever answered: shown and printed, so made safe for one line.
            NetLogText(reply.GetServerName(), name, sizeof(name));
            NetLogText(reply.GetMapName(), map, sizeof(map));
            entry.SetString("address", address);
            entry.SetInt("port", reply.GetGamePort());
            entry.SetInt("ping", reply.latency);
            entry.SetString("serverName", name);
            entry.SetString("mapName", map);
            entry.SetInt("gameType", reply.GetGameType());
            entry.SetInt("curPlayers", reply.GetCurPlayers());
            entry.SetInt("maxPlayers", reply.GetMaxPlayers());
            entry.SetBool("bShopTimer", reply.GetShopTimer());
            entry.SetBool("bGameStarted", reply.GetGameStarted());
            list.AppendDict(entry);
            ++index;
        }
    }
    // The type is tested first, as a script need not define this callback. The budget scope has to
    // live across CallVoid to limit what the script does with the list.
    if (network.GetType("OnServerReply") == ScriptValueType::Function && network.BeginFieldCall("OnServerReply")) {
        network.PushDict(list);
        ScriptBudgetScope budget(*script, "network.OnServerReply");
        network.CallVoid();
    }
}

void NetworkSystem::DumpByteFrequencies()
{
    if (!IsHostOpen())
        return;
    // Static to keep 8 KB off the stack. The text is overwritten by each call.
    static char text[8192];
    m_host->FormatByteFrequencies(text, sizeof(text));
    ZEL_LOG_DEBUG("%s", text);
}

// --- the statistics overlay ------------------------------------------------------------

namespace {

// The dashes match the column widths of the row format in CollectStats: "%3d " fills 4 characters
// and "%16s " fills 17. A change to a column has to be made in the header, the separator and that
// format.
const char* const kNetStatsSeparator =
    "+----+-----------------+-------+-------+---------+---------+------------+------------+------------+------------+"
    "------------+";
const char* const kNetStatsHeader =
    "|  # |      IP-address |  Port |  Ping |  BPS IN | BPS OUT | Bytes recv | Bytes sent | Packs recv | Packs sent |"
    " Packs lost |";

// The attribute lets the compiler check the arguments against the format, the third parameter.
// Lines are cut at 255 characters; a table row takes about 125.
void NetStatsAdd(std::vector<NetStatsLine>& lines, float y, const char* format, ...) __attribute__((format(printf, 3, 4)));
void NetStatsAdd(std::vector<NetStatsLine>& lines, float y, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    lines.push_back(NetStatsLine{y, text});
}

} // namespace

// Builds the overlay as text lines with their heights and draws nothing, so DrawStats is left with
// the output. The list comes back empty when no host is open or the frame time is not above 0,
// which also covers a time that is not a number.
void NetworkSystem::CollectStats(float realFrameTime, std::vector<NetStatsLine>& lines)
{
    lines.clear();
    if (!IsHostOpen() || !(realFrameTime > 0.0f))
        return;
    const NetHost& h = *m_host;
    m_statsElapsed += realFrameTime;
    // The rates are renewed when at least a second has gathered and divided by the real span: 3000
    // bytes in 1.25 s give 2400 per second. Between renewals the last values stay on screen. Time
    // counts only in frames that collect.
    if (m_statsElapsed >= 1.0f) {
        m_statsReceivedPerSecond = static_cast<float>(h.totalReceivedData - m_statsLastReceived) / m_statsElapsed;
        m_statsSentPerSecond = static_cast<float>(h.totalSentData - m_statsLastSent) / m_statsElapsed;
        m_statsLastReceived = h.totalReceivedData;
        m_statsLastSent = h.totalSentData;
        m_statsElapsed = 0.0f;
    }
    const auto d = [](float v) { return static_cast<double>(v); };
    NetStatsAdd(lines, 50, "MTU: %d", static_cast<int>(h.mtu));
    NetStatsAdd(lines, 60, "Incoming bandwidth: %d", static_cast<int>(h.incomingBandwidth));
    NetStatsAdd(lines, 70, "Outgoing bandwidth: %d", static_cast<int>(h.outgoingBandwidth));
    NetStatsAdd(lines, 90, "Total recv: %d", static_cast<int>(h.totalReceivedData));
    NetStatsAdd(lines, 100, "Total recv per sec: %.4f", d(m_statsReceivedPerSecond));
    NetStatsAdd(lines, 110, "Avg compr ratio IN: %f", d(h.averageIncomingRatio));
    NetStatsAdd(lines, 120, "Total recv comp len: %d", static_cast<int>(h.incomingCompressedTotal));
    NetStatsAdd(lines, 130, "Total recv comp able len: %d", static_cast<int>(h.incomingCompressibleTotal));
    NetStatsAdd(lines, 140, "Total recv comp able ratio: %f", d(h.incomingCompressibleRatio));
    NetStatsAdd(lines, 160, "Total sent: %d", static_cast<int>(h.totalSentData));
    NetStatsAdd(lines, 170, "Total sent per sec: %.4f", d(m_statsSentPerSecond));
    NetStatsAdd(lines, 180, "Avg compr ratio OUT: %f", d(h.averageOutgoingRatio));
    NetStatsAdd(lines, 190, "Total sent comp len: %d", static_cast<int>(h.outgoingCompressedTotal));
    NetStatsAdd(lines, 200, "Total sent comp able len: %d", static_cast<int>(h.outgoingCompressibleTotal));
    NetStatsAdd(lines, 210, "Total sent comp able ratio: %f", d(h.outgoingCompressibleRatio));
    NetStatsAdd(lines, 230, "Clients: ");
    NetStatsAdd(lines, 240, "%s", kNetStatsSeparator);
    NetStatsAdd(lines, 250, "%s", kNetStatsHeader);
    NetStatsAdd(lines, 260, "%s", kNetStatsSeparator);
    float y = 270.0f;
    for (int i = 0; i < m_slotCount && i < NET_SLOTS; ++i) {
        const NetClientSlot& slot = m_slots[i];
        if (slot.state == NET_SLOT_FREE || slot.state == NET_SLOT_LOCAL || !slot.peer)
            continue;
        const NetPeer& p = *slot.peer;
        char address[64];
        NetAddressText(slot.address, slot.port, address, sizeof(address));
        address[15] = '\0';
        // The ping shown is half the round trip: 80 ms there and back appear as 40.
        NetStatsAdd(lines, y, "|%3d |%16s |%6d |%6d |%8d |%8d |%11d |%11d |%11d |%11d |%11d |", i, address,
                    static_cast<int>(slot.port), static_cast<int>(p.roundTripTime / 2),
                    static_cast<int>(p.bytesInLastSecond), static_cast<int>(p.bytesOutLastSecond),
                    static_cast<int>(p.bytesReceived), static_cast<int>(p.bytesSent),
                    static_cast<int>(p.packetsReceivedCount), static_cast<int>(p.packetsSentCount),
                    static_cast<int>(p.packetsLostCount));
        y += 10.0f;
    }
    NetStatsAdd(lines, y, "%s", kNetStatsSeparator);
}

// With nothing to show it returns before any state is touched. The text colour and the render
// state are shared with other drawing, so both are put back, and the text is submitted before the
// restore command so that it is drawn under the state set here.
void NetworkSystem::DrawStats()
{
    std::vector<NetStatsLine> lines;
    CollectStats(Timer::GetRealFrameTime(), lines);
    if (lines.empty())
        return;
    rend::DebugText& text = rend::DebugText::Get();
    text.SetFont(text.GetNormalFont());
    const u32 saved = text.textColour;
    text.textColour = 0xFFFFFFFFu;
    rend::MeshRenderer::AddSetStateCmd();
    for (const NetStatsLine& line : lines)
        text.PrintfPlain(0.0f, line.y, "%s", line.text.c_str());
    rend::QuadBatch::Get().Submit(text.GetMaterial());
    rend::MeshRenderer::AddRestoreStateCmd();
    text.textColour = saved;
}

} // namespace zel::ai
