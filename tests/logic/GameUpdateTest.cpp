// The game frame: nothing moves before the level starts, the steps run in their order
// with the multiplayer step by role, the level reset, and slow motion.
#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "kernel/CVar.h"
#include "logic/LogicTestUtil.h"

namespace zel::ai::test {
namespace {

using Journal = std::vector<std::string>;

// Writes what happens to it into the journal.
class Probe : public BaseEntity {
public:
    // The journal is borrowed and must outlive the probe, whose destructor still writes to it.
    explicit Probe(Journal* journal) : m_journal(journal) {}
    ~Probe() override { m_journal->push_back("purge"); }
    // This is no override: it runs only for a probe that was given it through SetThink.
    void Think() { m_journal->push_back("entity"); }
    bool OnGameEvent(const GameEvent*) override
    {
        m_journal->push_back("gameevent");
        return true;
    }
    bool AcceptEvent(const char* action, BaseEntity*, BaseEntity*, const Variant&) override
    {
        // The action's name is recorded too, so the journal shows which event arrived.
        m_journal->push_back(std::string("action:") + action);
        return true;
    }

private:
    Journal* m_journal;
};

// Records the game logic's places that a frame and a reset pass.
class RecordingSeams : public GameLogicSeams {
public:
    // Shares the probes' journal, so the steps of the logic and the calls on entities fall into
    // one sequence.
    explicit RecordingSeams(Journal* journal) : m_journal(journal) {}
    void UpdateCinematics(float) override { Note("cinematics"); }
    void UpdateHotStart(float) override { Note("hotstart"); }
    void UpdateAIManager(float) override { Note("ai"); }
    void UpdateAISoundPool(float) override { Note("aisound"); }
    void UpdateRumble(float) override { Note("rumble"); }
    void PlayCollisionSounds() override { Note("collision"); }
    void PlayBreakSounds() override { Note("break"); }
    void UpdateMultiplayerGame() override { Note("rules"); }
    void SendControls() override { Note("controls"); }
    // Runs in the middle of a level reset and notes the state at that moment, which is gone again
    // when ResetLevel returns.
    void StopCinematic() override { stateDuringReset = GameLogic::Get()->GetState(); }
    int stateDuringReset = -1;

private:
    void Note(const char* what) { m_journal->push_back(what); }
    Journal* m_journal;
};

class GameUpdate : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        // Each load of the script adds one to a global counter, and "or 0" covers the first load.
        // The tests read it to tell whether a reset loaded the file again.
        Write("GameData/materials/main.lua", std::string("materialLoads = (materialLoads or 0) + 1\n") +
                                                 MinimalMaterials());
        Write("GameData/def/main.lua", std::string("defLoads = (defLoads or 0) + 1\n") + MinimalDefs());
        // The seams are installed before the boot, so no step of the logic runs without them.
        GameLogic::SetSeams(&seams);
        ASSERT_NE(Boot(), nullptr);
        level = WriteLevel("frame", "Mission = {}\n", "<Scene><EntityContainer/></Scene>");
    }

    // A thinking probe, a removed probe, a due game event and a due action event.
    void Stage()
    {
        EntityContainer* container = EntityContainer::Get();
        auto* probe = new Probe(&journal);
        probe->m_name.Assign("probe");
        ASSERT_NE(container->AddEntity(probe), ENTITY_ID_NONE);
        // The cast to a base member pointer is valid because the function is called on a Probe.
        probe->SetThink(static_cast<BaseEntity::ThinkFn>(&Probe::Think));
        auto* doomed = new Probe(&journal);
        ASSERT_NE(container->AddEntity(doomed), ENTITY_ID_NONE);
        // Remove marks the entity and does not destroy it here; "purge" enters the journal when
        // the frame deletes it.
        doomed->Remove();
        GameEvent e;
        e.id = EVENT_TIME_PERIOD;
        // The probe is sender and receiver, and no delay is set, so the event is due in the next
        // frame.
        e.from = e.to = probe->GetId();
        ASSERT_NE(GameEventManager::Get()->PostEvent(e), nullptr);
        ActionEvent* a = ActionEvent::New();
        ASSERT_NE(a, nullptr);
        a->target = a->caller = a->activator = probe->GetId();
        a->action.Assign("Poke");
        // The queue takes the event over, and a shutdown before delivery has to give it back.
        ActionEventManager::Get()->Queue(a);
    }

    // Declared before the seams, which keep its address, so it is destroyed after them.
    Journal journal;
    RecordingSeams seams{&journal};
    std::string level;
};

TEST_F(GameUpdate, BeforeTheStartNothingMovesAndTheClockStands)
{
    // StartLevel is left out on purpose: the level is loaded and work is waiting, yet three
    // updates must leave it alone.
    ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
    Stage();
    const float clock = EntityContainer::s_time;
    for (int i = 0; i < 3; ++i)
        logic->Update(0.1f);
    EXPECT_TRUE(journal.empty()) << journal[0];
    EXPECT_EQ(EntityContainer::s_time, clock);
    // The event must still be waiting, neither delivered nor thrown away.
    EXPECT_EQ(GameEventManager::Get()->GetPendingCount(), 1u);
    // Shutdown with the action event still queued gives it back once.
    EXPECT_TRUE(logic->Shutdown());
    EXPECT_EQ(ActionEventManager::Get(), nullptr);
}

// The steps of a frame in order; the last one by role.
struct RoleCase {
    const char* name;
    bool server;
    bool client;
    // The journal entry that this role adds at the end of the frame.
    const char* last; // "" for none
};

class GameUpdateRoles : public GameUpdate, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(GameUpdateRoles, StepsRunInOrder)
{
    const RoleCase& c = GetParam();
    // A client gets its own mission script beside the level's. The name is appended directly, so
    // the level path ends in a separator.
    if (c.client)
        Write(level + "Mission_cl.lua", "Mission = {}\n");
    logic->LoadMap(level.c_str(), c.server, c.client, false, false);
    logic->StartLevel();
    // Staged after the start and followed by one update, so the journal holds exactly one frame.
    Stage();
    const float clock = EntityContainer::s_time;
    logic->Update(0.25f);
    // Events and the purge come before the entities think. The removed probe gives "purge" and no
    // "entity", and the live one thinks once.
    Journal expected = {"gameevent", "action:Poke", "purge",  "cinematics", "entity",    "hotstart",
                        "ai",        "aisound",     "rumble", "collision",  "break"};
    if (*c.last)
        expected.push_back(c.last);
    EXPECT_EQ(journal, expected);
    EXPECT_FLOAT_EQ(EntityContainer::s_time, clock + 0.25f);
}

INSTANTIATE_TEST_SUITE_P(Roles, GameUpdateRoles,
                         ::testing::Values(RoleCase{"SinglePlayer", false, false, ""},
                                           RoleCase{"Server", true, false, "rules"},
                                           RoleCase{"Client", false, true, "controls"}),
                         [](const ::testing::TestParamInfo<RoleCase>& i) { return std::string(i.param.name); });

TEST_F(GameUpdate, ResetLevelUnloadsEverythingAndReloadsTheData)
{
    ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
    logic->StartLevel();
    Stage();
    // Fills a slot so that the loop below has something to find cleared.
    logic->SetPlayerId(3, EntityContainer::Get()->FindIdByName("probe"));
    EXPECT_EQ(Eval("materialLoads"), "1");
    EXPECT_EQ(Eval("defLoads"), "1");

    // No frame has run since Stage, so the reset meets a pending game event, a queued action and a
    // removed entity that is not yet purged.
    ASSERT_TRUE(logic->ResetLevel());
    EXPECT_EQ(seams.stateDuringReset, GAME_STATE_UNLOADING);
    EXPECT_EQ(logic->GetState(), GAME_STATE_IDLE);
    EXPECT_FALSE(logic->IsStarted());
    EXPECT_EQ(EntityContainer::Get()->GetEntityCount(), 0);
    for (int slot = 0; slot < GAME_PLAYER_SLOTS; ++slot)
        EXPECT_EQ(logic->GetPlayerId(slot).value, ENTITY_ID_NONE);
    EXPECT_EQ(GameEventManager::Get()->GetPendingCount(), 0u);
    EXPECT_EQ(Eval("materialLoads"), "2");
    EXPECT_EQ(Eval("defLoads"), "1") << "definitions stay without dbg_forceReloadDefs";

    CVar* reload = CVar::Find("dbg_forceReloadDefs");
    ASSERT_NE(reload, nullptr);
    // With the variable set, the same reset also loads the definitions, and the counter goes from
    // 1 to 2. It is set back to 0 at once because it outlives the test.
    reload->SetInt(1);
    EXPECT_TRUE(logic->ResetLevel());
    reload->SetInt(0);
    EXPECT_EQ(Eval("defLoads"), "2");
    EXPECT_NE(EntityDefs::Get()->FindDef("Thing"), nullptr);

    // Broken materials fail the reset after the level is gone.
    Write("GameData/materials/main.lua", "Materials = {\n");
    LogCapture log;
    // The reset reports failure, but the state must still come back to idle and not stay at
    // unloading.
    EXPECT_FALSE(logic->ResetLevel());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to load game materials (GameData/materials/main.lua)"));
    EXPECT_EQ(logic->GetState(), GAME_STATE_IDLE);
}

TEST_F(GameUpdate, SlowMotionScalesPhysicsAndGameTimeTogether)
{
    CVar* rate = CVar::Find("ph_timingStep");
    CVar* scale = CVar::Find("timer_timeScale");
    ASSERT_TRUE(rate && scale);
    // The base for all the numbers below: the physics rate becomes 60 divided by the factor, so
    // 0.25 gives 240, while the time scale becomes the factor itself.
    rate->SetFloat(60.0f);

    logic->StartSlowMotion(0.25f);
    EXPECT_FLOAT_EQ(rate->GetFloat(), 240.0f);
    EXPECT_FLOAT_EQ(scale->GetFloat(), 0.25f);
    EXPECT_TRUE(logic->IsSlowMotionActive());
    logic->StartSlowMotion(0.5f);
    EXPECT_FLOAT_EQ(rate->GetFloat(), 240.0f) << "a second start is ignored";
    // The new rate is worked out from the saved 60, not from the current 240: 60 / 0.5 is 120,
    // where 240 / 0.5 would be 480.
    logic->SetSlowMotionFactor(0.5f);
    EXPECT_FLOAT_EQ(rate->GetFloat(), 120.0f);
    EXPECT_FLOAT_EQ(scale->GetFloat(), 0.5f);
    logic->StopSlowMotion();
    EXPECT_FLOAT_EQ(rate->GetFloat(), 60.0f);
    EXPECT_FLOAT_EQ(scale->GetFloat(), 1.0f);
    EXPECT_FLOAT_EQ(logic->GetSlowMotionFactor(), 1.0f);

    // A factor of 0 from a user's variable would divide by zero.
    for (const float bad : {0.0f, -2.0f}) {
        LogCapture log;
        // Zero and negative factors are raised to the minimum with a warning. The rate of 6000 is
        // 60 / 0.01, so the minimum here is 0.01.
        logic->StartSlowMotion(bad);
        EXPECT_TRUE(log.Contains(LOG_WARNING, "slow-motion factor"));
        EXPECT_FLOAT_EQ(rate->GetFloat(), 6000.0f);
        EXPECT_FLOAT_EQ(scale->GetFloat(), GAME_MIN_SLOW_MOTION);
        // Without this stop the next bad factor would be ignored as a second start.
        logic->StopSlowMotion();
    }
    // Shutdown ends slow motion.
    logic->StartSlowMotion(0.5f);
    // The variables outlive the logic, so Shutdown must put both back or the next game would run
    // with a doubled physics rate at half speed.
    logic->Shutdown();
    EXPECT_FLOAT_EQ(rate->GetFloat(), 60.0f);
    EXPECT_FLOAT_EQ(scale->GetFloat(), 1.0f);
}

} // namespace
} // namespace zel::ai::test
