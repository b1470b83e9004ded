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
#include "kernel/Log.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/Pins.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel {

// Undoes the bone's skinning by solving for the bind-space vector that its three rows map onto v.
// A point first loses the entity's reference position and the bone's translation, while a
// direction keeps its offset out of it. With identity rows, m_refPos (10,0,0) and bone translation
// (0,0,5), the point (10,2,5) becomes (0,2,0).
Vec3 RenderEntity::ToBoneSpace(i32 bone, const Vec3& v, bool point) const
{
    // Twelve floats per bone: three rows of four, with the translation in elements 3, 7 and 11.
    const u32 bones = u32(m_skinRows.size() / 12);
    Vec3 rel = v;
    if (point)
        rel = rel - Vec3(m_refPos[0], m_refPos[1], m_refPos[2]);
    if (bones == 0)
        return rel;
    // A negative or too large bone number falls back to bone 0, so the row pointer stays inside
    // m_skinRows.
    const u32 b = bone >= 0 && u32(bone) < bones ? u32(bone) : 0u;
    const float* rows = m_skinRows.data() + size_t(b) * 12;
    if (point)
        rel = rel - Vec3(rows[3], rows[7], rows[11]);
    // Row c of the skinning rows maps the bind-space vector to world component c.
    const DecalPlane a{Vec3(rows[0], rows[1], rows[2]), rel.x};
    const DecalPlane bb{Vec3(rows[4], rows[5], rows[6]), rel.y};
    const DecalPlane c{Vec3(rows[8], rows[9], rows[10]), rel.z};
    Vec3 out;
    // When the three planes have no common corner, the vector is returned with its offsets removed
    // but not rotated.
    if (!DecalClip::SolveCorner(a, bb, c, out))
        return rel;
    return out;
}

// Converts the request once and queues a copy of it per decal mesh of the model. Nothing is
// allocated when the decal system, the model or its decal meshes are absent.
void RenderEntity::AddDecal(i32 bone, const Vec3& point, const Vec3& normal, const Vec3& tangent, float size,
                            const char* name)
{
    DecalsSystem* decals = DecalsSystem::Get();
    if (!decals || !m_model || m_model->GetDecalGeometry().meshes.empty())
        return;
    // The list is taken on the first decal, and the dirty flag makes the next DrawDecals send its
    // parameters.
    if (m_decalList < 0) {
        m_decalList = decals->AllocEntityList();
        m_decalsDirty = true;
    }
    DecalRequest request;
    request.name = name;
    request.position = ToBoneSpace(bone, point, true);
    // Directions are normalised again because the inverse of a scaled bone matrix changes their
    // length; size is passed on unconverted.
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
    // Parameters go out only while the flag is set, but the drawn stamp below is renewed on each
    // call.
    if (m_decalsDirty) {
        DecalEntityParams params;
        params.bones = m_skinRows.data();
        // Rows of four floats, so a skeleton of 2 bones (24 floats) gives 6 rows.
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

// A null geometry gives false. The tests on stream 0 and on a 12-byte second range come after the
// range count test, which guarantees that range 1 exists.
bool ModelWarp::IsWarpableGeometry(const rend::Geometry* g)
{
    return g && g->GetRangeCount() > 1 && rend::VertexFormat::IsBasic(g->GetFormat()) &&
           rend::VertexFormat::GetFirstStream(g->GetFormat()) == 0 && g->GetRangeVertexSize(1) == 12;
}

// Numbers the vertices of the warpable meshes in one run and makes a geometry copy for those
// without an override. Meshes of 100, unwarpable and 50 vertices get first vertices 0, NO_MESH and
// 100, and the weights take 150 * 4 bytes.
void ModelWarp::Create(const RenderModel& model, std::vector<rend::Geometry*>& overrides)
{
    MemoryTagScope tag("ModelWarp");
    const u32 offsetLayout = rend::VertexFormat::FromName("R1");
    const u32 weightLayout = rend::VertexFormat::FromName("C");
    overrides.resize(model.GetMeshCount(), nullptr);
    meshFirst.assign(model.GetMeshCount(), NO_MESH);
    vertexCount = 0;
    for (u32 i = 0; i < model.GetMeshCount(); ++i) {
        const rend::Geometry* source = model.GetMesh(i).geometry;
        if (!IsWarpableGeometry(source))
            continue;
        const u32 vertices = source->GetVerticesInUse();
        // Set before the override and failure exits, so a mesh without a copy still occupies its
        // range and later meshes keep their numbers.
        meshFirst[i] = vertexCount;
        vertexCount += vertices;
        if (overrides[i])
            continue;
        const u32 format = rend::VertexFormat::Compose(source->GetFormat(), offsetLayout, weightLayout, 0, 0);
        rend::Geometry* copy = rend::Geometry::CreateSharing(source, 2, format);
        if (!copy) {
            ZEL_LOG_ERROR("No warp for mesh %u of model '%s'", i, model.GetName());
            continue;
        }
        // The override list holds its own reference to the copy.
        copy->AddRef();
        overrides[i] = copy;
    }
    weights.assign(size_t(vertexCount) * 4, 0);
    working.assign(size_t(vertexCount) * 4, 0);
    created = true;
}

// Copies each warpable mesh's slice of the weights into stream 2 of its override.
void ModelWarp::Upload(const std::vector<rend::Geometry*>& overrides) const
{
    for (size_t i = 0; i < overrides.size() && i < meshFirst.size(); ++i) {
        rend::Geometry* g = overrides[i];
        if (!g || meshFirst[i] == NO_MESH)
            continue;
        const u32 n = g->GetVerticesInUse();
        // The sum is formed in size_t so that it cannot wrap; a slice reaching past the weights is
        // skipped.
        if (n == 0 || size_t(meshFirst[i]) + n > size_t(vertexCount))
            continue;
        rend::VertexWriter* w = g->Lock(i32(n), 0, 2, 0, 0);
        if (w && w->GetVertexBase())
            w->AppendVertices(weights.data() + size_t(meshFirst[i]) * 4, n);
        // Unlock follows any lock that returned a writer, even one without a vertex base.
        if (w)
            g->Unlock();
    }
}

// Drains the queued warp requests into the weights, then uploads once for the whole batch. Without
// a model the requests are dropped rather than kept for later.
void RenderEntity::ApplyWarps()
{
    if (!m_warp)
        return;
    if (m_warp->requestCount == 0 || !m_model) {
        m_warp->requestCount = 0;
        return;
    }
    if (!m_warp->created) {
        m_warp->Create(*m_model, m_geometryOverrides);
        // The warp copies draw with the Morph variant of their materials.
        for (u32 i = 0; i < m_instances.size() && i < m_geometryOverrides.size(); ++i)
            if (m_instances[i] && m_geometryOverrides[i])
                m_instances[i]->SetPin(rend::PIN_MORPH, 1);
    }
    const DecalGeometry& geometry = m_model->GetDecalGeometry();
    for (u32 r = 0; r < m_warp->requestCount; ++r) {
        const ModelWarp::Request& req = m_warp->requests[r];
        const Vec3 local = ToBoneSpace(i32(req.bone), req.point, true);
        // Each record raises the weights it reaches from the ones before the record, so
        // that a vertex shared by several triangles is raised once.
        for (const DecalMesh& mesh : geometry.meshes) {
            std::memcpy(m_warp->working.data(), m_warp->weights.data(), m_warp->weights.size());
            DecalMesh::AddRadialWeight(mesh, local, req.radius, req.strength, m_warp->weights.data(),
                                       m_warp->working.data(), m_warp->vertexCount);
            // The swap makes this result the starting point of the next mesh or request, so
            // overlapping warps build on one another. Both buffers have the same size, as the copy
            // above requires.
            m_warp->weights.swap(m_warp->working);
        }
    }
    m_warp->requestCount = 0;
    m_warp->Upload(m_geometryOverrides);
}

} // namespace zel
