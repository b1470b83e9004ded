// Entity property descriptions: which properties each entity class offers a level
// editing tool, grouped and typed, with help texts, slider ranges, the choices of
// enumerations and inheritance between classes. They come from the global table
// "EntityProps" of "GameData/Properties.lua" (run under the data-script budgets):
//
//     EntityProps = {
//         BaseEntity = { desc = "Any entity", Properties = {
//             Common = { health = { type = "float", is_slider = true, min = 0, max = 1000 } } } },
//         Flare = { inherit = "BaseEntity", Properties = {
//             Flare = { vis_angle = { type = "float" }, glow = { type = "bool" } } } },
//     }
//
//     EntityProps* props = EntityProps::Create();
//     if (!props->Load()) { ZEL_LOG_ERROR("Failed to load EntityProps"); EntityProps::Destroy(); }
//     const EntityPropDesc* d = EntityProps::Get()->FindPropDesc("flare");   // any letter case
//
// A description inherits its base's groups: a group it redefines lists the base's
// properties first (those it does not redefine), then its own; a group it leaves alone is
// the base's group object itself. Names hold at most 31 characters; a description holds at
// most 10 groups and a group at most 20 properties; a longer name, more groups or
// properties, a bad type, an "enum" without string choices, a class that is not an
// entity, a missing base or an inherit cycle fails the load with an ERROR naming it. One
// load reports every bad class and property. Records come from three pools of 8 KB blocks.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "kernel/FixedString.h"
#include "script/ScriptTable.h"

namespace zel::ai {

constexpr u32 ENTITY_PROP_NAME_MAX = 31;
constexpr u32 ENTITY_PROP_MAX_GROUPS = 10;
constexpr u32 ENTITY_PROP_MAX_PROPS = 20;
constexpr u32 ENTITY_PROP_ICON_MAX = 260;
constexpr u32 ENTITY_PROP_POOL_BLOCK = 8192;
constexpr const char* ENTITY_PROPS_FILE = "GameData/Properties.lua";

enum EntityPropType : i32 {
    PROP_INT = 0,
    PROP_FLOAT = 1,
    PROP_BOOL = 2,
    PROP_STRING = 3,
    PROP_VEC3 = 4,
    PROP_QUAT = 5,
    PROP_COLOR = 6,
    PROP_COLOR_NOALPHA = 7,
    PROP_ANCHOR = 8,
    PROP_CLASS = 9,
    PROP_FILTER = 10,
    PROP_MODEL = 11,
    PROP_EFFECT = 12,
    PROP_SOUND = 13,
    PROP_SOUNDSCAPE = 14,
    PROP_TEXTURE = 15,
    PROP_ENUM = 16,
    PROP_DIR = 17,
    PROP_SKIN = 18,
    PROP_ENTITY_NAME = 19,
    PROP_TYPE_COUNT = 20,
};

// The code of a type text (compared ignoring case); PROP_TYPE_COUNT for a bad one.
i32 FindEntityPropType(const char* text);

using EntityPropName = FixedString<ENTITY_PROP_NAME_MAX + 1>;

struct EntityPropGroup;

struct EntityProp {
    EntityPropName name;
    EntityPropName key;
    std::string desc;
    EntityPropName child;
    i32 type = PROP_STRING;
    EntityPropGroup* group = nullptr;
    std::vector<std::string> choices;
    bool readOnly = false;
    bool slider = false;
    float min = 0.0f;
    float max = 1.0f;
    i32 granularity = 100;
};

struct EntityPropGroup {
    EntityPropName name;
    // Inherited properties first, then its own.
    EntityProp* all[ENTITY_PROP_MAX_PROPS] = {};
    u32 allCount = 0;
    EntityProp* own[ENTITY_PROP_MAX_PROPS] = {};
    u32 ownCount = 0;

    // Exact, case-sensitive.
    EntityProp* FindOwnProp(const char* name) const;
};

struct EntityPropDesc {
    EntityPropName name; // the class name
    std::string desc;
    EntityPropName inherit;
    // Inherited groups it does not redefine, then its own.
    EntityPropGroup* all[ENTITY_PROP_MAX_GROUPS] = {};
    u32 allCount = 0;
    EntityPropGroup* own[ENTITY_PROP_MAX_GROUPS] = {};
    u32 ownCount = 0;
    bool inEditor = true;
    FixedString<ENTITY_PROP_ICON_MAX + 1> editorIcon;
    bool fixedUp = false;
    bool fixing = false; // set while its base chain is fixed up: a cycle finds it set

    // Exact, case-sensitive.
    EntityPropGroup* FindGroup(const char* name) const;
    EntityPropGroup* FindOwnGroup(const char* name) const;
};

class EntityProps {
public:
    // The singleton, with an empty table and no descriptions (the existing one when there is).
    static EntityProps* Create();
    // Releases every description, the pools' blocks and the table; nothing without one.
    static void Destroy();
    static EntityProps* Get() { return s_instance; }

    // Runs the file and builds the descriptions; false (with ERRORs) on any failure.
    bool Load(const char* fileName = ENTITY_PROPS_FILE);
    // Builds the descriptions from a table (what Load does after running the file).
    bool LoadTable(const ScriptDict& table);

    // Binary search by class name, ignoring letter case.
    EntityPropDesc* FindPropDesc(const char* name) const;
    u32 GetCount() const { return static_cast<u32>(m_descs.size()); }
    EntityPropDesc* GetAt(u32 i) const { return i < m_descs.size() ? m_descs[i] : nullptr; }

    // Blocks held by the three pools (descriptions, groups, properties), for tests.
    static u32 GetPoolBlockCount();

private:
    EntityProps() = default;
    ~EntityProps();
    void ReleaseDescs();
    bool FixupPropDesc(EntityPropDesc* desc);
    bool FixupPropGroups(EntityPropDesc* desc, EntityPropDesc* base);

    static EntityProps* s_instance;
    ScriptDict m_table;
    std::vector<EntityPropDesc*> m_descs;
};

} // namespace zel::ai
