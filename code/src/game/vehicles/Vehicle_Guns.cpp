// The vehicle's equipment: guns, gadgets and the booster on slots in weapon groups,
// firing, special fire, boosting, fight and peace mode, the guns' aim and their
// collision boxes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameHooks.h"
#include "game/vehicles/JetBooster.h"
#include "game/vehicles/SpikeGun.h"
#include "game/vehicles/Cabin.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Gun.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Message.h"
#include "kernel/Timer.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkTypes.h"

namespace zel::ai {

// Distance AimStep treats as best for a target: candidates are scored by how far they are from it,
// so with 30 a target at 45 (off by 15) beats one at 10 (off by 20).
CVar veh_idealDistToTarget("veh_idealDistToTarget", CVAR_FLOAT, "30", CVAR_NOSAVE);

namespace {

// GetSlotGroup returns a position in this table, and AddGun files the gun under that index in
// m_groupGuns, which SetFiring reads with the VEHICLE_FIRE_ constants. The order here must
// therefore match those constants.
const char* const GUNS_GROUP_NAMES[VEHICLE_WEAPON_GROUPS] = {"primary", "secondary", "back"};

// Fetches the table guns.<slot> from the vehicle's definition. Each step checks the value's type
// before reading it, so a missing definition, an empty slot name or an entry of another type gives
// false.
bool GunsSlotEntry(const Vehicle* v, const char* slot, ScriptDict& entry)
{
    const EntityDef* def = v->GetDef();
    ScriptDict guns;
    return def && slot && *slot && def->table.GetType("guns") == ScriptValueType::Table &&
           def->table.GetDict("guns", guns) && guns.GetType(slot) == ScriptValueType::Table &&
           guns.GetDict(slot, entry);
}

// A cast guarded by the class test: null, a stale id's entity or an entity of another class gives
// null. Callers can thus pass GetEntity() straight in and test just the result.
Gun* GunsAsGun(BaseEntity* e)
{
    return e && IsGameClass(e, GameClass::Gun) ? static_cast<Gun*>(e) : nullptr;
}

// A gun whose mount tilts toward the target: the others keep their slot bone's own pose.
bool GunsAimsItsMount(const Gun* g)
{
    // Both values must be above zero because AimStep builds its std::clamp bounds from them
    // (-m_maxRotation to m_maxRotation, -step to step). A negative one would turn the bounds
    // around, which std::clamp does not allow.
    return g && !IsGameClass(g, GameClass::MinePlacer) && g->m_turningSpeed > 0.0f && g->m_maxRotation > 0.0f;
}

SpikeGun* GunsAsSpike(BaseEntity* e)
{
    return e && IsGameClass(e, GameClass::SpikeGun) ? static_cast<SpikeGun*>(e) : nullptr;
}

AnimatedEntity* GunsAsAnimated(BaseEntity* e)
{
    return e && IsGameClass(e, GameClass::AnimatedEntity) ? static_cast<AnimatedEntity*>(e) : nullptr;
}

// Accepts null and an entity without a model, answering false for both, which lets GunsPlay be
// called on empty equipment places.
bool GunsHasSequence(AnimatedEntity* e, i32 activity)
{
    RenderModel* model = e ? e->GetModelData() : nullptr;
    return model && model->SelectWeightedSequence(activity);
}

// Plays the activity once (jump: straight to its last pose); nothing without such a
// sequence, so that an entity without one counts as finished.
void GunsPlay(AnimatedEntity* e, i32 activity, bool jump)
{
    if (!GunsHasSequence(e, activity))
        return;
    e->SetActivity(activity, false, true);
    e->m_blendSequence = nullptr;
    e->m_blendFactor = 0.0f;
    if (jump) {
        // Both times are set to the end, so no span is left between the previous and the current
        // time, and the pose stands at once instead of playing.
        e->m_localTime = ANIM_LAST_FRAME_TIME;
        e->m_prevLocalTime = ANIM_LAST_FRAME_TIME;
        e->m_playOneFrame = true;
    }
}

// Ids that no longer resolve to a gun are passed over, so a group list may hold stale ids without
// harm here.
void GunsSetTrigger(const std::vector<EntityId>& ids, bool pressed)
{
    for (EntityId id : ids)
        if (Gun* g = GunsAsGun(id.GetEntity()))
            g->SetTrigger(pressed);
}

void GunsSetBit(u32& bits, u32 bit, bool on)
{
    bits = on ? (bits | bit) : (bits & ~bit);
}

// Tells the rest of the game about a mode change, but just for the local player's vehicle.
// ChangeFightMode and ForceMode both send it, the first when the change starts and the second when
// it is already complete.
void GunsPostMode(const Vehicle* v, bool fight)
{
    if (GetGameHooks().GetLocalPlayerVehicle() != v)
        return;
    KernelMessage msg;
    msg.id = MSG_VEHICLE_FIGHT_MODE;
    msg.param1 = i32(v->GetId());
    msg.param2 = fight ? 1 : 0;
    if (Kernel* kernel = Kernel::Instance())
        kernel->PostMessage(msg);
}

// "x y z" of a box corner; false when it does not parse (unparsed values stay 0).
bool GunsParseCorner(const char* text, Vec3& out)
{
    out = Vec3(0.0f, 0.0f, 0.0f);
    // The finite checks are needed because %f also reads "inf" and "nan". A short text such as "1
    // 2" fails too, leaving out as (1, 2, 0).
    return text && std::sscanf(text, "%f %f %f", &out.x, &out.y, &out.z) == 3 && std::isfinite(out.x) &&
           std::isfinite(out.y) && std::isfinite(out.z);
}

} // namespace

// ---- Slots --------------------------------------------------------------------------------

int Vehicle::GetSlotBone(const char* slot) const
{
    // Resolves a slot name to the bone index that identifies the slot from here on: the equipment
    // records and RemoveGun compare bones, not names. -1 means that the definition has no such
    // slot or names no joint for it.
    ScriptDict entry;
    const char* joint = nullptr;
    if (!GunsSlotEntry(this, slot, entry) || entry.GetType("joint_name") != ScriptValueType::String ||
        !entry.GetString("joint_name", joint) || !joint)
        return -1;
    return FindBone(joint);
}

// Searches the definition's weapon_groups lists in table order and returns the first group that
// names the slot. A slot listed nowhere, or a definition without the table, falls back to group 0,
// so the result can be used as an index without a check.
int Vehicle::GetSlotGroup(const char* slot) const
{
    const EntityDef* def = GetDef();
    ScriptDict groups;
    if (!def || !slot || def->table.GetType("weapon_groups") != ScriptValueType::Table ||
        !def->table.GetDict("weapon_groups", groups))
        return 0;
    for (int g = 0; g < int(VEHICLE_WEAPON_GROUPS); ++g) {
        ScriptDict list;
        if (groups.GetType(GUNS_GROUP_NAMES[g]) != ScriptValueType::Table || !groups.GetDict(GUNS_GROUP_NAMES[g], list))
            continue;
        // The length comes from script data, so the search is capped: names past the 64th entry of
        // a list are not seen.
        const int n = std::min(list.GetLength(), 64);
        for (int i = 0; i < n; ++i) {
            const char* name = nullptr;
            if (list.GetTypeByIndex(i) == ScriptValueType::String && list.GetStringByIndex(i, name) && name &&
                std::strcmp(name, slot) == 0)
                return g;
        }
    }
    return 0;
}

bool Vehicle::ParentIsPlayer() const
{
    BaseEntity* parent = GetParent();
    return parent && IsGameClass(parent, GameClass::Player);
}

Gun* Vehicle::GetGunAt(u32 i) const
{
    return i < m_guns.size() ? GunsAsGun(m_guns[i].id.GetEntity()) : nullptr;
}

// Gives the booster just while it can be used: one already flagged as removed counts as absent,
// even if its id still resolves.
JetBooster* Vehicle::GetBooster() const
{
    BaseEntity* e = m_booster.GetEntity();
    return e && IsGameClass(e, GameClass::JetBooster) && !e->HasFlags(ENTITY_REMOVED) ? static_cast<JetBooster*>(e)
                                                                                       : nullptr;
}

// ---- Adding and removing -------------------------------------------------------------------

void Vehicle::AddGunToSlot(const char* slot, const char* defName)
{
    // The frame's draw job may still read the models that change.
    if (Kernel* kernel = Kernel::Instance()) {
        // Sent before anything is spawned or removed, since the steps below change the models that
        // the draw job may be reading.
        KernelMessage msg;
        msg.id = MSG_WAIT_DRAW_JOB;
        kernel->SendMessage(msg);
    }
    const int bone = GetSlotBone(slot);
    if (bone < 0) {
        ZEL_LOG_ERROR("For vehicle def '%s' wrong slotName '%s' for gun '%s'!", DefText(), slot ? slot : "",
                      defName ? defName : "");
        return;
    }
    AddGun(GetSlotGroup(slot), bone, defName);
}

// Spawns the entity first, then sorts it by class into the guns, spikes, booster or gadgets. The
// old occupant of the bone is removed only once the new entity is known to be of a usable class,
// so a wrong definition name leaves the slot as it was. The new part takes over the vehicle's
// present mode, deployed or folded.
void Vehicle::AddGun(int group, int bone, const char* defName)
{
    if (HasFlags(ENTITY_REMOVED)) {
        ZEL_LOG_ERROR("Vehicle::AddGun: Vehicle '%s' (def: %s) already removed!", GetName() ? GetName() : "<noname>",
                      DefText());
        return;
    }
    // A restored save lists the vehicle's equipment in its own record.
    if (EntityContainer::RestoringSave())
        return;
    // The group is used below as an index into m_groupGuns. A value of -1 becomes 0, and one past
    // the end becomes the last group.
    group = std::clamp(group, 0, int(VEHICLE_WEAPON_GROUPS) - 1);
    BaseEntity* e = nullptr;
    {
        MemoryTagScope tag("AI/Entities");
        EntityContainer* c = EntityContainer::Get();
        e = c && defName && *defName ? c->SpawnEntity(defName, nullptr) : nullptr;
    }
    // The local player's equipment throws the sun's shadow, whatever its definition says.
    if (e && GetParent() && GetGameHooks().GetLocalPlayerVehicle() == this)
        if (Scene* scene = Scene::Get())
            scene->SetItemShadowCast(e->m_sceneItem, true);
    if (e && IsGameClass(e, GameClass::Gun)) {
        Gun* gun = static_cast<Gun*>(e);
        // One bone carries one piece of equipment. The removal has to come before the new record
        // is added, because it searches by bone and would otherwise be able to find the new gun.
        RemoveGun(group, bone);
        BindChildToBone(this, gun, bone);
        gun->SetRelationshipGroup(m_relationshipGroup);
        gun->m_owner = GetId();
        VehicleGunRecord r;
        r.id = gun->GetId();
        r.bone = bone;
        r.group = group;
        const EntityDef* def = gun->GetDef();
        r.sideRotation = def && ScriptDict::GetBoolOr(def->table, "side_rotation", false);
        m_guns.push_back(r);
        // The gun is now listed twice: m_guns holds its bone, shape and pitch, while the group
        // list is what SetFiring goes through. RemoveGun has to clear both.
        m_groupGuns[group].push_back(gun->GetId());
        gun->SetDeployed(m_fightMode);
        gun->Update();
    } else if (e && IsGameClass(e, GameClass::SpikeGun)) {
        SpikeGun* spike = static_cast<SpikeGun*>(e);
        RemoveGun(group, bone);
        BindChildToBone(this, spike, bone);
        spike->SetRelationshipGroup(m_relationshipGroup);
        // Spikes get a record without a group and enter no group list, so the triggers in
        // SetFiring do not reach them. They are switched by the fight mode instead.
        VehicleGunRecord r;
        r.id = spike->GetId();
        r.bone = bone;
        m_spikes.push_back(r);
        spike->SetActive(m_fightMode);
        spike->Update();
    } else if (e && IsGameClass(e, GameClass::JetBooster)) {
        JetBooster* booster = static_cast<JetBooster*>(e);
        RemoveGun(group, bone);
        BindChildToBone(this, booster, bone);
        m_booster = booster->GetId();
        booster->SetDeployed(m_fightMode);
        booster->Update();
    } else if (e && IsGameClass(e, GameClass::Gadget)) {
        Gadget* gadget = static_cast<Gadget*>(e);
        RemoveGun(group, bone);
        BindChildToBone(this, gadget, bone);
        gadget->SetDeployed(m_fightMode);
        m_gadgets.push_back(gadget->GetId());
        // The gadget is kept even if its modificators can't be applied. RemoveGun reverts them
        // when the gadget leaves the slot.
        if (!Gadget::ApplyModificators(gadget, this))
            ZEL_LOG_ERROR("%s: Can't apply gadget '%s' modificators", DefText(), defName);
    } else {
        ZEL_LOG_ERROR("%s: Can't spawn gun, jetBooster or gadget '%s'", DefText(), defName ? defName : "");
        // Something was spawned but is no equipment class. It has not been bound to the vehicle,
        // so it is removed here rather than left in the world.
        if (e)
            e->Remove();
    }
    CheckEquipmentChanged();
}

// Sets the shadow of the mounted equipment when the vehicle becomes, or stops being, the local
// player's. With false each part returns to its own m_shadowCaster setting, undoing what AddGun
// forces on.
void Vehicle::SetEquipmentShadows(bool localPlayers)
{
    Scene* scene = Scene::Get();
    if (!scene)
        return;
    auto apply = [&](EntityId id) {
        if (BaseEntity* e = id.GetEntity())
            scene->SetItemShadowCast(e->m_sceneItem, localPlayers || e->m_shadowCaster);
    };
    for (const VehicleGunRecord& r : m_guns)
        apply(r.id);
    for (const VehicleGunRecord& r : m_spikes)
        apply(r.id);
    for (EntityId id : m_gadgets)
        apply(id);
    apply(m_booster);
}

void Vehicle::RemoveGunFromSlot(const char* slot)
{
    const int bone = GetSlotBone(slot);
    if (bone >= 0)
        RemoveGun(GetSlotGroup(slot), bone);
}

// Takes the equipment off a bone, looking through guns, spikes, gadgets and the booster in turn.
// The bone alone decides the match; the group merely names one more list to clear the id from. An
// empty bone is no error: AddGun calls this for every new part, whether or not the slot was in
// use.
void Vehicle::RemoveGun(int group, int bone)
{
    if (HasFlags(ENTITY_REMOVED)) {
        ZEL_LOG_ERROR("Vehicle::RemoveGun: Vehicle '%s' (def: %s) already removed!",
                      GetName() ? GetName() : "<noname>", DefText());
        return;
    }
    for (size_t i = 0; i < m_guns.size(); ++i) {
        if (m_guns[i].bone != bone)
            continue;
        // A copy, because the record is still needed while the lists are edited, and the erase
        // below would invalidate a reference.
        const VehicleGunRecord r = m_guns[i];
        if (group >= 0 && group < int(VEHICLE_WEAPON_GROUPS)) {
            auto& list = m_groupGuns[group];
            list.erase(std::remove(list.begin(), list.end(), r.id), list.end());
        }
        // A record filed under another group leaves that group's list too.
        auto& own = m_groupGuns[std::clamp(r.group, 0, int(VEHICLE_WEAPON_GROUPS) - 1)];
        own.erase(std::remove(own.begin(), own.end(), r.id), own.end());
        // The collision box belongs to the vehicle's actor, not to the gun, so removing the gun
        // entity would leave it behind. It must go while the record still holds its pointer.
        if (r.shape && m_actor && m_actor->actor)
            m_actor->actor->ReleaseShape(*r.shape);
        if (BaseEntity* gun = r.id.GetEntity()) {
            RemoveChild(gun);
            gun->Remove();
        }
        m_guns.erase(m_guns.begin() + ptrdiff_t(i));
        CheckEquipmentChanged();
        return;
    }
    for (size_t i = 0; i < m_spikes.size(); ++i) {
        if (m_spikes[i].bone != bone)
            continue;
        const VehicleGunRecord r = m_spikes[i];
        if (r.shape && m_actor && m_actor->actor)
            m_actor->actor->ReleaseShape(*r.shape);
        if (BaseEntity* spike = r.id.GetEntity()) {
            RemoveChild(spike);
            spike->Remove();
        }
        m_spikes.erase(m_spikes.begin() + ptrdiff_t(i));
        CheckEquipmentChanged();
        return;
    }
    for (size_t i = 0; i < m_gadgets.size(); ++i) {
        BaseEntity* e = m_gadgets[i].GetEntity();
        if (!e) {
            // Drops an id whose entity is gone and steps back, so that the next one, which has
            // moved into this place, is not skipped. At index 0 the unsigned i wraps round and the
            // loop's ++i brings it back to 0.
            m_gadgets.erase(m_gadgets.begin() + ptrdiff_t(i--));
            continue;
        }
        if (e->m_parentBone != bone)
            continue;
        // Reverted while the gadget still exists, since the gadget itself is handed over to tell
        // what to undo.
        if (IsGameClass(e, GameClass::Gadget))
            Gadget::RevertModificators(static_cast<Gadget*>(e), this);
        RemoveChild(e);
        e->Remove();
        m_gadgets.erase(m_gadgets.begin() + ptrdiff_t(i));
        CheckEquipmentChanged();
        return;
    }
    if (BaseEntity* b = m_booster.GetEntity()) {
        if (b->m_parentBone == bone) {
            RemoveChild(b);
            b->Remove();
            m_booster = EntityId();
        }
    }
    CheckEquipmentChanged();
}

// Looks through the same lists in the same order as RemoveGun, so the id returned is that of the
// part RemoveGunFromSlot would take off. An unknown or empty slot gives an empty id.
EntityId Vehicle::GetGunIdBySlot(const char* slot)
{
    const int bone = GetSlotBone(slot);
    if (bone < 0)
        return EntityId();
    for (const VehicleGunRecord& r : m_guns)
        if (r.bone == bone)
            return r.id;
    for (const VehicleGunRecord& r : m_spikes)
        if (r.bone == bone)
            return r.id;
    for (EntityId id : m_gadgets)
        if (BaseEntity* e = id.GetEntity())
            if (e->m_parentBone == bone)
                return id;
    if (BaseEntity* b = m_booster.GetEntity())
        if (b->m_parentBone == bone)
            return m_booster;
    return EntityId();
}

void Vehicle::CheckEquipmentChanged()
{
    const bool boosterAlive = GetBooster() != nullptr;
    const u32 guns = u32(m_guns.size());
    const u32 spikes = u32(m_spikes.size());
    if (guns != m_lastGunCount || m_lastSpikeCount != spikes || !m_lastBoosterAlive || !boosterAlive) {
        m_equipmentChangeTime = EntityContainer::s_time;
        // The clients get the whole record next: their copies of the lists change.
        m_netResetTime = Timer::GetRealTime();
    }
    m_lastGunCount = guns;
    m_lastSpikeCount = spikes;
    m_lastBoosterAlive = boosterAlive;
}

// Works on the guns and spikes mounted at the time of the call. AddGun does not hand the value on,
// so equipment added later keeps its own coefficient until this is called again.
void Vehicle::SetDamageCoef(float coef)
{
    if (!std::isfinite(coef))
        return;
    for (const VehicleGunRecord& r : m_guns)
        if (Gun* g = GunsAsGun(r.id.GetEntity()))
            g->m_damageCoef = coef;
    for (const VehicleGunRecord& r : m_spikes)
        if (SpikeGun* spike = GunsAsSpike(r.id.GetEntity()))
            spike->m_damageCoef = coef;
}

// Looks up Profile.MPSets.<setName>.Wares in the script globals and lets the script method
// SetVehicleEquipment fit the vehicle from it. A missing table is logged by name and leaves the
// equipment untouched.
void Vehicle::SetMpEquipment(const char* setName)
{
    if (!setName)
        return;
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return;
    ScriptDict globals, profile, sets, set, wares;
    scripts->GetGlobals(globals);
    if (globals.GetType("Profile") != ScriptValueType::Table || !globals.GetDict("Profile", profile)) {
        ZEL_LOG_ERROR("Error in Vehicle::SetMpEquipment: table Profile not found!");
        return;
    }
    if (profile.GetType("MPSets") != ScriptValueType::Table || !profile.GetDict("MPSets", sets)) {
        ZEL_LOG_ERROR("Error in Vehicle::SetMpEquipment: table MPSets not found!");
        return;
    }
    if (sets.GetType(setName) != ScriptValueType::Table || !sets.GetDict(setName, set)) {
        ZEL_LOG_ERROR("Error in Vehicle::SetMpEquipment: table MPSets.%s not found!", setName);
        return;
    }
    if (set.GetType("Wares") != ScriptValueType::Table || !set.GetDict("Wares", wares)) {
        ZEL_LOG_ERROR("Error in Vehicle::SetMpEquipment: table MPSets.%s.Wares not found!", setName);
        return;
    }
    if (profile.GetType("SetVehicleEquipment") != ScriptValueType::Function ||
        !profile.BeginMethodCall("SetVehicleEquipment"))
        return;
    // The arguments belong to the call opened by BeginMethodCall and go in the order the script
    // receives them: the vehicle, then the wares.
    profile.PushObject(this);
    profile.PushDict(wares);
    profile.CallVoid();
}

// ---- Firing and boosting ---------------------------------------------------------------------

void Vehicle::SetFiring(bool pressed, int group)
{
    if (HasFlags(ENTITY_DEAD) || m_idleGear)
        return;
    // Back guns use the raw pressed value, so they also fire in peace mode and during a
    // transformation. VEHICLE_FIRE_ALL releases them but does not fire them: they need their own
    // group for that.
    if (group == VEHICLE_FIRE_BACK || (group == VEHICLE_FIRE_ALL && !pressed)) {
        GunsSetTrigger(m_groupGuns[VEHICLE_FIRE_BACK], pressed);
        GunsSetBit(m_cabinState, VEHICLE_CABIN_BACK_FIRING, pressed);
    }
    // Outside fight mode, or while transforming, a press turns into a release for the remaining
    // groups, so their triggers can't stay held.
    bool p = pressed && m_fightMode && !IsTransforming();
    if (group == VEHICLE_FIRE_PRIMARY || group == VEHICLE_FIRE_ALL) {
        GunsSetTrigger(m_groupGuns[VEHICLE_FIRE_PRIMARY], p);
        GunsSetBit(m_cabinState, VEHICLE_CABIN_PRIMARY_FIRING, p);
    }
    if (group == VEHICLE_FIRE_SECONDARY || group == VEHICLE_FIRE_ALL)
        GunsSetTrigger(m_groupGuns[VEHICLE_FIRE_SECONDARY], p);
    if (group == VEHICLE_FIRE_SPECIAL && ParentIsPlayer()) {
        // One ready primary gun is enough. The flag goes to the mission only; the triggers below
        // are set on the whole primary group, ready or not.
        bool ready = false;
        for (EntityId id : m_groupGuns[VEHICLE_FIRE_PRIMARY]) {
            Gun* g = GunsAsGun(id.GetEntity());
            if (g && g->IsSpecialReady()) {
                ready = true;
                break;
            }
        }
        MissionArg args[] = {MissionArg::Bool(ready && p), MissionArg::Object(GetParent())};
        bool result = true;
        // The mission can forbid the special fire but not start it: a p that is already false
        // stays false whatever the script answers.
        if (BaseEntity::CallMission("OnPlayerSpecialFire", args, 2, &result))
            p = p && result;
        for (EntityId id : m_groupGuns[VEHICLE_FIRE_PRIMARY])
            if (Gun* g = GunsAsGun(id.GetEntity()))
                g->SetSpecialTrigger(p);
        GunsSetBit(m_cabinState, VEHICLE_CABIN_SPECIAL_FIRING, p);
    }
}

Gun* Vehicle::GetFirstPrimaryGun() const
{
    const auto& primary = m_groupGuns[VEHICLE_FIRE_PRIMARY];
    return primary.empty() ? nullptr : GunsAsGun(primary.front().GetEntity());
}

// Fires the special of a gun that runs it for a time, judged by the first primary gun. While that
// special is active nothing happens, so repeated calls do not press it again. SetFiring still
// applies its own conditions, such as the player parent.
void Vehicle::TriggerSpecialFire()
{
    Gun* first = GetFirstPrimaryGun();
    if (first && first->HasTimedSpecial() && !first->m_specialActive)
        SetFiring(true, VEHICLE_FIRE_SPECIAL);
}

// Switches the booster, which works in peace mode only. Turning it on is refused in reverse gear,
// while turning it off there is allowed.
void Vehicle::SetBoosting(bool on)
{
    if (GetGameHooks().IsClient() || HasFlags(ENTITY_DEAD) || IsTransforming() || m_fightMode || m_idleGear ||
        (on && m_motor.gear < 0))
        return;
    JetBooster* booster = GetBooster();
    if (!booster)
        return;
    if (ParentIsPlayer()) {
        MissionArg args[] = {MissionArg::Bool(on), MissionArg::Object(GetParent())};
        // Starts as the request and is replaced by the mission's answer, so here, unlike with the
        // special fire, a script may turn the request either way.
        bool result = on;
        if (BaseEntity::CallMission("OnPlayerBoost", args, 2, &result))
            on = result;
    }
    booster->m_active = on;
    GunsSetBit(m_cabinState, VEHICLE_CABIN_BOOSTING, on);
}

// The same product and nearly the same conditions as in BoosterPushStep, which applies the force;
// a change to one should be made in both.
float Vehicle::GetBoostForce() const
{
    if (HasFlags(ENTITY_DEAD) || IsTransforming() || m_fightMode)
        return 0.0f;
    const JetBooster* booster = GetBooster();
    return booster ? m_boostCoef * booster->m_push : 0.0f;
}

void Vehicle::BoosterPushStep(float dt)
{
    if (HasFlags(ENTITY_DEAD) || IsTransforming() || m_fightMode || !m_actor)
        return;
    const JetBooster* booster = GetBooster();
    const float push = booster ? booster->m_push * m_boostCoef : 0.0f;
    if (push == 0.0f || !std::isfinite(push))
        return;
    // 20 degrees below the truck's forward axis.
    const Vec3 local(0.0f, -0.34202015f, -0.93969262f);
    const Vec3 world = GetWorldMatrix().TransformVector(local);
    // The force times the step's length is the impulse. A push of 1000 over 0.02 s gives 20, of
    // which about 18.8 goes forward and 6.8 down.
    m_actor->AddForceAtMassCenter(world * (push * dt), sdk::SMOOTH_IMPULSE);
}

// ---- Fight mode --------------------------------------------------------------------------------

void Vehicle::PlayAttachmentActivities(bool fight, bool jump)
{
    const i32 activity = fight ? VEHICLE_ACTIVITY_IN : VEHICLE_ACTIVITY_OUT;
    for (const VehicleGunRecord& r : m_guns)
        GunsPlay(GunsAsAnimated(r.id.GetEntity()), activity, jump);
    for (const VehicleGunRecord& r : m_spikes) {
        if (SpikeGun* spike = GunsAsSpike(r.id.GetEntity()))
            spike->m_active = fight;
        GunsPlay(GunsAsAnimated(r.id.GetEntity()), activity, jump);
    }
    for (EntityId id : m_gadgets)
        GunsPlay(GunsAsAnimated(id.GetEntity()), activity, jump);
    GunsPlay(GetBooster(), activity, jump);
}

// Playing a fold or unfold: an entity without such a sequence (or playing something
// else, a looped idle) never holds the change up.
static bool GunsPlayingPose(const AnimatedEntity* a)
{
    return a && !a->IsActivityFinished() &&
           (a->m_currentActivity == VEHICLE_ACTIVITY_IN || a->m_currentActivity == VEHICLE_ACTIVITY_OUT);
}

bool Vehicle::AttachmentsPlaying()
{
    auto playing = [](BaseEntity* e) { return GunsPlayingPose(GunsAsAnimated(e)); };
    for (const VehicleGunRecord& r : m_guns)
        if (playing(r.id.GetEntity()))
            return true;
    for (const VehicleGunRecord& r : m_spikes)
        if (playing(r.id.GetEntity()))
            return true;
    for (EntityId id : m_gadgets)
        if (playing(id.GetEntity()))
            return true;
    return playing(GetBooster());
}

// Starts a change of mode that TransformStep then carries through over the next frames. The mode
// flag flips at once, and the animations follow. The return value is the mode now in force, so a
// refused call gives back the old one.
bool Vehicle::ChangeFightMode(bool fight)
{
    if (m_idleGear || IsTransforming() || m_fightMode == fight || HasFlags(ENTITY_DEAD))
        return m_fightMode;
    // Boost and triggers are stopped before m_fightMode changes: SetBoosting ignores calls in
    // fight mode, so after the flip it would leave the booster running.
    if (JetBooster* booster = GetBooster())
        if (booster->m_active)
            SetBoosting(false);
    SetFiring(false, VEHICLE_FIRE_ALL);
    m_fightMode = fight;
    const bool stereo = IsLocalPlayerEntity(this);
    const char* key = fight ? (stereo ? "fight_mode_sound_stereo" : "fight_mode_sound")
                            : (stereo ? "peace_mode_sound_stereo" : "peace_mode_sound");
    // Going into fight mode the body moves first and the equipment after it; going back the
    // equipment folds first and the body last. Only the first half is started here.
    if (fight) {
        GunsPlay(this, VEHICLE_ACTIVITY_IN, false);
        m_bodyTransformPending = true;
    } else {
        PlayAttachmentActivities(false, false);
        m_attachTransformPending = true;
    }
    m_modeSound = PlayDefSound(key, GetPosition());
    CrewModeChange(fight);
    GunsPostMode(this, fight);
    // Panel hits stay off while the body moves between its two poses. SettlePanels turns them on
    // again.
    m_panelManager.SetHitsEnabled(false);
    m_modeChanging = true;
    m_modeSettled = false;
    return m_fightMode;
}

// Moves a mode change along. Into fight: body done, start the equipment; equipment done, settle.
// Into peace it is the other way round: equipment done, start the body; body done, settle. A half
// with nothing to play counts as done on the next call, so it can't hold the change up.
void Vehicle::TransformStep()
{
    if (!m_modeChanging)
        return;
    const bool bodyDone = m_bodyTransformPending && !GunsPlayingPose(this);
    const bool attachDone = m_attachTransformPending && !AttachmentsPlaying();
    if (bodyDone || attachDone) {
        // Both flags are cleared, and the second half sets its own again if it is still to come.
        // If neither is set afterwards, the change is over and is settled below.
        m_bodyTransformPending = m_attachTransformPending = false;
        if (m_fightMode) {
            if (!attachDone) {
                PlayAttachmentActivities(true, false);
                m_attachTransformPending = true;
            }
        } else if (!bodyDone) {
            GunsPlay(this, VEHICLE_ACTIVITY_OUT, false);
            m_bodyTransformPending = true;
        }
    }
    if (!m_bodyTransformPending && !m_attachTransformPending) {
        SettlePanels();
        m_modeSettled = true;
        m_modeChanging = false;
    }
}

// Puts the vehicle into the mode in one call, without sound or waiting: body and equipment jump to
// their last pose. It also cuts short a change in progress by clearing the pending flags, so
// TransformStep has nothing left to do.
void Vehicle::ForceMode(bool fight)
{
    SetFiring(false, VEHICLE_FIRE_ALL);
    // The booster is cleared directly, because SetBoosting would refuse during a transformation or
    // in fight mode and would ask the mission first.
    if (JetBooster* booster = GetBooster())
        booster->m_active = false;
    GunsSetBit(m_cabinState, VEHICLE_CABIN_BOOSTING, false);
    m_fightMode = fight;
    const i32 activity = fight ? VEHICLE_ACTIVITY_IN : VEHICLE_ACTIVITY_OUT;
    GunsPlay(this, activity, true);
    PlayAttachmentActivities(fight, true);
    if (Cabin* cabin = GetCabinEntity())
        cabin->SetFightMode(fight);
    GunsPostMode(this, fight);
    // The per-frame step leaves the boxes alone in a settled mode: they follow the jump here.
    for (std::vector<VehicleGunRecord>* list : {&m_guns, &m_spikes})
        for (VehicleGunRecord& r : *list)
            if (r.shape)
                r.shape->SetFlag(sdk::SF_DISABLE_COLLISION, !fight);
    m_bodyTransformPending = m_attachTransformPending = false;
    SettlePanels();
    m_modeChanging = false;
    m_modeSettled = true;
}

// The common end of TransformStep and ForceMode: gives the panels the pose of the new mode before
// their hits are enabled again, so that hits are not tested against the old pose.
void Vehicle::SettlePanels()
{
    if (!m_actor)
        return;
    m_panelManager.SetPoseMode(m_fightMode ? 1 : 0, m_fightMode ? 0 : 1);
    m_panelManager.SetHitsEnabled(true);
}

// A change in progress is forced through even if the flag already says fight, since m_fightMode
// flips at the start and the pose may still be on its way.
void Vehicle::ForceSetFightMode()
{
    if (!m_fightMode || IsTransforming())
        ForceMode(true);
}

void Vehicle::ForceSetPeaceMode()
{
    if (m_fightMode || IsTransforming())
        ForceMode(false);
}

// ---- Collision boxes and aim ----------------------------------------------------------------------

void Vehicle::GunCollisionStep()
{
    if (!m_actor || !m_actor->actor)
        return;
    const bool alive = !HasFlags(ENTITY_DEAD);
    // In fight mode a living vehicle waits here until the change is over, so boxes appear with the
    // equipment unfolded. In peace mode the work is done during the change, which turns the boxes
    // off, and is skipped after it.
    if (m_fightMode == (alive && m_modeChanging))
        return;
    for (std::vector<VehicleGunRecord>* list : {&m_guns, &m_spikes})
    for (VehicleGunRecord& r : *list) {
        if (r.shape) {
            r.shape->SetFlag(sdk::SF_DISABLE_COLLISION, !m_fightMode);
            continue;
        }
        if (!m_fightMode)
            continue;
        BaseEntity* gun = r.id.GetEntity();
        const EntityDef* def = gun ? gun->GetDef() : nullptr;
        if (!def)
            continue;
        const char* defName = gun->GetDefName();
        u16 material = 0;
        const char* materialName = nullptr;
        if (def->table.GetType("material") == ScriptValueType::String && def->table.GetString("material", materialName) &&
            materialName && !PhysicsShared::FindGameMaterial(materialName, material)) {
            ZEL_LOG_ERROR("%s: invalid material name '%s'!", defName, materialName);
            material = 0;
        }
        const bool collide = ScriptDict::GetBoolOr(def->table, "collide", true);
        const char* minText = nullptr;
        const char* maxText = nullptr;
        const bool hasMin = def->table.GetType("box_min") == ScriptValueType::String &&
                            def->table.GetString("box_min", minText);
        const bool hasMax = def->table.GetType("box_max") == ScriptValueType::String &&
                            def->table.GetString("box_max", maxText);
        Vec3 lo, hi;
        // One corner alone does not define a box, so such a gun gets none.
        if (hasMin != hasMax) {
            ZEL_LOG_ERROR(hasMin ? "%s: 'box_min' specified but no 'box_max'!" : "%s: 'box_max' specified but no 'box_min'!",
                          defName);
            continue;
        }
        if (hasMin) {
            Vec3 a, b;
            const bool okA = GunsParseCorner(minText, a);
            const bool okB = GunsParseCorner(maxText, b);
            if (!okA || !okB)
                ZEL_LOG_ERROR("%s: Invalid 'box_max' and 'box_max'!", defName);
            // Sorts the corners on each axis, so the definition may give them in either order: "1
            // 0 0" and "-1 2 3" become (-1, 0, 0) and (1, 2, 3).
            lo = Vec3(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
            hi = Vec3(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
        } else {
            // The attachment's own box where it sits on the vehicle.
            const Vec3* box = gun->GetBoundingBox();
            const Matrix4& bone = GetBoneLocalMatrix(r.bone);
            // The gun's box is moved by the slot bone's position alone; the bone's rotation is not
            // applied. Corners from the definition are used as they stand, without this shift.
            lo = box[0] + bone.GetTranslation();
            hi = box[1] + bone.GetTranslation();
        }
        const Vec3 half = (hi - lo) * 0.5f;
        // Written as a negated test so that NaN extents are rejected along with flat ones.
        if (!(half.x > 0.0f && half.y > 0.0f && half.z > 0.0f))
            continue;
        // The order sets the priority: hidden wins over ghost, and ghost over wheel collision.
        u16 group = VEHICLE_GUN_BOX_GROUP;
        if (m_hidden)
            group = VEHICLE_HIDDEN_GROUP;
        else if (m_ghost)
            group = VEHICLE_GHOST_GROUP;
        else if (m_physicsFlags & ENTITY_PHYS_WHEEL_COLLISION)
            group = VEHICLE_GUN_BOX_WHEEL_GROUP;
        const Matrix4 pose = Matrix4::Translation((hi + lo) * 0.5f);
        r.shape = PhysicsActor::AddBoxShape(m_actor, half, pose, collide ? 0u : 0x1000u, group, material);
    }
}

// Picks one target for the whole vehicle from a box in front of it, then tilts the mounts of the
// guns that can aim towards it, limited by their speed and range. Without a target the mounts
// return to level.
void Vehicle::AimStep(float dt)
{
    // The largest range and the largest angle may come from different guns, so the box covers what
    // the guns can reach between them. Each gun's own limit is applied later, when its pitch is
    // set.
    float range = 0.0f, angle = 0.0f;
    for (const VehicleGunRecord& r : m_guns)
        if (Gun* g = GunsAsGun(r.id.GetEntity())) {
            range = std::max(range, g->m_firingRange);
            angle = std::max(angle, g->m_maxRotation);
        }
    if (range <= 0.0f || angle <= 0.0f)
        return;
    const Vec3* box = GetBoundingBox();
    const Matrix4& world = GetWorldMatrix();
    // The box's height: |tan A| × R, at most R (a large angle may have a negative tangent).
    const float halfHeight = std::min(std::fabs(std::tan(angle)) * range, range);
    const Vec3 startLocal((box[0].x + box[1].x) * 0.5f, (box[0].y + box[1].y) * 0.5f, box[0].z);
    const Vec3 start = world.TransformPoint(startLocal);
    // Forward is -z, so the box starts at the middle of the vehicle's front face and its centre
    // lies half the range ahead.
    const Vec3 centre = world.TransformPoint(startLocal + Vec3(0.0f, 0.0f, -0.5f * range));
    const Vec3 half(std::max(0.01f, (box[1].x - box[0].x) * 0.5f), std::max(0.01f, halfHeight), range * 0.5f);
    OverlapResult found;
    PhysicsShared::OverlapBoxByPose(centre, half, world.ToQuaternion(), sdk::ALL_SHAPES, 0xFFFFFFFFu, true, found);
    BaseEntity* target = nullptr;
    bool enemyVehicle = false;
    float best = 3.402823466e+38f;
    const float ideal = veh_idealDistToTarget.GetFloat();
    for (i32 i = 0; i < found.count; ++i) {
        const PhysicsActor* a = found.actors[i] ? static_cast<const PhysicsActor*>(found.actors[i]->userData) : nullptr;
        BaseEntity* e = a ? dynamic_cast<BaseEntity*>(a->owner) : nullptr;
        if (!e || e == this || e->HasFlags(ENTITY_DEAD | ENTITY_REMOVED))
            continue;
        const float score = std::fabs(start.Distance(e->GetPosition()) - ideal);
        const bool isEnemyVehicle = IsGameClass(e, GameClass::Vehicle) && BaseEntity::IsEnemyOf(e, this);
        if (isEnemyVehicle) {
            // The first enemy vehicle displaces another kind of target whatever its score; from
            // then on only enemy vehicles compete, by score.
            if (!enemyVehicle || score < best) {
                best = score;
                target = e;
                enemyVehicle = true;
            }
        } else if (!enemyVehicle && !BaseEntity::IsFriendOf(e, this) && score < best) {
            best = score;
            target = e;
        }
    }
    const Matrix4 inverse = world.InverseAffine();
    for (VehicleGunRecord& r : m_guns) {
        Gun* g = GunsAsGun(r.id.GetEntity());
        if (!GunsAimsItsMount(g))
            continue;
        // Stays zero without a target, which makes the wanted pitch 0.
        Vec3 d(0.0f, 0.0f, 0.0f);
        if (target) {
            const Vec3 aim = target->GetBoundsCenter() - g->GetPosition();
            d = SafeNormalize(inverse.TransformVector(aim));
        }
        // In the vehicle's frame the y part of the unit direction is the sine of the elevation.
        // With d.y = 0.5 the angle is about 0.52, and a gun with m_maxRotation 0.3 is held at 0.3.
        const float wanted = std::clamp(std::asin(std::clamp(d.y, -0.99999f, 0.99999f)), -g->m_maxRotation,
                                        g->m_maxRotation);
        if (std::fabs(r.pitch - wanted) > 0.001f) {
            // At a speed of 1 and a dt of 0.02 the pitch moves 0.02 per call, so going from 0 to
            // 0.3 takes 15 calls. The inner clamp keeps the last step from overshooting.
            const float step = g->m_turningSpeed * dt;
            r.pitch += std::clamp(wanted - r.pitch, -step, step);
        }
        PoseGunMount(r);
    }
}

// Puts the stored pitch back on the bones without aiming anew, for use after something else has
// written the bone poses.
void Vehicle::PoseAimedGunMounts()
{
    for (const VehicleGunRecord& r : m_guns)
        if (GunsAimsItsMount(GunsAsGun(r.id.GetEntity())))
            PoseGunMount(r);
}

// Builds the bone's rotation afresh from the stored angles and the model's rest pose, so repeated
// calls do not add up the tilt.
void Vehicle::PoseGunMount(const VehicleGunRecord& r)
{
    // The sign is tested first, because a negative bone cast to u32 would become a huge index.
    if (r.bone < 0 || u32(r.bone) >= m_boneCount)
        return;
    // The mount tilts with the gun: the slot bone's pose turns about x, and a side
    // rotating mount about y as well, both in the slot's own frame, so that a slot the
    // model turns (a gun facing backwards) keeps its facing.
    Matrix4 pose = Matrix4::RotationX(r.pitch);
    if (r.sideRotation)
        pose = pose * Matrix4::RotationY(r.yaw);
    const RenderModel* model = m_boneModel ? m_boneModel : GetModelData();
    if (model && size_t(r.bone) < model->GetSkeleton().bones.size()) {
        // Row vectors: the bone's rest pose relative to its parent is bind x parent's
        // inverse bind.
        const ModelSkeleton& skeleton = model->GetSkeleton();
        const ModelBone& bone = skeleton.bones[size_t(r.bone)];
        const Matrix4 rest = bone.parent >= 0 && size_t(bone.parent) < skeleton.bones.size()
                                 ? bone.bind * skeleton.bones[size_t(bone.parent)].inverseBind
                                 : bone.bind;
        // Only the rotation of the rest pose is used. With row vectors the tilt on the left acts
        // first, in the slot's own frame, and the rest rotation then turns the result.
        pose = pose * rest.ToQuaternion().ToMatrix();
    }
    // The position comes from the bone's present pose, so the mount turns in place and stays where
    // the animation has put it.
    pose.SetTranslation(GetBoneLocalMatrix(r.bone).GetTranslation());
    SetBoneMatrixAndUpdate(r.bone, pose);
}

} // namespace zel::ai
