// The gun base, time-stepped with a gun whose shot only counts: cadence, magazine and
// recharge, launch delay, definition clamps, the muzzle joints and the firing effect, the
// special trigger, the random spread, the muzzle light and the snapshot record's bits.
#include <cmath>

#include "engine/Scene.h"
#include "game/entities/EffectEntity.h"
#include "game/weapons/Gun.h"
#include "game/weapons/HitscanGuns.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "net/BitStream.h"
#include "net/NetDeltaContext.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// A gun whose shot counts, remembering the joint each shot left from.
class CountingGun : public Gun {
public:
    void Fire() override
    {
        ++shots;
        joints.push_back(m_currentFireJoint);
        times.push_back(EntityContainer::s_time);
    }
    int shots = 0;
    std::vector<u32> joints;
    std::vector<float> times;
};

class GunTest : public WeaponsTest {
protected:
    // A counting gun spawned from a definition made of the given keys.
    CountingGun* Make(const std::string& keys, const char* model = "models/weapons/machinegun")
    {
        // Definitions stay loaded across tests: every one gets a name of its own.
        static int defCount = 0;
        const std::string name = "TestGun" + std::to_string(++defCount);
        EXPECT_TRUE(ScriptServer::Get()->RunString(
            ("Def." + name + " = { class = 'Gun', model = '" + model + "', " + keys + " }").c_str(), "def"));
        EntityDefs::Get()->LoadDefsTable();
        const EntityDef* def = EntityDefs::Get()->FindDef(name.c_str());
        EXPECT_NE(def, nullptr);
        auto* g = new CountingGun();
        EXPECT_NE(container->AddEntity(g), ENTITY_ID_NONE);
        g->SetDef(def);
        g->Spawn(def->table);
        return g;
    }
    // Frames of dt with the trigger as given; the shots fired in them.
    static int Run(CountingGun* g, int frames, float dt)
    {
        const int before = g->shots;
        for (int i = 0; i < frames; ++i)
            Tick(g, dt);
        return g->shots - before;
    }
};

TEST_F(GunTest, CadenceFollowsTheFiringRateAtMostOneShotAFrame)
{
    struct Case {
        const char* keys;
        float dt;
        int frames;
        int shots;
    };
    const Case cases[] = {
        {"", 0.125f, 16, 4},                      // 120 a minute: every 0.5 s, the first at once
        {"firing_rate = 1200", 0.05f, 20, 10},    // clamped to 600: every 0.1 s
        {"firing_rate = 1200", 0.25f, 8, 8},      // long frames: still one a frame
        {"firing_rate = 0", 1.0f, 3, 1},          // clamped to 1 a minute
    };
    for (const Case& c : cases) {
        CountingGun* g = Make(c.keys);
        g->SetTrigger(true);
        EXPECT_EQ(Run(g, c.frames, c.dt), c.shots) << c.keys << " dt " << c.dt;
    }
    CountingGun* g = Make("");
    Run(g, 3, 0.125f);
    EXPECT_EQ(g->shots, 0) << "no trigger, no shot";
}

TEST_F(GunTest, AnEmptyMagazineRechargesForItsTimeThenAHeldTriggerFiresOn)
{
    CountingGun* g = Make("firing_rate = 600, charge_size = 10, recharge_time = 3");
    g->SetTrigger(true);
    const float dt = 0.05f;
    while (g->shots < 10)
        Tick(g, dt);
    const float emptied = EntityContainer::s_time;
    EXPECT_TRUE(g->m_recharging);
    while (g->m_recharging && EntityContainer::s_time < emptied + 10.0f) {
        EXPECT_FALSE(g->CanFire());
        EXPECT_EQ(g->shots, 10);
        Tick(g, dt);
    }
    // Refilled in the frame whose recharge timer passed 3 s; the held trigger fires in the
    // next one.
    EXPECT_TRUE(g->CanFire());
    EXPECT_GT(EntityContainer::s_time - emptied, 3.0f - 1e-3f);
    EXPECT_LT(EntityContainer::s_time - emptied, 3.0f + dt + 1e-3f);
    Tick(g, dt);
    ASSERT_EQ(g->shots, 11);
    EXPECT_EQ(g->m_shellsInCharge, 9);
}

TEST_F(GunTest, APressWhileRechargingStaysReleasedAfterTheRefill)
{
    CountingGun* g = Make("firing_rate = 600, charge_size = 2, recharge_time = 1");
    g->SetTrigger(true);
    while (g->shots < 2)
        Tick(g, 0.05f);
    g->SetTrigger(false);
    g->SetTrigger(true);
    EXPECT_FALSE(g->m_trigger);
    Run(g, 40, 0.05f);
    EXPECT_FALSE(g->m_recharging);
    EXPECT_EQ(g->shots, 2);
    EXPECT_TRUE(g->CanFire());
}

TEST_F(GunTest, LaunchDelayIsClampedAndAPendingShotFiresAfterRelease)
{
    EXPECT_NEAR(Make("launch_delay = 2")->m_launchDelay, 0.49f, 1e-6f);
    EXPECT_NEAR(Make("launch_delay = 2, firing_rate = 60")->m_launchDelay, 0.5f, 1e-6f);
    CountingGun* g = Make("launch_delay = 0.3");
    g->SetTrigger(true);
    Tick(g, 0.1f);
    EXPECT_EQ(g->shots, 0);
    EXPECT_TRUE(g->m_launchPending);
    g->SetTrigger(false);
    Run(g, 2, 0.1f);
    EXPECT_EQ(g->shots, 0);
    Run(g, 2, 0.1f);
    EXPECT_EQ(g->shots, 1);
    EXPECT_FALSE(g->m_launchPending);
}

TEST_F(GunTest, DefinitionClamps)
{
    struct Case {
        const char* keys;
        float range;
        i32 charge;
        const char* warning;
    };
    const Case cases[] = {
        {"", 300.0f, 1000, nullptr},
        {"firing_range = 1000", 300.0f, 1000, nullptr},
        {"firing_range = -4", 0.0f, 1000, nullptr},
        {"charge_size = 3000", 300.0f, 2047, "'charge_size' exceeded!!! Max = 2047, but got = 3000"},
        {"charge_size = -5", 300.0f, 0, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        CountingGun* g = Make(c.keys);
        EXPECT_FLOAT_EQ(g->m_firingRange, c.range) << c.keys;
        EXPECT_EQ(g->m_chargeSize, c.charge) << c.keys;
        EXPECT_EQ(g->m_shellsInCharge, std::max(c.charge, 0)) << c.keys;
        if (c.warning)
            EXPECT_TRUE(log.Contains(LOG_WARNING, c.warning)) << c.keys;
    }
    // An empty magazine never fires.
    CountingGun* empty = Make("charge_size = -5");
    empty->SetTrigger(true);
    EXPECT_EQ(Run(empty, 5, 0.5f), 0);
    // Degrees become radians.
    CountingGun* g = Make("max_rot = 90, turning_speed = 180, shot_dispersion = 45");
    EXPECT_NEAR(g->m_maxRotation, 1.5707964f, 1e-4f);
    EXPECT_NEAR(g->m_turningSpeed, 3.1415927f, 1e-4f);
    EXPECT_NEAR(g->m_shotDispersion, 0.7853982f, 1e-4f);
}

TEST_F(GunTest, MissingModelOrJointsLogAndTheGunNeverFires)
{
    LogCapture log;
    CountingGun* noJoints = Make("", "models/props/crate");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't find fire joints ('Fire_01'), gun can't fire"));
    noJoints->SetTrigger(true);
    EXPECT_EQ(Run(noJoints, 4, 0.5f), 0);
    EXPECT_EQ(noJoints->m_shellsInCharge, 1000);
    EXPECT_EQ(noJoints->GetMuzzlePosition().LengthSquared(), 0.0f);
}

TEST_F(GunTest, FourJointsFireInTurnAndTheEffectFollows)
{
    CountingGun* g = Make("firing_rate = 600, firing_effect = 'particles/fx/muzzle_flash.fx'", "models/weapons/cannon");
    ASSERT_EQ(g->m_fireJointCount, 4u);
    auto* fx = static_cast<EffectEntity*>(g->m_firingEffect.GetEntity());
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->GetParent(), g);
    EXPECT_EQ(fx->m_parentBone, g->FindBone("Fire_01"));
    g->SetTrigger(true);
    const char* names[] = {"Fire_01", "Fire_02", "Fire_03", "Fire_04", "Fire_01"};
    for (int i = 0; i < 5; ++i) {
        while (g->shots < i + 1)
            Tick(g, 0.05f);
        EXPECT_EQ(int(g->m_fireJoints[g->joints[size_t(i)]]), g->FindBone(names[i])) << i;
        EXPECT_EQ(fx->m_parentBone, g->FindBone(names[i])) << i;
        EXPECT_EQ(fx->GetParent(), g);
        EXPECT_NEAR((fx->GetPosition() - g->GetBoneMatrix(g->FindBone(names[i])).GetTranslation()).Length(), 0.0f,
                    1e-5f)
            << "the flash stands at the joint that fired, " << i;
    }
    // Still bound to that joint: it follows the gun.
    g->SetPosition(g->GetPosition() + Vec3(5.0f, 0.0f, 2.0f));
    EXPECT_NEAR((fx->GetPosition() - g->GetBoneMatrix(g->FindBone("Fire_01")).GetTranslation()).Length(), 0.0f, 1e-5f);
    // The muzzle is the current joint's bone.
    EXPECT_EQ(g->GetMuzzlePosition(), g->GetBoneMatrix(g->FindBone("Fire_01")).GetTranslation());
}

TEST_F(GunTest, SpecialTriggerAnswersAndKeepsItsRecharge)
{
    CountingGun* plain = Make("");
    EXPECT_FALSE(plain->SetSpecialTrigger(true));
    CountingGun* g = Make("have_special_fire = true, special_recharge_time = 4");
    EXPECT_TRUE(g->IsSpecialReady());
    EXPECT_TRUE(g->SetSpecialTrigger(true));
    EXPECT_FLOAT_EQ(g->m_specialRechargeLeft, 4.0f);
    g->m_specialRechargeLeft = 2.0f;
    EXPECT_TRUE(g->SetSpecialTrigger(true));
    EXPECT_FLOAT_EQ(g->m_specialRechargeLeft, 2.0f) << "a running special is not restarted";
    // The base special logs, ends the mode; the recharge then runs down.
    LogCapture log;
    Tick(g, 0.5f);
    EXPECT_FALSE(g->m_specialActive);
    EXPECT_TRUE(log.Contains(LOG_INFO, "DEBUG: Special abilities are not set for standard 'Gun'"));
    Tick(g, 0.5f);
    EXPECT_FLOAT_EQ(g->m_specialRechargeLeft, 1.5f);
    EXPECT_FALSE(g->IsSpecialReady());
}

// The shot sounds, blast wave and impact kind are read once for each definition: an
// empty or missing key is nothing, and a gun given another definition reads it anew.
TEST_F(GunTest, DefinitionTextsAreReadAgainForAnotherDefinition)
{
    CountingGun* g = Make("shot_once_sound = 'once', shot_once_sound_stereo = 'once_st', impact_type = 'bullet', "
                          "blastwave = ''");
    CountingGun* other = Make("shot_loop_sound = 'loop', blastwave = 'BlastWave_Shell'");
    EXPECT_STREQ(g->GetDefText(Gun::TEXT_ONCE_SOUND), "once");
    EXPECT_STREQ(g->GetDefText(Gun::TEXT_ONCE_SOUND_STEREO), "once_st");
    EXPECT_STREQ(g->GetDefText(Gun::TEXT_IMPACT_TYPE), "bullet");
    EXPECT_EQ(g->GetDefText(Gun::TEXT_BLASTWAVE), nullptr);
    EXPECT_EQ(g->GetDefText(Gun::TEXT_LOOP_SOUND), nullptr);
    g->SetDef(other->GetDef());
    EXPECT_EQ(g->GetDefText(Gun::TEXT_ONCE_SOUND), nullptr);
    EXPECT_STREQ(g->GetDefText(Gun::TEXT_LOOP_SOUND), "loop");
    EXPECT_STREQ(g->GetDefText(Gun::TEXT_BLASTWAVE), "BlastWave_Shell");
}

TEST_F(GunTest, DamageGoesToTheParentUnchanged)
{
    CountingGun* g = Make("");
    Target* vehicle = AddTarget(Vec3(0.0f, 0.0f, 0.0f));
    DamageInfo info;
    info.Init(nullptr, nullptr, 12.0f, DMG_BULLET);
    g->TakeDamage(info);
    EXPECT_TRUE(vehicle->damage.empty());
    vehicle->AddChild(g);
    g->TakeDamage(info);
    ASSERT_EQ(vehicle->damage.size(), 1u);
    EXPECT_FLOAT_EQ(vehicle->damage[0], 12.0f);
    EXPECT_EQ(g->GetOwner(), vehicle);
}

TEST(WeaponSpread, RandomConeDirStaysInItsCone)
{
    const Vec3 dirs[] = {Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(0, -1, 0), Vec3(1, 0, 0),
                         Vec3(0.6f, 0.0f, 0.8f), Vec3(0.0f, 0.0f, 1.0f)};
    for (const Vec3& d : dirs) {
        for (float angle : {0.0f, 0.05f, 0.5f, 1.4f}) {
            for (int i = 0; i < 500; ++i) {
                const Vec3 r = RandomConeDir(d, angle);
                ASSERT_NEAR(r.Length(), 1.0f, 1e-4f);
                // Spread across d is at most sin(angle): the angle to d at most atan(sin).
                ASSERT_GE(r.Dot(d), std::cos(std::atan(std::sin(angle))) - 1e-4f) << angle;
            }
        }
        Vec3 a, b;
        PerpendicularAxes(d, a, b);
        EXPECT_NEAR(a.Dot(d), 0.0f, 1e-4f);
        EXPECT_NEAR(b.Dot(d), 0.0f, 1e-4f);
        EXPECT_NEAR(a.Dot(b), 0.0f, 1e-4f);
    }
    EXPECT_TRUE(std::isfinite(RandomConeDir(Vec3(0, 0, 0), 0.3f).x));
}

TEST_F(GunTest, MuzzleLightOnlyWhileFiringAndOnlyWhenSwitchedOn)
{
    ASSERT_NE(Scene::Create(), nullptr);
    EntityContainer::s_time = 1.0f;
    MuzzleLight light;
    cl_muzzleFlash.SetInt(0);
    ShowMuzzleLight(light, Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(light.light, MUZZLE_NO_LIGHT);
    cl_muzzleFlash.SetInt(1);
    ShowMuzzleLight(light, Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_NE(light.light, MUZZLE_NO_LIGHT);
    EXPECT_GT(light.nextFlash, 1.05f - 1e-4f);
    EXPECT_LT(light.nextFlash, 1.1f + 1e-4f);
    EnableMuzzleLight(light, false);
    EXPECT_EQ(light.light, MUZZLE_NO_LIGHT);

    // The machine gun lights up while it fires and puts the light out when it stops.
    const EntityDef* def = EntityDefs::Get()->FindDef("MachineGun_Roof");
    ASSERT_NE(def, nullptr);
    auto* mg = static_cast<MachineGun*>(Spawn("MachineGun_Roof"));
    ASSERT_NE(mg, nullptr);
    Tick(mg, 0.05f);
    EXPECT_EQ(mg->m_muzzleLight.light, MUZZLE_NO_LIGHT);
    mg->SetTrigger(true);
    Tick(mg, 0.05f);
    EXPECT_NE(mg->m_muzzleLight.light, MUZZLE_NO_LIGHT);
    mg->SetTrigger(false);
    Tick(mg, 0.05f);
    EXPECT_EQ(mg->m_muzzleLight.light, MUZZLE_NO_LIGHT);
    cl_muzzleFlash.SetInt(0);
    Scene::Destroy();
}

// The gun's snapshot record, sent whole (no baseline), bit by bit: a leading bit that says
// no actor state follows (a reader that holds no gun for the record steps over that state
// by it), the trigger, 11 bits of shells in charge, the recharging bit and the recharge
// progress as a u16 of 65535ths. Nothing else travels.
TEST_F(GunTest, TheSnapshotRecordsBitsAreFixed)
{
    CountingGun* g = Make("charge_size = 40, recharge_time = 2");
    ASSERT_NE(g, nullptr);
    ASSERT_FALSE(g->m_ownPhysics && g->m_actor) << "a mounted gun moves with its vehicle";
    g->m_trigger = true;
    g->m_shellsInCharge = 37;
    g->m_recharging = 1;
    g->m_rechargeTimer = 0.5f; // a quarter of the recharge time
    BitStream out;
    BitStream next;
    NetDeltaContext ctx;
    ctx.deltaOut = &out;
    ctx.newBaseline = &next;
    g->WriteSnapshot(ctx);
    ASSERT_EQ(out.GetBitsUsed(), 1 + 1 + 11 + 1 + 16);

    bool ownActor = true, trigger = false, recharging = false;
    u32 shells = 0;
    u16 progress = 0;
    ASSERT_TRUE(out.ReadBit(ownActor));
    ASSERT_TRUE(out.ReadBit(trigger));
    ASSERT_TRUE(out.ReadBits(&shells, 11));
    ASSERT_TRUE(out.ReadBit(recharging));
    ASSERT_TRUE(out.ReadBits(&progress, 16));
    EXPECT_FALSE(ownActor);
    EXPECT_TRUE(trigger);
    EXPECT_EQ(shells, 37u);
    EXPECT_TRUE(recharging);
    EXPECT_EQ(progress, u16(0.25f * 65535.0f + 0.5f));
    EXPECT_EQ(out.GetBitsLeft(), 0);
}

} // namespace
} // namespace zel::ai::test
