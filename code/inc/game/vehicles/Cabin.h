// Cabin: the animated driver's cab on top of a vehicle, shown in the cabin view in place of
// the vehicle's outside. It plays reactions chosen from the action bits the vehicle sets
// (hand brake, horn, headlight switch, taunt, pain), each in a peace and a fight variant,
// blends two animation layers after the firing and boosting bits and turns its steering
// wheel with the vehicle's wheels. Its headlight animation's event 30 switches the
// vehicle's headlights.
//
//     Def.Cabin_Truck = { class = "Cabin", model = "models/vehicles/truck_cabin",
//                         boss_panel = "Panel_Boss" }
//     Def.Truck.cabin_def = "Cabin_Truck"
#pragma once

#include "game/entities/AnimatedEntity.h"

namespace zel::ai {

// The layer weights rise this much per second while their bit is set, and fall this much
// otherwise.
constexpr float CABIN_WEIGHT_RISE = 7.0f;
constexpr float CABIN_WEIGHT_FALL = 1.0f;
// The sequence event that switches the headlights.
constexpr i32 CABIN_HEADLIGHT_EVENT = 30;
// The pose parameters the cabin drives: the steering wheel (degrees) and the two layers.
constexpr u32 CABIN_STEERING_PARAMETER = 1;
constexpr u32 CABIN_LAYER_PARAMETER = 4;

class Cabin : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;

    Cabin();
    ~Cabin() override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override {}
    void Update() override;
    void DestroyPhysics() override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;

    void SetFightMode(bool on);
    // Spawns the definition's "boss_panel" on the cabin's first bone, once.
    void AttachBossPanel();
    // The activity the action bits ask for now (0 for none: the current one goes on).
    i32 ChooseActivity(bool& looped) const;

    bool m_fightMode = false;
    float m_weights[2] = {0.0f, 0.0f};
    float m_steering = 0.0f; // radians
    float m_tauntTime = 0.0f;
    u32 m_actionBits = 0;
};

bool RegisterCabinClasses();

} // namespace zel::ai
