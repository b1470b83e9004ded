// The wheeled bodies' frame against the physics step: 32 trucks of the generated model
// (its collision file in data_gen/ and the Truck definition of the game data) stand on a
// flat floor. One frame of ours is RefreshWheels, ApplyDownForce, UpdateWheelBones and
// Motor::Update with the drive given to the wheels, for every truck; the peer is
// PhysicsWorld::Update of the same world. Aim: ours at most 0.1 x the step, and no heap
// allocation per frame after the warm-up.
//
//     bench_vehicles [--benchmark_filter=REGEX] [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "engine/RenderModel.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/Motor.h"
#include "game/vehicles/Wheeled.h"
#include "kernel/ChunkFile.h"
#include "kernel/ClassRegistry.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

constexpr u32 TRUCKS = 32;
constexpr float DT = 1.0f / 60.0f;

class BenchTruck : public Wheeled {
public:
    using Wheeled::AttachBody;
    Motor motor;
};

// Every game material is the scene's first physics material.
struct Materials : IGameMaterialLookup {
    bool GetPhysMaterialIndex(const char*, u16& index) override
    {
        index = 0;
        return true;
    }
};

struct World {
    std::vector<u8> bytes;
    PhysicsModel model;
    EntityDef def;
    Materials materials;
    std::vector<BenchTruck*> trucks;
    PhysicsActor* floor = nullptr;
    bool ready = false;
};
World* g_world = nullptr;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Build()
{
    World& w = *g_world;
    const std::string mdp = ReadAll(std::string(ZEL_SOURCE_DIR) + "/data_gen/models/vehicles/truck.mdp");
    w.bytes.assign(mdp.begin(), mdp.end());
    ChunkFileReader reader;
    if (w.bytes.empty() || reader.Open("truck.mdp", w.bytes.data(), u32(w.bytes.size())) != CHUNK_FILE_OK)
        return false;
    const i32 chunk = reader.FindChunk(MODEL_CHUNK_COLLISION);
    if (chunk < 0 || !PhysicsModel::Load(reader.GetChunkData(u32(chunk)), reader.GetEntry(u32(chunk)).size, w.model,
                                         "models/vehicles/truck"))
        return false;
    const std::string defs = ReadAll(std::string(ZEL_SOURCE_DIR) + "/data/gamedata/GameData/def/main.lua");
    ScriptDict globals, table, truck, motor;
    if (!ScriptServer::Get()->RunString(defs.c_str(), "definitions"))
        return false;
    ScriptServer::Get()->GetGlobals(globals);
    if (!globals.GetDict("Def", table) || !table.GetDict("Truck", truck) || !truck.GetDict("motor", motor))
        return false;
    w.def.name.Assign("Truck");
    w.def.table = truck;

    if (!PhysicsWorld::Init())
        return false;
    sdk::SceneDesc desc;
    if (!PhysicsWorld::CreateScene(desc))
        return false;
    PhysicsShared::SetGameMaterialLookup(&w.materials);
    sdk::ShapeDesc box;
    box.type = sdk::SHAPE_BOX;
    box.dimensions = sdk::Vec3(400, 0.5f, 400);
    box.group = 1;
    sdk::ActorDesc a;
    a.globalPose.t = sdk::Vec3(0, -0.5f, 0);
    sdk::Actor* floor = PhysicsWorld::CreateActor(a, box);
    if (!floor)
        return false;
    w.floor = PhysicsActor::Create();
    PhysicsActor::Bind(w.floor, floor);

    for (u32 i = 0; i < TRUCKS; ++i) {
        auto* e = new BenchTruck();
        EntityContainer::Get()->AddEntity(e);
        e->SetDef(&w.def);
        e->Spawn(truck);
        e->SetPosition(Vec3(float(i % 8) * 8.0f - 28.0f, 0.5f, float(i / 8) * 10.0f - 15.0f));
        PhysicsActor* actor =
            PhysicsShared::CreateSimpleDynamicWithShapes(w.model, e->GetWorldMatrix(), truck, nullptr);
        if (!actor)
            return false;
        e->CreateWheelShapes(actor);
        e->AttachBody(actor);
        // The entity has one bone: every wheel poses it, as a model's wheel bones would be.
        for (u32 k = 0; k < e->GetWheelCount(); ++k)
            e->GetWheel(k).bone = 0;
        if (!e->motor.Init(motor))
            return false;
        w.trucks.push_back(e);
    }
    // Settle, then drive: half the trucks forward, half backward.
    for (int f = 0; f < 120; ++f)
        PhysicsWorld::Update(DT);
    return true;
}

void OurFrame()
{
    for (u32 i = 0; i < TRUCKS; ++i) {
        BenchTruck* e = g_world->trucks[i];
        e->RefreshWheels();
        e->ApplyDownForce(DT);
        e->UpdateWheelBones(DT);
        const float drive = e->motor.Update(i % 2 ? 1.0f : -1.0f, DT, e->m_drivingAxleSpeed);
        for (u32 k = 0; k < e->GetWheelCount(); ++k)
            if (e->GetWheel(k).flags & WHEEL_DRIVING)
                e->GetWheel(k).wheel.SetMotorTorque(drive);
    }
}

u64 Allocations()
{
    u64 n = 0;
    if (MemoryManager* global = Kernel::Get()->GetGlobalHeap())
        n += global->GetStats().allocations;
    return n;
}

double g_allocationsPerFrame = -1.0;

void BM_WheeledFrame(benchmark::State& state)
{
    OurFrame();
    const u64 before = Allocations();
    u64 frames = 0;
    for (auto _ : state) {
        OurFrame();
        ++frames;
    }
    g_allocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations() * TRUCKS);
}

void BM_PhysicsStep(benchmark::State& state)
{
    for (auto _ : state)
        PhysicsWorld::Update(DT);
    state.SetItemsProcessed(state.iterations() * TRUCKS);
}

BENCHMARK(BM_WheeledFrame);
BENCHMARK(BM_PhysicsStep);

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize() || !RegisterVehicleClasses() || !RegisterGameClasses()) {
        std::printf("the script server or the classes did not start\n");
        return 1;
    }
    CreateEntityContainer();
    g_world = new World();
    if (!Build()) {
        std::printf("the trucks could not be made (is data_gen/ generated?)\n");
        return 1;
    }
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    std::printf("\n");
    const double ours = reporter.Time("BM_WheeledFrame");
    const double step = reporter.Time("BM_PhysicsStep");
    if (ours > 0.0 && step > 0.0)
        std::printf("wheeled frame / physics step for %u trucks: %.3f (aim: at most 0.1)\n", TRUCKS, ours / step);
    std::printf("heap allocations per wheeled frame (aim: 0): %.3f\n", g_allocationsPerFrame);
    DestroyEntityContainer();
    PhysicsActor::Release(g_world->floor);
    PhysicsModel::Release(g_world->model);
    PhysicsShared::SetGameMaterialLookup(nullptr);
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
    g_world->def.table.Release();
    delete g_world;
    ScriptServer::Get()->Shutdown();
    benchmark::Shutdown();
    return 0;
}
