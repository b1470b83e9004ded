// A zone's part of the static decals: per-batch clip meshes and lightmaps built at load,
// and the leaf requests handed to the decal system.
#include <cstring>

#include "engine/DecalsSystem.h"
#include "engine/RenderModel.h"
#include "engine/SceneZone.h"
#include "kernel/Memory.h"
#include "rendersystem/Device.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace zel {

// Rebuilds two tables from scratch: textures indexed like m_lightmaps, and one clip mesh per batch
// indexed like m_batches. A mesh copies no geometry, only pointers into the model's decal records,
// so the model has to outlive the meshes. The queue methods below hand out pointers to these
// meshes.
void SceneZone::BuildDecalMeshes()
{
    ReleaseDecalMeshes();
    MemoryTagScope tag("Scene/QT-nodes");
    // Without a device the texture table stays empty and GetBatchLightmap returns null, but the
    // clip meshes are still built.
    if (rend::GetGfxDevice()) {
        m_lightmapTextures.assign(m_lightmaps.size(), nullptr);
        for (size_t i = 0; i < m_lightmaps.size(); ++i) {
            rend::Texture* t = m_lightmaps[i].IsEmpty()
                                   ? nullptr
                                   : rend::TextureManager::LoadTexture(m_lightmaps[i].CStr(), 2);
            // This reference belongs to the zone; ReleaseDecalMeshes gives it back.
            if (t)
                t->AddRef();
            m_lightmapTextures[i] = t;
        }
    }
    const std::vector<DecalGeometryRecord>* records = m_model ? &m_model->GetDecalGeometry().records : nullptr;
    m_decalMeshes.assign(m_batches.size(), DecalMesh());
    for (size_t b = 0; b < m_batches.size(); ++b) {
        const QuadTreeBatch& batch = m_batches[b];
        if (!records || batch.decalGeometry >= records->size())
            continue;
        const DecalGeometryRecord& r = (*records)[batch.decalGeometry];
        // The whole triangle range must lie in the record: with 100 triangles, a batch of 10 from
        // triangle 90 passes and one of 11 is skipped.
        if (u32(batch.firstTriangle) + batch.triangleCount > r.triangleCount)
            continue;
        DecalMesh& m = m_decalMeshes[b];
        m.format = r.format;
        m.vertices = r.vertices;
        // Three indices per triangle: a batch starting at triangle 20 starts at index 60. The
        // indices keep counting from the record's first vertex, so m.vertices is not shifted.
        m.indices = r.indices + 3 * size_t(batch.firstTriangle);
        m.renderIndices = nullptr;
        m.centres = r.centres + 3 * size_t(batch.firstTriangle);
        m.maxRadiusSq = batch.radiusSquared;
        m.triangleCount = batch.triangleCount;
    }
}

void SceneZone::ReleaseDecalMeshes()
{
    for (rend::Texture* t : m_lightmapTextures)
        if (t)
            t->Release();
    m_lightmapTextures.clear();
    m_decalMeshes.clear();
}

rend::Texture* SceneZone::GetBatchLightmap(u32 b) const
{
    if (b >= m_batches.size() || m_batches[b].lightmap >= m_lightmapTextures.size())
        return nullptr;
    return m_lightmapTextures[m_batches[b].lightmap];
}

// Queues one copy of the request for each batch of the leaf that has clip triangles, filling in
// that batch's mesh, lightmap and surface type.
void SceneZone::QueueStaticDecal(QuadTreeNode& leaf, const DecalRequest& request)
{
    DecalsSystem* decals = DecalsSystem::Get();
    if (!decals || !leaf.isLeaf || !leaf.zone || leaf.batchCount == 0)
        return;
    // A negative handle means no list yet. The first decal of either kind allocates it and later
    // ones share it.
    if (leaf.decalList < 0)
        leaf.decalList = decals->AllocZoneList();
    // Batch numbers count within the leaf's own zone, so meshes and lightmaps are read from there.
    const SceneZone& zone = *leaf.zone;
    for (u32 i = 0; i < leaf.batchCount; ++i) {
        const u32 b = leaf.firstBatch + i;
        const DecalMesh* mesh = zone.GetBatchDecalMesh(b);
        if (!mesh || mesh->triangleCount == 0)
            continue;
        DecalRequest r = request;
        r.mesh = mesh;
        r.lightmapTexture = zone.GetBatchLightmap(b);
        r.surfaceType = i32(zone.m_batches[b].surfaceType);
        decals->QueueZoneDecal(leaf.decalList, r);
    }
}

void SceneZone::QueueSkidDecal(QuadTreeNode& leaf, const DecalProjector& projector)
{
    DecalsSystem* decals = DecalsSystem::Get();
    if (!decals || !leaf.isLeaf || !leaf.zone || leaf.batchCount == 0)
        return;
    if (leaf.decalList < 0)
        leaf.decalList = decals->AllocZoneList();
    const SceneZone& zone = *leaf.zone;
    // The shared queue count is read again before each batch; once it is full, the leaf's
    // remaining batches get no skid.
    for (u32 i = 0; i < leaf.batchCount && decals->GetZoneQueueCount() < DECAL_QUEUE_SIZE; ++i) {
        const u32 b = leaf.firstBatch + i;
        const DecalMesh* mesh = zone.GetBatchDecalMesh(b);
        if (!mesh || mesh->triangleCount == 0)
            continue;
        DecalProjector p = projector;
        p.mesh = mesh;
        p.lightmapTexture = zone.GetBatchLightmap(b);
        p.surfaceType = i32(zone.m_batches[b].surfaceType);
        decals->QueueZoneProjector(leaf.decalList, p);
    }
}

} // namespace zel
