// RelationshipTable: how each of the 32 AI relationship groups regards each other group,
// friendly, neutral or hostile. AI code asks it through BaseEntity::IsEnemyOf and
// IsFriendOf; level logic and scripts change it at run time; a level's "Scene.xml" may
// carry its initial values in a "RelationshipTable" element. The table is not symmetric:
// (A, B) says how group A regards group B. In a multiplayer game every pair is hostile.
//
// One instance exists from boot to shutdown, registered as the global object
// "RelationshipTable" where scripts find it:
//
//     RelationshipTable::Create();
//     RelationshipTable::Get()->Set(2, 5, RELATIONSHIP_HOSTILE);
//     table = SystemGetGlobalObject("RelationshipTable")          -- in a script
//     table:SetRelationship(2, 5, 2)
#pragma once

#include "kernel/ClassRegistry.h"
#include "kernel/XmlFile.h"

namespace zel::ai {

enum RelationshipValue : i32 {
    RELATIONSHIP_FRIENDLY = 0,
    RELATIONSHIP_NEUTRAL = 1,
    RELATIONSHIP_HOSTILE = 2,
};

constexpr int RELATIONSHIP_GROUPS = 32;
constexpr int RELATIONSHIP_ENTRIES = RELATIONSHIP_GROUPS * RELATIONSHIP_GROUPS;
// The answer of Get for groups out of range; neither friendly nor hostile.
constexpr int RELATIONSHIP_INVALID = -1;

class RelationshipTable : public zelUnk {
public:
    static ClassDesc s_classDesc;

    // Makes the one table (reset), stores it and registers it under "RelationshipTable";
    // an existing table is returned as it is. Null when the object cannot be made.
    static RelationshipTable* Create();
    // Removes the registry entry and destroys the table.
    static void Destroy();
    // The table, or null before Create.
    static RelationshipTable* Get();

    RelationshipTable();

    // Each group friendly to itself and neutral to every other.
    void Reset();
    // Stores the value at (a, b); groups outside 0..31 or a value outside 0..2 log an
    // ERROR and answer false.
    bool Set(int a, int b, int value);
    // In a multiplayer game always hostile; otherwise the value at (a, b), or
    // RELATIONSHIP_INVALID with an ERROR for groups out of range.
    int Get(int a, int b) const;

    // Reads the global table from a "RelationshipTable" element (its "Relationship"
    // children with "entryIdx" 0..1023 and "entryVal" 0..2). The table is all friendly
    // first, so a failed load leaves it friendly apart from the entries read before the
    // bad one. False without a table, for an element of another name, or at the first
    // malformed entry; other child elements are warned about and skipped.
    static bool Load(const XmlFileNode::ConstIterT& element);
    // The same into this table.
    bool LoadElement(const XmlFileNode& element);

    // The 1024 values in index order (a × 32 + b), for save games.
    const i32* GetEntries() const { return m_entries; }
    i32* GetEntries() { return m_entries; }

private:
    i32 m_entries[RELATIONSHIP_ENTRIES];
};

} // namespace zel::ai
