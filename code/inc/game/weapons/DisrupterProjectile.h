// DisrupterProjectile: the plasma ball the disrupter emplacement fires. It flies straight
// along its -z axis at "speed" for "range" metres, pushes and damages the first thing in
// its way and dies there, with two exceptions: a raised shield sends it back towards the
// shield's aim under the shield holder's side, its damage scaled by the shield's return
// scale; a static energy wall lets it through (pushed, shown and damaged all the same).
// Its "effect" trails it (at "effect_joint") and its "sound" loops while it flies.
//
//     BaseEntity* ball = container->SpawnEntity("DisrupterProjectile", nullptr);
//     static_cast<DisrupterProjectile*>(ball)->SetProjectileOwner(launcher->GetId());
//     ball->SetRelationshipGroup(launcher->m_relationshipGroup);
//     ball->SetPositionDirection(muzzle, direction);
#pragma once

#include "game/entities/BaseEntity.h"
#include "game/entities/ProjectileSeams.h"

namespace zel::ai {

// Static and dynamic shapes of these collision groups stop the ball.
constexpr u32 DISRUPTER_TRACE_GROUPS = 0x660003;
constexpr float DISRUPTER_MIN_SPEED = 1.0f;
constexpr float DISRUPTER_MAX_SPEED = 300.0f;

class DisrupterProjectile : public BaseEntity, public IOwnedProjectile {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    DisrupterProjectile();
    ~DisrupterProjectile() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void Remove() override;
    void SetProjectileOwner(EntityId owner) override { m_owner = owner; }

    float m_speed = 80.0f;
    float m_mass = 0.0f;
    float m_flyTime = 0.0f;
    float m_damageVal = 10.0f;
    float m_ttl = 10.0f;
    EntityId m_owner;
    EntityId m_effect;
    SoundChannel m_flightSound;

private:
    void UpdateFlightSound(const Vec3& velocity);
};

} // namespace zel::ai
