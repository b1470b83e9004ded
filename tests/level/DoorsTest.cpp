// Doors: the simple door's actions, events, open start, carried load and save record, and
// the monster door's waking, attack and sleep around a player character.
#include <string>

#include "game/entities/EntityDefs.h"
#include "game/level/Doors.h"
#include "game/level/LogicEntities.h"
#include "game/level/UsableDevices.h"
#include "level/LevelTestUtil.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"

namespace zel::ai::test {
namespace {

// Spawns doors from entity definitions, drives them with actions or a moving player body, steps
// frames and reads back state, event counts and leaf height. Spawn and CountEvents come first in a
// test, since the counters see just the events raised after they are wired. Counts then gives one
// digit per event, in the order start opening, fully open, start closing, fully closed. The
// monster door tests build on the same fixture and move the player along z to make the door react.
class Doors : public LevelTest {
protected:
    // The actors in m_own belong to the test, which has to give them back itself. They are
    // released before the base teardown runs, so nothing else may release them earlier.
    void TearDown() override
    {
        for (PhysicsActor* a : m_own)
            PhysicsActor::Release(a);
        LevelTest::TearDown();
    }
    // Position and the start-opened flag are set between SpawnEntity and PostSpawn, so that
    // PostSpawn and CreatePhysics already see them. Null comes back when the container gives no
    // entity. A failed CreatePhysics is recorded, but the entity is still returned.
    template <class T>
    T* Spawn(const char* def, const char* name, const Vec3& at = Vec3(), bool startOpened = false)
    {
        BaseEntity* e = container->SpawnEntity(def, name);
        EXPECT_NE(e, nullptr) << def;
        if (!e)
            return nullptr;
        e->SetPosition(at);
        // The cast is unchecked, as is the one to T at the end: startOpened may be true just for a
        // definition whose class is SimpleDoor or derives from it.
        if (startOpened)
            static_cast<SimpleDoor*>(e)->m_startOpened = true;
        e->PostSpawn();
        EXPECT_TRUE(e->CreatePhysics()) << def;
        return static_cast<T*>(e);
    }
    LogicCounter* Counter(const char* name)
    {
        auto* c = Make<LogicCounter>("LogicCounter", name);
        // The maximum lies far above the few events a test raises, so the limit cannot hide a
        // surplus event.
        c->m_maxValue = 1000.0f;
        return c;
    }
    // Writes the definition into the Lua table Def and then reloads the table, so that a later
    // Spawn can find the new name. The assertion leaves this function alone; the calling test goes
    // on and fails at its own check of the spawned door.
    static void Def(const std::string& name, const std::string& body)
    {
        ASSERT_TRUE(RunLua("Def." + name + " = " + body));
        EntityDefs::Get()->LoadDefsTable();
    }
    // Counters on the door's four events, named after them.
    void CountEvents(SimpleDoor* d)
    {
        // Both arrays run in step: entry i of each, counters[i] and digit i of Counts() stand for
        // the same event.
        ActionList* lists[] = {&d->m_startOpening, &d->m_fullyOpen, &d->m_startClosing, &d->m_fullyClosed};
        const char* names[] = {"startOpening", "fullyOpen", "startClosing", "fullyClose"};
        for (int i = 0; i < 4; ++i) {
            counters[i] = Counter(names[i]);
            WireAction(*lists[i], names[i], "Add", "1");
        }
    }
    // Needs CountEvents first, because the counter pointers start as null. Digits stay aligned
    // while every count is below 10: "2111" means two starts of opening and one of each other
    // event.
    std::string Counts() const
    {
        std::string s;
        for (LogicCounter* c : counters)
            s += std::to_string(int(c->m_curValue));
        return s;
    }
    // The bone index goes in without a check, so the model must have a bone named "leaf". For the
    // garage door the height runs from 0 when closed to 2.8 when open.
    static float LeafHeight(MultiBodyEntity* d) { return d->GetBoneMatrix(d->FindBone("leaf")).GetTranslation().y; }

    LogicCounter* counters[4] = {};
    std::vector<PhysicsActor*> m_own;
};

TEST_F(Doors, ActionsOnlyChangeADoorThatCanMoveThatWay)
{
    auto* door = Spawn<SimpleDoor>("Garage_Door", "door");
    ASSERT_NE(door, nullptr);
    CountEvents(door);
    Frame();
    EXPECT_EQ(door->m_state, DOOR_CLOSED);
    Act(door, "Close");
    Frame(10);
    EXPECT_EQ(Counts(), "0000") << "closed: Close does nothing";
    Act(door, "Open");
    Frame(10);
    EXPECT_EQ(door->m_state, DOOR_OPENING);
    Act(door, "Open");
    Frame(10);
    EXPECT_EQ(Counts(), "1000") << "opening: Open does nothing";
    Act(door, "Toggle");
    // Two frames are enough to see the change of state and too few for the leaf to get back down.
    Frame(2);
    EXPECT_EQ(door->m_state, DOOR_CLOSING) << "Toggle on an opening door closes it";
    Frame(150);
    EXPECT_EQ(door->m_state, DOOR_CLOSED);
    EXPECT_EQ(Counts(), "1011") << "closing never reached the open event";
    // The second opening runs to its end, so it adds one start and one fully open: "1011" becomes
    // "2111".
    Act(door, "Toggle");
    Frame(150);
    EXPECT_EQ(door->m_state, DOOR_OPEN);
    EXPECT_EQ(Counts(), "2111");
    EXPECT_NEAR(LeafHeight(door), 2.8f, 0.05f);
    Act(door, "Open");
    Frame(10);
    EXPECT_EQ(Counts(), "2111") << "open: Open does nothing";
}

TEST_F(Doors, FullyOpenComesOnlyFromTheOpenEventAndFullyCloseAtTheCloseEnd)
{
    // The monster door's model has no event 28 in its OPEN.
    Def("TestPlainDoor", "{ class = 'SimpleDoor', model = 'models/props/monster_door' }");
    auto* door = Spawn<SimpleDoor>("TestPlainDoor", "door");
    ASSERT_NE(door, nullptr);
    CountEvents(door);
    door->ActionOpen(nullptr);
    Frame(150);
    EXPECT_EQ(door->m_state, DOOR_OPEN);
    // The state reaches DOOR_OPEN although the second digit stays 0: the state does not wait for
    // the animation event, while the fully open action does.
    EXPECT_EQ(Counts(), "1000");
    door->ActionClose(nullptr);
    Frame(150);
    EXPECT_EQ(door->m_state, DOOR_CLOSED);
    EXPECT_EQ(Counts(), "1011");
}

TEST_F(Doors, ADoorStartingOpenShowsItsOpenPoseAtOnceWithoutOpening)
{
    auto* door = Spawn<SimpleDoor>("Garage_Door", "door", Vec3(), true);
    ASSERT_NE(door, nullptr);
    // The counters are wired before the first update, so an opening event raised in that update
    // would show up in Counts().
    CountEvents(door);
    Frame();
    EXPECT_EQ(door->m_state, DOOR_OPEN);
    EXPECT_NEAR(LeafHeight(door), 2.8f, 0.01f) << "the last frame of OPEN at the first update";
    Frame(30);
    EXPECT_NEAR(LeafHeight(door), 2.8f, 0.01f) << "frozen";
    EXPECT_EQ(Counts(), "0000");
    door->ActionClose(nullptr);
    Frame(150);
    EXPECT_NEAR(LeafHeight(door), 0.0f, 0.01f);
    EXPECT_EQ(Counts(), "0011");
}

TEST_F(Doors, ABoxRestingOnTheLeafRidesUpWithIt)
{
    auto* door = Spawn<SimpleDoor>("Garage_Door", "door");
    ASSERT_NE(door, nullptr);
    PhysicsBodyParams p;
    p.mass = 5.0f;
    PhysicsActor* box = PhysicsShared::CreateBoxActor(&p, Vec3(0.15f, 0.15f, 0.15f),
                                                      Matrix4::Translation(Vec3(0.0f, 3.2f, 0.0f)), nullptr, false);
    ASSERT_NE(box, nullptr);
    // Added after the null check, so TearDown gets no null pointer to release.
    m_own.push_back(box);
    // The box starts at 3.2, just above its expected resting height of 3.15, and needs these
    // frames to settle before the height is taken as the base.
    Frame(60);
    const float resting = box->pose.GetTranslation().y;
    EXPECT_NEAR(resting, 3.15f, 0.05f) << "rests on the leaf's top";
    door->ActionOpen(nullptr);
    Frame(150);
    EXPECT_EQ(door->m_state, DOOR_OPEN);
    // Compared with the measured rest height, so a small settling error does not matter: about
    // 3.15 + 2.8 = 5.95.
    EXPECT_NEAR(box->pose.GetTranslation().y, resting + 2.8f, 0.1f);
}

TEST_F(Doors, ADoorSavedWhileOpeningLoadsAndFinishesOpening)
{
    auto* door = Spawn<SimpleDoor>("Garage_Door", "door");
    ASSERT_NE(door, nullptr);
    door->ActionOpen(nullptr);
    Frame(60);
    ASSERT_EQ(door->m_state, DOOR_OPENING);
    const float halfWay = LeafHeight(door);
    const std::string record = SavedRecord(door);

    auto* loaded = Spawn<SimpleDoor>("Garage_Door", "loaded");
    ASSERT_NE(loaded, nullptr);
    // Wired before the load, so a start event raised by LoadBinary itself would be counted too.
    CountEvents(loaded);
    FileHandle in = RecordHandle(record);
    ASSERT_TRUE(loaded->LoadBinary(in));
    EXPECT_EQ(loaded->m_state, DOOR_OPENING);
    // No frame runs between the load and this check, so the pose has to be set by LoadBinary and
    // not by the next update.
    EXPECT_NEAR(LeafHeight(loaded), halfWay, 0.05f);
    // 60 frames before saving and 90 after loading make the 150 that the other tests give a whole
    // opening.
    Frame(90);
    EXPECT_EQ(loaded->m_state, DOOR_OPEN);
    EXPECT_NEAR(LeafHeight(loaded), 2.8f, 0.05f);
    EXPECT_EQ(Counts(), "0100") << "the opening goes on: no second start";

    // A record cut short is refused with an error.
    LogCapture log;
    auto* cut = Spawn<SimpleDoor>("Garage_Door", "cut");
    FileHandle shortIn = RecordHandle(record.substr(0, record.size() - 6));
    EXPECT_FALSE(cut->LoadBinary(shortIn));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cut short"));
}

class MonsterDoors : public Doors {
protected:
    // The player starts at z = 20, outside the door's area, so m_inside begins at 0. A fatal
    // failure here keeps the test body from running, so tests may use door without a null check.
    void SetUp() override
    {
        Doors::SetUp();
        // Facing -z: its front is the -z side.
        door = Spawn<MonsterDoor>("Monster_Door", "door");
        ASSERT_NE(door, nullptr);
        player = MakeBody("player", Vec3(0.0f, 0.5f, 20.0f));
        hooks.character = player;
        Frame();
    }
    // The sign of z picks the side: negative is in front of the door, positive behind it. The
    // frames give the door time to notice the move and to play its reaction.
    void Walk(float z, int frames = 20)
    {
        MoveBody(player, Vec3(0.0f, 0.5f, z));
        Frame(frames);
    }
    MonsterDoor* door = nullptr;
    Dummy* player = nullptr;
};

TEST_F(MonsterDoors, ItWakesToAPlayerInFrontAttacksNearAndSleepsWhenHeLeaves)
{
    Walk(4.0f);
    EXPECT_EQ(door->m_inside, 1);
    EXPECT_EQ(door->m_state, DOOR_CLOSED) << "behind the door it sleeps";
    Walk(-4.0f, 60);
    EXPECT_EQ(door->m_state, DOOR_AWAKE);
    EXPECT_EQ(door->m_currentActivity, DEVICE_ACTIVITY_ACTIVE);
    // The steps bracket the limits: at 4.0 the door is merely awake, at 2.8 it attacks without
    // reaching the player, and at 2.0 he is within the 2.5 bite.
    Walk(-2.8f, 120);
    EXPECT_EQ(door->m_state, DOOR_AGGRESSIVE);
    EXPECT_EQ(door->m_currentActivity, DEVICE_ACTIVITY_STAND_ATTACK);
    EXPECT_TRUE(player->damage.empty()) << "bites reach 2.5 m only";
    Walk(-2.0f, 120);
    ASSERT_FALSE(player->damage.empty());
    EXPECT_EQ(player->damage[0], 10.0f);
    EXPECT_EQ(player->damageTypes[0], u32(DMG_GENERIC));
    Walk(-4.0f, 90);
    EXPECT_EQ(door->m_state, DOOR_AWAKE) << "out of reach it is awake again";
    Walk(-20.0f);
    EXPECT_EQ(door->m_inside, 0);
    EXPECT_EQ(door->m_state, DOOR_CLOSED) << "asleep once he left";
    EXPECT_EQ(door->m_currentActivity, ANIM_ACTIVITY_IDLE);
}

TEST_F(MonsterDoors, LeavingAClosedDoorOrAStrayLeaveChangesNothing)
{
    Walk(4.0f);
    Walk(20.0f);
    EXPECT_EQ(door->m_inside, 0);
    EXPECT_EQ(door->m_state, DOOR_CLOSED);
    // A leave with no entry before it. If the count fell to -1, the next entry would bring it back
    // to 0 and the door would take the area for empty.
    door->OnCharacterInside(false);
    EXPECT_EQ(door->m_inside, 0) << "never below 0";
    Walk(-4.0f, 60);
    EXPECT_EQ(door->m_state, DOOR_AWAKE) << "the next entry still wakes it";
    // "Open" interrupts the waking.
    door->ActionOpen(nullptr);
    Frame(120);
    EXPECT_EQ(door->m_state, DOOR_OPEN);
}

TEST_F(MonsterDoors, AnAggressiveRadiusPastTheWakeUpRadiusLogsOnceAtSpawn)
{
    Def("TestBadDoor", "{ class = 'MonsterDoor', model = 'models/props/monster_door', wakeup_radius = 6, "
                       "aggressive_radius = 8 }");
    LogCapture log;
    auto* bad = Spawn<MonsterDoor>("TestBadDoor", "bad", Vec3(50.0f, 0.0f, 0.0f));
    ASSERT_NE(bad, nullptr);
    // Extra frames, so that a message repeated in each update would raise the count above 1.
    Frame(30);
    int lines = 0;
    for (const LogCapture::Line& l : log.Lines())
        lines += l.level == LOG_ERROR && l.text.find("Bad proximity values for 'TestBadDoor' EntityDef") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(bad->m_aggressiveRadius, 8.0f) << "the values are kept";
}

} // namespace
} // namespace zel::ai::test
