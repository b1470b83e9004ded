// Force field holders and their creation.
#include "physics/PhysicsForceField.h"

#include <new>

#include "physics/PhysicsInternal.h"
#include "physics/PhysicsPool.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"

namespace zel {

namespace {

// Rows copied as they are, with the elements that mix z with x or y negated.
sdk::Mat33 MirroredMultiplier(const Matrix4& m)
{
    sdk::Mat33 out;
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c) {
            // Negated when exactly one of row and column is 2: elements [0][2] and [2][1] change
            // sign, while [2][2] keeps its own because the two mirrorings cancel.
            const float sign = ((r == 2) != (c == 2)) ? -1.0f : 1.0f;
            out.m[r][c] = sign * m.At(r, c);
        }
    return out;
}

} // namespace

PhysicsForceField::~PhysicsForceField()
{
    if (forceField) {
        forceField->userData = nullptr;
        // Without a scene there is nothing to release through, and only the pointer is dropped.
        if (sdk::Scene* scene = PhysicsWorld::GetScene())
            scene->ReleaseForceField(*forceField);
        forceField = nullptr;
    }
}

bool PhysicsForceField::AddSphereShape(float radius)
{
    // False for a holder without a field, as well as when the layer makes no shape.
    return forceField && forceField->CreateSphereShape(sdk::Mat34(), radius, "FFIELD_SPHERE");
}

void PhysicsForceField::Release(PhysicsForceField* field)
{
    if (!field)
        return;
    // Runs at once, without the deferral that PhysicsController::Release has during delivery.
    field->~PhysicsForceField();
    physics_internal::ForceFieldPool().Free(field);
}

PhysicsForceField* PhysicsShared::CreateForceField(const ForceFieldParams& p, const Matrix4& pose)
{
    sdk::Scene* scene = PhysicsWorld::GetScene();
    if (!scene)
        return nullptr;
    sdk::ForceFieldDesc d;
    PhysicsWorld::MatrixToNx(pose, d.pose);
    d.coordinates = p.type;
    d.group = p.collisionGroup;
    d.constant = PhysicsWorld::ToSdk(p.constant);
    // Targets are mirrored as vectors, so the multipliers need both rows and columns mirrored; the
    // product of the two then comes out as the mirrored engine result.
    d.positionMultiplier = MirroredMultiplier(p.positionMultiplier);
    d.positionTarget = PhysicsWorld::ToSdk(p.positionTarget);
    d.velocityMultiplier = MirroredMultiplier(p.velocityMultiplier);
    d.velocityTarget = PhysicsWorld::ToSdk(p.velocityTarget);
    // Fall-off and noise are per-axis magnitudes: a mirrored (negative) fall-off would make
    // the force grow with distance and divide by zero at some.
    d.falloffLinear = sdk::Vec3(p.falloffLinear.x, p.falloffLinear.y, p.falloffLinear.z);
    d.falloffQuadratic = sdk::Vec3(p.falloffQuadratic.x, p.falloffQuadratic.y, p.falloffQuadratic.z);
    d.noise = sdk::Vec3(p.noise.x, p.noise.y, p.noise.z);
    d.rigidBodyScale = p.objectScale;
    d.ignoreMass = p.objectIgnoreMass ? 1u : 0u;
    d.flags = 0;
    // Holds the owner only until the holder exists; userData is then pointed at the holder, which
    // carries the owner itself.
    d.userData = p.owner;
    sdk::ForceField* field = scene->CreateForceField(d);
    if (!field)
        return nullptr;
    void* record = physics_internal::ForceFieldPool().Alloc();
    if (!record) {
        // The field is made before the record, so a full pool has to give it back here: no holder
        // would ever release it.
        scene->ReleaseForceField(*field);
        return nullptr;
    }
    auto* holder = new (record) PhysicsForceField;
    holder->forceField = field;
    holder->owner = p.owner;
    field->userData = holder;
    return holder;
}

} // namespace zel
