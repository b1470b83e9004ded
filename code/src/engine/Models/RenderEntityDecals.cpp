// A render entity's decals and warps: requests expressed in a bone's bind space and
// queued on the model's decal geometry; the decal list's parameters and drawn stamp; the
// warp weights raised around the requested points.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/DecalClip.h"
#include "engine/DecalsSystem.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "kernel/Memory.h"
#include "rendersystem/Pins.h"

namespace zel {

Vec3 RenderEntity::ToBoneSpace(i32 bone, const Vec3& v, bool point) const
{
    const u32 bones = u32(m_skinRows.size() / 12);
    Vec3 rel = v;
    if (point)
        rel = rel - Vec3(m_refPos[0], m_refPos[1], m_refPos[2]);
    if (bones == 0)
        return rel;
    const u32 b = bone >= 0 && u32(bone) < bones ? u32(bone) : 0u;
    const float* rows = m_skinRows.data() + size_t(b) * 12;
    if (point)
        rel = rel - Vec3(rows[3], rows[7], rows[11]);
    // Row c of the skinning rows maps the bind-space vector to world component c.
    const DecalPlane a{Vec3(rows[0], rows[1], rows[2]), rel.x};
    const DecalPlane bb{Vec3(rows[4], rows[5], rows[6]), rel.y};
    const DecalPlane c{Vec3(rows[8], rows[9], rows[10]), rel.z};
    Vec3 out;
    if (!DecalClip::SolveCorner(a, bb, c, out))
        return rel;
    return out;
}

void RenderEntity::AddDecal(i32 bone, const Vec3& point, const Vec3& normal, const Vec3& tangent, float size,
                            const char* name)
{
    DecalsSystem* decals = DecalsSystem::Get();
    if (!decals || !m_model || m_model->GetDecalGeometry().meshes.empty())
        return;
    if (m_decalList < 0) {
        m_decalList = decals->AllocEntityList();
        m_decalsDirty = true;
    }
    DecalRequest request;
    request.name = name;
    request.position = ToBoneSpace(bone, point, true);
    request.normal = ToBoneSpace(bone, normal, false).GetNormalized();
    request.tangent = ToBoneSpace(bone, tangent, false).GetNormalized();
    request.size = size;
    for (const DecalMesh& mesh : m_model->GetDecalGeometry().meshes) {
        request.mesh = &mesh;
        decals->QueueEntityDecal(m_decalList, request);
    }
}

void RenderEntity::DrawDecals()
{
    if (m_decalList < 0)
        return;
    DecalsSystem* decals = DecalsSystem::Get();
    if (!decals)
        return;
    if (m_decalsDirty) {
        DecalEntityParams params;
        params.bones = m_skinRows.data();
        params.boneRows = u32(m_skinRows.size() / 4);
        params.world = m_refPos;
        params.lightsPos = m_lightsPos;
        params.lightsColors = m_lightsColors;
        // Weighted skinning when the decal geometry carries weights; otherwise each decal
        // vertex follows the first bone its source names.
        bool weighted = false;
        for (const DecalMesh& mesh : m_model->GetDecalGeometry().meshes)
            weighted = weighted || mesh.format == DECAL_FORMAT_XNIW;
        params.influenceBones = weighted ? 1 : 0;
        decals->SetEntityParams(m_decalList, params);
        m_decalsDirty = false;
    }
    decals->MarkEntityDrawn(m_decalList);
}

void RenderEntity::ApplyWarps()
{
    if (!m_warp)
        return;
    if (m_warp->requestCount == 0 || !m_model) {
        m_warp->requestCount = 0;
        return;
    }
    const DecalGeometry& geometry = m_model->GetDecalGeometry();
    if (!m_warp->created) {
        MemoryTagScope tag("ModelWarp");
        m_warp->vertexCount = geometry.renderVertexCount;
        m_warp->weights.assign(size_t(m_warp->vertexCount) * 4, 0);
        m_warp->working.assign(size_t(m_warp->vertexCount) * 4, 0);
        m_warp->created = true;
    }
    for (u32 r = 0; r < m_warp->requestCount; ++r) {
        const ModelWarp::Request& req = m_warp->requests[r];
        const Vec3 local = ToBoneSpace(i32(req.bone), req.point, true);
        for (const DecalMesh& mesh : geometry.meshes) {
            std::memcpy(m_warp->working.data(), m_warp->weights.data(), m_warp->weights.size());
            DecalMesh::AddRadialWeight(mesh, local, req.radius, req.strength, m_warp->weights.data(),
                                       m_warp->working.data(), m_warp->vertexCount);
            m_warp->weights.swap(m_warp->working);
        }
    }
    m_warp->requestCount = 0;
}

} // namespace zel
