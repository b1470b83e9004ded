// The vehicle's definition: reading it at spawn, the attachments it makes and the precache
// of a vehicle definition with everything it names.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "engine/RenderModel.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameMaterial.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// One kilometre per hour in metres per second (1 / 3.6), so 36 km/h becomes about 10 m/s.
constexpr float KMH_TO_MS = 0.2777778f;
constexpr float DEG_TO_RAD = 0.0174533f;
// The limits are kept in radians, about 0.436 and 2.88, because ReadHeadlight converts the
// script's degrees before it clamps.
constexpr float MIN_FOV = 25.0f * DEG_TO_RAD;
constexpr float MAX_FOV = 165.0f * DEG_TO_RAD;
constexpr const char* EFFECT_ENTITY_DEF = "EffectEntity";
constexpr const char* EXHAUST_STATES[VEHICLE_EXHAUST_STATES] = {"idle", "accelerate", "transition", "work"};

// Numbers count as text, so a joint or definition name written as a bare number in the script is
// still accepted.
bool IsText(ScriptValueType t)
{
    return t == ScriptValueType::String || t == ScriptValueType::Float;
}

// The text of a string or number field, copied (a number's text is short-lived).
bool ReadText(const ScriptDict& t, const char* key, std::string& out)
{
    // On failure out keeps what it held before, which lets PrecacheMineDef preload a default type
    // and callers reuse one string. An empty string is a success, so callers that need a real name
    // test for it themselves.
    const char* text = nullptr;
    if (!IsText(t.GetType(key)) || !t.GetString(key, text) || !text)
        return false;
    out = text;
    return true;
}

// Strict about type: a string such as "5" is refused, and so is NaN. Since out is written only on
// success, Spawn can pass members directly and a missing key leaves their present value in place.
bool ReadNumber(const ScriptDict& t, const char* key, float& out)
{
    float v = 0.0f;
    if (t.GetType(key) != ScriptValueType::Float || !t.GetFloat(key, v) || std::isnan(v))
        return false;
    out = v;
    return true;
}

// The type is tested first, so a field of another type is never handed to GetDict.
bool ReadTable(const ScriptDict& t, const char* key, ScriptDict& out)
{
    return t.GetType(key) == ScriptValueType::Table && t.GetDict(key, out);
}

void LoadEffect(const std::string& name)
{
    if (!name.empty())
        effects::LoadEffect(name.c_str());
}

// Does nothing for an empty name or when there is no sound system.
void PrecacheSound(const std::string& name)
{
    if (!name.empty())
        if (SoundSystem* sound = SoundSystem::Get())
            sound->PrecacheScript(name.c_str());
}

// A missing or empty field is passed over silently, so callers can try keys that a given
// definition may not have.
void EffectKey(const ScriptDict& t, const char* key)
{
    std::string s;
    if (ReadText(t, key, s))
        LoadEffect(s);
}

void SoundKey(const ScriptDict& t, const char* key)
{
    std::string s;
    if (ReadText(t, key, s))
        PrecacheSound(s);
}

void DefKey(const ScriptDict& t, const char* key)
{
    std::string s;
    if (ReadText(t, key, s) && !s.empty())
        PrecacheDef(s.c_str());
}

// An effect entity bound to the effect and stopped, waiting for its vehicle to start it;
// owner-spawned. Null when none could be made.
EffectEntity* SpawnStoppedEffect(const char* effect)
{
    EffectEntity* e = SpawnEffectEntity(EFFECT_ENTITY_DEF);
    if (!e)
        return nullptr;
    e->CreateEffect(effect);
    e->Stop();
    // Attach sets this flag as well, but the wheel smoke effects don't go through Attach in
    // SpawnWheelSmoke and get it only here.
    e->SetFlags(ENTITY_ATTACHED_PART);
    return e;
}

// The result points into the registered definition and is not a copy. Null covers a missing
// registry, a null name and an unknown definition.
const ScriptDict* FindDefTable(const char* name)
{
    EntityDefs* defs = EntityDefs::Get();
    const EntityDef* def = defs && name ? defs->FindDef(name) : nullptr;
    return def ? &def->table : nullptr;
}

// The key (string or number) of the iterator's pair, copied.
bool KeyText(const ScriptDictIter& it, std::string& out)
{
    const ScriptValueType type = it.GetKeyType();
    if (type == ScriptValueType::Float) {
        float v = 0.0f;
        if (!it.GetKeyFloat(v))
            return false;
        char buffer[48];
        // %g drops trailing zeros, so key 1 gives "1" and 0.5 gives "0.5". It keeps six
        // significant digits, so 1234567 would give "1.23457e+06".
        std::snprintf(buffer, sizeof(buffer), "%g", double(v));
        out = buffer;
        return true;
    }
    const char* text = nullptr;
    if (type != ScriptValueType::String || !it.GetKeyString(text) || !text)
        return false;
    out = text;
    return true;
}

// What the shell names is loaded only after its own definition has been precached.
void PrecacheShellDef(const char* name)
{
    if (!PrecacheDef(name))
        return;
    if (const ScriptDict* t = FindDefTable(name)) {
        EffectKey(*t, "trace_effect");
        SoundKey(*t, "sound");
    }
}

// Walks the attach_effects array by index. An entry that isn't a table or has no name is skipped
// without stopping the rest.
void PrecacheMineDef(const char* name)
{
    if (!PrecacheDef(name))
        return;
    const ScriptDict* t = FindDefTable(name);
    ScriptDict effectsTable;
    if (!t || !ReadTable(*t, "attach_effects", effectsTable))
        return;
    const int n = effectsTable.GetLength();
    for (int i = 0; i < n; ++i) {
        ScriptDict entry;
        if (!effectsTable.GetDictByIndex(i, entry))
            continue;
        // An entry without a type counts as "psys", because the later ReadText leaves the default
        // untouched when the key is missing. A type other than "psys" or "snd" loads nothing.
        std::string effect, type = "psys";
        if (!ReadText(entry, "name", effect))
            continue;
        ReadText(entry, "type", type);
        if (type == "psys")
            LoadEffect(effect);
        else if (type == "snd")
            PrecacheSound(effect);
    }
}

} // namespace

// The class is checked after spawning, so a non-null result is known to be of the wanted class and
// callers may cast it. Null stands for a missing container, a null name, a failed spawn or a wrong
// class alike.
BaseEntity* SpawnEntityAs(const char* defName, GameClass wanted)
{
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container && defName ? container->SpawnEntity(defName, nullptr) : nullptr;
    if (!e)
        return nullptr;
    if (IsGameClass(e, wanted))
        return e;
    // The entity has already been spawned by now, so it has to be removed and not merely
    // forgotten.
    e->Remove();
    return nullptr;
}

// One list of keys serves every gun definition. Keys that a particular gun lacks are simply
// skipped.
void PrecacheGunDef(const char* defName)
{
    if (!PrecacheDef(defName))
        return;
    const ScriptDict* t = FindDefTable(defName);
    if (!t)
        return;
    // The string is reused for three keys. Each use is guarded by its own ReadText, so text left
    // over from an earlier key is never taken for the next one.
    std::string s;
    if (ReadText(*t, "ammo", s) && !s.empty())
        PrecacheShellDef(s.c_str());
    if (ReadText(*t, "special_ammo", s) && !s.empty())
        PrecacheShellDef(s.c_str());
    if (ReadText(*t, "mine_def", s) && !s.empty())
        PrecacheMineDef(s.c_str());
    EffectKey(*t, "firing_effect");
    for (const char* key : {"shot_once_sound", "shot_once_sound_stereo", "shot_end_sound", "shot_end_sound_stereo",
                            "shot_loop_sound", "shot_loop_sound_stereo"})
        SoundKey(*t, key);
    EffectKey(*t, "special_mode_effect");
    SoundKey(*t, "special_mode_sound");
    SoundKey(*t, "special_mode_sound_stereo");
    ScriptDict nozzles;
    // The values of this table are effect names; the keys are not looked at.
    if (ReadTable(*t, "nozzles", nozzles)) {
        ScriptDictIter it(nozzles);
        // First already stands on the first pair and returns false for an empty table, hence the
        // do-while: a plain loop on Next would skip that pair.
        if (it.First()) {
            do {
                const char* text = nullptr;
                if (it.GetValueString(text) && text && *text)
                    effects::LoadEffect(text);
            } while (it.Next());
        }
    }
    for (const char* key : {"start_sound", "work_sound", "end_sound", "start_sound_stereo", "work_sound_stereo",
                            "end_sound_stereo"})
        SoundKey(*t, key);
    EffectKey(*t, "work_effect");
    EffectKey(*t, "touch_effect");
    SoundKey(*t, "touch_sound");
    SoundKey(*t, "touch_sound_stereo");
}

// Returns false only when the wheeled part fails to precache or the definition can't be found.
// Missing optional fields and tables don't affect the result. The keys read here should keep step
// with those the Spawn functions use, or an effect or sound would first be loaded during play.
bool PrecacheVehicleDef(const char* defName)
{
    if (!PrecacheWheeledDef(defName))
        return false;
    const ScriptDict* found = FindDefTable(defName);
    if (!found)
        return false;
    const ScriptDict& t = *found;
    EffectKey(t, "paralyze_effect");
    for (const char* key : {"paralyze_sound", "fight_mode_sound", "peace_mode_sound", "fight_mode_sound_stereo",
                            "peace_mode_sound_stereo"})
        SoundKey(t, key);
    ScriptDict sub;
    std::string s;
    if (ReadTable(t, "glass", sub) && ReadText(sub, "effect", s))
        effects::LoadEffect(s.c_str());
    EffectKey(t, "scratch_effect");
    EffectKey(t, "crush_effect");
    EffectKey(t, "dying_effect");

    ScriptDict motor, globals, samples;
    ScriptServer::Get()->GetGlobals(globals);
    // motor.sounds holds the name of a global script table, not the table itself, so it is looked
    // up among the globals just as Spawn does.
    if (ReadTable(t, "motor", motor) && ReadText(motor, "sounds", s) && ReadTable(globals, s.c_str(), samples)) {
        // Entries beyond MOTOR_MAX_SAMPLES are not visited.
        const int n = std::min(samples.GetLength(), int(MOTOR_MAX_SAMPLES));
        for (int i = 0; i < n; ++i) {
            ScriptDict sample;
            if (samples.GetDictByIndex(i, sample))
                SoundKey(sample, "on_load");
        }
    }
    if (ReadTable(t, "alarm", sub)) {
        EffectKey(sub, "effect");
        SoundKey(sub, "sound");
    }
    if (ReadTable(t, "wheels_smoke", sub))
        EffectKey(sub, "effect");
    if (ReadTable(t, "driver", sub))
        DefKey(sub, "def");
    DefKey(t, "cabin_def");
    // Each value is a table keyed by motor state. The state names come from the same array that
    // SpawnExhaustEffects reads.
    if (ReadTable(t, "exhaust_effects", sub)) {
        ScriptDictIter it(sub);
        if (it.First()) {
            do {
                ScriptDict entry;
                if (it.GetValueDict(entry))
                    for (const char* state : EXHAUST_STATES)
                        EffectKey(entry, state);
            } while (it.Next());
        }
    }
    if (ReadTable(t, "trailer", sub) && ReadText(sub, "def", s))
        PrecacheWheeledDef(s.c_str());
    // The keys name gun slots and matter only to SpawnGuns; here just the definition of each entry
    // is needed.
    if (ReadTable(t, "guns", sub)) {
        ScriptDictIter it(sub);
        if (it.First()) {
            do {
                ScriptDict entry;
                if (it.GetValueDict(entry) && ReadText(entry, "def_name", s))
                    PrecacheGunDef(s.c_str());
            } while (it.Next());
        }
    }
    if (ReadTable(t, "panel_defs", sub)) {
        const int n = sub.GetLength();
        for (int i = 0; i < n; ++i) {
            ScriptDict entry;
            if (sub.GetDictByIndex(i, entry) && ReadText(entry, "def", s))
                PrecacheDef(s.c_str());
        }
    }
    return true;
}

// Never null, so the result can go straight into a %s format or a lookup by name.
const char* Vehicle::DefText() const
{
    const char* name = GetDefName();
    return name ? name : "";
}

const char* Vehicle::NameText() const
{
    // An unnamed vehicle is named so in the log, not left blank.
    const char* name = GetName();
    return name ? name : "<noname>";
}

// A negative joint means the child hangs on the vehicle itself and not on a bone. The crush and
// hit effects and the driver pass -1 on purpose, while callers that look up a bone by name reject
// a failed lookup before they get here.
void Vehicle::Attach(BaseEntity* child, int joint)
{
    child->SetFlags(ENTITY_ATTACHED_PART);
    if (joint >= 0)
        BindChildToBone(this, child, joint);
    else
        AddChild(child);
}

// The wheeled base is spawned first, then the model is checked, then motor, tuning values and
// attachments are read from the same definition. Only a missing model ends the spawn; the later
// problems are at most logged and the vehicle goes on without that part.
void Vehicle::Spawn(const ScriptDict& def)
{
    MemoryTagScope tag("AI/Entities");
    Wheeled::Spawn(def);
    // Most of the attachments below are placed by bone name, so without a model there is nothing
    // to hang them on and the vehicle removes itself.
    if (!GetModelData()) {
        ZEL_LOG_ERROR("%s without render model! Spawn failed!", DefText());
        Remove();
        return;
    }

    ScriptDict motor;
    // Motor trouble is logged but not fatal. The sounds are looked at only once the motor itself
    // has been set up.
    if (!ReadTable(def, "motor", motor)) {
        ZEL_LOG_ERROR("'%s': vehicle motor definition not found!", DefText());
    } else if (!m_motor.Init(motor)) {
        ZEL_LOG_ERROR("'%s': vehicle motor spawn failed!", DefText());
    } else {
        std::string sounds;
        if (ReadText(motor, "sounds", sounds)) {
            ScriptDict globals, table;
            ScriptServer::Get()->GetGlobals(globals);
            if (ReadTable(globals, sounds.c_str(), table)) {
                if (!m_motorSounds.Load(table))
                    ZEL_LOG_ERROR("table '%s' defined for %s.motor.sounds is invalid", sounds.c_str(), DefText());
            } else {
                ZEL_LOG_ERROR("failed to get table '%s' defined for %s.motor.sounds", sounds.c_str(), DefText());
            }
        }
    }

    if (!ReadNumber(def, "damage_delta_velocity", m_damageDeltaVelocity)) {
        // The default is in km/h like the script's value, because the conversion below applies to
        // both.
        m_damageDeltaVelocity = 5.0f;
        ZEL_LOG_INFO("'%s':'damage_delta_velocity' not found or invalid. using default value %f", DefText(),
                     double(m_damageDeltaVelocity));
    }
    // From here on the value is in m/s: the default 5 becomes about 1.39, and a scripted 18
    // becomes about 5. It must be converted once only, after the default has been chosen.
    m_damageDeltaVelocity *= KMH_TO_MS;
    // These reads ignore the result on purpose: a missing or invalid key leaves the member as it
    // was.
    ReadNumber(def, "front_damage_coef", m_frontDamageCoef);
    ReadNumber(def, "side_damage_coef", m_sideDamageCoef);
    ReadNumber(def, "rear_damage_coef", m_rearDamageCoef);
    ReadNumber(def, "static_damage_coef", m_staticDamageCoef);
    ReadNumber(def, "paralyze_weakness", m_paralyseWeakness);
    ReadNumber(def, "warp_force_factor", m_warpForceFactor);
    ReadNumber(def, "warp_inpulse_threshold", m_warpImpulseThreshold);

    // Ties a definition key to the slot array it fills, so the three signal tables share one loop.
    struct SignalTable {
        const char* key;
        EntityId* slots;
        const char* message;
    };
    const SignalTable signals[] = {
        {"stop_signals", m_stopSignals, "'%s': table 'stop_signals' not found or invalid"},
        {"rear_signals", m_rearSignals, "'%s': table 'rear_signals' not found or invalid."},
        {"light_signals", m_lightSignals, "'%s': table 'light_signals' invalid."},
    };
    for (const SignalTable& s : signals) {
        ScriptDict table;
        // A definition without the table is passed over silently. The message is logged when
        // SpawnSignals returns false, which happens when a named joint isn't on the model.
        if (ReadTable(def, s.key, table) && !SpawnSignals(table, s.slots))
            ZEL_LOG_ERROR(s.message, DefText());
    }
    ScriptDict table;
    if (ReadTable(def, "exhaust_effects", table))
        SpawnExhaustEffects(table);
    // A restored save brings the alarm's effect: SpawnAlarm makes none then.
    if (ReadTable(def, "alarm", table) && !SpawnAlarm(table) && !EntityContainer::RestoringSave())
        ZEL_LOG_ERROR("'%s': table 'alarm' not found or invalid.", DefText());
    SpawnCrushAndHitEffects(def);

    ReadNumber(def, "time_to_blow", m_blowTimeout);
    ReadNumber(def, "health_to_blow", m_blowHealth);
    // The type is tested first so that only a real boolean is read; with anything else the member
    // keeps its value.
    if (def.GetType("obstacle_overriding") == ScriptValueType::Bool)
        def.GetBool("obstacle_overriding", m_obstacleOverriding);
    if (def.GetType("disable_gun_back_rot") == ScriptValueType::Bool)
        def.GetBool("disable_gun_back_rot", m_disableGunBackRot);
    if (def.GetType("static_camera") == ScriptValueType::Bool)
        def.GetBool("static_camera", m_staticCamera);

    SpawnCabin(def);
    if (ReadTable(def, "guns", table))
        SpawnGuns(table);
    SpawnDriver(def);
    ReadGlass(def);
    if (ReadTable(def, "trailer", table))
        SpawnTrailer(table);
    if (ReadTable(def, "headlight", table))
        ReadHeadlight(table);
    SpawnPanels(def);
    // Both pairs are needed. If either is missing the whole structure is replaced, so a half that
    // ReadDamageFunction has already stored does not survive.
    if (!ReadTable(def, "damage_function", table) || !ReadDamageFunction(table))
        m_damageFunction = DamageFunction{200000.0f, 0.0f, 2000000.0f, 0.0f};
}

// Each pair maps a joint name to a flare definition. Only a joint missing from the model makes the
// result false; an unusable pair or a flare that fails to spawn is skipped silently, and an empty
// table is a success.
bool Vehicle::SpawnSignals(const ScriptDict& table, EntityId* slots)
{
    bool ok = true;
    u32 visited = 0;
    ScriptDictIter it(table);
    if (!it.First())
        return true;
    do {
        // The slot follows the pair's place in the iteration, not the number of flares made. If
        // the second of three pairs fails, slots 0 and 2 are filled and slot 1 is left alone. The
        // loop's limit counts pairs in the same way, which keeps the index below
        // VEHICLE_MAX_SIGNALS.
        const u32 slot = visited++;
        std::string joint;
        const char* value = nullptr;
        if (!KeyText(it, joint) || !it.GetValueString(value) || !value || !*value)
            continue;
        const std::string defName = value;
        const int bone = FindBone(joint.c_str());
        if (bone < 0) {
            ZEL_LOG_ERROR("joint %s not found. Signal %s will not be added to vehicle %s.", joint.c_str(),
                          defName.c_str(), NameText());
            ok = false;
            continue;
        }
        BaseEntity* flare = SpawnEntityAs(defName.c_str(), GameClass::Flare);
        if (!flare)
            continue;
        Attach(flare, bone);
        // The light class switches itself off when it is made; the slot keeps its handle.
        slots[slot] = flare->GetId();
    } while (visited < VEHICLE_MAX_SIGNALS && it.Next());
    return ok;
}

// The outer table is keyed by joint, and each entry may name one effect per motor state. The
// pair's place gives the first index and the state the second, so "work" in the second pair lands
// in m_exhausts[1][3].
void Vehicle::SpawnExhaustEffects(const ScriptDict& table)
{
    u32 slot = 0;
    ScriptDictIter it(table);
    if (!it.First())
        return;
    do {
        // Counted before the checks, so a bad entry uses up its slot and the ones after it keep
        // their places.
        const u32 exhaust = slot++;
        std::string joint;
        ScriptDict entry;
        if (!KeyText(it, joint) || !it.GetValueDict(entry))
            continue;
        for (u32 state = 0; state < VEHICLE_EXHAUST_STATES; ++state) {
            std::string effect;
            if (!ReadText(entry, EXHAUST_STATES[state], effect) || effect.empty())
                continue;
            LoadEffect(effect);
            // Looked up only once an effect is named, so a joint whose entry has no effects gives
            // no error. A missing joint is reported for each effect it would have carried.
            const int bone = FindBone(joint.c_str());
            if (bone < 0) {
                ZEL_LOG_ERROR("joint %s not found. effect %s will not be added to vehicle %s.", joint.c_str(),
                              effect.c_str(), NameText());
                continue;
            }
            // Each state's puffs start when the motor reaches it.
            EffectEntity* e = SpawnStoppedEffect(effect.c_str());
            if (!e)
                continue;
            Attach(e, bone);
            m_exhausts[exhaust][state] = e->GetId();
        }
    } while (slot < VEHICLE_MAX_EXHAUSTS && it.Next());
}

// The effect is optional: without a joint name or an effect the result is still true and only the
// sound is precached. False means that the joint is missing or the effect entity couldn't be made,
// and then the sound isn't reached.
bool Vehicle::SpawnAlarm(const ScriptDict& table)
{
    std::string joint, effect, sound;
    if (ReadText(table, "jointName", joint) && ReadText(table, "effect", effect) && !effect.empty()) {
        LoadEffect(effect);
        const int bone = FindBone(joint.c_str());
        if (bone < 0) {
            ZEL_LOG_ERROR("joint %s not found. effect %s will not be added to vehicle %s.", joint.c_str(),
                          effect.c_str(), NameText());
            return false;
        }
        // It flashes while the alarm is on.
        EffectEntity* e = SpawnStoppedEffect(effect.c_str());
        if (!e)
            return false;
        Attach(e, bone);
        // Only the handle is kept, as with the other attachments made here, and not a pointer to
        // the entity.
        m_alarmEffect = e->GetId();
    }
    if (ReadText(table, "sound", sound))
        PrecacheSound(sound);
    return true;
}

void Vehicle::SpawnCrushAndHitEffects(const ScriptDict& def)
{
    std::string crush;
    if (ReadText(def, "crush_effect", crush)) {
        LoadEffect(crush);
    } else {
        // A missing crush effect is reported but replaced by a stock name, so the vehicle still
        // gets an entity for it.
        ZEL_LOG_ERROR("'%s': not set 'crush_effect'", DefText());
        crush = "default_effect";
    }
    // Without the effect definition or the default material the step skips the entity
    // that could not be made.
    if (EffectEntity* e = SpawnStoppedEffect(crush.c_str())) {
        Attach(e, -1);
        m_crushEffect = e->GetId();
    }
    GameMaterialManager* materials = GameMaterialManager::Get();
    const GameMaterial* standard = materials ? materials->FindMaterial(GAME_MATERIAL_DEFAULT) : nullptr;
    // The hit effect comes from the default game material, not from the vehicle's definition, and
    // is left out if that material names none.
    if (standard && standard->vehicleHitEffect)
        if (EffectEntity* e = SpawnStoppedEffect(standard->vehicleHitEffect)) {
            Attach(e, -1);
            m_hitEffect = e->GetId();
        }
}

// The cabin is optional, and both a missing key and a failed spawn leave the vehicle without one,
// with no message from here.
void Vehicle::SpawnCabin(const ScriptDict& def)
{
    std::string name;
    if (!ReadText(def, "cabin_def", name))
        return;
    BaseEntity* cabin = SpawnEntityAs(name.c_str(), GameClass::Cabin);
    if (!cabin)
        return;
    m_cabin = cabin->GetId();
    // The cabin starts hidden, and m_cabinShown has to agree with this flag, so the two are set
    // together.
    cabin->SetFlags(ENTITY_ATTACHED_PART | ENTITY_HIDDEN);
    m_cabinShown = false;
    // SpawnEntityAs has already made sure that this is a cabin, which the cast relies on.
    static_cast<AnimatedEntity*>(cabin)->SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    AddChild(cabin);
}

// Each key names the gun's slot, which GetSlotGroup turns into a group for AddGun; the entry gives
// the definition and the joint. Entries lacking either are skipped silently, while an unknown
// joint is logged.
void Vehicle::SpawnGuns(const ScriptDict& table)
{
    // Tells only whether the table has any pair at all. It is true even when no gun could be
    // mounted.
    bool any = false;
    ScriptDictIter it(table);
    if (it.First()) {
        any = true;
        do {
            std::string gun, defName, joint;
            ScriptDict entry;
            if (!KeyText(it, gun) || !it.GetValueDict(entry) || !ReadText(entry, "def_name", defName) ||
                !ReadText(entry, "joint_name", joint))
                continue;
            const int bone = FindBone(joint.c_str());
            if (bone < 0)
                ZEL_LOG_ERROR("joint '%s' not found, gun '%s' will not be added to vehicle '%s' (def '%s')",
                              joint.c_str(), defName.c_str(), NameText(), DefText());
            else
                AddGun(GetSlotGroup(gun.c_str()), bone, defName.c_str());
        } while (it.Next());
    }
    if (!any)
        ZEL_LOG_INFO("guns table not found or invalid. there will be no guns in vehicle %s", NameText());
}

void Vehicle::SpawnDriver(const ScriptDict& def)
{
    ScriptDict driver;
    if (!ReadTable(def, "driver", driver))
        return;
    std::string name;
    if (!ReadText(driver, "def", name)) {
        // Unlike a missing driver table, which just means no driver, a driver table without a
        // definition is an error.
        ZEL_LOG_ERROR("Failed to spawn driver entity, missing '%s.driver.def'", DefText());
        return;
    }
    BaseEntity* e = SpawnEntityAs(name.c_str(), GameClass::VehicleDriver);
    if (!e) {
        // While a save is being restored a failed spawn is expected here and isn't reported; the
        // trailer and the panels follow the same rule.
        if (!EntityContainer::RestoringSave())
            ZEL_LOG_ERROR("Failed spawn entity for def '%s' specified in '%s.driver.def'!", name.c_str(), DefText());
        return;
    }
    m_driver = e->GetId();
    // The driver is drawn to half the vehicle's distance, so a vehicle seen to 300 has a driver
    // seen to 150. The remembered draw place is dropped after the change.
    e->m_maxViewDistance = m_maxViewDistance * 0.5f;
    e->ForgetDrawPlace();
    static_cast<AnimatedEntity*>(e)->SetActivity(ANIM_ACTIVITY_IDLE, false, true);
    Attach(e, -1);
    // The driver is attached without a bone, so it is placed explicitly on the vehicle's own
    // matrix.
    e->SetWorldMatrix(GetWorldMatrix());
    // The impulse is stored squared, so 20 becomes 400, and code using the member must compare it
    // with a squared length. If the key is missing the driver stays and the member keeps its
    // value.
    float impulse = 0.0f;
    if (!ReadNumber(driver, "eject_impulse", impulse))
        ZEL_LOG_ERROR("'%s.driver.eject_impulse' not defined or invalid!", DefText());
    else
        m_driverEjectImpulse = impulse * impulse;
}

void Vehicle::ReadGlass(const ScriptDict& def)
{
    ScriptDict glass;
    if (!ReadTable(def, "glass", glass))
        return;
    std::string effect;
    // The effect is required: without it the impulse isn't read either and m_glassImpulse keeps
    // its value.
    if (!ReadText(glass, "effect", effect)) {
        ZEL_LOG_ERROR("'%s.glass.effect' not defined or invalid!", DefText());
        return;
    }
    LoadEffect(effect);
    float impulse = 0.0f;
    if (!ReadNumber(glass, "impulse", impulse)) {
        ZEL_LOG_ERROR("'%s.glass.impulse' not defined or invalid!", DefText());
        return;
    }
    // Tested before squaring, which would otherwise turn -30 into the same 900 as 30. A negative
    // value sets the largest threshold instead.
    if (impulse < 0.0f) {
        ZEL_LOG_ERROR("'%s.glass.impulse' must be positive!", DefText());
        m_glassImpulse = FLT_MAX;
        return;
    }
    // Squared for comparing with squared lengths; past the float range it stays the largest.
    m_glassImpulse = std::min(impulse * impulse, FLT_MAX);
}

// The definition and the bone are checked at different stages. Without a definition nothing is
// spawned, while a bad bone is found only after the trailer exists.
void Vehicle::SpawnTrailer(const ScriptDict& table)
{
    std::string name, bone;
    if (!ReadText(table, "def", name)) {
        ZEL_LOG_ERROR("'%s.trailer.def' not defined or invalid!", DefText());
        return;
    }
    BaseEntity* trailer = SpawnEntityAs(name.c_str(), GameClass::Trailer);
    if (!trailer) {
        if (!EntityContainer::RestoringSave())
            ZEL_LOG_ERROR("Failed spawn trailer entity from def '%s'!", name.c_str());
        return;
    }
    // Recorded before the bone is looked up, so a trailer whose bone is missing stays spawned and
    // known to the vehicle but isn't bound to it.
    m_trailer = trailer->GetId();
    trailer->SetFlags(ENTITY_ATTACHED_PART);
    if (!ReadText(table, "bone", bone)) {
        ZEL_LOG_ERROR("'%s.trailer.bone' not defined or invalid!", DefText());
        return;
    }
    const int joint = FindBone(bone.c_str());
    if (joint < 0) {
        ZEL_LOG_ERROR("'%s.trailer.bone' invalid! bone '%s' not found!", DefText(), bone.c_str());
        return;
    }
    BindChildToBone(this, trailer, joint);
    // The trailer starts out lined up with the vehicle, whatever rotation it was spawned with.
    trailer->SetRotation(GetRotation());
}

// Each key is optional and a missing one keeps the present value, so the distances are checked
// against each other after both have been read.
void Vehicle::ReadHeadlight(const ScriptDict& table)
{
    HeadlightParams& h = m_headlightParams;
    float v = 0.0f;
    // Keeps the near distance above zero: 0 or a negative number becomes 0.01.
    if (ReadNumber(table, "min_dist", v))
        h.minDist = std::clamp(v, 0.01f, FLT_MAX);
    if (ReadNumber(table, "max_dist", v))
        h.maxDist = std::min(v, FLT_MAX);
    // The near distance wins a conflict: a minimum of 50 with a maximum of 20 gives 50 for both.
    if (h.minDist > h.maxDist)
        h.maxDist = h.minDist;
    // The script gives degrees. 90 is stored as about 1.57 radians, while 10 is raised to 25
    // degrees and 180 lowered to 165.
    if (ReadNumber(table, "fov_x", v))
        h.fovX = std::clamp(v * DEG_TO_RAD, MIN_FOV, MAX_FOV);
    if (ReadNumber(table, "fov_y", v))
        h.fovY = std::clamp(v * DEG_TO_RAD, MIN_FOV, MAX_FOV);
    ReadNumber(table, "side_shift", h.sideShift);
}

void Vehicle::SpawnPanels(const ScriptDict& def)
{
    ScriptDict panels;
    if (!GetModelData() || !ReadTable(def, "panel_defs", panels))
        return;
    // Takes bone matrices from world space into the vehicle's own. With no rotation, a vehicle at
    // x = 100 and a bone at x = 102 give a panel pose at x = 2. It is worked out once, as the loop
    // doesn't move the vehicle.
    const Matrix4 inverse = GetWorldMatrix().InverseAffine();
    int n = panels.GetLength();
    if (n > int(VEHICLE_MAX_PANELS)) {
        ZEL_LOG_ERROR("'%s.panel_defs' has too many defs! (max %d)", DefText(), int(VEHICLE_MAX_PANELS));
        // Surplus entries are dropped after the error and the first VEHICLE_MAX_PANELS are still
        // used.
        n = int(VEHICLE_MAX_PANELS);
    }
    GameMaterialManager* materials = GameMaterialManager::Get();
    for (int i = 0; i < n; ++i) {
        ScriptDict entry;
        std::string bone, material, defName, flareBone;
        if (!panels.GetDictByIndex(i, entry) || !ReadText(entry, "bone", bone))
            continue;
        const int joint = FindBone(bone.c_str());
        if (joint < 0) {
            // Messages count panels from one, while the loop counts from zero: i = 0 is reported
            // as panel 1.
            ZEL_LOG_ERROR("Invalid bone '%s' for panel '%s.panel_defs[ %d ]' ", bone.c_str(), DefText(), i + 1);
            continue;
        }
        // Index 0 stays in use when no material is named or the name is unknown; neither stops the
        // panel from being made.
        u16 materialIndex = 0;
        if (ReadText(entry, "material", material)) {
            u16 index = 0;
            if (materials && materials->GetPhysMaterialIndex(material.c_str(), index)) {
                materialIndex = index;
                if (GameMaterial* m = materials->FindMaterial(material.c_str()))
                    m->LoadEffects();
            } else {
                ZEL_LOG_WARNING("Undefined material '%s' for panel '%s.panel_defs[ %d ]! rolling back to default "
                                "material",
                                material.c_str(), DefText(), i + 1);
            }
        }
        if (!ReadText(entry, "def", defName))
            continue;
        // -1 tells SpawnPanel that there is no flare bone. A wrong name is logged and ends up the
        // same way, and the panel is still made.
        int flare = -1;
        if (ReadText(entry, "flare_bone", flareBone)) {
            flare = FindBone(flareBone.c_str());
            if (flare < 0)
                ZEL_LOG_ERROR("Invalid flare bone name '%s' for panel '%s.panel_defs[ %d ]' ", flareBone.c_str(),
                              DefText(), i + 1);
        }
        // The model's bones stand where the panels sit in both modes.
        const Matrix4 pose = GetBoneMatrix(joint) * inverse;
        // The same pose is passed for both modes.
        Panel* panel = m_panelManager.SpawnPanel(defName.c_str(), flare, pose, pose, materialIndex, BodyGroup());
        if (!panel) {
            if (!EntityContainer::RestoringSave())
                ZEL_LOG_ERROR("Failed to spawn panel '%s.panel_defs[ %d ]!", DefText(), i + 1);
            continue;
        }
        Attach(panel, joint);
    }
}

// A force counts only together with its damage: min_force without min_damage leaves both members
// untouched. Signs are dropped, so -500 is stored as 500. The result is true only when both pairs
// were read, and Spawn puts in its defaults otherwise.
bool Vehicle::ReadDamageFunction(const ScriptDict& table)
{
    float a = 0.0f, b = 0.0f;
    bool minPair = false, maxPair = false;
    if (ReadNumber(table, "min_force", a) && ReadNumber(table, "min_damage", b)) {
        m_damageFunction.minForce = std::fabs(a);
        m_damageFunction.minDamage = std::fabs(b);
        minPair = true;
    }
    if (ReadNumber(table, "max_force", a) && ReadNumber(table, "max_damage", b)) {
        m_damageFunction.maxForce = std::fabs(a);
        m_damageFunction.maxDamage = std::fabs(b);
        maxPair = true;
    }
    return minPair && maxPair;
}

// Reads the keys in order and stops at the first one missing. The velocity and linear members are
// set from the script only when all five are present, so they never hold a mix of new and old
// values.
bool Vehicle::ReadSteering(const ScriptDict& t)
{
    static const char* const KEYS[] = {"max_angle", "min_velocity", "max_velocity", "min_linear", "max_linear"};
    float values[5] = {};
    for (int i = 0; i < 5; ++i) {
        if (ReadNumber(t, KEYS[i], values[i])) {
            // The angle is stored converted as soon as it is read, so that a later
            // missing key leaves radians behind.
            if (i == 0)
                m_steer.maxAngle = values[0] * DEG_TO_RAD;
            continue;
        }
        // Without max_angle the angle falls back to one degree and the other four members aren't
        // touched. If a later key is missing, the angle just read stays and those four are zeroed.
        if (i == 0) {
            m_steer.maxAngle = DEG_TO_RAD;
        } else {
            m_steer.minVelocity = m_steer.maxVelocity = 0.0f;
            m_steer.minLinear = m_steer.maxLinear = 0.0f;
        }
        ZEL_LOG_ERROR("steering.%s not found!", KEYS[i]);
        return false;
    }
    // Values 1 and 2 are converted from degrees to radians and 3 and 4 from km/h to m/s, so 90
    // becomes about 1.57 and 36 becomes about 10. The indices must match the order of KEYS.
    m_steer.minVelocity = values[1] * DEG_TO_RAD;
    m_steer.maxVelocity = values[2] * DEG_TO_RAD;
    m_steer.minLinear = values[3] * KMH_TO_MS;
    m_steer.maxLinear = values[4] * KMH_TO_MS;
    return true;
}

// Makes one stopped smoke effect per wheel, so the wheels must already exist when this is called.
void Vehicle::SpawnWheelSmoke(const ScriptDict& table)
{
    if (GetWheelCount() == 0) {
        ZEL_LOG_INFO("'%s': Wheels not found!", DefText());
        return;
    }
    std::string effect;
    if (!ReadText(table, "effect", effect)) {
        ZEL_LOG_ERROR("'%s.wheels_smoke.effect' not found!", DefText());
        return;
    }
    // An empty name is a valid way to ask for no smoke, unlike a missing key, which is an error.
    if (effect.empty())
        return;
    LoadEffect(effect);
    for (u32 i = 0; i < GetWheelCount(); ++i) {
        EffectEntity* e = SpawnStoppedEffect(effect.c_str());
        if (!e) {
            // If the very first effect can't be made the rest aren't tried. A later failure costs
            // only that wheel its smoke.
            if (i == 0)
                return;
            continue;
        }
        // The wheel keeps just the handle; the effect isn't bound to a bone here.
        GetWheel(i).smoke = e->GetId();
    }
}

void Vehicle::Precache()
{
    Wheeled::Precache();
    // The result is ignored: a definition that can't be found doesn't stop the sounds below from
    // being precached.
    PrecacheVehicleDef(DefText());
    PrecacheDefSound("paralyze_sound");
    PrecacheDefSound("fight_mode_sound");
    PrecacheDefSound("peace_mode_sound");
}

} // namespace zel::ai
