// The pieces of body building that the body, joint and ragdoll builders share.
#pragma once

#include "kernel/MathMatrix.h"
#include "platform/physics/SdkActor.h"

namespace zel {

class ScriptDict;
struct ModelBodyParams;
struct PhysicsModelBody;
struct PhysicsModelShape;

namespace physics_build {

// The game material's physics material index; false when there is none of that name.
bool FindGameMaterial(const char* name, u16& index);
// The layer's body from definition values; false for a primitive body with an inertia
// but no mass pose.
bool MakeBodyDesc(float mass, float damping, float rotDamping, float rotDrag, bool hasPose, const Matrix4& pose,
                  bool hasInertia, const Vec3& inertia, bool primitive, sdk::BodyDesc& body);
// A mass pose without an inertia moves the mass frame after creation.
void ApplyMassPose(sdk::Actor& actor, bool hasPose, bool hasInertia, const Matrix4& pose);
// The definition's sub-table of that name, when it is a table.
bool BodyTable(const ScriptDict& definition, const char* name, ScriptDict& out);
// The values the model stores for the body over the builder's defaults; the
// definition's keys are read over them.
void StoredParams(const PhysicsModelBody& body, ModelBodyParams& params);
// The body's own keys over the definition level's.
void BodyLevelParams(const ScriptDict& definition, const PhysicsModelBody& body, ModelBodyParams& params,
                     ScriptDict& bodyTable);
// A model body's actor at globalPose with all its shapes (or only onlyShape, placed at
// onlyShapePose); null when a wheel finds no "tire" material or the scene refuses.
sdk::Actor* BuildModelActor(const PhysicsModelBody& body, const sdk::Mat34& globalPose, bool kinematic,
                            const ModelBodyParams& params, const ScriptDict& bodyTable,
                            const PhysicsModelShape* onlyShape, const sdk::Mat34* onlyShapePose);

} // namespace physics_build
} // namespace zel
