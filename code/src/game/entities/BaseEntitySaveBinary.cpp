// The base entity's save-game record (SaveBinary, LoadBinary) and its reflected members
// in binary form (SaveMembersBinary, LoadMembersBinary). The game's save writes the
// class, definition, name and handle of an entity before this record; derived classes
// append their own fields after it.
//
// A save file comes from the player's folder and may be damaged or hostile: every read
// is checked, lengths are bounded by what their field can hold, a stored member type must
// be the member's own, and a parent must not be the entity or one of its descendants.
// Each refusal is one ERROR naming the entity and the file, and the load answers false.
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/Members.h"
#include "game/entities/SaveGame.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/SaveBytes.h"
#include "kernel/Str.h"

namespace zel::ai {

namespace {

// Fixed-size reads of the record, little-endian through the save primitives.

bool LoadBinU8(FileHandle& in, u8& v)
{
    return in.Read(&v, 1) == 1;
}

bool LoadBinI32(FileHandle& in, i32& v)
{
    u32 raw = 0;
    if (!SaveGame::ReadU32(in, raw))
        return false;
    v = static_cast<i32>(raw);
    return true;
}

bool LoadBinFloats(FileHandle& in, float* v, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        if (!SaveGame::ReadFloat(in, v[i]))
            return false;
    return true;
}

bool AllFinite(const float* v, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// The definition's text under a key, null without one.
const char* SaveBinDefText(const EntityDef* def, const char* key)
{
    const char* text = nullptr;
    if (def && def->table.GetType(key) == ScriptValueType::String && def->table.GetString(key, text))
        return text;
    return nullptr;
}

// The value bytes of one member as the save stores them.
void SaveBinMemberValue(BaseEntity* e, const MemberInfo& m, SaveBytes& out)
{
    const void* at = MemberAddress(e, m);
    switch (m.type) {
    case MEMBER_INT:
    case MEMBER_COLOR:
    case MEMBER_FLOAT:
    case MEMBER_ENTITY_HANDLE: {
        u32 bits = 0;
        std::memcpy(&bits, at, 4);
        out.U32(bits);
        return;
    }
    case MEMBER_BOOL:
        out.U8(*static_cast<const bool*>(at) ? 1 : 0);
        return;
    case MEMBER_STRING: {
        const std::string& text = *static_cast<const std::string*>(at);
        out.Text(text.data(), static_cast<u32>(text.size()));
        return;
    }
    case MEMBER_FIXED_STRING: {
        // FixedString<N>: the length word, then the characters.
        u32 length = 0;
        std::memcpy(&length, at, 4);
        const u32 capacity = m.GetCapacity();
        if (length > capacity)
            length = capacity;
        out.Text(static_cast<const char*>(at) + sizeof(u32), length);
        return;
    }
    case MEMBER_ENTITY_REF: {
        const BaseEntity* ref = *static_cast<BaseEntity* const*>(at);
        out.I32(ref ? ref->GetId().value : ENTITY_ID_NONE);
        return;
    }
    case MEMBER_VECTOR:
    case MEMBER_DIRECTION:
        out.Floats(&static_cast<const Vec3*>(at)->x, 3);
        return;
    case MEMBER_QUATERNION: {
        const Quaternion& q = *static_cast<const Quaternion*>(at);
        const float v[4] = {q.x, q.y, q.z, q.w};
        out.Floats(v, 4);
        return;
    }
    default:
        return;
    }
}

// Reads one member's value; false (ERROR) on a short read or a length its field cannot hold.
bool LoadBinMemberValue(BaseEntity* e, const MemberInfo& m, FileHandle& in)
{
    // A member may be one the render pass keeps a copy of (the view distance).
    e->ForgetDrawPlace();
    void* at = MemberAddress(e, m);
    switch (m.type) {
    case MEMBER_INT:
    case MEMBER_COLOR:
    case MEMBER_FLOAT:
    case MEMBER_ENTITY_HANDLE: {
        u32 bits = 0;
        if (!SaveGame::ReadU32(in, bits))
            return false;
        std::memcpy(at, &bits, 4);
        return true;
    }
    case MEMBER_BOOL: {
        u8 b = 0;
        if (!LoadBinU8(in, b))
            return false;
        *static_cast<bool*>(at) = b != 0;
        return true;
    }
    case MEMBER_STRING:
        return SaveGame::ReadStdString(*static_cast<std::string*>(at), in);
    case MEMBER_FIXED_STRING: {
        u32 length = 0;
        if (!SaveGame::ReadU32(in, length))
            return false;
        const u32 capacity = m.GetCapacity();
        if (length > capacity) {
            ZEL_LOG_ERROR("BaseEntity::LoadMembersBinary: '%s' of '%s' holds %u characters, %u stored in '%s'",
                          m.memberName, e->GetName() ? e->GetName() : "", capacity, length, in.GetName());
            return false;
        }
        char* chars = static_cast<char*>(at) + sizeof(u32);
        if (length && in.Read(chars, length) != length)
            return false;
        chars[length] = 0;
        std::memcpy(at, &length, 4);
        return true;
    }
    case MEMBER_ENTITY_REF:
        return SaveGame::ReadEntityRef(in, *static_cast<BaseEntity**>(at));
    case MEMBER_VECTOR:
    case MEMBER_DIRECTION:
        return LoadBinFloats(in, &static_cast<Vec3*>(at)->x, 3);
    case MEMBER_QUATERNION: {
        float v[4];
        if (!LoadBinFloats(in, v, 4))
            return false;
        *static_cast<Quaternion*>(at) = Quaternion(v[0], v[1], v[2], v[3]);
        return true;
    }
    default:
        return true;
    }
}

bool HasSavedValue(const MemberInfo& m)
{
    return (m.flags & (MEMBER_SAVED | MEMBER_MAP_PROPERTY)) != 0;
}

bool IsStoredType(i32 type)
{
    return type >= MEMBER_INT && type <= MEMBER_ENTITY_HANDLE;
}

// The members of a class whose save writes something (a stored value or an action list),
// in ForEachMember's order. Member lists are static tables, each class's made once: the
// walk over every action and state of the class and its bases is done once per class,
// not once per entity saved. Main thread only, as the save is.
const std::vector<const MemberInfo*>& SavedMembers(const MemberList* list)
{
    static std::unordered_map<const MemberList*, std::vector<const MemberInfo*>> s_saved;
    static const MemberList* s_lastList = nullptr;
    static const std::vector<const MemberInfo*>* s_last = nullptr;
    if (s_last && list == s_lastList)
        return *s_last;
    // A plain pair, not a structured binding: clang 14 refuses a binding captured by a lambda.
    const auto placed = s_saved.try_emplace(list);
    std::vector<const MemberInfo*>& saved = placed.first->second;
    if (placed.second)
        ForEachMember(list, [&](const MemberInfo& m) {
            if ((HasSavedValue(m) && IsStoredType(m.type)) || (m.flags & MEMBER_OUTPUT_EVENT))
                saved.push_back(&m);
        });
    s_lastList = list;
    s_last = &saved;
    return saved;
}

} // namespace

bool BaseEntity::SaveBinary(FileHandle& out)
{
    SaveBytes record(out);
    RenderModel* model = GetModelData();
    record.U8(model ? 1 : 0);
    if (model) {
        const char* defModel = SaveBinDefText(m_def, "model");
        const char* defSkin = SaveBinDefText(m_def, "skin");
        const bool modelDiffers =
            StrCmp(FixedPath(model->GetName()).GetNormalized().CStr(), FixedPath(defModel).GetNormalized().CStr()) != 0;
        const int skin = m_renderEntity->GetRequestedSkin();
        const char* skinName = nullptr;
        if (skin > 0 && u32(skin) < model->GetSkinCount()) {
            const char* name = model->GetSkin(u32(skin)).name.CStr();
            if (modelDiffers || StrCmp(name, defSkin) != 0)
                skinName = name;
        }
        record.U8(modelDiffers ? 1 : 0);
        record.U8(skinName ? 1 : 0);
        if (modelDiffers)
            record.Text(model->GetName(), static_cast<u32>(std::strlen(model->GetName())));
        if (skinName)
            record.Text(skinName, static_cast<u32>(std::strlen(skinName)));
        u8 renderRecord[RENDER_ENTITY_SAVE_SIZE];
        m_renderEntity->Save(renderRecord);
        record.Bytes(renderRecord, RENDER_ENTITY_SAVE_SIZE);
    }
    const BaseEntity* parent = GetParent();
    record.I32(m_networkId.value);
    record.Float(m_thinkDelay);
    record.U32(m_updateStamp);
    record.U8(static_cast<u8>(m_flags));
    record.U8(static_cast<u8>(m_flags >> 8));
    record.Transform(GetWorldMatrix());
    record.Floats(&m_localBounds[0].x, 3);
    record.Floats(&m_localBounds[1].x, 3);
    record.I32(parent ? parent->m_id.value : ENTITY_ID_NONE);
    record.I32(m_parentBone);
    record.U32(m_color);
    record.Float(m_maxViewDistance);
    record.Float(m_opacity);
    record.Float(m_health);
    record.Float(m_maxHealth);
    record.I32(m_relationshipGroup);
    record.I32(m_solidType);
    record.U32(m_physicsFlags);
    record.Float(m_lastContactTime);
    record.U8(m_actor ? 1 : 0);
    if (!record.Flush())
        return false;
    // A body keeps its motion after a load (a kinematic one reports its last move's until it
    // moves again): its velocities go with the reflected members.
    TakeBodyVelocitiesForSave();
    return SaveMembersBinary(out);
}

bool BaseEntity::LoadBinary(FileHandle& in)
{
    const char* who = GetName() ? GetName() : "";
    auto cut = [&](const char* what) {
        ZEL_LOG_ERROR("BaseEntity::LoadBinary: '%s' (id %d) in '%s': %s", who, m_id.value, in.GetName(), what);
        return false;
    };
    u8 hasRender = 0;
    if (!LoadBinU8(in, hasRender))
        return cut("the record is cut short");
    if (hasRender) {
        u8 modelDiffers = 0;
        u8 skinDiffers = 0;
        if (!LoadBinU8(in, modelDiffers) || !LoadBinU8(in, skinDiffers))
            return cut("the record is cut short");
        FixedPath model;
        FixedPath skin;
        if (modelDiffers && !SaveGame::ReadString(model, in))
            return cut("the model name is cut short or too long");
        if (skinDiffers && !SaveGame::ReadString(skin, in))
            return cut("the skin name is cut short or too long");
        if (!modelDiffers)
            model.Assign(SaveBinDefText(m_def, "model"));
        if (!skinDiffers)
            skin.Assign(SaveBinDefText(m_def, "skin"));
        // The model its Spawn set is kept when it is the saved one.
        RenderModel* current = GetModelData();
        const bool sameModel =
            current && !model.IsEmpty() &&
            StrCmp(FixedPath(current->GetName()).GetNormalized().CStr(), model.GetNormalized().CStr()) == 0;
        const int skinIndex = current && !skin.IsEmpty() ? current->GetSkinIndex(skin.CStr()) : 0;
        if (!sameModel || skinIndex < 0 || skinIndex != m_renderEntity->GetRequestedSkin())
            SetModelByName(model.CStr(), skin.CStr());
        u8 record[RENDER_ENTITY_SAVE_SIZE];
        if (in.Read(record, RENDER_ENTITY_SAVE_SIZE) != RENDER_ENTITY_SAVE_SIZE)
            return cut("the render entity record is cut short");
        if (m_renderEntity)
            m_renderEntity->Load(record);
    }

    i32 networkId = ENTITY_ID_NONE;
    u8 flagBytes[2] = {};
    if (!LoadBinI32(in, networkId) || !SaveGame::ReadFloat(in, m_thinkDelay) || !SaveGame::ReadU32(in, m_updateStamp) ||
        in.Read(flagBytes, 2) != 2)
        return cut("the record is cut short");
    m_networkId = networkId;
    // A stored removed flag would leave the entity marked but never purged.
    const u16 flags = static_cast<u16>((flagBytes[0] | (flagBytes[1] << 8)) & ~ENTITY_REMOVED);
    const bool wasAlwaysVisible = (m_flags & ENTITY_ALWAYS_VISIBLE) != 0;
    m_flags = flags;
    if (wasAlwaysVisible != ((flags & ENTITY_ALWAYS_VISIBLE) != 0))
        RefreshDrawKey();
    SetUpdating((m_flags & ENTITY_UPDATING) != 0);
    if (m_sceneItem < 0)
        RegisterSceneItem();

    u8 transform[28];
    float bounds[6];
    if (in.Read(transform, sizeof transform) != sizeof transform || !LoadBinFloats(in, bounds, 6))
        return cut("the record is cut short");
    float t[7];
    for (u32 i = 0; i < 7; ++i) {
        const u32 bits = u32(transform[i * 4]) | (u32(transform[i * 4 + 1]) << 8) |
                         (u32(transform[i * 4 + 2]) << 16) | (u32(transform[i * 4 + 3]) << 24);
        std::memcpy(&t[i], &bits, 4);
    }
    if (!AllFinite(t, 7) || !AllFinite(bounds, 6))
        return cut("the transform or the bounds are not finite");
    m_localBounds[0] = Vec3(bounds[0], bounds[1], bounds[2]);
    m_localBounds[1] = Vec3(bounds[3], bounds[4], bounds[5]);
    Quaternion q(t[3], t[4], t[5], t[6]);
    q.Normalize();
    Matrix4 world = q.ToMatrix();
    world.SetTranslation(Vec3(t[0], t[1], t[2]));
    SetWorldMatrix(world);

    i32 parentId = ENTITY_ID_NONE;
    i32 parentBone = -1;
    if (!LoadBinI32(in, parentId) || !LoadBinI32(in, parentBone))
        return cut("the record is cut short");
    m_parentBone = parentBone;
    if (BaseEntity* parent = EntityId(parentId).GetEntity()) {
        // The entity itself or one of its descendants as parent would make a cycle.
        u32 steps = 0;
        for (const BaseEntity* up = parent; up && steps < ENTITY_MAX_OBJECTS; up = up->GetParent(), ++steps)
            if (up == this)
                return cut("its parent is the entity itself or one of its descendants");
        if (parent != GetParent()) {
            BindChildToBone(parent, this, parentBone);
            // Binding places the child on the bone; it stays where it was saved.
            SetWorldMatrix(world);
        }
    }

    float values[4];
    i32 group = 0;
    if (!SaveGame::ReadU32(in, m_color) || !LoadBinFloats(in, values, 4) || !LoadBinI32(in, group))
        return cut("the record is cut short");
    if (group < 0 || group > 31)
        return cut("its relationship group is outside 0..31");
    m_maxViewDistance = values[0];
    m_opacity = values[1];
    ForgetDrawPlace();
    m_health = values[2];
    m_maxHealth = values[3];
    m_relationshipGroup = group;

    m_physicsDef.Release();
    ScriptDict physics;
    if (m_def && m_def->table.GetType("physics") == ScriptValueType::Table && m_def->table.GetDict("physics", physics))
        m_physicsDef = physics;

    u8 hadActor = 0;
    if (!LoadBinI32(in, m_solidType) || !SaveGame::ReadU32(in, m_physicsFlags) ||
        !SaveGame::ReadFloat(in, m_lastContactTime) || !LoadBinU8(in, hadActor))
        return cut("the record is cut short");
    // The bodies are made again once the whole save has loaded.
    if (!LoadMembersBinary(in))
        return false;
    if (!AllFinite(&m_savedLinearVelocity.x, 3) || !AllFinite(&m_savedAngularVelocity.x, 3))
        return cut("the body's velocities are not finite");
    return true;
}

bool BaseEntity::SaveMembersBinary(FileHandle& out)
{
    SaveBytes record(out);
    for (const MemberInfo* m : SavedMembers(GetMembers())) {
        // A saved member of a type that is not stored writes neither a value nor its list.
        if (HasSavedValue(*m)) {
            if (!IsStoredType(m->type))
                continue;
            record.U32(static_cast<u32>(m->type));
            SaveBinMemberValue(this, *m, record);
        }
        if (m->flags & MEMBER_OUTPUT_EVENT) {
            const ActionList& list = *static_cast<const ActionList*>(MemberAddress(this, *m));
            // An empty list is its count alone; one with records writes them itself.
            if (!list.head)
                record.U32(list.count);
            else if (!record.Flush() || !ActionList::SaveBinary(list, out))
                return false;
        }
    }
    return record.Flush();
}

bool BaseEntity::LoadMembersBinary(FileHandle& in)
{
    bool ok = true;
    ForEachMember(GetMembers(), [&](const MemberInfo& m) {
        if (!ok)
            return;
        if (HasSavedValue(m)) {
            if (!IsStoredType(m.type))
                return;
            u32 stored = 0;
            if (!SaveGame::ReadU32(in, stored)) {
                ZEL_LOG_ERROR("BaseEntity::LoadMembersBinary: '%s' of '%s' is cut short in '%s'", m.memberName,
                              GetName() ? GetName() : "", in.GetName());
                ok = false;
                return;
            }
            if (stored != static_cast<u32>(m.type)) {
                ZEL_LOG_ERROR("BaseEntity::LoadMembersBinary: '%s' of '%s' is stored as type %u, not %d, in '%s'",
                              m.memberName, GetName() ? GetName() : "", stored, m.type, in.GetName());
                ok = false;
                return;
            }
            if (!LoadBinMemberValue(this, m, in)) {
                ZEL_LOG_ERROR("BaseEntity::LoadMembersBinary: '%s' of '%s' does not read from '%s'", m.memberName,
                              GetName() ? GetName() : "", in.GetName());
                ok = false;
                return;
            }
        }
        if (m.flags & MEMBER_OUTPUT_EVENT) {
            if (!ActionList::LoadBinary(*static_cast<ActionList*>(MemberAddress(this, m)), in)) {
                ZEL_LOG_ERROR("BaseEntity::LoadMembersBinary: the action list '%s' of '%s' does not read from '%s'",
                              m.memberName, GetName() ? GetName() : "", in.GetName());
                ok = false;
            }
        }
    });
    return ok;
}

} // namespace zel::ai
