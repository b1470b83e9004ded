// Entity property descriptions from "GameData/Properties.lua".
#include "game/entities/EntityProps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "game/entities/BaseEntity.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "script/ScriptServer.h"

namespace zel::ai {

namespace {

// A type's number is its position here, because FindEntityPropType returns the index of the
// matching name. The names must keep the order of the PROP_ constants, and a missing entry would
// leave a null pointer that the comparison reads through.
constexpr const char* ENTITY_PROP_TYPE_NAMES[PROP_TYPE_COUNT] = {
    "int",   "float",  "bool",  "string", "vec3",       "quat",    "color", "color_noalpha", "anchor", "class",
    "filter", "model", "effect", "sound", "soundscape", "texture", "enum",  "dir",           "skin",   "entityName",
};

// One pool per record kind: a chain of 8 KB blocks, each with a header {next block, next
// free byte}; records are carved in address order, freed ones go on a free list through
// their first word.
struct EntityPropBlock {
    EntityPropBlock* next;
    // Counted in bytes from the start of the block, header included, so it can be compared
    // directly with the block size.
    u32 cursor;
};

// Laid over a record after its destructor has run, so a free record costs no extra memory.
struct EntityPropFree {
    EntityPropFree* next;
};

// Hands out raw memory only. EntityPropNew and EntityPropDelete run the constructors and
// destructors around it.
class EntityPropPool {
public:
    // Record sizes are rounded up to the strictest alignment, so records carved one after another
    // stay aligned. With an alignment of 16, a 40 byte record takes (40 + 15) / 16 * 16 = 48
    // bytes.
    explicit EntityPropPool(u32 recordSize)
        : m_size((recordSize + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t))
    {
    }

    bool MakeFirstBlock() { return m_blocks || NewBlock(); }

    void* Alloc()
    {
        // The record freed last is reused first, before any fresh space is carved.
        if (m_free) {
            EntityPropFree* f = m_free;
            m_free = f->next;
            return f;
        }
        // A record never spans two blocks. With 16 bytes of header and 48 byte records, an 8192
        // byte block takes 170 records and ends at 8176; the next would end at 8224, so a new
        // block is opened and the tail stays unused.
        if (!m_blocks || m_blocks->cursor + m_size > ENTITY_PROP_POOL_BLOCK)
            if (!NewBlock())
                return nullptr;
        u8* record = reinterpret_cast<u8*>(m_blocks) + m_blocks->cursor;
        m_blocks->cursor += m_size;
        return record;
    }

    void Free(void* record)
    {
        if (!record)
            return;
        // The link overwrites the first bytes of the record, so its object must be destroyed
        // before this call.
        EntityPropFree* f = static_cast<EntityPropFree*>(record);
        f->next = m_free;
        m_free = f;
    }

    // Runs no destructors and invalidates the records handed out so far. Objects that own heap
    // memory, such as strings, must be deleted first.
    void FreeBlocks()
    {
        while (m_blocks) {
            EntityPropBlock* next = m_blocks->next;
            std::free(m_blocks);
            m_blocks = next;
        }
        // The free list points into the blocks just released, so it has to go with them.
        m_free = nullptr;
        m_count = 0;
    }

    u32 GetBlockCount() const { return m_count; }

private:
    // Offset of the first record: the header size rounded up to the alignment, for the same reason
    // as the record size.
    static constexpr u32 FIRST = (sizeof(EntityPropBlock) + alignof(std::max_align_t) - 1) /
                                 alignof(std::max_align_t) * alignof(std::max_align_t);

    bool NewBlock()
    {
        MemoryTagScope tag("AI/EntityProps");
        void* memory = std::aligned_alloc(alignof(std::max_align_t), ENTITY_PROP_POOL_BLOCK);
        if (!memory) {
            ZEL_LOG_ERROR("EntityProps: no memory for a pool block of %u bytes", ENTITY_PROP_POOL_BLOCK);
            return false;
        }
        EntityPropBlock* block = static_cast<EntityPropBlock*>(memory);
        // The new block becomes the head, and Alloc carves from the head only. Older blocks stay
        // in the chain so that FreeBlocks can reach them.
        block->next = m_blocks;
        block->cursor = FIRST;
        m_blocks = block;
        ++m_count;
        return true;
    }

    u32 m_size;
    EntityPropBlock* m_blocks = nullptr;
    EntityPropFree* m_free = nullptr;
    u32 m_count = 0;
};

// Alloc does not test the size again after opening a block, so a record has to fit into an empty
// one. The 64 spare bytes cover the header and the rounding of the record size.
static_assert(sizeof(EntityPropDesc) + 64 < ENTITY_PROP_POOL_BLOCK, "a block holds a description");

// The pools are shared by the whole file and outlive the EntityProps instance; Destroy gives their
// blocks back.
EntityPropPool s_entityPropDescPool(sizeof(EntityPropDesc));
EntityPropPool s_entityPropGroupPool(sizeof(EntityPropGroup));
EntityPropPool s_entityPropPool(sizeof(EntityProp));

// Builds a new object over whatever bytes an earlier record left. Returns null when the pool gets
// no memory, which the callers treat as a failed record.
template <typename T>
T* EntityPropNew(EntityPropPool& pool)
{
    void* memory = pool.Alloc();
    return memory ? new (memory) T() : nullptr;
}

// The destructor is called by hand because the pool knows only bytes; without it the heap memory
// of string and vector members would be lost. Null is accepted, so failure paths can pass on what
// they got.
template <typename T>
void EntityPropDelete(EntityPropPool& pool, T* record)
{
    if (!record)
        return;
    record->~T();
    pool.Free(record);
}

// Walks the own list and not the all list: after the fixup the latter also holds properties that
// belong to groups of a base, and these would be freed twice.
void EntityPropReleaseGroup(EntityPropGroup* group)
{
    if (!group)
        return;
    for (u32 i = 0; i < group->ownCount; ++i)
        EntityPropDelete(s_entityPropPool, group->own[i]);
    EntityPropDelete(s_entityPropGroupPool, group);
}

// Only own groups are released here, since groups in the all list may belong to a base
// description.
void EntityPropReleaseDesc(EntityPropDesc* desc)
{
    if (!desc)
        return;
    for (u32 i = 0; i < desc->ownCount; ++i)
        EntityPropReleaseGroup(desc->own[i]);
    EntityPropDelete(s_entityPropDescPool, desc);
}

// A key as text: strings as they are, numbers as Lua writes them; false for other keys.
bool EntityPropKeyText(const ScriptDictIter& it, std::string& out)
{
    const ScriptValueType type = it.GetKeyType();
    if (type == ScriptValueType::String) {
        const char* text = nullptr;
        if (!it.GetKeyString(text) || !text)
            return false;
        out = text;
        return true;
    }
    if (type == ScriptValueType::Float) {
        float number = 0.0f;
        if (!it.GetKeyFloat(number))
            return false;
        char text[48];
        // Whole numbers come out without a decimal point: key 1 gives "1", and 2.5 gives "2.5".
        std::snprintf(text, sizeof text, "%.14g", double(number));
        out = text;
        return true;
    }
    return false;
}

// Names live in fixed texts of 31 characters: a longer one fails its record.
bool EntityPropNameFits(const std::string& name, const char* what, const char* owner)
{
    if (name.size() <= ENTITY_PROP_NAME_MAX)
        return true;
    ZEL_LOG_ERROR("EntityProps: %s name '%.40s...' in '%s' is longer than %u characters", what, name.c_str(), owner,
                  ENTITY_PROP_NAME_MAX);
    return false;
}

// A missing key, a value of another type and a null text all give an empty string, so callers
// can't tell these cases apart. The text is copied and does not depend on the script value
// afterwards.
std::string EntityPropString(const ScriptDict& table, const char* key)
{
    const char* text = nullptr;
    if (table.GetType(key) == ScriptValueType::String && table.GetString(key, text) && text)
        return text;
    return std::string();
}

// The type is tested first, so a number or string under this key gives the fallback and is not
// converted.
bool EntityPropBool(const ScriptDict& table, const char* key, bool fallback)
{
    bool value = fallback;
    if (table.GetType(key) == ScriptValueType::Bool && table.GetBool(key, value))
        return value;
    return fallback;
}

float EntityPropFloat(const ScriptDict& table, const char* key, float fallback)
{
    float value = fallback;
    if (table.GetType(key) == ScriptValueType::Float && table.GetFloat(key, value))
        return value;
    return fallback;
}

// Fills a fresh record from its script table. False means that the type is unknown or the enum
// choices are unusable, and the caller then deletes the record. The group pointer stays valid
// because pool records do not move, and it keeps naming the declaring group when a derived class
// inherits the property.
bool EntityPropInit(EntityProp& prop, const std::string& name, EntityPropGroup& group, const ScriptDict& table)
{
    prop.name.Assign(name.c_str());
    prop.group = &group;
    prop.key.Assign(EntityPropString(table, "key").c_str());
    // Only an absent type means string. A type that is present but is not text reads as empty,
    // matches no name and fails the property.
    if (table.GetType("type") == ScriptValueType::Invalid || table.GetType("type") == ScriptValueType::Null) {
        prop.type = PROP_STRING;
    } else {
        const std::string type = EntityPropString(table, "type");
        prop.type = FindEntityPropType(type.c_str());
        if (prop.type == PROP_TYPE_COUNT) {
            ZEL_LOG_ERROR("EntityProp::Init: bad type '%s' for property '%s/%s'", type.empty() ? "<null>" : type.c_str(),
                          group.name.CStr(), name.c_str());
            return false;
        }
    }
    prop.readOnly = EntityPropBool(table, "ro", false);
    prop.slider = EntityPropBool(table, "is_slider", false);
    prop.min = EntityPropFloat(table, "min", 0.0f);
    prop.max = EntityPropFloat(table, "max", 1.0f);
    // Numbers report the Float type even when read as integers. Without one in the table the
    // property keeps the granularity its constructor gave it, not this local start value.
    int granularity = 100;
    if (table.GetType("granularity") == ScriptValueType::Float && table.GetInt("granularity", granularity))
        prop.granularity = granularity;
    prop.desc = EntityPropString(table, "desc");
    prop.child.Assign(EntityPropString(table, "child").c_str());
    // Only enums need choices; a choices table on a property of another type is ignored.
    if (prop.type != PROP_ENUM)
        return true;
    ScriptDict choices;
    if (table.GetType("choices") != ScriptValueType::Table || !table.GetDict("choices", choices)) {
        ZEL_LOG_ERROR("EntityProp::Init: property '%s/%s' is declared as enum, but no 'choices' table found",
                      group.name.CStr(), name.c_str());
        return false;
    }
    const int count = choices.GetLength();
    for (int i = 0; i < count; ++i) { // by position: 0 reads element 1
        const char* choice = nullptr;
        if (choices.GetTypeByIndex(i) != ScriptValueType::String || !choices.GetStringByIndex(i, choice) || !choice) {
            ZEL_LOG_ERROR("EntityProp::Init: enum property '%s/%s' has bad 'choices' table", group.name.CStr(),
                          name.c_str());
            prop.choices.clear();
            return false;
        }
        prop.choices.emplace_back(choice);
    }
    return true;
}

// Reads a group's properties; false when any failed (all are read first).
bool EntityPropReadGroup(EntityPropGroup& group, const ScriptDict& table, const char* owner)
{
    // Reading goes on after a failure so that one load logs the errors of the whole group. The
    // result still makes the caller drop the group.
    bool ok = true;
    ScriptDictIter it(table);
    if (!it.First())
        return true;
    do {
        std::string name;
        ScriptDict propTable;
        // Entries with an unsupported key or a value that is no table are skipped without failing
        // the group. A continue here still runs it.Next() in the loop condition, so the walk
        // advances.
        if (!EntityPropKeyText(it, name) || it.GetValueDict(propTable) == false)
            continue;
        if (!EntityPropNameFits(name, "property", owner)) {
            ok = false;
            continue;
        }
        // The own list has a fixed size, so the limit is tested before a record is taken. Later
        // entries could not fit either, hence the break.
        if (group.ownCount >= ENTITY_PROP_MAX_PROPS) {
            ZEL_LOG_ERROR("EntityProps: group '%s' of '%s' has more than %u properties", group.name.CStr(), owner,
                          ENTITY_PROP_MAX_PROPS);
            ok = false;
            break;
        }
        EntityProp* prop = EntityPropNew<EntityProp>(s_entityPropPool);
        if (!prop || !EntityPropInit(*prop, name, group, propTable)) {
            EntityPropDelete(s_entityPropPool, prop);
            ok = false;
            continue;
        }
        group.own[group.ownCount++] = prop;
    } while (it.Next());
    return ok;
}

// On failure the description may hold groups already read. They are counted in ownCount, so the
// caller's EntityPropReleaseDesc frees them too.
bool EntityPropDescInit(EntityPropDesc& desc, const std::string& name, const ScriptDict& table)
{
    desc.fixedUp = false;
    const ClassDesc* cls = ClassRegistry::FindByName(name.c_str());
    if (!cls) {
        ZEL_LOG_ERROR("EntityPropDesc::Init: could not find class '%s'", name.c_str());
        return false;
    }
    // The walk starts at the class itself, so BaseEntity passes as well as anything derived from
    // it.
    bool entity = false;
    for (const ClassDesc* c = cls; c && !entity; c = c->parent)
        entity = c == &BaseEntity::s_classDesc;
    if (!entity) {
        ZEL_LOG_ERROR("EntityPropDesc::Init: class '%s' is not entity", name.c_str());
        return false;
    }
    // The base is kept by name only and looked up in FixupPropDesc, so a class may come before its
    // base in the script table.
    const std::string inherit = EntityPropString(table, "inherit");
    if (!EntityPropNameFits(inherit, "inherit", name.c_str()))
        return false;
    desc.inherit.Assign(inherit.c_str());
    desc.name.Assign(name.c_str());
    desc.desc = EntityPropString(table, "desc");
    desc.inEditor = EntityPropBool(table, "in_editor", true);
    desc.editorIcon.AssignN(EntityPropString(table, "editor_icon").c_str(), ENTITY_PROP_ICON_MAX);
    // A class without a Properties table is valid; it can still take all its groups from its base.
    ScriptDict groups;
    if (table.GetType("Properties") != ScriptValueType::Table || !table.GetDict("Properties", groups))
        return true;
    bool ok = true;
    ScriptDictIter it(groups);
    if (!it.First())
        return true;
    do {
        std::string groupName;
        ScriptDict groupTable;
        if (!EntityPropKeyText(it, groupName) || !it.GetValueDict(groupTable))
            continue;
        if (!EntityPropNameFits(groupName, "group", name.c_str())) {
            ok = false;
            continue;
        }
        if (desc.ownCount >= ENTITY_PROP_MAX_GROUPS) {
            ZEL_LOG_ERROR("EntityProps: '%s' has more than %u property groups", name.c_str(), ENTITY_PROP_MAX_GROUPS);
            ok = false;
            break;
        }
        EntityPropGroup* group = EntityPropNew<EntityPropGroup>(s_entityPropGroupPool);
        if (!group) {
            ok = false;
            continue;
        }
        // The name is set before the properties are read, because their error messages print it.
        group->name.Assign(groupName.c_str());
        if (!EntityPropReadGroup(*group, groupTable, name.c_str())) {
            EntityPropReleaseGroup(group);
            ok = false;
            continue;
        }
        desc.own[desc.ownCount++] = group;
    } while (it.Next());
    return ok;
}

// Byte order with the letters A to Z taken as a to z.
int EntityPropCompareNoCase(const char* a, const char* b)
{
    // Stops at the first difference or at the common end. A shorter text sorts before a longer one
    // that starts with it: "Door" against "door2" gives 0 - 50 = -50.
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb || ca == 0)
            return int(ca) - int(cb);
    }
}

} // namespace

// Letter case is ignored, so "Vec3" finds index 4. PROP_TYPE_COUNT is the answer for null, empty
// and unknown text, and callers must test for it before using the result as a type.
i32 FindEntityPropType(const char* text)
{
    if (!text || !*text)
        return PROP_TYPE_COUNT;
    for (i32 i = 0; i < PROP_TYPE_COUNT; ++i)
        if (EntityPropCompareNoCase(text, ENTITY_PROP_TYPE_NAMES[i]) == 0)
            return i;
    return PROP_TYPE_COUNT;
}

EntityProp* EntityPropGroup::FindOwnProp(const char* name) const
{
    for (u32 i = 0; name && i < ownCount; ++i)
        if (StrCmp(own[i]->name.CStr(), name) == 0)
            return own[i];
    return nullptr;
}

// Searches the inherited and own groups together. That list is filled by FixupPropDesc, so nothing
// is found before the fixup.
EntityPropGroup* EntityPropDesc::FindGroup(const char* name) const
{
    for (u32 i = 0; name && i < allCount; ++i)
        if (StrCmp(all[i]->name.CStr(), name) == 0)
            return all[i];
    return nullptr;
}

// Looks only at groups the class declares itself, which are complete once the table is read. The
// fixup depends on this while the all list is still being built.
EntityPropGroup* EntityPropDesc::FindOwnGroup(const char* name) const
{
    for (u32 i = 0; name && i < ownCount; ++i)
        if (StrCmp(own[i]->name.CStr(), name) == 0)
            return own[i];
    return nullptr;
}

EntityProps* EntityProps::s_instance = nullptr;

EntityProps* EntityProps::Create()
{
    if (s_instance)
        return s_instance;
    {
        MemoryTagScope tag("AI");
        s_instance = new (std::nothrow) EntityProps();
    }
    if (!s_instance)
        return nullptr;
    // The results may be ignored: Alloc tries again when a pool has no block yet.
    s_entityPropDescPool.MakeFirstBlock();
    s_entityPropGroupPool.MakeFirstBlock();
    s_entityPropPool.MakeFirstBlock();
    return s_instance;
}

// The instance goes first, because its destructor returns records to the pools and Free writes
// into their blocks. Releasing the blocks earlier would make it touch freed memory.
void EntityProps::Destroy()
{
    delete s_instance;
    s_instance = nullptr;
    s_entityPropDescPool.FreeBlocks();
    s_entityPropGroupPool.FreeBlocks();
    s_entityPropPool.FreeBlocks();
}

u32 EntityProps::GetPoolBlockCount()
{
    return s_entityPropDescPool.GetBlockCount() + s_entityPropGroupPool.GetBlockCount() +
           s_entityPropPool.GetBlockCount();
}

EntityProps::~EntityProps()
{
    ReleaseDescs();
    m_table.Release();
}

// The order does not matter even though derived descriptions point into their bases, since
// releasing follows only the own lists.
void EntityProps::ReleaseDescs()
{
    for (EntityPropDesc* desc : m_descs)
        EntityPropReleaseDesc(desc);
    m_descs.clear();
}

// Runs the script file and then picks up the global table it is expected to define. If the file
// can't be run, descriptions from an earlier load stay as they were.
bool EntityProps::Load(const char* fileName)
{
    MemoryTagScope tag("AI/EntityProps");
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !fileName || !scripts->RunDataFile(fileName)) {
        ZEL_LOG_ERROR("EntityProps::Load: failed to load properties descriptions from '%s': %s",
                      fileName ? fileName : "", scripts ? scripts->GetLastError() : "no script server");
        return false;
    }
    ScriptDict table;
    if (scripts->Globals().GetType("EntityProps") != ScriptValueType::Table ||
        !scripts->Globals().GetDict("EntityProps", table)) {
        m_table.Release();
        ZEL_LOG_ERROR("EntityProps::Load: Failed to find entity property description table");
        return false;
    }
    return LoadTable(table);
}

// Works in three steps: read the records, sort them by name, then resolve inheritance. Reading
// continues past a bad record to log further errors, but a single one makes the load fail before
// the sort and the fixup.
bool EntityProps::LoadTable(const ScriptDict& table)
{
    MemoryTagScope tag("AI/EntityProps");
    ReleaseDescs();
    m_table.Release();
    m_table = table;
    // A negative count is raised to 0, as it would otherwise turn into a huge unsigned size.
    m_descs.reserve(std::max(0, table.GetPairCount()));
    bool ok = true;
    {
        ScriptDictIter it(table);
        if (it.First()) {
            do {
                std::string name;
                ScriptDict descTable;
                if (!EntityPropKeyText(it, name) || !it.GetValueDict(descTable))
                    continue;
                if (!EntityPropNameFits(name, "class", "EntityProps")) {
                    ok = false;
                    continue;
                }
                EntityPropDesc* desc = EntityPropNew<EntityPropDesc>(s_entityPropDescPool);
                if (!desc || !EntityPropDescInit(*desc, name, descTable)) {
                    EntityPropReleaseDesc(desc);
                    ok = false;
                    continue;
                }
                m_descs.push_back(desc);
            } while (it.Next());
        }
    }
    if (!ok)
        return false;
    // FindPropDesc searches by halves with this same comparison, and the fixup uses it to find
    // bases, so the sort must come first.
    std::sort(m_descs.begin(), m_descs.end(), [](const EntityPropDesc* a, const EntityPropDesc* b) {
        return EntityPropCompareNoCase(a->name.CStr(), b->name.CStr()) < 0;
    });
    for (EntityPropDesc* desc : m_descs)
        if (!FixupPropDesc(desc))
            return false;
    return true;
}

EntityPropDesc* EntityProps::FindPropDesc(const char* name) const
{
    if (!name)
        return nullptr;
    auto it = std::lower_bound(m_descs.begin(), m_descs.end(), name, [](const EntityPropDesc* d, const char* n) {
        return EntityPropCompareNoCase(d->name.CStr(), n) < 0;
    });
    // The search gives the first name that is not less than the wanted one, which may be a
    // different name or the end, so equality is checked separately.
    return it != m_descs.end() && EntityPropCompareNoCase((*it)->name.CStr(), name) == 0 ? *it : nullptr;
}

// Completes the base before the class, so that the base's all lists are final when they are
// copied. If C inherits B and B inherits A, a call for C finishes A, then B, then C; later calls
// for A and B return at once. Running a description twice would append its entries again, which
// fixedUp prevents.
bool EntityProps::FixupPropDesc(EntityPropDesc* desc)
{
    if (desc->fixedUp)
        return true;
    // Reached when the chain of bases leads back to a description still in progress: with A
    // inheriting B and B inheriting A, the second visit to A ends here instead of recursing
    // without end.
    if (desc->fixing) {
        ZEL_LOG_ERROR("EntityProps::FixupPropDesc: '%s' inherits from itself through its bases", desc->name.CStr());
        return false;
    }
    EntityPropDesc* base = nullptr;
    if (!desc->inherit.IsEmpty()) {
        base = FindPropDesc(desc->inherit.CStr());
        if (!base) {
            ZEL_LOG_ERROR("EntityProps::FixupPropDesc: failed to find base '%s' for '%s'", desc->inherit.CStr(),
                          desc->name.CStr());
            return false;
        }
        desc->fixing = true;
        const bool baseOk = FixupPropDesc(base);
        desc->fixing = false;
        if (!baseOk)
            return false;
    }
    // Groups taken over from the base come first, the class's own after them. A base with Common
    // and Render and a class with Render and Ai give Common, the class's Render, Ai.
    if (!FixupPropGroups(desc, base))
        return false;
    for (u32 i = 0; i < desc->ownCount; ++i) {
        if (desc->allCount >= ENTITY_PROP_MAX_GROUPS) {
            ZEL_LOG_ERROR("EntityProps::FixupPropDesc: '%s' has more than %u property groups with its base's",
                          desc->name.CStr(), ENTITY_PROP_MAX_GROUPS);
            return false;
        }
        desc->all[desc->allCount++] = desc->own[i];
    }
    desc->fixedUp = true;
    return true;
}

// Merges by name. A base group the class does not declare is taken over whole; for one it does
// declare, the missing properties are added to the class's own group. A base group with speed and
// health and an own group with speed and armor give health, the own speed, armor.
bool EntityProps::FixupPropGroups(EntityPropDesc* desc, EntityPropDesc* base)
{
    if (base) {
        for (u32 g = 0; g < base->allCount; ++g) {
            EntityPropGroup* inherited = base->all[g];
            EntityPropGroup* mine = desc->FindOwnGroup(inherited->name.CStr());
            if (!mine) {
                if (desc->allCount >= ENTITY_PROP_MAX_GROUPS) {
                    ZEL_LOG_ERROR("EntityProps::FixupPropDesc: '%s' has more than %u property groups with its base's",
                                  desc->name.CStr(), ENTITY_PROP_MAX_GROUPS);
                    return false;
                }
                // The group is shared, not copied: the base still owns it, so both descriptions
                // have to be released together.
                desc->all[desc->allCount++] = inherited;
                continue;
            }
            // The all list of the base group already includes what it inherited, so properties of
            // more distant bases arrive here too.
            for (u32 p = 0; p < inherited->allCount; ++p) {
                EntityProp* prop = inherited->all[p];
                EntityProp* own = mine->FindOwnProp(prop->name.CStr());
                if (own) {
                    // An override may change the details of a property but not its type. The
                    // base's version is left out, and the own one is added by the last loop.
                    if (own->type != prop->type) {
                        ZEL_LOG_ERROR("EntityProps::FixupPropGroups: property '%s/%s/%s' overwrites base property "
                                      "from '%s', but types do not match",
                                      desc->name.CStr(), mine->name.CStr(), prop->name.CStr(), base->name.CStr());
                        return false;
                    }
                    continue;
                }
                if (mine->allCount >= ENTITY_PROP_MAX_PROPS) {
                    ZEL_LOG_ERROR("EntityProps::FixupPropGroups: group '%s/%s' has more than %u properties with its "
                                  "base's",
                                  desc->name.CStr(), mine->name.CStr(), ENTITY_PROP_MAX_PROPS);
                    return false;
                }
                mine->all[mine->allCount++] = prop;
            }
        }
    }
    // Own properties are appended last, for classes with and without a base. Without this step a
    // class with no base would have empty groups in its all list.
    for (u32 g = 0; g < desc->ownCount; ++g) {
        EntityPropGroup* group = desc->own[g];
        for (u32 p = 0; p < group->ownCount; ++p) {
            if (group->allCount >= ENTITY_PROP_MAX_PROPS) {
                ZEL_LOG_ERROR("EntityProps::FixupPropGroups: group '%s/%s' has more than %u properties with its "
                              "base's",
                              desc->name.CStr(), group->name.CStr(), ENTITY_PROP_MAX_PROPS);
                return false;
            }
            group->all[group->allCount++] = group->own[p];
        }
    }
    return true;
}

} // namespace zel::ai
