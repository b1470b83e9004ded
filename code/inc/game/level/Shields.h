// StaticShield: an energy wall between two posts (the model's bones "joint_left" and
// "joint_right", moved apart to "width", 2 to 20). A thin static box of the game material
// "Shield" (group 22) spans them and stops traces while "active"; "Activate" and
// "Deactivate" switch it at once and its look fades in or out over 2 s through the render
// entity's first custom value (0 to 2), which the model's "shield" slot draws by. A bone
// "wall" is stretched along x to fill the gap between the posts.
//
// ForceField: a physics force field with one sphere of "radius", its linear field function
// set from map properties ("constant", "xposMul", ... "ignoreObjMass").
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel {
class PhysicsForceField;
}

namespace zel::ai {

constexpr u16 SHIELD_WALL_GROUP = 22;
constexpr float SHIELD_MIN_WIDTH = 2.0f;
constexpr float SHIELD_MAX_WIDTH = 20.0f;
constexpr float SHIELD_DEFAULT_WIDTH = 5.0f;
constexpr float SHIELD_WALL_HALF_THICKNESS = 0.05f;
constexpr float SHIELD_FADE_MAX = 2.0f;
// Half the thickness of a post: the model's "wall" bone is stretched between the posts'
// inner faces.
constexpr float SHIELD_POST_HALF_WIDTH = 0.2f;

class StaticShield : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    StaticShield();
    ~StaticShield() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    bool Load(const XmlFileNode& node) override;
    bool LoadBinary(FileHandle& in) override;
    bool SetProperty(const char* name, const char* value) override;
    bool CreatePhysics() override;
    void DestroyPhysics() override;

    void ActionActivate(ActionCall* call);
    void ActionDeactivate(ActionCall* call);
    // Clamps the width and moves the posts and the bounds.
    void PlaceWall(float width);
    PhysicsActor* GetWall() const { return m_wall; }

    PhysicsActor* m_wall = nullptr;
    bool m_active = true;
    float m_width = SHIELD_DEFAULT_WIDTH;
    float m_pinValue = 0.0f;

private:
    void ApplyActive();
    void SendFade();
};

// The field function's coefficients as the map sets them.
struct ForceFieldDesc {
    int type = 0;
    Vec3 constant;
    Vec3 positionMultiplier[3];
    Vec3 positionTarget;
    Vec3 velocityMultiplier[3];
    Vec3 velocityTarget;
    Vec3 falloffLinear;
    Vec3 falloffQuadratic;
    Vec3 noise;
    float objectScale = 1.0f;
    bool objectIgnoreMass = false;
};

class ForceField : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    ForceField();
    ~ForceField() override;
    const MemberList* GetMembers() const override;
    void DebugDraw() override;
    bool CreatePhysics() override;
    void DestroyPhysics() override;
    PhysicsForceField* GetField() const { return m_field; }

    PhysicsForceField* m_field = nullptr;
    float m_radius = 1.0f;
    ForceFieldDesc m_desc;
};

} // namespace zel::ai
