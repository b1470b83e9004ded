// The base entity's level XML: the Entity element's attributes (Save, Load) and the
// reflected members with their action lists (SaveMembersXml, LoadMembersXml). A level file
// keeps name, definition, relationship group and placement, and otherwise what differs
// from the definition.
#include <cstdio>
#include <string>

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityXml.h"
#include "game/entities/Members.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/XmlFile.h"

namespace zel::ai {

namespace {

// Writes an entity's state into one XML element and reads it back, with rounding to three decimals
// on the way. Save sets the fixed attributes, then hands the same node to SaveMembersXml; Load
// reads the fixed ones and ends in LoadMembersXml. MemberText and ReadMember are the two
// directions of one conversion, switching on the member's type, so a type added to one needs its
// partner in the other. Action lists travel as child elements matched by member name, not by
// position.
constexpr const char* NO_DEF_NAME = "***No EntityDef***";

// Up to `count` numbers separated by blanks; the missing ones keep their preset values.
void ReadFloats(const char* text, float* out, int count)
{
    if (!text)
        return;
    // Only 3 is told apart: any other count parses four numbers, so out must then hold four
    // floats. Parsing stops at the first text that is not a number: "1 2" with count 3 and zero
    // presets gives 1, 2, 0, and "1,2,3" fills just the first.
    switch (count) {
    case 3:
        std::sscanf(text, "%f %f %f", &out[0], &out[1], &out[2]);
        break;
    default:
        std::sscanf(text, "%f %f %f %f", &out[0], &out[1], &out[2], &out[3]);
        break;
    }
}

void SetBit(u32& word, u32 bit, bool on)
{
    // The other bits of the word survive: 0110 with bit 0010 switched off becomes 0100.
    word = on ? (word | bit) : (word & ~bit);
}

// The text of one map-property value as a level file stores it; empty for types that are
// not written.
bool MemberText(BaseEntity* e, const MemberInfo& m, std::string& out)
{
    // The address is untyped, so each cast below relies on m.type matching the field's real type.
    const void* at = MemberAddress(e, m);
    switch (m.type) {
    case MEMBER_INT:
        out = Format("%d", *static_cast<const i32*>(at));
        return true;
    case MEMBER_COLOR:
        out = Format("0x%X", *static_cast<const u32*>(at));
        return true;
    case MEMBER_FLOAT:
        out = Format("%.3f", static_cast<double>(*static_cast<const float*>(at)));
        return true;
    case MEMBER_BOOL:
        out = *static_cast<const bool*>(at) ? "true" : "false";
        return true;
    case MEMBER_STRING:
        out = *static_cast<const std::string*>(at);
        return true;
    case MEMBER_FIXED_STRING: {
        // The length word comes first and the characters follow it. The length is held to the
        // capacity, so a bad length word cannot make the copy run past the field.
        const u32 length = *static_cast<const u32*>(at);
        out.assign(static_cast<const char*>(at) + sizeof(u32), length < m.GetCapacity() ? length : m.GetCapacity());
        return true;
    }
    case MEMBER_VECTOR:
    case MEMBER_DIRECTION: {
        // Works on a copy, so normalising a direction for the file leaves the entity's own vector
        // as it was.
        Vec3 v = *static_cast<const Vec3*>(at);
        if (m.type == MEMBER_DIRECTION)
            v.Normalize();
        out = Format("%.3f %.3f %.3f", double(v.x), double(v.y), double(v.z));
        return true;
    }
    case MEMBER_QUATERNION: {
        const Quaternion& q = *static_cast<const Quaternion*>(at);
        out = Format("%.3f %.3f %.3f %.3f", double(q.x), double(q.y), double(q.z), double(q.w));
        return true;
    }
    // False makes SaveMembersXml skip the attribute, and the caller's text keeps what an earlier
    // member left in it.
    default:
        return false;
    }
}

// Reads one map-property member from its attribute; an absent attribute leaves the value
// (but empties a fixed string and still normalises a direction).
void ReadMember(BaseEntity* e, const MemberInfo& m, XmlFileNode& node)
{
    // A member may be one the render pass keeps a copy of (the view distance).
    e->ForgetDrawPlace();
    void* at = MemberAddress(e, m);
    const char* v = node.GetAttribute(m.scriptName);
    switch (m.type) {
    case MEMBER_INT:
        if (v)
            *static_cast<i32*>(at) = StrToInt(v);
        break;
    case MEMBER_COLOR:
        ReadColorAttribute(node, m.scriptName, *static_cast<u32*>(at));
        break;
    case MEMBER_FLOAT:
        if (v)
            *static_cast<float*>(at) = StrToFloat(v);
        break;
    case MEMBER_BOOL: {
        // Parsed into a local first, so the member changes only when the read reports success.
        bool b = false;
        if (ReadBoolAttribute(node, m.scriptName, b))
            *static_cast<bool*>(at) = b;
        break;
    }
    case MEMBER_STRING:
        ReadStringAttribute(node, m.scriptName, *static_cast<std::string*>(at));
        break;
    case MEMBER_FIXED_STRING:
        // The text is bounded by the member's capacity (a WARNING when cut).
        BaseEntity::SetMemberFromText(e, m, v ? v : "");
        break;
    case MEMBER_VECTOR:
        if (v) {
            // Components missing from the text become zero instead of keeping the member's old
            // ones: "5" gives (5, 0, 0).
            float f[3] = {0.0f, 0.0f, 0.0f};
            ReadFloats(v, f, 3);
            *static_cast<Vec3*>(at) = Vec3(f[0], f[1], f[2]);
        }
        break;
    case MEMBER_QUATERNION:
        if (v) {
            // Text that does not parse leaves the member's old rotation in place.
            Quaternion q;
            if (q.FromString(v))
                *static_cast<Quaternion*>(at) = q;
        }
        break;
    case MEMBER_DIRECTION: {
        Vec3& d = *static_cast<Vec3*>(at);
        if (v) {
            float f[3] = {0.0f, 0.0f, 0.0f};
            ReadFloats(v, f, 3);
            d = Vec3(f[0], f[1], f[2]);
        }
        d.Normalize();
        break;
    }
    default:
        break;
    }
}

} // namespace

bool BaseEntity::Save(XmlFileNode& node)
{
    // Checked before any attribute is set, so a refused entity leaves the node untouched.
    if (m_name.IsEmpty()) {
        ZEL_LOG_ERROR("BaseEntity::Save: Failed to save entity (id: %d): empty name", m_id.value);
        return false;
    }
    node.SetAttribute("Name", m_name.CStr());
    node.SetAttribute("Def", m_def ? m_def->name.CStr() : NO_DEF_NAME);
    node.SetAttribute("Relationship", Format("%d", m_relationshipGroup));
    const Vec3 p = GetPosition();
    node.SetAttribute("Pos", Format("%.3f %.3f %.3f", double(p.x), double(p.y), double(p.z)));
    const Quaternion q = GetRotation();
    node.SetAttribute("Rot", Format("%.3f %.3f %.3f %.3f", double(q.x), double(q.y), double(q.z), double(q.w)));
    if (RenderModel* model = GetModelData()) {
        // Both stay null without a definition, or when its entry is not a string.
        const char* defModel = nullptr;
        const char* defSkin = nullptr;
        if (m_def) {
            if (m_def->table.GetType("model") == ScriptValueType::String)
                m_def->table.GetString("model", defModel);
            if (m_def->table.GetType("skin") == ScriptValueType::String)
                m_def->table.GetString("skin", defSkin);
        }
        // Both paths are normalised first, so two spellings of one path do not count as a
        // difference.
        const bool modelDiffers =
            StrCmp(FixedPath(model->GetName()).GetNormalized().CStr(), FixedPath(defModel).GetNormalized().CStr()) != 0;
        if (modelDiffers)
            node.SetAttribute("Model", model->GetName());
        const int skin = m_renderEntity->GetRequestedSkin();
        // Skin 0 is never written, nor is an index past the model's skins: with three skins, only
        // 1 and 2 can be.
        if (skin > 0 && u32(skin) < model->GetSkinCount()) {
            const char* skinName = model->GetSkin(u32(skin)).name.CStr();
            // With a different model the skin is written even if its name equals the definition's,
            // because Load passes Model and Skin to SetModelByName together.
            if (modelDiffers || StrCmp(skinName, defSkin) != 0)
                node.SetAttribute("Skin", skinName);
        }
    }
    // Without a definition entry the default is true, so only a switched-off shadow is written.
    bool defShadow = true;
    if (m_def)
        m_def->table.GetBool("shadowCaster", defShadow);
    if (m_shadowCaster != defShadow)
        node.SetAttribute("shadowCaster", m_shadowCaster ? "true" : "false");
    // The first three flags are written only when their bit is set; Load clears the bit when the
    // attribute is absent.
    if (m_physicsFlags & ENTITY_PHYS_STATIC)
        node.SetAttribute("static", "true");
    if (m_physicsFlags & ENTITY_PHYS_COLLISION_OFF)
        node.SetAttribute("collision", "false");
    if (m_physicsFlags & ENTITY_PHYS_WHEEL_COLLISION)
        node.SetAttribute("wheel_collision", "true");
    if (m_physicsFlags & ENTITY_PHYS_NO_DEBUG_WAKE)
        node.SetAttribute("dbg_wakeup", "false");
    return SaveMembersXml(node);
}

bool BaseEntity::Load(const XmlFileNode& element)
{
    MemoryTagScope tag("AI/Entities/Load");
    XmlFileNode node(element);
    SetRelationshipGroup(StrToInt(node.GetAttribute("Relationship")));
    const char* model = node.GetAttribute("Model");
    const char* skin = node.GetAttribute("Skin");
    if (!StrIsEmpty(model)) {
        SetModelByName(model, skin);
    } else if (!StrIsEmpty(skin) && m_renderEntity) {
        // A skin without a model applies to the model the entity already has; -1 is passed when
        // there is none.
        RenderModel* current = m_renderEntity->GetModel();
        m_renderEntity->SetSkin(current ? current->GetSkinIndex(skin) : -1);
    }
    const char* posText = node.GetAttribute("Pos");
    if (StrIsEmpty(posText)) {
        ZEL_LOG_ERROR("PhysEntity::Load: Empty 'Pos' attribute for entity '%s'", GetName());
        return false;
    }
    float pos[3] = {0.0f, 0.0f, 0.0f};
    ReadFloats(posText, pos, 3);
    // Preset to the identity, so a "Rot" with fewer than four numbers keeps w at 1.
    float rot[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const char* rotText = node.GetAttribute("Rot");
    ReadFloats(StrIsEmpty(rotText) ? "0 0 0 1" : rotText, rot, 4);
    Quaternion q(rot[0], rot[1], rot[2], rot[3]);
    // Three decimals do not keep unit length: "0 0.707 0 0.707" has length of about 0.99985.
    q.Normalize();
    SetPositionRotation(Vec3(pos[0], pos[1], pos[2]), q);
    const char* shadow = node.GetAttribute("shadowCaster");
    if (!StrIsEmpty(shadow)) {
        m_shadowCaster = StrToBool(shadow); // the children keep theirs
        if (Scene* scene = Scene::Get())
            scene->SetItemShadowCast(m_sceneItem, m_shadowCaster);
    }
    bool flag = false;
    ReadBoolAttribute(node, "static", flag);
    SetBit(m_physicsFlags, ENTITY_PHYS_STATIC, flag);
    // Stored inverted: the attribute says whether collision is on, the bit that it is off. Absent
    // therefore means on.
    flag = true;
    ReadBoolAttribute(node, "collision", flag);
    SetBit(m_physicsFlags, ENTITY_PHYS_COLLISION_OFF, !flag);
    flag = false;
    ReadBoolAttribute(node, "wheel_collision", flag);
    SetBit(m_physicsFlags, ENTITY_PHYS_WHEEL_COLLISION, flag);
    // Starts from the current bit, so unlike the three flags above an absent attribute changes
    // nothing.
    flag = (m_physicsFlags & ENTITY_PHYS_NO_DEBUG_WAKE) == 0;
    ReadBoolAttribute(node, "dbg_wakeup", flag);
    SetBit(m_physicsFlags, ENTITY_PHYS_NO_DEBUG_WAKE, !flag);
    return LoadMembersXml(element);
}

bool BaseEntity::SaveMembersXml(XmlFileNode& node)
{
    std::string text;
    ForEachMember(GetMembers(), [&](const MemberInfo& m) {
        if ((m.flags & MEMBER_MAP_PROPERTY) && MemberText(this, m, text))
            node.SetAttribute(m.scriptName, text.c_str());
        if (m.flags & MEMBER_OUTPUT_EVENT) {
            const ActionList& list = *static_cast<const ActionList*>(MemberAddress(this, m));
            // Ends this member only; the walk goes on. An empty list gets no element.
            if (!list.head)
                return;
            // The name and records go into the inserted copy that the iterator points to, not into
            // the temporary.
            XmlFileNode::ConstIterT child = node.InsertChildCopy(node.ChildrenEnd(), XmlFileNode("ActionList"));
            child->SetAttribute("Name", m.memberName);
            ActionList::SaveXml(list, *child);
        }
    });
    return true;
}

bool BaseEntity::LoadMembersXml(const XmlFileNode& element)
{
    XmlFileNode node(element);
    ForEachMember(GetMembers(), [&](const MemberInfo& m) {
        if (m.flags & MEMBER_MAP_PROPERTY)
            ReadMember(this, m, node);
        if (!(m.flags & MEMBER_OUTPUT_EVENT))
            return;
        // The children are searched afresh for each event member, so the order of lists in the
        // file does not matter.
        for (auto it = element.FindChild("ActionList"); it != element.ChildrenEnd(); it.NextNamed("ActionList")) {
            XmlFileNode list(*it);
            if (StrCmp(list.GetAttribute("Name"), m.memberName) != 0)
                continue;
            // A list that fails is logged and the remaining members still load; the result stays
            // true.
            if (!ActionList::LoadXml(*it, *static_cast<ActionList*>(MemberAddress(this, m))))
                ZEL_LOG_ERROR("Failed to load action spawner '%s' for entity '%s'", m.memberName, GetName());
            // The first list with the name is used, and later duplicates are ignored.
            break;
        }
    });
    return true;
}

} // namespace zel::ai
