// Entity handles. Nothing keeps a pointer to an entity beyond one call: the container
// owns every entity, and everything else keeps an EntityId, a 32-bit handle of a slot in
// a fixed table of 16384 slots and of the slot's generation at the time it was issued.
// Destroying an entity moves its slot's generation on, so old handles resolve to null:
//
//     EntityId target = shell->GetOwnerId();
//     if (BaseEntity* e = target.GetEntity()) ...   // null when the entity is gone
//
// Layout: bits 0..13 the slot, bits 14..31 the generation; -1 (and any negative value)
// is no entity. Scripts see handles as plain integers.
//
// EntityInnerContainer is one handle table. The container keeps three: all entities
// (whose handles are the entities' ids), the entities updated every frame, and network
// ids. Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel {
struct Matrix4;
class RenderEntity;
}

namespace zel::ai {

class BaseEntity;

constexpr u32 ENTITY_SLOT_BITS = 14;
constexpr i32 ENTITY_SLOT_MASK = 0x3fff;
constexpr u32 ENTITY_MAX_OBJECTS = 16384;
// A slot freed at this generation is retired until the next reset.
constexpr u32 ENTITY_MAX_GENERATION = 0x1ffff;
constexpr i32 ENTITY_ID_NONE = -1;

// A handle that converts to and from its integer, with the resolution against the
// container's main table.
struct EntityId {
    i32 value = ENTITY_ID_NONE;

    constexpr EntityId() = default;
    constexpr EntityId(i32 v) : value(v) {}
    constexpr operator i32() const { return value; }

    constexpr i32 GetSlot() const { return value & ENTITY_SLOT_MASK; }
    constexpr u32 GetGeneration() const { return static_cast<u32>(value >> ENTITY_SLOT_BITS); }

    // The entity, or null for none, negative, stale or freed handles. Counts one lookup
    // unless the handle is -1.
    inline BaseEntity* GetEntity() const;
    // True when the handle resolves to an entity.
    inline bool IsValid() const { return GetEntity() != nullptr; }
    inline bool Exists() const { return IsValid(); }
};

// One slot of a handle table.
struct EntityNode {
    i32 index = -1;           // the slot's own index; what goes back on the free stack
    i32 prev = -1;            // used list
    i32 next = -1;
    BaseEntity* object = nullptr;
    u32 generation = 0;       // +1 at every free
    bool valid = false;       // holds an object
};

// The part of a slot that resolution reads, kept apart so that a lookup touches 16
// bytes: the object and its live key, the generation under which it is live plus one (0
// while the slot holds nothing). Live generations never exceed ENTITY_MAX_GENERATION,
// while a negative handle shifted as an unsigned value gives 0x20000 or more, so one
// compare refuses free slots, stale and negative handles alike.
struct EntitySlotLookup {
    BaseEntity* object = nullptr;
    u32 liveKey = 0;
};

// The scene item that gates an entity's draw in the render pass's list (below): the
// entity is drawn only in frames whose visibility pass saw that item. ENTITY_DRAW_ALWAYS
// asks for the call every frame (the entity decides itself); -1, the key of a freed
// entry and of an entity without an item, is never seen while a scene exists.
constexpr i32 ENTITY_DRAW_ALWAYS = -0x7fffffff - 1;
constexpr i32 ENTITY_DRAW_NONE = -1;

// The render pass's packed copy of what BaseEntity::UpdateVisibility reads of a drawn
// entity and draws it with: the world position, the bone world matrices, the render
// entity, the view distance squared and the opacity. While kept is set the pass draws the
// entity from it without reading the entity. It is kept only for an entity that draws,
// and every change of those fields or of the flags the call tests clears it
// (BaseEntity::ForgetDrawPlace), so that the pass calls the entity again.
struct EntityDrawPlace {
    float position[3];
    u32 boneCount;
    const Matrix4* bones;
    RenderEntity* renderEntity;
    float maxDistance2;
    float opacity;
    u32 kept;
};

// Clears the kept mark of the draw place of the main table's slot (what an entity's flag
// word calls when the entity changes); nothing without a container.
void ForgetEntityDrawPlace(u32 slot);

class EntityInnerContainer {
public:
    EntityInnerContainer();
    ~EntityInnerContainer();
    EntityInnerContainer(const EntityInnerContainer&) = delete;
    EntityInnerContainer& operator=(const EntityInnerContainer&) = delete;

    // Empties the table; every slot back to generation 0, slot 0 on top of the free stack.
    void Reset();
    // The handle of the slot on top of the free stack; -1 (ERROR and the container's
    // dump) when the table is full.
    EntityId Add(BaseEntity* object);
    // Stores the object under a given handle (saved entities, network ids). False when
    // that very handle is live already, or for a negative handle (ERROR). A slot live
    // under another generation is taken over (ERROR and dump); the earlier object stays
    // alive but leaves this table.
    bool AddWithOwnId(EntityId id, BaseEntity* object);
    // Releases a used slot; with destroy the object is destroyed through its class.
    void Free(EntityNode& node, bool destroy);
    // Releases the slot of a handle the caller holds as current, without destroying; -1
    // and free slots do nothing. The generation is not compared.
    void Remove(EntityId id);

    // The object of a live handle, null otherwise. Counts nothing.
    BaseEntity* Resolve(EntityId id) const { return ResolveIn(m_lookup, id); }
    static BaseEntity* ResolveIn(const EntitySlotLookup* lookup, EntityId id)
    {
        const EntitySlotLookup& n = lookup[id.value & ENTITY_SLOT_MASK];
        return n.liveKey == (static_cast<u32>(id.value) >> ENTITY_SLOT_BITS) + 1 ? n.object : nullptr;
    }
    const EntitySlotLookup* GetLookup() const { return m_lookup; }

    i32 GetCount() const { return m_count; }
    i32 GetHead() const { return m_head; }
    i32 GetTail() const { return m_tail; }
    EntityNode& GetNode(i32 slot) { return m_nodes[slot]; }
    const EntityNode& GetNode(i32 slot) const { return m_nodes[slot]; }
    const EntityNode* GetNodes() const { return m_nodes; }
    u32 GetFreeCount() const { return m_freeCount; }
    i32 GetFreeAt(u32 i) const { return m_free[i]; } // 0 is the bottom of the stack

    // The draw list, kept by the main table only (EnableDrawList): the table's objects in
    // list order with each one's draw key, packed apart from the nodes so that the render
    // pass reads 4 bytes of every entity it does not draw. A freed object leaves a gap
    // (null object, key ENTITY_DRAW_NONE) until the list is packed; an object starts with
    // ENTITY_DRAW_ALWAYS. The arrays never move, and a walk that keeps its next entry in
    // DrawCursor (DRAW_NO_CURSOR outside walks) stays right when objects are added
    // (GetDrawCount grows) or freed meanwhile, even when that packs the list.
    void EnableDrawList();
    bool HasDrawList() const { return m_drawKeys != nullptr; }
    u32 GetDrawCount() const { return m_drawCount; }
    u32 GetDrawGaps() const { return m_drawGaps; }
    const i32* GetDrawKeys() const { return m_drawKeys; }
    BaseEntity* const* GetDrawObjects() const { return m_drawObjects; }
    // Each entry's draw place (an object joins the list with it not kept), and the slot of
    // each entry.
    EntityDrawPlace* GetDrawPlaces() { return m_drawPlaces; }
    const u32* GetDrawSlots() const { return m_drawSlots; }
    // Clears the kept mark of the slot's entry.
    void ForgetDrawPlace(u32 slot)
    {
        if (m_drawPlaces && slot < ENTITY_MAX_OBJECTS)
            m_drawPlaces[m_drawEntry[slot]].kept = 0;
    }
    // Sets the key of the object when it is live under the handle's slot.
    void SetDrawKey(EntityId id, const BaseEntity* object, i32 key);
    // Closes the gaps, keeping the order.
    void PackDrawList();
    static constexpr u32 DRAW_NO_CURSOR = ~0u;
    u32& DrawCursor() { return m_drawCursor; }
    // Moves on whenever a key changes or the list is packed or emptied.
    u32 GetDrawVersion() const { return m_drawVersion; }

    // Called before every change of the table (adds, frees, resets) while set; the
    // container's update pass uses it to copy what it has still to visit.
    using ChangeFn = void (*)(void* user);
    void SetChangeCallback(ChangeFn fn, void* user)
    {
        m_onChange = fn;
        m_onChangeUser = user;
    }

private:
    void Append(i32 slot);
    void Unlink(EntityNode& node);
    void DumpOnce();
    void Changing()
    {
        if (m_onChange)
            m_onChange(m_onChangeUser);
    }
    // Mirrors a node's object and state into the lookup array.
    void Publish(const EntityNode& node)
    {
        EntitySlotLookup& l = m_lookup[node.index];
        l.object = node.valid ? node.object : nullptr;
        l.liveKey = node.valid ? node.generation + 1 : 0;
    }

    EntityNode* m_nodes = nullptr; // ENTITY_MAX_OBJECTS
    // The draw list: DRAW_LIST_CAPACITY entries, gaps included; each slot's entry.
    static constexpr u32 DRAW_LIST_CAPACITY = 2 * ENTITY_MAX_OBJECTS;
    i32* m_drawKeys = nullptr;
    BaseEntity** m_drawObjects = nullptr;
    EntityDrawPlace* m_drawPlaces = nullptr;
    u32* m_drawSlots = nullptr;  // the slot of each entry
    u32* m_drawEntry = nullptr;  // the entry of each slot (ENTITY_MAX_OBJECTS)
    u32 m_drawCount = 0;
    u32 m_drawGaps = 0;
    u32 m_drawCursor = DRAW_NO_CURSOR;
    u32 m_drawVersion = 0;
    EntitySlotLookup* m_lookup = nullptr; // ENTITY_MAX_OBJECTS
    i32* m_free = nullptr;         // the free stack, top at m_freeCount - 1
    u32 m_freeCount = 0;
    bool m_dumped = false;         // the container was dumped after an error since the last Reset
    i32 m_count = 0;
    i32 m_head = -1;
    i32 m_tail = -1;
    ChangeFn m_onChange = nullptr;
    void* m_onChangeUser = nullptr;
};

// A table in which nothing lives: what handles resolve against while there is no container.
extern EntitySlotLookup g_noEntities[ENTITY_MAX_OBJECTS];

// What the inline resolution reads: the main table of the one container and its lookup
// counter. Set by the container while it lives.
struct EntityResolver {
    const EntitySlotLookup* mainTable = g_noEntities;
    i32 idLookups = 0;
};
extern EntityResolver g_entityResolver;

inline BaseEntity* EntityId::GetEntity() const
{
    if (value == ENTITY_ID_NONE)
        return nullptr;
    ++g_entityResolver.idLookups;
    return EntityInnerContainer::ResolveIn(g_entityResolver.mainTable, *this);
}

} // namespace zel::ai
