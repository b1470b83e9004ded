/*
 * Owns a level's entities and keeps them in three tables (all entities, those that update, those
 * with a network id) plus a map from name to id. Removal has two steps: QueueRemoval notes the
 * slot, and PurgeRemoved later destroys the entity and drops its name and other slots.
 * UpdateEntities runs the frame's pass over the update table, and m_purges tells it when the
 * pointers it still holds may be dead. The first container made also becomes the global instance
 * behind id resolution. CreateEntityContainer and DestroyEntityContainer bracket its life together
 * with the render entity and flare pools.
 */
#include "game/entities/EntityContainer.h"
#include "game/entities/Flare.h"
#include "game/entities/RenderEntityPool.h"
#include "engine/DebugOverlay.h"
#include "game/entities/EffectEntity.h"

#include <cstdlib>
#include <new>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"

namespace zel::ai {

namespace {

// At 0 UpdateEntities returns before anything else, so the game time, the update stamp and the
// mission's OnUpdate stand still too.
CVar ai_update("ai_update", CVAR_INT, "1", CVAR_NOSAVE, 0, 1);

constexpr const char* GLOBAL_NAME = "EntityContainer";

// The update pass reads four lines spread over each entity (the flags and parent, the
// think delay, the update stamp, the think callback); a plain walk waits for each.
constexpr u32 PREFETCH_DISTANCE = 12;

// The second argument 1 asks for a line about to be written, as UpdateEntity writes the stamp and
// the delay. A table node may hold no object, so null is accepted.
void PrefetchEntity(const BaseEntity* e)
{
    if (!e)
        return;
    const char* p = reinterpret_cast<const char*>(e);
    const char* stamp = reinterpret_cast<const char*>(&e->m_updateStamp);
    const char* think = reinterpret_cast<const char*>(&e->m_think);
    const char* delay = reinterpret_cast<const char*>(&e->m_thinkDelay);
    __builtin_prefetch(p, 1);
    __builtin_prefetch(delay, 1);
    __builtin_prefetch(stamp, 1);
    __builtin_prefetch(think);
}


zelUnk* CreateContainerObject()
{
    return EntityContainer::Create();
}

// Script methods; argument 0 is the container. Arguments are read before any work: a
// wrong one leaves the native by a long jump.
EntityContainer* Self(IScriptCall& call)
{
    return static_cast<EntityContainer*>(call.GetObject(0, &EntityContainer::s_classDesc));
}

// This and the natives below answer a null container with nullptr, 0 or no work. The int returned
// is the number of results pushed: 1 here, 0 for Dump.
int Script_FindEntity(IScriptCall& call)
{
    EntityContainer* c = Self(call);
    const int id = call.GetInt(1);
    call.PushObject(c ? c->GetEntity(id) : nullptr);
    return 1;
}

int Script_FindNetworkEntity(IScriptCall& call)
{
    EntityContainer* c = Self(call);
    const int id = call.GetInt(1);
    call.PushObject(c ? c->FindNetworkEntity(id) : nullptr);
    return 1;
}

int Script_FindEntityByName(IScriptCall& call)
{
    EntityContainer* c = Self(call);
    const char* name = call.GetString(1);
    call.PushObject(c ? c->FindEntityByName(name) : nullptr);
    return 1;
}

int Script_GetNumEntities(IScriptCall& call)
{
    EntityContainer* c = Self(call);
    call.PushInt(c ? c->GetEntityCount() : 0);
    return 1;
}

int Script_SpawnEntity(IScriptCall& call)
{
    EntityContainer* c = Self(call);
    const char* def = call.GetString(1);
    const char* name = call.GetString(2);
    call.PushObject(c ? c->SpawnEntity(def, name) : nullptr);
    return 1;
}

int Script_GenerateUniqueName(IScriptCall& call)
{
    EntityContainer* c = Self(call);
    const char* prefix = call.GetString(1);
    call.PushString(c ? c->GenerateUniqueName(prefix) : nullptr);
    return 1;
}

int Script_Dump(IScriptCall& call)
{
    if (EntityContainer* c = Self(call))
        c->Dump();
    return 0;
}

// Each record gives the script name, the native, the result type, the argument types and a help
// text; the record of nulls ends the list.
const ScriptMethodRecord CONTAINER_METHODS[] = {
    {"FindEntity", &Script_FindEntity, "BaseEntity*", "EntityId id", "find entity by id"},
    {"FindNetworkEntity", &Script_FindNetworkEntity, "BaseEntity*", "EntityId id", "find entity by network id"},
    {"FindEntityByName", &Script_FindEntityByName, "BaseEntity*", "string", "find entity by name"},
    {"GetNumEntities", &Script_GetNumEntities, "int", "", "return total number of entities"},
    {"SpawnEntity", &Script_SpawnEntity, "BaseEntity*", "string, string", "create new entity by EntityDef"},
    {"GenerateUniqueName", &Script_GenerateUniqueName, "string", "string",
     "generate unique entity name using partial one"},
    {"Dump", &Script_Dump, "void", "void", "dump entities info"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The number written after a prefix: optional sign and digits, 0 without digits;
// saturated, so that no name makes the next number overflow.
i64 NumberAfterPrefix(const char* text)
{
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    i64 v = 0;
    while (*text >= '0' && *text <= '9') {
        // Digits stop counting once v reaches 10^12, so the result stays below 10^13 and the
        // caller can add 1 without overflow. Further digits are still skipped.
        if (v < 1000000000000LL)
            v = v * 10 + (*text - '0');
        ++text;
    }
    return negative ? -v : v;
}

// Compares without regard to ASCII case. An empty prefix matches everything, even a null name,
// which is why GenerateUniqueName tests the name again before it reads past the prefix.
bool PrefixMatches(const char* name, const char* prefix, u32 length)
{
    if (length == 0)
        return true;
    if (!name)
        return false;
    for (u32 i = 0; i < length; ++i) {
        const char a = name[i];
        if (!a)
            return false;
        const char la = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        const char b = prefix[i];
        const char lb = (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b;
        if (la != lb)
            return false;
    }
    return true;
}

// The statistics page's count of the effect entities' particles.
bool CountEntityParticles(u32& count)
{
    count = CountEffectEntityParticles();
    return true;
}

// Used for an entity the container refused. The class's own destroy function comes first; plain
// delete is only for an object without a descriptor or without that function.
void DestroyObject(BaseEntity* e)
{
    const ClassDesc* desc = e->GetClassDesc();
    if (desc && desc->destroy)
        desc->destroy(e);
    else
        delete e;
}

} // namespace

ClassDesc EntityContainer::s_classDesc = {"EntityContainer", sizeof(EntityContainer), &CreateContainerObject,
                                          &zelUnk::Destroy, &zelUnk::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                          CONTAINER_METHODS};

EntityContainer* EntityContainer::s_instance = nullptr;
float EntityContainer::s_time = 0.0f;
float EntityContainer::s_frameTime = 0.0f;
// An entity whose m_updateStamp equals this value has already been visited in the current pass.
u32 EntityContainer::s_updateStamp = 1;

// Orders the map by text and not by pointer, so a name held in another buffer finds the same
// entry.
bool EntityContainer::NameLess::operator()(const char* a, const char* b) const
{
    return StrCmp(a, b) < 0;
}

EntityContainer* EntityContainer::Create()
{
    EntityContainer* c = new (std::nothrow) EntityContainer();
    return c;
}

EntityContainer::EntityContainer()
{
    SetClassDesc(&s_classDesc);
    s_time = 0.0f;
    s_frameTime = 0.0f;
    s_updateStamp = 1;
    {
        MemoryTagScope tag("AI/Entities");
        // Reserved at full size so that the copy made in the middle of a pass need not grow the
        // vector while up to ENTITY_MAX_OBJECTS entities are updating.
        m_snapshot.reserve(ENTITY_MAX_OBJECTS);
        m_pendingRemovals.reserve(64);
    }
    m_main.EnableDrawList();
    // Only the first container alive publishes its table for id lookups. The destructor withdraws
    // it under the same condition, so a second container does not disturb the first.
    if (!s_instance) {
        s_instance = this;
        g_entityResolver.mainTable = m_main.GetLookup();
        DebugOverlay::SetEntityParticleCounter(&CountEntityParticles);
    }
    EffectEntity::CreatePoolBlock();
    GetGameHooks().CreateClassPools();
}

EntityContainer::~EntityContainer()
{
    // Entities are destroyed first, while the class pools and the global id lookup they may use
    // still exist. Only then do the pools go and the resolver turn back to the empty table.
    Clear();
    EffectEntity::ReleasePool();
    GetGameHooks().FreeClassPools();
    if (s_instance == this) {
        s_instance = nullptr;
        g_entityResolver.mainTable = g_noEntities;
        DebugOverlay::SetEntityParticleCounter(nullptr);
    }
}

// Maps the entity's name to its id, so m_id must be set before the call. An unnamed entity
// succeeds without an entry, and entering the same entity again is allowed; a name held by another
// id is refused and logged.
bool EntityContainer::EnterName(BaseEntity* entity, const char* caller)
{
    if (entity->m_name.IsEmpty())
        return true;
    const char* name = entity->m_name.CStr();
    auto it = m_names.find(name);
    if (it != m_names.end() && it->second.value != entity->m_id.value) {
        ZEL_LOG_ERROR("%s: an entity named '%s' exists already (id %d)", caller, name, it->second.value);
        return false;
    }
    m_names.insert_or_assign(name, entity->m_id);
    return true;
}

// Gives the entity a new id. The name is tested before a slot is taken, so a refusal leaves
// nothing to undo. On ENTITY_ID_NONE the caller still owns the entity.
EntityId EntityContainer::AddEntity(BaseEntity* entity)
{
    if (!entity->m_name.IsEmpty() && m_names.count(entity->m_name.CStr())) {
        ZEL_LOG_ERROR("EntityContainer::AddEntity: an entity named '%s' exists already", entity->m_name.CStr());
        entity->m_id = ENTITY_ID_NONE;
        return ENTITY_ID_NONE;
    }
    entity->m_id = m_main.Add(entity);
    if (entity->m_id == ENTITY_ID_NONE)
        return ENTITY_ID_NONE;
    entity->RefreshDrawKey();
    if (entity->m_flags & ENTITY_UPDATING)
        entity->m_updateId = m_update.Add(entity);
    EnterName(entity, "EntityContainer::AddEntity");
    return entity->m_id;
}

// Enters an entity under the id already in m_id, and under its m_networkId if it has one. When the
// network slot is refused, the entity is already in the main table; CreateEntityForLoad checks for
// that and takes it out again.
bool EntityContainer::AddEntityWithOwnId(BaseEntity* entity)
{
    if (!entity->m_name.IsEmpty()) {
        auto it = m_names.find(entity->m_name.CStr());
        if (it != m_names.end() && it->second.value != entity->m_id.value) {
            ZEL_LOG_ERROR("EntityContainer::AddEntityWithOwnId: an entity named '%s' exists already",
                          entity->m_name.CStr());
            return false;
        }
    }
    if (!m_main.AddWithOwnId(entity->m_id, entity))
        return false;
    entity->RefreshDrawKey();
    if (entity->m_networkId != ENTITY_ID_NONE && !m_network.AddWithOwnId(entity->m_networkId, entity))
        return false;
    if ((entity->m_flags & ENTITY_UPDATING) && entity->m_updateId == ENTITY_ID_NONE)
        entity->m_updateId = m_update.Add(entity);
    EnterName(entity, "EntityContainer::AddEntityWithOwnId");
    return true;
}

// Every refusal comes before the first change, so a name that is too long or taken leaves the old
// one in force. An empty name skips the duplicate test and leaves the entity without a map entry.
void EntityContainer::SetEntityName(EntityId id, const char* name)
{
    MemoryTagScope tag("AI/Entities");
    BaseEntity* e = GetEntity(id);
    if (!e)
        return;
    if (StrCmp(e->GetName(), name) == 0)
        return;
    if (StrLen(name) > ENTITY_NAME_SIZE) {
        ZEL_LOG_ERROR("EntityContainer::SetEntityName: name '%s' is longer than %u characters", name, ENTITY_NAME_SIZE);
        return;
    }
    if (!StrIsEmpty(name)) {
        auto it = m_names.find(name);
        if (it != m_names.end() && it->second.value != e->m_id.value) {
            ZEL_LOG_ERROR("EntityContainer::SetEntityName: an entity named '%s' exists already; '%s' keeps its name",
                          name, e->m_name.CStr());
            return;
        }
    }
    // The old entry can only be found by the old text, so it goes before Assign replaces that
    // text. The id test spares an entry that belongs to another entity.
    if (!e->m_name.IsEmpty()) {
        auto it = m_names.find(e->m_name.CStr());
        if (it != m_names.end() && it->second.value == e->m_id.value)
            m_names.erase(it);
    }
    e->m_name.Assign(name);
    EnterName(e, "EntityContainer::SetEntityName");
    if (IsGameClass(e, GameClass::TagPoint))
        GetGameHooks().OnTagPointRenamed(e);
}

bool EntityContainer::EraseName(const char* name)
{
    return name && m_names.erase(name) > 0;
}

// Walks all entities and returns the prefix with a number one above the highest found after it, at
// least 1. With "door3", "Door7" and "Lamp9" present, "Door" gives "Door8"; "Door-12" would count
// as 12 and give "Door13". A bare "Door" counts as 0.
const char* EntityContainer::GenerateUniqueName(const char* prefix)
{
    const u32 length = StrLen(prefix);
    i64 n = 1;
    for (i32 i = m_main.GetHead(); i >= 0; i = m_main.GetNode(i).next) {
        const BaseEntity* e = m_main.GetNode(i).object;
        const char* name = e ? e->GetName() : nullptr;
        if (!PrefixMatches(name, prefix, length))
            continue;
        const i64 v = std::llabs(name ? NumberAfterPrefix(name + length) : 0);
        if (v >= n)
            n = v + 1;
    }
    return Format("%s%lld", prefix ? prefix : "", static_cast<long long>(n));
}

BaseEntity* EntityContainer::GetEntity(EntityId id)
{
    ++g_entityResolver.idLookups;
    return m_main.Resolve(id);
}

BaseEntity* EntityContainer::FindEntityByName(const char* name)
{
    // m_nameLookups counts calls of this method alone, while m_nameMapLookups also counts
    // FindIdByName. Empty names are counted as well, and UpdateEntities sets both back to 0.
    ++m_nameLookups;
    ++m_nameMapLookups;
    if (StrIsEmpty(name))
        return nullptr;
    auto it = m_names.find(name);
    return it == m_names.end() ? nullptr : it->second.GetEntity();
}

EntityId EntityContainer::FindIdByName(const char* name)
{
    ++m_nameMapLookups;
    if (StrIsEmpty(name))
        return ENTITY_ID_NONE;
    auto it = m_names.find(name);
    return it == m_names.end() ? EntityId() : it->second;
}

// Notes only the slot. The entity stays in the tables and its pointer stays good until
// PurgeRemoved, so an entity can be removed from within its own update.
void EntityContainer::QueueRemoval(EntityId id)
{
    MemoryTagScope tag("AI/Entities");
    m_pendingRemovals.push_back(static_cast<u32>(id.GetSlot()));
}

void EntityContainer::PurgeRemoved()
{
    MemoryTagScope tag("AI/Entities");
    // Destructors may queue more; they are purged in the same call.
    for (size_t k = 0; k < m_pendingRemovals.size(); ++k) {
        // The slot is copied out and the loop goes by index because a destructor that queues
        // another removal may make the vector reallocate.
        const u32 slot = m_pendingRemovals[k];
        if (slot >= ENTITY_MAX_OBJECTS)
            continue;
        EntityNode& node = m_main.GetNode(static_cast<i32>(slot));
        // A slot queued twice is found empty the second time and skipped.
        if (!node.valid)
            continue;
        BaseEntity* e = node.object;
        // Tells a running UpdateEntities pass that the entity pointers it has yet to visit may no
        // longer be valid.
        ++m_purges;
        if (e) {
            if (!e->m_name.IsEmpty()) {
                // The entry is erased only while it still leads to this entity, so a name since
                // entered for another id survives.
                auto it = m_names.find(e->m_name.CStr());
                if (it != m_names.end() && it->second.value == e->m_id.value)
                    m_names.erase(it);
            }
            // The entity's own update and network slots, while they still hold it.
            for (auto [table, id] : {std::pair{&m_update, e->m_updateId}, std::pair{&m_network, e->m_networkId}}) {
                if (id == ENTITY_ID_NONE)
                    continue;
                EntityNode& other = table->GetNode(id.GetSlot());
                if (other.valid && other.object == e)
                    table->Free(other, false);
            }
        }
        // Comes last because true destroys the object, and the steps above still read its name and
        // ids. The frees with false only empty a slot.
        m_main.Free(node, true);
    }
    m_pendingRemovals.clear();
}

// Updates an entity at most once per pass, its updating parent first, so that the child works from
// the parent's new state. The parent is pulled forward only when the child's think is due; when
// the table walk reaches that parent later, the stamp turns it away.
void EntityContainer::UpdateEntity(BaseEntity* e, float dt)
{
    if (e->m_updateStamp == s_updateStamp || !(e->m_flags & ENTITY_UPDATING))
        return;
    // Stamped before the parent is visited, so a loop of parents ends here instead of recursing
    // without end.
    e->m_updateStamp = s_updateStamp;
    if (e->m_thinkDelay < ENTITY_THINK_DUE) {
        if (e->m_parent != ENTITY_ID_NONE) {
            BaseEntity* parent = e->m_parent.GetEntity();
            if (parent && (parent->m_flags & ENTITY_UPDATING))
                UpdateEntity(parent, dt);
        }
        e->Update();
    }
    // The delay falls by dt on every visit, whether or not Update ran. An entity that is not due
    // thus comes closer to its next think.
    e->m_thinkDelay -= dt;
}

void EntityContainer::OnUpdateTableChanging(void* user)
{
    auto* self = static_cast<EntityContainer*>(user);
    if (self->m_snapshotTaken)
        return;
    self->m_snapshotTaken = true;
    // m_passNext is already past the entity being updated, so only the unvisited rest is copied.
    // With A, B, C, D in the list and B's update adding E, the snapshot receives C and D, and E
    // waits for the next pass.
    for (i32 i = self->m_passNext; i >= 0; i = self->m_update.GetNode(i).next)
        self->m_snapshot.push_back(self->m_update.GetNode(i).object);
    // Ends the direct walk, whose links can no longer be relied on after the change.
    self->m_passNext = -1;
}

// Advances the game clock, updates each due entity, then runs the game hooks and the mission's
// OnUpdate. The hooks run even when a purge cut the entity pass short.
void EntityContainer::UpdateEntities(float dt)
{
    if (!ai_update.GetBool())
        return;
    m_nameLookups = 0;
    m_nameMapLookups = 0;
    g_entityResolver.idLookups = 0;
    s_frameTime = dt;
    s_time += dt;
    // The pass visits the update table as it stood at its start. It walks the table's
    // list directly; the first change of the table during the pass (an entity joins,
    // leaves or is removed) first copies what is still to be visited into the snapshot,
    // and the pass goes on over that copy. An update that purges or clears the container
    // would leave destroyed entities to visit: the pass ends there.
    const u32 purges = m_purges;
    m_snapshot.clear();
    m_snapshotTaken = false;
    m_passNext = m_update.GetHead();
    m_update.SetChangeCallback(&EntityContainer::OnUpdateTableChanging, this);
    // A cursor a few entities ahead prefetches the lines of each entity the pass reads.
    i32 ahead = m_passNext;
    // Moves the cursor 12 nodes ahead: with 20 entities it starts on the 13th, so the first 12 are
    // visited without a prefetch. With 12 or fewer it runs off the end and nothing is prefetched.
    for (u32 k = 0; k < PREFETCH_DISTANCE && ahead >= 0; ++k)
        ahead = m_update.GetNode(ahead).next;
    // Once the snapshot is taken neither m_passNext nor ahead is followed again, since both refer
    // to the list as it was before the change.
    while (m_passNext >= 0 && !m_snapshotTaken) {
        if (ahead >= 0) {
            const EntityNode& far = m_update.GetNode(ahead);
            PrefetchEntity(far.object);
            ahead = far.next;
        }
        const EntityNode& node = m_update.GetNode(m_passNext);
        BaseEntity* e = node.object;
        // Advanced before the update, which may unlink this node and which makes
        // OnUpdateTableChanging read m_passNext.
        m_passNext = node.next;
        if (e)
            UpdateEntity(e, dt);
        if (m_purges != purges)
            break;
    }
    // From here the table may change freely: the pass reads only the snapshot, and without the
    // callback nothing is appended to it during the walk.
    m_update.SetChangeCallback(nullptr, nullptr);
    for (size_t k = 0; k < m_snapshot.size() && m_purges == purges; ++k) {
        if (k + PREFETCH_DISTANCE < m_snapshot.size())
            PrefetchEntity(m_snapshot[k + PREFETCH_DISTANCE]);
        // An entity that left the update table since the copy is still listed here; UpdateEntity
        // passes over it once ENTITY_UPDATING is cleared.
        if (BaseEntity* e = m_snapshot[k])
            UpdateEntity(e, dt);
    }
    m_snapshot.clear();
    IGameHooks& hooks = GetGameHooks();
    hooks.UpdateAutoFade(dt);
    hooks.UpdateLevelLists(dt);
    const MissionArg arg = MissionArg::Float(dt);
    hooks.CallMission("OnUpdate", &arg, 1, nullptr);
    // Raised last, so entities visited in this pass stay marked until the hooks and the mission
    // are done, and all are open again for the next pass.
    ++s_updateStamp;
}

// Empties the container in stages: ask each entity to remove itself, purge what that queued,
// destroy what is left, then reset the tables and names. The flag test keeps Remove from being
// called on an entity already removed.
void EntityContainer::Clear()
{
    for (i32 i = m_main.GetHead(); i >= 0; i = m_main.GetNode(i).next) {
        ++g_entityResolver.idLookups;
        BaseEntity* e = m_main.GetNode(i).object;
        if (e && !(e->m_flags & ENTITY_REMOVED))
            e->Remove();
    }
    PurgeRemoved();
    // An entity whose Remove did not queue it is still the container's: destroy it too.
    while (m_main.GetHead() >= 0) {
        // Counted like a purge, so that a pass during which the container is cleared stops before
        // it touches a destroyed entity.
        ++m_purges;
        m_main.Free(m_main.GetNode(m_main.GetHead()), true);
    }
    m_main.Reset();
    m_update.Reset();
    m_network.Reset();
    m_names.clear();
    IGameHooks& hooks = GetGameHooks();
    hooks.ClearLevelLists();
    hooks.ClearAutoFade();
    m_levelLoaded = false;
    // Sent last, so receivers find the tables, the names and the level lists already empty.
    if (Kernel* kernel = Kernel::Instance()) {
        KernelMessage msg;
        msg.id = MSG_ENTITY_CONTAINER_CLEARED;
        kernel->SendMessage(msg);
    }
}

// With ENTITY_ID_NONE the network table picks the id; otherwise the entity must get exactly the id
// given. If that is refused, m_networkId keeps its former value.
EntityId EntityContainer::AddToNetwork(EntityId id, BaseEntity* entity)
{
    MemoryTagScope tag("AI/Entities");
    if (id == ENTITY_ID_NONE) {
        entity->m_networkId = m_network.Add(entity);
        return entity->m_networkId;
    }
    if (!m_network.AddWithOwnId(id, entity))
        return ENTITY_ID_NONE;
    entity->m_networkId = id;
    return id;
}

// Makes room for a network id whose slot is held by an entity with a different id. An occupant
// with this very id is left alone, and a negative id is ignored.
void EntityContainer::ReleaseStaleNetworkSlot(EntityId id)
{
    if (id.value < 0)
        return;
    EntityNode& node = m_network.GetNode(id.GetSlot());
    BaseEntity* old = node.valid ? node.object : nullptr;
    if (!old || old->m_networkId.value == id.value)
        return;
    if (!old->HasFlags(ENTITY_REMOVED))
        old->Remove();
    // Frees the slot without destroying the entity, which goes with the next purge. Clearing its
    // m_networkId then keeps PurgeRemoved from looking at a slot that may have a new holder.
    m_network.Free(node, false);
    old->m_networkId = ENTITY_ID_NONE;
}

// Creates, enters and precaches one entity. With h as ENTITY_ID_NONE it gets a new id, otherwise
// it takes h. The definition, the name and the class are checked first, and any refusal logs an
// error and returns ENTITY_ID_NONE.
EntityId EntityContainer::CreateEntityForLoad(const EntityDef* def, const char* defName, const char* name, EntityId h,
                                              bool spawn)
{
    const char* className = nullptr;
    if (!def || !def->table.GetString("class", className) || !className) {
        ZEL_LOG_ERROR("SpawnEntity: could find 'class' field for entityDef '%s'", defName);
        return ENTITY_ID_NONE;
    }
    // The text lives in the definition table; keep a copy for the messages below.
    const FixedString<127> cls(className);
    if (StrLen(name) > ENTITY_NAME_SIZE) {
        ZEL_LOG_ERROR("SpawnEntity: name '%s' for entityDef '%s' is longer than %u characters", name, defName,
                      ENTITY_NAME_SIZE);
        return ENTITY_ID_NONE;
    }
    if (!StrIsEmpty(name) && m_names.count(name)) {
        ZEL_LOG_ERROR("SpawnEntity: an entity named '%s' exists already; entityDef '%s' is not spawned", name, defName);
        return ENTITY_ID_NONE;
    }
    const ClassDesc* desc = ClassRegistry::FindByName(cls.CStr());
    zelUnk* object = desc && desc->create ? desc->create() : nullptr;
    if (!object) {
        ZEL_LOG_ERROR("SpawnEntity: could create entity of class '%s' for entityDef '%s'", cls.CStr(), defName);
        return ENTITY_ID_NONE;
    }
    // The class name comes from data and may name any registered class, so the type is checked
    // before the cast to BaseEntity.
    if (!object->IsA(&BaseEntity::s_classDesc)) {
        ZEL_LOG_ERROR("SpawnEntity: object of class '%s' for entityDef '%s' is not Entity", cls.CStr(), defName);
        delete object;
        return ENTITY_ID_NONE;
    }
    BaseEntity* e = static_cast<BaseEntity*>(object);
    // Definition and name are set before the entity is added, because the Add methods read m_name
    // to enter it in the map.
    e->m_def = def;
    if (!StrIsEmpty(name))
        e->m_name.Assign(name);
    if (h == ENTITY_ID_NONE) {
        h = AddEntity(e);
        if (h == ENTITY_ID_NONE) {
            // The container refused it: nobody else would own it.
            DestroyObject(e);
            return ENTITY_ID_NONE;
        }
    } else {
        e->m_id = h;
        if (!AddEntityWithOwnId(e)) {
            FixedString<ENTITY_DESCRIPTION_SIZE> text;
            e->GetDebugDescription(text);
            ZEL_LOG_ERROR("EntityContainer::CreateEntityForLoad: Could not add object with own id: '%s'", text.CStr());
            // The entity may have got into the main table before a later step failed. It must
            // leave that table before it is destroyed, or the id would lead to freed memory.
            if (m_main.Resolve(h) == e)
                m_main.Remove(h);
            DestroyObject(e);
            return ENTITY_ID_NONE;
        }
    }
    e->Precache();
    if (spawn)
        e->Spawn(def->table);
    return h;
}

BaseEntity* EntityContainer::SpawnEntity(const char* defName, const char* name)
{
    MemoryTagScope tag("AI/Entities/SpawnEntity");
    // While a save is being restored this returns nullptr; CreateEntityFromSave has no such test
    // and still works then.
    if (m_restoringSave)
        return nullptr;
    const EntityDefs* defs = EntityDefs::Get();
    const EntityDef* def = defs ? defs->FindDef(defName) : nullptr;
    if (!def)
        return nullptr;
    const EntityId h = CreateEntityForLoad(def, defName, name, ENTITY_ID_NONE, true);
    // The entity is looked up again by id, since its Spawn has run by now and may have changed
    // what the id leads to.
    return h == ENTITY_ID_NONE ? nullptr : h.GetEntity();
}

// Recreates an entity under its saved id and skips Spawn, so the definition's spawn step does not
// run for it.
BaseEntity* EntityContainer::CreateEntityFromSave(const char* defName, const char* name, EntityId savedId)
{
    MemoryTagScope tag("AI/Entities/CreateEntity");
    const EntityDefs* defs = EntityDefs::Get();
    const EntityDef* def = defs ? defs->FindDef(defName) : nullptr;
    if (!def)
        return nullptr;
    const EntityId h = CreateEntityForLoad(def, defName, name, savedId, false);
    return h == ENTITY_ID_NONE ? nullptr : h.GetEntity();
}

bool EntityContainer::CreateAllPhysics()
{
    for (i32 i = m_main.GetHead(); i >= 0; i = m_main.GetNode(i).next)
        if (BaseEntity* e = m_main.GetNode(i).object)
            e->CreatePhysics();
    return true;
}

void EntityContainer::UpdateAllRenderBounds()
{
    for (i32 i = m_main.GetHead(); i >= 0; i = m_main.GetNode(i).next)
        if (BaseEntity* e = m_main.GetNode(i).object)
            e->UpdateSceneItem();
}

void EntityContainer::DumpTable(EntityInnerContainer& table)
{
    FixedString<ENTITY_DESCRIPTION_SIZE> text;
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        if (const BaseEntity* e = table.GetNode(i).object) {
            e->GetDebugDescription(text);
            ZEL_LOG_INFO("%s", text.CStr());
        }
    }
}

void EntityContainer::Dump()
{
    ZEL_LOG_INFO("**************** Dumping all objects *************************************");
    ZEL_LOG_INFO("Total objects count: %d", m_main.GetCount());
    DumpTable(m_main);
    ZEL_LOG_INFO("**************** End dumping all objects *********************************");
    ZEL_LOG_INFO("**************** Dumping updating objects ********************************");
    ZEL_LOG_INFO("Updating objects count: %d", m_update.GetCount());
    DumpTable(m_update);
    ZEL_LOG_INFO("**************** End dumping updating objects ****************************");
    ZEL_LOG_INFO("**************** Dumping network objects ********************************");
    DumpTable(m_network);
    ZEL_LOG_INFO("**************** End dumping network objects ****************************");
}

EntityContainer* CreateEntityContainer()
{
    MemoryTagScope tag("AI");
    // The classes are registered first, since creating entities finds them by name. An existing
    // container is reused, and a taken global name costs only a warning.
    RegisterGameClasses();
    EntityContainer* c = EntityContainer::Get();
    if (!c)
        c = EntityContainer::Create();
    if (c && !GlobalObjectRegistry::Register(GLOBAL_NAME, static_cast<zelUnk*>(c)))
        ZEL_LOG_WARNING("CreateEntityContainer: the global object %s is taken", GLOBAL_NAME);
    RenderEntityPool::Init();
    FlareBasePool::Init();
    return c;
}

void DestroyEntityContainer()
{
    MemoryTagScope tag("AI");
    EntityContainer* c = EntityContainer::Get();
    // The registry entry and the script references go before the container does, so neither can
    // lead to a destroyed object. An entry of the same name that holds another object is left in
    // place.
    if (GlobalObjectRegistry::Entry* entry = GlobalObjectRegistry::Find(GLOBAL_NAME))
        if (entry->object == static_cast<zelUnk*>(c))
            GlobalObjectRegistry::Erase(entry);
    ScriptServer* scripts = ScriptServer::Get();
    if (scripts && scripts->GetState()) {
        ScriptDict globals;
        scripts->GetGlobals(globals);
        ScriptDict ai;
        if (globals.GetDict("ai", ai))
            ai.SetNil("Container");
        globals.SetNil("Entities");
    }
    if (c)
        zelUnk::Destroy(c);
    // The entities are gone; so is every draw that could read their render entities.
    RenderEntityPool::ReleaseAll();
    RenderEntityPool::FreeAll();
    FlareBasePool::FreeBlocks();
}

} // namespace zel::ai
