// The vehicle's equipment beside its guns: gadgets that change the vehicle's parameters
// while they are on (armour that adds health and costs speed), and the jet booster that
// heats up while the driver holds the boost, pushes the vehicle harder the hotter it is,
// lights its nozzles' flames, shakes the screen and raises the vehicle's top speed.
//
//     truck->AddGunToSlot("booster", "JetBooster_Truck");
//     truck->SetBoosting(true);      // the booster's active flag; the motor step pushes
#pragma once

#include "game/entities/AnimatedEntity.h"

namespace zel::ai {

class Vehicle;

constexpr u32 JET_BOOSTER_MAX_NOZZLES = 8;

class Gadget : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;

    Gadget();
    void Spawn(const ScriptDict& def) override;

    // Jumps to the last pose of the fight (IN) or peace (OUT) sequence, when the model has one.
    void SetDeployed(bool fight);
    // Applies every modifier of the definition's "modificators" to the vehicle; on any
    // failure every parameter the table names is restored and false returned.
    static bool ApplyModificators(Gadget* gadget, Vehicle* vehicle);
    static void RevertModificators(Gadget* gadget, Vehicle* vehicle);
};

class JetBooster : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;

    JetBooster();
    ~JetBooster() override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void Remove() override;
    void WriteSnapshot(NetDeltaContext& ctx) override;
    void ReadSnapshot(NetDeltaContext& ctx, float blend) override;
    // The booster's record (active, push and heat as 16-bit fractions); false when the
    // stream ended inside it. A null booster reads it into a scratch state; a blend of 0
    // or less reads without applying.
    static bool ReadNetRecord(JetBooster* booster, NetDeltaContext& ctx, float blend);
    // The save record after the base's: its nozzles' effects (at most eight, each an
    // EffectEntity), whether it fires, its push and heat.
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    // The nozzles' rates and glow from the loaded heat.
    void OnSaveLoaded() override;

    void SetDeployed(bool fight);
    // Push, nozzle rates and glow from the heat.
    void ApplyHeat();
    void UpdateSound(float dt);
    float GetHeatFraction() const { return m_heat / m_heatTime; }

    u32 m_nozzleCount = 0;
    EntityId m_nozzles[JET_BOOSTER_MAX_NOZZLES];
    float m_boostForce = 0.0f;
    float m_heatTime = 0.0001f;
    float m_shakeForce = 0.1f;
    bool m_active = false;
    float m_push = 0.0f;
    float m_heat = 0.0f;
    float m_topSpeed = 0.0f;
    i32 m_soundState = 0;
    SoundChannel m_startEndChannel;
    SoundChannel m_workChannel;
    float m_soundFadeTime = 1.0f;
};

bool RegisterEquipmentClasses();

// Jumps the entity to the last pose of the activity's sequence without playing it (shown
// at the next update); a model without such a sequence keeps its animation.
void EquipJumpToPose(AnimatedEntity* e, i32 activity);

} // namespace zel::ai
