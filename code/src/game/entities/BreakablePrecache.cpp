// Precaching of breakable definitions, the items they drop and the explosions they set off.
#include "game/entities/BreakablePrecache.h"

#include <algorithm>
#include <cmath>

#include "engine/ModelManager.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameMaterial.h"
#include "kernel/Log.h"
#include "script/ScriptTable.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// The text under the key, null when it is no string or empty.
const char* PrecacheText(const ScriptDict& t, const char* key)
{
    const char* s = nullptr;
    // The type is tested before the read, so a key holding a number or a table counts as absent,
    // just like a missing key or an empty string.
    if (t.GetType(key) != ScriptValueType::String || !t.GetString(key, s) || !s || !*s)
        return nullptr;
    return s;
}

void PrecacheSoundScript(const ScriptDict& t, const char* key)
{
    if (const char* name = PrecacheText(t, key))
        if (SoundSystem* sound = SoundSystem::Get())
            sound->PrecacheScript(name);
}

void PrecacheEffectKey(const ScriptDict& t, const char* key)
{
    if (const char* name = PrecacheText(t, key))
        effects::LoadEffect(name);
}

// The definitions reached so far in one precache walk. Only the first count entries of visited are
// set; the rest are uninitialised and must not be read.
struct BreakableVisit {
    const EntityDef* visited[BREAKABLE_PRECACHE_MAX_DEFS];
    u32 count = 0;
};

bool PrecacheBreakableVisit(const char* name, BreakableVisit& visit);

void PrecachePartsVisit(const ScriptDict& table, BreakableVisit& visit)
{
    ScriptDict parts;
    if (table.GetType("broken_defs") != ScriptValueType::Table || !table.GetDict("broken_defs", parts))
        return;
    // The cap counts table entries, not definitions loaded, so an entry without a usable "def"
    // still uses up one of the places.
    const int n = std::min(parts.GetLength(), int(BREAKABLE_PRECACHE_MAX_DEFS));
    for (int i = 0; i < n; ++i) {
        ScriptDict part;
        // The result is dropped on purpose of the walk: a part whose definition is missing is
        // logged by the call, and the remaining parts are still precached.
        if (parts.GetDictByIndex(i, part))
            if (const char* partName = PrecacheText(part, "def"))
                PrecacheBreakableVisit(partName, visit);
    }
}

// Loads what one definition names, then recurses into its parts and its "broken_def" with the same
// visit. The result tells only whether this name was found, not whether everything below it
// loaded.
bool PrecacheBreakableVisit(const char* name, BreakableVisit& visit)
{
    EntityDefs* defs = EntityDefs::Get();
    const EntityDef* def = defs && name ? defs->FindDef(name) : nullptr;
    if (!def) {
        ZEL_LOG_ERROR("PrecacheBreakableDef: Failed to find EntityDef '%s'", name ? name : "");
        return false;
    }
    // Ends cycles and repeats. If A breaks into B and B names A again, visited holds {A, B} when A
    // comes up the second time, and the call returns true without loading anything.
    for (u32 i = 0; i < visit.count; ++i)
        if (visit.visited[i] == def)
            return true;
    // A full visit is not reported as a failure: further definitions are skipped without a log
    // line.
    if (visit.count >= BREAKABLE_PRECACHE_MAX_DEFS)
        return true;
    // Must be recorded before the recursion below, or a definition that names itself would recurse
    // without end.
    visit.visited[visit.count++] = def;
    const ScriptDict& t = def->table;
    PrecacheDefTable(def);
    PrecacheEffectKey(t, "break_effect");
    PrecacheSoundScript(t, "break_sound");
    if (const char* material = PrecacheText(t, "material"))
        if (GameMaterialManager* materials = GameMaterialManager::Get())
            if (GameMaterial* m = materials->FindMaterial(material))
                m->LoadEffects();
    PrecachePartsVisit(t, visit);
    if (const char* further = PrecacheText(t, "broken_def"))
        PrecacheBreakableVisit(further, visit);
    // Items need no entry in the visit, since PrecacheItemDef follows no further definitions.
    if (const char* item = PrecacheText(t, "drop_item"))
        PrecacheItemDef(item);
    if (const char* explosion = PrecacheText(t, "explosion")) {
        // defs cannot be null here, because def was found through it.
        const EntityDef* blast = defs->FindDef(explosion);
        if (!blast)
            ZEL_LOG_ERROR("PrecachePhysExplosion: Failed to find EntityDef '%s'", explosion);
        else
            PrecachePhysExplosion(blast->table);
    }
    PrecacheSoundScript(t, "burn_sound");
    PrecacheEffectKey(t, "burn_effect");
    return true;
}

} // namespace

bool PrecacheBreakableDef(const char* name)
{
    // Each outside call starts with an empty visit, so nothing is remembered between calls and a
    // repeated name is walked again.
    BreakableVisit visit;
    return PrecacheBreakableVisit(name, visit);
}

// For a caller that has only the table. The definition owning it is not in the visit, so a part
// that names that definition is still walked once.
void PrecacheBreakableParts(const ScriptDict& table)
{
    BreakableVisit visit;
    PrecachePartsVisit(table, visit);
}

bool PrecacheItemDef(const char* name)
{
    EntityDefs* defs = EntityDefs::Get();
    const EntityDef* def = defs && name ? defs->FindDef(name) : nullptr;
    if (!def) {
        ZEL_LOG_ERROR("PrecacheItemDef: Failed to find EntityDef '%s'", name ? name : "");
        return false;
    }
    if (const char* model = PrecacheText(def->table, "model"))
        if (ModelManager* models = ModelManager::Get())
            models->TryLoadModel(model);
    PrecacheSoundScript(def->table, "touch_sound");
    PrecacheEffectKey(def->table, "touch_effect");
    return true;
}

void PrecachePhysExplosion(const ScriptDict& table)
{
    PrecacheSoundScript(table, "sound");
    PrecacheEffectKey(table, "effect");
}

BaseEntity* SpawnBrokenPart(EntityContainer& container, const ScriptDict& part, const Matrix4& world)
{
    const char* name = nullptr;
    if (part.GetType("def") != ScriptValueType::String || !part.GetString("def", name) || !name || !*name)
        return nullptr;
    // A part without "pos" or "rot" keeps these defaults and appears exactly at world.
    Vec3 pos(0.0f, 0.0f, 0.0f);
    Quaternion rot = Quaternion::Identity();
    if (part.GetType("pos") != ScriptValueType::Null)
        part.GetVec3("pos", pos);
    if (part.GetType("rot") != ScriptValueType::Null && part.GetQuat("rot", rot))
        rot.Normalize();
    // A piece placed at no finite point would hand the physics a broken pose.
    const float values[] = {pos.x, pos.y, pos.z, rot.x, rot.y, rot.z, rot.w};
    // Checked after Normalize, so a non-finite result of that is caught too, and before the spawn,
    // so a refused part leaves no entity behind.
    for (float v : values) {
        if (!std::isfinite(v)) {
            ZEL_LOG_ERROR("Broken part '%s': 'pos' or 'rot' is not a finite placement", name);
            return nullptr;
        }
    }
    BaseEntity* piece = container.SpawnEntity(name, nullptr);
    if (!piece)
        return nullptr;
    Matrix4 local = rot.ToMatrix();
    local.SetTranslation(pos);
    // The part's placement is relative to world: with world moved to (10, 0, 0) and unrotated, a
    // "pos" of (0, 1, 0) puts the piece at (10, 1, 0).
    piece->SetWorldMatrix(local * world);
    return piece;
}

} // namespace zel::ai
