// A world-graph file (".wg" text) from the input, loaded as data, then routes searched
// between seeded points on a small Bullet floor with a wall. Checks that nothing crashes,
// that a refused file leaves an empty, invalid graph, and that every route found holds
// at most 32 points whose nodes exist.
#include <string>

#include "FuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/WorldGraph.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool GraphStart()
{
    static bool ready = [] {
        if (!fuzz::StartKernelOnce() || !fuzz::StartPhysicsOnce())
            return false;
        ClassRegistry::Init();
        RegisterCharacterClasses();
        RegisterGameClasses();
        if (!fuzz::StartScriptDataFolder() || !ScriptServer::Get()->Initialize())
            return false;
        PhysicsActor* floor = PhysicsShared::CreatePlaneActor(Vec3(), Vec3(0, 0, 1), Vec3(1, 0, 0));
        PhysicsWorld::Update(1.0f / 60.0f);
        return floor != nullptr;
    }();
    return ready;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!GraphStart() || size > (1u << 20))
        return 0;
    zel::fuzz::Reached();
    WorldGraph graph;
    const bool loaded = graph.LoadText(reinterpret_cast<const char*>(data), size, "fuzz.wg");
    if (!loaded)
        fuzz::Check(graph.GetNodes().empty() && graph.GetLinks().empty() && !graph.IsValid());
    const MoveRequest request(nullptr, 50.0f, HUMAN_HULL, 0x12003);
    u32 seed = 2166136261u;
    for (size_t i = 0; i < size && i < 64; ++i)
        seed = (seed ^ data[i]) * 16777619u;
    for (int k = 0; k < 4; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const Vec3 a(float(seed % 41) - 20.0f, 0.0f, float((seed >> 8) % 41) - 20.0f);
        const Vec3 b(float((seed >> 16) % 41) - 20.0f, 0.0f, float((seed >> 24) % 41) - 20.0f);
        Route route;
        if (graph.FindPath(request, a, b, route, 0.8f, nullptr)) {
            fuzz::Check(route.count >= 1 && route.count <= ROUTE_MAX_POINTS);
            for (u32 i = 0; i < route.count; ++i)
                fuzz::Check(route.points[i].node < i32(graph.GetNodes().size()));
        }
        if (!graph.GetNodes().empty())
            graph.FindNodePath(0, k % HULL_COUNT, i32(graph.GetNodes().size()) - 1, route, request);
        graph.BuildRouteAlongDirection(request, a, 12.0f, route, b - a);
    }
    return 0;
}
