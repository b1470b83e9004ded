// WeaponBase: the hand-held firearm's fire cycle, clip, reload, sounds, impacts, shake,
// pick-up and drop; HandWeapon's taking of a lying weapon; the player seam and the
// device prompt.
#include "game/Ondrava/Weapons/WeaponBase.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <string>

#include "engine/RenderModel.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseCharacter.h"
#include "game/Ondrava/Weapons/HandWeaponPlayer.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameHooks.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "game/entities/SavedSoundChannels.h"
#include "game/entities/ScreenEffects.h"
#include "game/weapons/Tracer.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Runs a gun that is either lying or held, with m_owner deciding which. A lying gun has a body and
// offers itself to the player from Update; AttachToOwner takes the body away and Drop builds it
// again. For a held gun, Update advances the reload and shot timers and fires in automatic mode,
// while SetTrigger fires single shots directly. m_ammoLeft is the total including the clip, so a
// player's shot lowers both counters and a reload only copies from the total. Everything about the
// player goes through the object returned by GetHandWeaponPlayer.
constexpr float WEAPON_PI = 3.14159265f;
constexpr float WEAPON_IMPACT_NEAR_SQ = 0.09f;
constexpr float WEAPON_IMPACT_INTERVAL = 0.2f;
constexpr float WEAPON_DECAL_NEAR_SQ = 0.0049f;

IHandWeaponPlayer g_neutralHandWeaponPlayer;
// Starts at the neutral object and returns to it when null is set, so GetHandWeaponPlayer can
// return a reference without a test.
IHandWeaponPlayer* g_handWeaponPlayer = &g_neutralHandWeaponPlayer;

zelUnk* CreateWeaponBaseObject()
{
    return WeaponBase::Create();
}

WeaponBase* WeaponSelf(IScriptCall& call)
{
    return static_cast<WeaponBase*>(call.GetObject(0, &WeaponBase::s_classDesc));
}

int WeaponScript_GetAmmoInClip(IScriptCall& call)
{
    WeaponBase* w = WeaponSelf(call);
    // A script call on something that is not a weapon gets 0 rather than an error.
    call.PushInt(w ? w->m_ammoLeftInClip : 0);
    return 1;
}

int WeaponScript_GetAmmo(IScriptCall& call)
{
    WeaponBase* w = WeaponSelf(call);
    call.PushInt(w ? w->m_ammoLeft : 0);
    return 1;
}

const ScriptMethodRecord WEAPON_METHODS[] = {
    {"GetAmmoInClip", &WeaponScript_GetAmmoInClip, "int", "void", "Return total ammo left for the weapon's clip"},
    {"GetAmmo", &WeaponScript_GetAmmo, "int", "void", "Return total ammo left for the weapon"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#define ZEL_WEAPON_SAVED(field, type) ZEL_MEMBER_FIELD(WeaponBase, field, type, MEMBER_SAVED, #field)

// The loop sound is not in this table; SaveBinary registers its channel separately.
const MemberInfo WEAPON_MEMBERS[] = {
    ZEL_WEAPON_SAVED(m_owner, MEMBER_ENTITY_HANDLE),
    ZEL_WEAPON_SAVED(m_timeBetweenShots, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_shotDispersion, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_fireRange, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_shotsFired, MEMBER_INT),
    ZEL_WEAPON_SAVED(m_timeFromLastShot, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_reloadTime, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_clipSize, MEMBER_INT),
    ZEL_WEAPON_SAVED(m_maxAmmo, MEMBER_INT),
    ZEL_WEAPON_SAVED(m_ammoLeft, MEMBER_INT),
    ZEL_WEAPON_SAVED(m_ammoLeftInClip, MEMBER_INT),
    ZEL_WEAPON_SAVED(m_reloadState, MEMBER_INT),
    ZEL_WEAPON_SAVED(m_reloadingTimer, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_barrelJointIdx, MEMBER_INT),
    ZEL_WEAPON_SAVED(m_sightJoint, MEMBER_INT),
    ZEL_WEAPON_SAVED(m_bulletSpeed, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_bulletMass, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_bulletDamage, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_fire, MEMBER_BOOL),
    ZEL_WEAPON_SAVED(m_fireMode, MEMBER_INT),
    ZEL_WEAPON_SAVED(m_shotEffect, MEMBER_ENTITY_HANDLE),
    ZEL_WEAPON_SAVED(m_playEndSound, MEMBER_BOOL),
    ZEL_WEAPON_SAVED(m_applyShake, MEMBER_BOOL),
    ZEL_WEAPON_SAVED(m_shakeRadius, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_shakeAmplitude, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_shakeFrequency, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_shakeDuration, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_shakeRate, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_nextShakeTime, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_npcAimingPoint, MEMBER_VECTOR),
    ZEL_WEAPON_SAVED(m_lastInpactEffectTime, MEMBER_FLOAT),
    ZEL_WEAPON_SAVED(m_lastImpactEffectPos, MEMBER_VECTOR),
};

#undef ZEL_WEAPON_SAVED

const char* WeaponName(const BaseEntity* e)
{
    if (e->GetName())
        return e->GetName();
    return e->GetDefName() ? e->GetDefName() : "";
}

// A finite number from the definition, clamped into a range a game can use.
bool WeaponDefFloat(const ScriptDict& def, const char* key, float& out)
{
    float v = 0.0f;
    // On failure out is left alone, so callers put their default there before the call.
    if (def.GetType(key) != ScriptValueType::Float || !def.GetFloat(key, v) || !std::isfinite(v))
        return false;
    out = std::clamp(v, -1e9f, 1e9f);
    return true;
}

bool WeaponDefInt(const ScriptDict& def, const char* key, i32& out)
{
    float v = 0.0f;
    if (!WeaponDefFloat(def, key, v))
        return false;
    // The clamp keeps the cast inside the range of i32. The fraction is cut off, so 7.9 becomes 7.
    out = i32(std::clamp(v, -1e9f, 1e9f));
    return true;
}

} // namespace

// ---- the player seam and the device prompt ------------------------------------------------

IHandWeaponPlayer& GetHandWeaponPlayer()
{
    return *g_handWeaponPlayer;
}

void SetHandWeaponPlayer(IHandWeaponPlayer* player)
{
    g_handWeaponPlayer = player ? player : &g_neutralHandWeaponPlayer;
}

void ShowActivateHint()
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return;
    ScriptDict globals, ui;
    scripts->GetGlobals(globals);
    if (!globals.GetDict("UI", ui))
        return;
    // The built-in text stays when the script has no such method, the call fails or the string is
    // empty.
    std::string text = "Hold <E> to activate";
    const char* found = nullptr;
    if (ui.BeginMethodCall("GetStringByName")) {
        ui.PushString("player_activate");
        if (ui.CallString(found) && found && *found)
            text = found;
    }
    if (ui.BeginMethodCall("ShowInfoText")) {
        ui.PushString(text.c_str());
        ui.PushFloat(0.1f);
        ui.CallVoid();
    }
}

// ---- shared by the weapons --------------------------------------------------------------

const char* DefTableText(const ScriptDict& def, const char* key)
{
    const char* s = nullptr;
    // An empty string counts the same as a missing key, so callers need to test only for null.
    if (def.GetType(key) != ScriptValueType::String || !def.GetString(key, s) || !s || !*s)
        return nullptr;
    return s;
}

const char* HandWeaponDefText(const BaseEntity* entity, const char* key)
{
    const EntityDef* def = entity ? entity->GetDef() : nullptr;
    return def ? DefTableText(def->table, key) : nullptr;
}

void PrecacheHandSounds(const BaseEntity* entity, std::initializer_list<const char*> keys)
{
    SoundSystem* sound = SoundSystem::Get();
    if (!sound)
        return;
    for (const char* key : keys)
        if (const char* script = HandWeaponDefText(entity, key))
            sound->PrecacheScript(script);
}

WeaponBase* SpawnHeldRangedWeapon(BaseEntity* holder)
{
    const char* defName = HandWeaponDefText(holder, "ranged_weapon");
    if (!defName || !*defName)
        return nullptr;
    // The class is checked before anything is made: a definition that names a holder of
    // its own kind would otherwise spawn holders without end.
    EntityDefs* defs = EntityDefs::Get();
    const EntityDef* def = defs ? defs->FindDef(defName) : nullptr;
    const char* className = def ? DefTableText(def->table, "class") : nullptr;
    const ClassDesc* desc = className ? ClassRegistry::FindByName(className) : nullptr;
    if (!desc || desc->typeIndex < 0 || !ClassRegistry::IsA(desc->typeIndex, &WeaponBase::s_classDesc)) {
        ZEL_LOG_WARNING("'%s': ranged weapon '%s' is no weapon; it goes unarmed", holder->GetDefName(), defName);
        return nullptr;
    }
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container ? container->SpawnEntity(defName, nullptr) : nullptr;
    if (!e)
        return nullptr;
    // The check above went by the definition; this one looks at the object really made, which the
    // cast below relies on.
    if (!e->IsA(&WeaponBase::s_classDesc)) {
        ZEL_LOG_WARNING("'%s': ranged weapon '%s' is no weapon; it goes unarmed", holder->GetDefName(), defName);
        e->Remove();
        return nullptr;
    }
    auto* w = static_cast<WeaponBase*>(e);
    HandWeapon::AttachToOwner(w, holder);
    const char* bone = HandWeaponDefText(w, "bind_bone");
    // A bone that is not found gives a negative index, which is raised to bone 0.
    BaseEntity::BindChildToBone(holder, w, std::max(holder->FindBone(bone ? bone : "LP_left"), 0));
    // Adding the full maximum and clamping fills the total: 30 left of 250 becomes 250. Both
    // numbers are at most a billion after Spawn, so the sum fits an i32.
    w->m_ammoLeft = std::clamp(w->m_ammoLeft + w->m_maxAmmo, 0, w->m_maxAmmo);
    return w;
}

WeaponBase* ResolveWeapon(EntityId id)
{
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container ? container->GetEntity(id) : nullptr;
    // An id that no longer resolves and an entity of another class both give null.
    return e && e->IsA(&WeaponBase::s_classDesc) ? static_cast<WeaponBase*>(e) : nullptr;
}

Vec3 HolderAimPoint(BaseEntity* target)
{
    BaseCharacter* character = BaseCharacter::Cast(target);
    return character ? character->GetAimPoint() : target->GetBoundsCenter();
}

void SetHolderAimPose(AnimatedEntity* holder, const Vec3& from, const Vec3& point)
{
    static const u32 yawIndex = pose_parameter::FromName("AimYaw");
    static const u32 pitchIndex = pose_parameter::FromName("AimPitch");
    // The small term keeps the root above zero, so a zero vector stays zero instead of turning
    // into NaN.
    const auto unit = [](const Vec3& v) { return v * (1.0f / std::sqrt(v.LengthSquared() + 1.1920929e-7f)); };
    const Vec3 d = unit(point - from);
    const Matrix4& m = holder->GetWorldMatrix();
    // The products with the matrix rows turn the world direction into the holder's own axes.
    const Vec3 local = unit(Vec3(m.GetRow(0).Dot(d), m.GetRow(1).Dot(d), m.GetRow(2).Dot(d)));
    constexpr float toDegrees = 180.0f / 3.14159265f;
    // Rounding can push the value slightly past 1, where asin would give NaN; hence the clamp.
    holder->m_poseParameters[pitchIndex] = std::asin(std::clamp(local.y, -1.0f, 1.0f)) * toDegrees;
    // Forward is -z: a local direction of (0, 0, -1) gives a yaw of 0, and (1, 0, 0) gives 90
    // degrees.
    holder->m_poseParameters[yawIndex] = std::atan2(local.x, -local.z) * toDegrees;
}

void PushShotActor(PhysicsActor* actor, BaseEntity* hit, const Vec3& impulse, const Vec3& point, BaseEntity* source)
{
    // One test covers all three parts, since an infinity or NaN in any of them makes the sum
    // non-finite.
    if (!actor || !std::isfinite(impulse.x + impulse.y + impulse.z))
        return;
    // The entity is told of the hit even when its actor cannot be moved; the push itself needs a
    // dynamic, non-kinematic actor.
    if (hit)
        hit->OnImpact(actor, impulse, point, source);
    if (actor->IsDynamic() && !actor->IsKinematic()) {
        actor->AddForceAtPos(impulse, point, sdk::IMPULSE);
        actor->WakeUp();
    }
}

void PlayMaterialImpact(u16 material, const Vec3& point, const Vec3& normal, const char* kind, BaseEntity* hit,
                        int bone, u32 flags)
{
    GameMaterialManager* materials = GameMaterialManager::Get();
    if (!materials)
        return;
    GameMaterial* gm = PhysicsShared::GetShapeGameMaterialByIndex(material);
    // A surface without a material of its own uses the default, and if that is missing too nothing
    // is played.
    if (!gm)
        gm = materials->GetDefault();
    if (gm)
        materials->PlayEffect(gm, point, normal, kind, hit, bone, flags);
}

// ---- HandWeapon ------------------------------------------------------------------------

void HandWeapon::AttachToOwner(HandWeapon* weapon, BaseEntity* owner)
{
    if (!weapon)
        return;
    weapon->m_owner = owner ? owner->GetId() : EntityId();
    // A held weapon stops updating by itself, leaves the volumes and loses its body. Drop turns
    // the updating on again and rebuilds the body.
    weapon->ClearFlags(ENTITY_UPDATING);
    weapon->SetUpdating(false);
    GetGameHooks().RemoveFromVolumes(weapon);
    weapon->DestroyPhysics();
}

bool HandWeapon::CreateLyingPhysics()
{
    // A held weapon needs no body, which counts as success. Drop must therefore clear m_owner
    // before it builds one.
    if (GetOwner())
        return true;
    if (m_solidType == 0)
        m_solidType = 1;
    if (!BaseEntity::CreatePhysics())
        return false;
    if (m_actor)
        PhysicsActor::SetShapesGroupKeepGroup2(m_actor, HAND_WEAPON_LYING_GROUP);
    return true;
}

BaseEntity* HandWeapon::GetOwner() const
{
    BaseEntity* e = m_owner.GetEntity();
    // An owner already marked as removed counts as none, so the weapon then behaves as a lying
    // one.
    return e && !e->HasFlags(ENTITY_REMOVED) ? e : nullptr;
}

bool HandWeapon::IsHeldByPlayer() const
{
    BaseEntity* player = GetHandWeaponPlayer().GetCharacter();
    // The null test matters: without a player character, an ownerless weapon would otherwise
    // compare null with null and count as held.
    return player && GetOwner() == player;
}

// ---- WeaponBase ------------------------------------------------------------------------

ClassDesc WeaponBase::s_classDesc = {"WeaponBase", sizeof(WeaponBase), &CreateWeaponBaseObject, &zelUnk::Destroy,
                                     &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, WEAPON_METHODS};

const MemberList WeaponBase::s_members = {WEAPON_MEMBERS, sizeof(WEAPON_MEMBERS) / sizeof(WEAPON_MEMBERS[0]),
                                          "WeaponBase", &AnimatedEntity::s_members};

BaseEntity* WeaponBase::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) WeaponBase;
}

WeaponBase::WeaponBase()
{
    SetClassDesc(&s_classDesc);
}

WeaponBase::~WeaponBase()
{
    // The loop has no end of its own, so it is stopped before the channel is lost with the weapon.
    m_loopChannel.Stop();
}

const MemberList* WeaponBase::GetMembers() const
{
    return &s_members;
}

void WeaponBase::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    SetShadowCaster(true);
    SetFlags(ENTITY_UPDATING | ENTITY_USABLE);
    SetUpdating(true);
    // The definition's texts are read now, by the first weapon of the definition, rather
    // than by a frame of fire.
    GetDefText(TEXT_IMPACT_TYPE);

    const char* name = WeaponName(this);
    float rate = 0.0f;
    if (WeaponDefFloat(def, "fire_rate", rate)) {
        if (rate > 0.0f)
            m_timeBetweenShots = 60.0f / rate;
        else
            ZEL_LOG_WARNING("'%s': 'fire_rate' %g is not above 0; one shot a second", name, double(rate));
    }
    float dispersion = 0.0f;
    if (WeaponDefFloat(def, "shot_dispersion", dispersion))
        m_shotDispersion = dispersion * WEAPON_PI / 180.0f;
    WeaponDefFloat(def, "reload_time", m_reloadTime);
    if (WeaponDefFloat(def, "fire_range", m_fireRange))
        m_fireRange = std::clamp(m_fireRange, 0.0f, 300.0f);
    // The default is set before the key is read, because a missing key leaves the value unchanged.
    m_clipSize = 50;
    WeaponDefInt(def, "clip_size", m_clipSize);
    m_clipSize = std::max(m_clipSize, 0);
    // Five clips, within the billion the definition keys are held to.
    m_maxAmmo = i32(std::min<i64>(i64(m_clipSize) * 5, 1000000000));
    WeaponDefInt(def, "max_ammo", m_maxAmmo);
    m_maxAmmo = std::max(m_maxAmmo, 0);
    // The total starts full, "default_ammo" may replace it, and the clamp comes last, once the
    // final maximum is known.
    m_ammoLeft = m_maxAmmo;
    WeaponDefInt(def, "default_ammo", m_ammoLeft);
    m_ammoLeft = std::clamp(m_ammoLeft, 0, m_maxAmmo);
    WeaponDefFloat(def, "bullet_speed", m_bulletSpeed);
    WeaponDefFloat(def, "bullet_mass", m_bulletMass);
    WeaponDefFloat(def, "bullet_damage", m_bulletDamage);
    bool shake = false;
    if (def.GetType("apply_shake") == ScriptValueType::Bool && def.GetBool("apply_shake", shake))
        m_applyShake = shake;
    if (m_applyShake) {
        // Without a "shake" table the table's defaults stand.
        ScriptDict t;
        if (def.GetDict("shake", t)) {
            WeaponDefFloat(t, "radius", m_shakeRadius);
            WeaponDefFloat(t, "amplitude", m_shakeAmplitude);
            WeaponDefFloat(t, "frequency", m_shakeFrequency);
            WeaponDefFloat(t, "duration", m_shakeDuration);
            WeaponDefFloat(t, "rate", m_shakeRate);
        }
    }

    const char* joint = "Fire_01";
    // A missing key or another type keeps "Fire_01"; only an empty string from the definition
    // leads to the error below.
    if (def.GetType("barrel_joint") == ScriptValueType::String)
        def.GetString("barrel_joint", joint);
    if (!joint || !*joint) {
        ZEL_LOG_ERROR("'%s': 'barrel_joint' not found", name);
        // With -1 the barrel functions fall back to the position and direction of the entity
        // itself.
        m_barrelJointIdx = -1;
    } else {
        m_barrelJointIdx = FindBone(joint);
        if (m_barrelJointIdx < 0)
            ZEL_LOG_ERROR("'%s': joint '%s' not found! weapon won't be able to fire!", name, joint);
    }
    // The timer starts full, so the first shot does not have to wait.
    m_timeFromLastShot = m_timeBetweenShots;
    // The clip is a part of the total, not an addition: with a total of 120 and a clip of 50, 50
    // are loaded and 70 remain outside it.
    m_ammoLeftInClip = std::min(m_clipSize, m_ammoLeft);
    m_sightJoint = FindBone("Sight");

    if (const char* effect = HandWeaponDefText(this, "shot_effect")) {
        effects::LoadEffect(effect);
        if (EffectEntity* fx = SpawnEffectEntity("EffectEntity")) {
            fx->SetFlags(ENTITY_ATTACHED_PART);
            fx->CreateEffect(effect);
            // The effect is made once and kept stopped; RestartShotEffect runs it again for each
            // shot.
            fx->Stop();
            BindChildToBone(this, fx, std::max(m_barrelJointIdx, 0));
            m_shotEffect = fx->GetId();
        }
    }
}

void WeaponBase::Precache()
{
    AnimatedEntity::Precache();
    PrecacheHandSounds(this, {"shot_once_sound", "shot_tail_sound", "shot_loop_sound", "dryfire_sound",
                              "reload_sound", "shot_once_sound_npc", "shot_tail_sound_npc", "shot_loop_sound_npc",
                              "dryfire_sound_npc", "reload_sound_npc", "touch_sound"});
}

bool WeaponBase::CreatePhysics()
{
    // A body is built even when the definition names no physics.
    m_solidType = 1;
    return CreateLyingPhysics();
}

void WeaponBase::Update()
{
    AnimatedEntity::Update();
    if (!GetOwner()) {
        IHandWeaponPlayer& player = GetHandWeaponPlayer();
        if (player.GetCharacter()) {
            if (player.CanPickUpWeapon(this))
                player.OfferRangedWeapon(this);
            else if (player.GetUseTarget() == GetId())
                player.ClearUseTarget();
        }
        return;
    }
    const float dt = EntityContainer::s_frameTime;
    if (m_reloadState == 1) {
        m_reloadingTimer += dt;
        // When the time is up the clip is refilled as in FinishReload, which does the same without
        // waiting.
        if (m_reloadingTimer > m_reloadTime) {
            m_ammoLeftInClip = std::min(m_clipSize, m_ammoLeft);
            m_reloadState = 0;
        }
    }
    // The timer stops growing once it has reached the interval, so a long pause does not save up
    // shots.
    if (m_timeFromLastShot < m_timeBetweenShots)
        m_timeFromLastShot += dt;
    // Only the player's weapon loses ammunition here; other holders fire without emptying the
    // clip.
    if (m_fireMode == 1)
        UpdateAutomaticFire(m_fire && CanFire(), IsHeldByPlayer(), true);
    FollowLoopSound();
}

bool WeaponBase::UpdateAutomaticFire(bool allowed, bool consume, bool startFireActivity)
{
    if (!allowed) {
        // Called in every frame without fire. m_playEndSound makes sure that the tail is heard
        // only once after a loop.
        PlayWeaponSound(WEAPON_SOUND_TAIL);
        // A filled timer lets the next burst begin at once.
        m_timeFromLastShot = m_timeBetweenShots;
        m_shotsFired = 0;
        return false;
    }
    if (m_timeFromLastShot >= m_timeBetweenShots) {
        // Subtracting instead of setting 0 keeps the excess and so the average rate: with an
        // interval of 0.1, a timer at 0.12 goes on from 0.02. At most one shot is fired per call.
        m_timeFromLastShot -= m_timeBetweenShots;
        if (startFireActivity)
            SetActivity(15 /* FIRE */, false, true);
        if (consume) {
            --m_ammoLeftInClip;
            --m_ammoLeft;
        }
        Fire();
        ++m_shotsFired;
        RestartShotEffect();
    }
    // Requested in every frame of fire; PlayWeaponSound returns early while the loop is running.
    PlayWeaponSound(WEAPON_SOUND_LOOP);
    return true;
}

void WeaponBase::FollowLoopSound()
{
    if (m_loopChannel.IsPlaying())
        m_loopChannel.Set3DAttributes(GetPosition(), GetLinearVelocity());
}

void WeaponBase::RestartShotEffect()
{
    BaseEntity* e = m_shotEffect.GetEntity();
    if (e && e->IsA(&EffectEntity::s_classDesc))
        static_cast<EffectEntity*>(e)->Restart(false);
}

bool WeaponBase::SetTrigger(bool pressed)
{
    // Mode 0 fires inside this call, while the other modes only raise m_fire for later updates. A
    // release, or a press when CanFire refuses, clears m_fire and returns false.
    if (pressed && CanFire()) {
        if (m_fireMode == 0)
            FireSingle();
        else
            m_fire = true;
        return true;
    }
    m_fire = false;
    return false;
}

void WeaponBase::FireSingle()
{
    if (IsHeldByPlayer()) {
        --m_ammoLeftInClip;
        --m_ammoLeft;
    }
    Fire();
    // Besides playing the shot, this stops a loop that may still be running.
    PlayWeaponSound(WEAPON_SOUND_ONCE);
    RestartShotEffect();
}

const i32* WeaponBase::GetHolderActivities() const
{
    static i32 table[HOLDER_ACTIVITY_COUNT] = {};
    static bool made = false;
    // The names are looked up on the first call only. The table is static and shared by all
    // weapons using this method, so the pointer stays valid.
    if (!made) {
        table[0] = i32(activity::FromName("STAND_AIM"));
        table[1] = i32(activity::FromName("STAND_AIM_FIRE"));
        table[2] = HOLDER_NO_ACTIVITY;
        table[3] = i32(activity::FromName("RUN_AIM"));
        table[4] = i32(activity::FromName("RUN_AIM_FIRE"));
        table[5] = HOLDER_NO_ACTIVITY;
        made = true;
    }
    return table;
}

bool WeaponBase::CanFire()
{
    // Firing is blocked during a reload and with an empty clip, even for holders whose shots use
    // no ammunition.
    if (m_reloadState != 0 || m_ammoLeftInClip <= 0)
        return false;
    if (m_barrelJointIdx < 0 || u32(m_barrelJointIdx) >= m_boneCount)
        return (m_npcAimingPoint - GetPosition()).Dot(GetDirection()) >= 0.0f;
    // The barrel's place and direction from one read of its matrix.
    const Matrix4& barrel = GetBoneMatrix(m_barrelJointIdx);
    // The aiming point must not lie behind the muzzle. For a barrel at the origin facing -z, a
    // point at z = -5 gives 5 and passes, and one at z = 3 gives -3 and is refused.
    return (m_npcAimingPoint - barrel.GetTranslation()).Dot(-barrel.GetRow(2)) >= 0.0f;
}

bool WeaponBase::StartReload()
{
    // A reload already running counts as success, and its timer is not restarted.
    if (m_reloadState == 1)
        return true;
    // Nothing can be gained when the clip holds all that is left, the total is used up or the clip
    // is full. With 12 loaded of 80 and a clip size of 50, the reload starts.
    if (m_ammoLeft == m_ammoLeftInClip || m_ammoLeft <= 0 || m_ammoLeftInClip >= m_clipSize)
        return false;
    m_reloadState = 1;
    m_reloadingTimer = 0.0f;
    PlayWeaponSound(WEAPON_SOUND_RELOAD);
    return true;
}

void WeaponBase::FinishReload()
{
    if (m_reloadState != 1)
        return;
    // The total is not reduced, since it includes the clip: 80 left with a clip of 50 loads 50,
    // and 20 left loads 20.
    m_ammoLeftInClip = std::min(m_clipSize, m_ammoLeft);
    m_reloadState = 0;
}

void WeaponBase::AddAmmo(i32 count)
{
    // The sum is made in 64 bits so that a large count cannot overflow before the clamp. The clip
    // is not touched; new ammunition reaches it through a reload.
    const i64 sum = i64(m_ammoLeft) + i64(count);
    m_ammoLeft = i32(std::clamp<i64>(sum, 0, m_maxAmmo));
}

Vec3 WeaponBase::GetBarrelPosition()
{
    if (m_barrelJointIdx < 0 || u32(m_barrelJointIdx) >= m_boneCount)
        return GetPosition();
    return GetBoneMatrix(m_barrelJointIdx).GetTranslation();
}

Vec3 WeaponBase::GetBarrelDirection()
{
    if (m_barrelJointIdx < 0 || u32(m_barrelJointIdx) >= m_boneCount)
        return GetDirection();
    return -GetBoneMatrix(m_barrelJointIdx).GetRow(2);
}

void WeaponBase::PlayDryFire()
{
    PlayWeaponSound(WEAPON_SOUND_DRYFIRE);
}

void WeaponBase::PlayTouchSound()
{
    if (GetHandWeaponPlayer().GetCharacter() && GetHandWeaponPlayer().IsDemonMode())
        return;
    PlayWeaponSound(WEAPON_SOUND_TOUCH);
}

float WeaponBase::GetDispersion() const
{
    // The player's accuracy narrows the cone, while everyone else shoots with twice the angle.
    // From 0.02, a player with accuracy 2 gets 0.01 and another holder 0.04.
    if (IsHeldByPlayer())
        return m_shotDispersion / std::max(GetHandWeaponPlayer().GetAccuracy(), 0.1f);
    return 2.0f * m_shotDispersion;
}

namespace {

// The order must match DefTextSlot, and each "_npc" key must directly follow its player key,
// because PlayTextSound finds it by adding 1.
const char* const WEAPON_DEF_TEXT_KEYS[WeaponBase::TEXT_COUNT] = {
    "shot_once_sound", "shot_once_sound_npc", "shot_loop_sound",  "shot_loop_sound_npc",
    "shot_tail_sound", "shot_tail_sound_npc", "reload_sound",     "reload_sound_npc",
    "dryfire_sound",   "dryfire_sound_npc",   "touch_sound",      "impact_type"};

} // namespace

const char* WeaponBase::GetDefText(DefTextSlot slot)
{
    const EntityDef* def = GetDef();
    // The texts are fetched again only when the definition has changed, so calls during fire are
    // cheap. Without a definition the result is null.
    if (def != m_textsDef) {
        m_texts = def ? &def->Texts(WEAPON_DEF_TEXT_KEYS, TEXT_COUNT) : nullptr;
        m_textsDef = def;
    }
    return m_texts ? m_texts->Get(slot) : nullptr;
}

SoundChannel WeaponBase::PlayTextSound(DefTextSlot slot, bool npcTwin, const Vec3& at, bool loop)
{
    // The twin's slot follows the player's.
    const char* script = GetDefText(npcTwin && !IsHeldByPlayer() ? DefTextSlot(slot + 1) : slot);
    if (!script)
        return SoundChannel();
    return PlaySoundScript(script, at, loop, 1.0f, 1.0f, Vec3(0.0f, 0.0f, 0.0f));
}

void WeaponBase::PlayWeaponSound(i32 kind)
{
    // A loop already playing goes on undisturbed. Any other request, including one for no sound,
    // first stops it.
    if (kind == WEAPON_SOUND_LOOP && m_loopChannel.IsPlaying())
        return;
    m_loopChannel.Stop();
    m_loopChannel = SoundChannel();
    if (kind == WEAPON_SOUND_NONE)
        return;
    const Vec3 at = GetPosition();
    AISoundPool* pool = AISoundPool::Get();
    switch (kind) {
    case WEAPON_SOUND_ONCE:
        PlayTextSound(TEXT_ONCE_SOUND, true, at);
        // Combat sounds are reported to the pool even if the weapon has no sound script. Reload,
        // dry fire, tail and touch report nothing.
        if (pool)
            pool->InsertSound(GetOwner(), at, 1.0f, AI_SOUND_COMBAT, 1.0f, nullptr);
        break;
    case WEAPON_SOUND_LOOP:
        m_loopChannel = PlayTextSound(TEXT_LOOP_SOUND, true, at, true);
        // Remembers that a loop was started, so that a tail is owed when the fire ends.
        m_playEndSound = true;
        if (pool)
            pool->InsertSound(GetOwner(), at, 1.0f, AI_SOUND_COMBAT, 1.0f, nullptr);
        break;
    case WEAPON_SOUND_TAIL:
        if (m_playEndSound) {
            PlayTextSound(TEXT_TAIL_SOUND, true, at);
            m_playEndSound = false;
        }
        break;
    case WEAPON_SOUND_RELOAD:
        PlayTextSound(TEXT_RELOAD_SOUND, true, at);
        break;
    case WEAPON_SOUND_DRYFIRE:
        PlayTextSound(TEXT_DRYFIRE_SOUND, true, at);
        break;
    case WEAPON_SOUND_TOUCH:
        // There is no twin for this sound: the slot after it holds the impact type, so false must
        // be passed.
        PlayTextSound(TEXT_TOUCH_SOUND, false, at);
        break;
    default:
        break;
    }
}

void WeaponBase::PlayImpact(const Vec3& point, const Vec3& normal, u16 material, BaseEntity* hitEntity, int bone)
{
    const float now = EntityContainer::s_time;
    const float nearSq = (point - m_lastImpactEffectPos).LengthSquared();
    // Both conditions must hold: a hit 0.1 away from the last one and 0.05 seconds later is
    // skipped, together with its danger sound. Skipped hits do not renew the time, so steady fire
    // at one spot shows an effect about every 0.2 seconds.
    if (nearSq < WEAPON_IMPACT_NEAR_SQ && now - m_lastInpactEffectTime < WEAPON_IMPACT_INTERVAL)
        return;
    m_lastInpactEffectTime = now;
    m_lastImpactEffectPos = point;
    if (const char* impact = GetDefText(TEXT_IMPACT_TYPE)) {
        ++m_impactEffects;
        // A hit almost on the spot of the last effect leaves out flag 4 and passes only 3.
        PlayMaterialImpact(material, point, normal, impact, hitEntity, bone, nearSq < WEAPON_DECAL_NEAR_SQ ? 3u : 7u);
    } else {
        ZEL_LOG_ERROR("'%s': no impact_type", WeaponName(this));
    }
    if (AISoundPool* pool = AISoundPool::Get())
        pool->InsertSound(GetOwner(), point, 1.0f, AI_SOUND_DANGER, 0.2f, hitEntity);
}

void WeaponBase::ApplyShake()
{
    const float now = EntityContainer::s_time;
    if (!m_applyShake || now < m_nextShakeTime)
        return;
    // m_shakeRate is the gap in seconds, not a frequency: 0.5 allows two shakes a second at most.
    m_nextShakeTime = now + m_shakeRate;
    if (ScreenEffects* fx = ScreenEffects::Get())
        fx->AddShake(GetPosition(), m_shakeDuration, m_shakeRadius, m_shakeAmplitude, m_shakeFrequency);
}

float WeaponBase::FireHitscan(float coneAngle, bool tracer)
{
    BaseEntity* owner = GetOwner();
    const Vec3 muzzle = GetBarrelPosition();
    const Vec3 aim = SafeNormalize(m_npcAimingPoint - muzzle);
    const Vec3 dir = RandomConeDir(aim, coneAngle);
    TraceFilterShooter filter(owner ? static_cast<IPhysicsOwner*>(owner) : static_cast<IPhysicsOwner*>(this));
    TraceResult r;
    TraceHelpers::TraceLine(muzzle, muzzle + dir * m_fireRange, r, 3u, HAND_WEAPON_TRACE_GROUPS, &filter);
    float length = m_fireRange;
    if (r.hitCount > 0) {
        BaseEntity* hit = EntityOfOwner(r.entity);
        // The push is speed times mass along the shot: 400 and 0.01 give 4.
        const Vec3 impulse = dir * (m_bulletSpeed * m_bulletMass);
        // Ragdoll bodies are neither pushed nor told by a hand weapon's bullet.
        if (r.actor && !(r.actor->userFlags & PhysicsActor::USER_RAGDOLL))
            PushShotActor(r.actor, hit, impulse, r.point, owner);
        const int bone = hit && r.actor ? hit->GetActorBone(r.actor) : 0;
        PlayImpact(r.point, r.normal, r.shape ? r.shape->GetMaterial() : 0, hit, bone);
        // A friend is spared the damage only; the push and the impact have already happened above.
        if (hit && !BaseEntity::IsFriendOf(hit, this)) {
            DamageInfo info;
            info.InitWithDirection(this, owner, r.point, dir, m_bulletDamage, DMG_BULLET | DMG_NEVERGIB);
            info.actor = r.actor;
            hit->TakeDamage(info);
        }
        // The length becomes the distance to the hit, so the tracer ends at the surface and the
        // caller learns how far the shot went.
        length = r.distance;
    }
    if (tracer)
        Tracer::Launch(muzzle, dir, m_bulletSpeed, length);
    return length;
}

void WeaponBase::Drop(const Vec3& impulse)
{
    // Must come first, because CreatePhysics below builds no body while there is an owner.
    m_owner = EntityId();
    ClearFlags(ENTITY_HIDDEN);
    SetFlags(ENTITY_UPDATING);
    SetUpdating(true);
    SetTrigger(false);
    CreatePhysics();
    m_loopChannel.Stop();
    // A non-finite impulse is left out, but the weapon still falls with the body made above.
    if (m_actor && m_actor->IsDynamic() && !m_actor->IsKinematic() && std::isfinite(impulse.x + impulse.y + impulse.z)) {
        m_actor->AddForce(impulse, sdk::IMPULSE);
        m_actor->WakeUp();
    }
}

void WeaponBase::Use(BaseEntity* activator, BaseEntity* caller, int value)
{
    IHandWeaponPlayer& player = GetHandWeaponPlayer();
    // Only the player's character can pick the weapon up this way; any other activator is ignored.
    if (activator && activator == player.GetCharacter())
        player.PickUpRangedWeapon(this);
}

void WeaponBase::Remove()
{
    // Both sounds are stopped here and do not wait for the destructor.
    m_loopChannel.Stop();
    m_animSound.Stop();
    BaseEntity::Remove();
}

} // namespace zel::ai

namespace zel::ai {

bool WeaponBase::SaveBinary(FileHandle& out)
{
    // The channel is registered under a key, and RestoreSoundChannel accepts it back under the
    // same one.
    SavedSoundChannels::Register(this, WEAPON_SAVED_LOOP_CHANNEL, m_loopChannel);
    return HandWeapon::SaveBinary(out);
}

bool WeaponBase::RestoreSoundChannel(u32 key, const SoundChannel& channel)
{
    if (key != WEAPON_SAVED_LOOP_CHANNEL)
        return false;
    // If both refer to the same sound, stopping it would silence the channel just handed over, so
    // only a different old loop is stopped.
    if (m_loopChannel.GetHandle() != channel.GetHandle())
        m_loopChannel.Stop();
    m_loopChannel = channel;
    return true;
}

} // namespace zel::ai
