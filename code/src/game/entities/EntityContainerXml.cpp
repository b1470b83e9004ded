// Loading a level's entities from the "EntityContainer" element of its "Scene.xml".
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityXml.h"
#include "game/entities/GameHooks.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/QuitRequest.h"
#include "kernel/Str.h"
#include "kernel/XmlFile.h"

namespace zel::ai {

namespace {
// Refused entities of one level named in the log; past them only the count is.
constexpr u32 ENTITY_LOAD_REFUSALS_LOGGED = 32;
} // namespace

bool EntityContainer::LoadFromXmlNode(const XmlFileNode& element)
{
    return LoadEntities(element, false);
}

bool EntityContainer::LoadFromXmlNodeLocalOnly(const XmlFileNode& element)
{
    return LoadEntities(element, true);
}

bool EntityContainer::LoadEntities(const XmlFileNode& element, bool localOnly)
{
    MemoryTagScope tag("AI/Entities/Load");
    if (!element.GetNode() || StrCmp(element.GetName(), "EntityContainer") != 0)
        return false;
    u32 refused = 0;
    for (auto it = element.ChildrenBegin(); it != element.ChildrenEnd(); ++it) {
        if (IsQuitRequested())
            return false; // the game is ending: the rest of the level is not spawned
        if (it->GetType() != XML_NODE_ELEMENT)
            continue;
        if (StrCmp(it->GetName(), "Entity") != 0) {
            ZEL_LOG_WARNING("EntityContainer::LoadFromXmlNode: Unknown tag: '<%s>'", it->GetName());
            continue;
        }
        if (localOnly) {
            bool netSync = false;
            if (ReadBoolAttribute(*it, "netSync", netSync) && netSync)
                continue;
        }
        // One refused entity costs the level that entity, not the rest: its error is
        // logged (by ReadEntity and here) and the load goes on.
        if (ReadEntity(*it) == ENTITY_ID_NONE) {
            ++refused;
            if (refused <= ENTITY_LOAD_REFUSALS_LOGGED) {
                XmlFileNode child(*it);
                const char* name = child.GetAttribute("Name");
                ZEL_LOG_ERROR("EntityContainer::LoadFromXmlNode: entity '%s' refused, the level loads without it",
                              name ? name : "");
            }
        }
    }
    if (refused > ENTITY_LOAD_REFUSALS_LOGGED)
        ZEL_LOG_ERROR("EntityContainer::LoadFromXmlNode: %u entities refused in all", refused);
    m_levelLoaded = true;
    GetGameHooks().OnLevelLoaded();
    return true;
}

EntityId EntityContainer::ReadEntity(const XmlFileNode& element)
{
    XmlFileNode node(element);
    // Names are copied with one character to spare, so that a name too long is seen.
    const FixedString<ENTITY_NAME_SIZE + 1> name(node.GetAttribute("Name"));
    if (name.IsEmpty()) {
        ZEL_LOG_ERROR("EntityContainer::ReadEntity: No name for the entity");
        return ENTITY_ID_NONE;
    }
    if (name.Length() > ENTITY_NAME_SIZE) {
        ZEL_LOG_ERROR("EntityContainer::ReadEntity: the name '%s...' is longer than %u characters", name.CStr(),
                      ENTITY_NAME_SIZE);
        return ENTITY_ID_NONE;
    }
    const FixedString<ENTITY_NAME_SIZE + 1> defName(node.GetAttribute("Def"));
    if (defName.IsEmpty()) {
        ZEL_LOG_ERROR("EntityContainer::ReadEntity: No prototype name for entity '%s'", name.CStr());
        return ENTITY_ID_NONE;
    }
    if (defName.Length() > ENTITY_NAME_SIZE) {
        ZEL_LOG_ERROR("EntityContainer::ReadEntity: the prototype name '%s...' of entity '%s' is longer than %u "
                      "characters",
                      defName.CStr(), name.CStr(), ENTITY_NAME_SIZE);
        return ENTITY_ID_NONE;
    }
    const EntityDefs* defs = EntityDefs::Get();
    const EntityDef* def = defs ? defs->FindDef(defName.CStr()) : nullptr;
    if (!def) {
        ZEL_LOG_ERROR("EntityContainer::ReadEntity: Unknown prototype for entity '%s': '%s'", name.CStr(),
                      defName.CStr());
        return ENTITY_ID_NONE;
    }
    if (FindIdByName(name.CStr()) != ENTITY_ID_NONE) {
        ZEL_LOG_ERROR("EntityContainer::ReadEntity: Attempting to load object '%s' of prototype '%s' but an object "
                      "with this name already exists",
                      name.CStr(), defName.CStr());
        return ENTITY_ID_NONE;
    }
    const EntityId h = CreateEntityForLoad(def, defName.CStr(), name.CStr(), ENTITY_ID_NONE, true);
    if (h == ENTITY_ID_NONE)
        return ENTITY_ID_NONE;
    BaseEntity* e = GetEntity(h);
    if (!e) {
        ZEL_LOG_ERROR("EntityContainer::ReadEntity: Object with id %d was created but not loaded", h.value);
        return ENTITY_ID_NONE;
    }
    if (!e->Load(element)) {
        // Half loaded: it goes, so that nothing works with what its element left unset.
        e->Remove();
        return ENTITY_ID_NONE;
    }
    return e->m_id;
}

} // namespace zel::ai
