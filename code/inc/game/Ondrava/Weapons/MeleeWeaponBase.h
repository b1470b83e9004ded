// MeleeWeaponBase: the blade of the on-foot line, held by the player character or a
// marauder. Lying it is a small body like the firearms; held, every frame of a swing it
// sweeps a box fixed to its hit bone through the physics world and damages, pushes and
// marks what it meets, each further victim of a swing taking half of what the one before
// took (at most 16 a frame). A wall or a static shield alone leaves one "sword" mark and
// ends the swing's damage. The first flesh hit turns the skin "bloody" once; the owner
// sets the rate of its dripping blood.
//
//     HandWeapon::AttachToOwner(blade, owner);
//     blade->StartAttack();          // a swing of at most 3 s
//     blade->Update();               // the owner runs it every frame
#pragma once

#include "game/Ondrava/Weapons/WeaponBase.h"

namespace zel::ai {

// Collision groups the blade's box meets: 0, 1, 18 and 22.
constexpr u32 BLADE_OVERLAP_GROUPS = (1u << 0) | (1u << 1) | (1u << 18) | (1u << 22);
constexpr u32 BLADE_MAX_VICTIMS = 16;

class MeleeWeaponBase : public HandWeapon {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    MeleeWeaponBase();
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void Use(BaseEntity* activator, BaseEntity* caller, int value) override;
    bool CreatePhysics() override;

    // New: hides or shows the blade and its dripping blood with it.
    virtual void SetHidden(bool hidden);

    void StartAttack();
    void Drop();
    void SetBloodDropsRate(float rate);
    void EnableBloodDrops(bool on);
    // The centre of the blade's box in the world.
    Vec3 GetBladeCentre();
    // One frame's hit test of a swing.
    void HitTest();

    bool m_attacking = false;
    float m_attackStopTime = 0.0f;
    float m_damage = 0.0f;
    float m_damageCoef = 1.0f;
    i32 m_numHits = 0;
    i32 m_lastFrameCollided = 0;
    Vec3 m_prevHitPos;
    Vec3 m_bladeBox[2];
    i32 m_hitBone = 0;
    i32 m_tailBone = 0;
    i32 m_bloodSkinIdx = -1;
    float m_bloodDropsRate = 0.0f;
    EntityId m_bloodDrops;
    // "sword" marks played and damage dealt, for tests and statistics.
    u32 m_marks = 0;
};

} // namespace zel::ai
