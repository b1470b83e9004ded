/*
 * Reads entity definitions from a script table into pooled records and finds them by name. Load
 * runs the definitions file, LoadDefsTable fetches the global table, and ReadTable turns each
 * valid pair into an EntityDef. The records are then sorted by name, which FindDef's binary search
 * depends on. Records come from large blocks with a free list, and Clear destroys the records
 * before it releases the blocks.
 */
#include "game/entities/EntityDefs.h"

#include <algorithm>
#include <new>

#include "game/entities/BaseEntity.h"
#include "game/entities/GameHooks.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "script/ScriptServer.h"

namespace zel::ai {

namespace {

// The definitions file comes from the data folders (a mod may replace it): it runs under
// the script binding's budget for data files, so an endless or greedy file fails.
bool RunDefinitionsFile(ScriptServer& scripts, const char* path)
{
    return scripts.RunDataFile(path);
}

constexpr u32 LOADING_PROGRESS_ITEM = 2;

// A multiple of the alignment, so records laid end to end from an aligned start all stay aligned.
constexpr size_t RECORD_SIZE = (sizeof(EntityDef) + alignof(EntityDef) - 1) / alignof(EntityDef) * alignof(EntityDef);

} // namespace

struct EntityDefs::PoolBlock {
    PoolBlock* next;
    alignas(EntityDef) unsigned char bytes[1];
};

namespace {
// Matches the offset of bytes in PoolBlock: the next pointer, padded where EntityDef needs a
// stricter alignment. NewRecord subtracts it to know how much of a block can hold records.
constexpr size_t POOL_HEADER = alignof(EntityDef) > sizeof(void*) ? alignof(EntityDef) : sizeof(void*);
}

EntityDefs* EntityDefs::s_instance = nullptr;

EntityDefs* EntityDefs::Create()
{
    MemoryTagScope tag("AI");
    if (!s_instance)
        s_instance = new (std::nothrow) EntityDefs();
    return s_instance;
}

void EntityDefs::Destroy(EntityDefs* defs)
{
    if (!defs)
        return;
    if (defs == s_instance)
        s_instance = nullptr;
    delete defs;
}

EntityDefs::~EntityDefs()
{
    Clear();
    if (s_instance == this)
        s_instance = nullptr;
}

u32 EntityDefs::GetPoolBlockCount() const
{
    u32 n = 0;
    for (PoolBlock* b = m_blocks; b; b = b->next)
        ++n;
    return n;
}

// Takes a freed record first, then the next place in the newest block, and allocates a block only
// when neither is there. Returns nullptr without memory. A free record stores the pointer to the
// next free one in its own first bytes.
EntityDef* EntityDefs::NewRecord()
{
    void* at = nullptr;
    if (m_freeRecords) {
        at = m_freeRecords;
        m_freeRecords = *reinterpret_cast<EntityDef**>(at);
    } else {
        if (!m_blocks || m_blockUsed + RECORD_SIZE > ENTITY_DEF_POOL_BLOCK - POOL_HEADER) {
            MemoryTagScope tag("AI/EntityDefs");
            auto* block = static_cast<PoolBlock*>(::operator new(ENTITY_DEF_POOL_BLOCK, std::nothrow));
            if (!block)
                return nullptr;
            block->next = m_blocks;
            m_blocks = block;
            m_blockUsed = 0;
        }
        at = m_blocks->bytes + m_blockUsed;
        m_blockUsed += static_cast<u32>(RECORD_SIZE);
    }
    return new (at) EntityDef();
}

void EntityDefs::FreeRecord(EntityDef* def)
{
    // The destructor must run before the link is written, because the link overwrites the record's
    // first bytes.
    def->~EntityDef();
    *reinterpret_cast<EntityDef**>(def) = m_freeRecords;
    m_freeRecords = def;
}

void EntityDefs::Clear()
{
    // The records hold script tables and texts, so each is destroyed properly before its block is
    // freed. The free list is dropped next, as it points into those blocks.
    for (EntityDef* def : m_defs)
        FreeRecord(def);
    m_defs.clear();
    m_table.Release();
    m_freeRecords = nullptr;
    while (m_blocks) {
        PoolBlock* next = m_blocks->next;
        ::operator delete(m_blocks);
        m_blocks = next;
    }
    m_blockUsed = 0;
}

bool EntityDefs::CompareNames(const EntityDef* a, const EntityDef* b)
{
    return StrCmp(a->name.CStr(), b->name.CStr()) < 0;
}

bool EntityDefs::Load(const char* path)
{
    ScriptServer* scripts = ScriptServer::Get();
    MemoryTagScope tag("AI/EntityDefs");
    if (!scripts || !scripts->GetState() || !RunDefinitionsFile(*scripts, path)) {
        ZEL_LOG_ERROR("Failed loading EntityDefs: %s", scripts ? scripts->GetLastError() : "no script server");
        return false;
    }
    return LoadDefsTable();
}

bool EntityDefs::LoadDefsTable()
{
    ScriptServer* scripts = ScriptServer::Get();
    MemoryTagScope tag("AI/EntityDefs");
    // The former table is let go first, so a failure below does not leave an old one held.
    m_table.Release();
    if (!scripts || !scripts->GetState()) {
        ZEL_LOG_ERROR("EntityDefs::Load: Failed to find entity defs table");
        return false;
    }
    ScriptDict globals;
    scripts->GetGlobals(globals);
    if (!globals.GetDict(ENTITY_DEFS_TABLE, m_table)) {
        ZEL_LOG_ERROR("EntityDefs::Load: Failed to find entity defs table");
        return false;
    }
    // A false result means some pair was refused; the valid ones are still sorted, numbered and
    // usable. New records join those already in m_defs, and all are renumbered so that index
    // equals the position.
    const bool ok = ReadTable();
    std::sort(m_defs.begin(), m_defs.end(), &CompareNames);
    for (size_t i = 0; i < m_defs.size(); ++i)
        m_defs[i]->index = static_cast<i32>(i);
    return ok;
}

bool EntityDefs::ReadTable()
{
    m_defs.reserve(m_defs.size() + static_cast<size_t>(m_table.GetPairCount()));
    const ClassDesc* entityClass = &BaseEntity::s_classDesc;
    bool ok = true;
    ScriptDictIter it(m_table);
    if (!it.First())
        return ok;
    do {
        // A continue in this do-while goes to it.Next(), so a refused pair is passed over and the
        // walk goes on. Pairs without a string key or a table value are skipped without making the
        // result false.
        const char* key = nullptr;
        ScriptDict value;
        if (!it.GetKeyString(key) || !key || !it.GetValueDict(value)) {
            GetGameHooks().ReportLoadingProgress(LOADING_PROGRESS_ITEM);
            continue;
        }
        // The key text lives on the script stack only while the walk stays on this pair.
        const FixedString<1024> name(key);
        // A repeated name is only reported: the break leaves this search, and the pair is still
        // read.
        for (const EntityDef* def : m_defs) {
            if (def->name.EqualsCStr(name.CStr())) {
                ZEL_LOG_ERROR("duplicate entity def names found: %s", name.CStr());
                break;
            }
        }
        const char* className = nullptr;
        if (!value.GetString("class", className) || !className) {
            ZEL_LOG_ERROR("could find 'class' field for entityDef '%s'", name.CStr());
            ok = false;
            continue;
        }
        const ClassDesc* desc = ClassRegistry::FindByName(className);
        if (!desc) {
            ZEL_LOG_ERROR("class '%s' for entityDef '%s' does not exist!", className, name.CStr());
            ok = false;
            continue;
        }
        if (!ClassRegistry::IsA(desc->typeIndex, entityClass)) {
            ZEL_LOG_ERROR("object of class '%s' for entityDef '%s' is not Entity", className, name.CStr());
            ok = false;
            continue;
        }
        if (name.Length() > ENTITY_DEF_NAME_MAX || StrLen(key) > ENTITY_DEF_NAME_MAX) {
            ZEL_LOG_ERROR("name of entityDef '%s' is too long! (Max 50 chars!)", name.CStr());
            ok = false;
            continue;
        }
        EntityDef* def = NewRecord();
        if (!def) {
            ZEL_LOG_ERROR("EntityDefs::Load: no memory for entityDef '%s'", name.CStr());
            ok = false;
            continue;
        }
        def->name.Assign(name.CStr());
        // Stays -1 until LoadDefsTable has sorted the list and the position is known.
        def->index = -1;
        def->table = value;
        m_defs.push_back(def);
        GetGameHooks().ReportLoadingProgress(LOADING_PROGRESS_ITEM);
    } while (it.Next());
    it.Finish();
    return ok;
}

const EntityDef* EntityDefs::FindDef(const char* name) const
{
    auto it = std::lower_bound(m_defs.begin(), m_defs.end(), name,
                               [](const EntityDef* d, const char* n) { return StrCmp(d->name.CStr(), n) < 0; });
    // The search yields the first name not less than the one wanted. With "Bar" and "Door" loaded,
    // "Car" lands on "Door"; as "Car" sorts before it, there is no match and the result is
    // nullptr.
    if (it == m_defs.end() || StrCmp(name, (*it)->name.CStr()) < 0)
        return nullptr;
    return *it;
}

const DefTexts& EntityDef::Texts(const char* const* keys, u32 count) const
{
    // Sets are matched by the address of the key array, not its contents, so callers should pass
    // the same lasting array each time. Each set has its own allocation, so a returned reference
    // survives the list growing.
    for (const std::unique_ptr<DefTexts>& set : m_textSets)
        if (set->GetKeys() == keys && set->GetCount() == count)
            return *set;
    m_textSets.push_back(std::make_unique<DefTexts>(table, keys, count));
    return *m_textSets.back();
}

bool DefMakes(const EntityDef* def, const ClassDesc* desc)
{
    const char* className = nullptr;
    // A class value that is not a string counts as no class, and a made class with a negative
    // typeIndex is refused before IsA is asked.
    if (!def || !desc || def->table.GetType("class") != ScriptValueType::String ||
        !def->table.GetString("class", className) || !className)
        return false;
    const ClassDesc* made = ClassRegistry::FindByName(className);
    return made && made->typeIndex >= 0 && ClassRegistry::IsA(made->typeIndex, desc);
}

} // namespace zel::ai
