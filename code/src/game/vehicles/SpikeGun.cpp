// Spike guns: the plain SpikeGun, the Shocker and the BurstArmour.
#include "game/vehicles/SpikeGun.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>

#include "engine/RenderModel.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/JetBooster.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkTypes.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Runs vehicle-mounted parts that hurt what they touch. Spawn reads the tuning and prepares a
// stopped effect, SetActive switches the part on or off, and Update then drives the animation,
// effect and looping sounds to match. OnContact deals the damage and sets m_touched, which Update
// reads and clears at its end, so the looping touch sound lasts only while contacts keep arriving.
// Shocker and BurstArmour reuse all of this, limit contacts to wheeled targets and add paralysis
// or a push.
constexpr float SPIKE_KMH = 0.2777778f;
constexpr i32 SPIKE_ACTIVITY_FIRE = 15;

zelUnk* CreateSpikeGunObject() { return new (std::nothrow) SpikeGun(); }
zelUnk* CreateShockerObject() { return new (std::nothrow) Shocker(); }
zelUnk* CreateBurstArmourObject() { return new (std::nothrow) BurstArmour(); }

const char* SpikeDefName(const BaseEntity* e)
{
    return e->GetDefName() ? e->GetDefName() : "";
}

// The effect is held by id and looked up at each use, so one that is gone, marked as removed or of
// another class comes back as null instead of a stale pointer.
EffectEntity* SpikeEffect(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    return e && e->IsA(&EffectEntity::s_classDesc) && !e->HasFlags(ENTITY_REMOVED) ? static_cast<EffectEntity*>(e)
                                                                                    : nullptr;
}

// The handle is reset even when there is no sound system, so the old channel isn't used again and
// a repeated call does no harm.
void SpikeStop(SoundChannel& c)
{
    if (SoundSystem::Get() && c.IsValid())
        c.Stop();
    c = SoundChannel();
}

} // namespace

// ---- SpikeGun ----------------------------------------------------------------------------

ClassDesc SpikeGun::s_classDesc = {"SpikeGun", sizeof(SpikeGun), &CreateSpikeGunObject, &zelUnk::Destroy,
                                   &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

// Returns null when memory runs out, because of the nothrow form; the caller has to check.
BaseEntity* SpikeGun::Create()
{
    return new (std::nothrow) SpikeGun();
}

SpikeGun::SpikeGun()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
}

void SpikeGun::Spawn(const ScriptDict& def)
{
    SetFlags(ENTITY_ATTACHED_PART);
    BaseEntity::Spawn(def);
    const char* name = SpikeDefName(this);
    if (!WeaponReadFloat(def, "damage", m_damage))
        ZEL_LOG_ERROR("'%s': 'damage' not found", name);
    float velocity = 1.0f;
    if (!WeaponReadFloat(def, "damage_velocity", velocity))
        ZEL_LOG_WARNING("'%s': 'damage_velocity' not found, default is 1.0", name);
    // The definition gives km/h, so 36 is stored as 10 m/s.
    m_damageVelocity = velocity * SPIKE_KMH;
    WeaponReadFloat(def, "armour_coef", m_armourCoef);
    m_armourCoef = std::clamp(m_armourCoef, 0.0f, FLT_MAX);
    if (const char* type = WeaponDefString(this, "armour_type")) {
        // The order matters: the index plus one is stored, front 1 to rear 4, and
        // BurstArmour::OnContact uses that number to pick from its OUTWARD table. Change both
        // together.
        static const char* const SIDES[] = {"front", "left", "right", "rear"};
        m_armourSide = SPIKE_SIDE_NONE;
        for (i32 i = 0; i < 4; ++i)
            if (StrCmp(type, SIDES[i]) == 0)
                m_armourSide = i + 1;
        if (m_armourSide == SPIKE_SIDE_NONE)
            ZEL_LOG_ERROR("'%s': wrong armour type for '%s'", name, type);
    }
    bool b = false;
    // The type test comes first, so a value that isn't a bool leaves m_continuedCollide as it was.
    if (def.GetType("continued_collide") == ScriptValueType::Bool && def.GetBool("continued_collide", b))
        m_continuedCollide = b;
    if (!GetModelData())
        ZEL_LOG_ERROR("'%s': a spike gun needs a model; it shows no pose", name);
    if (const char* effect = WeaponDefString(this, "work_effect")) {
        effects::LoadEffect(effect);
        if (EffectEntity* fx = SpawnEffectEntity("EffectEntity")) {
            m_workEffect = fx->GetId();
            fx->CreateEffect(effect);
            // The effect is created ahead of time but kept silent; Update starts it once the part
            // is active.
            fx->StopImmediately();
            fx->SetFlags(ENTITY_ATTACHED_PART);
            const char* joint = WeaponDefString(this, "work_effect_joint");
            const int bone = joint && GetModelData() ? FindBone(joint) : -1;
            if (joint && bone < 0)
                ZEL_LOG_ERROR("'%s': joint '%s' not found! effect will be in center!", name, joint);
            // Without a usable joint the effect hangs on the entity itself and still works, only
            // placed differently.
            if (bone >= 0)
                BindChildToBone(this, fx, bone);
            else
                AddChild(fx);
        }
    }
    if (WeaponDefString(this, "touch_effect"))
        if (const char* joint = WeaponDefString(this, "touch_effect_joint")) {
            RenderModel* model = GetModelData();
            // Looked up once here, as OnContact needs it at every new touch. A negative index
            // makes the effect play at the entity's own matrix.
            m_touchEffectBone = model ? FindBone(joint) : -1;
            if (m_touchEffectBone < 0)
                ZEL_LOG_ERROR("'%s': joint '%s' not found! effect will be in center!", name, joint);
        }
}

void SpikeGun::Precache()
{
    AnimatedEntity::Precache();
    for (const char* key : {"work_sound", "touch_sound"})
        if (WeaponDefString(this, key))
            PrecacheDefSound(key);
    // These keys are the ones PlaySpikeSound builds for the local player, so a new sound key needs
    // its stereo twin here too.
    for (const char* key : {"work_sound_stereo", "touch_sound_stereo"})
        if (const char* script = WeaponDefString(this, key))
            if (SoundSystem* s = SoundSystem::Get())
                s->PrecacheScript(script);
    if (const char* effect = WeaponDefString(this, "touch_effect"))
        effects::LoadEffect(effect);
}

// Changes only the flag and the pose. Effect and sounds follow in the next Update that isn't
// skipped.
void SpikeGun::SetActive(bool open)
{
    m_active = open;
    EquipJumpToPose(this, open ? VEHICLE_ACTIVITY_IN : VEHICLE_ACTIVITY_OUT);
}

// The local player hears the "_stereo" variant of the key, and if the definition lacks it nothing
// plays; there is no return to the plain key. With keep the caller owns the channel and must stop
// it, while null suits a one-shot sound.
void SpikeGun::PlaySpikeSound(const char* key, bool loop, SoundChannel* keep)
{
    if (!SoundSystem::Get())
        return;
    // The longest key in use, "touch_sound_stereo", takes 19 bytes with its terminator; a name
    // over 31 characters would be cut.
    char stereo[32];
    const char* name = key;
    if (IsLocalPlayerEntity(this)) {
        std::snprintf(stereo, sizeof(stereo), "%s_stereo", key);
        name = stereo;
    }
    if (!WeaponDefString(this, name))
        return;
    const SoundChannel c = PlayDefSound(name, GetPosition(), loop, 1.0f, 1.0f, GetLinearVelocity());
    if (keep)
        *keep = c;
}

void SpikeGun::Update()
{
    AnimatedEntity::Update();
    // While time stands still nothing is started, stopped or cleared, so a touch noted earlier is
    // still there for the next running frame.
    if (EntityContainer::s_frameTime == 0.0f || HasFlags(ENTITY_REMOVED))
        return;
    if (!m_active) {
        if (EffectEntity* fx = SpikeEffect(m_workEffect); fx && fx->IsPlayed())
            fx->StopImmediately();
        SpikeStop(m_workSound);
        SpikeStop(m_touchSound);
        return;
    }
    // The opening or closing move has to finish first, otherwise the firing activity below would
    // cut it off.
    if (m_currentActivity == VEHICLE_ACTIVITY_IN || m_currentActivity == VEHICLE_ACTIVITY_OUT) {
        if (!IsActivityFinished())
            return;
    }
    RenderModel* model = GetModelData();
    if ((m_currentActivity != SPIKE_ACTIVITY_FIRE || IsActivityFinished()) && model &&
        model->SelectWeightedSequence(SPIKE_ACTIVITY_FIRE))
        SetActivity(SPIKE_ACTIVITY_FIRE, true, true);
    if (EffectEntity* fx = SpikeEffect(m_workEffect); fx && !fx->IsPlayed())
        fx->Start(false);
    if (SoundSystem::Get()) {
        // A loop that has ended or never started is begun again here; one still playing is only
        // moved along with the part.
        if (m_workSound.IsValid() && m_workSound.IsPlaying())
            m_workSound.Set3DAttributes(GetPosition(), GetLinearVelocity());
        else
            PlaySpikeSound("work_sound", true, &m_workSound);
        if (m_continuedCollide) {
            if (!m_touched)
                SpikeStop(m_touchSound);
            else if (m_touchSound.IsValid() && m_touchSound.IsPlaying())
                m_touchSound.Set3DAttributes(GetPosition(), GetLinearVelocity());
            else
                PlaySpikeSound("touch_sound", true, &m_touchSound);
        }
    }
    m_touched = false;
}

// The looping channels would otherwise play on after the entity is gone, so they are stopped
// before the base class removes it.
void SpikeGun::Remove()
{
    SpikeStop(m_workSound);
    SpikeStop(m_touchSound);
    if (SoundSystem::Get() && m_animSound.IsValid())
        m_animSound.Stop();
    m_animSound = SoundChannel();
    BaseEntity::Remove();
}

void SpikeGun::OnContact(BaseEntity* other, PhysicsActor*, const Vec3& point, const Vec3& impulse, bool startTouch)
{
    if ((startTouch || m_continuedCollide) && other && !BaseEntity::IsFriendOf(other, this)) {
        // With continued contact m_damage is a rate per second: 60 at a step of 1/60 s and a
        // coefficient of 1 deals 1 per step. Otherwise the full amount lands once, when the touch
        // starts.
        float value = m_damageCoef * m_damage;
        if (m_continuedCollide)
            value *= PhysicsWorld::GetStepTime();
        // The small term under the root avoids a division by zero; an impulse of zero gives a zero
        // direction.
        const Vec3 n = impulse * (1.0f / std::sqrt(impulse.LengthSquared() + 1.19209e-07f));
        DamageInfo info;
        info.InitWithDirection(this, GetParent(), point, n, value, DMG_CLUB);
        other->TakeDamage(info);
    }
    // Set for friends and for a null other as well: they take no damage but still count as a touch
    // for the sound.
    m_touched = true;
    if (m_continuedCollide) {
        // Starts the loop at the contact itself instead of waiting for Update, which then keeps it
        // in place or stops it. The playing test prevents a second loop on top.
        if (!(m_touchSound.IsValid() && m_touchSound.IsPlaying()) && EntityContainer::s_frameTime != 0.0f)
            PlaySpikeSound("touch_sound", true, &m_touchSound);
    } else if (startTouch) {
        PlaySpikeSound("touch_sound", false, nullptr);
    }
    if (startTouch)
        PlayDefEffect("touch_effect", m_touchEffectBone >= 0 ? GetBoneMatrix(m_touchEffectBone) : GetWorldMatrix());
}

// ---- Shocker -----------------------------------------------------------------------------

ClassDesc Shocker::s_classDesc = {"Shocker", sizeof(Shocker), &CreateShockerObject, &zelUnk::Destroy,
                                  &SpikeGun::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* Shocker::Create()
{
    return new (std::nothrow) Shocker();
}

Shocker::Shocker()
{
    // The SpikeGun constructor has already run and set its own descriptor, so this has to replace
    // it.
    SetClassDesc(&s_classDesc);
}

void Shocker::Spawn(const ScriptDict& def)
{
    SpikeGun::Spawn(def);
    WeaponReadFloat(def, "paralyze_duration", m_paralyzeDuration);
}

void Shocker::OnContact(BaseEntity* other, PhysicsActor* otherActor, const Vec3& point, const Vec3& impulse,
                        bool startTouch)
{
    // Other targets are dropped before the base call, so they cause no damage, no touch sound and
    // no m_touched.
    if (!other || !IsGameClass(other, GameClass::Wheeled))
        return;
    SpikeGun::OnContact(other, otherActor, point, impulse, startTouch);
    // Applied on each contact call, not just the first. The coefficient that scales damage also
    // scales the time: 2 with a coefficient of 1.5 gives 3. The class test must stay ahead of the
    // cast.
    if (IsGameClass(other, GameClass::Vehicle) && !BaseEntity::IsFriendOf(other, this))
        static_cast<Vehicle*>(other)->Paralyze(m_paralyzeDuration * m_damageCoef);
}

// ---- BurstArmour -------------------------------------------------------------------------

ClassDesc BurstArmour::s_classDesc = {"BurstArmour", sizeof(BurstArmour), &CreateBurstArmourObject,
                                      &zelUnk::Destroy, &SpikeGun::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* BurstArmour::Create()
{
    return new (std::nothrow) BurstArmour();
}

BurstArmour::BurstArmour()
{
    SetClassDesc(&s_classDesc);
}

void BurstArmour::Spawn(const ScriptDict& def)
{
    SpikeGun::Spawn(def);
    WeaponReadFloat(def, "impulse_value", m_impulseValue);
    WeaponReadFloat(def, "up_term", m_upTerm);
}

void BurstArmour::OnContact(BaseEntity* other, PhysicsActor* otherActor, const Vec3& point, const Vec3& impulse,
                            bool startTouch)
{
    if (!other || !IsGameClass(other, GameClass::Wheeled))
        return;
    SpikeGun::OnContact(other, otherActor, point, impulse, startTouch);
    // The push comes once per touch; repeating it at each step would keep adding speed.
    if (!startTouch || !otherActor)
        return;
    // Local directions indexed by m_armourSide. Entry 0 is a zero vector, so a part with no side
    // pushes straight up.
    static const Vec3 OUTWARD[] = {Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -1.0f), Vec3(1.0f, 0.0f, 0.0f),
                                   Vec3(-1.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f)};
    Vec3 d = OUTWARD[std::clamp(m_armourSide, 0, 4)];
    if (m_armourSide != SPIKE_SIDE_NONE)
        d = GetRotation().RotateVector(d);
    // The rotated y is dropped and replaced by the up term, so a tilted vehicle doesn't change the
    // lift. A rear part without rotation, with m_impulseValue 10 and m_upTerm 0.5, gives (0, 5,
    // 10).
    const Vec3 v(d.x * m_impulseValue, m_impulseValue * m_upTerm, d.z * m_impulseValue);
    // Only a dynamic, non-kinematic body can be pushed, and a NaN or infinite velocity must not
    // reach the simulation.
    if (otherActor->IsDynamic() && !otherActor->IsKinematic() && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
        otherActor->AddForceAtPos(v, point, sdk::VELOCITY_CHANGE);
}

// Stops at the first registration that fails and returns false, leaving the later classes
// unregistered.
bool RegisterSpikeClasses()
{
    return SetGameClassDesc(GameClass::SpikeGun, &SpikeGun::s_classDesc) &&
           SetGameClassDesc(GameClass::Shocker, &Shocker::s_classDesc) &&
           SetGameClassDesc(GameClass::BurstArmour, &BurstArmour::s_classDesc);
}

} // namespace zel::ai
