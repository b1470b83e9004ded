// The three firearms: WeaponRifle (automatic, burst dispersion, tracers, shake, muzzle
// light), WeaponPistol (single shots) and WeaponChainGun (spins up before it fires).
#include <new>

#include "engine/RenderModel.h"
#include "game/Ondrava/Weapons/HandWeaponPlayer.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/Members.h"
#include "kernel/Memory.h"

namespace zel::ai {

namespace {

// Defines three guns on top of WeaponBase that all shoot through FireHitscan and differ in spread,
// trigger handling and muzzle light. The rifle lets the base update run the firing and then sets
// its light from the result. The chain gun replaces that update: SetTrigger stores the request in
// m_fire and starts the matching activity, and Update holds the shots back until the transition
// has played. The pistol adds only its fire mode and an unscaled shot.
zelUnk* CreateWeaponRifleObject()
{
    return WeaponRifle::Create();
}

zelUnk* CreateWeaponPistolObject()
{
    return WeaponPistol::Create();
}

zelUnk* CreateWeaponChainGunObject()
{
    return WeaponChainGun::Create();
}

// The share of the dispersion of the player's n-th rifle shot in a burst.
float RifleBurstScale(i32 shotsFired)
{
    static const float SCALES[] = {0.2f, 0.4f, 0.7f, 1.0f};
    // Shot 0 gets 0.2 of the spread, shot 2 gets 0.7, and from shot 3 on it is the full 1.0. The
    // two range tests keep the index inside the table for negative and large counts.
    return shotsFired < 0 ? SCALES[0] : shotsFired > 3 ? 1.0f : SCALES[shotsFired];
}

constexpr i32 FIREARM_ACTIVITY_FIRE = 15;

// An entity with no current sequence counts as not in transition, so it does not hold back fire.
bool IsTransitionPlaying(const AnimatedEntity& e)
{
    return e.GetSequence() && e.GetSequence()->activity == ANIM_ACTIVITY_TRANSITION;
}

} // namespace

// ---- WeaponRifle ---------------------------------------------------------------------------

ClassDesc WeaponRifle::s_classDesc = {"WeaponRifle", sizeof(WeaponRifle), &CreateWeaponRifleObject, &zelUnk::Destroy,
                                      &WeaponBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* WeaponRifle::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) WeaponRifle;
}

WeaponRifle::WeaponRifle()
{
    SetClassDesc(&s_classDesc);
    m_fireMode = 1;
}

// Update is what normally turns the light off, and it will not run again for this weapon.
WeaponRifle::~WeaponRifle()
{
    EnableMuzzleLight(m_muzzleLight, false);
}

void WeaponRifle::Update()
{
    // The base update goes first, so the light is judged by the firing state it leaves behind.
    WeaponBase::Update();
    if (m_fire && CanFire())
        ShowMuzzleLight(m_muzzleLight, GetBarrelPosition());
    else
        EnableMuzzleLight(m_muzzleLight, false);
}

// The names are turned into activity ids on the first call, and all rifles share the resulting
// table.
const i32* WeaponRifle::GetHolderActivities() const
{
    static i32 table[HOLDER_ACTIVITY_COUNT] = {};
    static bool made = false;
    if (!made) {
        // A name's position is its index in the returned table, so the order must match the holder
        // activity indices. Raising HOLDER_ACTIVITY_COUNT without adding a name would pass a null
        // pointer to FromName.
        static const char* const NAMES[HOLDER_ACTIVITY_COUNT] = {
            "STAND_AIM_AG",     "STAND_AIM_FIRE_AG", "STAND_AIM_FIRE_CYCLE_AG", "RUN_AIM_AG",
            "RUN_AIM_FIRE_AG",  "RUN_AIM_FIRE_CYCLE_AG", "STAND_JUMP_AG",       "FALL_AG",
            "STAND_LANDING_AG", "RUN_JUMP_AG",       "RUN_JUMP_FALL_AG",        "RUN_STOP_LANDING_AG",
            "RUN_LANDING_AG",   "STAND_AG",          "RUN_AG",                  "STAND_RELOAD_AG",
            "STAND_RELOADED_AG", "RUN_RELOAD_AG",    "RUN_RELOADED_AG"};
        for (u32 i = 0; i < HOLDER_ACTIVITY_COUNT; ++i)
            table[i] = i32(activity::FromName(NAMES[i]));
        made = true;
    }
    return table;
}

float WeaponRifle::GetShotCone() const
{
    // With a dispersion of 4 and m_shotsFired at 1, the player's cone is 1.6; any other holder
    // gets the full 4 from the first shot.
    const float cone = GetDispersion();
    return IsHeldByPlayer() ? cone * RifleBurstScale(m_shotsFired) : cone;
}

void WeaponRifle::Fire()
{
    FireHitscan(GetShotCone(), true);
    ApplyShake();
}

// ---- WeaponPistol --------------------------------------------------------------------------

ClassDesc WeaponPistol::s_classDesc = {"WeaponPistol", sizeof(WeaponPistol), &CreateWeaponPistolObject,
                                       &zelUnk::Destroy, &WeaponBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* WeaponPistol::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) WeaponPistol;
}

WeaponPistol::WeaponPistol()
{
    SetClassDesc(&s_classDesc);
    m_fireMode = 0;
}

void WeaponPistol::Fire()
{
    FireHitscan(GetDispersion(), false);
}

// ---- WeaponChainGun ------------------------------------------------------------------------

ClassDesc WeaponChainGun::s_classDesc = {"WeaponChainGun", sizeof(WeaponChainGun), &CreateWeaponChainGunObject,
                                         &zelUnk::Destroy, &WeaponBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* WeaponChainGun::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) WeaponChainGun;
}

WeaponChainGun::WeaponChainGun()
{
    SetClassDesc(&s_classDesc);
    // A non-zero mode makes SetTrigger keep m_fire for Update to act on, instead of firing one
    // shot at once.
    m_fireMode = 1;
}

WeaponChainGun::~WeaponChainGun()
{
    EnableMuzzleLight(m_muzzleLight, false);
}

// A pull while CanFire is false is handled like a release: m_fire is cleared in automatic mode,
// the model goes to idle and false is returned.
bool WeaponChainGun::SetTrigger(bool pressed)
{
    bool taken = false;
    if (pressed && CanFire()) {
        if (m_fireMode == 0)
            FireSingle();
        taken = true;
    }
    if (m_fireMode != 0)
        m_fire = taken;
    // Starting FIRE or IDLE plays the model's transition first: the spin-up and -down.
    ChangeActivity(taken ? FIREARM_ACTIVITY_FIRE : ANIM_ACTIVITY_IDLE, true, true);
    return taken;
}

void WeaponChainGun::Update()
{
    // Without an owner nothing below runs, neither the animation nor the shot timer.
    if (!GetOwner())
        return;
    // Calls AnimatedEntity directly and skips WeaponBase::Update, because the firing step further
    // down needs its own condition for the spin-up.
    AnimatedEntity::Update();
    // The timer stops growing once it reaches the interval. With an interval of 0.1 and frames of
    // 0.03 it ends at 0.12.
    if (m_timeFromLastShot < m_timeBetweenShots)
        m_timeFromLastShot += EntityContainer::s_frameTime;
    // No shot while the barrels spin up. When firing stops the tail plays and the burst
    // starts again, as in the base update.
    const bool firing = m_fire && CanFire() && !IsTransitionPlaying(*this);
    UpdateAutomaticFire(firing, false, false);
    FollowLoopSound();
    // Uses the same condition as the shots, so the muzzle stays dark during spin-up.
    if (firing)
        ShowMuzzleLight(m_muzzleLight, GetBarrelPosition());
    else
        EnableMuzzleLight(m_muzzleLight, false);
}

void WeaponChainGun::Fire()
{
    FireHitscan(GetDispersion(), true);
}

} // namespace zel::ai
