// Body panels: the armour plates of a vehicle. While a panel is intact its plate is part of
// the vehicle's own body: the body holds two shapes per panel, one for the panel's pose in
// peace mode and one in fight mode, and only the current mode's shape collides. Hits wear
// the panel down: when its "unlock" budget is used up it leaves the vehicle's body and
// hangs on a joint as a body of its own; when its "release" budget is used up too, or the
// joint breaks, it falls off and fades away as debris.
//
//     Def.Panel_Door = { class = "Panel", model = "models/vehicles/panel_door",
//                        unlock = 80, release = 160, joint_type = 2, angle = 35 }
//     Def.Truck.panel_defs = { { bone = "panel_rear", def = "Panel_Door", material = "metal" } }
//
// The vehicle keeps one PanelManager: the spawn hands it each panel, the physics setup
// builds the shapes (CreateCollision) and the fight mode switches them (SetPoseMode); the
// contact report passes the hits on (OnPanelHit) and the update lets loose what the hits
// freed (ProcessReleases).
//
// A save keeps where each panel is (PanelState) and, for a hanging one, the place of its
// hinge on the vehicle: the load makes its body and its joint again there, so it swings
// on as it did (Panel::SaveBinary has the record).
#pragma once

#include "game/entities/BaseEntity.h"
#include "physics/PhysicsEvents.h"

namespace zel {
class PhysicsActor;
class PhysicsJoint;
namespace sdk {
class Shape;
}
} // namespace zel

namespace zel::ai {

constexpr u32 PANEL_MAX = 8;
// Collision groups of a hanging panel and of a fallen one.
constexpr u16 PANEL_HANGING_GROUP = 7;
constexpr u16 PANEL_DEBRIS_GROUP = 17;
// Dominance group of a hanging panel: it never pushes the vehicle it hangs on.
constexpr u16 PANEL_HANGING_DOMINANCE = 2;

// Where a panel is, as its save record keeps it.
enum PanelState : u32 {
    PANEL_ON_VEHICLE = 0, // a plate: its shapes are the vehicle body's
    PANEL_COMING_OFF = 1, // hit loose: the vehicle's next update gives it its own body
    PANEL_HANGING = 2,    // its own body, on a joint to the vehicle's
    PANEL_LOOSE = 3,      // off the vehicle, a body of its own
    PANEL_STATES = 4,
};

enum PanelJointType : i32 {
    PANEL_JOINT_NONE = 0,
    PANEL_JOINT_SPHERICAL = 1,
    PANEL_JOINT_REVOLUTE = 2,
};

class Panel : public BaseEntity, public IJointBreakListener {
public:
    static ClassDesc s_classDesc;

    Panel();
    ~Panel() override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override {}
    // The final release, once it is due: off the joint, off the vehicle, debris.
    void Update() override;
    // A panel on a vehicle builds nothing here (its shapes are the vehicle's); a free one
    // gets the ordinary body of its definition.
    bool CreatePhysics() override;
    void DestroyPhysics() override;
    void OnPhysicsContact(const ContactPairRecord& pair, int side) override;
    void OnJointBreak(PhysicsJoint* joint, float breakingForce) override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    // A loaded hanging panel goes back on its joint, once every body of the save exists.
    void OnSaveLoaded() override;

    // Builds the panel's own body from its model's shape (0 the IN pose, 1 the OUT pose)
    // at its world matrix and hangs it on the vehicle's body, or lets it fall without a
    // joint. False, with an ERROR, when no body could be made.
    bool CreateAttachedBody(PhysicsActor* vehicleBody, u32 shapeIndex);
    // The body alone, from that shape at the world matrix; false with an ERROR.
    bool CreateOwnBody(u32 shapeIndex);
    bool IsHanging() const { return m_joint != nullptr; }
    PhysicsJoint* GetJoint() const { return m_joint; }
    PanelState GetState() const;
    // Still a plate of its parent's body (or to become one when the body is made): no body
    // of its own, neither hanging nor waiting to hang again after a load.
    bool IsPlate() const { return GetParent() && m_ownPhysics == 0 && !m_rehang; }
    // The panel's matrix in the vehicle body's frame when its joint was made: the rest pose
    // it swings about.
    const Matrix4& GetHinge() const { return m_hinge; }

    float m_unlock = 3.402823466e+38f;
    float m_release = 3.402823466e+38f;
    i32 m_jointType = PANEL_JOINT_NONE;
    float m_angle = 0.0f; // degrees
    float m_jointForce = 3.402823466e+38f;
    float m_jointTorque = 3.402823466e+38f;
    bool m_debris = true;
    // The model shape its own body is made of: 0 the IN pose, 1 the OUT pose (the fight
    // mode when it was hit loose).
    u32 m_bodyShape = 0;
    // Hit loose, in its vehicle's release queue.
    bool m_comingOff = false;

private:
    // The joint of the definition's type at the world matrix at (anchor its translation,
    // axis its x row), with the panel's body standing there: its rest pose. Hanging: the
    // hanging collision and dominance groups and the break listener. False without a joint.
    bool MakeJoint(PhysicsActor* vehicleBody, const Matrix4& at);
    bool CreateSphericalJoint(PhysicsActor* vehicleBody, const Matrix4& at);
    bool CreateRevoluteJoint(PhysicsActor* vehicleBody, const Matrix4& at);
    // Back on the joint a save recorded: the body goes to the hinge's place on the vehicle
    // as it is now, the joint is made there and the body returns to its saved pose.
    void Rehang();
    // Off the vehicle; a debris panel goes to the debris group and fades out.
    void Fall();
    void ReleaseJoint();

    PhysicsJoint* m_joint = nullptr;
    Matrix4 m_hinge;
    // Loaded hanging, its joint not yet made again.
    bool m_rehang = false;
};

class PanelManager {
public:
    struct Record {
        EntityId panel;
        const EntityDef* def = nullptr;
        i32 flareBone = -1;
        u16 group = 0;
        u16 material = 0;
        Matrix4 inPose;
        Matrix4 outPose;
        sdk::Shape* inShape = nullptr;
        sdk::Shape* outShape = nullptr;
    };
    struct Release {
        EntityId panel;
        i32 flareBone = -1;
        i32 pose = 0;
        sdk::Shape* inShape = nullptr;
        sdk::Shape* outShape = nullptr;
    };

    // Spawns the panel definition; null (with an ERROR) when it is no panel, has no render
    // or collision model, or its body does not hold exactly two shapes.
    Panel* SpawnPanel(const char* defName, i32 flareBone, const Matrix4& inPose, const Matrix4& outPose,
                      u16 material, u16 group);
    // Adds two shapes per panel to the vehicle's body, keeping its mass and centre of
    // mass. False when a panel had to be dropped.
    bool CreateCollision(PhysicsActor* vehicleBody);
    // After a load the panels the vehicle's spawn made are gone and the saved ones are its
    // children: each record takes the unclaimed child panel of its definition that is still
    // a plate (Panel::IsPlate); a record with none left (its panel hung or came off before
    // the save) is dropped.
    void RebindToChildren(const BaseEntity* vehicle);
    // After a load: the panels that were coming off when the save was made (their shapes
    // made again by CreateCollision) go back into the release queue.
    void RequeueComingOff();
    // Mode 0: the IN shapes collide; 1: the OUT shapes.
    void SetPoseMode(i32 mode, i32 other);
    void OnPanelHit(Panel* panel, const Vec3& point, const Vec3& normal, float amount);
    void ProcessReleases(PhysicsActor* vehicleBody);
    // The body went away: the shapes went with it.
    void ForgetShapes();
    // The panel whose shape this is, null for any other shape.
    static Panel* PanelOfShape(const sdk::Shape* shape);

    void SetHitsEnabled(bool on) { m_hitsEnabled = on; }
    bool HitsEnabled() const { return m_hitsEnabled; }
    u32 GetCount() const { return m_count; }
    const Record& GetRecord(u32 i) const { return m_records[i]; }
    u32 GetReleaseCount() const { return m_releaseCount; }
    i32 GetPoseMode() const { return m_poseMode; }

private:
    void RemoveRecord(u32 i);
    // Record i into the release queue, its own body to be made of the pose's shape (the
    // record goes).
    void QueueRelease(u32 i, i32 pose);

    u32 m_count = 0;
    u32 m_releaseCount = 0;
    Record m_records[PANEL_MAX];
    Release m_releases[PANEL_MAX];
    i32 m_poseMode = -1;
    bool m_hitsEnabled = false;
};

bool RegisterPanelClasses();

} // namespace zel::ai
