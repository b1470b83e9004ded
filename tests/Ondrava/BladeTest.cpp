// The blade: halved damage for each further victim of a swing, one hit per stay in a
// body, nothing for a blade at rest, a wall's single mark, the 16-victim limit and the
// bloody skin.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/RenderEntity.h"
#include "game/entities/GameMaterial.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "physics/PhysicsActor.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkScene.h"
#include "Ondrava/HandWeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

const char* const BLADE_TEST_DEFS = R"(
Def.TestVictim = { class = "BaseEntity", damageable = true, health = 1000 }
Def.TestPlainBlade = { class = "MeleeWeaponBase", model = "models/weapons/rifle", damage = 40 }
)";

class BladeTest : public HandWeaponsTest {
protected:
    static void SetUpTestSuite()
    {
        HandWeaponsTest::SetUpTestSuite();
        ASSERT_TRUE(ScriptServer::Get()->RunString(BLADE_TEST_DEFS, "blade defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    MeleeWeaponBase* HeldBlade(const char* def = "Blade")
    {
        auto* b = SpawnAs<MeleeWeaponBase>(def, Vec3(0.0f, 1.0f, 0.0f));
        if (b)
            HandWeapon::AttachToOwner(b, npc);
        return b;
    }
    // A damageable body of a box at the point.
    BaseEntity* Victim(const Vec3& at, const Vec3& half)
    {
        BaseEntity* v = container->SpawnEntity("TestVictim", nullptr);
        v->SetPosition(at);
        Box(at, half, true, 0, v);
        return v;
    }
    // Moves the blade by the offset and runs one frame.
    static void Swing(MeleeWeaponBase* b, const Vec3& by)
    {
        b->SetPosition(b->GetPosition() + by);
        ++EntityContainer::s_updateStamp;
        Step(b, 1, OND_DT);
    }
};

TEST_F(BladeTest, EachFurtherVictimTakesHalf)
{
    MeleeWeaponBase* b = HeldBlade();
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(b->m_damage, 40.0f);
    b->StartAttack();
    const Vec3 c = b->GetBladeCentre() + Vec3(0.05f, 0.0f, 0.0f);
    BaseEntity* v[3];
    for (int i = 0; i < 3; ++i)
        v[i] = Victim(c + Vec3(0.0f, -0.3f + 0.3f * float(i), 0.0f), Vec3(0.02f, 0.02f, 0.02f));
    Swing(b, Vec3(0.05f, 0.0f, 0.0f));
    float taken[3];
    for (int i = 0; i < 3; ++i)
        taken[i] = 1000.0f - v[i]->m_health;
    std::sort(taken, taken + 3);
    EXPECT_FLOAT_EQ(taken[0], 10.0f);
    EXPECT_FLOAT_EQ(taken[1], 20.0f);
    EXPECT_FLOAT_EQ(taken[2], 40.0f);
    EXPECT_EQ(b->m_numHits, 3);
}

TEST_F(BladeTest, ABodyIsHitOncePerStayAndNotByAStillBlade)
{
    MeleeWeaponBase* b = HeldBlade();
    b->StartAttack();
    BaseEntity* v = Victim(b->GetBladeCentre() + Vec3(0.1f, 0.0f, 0.0f), Vec3(0.3f, 0.1f, 0.3f));
    for (int i = 0; i < 5; ++i)
        Swing(b, Vec3(0.02f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(v->m_health, 960.0f);
    // Out for one frame and back: another hit (half, the swing's second).
    Swing(b, Vec3(2.0f, 0.0f, 0.0f));
    Swing(b, Vec3(-2.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(v->m_health, 940.0f);
    // A blade that has not moved a centimetre since its last test hits nothing and does
    // not renew the overlap.
    const i32 last = b->m_lastFrameCollided;
    Swing(b, Vec3(2.0f, 0.0f, 0.0f));
    Swing(b, Vec3(-2.0f, 0.0f, 0.0f));
    const float health = v->m_health;
    b->m_prevHitPos = b->GetBladeCentre();
    for (int i = 0; i < 2; ++i)
        Swing(b, Vec3(0.0049f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(v->m_health, health);
    EXPECT_GE(b->m_lastFrameCollided, last);
    // After 3 s the swing counts no more.
    EntityContainer::s_time += 3.0f;
    Swing(b, Vec3(2.0f, 0.0f, 0.0f));
    Swing(b, Vec3(-2.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(v->m_health, health);
}

TEST_F(BladeTest, AWallAloneLeavesOneMarkAndNoDamage)
{
    MeleeWeaponBase* b = HeldBlade();
    b->StartAttack();
    BaseEntity* wall = container->SpawnEntity("TestVictim", nullptr);
    PhysicsActor* a = Box(b->GetBladeCentre(), Vec3(0.5f, 0.5f, 0.5f), false, 1, wall);
    a->userFlags |= PhysicsActor::USER_SCENE;
    for (int i = 0; i < 4; ++i)
        Swing(b, Vec3(0.02f, 0.0f, 0.0f));
    EXPECT_EQ(b->m_marks, 1u);
    EXPECT_EQ(b->m_numHits, 1);
    EXPECT_FLOAT_EQ(wall->m_health, 1000.0f);
}

TEST_F(BladeTest, SeventeenVictimsGiveSixteen)
{
    MeleeWeaponBase* b = HeldBlade();
    b->StartAttack();
    b->m_damage = 1000.0f;
    const Vec3 c = b->GetBladeCentre() + Vec3(0.05f, 0.0f, 0.0f);
    std::vector<BaseEntity*> v;
    for (int i = 0; i < 17; ++i)
        v.push_back(Victim(c + Vec3(0.0f, -0.48f + 0.06f * float(i), 0.0f), Vec3(0.02f, 0.02f, 0.02f)));
    Swing(b, Vec3(0.05f, 0.0f, 0.0f));
    int hit = 0;
    for (BaseEntity* e : v)
        hit += e->m_health < 1000.0f;
    EXPECT_EQ(hit, 16);
    EXPECT_EQ(b->m_numHits, 16);
}

TEST_F(BladeTest, TheBloodySkinOnceAndNeverWithoutOne)
{
    materials.indices["Flesh"] = materials.indices["Default"];
    MeleeWeaponBase* b = HeldBlade();
    EXPECT_GE(b->m_bloodSkinIdx, 0);
    MeleeWeaponBase* plain = HeldBlade("TestPlainBlade");
    EXPECT_EQ(plain->m_bloodSkinIdx, -1);
    // Lying blades offer themselves as the use target.
    HandWeapon::AttachToOwner(plain, nullptr);
    player.canPickUp = true;
    Step(plain, 1, OND_DT);
    EXPECT_EQ(player.useTarget, plain->GetId());
    EXPECT_EQ(player.prompts, 1);
}

// A hit on wood leaves the skin; the first flesh hit turns it bloody, and later flesh hits
// do not set it again.
TEST_F(BladeTest, AFleshHitTurnsTheBladeBloodyOnce)
{
    GameMaterial flesh, wood;
    flesh.name = "Flesh";
    wood.name = "wood";
    sdk::MaterialDesc desc;
    sdk::Material* fleshMaterial = scene->CreateMaterial(desc);
    sdk::Material* woodMaterial = scene->CreateMaterial(desc);
    fleshMaterial->userData = &flesh;
    woodMaterial->userData = &wood;
    const auto victimOf = [&](sdk::Material* m, const Vec3& at) {
        BaseEntity* v = container->SpawnEntity("TestVictim", nullptr);
        v->SetPosition(at);
        PhysicsActor* a = Box(at, Vec3(0.05f, 0.05f, 0.05f), true, 0, v);
        a->actor->GetShapes()[0]->SetMaterial(m->GetIndex());
        return v;
    };
    MeleeWeaponBase* b = HeldBlade();
    ASSERT_NE(b->m_renderEntity, nullptr);
    const i32 bloody = b->m_bloodSkinIdx;
    ASSERT_GE(bloody, 0);
    const i32 before = b->m_renderEntity->GetRequestedSkin();
    b->StartAttack();

    BaseEntity* plank = victimOf(woodMaterial, b->GetBladeCentre() + Vec3(0.05f, 0.0f, 0.0f));
    Swing(b, Vec3(0.05f, 0.0f, 0.0f));
    ASSERT_LT(plank->m_health, 1000.0f) << "the plank was hit";
    EXPECT_EQ(b->m_bloodSkinIdx, bloody);
    EXPECT_EQ(b->m_renderEntity->GetRequestedSkin(), before);

    Swing(b, Vec3(2.0f, 0.0f, 0.0f));
    BaseEntity* body = victimOf(fleshMaterial, b->GetBladeCentre() + Vec3(0.05f, 0.0f, 0.0f));
    Swing(b, Vec3(0.05f, 0.0f, 0.0f));
    ASSERT_LT(body->m_health, 1000.0f) << "the body was hit";
    EXPECT_EQ(b->m_renderEntity->GetRequestedSkin(), bloody);
    EXPECT_EQ(b->m_bloodSkinIdx, -1);

    // Cleaned by hand, the blade keeps its skin through another flesh hit.
    b->m_renderEntity->SetSkin(0);
    const float health = body->m_health;
    Swing(b, Vec3(2.0f, 0.0f, 0.0f));
    Swing(b, Vec3(-2.0f, 0.0f, 0.0f));
    EXPECT_LT(body->m_health, health);
    EXPECT_EQ(b->m_renderEntity->GetRequestedSkin(), 0);
}

} // namespace
} // namespace zel::ai::test
