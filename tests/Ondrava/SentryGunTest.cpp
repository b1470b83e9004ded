// The sentry gun: its firing cone, rate clamps, the alarm before the first shot and its
// restart, switching off by use, the turn sound, and the disrupter's projectile class.
#include <cmath>

#include "game/Ondrava/SentryGun.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/GameClasses.h"
#include "kernel/Variant.h"
#include "Ondrava/HandWeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

constexpr float SENTRY_TEST_DEG = 3.14159265f / 180.0f;

const char* const SENTRY_TEST_DEFS = R"(
Def.TestSentry = { class = "SentryGun", model = "models/weapons/sentrygun", relationship_group = 3, health = 400,
    damageable = true, attack_dist = 35, aware_dist = 40, eye_bone = "joint7", turning_speed = 1000,
    fire_rate = 600, found_enemy_timeout = 1, lost_enemy_timeout = 1, impact_type = "common_bullet" }
Def.TestSentrySlow = { class = "SentryGun", model = "models/weapons/sentrygun", relationship_group = 3,
    eye_bone = "joint7", turning_speed = 60, attack_dist = 35 }
Def.TestSentryFast = { class = "SentryGun", model = "models/weapons/sentrygun", fire_rate = 1200 }
Def.TestSentryLazy = { class = "SentryGun", model = "models/weapons/sentrygun", fire_rate = 0.5 }
Def.TestDisrupter = { class = "Disrupter", model = "models/weapons/disrupter", relationship_group = 3,
    attack_dist = 35, eye_bone = "joint7", turning_speed = 1000, found_enemy_timeout = 0, fire_rate = 600 }
)";

class SentryGunTest : public HandWeaponsTest {
protected:
    static void SetUpTestSuite()
    {
        HandWeaponsTest::SetUpTestSuite();
        ASSERT_TRUE(ScriptServer::Get()->RunString(SENTRY_TEST_DEFS, "sentry defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    SentryGun* Sentry(const char* def)
    {
        auto* s = SpawnAs<SentryGun>(def, Vec3(0.0f, 0.0f, 0.0f));
        EXPECT_NE(s, nullptr);
        if (s) {
            // The test chooses the enemy and whether it is seen.
            s->SetAIFlags(AIF_SENSES_OFF);
        }
        return s;
    }
    // An enemy at the angles (degrees) from the barrel's height, 20 m away.
    BaseEntity* EnemyAt(SentryGun* s, float yaw, float pitch)
    {
        const Vec3 eye = s->GetEyePos();
        const Vec3 dir(std::sin(yaw * SENTRY_TEST_DEG) * std::cos(pitch * SENTRY_TEST_DEG), std::sin(pitch * SENTRY_TEST_DEG),
                       -std::cos(yaw * SENTRY_TEST_DEG) * std::cos(pitch * SENTRY_TEST_DEG));
        BaseEntity* e = container->SpawnEntity("TestOwner", nullptr);
        e->SetPosition(eye + dir * 20.0f);
        e->SetLocalBounds(Vec3(-0.1f, -0.1f, -0.1f), Vec3(0.1f, 0.1f, 0.1f));
        return e;
    }
    static void See(SentryGun* s, BaseEntity* enemy, bool visible)
    {
        s->SetEnemy(enemy);
        s->SetAIFlag(AIF_ENEMY_VISIBLE, visible);
    }
};

TEST_F(SentryGunTest, FireRateIsClamped)
{
    EXPECT_FLOAT_EQ(Sentry("TestSentryFast")->m_fireRate, 600.0f);
    EXPECT_FLOAT_EQ(Sentry("TestSentryLazy")->m_fireRate, 1.0f);
    SentryGun* s = Sentry("SentryGun");
    EXPECT_FLOAT_EQ(s->m_distToAttack, 35.0f);
    EXPECT_FLOAT_EQ(s->m_distToAware, 40.0f);
    EXPECT_EQ(s->m_relationshipGroup, 3);
}

TEST_F(SentryGunTest, OutsideTheConeIsNeverFiredAt)
{
    struct Case {
        float yaw, pitch;
        bool fired;
    } cases[] = {{50.0f, 0.0f, false}, {-50.0f, 0.0f, false}, {0.0f, 30.0f, false},
                 {0.0f, -15.0f, false}, {20.0f, 10.0f, true}, {-40.0f, -10.0f, true}};
    for (const Case& c : cases) {
        SentryGun* s = Sentry("TestSentry");
        BaseEntity* enemy = EnemyAt(s, c.yaw, c.pitch);
        See(s, enemy, true);
        Step(s, 120, OND_DT);
        EXPECT_EQ(s->m_shotsFired > 0, c.fired) << c.yaw << " " << c.pitch;
        EXPECT_EQ(s->m_targetVisible, c.fired);
        EXPECT_LE(std::fabs(s->m_curYaw), 45.0f + 1e-3f);
        EXPECT_GE(s->m_curPitch, -12.0f - 1e-3f);
        EXPECT_LE(s->m_curPitch, 25.0f + 1e-3f);
        if (c.fired) {
            // The barrel looks at the enemy, to within the last step of the head (a
            // fast head stops up to one step short).
            const Vec3 to = (enemy->GetPosition() - s->GetEyePos()).GetNormalized();
            const float step = s->m_turningSpeed * OND_DT;
            EXPECT_GT(s->m_curDir.Dot(to), std::cos(2.0f * (step + 2.0f) * SENTRY_TEST_DEG)) << c.yaw << " " << c.pitch;
        }
        s->Remove();
        enemy->Remove();
    }
}

TEST_F(SentryGunTest, AlarmRunsBeforeTheFirstShotAndKeepsRunningWhileAlert)
{
    struct Case {
        float found;
        bool fires;
    } cases[] = {{2.0f, false}, {1.0f, true}};
    for (const Case& c : cases) {
        SentryGun* s = Sentry("TestSentry");
        s->m_timeoutFoundEnemy = c.found;
        s->m_timeoutLostEnemy = 1.0f;
        BaseEntity* enemy = EnemyAt(s, 0.0f, 0.0f);
        See(s, enemy, true);
        Step(s, 30, OND_DT); // half a second in the cone
        EXPECT_EQ(s->m_shotsFired, 0u);
        See(s, enemy, false);
        Step(s, 66, OND_DT); // the alert ends a second after the last sight
        EXPECT_EQ(s->m_shotsFired > 0, c.fires) << "found_enemy_timeout " << c.found;
        const u32 shots = s->m_shotsFired;
        Step(s, 60, OND_DT);
        EXPECT_EQ(s->m_shotsFired, shots);
        EXPECT_FALSE(s->m_shooting);
        s->Remove();
    }
}

TEST_F(SentryGunTest, OneFrameOutsideTheConeRestartsTheAlarm)
{
    SentryGun* s = Sentry("TestSentry");
    BaseEntity* enemy = EnemyAt(s, 0.0f, 0.0f);
    See(s, enemy, true);
    Step(s, 90, OND_DT);
    ASSERT_GT(s->m_shotsFired, 0u);
    See(s, enemy, false);
    Step(s, 1, OND_DT);
    See(s, enemy, true);
    Step(s, 1, OND_DT);
    const u32 shots = s->m_shotsFired;
    EXPECT_GT(s->m_timeoutBeforeShoot, 0.9f);
    Step(s, 50, OND_DT);
    EXPECT_EQ(s->m_shotsFired, shots);
    Step(s, 30, OND_DT);
    EXPECT_GT(s->m_shotsFired, shots);
}

TEST_F(SentryGunTest, UseFoldsAnActiveGunAndActionsSwitchIt)
{
    SentryGun* s = Sentry("TestSentry");
    Step(s, 2, OND_DT);
    EXPECT_STREQ(StateOf(s), "Guard");
    s->Use(playerCharacter, nullptr, 0);
    Step(s, 2, OND_DT);
    EXPECT_FALSE(s->m_gunActive);
    EXPECT_STREQ(StateOf(s), "Inactive");
    // Using a folded gun leaves it folded; the action unfolds it back into Guard.
    s->Use(playerCharacter, nullptr, 0);
    Step(s, 2, OND_DT);
    EXPECT_STREQ(StateOf(s), "Inactive");
    EXPECT_TRUE(s->AcceptEvent("ActivateGun", nullptr, nullptr, Variant()));
    Step(s, 2, OND_DT);
    EXPECT_STREQ(StateOf(s), "Activate");
    Step(s, 90, OND_DT);
    EXPECT_STREQ(StateOf(s), "Guard");
    EXPECT_TRUE(s->AcceptEvent("ToggleGun", nullptr, nullptr, Variant()));
    Step(s, 2, OND_DT);
    EXPECT_STREQ(StateOf(s), "Inactive");
}

TEST_F(SentryGunTest, AOneFrameTurnPlaysNoDeploySound)
{
    // 5 degrees within one step of a fast head: the turn is done at once.
    SentryGun* fast = Sentry("TestSentry");
    BaseEntity* enemy = EnemyAt(fast, 5.0f, 0.0f);
    See(fast, enemy, true);
    Step(fast, 3, OND_DT);
    EXPECT_FLOAT_EQ(fast->m_idealYaw, 5.0f);
    EXPECT_EQ(fast->m_deploySounds, 0u);
    // A slow head turns over several frames with its sound.
    SentryGun* slow = Sentry("TestSentrySlow");
    See(slow, enemy, true);
    Step(slow, 3, OND_DT);
    EXPECT_GT(slow->m_deploySounds, 0u);
    EXPECT_GT(slow->m_curYaw, 1.0f);
}

TEST_F(SentryGunTest, DisrupterWhoseProjectileIsAnotherClassFiresNothing)
{
    // The shipped definitions name the real ball: this one is replaced for the test.
    ASSERT_TRUE(ScriptServer::Get()->RunString("Def.DisrupterProjectile = { class = 'BaseEntity' }", "wrong ball"));
    EntityDefs::Get()->Clear();
    EntityDefs::Get()->LoadDefsTable();
    auto* d = static_cast<Disrupter*>(Sentry("TestDisrupter"));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(IsGameClass(d, GameClass::Disrupter));
    BaseEntity* enemy = EnemyAt(d, 0.0f, 0.0f);
    See(d, enemy, true);
    Step(d, 30, OND_DT);
    EXPECT_EQ(d->m_shotsFired, 0u);
    // It still waits for the next shot time.
    EXPECT_GT(d->m_nextTimeToShoot, 0.0f);
}

} // namespace
} // namespace zel::ai::test
