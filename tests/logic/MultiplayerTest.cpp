// Multiplayer games on one game logic: player names, the game messages of both sides
// with their slot checks, the match rules (spawn spots, kills, states, bots, leaving), the
// player's control message, and snapshots. A snapshot test runs the server's world,
// keeps the packets and the server's baselines, then loads the same level as a client
// and reads the packets back: one process holds one world at a time.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "LogicTestUtil.h"
#include "LookAlikeNames.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/logic/GameLogic.h"
#include "game/logic/NetworkSystem.h"
#include "game/logic/Player.h"
#include "game/logic/PlayerNames.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "kernel/Timer.h"
#include "net/BitStream.h"
#include "net/NetDeltaContext.h"
#include "net/NetHuffmanTables.h"
#include "net/NetLANLocator.h"
#include "net/NetTestSupport.h"
#include "physics/PhysicsActor.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Gun.h"

namespace zel {
extern CVar cl_interpolate;
extern CVar cl_interp;
extern CVar sv_updateRate;
extern CVar net_nickname;
} // namespace zel

namespace zel::ai::test {
namespace {

constexpr const char* MP_DEFS = "Def = { ScenePhysicsEntity = { class = 'ScenePhysicsEntity' },\n"
                                "        Player = { class = 'Player' },\n"
                                "        Thing = { class = 'BaseEntity' },\n"
                                "        Car = { class = 'BaseEntity' },\n"
                                "        Box = { class = 'BaseEntity', physics = { solid_type = 3 } },\n"
                                "        Van = { class = 'Vehicle' },\n"
                                "        Gat = { class = 'MachineGun' },\n"
                                "        Fx = { class = 'EffectEntity' },\n"
                                "        SpawnSpot = { class = 'SpawnSpot' } }\n";

constexpr const char* MP_MISSION =
    "calls = {}\n"
    "chats = {}\n"
    "local function note(s) calls[#calls + 1] = s end\n"
    "Mission = { MP = { gameType = 100 } }\n"
    "function Mission:OnPlayerJoined(p) note('joined') end\n"
    "function Mission:OnPlayerLeft(p) note('left') end\n"
    "function Mission:OnPlayerReady(p, r) note('ready ' .. tostring(r)) end\n"
    "function Mission:OnGameStarted() note('started') end\n"
    "function Mission:OnGameFinished() note('finished') end\n"
    "function Mission:GetVehDefForRespawn(p) return 'Thing' end\n"
    "UI = {}\n"
    "function UI:OnChat(name, text) chats[#chats + 1] = name .. ': ' .. text end\n";

u64 g_mpTicks = 0;
u64 MpCounter()
{
    return g_mpTicks;
}

class KernelRecorder : public IMessageListener {
public:
    void HandleMessage(const KernelMessage& msg) override { messages.push_back(msg); }
    std::vector<KernelMessage> messages;
};

// A network id free in the table (what a server would hand out).
void WriteName(BitStream& out, int slot, const std::string& name)
{
    const u8 id = 2;
    const u8 s = static_cast<u8>(slot);
    out.WriteBits(&id, 8);
    out.WriteBits(&s, 8);
    out.WriteString(name.c_str(), 64);
}

class MultiplayerTest : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        Write("GameData/def/main.lua", MP_DEFS);
        // The clock starts before the counter is read: an earlier test's count left in
        // g_mpTicks would make the first step run backwards.
        g_mpTicks = 1000;
        Timer::SetCounter(&MpCounter, 1000);
        Tick(0);
        ASSERT_NE(Boot(), nullptr);
    }
    void TearDown() override
    {
        LogicTest::TearDown();
        // A name posts a message for the application: what the test's names posted goes
        // out, so that the next test finds the queue as the application leaves it.
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        Timer::SetCounter(nullptr, 0);
        cl_interpolate.SetInt(1);
        cl_interp.SetText(cl_interp.GetDefaultText());
    }

    // Advances the clock by ms and closes a frame.
    static void Tick(u64 ms)
    {
        g_mpTicks += ms;
        Timer::Update();
        Timer::Tick();
    }

    std::string Level(const std::string& sceneEntities)
    {
        return WriteLevel("mp", MP_MISSION,
                          "<Scene><EntityContainer>" + sceneEntities + "</EntityContainer></Scene>", "",
                          MP_MISSION);
    }
    // Loads a level as the server with players in the given slots (network ids given).
    void Serve(const std::string& sceneEntities = "")
    {
        const std::string level = Level(sceneEntities);
        ASSERT_TRUE(logic->LoadMap(level.c_str(), true, false, false, false));
    }
    Player* Join(int slot, const char* nick)
    {
        Player* p = logic->CreatePlayer(slot, nullptr);
        EXPECT_NE(p, nullptr);
        if (!p)
            return nullptr;
        EntityContainer::Get()->AddToNetwork(ENTITY_ID_NONE, p);
        p->SetNickname(nick);
        return p;
    }
    void Name(int sender, const std::string& name)
    {
        BitStream message;
        WriteName(message, sender, name);
        logic->ServerProcessClientMessage(message, sender);
    }
    int CurPlayers() { return std::atoi(Eval("network.serverInfo.curPlayers").c_str()); }
    std::string Nick(int slot)
    {
        Player* p = logic->GetPlayer(slot);
        return p ? p->GetNickname() : "<none>";
    }
};

// --- names and messages ------------------------------------------------------------------

struct NameCase {
    const char* sent;
    bool others;
    const char* stored;
};

TEST_F(MultiplayerTest, PlayerNamesAreCutMadeUniqueAndSafe)
{
    Serve();
    const NameCase cases[] = {
        {"Ann", true, "Ann_"},
        {"123", true, "123_"},
        {"123", false, "123"},
        {"", false, "_"},
        {"12345678901234567890123456789012345678901234567890", false, "12345678901234567890123456789012"},
        // Shown and logged: no control characters; the host's reserved name is not taken.
        {"x\n\x1b[2J", false, "x__[2J"},
        {"Admin", false, "Admin_"},
        {"aDMIN", false, "aDMIN_"},
        // Colour codes show nothing: a name reads as its letters, so one that reads as the
        // host's or another player's is renamed; nothing but codes reads as nobody, and a
        // '^' at the end would turn the "_" after it into a code.
        {"^1Admin^7", false, "^1Admin^7_"},
        {"^1Ad^2min", false, "^1Ad^2min_"},
        {"^3Ann", true, "^3Ann_"},
        {"^31^7", true, "^31^7_"},
        {"^1^2", false, "_"},
        {"Admin^", false, "Admin_"},
        {"^1Bob", true, "^1Bob"},
        // Names read as they would with markup of any kind, and in any case: a colour of
        // '@' and eight hex digits, a line break or an escape does not make another name.
        {"@FFFFFFFFAdmin", false, "@FFFFFFFFAdmin_"},
        {"@ff00ff00Ann", true, "@ff00ff00Ann_"},
        {"ann", true, "ann_"},
        {"@FFFFAnn", true, "@FFFFAnn"},
        // One reading of markup with the text layer: '@' takes the eight characters after
        // it whatever they are, and a '#' before a control character shows that one.
        {"@zzzzzzzzAnn", true, "@zzzzzzzzAnn_"},
        {"A|nn", true, "A|nn_"},
        {"#|ANN", true, "#|ANN"},
        // Names compare as they look: Cyrillic letters drawn like Latin ones, strokes that
        // pass for one another, and spaces, which only stretch a name.
        {"\xC0" "dmin", false, "\xC0" "dmin_"},
        {"ADM1N", false, "ADM1N_"},
        {" Ad min ", false, " Ad min _"},
        {"\xC0nn", true, "\xC0nn_"},
        {"A\xEFn", true, "A\xEFn_"},
        {"Ann ", true, "Ann _"},
        {" Ann", true, " Ann_"},
        {"A  nn", true, "A  nn_"},
        {"   ", false, "_"},
        // Bytes that are no character of the game's text (an 8-bit CSI, U+009B and U+202E
        // as UTF-8) never reach a terminal or a log; the Cyrillic letters stay, and a name
        // of them is cut at 32 letters.
        {"Bob\x9b[2J", false, "Bob_[2J"},
        {"Bob\xc2\x9b\xe2\x80\xae", false, "Bob\xc2_\xe2__"},
        {"\xc8\xe2\xe0\xed \xa8\xb8", false, "\xc8\xe2\xe0\xed \xa8\xb8"},
        {"\xef\xf0\xe8\xe2\xe5\xf2\xef\xf0\xe8\xe2\xe5\xf2\xef\xf0\xe8\xe2\xe5\xf2\xef\xf0\xe8\xe2\xe5\xf2"
         "\xef\xf0\xe8\xe2\xe5\xf2\xef\xf0\xe8\xe2\xe5\xf2",
         false,
         "\xef\xf0\xe8\xe2\xe5\xf2\xef\xf0\xe8\xe2\xe5\xf2\xef\xf0\xe8\xe2\xe5\xf2\xef\xf0\xe8\xe2\xe5\xf2"
         "\xef\xf0\xe8\xe2\xe5\xf2\xef\xf0"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.sent);
        for (int slot = 0; slot < GAME_PLAYER_SLOTS; ++slot)
            if (Player* p = logic->GetPlayer(slot))
                p->Remove();
        for (int slot = 0; slot < GAME_PLAYER_SLOTS; ++slot)
            logic->SetPlayerId(slot, EntityId());
        EntityContainer::Get()->PurgeRemoved();
        if (c.others)
            Join(0, "Ann");
        Join(2, "");
        Name(2, c.sent);
        EXPECT_EQ(Nick(2), c.stored);
    }
}

// Cyrillic names compare as they read too: capitals and small letters of windows-1251
// (Ё and ё among them) are the same letters.
TEST_F(MultiplayerTest, CyrillicNamesCompareWhateverTheirCase)
{
    Serve();
    Join(0, "\xc0\xed\xed\xe0 \xa8\xec"); // "Анна Ём"
    Join(2, "");
    Name(2, "\xe0\xcd\xcd\xc0 \xb8\xcc");
    EXPECT_EQ(Nick(2), "\xe0\xcd\xcd\xc0 \xb8\xcc_");
    Name(2, "\xc0\xed\xed\xe0 \xa8\xea");
    EXPECT_EQ(Nick(2), "\xc0\xed\xed\xe0 \xa8\xea");
}

// The host's own name is one of the names a peer's must not look like: "h\xEEst" (a
// Cyrillic o) beside the host "host" is renamed, so that it can be told apart on screen.
TEST_F(MultiplayerTest, ANameThatLooksLikeTheHostsIsRenamed)
{
    Serve();
    Join(0, "host");
    Join(2, "");
    Name(2, "h\xEEst");
    EXPECT_EQ(Nick(2), "h\xEEst_");
    Name(2, "HO ST");
    EXPECT_EQ(Nick(2), "HO ST_");
    Name(2, "hosts");
    EXPECT_EQ(Nick(2), "hosts");
}

// Names players pick to pass for another: look-alikes of "Admin", of the host's and of each
// other's names (case, the Cyrillic letters drawn like Latin ones, strokes, spaces, markup,
// bytes that are no text, names at the length limit), renamed again and again. After every
// change no two names on screen, and no peer's name and "Admin", read alike; a player whose
// name was changed sees a suffix on it. A failure names the seed; NAMES_SEED=<seed> runs it,
// NAMES_COUNT=<n> runs n sequences.
TEST_F(MultiplayerTest, NamesOnScreenNeverReadAlikeInSeededSequences)
{
    Serve();
    Join(0, "host");
    for (int slot = 1; slot < GAME_PLAYER_SLOTS; ++slot)
        Join(slot, "");
    const char* one = std::getenv("NAMES_SEED");
    const u32 first = one ? static_cast<u32>(std::strtoul(one, nullptr, 10)) : 1;
    const char* many = std::getenv("NAMES_COUNT");
    const u32 count = one ? 1 : many ? static_cast<u32>(std::strtoul(many, nullptr, 10)) : 300;
    int failures = 0;
    for (u32 seed = first; seed < first + count && failures < 3; ++seed) {
        std::mt19937 random(seed);
        Join(0, "host")->SetNickname(seed % 2 ? "host" : "Vi\xF1tim");
        for (int slot = 1; slot < GAME_PLAYER_SLOTS; ++slot)
            logic->GetPlayer(slot)->SetNickname(("p" + std::to_string(slot) + "x").c_str());
        for (int step = 0; step < 40 && failures < 3; ++step) {
            std::vector<std::string> taken;
            for (int slot = 0; slot < GAME_PLAYER_SLOTS; ++slot)
                taken.push_back(Nick(slot));
            const int slot = 1 + static_cast<int>(std::uniform_int_distribution<int>(0, GAME_PLAYER_SLOTS - 2)(random));
            const std::string sent = LookAlikeName(random, taken);
            Tick(1000); // within the allowance of name changes
            Name(slot, sent);
            std::vector<std::string> names;
            for (int a = 0; a < GAME_PLAYER_SLOTS; ++a)
                names.push_back(Nick(a));
            std::string fault = NamesOnScreenFault(names, 0);
            if (fault.empty())
                fault = RenameFault(sent, Nick(slot));
            if (!fault.empty()) {
                ++failures;
                ADD_FAILURE() << "seed " << seed << " (NAMES_SEED=" << seed << " runs it alone), step " << step
                              << ": slot " << slot << " sent \"" << sent << "\": " << fault;
            }
        }
    }
}

TEST_F(MultiplayerTest, ARepeatedNameRenamesAndCountsOnce)
{
    Serve();
    Join(1, "");
    Name(1, "Bob");
    EXPECT_EQ(CurPlayers(), 1);
    Name(1, "Bobby");
    EXPECT_EQ(Nick(1), "Bobby");
    EXPECT_EQ(CurPlayers(), 1) << "the slot joined once";
    logic->OnClientLeft(1, NET_REASON_KICKED);
    EXPECT_EQ(CurPlayers(), 0);
    // A slot that never had a name accepted leaves without counting down.
    logic->OnClientLeft(2, NET_REASON_GAMEDATA);
    EXPECT_EQ(CurPlayers(), 0);
}

// A client acts only for its own slot; the server's own calls keep the slot they name.
TEST_F(MultiplayerTest, AClientCannotActForAnotherSlot)
{
    Serve();
    Join(2, "two");
    Join(3, "three");
    auto send = [&](u8 id, int slot, bool bit) {
        BitStream m;
        const u8 s = static_cast<u8>(slot);
        m.WriteBits(&id, 8);
        m.WriteBits(&s, 8);
        if (id == 9)
            m.WriteBit(bit);
        if (id == 7)
            m.WriteString("", 128);
        logic->ServerProcessClientMessage(m, 2);
    };
    LogCapture log;
    send(9, 3, true);
    send(7, 3, false);
    send(8, 3, false);
    EXPECT_FALSE(logic->GetMultiplayerGame().GetRecord(3).ready);
    EXPECT_FALSE(logic->GetMultiplayerGame().GetRecord(3).vehiclePending);
    EXPECT_FALSE(log.ContainsAny("Client 3")) << "no suicide was tried for slot 3";
    send(9, 2, true);
    send(7, 2, false);
    send(8, 2, false);
    EXPECT_TRUE(logic->GetMultiplayerGame().GetRecord(2).ready);
    EXPECT_TRUE(logic->GetMultiplayerGame().GetRecord(2).vehiclePending);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Client 2 don't has vehicle!"));
    // Slot 200 names nobody: dropped.
    log.Clear();
    send(9, 200, true);
    EXPECT_TRUE(log.ContainsAny("slot 200 dropped"));
    // The server's own participant may name any slot.
    logic->SetPlayerReady(logic->GetPlayer(3), true);
    EXPECT_TRUE(logic->GetMultiplayerGame().GetRecord(3).ready);
}

TEST_F(MultiplayerTest, ChatToEveryoneShowsOnceAtTheServer)
{
    Serve();
    Join(0, "host");
    Join(1, "B");
    BitStream m;
    const u8 id = 3, everyone = 8;
    m.WriteBits(&id, 8);
    m.WriteBits(&everyone, 8);
    m.WriteString("hello", 1024);
    logic->ServerProcessClientMessage(m, 1);
    EXPECT_EQ(Eval("#chats"), "1");
    EXPECT_EQ(Eval("chats[1]"), "B: hello");
}

// Chat reaches the HUD's script with the player's letters as letters and everything else
// that could act on a terminal or a log (control characters, bytes of another encoding)
// escaped; the text layer's markup characters come as typed (the HUD draws them so). The
// same holds for the server's own player, a peer's line, and a client's own line echoed.
struct ChatCase {
    const char* sent;
    const char* shown;
};
const ChatCase CHAT_CASES[] = {
        {"\xcf\xf0\xe8\xe2\xe5\xf2, \xa8\xb8!", "\xcf\xf0\xe8\xe2\xe5\xf2, \xa8\xb8!"},
        {"hi all|Admin: @FFFF0000red ^1x #", "hi all|Admin: @FFFF0000red ^1x #"},
        {"a\x9b" "2J\xc2\x9b\xe2\x80\xae\x1b]0;t\x07", "a\\x9b2J\xc2\\x9b\xe2\\x80\\xae\\x1b]0;t\\x07"},
};

TEST_F(MultiplayerTest, ChatKeepsTheLettersAndEscapesWhatCouldAct)
{
    Serve();
    Join(0, "host");
    Join(1, "B");
    const u8 id = 3, everyone = 8;
    for (const ChatCase& c : CHAT_CASES) {
        SCOPED_TRACE(c.shown);
        BitStream m;
        m.WriteBits(&id, 8);
        m.WriteBits(&everyone, 8);
        m.WriteString(c.sent, 1024);
        logic->ServerProcessClientMessage(m, 1);
        EXPECT_EQ(Eval("chats[#chats]"), std::string("B: ") + c.shown);
        logic->SendChat(c.sent);
        EXPECT_EQ(Eval("chats[#chats]"), std::string("host: ") + c.shown);
    }
}

// The host's terminal reads UTF-8: a chat line the HUD prints shows its Cyrillic letters
// there as letters, not as the game's windows-1251 bytes.
TEST_F(MultiplayerTest, AChatLineReachesTheHostsTerminalInUtf8)
{
    Serve();
    Join(0, "host");
    Join(1, "\xc8\xe2\xe0\xed");
    ASSERT_TRUE(RunScript("function UI:OnChat(name, text) print(name .. ': ' .. text) end\n"));
    BitStream m;
    const u8 id = 3, everyone = 8;
    m.WriteBits(&id, 8);
    m.WriteBits(&everyone, 8);
    m.WriteString("\xcf\xf0\xe8\xe2\xe5\xf2, \xa8\xb8!", 1024);
    testing::internal::CaptureStdout();
    logic->ServerProcessClientMessage(m, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // "Иван: Привет, Ёё!"
    EXPECT_EQ(out, "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd: \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, "
                   "\xd0\x81\xd1\x91!\n");
}

// A client's own line is echoed at once, its letters as letters.
TEST_F(MultiplayerTest, AClientsOwnChatEchoesWithItsLetters)
{
    const std::string level = Level("");
    ASSERT_TRUE(logic->LoadMap(level.c_str(), false, true, false, false));
    logic->SetLocalSlot(1);
    Join(1, "me");
    ASSERT_NE(NetworkSystem::Create(), nullptr);
    for (const ChatCase& c : CHAT_CASES) {
        SCOPED_TRACE(c.shown);
        logic->SendChat(c.sent);
        EXPECT_EQ(Eval("chats[#chats]"), std::string("me: ") + c.shown);
    }
    NetworkSystem::Destroy();
}

TEST_F(MultiplayerTest, ClientMessagesGoOnPastAnUnknownRemovalAndNameTheLocalPlayer)
{
    const std::string level = Level("");
    ASSERT_TRUE(logic->LoadMap(level.c_str(), false, true, false, false));
    logic->SetLocalSlot(1);
    BitStream packet;
    const u8 remove = 1, chat = 3, spawn = 0, slot = 1;
    packet.WriteBits(&remove, 8);
    packet.WriteInt32(4242);
    packet.WriteBits(&spawn, 8);
    packet.WriteBits(&slot, 8);
    packet.WriteInt32(77);
    WriteName(packet, 1, "me_");
    packet.WriteBits(&chat, 8);
    packet.WriteString("A", 128);
    packet.WriteString("hi", 1024);
    LogCapture log;
    logic->ClientProcessServerMessage(packet);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "client: removing entity 4242 but it doesn't exist"));
    ASSERT_NE(logic->GetPlayer(1), nullptr);
    EXPECT_EQ(logic->GetPlayer(1)->m_networkId.value, 77);
    EXPECT_TRUE(log.Contains(LOG_INFO, "client: server modified own nick to 'me_'"));
    EXPECT_EQ(Eval("chats[1]"), "A: hi");
}

// Every text a peer sends, in each game message that carries one, is made safe before it
// reaches a log line, the console or a script that prints it: control characters (a line
// break that would start a forged line, terminal escapes) never arrive raw.
TEST_F(MultiplayerTest, NoPeerTextReachesALogLineOrAScriptRaw)
{
    Serve();
    ASSERT_TRUE(RunScript("asked = 0 function Mission:CanChangeWeapon() asked = asked + 1 return true end"));
    Player* p = Join(1, "B");
    Join(2, "C");
    auto* van = DynamicCast<Vehicle>(EntityContainer::Get()->SpawnEntity("Van", nullptr));
    ASSERT_NE(van, nullptr);
    p->SetVehicle(van);
    van->ClearFlags(ENTITY_DEAD);
    van->ForceSetFightMode();
    const EntityDef* gat = EntityDefs::Get()->FindDef("Gat");
    ASSERT_NE(gat, nullptr);

    const std::string forged = "x\n[ERROR] fake: server shutting down\x1b[2J\x1b]0;t\x07\r";
    const std::string shortForged = "x\n[ERROR] fake\x1b[2J"; // a name keeps 32 characters
    const auto raw = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), [](char c) {
            const unsigned char b = static_cast<unsigned char>(c);
            return b < 0x20 || b == 0x7F;
        });
    };
    struct Case {
        const char* kind;
        std::function<void(BitStream&)> write;
        int sender; // the client slot that sends it to the server; -1: from the server
        std::function<std::string()> landed; // where the text went
    };
    const u8 chat = 3, everyone = 8, vehicle = 7, weapon = 11, slot2 = 2;
    const Case cases[] = {
        {"name to the server", [&](BitStream& m) { WriteName(m, 1, shortForged); }, 1, [&] { return Nick(1); }},
        {"chat to the server",
         [&](BitStream& m) {
             m.WriteBits(&chat, 8);
             m.WriteBits(&everyone, 8);
             m.WriteString(forged.c_str(), 1024);
         },
         1, [&] { return Eval("chats[#chats]"); }},
        {"vehicle set to the server",
         [&](BitStream& m) {
             m.WriteBits(&vehicle, 8);
             m.WriteBits(&slot2, 8);
             m.WriteString(forged.c_str(), 128);
         },
         2, [&] { return std::string(logic->GetMultiplayerGame().GetRecord(2).equipmentSet.CStr()); }},
        {"weapon slot to the server",
         [&](BitStream& m) {
             const u16 index = static_cast<u16>(gat->index);
             m.WriteBits(&weapon, 8);
             m.WriteBits(&index, 16);
             m.WriteString(shortForged.c_str(), 32);
         },
         1, [&] { return std::string(); }},
        {"name from the server", [&](BitStream& m) { WriteName(m, 2, shortForged); }, -1, [&] { return Nick(2); }},
        {"chat from the server",
         [&](BitStream& m) {
             m.WriteBits(&chat, 8);
             m.WriteString(shortForged.c_str(), 128);
             m.WriteString(forged.c_str(), 1024);
         },
         -1, [&] { return Eval("chats[#chats]"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        LogCapture log;
        BitStream m;
        c.write(m);
        if (c.sender >= 0)
            logic->ServerProcessClientMessage(m, c.sender);
        else
            logic->ClientProcessServerMessage(m);
        bool seen = false;
        for (const LogCapture::Line& line : log.Lines()) {
            if (line.text.find("fake") == std::string::npos)
                continue;
            seen = true;
            EXPECT_FALSE(raw(line.text)) << line.text;
        }
        const std::string landed = c.landed();
        EXPECT_FALSE(raw(landed)) << landed;
        EXPECT_TRUE(seen || landed.find("fake") != std::string::npos) << "the text went somewhere to look at";
    }
}

// --- rules ---------------------------------------------------------------------------------

TEST_F(MultiplayerTest, SpawnSpotsAreCountedAndTheGarageIsNeverUsed)
{
    std::string spots;
    for (int i = 0; i < 17; ++i)
        spots += "<Entity Name=\"s" + std::to_string(i) + "\" Def=\"SpawnSpot\" Pos=\"" + std::to_string(i * 10) +
                 " 0 0\" Rot=\"0 0 0 1\"/>";
    LogCapture log;
    Serve(spots);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "There are too many spawn spots on the map (max 16 allowed)!"));
    MultiplayerGame& mp = logic->GetMultiplayerGame();
    EXPECT_EQ(mp.GetSpawnSpotCount(), 16);
    mp.CollectFreeSpawnSpots();
    EXPECT_EQ(mp.GetFreeSpawnSpotCount(), 16);

    ASSERT_TRUE(logic->ResetLevel());
    Serve("<Entity Name=\"SpawnGarage\" Def=\"SpawnSpot\" Pos=\"0 0 0\" Rot=\"0 0 0 1\"/>"
          "<Entity Name=\"a\" Def=\"SpawnSpot\" Pos=\"10 0 0\" Rot=\"0 0 0 1\"/>"
          "<Entity Name=\"b\" Def=\"SpawnSpot\" Pos=\"20 0 0\" Rot=\"0 0 0 1\"/>");
    MultiplayerGame& game = logic->GetMultiplayerGame();
    game.CollectFreeSpawnSpots();
    EXPECT_EQ(game.GetFreeSpawnSpotCount(), 2);
    // Three pending vehicles, two free spots: two are served now, the third waits.
    for (int slot = 1; slot <= 3; ++slot) {
        Join(slot, "p");
        game.SpawnVehicle(slot, nullptr);
    }
    game.SpawnPendingVehicles(true, 0.016f);
    int pending = 0;
    for (int slot = 1; slot <= 3; ++slot)
        pending += game.GetRecord(slot).vehiclePending;
    EXPECT_EQ(pending, 1);
}

// A spot is taken while a vehicle's body lies on it; a body of another collision group
// does not count. The spawned vehicles carry the slot's bot flag.
TEST_F(MultiplayerTest, OccupiedSpotsAreSkippedAndVehiclesCarryTheBotFlag)
{
    Serve("<Entity Name=\"a\" Def=\"SpawnSpot\" Pos=\"10 0 0\" Rot=\"0 0 0 1\"/>"
          "<Entity Name=\"b\" Def=\"SpawnSpot\" Pos=\"20 0 0\" Rot=\"0 0 0 1\"/>");
    ASSERT_TRUE(logic->InitPhysicsScene());
    EntityContainer* c = EntityContainer::Get();
    auto body = [c](float x, u16 group) {
        BaseEntity* box = c->SpawnEntity("Box", nullptr);
        EXPECT_NE(box, nullptr);
        box->SetLocalBounds(Vec3(-1, -1, -1), Vec3(1, 1, 1));
        box->SetPosition(Vec3(x, 0, 0));
        EXPECT_TRUE(box->CreatePhysics());
        PhysicsActor::SetShapesGroup(box->m_actor, group);
    };
    body(10.0f, 5); // a truck's body on "a"
    body(20.0f, 0); // a crate on "b"
    MultiplayerGame& game = logic->GetMultiplayerGame();
    game.CollectFreeSpawnSpots();
    EXPECT_EQ(game.GetFreeSpawnSpotCount(), 1);

    ASSERT_TRUE(RunScript("function Mission:GetVehDefForRespawn(p) return 'Van' end"));
    Player* human = Join(1, "human");
    Player* bot = Join(2, "bot");
    game.ResetPlayerRecord(2, true);
    game.SpawnVehicle(1, nullptr);
    game.SpawnBotVehicle(2);
    for (int pass = 0; pass < 3; ++pass)
        game.SpawnPendingVehicles(false, 2.0f);
    auto* humanVan = DynamicCast<Vehicle>(human->GetVehicle());
    auto* botVan = DynamicCast<Vehicle>(bot->GetVehicle());
    ASSERT_TRUE(humanVan && botVan);
    EXPECT_FALSE(humanVan->m_bot);
    EXPECT_TRUE(humanVan->IsPlayerControlled());
    EXPECT_TRUE(botVan->m_bot);
    EXPECT_FALSE(botVan->IsPlayerControlled());
}

// "Change weapon" is taken only in fight mode: in peace mode the request stops before the
// slot is even looked at.
TEST_F(MultiplayerTest, ChangingWeaponInPeaceModeDoesNothing)
{
    Serve();
    ASSERT_TRUE(RunScript("asked = 0 function Mission:CanChangeWeapon() asked = asked + 1 return true end"));
    Player* p = Join(1, "B");
    auto* van = DynamicCast<Vehicle>(EntityContainer::Get()->SpawnEntity("Van", nullptr));
    ASSERT_NE(van, nullptr);
    p->SetVehicle(van);
    ASSERT_EQ(p->GetVehicle(), van);
    van->ClearFlags(ENTITY_DEAD); // a bare van has no health of its own
    const EntityDef* gat = EntityDefs::Get()->FindDef("Gat");
    ASSERT_NE(gat, nullptr);
    auto request = [&] {
        BitStream message;
        const u8 id = 11;
        const u16 index = static_cast<u16>(gat->index);
        message.WriteBits(&id, 8);
        message.WriteBits(&index, 16);
        message.WriteString("roof", 32);
        logic->ServerProcessClientMessage(message, 1);
    };
    LogCapture log;
    request();
    EXPECT_FALSE(log.ContainsAny("slot name 'roof'"));
    EXPECT_EQ(van->GetGunCount(), 0u);
    van->ForceSetFightMode();
    ASSERT_TRUE(van->IsInFightMode() && !van->IsTransforming());
    request();
    EXPECT_TRUE(log.ContainsAny("slot name 'roof' in invalid")) << "in fight mode the slot is looked up";
    EXPECT_EQ(Eval("asked"), "0");
    // A peer that keeps asking for a slot the vehicle lacks gets the line once a second, not
    // once a message.
    ASSERT_NE(NetworkSystem::Create(), nullptr);
    Tick(2000);
    log.Clear();
    for (int i = 0; i < 50; ++i)
        request();
    size_t lines = 0;
    for (const LogCapture::Line& line : log.Lines())
        lines += line.text.find("slot name 'roof' in invalid") != std::string::npos;
    EXPECT_EQ(lines, 1u);
    NetworkSystem::Destroy();
}

// The arena's mission lets a client mount only the arena's own equipment, each piece in
// its slot.
TEST_F(MultiplayerTest, TheArenasMissionAllowsOnlyItsOwnEquipment)
{
    const char* tests = std::getenv("ZEL_TEST_DATA");
    const std::string mission =
        zel::test::ReadFile(std::string(tests ? tests : "tests/data") + "/../../data/gamedata/levels/mparena/mparena/Mission.lua");
    ASSERT_FALSE(mission.empty());
    ASSERT_TRUE(RunScript(mission));
    struct Case {
        const char* gun;
        const char* slot;
        bool allowed;
    };
    const Case cases[] = {
        {"MachineGun_Roof", "roof", true}, {"Laser_Side", "roof", true},      {"PlasmaGun_Side", "roof", true},
        {"Cannon_Side", "right", true},    {"Cannon_Side", "roof", false},    {"MachineGun_AI", "roof", false},
        {"Laser_Side", "left", false},     {"Laser_Side", "nowhere", false},  {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(std::string("tostring(Mission:CanChangeWeapon(nil, '") + c.gun + "', '" + c.slot + "'))"),
                  c.allowed ? "true" : "false")
            << c.gun << " on " << c.slot;
}

// Game messages 10 (a vehicle blew up) and 13 (a special started) come from the server
// only: the server's handler ignores them from a client; a client checks the slot, the
// player's vehicle and its first primary gun, and the network id.
TEST_F(MultiplayerTest, BlowUpAndSpecialMessagesActOnlyOnWhatTheyName)
{
    Serve();
    EntityContainer* c = EntityContainer::Get();
    Player* armed = Join(1, "armed");
    Join(2, "walker");
    auto* van = DynamicCast<Vehicle>(c->SpawnEntity("Van", nullptr));
    ASSERT_NE(van, nullptr);
    // A van without a model fails its spawn; the messages need only a vehicle that is
    // there with a primary gun.
    van->ClearFlags(ENTITY_DEAD | ENTITY_REMOVED);
    c->AddToNetwork(ENTITY_ID_NONE, van);
    armed->SetVehicle(van);
    van->AddGun(0, 0, "Gat");
    Gun* gun = van->GetFirstPrimaryGun();
    ASSERT_NE(gun, nullptr);
    auto message = [](u8 id, const void* payload, int bits) {
        BitStream m;
        m.WriteBits(&id, 8);
        if (bits)
            m.WriteBits(payload, bits);
        return m;
    };
    const i32 vanId = van->m_networkId;
    const u8 armedSlot = 1;
    // From a client peer to the server: nothing happens.
    BitStream special = message(13, &armedSlot, 8);
    logic->ServerProcessClientMessage(special, 1);
    BitStream blown = message(10, &vanId, 32);
    logic->ServerProcessClientMessage(blown, 1);
    EXPECT_FALSE(gun->m_specialActive);
    EXPECT_FALSE(van->IsBlownUp());

    // On the client: slot 9, a player without a vehicle, an empty slot, an unknown id.
    struct Case {
        u8 id;
        i32 payload;
        int bits;
    };
    LogCapture log;
    for (const Case& k : {Case{13, 9, 8}, Case{13, 2, 8}, Case{13, 5, 8}, Case{10, vanId + 1000, 32}}) {
        BitStream m = message(k.id, &k.payload, k.bits);
        logic->ClientProcessServerMessage(m);
    }
    EXPECT_FALSE(gun->m_specialActive);
    EXPECT_FALSE(van->IsBlownUp());
    EXPECT_TRUE(log.Contains(LOG_WARNING, "game message with slot 9 dropped"));

    BitStream start = message(13, &armedSlot, 8);
    logic->ClientProcessServerMessage(start);
    EXPECT_TRUE(gun->m_specialActive) << "started without asking whether it is ready";
    EXPECT_EQ(gun->m_specialRechargeLeft, gun->m_specialRechargeTime);
    BitStream boom = message(10, &vanId, 32);
    logic->ClientProcessServerMessage(boom);
    EXPECT_TRUE(van->IsBlownUp());
}

TEST_F(MultiplayerTest, KillsDeathsAndTheirSevenBits)
{
    Serve();
    Player* p = Join(1, "self");
    BaseEntity* car = EntityContainer::Get()->SpawnEntity("Car", nullptr);
    p->AddChild(car);
    MultiplayerGame& game = logic->GetMultiplayerGame();
    game.OnVehicleKilled(car, car);
    EXPECT_EQ(game.GetRecord(1).kills, 1);
    EXPECT_EQ(game.GetRecord(1).deaths, 1);

    game.GetRecord(1).kills = 128;
    game.GetRecord(2).deaths = 5;
    BitStream base, message;
    NetDeltaContext w;
    w.newBaseline = &base;
    w.deltaOut = &message;
    game.WriteRulesState(w);
    MultiplayerGame mirror;
    NetDeltaContext r;
    r.deltaIn = &message;
    mirror.ReadRulesState(r);
    EXPECT_EQ(mirror.GetRecord(1).kills, 0) << "128 does not fit 7 bits";
    EXPECT_EQ(mirror.GetRecord(2).deaths, 5);
}

TEST_F(MultiplayerTest, GameStatesOnBothSides)
{
    Serve();
    MultiplayerGame& game = logic->GetMultiplayerGame();
    game.Update(0.016f);
    EXPECT_EQ(game.GetState(), MP_STATE_WAITING);
    LogCapture log;
    game.ServerBeginGame();
    EXPECT_FALSE(log.ContainsAny("already running"));
    game.ServerBeginGame();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Called MultiplayerGame::ServerBeginGame, but game already running!"));
    EXPECT_EQ(Eval("table.concat(calls, ',')"), "started,started");
    EXPECT_EQ(Eval("tostring(network.serverInfo.bGameStarted)"), "true");

    // A finished race: the server calls OnGameFinished every frame, a client once.
    ASSERT_TRUE(RunScript("calls = {}"));
    game.SetGameType(MP_GAME_RACE);
    game.SetState(MP_STATE_FINISHED);
    game.Update(0.016f);
    game.Update(0.016f);
    EXPECT_EQ(Eval("#calls"), "2");
    ASSERT_TRUE(RunScript("calls = {}"));
    MultiplayerGame mirror;
    mirror.SetGameType(MP_GAME_RACE);
    mirror.SetState(MP_STATE_RUNNING);
    for (int frame = 0; frame < 2; ++frame) {
        BitStream base, message;
        NetDeltaContext w;
        w.newBaseline = &base;
        w.deltaOut = &message;
        game.WriteRulesState(w);
        NetDeltaContext r;
        r.deltaIn = &message;
        mirror.ReadRulesState(r);
    }
    EXPECT_EQ(Eval("table.concat(calls, ',')"), "finished");
}

// The LAN list shows a server by its scripted name; a server whose scripts give none is
// listed under its own player's name (the user's name when the player typed none, as the
// player joins), not as "default".
TEST_F(MultiplayerTest, AServerWithoutAScriptedNameIsListedUnderItsPlayersName)
{
    const std::string savedNickname = net_nickname.GetText();
    const std::string user = GetSystemPaths().userName.CStr();
    struct Case {
        const char* scripted;
        const char* nickname;
        std::string listed;
    };
    const Case cases[] = {
        {"'Arena of Ann'", "Bob", "Arena of Ann"},
        {"nil", "Bob", "Bob"},
        {"''", "Bob", "Bob"},
        {"nil", "", user.empty() ? "default" : user},
    };
    Serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scripted) + " / " + c.nickname);
        ASSERT_TRUE(RunScript(std::string("network.serverInfo = { serverName = ") + c.scripted + " }"));
        net_nickname.SetText(c.nickname);
        ASSERT_TRUE(logic->GetMultiplayerGame().Init());
        EXPECT_EQ(Eval("network.serverInfo.serverName"), c.listed);
    }
    net_nickname.SetText(savedNickname.c_str());
}

TEST_F(MultiplayerTest, TheListenServersPlayerIsSlotZeroAndANewcomerHearsOfEveryone)
{
    Serve();
    logic->ServerAddPlayer(3, false, "host");
    EXPECT_EQ(Nick(0), "host");
    EXPECT_EQ(logic->GetPlayer(3), nullptr);
    EXPECT_TRUE(logic->GetMultiplayerGame().GetRecord(0).ready);
    logic->ServerAddPlayer(1, true, "Rook");
    Join(2, "B");
    BitStream state;
    logic->WriteGameState(4, state);
    int spawns = 0, names = 0, infos = 0;
    state.SetReadOffset(0);
    while (state.GetBitsLeft() >= 8) {
        u8 id = 0xFF;
        state.ReadBits(&id, 8);
        if (id == 0) {
            u8 slot = 0;
            i32 netId = 0;
            state.ReadBits(&slot, 8);
            state.ReadBits(&netId, 32);
            ++spawns;
        } else if (id == 2) {
            u8 slot = 0;
            char name[40];
            state.ReadBits(&slot, 8);
            state.ReadString(name, sizeof(name));
            ++names;
        } else if (id == 12) {
            u8 type = 0;
            i32 laps = 0;
            state.ReadBits(&type, 8);
            state.ReadBits(&laps, 32);
            EXPECT_EQ(type, 100);
            ++infos;
        } else {
            FAIL() << "unexpected message " << int(id);
        }
    }
    EXPECT_EQ(spawns, 3);
    EXPECT_EQ(names, 3);
    EXPECT_EQ(infos, 1);
}

TEST_F(MultiplayerTest, ALeaveOfAClientRefusedAtTheHelloPostsItsReason)
{
    Serve();
    KernelRecorder recorder;
    MessageSystem* messages = Kernel::Get()->GetMessageSystem();
    const i32 listener = messages->RegisterListener(&recorder);
    messages->Subscribe(listener, MP_MSG_PLAYER_LEFT);
    LogCapture log;
    logic->OnClientLeft(3, NET_REASON_GAMEDATA);
    messages->DeliverDue(0.016f);
    messages->UnregisterListener(listener);
    EXPECT_TRUE(log.Contains(LOG_INFO, "server: client 3 left the game."));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].param1, 3);
    EXPECT_EQ(recorder.messages[0].param2, NET_REASON_GAMEDATA);
}

// Bots take the server's free slots; unnamed ones take the built-in names in turn, the
// sixteenth the first again; without a free slot or an open server none is added.
TEST_F(MultiplayerTest, BotsTakeFreeSlotsAndTheSixteenthUnnamedBotGetsTheFirstName)
{
    NetworkSystem* net = NetworkSystem::Create();
    ASSERT_NE(net, nullptr);
    ASSERT_TRUE(net->Init());
    LogCapture log;
    EXPECT_EQ(logic->AddBot(nullptr), GAME_NO_LOCAL_SLOT);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Mp game is not running!"));
    const int savedGame = net_gamePort.GetInt(), savedLocator = net_locatorPort.GetInt();
    net_gamePort.SetInt(FreeUdpPort());
    net_locatorPort.SetInt(FreeUdpPort());
    Serve();
    ASSERT_TRUE(net->OpenServer());
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) {
        const int slot = logic->AddBot(nullptr);
        ASSERT_LT(slot, GAME_PLAYER_SLOTS);
        EXPECT_TRUE(logic->IsBotPlayer(logic->GetPlayer(slot)));
        names.push_back(Nick(slot));
        net->KickClient(slot, NET_REASON_KICKED);
        EntityContainer::Get()->PurgeRemoved();
    }
    EXPECT_EQ(names[15], names[0]);
    EXPECT_NE(names[1], names[0]);
    for (int i = 1; i < GAME_PLAYER_SLOTS; ++i)
        EXPECT_LT(logic->AddBot("Twin"), GAME_PLAYER_SLOTS);
    log.Clear();
    EXPECT_EQ(logic->AddBot(nullptr), GAME_NO_LOCAL_SLOT);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Cannot add bot! No free server slots left..."));
    EXPECT_EQ(Nick(2), "Twin_") << "names stay unique";
    net->Close(NET_REASON_SERVER_STOP);
    net->Shutdown();
    NetworkSystem::Destroy();
    net_gamePort.SetInt(savedGame);
    net_locatorPort.SetInt(savedLocator);
}

// A peer's name changes take from its chat allowance: a flood of them renames it a burst
// of NET_CHAT_BURST times and logs that many lines, the rest are dropped and counted.
TEST_F(MultiplayerTest, NameChangesAreRateLimitedLikeChat)
{
    ::zel::test::FakeClock clock;
    NetworkSystem* net = NetworkSystem::Create();
    ASSERT_NE(net, nullptr);
    ASSERT_TRUE(net->Init());
    const int savedGame = net_gamePort.GetInt(), savedLocator = net_locatorPort.GetInt();
    net_gamePort.SetInt(FreeUdpPort());
    net_locatorPort.SetInt(FreeUdpPort());
    Serve();
    ASSERT_TRUE(net->OpenServer());
    net->SetJoinLimit(NET_SLOTS);
    // A peer in slot 1.
    NetHost end;
    ASSERT_TRUE(end.Create(nullptr, 1));
    end.SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES);
    const NetAddress to = ::zel::test::Loopback(static_cast<u16>(net_gamePort.GetInt()));
    ASSERT_NE(end.Connect(to), nullptr);
    NetEventList events;
    for (int i = 0; i < 200 && !net->GetSlot(1).peer; ++i) {
        clock.Advance(10);
        net->Update();
        end.Service(events, 0);
        events.clear();
    }
    ASSERT_NE(net->GetSlot(1).peer, nullptr);
    Join(1, "first");
    LogCapture log;
    for (int i = 0; i < 100; ++i)
        Name(1, "name" + std::to_string(i));
    int lines = 0;
    for (const LogCapture::Line& line : log.Lines())
        lines += line.text.find("server: set client 1 nick") != std::string::npos;
    EXPECT_EQ(lines, static_cast<int>(NET_CHAT_BURST));
    EXPECT_EQ(Nick(1), "name" + std::to_string(static_cast<int>(NET_CHAT_BURST) - 1));
    EXPECT_TRUE(log.ContainsAny("name change from client 1 over its rate dropped"));
    end.Destroy();
    net->Close(NET_REASON_SERVER_STOP);
    net->Shutdown();
    NetworkSystem::Destroy();
    net_gamePort.SetInt(savedGame);
    net_locatorPort.SetInt(savedLocator);
}

// --- entities ------------------------------------------------------------------------------

TEST_F(MultiplayerTest, NetSyncEntitiesGetIdsOnTheServerOnly)
{
    const std::string entities = "<Entity Name=\"synced\" Def=\"Thing\" Pos=\"0 0 0\" Rot=\"0 0 0 1\" netSync=\"true\"/>"
                                 "<Entity Name=\"local\" Def=\"Thing\" Pos=\"0 0 0\" Rot=\"0 0 0 1\"/>";
    Serve(entities);
    EntityContainer* c = EntityContainer::Get();
    EXPECT_NE(c->FindEntityByName("synced")->m_networkId, ENTITY_ID_NONE);
    EXPECT_EQ(c->FindEntityByName("local")->m_networkId, ENTITY_ID_NONE);
    LogCapture log;
    c->FindEntityByName("local")->AddToNetSync();
    EXPECT_FALSE(log.ContainsAny("already there"));
    c->FindEntityByName("local")->AddToNetSync();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Attempting to add entity to network list, but it's already there: "));

    ASSERT_TRUE(logic->ResetLevel());
    const std::string level = Level(entities);
    ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
    EXPECT_EQ(EntityContainer::Get()->FindEntityByName("synced")->m_networkId, ENTITY_ID_NONE);
    log.Clear();
    EntityContainer::Get()->FindEntityByName("synced")->AddToNetSync();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "BaseEntity::AddToNetSync MUST be called at server-side!"));
}

// --- snapshots -----------------------------------------------------------------------------

// The server's world: players in slots 1 and 2, things and effects with network ids.
class SnapshotTest : public MultiplayerTest {
protected:
    void ServeWorld(int things, int effects)
    {
        Serve();
        Join(1, "B");
        Join(2, "C");
        EntityContainer* c = EntityContainer::Get();
        for (int i = 0; i < things; ++i)
            c->AddToNetwork(ENTITY_ID_NONE, c->SpawnEntity("Thing", nullptr));
        for (int i = 0; i < effects; ++i) {
            BaseEntity* fx = c->SpawnEntity("Fx", nullptr);
            ASSERT_NE(fx, nullptr);
            c->AddToNetwork(ENTITY_ID_NONE, fx);
            fxIds.push_back(fx->m_networkId);
        }
        Tick(100);
    }
    // One snapshot to the slot after a frame of ms; its bytes (kind byte left out).
    std::vector<u8> Write(int slot)
    {
        BitStream out;
        logic->WriteSnapshot(slot, out);
        bits.push_back(out.GetBitsUsed());
        return std::vector<u8>(out.GetData(), out.GetData() + out.GetBytesUsed());
    }
    // The server's baselines of the slot by network id.
    std::map<i32, std::vector<u8>> Baselines(int slot)
    {
        std::map<i32, std::vector<u8>> out;
        EntityInnerContainer& table = EntityContainer::Get()->GetNetworkTable();
        for (i32 n = table.GetHead(); n >= 0; n = table.GetNode(n).next) {
            BaseEntity* e = table.GetNode(n).object;
            const EntitySnapshot* s = static_cast<const EntitySnapshot*>(e->m_netBaselines[slot]);
            if (s)
                out[e->m_networkId] =
                    std::vector<u8>(s->state.GetData(), s->state.GetData() + s->state.GetBytesUsed());
        }
        return out;
    }
    // Loads the level as a client in the slot and reads the packets.
    void BecomeClient(int slot)
    {
        ASSERT_TRUE(logic->ResetLevel());
        const std::string level = Level("");
        ASSERT_TRUE(logic->LoadMap(level.c_str(), false, true, false, false));
        logic->SetLocalSlot(slot);
    }
    void Read(const std::vector<u8>& packet)
    {
        BitStream in;
        in.WriteBits(packet.data(), static_cast<i32>(packet.size() * 8));
        logic->ReadSnapshot(in);
    }
    std::vector<i32> fxIds;
    std::vector<i32> bits;
};

TEST_F(SnapshotTest, ANewClientGetsEverythingAndUnchangedEntitiesCostNothing)
{
    ServeWorld(3, 1);
    const std::vector<u8> first = Write(1);
    Tick(50);
    const std::vector<u8> second = Write(1);
    // Nothing changed: the time, the end mark and the unchanged rules only.
    // The rules: the state's 0 bit, then per slot three 0 bits and two flag bits.
    EXPECT_EQ(bits[1], 32 + 32 + 1 + 8 * 5) << "no entity id in the second";
    BecomeClient(1);
    Read(first);
    EntityContainer* c = EntityContainer::Get();
    EXPECT_EQ(c->GetNetworkTable().GetCount(), 2 + 3 + 1) << "two players, three things and the effect";
    EXPECT_NE(DynamicCast<EffectEntity>(c->FindNetworkEntity(fxIds[0])), nullptr) << "spawned by definition";
    Read(second);
    EXPECT_EQ(c->GetNetworkTable().GetCount(), 6);
}

TEST_F(SnapshotTest, BaselinesMatchAfterAHundredRandomFrames)
{
    ServeWorld(2, 4);
    EntityContainer* c = EntityContainer::Get();
    std::vector<std::vector<u8>> packets;
    u32 seed = 7;
    auto rnd = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    for (int frame = 0; frame < 100; ++frame) {
        for (i32 id : fxIds) {
            if (rnd() % 3 != 0)
                continue;
            BaseEntity* fx = c->FindNetworkEntity(id);
            Matrix4 m = Matrix4::Identity();
            m.SetTranslation(Vec3(static_cast<float>(rnd() % 200) - 100.0f, static_cast<float>(rnd() % 20),
                                  static_cast<float>(rnd() % 200) - 100.0f));
            fx->SetWorldMatrix(m);
        }
        if (rnd() % 4 == 0)
            logic->GetPlayer(2)->SetControlFlag(static_cast<int>(rnd() % 5), rnd() % 2 != 0);
        packets.push_back(Write(1));
        Tick(50 + rnd() % 40);
    }
    const std::map<i32, std::vector<u8>> server = Baselines(1);
    ASSERT_EQ(server.size(), 2u + 2u + 4u) << "two players, two things, four effects";
    BecomeClient(1);
    for (const std::vector<u8>& p : packets)
        Read(p);
    const std::map<i32, std::vector<u8>> client = Baselines(1);
    EXPECT_EQ(server, client);
}

TEST_F(SnapshotTest, TheNoInterpolationBitReachesOnlyTheFirstClient)
{
    ServeWorld(1, 0);
    Write(1);
    Write(2);
    Tick(50);
    Player* moved = logic->GetPlayer(1);
    moved->SetControlFlag(2, true);
    moved->m_netReset = true;
    const std::vector<u8> one = Write(1);
    const std::vector<u8> two = Write(2);
    auto resetBitOf = [&](const std::vector<u8>& packet) {
        BitStream in;
        in.WriteBits(packet.data(), static_cast<i32>(packet.size() * 8));
        float t = 0.0f;
        i32 id = -1;
        bool reset = false;
        in.ReadBits(&t, 32);
        in.ReadBits(&id, 32);
        in.ReadBit(reset);
        EXPECT_EQ(id, moved->m_networkId.value);
        return reset;
    };
    EXPECT_TRUE(resetBitOf(one));
    EXPECT_FALSE(resetBitOf(two));
}

TEST_F(SnapshotTest, UpdateRateSendsAtMostEveryTwentiethOfASecondAndOncePerFrame)
{
    // Without a connection no snapshot leaves; the clock of the last one still says when
    // they would have.
    NetworkSystem* net = NetworkSystem::Create();
    ASSERT_NE(net, nullptr);
    net->Init();
    ServeWorld(0, 0);
    sv_updateRate.SetInt(20);
    std::vector<float> sends;
    for (int frame = 0; frame < 40; ++frame) {
        const float before = net->GetLastSnapshotTime();
        net->SendSnapshots();
        net->SendSnapshots();
        if (net->GetLastSnapshotTime() != before)
            sends.push_back(net->GetLastSnapshotTime());
        Tick(16);
    }
    ASSERT_GT(sends.size(), 5u);
    for (size_t i = 1; i < sends.size(); ++i)
        EXPECT_GE(sends[i] - sends[i - 1], 0.05f - 1e-4f);
    net->Shutdown();
    NetworkSystem::Destroy();
}

// Without interpolation a read state applies at once, except to the client's own player
// and to what that player holds directly (its vehicle): those the client drives itself.
// What the held entity holds in turn (a gun on the truck) follows the server again.
TEST_F(SnapshotTest, WithoutInterpolationStatesApplyAtOnceButNotToTheLocalPlayerOrWhatItHolds)
{
    ServeWorld(0, 3);
    const std::vector<u8> first = Write(1);
    Tick(50);
    Player* own = logic->GetPlayer(1);
    own->SetControlFlag(3, true);
    struct Case {
        const char* what;
        float serverX; // where the server puts it for the second snapshot
        float clientX; // where the client has it after reading that snapshot
    };
    // fxIds[0] stands alone, fxIds[1] is held by the local player, fxIds[2] by fxIds[1].
    const Case cases[] = {{"a free entity", 40.0f, 40.0f},
                          {"the local player's child", 50.0f, 0.0f},
                          {"its child's child", 60.0f, 60.0f}};
    for (size_t i = 0; i < 3; ++i) {
        Matrix4 m = Matrix4::Identity();
        m.SetTranslation(Vec3(cases[i].serverX, 0.0f, 0.0f));
        EntityContainer::Get()->FindNetworkEntity(fxIds[i])->SetWorldMatrix(m);
    }
    const i32 ownId = own->m_networkId;
    const std::vector<u8> second = Write(1);
    BecomeClient(1);
    cl_interpolate.SetInt(0);
    // The client knows its player already (the spawn-player message came first).
    Player* local = logic->CreatePlayer(1, nullptr);
    EntityContainer::Get()->AddToNetwork(ownId, local);
    Read(first);
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* held = c->FindNetworkEntity(fxIds[1]);
    BaseEntity* heldByHeld = c->FindNetworkEntity(fxIds[2]);
    ASSERT_TRUE(held && heldByHeld);
    local->AddChild(held);
    held->AddChild(heldByHeld);
    ASSERT_EQ(held->GetParent(), local);
    Read(second);
    EXPECT_EQ(local->GetControlFlags(), 0) << "the client's own player keeps its flags";
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].what);
        BaseEntity* fx = c->FindNetworkEntity(fxIds[i]);
        ASSERT_NE(fx, nullptr);
        EXPECT_NEAR(fx->GetPosition().x, cases[i].clientX, 1e-3f);
    }
}

TEST_F(SnapshotTest, ARenderTimePastTheNewestChangesNothingAndPruningKeepsBaselines)
{
    ServeWorld(0, 1);
    const std::vector<u8> a = Write(1);
    Tick(50);
    Matrix4 m = Matrix4::Identity();
    m.SetTranslation(Vec3(20.0f, 0.0f, 0.0f));
    EntityContainer::Get()->FindNetworkEntity(fxIds[0])->SetWorldMatrix(m);
    const std::vector<u8> b = Write(1);
    // Two seconds later nothing changed: old headers go, the current baselines stay.
    Tick(2000);
    const std::vector<u8> c = Write(1);
    const std::map<i32, std::vector<u8>> server = Baselines(1);
    EXPECT_EQ(server.size(), 3u) << "both players and the effect keep their baselines";
    BecomeClient(1);
    Read(a);
    Read(b);
    Read(c);
    EXPECT_EQ(Baselines(1), server);
    BaseEntity* fx = EntityContainer::Get()->FindNetworkEntity(fxIds[0]);
    ASSERT_NE(fx, nullptr);
    Matrix4 away = Matrix4::Identity();
    away.SetTranslation(Vec3(-7.0f, 0.0f, 0.0f));
    fx->SetWorldMatrix(away);
    // The last snapshot came long ago: the render time lies past the newest one.
    logic->GetSnapshots().m_lastReceptionTime = Timer::GetRealTime() - 100.0f;
    logic->InterpolateSnapshots();
    EXPECT_EQ(fx->GetPosition().x, -7.0f);
}

// Three effects that change at different rates: every frame, every third frame, and at
// frames 1 and 30. After each snapshot the render time lies halfway between the two
// snapshots before the newest, and each effect stands halfway between where the server had
// it at those two, whether it changed in them, in the newest, or long before; but the
// client keeps one second: the third effect's state from before frame 30 is gone once
// frame 31 is read, and it stands where frame 30 put it.
TEST_F(SnapshotTest, EachEntityIsBlendedBetweenItsStatesAtTheTwoSnapshotsAroundTheRenderTime)
{
    ServeWorld(0, 3);
    auto xAt = [](size_t fx, int frame) {
        switch (fx) {
        case 0: return static_cast<float>(frame);
        case 1: return static_cast<float>(frame / 3 * 4);
        default: return frame >= 30 ? 9.0f : frame >= 1 ? 5.0f : 0.0f;
        }
    };
    auto place = [](BaseEntity* fx, float x) {
        Matrix4 m = Matrix4::Identity();
        m.SetTranslation(Vec3(x, 0.0f, 0.0f));
        fx->SetWorldMatrix(m);
    };
    constexpr int FRAMES = 40;
    std::vector<std::vector<u8>> packets;
    for (int frame = 0; frame < FRAMES; ++frame) {
        for (size_t i = 0; i < fxIds.size(); ++i)
            place(EntityContainer::Get()->FindNetworkEntity(fxIds[i]), xAt(i, frame));
        packets.push_back(Write(1));
        Tick(50);
    }
    BecomeClient(1);
    cl_interp.SetFloat(0.075f); // snapshots come every 50 ms
    for (int k = 0; k < FRAMES; ++k) {
        Read(packets[k]);
        if (k < 2)
            continue;
        for (i32 id : fxIds)
            place(EntityContainer::Get()->FindNetworkEntity(id), -7.0f);
        logic->InterpolateSnapshots();
        for (size_t i = 0; i < fxIds.size(); ++i) {
            SCOPED_TRACE("effect " + std::to_string(i) + " after snapshot " + std::to_string(k));
            BaseEntity* fx = EntityContainer::Get()->FindNetworkEntity(fxIds[i]);
            ASSERT_NE(fx, nullptr);
            const float expected = i == 2 && k == 31 ? xAt(i, 30) : 0.5f * (xAt(i, k - 2) + xAt(i, k - 1));
            EXPECT_NEAR(fx->GetPosition().x, expected, 0.01f);
        }
    }
}

// Snapshot times that go back (a broken server) can prune a record from the middle of an
// entity's history while an older one stays; interpolation still finds the older one.
TEST_F(SnapshotTest, ARecordPrunedFromTheMiddleOfAnEntitysHistoryHidesNoOlderOne)
{
    ServeWorld(0, 1);
    std::vector<std::vector<u8>> packets;
    for (int frame = 0; frame < 4; ++frame) {
        if (frame < 3) {
            Matrix4 m = Matrix4::Identity();
            m.SetTranslation(Vec3(static_cast<float>(frame + 1), 0.0f, 0.0f));
            EntityContainer::Get()->FindNetworkEntity(fxIds[0])->SetWorldMatrix(m);
        }
        packets.push_back(Write(1));
        Tick(50);
    }
    // Read at 10 s, 5 s, 10 s and 10.05 s: the fourth drops what the second held but the
    // effect's current record, which by then is the third's.
    const float times[4] = {10.0f, 5.0f, 10.0f, 10.05f};
    BecomeClient(1);
    for (int k = 0; k < 4; ++k) {
        std::memcpy(packets[k].data(), &times[k], sizeof(float));
        Read(packets[k]);
    }
    ASSERT_EQ(logic->GetSnapshots().GetLiveHeaders(), 3u) << "the second snapshot went";
    BaseEntity* fx = EntityContainer::Get()->FindNetworkEntity(fxIds[0]);
    ASSERT_NE(fx, nullptr);
    Matrix4 away = Matrix4::Identity();
    away.SetTranslation(Vec3(-7.0f, 0.0f, 0.0f));
    fx->SetWorldMatrix(away);
    // The render time (10.05 s less 0.1) lies before every snapshot kept: the oldest, the
    // first, is shown.
    logic->InterpolateSnapshots();
    EXPECT_NEAR(fx->GetPosition().x, 1.0f, 0.01f);
}

// A bad definition index drops the rest of the snapshot. A new number in a slot that a
// client entity holds under an older one means the server removed that entity and gave
// the slot anew (its removal message may come later, or sit unpurged this frame): the old
// entity goes and the new one, and the rest, are read.
TEST_F(SnapshotTest, ABadDefinitionIndexDropsTheRestAndANewNumberReplacesTheSlotsOldEntity)
{
    BecomeClient(1);
    EntityContainer* c = EntityContainer::Get();
    const EntityDef* thing = EntityDefs::Get()->FindDef("Thing");
    ASSERT_NE(thing, nullptr);
    // Entities without a baseline: the id, two bits, the index, the payload (none for a
    // thing without an actor).
    auto entry = [](BitStream& out, i32 id, u16 def) {
        out.WriteInt32(id);
        out.WriteBit(false);
        out.WriteBit(true);
        out.WriteBits(&def, 16);
    };
    struct Case {
        const char* what;
        bool removedFirst; // the removal message came before the snapshot, same frame
        bool badIndex;
    };
    float time = 0.0f;
    for (const Case& k : {Case{"bad index", false, true}, Case{"stale occupant", false, false},
                          Case{"removed, not yet purged", true, false}}) {
        SCOPED_TRACE(k.what);
        BaseEntity* existing = c->SpawnEntity("Thing", nullptr);
        ASSERT_NE(existing, nullptr);
        const i32 old = c->AddToNetwork(ENTITY_ID_NONE, existing);
        const EntityId existingId = existing->GetId();
        if (k.removedFirst)
            existing->Remove();
        const i32 renumbered = old + (1 << ENTITY_SLOT_BITS); // the same slot, a later number
        i32 next = 900; // a free slot of the network table
        while (c->GetNetworkTable().GetNode(next).valid || next == (old & ENTITY_SLOT_MASK))
            ++next;
        BitStream packet;
        time += 1.0f; // each snapshot later than the last
        packet.WriteBits(&time, 32);
        entry(packet, k.badIndex ? 800 : renumbered, k.badIndex ? 0xFFF0 : static_cast<u16>(thing->index));
        entry(packet, next, static_cast<u16>(thing->index));
        packet.WriteInt32(-1);
        LogCapture log;
        const i32 before = c->GetNetworkTable().GetCount();
        logic->ReadSnapshot(packet);
        if (k.badIndex) {
            EXPECT_TRUE(log.ContainsAny("the rest of the snapshot is dropped"));
            EXPECT_EQ(c->GetNetworkTable().GetCount(), before) << "nothing after the bad entry was read";
            EXPECT_EQ(c->FindNetworkEntity(next), nullptr);
            existing->Remove();
        } else {
            EXPECT_FALSE(log.Contains(LOG_ERROR, ""));
            EXPECT_FALSE(log.ContainsAny("the rest of the snapshot is dropped"));
            BaseEntity* replacement = c->FindNetworkEntity(renumbered);
            ASSERT_NE(replacement, nullptr);
            EXPECT_NE(replacement, existing);
            EXPECT_NE(c->FindNetworkEntity(next), nullptr) << "the entry after it was read";
            EXPECT_TRUE(existing->HasFlags(ENTITY_REMOVED));
            EXPECT_EQ(c->FindNetworkEntity(old), nullptr);
            c->PurgeRemoved();
            EXPECT_EQ(c->GetEntity(existingId), nullptr);
            EXPECT_EQ(c->FindNetworkEntity(renumbered), replacement) << "the purge leaves the new entity's slot alone";
            replacement->Remove();
            c->FindNetworkEntity(next)->Remove();
        }
        c->PurgeRemoved();
    }
}

// The prediction check compares where the client had its own vehicle at the moment the
// server's newest state answers with where the server has it: a moving vehicle up to 0.25
// units off is left alone, further off it is moved by a part of the error each frame
// (frame time / (round trip + 0.25 s)), and beyond 5 units it is pulled halfway to the
// server's state.
class BoxPeers : public PlayerPeers {
public:
    bool IsVehicle(BaseEntity* e) override { return e && e->GetDefName() && std::strcmp(e->GetDefName(), "Box") == 0; }
};

TEST_F(SnapshotTest, APredictionErrorPastFiveUnitsPullsTheVehicleHalfway)
{
    BoxPeers peers;
    SetPlayerPeers(&peers);
    BecomeClient(1);
    ASSERT_TRUE(logic->InitPhysicsScene());
    EntityContainer* c = EntityContainer::Get();
    Player* local = logic->CreatePlayer(1, nullptr);
    ASSERT_NE(local, nullptr);
    BaseEntity* box = c->SpawnEntity("Box", nullptr);
    ASSERT_NE(box, nullptr);
    box->SetLocalBounds(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    box->SetPosition(Vec3(0, 50, 0));
    ASSERT_TRUE(box->CreatePhysics());
    const i32 id = c->AddToNetwork(ENTITY_ID_NONE, box);
    local->SetVehicle(box);
    ASSERT_EQ(logic->GetLocalPlayer()->GetVehicle(), box);
    const Vec3 start = box->m_actor->pose.GetTranslation();
    box->SetLinearVelocity(Vec3(0, 0, 3)); // driving: the rule for a vehicle at rest is not the one tested
    SnapshotStore& store = logic->GetSnapshots();
    Tick(100);
    logic->CheckPrediction(); // the client's own history
    struct Case {
        float error;
        float moved; // the part of the way from the present position to the server's
        bool towardServer; // of the way to the server's position, else of the error
    };
    // 100 ms frames without a round trip: a part of 0.1 / 0.25 of the error.
    for (const Case& k : {Case{0.25f, 0.0f, false}, Case{1.0f, 0.4f, false}, Case{5.01f, 0.5f, true}}) {
        SCOPED_TRACE(k.error);
        const float x = box->m_actor->pose.GetTranslation().x;
        const float expectedX = k.towardServer ? x + (start.x + k.error - x) * k.moved : x + k.error * k.moved;
        Tick(100);
        SnapshotHeader* header = store.PushHeader(1, Timer::GetRealTime());
        EntitySnapshot* record = store.NewRecord(id);
        ASSERT_TRUE(header && record);
        NetDeltaContext ctx;
        ctx.newBaseline = &record->state;
        ctx.WriteUInt16(0);
        ctx.WriteVec3(start + Vec3(k.error, 0, 0));
        ctx.WriteQuat(box->m_actor->pose.ToQuaternion());
        ctx.WriteBool(false);
        ctx.WriteVec3(Vec3(0, 0, 0));
        ctx.WriteVec3(Vec3(0, 0, 0));
        SnapshotStore::AddRecord(header, record);
        box->m_netBaselines[1] = record;
        Tick(100);
        logic->CheckPrediction();
        EXPECT_NEAR(box->m_actor->pose.GetTranslation().x, expectedX, 1e-3f);
    }
    SetPlayerPeers(nullptr);
}

// An error well below five units is not left standing: at rest each frame the vehicle
// moves a fifth of the way to the server's state, and moving it is carried over a part at
// a time; either way it converges on the server's position without overshooting it.
TEST_F(SnapshotTest, AtRestASmallPredictionErrorConvergesOnTheServersState)
{
    BoxPeers peers;
    SetPlayerPeers(&peers);
    BecomeClient(1);
    ASSERT_TRUE(logic->InitPhysicsScene());
    EntityContainer* c = EntityContainer::Get();
    Player* local = logic->CreatePlayer(1, nullptr);
    ASSERT_NE(local, nullptr);
    BaseEntity* box = c->SpawnEntity("Box", nullptr);
    ASSERT_NE(box, nullptr);
    box->SetLocalBounds(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    box->SetPosition(Vec3(0, 50, 0));
    ASSERT_TRUE(box->CreatePhysics());
    const i32 id = c->AddToNetwork(ENTITY_ID_NONE, box);
    local->SetVehicle(box);
    const Vec3 start = box->m_actor->pose.GetTranslation();
    SnapshotStore& store = logic->GetSnapshots();
    for (const bool moving : {false, true}) {
        SCOPED_TRACE(moving ? "moving" : "at rest");
        Matrix4 back = box->m_actor->pose;
        back.SetTranslation(start);
        box->SetWorldMatrix(back);
        const float before = box->m_actor->pose.GetTranslation().x;
        ASSERT_NEAR(before, start.x, 1e-4f);
        box->SetLinearVelocity(moving ? Vec3(0, 0, 3) : Vec3(0, 0, 0));
        ASSERT_NEAR(box->GetLinearVelocity().z, moving ? 3.0f : 0.0f, 1e-3f);
        Tick(50);
        logic->CheckPrediction(); // where the client had it
        std::string path;
        float farthest = box->m_actor->pose.GetTranslation().x;
        // The server's snapshots keep coming, each with the truck 0.4 m along x.
        for (int frame = 0; frame < 30; ++frame) {
            Tick(50);
            SnapshotHeader* header = store.PushHeader(1, Timer::GetRealTime());
            EntitySnapshot* record = store.NewRecord(id);
            ASSERT_TRUE(header && record);
            NetDeltaContext ctx;
            ctx.newBaseline = &record->state;
            ctx.WriteUInt16(0);
            ctx.WriteVec3(start + Vec3(0.4f, 0, 0));
            ctx.WriteQuat(box->m_actor->pose.ToQuaternion());
            ctx.WriteBool(false);
            ctx.WriteVec3(moving ? Vec3(0, 0, 3) : Vec3(0, 0, 0));
            ctx.WriteVec3(Vec3(0, 0, 0));
            SnapshotStore::AddRecord(header, record);
            box->m_netBaselines[1] = record;
            Tick(50);
            logic->CheckPrediction();
            farthest = std::max(farthest, box->m_actor->pose.GetTranslation().x);
            path += std::to_string(box->m_actor->pose.GetTranslation().x) + " ";
        }
        const float x = box->m_actor->pose.GetTranslation().x;
        // Within the error each rule leaves alone: 0.1 m at rest, 0.25 m moving.
        EXPECT_NEAR(x, start.x + 0.4f, moving ? 0.25f : 0.1f) << path << " from " << before;
        EXPECT_LT(farthest - start.x, 0.45f) << path;
    }
    SetPlayerPeers(nullptr);
}

// The server's clock counts from its own start: its snapshot times are a hundred seconds
// behind the client's here, and the truck has been parked for three seconds, so that its
// last record is that old and the newer snapshots leave it out. The check still finds the
// client's own state of the moment the server's answers (through the learnt difference of
// the clocks) and brings the truck onto the server's position.
TEST_F(SnapshotTest, AParkedTruckMeetsTheServersPositionWhateverTheServersClock)
{
    BoxPeers peers;
    SetPlayerPeers(&peers);
    BecomeClient(1);
    ASSERT_TRUE(logic->InitPhysicsScene());
    EntityContainer* c = EntityContainer::Get();
    Player* local = logic->CreatePlayer(1, nullptr);
    ASSERT_NE(local, nullptr);
    BaseEntity* box = c->SpawnEntity("Box", nullptr);
    ASSERT_NE(box, nullptr);
    box->SetLocalBounds(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    box->SetPosition(Vec3(0, 50, 0));
    ASSERT_TRUE(box->CreatePhysics());
    const i32 id = c->AddToNetwork(ENTITY_ID_NONE, box);
    local->SetVehicle(box);
    box->SetLinearVelocity(Vec3(0, 0, 0));
    const Vec3 start = box->m_actor->pose.GetTranslation();
    const Vec3 parked = start + Vec3(2.0f, 0, 0.5f);
    constexpr float SERVER_BEHIND = 100.0f;
    SnapshotStore& store = logic->GetSnapshots();
    store.m_serverTimeShift = SERVER_BEHIND;
    store.m_serverTimeShiftSet = true;
    // The truck's last record, three seconds old in the server's clock.
    Tick(20);
    SnapshotHeader* old = store.PushHeader(1, Timer::GetRealTime() - SERVER_BEHIND - 3.0f);
    EntitySnapshot* record = store.NewRecord(id);
    ASSERT_TRUE(old && record);
    NetDeltaContext ctx;
    ctx.newBaseline = &record->state;
    ctx.WriteUInt16(0);
    ctx.WriteVec3(parked);
    ctx.WriteQuat(box->m_actor->pose.ToQuaternion());
    ctx.WriteBool(false);
    ctx.WriteVec3(Vec3(0, 0, 0));
    ctx.WriteVec3(Vec3(0, 0, 0));
    SnapshotStore::AddRecord(old, record);
    box->m_netBaselines[1] = record;
    // Two seconds of 20 ms frames, a snapshot without the truck in every other one.
    for (int frame = 0; frame < 100; ++frame) {
        Tick(20);
        if (frame % 2 == 0)
            ASSERT_NE(store.PushHeader(1, Timer::GetRealTime() - SERVER_BEHIND), nullptr);
        logic->CheckPrediction();
    }
    const Vec3 at = box->m_actor->pose.GetTranslation();
    EXPECT_LT((at - parked).Length(), 0.1f) << at.x << " " << at.y << " " << at.z; // what rest leaves alone
    SetPlayerPeers(nullptr);
}

// --- the control message -------------------------------------------------------------------

class CarPeers : public PlayerPeers {
public:
    bool IsVehicle(BaseEntity* e) override { return e && e->GetDefName() && std::strcmp(e->GetDefName(), "Car") == 0; }
    bool IsPlayerControlled(BaseEntity*) override { return true; }
    bool IsNetworkGame() override { return true; }
    void WriteControlState(BaseEntity*, NetDeltaContext& ctx) override { ctx.WriteUInt16(throttle); }
    void ReadControlState(BaseEntity*, NetDeltaContext& ctx, float) override { ctx.ReadUInt16(read); }
    u16 throttle = 100;
    u16 read = 0;
};

TEST_F(MultiplayerTest, ControlMessagesCarryOnlyChangesAndAVehicleChangeSendsAll)
{
    CarPeers peers;
    SetPlayerPeers(&peers);
    Serve();
    Player* p = Join(1, "B");
    EntityContainer* c = EntityContainer::Get();
    p->SetVehicle(c->SpawnEntity("Car", nullptr));
    BitStream first, second, third;
    EXPECT_TRUE(p->WriteControls(first));
    EXPECT_FALSE(p->WriteControls(second)) << "nothing changed";
    peers.throttle = 200;
    BitStream changed;
    EXPECT_TRUE(p->WriteControls(changed));
    EXPECT_LT(changed.GetBitsUsed(), first.GetBitsUsed());
    p->SetVehicle(c->SpawnEntity("Car", nullptr));
    EXPECT_TRUE(p->WriteControls(third));
    EXPECT_EQ(third.GetBitsUsed(), first.GetBitsUsed()) << "a new vehicle: every field in full";
    // The server's copy of the player reads them in the same order.
    Player* server = Join(2, "S");
    server->SetVehicle(c->SpawnEntity("Car", nullptr));
    third.SetReadOffset(0);
    server->ReadControls(third);
    EXPECT_EQ(peers.read, 200);
    SetPlayerPeers(nullptr);
}

} // namespace
} // namespace zel::ai::test
