// The vehicle gun's save-game record: after the animated record, u32 version (1), then
// i32 owner, i32 firing effect, u32 trigger, i32 shells in charge, i32 recharging, f32
// recharge timer, f32 fire timer, u32 current fire joint, u32 special active, f32 special
// recharge left, f32 launch delay, f32 launch time, u32 launch pending. The aim (pitch,
// yaw) is the carrying vehicle's.
#include "game/entities/SaveRecord.h"
#include "game/weapons/Gun.h"
#include "kernel/FileServer.h"

namespace zel::ai {

namespace {
constexpr u32 GUN_SAVE_VERSION = 1;
}

bool Gun::SaveBinary(FileHandle& out)
{
    if (!AnimatedEntity::SaveBinary(out))
        return false;
    SaveRecordWriter w(out);
    w.U32(GUN_SAVE_VERSION);
    w.Link(m_owner);
    w.Link(m_firingEffect);
    w.Bool(m_trigger);
    w.I32(m_shellsInCharge);
    w.I32(m_recharging);
    w.Float(m_rechargeTimer);
    w.Float(m_fireTimer);
    w.U32(m_currentFireJoint);
    w.Bool(m_specialActive);
    w.Float(m_specialRechargeLeft);
    w.Float(m_launchDelay);
    w.Float(m_launchTime);
    w.Bool(m_launchPending);
    return w.Ok();
}

bool Gun::LoadBinary(FileHandle& in)
{
    if (!AnimatedEntity::LoadBinary(in))
        return false;
    SaveRecordReader r(in, this, "Gun");
    u32 version = 0;
    r.U32(version);
    if (r.Ok() && version != GUN_SAVE_VERSION)
        r.Fail("the record's version is not 1");
    r.Link(m_owner);
    r.Link(m_firingEffect, GameClass::EffectEntity);
    r.Bool(m_trigger);
    i32 shells = 0;
    r.I32(shells);
    if (r.Ok() && (shells < 0 || shells > m_chargeSize))
        r.Fail("the shells in charge are outside 0..charge size");
    r.I32(m_recharging);
    r.Float(m_rechargeTimer);
    r.Float(m_fireTimer);
    u32 joint = 0;
    r.U32(joint);
    if (r.Ok() && joint > m_fireJointCount)
        r.Fail("the fire joint is not one of the gun's");
    r.Bool(m_specialActive);
    r.Float(m_specialRechargeLeft);
    r.Float(m_launchDelay);
    r.Float(m_launchTime);
    r.Bool(m_launchPending);
    if (!r.Ok())
        return false;
    m_shellsInCharge = shells;
    m_currentFireJoint = joint < m_fireJointCount ? joint : 0;
    return true;
}

} // namespace zel::ai
