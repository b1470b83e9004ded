// Spike guns: contact weapons on a vehicle's gun slots. A spike gun never fires: it opens
// in fight mode (looping work animation, effect and sound) and closes in peace mode. The
// vehicle gives it a collision box on its body; a touch of that box at the spike's
// "damage_velocity" or faster hurts what it touched with club damage and plays the touch
// sound and effect. In fight mode it also armours one side of its vehicle by its
// "armour_coef". The Shocker paralyses a vehicle it touches; the BurstArmour knocks the
// touched body away from its armour side.
//
//     Spikes_Front = { class = "SpikeGun", model = "models/weapons/spikes", damage = 30,
//                      damage_velocity = 20, armour_type = "front", armour_coef = 0.3,
//                      box_min = "-1 0.6 -2.6", box_max = "1 1.1 -2.2" }
#pragma once

#include "game/entities/AnimatedEntity.h"

namespace zel {
class PhysicsActor;
}

namespace zel::ai {

// The armour sides, as the vehicle's hit sides number them.
enum SpikeArmourSide : i32 {
    SPIKE_SIDE_NONE = 0,
    SPIKE_SIDE_FRONT = 1,
    SPIKE_SIDE_LEFT = 2,
    SPIKE_SIDE_RIGHT = 3,
    SPIKE_SIDE_REAR = 4,
};

class SpikeGun : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();

    SpikeGun();
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void Remove() override;

    // The touch the vehicle passes on: hurts the other entity (unless a friend), plays
    // the touch sound and effect.
    virtual void OnContact(BaseEntity* other, PhysicsActor* otherActor, const Vec3& point, const Vec3& impulse,
                           bool startTouch);
    // Opens or closes at once, showing the last pose of the IN or OUT sequence.
    void SetActive(bool open);

    float m_damageVelocity = 0.2777778f;
    float m_damage = 1.0f;
    float m_damageCoef = 1.0f;
    float m_armourCoef = 1.0f;
    i32 m_armourSide = SPIKE_SIDE_NONE;
    bool m_continuedCollide = false;
    bool m_touched = false;
    bool m_active = false;
    EntityId m_workEffect;
    i32 m_touchEffectBone = -1;
    SoundChannel m_workSound;
    SoundChannel m_touchSound;

protected:
    void PlaySpikeSound(const char* key, bool loop, SoundChannel* keep);
};

class Shocker : public SpikeGun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    Shocker();
    void Spawn(const ScriptDict& def) override;
    void OnContact(BaseEntity* other, PhysicsActor* otherActor, const Vec3& point, const Vec3& impulse,
                   bool startTouch) override;

    float m_paralyzeDuration = 5.0f;
};

class BurstArmour : public SpikeGun {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();
    BurstArmour();
    void Spawn(const ScriptDict& def) override;
    void OnContact(BaseEntity* other, PhysicsActor* otherActor, const Vec3& point, const Vec3& impulse,
                   bool startTouch) override;

    float m_impulseValue = 0.0f;
    float m_upTerm = 0.1f;
};

// Hands the three spike classes to the game's class list.
bool RegisterSpikeClasses();

} // namespace zel::ai
