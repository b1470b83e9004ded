// The vehicle's save-game record. What the definition gives (motor ratios, steering and
// damage tables, wheels) is built again by the vehicle's Spawn while a save is restored;
// the record keeps what play changes: the links to the entities the vehicle carries
// (cabin, driver, trailer, guns, spikes, gadgets, booster, panels, lights, exhausts and
// effects, AI path and targets), the motor's gear, rpm and shift, the controls and
// speeds, the modifiers its gadgets applied, fight mode and the body's velocities.
//
// After the base record: u32 version (3), then the fields in the order of SaveBinary
// below; links are i32 entity ids (-1 for none), flags u32 0/1, numbers f32. Version 2
// appends the AI's timers, ram and stuck state and its enemy and obstacle lists (a
// version 1 record leaves them as the vehicle's Spawn set them); version 3 the time left
// before a driver thrown out collides with the vehicle again (an older record gives
// such a driver the whole time).
#include <algorithm>

#include "engine/RenderModel.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/SaveRecord.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Gun.h"
#include "kernel/FileServer.h"
#include "physics/PhysicsActor.h"

namespace zel::ai {

namespace {

constexpr u32 VEHICLE_SAVE_VERSION = 3;
// Bounds of the saved lists: more equipment than any vehicle's slots hold is refused.
constexpr u32 VEHICLE_SAVE_MAX_GUNS = 64;

void WriteMod(SaveRecordWriter& w, const ModValue& m)
{
    w.I32(m.type);
    w.Float(m.value);
}

void ReadMod(SaveRecordReader& r, ModValue& m)
{
    r.I32(m.type);
    r.Float(m.value);
}

void WriteGuns(SaveRecordWriter& w, const std::vector<VehicleGunRecord>& guns)
{
    w.U32(static_cast<u32>(guns.size()));
    for (const VehicleGunRecord& g : guns) {
        w.Link(g.id);
        w.Float(g.pitch);
        w.Float(g.yaw);
        w.Bool(g.sideRotation);
        w.I32(g.bone);
        w.I32(g.group);
    }
}

void ReadGuns(SaveRecordReader& r, std::vector<VehicleGunRecord>& guns, GameClass wanted, i32 bones)
{
    u32 count = 0;
    r.Count(count, VEHICLE_SAVE_MAX_GUNS);
    std::vector<VehicleGunRecord> read;
    for (u32 i = 0; i < count && r.Ok(); ++i) {
        VehicleGunRecord g;
        r.Link(g.id, wanted);
        r.Float(g.pitch);
        r.Float(g.yaw);
        r.Bool(g.sideRotation);
        r.I32(g.bone);
        r.I32(g.group);
        if (r.Ok() && (g.bone < 0 || g.bone >= bones || g.group < 0 || g.group >= i32(VEHICLE_WEAPON_GROUPS)))
            r.Fail("a gun sits on a bone or in a group the vehicle does not have");
        if (r.Ok() && g.id != ENTITY_ID_NONE)
            read.push_back(g);
    }
    if (r.Ok())
        guns.swap(read);
}

void WriteLinks(SaveRecordWriter& w, const std::vector<EntityId>& ids)
{
    w.U32(static_cast<u32>(ids.size()));
    for (EntityId id : ids)
        w.Link(id);
}

void ReadLinks(SaveRecordReader& r, std::vector<EntityId>& ids, GameClass wanted)
{
    u32 count = 0;
    r.Count(count, VEHICLE_SAVE_MAX_GUNS);
    std::vector<EntityId> read;
    for (u32 i = 0; i < count && r.Ok(); ++i) {
        EntityId id;
        r.Link(id, wanted);
        if (r.Ok() && id != ENTITY_ID_NONE)
            read.push_back(id);
    }
    if (r.Ok())
        ids.swap(read);
}

// A bounded list of links (count, then the handles; -1 for one that is gone).
void WriteLinkArray(SaveRecordWriter& w, const EntityId* ids, u32 count)
{
    w.U32(count);
    for (u32 i = 0; i < count; ++i)
        w.Link(ids[i]);
}

void ReadLinkArray(SaveRecordReader& r, EntityId* ids, u32& count, u32 max)
{
    u32 n = 0;
    r.Count(n, max);
    u32 kept = 0;
    for (u32 i = 0; i < n && r.Ok(); ++i) {
        EntityId id;
        r.Link(id);
        if (r.Ok() && id != ENTITY_ID_NONE)
            ids[kept++] = id;
    }
    if (r.Ok())
        count = kept;
}

} // namespace

bool Vehicle::SaveBinary(FileHandle& out)
{
    if (!Wheeled::SaveBinary(out))
        return false;
    SaveRecordWriter w(out);
    w.U32(VEHICLE_SAVE_VERSION);
    // Links.
    w.Link(m_cabin);
    w.Link(m_driver);
    w.Link(m_trailer);
    w.Link(m_crushEffect);
    w.Link(m_hitEffect);
    for (u32 i = 0; i < VEHICLE_MAX_SIGNALS; ++i) {
        w.Link(m_stopSignals[i]);
        w.Link(m_rearSignals[i]);
        w.Link(m_lightSignals[i]);
    }
    for (auto& states : m_exhausts)
        for (EntityId id : states)
            w.Link(id);
    w.Link(m_alarmEffect);
    w.Link(m_paralyseEffect);
    w.Link(m_booster);
    WriteGuns(w, m_guns);
    WriteGuns(w, m_spikes);
    for (const std::vector<EntityId>& group : m_groupGuns)
        WriteLinks(w, group);
    WriteLinks(w, m_gadgets);
    w.Link(m_path);
    w.Link(m_ramTarget);
    // Motor and driving.
    w.I32(m_motor.state);
    w.Float(m_motor.shiftTimer);
    w.Float(m_motor.shiftTime);
    w.Float(m_motor.shiftRamp);
    w.I32(m_motor.gear);
    w.Float(m_motor.rpm);
    WriteMod(w, m_motor.powerMod);
    w.U32(m_controls);
    w.Float(m_steering);
    w.I32(m_lastSteerSide);
    w.Float(m_throttle);
    w.Float(m_brake);
    w.Float(m_drive);
    w.Bool(m_scriptHandBrake);
    w.Bool(m_autoBrakes);
    w.Bool(m_playerHandBrake);
    w.Float(m_speed);
    w.Float(m_prevSpeed);
    w.Float(m_forwardSpeed);
    w.Float(m_boostCoef);
    WriteMod(w, m_maxVelocityMod);
    WriteMod(w, m_steerMinMod);
    WriteMod(w, m_steerMaxMod);
    WriteMod(w, m_brakeMod);
    w.Float(m_paralyseTime);
    w.Bool(m_playerControlled);
    w.Float(m_driverEjectImpulse);
    // Fight mode, damage and AI.
    w.Bool(m_fightMode);
    w.U32(m_cabinState);
    w.Bool(m_glassBroken);
    w.Bool(m_blowPending);
    w.Float(m_blowTimeout);
    w.Bool(m_blownUp);
    w.I32(m_driveState);
    w.I32(m_curPoint);
    w.Bool(m_onPath);
    w.Vector(m_aiTarget);
    // The body's velocities.
    w.Vector(m_actor ? m_actor->GetLinearVelocity() : m_stepLinearVelocity);
    w.Vector(m_actor ? m_actor->GetAngularVelocity() : m_stepAngularVelocity);
    // The AI's clocks and what it knows of its neighbours: a loaded AI looks for enemies
    // and obstacles, stops being stuck and flashes its lights when it would have.
    w.I32(m_raceState);
    w.I32(m_ramPhase);
    w.I32(m_ramPathChosen);
    w.Float(m_evadeTime);
    w.Bool(m_rammed);
    w.Float(m_stuckTimer);
    w.Bool(m_stuck);
    w.Vector(m_stuckPosition);
    w.Float(m_enemyTimer);
    w.Float(m_obstacleTimer);
    w.Bool(m_blocked);
    w.Bool(m_goAround);
    w.Float(m_goAroundTimer);
    w.Bool(m_flash);
    w.Float(m_flashTimer);
    w.Float(m_mineTimer);
    WriteLinkArray(w, m_enemies, m_enemyCount);
    WriteLinkArray(w, m_obstacles, m_obstacleCount);
    w.Float(m_driverReleaseTimer);
    return w.Ok();
}

bool Vehicle::LoadBinary(FileHandle& in)
{
    if (!Wheeled::LoadBinary(in))
        return false;
    SaveRecordReader r(in, this, "Vehicle");
    u32 version = 0;
    r.U32(version);
    if (r.Ok() && (version < 1 || version > VEHICLE_SAVE_VERSION))
        r.Fail("the record's version is not 1, 2 or 3");
    r.Link(m_cabin, GameClass::Cabin);
    r.Link(m_driver, GameClass::VehicleDriver);
    r.Link(m_trailer, GameClass::Trailer);
    r.Link(m_crushEffect, GameClass::EffectEntity);
    r.Link(m_hitEffect, GameClass::EffectEntity);
    for (u32 i = 0; i < VEHICLE_MAX_SIGNALS; ++i) {
        r.Link(m_stopSignals[i], GameClass::Flare);
        r.Link(m_rearSignals[i], GameClass::Flare);
        r.Link(m_lightSignals[i], GameClass::Flare);
    }
    for (auto& states : m_exhausts)
        for (EntityId& id : states)
            r.Link(id, GameClass::EffectEntity);
    r.Link(m_alarmEffect, GameClass::EffectEntity);
    r.Link(m_paralyseEffect, GameClass::EffectEntity);
    r.Link(m_booster, GameClass::JetBooster);
    const RenderModel* model = m_boneModel ? m_boneModel : GetModelData();
    const i32 bones = model ? i32(model->GetSkeleton().bones.size()) : 0;
    ReadGuns(r, m_guns, GameClass::Gun, bones);
    ReadGuns(r, m_spikes, GameClass::SpikeGun, bones);
    for (std::vector<EntityId>& group : m_groupGuns)
        ReadLinks(r, group, GameClass::Gun);
    ReadLinks(r, m_gadgets, GameClass::Gadget);
    r.Link(m_path, GameClass::PathObject);
    r.Link(m_ramTarget);
    r.I32(m_motor.state);
    r.Float(m_motor.shiftTimer);
    r.Float(m_motor.shiftTime);
    r.Float(m_motor.shiftRamp);
    r.I32(m_motor.gear);
    r.Float(m_motor.rpm);
    ReadMod(r, m_motor.powerMod);
    if (r.Ok() && (m_motor.state != Motor::STATE_RUNNING && m_motor.state != Motor::STATE_SHIFTING))
        r.Fail("the motor's state is unknown");
    if (r.Ok() && (m_motor.gear > i32(m_motor.forwardCount) || -m_motor.gear > i32(m_motor.reverseCount)))
        r.Fail("the motor's gear is not one of its gears");
    u32 controls = 0;
    r.U32(controls);
    if (r.Ok() && controls > 0xFFu)
        r.Fail("the controls hold unknown bits");
    m_controls = static_cast<u8>(controls);
    r.Float(m_steering);
    r.I32(m_lastSteerSide);
    r.Float(m_throttle);
    r.Float(m_brake);
    r.Float(m_drive);
    r.Bool(m_scriptHandBrake);
    r.Bool(m_autoBrakes);
    r.Bool(m_playerHandBrake);
    r.Float(m_speed);
    r.Float(m_prevSpeed);
    r.Float(m_forwardSpeed);
    r.Float(m_boostCoef);
    ReadMod(r, m_maxVelocityMod);
    ReadMod(r, m_steerMinMod);
    ReadMod(r, m_steerMaxMod);
    ReadMod(r, m_brakeMod);
    r.Float(m_paralyseTime);
    r.Bool(m_playerControlled);
    r.Float(m_driverEjectImpulse);
    r.Bool(m_fightMode);
    r.U32(m_cabinState);
    r.Bool(m_glassBroken);
    r.Bool(m_blowPending);
    r.Float(m_blowTimeout);
    r.Bool(m_blownUp);
    r.I32(m_driveState);
    r.I32(m_curPoint);
    r.Bool(m_onPath);
    r.Vector(m_aiTarget);
    r.Vector(m_stepLinearVelocity);
    r.Vector(m_stepAngularVelocity);
    if (r.Ok() && version >= 2) {
        r.I32(m_raceState);
        r.I32(m_ramPhase);
        r.I32(m_ramPathChosen);
        r.Float(m_evadeTime);
        r.Bool(m_rammed);
        r.Float(m_stuckTimer);
        r.Bool(m_stuck);
        r.Vector(m_stuckPosition);
        r.Float(m_enemyTimer);
        r.Float(m_obstacleTimer);
        r.Bool(m_blocked);
        r.Bool(m_goAround);
        r.Float(m_goAroundTimer);
        r.Bool(m_flash);
        r.Float(m_flashTimer);
        r.Float(m_mineTimer);
        ReadLinkArray(r, m_enemies, m_enemyCount, VEHICLE_MAX_NEIGHBOURS);
        ReadLinkArray(r, m_obstacles, m_obstacleCount, VEHICLE_MAX_NEIGHBOURS);
    }
    m_driverReleaseTimer = 0.0f;
    if (r.Ok() && version >= 3) {
        r.Float(m_driverReleaseTimer);
        if (r.Ok() && !(m_driverReleaseTimer >= 0.0f && m_driverReleaseTimer <= 1.0f))
            r.Fail("the driver's release time is outside 0..1 s");
    }
    if (!r.Ok())
        return false;
    // The saved fight mode is where the pose settled: no change runs after the load.
    m_modeChanging = false;
    m_modeSettled = true;
    m_lastGunCount = static_cast<u32>(m_guns.size());
    m_lastSpikeCount = static_cast<u32>(m_spikes.size());
    m_lastBoosterAlive = m_booster.GetEntity() != nullptr;
    for (const VehicleGunRecord& g : m_guns)
        if (BaseEntity* gun = g.id.GetEntity())
            static_cast<Gun*>(gun)->m_owner = GetId();
    return true;
}

void Vehicle::OnSaveLoaded()
{
    Wheeled::OnSaveLoaded();
    // The gun mounts tilt to the saved aim (their bones are not in the render record).
    PoseAimedGunMounts();
    ResumeDriverRelease();
    if (m_actor) {
        m_actor->SetLinearVelocity(m_stepLinearVelocity);
        m_actor->SetAngularVelocity(m_stepAngularVelocity);
    }
}

} // namespace zel::ai
