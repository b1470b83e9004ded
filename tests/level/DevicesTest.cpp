// The devices worked on foot: the lever's single start and its reset, the valve's turning
// and pose, and the button's box.
#include <cmath>
#include <string>

#include "engine/RenderEntity.h"
#include "game/entities/DamageInfo.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/EntityDefs.h"
#include "game/level/LogicEntities.h"
#include "game/level/UsableDevices.h"
#include "level/LevelTestUtil.h"

namespace zel::ai::test {
namespace {

// Devices are spawned from their definitions, used or hit directly or through actions, and stepped
// frame by frame, while counters wired to their events record what fired. A test wires its
// counters before it triggers a device and runs frames before it reads them. The character that
// devices look for is the shared hooks.character: a distant dummy by default, which single tests
// replace with a real player character or with null. Timings assume 60 frames a second.
class Devices : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        // A character the devices see, standing away from them.
        player = MakeBody("player", Vec3(0.0f, 0.5f, 30.0f));
        hooks.character = player;
    }
    // A spawned definition with its body, placed and post-spawned as a level's.
    template <class T>
    T* Spawn(const char* def, const char* name, const Vec3& at = Vec3())
    {
        BaseEntity* e = container->SpawnEntity(def, name);
        EXPECT_NE(e, nullptr) << def;
        // The check above does not stop the function, so a failed spawn returns null and callers
        // assert on it before use.
        if (!e)
            return nullptr;
        // The position is set before PostSpawn and CreatePhysics so that both work from the final
        // place.
        e->SetPosition(at);
        e->PostSpawn();
        e->CreatePhysics();
        // The cast is unchecked: T must be the class that the definition names.
        return static_cast<T*>(e);
    }
    // A counter that each wired event adds 1 to.
    LogicCounter* Counter(const char* name)
    {
        auto* c = Make<LogicCounter>("LogicCounter", name);
        // Far above anything the tests add, so the counter's maximum plays no part in the results.
        c->m_maxValue = 1000.0f;
        return c;
    }
    static void Def(const std::string& name, const std::string& body)
    {
        // The body is the text of a Lua table. The definitions are reloaded after it is stored, so
        // this must run before Spawn asks for the new name. A failed assert leaves only this
        // helper, not the calling test.
        ASSERT_TRUE(RunLua("Def." + name + " = " + body));
        EntityDefs::Get()->LoadDefsTable();
    }

    Dummy* player = nullptr;
};

TEST_F(Devices, ALeverUsedTwiceStartsOnceAndStaysUsedWithoutReset)
{
    auto* lever = Spawn<SwitchLever>("Lever", "lever");
    ASSERT_NE(lever, nullptr);
    EXPECT_TRUE(lever->HasFlags(ENTITY_USABLE));
    LogicCounter* begin = Counter("begin");
    LogicCounter* used = Counter("used");
    WireAction(lever->m_startUsingEvent, "begin", "Add", "1");
    WireAction(lever->m_usedEvent, "used", "Add", "1");
    // Two uses fall in one frame and a third in the next, while the lever is still moving;
    // together they may fire the start event only once.
    lever->Use(player, lever, 1);
    lever->Use(player, lever, 1);
    Frame();
    lever->Use(player, lever, 1);
    EXPECT_EQ(lever->m_currentActivity, DEVICE_ACTIVITY_OPEN);
    Frame(120);
    EXPECT_EQ(begin->m_curValue, 1.0f);
    EXPECT_EQ(used->m_curValue, 1.0f);
    EXPECT_TRUE(lever->m_used) << "not usable many times: used for good";
    // This use comes after the motion has ended, so it is the used state and not the running
    // motion that must refuse it.
    lever->Use(player, lever, 1);
    Frame(120);
    EXPECT_EQ(begin->m_curValue, 1.0f);
}

TEST_F(Devices, ALeverUsableManyTimesResetsAfterItsDelayAndCanBeUsedAgain)
{
    auto* lever = Spawn<SwitchLever>("Lever", "lever");
    ASSERT_NE(lever, nullptr);
    lever->m_usableManyTimes = true;
    lever->m_resetTime = 2.0f;
    // The two arrays run in parallel, and c[] keeps their order: 0 start, 1 used, 2 reset start, 3
    // reset done.
    const char* names[] = {"begin", "used", "beginReset", "reset"};
    ActionList* lists[] = {&lever->m_startUsingEvent, &lever->m_usedEvent, &lever->m_startResetingEvent,
                           &lever->m_resetEvent};
    LogicCounter* c[4];
    for (int i = 0; i < 4; ++i) {
        c[i] = Counter(names[i]);
        WireAction(*lists[i], names[i], "Add", "1");
    }
    Act(lever, "Use", "1", player);
    // The open motion's length on the entity clock, which the fixture's frames advance
    // by two steps each.
    Frame();
    ASSERT_NE(lever->GetSequence(), nullptr);
    const float open = lever->GetSequence()->duration * 2.0f;
    float usedAt = -1.0f, resetStartAt = -1.0f;
    // Six seconds of frames. The counters are polled after each one, and only the first time a
    // counter is seen above zero is kept, so the times are exact to a frame.
    for (int f = 0; f < 60 * 6; ++f) {
        Frame();
        if (usedAt < 0.0f && c[1]->m_curValue > 0.0f)
            usedAt = EntityContainer::s_time;
        if (resetStartAt < 0.0f && c[2]->m_curValue > 0.0f)
            resetStartAt = EntityContainer::s_time;
    }
    ASSERT_GT(usedAt, 0.0f);
    ASSERT_GT(resetStartAt, 0.0f);
    // A clock reading is compared with a length, which works only because the entity clock is near
    // zero when the lever is used.
    EXPECT_NEAR(usedAt, open, 0.1f) << "at the open motion's end";
    EXPECT_NEAR(resetStartAt - usedAt, 2.0f, 0.1f);
    EXPECT_EQ(c[3]->m_curValue, 1.0f);
    EXPECT_FALSE(lever->m_used);
    lever->Use(player, lever, 1);
    Frame(2);
    EXPECT_EQ(c[0]->m_curValue, 2.0f) << "usable again";
}

TEST_F(Devices, AValveTurnsWhileUsedBackWhenLetGoAndFinishesAtItsMaximum)
{
    Def("TestValve", "{ class = 'Valve', model = 'models/props/valve' }");
    auto* valve = Spawn<Valve>("TestValve", "valve");
    ASSERT_NE(valve, nullptr);
    LogicCounter* used = Counter("used");
    WireAction(valve->m_usedEvent, "used", "Add", "1");
    EXPECT_EQ(valve->m_value, -180.0f);

    // Used half-way, then let go: it turns back at 30 a second, never below the start.
    int frames = 0;
    // 720 frames are 12 s; at 30 a second the value climbs 360, from -180 to 180.
    for (; frames < 12 * 60; ++frames) {
        valve->Use(player, valve, 1);
        Frame();
    }
    EXPECT_NEAR(valve->m_value, 180.0f, 0.5f);
    // The rate is measured from half a second after release, so the frame of the release itself
    // does not affect it. The next 60 frames are one second and must take off 30.
    Frame(30);
    const float before = valve->m_value;
    Frame(60);
    EXPECT_NEAR(before - valve->m_value, 30.0f, 0.5f);
    // Twenty seconds could take off 600, more than is left, so the value has to stop at the start.
    // Returning there does not count as used.
    Frame(60 * 20);
    EXPECT_EQ(valve->m_value, -180.0f);
    EXPECT_EQ(used->m_curValue, 0.0f);

    // Used without a pause from the start: finished after 24 s.
    frames = 0;
    // The range from -180 to 540 is 720, which takes 24 s at 30 a second. The limit of 1800 frames
    // ends the loop if the valve never finishes.
    while (!valve->m_finished && frames < 60 * 30) {
        valve->Use(player, valve, 1);
        Frame();
        ++frames;
    }
    EXPECT_NEAR(float(frames) * LEVEL_DT, 24.0f, 0.05f);
    EXPECT_EQ(used->m_curValue, 1.0f);
    EXPECT_FALSE(valve->HasFlags(ENTITY_USABLE));
    EXPECT_FALSE(valve->HasFlags(ENTITY_UPDATING));
    // The value of 540 is shown one whole turn lower: 540 - 360 = 180.
    EXPECT_EQ(valve->m_poseParameters[0], 180.0f);
    valve->Use(player, valve, 1);
    Frame();
    EXPECT_EQ(used->m_curValue, 1.0f) << "finished for good";
}

TEST_F(Devices, AValveWithoutAPlayerCharacterDoesNotTurnBack)
{
    auto* valve = Spawn<Valve>("Valve", "valve");
    ASSERT_NE(valve, nullptr);
    valve->Use(player, valve, 1);
    // Read with no frame in between, so it is exactly what Use left. With the character gone, 60
    // frames must not move it either way.
    const float value = valve->m_value;
    hooks.character = nullptr;
    Frame(60);
    EXPECT_EQ(valve->m_value, value);
}

TEST_F(Devices, TheValvePoseWrapsByWholeTurnsOfItsRange)
{
    struct Case {
        float value, minPose, maxPose, pose;
    };
    // Whole turns of 360 are added or removed: 200 becomes -160 and -200 becomes 160. The ends
    // stay distinct, as 540 gives 180 and -540 gives -180. An empty range, a reversed one and a
    // NaN value all give the minimum.
    const Case cases[] = {
        {200.0f, -180.0f, 180.0f, -160.0f}, {540.0f, -180.0f, 180.0f, 180.0f}, {-180.0f, -180.0f, 180.0f, -180.0f},
        {0.0f, -180.0f, 180.0f, 0.0f},      {1.0e9f, -180.0f, 180.0f, -80.0f}, {-540.0f, -180.0f, 180.0f, -180.0f},
        {-200.0f, -180.0f, 180.0f, 160.0f}, {75.0f, 30.0f, 30.0f, 30.0f},      {75.0f, 30.0f, 10.0f, 30.0f},
        {std::nanf(""), -180.0f, 180.0f, -180.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.minPose << ".." << c.maxPose);
        const float p = Valve::WrapPose(c.value, c.minPose, c.maxPose);
        // Neighbouring floats near 1e9 are 64 apart, so the large case can be held to no finer
        // tolerance.
        EXPECT_NEAR(p, c.pose, std::fabs(c.value) > 1.0e6f ? 64.0f : 1.0e-3f);
        // Only the lower bound is checked, because in the reversed range 30..10 the expected pose
        // of 30 lies above the maximum.
        EXPECT_GE(p, c.minPose);
    }
    // Through the entity: the value is clamped to its range first.
    auto* valve = Spawn<Valve>("Valve", "valve");
    ASSERT_NE(valve, nullptr);
    // 200 is inside the valve's range and only wraps, while 900 is first cut to 540 and then wraps
    // to 180. The clamped number is also written back to m_value.
    valve->m_value = 200.0f;
    valve->UpdatePose();
    EXPECT_FLOAT_EQ(valve->m_poseParameters[0], -160.0f);
    valve->m_value = 900.0f;
    valve->UpdatePose();
    EXPECT_EQ(valve->m_value, 540.0f);
    EXPECT_FLOAT_EQ(valve->m_poseParameters[0], 180.0f);
}

TEST_F(Devices, AButtonIsPressedByAHitInsideItsBoxOnlyAndTakesNoDamage)
{
    struct Case {
        bool upper;  // from the box's upper corner, else its lower one
        Vec3 offset;
        bool presses;
    };
    // Offsets start from a corner. Both corners themselves count as inside, (-0.25, -0.2, -0.25)
    // from the upper one is the centre, and one centimetre outside on a single axis is enough to
    // miss.
    const Case cases[] = {
        {true, Vec3(0.0f, 0.0f, 0.0f), true},
        {false, Vec3(0.0f, 0.0f, 0.0f), true},
        {true, Vec3(-0.25f, -0.2f, -0.25f), true},
        {true, Vec3(0.01f, 0.0f, 0.0f), false},
        {true, Vec3(0.0f, 0.01f, 0.0f), false},
        {false, Vec3(0.0f, -0.01f, 0.0f), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const Vec3 at(10.0f * float(n), 0.0f, 0.0f);
        // Actions find their target by name, so every button and its counter need names of their
        // own.
        const std::string name = "button" + std::to_string(n++);
        auto* button = Spawn<MonsterButton>("Button", name.c_str(), at);
        ASSERT_NE(button, nullptr);
        Vec3 lo, hi;
        // The hit points are built from the box the button reports, so the cases hold wherever the
        // button stands.
        button->GetTriggerBox(lo, hi);
        // Def.Button: a box of (0.5, 0.4, 0.5) about (0, 1.05, 0).
        EXPECT_NEAR(hi.y - lo.y, 0.4f, 1e-5f);
        EXPECT_NEAR((hi.y + lo.y) * 0.5f, 1.05f, 1e-5f);
        LogicCounter* hit = Counter(("hit" + name).c_str());
        WireAction(button->m_activatedEvent, ("hit" + name).c_str(), "Add", "1");
        DamageInfo d;
        d.InitAtPoint(player, player, (c.upper ? hi : lo) + c.offset, 50.0f, DMG_BULLET);
        const float health = button->m_health;
        // The hit is handed straight to the button, with no shot traced, so the box test inside it
        // alone decides. The frames after it let the wired action reach the counter.
        button->TakeDamage(d);
        Frame(2);
        EXPECT_EQ(button->m_pressed, c.presses);
        EXPECT_EQ(hit->m_curValue, c.presses ? 1.0f : 0.0f);
        EXPECT_EQ(button->m_health, health);
    }
}

// The button's class takes hits, so its shipped definition states the health that the
// spawn reads: no warning, and the hits still spend none of it.
TEST_F(Devices, TheShippedButtonSpawnsWithTheHealthItsClassNeeds)
{
    // The capture must exist before the spawn, since the warnings it looks for would be logged
    // during it.
    LogCapture log(LOG_MASK_PROBLEMS);
    auto* button = Spawn<MonsterButton>("Button", "quiet_button");
    ASSERT_NE(button, nullptr);
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    EXPECT_TRUE(button->HasFlags(ENTITY_DAMAGEABLE));
    EXPECT_GT(button->m_health, 0.0f);
}

TEST_F(Devices, AButtonIgnoresActionsThatDoNotChangeItAndShowsItsPress)
{
    auto* button = Spawn<MonsterButton>("Button", "button");
    ASSERT_NE(button, nullptr);
    // The press is read back from the render entity, so one is made here if spawning has not
    // already done so.
    if (!button->m_renderEntity)
        button->UpdateRenderEntity(true);
    ASSERT_NE(button->m_renderEntity, nullptr);
    LogicCounter* hit = Counter("hit");
    WireAction(button->m_activatedEvent, "hit", "Add", "1");
    Act(button, "Open");
    Frame(30);
    EXPECT_FALSE(button->m_pressed) << "released: Open does nothing";
    EXPECT_EQ(button->m_currentActivity, ANIM_ACTIVITY_IDLE);

    Act(button, "ActivateAndClose");
    // Six frames stop the button part-way through closing, where both its activity and its moving
    // value can be seen.
    Frame(6);
    EXPECT_TRUE(button->m_pressed);
    EXPECT_EQ(button->m_currentActivity, DEVICE_ACTIVITY_CLOSE);
    // User float 0 runs down from 1 as the button closes and, further below, up with the local
    // time as it opens.
    EXPECT_NEAR(button->m_renderEntity->GetUserFloat(0), 1.0f - button->m_localTime, 1e-5f);
    // Makes sure the motion has really advanced; at local time 0 the check above would also pass
    // on a value of 1 that never moved.
    EXPECT_LT(button->m_renderEntity->GetUserFloat(0), 0.9f);
    Act(button, "ActivateAndClose");
    Frame(60);
    EXPECT_EQ(hit->m_curValue, 1.0f) << "pressed: ActivateAndClose does nothing";

    Act(button, "Open");
    Frame(6);
    EXPECT_EQ(button->m_currentActivity, DEVICE_ACTIVITY_OPEN);
    EXPECT_NEAR(button->m_renderEntity->GetUserFloat(0), button->m_localTime, 1e-5f);
    // The button is released only once the opening motion has run out and it is idle again.
    Frame(60);
    EXPECT_FALSE(button->m_pressed);
    EXPECT_EQ(button->m_currentActivity, ANIM_ACTIVITY_IDLE);
}

// The lever offers itself as the hero's use target while he stands within 2 m in front
// of it, and takes the offer back when he walks off or round behind it.
TEST_F(Devices, ALeverIsTheUseTargetOnlyCloseAndInFront)
{
    auto* lever = Spawn<SwitchLever>("Lever", "lever");
    ASSERT_NE(lever, nullptr);
    // The offer is stored in the character's m_wouldBeUsedEntity, so the fixture's dummy is
    // replaced with a real player character.
    auto* hero = Make<PlayerCharacter>("PlayerCharacter", "hero", Vec3(0.0f, 0.0f, -1.5f));
    ASSERT_NE(hero, nullptr);
    hooks.character = hero;
    struct Case {
        Vec3 at;
        bool offered;
        const char* where;
    };
    // The unturned lever faces -z. The third place is about 1.41 m away, the root of 1 + 1.
    // Offered and refused places alternate for the same hero, so each refusal also proves that the
    // previous offer was withdrawn.
    const Case cases[] = {
        {Vec3(0.0f, 0.0f, -1.5f), true, "in front, 1.5 m"},
        {Vec3(0.0f, 0.0f, -3.0f), false, "in front, 3 m"},
        {Vec3(1.0f, 0.0f, -1.0f), true, "in front and aside, 1.4 m"},
        {Vec3(0.0f, 0.0f, 1.5f), false, "behind, 1.5 m"},
    };
    for (const Case& c : cases) {
        hero->SetPosition(c.at);
        Frame();
        EXPECT_EQ(hero->m_wouldBeUsedEntity == lever->GetId(), c.offered) << c.where;
    }
}

} // namespace
} // namespace zel::ai::test
