// A level's entity container over arbitrary XML (the level logic's classes among the
// definitions: volumes, filters, logic entities, points, the proximity mine and a shell,
// which a level never holds, the level's sound entities, which must stay silent and
// whole without a sound system, and the monster spawner with its "monsters" count of any
// text): the document is parsed, its
// "EntityContainer" element (the root, or the one under "Scene") goes through
// LoadFromXmlNode with definitions of a class that has a member of every type and an
// output event, each created entity is saved to a fresh element and read back under
// another name, and the container is emptied. Checks that
//   - every entity name fits its field and is found under it,
//   - no more entities exist than the document had Entity elements (twice, for the
//     read-back copies),
//   - effect entities ("Fx": random "Effect", "isPlayed", "staticBehaviour",
//     "boundScale", "boundOffset"), updated 30 times before the save, keep finite bounds,
//   - ragdoll entities ("Ragdoll", on the generated humanoid, with random "Bone"
//     children: any "idx", "pos" and "rot") keep finite bone matrices and save their
//     pose back,
// and that nothing crashes or leaks. A broken invariant traps.
#include <cmath>
#include <cstring>
#include <string>

#include "../tests/entities/MemberProbe.h"
#include "FuzzSupport.h"
#include "ParticleFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/RagdollEntity.h"
#include "engine/ModelManager.h"
#include "game/level/LevelClasses.h"
#include "game/Ondrava/MonsterSpawner.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Str.h"
#include "kernel/XmlFile.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool Start()
{
    // Once: the particles' start starts the kernel too (a second StartKernelOnce would
    // say "already started" and skip the rest of the set-up for good).
    static bool started = false;
    static bool ready = false;
    if (started)
        return ready;
    started = true;
    if (!fuzz::StartParticlesOnce())
        return false;
    ClassRegistry::Init();
    RegisterLevelClasses();
    RegisterWeaponClasses();
    RegisterYardMonsterClasses();
    RegisterGameClasses();
    ClassRegistry::Register(&test::MemberProbe::s_classDesc);
    if (!fuzz::StartScriptDataFolder(ZEL_SOURCE_DIR "/data_gen") || !ScriptServer::Get()->Initialize())
        return false;
    ModelManager::Create();
    XmlFile::InitLibrary();
    EntityDefs* defs = EntityDefs::Create();
    ready = defs && ScriptServer::Get()->RunString(
                        "Def = { Probe = { class = 'MemberProbe' }, Crate = { class = 'BaseEntity' }, "
                        "Fx = { class = 'EffectEntity' }, "
                        "Ragdoll = { class = 'RagdollEntity', model = 'models/characters/humanoid', mass = 70 } } "
                        "for _, c in ipairs({ 'Touchable', 'Location', 'TriggerHurt', 'BaseFilter', 'FilterClass', "
                        "'FilterName', 'FilterPlayerVehicle', 'FilterPlayer', 'LogicCounter', 'LogicTimer', "
                        "'LogicMapLoad', 'LogicRelay', 'LogicBranch', 'LogicHudMessage', 'LogicConsoleCommand', "
                        "'LogicEvalScript', 'LogicScriptRun', 'LogicChangeRelationship', 'LogicPlayAnimations', "
                        "'TagPoint', 'PointTeleport', 'SpawnSpot', 'ProximityMine', 'Rocket', 'AmbientSound', "
                        "'EnvSoundGroupVolume', 'EnvSoundscape', 'SoundEntity', 'MonsterSpawner' }) do Def[c] = { class = c } end",
                        "fuzz defs") &&
            defs->LoadDefsTable() && CreateEntityContainer() && ActionEventManager::Create();
    return ready;
}

u32 CountEntities(const XmlFileNode& element)
{
    u32 n = 0;
    for (auto it = element.FindChild("Entity"); it != element.ChildrenEnd(); it.NextNamed("Entity"))
        ++n;
    return n;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 65536)
        return 0;
    XmlFile doc;
    if (!doc.LoadFromMemory(data, static_cast<u32>(size)))
        return 0;
    EntityContainer* c = EntityContainer::Get();
    XmlFileNode::ConstIterT root = doc.FindChild("EntityContainer");
    if (root == doc.ChildrenEnd()) {
        XmlFileNode::ConstIterT scene = doc.FindChild("Scene");
        if (scene == doc.ChildrenEnd())
            return 0;
        root = scene->FindChild("EntityContainer");
        if (root == scene->ChildrenEnd())
            return 0;
    }
    const XmlFileNode element(*root);
    zel::fuzz::Reached();
    c->LoadFromXmlNode(element);
    const u32 elements = CountEntities(element);
    fuzz::Check(static_cast<u32>(c->GetEntityCount()) <= elements);

    EntityInnerContainer& table = c->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
        table.GetNode(i).object->PostSpawn();
    for (int frame = 0; frame < 30; ++frame) {
        c->PurgeRemoved();
        c->UpdateEntities(1.0f / 30.0f);
    }
    std::vector<EntityId> ids;
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        ids.push_back(e->m_id);
        if (e->IsA(&EffectEntity::s_classDesc)) {
            const Vec3* box = e->GetBoundingBox();
            fuzz::Check(IsFinite(box[0]) && IsFinite(box[1]));
            fuzz::Check(box[0].x <= box[1].x && box[0].y <= box[1].y && box[0].z <= box[1].z);
            fuzz::CheckInstance(static_cast<EffectEntity*>(e)->m_effect);
        }
        if (e->IsA(&RagdollEntity::s_classDesc))
            for (u32 b = 0; b < e->m_boneCount; ++b)
                for (float v : e->GetBoneMatrix(int(b)).m)
                    fuzz::Check(std::isfinite(v));
    }
    u32 copies = 0;
    for (EntityId id : ids) {
        BaseEntity* e = id.GetEntity();
        fuzz::Check(e && e->m_name.Length() <= ENTITY_NAME_SIZE);
        fuzz::Check(c->FindEntityByName(e->GetName()) == e);
        XmlFile out;
        if (!out.New())
            continue;
        XmlFileNode::ConstIterT saved = out.InsertChildCopy(out.ChildrenEnd(), XmlFileNode("Entity"));
        if (!e->Save(*saved))
            continue;
        saved->SetAttribute("Name", Format("copy%u", copies++));
        c->ReadEntity(*saved);
    }
    fuzz::Check(static_cast<u32>(c->GetEntityCount()) <= 2 * elements);
    c->Clear();
    ActionEventManager::Get()->Clear();
    return 0;
}
