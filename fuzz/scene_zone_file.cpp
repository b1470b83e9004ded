// Fuzz target: a zone file image (quad-tree and portals chunks) through the scene's zone
// reader, over a zone model that holds two decal geometry records and no meshes. Whatever
// the bytes say, every accepted zone is a tree below its root whose leaves are numbered
// in load order, and every linked portal joins two loaded zones.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "engine/ModelFileWriter.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"

using namespace zel;
using fuzz::Check;

namespace {

RenderModel* ZoneModel()
{
    static RenderModel* model = [] {
        models::DecalDesc decals;
        decals.records.push_back({1, 12, 2, 1.0f, 0, 0, 0});
        decals.records.push_back({1, 12, 1, 1.0f, 6, 0, 2});
        decals.vertices.resize(36);
        decals.indices = {0, 1, 2, 2, 1, 0, 0, 1, 2};
        decals.centres = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        const std::vector<u8> image =
            models::WriteModelFile({{MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(decals)}});
        auto* m = new RenderModel();
        m->AddRef();
        if (!RenderModel::LoadMeshImage(*m, "fuzz.mdl", image.data(), u32(image.size())))
            return static_cast<RenderModel*>(nullptr);
        return m;
    }();
    return model;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    if (size > (4u << 20))
        return 0;
    zel::fuzz::Reached();
    Scene* scene = Scene::Create();
    scene->LoadZoneImage("fuzz.mdl", ZoneModel(), data, u32(size));
    // Twice: every zone of the second copy is refused as already loaded.
    const u32 zones = scene->GetZoneCount();
    const u16 leaves = scene->GetLeafCount();
    scene->LoadZoneImage("fuzz.mdl", ZoneModel(), data, u32(size));
    Check(scene->GetZoneCount() == zones && scene->GetLeafCount() == leaves);
    scene->LinkPortals();
    for (u32 i = 0; i < scene->GetPortalCount(); ++i) {
        const Portal& p = scene->GetPortal(i);
        Check(p.front < zones && p.back < zones);
        Check(p.pointCount >= PORTAL_MIN_POINTS && p.pointCount <= PORTAL_MAX_POINTS);
    }
    std::vector<u32> queue;
    std::vector<QuadTreeNode*> found;
    for (u32 z = 0; z < zones; ++z) {
        const SceneZone* zone = scene->GetZone(z);
        Check(zone->GetIndex() <= SCENE_MAX_ZONE_INDEX && zone->GetInnerCount() >= 1);
        queue.assign(zone->GetNodeCount() + 1, 0);
        found.clear();
        const Aabb everything(Vec3(-3e38f, -3e38f, -3e38f), Vec3(3e38f, 3e38f, 3e38f));
        QuadTreeNode* parent = nullptr;
        zone->CollectLeavesInOuterBox(everything, queue.data(), found, &parent);
        for (const QuadTreeNode* leaf : found)
            Check(leaf->isLeaf && leaf->firstLeaf < leaves);
        zone->CountVisibleNodes(0);
        zone->CountVisibleLeaves(0);
    }
    scene->GetBounds();
    Scene::Destroy();
    return 0;
}
