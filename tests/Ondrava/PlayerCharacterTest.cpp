// The hero on foot: his movement keys and healing energy, the current character, the
// definition's clamps, his save record, turning to the camera, the aim ray and
// crosshair, the melee combo, aiming and firing, falling, use targets and weapons, the
// turret's limit, demon mode, harvesting, pain, the explosion ring, the mutant blend.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/RenderModel.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/entities/DamageInfo.h"
#include "kernel/CVar.h"
#include "physics/PhysicsWorld.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "sound/SoundScript.h"
#include "sound/SoundSystem.h"
#include "Ondrava/HandWeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Rounded to seven places. At 70 degrees the rounding adds about 5e-7 rad, which still fits the
// 1e-6 tolerance of the spawn test, so a coarser constant would fail there.
constexpr float PCT_DEG = 0.0174533f;

// The cast to i32 lets the result be compared directly with m_currentActivity and with the ids
// that Run gathers.
i32 Act(const char* name)
{
    return i32(activity::FromName(name));
}

// ---- records ----------------------------------------------------------------------------

TEST(CharacterMoveInput, ForwardThenBackSnapsAndASideKeyTurnsAtItsRate)
{
    // With forward and back both held the later press wins, and the yaw jumps from 0 to -180 in a
    // single 1/60 s update. At the side key's rate that update could turn only 6 degrees.
    CharacterMoveInput in;
    in.Press(CHAR_KEY_FORWARD);
    in.UpdateMoveYaw(1.0f / 60.0f);
    EXPECT_EQ(in.moveYaw, 0.0f);
    in.Press(CHAR_KEY_BACK);
    in.UpdateMoveYaw(1.0f / 60.0f);
    EXPECT_EQ(in.moveYaw, -180.0f) << "legs turn about at once";

    // A side key turns the legs at 360 degrees a second: 1/16 s gives 22.5 degrees, so two updates
    // reach -45. The third update checks that the yaw stops there and does not overshoot.
    CharacterMoveInput side;
    side.Press(CHAR_KEY_FORWARD);
    side.UpdateMoveYaw(1.0f / 60.0f);
    side.Press(CHAR_KEY_LEFT);
    side.UpdateMoveYaw(1.0f / 16.0f);
    EXPECT_NEAR(side.moveYaw, -22.5f, 1e-4f);
    side.UpdateMoveYaw(1.0f / 16.0f);
    EXPECT_NEAR(side.moveYaw, -45.0f, 1e-4f) << "1/8 s reaches forward-left";
    side.UpdateMoveYaw(1.0f / 16.0f);
    EXPECT_NEAR(side.moveYaw, -45.0f, 1e-4f);
}

TEST(CharacterMoveInput, WithBothKeysOfAnAxisTheLastPressedWins)
{
    // The rows form one sequence on a single input, so each expected direction depends on the keys
    // still held from the rows above. Inserting or reordering a row changes the results after it.
    struct Step {
        bool press;
        i32 key;
        i32 direction; // GetMoveDirection afterwards
    };
    // For example, once right and left are both down with forward, left wins because it came later
    // (6). Releasing forward uncovers the back key still held (8), releasing back leaves left
    // alone (3), and releasing left uncovers right (4).
    const Step steps[] = {
        {true, CHAR_KEY_FORWARD, 1}, {true, CHAR_KEY_BACK, 2},   {false, CHAR_KEY_BACK, 1},
        {true, CHAR_KEY_BACK, 2},    {false, CHAR_KEY_FORWARD, 2}, {true, CHAR_KEY_FORWARD, 1},
        {true, CHAR_KEY_RIGHT, 5},   {true, CHAR_KEY_LEFT, 6},   {false, CHAR_KEY_FORWARD, 8},
        {false, CHAR_KEY_BACK, 3},   {false, CHAR_KEY_LEFT, 4},  {false, CHAR_KEY_RIGHT, 0},
    };
    CharacterMoveInput in;
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        if (s.press)
            in.Press(s.key);
        else
            in.Release(s.key);
        EXPECT_EQ(in.GetMoveDirection(), s.direction);
        // IsActive has to agree with the direction at each step, so it turns false only when the
        // last held key goes up.
        EXPECT_EQ(in.IsActive(), s.direction != 0);
    }
}

TEST(HealingEnergy, PillsChargeAndAFullStore)
{
    // Five units make a pill and the remainder is the charge: 7 gives one pill and charge 2, 24
    // gives four pills and charge 4. At 25 the store is full: level becomes 1, and pills and
    // charge both read 0. Larger amounts stop at 25, and the greatest u32 checks that a huge
    // amount is not taken as negative.
    struct Case {
        u32 add;
        u32 units;
        i32 charge, level, pills;
    };
    for (const Case c : {Case{3, 3, 3, 0, 0}, Case{7, 7, 2, 0, 1}, Case{24, 24, 4, 0, 4}, Case{25, 25, 0, 1, 0},
                         Case{400, 25, 0, 1, 0}, Case{0xFFFFFFFFu, 25, 0, 1, 0}}) {
        SCOPED_TRACE(c.add);
        HealingEnergy e;
        e.Add(c.add);
        EXPECT_EQ(e.units, c.units);
        EXPECT_EQ(e.pillCharge, c.charge);
        EXPECT_EQ(e.level, c.level);
        EXPECT_EQ(e.pills, c.pills);
    }
    // A pill costs five units. With 4 the use is refused and nothing is spent; with 4 + 5 = 9 it
    // succeeds and leaves 4.
    HealingEnergy e;
    e.Add(4);
    EXPECT_FALSE(e.TryUsePill());
    EXPECT_EQ(e.units, 4u);
    e.Add(5);
    EXPECT_TRUE(e.TryUsePill());
    EXPECT_EQ(e.units, 4u);
}

// ---- the character ----------------------------------------------------------------------

const char* const PC_TEST_DEFS = R"(
Def.TestHero90 = {}
for k, v in pairs(Def.FireMan) do Def.TestHero90[k] = v end
Def.TestHero90.start_rotation_angle = 90
Def.TestHero30 = {}
for k, v in pairs(Def.FireMan) do Def.TestHero30[k] = v end
Def.TestHero30.start_rotation_angle = 30
Def.TestCorpse = { class = "BaseMonster", model = "models/characters/humanoid", health = 100, chest_bone = "chest",
    corpse_charge = 40 }
Def.TestLever = { class = "BaseEntity" }
function StartPain(v) pcPainLog = (pcPainLog or "") .. string.format("%.1f;", v) end
)";

// Global because the command is registered as a plain function, which has no test object to count
// in. The test that uses it sets it back to zero first.
int g_pctProbeRuns = 0;
void PctProbe(const ConCmdArgs&)
{
    ++g_pctProbeRuns;
}

// Fixture for the hero's tests. The suite adds its definitions once, each test gets a floor and a
// clean pain log, and the helpers spawn a hero, run him frame by frame and read back his script
// state and activities.
class PlayerCharacterTest : public HandWeaponsTest {
protected:
    static void SetUpTestSuite()
    {
        // The base goes first because the added definitions copy Def.FireMan, which must already
        // be in the script state. LoadDefsTable follows the script so that the new entries can be
        // spawned by name.
        HandWeaponsTest::SetUpTestSuite();
        ASSERT_TRUE(ScriptServer::Get()->RunString(PC_TEST_DEFS, "player character defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    void SetUp() override
    {
        HandWeaponsTest::SetUp();
        // The script state lives for the suite: each test starts with an empty pain log.
        ASSERT_TRUE(ScriptServer::Get()->RunString("pcPainLog = nil", "pain log reset"));
        ASSERT_TRUE(RegisterPlayerCharacterClass());
        // The floor lies at y = 0, and Hero's default height of 0.05 puts him just above it.
        Floor();
    }
    // Returns null when the definition does not spawn or is not a player character, so callers
    // assert on the result. The class check is what makes the cast valid. The position is set
    // before CreatePhysics so that the body is made where he is meant to stand.
    PlayerCharacter* Hero(const char* def = "FireMan", const Vec3& at = Vec3(0.0f, 0.05f, 0.0f))
    {
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        if (!e || !e->IsA(&PlayerCharacter::s_classDesc))
            return nullptr;
        auto* pc = static_cast<PlayerCharacter*>(e);
        pc->SetPositionDirection(at, Vec3(0.0f, 0.0f, -1.0f));
        pc->CreatePhysics();
        return pc;
    }
    // Runs frames of the hero and notes every activity he played.
    void Run(PlayerCharacter* pc, int frames, std::vector<i32>* played = nullptr)
    {
        // Frames are run one at a time because the activity is sampled after each. Repeats in a
        // row are noted once, and an activity that starts and ends inside one frame is missed.
        // Only the hero is updated, not the corpses, weapons or levers around him.
        for (int i = 0; i < frames; ++i) {
            Frames(1, {pc});
            if (played && (played->empty() || played->back() != pc->m_currentActivity))
                played->push_back(pc->m_currentActivity);
        }
    }
    // Gives the script name of the member active in the first slot of his thread, or an empty
    // string when there is none, so that a comparison fails with a readable message instead of
    // following a null pointer.
    static std::string State(const PlayerCharacter* pc)
    {
        const MemberInfo* member = nullptr;
        return pc->m_thread.GetActive(0, &member) && member ? member->scriptName : "";
    }
    static bool Played(const std::vector<i32>& played, const char* activity)
    {
        for (i32 a : played)
            if (a == Act(activity))
                return true;
        return false;
    }
    // Only hands the gun to him. He does not raise it until the test calls SelectWeaponSlot. A
    // failed spawn returns null and leaves his weapons alone.
    WeaponBase* Gun(PlayerCharacter* pc, const char* def = "Weapons_Rifle")
    {
        auto* gun = SpawnAs<WeaponBase>(def, pc->GetPosition() + Vec3(0.0f, 1.0f, 0.0f));
        if (gun)
            pc->SetRangedWeapon(gun);
        return gun;
    }
};

TEST_F(PlayerCharacterTest, SpawnClampsTheTurnAngleAndArmsTheHero)
{
    // The definition's 90 degrees is cut to the limit of 70, while 30 lies below it and is kept.
    // The fields hold radians, so the expected degrees are converted.
    struct Case {
        const char* def;
        float degrees;
    };
    for (const Case c : {Case{"TestHero90", 70.0f}, Case{"TestHero30", 30.0f}, Case{"FireMan", 70.0f}}) {
        SCOPED_TRACE(c.def);
        PlayerCharacter* pc = Hero(c.def);
        ASSERT_NE(pc, nullptr);
        EXPECT_NEAR(pc->m_startRotationAngle, c.degrees * PCT_DEG, 1e-6f);
        EXPECT_NEAR(pc->m_stopRotationAngle, 5.0f * PCT_DEG, 1e-6f);
        EXPECT_NE(pc->GetMeleeWeapon(), nullptr);
        EXPECT_NE(pc->GetShield(), nullptr);
        EXPECT_NE(pc->GetSlashTail(), nullptr);
        EXPECT_EQ(State(pc), "Idle");
        pc->Remove();
    }
}

TEST_F(PlayerCharacterTest, TheShippedHeroAndHandWeaponsPrecacheTheirSoundsQuietly)
{
    // The shipped sound scripts: what the hero hears of himself and of his own weapon is
    // global, the "_npc" twins of a weapon another holds are placed in the world.
    const char* drivers = std::getenv("ALSOFT_DRIVERS");
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    // After this line the pointer serves only to tell whether the variable was set at all.
    const std::string oldDrivers = drivers ? drivers : "";
    ::setenv("ALSOFT_DRIVERS", "null", 1);
    SoundSystem* sound = SoundSystem::Create();
    ASSERT_NE(sound, nullptr);
    const bool started = sound->Init();
    // The environment is put back before the assertion on started, because a failed assertion
    // leaves the test at once and would pass the changed variable on to later tests.
    drivers ? ::setenv("ALSOFT_DRIVERS", oldDrivers.c_str(), 1) : ::unsetenv("ALSOFT_DRIVERS");
    ASSERT_TRUE(started);
    struct Case {
        const char* def;
        const char* globalKey;
        const char* positionalKey; // null: the definition has none
    } cases[] = {{"FireMan", "pain_sound", nullptr},
                 {"Weapons_Rifle", "shot_tail_sound", "shot_tail_sound_npc"},
                 {"Weapons_Pistol", "shot_once_sound", "shot_once_sound_npc"},
                 {"Weapons_ChainGun", "shot_loop_sound", "shot_loop_sound_npc"}};
    for (const Case& c : cases) {
        // Comparing with a std::string compares the text; two plain char pointers would compare
        // addresses. The hero goes through Hero so that he gets his position and physics.
        BaseEntity* e = c.def == std::string("FireMan") ? Hero() : SpawnAs<BaseEntity>(c.def);
        ASSERT_NE(e, nullptr) << c.def;
        // The capture begins after the spawn, so the check covers what Precache logs and not
        // errors from spawning.
        LogCapture log;
        e->Precache();
        EXPECT_FALSE(log.Contains(LOG_ERROR, "")) << c.def;
        const SoundScript* global = sound->FindScript(HandWeaponDefText(e, c.globalKey));
        ASSERT_NE(global, nullptr) << c.def << " " << c.globalKey;
        EXPECT_TRUE(global->IsGlobal()) << c.def;
        if (c.positionalKey) {
            const SoundScript* placed = sound->FindScript(HandWeaponDefText(e, c.positionalKey));
            ASSERT_NE(placed, nullptr) << c.def << " " << c.positionalKey;
            EXPECT_FALSE(placed->IsGlobal()) << c.def;
        }
        e->Remove();
    }
    SoundSystem::Destroy();
}

TEST_F(PlayerCharacterTest, TheNewestIsCurrentAndAnyDestroyedOneLeavesNone)
{
    // Made directly with Create and not through the container, so that construction alone decides
    // who is current. For the same reason the test destroys both itself.
    auto* first = static_cast<PlayerCharacter*>(PlayerCharacter::Create());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(PlayerCharacter::GetCurrentCharacter(), first);
    auto* second = static_cast<PlayerCharacter*>(PlayerCharacter::Create());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(PlayerCharacter::GetCurrentCharacter(), second);
    EXPECT_EQ(IPlayerCharacter::GetCurrent(), second);
    EXPECT_EQ(BaseCharacter::GetCurrentPlayer(), second);
    // The first hero is no longer current when he goes, yet all lookups become null although the
    // second is alive. Callers must therefore expect no current character even while one exists.
    zelUnk::Destroy(first);
    EXPECT_EQ(PlayerCharacter::GetCurrentCharacter(), nullptr);
    EXPECT_EQ(IPlayerCharacter::GetCurrent(), nullptr);
    zelUnk::Destroy(second);
}

TEST_F(PlayerCharacterTest, ConstructionRunsOnlyItsOwnLineNotTheWaitingBuffer)
{
    ConCmdSystem::RegisterCommand("pct_probe", &PctProbe);
    g_pctProbeRuns = 0;
    // The command is queued before the hero is made. If his constructor flushed the whole buffer
    // to run its own line, the probe would already have run once. The later Execute shows that the
    // command was still waiting and had not been lost.
    ConCmdSystem::AppendText("pct_probe\n");
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(g_pctProbeRuns, 0) << "a level load must not run the buffer";
    ConCmdSystem::Execute();
    EXPECT_EQ(g_pctProbeRuns, 1);
    // The command buffer is shared by the whole process, so anything still queued must not reach
    // the next test.
    ConCmdSystem::ClearBuffer();
}

TEST_F(PlayerCharacterTest, ASaveRestoresTheKeysAndEnergyAndRefusesACutRecord)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    // The three presses give a record in which the order matters, since back was pressed after
    // forward. The yaw of 123.5 is not an angle that keys produce, so it can only come from the
    // file, and 17 units make three pills and charge 2.
    pc->GetMoveInput().Press(CHAR_KEY_FORWARD);
    pc->GetMoveInput().Press(CHAR_KEY_BACK);
    pc->GetMoveInput().Press(CHAR_KEY_RIGHT);
    pc->GetMoveInput().moveYaw = 123.5f;
    pc->GetHealingEnergy().Add(17);
    zel::test::TempDir dir;
    const std::string path = dir.Path() + "/hero.bin";
    {
        // The inner block ends the write handle's life before the same path is opened for reading.
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(pc->SaveBinary(out));
    }
    PlayerCharacter* copy = Hero();
    {
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(copy->LoadBinary(in));
    }
    // The records are compared byte for byte, so the press order is covered too. This works only
    // while both structs are plain data: a pointer, or padding left unset, would make equal states
    // differ.
    EXPECT_EQ(std::memcmp(&copy->m_moveInput, &pc->m_moveInput, sizeof(CharacterMoveInput)), 0);
    EXPECT_EQ(std::memcmp(&copy->m_healingEnergy, &pc->m_healingEnergy, sizeof(HealingEnergy)), 0);
    EXPECT_EQ(State(copy), "Idle");

    const std::string saved = zel::test::ReadFile(path);
    // Ten bytes are cut from the end, so the start of the record still reads well and the loader
    // has to notice the missing tail and return false.
    zel::test::WriteFile(path, saved.substr(0, saved.size() - 10));
    PlayerCharacter* cut = Hero();
    LogCapture log(LOG_MASK_PROBLEMS);
    FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
    EXPECT_FALSE(cut->LoadBinary(in));
}

TEST_F(PlayerCharacterTest, SoulEnergyCountsWhatIsBeingDrawnTruncated)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    // The two parts are added before truncation: 2.9 + 0.6 = 3.5 gives 3, while truncating each
    // first would give 2. Alone, 2.9 gives 2, so the value is not rounded.
    pc->m_soulEnergy = 2.9f;
    pc->m_justHarvested = 0.6f;
    EXPECT_EQ(pc->GetSoulEnergy(), 3);
    pc->m_justHarvested = 0.0f;
    EXPECT_EQ(pc->GetSoulEnergy(), 2);
}

TEST_F(PlayerCharacterTest, TheCameraStartsAndStopsTheTurnInPlace)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    Run(pc, 2);
    ASSERT_EQ(pc->m_currentActivity, Act("IDLE"));
    // Zero degrees looks along -z, the way he faces at the start, and positive angles swing
    // towards +x, which is his left. At 80 degrees the vector is about (0.98, 0, -0.17).
    const auto view = [](float degrees) {
        return Vec3(std::sin(degrees * PCT_DEG), 0.0f, -std::cos(degrees * PCT_DEG));
    };
    struct Case {
        float degrees;
        bool rotating;
        i32 dir;
    };
    // A standing hero starts to turn only beyond 70 degrees, so 80 starts him and 60 does not. One
    // already turning goes on until he is within 5, so 6 continues and 4 stops. The gap between
    // the two limits keeps him from starting and stopping around one angle.
    for (const Case c : {Case{80, false, CHAR_ROT_LEFT}, Case{-80, false, CHAR_ROT_RIGHT}, Case{60, false, CHAR_ROT_NONE},
                         Case{4, true, CHAR_ROT_NONE}, Case{6, true, CHAR_ROT_LEFT}, Case{-6, true, CHAR_ROT_RIGHT}}) {
        SCOPED_TRACE(c.degrees);
        pc->m_isRotating = c.rotating;
        pc->UpdateTurnFromCamera(view(c.degrees));
        EXPECT_EQ(pc->m_rotDir, c.dir);
        // The desired yaw follows the camera in every row, even where his feet stay put.
        EXPECT_NEAR(pc->m_desiredAimYaw, c.degrees * PCT_DEG, 1e-4f);
    }
    pc->m_isRotating = false;
    // A camera swung far to the left turns him until he faces it.
    for (int i = 0; i < 240 && pc->GetDirection().Dot(view(80)) < 0.99f; ++i) {
        // The view is passed in again each frame because he turns meanwhile, and the angle left to
        // turn shrinks with it.
        pc->UpdateTurnFromCamera(view(80));
        Run(pc, 1);
    }
    // The loop ends at a dot of 0.99, about 8 degrees off, or after 240 frames. This check allows
    // about 18 degrees, so running out of frames while nearly there still passes.
    EXPECT_GT(pc->GetDirection().Dot(view(80)), 0.95f);
}

TEST_F(PlayerCharacterTest, TheAimRayReachesPastTheGunsRange)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    // Without a gun the ray has a fixed length.
    EXPECT_EQ(pc->GetAimRange(), 300.0f);
    WeaponBase* gun = Gun(pc);
    ASSERT_NE(gun, nullptr);
    for (const float range : {50.0f, 300.0f}) {
        gun->m_fireRange = range;
        // A range of 50 gives 100 and a range of 300 gives 330. The reach is longer than the range
        // in both, but by neither the same amount nor the same factor, so both rows are needed.
        EXPECT_NEAR(pc->GetAimRange(), range == 50.0f ? 100.0f : 330.0f, 1e-3f);
    }
}

TEST_F(PlayerCharacterTest, CrosshairAlphasFollowAccuracyAndMeleeShowsItOnlyBehindTheShield)
{
    struct Case {
        float s, outer, centre;
    };
    // The outer values fit 1 - (1.5 - s) / 1.3 held between 0.4 and 1: s = 1.3 gives 0.846, while
    // s = 0.5 would give 0.23 and is raised to 0.4. The centre stays at 0.01 up to s = 1, reaches
    // half at 1.3 and is full from 1.5.
    for (const Case c : {Case{0.5f, 0.4f, 0.01f}, Case{1.0f, 0.615385f, 0.01f}, Case{1.3f, 0.846154f, 0.5f},
                         Case{1.5f, 1.0f, 1.0f}, Case{2.0f, 1.0f, 1.0f}}) {
        SCOPED_TRACE(c.s);
        float outer = 0.0f, centre = 0.0f;
        PlayerCharacter::GetCrosshairAlphas(c.s, outer, centre);
        EXPECT_NEAR(outer, c.outer, 1e-4f);
        EXPECT_NEAR(centre, c.centre, 1e-4f);
    }
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    // Slot 0 is the blade, for which the aiming camera alone is not enough: the block must be up
    // as well. The slot is written directly, so no gun is needed for the check of slot 1 below.
    pc->m_curWeaponIdx = 0;
    pc->m_cameraAim = true;
    EXPECT_FALSE(pc->IsCrosshairShown());
    pc->m_isBlockActive = true;
    EXPECT_TRUE(pc->IsCrosshairShown());
    pc->m_isBlockActive = false;
    pc->m_curWeaponIdx = 1;
    EXPECT_TRUE(pc->IsCrosshairShown());
}

TEST_F(PlayerCharacterTest, TheComboPlaysOneStepPerPressInTheStepBefore)
{
    struct Case {
        const char* name;
        bool heavy;
        int pressesInStep1;
        int pressesInStep2;
        bool step2, step3;
    };
    // A step accepts one follow-up. Two presses during step 1 bring step 2 only, because the extra
    // one is not saved for step 3. The heavy attack plays the third step's activity without the
    // first two.
    for (const Case c : {Case{"two presses in step 1", false, 2, 0, true, false},
                         Case{"one in each step", false, 1, 1, true, true},
                         Case{"no further press", false, 0, 0, false, false},
                         Case{"heavy attack", true, 0, 0, false, true}}) {
        SCOPED_TRACE(c.name);
        PlayerCharacter* pc = Hero();
        ASSERT_NE(pc, nullptr);
        Run(pc, 2);
        std::vector<i32> played;
        if (c.heavy)
            pc->StartHeavyAttack();
        else
            pc->StartMeleeAttack();
        // Three frames let the first step begin, so that the presses below fall inside it and do
        // not merge with the opening one.
        Run(pc, 3, &played);
        for (int i = 0; i < c.pressesInStep1; ++i)
            pc->StartMeleeAttack();
        // Waits up to a second for step 2, but gives up as soon as he leaves the Hit state, which
        // is how the case without further presses ends. The three frames after it put the next
        // presses inside step 2.
        for (int i = 0; i < 60 && pc->m_currentActivity != Act("ATTACK_STEP2") && State(pc) == "Hit"; ++i)
            Run(pc, 1, &played);
        Run(pc, 3, &played);
        for (int i = 0; i < c.pressesInStep2; ++i)
            pc->StartMeleeAttack();
        // Two seconds let the last step play out, so the checks below see him back in Idle with
        // the hitting flag cleared.
        Run(pc, 120, &played);
        EXPECT_EQ(Played(played, "ATTACK_STEP1"), !c.heavy);
        EXPECT_EQ(Played(played, "ATTACK_STEP2"), c.step2);
        EXPECT_EQ(Played(played, "ATTACK_STEP3"), c.step3);
        EXPECT_EQ(State(pc), "Idle");
        EXPECT_FALSE(pc->m_isHitting);
        pc->Remove();
    }
}

TEST_F(PlayerCharacterTest, AJumpWhileAimingNeedsTheGunsJumpActivity)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    ASSERT_NE(Gun(pc, "TestCounting"), nullptr); // the base holder table: no jumps
    pc->SelectWeaponSlot(1);
    Run(pc, 10);
    ASSERT_EQ(State(pc), "Aim");
    // The jump is requested through the flag, without key input. For this gun the request must
    // leave no trace: he stays in Aim and the jump stage stays 0, with no half-begun jump.
    pc->m_bMustJump = true;
    Run(pc, 5);
    EXPECT_EQ(State(pc), "Aim");
    EXPECT_EQ(pc->m_jumpStage, 0);

    PlayerCharacter* rifleman = Hero();
    ASSERT_NE(Gun(rifleman), nullptr); // the rifle's table has them
    rifleman->SelectWeaponSlot(1);
    Run(rifleman, 10);
    ASSERT_EQ(State(rifleman), "Aim");
    rifleman->m_bMustJump = true;
    Run(rifleman, 3);
    EXPECT_EQ(State(rifleman), "JumpUp");
}

TEST_F(PlayerCharacterTest, AnAutomaticGunHeldOnAnEmptyClipReloadsAndFiresOn)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    auto* gun = static_cast<CountingWeapon*>(Gun(pc, "TestCounting"));
    ASSERT_NE(gun, nullptr);
    // Set after Gun, because taking a weapon cuts its ammunition down to the clip. The 30 includes
    // the 2 in the clip, so two shots leave 28.
    gun->m_ammoLeftInClip = 2;
    gun->m_ammoLeft = 30;
    gun->m_reloadTime = 0.2f;
    pc->SelectWeaponSlot(1);
    Run(pc, 10);
    ASSERT_EQ(State(pc), "Aim");
    // Without a camera the aim point is the test's: far ahead of the barrel.
    gun->m_npcAimingPoint = gun->GetBarrelPosition() + gun->GetBarrelDirection() * 50.0f;
    // The attack is set once and never repeated, so any shot after the reload comes from the
    // trigger still being held. The 0.2 s reload fits easily into the 120 frames.
    pc->SetAttack(true);
    Run(pc, 120);
    EXPECT_GT(gun->shots, 2) << "fired on after the reload";
    // The first clip alone brings the count down to 28, so a lower number proves a shot from the
    // second.
    EXPECT_LT(gun->m_ammoLeft, 28);
    pc->SetAttack(false);
    Run(pc, 10);
    EXPECT_EQ(State(pc), "Aim");
}

TEST_F(PlayerCharacterTest, AimingWithoutAFirearmGoesBackToIdleAndKeepsTheRequest)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    Run(pc, 2);
    ActionCall call{};
    pc->ActionStartAimOnly(&call);
    Run(pc, 10);
    EXPECT_EQ(State(pc), "Idle");
    // The two flags differ: m_isAimOnly is the request and outlives the failed attempt, while
    // m_isAiming is the actual state and must be off because he has nothing to aim with.
    EXPECT_TRUE(pc->m_isAimOnly);
    EXPECT_FALSE(pc->m_isAiming);
}

TEST_F(PlayerCharacterTest, LandingWithAKeyHeldSkipsTheLandingAnimation)
{
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held);
        PlayerCharacter* pc = Hero("FireMan", Vec3(0.0f, 12.0f, 0.0f));
        ASSERT_NE(pc, nullptr);
        if (held)
            pc->GetMoveInput().Press(CHAR_KEY_FORWARD);
        std::vector<i32> played;
        // 62 frames are a little over a second. A 12 m drop under earth gravity takes about 1.6 s,
        // so he should still be in the air, and the assertion below confirms it before the landing
        // is watched.
        Run(pc, 62, &played);
        ASSERT_EQ(State(pc), "Fall");
        // The loop stops with the first frame out of Fall, so the landing activity has to show by
        // that frame to be noted.
        for (int i = 0; i < 240 && State(pc) == "Fall"; ++i)
            Run(pc, 1, &played);
        EXPECT_TRUE(pc->m_bIsStandingOnCollision);
        EXPECT_EQ(Played(played, "STAND_LANDING"), !held);
        pc->Remove();
    }
}

// Each move key runs him its own way relative to his facing (-z; his right is -x), and
// two keys aslant; the run's own motion only goes ahead, so the key's way is the move's.
TEST_F(PlayerCharacterTest, EachMoveKeyRunsHimItsOwnWayFromHisFacing)
{
    // One over the square root of two gives the slanting ways unit length, so the dot product
    // below is the cosine of the angle between the expected way and the real one.
    const float r = 0.70710678f;
    const struct Case {
        const char* name;
        std::vector<i32> keys;
        Vec3 way;
    } cases[] = {
        {"forward", {CHAR_KEY_FORWARD}, Vec3(0.0f, 0.0f, -1.0f)},
        {"back", {CHAR_KEY_BACK}, Vec3(0.0f, 0.0f, 1.0f)},
        {"left", {CHAR_KEY_LEFT}, Vec3(1.0f, 0.0f, 0.0f)},
        {"right", {CHAR_KEY_RIGHT}, Vec3(-1.0f, 0.0f, 0.0f)},
        {"forward and right", {CHAR_KEY_FORWARD, CHAR_KEY_RIGHT}, Vec3(-r, 0.0f, -r)},
        {"back and left", {CHAR_KEY_BACK, CHAR_KEY_LEFT}, Vec3(r, 0.0f, r)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerCharacter* pc = Hero();
        ASSERT_NE(pc, nullptr);
        Run(pc, 5);
        for (i32 key : c.keys)
            pc->GetMoveInput().Press(key);
        // The legs reach a side's yaw within a quarter of a second; measure after it.
        Run(pc, 30);
        const Vec3 from = pc->GetPosition();
        Run(pc, 60);
        Vec3 moved = pc->GetPosition() - from;
        moved.y = 0.0f;
        // Asserted before the direction is used, since a hero who hardly moved has no meaningful
        // direction to normalize.
        ASSERT_GT(moved.Length(), 1.0f) << "he runs";
        // 0.97 allows about 14 degrees. Neighbouring ways lie 45 degrees apart, a dot of 0.71, so
        // running the next way round fails.
        EXPECT_GT(moved.GetNormalized().Dot(c.way), 0.97f)
            << "moved (" << moved.x << ", " << moved.z << ") for (" << c.way.x << ", " << c.way.z << ")";
        // This tells running sideways or backwards apart from turning round and running ahead,
        // which would cover the same ground.
        const Vec3 facing = pc->GetDirection();
        EXPECT_GT(facing.Dot(Vec3(0.0f, 0.0f, -1.0f)), 0.99f) << "he still faces ahead";
        pc->Remove();
        Frames(1, {});
    }
}

// At full speed and at a few frames a second (long steps of game time) a held key runs
// him the same ground in the same game time, and every frame the place the others read
// after his update (before the scene steps) has moved the pressed way, never back along
// his facing; let go, he stops without a step back either.
TEST_F(PlayerCharacterTest, AHeldKeyRunsTheSameGroundTheRightWayAtAnyFrameRate)
{
    const struct Key {
        const char* name;
        i32 key;
        Vec3 way;
    } keys[] = {
        {"back", CHAR_KEY_BACK, Vec3(0.0f, 0.0f, 1.0f)},
        {"left", CHAR_KEY_LEFT, Vec3(1.0f, 0.0f, 0.0f)},
        {"forward", CHAR_KEY_FORWARD, Vec3(0.0f, 0.0f, -1.0f)},
    };
    const float seconds = 4.0f;
    for (const Key& k : keys) {
        // Negative means not measured yet. The first and shortest frame time fills it in, and the
        // longer ones are compared with it, so the shortest must stay first in the list.
        float fullSpeed = -1.0f;
        for (const float dt : {0.04f, 0.1f, 0.25f, 0.33f}) {
            SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(dt) + " s a frame");
            PlayerCharacter* pc = Hero();
            ASSERT_NE(pc, nullptr);
            Frames(5, {pc}, true, dt);
            pc->GetMoveInput().Press(k.key);
            const Vec3 start = pc->GetPosition();
            // At 0.33 s this is 12 frames, or 3.96 s and not 4, which is why the distance is later
            // divided by the time really run.
            const int frames = int(std::lround(seconds / dt));
            Vec3 last = start;
            for (int i = 0; i < frames; ++i) {
                // The frame is spelled out here instead of calling Frames, because the position
                // has to be read between the hero's update and the physics step.
                EntityContainer::s_frameTime = dt;
                EntityContainer::s_time += dt;
                pc->Update();
                const Vec3 now = pc->GetPosition();
                // Checks the progress of each frame along the pressed way, with a centimetre of
                // tolerance. A step back that the next frame made good would not show in the total
                // distance.
                EXPECT_GT((now - last).Dot(k.way), -0.01f) << "frame " << i << ": he went back along his facing";
                last = now;
                PhysicsWorld::Update(dt);
            }
            Vec3 ran = pc->GetPosition() - start;
            ran.y = 0.0f;
            // Per second of the game time the frames made (they round to whole frames).
            const float perSecond = ran.Length() / (float(frames) * dt);
            EXPECT_GT(ran.GetNormalized().Dot(k.way), 0.97f);
            if (fullSpeed < 0.0f)
                fullSpeed = perSecond;
            // One frame more or less of the start's speed-up at 3 frames a second.
            EXPECT_NEAR(perSecond, fullSpeed, 0.1f * fullSpeed);
            // Let go, the run's last frame and the stop go on the way he ran, never back.
            pc->GetMoveInput().Release(k.key);
            // About one second of frames: 25 at 0.04 s and 3 at 0.33 s. The last position carries
            // over from the run, so the very first frame after the release is checked too.
            for (int i = 0; i < int(std::lround(1.0f / dt)); ++i) {
                Frames(1, {pc}, true, dt);
                const Vec3 now = pc->GetPosition();
                EXPECT_GT((now - last).Dot(k.way), -0.01f) << "let go, frame " << i << ": he went back along his facing";
                last = now;
            }
            pc->Remove();
            Frames(1, {}, true, dt);
        }
    }
}

TEST_F(PlayerCharacterTest, UseTargetsRankLeversBladesAndWeaponsByKindAndDistance)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    // From the hero at the origin the lever is 1.5 m away, the blades 0.5 and 1.8, and the rifles
    // about 0.42 and 1.9. The ranks below depend on these distances, so moving one object can
    // change several rows.
    BaseEntity* lever = SpawnAs<BaseEntity>("TestLever", Vec3(0.0f, 0.0f, -1.5f));
    auto* nearBlade = SpawnAs<MeleeWeaponBase>("Blade", Vec3(0.0f, 0.0f, -0.5f));
    auto* farBlade = SpawnAs<MeleeWeaponBase>("Blade", Vec3(0.0f, 0.0f, -1.8f));
    auto* nearGun = SpawnAs<WeaponBase>("Weapons_Rifle", Vec3(0.3f, 0.0f, -0.3f));
    auto* farGun = SpawnAs<WeaponBase>("Weapons_Rifle", Vec3(0.0f, 0.0f, -1.9f));
    ASSERT_TRUE(lever && nearBlade && farBlade && nearGun && farGun);
    struct Case {
        const char* name;
        BaseEntity* current;
        BaseEntity* offered;
        bool taken;
    };
    // Kind can outweigh distance: the lever at 1.5 m replaces the blade at 0.5 m and holds against
    // the rifle at 0.42 m. Between weapon and blade the nearer wins: the rifle at 0.42 m replaces
    // the blade at 1.8 m, but the one at 1.9 m does not replace the blade at 0.5 m.
    const Case cases[] = {
        {"nothing offered yet", nullptr, farGun, true},
        {"the same again", farGun, farGun, true},
        {"a weapon against a lever", lever, nearGun, false},
        {"a nearer lever against a weapon", farGun, lever, true},
        {"a lever against a blade at any distance", nearBlade, lever, true},
        {"a nearer weapon against a blade", farBlade, nearGun, true},
        {"a farther weapon against a blade", nearBlade, farGun, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The current target is written directly, so each row stands alone and does not depend on
        // the outcome of the one before.
        pc->m_wouldBeUsedEntity = c.current ? c.current->GetId() : EntityId();
        EXPECT_EQ(pc->SetUseTarget(c.offered), c.taken);
        // A refused offer must leave the old target in place. A row with no current target has to
        // be one that is taken, because this line reads the id of whichever entity is expected to
        // remain.
        EXPECT_EQ(pc->m_wouldBeUsedEntity, (c.taken ? c.offered : c.current)->GetId());
    }
}

TEST_F(PlayerCharacterTest, WeaponsSlotsAmmunitionAndTheEmptyGun)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    EXPECT_FALSE(pc->SelectWeaponSlot(1)) << "no firearm yet";
    WeaponBase* gun = SpawnAs<WeaponBase>("Weapons_Rifle");
    ASSERT_NE(gun, nullptr);
    // 150 rounds with 30 in the clip: taking the gun drops the 120 in reserve, so the total falls
    // to 30.
    gun->m_maxAmmo = 150;
    gun->m_ammoLeft = 150;
    gun->m_ammoLeftInClip = 30;
    pc->SetRangedWeapon(gun);
    EXPECT_EQ(gun->m_ammoLeft, 30) << "a weapon taken carries only its clip";
    for (const i32 slot : {3, -1})
        EXPECT_FALSE(pc->SelectWeaponSlot(slot)) << slot;
    EXPECT_TRUE(pc->SelectWeaponSlot(2));
    EXPECT_TRUE(pc->m_wantAim);
    EXPECT_EQ(pc->m_curWeaponIdx, 2);

    // A lying rifle of the same kind hands over its clip and goes, without a prompt.
    WeaponBase* lying = SpawnAs<WeaponBase>("Weapons_Rifle", Vec3(0.0f, 0.2f, -1.0f));
    ASSERT_NE(lying, nullptr);
    // Only the clip is handed over: 30 + 20 = 50.
    lying->m_ammoLeftInClip = 20;
    pc->OfferRangedWeapon(lying);
    EXPECT_EQ(gun->m_ammoLeft, 50);
    EXPECT_TRUE(lying->HasFlags(ENTITY_REMOVED));
    EXPECT_FALSE(pc->m_wouldBeUsedEntity.GetEntity());

    // Attack on an empty gun without a reserve: dry fire, and back to the blade.
    Run(pc, 10);
    // Both counts must be zero. With rounds left in reserve the attack would lead to a reload and
    // not to the blade.
    gun->m_ammoLeftInClip = 0;
    gun->m_ammoLeft = 0;
    pc->SetAttack(true);
    // No frame runs after SetAttack, so the change to the blade and the end of aiming must happen
    // inside the call itself.
    EXPECT_EQ(pc->m_curWeaponIdx, 0);
    EXPECT_FALSE(pc->m_wantAim);
    EXPECT_FALSE(pc->m_isFiring);
}

TEST_F(PlayerCharacterTest, ATurretIsEnteredAndLeftAtMostOnceInHalfASecond)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    BaseEntity* first = SpawnAs<BaseEntity>("TestLever");
    BaseEntity* second = SpawnAs<BaseEntity>("TestLever");
    // World time is set by hand because the limit depends on it. He enters at 100.0, so leaving at
    // the same moment is refused and leaving at 100.6 works. Entering again at 100.7 comes only
    // 0.1 s after that and is refused, so entering and leaving share one limit.
    EntityContainer::s_time = 100.0f;
    pc->EnterTurret(first);
    EXPECT_EQ(pc->GetTurretEntity(), first);
    EXPECT_TRUE(pc->HasFlags(ENTITY_HIDDEN));
    pc->LeaveTurret();
    EXPECT_EQ(pc->GetTurretEntity(), first) << "leaving at once is ignored";
    EntityContainer::s_time = 100.6f;
    pc->LeaveTurret();
    EXPECT_EQ(pc->GetTurretEntity(), nullptr);
    EXPECT_FALSE(pc->HasFlags(ENTITY_HIDDEN));
    EntityContainer::s_time = 100.7f;
    pc->EnterTurret(second);
    EXPECT_EQ(pc->GetTurretEntity(), nullptr) << "a second enter within 0.5 s";
    ConCmdSystem::ClearBuffer();
}

TEST_F(PlayerCharacterTest, DemonModeTakesAPillAPeriodInTheHerosOwnTime)
{
    struct Case {
        u32 units;
        int periods;
    };
    CVar* period = CVar::Find("game_monsterTime");
    ASSERT_NE(period, nullptr);
    // Nine units hold one whole pill and so last one period. 25 last five, although a full store
    // shows its pills as 0, and four are too few for the mode to start at all.
    for (const Case c : {Case{9, 1}, Case{25, 5}, Case{4, 0}}) {
        SCOPED_TRACE(c.units);
        PlayerCharacter* pc = Hero();
        ASSERT_NE(pc, nullptr);
        pc->GetHealingEnergy().Add(c.units);
        pc->SetDemonMode(true);
        EXPECT_EQ(pc->demonMode, c.periods > 0);
        int steps = 0;
        // No world frames run here. Each call of UpdateDemonMode stands for a quarter of a second
        // of the hero's time.
        EntityContainer::s_frameTime = 0.25f;
        // The cap of 1000 steps makes a mode that never ends fail the checks below instead of
        // hanging the test.
        while (pc->demonMode && steps < 1000) {
            pc->UpdateDemonMode();
            ++steps;
        }
        // The mode ends on a whole step, up to 0.25 s after the exact moment, and the tolerance is
        // just wider than that.
        EXPECT_NEAR(float(steps) * 0.25f, float(c.periods) * period->GetFloat(), 0.26f);
        EXPECT_FALSE(pc->demonMode);
        pc->Remove();
    }
}

TEST_F(PlayerCharacterTest, AHarvestHealsAndAddsSoulOrPassesItsShareToTheCorpse)
{
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release);
        PlayerCharacter* pc = Hero();
        ASSERT_NE(pc, nullptr);
        Run(pc, 2);
        BaseEntity* body = container->SpawnEntity("TestCorpse", nullptr);
        ASSERT_NE(body, nullptr);
        auto* corpse = static_cast<BaseMonster*>(body);
        corpse->SetPositionDirection(Vec3(0.0f, 0.0f, -1.0f), Vec3(0.0f, 0.0f, 1.0f));
        corpse->m_corpseCharge = 40.0f;
        corpse->m_corpseChestBone = -1; // lying: the harvest point is its position
        corpse->SetFlags(ENTITY_USABLE);
        // Half health leaves room for the gain: the corpse's charge of 40 takes him from 50 to 90,
        // below the maximum, so no clamp hides a wrong amount.
        pc->m_maxHealth = 100.0f;
        pc->m_health = 50.0f;
        ASSERT_TRUE(pc->CanHarvest(corpse));
        pc->OfferHarvestCorpse(corpse);
        pc->SetHarvest(true);
        ASSERT_TRUE(pc->m_isHarvesting);
        Run(pc, 3);
        ASSERT_EQ(State(pc), "Harvest");
        // The start animation, then 1.5 s of the 3 s wait.
        for (int i = 0; i < 120 && pc->m_currentActivity != Act("HARVEST_WAIT"); ++i)
            Run(pc, 1);
        Run(pc, 90);
        if (release) {
            pc->SetHarvest(false);
            Run(pc, 60);
            EXPECT_FALSE(corpse->HasFlags(ENTITY_REMOVED));
            // The share handed to the corpse's dissolve.
            EXPECT_NEAR(pc->m_harvestTime / 3.0f, 0.5f, 0.03f);
            // A broken harvest pays him nothing, not even part of the gain, and the corpse stays
            // in the world.
            EXPECT_EQ(pc->m_soulEnergy, 0.0f);
            EXPECT_EQ(pc->m_health, 50.0f);
            EXPECT_EQ(pc->m_healingEnergy.units, 0u);
        } else {
            // 150 more frames are 2.5 s: the remaining 1.5 s of the wait and a second for the
            // leaving animation, so that he is back in Idle afterwards.
            Run(pc, 150);
            EXPECT_TRUE(corpse->HasFlags(ENTITY_REMOVED));
            EXPECT_NEAR(pc->m_health, 90.0f, 1e-3f);
            EXPECT_NEAR(pc->m_soulEnergy, 40.0f, 1e-3f);
            EXPECT_EQ(pc->m_healingEnergy.units, 2u);
        }
        EXPECT_EQ(State(pc), "Idle");
        pc->Remove();
    }
}

TEST_F(PlayerCharacterTest, HarvestReleasedDuringItsStartCancels)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    Run(pc, 2);
    auto* corpse = static_cast<BaseMonster*>(container->SpawnEntity("TestCorpse", nullptr));
    ASSERT_NE(corpse, nullptr);
    corpse->SetPositionDirection(Vec3(0.0f, 0.0f, -1.0f), Vec3(0.0f, 0.0f, 1.0f));
    corpse->m_corpseCharge = 40.0f;
    corpse->m_corpseChestBone = -1;
    corpse->SetFlags(ENTITY_USABLE);
    pc->OfferHarvestCorpse(corpse);
    pc->SetHarvest(true);
    Run(pc, 5);
    // Guards the timing: if the start animation were already over after five frames, the release
    // would test the wait and not the start.
    ASSERT_EQ(pc->m_currentActivity, Act("HARVEST_START"));
    pc->SetHarvest(false);
    std::vector<i32> played;
    Run(pc, 60, &played);
    // Recording began after the release, so these two checks show that he goes from the start
    // animation to leaving without ever waiting.
    EXPECT_FALSE(Played(played, "HARVEST_WAIT"));
    EXPECT_TRUE(Played(played, "HARVEST_LEAVE"));
    EXPECT_FALSE(pc->m_harvestCorpse.GetEntity());
    EXPECT_EQ(State(pc), "Idle");
}

TEST_F(PlayerCharacterTest, PainRingUndyingAndGodMode)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    // Enough health to survive the hits that follow, so that only the pain handling decides what
    // is seen.
    pc->m_maxHealth = pc->m_health = 1000.0f;
    EntityContainer::s_time = 50.0f;
    DamageInfo hit;
    hit.Init(nullptr, nullptr, 60.0f, 0);
    pc->TakeDamage(hit);
    // The second hit comes one second after the first and calls no StartPain, yet it moves the
    // last pain time to 51. The same hit at 54.5 s is reported again, so the log holds two entries
    // for three hits.
    EntityContainer::s_time = 51.0f;
    hit.value = 3.0f;
    pc->TakeDamage(hit);
    EXPECT_FLOAT_EQ(pc->m_lastPainTime, 51.0f) << "still pain for the accuracy";
    EXPECT_NEAR(pc->GetAccuracy(), 0.6f, 1e-6f);
    EntityContainer::s_time = 54.5f;
    pc->TakeDamage(hit);
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    const char* log = nullptr;
    ASSERT_TRUE(globals.GetString("pcPainLog", log));
    EXPECT_STREQ(log, "2.0;0.3;");

    // The ring: an explosion within 10 m, once.
    for (const float metres : {11.0f, 9.0f}) {
        DamageInfo blast;
        blast.InitAtPoint(nullptr, nullptr, pc->GetPosition() + Vec3(metres, 0.0f, 0.0f), 1.0f, DMG_EXPLOSION);
        pc->TakeDamage(blast);
        EXPECT_EQ(pc->m_explosionRing, metres < 10.0f) << metres;
    }

    // 5000 is far more than he has left. Undying stops the loss at 1 health and he is not marked
    // dead.
    pc->undying = true;
    hit.value = 5000.0f;
    pc->TakeDamage(hit);
    EXPECT_EQ(pc->m_health, 1.0f);
    EXPECT_FALSE(pc->HasFlags(ENTITY_DEAD));

    pc->godMode = true;
    DamageInfo throwHit;
    throwHit.Init(nullptr, nullptr, 50.0f, 1u << 23);
    throwHit.direction = Vec3(1.0f, 0.0f, 0.0f);
    pc->TakeDamage(throwHit);
    EXPECT_FALSE(pc->m_isCastedAway);
    EXPECT_EQ(pc->m_health, 1.0f);
    // The same hit without god mode throws him, so it was god mode that stopped it before. Undying
    // is still on, which keeps the 50 damage from killing him at 1 health.
    pc->godMode = false;
    pc->TakeDamage(throwHit);
    EXPECT_TRUE(pc->m_isCastedAway);
}

TEST_F(PlayerCharacterTest, TheLookReversesMidBlendAndAResetPutsTheWorldsTimeBack)
{
    PlayerCharacter* pc = Hero();
    ASSERT_NE(pc, nullptr);
    pc->m_isMutant = false;
    pc->m_mutantChanging = false;
    pc->SetMutant(true);
    // Minus one marks a change that is requested but not yet begun; the first update turns it into
    // 0.
    EXPECT_EQ(pc->m_mutantChangeTime, -1.0f);
    EntityContainer::s_frameTime = 0.3f;
    pc->UpdateMutantModel(); // starts: t = 0
    pc->UpdateMutantModel(); // t = 0.1
    pc->UpdateMutantModel(); // t = 0.2
    // Reversing at 0.2 continues from 1 - 0.2 = 0.8, so the look goes back from the blend it had
    // reached and does not jump. The mutant flag flips at once, while the changing flag stays on
    // until the blend is done.
    pc->SetMutant(false);
    EXPECT_NEAR(pc->m_mutantChangeTime, 0.8f, 1e-5f);
    EXPECT_FALSE(pc->m_isMutant);
    EXPECT_TRUE(pc->m_mutantChanging);

    CVar* scale = CVar::Find("timer_timeScale");
    ASSERT_NE(scale, nullptr);
    // Stands for a slow-motion effect left running. RestoreEngineEffects is static, so it has to
    // put the scale back to 1 without any hero.
    scale->SetFloat(0.5f);
    PlayerCharacter::RestoreEngineEffects();
    EXPECT_EQ(scale->GetFloat(), 1.0f);
    // The variable is global and a failed expectation does not stop the test, so it is set to 1
    // again for the tests that follow.
    scale->SetFloat(1.0f);
}

// Where the hero may stand when he steps out beside something: on the ground where his
// body has room, on the top of a low wall the point lies in, nowhere inside or against a
// tall wall or beyond the ground's edge.
TEST_F(PlayerCharacterTest, AStandPointIsGroundWithRoomForHisBody)
{
    // The second vector holds half sizes: a centre at 0.5 with a half height of 0.5 puts the top
    // at 1 m, and the faces lie at z = -3.25 and -2.75.
    Box(Vec3(0.0f, 0.5f, -3.0f), Vec3(5.0f, 0.5f, 0.25f), false, 1);   // a 1 m wall along x
    Box(Vec3(20.0f, 1.5f, -3.0f), Vec3(5.0f, 1.5f, 0.25f), false, 1);  // a 3 m wall
    // He stands far from the tested points, so his own body cannot take up the room being checked.
    PlayerCharacter* pc = Hero("FireMan", Vec3(50.0f, 0.05f, 50.0f));
    ASSERT_NE(pc, nullptr);
    struct Case {
        const char* what;
        Vec3 point;
        bool found;
        float y;
    };
    // The tall wall's near face is at z = -2.75. A point at -2.5 leaves 0.25 m, too little for his
    // body, and one at -2.0 leaves 0.75 m, which is enough. Found heights lie 0.05 above the
    // surface, so the top of the low wall gives 1.05. The last row shows that a point below the
    // ground is lifted onto it.
    const Case cases[] = {
        {"open ground", Vec3(0.0f, 1.0f, 5.0f), true, 0.05f},
        {"inside the low wall: its top", Vec3(0.0f, 1.0f, -3.0f), true, 1.05f},
        {"inside the tall wall", Vec3(20.0f, 1.0f, -3.0f), false, 0.0f},
        {"against the tall wall", Vec3(20.0f, 1.0f, -2.5f), false, 0.0f},
        {"a step from the tall wall", Vec3(20.0f, 1.0f, -2.0f), true, 0.05f},
        {"beyond the ground's edge", Vec3(300.0f, 1.0f, 0.0f), false, 0.0f},
        {"a point lower than the ground", Vec3(0.0f, -1.0f, 5.0f), true, 0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec3 at(-1.0f, -1.0f, -1.0f);
        // An assertion, because the coordinates below mean nothing if the search ended differently
        // from what the row expects.
        ASSERT_EQ(pc->FindStandPoint(c.point, at), c.found);
        if (c.found) {
            EXPECT_NEAR(at.x, c.point.x, 1e-4f);
            EXPECT_NEAR(at.z, c.point.z, 1e-4f);
            EXPECT_NEAR(at.y, c.y, 1e-3f);
        }
    }
    Vec3 at;
    // Every ordered comparison with NaN is false, so such a height can slip past range checks. The
    // search must refuse it and not return a place.
    EXPECT_FALSE(pc->FindStandPoint(Vec3(0.0f, std::nanf(""), 0.0f), at));
}

} // namespace
} // namespace zel::ai::test
