#include <cstring>
#include <new>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityId.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel::ai {

EntitySlotLookup g_noEntities[ENTITY_MAX_OBJECTS];
EntityResolver g_entityResolver;

namespace {

// The container's dump after a table error, when a container exists.
void DumpContainer()
{
    if (EntityContainer* c = EntityContainer::Get())
        c->Dump();
}

FixedString<ENTITY_DESCRIPTION_SIZE> Describe(const BaseEntity* e)
{
    FixedString<ENTITY_DESCRIPTION_SIZE> text;
    if (e)
        e->GetDebugDescription(text);
    else
        text.Assign("(null)");
    return text;
}

} // namespace

void ForgetEntityDrawPlace(u32 slot)
{
    if (EntityContainer* c = EntityContainer::Get())
        c->GetMainTable().ForgetDrawPlace(slot);
}

EntityInnerContainer::EntityInnerContainer()
{
    Reset();
}

EntityInnerContainer::~EntityInnerContainer()
{
    delete[] m_nodes;
    delete[] m_lookup;
    delete[] m_free;
    delete[] m_drawKeys;
    delete[] m_drawObjects;
    delete[] m_drawPlaces;
    delete[] m_drawSlots;
    delete[] m_drawEntry;
}

void EntityInnerContainer::EnableDrawList()
{
    if (m_drawKeys)
        return;
    MemoryTagScope tag("AI/Entities");
    m_drawKeys = new i32[DRAW_LIST_CAPACITY];
    m_drawObjects = new BaseEntity*[DRAW_LIST_CAPACITY];
    m_drawPlaces = new EntityDrawPlace[DRAW_LIST_CAPACITY]();
    m_drawSlots = new u32[DRAW_LIST_CAPACITY];
    m_drawEntry = new u32[ENTITY_MAX_OBJECTS]();
    m_drawCount = m_drawGaps = 0;
    // The objects already listed, in order.
    for (i32 i = m_head; i >= 0; i = m_nodes[i].next) {
        m_drawEntry[i] = m_drawCount;
        m_drawSlots[m_drawCount] = u32(i);
        m_drawObjects[m_drawCount] = m_nodes[i].object;
        if (m_nodes[i].object)
            m_nodes[i].object->m_flags.DropDrawPlace();
        m_drawKeys[m_drawCount++] = ENTITY_DRAW_ALWAYS;
    }
}

void EntityInnerContainer::SetDrawKey(EntityId id, const BaseEntity* object, i32 key)
{
    if (!m_drawKeys || id.value < 0)
        return;
    const EntityNode& n = m_nodes[id.GetSlot()];
    if (n.valid && n.object == object) {
        m_drawKeys[m_drawEntry[n.index]] = key;
        ++m_drawVersion;
    }
}

void EntityInnerContainer::PackDrawList()
{
    if (!m_drawKeys || m_drawGaps == 0)
        return;
    u32 out = 0;
    u32 cursor = m_drawCursor;
    for (u32 in = 0; in < m_drawCount; ++in) {
        // A walk's next entry: the kept entries before it were visited, those after not.
        if (in == m_drawCursor)
            cursor = out;
        if (!m_drawObjects[in])
            continue;
        m_drawObjects[out] = m_drawObjects[in];
        m_drawKeys[out] = m_drawKeys[in];
        m_drawPlaces[out] = m_drawPlaces[in];
        m_drawSlots[out] = m_drawSlots[in];
        m_drawEntry[m_drawSlots[out]] = out;
        ++out;
    }
    if (m_drawCursor != DRAW_NO_CURSOR && m_drawCursor >= m_drawCount)
        cursor = out;
    m_drawCursor = cursor;
    m_drawCount = out;
    m_drawGaps = 0;
    ++m_drawVersion;
}

void EntityInnerContainer::Reset()
{
    Changing();
    MemoryTagScope tag("AI/Entities");
    if (!m_nodes)
        m_nodes = new EntityNode[ENTITY_MAX_OBJECTS];
    if (!m_free)
        m_free = new i32[ENTITY_MAX_OBJECTS];
    if (!m_lookup)
        m_lookup = new EntitySlotLookup[ENTITY_MAX_OBJECTS];
    m_count = 0;
    m_head = -1;
    m_tail = -1;
    m_freeCount = 0;
    m_dumped = false;
    m_drawCount = m_drawGaps = 0;
    ++m_drawVersion;
    ++m_drawVersion;
    for (i32 i = static_cast<i32>(ENTITY_MAX_OBJECTS) - 1; i >= 0; --i) {
        m_nodes[i] = EntityNode();
        m_nodes[i].index = i;
        m_lookup[i] = EntitySlotLookup();
        m_free[m_freeCount++] = i;
    }
}

void EntityInnerContainer::Append(i32 slot)
{
    EntityNode& n = m_nodes[slot];
    n.next = -1;
    if (m_count == 0) {
        n.prev = -1;
        m_head = m_tail = slot;
    } else {
        m_nodes[m_tail].next = slot;
        n.prev = m_tail;
        m_tail = slot;
    }
    ++m_count;
    if (m_drawKeys) {
        if (m_drawCount == DRAW_LIST_CAPACITY)
            PackDrawList();
        m_drawEntry[slot] = m_drawCount;
        m_drawSlots[m_drawCount] = u32(slot);
        m_drawObjects[m_drawCount] = n.object;
        // Its draw place is taken by the render pass once it has been called.
        m_drawPlaces[m_drawCount].kept = 0;
        if (n.object)
            n.object->m_flags.DropDrawPlace();
        m_drawKeys[m_drawCount++] = ENTITY_DRAW_ALWAYS;
    }
}

void EntityInnerContainer::Unlink(EntityNode& node)
{
    if (node.prev >= 0)
        m_nodes[node.prev].next = node.next;
    else
        m_head = node.next;
    if (node.next >= 0)
        m_nodes[node.next].prev = node.prev;
    else
        m_tail = node.prev;
    node.prev = node.next = -1;
    --m_count;
    if (m_drawKeys) {
        const u32 e = m_drawEntry[node.index];
        m_drawObjects[e] = nullptr;
        m_drawKeys[e] = ENTITY_DRAW_NONE;
        // However the object left, its copy is never drawn for another.
        m_drawPlaces[e].kept = 0;
        ++m_drawGaps;
    }
}

// A full table fails every later add as well: its listing is logged once per fill, not
// once per refused entity, which would be quadratic in the entities a level or save asks for.
void EntityInnerContainer::DumpOnce()
{
    if (m_dumped)
        return;
    m_dumped = true;
    DumpContainer();
}

EntityId EntityInnerContainer::Add(BaseEntity* object)
{
    if (m_freeCount == 0) {
        ZEL_LOG_ERROR("EntityInnerContainer::Add: Maximum objects count (%d) exceeded when attempting to add '%s'",
                      static_cast<int>(ENTITY_MAX_OBJECTS), Describe(object).CStr());
        DumpOnce();
        return ENTITY_ID_NONE;
    }
    Changing();
    const i32 s = m_free[--m_freeCount];
    EntityNode& n = m_nodes[s];
    n.object = object;
    n.valid = true;
    Publish(n);
    Append(s);
    return static_cast<i32>((n.generation << ENTITY_SLOT_BITS) + static_cast<u32>(s));
}

bool EntityInnerContainer::AddWithOwnId(EntityId id, BaseEntity* object)
{
    if (id.value < 0) {
        ZEL_LOG_ERROR("EntityInnerContainer::AddWithOwnId: Invalid own id %d", id.value);
        return false;
    }
    const i32 s = id.GetSlot();
    EntityNode& n = m_nodes[s];
    if (n.valid && n.generation == id.GetGeneration() && n.object)
        return false;
    Changing();
    if (n.valid) {
        if (n.object)
            ZEL_LOG_ERROR("EntityInnerContainer::AddWithOwnId: Adding object '%s' with own id but another object is "
                          "present in the node: '%s'",
                          Describe(object).CStr(), Describe(n.object).CStr());
        else
            ZEL_LOG_ERROR("EntityInnerContainer::AddWithOwnId: Adding object with own id %d but node is valid", id.value);
        DumpOnce();
        // The slot is in the used list already: take it out so that it is listed and
        // counted once when it is appended again below.
        Unlink(n);
    } else {
        // A slot is on the free stack once. Searched from the top: a save or level gives
        // its ids mostly in rising slot order, and after a reset the low slots lie on top,
        // so the slot is found at once and few entries above it move down.
        for (u32 i = m_freeCount; i-- > 0;) {
            if (m_free[i] == s) {
                std::memmove(m_free + i, m_free + i + 1, (m_freeCount - i - 1) * sizeof(m_free[0]));
                --m_freeCount;
                break;
            }
        }
    }
    n.generation = id.GetGeneration();
    n.object = object;
    n.valid = true;
    Publish(n);
    Append(s);
    return true;
}

void EntityInnerContainer::Free(EntityNode& node, bool destroy)
{
    if (!node.valid)
        return;
    Changing();
    if (node.generation < ENTITY_MAX_GENERATION)
        m_free[m_freeCount++] = node.index;
    Unlink(node);
    BaseEntity* object = node.object;
    node.generation += 1;
    node.object = nullptr;
    node.valid = false;
    Publish(node);
    if (destroy && object) {
        const ClassDesc* desc = object->GetClassDesc();
        if (desc && desc->destroy)
            desc->destroy(object);
        else
            delete object;
    }
}

void EntityInnerContainer::Remove(EntityId id)
{
    if (id.value == ENTITY_ID_NONE)
        return;
    EntityNode& n = m_nodes[id.GetSlot()];
    if (n.valid)
        Free(n, false);
}

} // namespace zel::ai
