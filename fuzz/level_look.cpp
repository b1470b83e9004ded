// The look of a level over arbitrary input. The first byte chooses:
//   - even: the rest is XML whose "EntityContainer" (the root, or under "Scene") places
//     point lights, projectors, light beams, tripwires, environment settings and fog
//     zones with whatever attributes it holds; they spawn, post-spawn and run 30 frames
//     (updates and visibility) on a scene with the beam renderer;
//   - odd: the rest is a save record read by a point light, the environment settings and
//     a light beam in turn.
// Checks that every entity keeps finite bounds, that a light's frame counts always fit
// its buffer, that a refused record leaves them as they were, and that nothing crashes
// or leaks. A broken invariant traps.
#include <cmath>
#include <cstring>

#include "FuzzSupport.h"
#include "ParticleFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/BeamRenderer.h"
#include "engine/Scene.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/Flare.h"
#include "game/entities/GameClasses.h"
#include "game/level/Beams.h"
#include "game/level/EnvironmentSettings.h"
#include "game/level/LevelClasses.h"
#include "game/level/PointLight.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "kernel/XmlFile.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool Start()
{
    static bool started = false;
    static bool ready = false;
    if (started)
        return ready;
    started = true;
    if (!fuzz::StartParticlesOnce())
        return false;
    ClassRegistry::Init();
    RegisterLevelClasses();
    RegisterGameClasses();
    if (!fuzz::StartScriptDataFolder() || !ScriptServer::Get()->Initialize())
        return false;
    XmlFile::InitLibrary();
    EntityDefs* defs = EntityDefs::Create();
    ready = defs &&
            ScriptServer::Get()->RunString(
                "Def = { Light = { class = 'PointLight', flicker = 'azm', expand = 'mz', fps = 30 } } "
                "for _, c in ipairs({ 'PointLight', 'Projector', 'BeamEntity', 'EnvBeam', 'EnvironmentSettings', "
                "'EnvFogscape', 'EnvFog', 'TagPoint', 'FilterName' }) do Def[c] = { class = c } end",
                "fuzz defs") &&
            defs->LoadDefsTable() && CreateEntityContainer() && ActionEventManager::Create();
    if (ready) {
        Scene::Create();
        FlareBasePool::Init();
        BeamRenderer::Create();
    }
    return ready;
}

FileHandle LookRecord(const uint8_t* data, size_t size)
{
    void* copy = ::operator new(size + 1);
    if (size)
        std::memcpy(copy, data, size);
    return FileHandle(MemoryFile::Create(copy, u32(size), 0, true), "record");
}

bool LookFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void Records(const uint8_t* data, size_t size)
{
    EntityContainer* c = EntityContainer::Get();
    auto* light = static_cast<PointLight*>(c->SpawnEntity("Light", "light"));
    fuzz::Check(light != nullptr);
    const i32 flicker = light->m_flickerSize;
    const i32 expand = light->m_expandSize;
    FileHandle in = LookRecord(data, size);
    if (!light->LoadBinary(in)) {
        fuzz::Check(light->m_flickerSize == flicker && light->m_expandSize == expand);
    } else {
        fuzz::Check(light->m_flickerSize >= 0 && light->m_flickerSize < i32(POINT_LIGHT_MAX_FRAMES));
        fuzz::Check(light->m_expandSize == 0 ||
                    light->m_flickerSize + light->m_expandSize + 2 <= i32(POINT_LIGHT_MAX_FRAMES));
        for (int i = 0; i < 5; ++i)
            light->Update();
    }
    auto* settings = static_cast<EnvironmentSettings*>(c->SpawnEntity("EnvironmentSettings", "settings"));
    FileHandle in2 = LookRecord(data, size);
    if (settings) {
        settings->LoadBinary(in2);
        fuzz::Check(settings->GetFogscapeCount() <= ENV_MAX_FOGSCAPES);
        settings->Update();
    }
    auto* beam = static_cast<BeamEntity*>(c->SpawnEntity("BeamEntity", "beam"));
    FileHandle in3 = LookRecord(data, size);
    if (beam)
        beam->LoadBinary(in3);
}

void Level(const uint8_t* data, size_t size)
{
    XmlFile doc;
    if (!doc.LoadFromMemory(data, static_cast<u32>(size)))
        return;
    XmlFileNode::ConstIterT root = doc.FindChild("EntityContainer");
    if (root == doc.ChildrenEnd()) {
        XmlFileNode::ConstIterT scene = doc.FindChild("Scene");
        if (scene == doc.ChildrenEnd())
            return;
        root = scene->FindChild("EntityContainer");
        if (root == scene->ChildrenEnd())
            return;
    }
    EntityContainer* c = EntityContainer::Get();
    c->LoadFromXmlNode(XmlFileNode(*root));
    EntityInnerContainer& table = c->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
        table.GetNode(i).object->PostSpawn();
    for (int frame = 0; frame < 30; ++frame) {
        c->PurgeRemoved();
        c->UpdateEntities(1.0f / 30.0f);
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
            table.GetNode(i).object->UpdateVisibility();
        if (BeamRenderer* beams = BeamRenderer::Get())
            beams->Render();
    }
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        const Vec3* box = e->GetBoundingBox();
        if (e->IsA(&Projector::s_classDesc) || e->IsA(&BeamEntity::s_classDesc) || e->IsA(&PointLight::s_classDesc))
            fuzz::Check(LookFinite(box[0]) && LookFinite(box[1]));
        if (e->IsA(&PointLight::s_classDesc)) {
            auto* l = static_cast<PointLight*>(e);
            fuzz::Check(l->m_flickerSize >= 0 && l->m_flickerSize < i32(POINT_LIGHT_MAX_FRAMES));
        }
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size < 1 || size > 65536)
        return 0;
    zel::fuzz::Reached();
    if (data[0] & 1)
        Records(data + 1, size - 1);
    else
        Level(data + 1, size - 1);
    EntityContainer::Get()->Clear();
    ActionEventManager::Get()->Clear();
    return 0;
}
