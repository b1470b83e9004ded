// The hand firearms' base: definition keys and their clamps, the fire cycle at a fixed
// rate, ammunition and reload, the aim test, impacts and the muzzle light.
#include <cmath>
#include <string>

#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "game/Ondrava/AISoundPool.h"
#include "kernel/Log.h"
#include "Ondrava/HandWeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Defines a new weapon definition (each name once: loaded definitions stay) and answers its
// name.
std::string DefineWeapon(const char* prefix, const std::string& keys)
{
    // One counter serves all prefixes, so a loop that passes the same prefix again still gets a
    // new name.
    static int serial = 0;
    const std::string name = std::string(prefix) + std::to_string(++serial);
    // The keys are pasted into the Lua table as they are, so callers pass a comma-separated list
    // in Lua syntax.
    const std::string lua = "Def." + name + " = { class = \"CountingWeapon\", model = \"models/weapons/rifle\", " +
                            keys + " }";
    EXPECT_TRUE(ScriptServer::Get()->RunString(lua.c_str(), "weapon def"));
    EntityDefs::Get()->LoadDefsTable();
    return name;
}

TEST_F(HandWeaponsTest, FireRateGivesOneShotPerPeriodAndAtMostOnePerFrame)
{
    struct Case {
        const char* rate;
        int expected; // shots in one second at 10 frames a second
    } cases[] = {{"600", 10}, {"1200", 10}, {"300", 5}};
    // Ten steps of 0.1 s: at 600 a minute the period is 0.1 s and each step fires. At 1200 it is
    // 0.05 s, but a step fires once at most, so 10 and not 20. At 300 it is 0.2 s and every second
    // step fires.
    for (const Case& c : cases) {
        // The clip is far larger than the shots expected, so ammunition cannot limit the count.
        const std::string defTestRate = DefineWeapon("TestRate", std::string("fire_rate = ") + c.rate + ", clip_size = 100, max_ammo = 100");
        auto* w = Held<CountingWeapon>(defTestRate.c_str(), false);
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->m_timeBetweenShots, 60.0f / std::stof(c.rate));
        ASSERT_TRUE(w->SetTrigger(true));
        Step(w, 10, 0.1f);
        EXPECT_EQ(w->shots, c.expected) << "fire_rate " << c.rate;
        EXPECT_EQ(w->m_shotsFired, c.expected);
        // Released: the burst ends and the next shot is ready at once.
        w->SetTrigger(false);
        Step(w, 1, 0.1f);
        EXPECT_EQ(w->m_shotsFired, 0);
        // A time equal to the whole period means that the weapon is ready.
        EXPECT_FLOAT_EQ(w->m_timeFromLastShot, w->m_timeBetweenShots);
        w->Remove();
    }
}

TEST_F(HandWeaponsTest, NonPositiveFireRateKeepsOneSecondWithAWarning)
{
    // Dividing 60 by these rates would give an infinite or a negative period, so the one-second
    // period has to stay.
    for (const char* rate : {"0", "-5"}) {
        LogCapture log;
        const std::string defTestBadRate = DefineWeapon("TestBadRate", std::string("fire_rate = ") + rate);
        auto* w = SpawnAs<CountingWeapon>(defTestBadRate.c_str());
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->m_timeBetweenShots, 1.0f) << rate;
        EXPECT_TRUE(log.Contains(LOG_WARNING, "fire_rate")) << rate;
        EXPECT_TRUE(std::isfinite(w->m_timeFromLastShot));
    }
}

TEST_F(HandWeaponsTest, AmmunitionAndRangeKeysAreClamped)
{
    struct Case {
        const char* keys;
        i32 ammo;
        i32 clip;
        float range;
    } cases[] = {
        {"clip_size = 30, max_ammo = 60, default_ammo = 90", 60, 30, 300.0f},
        {"clip_size = 30, max_ammo = 60, default_ammo = -3", 0, 0, 300.0f},
        {"clip_size = 30, max_ammo = 60, default_ammo = 20", 20, 20, 300.0f},
        {"clip_size = 30, fire_range = 500", 150, 30, 300.0f},
        {"clip_size = 30, fire_range = -5", 150, 30, 0.0f},
        // Five clips of a huge one stay within the keys' billion.
        {"clip_size = 1e30", 1000000000, 1000000000, 300.0f},
    };
    // Ammunition is held between 0 and max_ammo, and the clip gets no more than there is: 20
    // bullets fill a clip of 30 only to 20. Without max_ammo the total is five clips, 5 times 30
    // giving 150. The range stays between 0 and 300.
    for (const Case& c : cases) {
        const std::string defTestClamp = DefineWeapon("TestClamp", c.keys);
        auto* w = SpawnAs<CountingWeapon>(defTestClamp.c_str());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->m_ammoLeft, c.ammo) << c.keys;
        EXPECT_EQ(w->m_ammoLeftInClip, c.clip) << c.keys;
        EXPECT_FLOAT_EQ(w->m_fireRange, c.range) << c.keys;
    }
}

TEST_F(HandWeaponsTest, ShakeWithoutItsTableUsesTheTableDefaults)
{
    const std::string defTestShake = DefineWeapon("TestShake", "apply_shake = true");
    auto* w = SpawnAs<CountingWeapon>(defTestShake.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->m_applyShake);
    EXPECT_FLOAT_EQ(w->m_shakeRadius, 2.0f);
    EXPECT_FLOAT_EQ(w->m_shakeAmplitude, 0.05f);
    EXPECT_FLOAT_EQ(w->m_shakeFrequency, 0.05f);
    EXPECT_FLOAT_EQ(w->m_shakeDuration, 0.2f);
    EXPECT_FLOAT_EQ(w->m_shakeRate, 0.3f);
    // A table with one key replaces that value only; the radius keeps its default.
    const std::string defTestShake2 = DefineWeapon("TestShake2", "apply_shake = true, shake = { amplitude = 3 }");
    w = SpawnAs<CountingWeapon>(defTestShake2.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->m_shakeAmplitude, 3.0f);
    EXPECT_FLOAT_EQ(w->m_shakeRadius, 2.0f);
}

TEST_F(HandWeaponsTest, OnlyThePlayersWeaponConsumes)
{
    auto* npcRifle = Held<CountingWeapon>("TestCounting", false);
    auto* playerRifle = Held<CountingWeapon>("TestCounting", true);
    ASSERT_NE(npcRifle, nullptr);
    ASSERT_NE(playerRifle, nullptr);
    EXPECT_FALSE(npcRifle->IsHeldByPlayer());
    EXPECT_TRUE(playerRifle->IsHeldByPlayer());
    npcRifle->SetTrigger(true);
    playerRifle->SetTrigger(true);
    for (int i = 0; i < 40; ++i) {
        Step(npcRifle, 1, 0.1f);
        // Step moves the clock, so it is turned back for the second rifle. Both then live through
        // the same frame, and a pass takes 0.1 s rather than 0.2.
        EntityContainer::s_time -= 0.1f;
        Step(playerRifle, 1, 0.1f);
    }
    EXPECT_EQ(npcRifle->shots, 40);
    // Forty shots from a clip of 30 leave both counters untouched.
    EXPECT_EQ(npcRifle->m_ammoLeftInClip, 30);
    EXPECT_EQ(npcRifle->m_ammoLeft, 90);
    // The player's clip of 30 runs dry; the trigger then fires nothing.
    EXPECT_EQ(playerRifle->shots, 30);
    EXPECT_EQ(playerRifle->m_ammoLeftInClip, 0);
    // m_ammoLeft includes the clip: 90 less the 30 fired leaves 60. The empty clip is not refilled
    // by itself.
    EXPECT_EQ(playerRifle->m_ammoLeft, 60);
    EXPECT_FALSE(playerRifle->SetTrigger(true));

    // A single-shot non-player weapon never consumes either.
    npcRifle->m_fireMode = 0;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(npcRifle->SetTrigger(true));
    EXPECT_EQ(npcRifle->m_ammoLeftInClip, 30);
}

TEST_F(HandWeaponsTest, ReloadRefusesSilentlyWhenItCannotHelp)
{
    auto* w = Held<CountingWeapon>("TestCounting", true);
    ASSERT_NE(w, nullptr);
    // A full clip.
    EXPECT_FALSE(w->StartReload());
    EXPECT_EQ(w->m_reloadState, 0);
    // No bullets beyond the clip.
    w->m_ammoLeftInClip = 10;
    // The total includes the clip, so 10 and 10 mean no spare bullets.
    w->m_ammoLeft = 10;
    EXPECT_FALSE(w->StartReload());
    // Spare bullets: the reload runs; asked again it answers true and stays.
    w->m_ammoLeft = 50;
    EXPECT_TRUE(w->StartReload());
    // A mark on the timer: a second StartReload that began again would overwrite it.
    w->m_reloadingTimer = 1.0f;
    EXPECT_TRUE(w->StartReload());
    EXPECT_FLOAT_EQ(w->m_reloadingTimer, 1.0f);
    EXPECT_FALSE(w->CanFire());
    EXPECT_FALSE(w->SetTrigger(true));
    // The reload takes 3 s; one second has passed.
    Step(w, 15, 0.1f);
    // One second and 15 steps of 0.1 s make 2.5 s, short of the 3; six more steps pass it.
    EXPECT_EQ(w->m_reloadState, 1);
    Step(w, 6, 0.1f);
    EXPECT_EQ(w->m_reloadState, 0);
    EXPECT_EQ(w->m_ammoLeftInClip, 30);
    // Reloading moves bullets into the clip without changing the total.
    EXPECT_EQ(w->m_ammoLeft, 50);
    // FinishReload ends a running reload at once.
    w->m_ammoLeftInClip = 5;
    EXPECT_TRUE(w->StartReload());
    w->FinishReload();
    EXPECT_EQ(w->m_reloadState, 0);
    EXPECT_EQ(w->m_ammoLeftInClip, 30);
    // AddAmmo keeps the total between 0 and m_maxAmmo, also for a negative amount.
    w->AddAmmo(-1000);
    EXPECT_EQ(w->m_ammoLeft, 0);
    w->AddAmmo(1000);
    EXPECT_EQ(w->m_ammoLeft, w->m_maxAmmo);
}

TEST_F(HandWeaponsTest, AnAimPointBehindTheBarrelRefusesTheTrigger)
{
    auto* w = Held<CountingWeapon>("TestCounting", false);
    ASSERT_NE(w, nullptr);
    // The held weapon's barrel points along -z, so +5 on z lies behind it.
    w->m_npcAimingPoint = w->GetBarrelPosition() + Vec3(0.0f, 0.0f, 5.0f);
    EXPECT_FALSE(w->SetTrigger(true));
    EXPECT_FALSE(w->m_fire);
    // The refused press must not leave a shot waiting for later frames.
    Step(w, 5, 0.1f);
    EXPECT_EQ(w->shots, 0);
    // Well to the side, about 31 degrees off, but in front of the barrel, which is enough.
    w->m_npcAimingPoint = w->GetBarrelPosition() + Vec3(3.0f, 0.0f, -5.0f);
    EXPECT_TRUE(w->SetTrigger(true));
}

TEST_F(HandWeaponsTest, NearbyImpactsWithinAFifthOfASecondGiveOneEffect)
{
    auto* w = Held<CountingWeapon>("TestCounting", false);
    ASSERT_NE(w, nullptr);
    EntityContainer::s_time = 10.0f;
    const Vec3 p(1.0f, 0.0f, -10.0f);
    w->PlayImpact(p, Vec3(0, 1, 0), 0, nullptr, 0);
    EntityContainer::s_time = 10.1f;
    w->PlayImpact(p + Vec3(0.2f, 0.0f, 0.0f), Vec3(0, 1, 0), 0, nullptr, 0);
    EXPECT_EQ(w->m_impactEffects, 1u);
    EntityContainer::s_time = 10.25f;
    w->PlayImpact(p + Vec3(0.1f, 0.0f, 0.0f), Vec3(0, 1, 0), 0, nullptr, 0);
    // This one is 0.25 s after the effect but only 0.15 s after the swallowed impact, so an impact
    // without an effect does not extend the wait.
    EXPECT_EQ(w->m_impactEffects, 2u);
    // Far away at once: another one.
    w->PlayImpact(p + Vec3(5.0f, 0.0f, 0.0f), Vec3(0, 1, 0), 0, nullptr, 0);
    // The clock has not moved since the last effect, so the distance alone allows this one.
    EXPECT_EQ(w->m_impactEffects, 3u);
    // Without "impact_type" each impact is logged.
    const std::string defTestNoImpact = DefineWeapon("TestNoImpact", "fire_rate = 600");
    auto* bare = Held<CountingWeapon>(defTestNoImpact.c_str(), false);
    LogCapture log;
    bare->PlayImpact(p, Vec3(0, 1, 0), 0, nullptr, 0);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "no impact_type"));
}

TEST_F(HandWeaponsTest, MuzzleLightOnlyWithTheVariableOn)
{
    // The muzzle light is made in the scene, so one must exist before the rifle fires.
    ASSERT_NE(Scene::Create(), nullptr);
    for (int on : {0, 1}) {
        cl_muzzleFlash.SetInt(on);
        auto* rifle = Held<WeaponRifle>("Weapons_Rifle", false);
        ASSERT_NE(rifle, nullptr);
        ASSERT_TRUE(rifle->SetTrigger(true));
        Step(rifle, 3, 0.05f);
        if (on)
            EXPECT_NE(rifle->m_muzzleLight.light, MUZZLE_NO_LIGHT);
        else
            EXPECT_EQ(rifle->m_muzzleLight.light, MUZZLE_NO_LIGHT);
        rifle->SetTrigger(false);
        Step(rifle, 1, 0.05f);
        // Releasing the trigger puts the light out within one step.
        EXPECT_EQ(rifle->m_muzzleLight.light, MUZZLE_NO_LIGHT);
        rifle->Remove();
    }
    // The variable is global and outlives the test, so it goes back to off.
    cl_muzzleFlash.SetInt(0);
    Scene::Destroy();
}

TEST_F(HandWeaponsTest, LyingWeaponOffersItselfAndTakingItLeavesPhysics)
{
    Floor();
    auto* w = SpawnAs<WeaponRifle>("Weapons_Rifle", Vec3(0.0f, 0.5f, 0.0f));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->CreatePhysics());
    ASSERT_NE(w->m_actor, nullptr);
    EXPECT_TRUE(w->HasFlags(ENTITY_USABLE | ENTITY_UPDATING));
    player.canPickUp = true;
    Step(w, 2, 0.05f);
    // The lying weapon offers itself once in each step while the player can pick it up.
    EXPECT_EQ(player.offers, 2);
    player.canPickUp = false;
    player.useTarget = w->GetId();
    Step(w, 1, 0.05f);
    // When the player cannot pick it up, the weapon withdraws itself as the use target.
    EXPECT_EQ(player.useTarget, EntityId());
    w->Use(playerCharacter, nullptr, 0);
    EXPECT_EQ(player.pickUps, 1);

    HandWeapon::AttachToOwner(w, npc);
    // A held weapon follows its owner, so its physics actor goes and its own updates stop.
    EXPECT_EQ(w->m_actor, nullptr);
    EXPECT_FALSE(w->HasFlags(ENTITY_UPDATING));
    // While held, the call answers true yet makes no actor.
    EXPECT_TRUE(w->CreatePhysics());
    EXPECT_EQ(w->m_actor, nullptr);
    w->Drop(Vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(w->GetOwner(), nullptr);
    // Drop clears the owner and brings the actor back, which the call above did not do for an
    // owned weapon.
    EXPECT_NE(w->m_actor, nullptr);
    EXPECT_FALSE(w->m_fire);
}

} // namespace
} // namespace zel::ai::test
