// Wheeled: the physics body of everything that rolls on wheels, the base of vehicles and
// trailers (never created on its own). It builds one dynamic body from its model's
// collision data, configures the model's wheel shapes from the definition (suspension,
// wheel mass, tire curves), reads the wheels' state each frame (contacts, axle speeds,
// steer angles, suspension offsets, skidding, hard suspension hits), presses the body down
// with a speed-dependent force, places and spins the wheel bones and plays the tire and
// suspension sounds.
//
//     class Truck : public Wheeled {
//         bool CreatePhysics() override { return CreateBody(); }
//     };
//
// Definition keys: down_force, down_force_velocity (km/h), down_force_offset, traffic,
// tire_friction {...}, wheels { <shape name> = { physics = { mass, susp_travel,
// susp_spring, susp_damper, susp_target_value }, steerable, driving, joint_name,
// skidmark_width, skidmark_offset } }. The map element gets one "WheelBone" child per
// wheel bone: idx, pos ("%.3f %.3f %.3f") and rot (quaternion x y z w).
#pragma once

#include "game/entities/AnimatedEntity.h"
#include "game/entities/BreakablePrecache.h"
#include "physics/PhysicsWheel.h"
#include "sound/SoundChannel.h"

namespace zel {
class Scene;
}

namespace zel::ai {

class GameMaterial;

constexpr u32 WHEELED_MAX_WHEELS = 12;
constexpr float WHEELED_TIRE_STIFFNESS = 1000000.0f;

enum WheelRecordFlags : i32 {
    WHEEL_STEERABLE = 0x1,
    WHEEL_DRIVING = 0x2,
};

struct WheelRecord {
    PhysicsWheel wheel;
    i32 flags = 0;
    i32 bone = -1;
    float spin = 0.0f;
    EntityId smoke;
    float travel = 0.0f;
    Matrix4 localPose;
    float radius = 0.0f;
    bool contact = false;
    WheelState state;
    float axleSpeed = 0.0f;
    float steerAngle = 0.0f;
    Matrix4 globalPose;
    Vec3 contactVelocity;
    float suspensionOffset = 0.0f;
    // The curves' values as configured, for restoring them after a change.
    float baseLongExtremum = 0.0f;
    float baseLongAsymptote = 0.0f;
    float baseLatExtremum = 0.0f;
    float baseLatAsymptote = 0.0f;
    // The current skid mark and the one fading out behind it (-1 for none); state 1 while
    // the current one is broken off; the ground whose mark it is.
    i32 skidMark = -1;
    float skidMarkWidth = 0.5f;
    float skidMarkOffset = 0.0f;
    u16 skidMarkState = 0;
    i32 skidMarkSegment = -1;
    bool skidding = false;
    bool wasSkidding = false;
    GameMaterial* skidGround = nullptr;
};

// The four tire curves a definition gives its wheels.
struct TireFriction {
    TireCurve longitudinal;
    TireCurve lateral;
    TireCurve steerLongitudinal;
    TireCurve steerLateral;

    TireFriction();
    // Reads a "tire_friction" table over the defaults; a table that is not one keeps them.
    void Read(const ScriptDict& table);
};

class Wheeled : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    Wheeled();
    ~Wheeled() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void Remove() override;
    bool Save(XmlFileNode& node) override;
    bool Load(const XmlFileNode& node) override;
    void UpdateVisibility() override;
    bool HasOwnVisibility() const override { return true; }
    // The subclass builds the body with CreateBody.
    bool CreatePhysics() override { return false; }
    void DestroyPhysics() override;
    // The body's state, then per wheel its axle speed and, for a steerable wheel, its
    // steer angle (floats). The reader moves each wheel value toward the read one by the
    // blend (nothing at 0).
    void WriteSnapshot(NetDeltaContext& ctx) override;
    void ReadSnapshot(NetDeltaContext& ctx, float blend) override;

    // The dynamic body from the model's collision data, its wheels configured.
    bool CreateBody();
    // The blow-up's wreck: the "broken_defs" parts, placed and moving with the entity; the
    // first part spawned, null without one.
    static BaseEntity* SpawnBrokenParts(Wheeled* entity);
    // The blow-up's "blow_effect" and "explosion_blast_wave", credited to the entity.
    static void Blow(Wheeled* entity);
    // Configures the actor's wheel shapes from the definition (at most 12).
    void CreateWheelShapes(PhysicsActor* actor);
    // On a network client the wheels turn at the speeds the server's snapshots give
    // (fromServer); the client's own vehicle turns them itself, from its own drive, as its
    // prediction runs. Changes only the wheels whose setting differs.
    void SetAxleSpeedsFromServer(bool fromServer);

    // Per-frame steps.
    void RefreshWheels();
    void ApplyDownForce(float dt);
    void UpdateSuspensionSound();
    void UpdateRollingSound();
    void UpdateWheelBones(float dt);
    // The wheel bone's pose relative to the body; false when it is left as it is.
    bool ComputeWheelBonePose(u32 index, float dt, Matrix4& out);
    // The down force's size for a squared speed over a frame.
    float DownForce(float speedSq, float dt) const;

    void EnableSuspensionSound(bool on) { m_suspensionSoundEnabled = on; }
    u32 GetWheelCount() const { return m_wheelCount; }
    WheelRecord& GetWheel(u32 i) { return m_wheels[i]; }

    // Wheels
    u32 m_wheelCount = 0;
    WheelRecord m_wheels[WHEELED_MAX_WHEELS];
    // Driving state
    float m_drivingAxleSpeed = 0.0f;
    float m_drivingRadius = 0.0f;
    float m_drivingWheelMass = 0.0f;
    i32 m_drivingCount = 0;
    i32 m_contactCount = 0;
    float m_axleSpeedSum = 0.0f;
    float m_steerAngle = 0.0f;
    i32 m_steerableCount = 0;
    // Down force
    bool m_downForceEnabled = true;
    float m_downForce = 100.0f;
    float m_downForceSpeedSq = 771.605f;
    float m_downForceSpeedSqInv = 0.001296f;
    Vec3 m_downForcePoint{0.0f, -1.0f, 0.0f};
    // Suspension hits
    i32 m_hitCount = 0;
    float m_largestHit = 0.0f;
    SoundChannel m_suspensionSound;
    bool m_suspensionSoundEnabled = true;
    // Rolling sound
    SoundChannel m_rollingSound;
    int m_rollingFrequency = 0; // the sample's own rate, Hz
    GameMaterial* m_groundMaterial = nullptr;
    bool m_traffic = true;

protected:
    // Steps 4 to 7 of building the body, for an actor made from the collision data.
    bool AttachBody(PhysicsActor* actor);
    // One wheel's record from a state of the layer (RefreshWheels' step 2 to 4).
    void ApplyWheelState(u32 index, const WheelState& state, float axleSpeed, float steerAngle,
                         const Matrix4& globalPose, float inverseMass);
    // Sets the bones of the "WheelBone" children; false at the first bad one.
    bool LoadWheelBones(const XmlFileNode& node);

    // The definition given to Spawn.
    ScriptDict m_definition;

    // Ends the wheel's current and fading skid marks (the wheel left the ground, or the
    // body goes).
    static void EndWheelSkidMarks(Scene* scene, WheelRecord& wheel);

private:
    void RemoveSmoke();
    const char* DefName() const;
};

// Collision groups of wreck parts: apart from everything, or an obstacle to drive round.
constexpr u16 WHEELED_DEBRIS_GROUP = 9;
constexpr u16 WHEELED_OBSTACLE_GROUP = 4;

// Hands the class to the game's class list; call before RegisterGameClasses.
bool RegisterVehicleClasses();
// Precaches a vehicle or trailer definition with its blow-up parts; false when missing.
bool PrecacheWheeledDef(const char* name);

} // namespace zel::ai
