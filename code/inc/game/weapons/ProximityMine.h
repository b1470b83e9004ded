// ProximityMine: a mine that a vehicle's mine placer lays or a level places. A trigger
// sphere around it sets it off when the first vehicle enters; it also goes off when it is
// killed, when its "Explode" action fires and, unless "force_explosion" is false, when its
// countdown runs out. Going off removes it and spawns its definition's "blastwave" at its
// place, credited to its owner (who is hurt too). Particle effects and looping sounds of
// its "attach_effects" ride along as its children.
//
//     ProximityMine* mine = SpawnProximityMine("Mine_Std");
//     mine->SetPosition(behindTheTruck);
//     mine->SetOwner(truck);
//     mine->CreatePhysics();           // the trigger (armed after "activation_time")
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

class ProximityMine : public BaseEntity, public ITriggerListener {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    ProximityMine();
    ~ProximityMine() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void DebugDraw() override;
    void Killed(const DamageInfo& info) override;
    bool CreatePhysics() override;
    void OnTrigger(sdk::Shape& triggerShape, sdk::Shape& otherShape, u32 status) override;

    virtual void Explode();
    void SetOwner(BaseEntity* owner);
    void ActionExplode(ActionCall* call);
    bool IsArmed() const;

    float m_triggerSize = 1.0f;
    bool m_forceExplosion = true;
    float m_countdown = 10.0f;
    float m_activationTime = 0.0f;
    bool m_onlyForPlayer = false;
    EntityId m_triggeringVehicle;
    EntityId m_owner;
    sdk::Shape* m_triggerShape = nullptr;

private:
    void AttachEffect(const ScriptDict& entry);
};

// The definition's entity when it is a ProximityMine, else it is removed and null returned.
ProximityMine* SpawnProximityMine(const char* defName);

} // namespace zel::ai
