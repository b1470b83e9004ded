// Turret: a mounted gun of up to four barrels that a participant operates from a fixed
// place. It is an ordinary level entity with its own model: the bone "Rot" turns by yaw
// and by the view quadrant, the bone "Aim" (else "Rot") by pitch, and its world matrix is
// the turret's view. The shots come from the firing animation ("FIRE"): its events
// ai_attack1..ai_attack4 fire barrels "Fire01".."Fire04" as hitscan bullets with tracers.
// Firing heats the turret; at full heat it locks until it has cooled to "cool_percent".
// The damage the turret takes goes, scaled by "armour", to its operator.
//
//     turret->SetOperator(player);          // OnEquip fires, the player's group is taken
//     Matrix4 view = turret->ApplyAimInput(dyaw, dpitch);
//     turret->SetFiring(true);
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/AnimatedEntity.h"
#include "game/weapons/WeaponUtil.h"

namespace zel {
struct TraceResult;
}

namespace zel::ai {

constexpr u32 TURRET_MAX_FIRE_JOINTS = 4;
// A press within this time of the last shot is refused; cooling starts after it.
constexpr float TURRET_SHOT_GAP = 0.125f;
// The trace groups of the turret's bullets and of its aim test.
constexpr u32 TURRET_TRACE_GROUPS = 0x40233;

class Turret : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    Turret();
    ~Turret() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    // The base record, then the shot effects on the barrels (a save keeps them as entities
    // of its own, which the restoring spawn does not make again).
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    u32 GetShotEffectCount() const { return m_shotEffectCount; }
    EntityId GetShotEffect(u32 k) const { return k < m_shotEffectCount ? m_shotEffects[k] : EntityId(); }
    void Update() override;
    void Remove() override;
    bool PostSpawn() override;
    void Use(BaseEntity* activator, BaseEntity* caller, int value) override;
    void TakeDamage(const DamageInfo& info) override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;

    // The operator (null: none). With one, its relationship group and OnEquip; without,
    // the turret stops firing.
    void SetOperator(BaseEntity* op);
    BaseEntity* GetOperator() const { return m_operator.GetEntity(); }
    // A press is refused while overheated and, unless already firing, within 0.125 s of
    // the last shot; a release always holds.
    void SetFiring(bool pressed);
    // Turns the aim by the inputs (radians); the view (the aim joint's world matrix), the
    // turret's own without a rot joint.
    Matrix4 ApplyAimInput(float yaw, float pitch);
    // Keeps the looks-at-enemy flag current from the camera's view matrix.
    void DebugDrawAim(const Matrix4& aim);
    // Quadrants 0..3 (clamped).
    void SetQuadrant(i32 quadrant);
    void TurnRight() { SetQuadrant(m_quadrant == 3 ? 0 : m_quadrant + 1); }
    void TurnLeft() { SetQuadrant(m_quadrant == 0 ? 3 : m_quadrant - 1); }
    // Yaw back to the quadrant's middle, then the quadrant.
    void ResetYaw(i32 quadrant);
    // One bullet from barrel k (nothing beyond the fire joints).
    void FireFromJoint(u32 k);

    MuzzleLight m_muzzleLight{3.5f, 5.5f, 8.0f, 0.0f, MUZZLE_NO_LIGHT};
    EntityId m_operator;
    u32 m_fireJointCount = 0;
    i32 m_fireJoints[TURRET_MAX_FIRE_JOINTS] = {};
    u32 m_currentFireJoint = 0;
    i32 m_rotJoint = -1;
    i32 m_aimJoint = -1;
    float m_shotDispersion;
    float m_firingRange = 300.0f;
    float m_shellSpeed = 300.0f;
    float m_shellMass = 0.01f;
    float m_shellDamage = 1.0f;
    bool m_firing = false;
    float m_minPitch;
    float m_maxPitch;
    float m_maxYaw;
    float m_yaw = 0.0f;
    float m_pitch = 0.0f;
    EntityId m_shotEffects[TURRET_MAX_FIRE_JOINTS];
    u32 m_shotEffectCount = 0;
    SoundChannel m_loopChannel;
    bool m_loopPlaying = false;
    i32 m_quadrant = 0;
    Quaternion m_quadrantRotation;
    float m_quadrantChangeSpeed = 90.0f;
    float m_feedbackForce = 0.5f;
    float m_heatSpeed = 0.2f;
    float m_coolSpeed = 0.33f;
    float m_heat = 0.0f;
    float m_lastShotTime = 0.0f;
    float m_coolPercent = 0.5f;
    bool m_overheated = false;
    bool m_looksAtEnemy = false;
    ActionList m_equipEvent;

private:
    void UpdateJoints();
    void UpdateHeat(float dt);
    void SpawnImpact(const Vec3& point, const Vec3& normal, u16 material, BaseEntity* hitEntity, int bone);
    // The nearest hit of a bullet or of the aim from the position along d.
    bool TraceAim(const Vec3& from, const Vec3& d, TraceResult& out);
};

} // namespace zel::ai
