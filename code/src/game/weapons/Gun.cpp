// The gun base: definition keys, cadence, magazine and recharge, muzzle joints, firing
// effect, shot sounds, the special mode, impacts and pushes, network state.
#include "game/weapons/Gun.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/ParticlesStorage.h"
#include "engine/RenderModel.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/GameMaterial.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Log.h"
#include "net/BitStream.h"
#include "net/NetDeltaContext.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkTypes.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptObject.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Degrees to radians: the definition gives max_rot, turning_speed and shot_dispersion in degrees
// and the gun keeps radians, so 90 becomes about 1.5708.
constexpr float GUN_DEG_TO_RAD = 0.0174533f;
// Width of the shell count in a snapshot, used by both WriteSnapshot and ReadNetRecord. Eleven
// bits hold 0 to 2047, so GUN_MAX_CHARGE must stay within that.
constexpr u32 GUN_CHARGE_BITS = 11;

zelUnk* CreateGunObject()
{
    return new (std::nothrow) Gun();
}

// Fetches the gun a script method was called on. The script functions below test the result for
// null and answer false or zero in that case.
Gun* GunSelf(IScriptCall& call)
{
    return static_cast<Gun*>(call.GetObject(0, &Gun::s_classDesc));
}

int Script_GunCanFire(IScriptCall& call)
{
    Gun* g = GunSelf(call);
    call.PushBool(g && g->CanFire());
    return 1;
}

int Script_GunGetChargeSize(IScriptCall& call)
{
    Gun* g = GunSelf(call);
    call.PushInt(g ? g->m_chargeSize : 0);
    return 1;
}

int Script_GunGetShellsInCharge(IScriptCall& call)
{
    Gun* g = GunSelf(call);
    call.PushInt(g ? g->m_shellsInCharge : 0);
    return 1;
}

int Script_GunCanSpecialFire(IScriptCall& call)
{
    Gun* g = GunSelf(call);
    call.PushBool(g && g->IsSpecialReady());
    return 1;
}

int Script_GunHasSpecialShot(IScriptCall& call)
{
    Gun* g = GunSelf(call);
    call.PushBool(g && g->m_hasSpecial);
    return 1;
}

int Script_GunSpecialFullRecharge(IScriptCall& call)
{
    Gun* g = GunSelf(call);
    call.PushFloat(g ? g->m_specialRechargeTime : 0.0f);
    return 1;
}

int Script_GunSpecialRecharge(IScriptCall& call)
{
    Gun* g = GunSelf(call);
    call.PushFloat(g ? g->m_specialRechargeLeft : 0.0f);
    return 1;
}

// Script-visible methods, handed to the class through s_classDesc. The row of nulls marks the end
// of the table and has to stay last.
const ScriptMethodRecord GUN_METHODS[] = {
    {"CanFire", &Script_GunCanFire, "bool", "",
     "Determines if the gun can fire now (that is not charging and has any shells)"},
    {"GetChargeSize", &Script_GunGetChargeSize, "int", "", "Returns maximal number of shells in charge"},
    {"GetShellsInCharge", &Script_GunGetShellsInCharge, "bool", "", "Returns current number of shells in charge"},
    {"CanSpecialFire", &Script_GunCanSpecialFire, "bool", "", "Determines if the gun can special fire now"},
    {"HasSpecialShot", &Script_GunHasSpecialShot, "bool", "", "True if gun have special shot"},
    {"GetSpecialShotFullRechargeTime", &Script_GunSpecialFullRecharge, "float", "",
     "Returns maximal recharge time for special shot"},
    {"GetSpecialShotRechargeTime", &Script_GunSpecialRecharge, "float", "",
     "Returns curent recharge time for special shot"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Writes out only when the key is a finite float; otherwise out keeps its value. Spawn relies on
// this to leave a member's present value standing when a key is absent or unusable.
bool GunReadFloat(const ScriptDict& def, const char* key, float& out)
{
    float v = 0.0f;
    if (def.GetType(key) != ScriptValueType::Float || !def.GetFloat(key, v) || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// Reads the number as a float and drops the fraction, so 7.9 gives 7. Values at or beyond
// 2147483520, the largest float below 2^31, are pinned first, since converting a float outside the
// i32 range is undefined.
bool GunReadInt(const ScriptDict& def, const char* key, i32& out)
{
    float v = 0.0f;
    if (!GunReadFloat(def, key, v))
        return false;
    out = v >= 2147483520.0f ? 2147483647 : v <= -2147483520.0f ? -2147483647 : i32(v);
    return true;
}

// Returns null for a missing definition, a missing key, a value of another type and an empty
// string alike, so callers need a single test.
const char* GunDefString(const BaseEntity* e, const char* key)
{
    const EntityDef* def = e->GetDef();
    const char* s = nullptr;
    if (!def || def->table.GetType(key) != ScriptValueType::String || !def->table.GetString(key, s) || !s || !*s)
        return nullptr;
    return s;
}

} // namespace

ClassDesc Gun::s_classDesc = {"Gun", sizeof(Gun), &CreateGunObject, &zelUnk::Destroy,
                              &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, GUN_METHODS};

BaseEntity* Gun::Create()
{
    return new (std::nothrow) Gun();
}

Gun::Gun()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
}

Gun::~Gun() = default;

// Reads the gun's tuning from its definition. Order matters: firing_rate comes before
// launch_delay, which is limited by the shot period, and the fire joints are found before the
// firing effect, which is bound to the first of them.
void Gun::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    m_flags |= ENTITY_GUN_PART;
    // The definition's texts are read now, by the first gun of the definition, rather than
    // by a shot.
    GetDefText(TEXT_IMPACT_TYPE);
    const char* defName = GetDefName() ? GetDefName() : "";
    // The range is capped even on a gun that stops reading here: the vehicle's aim
    // takes the largest range of its guns.
    m_firingRange = std::clamp(m_firingRange, 0.0f, 300.0f);
    if (!GetModelData()) {
        ZEL_LOG_ERROR("%s: no model", defName);
        return;
    }
    float v = 0.0f;
    if (GunReadFloat(def, "max_rot", v))
        m_maxRotation = v * GUN_DEG_TO_RAD;
    if (GunReadFloat(def, "turning_speed", v))
        m_turningSpeed = v * GUN_DEG_TO_RAD;
    if (GunReadFloat(def, "firing_rate", v)) {
        m_firingRate = std::clamp(v, 1.0f, 600.0f);
        // The timer starts at a full period, so the first trigger pull fires without a wait.
        m_fireTimer = GetShotPeriod();
    }
    if (GunReadFloat(def, "launch_delay", v))
        m_launchDelay = std::clamp(v, 0.0f, std::min(GetShotPeriod() - 0.01f, 0.5f));
    if (GunReadFloat(def, "shot_dispersion", v))
        m_shotDispersion = v * GUN_DEG_TO_RAD;
    i32 charge = 0;
    if (GunReadInt(def, "charge_size", charge)) {
        if (charge > GUN_MAX_CHARGE) {
            ZEL_LOG_WARNING("%s: 'charge_size' exceeded!!! Max = %d, but got = %d", defName, GUN_MAX_CHARGE, charge);
            charge = GUN_MAX_CHARGE;
        }
        // A negative magazine holds nothing.
        m_chargeSize = std::max(charge, 0);
        m_shellsInCharge = m_chargeSize;
    }
    GunReadFloat(def, "recharge_time", m_rechargeTime);
    // Written as a negated comparison so that a NaN would also end up as zero, not just a negative
    // time.
    if (!(m_rechargeTime >= 0.0f))
        m_rechargeTime = 0.0f;
    GunReadFloat(def, "firing_range", m_firingRange);
    m_firingRange = std::clamp(m_firingRange, 0.0f, 300.0f);

    static const char* const JOINTS[GUN_MAX_FIRE_JOINTS] = {"Fire_01", "Fire_02", "Fire_03", "Fire_04",
                                                            "Fire_05", "Fire_06", "Fire_07", "Fire_08"};
    m_fireJointCount = 0;
    // Joints must be numbered without gaps, as the search ends at the first missing name: a model
    // with Fire_01, Fire_02 and Fire_04 gets two joints.
    for (const char* name : JOINTS) {
        const int bone = FindBone(name);
        if (bone < 0)
            break;
        m_fireJoints[m_fireJointCount++] = bone;
    }
    if (m_fireJointCount == 0) {
        ZEL_LOG_ERROR("%s: Can't find fire joints ('%s'), gun can't fire", defName, JOINTS[0]);
    } else {
        m_firingEffectBone = m_fireJoints[0];
        // Update steps to the next joint before it fires, so starting on the last one makes the
        // first shot leave from Fire_01: with four joints, (3 + 1) % 4 is 0.
        m_currentFireJoint = m_fireJointCount - 1;
    }

    if (const char* effect = GunDefString(this, "firing_effect")) {
        effects::LoadEffect(effect);
        if (EffectEntity* fx = SpawnEffectEntity("EffectEntity")) {
            fx->SetFlags(ENTITY_GUN_PART);
            BindChildToBone(this, fx, m_firingEffectBone);
            fx->CreateEffect(effect);
            // The effect is created once here and kept stopped; Update starts it again with each
            // shot. Only its id is stored, so every use has to look the entity up and allow for it
            // being gone.
            fx->Stop();
            m_firingEffect = fx->GetId();
        }
    }
    GunReadFloat(def, "shell_speed", m_shellSpeed);
    GunReadFloat(def, "shell_mass", m_shellMass);
    GunReadFloat(def, "shell_damage", m_shellDamage);
    bool special = false;
    if (def.GetType("have_special_fire") == ScriptValueType::Bool && def.GetBool("have_special_fire", special))
        m_hasSpecial = special;
    GunReadFloat(def, "special_recharge_time", m_specialRechargeTime);
}

// Loads the shot sounds ahead of use. The plain keys go through PrecacheDefSound, while the stereo
// scripts go straight to the sound system and are skipped when there is none.
void Gun::Precache()
{
    AnimatedEntity::Precache();
    for (const char* key : {"shot_once_sound", "shot_loop_sound", "shot_end_sound"})
        if (GunDefString(this, key))
            PrecacheDefSound(key);
    for (const char* key : {"shot_once_sound_stereo", "shot_loop_sound_stereo", "shot_end_sound_stereo"})
        if (const char* script = GunDefString(this, key))
            if (SoundSystem* s = SoundSystem::Get())
                s->PrecacheScript(script);
}

namespace {

// The order must match DefTextSlot, because slots index this table. Each stereo key must also
// directly follow its plain key, since PlayShotSound reaches it with slot + 1.
const char* const GUN_DEF_TEXT_KEYS[Gun::TEXT_COUNT] = {
    "shot_once_sound", "shot_once_sound_stereo", "shot_loop_sound", "shot_loop_sound_stereo",
    "shot_end_sound",  "shot_end_sound_stereo",  "blastwave",       "impact_type"};

} // namespace

// The texts belong to the definition and the gun keeps only a pointer to them. They are fetched
// again when the definition pointer differs from the one last seen, so repeated calls cost one
// comparison.
const char* Gun::GetDefText(DefTextSlot slot)
{
    const EntityDef* def = GetDef();
    if (def != m_textsDef) {
        m_texts = def ? &def->Texts(GUN_DEF_TEXT_KEYS, TEXT_COUNT) : nullptr;
        m_textsDef = def;
    }
    return m_texts ? m_texts->Get(slot) : nullptr;
}

// Pass the plain slot, never the stereo one: for the local player's gun the function moves on to
// the next slot itself. If no sound starts, out is left as it was, so the caller's earlier channel
// is not lost.
void Gun::PlayShotSound(DefTextSlot slot, bool local, const Vec3& position, bool loop, SoundChannel& out)
{
    const char* script = GetDefText(local ? DefTextSlot(slot + 1) : slot);
    if (!script || !SoundSystem::Get())
        return;
    SoundChannel c = PlaySoundScript(script, position, loop, 1.0f, 1.0f, Vec3(0.0f, 0.0f, 0.0f));
    if (c.IsValid())
        out = c;
}

// Runs one frame: a delayed shot that has come due, then the special mode, then cadence, sounds
// and recharge. At most one new shot is started per call, however long the frame was.
void Gun::Update()
{
    const float dt = EntityContainer::s_frameTime;
    AnimatedEntity::Update();
    // The base update may have marked the entity removed, and such a gun must not fire or start
    // sounds.
    if (HasFlags(ENTITY_REMOVED))
        return;
    if (m_launchPending && EntityContainer::s_time >= m_launchTime) {
        m_launchPending = false;
        Fire();
    }
    if (m_specialActive) {
        // A true result ends the frame here, so neither the shot timer nor the magazine recharge
        // advances while the special holds the gun. The special's own recharge counts down only in
        // the other branch, that is, once the special is over.
        if (SpecialFire(dt))
            return;
    } else if (m_specialRechargeLeft > 0.0f) {
        m_specialRechargeLeft -= dt;
    }
    const bool firing = m_trigger && !m_recharging && m_shellsInCharge > 0;
    // The firing rate is the definition's (read at spawn): one division a frame.
    const float period = GetShotPeriod();
    const Vec3 position = GetPosition();
    SoundSystem* sound = SoundSystem::Get();
    const bool nearListener = sound && position.DistanceSquared(sound->GetListenerPosition()) < GUN_NEAR_DISTANCE_SQ;
    // Whose ears a shot's sound is for matters only for a sound to play near the listener.
    const bool local = nearListener && IsLocalPlayerEntity(this);
    if (firing && m_fireJointCount > 0) {
        if (m_fireTimer >= period) {
            RenderModel* model = GetModelData();
            if (model && model->SelectWeightedSequence(ANIM_ACTIVITY_FIRE))
                SetActivity(ANIM_ACTIVITY_FIRE, false, true);
            --m_shellsInCharge;
            // The shot that empties the magazine starts the recharge at once, and firing stays
            // blocked until the whole magazine is back.
            if (m_shellsInCharge <= 0 && m_chargeSize > 0) {
                m_shellsInCharge = 0;
                m_recharging = 1;
                m_rechargeTimer = 0.0f;
            }
            // The joint advances before LaunchShot, so an immediate shot and the firing effect
            // below use the same muzzle.
            m_currentFireJoint = (m_currentFireJoint + 1) % m_fireJointCount;
            LaunchShot();
            // Subtracting the period instead of zeroing the timer carries the overshoot into the
            // next shot. With a period of 0.10 s and a timer at 0.12 s, 0.02 s is kept, so the
            // average rate does not sag with the frame time.
            m_fireTimer -= period;
            if (nearListener)
                PlayShotSound(TEXT_ONCE_SOUND, local, position, false, m_lastChannel);
            BaseEntity* fxEntity = m_firingEffect.GetEntity();
            // The gun's own removed flag is tested again because LaunchShot may have run Fire
            // since the check at the top.
            if (fxEntity && fxEntity->IsA(&EffectEntity::s_classDesc) && !HasFlags(ENTITY_REMOVED)) {
                EffectEntity* fx = static_cast<EffectEntity*>(fxEntity);
                if (m_fireJointCount > 1 && !fx->HasFlags(ENTITY_REMOVED)) {
                    const int joint = m_fireJoints[m_currentFireJoint];
                    if (GetId() != ENTITY_ID_NONE && fx->GetParentId() == GetId()) {
                        // Still this gun's child: only its bone changes, and it goes there.
                        fx->m_parentBone = joint;
                        fx->SetWorldMatrix(GetBoneMatrix(joint));
                    } else {
                        RemoveChild(fx);
                        BindChildToBone(this, fx, joint);
                    }
                }
                fx->Start(false);
            }
        }
        if (nearListener) {
            if (!m_loopChannel.IsPlaying()) {
                // A separate channel receives the result, so m_loopChannel and m_loopPlaying
                // change only if the loop really started; otherwise the next frame tries again.
                SoundChannel c;
                PlayShotSound(TEXT_LOOP_SOUND, local, position, true, c);
                if (c.IsValid()) {
                    m_loopChannel = c;
                    m_lastChannel = c;
                    m_loopPlaying = true;
                }
            }
        } else {
            if (m_loopChannel.IsValid() && sound)
                m_loopChannel.Stop();
            // Out of the listener's range the loop counts as not heard, so releasing the trigger
            // there plays no end sound.
            m_loopPlaying = false;
        }
    } else {
        if (sound) {
            if (m_loopChannel.IsValid())
                m_loopChannel.Stop();
            m_loopChannel = SoundChannel();
        }
        // The end sound closes a loop that was playing near the listener. m_loopPlaying is cleared
        // right after, so it is played once and not on each idle frame.
        if (nearListener && m_loopPlaying)
            PlayShotSound(TEXT_END_SOUND, local, position, false, m_lastChannel);
        m_loopPlaying = false;
    }
    // m_lastChannel holds the latest single shot, loop or end sound, and this keeps it moving with
    // the gun.
    if (sound && m_lastChannel.IsValid() && m_lastChannel.IsPlaying())
        m_lastChannel.Set3DAttributes(position, GetLinearVelocity());
    // The timer stops growing once it reaches the period, so a long pause earns one ready shot and
    // not a burst.
    if (m_fireTimer < period)
        m_fireTimer += dt;
    if (m_recharging) {
        m_rechargeTimer += dt;
        // The wait is proportional to the shells missing: with 3 s for 30 shells, an empty
        // magazine takes 3 s and one still holding 10 takes 2 s. The shells return all together at
        // the end, not one by one. A magazine of size zero skips the division.
        const float refill = m_chargeSize > 0 ? m_rechargeTime / float(m_chargeSize) * float(m_chargeSize -
                                                                                             m_shellsInCharge)
                                              : 0.0f;
        if (m_rechargeTimer > refill) {
            m_shellsInCharge = m_chargeSize;
            m_recharging = 0;
        }
    }
}

// Stops the loop and the animation sound before the base class removes the entity, as a loop would
// otherwise go on with no Update to end it.
void Gun::Remove()
{
    if (SoundSystem::Get()) {
        if (m_loopChannel.IsValid())
            m_loopChannel.Stop();
        if (m_animSound.IsValid())
            m_animSound.Stop();
    }
    m_loopChannel = SoundChannel();
    AnimatedEntity::Remove();
}

bool Gun::Save(XmlFileNode&)
{
    ZEL_LOG_ERROR("%s: guns are never written to a level file", GetDefName() ? GetDefName() : "<nodef>");
    return false;
}

bool Gun::Load(const XmlFileNode&)
{
    // Guns come with their vehicles; one in a level file is dropped and the load goes on.
    ZEL_LOG_ERROR("%s: a gun in a level file is a program error; skipped", GetDefName() ? GetDefName() : "<nodef>");
    Remove();
    return true;
}

void Gun::DebugDraw()
{
    AnimatedEntity::DebugDraw();
    const Vec3 muzzle = GetMuzzlePosition();
    rend::HelperDraw::Line(muzzle, muzzle + GetDirection(), 0xFFFF0000u);
}

// A gun has no damage handling of its own: hits go to its parent, and without a parent they have
// no effect.
void Gun::TakeDamage(const DamageInfo& info)
{
    if (BaseEntity* parent = GetParent())
        parent->TakeDamage(info);
}

// A press while recharging or empty is dropped. Update repeats both tests, because the magazine
// can run out while m_trigger stays set.
void Gun::SetTrigger(bool pressed)
{
    m_trigger = pressed && !m_recharging && m_shellsInCharge > 0;
}

bool Gun::IsSpecialReady() const
{
    return m_hasSpecial && m_specialRechargeLeft <= 0.0f && !m_recharging && m_shellsInCharge > 0;
}

// Returns whether the special is active after the call. While it runs, further calls change
// nothing, so holding the button neither resets the recharge time nor sends the message again.
bool Gun::SetSpecialTrigger(bool pressed)
{
    if (m_specialActive)
        return true;
    if (pressed && IsSpecialReady()) {
        m_specialActive = true;
        m_specialRechargeLeft = m_specialRechargeTime;
        // A player's gun: the clients start the special of that player's vehicle too.
        IGameHooks& hooks = GetGameHooks();
        const BaseEntity* parent = GetParent();
        // The chain is gun, vehicle, player: the player is the parent of the gun's parent. A gun
        // without that chain still starts its special, but no message is sent.
        const BaseEntity* player = parent ? parent->GetParent() : nullptr;
        if (hooks.IsServer() && player && IsGameClass(player, GameClass::Player)) {
            const int slot = hooks.GetPlayerSlot(player);
            // The slot travels as eight bits, and only slots from zero up to, not including,
            // GAME_NO_CLIENT_SLOT name a client.
            if (slot >= 0 && slot < GAME_NO_CLIENT_SLOT) {
                BitStream message;
                const u8 type = GAME_MSG_SPECIAL_FIRE;
                const u8 playerSlot = u8(slot);
                message.WriteBits(&type, 8);
                message.WriteBits(&playerSlot, 8);
                hooks.SendToAllClients(message, GAME_NO_CLIENT_SLOT, 0);
            }
        }
    }
    return m_specialActive;
}

// The plain gun has no special, so this ends the mode at once and returns false, which lets Update
// carry on with normal firing. An override that returns true takes over the rest of the frame, and
// must clear m_specialActive when it is done.
bool Gun::SpecialFire(float)
{
    ZEL_LOG_INFO("DEBUG: Special abilities are not set for standard 'Gun'");
    m_specialActive = false;
    return false;
}

// Starts the special without asking IsSpecialReady, so local magazine or recharge state cannot
// refuse it, and without sending a message on.
void Gun::StartSpecialFromServer()
{
    m_specialActive = true;
    m_specialRechargeLeft = m_specialRechargeTime;
}

// Plays the activity for going into or out of the fighting pose. A model with no sequence for it
// leaves the current animation and blend state untouched.
void Gun::SetDeployed(bool fight)
{
    RenderModel* model = GetModelData();
    const i32 activity = fight ? ANIM_ACTIVITY_IN : ANIM_ACTIVITY_OUT;
    if (!model || !model->SelectWeightedSequence(activity))
        return;
    SetActivity(activity, false, true);
    m_blendFactor = 0.0f;
    m_blendSequence = nullptr;
}

// The explicit owner wins; if none is set or its entity no longer exists, the parent stands in.
// The result can still be null.
BaseEntity* Gun::GetOwner() const
{
    if (BaseEntity* owner = m_owner.GetEntity())
        return owner;
    return GetParent();
}

// Without fire joints this returns the zero vector, not the gun's position, so callers that need a
// real muzzle must make sure there is one.
Vec3 Gun::GetMuzzlePosition()
{
    if (m_fireJointCount == 0)
        return Vec3(0.0f, 0.0f, 0.0f);
    return GetBoneMatrix(m_fireJoints[m_currentFireJoint % m_fireJointCount]).GetTranslation();
}

Matrix4 Gun::GetMuzzleMatrix()
{
    if (m_fireJointCount == 0)
        return Matrix4::Identity();
    return GetBoneMatrix(m_fireJoints[m_currentFireJoint % m_fireJointCount]);
}

// Fires now, or schedules the shot for Update when the launch delay exceeds a millisecond. Only
// one shot can be pending, so an older one still waiting is fired first; overwriting its time
// would lose a shot already taken from the magazine.
void Gun::LaunchShot()
{
    if (m_launchDelay > 0.001f) {
        if (m_launchPending) {
            m_launchPending = false;
            Fire();
        }
        m_launchPending = true;
        m_launchTime = EntityContainer::s_time + m_launchDelay;
    } else {
        Fire();
    }
}

// A gun with a blastwave text spawns only the blast wave, and impact_type is not consulted even if
// that spawn fails. The normal, hit entity and bone matter only for the material impact.
void Gun::SpawnImpact(const Vec3& point, const Vec3& normal, u16 material, BaseEntity* hitEntity, int bone)
{
    const char* defName = GetDefName() ? GetDefName() : "";
    if (const char* blastName = GetDefText(TEXT_BLASTWAVE)) {
        BlastWave* b = SpawnBlastWave(blastName);
        if (!b) {
            ZEL_LOG_ERROR("'%s': Can't spawn Blastwave '%s'", defName, blastName);
            return;
        }
        // The wave takes its orientation from the gun and its place from the hit point.
        Matrix4 m = GetWorldMatrix();
        m.SetTranslation(point);
        b->SetWorldMatrix(m);
        b->m_surfaceMaterial = material;
        b->m_damageFactor = m_damageCoef;
        // The surface material is already known from the hit and was set above, so the wave is
        // told not to search for it.
        b->m_surfaceSearch = false;
        b->SetOwner(GetOwner(), true);
        return;
    }
    const char* impact = GetDefText(TEXT_IMPACT_TYPE);
    if (!impact) {
        ZEL_LOG_ERROR("'%s': no impact_type", defName);
        return;
    }
    PlayMaterialImpact(impact, point, normal, material, hitEntity, bone);
}

void Gun::ApplyHitImpulse(PhysicsActor* actor, const Vec3& impulse, const Vec3& point)
{
    ApplyWeaponImpulse(actor, impulse, point, GetParent());
}

// The order and widths here must match ReadNetRecord exactly, since the stream carries no field
// names and one differing bit would shift everything after it.
void Gun::WriteSnapshot(NetDeltaContext& ctx)
{
    // The bit tells the reader whether an actor state follows. A reader that holds no gun
    // for the record (a vehicle's records past its limit, a replay, a gun of another class)
    // still has to step over that state to read the rest of the vehicle in step.
    const bool ownActor = m_actor && m_ownPhysics;
    ctx.WriteBool(ownActor);
    if (ownActor)
        PhysicsShared::SaveActorState(m_actor, ctx);
    ctx.WriteBool(m_trigger);
    ctx.WriteBits(u32(std::clamp(m_shellsInCharge, 0, GUN_MAX_CHARGE)), GUN_CHARGE_BITS);
    ctx.WriteBool(m_recharging != 0);
    float progress = 0.0f;
    if (m_rechargeTime > 0.0f)
        progress = std::clamp(m_rechargeTimer, 0.0f, m_rechargeTime) / m_rechargeTime;
    // Recharge progress is sent as a fraction of m_rechargeTime in 16 bits, rounded to nearest:
    // 1.5 s of 3 s is 0.5 and goes out as 32768. The reader multiplies by its own m_rechargeTime,
    // so both sides need the same definition value.
    ctx.WriteUInt16(u16(std::min(u32(progress * 65535.0f + 0.5f), 65535u)));
}

void Gun::ReadSnapshot(NetDeltaContext& ctx, float t)
{
    ReadNetRecord(this, ctx, t);
}

// Reads one gun's record, with gun null when it is only to be stepped over. False means the stream
// could not be read; true means the record was consumed, whether or not it was applied.
bool Gun::ReadNetRecord(Gun* gun, NetDeltaContext& ctx, float t)
{
    bool ownActor = false;
    if (!ctx.ReadBool(ownActor))
        return false;
    if (ownActor) {
        // A gun here without an actor of its own reads the state and drops it.
        PhysicsActor* actor = gun && gun->m_ownPhysics ? gun->m_actor : nullptr;
        if (!PhysicsShared::LoadActorState(actor, ctx, t))
            return false;
        if (actor && t > 0.0f)
            gun->SyncFromActor(actor);
    }
    bool trigger = false, recharging = false;
    u32 shells = 0;
    u16 progress = 0;
    if (!(ctx.ReadBool(trigger) && ctx.ReadBits(shells, GUN_CHARGE_BITS) && ctx.ReadBool(recharging) &&
          ctx.ReadUInt16(progress)))
        return false;
    // Every field has been read by now, so leaving here keeps the stream in step. A t that is
    // zero, negative or NaN applies nothing to the gun.
    if (!gun || !(t > 0.0f))
        return true;
    gun->m_trigger = trigger;
    // Eleven bits can carry more than this gun's magazine holds, so the count is limited to its
    // own size.
    gun->m_shellsInCharge = std::clamp(i32(shells), 0, std::max(gun->m_chargeSize, 0));
    gun->m_recharging = recharging ? 1 : 0;
    const float received = float(progress) * gun->m_rechargeTime / 65535.0f;
    // The timer moves toward the received value by the share t, which hides small jumps: from 1.0
    // toward 1.5 with t at 0.5 gives 1.25, and t of 1 or more takes the received value outright.
    // The trigger, shell count and recharging flag are set directly.
    if (std::isfinite(received))
        gun->m_rechargeTimer += (received - gun->m_rechargeTimer) * std::min(t, 1.0f);
    return true;
}

} // namespace zel::ai
