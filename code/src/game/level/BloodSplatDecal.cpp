// Blood splat decals.
#include "game/level/BloodSplatDecal.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "game/entities/Members.h"
#include "kernel/MathQuaternion.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "physics/PhysicsActor.h"
#include "physics/TraceHelpers.h"

namespace zel::ai {

namespace {

// Projects one random blood decal onto whatever entity lies ahead, then removes itself. Updates
// are off after construction; PostSpawn, if m_projectOnStart is set, or the ProjectDecal action
// turns them on. The next Update calls Project, which traces along the entity's third matrix row,
// lets MakeDecal turn the hit and three random numbers into decal arguments, and gives these to
// the entity that was hit.
constexpr u32 BLOOD_SHAPE_KINDS = 3; // static and dynamic
constexpr u32 BLOOD_GROUPS = 2;      // collision group 1
constexpr float BLOOD_EPSILON = 1.19e-7f;
const char* const BLOOD_DECALS[3] = {"man_blood_01", "man_blood_02", "man_blood_03"};

zelUnk* CreateBloodSplatDecalObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) BloodSplatDecal();
}

Vec3 BloodNormalize(const Vec3& v)
{
    // The epsilon keeps the root above zero, so a zero vector comes out as zero and not as a
    // division by zero.
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z + BLOOD_EPSILON);
    return v * (1.0f / length);
}

const MemberInfo BLOOD_MEMBERS[] = {
    ZEL_MEMBER_FIELD(BloodSplatDecal, m_maxSize, MEMBER_FLOAT, MEMBER_STATE | MEMBER_MAP_PROPERTY, "max_size"),
    ZEL_MEMBER_FIELD(BloodSplatDecal, m_projectOnStart, MEMBER_BOOL, MEMBER_STATE | MEMBER_MAP_PROPERTY,
                     "project_on_start"),
    ZEL_MEMBER_ACTION(BloodSplatDecal, ProjectDecal),
};

} // namespace

ClassDesc BloodSplatDecal::s_classDesc = {"BloodSplatDecal", sizeof(BloodSplatDecal), &CreateBloodSplatDecalObject,
                                          &zelUnk::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
const MemberList BloodSplatDecal::s_members = {BLOOD_MEMBERS, sizeof(BLOOD_MEMBERS) / sizeof(BLOOD_MEMBERS[0]),
                                               "BloodSplatDecal", &BaseEntity::s_members};

BloodSplatDecal::BloodSplatDecal()
{
    SetClassDesc(&s_classDesc);
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

const MemberList* BloodSplatDecal::GetMembers() const
{
    return &s_members;
}

bool BloodSplatDecal::PostSpawn()
{
    // The work is left to Update, so nothing is traced while the entity is still being spawned.
    if (m_projectOnStart) {
        m_flags |= ENTITY_UPDATING;
        SetUpdating(true);
    }
    return true;
}

void BloodSplatDecal::ActionProjectDecal(ActionCall*)
{
    m_flags |= ENTITY_UPDATING;
    SetUpdating(true);
}

void BloodSplatDecal::MakeDecal(const Vec3& point, const Vec3& n, float maxSize, int turn, int size, int kind,
                                DecalArgs& out)
{
    // Swapping y and z gives a second vector to cross with the normal, and the small offset keeps
    // the product from vanishing for a normal like (1, 0, 0). For (0, 0, 1) u is (-1, 0, 0) and up
    // is (0, 1, 0).
    const Vec3 u = BloodNormalize(n.Cross(Vec3(n.x, n.z, n.y + 0.0001f)));
    const Vec3 up = BloodNormalize(u.Cross(n));
    // A half angle between -pi/2 and pi/2: the turn about the normal.
    const float a = (float(turn) * 0.000191753f - 3.14159265f) * 0.5f;
    // Half angles go into the quaternion, so a turn of 0 rotates by -pi, 16384 by about zero and
    // 32767 by about pi.
    const Quaternion q(n.x * std::sin(a), n.y * std::sin(a), n.z * std::sin(a), std::cos(a));
    // The double remainder keeps the index in 0 to 2 even for a negative kind: -1 gives 2.
    out.name = BLOOD_DECALS[((kind % 3) + 3) % 3];
    out.position = point;
    out.normal = n;
    out.axis = q.RotateVector(up);
    // The factor scales 0 to 32767 onto about 0 to 1, so the size runs from half of maxSize up to
    // maxSize.
    out.size = maxSize * 0.5f * (1.0f + float(size) * 3.05185e-05f);
}

bool BloodSplatDecal::Project()
{
    const Matrix4& world = GetWorldMatrix();
    const Vec3 from = world.GetTranslation();
    TraceResult hit;
    TraceHelpers::TraceLine(from, from + world.GetRow(2) * BLOOD_TRACE_LENGTH, hit, BLOOD_SHAPE_KINDS, BLOOD_GROUPS);
    if (hit.hitCount == 0)
        return false;
    // A shape that belongs to no entity has nobody to take the decal.
    BaseEntity* target = dynamic_cast<BaseEntity*>(hit.entity);
    if (!target)
        return false;
    DecalArgs args;
    // The remainder gives 0 to 32767, the range the constants in MakeDecal are scaled for.
    const int turn = Rand() % 32768;
    const int size = Rand() % 32768;
    const int kind = Rand() % 32768;
    MakeDecal(hit.point, hit.normal, m_maxSize, turn, size, kind, args);
    // The bone is looked up through the owner of the actor that was hit; without such an owner it
    // is 0.
    BaseEntity* owner = hit.actor ? dynamic_cast<BaseEntity*>(hit.actor->owner) : nullptr;
    args.bone = owner ? owner->GetActorBone(hit.actor) : 0;
    target->AddDecal(args);
    return true;
}

void BloodSplatDecal::Update()
{
    // The result is not used: a trace that misses still ends with removal, so there is a single
    // attempt.
    Project();
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
    Remove();
}

} // namespace zel::ai
