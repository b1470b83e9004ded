// The script methods of the class "BaseEntity": thin adapters over the entity's own
// operations, shared by every entity class. Each reads its arguments first (a wrong
// argument leaves the native at once), then acts on the entity.
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/entities/BaseEntity.h"
#include "kernel/MathMatrix.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

// Slot 0 of a call holds the entity the method was called on, so a script's own arguments start at
// index 1. GetObject checks the object against the class descriptor of BaseEntity, and the cast
// relies on that check. The result can be null: the natives below test it before use, and getters
// then push a fallback value, so the count they return still matches what was pushed.
BaseEntity* EntSelf(IScriptCall& call)
{
    return static_cast<BaseEntity*>(call.GetObject(0, &BaseEntity::s_classDesc));
}

// Same class check as EntSelf, for an entity passed as an ordinary argument; index counts from 1
// because slot 0 is the entity itself.
BaseEntity* EntArg(IScriptCall& call, int index)
{
    return static_cast<BaseEntity*>(call.GetObject(index, &BaseEntity::s_classDesc));
}

// The return value of a native is the number of results it pushed: 1 here, 0 for the setters that
// push nothing. Keep the two in step when changing one.
int EntGetPos(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushVec3(e ? e->GetPosition() : Vec3());
    return 1;
}

// The rotation is derived from the world matrix on each call rather than read from a stored
// quaternion.
int EntGetRot(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushQuat(e ? e->GetWorldMatrix().ToQuaternion() : Quaternion());
    return 1;
}

// Moves the entity without turning it: the current matrix is copied, its translation is replaced,
// and the whole is written back through SetWorldMatrix. Changing the cached matrix directly would
// bypass that path.
int EntSetPos(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const Vec3* p = call.GetVec3(1);
    if (e && p) {
        Matrix4 m = e->GetWorldMatrix();
        m.SetTranslation(*p);
        e->SetWorldMatrix(m);
    }
    return 0;
}

// SetRotation keeps the position and normalizes the quaternion, so a script may pass one that is
// not of unit length.
int EntSetRot(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const Quaternion* q = call.GetQuat(1);
    if (e && q)
        e->SetRotation(*q);
    return 0;
}

// The script order is rotation first, then position, the reverse of SetPositionRotation's
// parameters. Both are applied in one matrix write, so the entity never stands at the new position
// with the old rotation.
int EntTeleport(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const Quaternion* q = call.GetQuat(1);
    const Vec3* p = call.GetVec3(2);
    if (e && q && p)
        e->SetPositionRotation(*p, *q);
    return 0;
}

// The direction is the negated third row of the world matrix, so an entity looks along its local
// -Z axis. With an identity matrix, row 2 is (0, 0, 1) and the script gets (0, 0, -1).
int EntGetDir(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushVec3(e ? -e->GetWorldMatrix().GetRow(2) : Vec3());
    return 1;
}

// Position comes first here, unlike Teleport. The matrix is built afresh from the direction, so
// nothing of the former rotation survives.
int EntSetPosDir(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const Vec3* p = call.GetVec3(1);
    const Vec3* d = call.GetVec3(2);
    if (e && p && d) {
        Matrix4 m = Matrix4::FromDirection(*d);
        m.SetTranslation(*p);
        e->SetWorldMatrix(m);
    }
    return 0;
}

int EntGetId(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushInt(e ? static_cast<i32>(e->GetId()) : ENTITY_ID_NONE);
    return 1;
}

// This id is a field of its own, separate from the one GetId returns; the two must not be mixed in
// a script.
int EntGetNetworkId(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushInt(e ? static_cast<i32>(e->m_networkId) : ENTITY_ID_NONE);
    return 1;
}

int EntGetName(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushString(e ? e->GetName() : nullptr);
    return 1;
}

int EntRemove(IScriptCall& call)
{
    if (BaseEntity* e = EntSelf(call))
        e->Remove();
    return 0;
}

// The result is false both for a missing entity and for a group outside 0 to 31. On success the
// group is passed down to the children as well.
int EntSetRelationshipGroup(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const int group = call.GetInt(1);
    call.PushBool(e && e->SetRelationshipGroup(group));
    return 1;
}

int EntGetRelationshipGroup(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushInt(e ? e->m_relationshipGroup : 0);
    return 1;
}

int EntGetHealth(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushFloat(e ? e->m_health : 0.0f);
    return 1;
}

int EntGetMaxHealth(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushFloat(e ? e->m_maxHealth : 0.0f);
    return 1;
}

// Health above the maximum raises the maximum instead of being cut off. With a maximum of 100,
// setting 150 makes both 150; setting 50 afterwards changes only the health and leaves the maximum
// at 150.
int EntSetHealth(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const float health = call.GetFloat(1);
    if (e) {
        if (e->m_maxHealth < health)
            e->m_maxHealth = health;
        e->m_health = health;
    }
    return 0;
}

int EntGetLinearVelocity(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushVec3(e ? e->GetLinearVelocity() : Vec3());
    return 1;
}

int EntSetLinearVelocity(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const Vec3* v = call.GetVec3(1);
    if (e && v)
        e->SetLinearVelocity(*v);
    return 0;
}

int EntSetSkin(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const int skin = call.GetInt(1);
    // An entity without a model has no render entity, and the call then does nothing. GetSkin
    // turns a skin name into the index expected here.
    if (e && e->m_renderEntity)
        e->m_renderEntity->SetSkin(skin);
    return 0;
}

int EntGetSkin(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const char* name = call.GetString(1);
    // This value stands for "no such skin" and stays when the entity, its model or the name is
    // missing. A lookup result of -1 converts to the same unsigned value, so scripts have one
    // number to test.
    u32 index = 0xFFFFFFFFu;
    if (e && e->m_renderEntity && e->m_renderEntity->GetModel() && name)
        index = static_cast<u32>(e->m_renderEntity->GetModel()->GetSkinIndex(name));
    call.PushUInt(index);
    return 1;
}

int EntCreatePhysics(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushBool(e && e->CreatePhysics());
    return 1;
}

int EntDestroyPhysics(IScriptCall& call)
{
    if (BaseEntity* e = EntSelf(call))
        e->DestroyPhysics();
    return 0;
}

int EntGetDefName(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushString(e ? e->GetDefName() : nullptr);
    return 1;
}

int EntAddChild(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    BaseEntity* child = EntArg(call, 1);
    if (e && child)
        e->AddChild(child); // refuses a child that would close a loop
    return 0;
}

// A missing bone name, or one that FindBone does not know, becomes -1. BindChildToBone reports
// that as an error and binds to bone 0, so the child is still attached.
int EntAttachToBone(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    BaseEntity* child = EntArg(call, 1);
    const char* bone = call.GetString(2);
    // Binding goes through AddChild, which refuses a child that would close a loop.
    if (e && child)
        BaseEntity::BindChildToBone(e, child, bone ? e->FindBone(bone) : -1);
    return 0;
}

int EntRemoveChild(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    BaseEntity* child = EntArg(call, 1);
    if (e && child)
        e->RemoveChild(child);
    return 0;
}

int EntIsHidden(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushBool(e && e->HasFlags(ENTITY_HIDDEN));
    return 1;
}

// Changes the flag of this entity alone. BaseEntity::SetHidden differs in that it passes the state
// on to the children.
int EntSetHidden(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const bool hidden = call.GetBool(1);
    if (e) {
        if (hidden)
            e->m_flags |= ENTITY_HIDDEN;
        else
            e->m_flags &= static_cast<u16>(~ENTITY_HIDDEN);
    }
    return 0;
}

int EntSetShadowCaster(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const bool on = call.GetBool(1);
    if (e)
        e->SetShadowCaster(on);
    return 0;
}

int EntAlwaysVisible(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    const bool on = call.GetBool(1);
    if (e)
        e->UpdateRenderEntity(on);
    return 0;
}

// Reads the flag, not the health: EntSetHealth can write 0 without changing what this returns.
int EntGetDeadStatus(IScriptCall& call)
{
    BaseEntity* e = EntSelf(call);
    call.PushBool(e && e->HasFlags(ENTITY_DEAD));
    return 1;
}

int EntAddToNetSync(IScriptCall& call)
{
    if (BaseEntity* e = EntSelf(call))
        e->AddToNetSync();
    return 0;
}

int EntApplyGlobalLit(IScriptCall& call)
{
    if (BaseEntity* e = EntSelf(call))
        e->ApplyGlobalLit();
    return 0;
}

} // namespace

// The table ends with an all-null record, which has to stay last because the array carries no
// count. The "extern" is needed: a const array at namespace scope is otherwise private to its
// source file. The type strings must follow the indices the natives read, as with Teleport, whose
// "quat, vec3" matches index 1 and index 2.
extern const ScriptMethodRecord BASE_ENTITY_METHODS[] = {
    {"GetPos", &EntGetPos, "vec3", "void", "return entity world position"},
    {"GetRot", &EntGetRot, "quat", "void", "return entity world rotation"},
    {"SetPos", &EntSetPos, "void", "vec3", "set entity world position"},
    {"SetRot", &EntSetRot, "void", "quat", "set entity world rotation"},
    {"Teleport", &EntTeleport, "void", "quat, vec3", "set entity world rotation and position"},
    {"GetDir", &EntGetDir, "vec3", "void", "return entity world direction"},
    {"SetPosDir", &EntSetPosDir, "void", "vec3, vec3", "set entity world position and direction"},
    {"GetId", &EntGetId, "int", "void", "return entity id"},
    {"GetNetworkId", &EntGetNetworkId, "int", "void", "return entity network id"},
    {"GetName", &EntGetName, "string", "void", "return entity name"},
    {"Remove", &EntRemove, "void", "void", "kill entity"},
    {"SetRelationshipGroup", &EntSetRelationshipGroup, "bool", "int", "set entity relationship group"},
    {"GetRelationshipGroup", &EntGetRelationshipGroup, "int", "void", "get entity relationship group"},
    {"GetHealth", &EntGetHealth, "float", "void", "get current health"},
    {"GetMaxHealth", &EntGetMaxHealth, "float", "void", "get max health"},
    {"SetHealth", &EntSetHealth, "void", "float", "set current health"},
    {"GetLinearVelocity", &EntGetLinearVelocity, "Vec3", "void", "returns linear velocity"},
    {"SetLinearVelocity", &EntSetLinearVelocity, "void", "Vec3", "set linear velocity"},
    {"SetSkin", &EntSetSkin, "void", "int", "setup model skin"},
    {"GetSkin", &EntGetSkin, "uint", "str", "return index of skin or 0xffffffff if no such skin"},
    {"CreatePhysics", &EntCreatePhysics, "bool", "void", "create entity physics"},
    {"DestroyPhysics", &EntDestroyPhysics, "void", "void", "destroy entity physics"},
    {"GetDefName", &EntGetDefName, "string", "void", "get entity initial definition name"},
    {"AddChild", &EntAddChild, "void", "entity", "add entity to children list"},
    {"AttachToBone", &EntAttachToBone, "void", "entity, string", "add entity to children list on a specified bone"},
    {"RemoveChild", &EntRemoveChild, "void", "entity",
     "remove child from children list (doesn't actually remove the entity)"},
    {"IsHidden", &EntIsHidden, "bool", "void", "return true if the entity is hidden"},
    {"SetHidden", &EntSetHidden, "void", "bool", "hide/show entity"},
    {"SetShadowCaster", &EntSetShadowCaster, "void", "bool", "hide/show shadow"},
    {"AlwaysVisible", &EntAlwaysVisible, "void", "bool", "set always visible mode"},
    {"GetDeadStatus", &EntGetDeadStatus, "bool", "void", "return 'dead' flag"},
    {"AddToNetSync", &EntAddToNetSync, "void", "void", "marks this entity for network sync"},
    {"ApplyGlobalLit", &EntApplyGlobalLit, "void", "void", "hacked method to update lit settings from global vars"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace zel::ai
