// Camera entities: members, the degree property "fov", snapshots and script methods.
#include "game/logic/CameraEntity.h"

#include <new>

#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Variant.h"
#include "net/NetDeltaContext.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

// Describes a camera placed in the level: its field of view, depth of field and the name of the
// object it aims at. The values are reached in three ways: the member table with the text
// properties, the script methods, and network snapshots. The field of view is stored in radians,
// and so do scripts see it, while the "fov" property is converted to and from degrees. Snapshots
// carry the pose and the depth of field, but neither the field of view nor the aim name.
zelUnk* CreateCameraEntityObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) CameraEntity();
}

CameraEntity* CameraSelf(IScriptCall& call)
{
    // Argument 0 is the camera itself. A null result is handled in each script method below: the
    // getters then give 0 or an empty string and the setters do nothing.
    return static_cast<CameraEntity*>(call.GetObject(0, &CameraEntity::s_classDesc));
}

int CameraScript_GetFov(IScriptCall& call)
{
    CameraEntity* e = CameraSelf(call);
    // The return value tells how many results were pushed: 1 for the getters, 0 for the setters.
    call.PushFloat(e ? e->GetFov() : 0.0f);
    return 1;
}

int CameraScript_GetAimObjectName(IScriptCall& call)
{
    CameraEntity* e = CameraSelf(call);
    call.PushString(e ? e->GetAimObjectName() : "");
    return 1;
}

int CameraScript_SetFov(IScriptCall& call)
{
    if (CameraEntity* e = CameraSelf(call))
        e->SetFov(call.GetFloat(1));
    return 0;
}

int CameraScript_SetAimObjectName(IScriptCall& call)
{
    CameraEntity* e = CameraSelf(call);
    if (!e)
        return 0;
    // nil (or false) clears the name; anything else must be a text.
    e->SetAimObjectName(call.GetBool(1) ? call.GetString(1) : nullptr);
    return 0;
}

const ScriptMethodRecord CAMERA_ENTITY_METHODS[] = {
    {"GetFov", &CameraScript_GetFov, "float", "", "Returns fov in radians"},
    {"GetAimObjectName", &CameraScript_GetAimObjectName, "str", "", "Returns the the object to look at"},
    {"SetFov", &CameraScript_SetFov, "void", "float fov", "Sets fov in radians"},
    {"SetAimObjectName", &CameraScript_SetAimObjectName, "void", "str name", "Sets the object to look at"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr u32 CAMERA_MEMBER_FLAGS = MEMBER_SAVED | MEMBER_MAP_PROPERTY;

const MemberInfo CAMERA_ENTITY_MEMBERS[] = {
    ZEL_MEMBER_FIELD(CameraEntity, m_dof, MEMBER_BOOL, CAMERA_MEMBER_FLAGS, "dof"),
    ZEL_MEMBER_FIELD(CameraEntity, m_dofFarPlane, MEMBER_FLOAT, CAMERA_MEMBER_FLAGS, "dofFarPlane"),
    ZEL_MEMBER_FIELD(CameraEntity, m_dofNearPlane, MEMBER_FLOAT, CAMERA_MEMBER_FLAGS, "dofNearPlane"),
    ZEL_MEMBER_FIELD(CameraEntity, m_dofFocusPlane, MEMBER_FLOAT, CAMERA_MEMBER_FLAGS, "dofFocusPlane"),
    ZEL_MEMBER_FIELD(CameraEntity, m_dofMaxBlur, MEMBER_FLOAT, CAMERA_MEMBER_FLAGS, "dofMaxBlur"),
    ZEL_MEMBER_FIELD(CameraEntity, m_fov, MEMBER_FLOAT, CAMERA_MEMBER_FLAGS, "fov"),
    ZEL_MEMBER_FIXED_STRING(CameraEntity, m_aimObjName, CAMERA_MEMBER_FLAGS, "aimObj"),
};

} // namespace

ClassDesc CameraEntity::s_classDesc = {"CameraEntity", sizeof(CameraEntity), &CreateCameraEntityObject,
                                       &zelUnk::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                       CAMERA_ENTITY_METHODS};

const MemberList CameraEntity::s_members = {
    CAMERA_ENTITY_MEMBERS, sizeof(CAMERA_ENTITY_MEMBERS) / sizeof(CAMERA_ENTITY_MEMBERS[0]), "CameraEntity",
    &BaseEntity::s_members};

bool CameraEntity::RegisterClass()
{
    // Registering again is harmless: when the class slot already holds this description, the call
    // succeeds without setting it a second time.
    if (&GetGameClassDesc(GameClass::CameraEntity) == &s_classDesc)
        return true;
    return SetGameClassDesc(GameClass::CameraEntity, &s_classDesc);
}

CameraEntity* CameraEntity::Find(EntityId id)
{
    EntityContainer* c = EntityContainer::Get();
    // The id may belong to no entity or to one of another class, so the class is checked before
    // the cast and both cases give null.
    BaseEntity* e = c && id != ENTITY_ID_NONE ? c->GetEntity(id) : nullptr;
    return e && e->IsA(&s_classDesc) ? static_cast<CameraEntity*>(e) : nullptr;
}

CameraEntity::CameraEntity()
{
    SetClassDesc(&s_classDesc);
    // No per-frame update; never drawn, never culled.
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    // The constructor clears the flag and also calls SetUpdating(false), so neither the flag nor
    // the entity's updating state asks for frame updates.
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

const MemberList* CameraEntity::GetMembers() const
{
    return &s_members;
}

bool CameraEntity::SetProperty(const char* name, const char* value)
{
    // Caught before the base class sees the name, because the value is in degrees: "60" is stored
    // as about 1.047. Other names go on to the base class.
    if (name && StrCmp(name, "fov") == 0) {
        m_fov = StrToFloat(value ? value : "") * CAMERA_DEGREES_TO_RADIANS;
        return true;
    }
    return BaseEntity::SetProperty(name, value);
}

bool CameraEntity::GetProperty(const char* name, Variant& out)
{
    // The reverse of SetProperty(), so that a value read here and set again keeps its meaning.
    if (name && StrCmp(name, "fov") == 0) {
        out.SetFloat(m_fov * CAMERA_RADIANS_TO_DEGREES);
        return true;
    }
    return BaseEntity::GetProperty(name, out);
}

void CameraEntity::WriteSnapshot(NetDeltaContext& ctx)
{
    const Matrix4& world = GetWorldMatrix();
    // The && chain stops at the first write that fails. ReadSnapshot() reads the same fields in
    // the same order, so a change here must be made there too.
    ctx.WriteVec3(world.GetTranslation()) && ctx.WriteQuat(world.ToQuaternion()) && ctx.WriteBool(m_dof) &&
        ctx.WriteFloat(m_dofFarPlane) && ctx.WriteFloat(m_dofNearPlane) && ctx.WriteFloat(m_dofFocusPlane) &&
        ctx.WriteFloat(m_dofMaxBlur);
}

void CameraEntity::ReadSnapshot(NetDeltaContext& ctx, float t)
{
    Vec3 position;
    Quaternion rotation;
    // The pose is read even when t is zero, because the depth of field comes after it in the
    // stream.
    if (!(ctx.ReadVec3(position) && ctx.ReadQuat(rotation)))
        return;
    // The camera moves the fraction t from its present pose to the received one: with t = 0.25 it
    // goes a quarter of the way, with t = 1 it arrives. At zero or below the pose stays untouched.
    if (t > 0.0f) {
        const Matrix4& world = GetWorldMatrix();
        const Quaternion q = Quaternion::SlerpClamped(world.ToQuaternion(), rotation.GetNormalized(), t);
        Matrix4 m = q.ToMatrix();
        m.SetTranslation(Vec3::Lerp(world.GetTranslation(), position, t));
        SetWorldMatrix(m);
    }
    // The depth of field is taken as received whatever the blend; a cut stream keeps
    // what had arrived before it.
    bool dof = m_dof;
    // Reading goes into locals so that the five values change together: if the stream ends at the
    // focus plane, none of the members is altered, though the pose set above remains.
    float farPlane = m_dofFarPlane, nearPlane = m_dofNearPlane, focus = m_dofFocusPlane, blur = m_dofMaxBlur;
    if (!(ctx.ReadBool(dof) && ctx.ReadFloat(farPlane) && ctx.ReadFloat(nearPlane) && ctx.ReadFloat(focus) &&
          ctx.ReadFloat(blur)))
        return;
    m_dof = dof;
    m_dofFarPlane = farPlane;
    m_dofNearPlane = nearPlane;
    m_dofFocusPlane = focus;
    m_dofMaxBlur = blur;
}

} // namespace zel::ai
