// Spawning from a definition, models on entities, children, precaching, and the sounds
// and effects that definitions name.
#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_set>
#include <vector>

#include "engine/ModelManager.h"
#include "rendersystem/ResourceCategory.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/BaseEntity.h"
#include "rendersystem/MeshRenderer.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/RenderEntityPool.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Message.h"
#include "kernel/Str.h"
#include "sound/SoundScript.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// A definition among its own descendants would nest children for ever.
constexpr int MAX_CHILD_DEPTH = 16;
// Nesting level of SpawnChildren: a spawned child runs its own Spawn, which comes back there for
// its children. The level, the chain and the child counter are plain statics shared by all
// entities, so spawning has to stay on one thread at a time. Level 0 means that no parent is
// spawning children at the moment.
int s_spawnDepth = 0;
// The definitions being spawned, outermost first: a child naming one of them is a cycle.
const EntityDef* s_spawnChain[MAX_CHILD_DEPTH + 1] = {};
// Children spawned under one top-level spawn, in all: definitions that each list several
// children of the next would otherwise multiply at every level.
u32 s_spawnedChildren = 0;
// Keeps the budget error to one per top-level spawn; SpawnChildren resets it together with the
// counter.
bool s_spawnBudgetWarned = false;

// Definitions one precache visits: each once, and no more than the budget in all.
struct PrecacheWalk {
    // Grows for the whole walk and is never reduced, whereas path shrinks again as the walk
    // returns. Its size is also what is compared with the budget.
    std::unordered_set<const EntityDef*> visited;
    std::vector<const EntityDef*> path; // the definitions from the first to the current one
    bool warned = false;
    bool cycleWarned = false;
};

// Null covers a missing definition, a missing key and a value that is not a string. The type is
// tested first, so a number under that key counts as absent.
const char* DefText(const EntityDef* def, const char* key)
{
    const char* text = nullptr;
    if (!def || !key || def->table.GetType(key) != ScriptValueType::String || !def->table.GetString(key, text))
        return nullptr;
    return text;
}

// DefText's rule for a plain table: null unless the value is a string.
const char* Text(const ScriptDict& table, const char* key)
{
    const char* text = nullptr;
    if (table.GetType(key) != ScriptValueType::String || !table.GetString(key, text))
        return nullptr;
    return text;
}

// Declared ahead because the two functions call each other: a name is resolved to a definition,
// whose children are names again.
bool PrecacheDefTableAt(const EntityDef* def, int depth, PrecacheWalk& walk);

// False means the name has no definition. A parent ignores that result for its children, so one
// missing child is logged and its siblings are still precached.
bool PrecacheDefAt(const char* name, int depth, PrecacheWalk& walk)
{
    const EntityDefs* defs = EntityDefs::Get();
    const EntityDef* def = defs ? defs->FindDef(name) : nullptr;
    if (!def) {
        ZEL_LOG_ERROR("PrecacheDef: Failed to find EntityDef '%s'", name ? name : "");
        return false;
    }
    return PrecacheDefTableAt(def, depth, walk);
}

// Precaches one definition depth first: its model, its children, then its effect. If A lists B and
// C, and both list D, then D is loaded through B and skipped silently through C. If B lists A
// instead, A is still on the path, which is a cycle and is logged. These cases, like the budget
// and depth limits, return true; only a null definition gives false.
bool PrecacheDefTableAt(const EntityDef* def, int depth, PrecacheWalk& walk)
{
    if (!def)
        return false;
    // A definition among its own descendants is a cycle in the data: one ERROR. One met
    // again otherwise (listed by several) was precached already.
    if (std::find(walk.path.begin(), walk.path.end(), def) != walk.path.end()) {
        if (!walk.cycleWarned)
            ZEL_LOG_ERROR("PrecacheDef: EntityDef '%s' lists itself among its descendants", def->name.CStr());
        walk.cycleWarned = true;
        return true;
    }
    // This test has to follow the path test: a definition on the path is in this set too, and a
    // cycle would pass as a harmless repeat.
    if (walk.visited.count(def))
        return true;
    if (walk.visited.size() >= MAX_PRECACHE_DEFS) {
        if (!walk.warned)
            ZEL_LOG_ERROR("PrecacheDef: more than %u definitions under EntityDef '%s'; the rest are not precached",
                          MAX_PRECACHE_DEFS, def->name.CStr());
        walk.warned = true;
        return true;
    }
    walk.visited.insert(def);
    // The first definition has depth 0, so depths 0 to 15 are walked. Returning here needs no pop,
    // because the path has not been extended yet.
    if (depth >= MAX_CHILD_DEPTH) {
        ZEL_LOG_ERROR("PrecacheDef: children of EntityDef '%s' nest deeper than %d levels; a definition lists "
                      "itself among its descendants",
                      def->name.CStr(), MAX_CHILD_DEPTH);
        return true;
    }
    // Paired with the pop_back at the end. No return may be added in between, or later siblings
    // would be taken for cycles.
    walk.path.push_back(def);
    if (const char* model = Text(def->table, "model"))
        if (ModelManager* models = ModelManager::Get())
            models->TryLoadModel(model);
    ScriptDict children;
    if (def->table.GetType("children") == ScriptValueType::Table && def->table.GetDict("children", children)) {
        ScriptDictIter it(children);
        if (it.First()) {
            do {
                ScriptDict child;
                // In a do-while loop, continue jumps to the condition, so Next() still advances
                // past an entry that is not a table.
                if (!it.GetValueDict(child))
                    continue;
                if (const char* name = Text(child, "def"))
                    PrecacheDefAt(name, depth + 1, walk);
            } while (it.Next());
            it.Finish();
        }
    }
    if (const char* effect = Text(def->table, "effect"))
        effects::LoadEffect(effect);
    walk.path.pop_back();
    return true;
}

// Precaches the script named by the definition and checks that its global setting is the one the
// caller needs. The message prints the value found, the opposite of the wanted one, hence "false"
// when wantGlobal is true. A missing key, or a script that cannot be found, is passed over here.
void CheckScriptKind(const BaseEntity& entity, const char* key, bool wantGlobal)
{
    const char* name = DefText(entity.GetDef(), key);
    SoundSystem* sound = SoundSystem::Get();
    if (StrIsEmpty(name) || !sound)
        return;
    const SoundScript* script = sound->PrecacheScript(name);
    if (script && script->IsGlobal() != wantGlobal)
        ZEL_LOG_ERROR("Invalid value 'global=%s' for sound script '%s.%s = %s'", wantGlobal ? "false" : "true",
                      entity.GetDefName(), key, name);
}

} // namespace

// Applies the definition's values in an order that later steps depend on: the shadow setting
// before the model, "damageable" before the health, and the model before the children. A key that
// is absent or of the wrong type mostly leaves the entity's current value alone.
void BaseEntity::Spawn(const ScriptDict& d)
{
    bool flag = false;
    // Read before the model because setting the model registers the scene item, and AddItem is
    // given m_shadowCaster.
    if (d.GetType("shadowCaster") == ScriptValueType::Bool && d.GetBool("shadowCaster", flag))
        m_shadowCaster = flag;
    const char* model = Text(d, "model");
    // SetModel, reached through this call, registers the scene item itself; an entity without a
    // model does it in the other branch. Doing both would add two items.
    if (!StrIsEmpty(model))
        SetModelByName(model, Text(d, "skin"));
    else
        RegisterSceneItem();
    // "ui_item": the model is drawn as that 3-D item of the user interface.
    float uiItem = -1.0f;
    // Values above MAX_SUBPASS all become MAX_SUBPASS + 1 before the conversion, since converting
    // a float too large for i32 is undefined. Fractions are cut off: 2.7 selects item 2. Negative
    // values select nothing.
    if (d.GetType("ui_item") == ScriptValueType::Float && d.GetFloat("ui_item", uiItem) && uiItem >= 0.0f)
        ShowInUiItem(uiItem <= float(rend::MAX_SUBPASS) ? i32(uiItem) : i32(rend::MAX_SUBPASS) + 1);
    if (d.GetType("damaging") == ScriptValueType::Bool && d.GetBool("damaging", flag))
        flag ? SetFlags(ENTITY_DAMAGING) : ClearFlags(ENTITY_DAMAGING);
    if (d.GetType("damageable") == ScriptValueType::Bool && d.GetBool("damageable", flag))
        flag ? SetFlags(ENTITY_DAMAGEABLE) : ClearFlags(ENTITY_DAMAGEABLE);
    float health = 0.0f;
    if (d.GetType("health") == ScriptValueType::Float && d.GetFloat("health", health)) {
        // The sign is dropped, so -50 gives 50. The maximum is raised to fit but not lowered.
        m_health = std::fabs(health);
        if (m_maxHealth < m_health)
            m_maxHealth = m_health;
    } else if (HasFlags(ENTITY_DAMAGEABLE)) {
        // The flag may come from the definition just above or have been set before Spawn, so an
        // entity can get here without a "damageable" key of its own.
        ZEL_LOG_WARNING("%s: entity is defined damageable, but 'health' property not found! health is set to 100",
                        GetDefName());
        m_health = 100.0f;
        if (m_maxHealth < m_health)
            m_maxHealth = m_health;
    }
    ScriptDict physics;
    if (d.GetType("physics") == ScriptValueType::Table && d.GetDict("physics", physics)) {
        m_physicsDef = physics;
        int solid = 0;
        // Valid solid types are 0 to 4; another number is logged and becomes 0. Without the key,
        // m_solidType keeps its value.
        if (physics.GetInt("solid_type", solid)) {
            if (solid < 0 || solid > 4) {
                ZEL_LOG_ERROR("%s: Invalid solid type 'Def.%s.physics.solid_type=%d'", GetName(), GetDefName(),
                              solid);
                solid = 0;
            }
            m_solidType = solid;
        }
        // These flags are only added: "static = false" has the same effect as leaving the key out.
        if (physics.GetBool("static", flag) && flag)
            m_physicsFlags |= ENTITY_PHYS_STATIC;
        if (physics.GetBool("wheel_collision", flag) && flag)
            m_physicsFlags |= ENTITY_PHYS_WHEEL_COLLISION;
        // The sense is reversed: the flag is set when the key is present and false.
        if (physics.GetBool("dbg_wakeup", flag) && !flag)
            m_physicsFlags |= ENTITY_PHYS_NO_DEBUG_WAKE;
    }
    // Last on purpose: a child entry may name a joint, which is looked up in the model set above.
    ScriptDict children;
    if (d.GetType("children") == ScriptValueType::Table && d.GetDict("children", children))
        SpawnChildren(children);
}

void BaseEntity::Precache() {}

void BaseEntity::SetModelByName(const char* model, const char* skin)
{
    ModelManager* models = ModelManager::Get();
    // An entity's model and skins count as dynamic models on the memory page.
    rend::ResourceCategoryScope category(rend::RESOURCE_CATEGORY_DYNAMIC_MODELS);
    // A null model, from an empty name or a failed load, is still handed to SetModel, which then
    // removes the model the entity had.
    RenderModel* m = models && !StrIsEmpty(model) ? models->LoadModel(model) : nullptr;
    int index = 0;
    if (m && !StrIsEmpty(skin)) {
        // A negative index means the model has no skin of that name; it is logged and skin 0 is
        // used. An empty skin name gives 0 without an error.
        index = m->GetSkinIndex(skin);
        if (index < 0) {
            ZEL_LOG_ERROR("Wrong skin name '%s' of model '%s'", skin, model);
            index = 0;
        }
    }
    SetModel(m, index);
}

// Exchanges the render entity, the bones and the scene item together. A null model gives up the
// render entity and returns to a single bone. A first model creates a render entity, and a later
// one reuses it.
void BaseEntity::SetModel(RenderModel* model, int skin)
{
    // The render pass's copy of the render entity and bones is taken again.
    ForgetDrawPlace();
    if (!model) {
        if (m_renderEntity) {
            *RenderEntityPool::QueueRelease() = m_renderEntity;
            // The queue now holds the render entity for release, so this entity must drop its
            // pointer.
            m_renderEntity = nullptr;
        }
        SetBoneModel(nullptr);
    } else {
        if (!m_renderEntity) {
            void* record = RenderEntityPool::Alloc();
            // When the pool has no record, the bones are still set up but the entity has nothing
            // to draw, and GetModelData returns null.
            if (record) {
                // Constructed in memory that belongs to the pool, so it must go back through
                // QueueRelease and not through delete.
                m_renderEntity = new (record) RenderEntity();
                m_renderEntity->SetModel(model, skin);
            }
        } else {
            // The draw job of the frame may still read the old model's data.
            if (Kernel* kernel = Kernel::Instance()) {
                KernelMessage msg;
                msg.id = MSG_WAIT_DRAW_JOB;
                kernel->SendMessage(msg);
            }
            m_renderEntity->SetModel(model, skin);
        }
        SetBoneModel(model);
    }
    // The scene item was made with the old render entity pointer, so it is removed and registered
    // anew instead of being updated.
    if (Scene* scene = Scene::Get())
        scene->RemoveItem(m_sceneItem);
    // Cleared first because RegisterSceneItem returns early without a scene and would leave the
    // old index in place.
    SetSceneItem(-1);
    RegisterSceneItem();
}

RenderModel* BaseEntity::GetModelData() const
{
    return m_renderEntity ? m_renderEntity->GetModel() : nullptr;
}

// An always-visible entity shares the scene's own item; others get one of their own, with bounds
// filled in at once by UpdateSceneItem.
void BaseEntity::RegisterSceneItem()
{
    Scene* scene = Scene::Get();
    if (!scene)
        return;
    SetSceneItem((m_flags & ENTITY_ALWAYS_VISIBLE) ? scene->GetOwnItem()
                                                   : scene->AddItem(this, m_renderEntity, m_shadowCaster));
    UpdateSceneItem();
}

void BaseEntity::UpdateSceneItem()
{
    Scene* scene = Scene::Get();
    // The shared item belongs to the scene, so one entity's bounds must not be written to it.
    if (!scene || m_sceneItem < 0 || m_sceneItem == scene->GetOwnItem())
        return;
    Vec3 lo, hi;
    GetWorldBounds(lo, hi);
    scene->UpdateItem(m_sceneItem, Aabb(lo, hi));
}

// Spawns the entities listed under "children" and attaches them. Each spawn can come back here for
// the next level, so three limits apply: nesting depth, definitions already on the chain, and the
// total number of children under the outermost entity.
void BaseEntity::SpawnChildren(const ScriptDict& children)
{
    EntityContainer* container = EntityContainer::Get();
    if (!container)
        return;
    if (s_spawnDepth >= MAX_CHILD_DEPTH) {
        ZEL_LOG_ERROR("'%s': children nest deeper than %d levels; EntityDef '%s' lists itself among its "
                      "descendants",
                      GetDefName(), MAX_CHILD_DEPTH, GetDefName());
        return;
    }
    // Only the outermost call resets the budget; nested calls go on counting against the same
    // total.
    if (s_spawnDepth == 0) {
        s_spawnedChildren = 0;
        s_spawnBudgetWarned = false;
    }
    // The depth test above keeps this index within the array. If A spawns B, the chain holds A,
    // then B; when B lists A, the search finds it at index 0 and the child is skipped.
    s_spawnChain[s_spawnDepth] = m_def;
    ++s_spawnDepth;
    const EntityDefs* defs = EntityDefs::Get();
    const int count = children.GetLength();
    for (int i = 0; i < count; ++i) {
        ScriptDict entry;
        if (children.GetTypeByIndex(i) != ScriptValueType::Table || !children.GetDictByIndex(i, entry))
            continue;
        const char* defName = Text(entry, "def");
        if (StrIsEmpty(defName))
            continue;
        const EntityDef* childDef = defs ? defs->FindDef(defName) : nullptr;
        bool cycle = false;
        for (int d = 0; d < s_spawnDepth && childDef && !cycle; ++d)
            cycle = s_spawnChain[d] == childDef;
        if (cycle) {
            ZEL_LOG_ERROR("'%s': child EntityDef '%s' is the entity's own definition or one it is a child of; the "
                          "child is not spawned",
                          GetDefName(), defName);
            continue;
        }
        if (s_spawnedChildren >= MAX_SPAWN_CHILDREN) {
            if (!s_spawnBudgetWarned)
                ZEL_LOG_ERROR("'%s': more than %u children under one spawned entity; child '%s' and the rest are "
                              "not spawned",
                              GetDefName(), MAX_SPAWN_CHILDREN, defName);
            s_spawnBudgetWarned = true;
            // Leaves the loop rather than the function, so that the depth is still lowered at the
            // end.
            break;
        }
        // Counted before the attempt, so a child that fails to spawn uses up budget as well.
        ++s_spawnedChildren;
        BaseEntity* child = container->SpawnEntity(defName, nullptr);
        if (!child) {
            // A save being restored brings its own children.
            if (!container->IsRestoringSave())
                ZEL_LOG_ERROR("'%s': Can't spawn child Entity with def '%s'", GetDefName(), defName);
            continue;
        }
        // -1 means a plain child. It stays that way when the entry has no joint, the entity has no
        // model, or the model lacks that joint.
        int bone = -1;
        const char* joint = Text(entry, "joint");
        if (GetModelData() && !StrIsEmpty(joint))
            bone = FindBone(joint);
        child->SetFlags(ENTITY_ATTACHED_PART);
        if (bone == -1)
            AddChild(child);
        else
            BindChildToBone(this, child, bone);
    }
    // Matches the increment before the loop. A path that skipped it would make every later spawn
    // look nested, and the budget would no longer be reset.
    --s_spawnDepth;
}

void BaseEntity::PrecacheDefSound(const char* key)
{
    CheckScriptKind(*this, key, false);
}

void BaseEntity::PrecacheGlobalDefSound(const char* key)
{
    CheckScriptKind(*this, key, true);
}

// Without a sound name under the key, the caller gets a default-constructed channel and nothing is
// played.
SoundChannel BaseEntity::PlayDefSound(const char* key, const Vec3& position, bool loop, float pitch, float volume,
                                      const Vec3& velocity)
{
    const char* name = DefText(m_def, key);
    if (StrIsEmpty(name))
        return SoundChannel();
    return PlaySoundScript(name, position, loop, pitch, volume, velocity);
}

// The effect gets a pure translation, so it is not rotated; PlayDefEffect takes a full transform
// instead.
void BaseEntity::PlayDefEffectAt(const char* key, const Vec3& position)
{
    if (const char* name = DefText(m_def, key))
        effects::SpawnEffect(name, Matrix4::Translation(position));
}

void BaseEntity::PlayDefEffect(const char* key, const Matrix4& transform)
{
    if (const char* name = DefText(m_def, key))
        effects::SpawnEffect(name, transform);
}

// Unlike the two methods above, this returns the effect's entity, or null when the definition has
// no such key.
EffectEntity* BaseEntity::SpawnDefEffect(const char* key, bool killAfterPlay)
{
    const char* name = DefText(m_def, key);
    return name ? SpawnStartedEffectEntity("EffectEntity", name, killAfterPlay) : nullptr;
}

// The record of visited definitions lasts for one call, so a second call walks the same
// definitions again.
bool PrecacheDef(const char* name)
{
    PrecacheWalk walk;
    return PrecacheDefAt(name, 0, walk);
}

bool PrecacheDefTable(const EntityDef* def)
{
    PrecacheWalk walk;
    return PrecacheDefTableAt(def, 0, walk);
}

SoundChannel PlaySoundScript(const char* name, const Vec3& position, bool loop, float pitch, float volumeScale,
                             const Vec3& velocity)
{
    SoundChannel channel;
    // The playing sound keeps the references the temporary instance took.
    SoundScriptInstance instance = SoundScriptInstance::Create(name);
    // A script without sounds leaves the channel default-constructed, and the volume step below is
    // skipped as well.
    if (instance.HasSounds())
        channel = instance.Play(position, loop, pitch, velocity, false, -1);
    // 1.0 means the volume is left as Play set it.
    if (volumeScale != 1.0f && channel.IsValid())
        channel.SetVolume(volumeScale, false);
    return channel;
}

} // namespace zel::ai
