// contentgen worldgraph <output folder> <level> [<recipe folder>]: the level's world graph.
// The level's zone collision (made again from its recipe, as the zones were) goes into a
// physics scene through the scene physics entity, as a loaded level's does; the recipe's
// "navnodes" and "navnode" lines place the nodes; the graph is built and written as
// "worldgraph.wg" beside the zones. The same recipe gives the same bytes on every run.
#include "ContentGenWorldGraph.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/Ondrava/WorldGraph.h"
#include "game/entities/GameClasses.h"
#include "game/level/ScenePhysicsEntity.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "tools/ContentGenerator.h"
#include "tools/ContentRecipes.h"

namespace zel::contentgen {

namespace {

// Every material of the zones stands for the default one.
class WorldGraphMaterials final : public IGameMaterialLookup {
public:
    bool GetPhysMaterialIndex(const char*, u16& index) override
    {
        index = 0;
        return true;
    }
};

bool BuildWorldGraph(const LevelRecipe& level, const std::string& outFolder)
{
    ai::ScenePhysicsEntity scene;
    std::vector<PhysicsModel> models(level.columns * level.rows);
    bool ok = true;
    for (u32 i = 0; i < models.size() && ok; ++i) {
        LevelZone zone;
        ok = MakeLevelZone(level, i, zone);
        if (!ok)
            break;
        const std::vector<u8> blob = WritePhysicsBlob(zone.collision);
        const std::string name = level.Folder() + zone.name;
        ok = PhysicsModel::Load(blob.data(), u32(blob.size()), models[i], name.c_str()) &&
             scene.CreateModelCollision(models[i], name.c_str());
    }
    if (ok) {
        ai::WorldGraph graph;
        for (const auto& p : level.NavNodePositions())
            graph.AddNode(Vec3(p[0], p[1], p[2]));
        graph.Rebuild();
        const std::string folder = outFolder + "/" + level.Folder();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const std::string path = folder + "worldgraph.wg";
        ok = graph.Save(path.c_str());
        u32 zones = 0;
        for (const ai::WorldGraphNode& n : graph.GetNodes())
            zones = n.zone > 2 && u32(n.zone - 2) > zones ? u32(n.zone - 2) : zones;
        std::printf("contentgen: %s: %u nodes, %u links, %u zones, the largest of %u nodes\n", path.c_str(),
                    u32(graph.GetNodes().size()), u32(graph.GetLinks().size()), zones, graph.GetMaxZoneSize());
    }
    for (PhysicsModel& m : models)
        PhysicsModel::Release(m);
    return ok;
}

} // namespace

int RunWorldGraph(const char* outFolder, const char* levelName, const char* recipeFolder)
{
    Recipes recipes;
    if (!ReadRecipeFolder(recipeFolder, recipes))
        return 1;
    const LevelRecipe* level = nullptr;
    for (const LevelRecipe& r : recipes.levels)
        if (r.name == levelName)
            level = &r;
    if (!level) {
        ZEL_LOG_ERROR("contentgen worldgraph: no level '%s' in the recipes", levelName);
        return 1;
    }
    ClassRegistry::Init();
    if (!ai::ScenePhysicsEntity::RegisterClass() || !ai::RegisterGameClasses()) {
        ZEL_LOG_ERROR("contentgen worldgraph: the entity classes could not be registered");
        return 1;
    }
    const float x0 = level->corner[0], z0 = level->corner[1];
    const float x1 = x0 + level->zoneSize * float(level->columns), z1 = z0 + level->zoneSize * float(level->rows);
    if (!PhysicsWorld::Init() || !PhysicsWorld::CreateScene(Vec3(x0, -1000.0f, z0), Vec3(x1, 1000.0f, z1))) {
        ZEL_LOG_ERROR("contentgen worldgraph: no physics scene");
        return 1;
    }
    static WorldGraphMaterials materials;
    PhysicsShared::SetGameMaterialLookup(&materials);
    const bool ok = BuildWorldGraph(*level, outFolder);
    PhysicsShared::SetGameMaterialLookup(nullptr);
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
    return ok ? 0 : 1;
}

} // namespace zel::contentgen
