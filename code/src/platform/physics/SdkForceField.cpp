// Force fields: the linear kernel in field coordinates, applied before each sub-step.
#include <cmath>

#include "platform/physics/SdkNative.h"

namespace zel::sdk {

namespace {

// Computes the push of each force field on the scene's moving bodies and applies it at their
// centres of mass. ApplyForceFields pairs fields with actors by collision group; ForceAt takes
// position and velocity into field space, evaluates the kernel there and turns the result back to
// world space. A field acts only inside its spheres, so one without shapes does nothing. One noise
// state serves all fields of a scene, which makes the values depend on the order of fields and
// actors.
float Falloff(float f, float linear, float quadratic, float distance)
{
    const float d = 1.0f + linear * distance + quadratic * distance * distance;
    // With linear 0.5, quadratic 0 and distance 2 the divisor is 2 and the force is halved. A
    // divisor of zero or less would blow up or reverse the force, so the force then stays
    // unscaled.
    return d > 0.0f ? f / d : f;
}

// A uniform number in [-1, 1] from the scene's generator.
float NextNoise(u32& state)
{
    state = state * 1664525u + 1013904223u;
    // Dropping the low 8 bits leaves 0 to 16777215, which a float holds exactly; the ends map to
    // -1 and 1.
    return float(state >> 8) * (2.0f / 16777215.0f) - 1.0f;
}

} // namespace

bool ForceFieldDesc::IsValid() const
{
    if (coordinates > FFC_TOROIDAL)
        return false;
    Mat34 p = pose;
    if (!IsFinite(p.t) || !IsFinite(p.M))
        return false;
    return IsFinite(constant) && IsFinite(positionMultiplier) && IsFinite(positionTarget) && IsFinite(velocityMultiplier) &&
           IsFinite(velocityTarget) && IsFinite(falloffLinear) && IsFinite(falloffQuadratic) && IsFinite(noise) &&
           std::isfinite(torusRadius) && std::isfinite(rigidBodyScale);
}

bool ForceField::CreateSphereShape(const Mat34& localPose, float radius, const char*)
{
    // Writing the test as !(radius > 0) rejects NaN too. Only the translation of the pose is
    // checked and kept, since a sphere has no orientation.
    if (!(radius > 0.0f) || !std::isfinite(radius) || !IsFinite(localPose.t) || m_shapeCount == MAX_SHAPES)
        return false;
    m_shapes[m_shapeCount++] = {localPose.t, radius};
    return true;
}

Vec3 ForceField::ForceAt(const Vec3& point, const Vec3& velocity, float mass, float noise[3]) const
{
    const ForceFieldDesc& d = m_desc;
    // The transpose undoes the rotation only if pose.M is orthonormal; IsValid checks that it is
    // finite, not this.
    const Mat33 toField = d.pose.M.Transposed();
    const Vec3 p = toField * (point - d.pose.t);
    // The volume is the union of the spheres, surfaces included, and the first hit ends the
    // search.
    bool inside = false;
    for (u32 i = 0; i < m_shapeCount && !inside; ++i) {
        const Vec3 r = p - m_shapes[i].centre;
        inside = r.Dot(r) <= m_shapes[i].radius * m_shapes[i].radius;
    }
    if (!inside)
        return Vec3();
    const Vec3 v = toField * velocity;
    // Field coordinates and the directions their components push along (field space).
    Vec3 fp = p, fv = v;
    Vec3 axes[3] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
    if (d.coordinates == FFC_SPHERICAL) {
        const float length = p.Length();
        axes[0] = length > 1e-6f ? p * (1.0f / length) : Vec3(1, 0, 0);
        // Zero axes drop the y and z parts of the kernel, constant and noise included, leaving a
        // purely radial force.
        axes[1] = axes[2] = Vec3();
        fp = Vec3(length, 0, 0);
        fv = Vec3(v.Dot(axes[0]), 0, 0);
    } else if (d.coordinates == FFC_CYLINDRICAL || d.coordinates == FFC_TOROIDAL) {
        // The field's y axis is the cylinder's axis: p = (3, 5, 4) gives length 5, height 5 and
        // radial (0.6, 0, 0.8).
        Vec3 flat(p.x, 0, p.z);
        float length = flat.Length();
        Vec3 radial = length > 1e-6f ? flat * (1.0f / length) : Vec3(1, 0, 0);
        Vec3 axial(0, 1, 0);
        float height = p.y;
        if (d.coordinates == FFC_TOROIDAL) {
            // About the nearest point of the ring.
            const Vec3 ring = radial * d.torusRadius;
            const Vec3 off = p - ring;
            length = off.Length();
            // Must come before radial is overwritten on the next line, as it needs the direction
            // from the centre to the ring.
            axial = radial.Cross(Vec3(0, 1, 0)); // along the ring
            radial = length > 1e-6f ? off * (1.0f / length) : Vec3(0, 1, 0);
            // Position along the ring does not count, though velocity along it still does through
            // fv.
            height = 0.0f;
        }
        axes[0] = radial;
        axes[1] = axial;
        axes[2] = Vec3();
        fp = Vec3(length, height, 0);
        fv = Vec3(v.Dot(radial), v.Dot(axial), 0);
    }
    Vec3 f = d.constant + d.positionMultiplier * (fp - d.positionTarget) + d.velocityMultiplier * (fv - d.velocityTarget) +
             Vec3(d.noise.x * noise[0], d.noise.y * noise[1], d.noise.z * noise[2]);
    // Measured from the field's origin, or from the ring for a torus, and not from positionTarget;
    // for a cylinder it includes the height.
    const float distance = fp.Length();
    f = Vec3(Falloff(f.x, d.falloffLinear.x, d.falloffQuadratic.x, distance),
             Falloff(f.y, d.falloffLinear.y, d.falloffQuadratic.y, distance),
             Falloff(f.z, d.falloffLinear.z, d.falloffQuadratic.z, distance));
    const Vec3 local = axes[0] * f.x + axes[1] * f.y + axes[2] * f.z;
    Vec3 world = d.pose.M * local * d.rigidBodyScale;
    // Scaling by mass makes the kernel's result an acceleration: 10 on a mass of 2 becomes a force
    // of 20, so heavy and light bodies speed up alike.
    if (d.ignoreMass)
        world = world * mass;
    return world;
}

ForceField* Scene::CreateForceField(const ForceFieldDesc& desc)
{
    if (!desc.IsValid())
        return nullptr;
    ForceField* f = new ForceField;
    f->m_desc = desc;
    f->userData = desc.userData;
    m_native->forceFields.push_back(f);
    return f;
}

void Scene::ReleaseForceField(ForceField& field)
{
    btAlignedObjectArray<ForceField*>& list = m_native->forceFields;
    const int i = list.findLinearSearch(&field);
    // findLinearSearch returns the size when nothing matches, so a field that is not in this
    // scene's list is left undeleted.
    if (i == list.size())
        return;
    // Shifting, rather than swapping in the last element, keeps the remaining fields in order and
    // with them the order of noise draws.
    for (int k = i + 1; k < list.size(); ++k)
        list[k - 1] = list[k];
    list.pop_back();
    delete &field;
}

u32 Scene::GetForceFieldCount() const
{
    return u32(m_native->forceFields.size());
}

ForceField* Scene::GetForceField(u32 i) const
{
    return i < u32(m_native->forceFields.size()) ? m_native->forceFields[int(i)] : nullptr;
}

void SceneNative::ApplyForceFields()
{
    for (int k = 0; k < forceFields.size(); ++k) {
        const ForceField& field = *forceFields[k];
        const u32 row = scene->m_collideRows[field.GetDesc().group < MAX_COLLISION_GROUPS ? field.GetDesc().group : 0];
        for (u32 i = 0; i < scene->m_actorCount; ++i) {
            Actor* a = scene->m_actors[i];
            if (!a->IsDynamic() || a->IsKinematic() || !(a->m_native->groupBits & row) ||
                (a->GetActorFlags() & AF_DISABLE_COLLISION))
                continue;
            btRigidBody* body = a->m_native->body;
            // Drawn before the sphere test, so the sequence does not depend on which bodies are
            // inside the field; the actors skipped above draw nothing.
            float noise[3] = {NextNoise(noiseState), NextNoise(noiseState), NextNoise(noiseState)};
            const Vec3 f = field.ForceAt(FromBt(body->getCenterOfMassPosition()), FromBt(body->getLinearVelocity()),
                                         a->GetMass(), noise);
            // Bodies outside the field get an exact zero and are passed over, so the field does
            // not keep them awake.
            if (f.x == 0.0f && f.y == 0.0f && f.z == 0.0f)
                continue;
            body->applyCentralForce(ToBt(f) * body->getLinearFactor());
            body->activate(true);
        }
    }
}

} // namespace zel::sdk
