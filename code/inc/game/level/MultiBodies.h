// Multi-body set pieces of the level.
//
// BreakableConstruction: its parts hang still (kinematic) until an impact of at least
// "break_impulse" hits one; that part falls, and every part whose links
// ("breaking_links") are gone follows in a cascade, each with ai:OnBreakableConstruction
// (causing entity, part entity, part name, position, rotation). A link table maps a part
// (its body's name) to the parts it rests on, each a name (weight 1) or {name, weight},
// plus "counter": the part falls once its remaining weight is at or below the counter.
//
//     Tower = { class = "BreakableConstruction", model = "models/props/tower",
//               break_impulse = 800,
//               breaking_links = { block2 = { "block1" }, block3 = { { "block2", 2 } }, ... } }
//
// BreakableJoint: the model's joints break under load ("break" in the model's joint
// entry, or break_force / break_torque under the joint's name in "physics"); each broken
// joint calls ai:OnBreakableJoint(entity, joint name) and fires "OnBreak" once.
//
// BreakableSimple: loose bodies without joints. The first touch by another entity (not the
// level's ground, nor its own bodies) fires
// "OnBreak", plays "break_effect" and "break_sound" and wakes the bodies; a hit (a shot,
// a blast) only marks it. Either way the next update calls
// ai:OnBreakableSimple(entity, breaker) once.
//
// Gibs: loose bodies without joints, nothing more.
#pragma once

#include "game/entities/MultiBodyEntity.h"
#include "physics/PhysicsEvents.h"
#include "script/ScriptTable.h"

namespace zel::ai {

constexpr u32 SELF_DESTRUCTOR_MAX_PARTS = 64;
// The cascade's stack of part names stops growing here.
constexpr u32 SELF_DESTRUCTOR_MAX_STACK = 1024;

// The breakable parts of a construction. The link table is indexed once at Init: for
// each part, which parts name it and with what weight, so that a cascade reads no script.
struct SelfDestructor {
    struct Part {
        PhysicsActor* actor = nullptr;
        i32 weight = 0;  // remaining link weight
        i32 counter = 0; // the part falls once weight <= counter
        bool broken = false;
    };

    i32 count = 0;
    Part parts[SELF_DESTRUCTOR_MAX_PARTS];
    float breakImpulse = 3.4028235e38f;
    const ScriptDict* links = nullptr;
    // dependents[i]: bit k set when part k lists part i; linkWeight[k][i] the weight.
    u64 dependents[SELF_DESTRUCTOR_MAX_PARTS] = {};
    i32 linkWeight[SELF_DESTRUCTOR_MAX_PARTS][SELF_DESTRUCTOR_MAX_PARTS] = {};

    // Takes the bodies that are not held by the collision data as parts (held, marked
    // MULTIBODY_USER_PART), at most 64 (more: an ERROR, the first 64 count).
    static void Init(SelfDestructor& d, const ScriptDict* links, PhysicsActor** actors, int count,
                     float breakImpulse);
    // An impulse at least the break impulse on a held part releases it and the cascade;
    // answers how many parts fell.
    static int OnImpact(const Vec3& impulse, SelfDestructor& d, BaseEntity* cause, PhysicsActor* hit);
    // The part of that actor, -1 for none.
    int FindPart(const PhysicsActor* actor) const;
};

class BreakableConstruction : public MultiBodyEntity {
public:
    static ClassDesc s_classDesc;
    BreakableConstruction();
    ~BreakableConstruction() override;
    void Spawn(const ScriptDict& def) override;
    bool CreatePhysics() override;
    void OnImpact(PhysicsActor* actor, const Vec3& impulse, const Vec3& point, BaseEntity* source) override;

    SelfDestructor m_destructor;
    float m_breakImpulse = 3.4028235e38f;
    ScriptDict m_breakingLinks;
};

class BreakableJoint : public MultiBodyEntity, public IJointBreakListener {
public:
    static ClassDesc s_classDesc;
    BreakableJoint();
    ~BreakableJoint() override;
    bool CreatePhysics() override;
    void OnJointBreak(PhysicsJoint* joint, float breakingForce) override;

    // Joints already reported, by their index in the body set.
    u64 m_reported = 0;
};

class BreakableSimple : public MultiBodyEntity {
public:
    static ClassDesc s_classDesc;
    BreakableSimple();
    void Precache() override;
    void Update() override;
    void Remove() override;
    bool CreatePhysics() override;
    void OnImpact(PhysicsActor* actor, const Vec3& impulse, const Vec3& point, BaseEntity* source) override;
    void OnPhysicsContact(const ContactPairRecord& pair, int side) override;

    bool m_broken = false;
    bool m_hit = false;
    bool m_released = false;
    EntityId m_breaker;
};

class Gibs : public MultiBodyEntity {
public:
    static ClassDesc s_classDesc;
    Gibs();
    bool CreatePhysics() override;
};

} // namespace zel::ai
