// EntityContainer: the one owner of every game entity. It keeps three handle tables (all
// entities, those updated every frame, network ids), a map from names to handles and the
// list of removed entities waiting to be destroyed. Each frame the game logic runs
//
//     container->PurgeRemoved();            // destroy what was removed last frame
//     container->UpdateEntities(dt);        // every updating entity once, parent first
//
// Removal is deferred: Remove marks an entity and queues it, so its handle resolves
// until the next purge. Entities are created by definition name (SpawnEntity) through
// the class registry. The script class "EntityContainer" offers lookups and spawning.
// Main thread only; entity code may call back into the container during any of this.
#pragma once

#include <map>
#include <vector>

#include "game/entities/EntityId.h"
#include "kernel/ClassRegistry.h"

namespace zel {
class XmlFileNode;
}

namespace zel::ai {

class BaseEntity;
struct EntityDef;

// Sent to the subscribers of this id when the container has been emptied.
constexpr i32 MSG_ENTITY_CONTAINER_CLEARED = 50004;

class EntityContainer : public zelUnk {
public:
    static ClassDesc s_classDesc;
    static EntityContainer* Create();
    static EntityContainer* Get() { return s_instance; }

    // The game clock of the update passes.
    static float s_time;        // sum of the passes' frame times
    static float s_frameTime;   // the last pass's frame time
    static u32 s_updateStamp;   // +1 at the end of every pass

    EntityContainer();
    ~EntityContainer() override;

    // Adding and naming. AddEntity stores the new handle as the entity's own (joining the
    // update table when it updates, the name map when named) and returns it; -1 when the
    // table is full or the entity's name is taken by another entity (ERROR).
    EntityId AddEntity(BaseEntity* entity);
    // Under the entity's own (and network) handle, set by the caller; false when a table
    // refuses the handle or the name is taken.
    bool AddEntityWithOwnId(BaseEntity* entity);
    // Renames a live entity. A name taken by another entity is refused with an ERROR and
    // the entity keeps its old name.
    void SetEntityName(EntityId id, const char* name);
    bool EraseName(const char* name);
    // "prefix<n>" with n above every number that follows the prefix in an entity's name
    // (letter case ignored); a rotating format buffer.
    const char* GenerateUniqueName(const char* prefix);

    // Lookups.
    BaseEntity* GetEntity(EntityId id);
    BaseEntity* FindEntityByName(const char* name);
    EntityId FindIdByName(const char* name);
    BaseEntity* FindNetworkEntity(EntityId id) const { return m_network.Resolve(id); }
    i32 GetEntityCount() const { return m_main.GetCount(); }

    // Update and removal.
    void QueueRemoval(EntityId id);
    // Destroys the queued entities in the order queued.
    void PurgeRemoved();
    // The per-frame pass; nothing while ai_update is 0.
    void UpdateEntities(float dt);
    // Steps of the pass for one entity (used for parents).
    void UpdateEntity(BaseEntity* entity, float dt);
    // Removes and destroys every entity; fresh tables after.
    void Clear();

    // Network ids: -1 asks for a new one; an id already live gives -1.
    EntityId AddToNetwork(EntityId id, BaseEntity* entity);
    // A client told of a network id whose slot holds an entity under another id: the
    // server numbers a slot anew only once it has removed the slot's entity, so that
    // entity is gone (its removal message not yet read, or read and not yet purged). It
    // is removed and its slot freed at once; nothing happens when the slot is free or
    // holds this very id.
    void ReleaseStaleNetworkSlot(EntityId id);

    // Creation by definition. SpawnEntity creates, names, adds, precaches and spawns; null
    // on any failure (an unknown definition silently).
    BaseEntity* SpawnEntity(const char* defName, const char* name);
    // The creation core; h -1 for a new handle, else the entity gets exactly h.
    EntityId CreateEntityForLoad(const EntityDef* def, const char* defName, const char* name, EntityId h, bool spawn);
    // Under a saved handle, without Spawn (the save reader restores it).
    BaseEntity* CreateEntityFromSave(const char* defName, const char* name, EntityId savedId);
    // While a save is restored every entity comes from the save: SpawnEntity makes none
    // (null), so what an entity's Spawn or body creation would add besides stays out and
    // its links are the saved ones.
    void SetRestoringSave(bool restoring) { m_restoringSave = restoring; }
    bool IsRestoringSave() const { return m_restoringSave; }
    static bool RestoringSave() { return s_instance && s_instance->m_restoringSave; }

    // A level's entities: every "Entity" child of an "EntityContainer" element is created
    // from its definition, spawned and loaded from the element. The first entity that
    // fails ends the load with false (those created stay). The local-only form skips
    // entities whose "netSync" reads true: the server sends those.
    bool LoadFromXmlNode(const XmlFileNode& element);
    bool LoadFromXmlNodeLocalOnly(const XmlFileNode& element);
    // One "Entity" element; its handle or -1.
    EntityId ReadEntity(const XmlFileNode& element);

    // Whole-container passes.
    bool CreateAllPhysics();
    // Hands every entity's world box to the scene as its scene item's bounds.
    void UpdateAllRenderBounds();
    // The render pass: UpdateVisibility of every entity of the main table that is not
    // flagged not renderable.
    void UpdateVisibilities();
    // The developer overlay of the mode (ai_drawDebugInfo): debug drawing of the chosen
    // entities, the container's counters and name labels of the near ones.
    void DrawDebugOverlay(int mode);
    // A name label's opacity at squared distance d2: 1 up to 0.75 of the name distance,
    // then falling to 0 at the name distance.
    static float GetLabelAlpha(float d2, float nameDistance);
    void Dump();

    bool IsLevelLoaded() const { return m_levelLoaded; }
    void SetLevelLoaded(bool loaded) { m_levelLoaded = loaded; }

    EntityInnerContainer& GetMainTable() { return m_main; }
    EntityInnerContainer& GetUpdateTable() { return m_update; }
    EntityInnerContainer& GetNetworkTable() { return m_network; }
    i32 GetNameLookups() const { return m_nameLookups; }
    i32 GetIdLookups() const { return g_entityResolver.idLookups; }
    i32 GetNameMapLookups() const { return m_nameMapLookups; }
    size_t GetNameMapSize() const { return m_names.size(); }
    size_t GetPendingRemovalCount() const { return m_pendingRemovals.size(); }

private:
    struct NameLess {
        bool operator()(const char* a, const char* b) const;
    };
    // Enters the entity's own name; false (ERROR) when another entity has it.
    bool EnterName(BaseEntity* entity, const char* caller);
    void DumpTable(EntityInnerContainer& table);
    bool LoadEntities(const XmlFileNode& element, bool localOnly);
    // The update table is about to change during a pass: copies what is left to visit.
    static void OnUpdateTableChanging(void* user);

    static EntityContainer* s_instance;
    bool m_restoringSave = false;

    EntityInnerContainer m_main;
    EntityInnerContainer m_update;
    EntityInnerContainer m_network;
    i32 m_nameLookups = 0;
    i32 m_nameMapLookups = 0;
    std::map<const char*, EntityId, NameLess> m_names; // keys point into the entities' names
    std::vector<u32> m_pendingRemovals;
    std::vector<BaseEntity*> m_snapshot; // the update pass's copy, allocated once
    i32 m_passNext = -1;                 // the update table's next node the pass visits
    bool m_snapshotTaken = false;
    bool m_levelLoaded = false;
    u32 m_purges = 0; // entities destroyed, so that an update pass notices a purge inside it
};

// The exported life of the one container: creates it and registers the global object
// "EntityContainer"; destroys it and clears the script globals that name it.
EntityContainer* CreateEntityContainer();
void DestroyEntityContainer();

} // namespace zel::ai
