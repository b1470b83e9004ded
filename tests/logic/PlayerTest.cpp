// The Player against recording peers: fire requests by fight mode, flags and buttons,
// vehicle binding, spawning into the local slot and the slot look-ups, the per-frame
// statistics and booster restart, the guided missile, the turret and the kill counts;
// and the application's driving, turret and character commands on the local player.
#include <algorithm>
#include <set>

#include "app/Application.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameHooks.h"
#include "game/entities/RelationshipTable.h"
#include "game/logic/Player.h"
#include "kernel/ConCmdArgs.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Log.h"
#include "logic/LogicTestUtil.h"
#include "net/BitStream.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

using Journal = std::vector<std::string>;

// Builds a journal entry of the form "what number state", for example "fire 0 1" for group 0
// switched on. The expected journals in the tests are compared as text, so a change of format
// breaks them.
std::string Fmt(const char* what, int a, bool on)
{
    return std::string(what) + " " + std::to_string(a) + " " + (on ? "1" : "0");
}

// Entities whose definition names a kind (FakeVehicle, FakeTurret, FakeMissile, ...)
// are that kind; every call on them is journalled.
class FakePeers : public PlayerPeers {
public:
    // Matches by prefix, so FakeVehicleSuicide and FakeVehiclePolice count as FakeVehicle too. A
    // null entity or one without a definition name is of no kind.
    static bool Is(BaseEntity* e, const char* def)
    {
        return e && e->GetDefName() && std::string(e->GetDefName()).rfind(def, 0) == 0;
    }
    bool IsVehicle(BaseEntity* e) override { return Is(e, "FakeVehicle"); }
    // Keyed by entity id; tests edit the set directly when they want to change the state without a
    // journal entry.
    bool IsPlayerControlled(BaseEntity* v) override { return controlled.count(v->GetId()) != 0; }
    bool SetPlayerControlled(BaseEntity* v, bool on) override
    {
        // Read before the set changes, because the caller is given the former state.
        const bool was = IsPlayerControlled(v);
        if (on)
            controlled.insert(v->GetId());
        else
            controlled.erase(v->GetId());
        journal.push_back(Fmt("controlled", 0, on));
        return was;
    }
    void SetLocalPlayers(BaseEntity*, bool on) override { journal.push_back(Fmt("local", 0, on)); }
    void SetControl(BaseEntity*, int c, bool held, float value) override
    {
        // The value is cut to a whole number, so -0.5 would be journalled as 0; tests that look at
        // control entries use whole values.
        journal.push_back(Fmt("control", c, held) + " " + std::to_string(static_cast<int>(value)));
    }
    void SetFiring(BaseEntity*, int group, bool on) override { journal.push_back(Fmt("fire", group, on)); }
    void SetBoosting(BaseEntity*, bool on) override { journal.push_back(Fmt("boost", 0, on)); }
    float GetBoostForce(BaseEntity*) override { return boostForce; }
    void TriggerSpecialFire(BaseEntity*) override { journal.push_back("special"); }
    bool IsInFightMode(BaseEntity*) override { return fight; }
    bool ChangeFightMode(BaseEntity*, bool f) override
    {
        // A change of mode is not journalled; tests read the fight member instead.
        fight = f;
        return f;
    }
    void Suicide(BaseEntity*) override { journal.push_back("suicide"); }
    Vec3 GetVelocity(BaseEntity*) override { return velocity; }

    bool IsTurret(BaseEntity* e) override { return Is(e, "FakeTurret"); }
    void SetTurretFiring(BaseEntity*, bool on) override { journal.push_back(Fmt("turretfire", 0, on)); }
    void SetTurretOperator(BaseEntity*, BaseEntity* p) override { journal.push_back(p ? "operator" : "nooperator"); }
    Matrix4 ApplyTurretAim(BaseEntity*, float yaw, float pitch) override
    {
        // Keeps each aim in call order. The identity matrix returned has no influence on what is
        // recorded.
        aims.push_back({yaw, pitch});
        return Matrix4::Identity();
    }
    int GetTurretQuadrant(BaseEntity*) override { return quadrant; }
    void SetTurretQuadrant(BaseEntity*, int q) override { quadrant = q; }
    // Stores the quadrant just as SetTurretQuadrant does, so tests check both through one member.
    void ResetTurretYaw(BaseEntity*, int q) override { quadrant = q; }

    bool IsGuidedMissile(BaseEntity* e) override { return Is(e, "FakeMissile"); }
    void SetMissileSteering(BaseEntity*, float input) override { missileInput = input; }
    // A fixed altitude, which the launch test expects as the missile's height.
    float GetMissileAltitude(BaseEntity*) override { return 5.0f; }

    bool IsHotStartActive() override { return hotStart; }
    // The index is not checked: it must be within the four entries of hotStartInputs.
    void SetHotStartInput(int input, float value) override { hotStartInputs[input] = value; }
    bool IsNetworkGame() override { return network; }
    // A copy keeps whole bytes only: the bit count is noted apart.
    void SendToServer(const BitStream& message) override
    {
        sent.push_back(message);
        sentBits.push_back(message.GetBitsUsed());
    }

    // All journalled calls go into this one list in the order they came, so tests can check the
    // order between different kinds of call.
    Journal journal;
    std::set<i32> controlled;
    bool fight = false;
    float boostForce = 0.0f;
    Vec3 velocity;
    int quadrant = 0;
    std::vector<std::pair<float, float>> aims;
    // Starts at a value that no test expects, so steering that never arrived cannot pass for an
    // input of 0.
    float missileInput = 99.0f;
    bool hotStart = false;
    float hotStartInputs[4] = {};
    bool network = false;
    std::vector<BitStream> sent;
    // Runs parallel to sent: entry i is the exact bit count of message i.
    std::vector<i32> sentBits;
};

// The fake kinds are plain BaseEntity definitions told apart by name. The suicide and police
// variants add the fields their tests depend on, while Soldier and Rocketeer use real classes for
// the test with the game's own peers.
constexpr const char* DEFS = "Def = { ScenePhysicsEntity = { class = \"ScenePhysicsEntity\" },\n"
                             "  Player = { class = \"Player\" },\n"
                             "  FakeVehicle = { class = \"BaseEntity\" },\n"
                             "  FakeVehicleSuicide = { class = \"BaseEntity\", suicide_car = true },\n"
                             "  FakeVehiclePolice = { class = \"BaseEntity\", isPolice = true, sizeType = \"large\" },\n"
                             "  FakeTurret = { class = \"BaseEntity\" },\n"
                             "  FakeMissile = { class = \"BaseEntity\" },\n"
                             "  Soldier = { class = \"MachineGunner\" },\n"
                             "  Rocketeer = { class = \"Rocketeer\" },\n"
                             "  Thing = { class = \"BaseEntity\" } }\n";

// Records each vehicle change as "had old,has new": taking the first vehicle appends "false,true"
// and giving it up "true,false".
constexpr const char* MISSION = "changes = {}\nMission = {}\n"
                                "function Mission:OnPlayerVehicleChanged(p, old, new)\n"
                                "  changes[#changes + 1] = tostring(old ~= nil) .. ',' .. tostring(new ~= nil)\n"
                                "end\n";

// Boots the game logic with the recording peers in place and one local player, without a vehicle
// at first.
class PlayerTest : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        Write("GameData/def/main.lua", DEFS);
        // Installed before Boot, so nothing the logic or the player does from here on misses the
        // fakes.
        SetPlayerPeers(&peers);
        ASSERT_NE(Boot(), nullptr);
        const std::string level = WriteLevel("p", MISSION, "<Scene><EntityContainer/></Scene>");
        ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
        player = Player::Cast(EntityContainer::Get()->SpawnEntity("Player", nullptr));
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(logic->GetLocalPlayer(), player);
    }
    void TearDown() override
    {
        // The base shuts down first with the fakes still installed, so calls made during shutdown
        // still land in them. The pointer is cleared afterwards because peers dies with the
        // fixture.
        LogicTest::TearDown();
        SetPlayerPeers(nullptr);
    }

    BaseEntity* Spawn(const char* def) { return EntityContainer::Get()->SpawnEntity(def, nullptr); }
    // A vehicle the player drives, the journal cleared.
    BaseEntity* Drive(const char* def = "FakeVehicle")
    {
        BaseEntity* v = Spawn(def);
        player->SetVehicle(v);
        // Taking a vehicle writes entries of its own; clearing them lets a test compare the whole
        // journal with just what it did.
        peers.journal.clear();
        return v;
    }

    FakePeers peers;
    Player* player = nullptr;
};

// One operation from a state: fight mode, control flags and buttons set before the
// vehicle was taken (so nothing reached it then), then the calls the operation makes.
struct FireCase {
    const char* name;
    bool fight;
    // A bit mask with bit f for control flag f: 0x9 means flags 0 and 3.
    u8 flags;
    bool primary, secondary, boost;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*op)(Player&);
    // Compared as a whole, so missing, additional or reordered calls fail the case.
    Journal expected;
};

// Sets flags and buttons through the player's public calls, just as input would. The flags are
// only ever raised, so it expects a player that holds none yet.
void Press(Player& p, u8 flags, bool primary, bool secondary, bool boost)
{
    for (int f = 0; f < PLAYER_FLAG_COUNT; ++f)
        if (flags & (1 << f))
            p.SetControlFlag(f, true);
    p.SetPrimaryFire(primary);
    p.SetSecondaryFire(secondary);
    p.SetBoost(boost);
}

// In fight mode primary serves groups 0 and 1 and secondary group 4; in peace primary boosts and
// secondary serves group 2. A release must not silence what something else still holds: in
// PrimaryFight flag 1 keeps group 1 on while group 0 stops, and with primary and boost both held
// in peace, letting go of one leaves the boost on. Releasing flag 3 passes groups 0 and 1 anew:
// with primary held both fire in a fight, but in peace only the flags count, so 0x9 leaves group 0
// on and group 1 off.
const FireCase FIRE_CASES[] = {
    {"Flag0OnPeace", false, 0, false, false, false, [](Player& p) { p.SetControlFlag(0, true); }, {"fire 0 1"}},
    {"Flag1OffWithPrimaryHeld", false, 0, true, false, false, [](Player& p) { p.SetControlFlag(1, false); },
     {"fire 1 1"}},
    {"Flag2OffPeaceSecondaryHeld", false, 0, false, true, false, [](Player& p) { p.SetControlFlag(2, false); },
     {"fire 2 1"}},
    {"Flag2OffFightSecondaryHeld", true, 0, false, true, false, [](Player& p) { p.SetControlFlag(2, false); },
     {"fire 2 0"}},
    {"Flag3On", false, 0, false, false, false, [](Player& p) { p.SetControlFlag(3, true); }, {"fire 3 1"}},
    {"Flag3OffFightPrimaryHeld", true, 0x8, true, false, false, [](Player& p) { p.SetControlFlag(3, false); },
     {"fire 0 1", "fire 1 1"}},
    {"Flag3OffPeaceFlag0", false, 0x9, true, false, false, [](Player& p) { p.SetControlFlag(3, false); },
     {"fire 0 1", "fire 1 0"}},
    {"Flag4OffFightSecondaryHeld", true, 0x10, false, true, false, [](Player& p) { p.SetControlFlag(4, false); },
     {"fire 4 1"}},
    {"PrimaryFight", true, 0x2, false, false, false, [](Player& p) { p.SetPrimaryFire(false); },
     {"fire 0 0", "fire 1 1"}},
    {"PrimaryPeaceBoosts", false, 0, false, false, false, [](Player& p) { p.SetPrimaryFire(true); }, {"boost 0 1"}},
    {"PrimaryReleasePeaceBoostHeld", false, 0, true, false, true, [](Player& p) { p.SetPrimaryFire(false); },
     {"boost 0 1"}},
    {"SecondaryFight", true, 0, false, false, false, [](Player& p) { p.SetSecondaryFire(true); }, {"fire 4 1"}},
    {"SecondaryPeaceFlag2", false, 0x4, false, true, false, [](Player& p) { p.SetSecondaryFire(false); },
     {"fire 2 1"}},
    {"BoostReleasePeacePrimaryHeld", false, 0, true, false, true, [](Player& p) { p.SetBoost(false); },
     {"boost 0 1"}},
    {"BoostReleaseFightPrimaryHeld", true, 0, true, false, true, [](Player& p) { p.SetBoost(false); },
     {"boost 0 0"}},
    {"RefreshFight", true, 0x1, false, true, false, [](Player& p) { p.RefreshVehicleFire(); },
     {"fire 0 1", "fire 1 0", "fire 4 1"}},
    {"RefreshPeace", false, 0, true, false, false, [](Player& p) { p.RefreshVehicleFire(); },
     {"fire 2 0", "boost 0 1"}},
};

// Lets GoogleTest print the case name in failures and not the raw bytes of the struct.
void PrintTo(const FireCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the booted fixture with the case table, so each row runs against a fresh game and player.
class PlayerFire : public PlayerTest, public ::testing::WithParamInterface<FireCase> {};

TEST_P(PlayerFire, OperationPassesTheWantedGroups)
{
    const FireCase& c = GetParam();
    BaseEntity* v = Spawn("FakeVehicle");
    player->SetVehicle(v);
    peers.controlled.clear(); // taken back for a moment: the state is set unseen
    // Set before Press, since the mode decides what a button means.
    peers.fight = c.fight;
    Press(*player, c.flags, c.primary, c.secondary, c.boost);
    // Put back through the set itself and not through SetVehicle, which would pass the held state
    // on to the vehicle at once.
    peers.controlled.insert(v->GetId());
    peers.journal.clear();
    c.op(*player);
    EXPECT_EQ(peers.journal, c.expected);
}

// The row names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, PlayerFire, ::testing::ValuesIn(FIRE_CASES),
                         [](const ::testing::TestParamInfo<FireCase>& i) { return std::string(i.param.name); });

TEST_F(PlayerTest, NothingReachesAVehicleThatIsNotPlayerControlledAndSuicideCarsBlowUp)
{
    BaseEntity* v = Drive();
    // The player keeps his vehicle, but it no longer counts as controlled by a player, which is
    // what stops the calls.
    peers.controlled.clear();
    // 0x1f raises flags 0 to 4, and all three buttons are held as well, so each path to the
    // vehicle is tried.
    Press(*player, 0x1f, true, true, true);
    player->SetControlParam(PLAYER_CONTROL_THROTTLE, true, 1.0f);
    EXPECT_TRUE(peers.journal.empty());
    // The player's own state is updated even when nothing is passed on.
    EXPECT_EQ(player->GetThrottleValue(), 1.0f);
    (void)v;

    Drive("FakeVehicleSuicide");
    peers.fight = true;
    player->SetPrimaryFire(true);
    // On a definition with suicide_car, primary fire in fight mode asks for the explosion alone:
    // no fire group is passed, although flags and buttons are still held from above.
    EXPECT_EQ(peers.journal, Journal{"suicide"});
}

TEST_F(PlayerTest, OutOfRangeControlsAndFlagsAreRefused)
{
    Drive();
    LogCapture log;
    // Valid controls end at 4, the hand brake, so 5 and -1 are the nearest values outside the
    // range.
    EXPECT_FALSE(player->SetControlParam(5, true, 1.0f));
    EXPECT_FALSE(player->SetControlParam(-1, true, 1.0f));
    EXPECT_FALSE(player->SetControlFlag(7, true));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "control flag 7"));
    // A refused call must leave no trace: neither in the held bits and flags nor at the vehicle.
    EXPECT_EQ(player->GetHeldControls(), 0);
    EXPECT_EQ(player->GetControlFlags(), 0);
    EXPECT_TRUE(peers.journal.empty());
}

TEST_F(PlayerTest, SetVehicleBindsReleasesAndTellsTheMission)
{
    BaseEntity* a = Spawn("FakeVehicle");
    // Pressed while there is no vehicle; the player has to remember it and hand it over when one
    // is taken.
    player->SetControlParam(PLAYER_CONTROL_THROTTLE, true, 1.0f);
    LogCapture log;
    player->SetVehicle(a);
    EXPECT_EQ(player->GetVehicle(), a);
    EXPECT_EQ(a->GetParent(), player);
    EXPECT_TRUE(peers.IsPlayerControlled(a));
    // The local player's vehicle is told it is his (its equipment casts shadows).
    EXPECT_NE(std::find(peers.journal.begin(), peers.journal.end(), "local 0 1"), peers.journal.end());
    // The held throttle reaches the new vehicle; no portrait definition: one ERROR.
    EXPECT_NE(std::find(peers.journal.begin(), peers.journal.end(), "control 2 1 1"), peers.journal.end());
    // Counts the lines, because the missing hudPortrait in the definition must be reported once
    // and not on repeated attempts.
    EXPECT_EQ(std::count_if(log.Lines().begin(), log.Lines().end(),
                            [](const LogCapture::Line& l) { return l.text.find("Can't create hud portrait") != std::string::npos; }),
              1);

    peers.journal.clear();
    // Setting the same vehicle again does nothing at all: no release, no second hand-over and, as
    // the last check shows, no mission callback.
    player->SetVehicle(a);
    EXPECT_TRUE(peers.journal.empty());

    player->SetVehicle(nullptr);
    EXPECT_EQ(player->GetVehicle(), nullptr);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_FALSE(peers.IsPlayerControlled(a));
    // Released before the hand-back, with value 0.
    EXPECT_EQ(peers.journal.front(), "control 2 0 0");
    ASSERT_GE(peers.journal.size(), 2u);
    // The hand-back comes next to last, and the notice that the vehicle is no longer the local
    // player's comes after it.
    EXPECT_EQ(peers.journal[peers.journal.size() - 2], "controlled 0 0");
    EXPECT_EQ(peers.journal.back(), "local 0 0");
    // Two entries for three SetVehicle calls: taken, then given up.
    EXPECT_EQ(Eval("table.concat(changes, ';')"), "false,true;true,false");
}

TEST_F(PlayerTest, SpawnAndSlots)
{
    {
        LogCapture log;
        // The surplus player is still created, but gets no slot and leaves the first one as the
        // local player.
        Player* second = Player::Cast(Spawn("Player"));
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Attempting to create a new Player object, but another (Player0) already exists"));
        EXPECT_EQ(logic->GetLocalPlayer(), player);
        EXPECT_EQ(logic->GetPlayerSlot(second), GAME_NO_LOCAL_SLOT);
    }
    EXPECT_EQ(player->m_relationshipGroup, 3);
    EXPECT_EQ(logic->GetPlayerSlot(nullptr), GAME_NO_LOCAL_SLOT);

    // With no entity given, CreatePlayer spawns one itself and names it after the slot.
    Player* three = logic->CreatePlayer(3, nullptr);
    ASSERT_NE(three, nullptr);
    EXPECT_STREQ(three->GetName(), "Player3");
    // Taken before the slot is filled again: the old pointer may not be used afterwards, while an
    // id can still be asked whether its entity is there.
    const EntityId old = three->GetId();
    Player* again = logic->CreatePlayer(3, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->GetName(), "Player3");
    EXPECT_TRUE(old.GetEntity() == nullptr || old.GetEntity()->HasFlags(ENTITY_REMOVED));
    EXPECT_EQ(logic->GetPlayerSlot(again), 3);

    Player* bob = logic->CreatePlayer(2, nullptr);
    bob->SetNickname("Bob");
    // A command line, whose first word stands for the command, and the player its argument should
    // find.
    struct ArgCase {
        const char* line;
        Player* expected;
    };
    // The argument may be a slot number or a nickname. Nicknames are compared with their case, so
    // "bob" misses "Bob", and numbers without a player find nobody.
    for (const ArgCase& c : {ArgCase{"x 2", bob}, ArgCase{"x Bob", bob}, ArgCase{"x bob", nullptr},
                             ArgCase{"x 9", nullptr}, ArgCase{"x -1", nullptr}}) {
        ConCmdArgs args;
        args.Tokenize(c.line);
        EXPECT_EQ(logic->FindPlayerByArg(args), c.expected) << c.line;
    }
    // Only the choice of the local slot is dropped, and with it the answer of GetLocalPlayer.
    logic->SetLocalSlot(GAME_NO_LOCAL_SLOT);
    EXPECT_EQ(logic->GetLocalPlayer(), nullptr);
}

TEST_F(PlayerTest, UpdateCountsSpeedPathAndTimeAndRestartsTheBooster)
{
    // Fixes the time step, so that all sums below can be worked out by hand.
    EntityContainer::s_frameTime = 1.0f / 60.0f;
    player->Update(); // no vehicle: the time still counts
    EXPECT_FLOAT_EQ(player->GetStat(PLAYER_STAT_TOTAL_GAME_TIME), 1.0f / 60.0f);

    Drive();
    peers.velocity = Vec3(0.0f, 0.0f, 10.0f); // backwards: the truck faces -z
    player->Update();
    // Only forward motion counts; the path below shows that this backward frame adds no distance
    // either.
    EXPECT_EQ(player->GetStat(PLAYER_STAT_MAX_SPEED), 0.0f);
    peers.velocity = Vec3(0.0f, 0.0f, -10.0f);
    for (int i = 0; i < 59; ++i)
        player->Update();
    // The speed statistic is in km/h: 10 m/s * 3.6 = 36.
    EXPECT_FLOAT_EQ(player->GetStat(PLAYER_STAT_MAX_SPEED), 36.0f);
    // 59 forward frames of 1/60 s at 10 m/s are about 9.83 m; the path is kept in km, hence the
    // factor 0.01 per second.
    EXPECT_NEAR(player->GetStat(PLAYER_STAT_PATH_LENGTH), 59.0f / 60.0f * 0.01f, 1e-6f);
    // 61 frames: one without a vehicle, one backward and 59 forward.
    EXPECT_NEAR(player->GetStat(PLAYER_STAT_TOTAL_GAME_TIME), 61.0f / 60.0f, 1e-5f);

    player->SetBoost(true);
    peers.journal.clear();
    // Even a tiny remaining force means the booster is running, so Update leaves it alone. At
    // exactly 0 with the button still held it is started again.
    peers.boostForce = 0.0001f;
    player->Update();
    EXPECT_TRUE(peers.journal.empty());
    peers.boostForce = 0.0f;
    player->Update();
    EXPECT_EQ(peers.journal, Journal{"boost 0 1"});
}

TEST_F(PlayerTest, GuidedMissileStartsAboveAndAheadAndSteersByTheHeldSide)
{
    BaseEntity* v = Drive();
    // The vehicle faces -z, so its front edge lies at z = -2.
    v->SetLocalBounds(Vec3(-1.0f, 0.0f, -2.0f), Vec3(1.0f, 2.0f, 2.0f));
    ASSERT_TRUE(player->LaunchGuidedMissile("FakeMissile"));
    BaseEntity* m = player->GetGuidedMissile();
    ASSERT_NE(m, nullptr);
    const Vec3 p = m->GetPosition();
    EXPECT_FLOAT_EQ(p.x, 0.0f);
    // The height is the 5 from GetMissileAltitude, and z = -3 lies one unit beyond the front edge
    // at -2.
    EXPECT_FLOAT_EQ(p.y, 5.0f);
    EXPECT_FLOAT_EQ(p.z, -3.0f);
    // A second launch is refused while the first missile is in flight.
    EXPECT_FALSE(player->LaunchGuidedMissile("FakeMissile"));
    {
        LogCapture log;
        // Giving up the vehicle does not end the control of the missile: the steering calls below
        // still reach it.
        player->SetVehicle(nullptr);
        EXPECT_FALSE(player->LaunchGuidedMissile("FakeMissile"));
    }

    player->SetControlParam(PLAYER_CONTROL_LEFT, true, -0.5f);
    EXPECT_FLOAT_EQ(peers.missileInput, -0.5f);
    player->SetControlParam(PLAYER_CONTROL_RIGHT, true, 1.0f);
    EXPECT_FLOAT_EQ(peers.missileInput, 1.0f);
    // With right released and left still held, the input turns to the left side. Its size comes
    // from the stored steering value, 1, and not from the -0.75 that came with the release.
    player->SetControlParam(PLAYER_CONTROL_RIGHT, false, -0.75f);
    EXPECT_FLOAT_EQ(peers.missileInput, -1.0f); // -|steering value| of the right press
    // With neither side held the missile flies straight.
    player->SetControlParam(PLAYER_CONTROL_LEFT, false, 0.0f);
    EXPECT_FLOAT_EQ(peers.missileInput, 0.0f);
}

TEST_F(PlayerTest, GuidedMissileOfAnotherClassIsRemovedWithAnError)
{
    Drive();
    LogCapture log;
    // "Thing" does spawn, but IsGuidedMissile rejects it, so the launch fails and no missile is
    // kept.
    EXPECT_FALSE(player->LaunchGuidedMissile("Thing"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't spawn Guided Missile 'Thing'"));
    EXPECT_EQ(player->GetGuidedMissile(), nullptr);
}

TEST_F(PlayerTest, TurretOperationAimAndFire)
{
    BaseEntity* t = Spawn("FakeTurret");
    // In a network game the turret is refused, so the first SetTurret leaves no entry and the
    // journal later holds a single "operator".
    peers.network = true;
    player->SetTurret(t);
    EXPECT_EQ(player->GetTurret(), nullptr);
    peers.network = false;
    player->SetTurret(t);
    EXPECT_EQ(player->GetTurret(), t);
    EXPECT_EQ(peers.journal, Journal{"operator"});

    EntityContainer::s_frameTime = 0.5f;
    // The force is multiplied by the frame time of 0.5, so (2, -4) arrives as (1, -2), the first
    // recorded aim.
    player->TurretMoveForce(2.0f, -4.0f);
    player->m_turretYaw = 1.0f;
    // 1 * 1 * 0.5 gives the second aim, (0.5, 0).
    player->Update(); // keyboard yaw x turret_kbdSensitive (1) x dt
    // Primary fire without a driven vehicle fires the turret.
    peers.journal.clear();
    player->SetPrimaryFire(true);
    EXPECT_EQ(peers.journal, Journal{"turretfire 0 1"});

    // Once he drives, the aim asked for as (1, 1) reaches the turret as (0, 0), the third entry.
    Drive();
    player->UpdateTurretAim(1.0f, 1.0f);
    ASSERT_EQ(peers.aims.size(), 3u);
    EXPECT_EQ(peers.aims[0], std::make_pair(1.0f, -2.0f));
    EXPECT_EQ(peers.aims[1], std::make_pair(0.5f, 0.0f));
    EXPECT_EQ(peers.aims[2], std::make_pair(0.0f, 0.0f));
}

TEST_F(PlayerTest, KillingAnEnemyLargePoliceVehicleCountsThreeStatistics)
{
    BaseEntity* mine = Drive();
    BaseEntity* police = Spawn("FakeVehiclePolice");
    mine->SetRelationshipGroup(3);
    police->SetRelationshipGroup(5);
    // Hostility is set in both directions, so the result does not hinge on whose view of the other
    // is looked up.
    RelationshipTable::Get()->Set(5, 3, RELATIONSHIP_HOSTILE);
    RelationshipTable::Get()->Set(3, 5, RELATIONSHIP_HOSTILE);
    player->OnKilledOther(police, DamageInfo());
    // Walks through all statistics, so a kill that also raised an unrelated one would fail.
    for (int id = 0; id < PLAYER_STAT_COUNT; ++id) {
        const bool counted = id == PLAYER_STAT_POLICE_KILLED || id == PLAYER_STAT_LARGE_VEHICLES_KILLED ||
                             id == PLAYER_STAT_ENEMIES_KILLED;
        EXPECT_EQ(player->GetStat(id), counted ? 1.0f : 0.0f) << id;
    }
}

TEST_F(PlayerTest, KillingAFootSoldierCountsAPersonWithTheGamesOwnPeers)
{
    // Drops the fakes, so the classes of the victims decide and not their definition names.
    SetPlayerPeers(nullptr);
    struct Case {
        const char* def;
        // A running total, as the player is the same for all rows: Thing stays at 2 because it is
        // no person.
        float people;
    };
    const Case cases[] = {{"Soldier", 1.0f}, {"Rocketeer", 2.0f}, {"Thing", 2.0f}};
    for (const Case& c : cases) {
        BaseEntity* victim = Spawn(c.def);
        ASSERT_NE(victim, nullptr) << c.def;
        player->OnKilledOther(victim, DamageInfo());
        EXPECT_EQ(player->GetStat(PLAYER_STAT_PEOPLE_KILLED), c.people) << c.def;
    }
    // No hostile relationship was set up here, so none of the victims counts as an enemy.
    EXPECT_EQ(player->GetStat(PLAYER_STAT_ENEMIES_KILLED), 0.0f);
}

TEST_F(PlayerTest, ScriptsReachThePlayerAndItsVehicle)
{
    Drive();
    // Without an argument the local player is meant. Number 7 is valid but has no player, which
    // gives nil, unlike the 9 below, which is an error.
    EXPECT_EQ(Eval("GetPlayer() ~= nil and GetPlayer(0) ~= nil and GetPlayer(7) == nil"), "true");
    EXPECT_EQ(Eval("GetPlayer():GetVehicle() ~= nil"), "true");
    peers.journal.clear();
    EXPECT_TRUE(RunScript("GetPlayer():SetControlParam(4, true, 1)"));
    EXPECT_EQ(peers.journal, Journal{"control 4 1 1"});
    LogCapture log;
    // Eval's answer must begin with "error": rfind with position 0 finds the word only at the very
    // start.
    EXPECT_NE(Eval("GetPlayer(9)").rfind("error", 0), std::string::npos);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "GetPlayer: bad arguments (invalid playerNum specified)"));
}

// A bonus taken by the local player's truck lights his HUD portrait through the game's
// hooks; any other entity's portrait stays dark.
class PortraitPeers : public FakePeers {
public:
    bool IsHudPortrait(BaseEntity* e) override { return Is(e, "Thing"); }
    // The bits are journalled in decimal, so 0x2000 appears as 8192.
    void SetPortraitBits(BaseEntity*, u32 bits, bool on) override
    {
        journal.push_back(Fmt("portrait", int(bits), on));
    }
};

TEST_F(PlayerTest, ABonusLightsTheLocalPlayersPortrait)
{
    PortraitPeers portraitPeers;
    SetPlayerPeers(&portraitPeers);
    // The definition has to name the portrait before SetVehicle, which is where the portrait is
    // created.
    ASSERT_TRUE(RunScript("Def.Player.hudPortrait = \"Thing\""));
    BaseEntity* v = Spawn("FakeVehicle");
    player->SetVehicle(v);
    ASSERT_NE(player->GetHudPortrait(), nullptr);
    portraitPeers.journal.clear();
    // The hook must recognise the player himself: his vehicle is refused, and the single journal
    // entry below shows that this call lit nothing.
    EXPECT_FALSE(GetGameHooks().RaiseLocalPortraitBits(v, 0x2000)) << "not a player";
    EXPECT_TRUE(GetGameHooks().RaiseLocalPortraitBits(player, 0x2000));
    EXPECT_EQ(portraitPeers.journal, Journal{"portrait 8192 1"});
    RunScript("Def.Player.hudPortrait = nil");
    // The local fakes die at the end of this test, while TearDown may still call the peers, so the
    // fixture's own go back in.
    SetPlayerPeers(&peers);
}

// The application's commands on the local player.
class PlayerCommands : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        Application::RegisterConsoleCommands();
    }
    void Run(std::initializer_list<const char*> lines)
    {
        // Runs the lines in the order given, each as if typed on its own; the tests depend on this
        // for key sequences.
        for (const char* l : lines)
            ConCmdSystem::ExecuteLine(l);
    }
};

TEST_F(PlayerCommands, HeldPairsKeepTheOtherSide)
{
    Drive();
    Run({"+veh_steerLeft", "+veh_steerRight", "-veh_steerRight"});
    // Left is still held, so letting go of right brings the steering back to -1 and not to 0.
    EXPECT_EQ(player->GetSteeringValue(), -1.0f);
    EXPECT_EQ(player->GetHeldControls(), 0x1);
    // The release of right (control 1) carries the value of the side that stays held, -1.
    EXPECT_EQ(peers.journal.back(), "control 1 0 -1");

    Run({"-veh_steerLeft", "+veh_throttleFwd", "+veh_throttleBack", "-veh_throttleBack"});
    // The brake value still reads 1 although only bit 2, the throttle, is held. The held bits tell
    // which keys are down, the values alone do not.
    EXPECT_EQ(player->GetBrakeValue(), 1.0f);
    EXPECT_EQ(player->GetThrottleValue(), 1.0f);
    EXPECT_EQ(player->GetHeldControls(), 0x4);

    Run({"+veh_handBrake", "-veh_handBrake"});
    // The hand brake has no opposite key, so its release carries 0.
    EXPECT_EQ(peers.journal.back(), "control 4 0 0");
}

TEST_F(PlayerCommands, AttackBitsFightModeAndLights)
{
    Drive();
    Run({"+veh_attack"});
    // Without an argument the command uses flag 3, hence 0x8; with one it uses the flag of that
    // number, so 1 gives 0x2.
    EXPECT_EQ(player->GetControlFlags(), 0x8);
    Run({"-veh_attack", "+veh_attack 1"});
    EXPECT_EQ(player->GetControlFlags(), 0x2);
    LogCapture log;
    Run({"+veh_attack 7"});
    // The refused flag must not disturb the one already held.
    EXPECT_EQ(player->GetControlFlags(), 0x2);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "control flag 7"));

    Run({"veh_changeFightMode"});
    EXPECT_TRUE(peers.fight);
    EXPECT_TRUE(peers.sent.empty()); // not a client
}

TEST_F(PlayerCommands, TurretKeysAndQuadrants)
{
    player->SetTurret(Spawn("FakeTurret"));
    // Quadrants run from 0 to 3 and wrap both ways: left of 0 is 3, right of 3 is 0.
    peers.quadrant = 0;
    Run({"turret_turnLeft"});
    EXPECT_EQ(peers.quadrant, 3);
    Run({"turret_turnRight"});
    EXPECT_EQ(peers.quadrant, 0);
    peers.quadrant = 3;
    Run({"turret_turnRight"});
    EXPECT_EQ(peers.quadrant, 0);
    Run({"turret_resetBackward"});
    EXPECT_EQ(peers.quadrant, 2);

    Run({"+turret_up"});
    EXPECT_EQ(player->m_turretPitch, 1.0f);
    Run({"+turret_down"});
    // The key pressed last wins while both are down; releasing it falls back to the one still
    // held, as the next step shows.
    EXPECT_EQ(player->m_turretPitch, -1.0f);
    Run({"-turret_down"});
    EXPECT_EQ(player->m_turretPitch, 1.0f);
    Run({"-turret_up", "+turret_right", "+turret_left", "-turret_left"});
    // No vertical key is left, so the pitch input is 0, while right survives the tap on left.
    EXPECT_EQ(player->m_turretPitch, 0.0f);
    EXPECT_EQ(player->m_turretYaw, 1.0f);
    // The mask must hold right alone; a bit left behind would bring a released key back to life
    // later.
    EXPECT_EQ(player->m_turretKeys, PLAYER_TURRET_RIGHT);
}

TEST_F(PlayerCommands, HotStartHearsTheKeysWithoutALocalPlayer)
{
    // Without a local player the commands have no one to steer, yet the hot start must still hear
    // them.
    logic->SetLocalSlot(GAME_NO_LOCAL_SLOT);
    peers.hotStart = true;
    Run({"+veh_throttleFwd", "+veh_steerLeft"});
    EXPECT_EQ(peers.hotStartInputs[HOTSTART_FORWARD], 1.0f);
    EXPECT_EQ(peers.hotStartInputs[HOTSTART_LEFT], 1.0f);
    Run({"-veh_throttleFwd"});
    // Releasing a key passes 0, so the input does not stay on.
    EXPECT_EQ(peers.hotStartInputs[HOTSTART_FORWARD], 0.0f);
}

// The mode message is type 5 in 8 bits and the mode bit: nine bits of payload.
TEST_F(PlayerCommands, ClientSendsTheFightModeChange)
{
    const std::string level = WriteLevel("c", "Mission = {}\n", "<Scene><EntityContainer/></Scene>", "", "Mission = {}\n");
    // A client's load: the local player and its vehicle come back as before.
    ASSERT_TRUE(logic->ResetLevel());
    // The third argument makes this a client's load, as IsClient confirms; SetUp passes false
    // there.
    ASSERT_TRUE(logic->LoadMap(level.c_str(), false, true, false, false));
    ASSERT_TRUE(logic->IsClient());
    player = Player::Cast(EntityContainer::Get()->SpawnEntity("Player", nullptr));
    ASSERT_NE(player, nullptr);
    // Binds the spawned player to slot 0 explicitly, so the command finds a local player.
    logic->CreatePlayer(0, player);
    Drive();
    Run({"veh_changeFightMode"});
    ASSERT_EQ(peers.sent.size(), 1u);
    BitStream& m = peers.sent[0];
    // 8 bits of type plus 1 bit of mode. The noted count is used because the stored copy is padded
    // to whole bytes.
    EXPECT_EQ(peers.sentBits[0], 9);
    u8 type = 0;
    bool mode = false;
    // Fields must be read in the order they were written: first the type, then the mode.
    ASSERT_TRUE(m.ReadBits(&type, 8));
    ASSERT_TRUE(m.ReadBit(mode));
    EXPECT_EQ(type, 5);
    // The fake started in peace, so the message carries the new mode, fight, and not the one being
    // left.
    EXPECT_TRUE(mode);
}

} // namespace
} // namespace zel::ai::test
