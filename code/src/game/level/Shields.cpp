// The static shield and the force field.
#include "game/level/Shields.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "kernel/Log.h"
#include "kernel/Random.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsForceField.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/HelperDraw.h"
#include "game/entities/EntityContainer.h"

namespace zel::ai {

namespace {

template <class T>
zelUnk* CreateShieldEntity()
{
    return new (std::nothrow) T();
}

constexpr u32 SHIELD_MAP = MEMBER_SAVED | MEMBER_MAP_PROPERTY;

// The fade value is saved but is not a map property and has no script name: it is running state,
// which LoadBinary leaves as it finds it so that Update can carry on from there.
const MemberInfo STATIC_SHIELD_MEMBERS[] = {
    ZEL_MEMBER_FIELD(StaticShield, m_active, MEMBER_BOOL, SHIELD_MAP, "active"),
    ZEL_MEMBER_FIELD(StaticShield, m_width, MEMBER_FLOAT, SHIELD_MAP, "width"),
    ZEL_MEMBER_FIELD(StaticShield, m_pinValue, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_ACTION(StaticShield, Activate),
    ZEL_MEMBER_ACTION(StaticShield, Deactivate),
};

// The size is deduced from the array type at compile time, so passing a plain pointer by mistake
// does not compile.
template <size_t N>
constexpr u32 ShieldCount(const MemberInfo (&)[N])
{
    return static_cast<u32>(N);
}

// The byte offset of a field of the description inside the entity.
template <class T>
i32 FieldOffset(T ForceFieldDesc::*field)
{
    return ZEL_MEMBER_OFFSET(ForceField, m_desc) + MemberOffset(field);
}

// The rows lie one after another, so row 2 starts two Vec3 sizes after row 0. The row must be 0 to
// 2; it is not checked.
i32 RowOffset(Vec3 (ForceFieldDesc::*rows)[3], int row)
{
    return ZEL_MEMBER_OFFSET(ForceField, m_desc) + MemberOffset(rows) + row * static_cast<i32>(sizeof(Vec3));
}

// Describes a field nested in m_desc by its offset from the start of the entity. Since the entry
// keeps nothing but an offset and a type tag, the tag must match the field's real type.
MemberInfo FieldMember(const char* script, i32 offset, i32 type)
{
    return MemberInfo{nullptr, nullptr, 0, type, script, offset, SHIELD_MAP, script};
}

// Each matrix is exposed as three vectors, one per row: xposMul is row 0 of the position
// multiplier, yposMul row 1 and zposMul row 2. CreatePhysics copies them row by row in the same
// order.
const MemberInfo FORCE_FIELD_MEMBERS[] = {
    ZEL_MEMBER_FIELD(ForceField, m_radius, MEMBER_FLOAT, SHIELD_MAP, "radius"),
    FieldMember("type", FieldOffset(&ForceFieldDesc::type), MEMBER_INT),
    FieldMember("constant", FieldOffset(&ForceFieldDesc::constant), MEMBER_VECTOR),
    FieldMember("xposMul", RowOffset(&ForceFieldDesc::positionMultiplier, 0), MEMBER_VECTOR),
    FieldMember("yposMul", RowOffset(&ForceFieldDesc::positionMultiplier, 1), MEMBER_VECTOR),
    FieldMember("zposMul", RowOffset(&ForceFieldDesc::positionMultiplier, 2), MEMBER_VECTOR),
    FieldMember("posTarget", FieldOffset(&ForceFieldDesc::positionTarget), MEMBER_VECTOR),
    FieldMember("xvelMul", RowOffset(&ForceFieldDesc::velocityMultiplier, 0), MEMBER_VECTOR),
    FieldMember("yvelMul", RowOffset(&ForceFieldDesc::velocityMultiplier, 1), MEMBER_VECTOR),
    FieldMember("zvelMul", RowOffset(&ForceFieldDesc::velocityMultiplier, 2), MEMBER_VECTOR),
    FieldMember("velTarget", FieldOffset(&ForceFieldDesc::velocityTarget), MEMBER_VECTOR),
    FieldMember("falloffLinear", FieldOffset(&ForceFieldDesc::falloffLinear), MEMBER_VECTOR),
    FieldMember("falloffQuad", FieldOffset(&ForceFieldDesc::falloffQuadratic), MEMBER_VECTOR),
    FieldMember("noise", FieldOffset(&ForceFieldDesc::noise), MEMBER_VECTOR),
    FieldMember("objectScale", FieldOffset(&ForceFieldDesc::objectScale), MEMBER_FLOAT),
    FieldMember("ignoreObjMass", FieldOffset(&ForceFieldDesc::objectIgnoreMass), MEMBER_BOOL),
};

bool FiniteVec(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

ClassDesc StaticShield::s_classDesc = {"StaticShield", sizeof(StaticShield), &CreateShieldEntity<StaticShield>,
                                       &zelUnk::Destroy, &BaseEntity::s_classDesc};
ClassDesc ForceField::s_classDesc = {"ForceField", sizeof(ForceField), &CreateShieldEntity<ForceField>,
                                     &zelUnk::Destroy, &BaseEntity::s_classDesc};
// Both member lists are chained to BaseEntity's, so the inherited members do not have to be
// repeated in the tables above.
const MemberList StaticShield::s_members = {STATIC_SHIELD_MEMBERS, ShieldCount(STATIC_SHIELD_MEMBERS),
                                            "StaticShield", &BaseEntity::s_members};
const MemberList ForceField::s_members = {FORCE_FIELD_MEMBERS, ShieldCount(FORCE_FIELD_MEMBERS), "ForceField",
                                          &BaseEntity::s_members};

// ---- StaticShield ----

StaticShield::StaticShield()
{
    SetClassDesc(&s_classDesc);
    // The shield has to be updated every frame because Update moves the fade value.
    m_flags |= ENTITY_UPDATING;
    SetUpdating(true);
}

// The wall is an actor of its own beside the base class's m_actor, so it is released here.
StaticShield::~StaticShield()
{
    if (m_wall)
        PhysicsActor::Release(m_wall);
    m_wall = nullptr;
}

const MemberList* StaticShield::GetMembers() const
{
    return &s_members;
}

// User float 0 carries the fade and user float 1 the random number drawn in Spawn and LoadBinary.
void StaticShield::SendFade()
{
    if (m_renderEntity)
        m_renderEntity->SetUserFloat(0, m_pinValue);
}

// Sets the distance between the posts: each goes to half the width from the centre, the wall is
// stretched between them, and the bounds move with the posts. Width 6 with the left post at rest
// at x = -2 puts it at -3, so lo.x moves by -3 - (-2) = -1, and the right side mirrors this. The
// width is stored even when there is no model to move.
void StaticShield::PlaceWall(float width)
{
    // This test has to come before the clamp, which would hand NaN straight back.
    if (!std::isfinite(width)) {
        ZEL_LOG_ERROR("StaticShield '%s': the width is not a finite number; %g is used", GetName() ? GetName() : "",
                      SHIELD_DEFAULT_WIDTH);
        width = SHIELD_DEFAULT_WIDTH;
    }
    m_width = std::clamp(width, SHIELD_MIN_WIDTH, SHIELD_MAX_WIDTH);
    RenderModel* model = GetModelData();
    if (!model)
        return;
    // The bounds start from the model's own each time, so calling this repeatedly does not add up
    // the shifts.
    Vec3 lo = model->GetBoundsMin();
    Vec3 hi = model->GetBoundsMax();
    const int left = FindBone("joint_left");
    const int right = FindBone("joint_right");
    const ModelSkeleton& skeleton = model->GetSkeleton();
    if (left >= 0 && u32(left) < skeleton.bones.size()) {
        Matrix4 local = GetBoneLocalMatrix(left);
        const float rest = skeleton.bones[u32(left)].bind.GetTranslation().x;
        local.m[12] = -m_width * 0.5f;
        lo.x += local.m[12] - rest;
        SetBoneMatrixAndUpdate(left, local);
    }
    if (right >= 0 && u32(right) < skeleton.bones.size()) {
        Matrix4 local = GetBoneLocalMatrix(right);
        const float rest = skeleton.bones[u32(right)].bind.GetTranslation().x;
        local.m[12] = m_width * 0.5f;
        hi.x += local.m[12] - rest;
        SetBoneMatrixAndUpdate(right, local);
    }
    // The wall fills the gap between the posts' inner faces.
    const int wall = FindBone("wall");
    // The right post is needed too, because its rest position tells how wide the gap was in the
    // unstretched model.
    if (wall >= 0 && u32(wall) < skeleton.bones.size() && right >= 0 && u32(right) < skeleton.bones.size()) {
        const float rest = skeleton.bones[u32(right)].bind.GetTranslation().x - SHIELD_POST_HALF_WIDTH;
        // A post resting no further out than its own half width leaves no gap to scale from;
        // dividing would give infinity or mirror the wall.
        if (rest > 0.0f) {
            Matrix4 local = GetBoneLocalMatrix(wall);
            // New half gap over the old one. With a post half width of 0.5, the post at rest at 2
            // and a width of 6, this is 2.5 / 1.5, about 1.67. The other two entries of the row
            // are cleared so that the row is a pure stretch along x.
            local.m[0] = (m_width * 0.5f - SHIELD_POST_HALF_WIDTH) / rest;
            local.m[1] = 0.0f;
            local.m[2] = 0.0f;
            SetBoneMatrixAndUpdate(wall, local);
        }
    }
    SetLocalBounds(lo, hi);
}

void StaticShield::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    // Both values are converted before the division, as an integer division would nearly always
    // give 0.
    if (m_renderEntity)
        m_renderEntity->SetUserFloat(1, static_cast<float>(Rand()) / static_cast<float>(RAND_MAXIMUM));
}

bool StaticShield::Load(const XmlFileNode& node)
{
    if (!BaseEntity::Load(node))
        return false;
    // The width is a map property, so the posts are placed after the base class has read the
    // element.
    PlaceWall(m_width);
    m_pinValue = m_active ? SHIELD_FADE_MAX : 1.0f;
    SendFade();
    return true;
}

bool StaticShield::LoadBinary(FileHandle& in)
{
    if (!BaseEntity::LoadBinary(in))
        return false;
    // The number in user float 1 is not among the saved members, so a new one is drawn.
    if (m_renderEntity)
        m_renderEntity->SetUserFloat(1, static_cast<float>(Rand()) / static_cast<float>(RAND_MAXIMUM));
    // Bone matrices and bounds are derived from the width, so they are worked out again from the
    // loaded value.
    PlaceWall(m_width);
    return true;
}

// Unlike the actions, which let Update fade the shield over several frames, setting "active" here
// jumps straight to the end value. Both follow-up steps need the base class to have stored the new
// value first.
bool StaticShield::SetProperty(const char* name, const char* value)
{
    const bool ok = BaseEntity::SetProperty(name, value);
    if (name && StrCmp(name, "active") == 0) {
        ApplyActive();
        m_pinValue = m_active ? SHIELD_FADE_MAX : 0.0f;
        SendFade();
    } else if (name && StrCmp(name, "width") == 0) {
        PlaceWall(m_width);
    }
    return ok;
}

// The base class makes the actor for the model's collision; its shapes are then moved to where the
// posts stand now, and the wall is added as a separate box actor. A wall that cannot be made does
// not change the result, as the other methods cope with a null m_wall.
bool StaticShield::CreatePhysics()
{
    m_physicsFlags |= ENTITY_PHYS_STATIC;
    m_solidType = 1;
    if (!BaseEntity::CreatePhysics())
        return false;
    // The posts' collision follows the posts: shapes left of the centre by the left post.
    RenderModel* model = GetModelData();
    if (model && m_actor && m_actor->actor) {
        const ModelSkeleton& skeleton = model->GetSkeleton();
        Vec3 offset[2];
        const char* names[2] = {"joint_left", "joint_right"};
        for (int k = 0; k < 2; ++k) {
            const int bone = FindBone(names[k]);
            if (bone < 0 || u32(bone) >= skeleton.bones.size())
                continue;
            const ModelBone& b = skeleton.bones[u32(bone)];
            Vec3 rest = b.bind.GetTranslation();
            // The bind positions are in model space while the bone's current matrix is relative to
            // its parent, so the parent's bind position is taken off before comparing. A post at
            // rest at 2 under a parent at 0 and now at 3 gives an offset of 1. This holds for a
            // parent without rotation.
            if (b.parent >= 0)
                rest = rest - skeleton.bones[u32(b.parent)].bind.GetTranslation();
            offset[k] = GetBoneLocalMatrix(bone).GetTranslation() - rest;
        }
        sdk::Actor& a = *m_actor->actor;
        for (u32 i = 0; i < a.GetShapeCount(); ++i) {
            sdk::Shape* s = a.GetShapes()[i];
            // Shapes outside group 0 stay where they are.
            if (s->GetGroup() != 0)
                continue;
            sdk::Mat34 pose = s->GetLocalPose();
            // The layer's x is the engine's x.
            const Vec3& by = pose.t.x < 0.0f ? offset[0] : offset[1];
            pose.t.x += by.x;
            pose.t.y += by.y;
            // The physics layer's z runs against the engine's, so this component is subtracted
            // while x and y are added.
            pose.t.z -= by.z;
            s->SetLocalPose(pose);
        }
    }
    PhysicsBodyParams params;
    params.name = "Shield";
    // Stays 0 when there is no material manager or it has no such material.
    u16 material = 0;
    if (GameMaterialManager* materials = GameMaterialManager::Get())
        if (GameMaterial* m = materials->FindMaterial("Shield")) {
            m->LoadEffects();
            material = m->physMaterial;
        }
    params.materialIndex = material;
    params.shapeGroup = SHIELD_WALL_GROUP;
    // The box takes its width and height from the bounds and a fixed thickness in z. Bounds from
    // (-3, 0) to (3, 2) in x and y give half sizes 3 and 1, and shapePose moves the box to their
    // centre, since the entity's origin need not be there.
    const Vec3* box = GetBoundingBox();
    const Vec3 half((box[1].x - box[0].x) * 0.5f, (box[1].y - box[0].y) * 0.5f, SHIELD_WALL_HALF_THICKNESS);
    const Matrix4 shapePose = Matrix4::Translation((box[0] + box[1]) * 0.5f);
    // Calling this again replaces the wall; without the release the old actor would be lost.
    if (m_wall)
        PhysicsActor::Release(m_wall);
    m_wall = PhysicsShared::CreateBoxActor(&params, half, GetWorldMatrix(), &shapePose, true);
    if (m_wall) {
        m_wall->owner = this;
        PhysicsActor::SetShapesGroup(m_wall, SHIELD_WALL_GROUP);
        // This flag is set once and stays for as long as the wall exists; ApplyActive switches the
        // separate collision flag.
        if (m_wall->actor)
            m_wall->actor->RaiseActorFlag(sdk::AF_DISABLE_RESPONSE);
    }
    // The new actor knows nothing of m_active yet.
    ApplyActive();
    return true;
}

void StaticShield::DestroyPhysics()
{
    if (m_wall)
        PhysicsActor::Release(m_wall);
    // Cleared so that the destructor, or a later CreatePhysics, does not release the same actor
    // again.
    m_wall = nullptr;
    BaseEntity::DestroyPhysics();
}

// Brings the wall in line with m_active. Without a wall it does nothing, so the state may change
// before the physics exists; CreatePhysics applies it later.
void StaticShield::ApplyActive()
{
    if (!m_wall || !m_wall->actor)
        return;
    sdk::Actor& a = *m_wall->actor;
    if (m_active)
        a.ClearActorFlag(sdk::AF_DISABLE_COLLISION);
    else
        a.RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
    // An inactive shield lets rays through as well as bodies. The wall was made as a box actor, so
    // its first shape is the box.
    if (a.GetShapeCount() > 0)
        a.GetShapes()[0]->SetFlag(sdk::SF_DISABLE_RAYCASTING, !m_active);
}

// Collision switches at once, while the visible fade follows in Update.
void StaticShield::ActionActivate(ActionCall*)
{
    if (m_active)
        return;
    m_active = true;
    ApplyActive();
}

void StaticShield::ActionDeactivate(ActionCall*)
{
    if (!m_active)
        return;
    m_active = false;
    ApplyActive();
}

void StaticShield::Update()
{
    BaseEntity::Update();
    if (!m_renderEntity)
        return;
    const float dt = EntityContainer::s_frameTime;
    // The value moves by the frame time and stops at the ends. With 0.2 left and a frame of 0.5 an
    // inactive shield lands on 0, not on -0.3.
    if (m_active && m_pinValue < SHIELD_FADE_MAX)
        m_pinValue = std::clamp(m_pinValue + dt, 0.0f, SHIELD_FADE_MAX);
    else if (!m_active && m_pinValue > 0.0f)
        m_pinValue = std::clamp(m_pinValue - dt, 0.0f, SHIELD_FADE_MAX);
    SendFade();
}

// ---- ForceField ----

ForceField::ForceField()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    // A force field has no per-frame work: once created, it is left to the physics.
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

ForceField::~ForceField()
{
    if (m_field)
        PhysicsForceField::Release(m_field);
    m_field = nullptr;
}

const MemberList* ForceField::GetMembers() const
{
    return &s_members;
}

// Checks that every number is finite, drops any earlier field and builds a new one from m_desc.
// Bad numbers and a failed creation share one error path.
bool ForceField::CreatePhysics()
{
    const ForceFieldDesc& d = m_desc;
    bool finite = std::isfinite(m_radius) && std::isfinite(d.objectScale) && FiniteVec(d.constant) &&
                  FiniteVec(d.positionTarget) && FiniteVec(d.velocityTarget) && FiniteVec(d.falloffLinear) &&
                  FiniteVec(d.falloffQuadratic) && FiniteVec(d.noise);
    for (int r = 0; r < 3; ++r)
        finite = finite && FiniteVec(d.positionMultiplier[r]) && FiniteVec(d.velocityMultiplier[r]);
    // The old field goes even when the new numbers are bad. This also makes m_field null, which
    // the test below relies on to tell whether creation succeeded.
    if (m_field)
        DestroyPhysics();
    if (finite) {
        ForceFieldParams params;
        params.owner = this;
        params.type = static_cast<u32>(d.type);
        params.collisionGroup = 1;
        params.constant = d.constant;
        for (int r = 0; r < 3; ++r) {
            params.positionMultiplier.SetRow(u32(r), d.positionMultiplier[r], 0.0f);
            params.velocityMultiplier.SetRow(u32(r), d.velocityMultiplier[r], 0.0f);
        }
        params.positionTarget = d.positionTarget;
        params.velocityTarget = d.velocityTarget;
        params.falloffLinear = d.falloffLinear;
        params.falloffQuadratic = d.falloffQuadratic;
        params.noise = d.noise;
        params.objectScale = d.objectScale;
        params.objectIgnoreMass = d.objectIgnoreMass;
        m_field = PhysicsShared::CreateForceField(params, GetWorldMatrix());
    }
    if (!m_field) {
        ZEL_LOG_ERROR("Failed create Def.%s force field!", GetDefName() ? GetDefName() : "");
        return false;
    }
    // The radius reaches the physics as a sphere added to the finished field, and DebugDraw shows
    // the same radius.
    m_field->AddSphereShape(m_radius);
    return true;
}

void ForceField::DestroyPhysics()
{
    if (m_field)
        PhysicsForceField::Release(m_field);
    // Cleared so that the destructor does not release the field a second time.
    m_field = nullptr;
}

void ForceField::DebugDraw()
{
    rend::HelperDraw::Sphere(GetPosition(), m_radius, 0xFFFFFFFFu);
}

} // namespace zel::ai
