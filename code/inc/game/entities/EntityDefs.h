// Entity definitions: the game data file "GameData/def/main.lua" fills the global table
// "Def" with one table per definition, keyed by name; each names its entity class in the
// field "class" and holds what the class's Spawn reads:
//
//     Def = { ScenePhysicsEntity = { class = "ScenePhysicsEntity" }, ... }
//
// EntityDefs checks each entry, keeps one EntityDef per valid one in a list sorted by
// name (byte order) and finds definitions by binary search. Save games name an entity's
// definition by its index in that list. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "game/entities/DefTexts.h"

#include "kernel/FixedString.h"
#include "script/ScriptTable.h"

namespace zel {
struct ClassDesc;
}

namespace zel::ai {

constexpr u32 ENTITY_DEF_NAME_MAX = 50;
constexpr const char* ENTITY_DEFS_FILE = "GameData/def/main.lua";
constexpr const char* ENTITY_DEFS_TABLE = "Def";
constexpr u32 ENTITY_DEF_POOL_BLOCK = 32768;

struct EntityDef {
    FixedString<51> name;
    i32 index = -1;   // position in the sorted list after a load
    ScriptDict table;
    // The texts of the table under the keys, read on the first call for the list and kept
    // while the definition lives; a list is known by its address (pass a static array).
    const DefTexts& Texts(const char* const* keys, u32 count) const;

private:
    mutable std::vector<std::unique_ptr<DefTexts>> m_textSets;
};

// Whether the definition's "class" names the class or one derived from it: what an index
// from a peer must name before anything is spawned from it.
bool DefMakes(const EntityDef* def, const ClassDesc* desc);

class EntityDefs {
public:
    // The one manager (under the memory tag "AI"); null when it cannot be allocated.
    static EntityDefs* Create();
    // Clears and frees the manager.
    static void Destroy(EntityDefs* defs);
    static EntityDefs* Get() { return s_instance; }

    EntityDefs() = default;
    ~EntityDefs();
    EntityDefs(const EntityDefs&) = delete;
    EntityDefs& operator=(const EntityDefs&) = delete;

    // Runs the file and reads its "Def" table. False when the file fails, the table is
    // missing, or any entry was refused (the valid ones are loaded all the same). Does not
    // clear what an earlier load read.
    bool Load(const char* path);
    // The part of Load after the file ran: reads the global "Def" table as it stands.
    bool LoadDefsTable();
    // Releases every definition, the table and the record pool.
    void Clear();
    // Exact, case-sensitive; null when absent.
    const EntityDef* FindDef(const char* name) const;
    static bool CompareNames(const EntityDef* a, const EntityDef* b);

    u32 GetCount() const { return static_cast<u32>(m_defs.size()); }
    const EntityDef* GetAt(u32 i) const { return i < m_defs.size() ? m_defs[i] : nullptr; }
    u32 GetPoolBlockCount() const;

private:
    struct PoolBlock;
    EntityDef* NewRecord();
    void FreeRecord(EntityDef* def);
    // Reads the table's entries into the list; false when any entry was refused.
    bool ReadTable();

    static EntityDefs* s_instance;

    ScriptDict m_table;
    std::vector<EntityDef*> m_defs;
    PoolBlock* m_blocks = nullptr;
    u32 m_blockUsed = 0;          // bytes carved from the newest block
    EntityDef* m_freeRecords = nullptr; // linked through their first word
};

} // namespace zel::ai
