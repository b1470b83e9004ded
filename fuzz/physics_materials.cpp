// The physics materials table: the input is "GameData/physics/main.lua", which the
// physics world reads when it starts; every material of the table (the first 64) is then
// made as a scene material the way the game materials make them, and a box of each falls
// on a plane. Checks that every material made has finite, valid numbers, that every
// box keeps a finite pose, and that the world shuts down and starts again clean; nothing
// may crash or leak. A broken invariant traps.
#include <string>
#include <vector>

#include "DataFolderFuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "kernel/CVar.h"
#include "script/ScriptServer.h"

using namespace zel;

namespace {

std::string g_materialsFile;

bool StartMaterialsOnce()
{
    fuzz::StartKernelOnce();
    std::string data;
    if (!fuzz::StartDataFolder("physmat", {{"GameData/physics/main.lua", "Physics = {}\n"}}, data))
        return false;
    g_materialsFile = data + "GameData/physics/main.lua";
    if (!ScriptServer::Get()->Initialize())
        return false;
    CVar::Find("script_dataInstructions")->SetInt(300000);
    CVar::Find("script_dataMemory")->SetInt(2 << 20);
    CVar::Find("script_dataSeconds")->SetInt(1);
    return true;
}

void CheckMaterial(const sdk::Material& m)
{
    const sdk::MaterialDesc& d = m.GetDesc();
    for (float v : {d.dynamicFriction, d.staticFriction, d.restitution, d.dynamicFrictionV, d.staticFrictionV})
        fuzz::Check(std::isfinite(v) && v >= 0.0f);
    fuzz::Check(d.restitution <= 1.0f);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool started = StartMaterialsOnce();
    fuzz::Check(started);
    if (size > 16384 || !fuzz::WriteDataText(g_materialsFile, data, size))
        return 0;
    ScriptServer::Get()->RunString("Physics = nil", "fuzz reset");
    zel::fuzz::Reached();
    fuzz::Check(PhysicsWorld::Init());
    sdk::SceneDesc desc;
    desc.hasBounds = true;
    desc.boundsMin = sdk::Vec3(-500, -500, -500);
    desc.boundsMax = sdk::Vec3(500, 500, 500);
    fuzz::Check(PhysicsWorld::CreateScene(desc));
    sdk::Scene* scene = PhysicsWorld::GetScene();
    const ScriptDict& materials = PhysicsWorld::GetMaterialsTable();
    std::vector<u16> made;
    {
        ScriptDictIter it(materials);
        for (bool more = it.First(); more && made.size() < 64; more = it.Next()) {
            if (it.GetKeyType() != ScriptValueType::String)
                continue;
            const char* key = nullptr;
            ScriptDict def;
            if (!it.GetKeyString(key) || !key || !it.GetValueDict(def))
                continue;
            const std::string name = key;
            const u16 index = PhysicsWorld::CreateMaterial(def, name.c_str(), nullptr);
            if (index == PHYSICS_INVALID_MATERIAL)
                continue;
            sdk::Material* m = scene->GetMaterialFromIndex(index);
            fuzz::Check(m != nullptr);
            CheckMaterial(*m);
            made.push_back(index);
        }
    }
    std::vector<PhysicsActor*> boxes;
    PhysicsActor* ground = PhysicsShared::CreatePlaneActor(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1));
    for (size_t i = 0; i < made.size(); ++i) {
        PhysicsBodyParams params;
        params.materialIndex = made[i];
        boxes.push_back(PhysicsShared::CreateBoxActor(&params, Vec3(0.5f, 0.5f, 0.5f),
                                                      Matrix4::Translation(Vec3(float(i % 8) * 2.0f, 1, float(i / 8) * 2.0f)),
                                                      nullptr, false));
    }
    std::erase(boxes, nullptr);
    fuzz::StepAndCheck(boxes);
    for (PhysicsActor* a : boxes)
        PhysicsActor::Release(a);
    if (ground)
        PhysicsActor::Release(ground);
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
    return 0;
}
