// Grass: the grass file, the leaves' instances and the instanced batches of a frame.
#include "engine/Grass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/ReadBuffers.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace zel {

namespace {

bool GrassDistanceChanged(CVar*, void*);

} // namespace

CVar g_drawGrass("g_drawGrass", CVAR_INT, "1", CVAR_NOSAVE);
CVar g_grassNearDist("g_grassNearDist", CVAR_FLOAT, "130", CVAR_ARCHIVE, GrassDistanceChanged);
CVar g_grassFarDist("g_grassFarDist", CVAR_FLOAT, "170", CVAR_ARCHIVE, GrassDistanceChanged);

Grass* Grass::s_active = nullptr;

namespace {

// The new value is in place when the callback runs: the materials follow at once.
bool GrassDistanceChanged(CVar*, void*)
{
    if (Grass* grass = Grass::GetActive())
        grass->UpdateFadeParams();
    return true;
}

u32 GrassCommon(const char* name)
{
    return rend::ShaderConstant::FindCommonName(name);
}

// Sequential little-endian reads that never pass the end.
struct GrassReader {
    const u8* p;
    const u8* end;

    u32 Left() const { return u32(end - p); }
    bool U32(u32& v)
    {
        if (Left() < 4)
            return false;
        v = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
        p += 4;
        return true;
    }
    bool F32(float& f)
    {
        u32 v;
        if (!U32(v))
            return false;
        std::memcpy(&f, &v, 4);
        return true;
    }
    bool Bytes(std::string& out, u32 n)
    {
        if (Left() < n)
            return false;
        out.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        return true;
    }
};

// The grass mesh material of a model: its first mesh's slot in the first skin.
rend::Material* GrassMaterial(const RenderModel* model)
{
    if (!model || model->GetMeshCount() == 0 || model->GetSkinCount() == 0)
        return nullptr;
    return model->GetSkinMaterial(0, model->GetMesh(0).material);
}

rend::Geometry* GrassGeometry(const RenderModel* model)
{
    return model && model->GetMeshCount() > 0 ? model->GetMesh(0).geometry : nullptr;
}

} // namespace

Grass::Grass()
{
    MemoryTagScope tag("Scene/Grass");
    m_instanceData.resize(GRASS_MAX_VISIBLE * 4);
    m_visible.resize(GRASS_MAX_VISIBLE);
    m_batches.reserve(GRASS_MAX_VISIBLE);
    s_active = this;
}

Grass::~Grass()
{
    Clear();
    if (s_active == this)
        s_active = nullptr;
}

void Grass::Clear()
{
    for (GrassModel& m : m_models) {
        for (rend::MaterialInst* inst : m.instances)
            inst->Release();
        if (m.model)
            m.model->Release();
    }
    m_models.clear();
    for (GrassType& t : m_types)
        if (t.colormap)
            t.colormap->Release();
    m_types.clear();
    m_leaves.clear();
    m_names.clear();
    m_loadedPerModel.clear();
    m_visiblePerModel.clear();
    m_batchSlots.clear();
    m_batches.clear();
    m_visibleCount = 0;
    m_drawCalls = 0;
}

bool Grass::Load(const char* fileName, const GrassSceneLeaf* leaves, u32 leafCount)
{
    Clear();
    m_wind.Load();
    m_wind.ResetInputs();
    void* data = nullptr;
    u32 size = 0;
    if (!FileServer::Get() || !FileServer::Get()->ReadFile(fileName, &data, &size))
        return false;
    const bool ok = LoadImage(fileName, data, size, leaves, leafCount);
    ReadBuffers::Release(data);
    return ok;
}

bool Grass::LoadImage(const char* fileName, const void* data, u32 size, const GrassSceneLeaf* leaves, u32 leafCount)
{
    Clear();
    MemoryTagScope tag("Scene/Grass");
    std::vector<GrassInstance> instances;
    if (!data || !Parse(fileName, static_cast<const u8*>(data), size, instances)) {
        Clear();
        return false;
    }
    AssignToLeaves(instances, leaves, leafCount);
    PrepareModels();
    return true;
}

bool Grass::Parse(const char* fileName, const u8* data, u32 size, std::vector<GrassInstance>& instances)
{
    GrassReader r{data, data + size};
    auto fail = [fileName](const char* what) {
        ZEL_LOG_ERROR("Grass::Load: '%s': %s", fileName, what);
        return false;
    };
    u32 first = 0, nameCount = 0;
    if (!r.U32(first))
        return fail("the file is too short");
    const bool v2 = first == GRASS_FILE_MARKER_V2;
    if (!v2)
        nameCount = first;
    else if (!r.U32(nameCount))
        return fail("the file is too short");
    // Each name record takes at least 8 bytes.
    if (nameCount > r.Left() / 8)
        return fail("the name count exceeds the file");
    m_models.resize(nameCount);
    std::vector<bool> taken(nameCount, false);
    for (u32 i = 0; i < nameCount; ++i) {
        u32 index = 0, length = 0;
        std::string name;
        if (!r.U32(index) || !r.U32(length))
            return fail("the file is too short");
        if (length >= GRASS_MAX_NAME)
            return fail("a model name is 512 bytes or longer");
        if (!r.Bytes(name, length))
            return fail("the file is too short");
        if (index >= nameCount || taken[index])
            return fail("a model index is out of range or repeated");
        if (name.empty() || name.find('\0') != std::string::npos)
            return fail("a model name is empty or holds a zero byte");
        if (!m_names.emplace(name, i32(index)).second)
            return fail("a model name is repeated");
        taken[index] = true;
        m_models[index].name = name;
    }

    u32 typeCount = 0;
    if (!r.U32(typeCount))
        return fail("the file is too short");
    const u32 typeMin = 4 + (v2 ? 7 : 5) * 4;
    if (typeCount > r.Left() / typeMin)
        return fail("the type count exceeds the file");
    m_types.resize(typeCount);
    for (GrassType& t : m_types) {
        u32 length = 0;
        std::string texture;
        if (!r.U32(length))
            return fail("the file is too short");
        if (length >= GRASS_MAX_NAME)
            return fail("a texture name is 512 bytes or longer");
        if (!r.Bytes(texture, length))
            return fail("the file is too short");
        bool ok = true;
        if (v2) {
            ok = r.F32(t.origin.x) && r.F32(t.origin.y) && r.F32(t.origin.z) && r.F32(t.size.x) && r.F32(t.size.y) &&
                 r.F32(t.size.z);
        } else {
            ok = r.F32(t.origin.x) && r.F32(t.origin.z) && r.F32(t.size.x) && r.F32(t.size.z);
            t.origin.y = 0.0f;
            t.size.y = 1000.0f;
        }
        if (!ok || !r.F32(t.colormapParam))
            return fail("the file is too short");
        if (!texture.empty() && texture.find('\0') == std::string::npos)
            if (rend::Texture* tex = rend::TextureManager::LoadTexture(texture.c_str(), 0)) {
                tex->AddRef();
                t.colormap = tex;
            }
    }

    u32 instanceCount = 0;
    if (!r.U32(instanceCount))
        return fail("the file is too short");
    if (instanceCount > r.Left() / GRASS_INSTANCE_SIZE)
        return fail("the instance count exceeds the file");
    instances.resize(instanceCount);
    for (GrassInstance& g : instances) {
        std::memcpy(&g, r.p, GRASS_INSTANCE_SIZE); // little-endian, as the file
        r.p += GRASS_INSTANCE_SIZE;
        if (g.model >= nameCount)
            return fail("an instance's model index is past the name count");
        if (g.type != GRASS_TYPE_NONE && g.type >= typeCount)
            return fail("an instance's type index is past the type count");
        if (!std::isfinite(g.x) || !std::isfinite(g.y) || !std::isfinite(g.z))
            return fail("an instance's position is not finite");
    }
    return true;
}

void Grass::AssignToLeaves(const std::vector<GrassInstance>& instances, const GrassSceneLeaf* leaves, u32 leafCount)
{
    std::vector<bool> assigned(instances.size(), false);
    u32 full = 0;
    for (u32 l = 0; l < leafCount && m_leaves.size() < 0xFFFF; ++l) {
        const GrassSceneLeaf& leaf = leaves[l];
        GrassLeaf out;
        out.drawnFrame = leaf.drawnFrame;
        for (size_t i = 0; i < instances.size(); ++i) {
            if (assigned[i])
                continue;
            const GrassInstance& g = instances[i];
            const Vec3 p(g.x, g.y, g.z);
            if (p.x < leaf.box.min.x || p.y < leaf.box.min.y || p.z < leaf.box.min.z || p.x > leaf.box.max.x ||
                p.y > leaf.box.max.y || p.z > leaf.box.max.z)
                continue;
            bool inside = true;
            for (const Plane& plane : leaf.planes)
                if (plane.normal.Dot(p) - plane.d < 0.0f) {
                    inside = false;
                    break;
                }
            if (!inside)
                continue;
            if (out.instances.size() >= GRASS_MAX_LEAF_INSTANCES) {
                ++full; // left for a later leaf
                continue;
            }
            assigned[i] = true;
            out.instances.push_back(g);
        }
        if (!out.instances.empty())
            m_leaves.push_back(std::move(out));
    }
    if (full > 0)
        ZEL_LOG_WARNING("Grass::Load: a leaf keeps at most %u instances; %u went to later leaves or were dropped",
                        GRASS_MAX_LEAF_INSTANCES, full);
}

void Grass::PrepareModels()
{
    const u32 count = u32(m_models.size());
    m_loadedPerModel.assign(count, 0);
    m_visiblePerModel.assign(count, 0);
    m_batchSlots.assign(count, 0);
    const u32 bones = GrassCommon("BonesTransform");
    for (GrassModel& m : m_models) {
        std::string name = m.name;
        const size_t slash = name.find_last_of("/\\");
        const size_t dot = name.find_last_of('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            name.resize(dot);
        if (ModelManager* manager = ModelManager::Get())
            m.model = manager->LoadModel(name.c_str());
        rend::Geometry* geometry = GrassGeometry(m.model);
        rend::Material* material = GrassMaterial(m.model);
        if (!geometry || !material)
            continue;
        const u32 total = geometry->GetIndicesInUse() > 0 ? geometry->GetIndicesInUse() : geometry->GetVerticesInUse();
        const u32 vertices = geometry->GetVerticesInUse();
        if (vertices == 0 || vertices % GRASS_BATCH_SIZE != 0 || total % GRASS_BATCH_SIZE != 0) {
            ZEL_LOG_ERROR("Grass::Load: model '%s' is no grass mesh: %u vertices are no multiple of %u",
                          m.name.c_str(), vertices, GRASS_BATCH_SIZE);
            continue;
        }
        if (total > 0xFFFF) {
            ZEL_LOG_ERROR("Grass::Load: model '%s' is no grass mesh: %u indices do not fit one draw", m.name.c_str(),
                          total);
            continue;
        }
        m.perCopy = total / GRASS_BATCH_SIZE;
        if (rend::MaterialParam* p = material->FindCommonParam(bones))
            p->SetExternalRows(m_wind.GetMatrices(), m_wind.GetMatrixCount() * 4);
    }
    UpdateFadeParams();
    for (const GrassLeaf& leaf : m_leaves)
        for (const GrassInstance& g : leaf.instances)
            ++m_loadedPerModel[g.model];
}

void Grass::UpdateFadeParams()
{
    const float nearDist = g_grassNearDist.GetFloat();
    const float farDist = g_grassFarDist.GetFloat();
    const float span = farDist - nearDist;
    // Equal distances would divide by zero: the fade then cuts off at the far distance.
    const float inv = std::fabs(span) > 1e-6f ? 1.0f / span : 1e6f;
    m_fade[0] = farDist * inv;
    m_fade[1] = inv;
    m_fade[2] = 0.0f;
    m_fade[3] = 0.0f;
    const u32 user0 = GrassCommon("UserParam0_Float4");
    for (GrassModel& m : m_models)
        if (rend::Material* material = GrassMaterial(m.model))
            if (rend::MaterialParam* p = material->FindCommonParam(user0))
                p->SetFloat4(m_fade);
}

void Grass::Pack(const GrassInstance& g, float out[4])
{
    const float sign = g.y >= 0.0f ? 1.0f : -1.0f;
    out[0] = g.x;
    out[1] = 10.0f * std::trunc(512.0f * g.y) + float(g.shaderIndex) * sign;
    out[2] = g.z;
    out[3] = 10.0f * std::trunc(100.0f * g.shaderValue1) + g.shaderValue2;
}

void Grass::Render(u32 frame, const Vec3& cameraPos, const Vec3& cameraDir, float nearDist)
{
    m_visibleCount = 0;
    m_drawCalls = 0;
    m_batches.clear();
    std::fill(m_visiblePerModel.begin(), m_visiblePerModel.end(), 0u);
    const float farDist = g_grassFarDist.GetFloat();
    if (g_drawGrass.GetInt() == 0 || !(farDist >= 0.001f))
        return;
    const float farSq = farDist * farDist;
    const Vec3 cut = cameraPos + cameraDir * nearDist;
    const float cutD = cameraDir.Dot(cut);

    for (u32 l = 0; l < m_leaves.size(); ++l) {
        const GrassLeaf& leaf = m_leaves[l];
        if (!leaf.drawnFrame || *leaf.drawnFrame != frame)
            continue;
        if (m_visibleCount + leaf.instances.size() >= GRASS_MAX_VISIBLE)
            break;
        for (u32 i = 0; i < leaf.instances.size(); ++i) {
            const GrassInstance& g = leaf.instances[i];
            if (g.type == GRASS_TYPE_NONE)
                continue;
            const Vec3 p(g.x, g.y, g.z);
            if (cameraDir.Dot(p) - cutD <= 0.0f)
                continue;
            const Vec3 d = p - cameraPos;
            const float dsq = d.Dot(d);
            if (dsq > farSq)
                continue;
            m_visible[m_visibleCount++] = GrassVisible{u16(l), u16(i), dsq, g.type};
            ++m_visiblePerModel[g.model];
        }
    }
    std::sort(m_visible.begin(), m_visible.begin() + m_visibleCount,
              [](const GrassVisible& a, const GrassVisible& b) {
                  if (a.type != b.type)
                      return a.type < b.type;
                  return a.distanceSquared > b.distanceSquared;
              });

    GrassBatch batch;
    for (u32 e = 0; e < m_visibleCount; ++e) {
        const GrassVisible& v = m_visible[e];
        const GrassInstance& g = m_leaves[v.leaf].instances[v.index];
        Pack(g, &m_instanceData[size_t(e) * 4]);
        if (batch.count > 0 && (batch.model != g.model || batch.type != v.type || batch.count == GRASS_BATCH_SIZE)) {
            m_batches.push_back(batch);
            batch = GrassBatch();
        }
        if (batch.count == 0) {
            batch.model = g.model;
            batch.type = v.type;
            batch.first = e;
        }
        ++batch.count;
        batch.distanceSquared += (v.distanceSquared - batch.distanceSquared) / float(batch.count);
    }
    if (batch.count > 0)
        m_batches.push_back(batch);

    std::fill(m_batchSlots.begin(), m_batchSlots.end(), 0u);
    for (const GrassBatch& b : m_batches)
        DrawBatch(b);
}

void Grass::DrawBatch(const GrassBatch& b)
{
    GrassModel& m = m_models[b.model];
    rend::Material* material = GrassMaterial(m.model);
    rend::Geometry* geometry = GrassGeometry(m.model);
    if (!material || !geometry || m.perCopy == 0)
        return;
    // Each batch of a model in the frame takes its own instance.
    const u32 slot = m_batchSlots[b.model]++;
    while (m.instances.size() <= slot) {
        MemoryTagScope tag("Scene/Grass");
        rend::MaterialInst* inst = rend::MaterialInst::Create(material);
        if (!inst)
            return;
        inst->AddRef();
        m.instances.push_back(inst);
    }
    rend::MaterialInst* inst = m.instances[slot];
    static const u32 instanceData = GrassCommon("InstanceData");
    static const u32 colormap = GrassCommon("ColormapSampler");
    static const u32 user1 = GrassCommon("UserParam1_Float4");
    if (rend::MaterialParam* p = inst->GetCommonParam(instanceData))
        p->SetExternalRows(&m_instanceData[size_t(b.first) * 4], b.count);
    const GrassType& t = m_types[b.type];
    if (t.colormap) {
        inst->SetTexture(colormap, t.colormap);
        const float sx = t.size.x != 0.0f ? 1.0f / t.size.x : 0.0f;
        const float sz = t.size.z != 0.0f ? -1.0f / t.size.z : 0.0f;
        const float v[4] = {std::trunc(1024.0f * t.colormapParam) + sx, sz, -t.origin.x, -t.origin.z};
        inst->SetFloat4(user1, v);
    }
    rend::MeshRenderer::QueueMesh(inst, geometry, 0, u16(std::min<u32>(m.perCopy * b.count, 0xFFFF)),
                                  b.distanceSquared);
    ++m_drawCalls;
}

i32 Grass::FindModel(const char* name) const
{
    const auto it = m_names.find(name ? name : "");
    return it == m_names.end() ? -1 : it->second;
}

u32 Grass::GetVisibleTotal() const
{
    u32 n = 0;
    for (u32 v : m_visiblePerModel)
        n += v;
    return n;
}

u32 Grass::GetLoadedTotal() const
{
    u32 n = 0;
    for (u32 v : m_loadedPerModel)
        n += v;
    return n;
}

} // namespace zel
