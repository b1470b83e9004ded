// The gunship: flight by animation, bombs from the hatches, bursts from the barrels,
// rotor and gun sounds, and its death.
#include "game/weapons/Helicopter.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/entities/SaveRecord.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/ProximityMine.h"
#include "game/weapons/Shell.h"
#include "game/weapons/Tracer.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Log.h"
#include "kernel/Random.h"
#include "physics/PhysicsActor.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkTypes.h"
#include "script/ScriptObject.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Each update of the helicopter runs the animated base, then a bombing step, a shooting step and
// the rotor sound, with every timer measured against the shared entity clock. Spawn must come
// first: it looks up the hatch and barrel bones that the two steps cycle through, and with none
// found the matching step drops or fires nothing. Script calls and level actions only flip
// switches or set the bombing period and speed factor, and the next update picks the switches up.
// Shots are line traces whose damage lands at once, with a tracer drawn for show. Death fires the
// level's event, removes the entity, tells the mission and leaves a blast wave.
constexpr float HELI_DEG_TO_RAD = 0.017453292f;
// The cosine of the 45-degree sector ahead of a barrel that it fires into.
constexpr float HELI_SECTOR_COS = 0.7071f;

zelUnk* CreateHelicopterObject()
{
    return new (std::nothrow) Helicopter();
}

// Fetches argument 0 as a Helicopter. The bindings below test the result for null before touching
// it, and return 0 either way.
Helicopter* HeliSelf(IScriptCall& call)
{
    return static_cast<Helicopter*>(call.GetObject(0, &Helicopter::s_classDesc));
}

int Script_HeliEnableBombing(IScriptCall& call)
{
    Helicopter* h = HeliSelf(call);
    const bool set = call.GetBool(1);
    if (h)
        h->m_bombing = set;
    return 0;
}

int Script_HeliEnableShooting(IScriptCall& call)
{
    Helicopter* h = HeliSelf(call);
    const bool set = call.GetBool(1);
    if (h)
        h->m_shooting = set;
    return 0;
}

int Script_HeliSetSpeedFactor(IScriptCall& call)
{
    Helicopter* h = HeliSelf(call);
    const float speed = call.GetFloat(1);
    if (h)
        h->SetSpeedFactor(speed);
    return 0;
}

int Script_HeliSetBombingPeriod(IScriptCall& call)
{
    Helicopter* h = HeliSelf(call);
    const float period = call.GetFloat(1);
    if (h)
        h->SetBombingPeriod(period);
    return 0;
}

int Script_HeliEnableShootingSound(IScriptCall& call)
{
    Helicopter* h = HeliSelf(call);
    const bool set = call.GetBool(1);
    if (h)
        h->m_shootingSound = set;
    return 0;
}

int Script_HeliEnablePropellerSound(IScriptCall& call)
{
    Helicopter* h = HeliSelf(call);
    const bool set = call.GetBool(1);
    if (h)
        h->m_propellerSound = set;
    return 0;
}

// The all-null row ends the table; the class descriptor is given no count, so the row must stay
// last.
const ScriptMethodRecord HELICOPTER_METHODS[] = {
    {"EnableBombing", &Script_HeliEnableBombing, "void", "bool set", "enable/disable bombing"},
    {"EnableShooting", &Script_HeliEnableShooting, "void", "bool set", "enable/disable shooting"},
    {"SetSpeedFactor", &Script_HeliSetSpeedFactor, "void", "float speed", "change helicopter speed"},
    {"SetBombingPeriod", &Script_HeliSetBombingPeriod, "void", "float speed", "change helicopter bombing intensity"},
    {"EnableShootingSound", &Script_HeliEnableShootingSound, "void", "bool set", "enable/disable shooting sound"},
    {"EnablePropellerSound", &Script_HeliEnablePropellerSound, "void", "bool set", "enable/disable propeller sound"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const MemberInfo HELICOPTER_MEMBERS[] = {
    ZEL_MEMBER_ACTION(Helicopter, StartBombing),
    ZEL_MEMBER_ACTION(Helicopter, StopBombing),
    ZEL_MEMBER_ACTION(Helicopter, SetBombingPeriod),
    ZEL_MEMBER_ACTION(Helicopter, StartShooting),
    ZEL_MEMBER_ACTION(Helicopter, StopShooting),
    ZEL_MEMBER_OUTPUT(Helicopter, m_dieEvent, "OnDie"),
};

// Yields an empty string for a nameless definition, so the %s in the log calls never receives
// null.
const char* HeliDefName(const BaseEntity* e)
{
    return e->GetDefName() ? e->GetDefName() : "";
}

// A NaN or infinity in any one component rejects the vector, keeping it out of traces and 3D sound
// positions.
bool HeliFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

ClassDesc Helicopter::s_classDesc = {"Helicopter", sizeof(Helicopter), &CreateHelicopterObject, &zelUnk::Destroy,
                                     &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, HELICOPTER_METHODS};

// Unlike the script table, this list carries its length from sizeof, so it needs no closing row.
const MemberList Helicopter::s_members = {HELICOPTER_MEMBERS, sizeof(HELICOPTER_MEMBERS) / sizeof(HELICOPTER_MEMBERS[0]),
                                          "Helicopter", &AnimatedEntity::s_members};

BaseEntity* Helicopter::Create()
{
    return new (std::nothrow) Helicopter();
}

// Dispersion is held in radians: the default 20 degrees is about 0.349. Spawn converts the
// definition's value from degrees in the same way.
Helicopter::Helicopter() : m_shotDispersion(20.0f * HELI_DEG_TO_RAD)
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
}

Helicopter::~Helicopter()
{
    ActionList::Clear(m_dieEvent);
}

const MemberList* Helicopter::GetMembers() const
{
    return &s_members;
}

// Fills out with bone indices in name order and stops at the first name the model lacks, so
// numbered joints must have no gap: with Bomb_01 and Bomb_03 but no Bomb_02 the result is 1. The
// entries below the returned count are therefore all valid bones. Without model data it returns 0.
u32 Helicopter::FindBones(const char* const* names, i32* out, u32 capacity)
{
    u32 n = 0;
    if (!GetModelData())
        return 0;
    for (; n < capacity; ++n) {
        const int bone = FindBone(names[n]);
        if (bone < 0)
            break;
        out[n] = bone;
    }
    return n;
}

void Helicopter::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    const char* name = HeliDefName(this);
    static const char* const HATCHES[HELICOPTER_MAX_HATCHES] = {"Bomb_01", "Bomb_02", "Bomb_03", "Bomb_04"};
    m_hatchCount = FindBones(HATCHES, m_hatches, HELICOPTER_MAX_HATCHES);
    if (m_hatchCount == 0)
        ZEL_LOG_ERROR("'%s': Can't find manhole joints ('%s')", name, HATCHES[0]);
    float v = 0.0f;
    WeaponReadFloat(def, "bombing_period", m_bombingPeriod);
    static const char* const BARRELS[HELICOPTER_MAX_BARRELS] = {"Fire_01", "Fire_02", "Fire_03", "Fire_04"};
    m_barrelCount = FindBones(BARRELS, m_barrels, HELICOPTER_MAX_BARRELS);
    if (m_barrelCount == 0)
        ZEL_LOG_ERROR("'%s': Can't find barrels joints ('%s')", name, BARRELS[0]);
    // The definition gives shots per minute, stored as seconds between shots: 300 becomes 0.2. The
    // clamp to 1..500 rules out division by zero and keeps the period between 0.12 and 60 seconds.
    if (WeaponReadFloat(def, "firing_rate", v))
        m_shotPeriod = 60.0f / std::clamp(v, 1.0f, 500.0f);
    if (WeaponReadFloat(def, "shot_dispersion", v))
        m_shotDispersion = v * HELI_DEG_TO_RAD;
    WeaponReadFloat(def, "shell_damage", m_shellDamage);
    WeaponReadFloat(def, "shell_speed", m_shellSpeed);
    WeaponReadFloat(def, "shell_mass", m_shellMass);
    WeaponReadFloat(def, "firing_range", m_firingRange);
    // The range is the length of the shot trace and also the tracer's length on a miss, so it is
    // held between 0 and the class limit.
    m_firingRange = std::clamp(m_firingRange, 0.0f, HELICOPTER_MAX_FIRING_RANGE);
    WeaponReadFloat(def, "attack_distance", m_attackDistance);
    // The flight is the model's looped IDLE unless the level asks for another start.
    m_isPlayed = ANIM_PLAY_IDLE_LOOPED;

    const char* effect = WeaponDefString(this, "shot_effect");
    // Everything below only serves the shot effects, so a model without barrels or a definition
    // without an effect ends the spawn here.
    if (m_barrelCount == 0 || !effect)
        return;
    effects::LoadEffect(effect);
    for (u32 k = 0; k < m_barrelCount; ++k) {
        EffectEntity* fx = SpawnEffectEntity("EffectEntity");
        if (!fx) {
            // A save being restored brings its own entities and lets no spawn make more:
            // the shot effects come back through the record (LoadBinary).
            if (!EntityContainer::RestoringSave())
                ZEL_LOG_ERROR("'%s' Can't spawn shot effects '%s'", name, effect);
            // Stopping at the first failure keeps effect k paired with barrel k; ShootingStep
            // relies on that when it picks an effect by barrel index.
            break;
        }
        fx->CreateEffect(effect);
        // The effect waits stopped on its barrel bone until ShootingStep starts it for a shot. It
        // is kept by id and looked up again at each use.
        fx->Stop();
        BindChildToBone(this, fx, m_barrels[k]);
        m_shotEffects[m_shotEffectCount++] = fx->GetId();
    }
}

void Helicopter::Precache()
{
    AnimatedEntity::Precache();
    // A sound key absent from the definition is skipped, since each of these sounds is optional.
    for (const char* key : {"propeller_sound", "shot_loop_sound", "shot_end_sound"})
        if (WeaponDefString(this, key))
            PrecacheDefSound(key);
}

bool Helicopter::CreatePhysics()
{
    // The flag goes in before the base call that creates the body.
    m_physicsFlags |= ENTITY_PHYS_STATIC;
    return BaseEntity::CreatePhysics();
}

// Limits the factor to 0..HELICOPTER_MAX_SPEED_FACTOR. The finite test comes first because
// std::clamp hands a NaN straight through; NaN and infinities become 0.
void Helicopter::SetSpeedFactor(float speed)
{
    m_speedFactor = std::isfinite(speed) ? std::clamp(speed, 0.0f, HELICOPTER_MAX_SPEED_FACTOR) : 0.0f;
}

void Helicopter::SetBombingPeriod(float period)
{
    // Written as a negated comparison so that NaN fails it too. A rejected value leaves the
    // previous period in force.
    if (!(period > 0.0f) || !std::isfinite(period)) {
        ZEL_LOG_ERROR("Negative bombing period seted");
        return;
    }
    // A bomb already scheduled keeps its time; the new period counts from the next scheduling in
    // BombingStep.
    m_bombingPeriod = period;
}

void Helicopter::ActionStartBombing(ActionCall*)
{
    m_bombing = true;
}

void Helicopter::ActionStopBombing(ActionCall*)
{
    m_bombing = false;
}

void Helicopter::ActionSetBombingPeriod(ActionCall* call)
{
    // A null call becomes 0, which SetBombingPeriod rejects with a log line, so the period stays
    // as it was.
    SetBombingPeriod(call ? call->params.ToFloat() : 0.0f);
}

void Helicopter::ActionStartShooting(ActionCall*)
{
    m_shooting = true;
}

void Helicopter::ActionStopShooting(ActionCall*)
{
    m_shooting = false;
}

// The base runs first and may leave the entity removed, in which case nothing more is done. The
// flag is tested again after the steps, because a shot's damage can lead back to this entity, and
// a removed helicopter must not restart the rotor sound that Remove has stopped.
void Helicopter::Update()
{
    AnimatedEntity::Update();
    if (HasFlags(ENTITY_REMOVED))
        return;
    const float now = EntityContainer::s_time;
    BombingStep(now);
    ShootingStep(now);
    if (HasFlags(ENTITY_REMOVED))
        return;
    if (SoundSystem::Get())
        UpdatePropellerSound(GetPosition(), GetWorldMoverVelocity());
}

void Helicopter::BombingStep(float now)
{
    if (!m_bombing || now < m_nextBombTime)
        return;
    // The wait is one period plus a random share of another, so a period of 2 gives 2 to 4 seconds
    // between bombs. It is set before the checks below, so a missing definition or failed spawn is
    // retried, and logged, once per wait instead of on every update.
    m_nextBombTime = now + m_bombingPeriod * (1.0f + float(Rand()) / float(RAND_MAXIMUM));
    if (m_hatchCount == 0)
        return;
    const char* bombDef = WeaponDefString(this, "bomb_def");
    if (!bombDef) {
        ZEL_LOG_ERROR("Can't find `bomb_def` for `%s`", GetName());
        return;
    }
    ProximityMine* bomb = SpawnProximityMine(bombDef);
    if (!bomb) {
        ZEL_LOG_ERROR("Can't spawn Bomb `%s`", bombDef);
        return;
    }
    // The bomb is placed at the hatch bone before its physics is created, and the hatch index then
    // moves on, wrapping at the count: with three hatches it runs 0, 1, 2, 0.
    bomb->SetWorldMatrix(GetBoneMatrix(m_hatches[m_currentHatch]));
    m_currentHatch = (m_currentHatch + 1) % m_hatchCount;
    bomb->SetOwner(this);
    // A bomb without a body is removed at once, so none is left in the world without physics.
    if (!bomb->CreatePhysics()) {
        bomb->Remove();
        ZEL_LOG_ERROR("Can't create physics for Bomb `%s`", bombDef);
    }
}

// Fires at most one shot per update, at the local player's vehicle, then refreshes the gun sounds.
// While waiting for the next shot time m_firing keeps its value, so the loop sound runs on between
// shots; it drops when shooting is switched off or when a due shot finds no target.
void Helicopter::ShootingStep(float now)
{
    if (m_barrelCount == 0)
        return;
    if (m_shooting && now >= m_nextShotTime) {
        m_firing = false;
        const Matrix4& barrel = GetBoneMatrix(m_barrels[m_currentBarrel]);
        const Vec3 muzzle = barrel.GetTranslation();
        // The barrel points along the negative third row of its bone matrix.
        const Vec3 ahead = -barrel.GetRow(2);
        BaseEntity* vehicle = GetGameHooks().GetLocalPlayerVehicle();
        if (vehicle && !vehicle->HasFlags(ENTITY_REMOVED)) {
            const Vec3 d = Rocket::AimPoint(vehicle) - muzzle;
            // Height is dropped from both directions, so the sector test is purely horizontal and
            // a target far below still counts as ahead.
            const Vec3 flatD = SafeNormalize(Vec3(d.x, 0.0f, d.z));
            const Vec3 flatB = SafeNormalize(Vec3(ahead.x, 0.0f, ahead.z));
            const bool inSector = flatD.Dot(flatB) > HELI_SECTOR_COS;
            // Inside the attack distance, also measured horizontally, the sector no longer
            // matters. A target at (30, -40, 40) from the muzzle is 50 away by this measure.
            if (inSector || std::sqrt(d.x * d.x + d.z * d.z) < m_attackDistance) {
                // The shot goes straight at the aim point in three dimensions, not along the
                // barrel.
                Shoot(muzzle, SafeNormalize(d));
                // Damage dealt by the shot may have removed this helicopter, so effects and timers
                // are left alone then.
                if (HasFlags(ENTITY_REMOVED))
                    return;
                // There can be fewer effects than barrels, and a stored id may no longer lead to
                // an effect entity, so both are checked before the cast.
                if (m_currentBarrel < m_shotEffectCount)
                    if (BaseEntity* e = m_shotEffects[m_currentBarrel].GetEntity();
                        e && e->IsA(&EffectEntity::s_classDesc))
                        static_cast<EffectEntity*>(e)->Start(false);
                m_currentBarrel = (m_currentBarrel + 1) % m_barrelCount;
                // The timer moves only after a shot, so with no target in reach the search repeats
                // on every update and fires as soon as one appears.
                m_nextShotTime = now + m_shotPeriod;
                m_firing = true;
            }
        }
    } else if (!m_shooting) {
        m_firing = false;
    }
    if (SoundSystem::Get())
        UpdateShotSounds(GetPosition(), GetWorldMoverVelocity());
    else
        m_loopPlaying = m_firing;
}

// Scatters the direction within the dispersion cone and traces to the firing range. A hit gives
// push, a material impact and, unless the target is a friend, damage. A non-finite muzzle or
// direction drops the shot before the trace.
void Helicopter::Shoot(const Vec3& muzzle, const Vec3& direction)
{
    const Vec3 s = RandomConeDir(direction, m_shotDispersion);
    if (!HeliFinite(muzzle) || !HeliFinite(s))
        return;
    float length = m_firingRange;
    TraceResult r;
    TraceFilterShooter filter(this);
    TraceHelpers::TraceLine(muzzle, muzzle + s * m_firingRange, r, sdk::ALL_SHAPES, HELICOPTER_TRACE_GROUPS, &filter);
    if (r.hitCount > 0) {
        BaseEntity* hit = EntityOfOwner(r.entity);
        // The push is the shell's momentum, mass times speed: 0.05 at 800 gives 40 along the shot.
        ApplyWeaponImpulse(r.actor, s * (m_shellMass * m_shellSpeed), r.point, this);
        const int bone = hit && r.actor ? hit->GetActorBone(r.actor) : 0;
        if (const char* impact = WeaponDefString(this, "impact_type"))
            PlayMaterialImpact(impact, r.point, r.normal, r.shape ? r.shape->GetMaterial() : u16(0), hit, bone);
        else
            ZEL_LOG_ERROR("`%s`: no impact_type", HeliDefName(this));
        if (hit && !BaseEntity::IsFriendOf(hit, this)) {
            // The blow runs along the shot; a hitscan bullet reports no hit point.
            DamageInfo info;
            info.InitWithDirection(this, this, Vec3(0.0f, 0.0f, 0.0f), s, m_shellDamage, DMG_GENERIC);
            hit->TakeDamage(info);
        }
        // The tracer ends at the hit; on a miss it keeps the full firing range.
        length = r.distance;
    }
    Tracer::Launch(muzzle, s, m_shellSpeed, length, WeaponDefString(this, "tracer"));
}

// Runs the gun sound as two phases: a loop while firing, then one end sound. m_loopPlaying marks
// that a firing phase was entered, even if no loop sound was defined, so the end sound starts once
// per burst.
void Helicopter::UpdateShotSounds(const Vec3& position, const Vec3& velocity)
{
    const bool sound = SoundSystem::Get() != nullptr;
    if (m_firing) {
        // No loop is started in a frame of zero length.
        if (!m_shotLoop.IsPlaying() && EntityContainer::s_frameTime != 0.0f) {
            if (m_shootingSound && sound && WeaponDefString(this, "shot_loop_sound"))
                m_shotLoop = PlayDefSound("shot_loop_sound", position, true, 1.0f, 1.0f, Vec3(0.0f, 0.0f, 0.0f));
            // m_lastShotChannel holds whichever of loop and end sound came last, so the code at
            // the bottom moves or silences either through one channel.
            m_lastShotChannel = m_shotLoop;
            m_loopPlaying = true;
        }
    } else if (m_loopPlaying) {
        if (sound)
            m_shotLoop.Stop();
        m_shotLoop = SoundChannel();
        if (m_shootingSound && sound && WeaponDefString(this, "shot_end_sound"))
            m_lastShotChannel = PlayDefSound("shot_end_sound", position, false, 1.0f, 1.0f, velocity);
        m_loopPlaying = false;
    }
    if (!sound || !m_lastShotChannel.IsPlaying())
        return;
    if (m_shootingSound && HeliFinite(position) && HeliFinite(velocity))
        m_lastShotChannel.Set3DAttributes(position, velocity);
    else if (!m_shootingSound)
        m_lastShotChannel.Stop();
}

void Helicopter::UpdatePropellerSound(const Vec3& position, const Vec3& velocity)
{
    if (!SoundSystem::Get())
        return;
    // Switching the rotor sound off stops a running channel and clears it; switching it on again
    // starts a new loop at the next update.
    if (!m_propellerSound) {
        if (m_propellerChannel.IsPlaying()) {
            m_propellerChannel.Stop();
            m_propellerChannel = SoundChannel();
        }
        return;
    }
    if (!HeliFinite(position) || !HeliFinite(velocity))
        return;
    if (m_propellerChannel.IsPlaying())
        m_propellerChannel.Set3DAttributes(position, velocity);
    else if (WeaponDefString(this, "propeller_sound"))
        m_propellerChannel = PlayDefSound("propeller_sound", position, true, 1.0f, 1.0f, velocity);
}

// Channels are stopped before the base removal, or the looped sounds could outlive the helicopter.
// The last shot channel is stopped separately because it may hold the end sound instead of the
// loop.
void Helicopter::Remove()
{
    if (SoundSystem::Get()) {
        m_shotLoop.Stop();
        m_lastShotChannel.Stop();
        m_propellerChannel.Stop();
        m_animSound.Stop();
    }
    BaseEntity::Remove();
}

void Helicopter::Killed(const DamageInfo& info)
{
    // The blast takes the surface of the body, which the removal lets go.
    u16 material = 0;
    if (m_actor && m_actor->actor && m_actor->actor->GetShapeCount() > 0)
        material = m_actor->actor->GetShapes()[0]->GetMaterial();
    BaseEntity::Killed(info);
    // The level's event fires before Remove, and the mission callback comes after it, so the
    // mission receives a helicopter already removed.
    ActionList::FireForEntity(m_dieEvent, nullptr, this);
    Remove();
    MissionArg args[] = {MissionArg::Object(this)};
    CallMission("OnKillHelicopter", args, 1);
    const char* blastName = WeaponDefString(this, "explosion_blast_wave");
    if (!blastName)
        return;
    BlastWave* b = SpawnBlastWave(blastName);
    if (!b)
        return;
    b->SetWorldMatrix(GetWorldMatrix());
    b->m_surfaceMaterial = material;
    b->SetOwner(this, true);
}

bool Helicopter::SaveBinary(FileHandle& out)
{
    if (!AnimatedEntity::SaveBinary(out))
        return false;
    SaveRecordWriter w(out);
    SaveShotEffects(w, m_shotEffects, m_shotEffectCount);
    return w.Ok();
}

// Reads in the order SaveBinary writes: the base record, then the shot effects. The barrel limit
// passed along is the size of the effect array.
bool Helicopter::LoadBinary(FileHandle& in)
{
    if (!AnimatedEntity::LoadBinary(in))
        return false;
    SaveRecordReader r(in, this, "Helicopter");
    LoadShotEffects(r, m_shotEffects, m_shotEffectCount, HELICOPTER_MAX_BARRELS);
    return r.Ok();
}

} // namespace zel::ai
