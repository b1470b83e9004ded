// Small entities that level designers place to shape how things move:
//
//   BaseClip       an invisible static box ("box_size") that blocks a class of movers
//                  ("clip_type": 0 player, 1 NPC, 3 vehicles, other: everything);
//                  "EnableClip" / "DisableClip"
//   PlayerClip     a static collision model that blocks the player's movers
//   Anchor         a marker with a type named by "anchorType" in the script table ai.Anchors
//   PhysPusher     "Trigger" pushes up to four named bodies along its z axis ("mode" 0
//                  force, 1 impulse, 2 velocity; "value")
//   PhysExplosion  a blast wave that waits for "Explode" (or a breaking prop), then
//                  explodes once with effect, sound and "OnExplosion"
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "game/weapons/BlastWave.h"
#include "kernel/FixedString.h"

namespace zel::ai {

// Collision groups of the clips; group 14 holds shapes that nothing collides with.
constexpr u16 CLIP_GROUP_PLAYER = 12;
constexpr u16 CLIP_GROUP_NPC = 13;
constexpr u16 CLIP_GROUP_VEHICLE = 10;
constexpr u16 CLIP_GROUP_ALL = 1;
constexpr u16 CLIP_GROUP_OFF = 14;
constexpr float PUSHER_SPIN = 7.853982f; // 5 pi / 2

// The collision group and debug texture of a clip type.
u16 ClipTypeGroup(int clipType);
const char* ClipTypeTexture(int clipType);

class BaseClip : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    BaseClip();
    ~BaseClip() override;
    const MemberList* GetMembers() const override;
    bool PostSpawn() override;
    void DebugDraw() override;
    bool SetProperty(const char* name, const char* value) override;
    bool CreatePhysics() override;

    void SetClipType(int type);
    int GetGroup() const { return m_group; }
    void ActionEnableClip(ActionCall* call);
    void ActionDisableClip(ActionCall* call);

    Vec3 m_size = Vec3(3.0f, 3.0f, 3.0f);
    int m_clipType = 3;
    int m_group = CLIP_GROUP_VEHICLE;
    FixedString<56> m_matName;

private:
    void ApplySize();
};

class PlayerClip : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    PlayerClip();
    ~PlayerClip() override;
    const MemberList* GetMembers() const override;
    bool CreatePhysics() override;
    void EnableClip(bool on);
    void ActionEnableClip(ActionCall* call);
    void ActionDisableClip(ActionCall* call);
};

class Anchor : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    Anchor();
    ~Anchor() override;
    bool Load(const XmlFileNode& node) override;
    // The number under the name in ai.Anchors; -1 (ERROR when the table is missing).
    static int GetAnchorTypeByName(const char* name);
    int m_anchorType = 0;
};

class PhysPusher : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    PhysPusher();
    ~PhysPusher() override;
    const MemberList* GetMembers() const override;
    void DebugDraw() override;
    void ActionTrigger(ActionCall* call);

    FixedString<52> m_target1;
    FixedString<52> m_target2;
    FixedString<52> m_target3;
    FixedString<52> m_target4;
    int m_impactMode = 0;
    float m_value = 0.0f;
    bool m_atPos = true;

private:
    void Push(const char* target, const Vec3& direction);
};

class PhysExplosion : public BlastWave {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    PhysExplosion();
    ~PhysExplosion() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void DebugDraw() override;
    void ActionExplode(ActionCall* call);

    EntityId m_activator;
    bool m_testLOS = false;
    ActionList m_explosionEvent;
    // Raised by "Explode" with "check_occlusion"; the blast makes no occlusion test.
    bool m_occlusionRaised = false;
};

// Spawns the definition; one that is not a PhysExplosion is logged, removed and gives null.
PhysExplosion* SpawnPhysExplosion(const char* defName);

} // namespace zel::ai
