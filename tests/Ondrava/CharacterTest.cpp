// The base character on a Bullet floor: gravity and landing, contact records, pushing
// crates, the eye point, the view cone, hit box damage scale and the "Die" action.
#include <cmath>

#include "game/Ondrava/BaseCharacter.h"
#include "game/Ondrava/Hull.h"
#include "game/entities/DamageInfo.h"
#include "engine/Scene.h"
#include "game/entities/Members.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsController.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {
namespace {

class CharacterTest : public OndravaTest {
protected:
    BaseCharacter* SpawnCharacter(const Vec3& at)
    {
        BaseEntity* e = container->SpawnEntity("TestCharacter", nullptr);
        BaseCharacter* c = BaseCharacter::Cast(e);
        if (!c)
            return nullptr;
        c->SetPositionDirection(at, Vec3(0.0f, 0.0f, -1.0f));
        c->CreatePhysics();
        return c;
    }
    // Moves the character by a step each frame, physics stepping between.
    void Walk(BaseCharacter* c, const Vec3& step, int frames)
    {
        for (int i = 0; i < frames; ++i) {
            EntityContainer::s_time += OND_DT;
            c->Move(step, OND_DT);
            PhysicsWorld::Update(OND_DT);
        }
    }
};

TEST_F(CharacterTest, HullTableAndEyeOffsetWithoutDefinitionKey)
{
    EXPECT_FLOAT_EQ(Hull::Get(HUMAN_HULL).GetHeight(), 1.5f);
    EXPECT_FLOAT_EQ(Hull::Get(SMALL_HULL).GetHeight(), 0.8f);
    EXPECT_FLOAT_EQ(Hull::Get(SMALL_HULL).radius, 0.45f);
    EXPECT_FLOAT_EQ(Hull::Get(LARGE_HULL).GetHeight(), 1.9f);
    LogCapture log;
    BaseCharacter* c = SpawnCharacter(Vec3(0.0f, 1.0f, 0.0f));
    ASSERT_NE(c, nullptr);
    // A plain character's hull 4 walks as a human, with a WARNING.
    EXPECT_EQ(c->m_hullType, HUMAN_HULL);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "hull 4 is not in the hull table"));
    EXPECT_FLOAT_EQ(c->m_eyeOffset, 1.5f);
    EXPECT_EQ(c->m_eyeBone, -1);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Eye bone name not specified for \"TestCharacter\""));
    EXPECT_NEAR((c->GetEyePos() - c->GetPosition()).y, 1.5f, 1e-5f);
    EXPECT_NEAR(c->m_compensationalTranslationDown.y, -0.75f - 0.15f, 1e-5f);
}

TEST_F(CharacterTest, FallsAndLandingZeroesTheVerticalSpeed)
{
    Floor();
    BaseCharacter* c = SpawnCharacter(Vec3(0.0f, 2.0f, 0.0f));
    ASSERT_NE(c->GetController(), nullptr);
    Walk(c, Vec3(), 1);
    EXPECT_LT(c->m_verticalSpeed, 0.0f);
    EXPECT_FALSE(c->m_bIsStandingOnCollision);
    for (int i = 0; i < 180 && !c->m_bIsStandingOnCollision; ++i)
        Walk(c, Vec3(), 1);
    ASSERT_TRUE(c->m_bIsStandingOnCollision);
    EXPECT_EQ(c->m_verticalSpeed, 0.0f);
    c->SyncFromActor(nullptr);
    // The feet stand on the floor (the controller rides its skin above it).
    EXPECT_NEAR(c->GetPosition().y, 0.0f, 0.2f);
}

// The scene culls by the item's box: after a walk it must hold the character where it
// stands, not where the walk began.
TEST_F(CharacterTest, TheSceneItemFollowsTheWalk)
{
    ASSERT_NE(Scene::Create(), nullptr);
    Floor();
    BaseCharacter* c = SpawnCharacter(Vec3(0.0f, 1.0f, 0.0f));
    ASSERT_NE(c, nullptr);
    if (c->m_sceneItem < 0)
        c->RegisterSceneItem();
    ASSERT_GE(c->m_sceneItem, 0);
    Walk(c, Vec3(0.1f, 0.0f, 0.0f), 100);
    c->SyncFromActor(nullptr);
    const Vec3 at = c->GetPosition();
    ASSERT_GT(at.x, 5.0f) << "the walk went nowhere";
    const Aabb& box = Scene::Get()->GetItem(c->m_sceneItem).bounds;
    EXPECT_LE(box.min.x, at.x);
    EXPECT_GE(box.max.x, at.x);
    c->Remove();
    Scene::Destroy();
}

TEST_F(CharacterTest, ZeroTimeStepMovesNothing)
{
    Floor();
    BaseCharacter* c = SpawnCharacter(Vec3(0.0f, 2.0f, 0.0f));
    const Vec3 before = c->GetController()->GetPosition();
    c->Move(Vec3(1.0f, 0.0f, 0.0f), 0.0f);
    c->Move(Vec3(1.0f, 0.0f, 0.0f), -1.0f);
    EXPECT_EQ(c->m_verticalSpeed, 0.0f);
    EXPECT_FLOAT_EQ((c->GetController()->GetPosition() - before).Length(), 0.0f);
    // Collision off: nothing at all.
    c->m_collisionEnabled = false;
    c->Move(Vec3(1.0f, 0.0f, 0.0f), OND_DT);
    EXPECT_FLOAT_EQ((c->GetController()->GetPosition() - before).Length(), 0.0f);
}

TEST_F(CharacterTest, ContactRecordsKeepOnePerActorAndAtMostEight)
{
    BaseCharacter* c = SpawnCharacter(Vec3(0.0f, 1.0f, 0.0f));
    std::vector<PhysicsActor*> crates;
    for (int i = 0; i < 10; ++i)
        crates.push_back(Box(Vec3(float(i) * 3.0f, 5.0f, 10.0f), Vec3(0.5f, 0.5f, 0.5f), true));
    PhysicsActor* still = Box(Vec3(0.0f, 5.0f, -10.0f), Vec3(0.5f, 0.5f, 0.5f), false);
    ControllerShapeContact hit;
    hit.controller = c->GetController();
    hit.normal = Vec3(-1.0f, 0.0f, 0.0f);
    hit.direction = Vec3(1.0f, 0.0f, 0.0f);
    hit.length = 0.1f;
    // The same crate twice: one record.
    hit.actor = crates[0];
    c->OnControllerContact(hit);
    c->OnControllerContact(hit);
    EXPECT_EQ(c->GetContactCount(), 1u);
    // A static body, a move along the surface and a move too short are not recorded.
    hit.actor = still;
    c->OnControllerContact(hit);
    hit.actor = crates[1];
    hit.direction = Vec3(0.0f, 0.0f, 1.0f);
    c->OnControllerContact(hit);
    hit.direction = Vec3(1.0f, 0.0f, 0.0f);
    hit.length = 0.0005f;
    c->OnControllerContact(hit);
    hit.length = 0.1f;
    hit.normal = Vec3(NAN, 0.0f, 0.0f);
    c->OnControllerContact(hit);
    hit.normal = Vec3(-1.0f, 0.0f, 0.0f);
    EXPECT_EQ(c->GetContactCount(), 1u);
    for (int i = 1; i < 10; ++i) {
        hit.actor = crates[size_t(i)];
        c->OnControllerContact(hit);
    }
    ASSERT_EQ(c->GetContactCount(), 8u);
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(c->GetContactActor(i), crates[i]);
}

TEST_F(CharacterTest, WalkingIntoACratePushesItLevelAndAStaticBoxNot)
{
    Floor();
    BaseCharacter* c = SpawnCharacter(Vec3(0.0f, 0.2f, 0.0f));
    Walk(c, Vec3(), 30);
    ASSERT_TRUE(c->m_bIsStandingOnCollision);
    PhysicsActor* crate = Box(Vec3(1.5f, 0.5f, 0.0f), Vec3(0.5f, 0.5f, 0.5f), true);
    PhysicsActor* wall = Box(Vec3(-1.5f, 0.5f, 0.0f), Vec3(0.5f, 0.5f, 0.5f), false);
    Walk(c, Vec3(), 30);
    bool touched = false;
    for (int i = 0; i < 40; ++i) {
        Walk(c, Vec3(0.05f, 0.0f, 0.0f), 1);
        for (u32 k = 0; k < c->GetContactCount(); ++k)
            touched = touched || c->GetContactActor(k) == crate;
    }
    EXPECT_TRUE(touched);
    const Vec3 v = crate->GetLinearVelocity();
    EXPECT_GT(crate->GetMassGlobalPosition().x, 1.55f);
    // Pushed level at its centre of mass: it slides, it does not jump or tip.
    EXPECT_NEAR(v.y, 0.0f, 0.3f);
    EXPECT_LT(crate->GetAngularVelocity().Length(), 1.0f);
    // Back into the static box: never recorded, never moved.
    for (int i = 0; i < 80; ++i) {
        Walk(c, Vec3(-0.05f, 0.0f, 0.0f), 1);
        for (u32 k = 0; k < c->GetContactCount(); ++k)
            EXPECT_NE(c->GetContactActor(k), wall);
    }
}

// The controller's body weighs 50 whatever the physics layer gave it, and one frame's push
// into a crate is s * 0.1 * 50 / frame time along the contact normal: the crate's speed
// jumps by that impulse over its own mass before the world steps.
TEST_F(CharacterTest, ThePushOnACrateIsTheStepTimesATenthOfFiftyPerFrame)
{
    Floor();
    BaseCharacter* c = SpawnCharacter(Vec3(0.0f, 0.2f, 0.0f));
    ASSERT_NE(c->GetController(), nullptr);
    PhysicsActor* own = c->GetController()->GetActor();
    ASSERT_TRUE(own->IsKinematic());
    EXPECT_FLOAT_EQ(own->GetMass(), CHARACTER_CONTROLLER_MASS);
    EXPECT_FLOAT_EQ(CHARACTER_CONTROLLER_MASS, 50.0f);
    Walk(c, Vec3(), 30);
    PhysicsActor* crate = Box(Vec3(1.5f, 0.5f, 0.0f), Vec3(0.5f, 0.5f, 0.5f), true);
    Walk(c, Vec3(), 30);
    const float crateMass = crate->GetMass();
    ASSERT_GT(crateMass, 0.0f);
    ASSERT_LT(crateMass, 1e6f);
    const Vec3 step(0.02f, 0.0f, 0.0f);
    bool pushed = false;
    for (int i = 0; i < 200 && !pushed; ++i) {
        EntityContainer::s_time += OND_DT;
        const Vec3 before = crate->GetLinearVelocity();
        c->Move(step, OND_DT);
        for (u32 k = 0; k < c->GetContactCount() && !pushed; ++k) {
            if (c->GetContactActor(k) != crate)
                continue;
            const Vec3 n = c->m_contactNormals[k];
            if (n.y > 0.8f)
                continue;
            pushed = true;
            // Only the level step counts: the gravity term of a standing character is
            // a few micrometres down, against a wall normal it gives nothing.
            const float k0 = n.x * step.x * 0.1f * 50.0f / OND_DT;
            const Vec3 dv = crate->GetLinearVelocity() - before;
            EXPECT_NEAR(dv.x * crateMass, n.x * k0, 0.02f * std::fabs(n.x * k0));
            EXPECT_NEAR(dv.y, 0.0f, 1e-4f);
            // Head on: 0.02 m * 5 / (1/60 s) = 6 N s.
            EXPECT_NEAR(dv.x * crateMass, 6.0f, 0.15f);
        }
        PhysicsWorld::Update(OND_DT);
    }
    EXPECT_TRUE(pushed) << "the character never touched the crate";
}

TEST_F(CharacterTest, ViewConeIsStrictlyTheFrontHalf)
{
    BaseCharacter* c = SpawnCharacter(Vec3(0.0f, 0.0f, 0.0f));
    BaseCharacter* other = SpawnCharacter(Vec3(0.0f, 0.0f, -5.0f));
    EXPECT_NEAR(c->m_halfAngleCos, 0.0f, 1e-7f);
    EXPECT_TRUE(c->IsInViewCone(other));
    other->SetPosition(Vec3(5.0f, 0.0f, 0.0f)); // exactly beside
    EXPECT_FALSE(c->IsInViewCone(other));
    other->SetPosition(Vec3(5.0f, 0.0f, -0.01f));
    EXPECT_TRUE(c->IsInViewCone(other));
    other->SetPosition(Vec3(0.0f, 0.0f, 5.0f));
    EXPECT_FALSE(c->IsInViewCone(other));
    EXPECT_FALSE(c->IsInViewCone(nullptr));
}

TEST_F(CharacterTest, HitBoxScaleDoublesUnlessIgnored)
{
    BaseCharacter* c = SpawnCharacter(Vec3(0.0f, 0.0f, 0.0f));
    PhysicsActor* box = Box(Vec3(0.0f, 1.0f, 0.0f), Vec3(0.2f, 0.2f, 0.2f), true);
    PhysicsActor* elsewhere = Box(Vec3(0.0f, 5.0f, 0.0f), Vec3(0.2f, 0.2f, 0.2f), true);
    c->m_hitBoxes[0].actor = box;
    c->m_hitBoxes[0].hitBox = 3;
    c->m_hitBoxes[0].damageScale = 2.0f;
    c->m_hitBoxCount = 1;
    struct Case {
        PhysicsActor* actor;
        u32 type;
        float expected;
    } cases[] = {
        {box, DMG_BULLET, 20.0f},
        {box, DMG_BULLET | DMG_IGNORE_DAMAGE_SCALE, 10.0f},
        {elsewhere, DMG_BULLET, 10.0f},
        {nullptr, DMG_BULLET, 10.0f},
    };
    for (const Case& k : cases) {
        DamageInfo d;
        d.Init(nullptr, nullptr, 10.0f, k.type);
        d.actor = k.actor;
        c->ApplyHitBoxScale(d);
        EXPECT_FLOAT_EQ(d.value, k.expected) << k.type;
    }
    // The records are the fixture's actors: hand them back before the character goes.
    c->m_hitBoxCount = 0;
    c->m_hitBoxes[0] = BaseCharacter::HitBoxRecord();
}

class KillRecorder : public BaseCharacter {
public:
    void Killed(const DamageInfo& d) override
    {
        ++kills;
        last = d;
        BaseCharacter::Killed(d);
    }
    int kills = 0;
    DamageInfo last;
};

TEST_F(CharacterTest, DieKillsWithOneHundredGenericDamageAlongItsBack)
{
    auto* c = new KillRecorder;
    c->SetPositionDirection(Vec3(1.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f));
    const MemberInfo* die = FindMember(c->GetMembers(), "Die", MEMBER_ACTION);
    ASSERT_NE(die, nullptr);
    ActionCall call;
    die->action(c, &call);
    EXPECT_EQ(c->kills, 1);
    EXPECT_FLOAT_EQ(c->last.value, 100.0f);
    EXPECT_EQ(c->last.type, u32(DMG_GENERIC));
    EXPECT_EQ(c->last.attacker, nullptr);
    EXPECT_NEAR((c->last.direction - Vec3(-1.0f, 0.0f, 0.0f)).Length(), 0.0f, 1e-5f);
    // A removed character is not killed again.
    c->m_flags |= ENTITY_REMOVED;
    die->action(c, &call);
    EXPECT_EQ(c->kills, 1);
    delete c;
}

} // namespace
} // namespace zel::ai::test
