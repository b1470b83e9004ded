// Gadgets and the jet booster.
#include "game/vehicles/JetBooster.h"
#include "game/vehicles/SpikeGun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/SaveRecord.h"
#include "game/entities/ScreenEffects.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Log.h"
#include "net/NetDeltaContext.h"
#include "rendersystem/Pins.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Multiplying by 1000/3600 turns km/h into metres per second: a 'max_velocity' of 360 is stored as
// 100.
constexpr float BOOSTER_KMH_TO_MS = 0.2777778f;
// Stands in for a heat time of 0 or less, so that dividing the heat by it stays defined; such a
// booster is hot after its first frame of ordinary length.
constexpr float BOOSTER_MIN_HEAT_TIME = 0.0001f;

zelUnk* CreateGadgetObject()
{
    return new (std::nothrow) Gadget();
}

zelUnk* CreateJetBoosterObject()
{
    return new (std::nothrow) JetBooster();
}

// Falls back to an empty string when there is no entity or no name, because the result goes
// straight into %s of the log calls.
const char* EquipDefName(const BaseEntity* e)
{
    return e && e->GetDefName() ? e->GetDefName() : "";
}

// The key of a table pair as text (strings and numbers only).
bool EquipKeyText(ScriptDictIter& it, std::string& out)
{
    // Other key types fail, and the callers then skip the pair.
    const ScriptValueType type = it.GetKeyType();
    if (type == ScriptValueType::String) {
        const char* s = nullptr;
        if (!it.GetKeyString(s) || !s)
            return false;
        out = s;
        return true;
    }
    if (type == ScriptValueType::Float) {
        float f = 0.0f;
        if (!it.GetKeyFloat(f))
            return false;
        char buf[32];
        // Whole numbers are written without a fraction, so key 3.0 becomes "3" and 2.5 becomes
        // "2.5". The 1e9 bound keeps the conversion to int in range; larger values take the %g
        // form.
        if (f == std::floor(f) && std::fabs(f) < 1e9f)
            std::snprintf(buf, sizeof(buf), "%d", int(f));
        else
            std::snprintf(buf, sizeof(buf), "%g", double(f));
        out = buf;
        return true;
    }
    return false;
}

bool EquipValueText(ScriptDictIter& it, std::string& out)
{
    // Text is tried first and a number second; if neither can be read, out keeps its content and
    // the caller drops the pair.
    const char* s = nullptr;
    if (it.GetValueString(s) && s) {
        out = s;
        return true;
    }
    float f = 0.0f;
    if (!it.GetValueFloat(f))
        return false;
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", double(f));
    out = buf;
    return true;
}

bool EquipModificators(const BaseEntity* e, ScriptDict& out)
{
    // False covers a null entity, a missing definition and a key that is no table alike. Callers
    // take it as having nothing to modify, not as an error.
    const EntityDef* def = e ? e->GetDef() : nullptr;
    return def && def->table.GetType("modificators") == ScriptValueType::Table &&
           def->table.GetDict("modificators", out);
}

// The sound key or its "_stereo" twin, as the definition names it.
const char* BoosterSound(const BaseEntity* e, const char* key, bool local)
{
    const EntityDef* def = e->GetDef();
    if (!def)
        return nullptr;
    // For the local player "start_sound" is looked up as "start_sound_stereo". There is no
    // fallback from one name to the other: a missing or empty entry gives null, which UpdateSound
    // turns into an empty channel.
    std::string name = key;
    if (local)
        name += "_stereo";
    const char* s = nullptr;
    if (def->table.GetType(name.c_str()) != ScriptValueType::String || !def->table.GetString(name.c_str(), s) ||
        !s || !*s)
        return nullptr;
    return s;
}

// Jumps to the last pose of the activity's sequence without playing it.
} // namespace

void EquipJumpToPose(AnimatedEntity* e, i32 activity)
{
    // Without a model or a sequence for the activity the entity keeps the pose it has.
    RenderModel* model = e->GetModelData();
    const Sequence* seq = model ? model->SelectWeightedSequence(activity) : nullptr;
    if (!seq)
        return;
    // The fields below are written after this call so that they override whatever it sets: time 1
    // is the end of the sequence, speed 0 holds it there, and clearing the blend keeps the former
    // sequence from mixing into the pose.
    e->SetActivity(activity, false, true);
    e->m_localTime = 1.0f;
    e->m_prevLocalTime = 1.0f;
    e->m_speedFactor = 0.0f;
    e->m_lastFrame = false;
    e->m_playOneFrame = true;
    e->m_blendSequence = nullptr;
    e->m_blendFactor = 0.0f;
}

ClassDesc Gadget::s_classDesc = {"Gadget", sizeof(Gadget), &CreateGadgetObject, &zelUnk::Destroy,
                                 &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
namespace {

// The heat gauge the HUD reads, 0 cold to 1 at full heat.
int Script_JetBoosterGetHeatValue(IScriptCall& call)
{
    auto* booster = static_cast<JetBooster*>(call.GetObject(0, &JetBooster::s_classDesc));
    // Without a booster object the script reads 0, the same as a cold one.
    call.PushFloat(booster ? std::clamp(booster->GetHeatFraction(), 0.0f, 1.0f) : 0.0f);
    return 1;
}

const ScriptMethodRecord JET_BOOSTER_METHODS[] = {
    {"GetHeatValue", &Script_JetBoosterGetHeatValue, "float", "", "Returns the heat, 0 to 1"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

ClassDesc JetBooster::s_classDesc = {"JetBooster", sizeof(JetBooster), &CreateJetBoosterObject, &zelUnk::Destroy,
                                     &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, JET_BOOSTER_METHODS};

bool RegisterEquipmentClasses()
{
    // A repeated call finds Gadget already in place and returns without registering anything
    // again.
    if (&GetGameClassDesc(GameClass::Gadget) == &Gadget::s_classDesc)
        return true;
    return SetGameClassDesc(GameClass::Gadget, &Gadget::s_classDesc) &&
           SetGameClassDesc(GameClass::JetBooster, &JetBooster::s_classDesc) && RegisterSpikeClasses();
}

// ---- Gadget -----------------------------------------------------------------------------

Gadget::Gadget()
{
    SetClassDesc(&s_classDesc);
}

void Gadget::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    SetFlags(ENTITY_ATTACHED_PART);
}

void Gadget::SetDeployed(bool fight)
{
    // Activity 5 is the fight pose and 6 the other one. JetBooster::SetDeployed uses the same pair
    // but does not jump to the end.
    EquipJumpToPose(this, fight ? 5 : 6);
}

// Hands each entry of the definition's 'modificators' table to the vehicle under its key, all or
// nothing: one bad entry or refused parameter makes the whole set be reverted. An entry with value
// 1.2 and type "MULTIPLY" scales its parameter by 1.2.
bool Gadget::ApplyModificators(Gadget* gadget, Vehicle* vehicle)
{
    ScriptDict table;
    // A missing gadget, vehicle or table, or an empty table, counts as success, since there is
    // nothing to apply.
    if (!gadget || !vehicle || !EquipModificators(gadget, table) || table.GetPairCount() == 0)
        return true;
    ScriptDictIter it(table);
    if (!it.First()) {
        ZEL_LOG_WARNING("'%s': 'modificators' table is invalid", EquipDefName(gadget));
        return false;
    }
    bool ok = true;
    do {
        std::string key;
        // Inside do-while, continue jumps to the it.Next() test, so skipping still advances.
        // Unreadable keys and entries that are not tables are passed over without failing the set.
        if (!EquipKeyText(it, key))
            continue;
        ScriptDict entry;
        if (!it.GetValueDict(entry))
            continue;
        float value = 0.0f;
        const char* typeName = nullptr;
        ModValue mod;
        if (entry.GetType("value") != ScriptValueType::Float || !entry.GetFloat("value", value) ||
            !std::isfinite(value) || entry.GetType("type") != ScriptValueType::String ||
            !entry.GetString("type", typeName) || !ParseModificatorType(typeName, mod.type)) {
            // The loop goes on after an error so that each bad entry gets its own warning; the
            // undo waits until the end.
            ZEL_LOG_WARNING("'%s': error read modificator '%s'", EquipDefName(gadget), key.c_str());
            ok = false;
            continue;
        }
        mod.value = value;
        if (!vehicle->SetParamModifier(key.c_str(), mod))
            ok = false;
    } while (it.Next());
    // This restores by key, so it also covers entries that were refused or came after the failure.
    if (!ok)
        RevertModificators(gadget, vehicle);
    return ok;
}

// Walks the same table as ApplyModificators and restores each parameter by its key alone; value
// and type are not looked at, so a malformed entry is restored too.
void Gadget::RevertModificators(Gadget* gadget, Vehicle* vehicle)
{
    ScriptDict table;
    if (!gadget || !vehicle || !EquipModificators(gadget, table))
        return;
    ScriptDictIter it(table);
    if (!it.First())
        return;
    do {
        std::string key;
        if (EquipKeyText(it, key))
            vehicle->RestoreParam(key.c_str());
    } while (it.Next());
}

// ---- JetBooster -------------------------------------------------------------------------

JetBooster::JetBooster()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
}

JetBooster::~JetBooster()
{
    // Only the count is dropped. The nozzle effects are entities of their own, held here by id,
    // and are not removed by this destructor.
    m_nozzleCount = 0;
}

// A key that is missing, of the wrong type or not finite leaves its field as it was; of the
// numeric keys only 'max_velocity' logs an error for that. Nozzles are read as pairs of joint name
// and effect name.
void JetBooster::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    SetFlags(ENTITY_ATTACHED_PART);
    const char* name = EquipDefName(this);
    float v = 0.0f;
    if (def.GetType("boost_force") == ScriptValueType::Float && def.GetFloat("boost_force", v) && std::isfinite(v))
        m_boostForce = v;
    if (def.GetType("heat_time") == ScriptValueType::Float && def.GetFloat("heat_time", v) && std::isfinite(v))
        m_heatTime = v > 0.0f ? v : BOOSTER_MIN_HEAT_TIME;
    if (def.GetType("shake_force") == ScriptValueType::Float && def.GetFloat("shake_force", v) && std::isfinite(v))
        m_shakeForce = v;
    if (def.GetType("max_velocity") == ScriptValueType::Float && def.GetFloat("max_velocity", v) && std::isfinite(v))
        m_topSpeed = v * BOOSTER_KMH_TO_MS;
    else
        ZEL_LOG_ERROR("'%s.max_velocity' not set or invalid!", name);

    ScriptDict nozzles;
    if (def.GetType("nozzles") == ScriptValueType::Table && def.GetDict("nozzles", nozzles)) {
        ScriptDictIter it(nozzles);
        // Counts the readable pairs, while m_nozzleCount counts the nozzles kept. A pair with an
        // unknown joint still uses up one of the eight places, so it does not make room for a
        // ninth.
        u32 entries = 0;
        if (it.First()) {
            do {
                std::string joint, effect;
                if (!EquipKeyText(it, joint) || !EquipValueText(it, effect))
                    continue;
                // The list holds eight: a ninth entry is refused, valid or not.
                if (++entries > JET_BOOSTER_MAX_NOZZLES || m_nozzleCount >= JET_BOOSTER_MAX_NOZZLES) {
                    ZEL_LOG_WARNING("'%s.nozzles.%s': a booster has at most %u nozzles; ignored", name,
                                    joint.c_str(), JET_BOOSTER_MAX_NOZZLES);
                    continue;
                }
                effects::LoadEffect(effect.c_str());
                const int bone = FindBone(joint.c_str());
                if (bone < 0) {
                    ZEL_LOG_INFO("'%s.nozzles.%s' invalid nozzle joint name!", name, joint.c_str());
                    continue;
                }
                EffectEntity* fx = SpawnEffectEntity("EffectEntity");
                if (!fx)
                    continue;
                fx->SetFlags(ENTITY_ATTACHED_PART);
                BindChildToBone(this, fx, bone);
                fx->CreateEffect(effect.c_str());
                // The effect is left idle here; ApplyHeat starts it once there is heat.
                fx->Stop();
                // Keeping the id instead of the pointer lets ApplyHeat notice that an effect
                // entity is gone.
                m_nozzles[m_nozzleCount++] = fx->GetId();
            } while (it.Next());
        }
    }
    if (def.GetType("sound_fade_time") == ScriptValueType::Float && def.GetFloat("sound_fade_time", v) &&
        std::isfinite(v))
        m_soundFadeTime = std::clamp(v, 0.0f, 10.0f);
}

void JetBooster::Precache()
{
    // Both the plain and the stereo sounds are prepared, because UpdateSound chooses between them
    // anew in each call, by whether the booster belongs to the local player.
    for (const char* key : {"start_sound", "work_sound", "end_sound"})
        if (BoosterSound(this, key, false))
            PrecacheDefSound(key);
    for (const char* key : {"start_sound", "work_sound", "end_sound"})
        if (const char* script = BoosterSound(this, key, true))
            if (SoundSystem* s = SoundSystem::Get())
                s->PrecacheScript(script);
}

void JetBooster::SetDeployed(bool fight)
{
    RenderModel* model = GetModelData();
    const i32 activity = fight ? 5 : 6;
    // If the model has no sequence for the activity, the current one goes on.
    if (model && model->SelectWeightedSequence(activity))
        SetActivity(activity, false, true);
}

void JetBooster::Update()
{
    AnimatedEntity::Update();
    const float dt = EntityContainer::s_frameTime;
    // A frame of zero length changes neither heat nor sound.
    if (dt == 0.0f || HasFlags(ENTITY_REMOVED))
        return;
    // A residue of the summed frame times counts as the end of the range: the booster
    // is cold (or hot) in the frame its time has run out.
    const float residue = m_heatTime * 1e-5f;
    // Heat counts seconds: with a heat time of 2 and frames of 0.5 it is full after four frames
    // and takes four more to cool. At either end neither branch runs, so the last ApplyHeat must
    // see the exact end value; it compares the heat with 0 to stop the nozzles.
    if (m_active && m_heat < m_heatTime) {
        m_heat += dt;
        if (m_heat > m_heatTime - residue)
            m_heat = m_heatTime;
        ApplyHeat();
    } else if (!m_active && m_heat > 0.0f) {
        m_heat -= dt;
        if (m_heat < residue)
            m_heat = 0.0f;
        ApplyHeat();
    }
    // The shake depends on the heat and not on m_active, so it fades out with the cooling booster
    // after the switch-off.
    if (m_heat > 0.0f)
        if (ScreenEffects* fx = ScreenEffects::Get())
            fx->AddShake(GetPosition(), 0.0f, 20.0f, m_shakeForce * GetHeatFraction(), 1.0f);
    UpdateSound(dt);
}

// Derives everything visible and the push from m_heat: the push is the boost force times the heat
// fraction, and the same fraction sets the effect rate and the glow. It keeps no state of its own,
// so it can be called again at any time, as OnSaveLoaded does.
void JetBooster::ApplyHeat()
{
    m_heat = std::clamp(m_heat, 0.0f, m_heatTime);
    const float f = GetHeatFraction();
    m_push = m_boostForce * f;
    for (u32 i = 0; i < m_nozzleCount; ++i) {
        BaseEntity* e = m_nozzles[i].GetEntity();
        // An id may no longer lead to an effect; that nozzle is passed over and the others go on.
        if (!e || !e->IsA(&EffectEntity::s_classDesc))
            continue;
        EffectEntity* fx = static_cast<EffectEntity*>(e);
        fx->SetRate(std::clamp(f, 0.0f, 1.0f));
        // IsPlayed limits Start and Stop to the frame in which the heat leaves or reaches 0. The
        // pin is switched together with an effect, so a booster without a live nozzle does not
        // touch it here.
        if (m_heat == 0.0f && fx->IsPlayed()) {
            fx->Stop();
            if (m_renderEntity)
                m_renderEntity->SetPin(rend::PIN_USER0, 0);
        } else if (m_heat > 0.0f && !fx->IsPlayed()) {
            fx->Start(false);
            if (m_renderEntity)
                m_renderEntity->SetPin(rend::PIN_USER0, 1);
        }
    }
    // Without a render entity there is nothing to glow.
    if (m_renderEntity)
        m_renderEntity->SetUserFloat(0, f);
}

// Runs two things side by side: a one-shot channel for the start and end sounds, driven by
// m_soundState, and the looped work sound, whose volume is faded by m_active alone.
void JetBooster::UpdateSound(float dt)
{
    SoundSystem* sound = SoundSystem::Get();
    if (!sound)
        return;
    const Vec3 p = GetPosition();
    const Vec3 v = GetLinearVelocity();
    const bool local = IsLocalPlayerEntity(this);
    auto play = [&](const char* key, bool loop, float volume) {
        const char* script = BoosterSound(this, key, local);
        return script ? PlaySoundScript(script, p, loop, 1.0f, volume, v) : SoundChannel();
    };
    // State 0 is idle, 1 is switched on, and the default branch handles 3, in which the end sound
    // runs out.
    switch (m_soundState) {
    case 0:
        if (m_active) {
            m_startEndChannel = play("start_sound", false, 1.0f);
            m_soundState = 1;
        }
        break;
    case 1:
        if (m_active) {
            // The state stays 1 after the start sound has finished; only switching off leaves it.
            if (m_startEndChannel.IsPlaying())
                m_startEndChannel.Set3DAttributes(p, v);
        } else {
            // Start and end sounds share one channel, so the old one is stopped before its handle
            // is overwritten.
            if (m_startEndChannel.IsValid())
                m_startEndChannel.Stop();
            m_startEndChannel = play("end_sound", false, 1.0f);
            m_soundState = 3;
        }
        break;
    default:
        if (m_active) {
            // Switching on again during the end sound cuts it off and begins with a new start
            // sound.
            if (m_startEndChannel.IsValid())
                m_startEndChannel.Stop();
            m_startEndChannel = play("start_sound", false, 1.0f);
            m_soundState = 1;
        } else if (m_startEndChannel.IsPlaying()) {
            m_startEndChannel.Set3DAttributes(p, v);
        } else {
            m_soundState = 0;
        }
        break;
    }
    // The volume step of this frame: a fade time of 0.5 and a frame of 0.02 give 0.04, so a full
    // fade takes 25 frames. Below 0.01 the step is 1, which switches at once and avoids dividing
    // by zero.
    const float s = m_soundFadeTime < 0.01f ? 1.0f : std::clamp(dt / m_soundFadeTime, 0.0f, 1.0f);
    if (m_active) {
        if (!m_workChannel.IsPlaying()) {
            // The loop begins at one step of volume, not at full, and the following frames raise
            // it from there. Position and velocity were just passed, hence the return.
            m_workChannel = play("work_sound", true, s);
            return;
        }
        const float volume = m_workChannel.GetVolume();
        if (volume < 1.0f)
            m_workChannel.SetVolume(std::min(volume + s, 1.0f), true);
        m_workChannel.Set3DAttributes(p, v);
    } else if (m_workChannel.IsPlaying()) {
        const float volume = m_workChannel.GetVolume() - s;
        if (volume > 0.0f) {
            m_workChannel.SetVolume(volume, true);
        } else {
            m_workChannel.Stop();
            // The emptied handle makes the IsValid test below fail, so a stopped channel is not
            // moved.
            m_workChannel = SoundChannel();
        }
        if (m_workChannel.IsValid())
            m_workChannel.Set3DAttributes(p, v);
    }
}

void JetBooster::Remove()
{
    if (SoundSystem::Get()) {
        // The work sound loops and would not end by itself. The start and end sounds are played
        // without looping and are not stopped here.
        if (m_workChannel.IsValid())
            m_workChannel.Stop();
        if (m_animSound.IsValid())
            m_animSound.Stop();
    }
    m_workChannel = SoundChannel();
    AnimatedEntity::Remove();
}

void JetBooster::WriteSnapshot(NetDeltaContext& ctx)
{
    // A fraction of the maximum in 16 bits; a force of 0 or less has no push to share.
    auto quantise = [](float x) {
        // Written as a negated comparison so that NaN also becomes 0.
        if (!(x > 0.0f))
            x = 0.0f;
        // Adding 0.5 rounds to the nearest step: 0.5 is sent as 32768 and 1 as 65535.
        return u16(u32(std::min(x, 1.0f) * 65535.0f + 0.5f) & 0xFFFFu);
    };
    // ReadNetRecord must read the same three fields in this order: the switch, the push, the heat.
    ctx.WriteBool(m_active);
    ctx.WriteUInt16(quantise(m_boostForce > 0.0f ? m_push / m_boostForce : 0.0f));
    ctx.WriteUInt16(quantise(m_heatTime > 0.0f ? m_heat / m_heatTime : 0.0f));
}

void JetBooster::ReadSnapshot(NetDeltaContext& ctx, float blend)
{
    ReadNetRecord(this, ctx, blend);
}

bool JetBooster::SaveBinary(FileHandle& out)
{
    if (!AnimatedEntity::SaveBinary(out))
        return false;
    SaveRecordWriter w(out);
    // LoadBinary reads these fields in the same order, so a change here needs the same change
    // there. Values from the definition and the sound state are not part of the record.
    w.U32(m_nozzleCount);
    for (u32 i = 0; i < m_nozzleCount; ++i)
        w.Link(m_nozzles[i]);
    w.Bool(m_active);
    w.Float(m_push);
    w.Float(m_heat);
    return w.Ok();
}

bool JetBooster::LoadBinary(FileHandle& in)
{
    if (!AnimatedEntity::LoadBinary(in))
        return false;
    SaveRecordReader r(in, this, "JetBooster");
    u32 count = 0;
    r.Count(count, JET_BOOSTER_MAX_NOZZLES);
    // The record is read into locals first, so a failed read leaves this class's own fields as
    // they were.
    EntityId nozzles[JET_BOOSTER_MAX_NOZZLES];
    u32 kept = 0;
    for (u32 i = 0; i < count && r.Ok(); ++i) {
        EntityId id;
        r.Link(id, GameClass::EffectEntity);
        // Empty links are dropped and the rest move up: of three nozzles with the second gone, two
        // are kept side by side.
        if (r.Ok() && id != ENTITY_ID_NONE)
            nozzles[kept++] = id;
    }
    bool active = false;
    float push = 0.0f;
    float heat = 0.0f;
    r.Bool(active);
    r.Float(push);
    r.Float(heat);
    if (!r.Ok())
        return false;
    m_nozzleCount = kept;
    std::copy(nozzles, nozzles + kept, m_nozzles);
    m_active = active;
    m_push = push;
    // The heat time in force now may be shorter than the one at saving: a saved 3 with a heat time
    // of 2 becomes 2.
    m_heat = std::clamp(heat, 0.0f, m_heatTime);
    return true;
}

void JetBooster::OnSaveLoaded()
{
    AnimatedEntity::OnSaveLoaded();
    // Effects, pin and glow are not saved and are rebuilt from the loaded heat. Update would not
    // do it for a booster that is switched on at full heat, since it calls ApplyHeat only while
    // the heat changes.
    ApplyHeat();
}

// Takes the booster as a pointer that may be null: the fields are read before that is checked, so
// a record without a booster is still consumed from the stream.
bool JetBooster::ReadNetRecord(JetBooster* booster, NetDeltaContext& ctx, float blend)
{
    bool active = false;
    u16 push = 0, heat = 0;
    const bool complete = ctx.ReadBool(active) && ctx.ReadUInt16(push) && ctx.ReadUInt16(heat);
    // A blend of 0 or less, or NaN, changes nothing on the booster.
    if (!booster || !(blend > 0.0f))
        return complete;
    if (!complete) {
        // What is missing counts as off and cold.
        active = false;
        push = heat = 0;
    }
    blend = std::min(blend, 1.0f);
    booster->m_active = active;
    // Moves part of the way to the received value: from 0 towards 100 with a blend of 0.25 gives
    // 25. Dividing by 65536 turns 32768 into exactly one half, while 65535 stays just under the
    // maximum. The switch above is not blended.
    booster->m_push += (float(push) * booster->m_boostForce / 65536.0f - booster->m_push) * blend;
    booster->m_heat += (float(heat) * booster->m_heatTime / 65536.0f - booster->m_heat) * blend;
    return complete;
}

} // namespace zel::ai
