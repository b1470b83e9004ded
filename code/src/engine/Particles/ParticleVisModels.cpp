// The model visualizer: every particle draws a copy of a small model, turned by the
// particle's rotation (scale Y, twist and frame index as Euler angles, after the effect's
// own turn for systems that inherit it) and sized by its scale X. One draw covers a batch;
// the geometry holds as many copies of the model's first mesh as a batch has particles,
// copy c reading registers 2c and 2c + 1 of the batch's InstanceData through its blend
// index.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/ModelManager.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticleVisualizer.h"
#include "engine/RenderModel.h"
#include "engine/Particles/ParticleParse.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/MathMatrix.h"
#include "kernel/Memory.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel {

namespace {

// Turns a model name into one geometry holding many copies of a mesh, then draws particles by
// writing two registers for each. ParseKey leads to SetModel, which swaps the model and has
// BuildCopies fill the geometry; Draw does nothing until that has worked. Draw stores the effect's
// rotation and starts the batches, for which CoverOf, WriteRecords and QueueBatch supply the
// screen cover, the registers and the mesh. The geometry, its copy count and its index count
// belong together and are set and cleared as one.
constexpr u32 MODEL_COPY_LIMIT = 117;
// 12 + 8 + 8 + 4 bytes. BuildCopies must write exactly this much per vertex, in this order.
constexpr u32 XNT1I_SIZE = 32; // position, normal (4 normalised shorts), uv, 4 index bytes

void PutFloat(u8*& out, float f)
{
    u32 bits;
    std::memcpy(&bits, &f, 4);
    out[0] = u8(bits);
    out[1] = u8(bits >> 8);
    out[2] = u8(bits >> 16);
    out[3] = u8(bits >> 24);
    out += 4;
}

void PutShortN(u8*& out, float f)
{
    const float c = std::isfinite(f) ? std::clamp(f, -1.0f, 1.0f) : 0.0f;
    const u16 bits = u16(i16(std::lround(c * 32767.0f)));
    out[0] = u8(bits);
    out[1] = u8(bits >> 8);
    out += 2;
}

// Cuts toward zero, so both signs behave alike: 1.3 at 512 steps gives 665, and -1.3 gives -665.
inline float T(float a, float k)
{
    return std::trunc(a * k);
}

inline float Sign(float a)
{
    return a < 0.0f ? -1.0f : 1.0f;
}

inline float Finite(float a)
{
    return std::isfinite(a) ? a : 0.0f;
}

} // namespace

ParticleVisModels::~ParticleVisModels()
{
    ReleaseCopies();
    if (m_model)
        m_model->Release();
}

void ParticleVisModels::ReleaseCopies()
{
    if (m_copies)
        m_copies->Release();
    m_copies = nullptr;
    m_copyCount = 0;
    m_meshIndices = 0;
}

bool ParticleVisModels::ParseKey(const LexToken& token, Lexan& lexer)
{
    if (!token.Equals("model_name"))
        return false;
    LexToken name;
    if (!lexer.ReadToken(name))
        return false;
    SetModel(name.Text().c_str(), lexer.GetSourceName());
    // The key is accepted whether or not the model could be used.
    return true;
}

void ParticleVisModels::SetModel(const char* name, const char* source)
{
    ModelManager* manager = ModelManager::Get();
    RenderModel* model = manager ? manager->LoadModel(name) : nullptr;
    const bool fellBack = manager && manager->IsUsingDefault();
    // The new reference is taken before the old one is dropped, so setting the same model again
    // can't free it in between.
    if (model)
        model->AddRef();
    if (m_model)
        m_model->Release();
    m_model = model;
    ReleaseCopies();
    const bool built = model && BuildCopies(name, source);
    // A fallback model is logged as an error too, but its copies stay and are drawn.
    if (!model || fellBack || !built)
        ZEL_LOG_ERROR("ParticleVisModels::ParseKey: Can't initialize ParticleVisModels '%s' with model '%s'",
                      source ? source : "", name);
}

bool ParticleVisModels::BuildCopies(const char* name, const char* source)
{
    ModelMeshVertices mesh;
    if (m_model->GetMeshCount() == 0 || !RenderModel::ReadMeshVertices(m_model->GetMeshFileName(), 0, mesh))
        return false;
    const u32 vertices = u32(mesh.positions.size());
    const u32 indices = u32(mesh.indices.size());
    // Draw counts and indices are 16-bit: the copies must fit both.
    u32 k = MODEL_COPY_LIMIT;
    // The tighter limit wins: 1000 vertices and 3000 indices allow 65 and 21 copies, so k is 21.
    // An empty mesh gives 0 and is refused below.
    k = vertices > 0 ? std::min(k, 65536u / vertices) : 0;
    k = indices > 0 ? std::min(k, 65535u / indices) : 0;
    if (k == 0) {
        ZEL_LOG_ERROR("ParticleVisModels::ParseKey: model '%s' of '%s' has %u vertices and %u indices; no copy fits "
                      "a draw",
                      name, source ? source : "", vertices, indices);
        return false;
    }
    MemoryTagScope tag("Particles");
    std::vector<u8> bytes(size_t(vertices) * k * XNT1I_SIZE);
    u8* out = bytes.data();
    // Each copy repeats the mesh and differs only in its index byte, 2c. The copy limit keeps that
    // at 232 or less, so it fits a byte.
    for (u32 c = 0; c < k; ++c) {
        for (u32 v = 0; v < vertices; ++v) {
            const Vec3& p = mesh.positions[v];
            const Vec3& n = mesh.normals[v];
            PutFloat(out, p.x);
            PutFloat(out, p.y);
            PutFloat(out, p.z);
            PutShortN(out, n.x);
            PutShortN(out, n.y);
            PutShortN(out, n.z);
            PutShortN(out, 0.0f);
            PutFloat(out, mesh.uvs[2 * size_t(v)]);
            PutFloat(out, mesh.uvs[2 * size_t(v) + 1]);
            *out++ = u8(2 * c);
            *out++ = 0;
            *out++ = 0;
            *out++ = 0;
        }
    }
    std::vector<u16> copies(size_t(indices) * k);
    // Shifts each copy's indices to its own vertices: in a mesh of 1000 vertices, index 5 of copy
    // 1 becomes 1005.
    for (u32 c = 0; c < k; ++c)
        for (u32 i = 0; i < indices; ++i)
            copies[size_t(c) * indices + i] = u16(mesh.indices[i] + c * vertices);

    const u32 format = rend::VertexFormat::FromName("XNT1I");
    rend::Geometry* g = rend::Geometry::Create(vertices * k, indices * k, rend::PRIM_TRIANGLES, format);
    if (!g)
        return false;
    g->AddRef();
    bool ok = false;
    if (rend::VertexWriter* w = g->Lock(i32(vertices * k), 0, 0, 0, format)) {
        ok = w->GetVertexBase() != nullptr;
        if (ok)
            w->AppendVertices(bytes.data(), vertices * k);
        // A lock that succeeded is undone even if it gave no memory to write to.
        g->Unlock();
    }
    if (ok) {
        rend::VertexWriter* w = g->Lock(0, 0, 0, i32(indices * k), 0);
        ok = w && w->GetIndexBase();
        if (ok)
            w->AppendIndices(copies.data(), indices * k);
        if (w)
            g->Unlock();
    }
    if (!ok) {
        g->Release();
        return false;
    }
    // Set only once both buffers are filled, so a failure leaves the cleared state from SetModel.
    m_copies = g;
    m_copyCount = k;
    m_meshIndices = indices;
    // The farthest vertex from the model's origin gives a radius that holds however the particle
    // is turned. CoverOf scales it: a reach of 2 at scale -0.5 counts as 1.
    m_meshReach = 0.0f;
    for (const Vec3& p : mesh.positions)
        m_meshReach = std::max(m_meshReach, p.Length());
    return true;
}

void ParticleVisModels::Draw(const ParticleList& particles, const Matrix4& transform, u32 tint,
                             float distanceSquared)
{
    if (!m_copies)
        return;
    // Must be set before the batches start, since WriteRecords reads it and is not given the
    // transform.
    m_rotation = transform.ToQuaternion();
    DrawBatches(particles, m_copyCount, tint, distanceSquared);
}

void ParticleVisModels::WriteRecords(const Particle* newest, u32 count, const TintTerms& tint, float* out) const
{
    // Steps back through the records from the newest, so count must not reach past the first one.
    // Eight floats are the two registers of one copy.
    for (u32 k = 0; k < count; ++k, out += 8) {
        const Particle& p = *(newest - k);
        const Quaternion q = m_rotation * Quaternion::FromEuler(p.scaleY, p.twist, p.frameIdx);
        const float x = p.position.x, y = p.position.y, z = p.position.z;
        // Packs a position in steps of 1/512 with a rotation component. The component plus 1 lies
        // between 0 and 2, so it fits between multiples of 4: x = 1.3 with q.x = 0.5 gives 4 * 665
        // + 1.5 = 2661.5. Sign makes both parts point the same way, so x = -1.3 gives -2661.5.
        out[0] = Finite((q.x + 1.0f) * Sign(x) + 4.0f * T(x, 512));
        out[1] = Finite(4.0f * T(y, 512) + (q.y + 1.0f) * Sign(y));
        out[2] = Finite(4.0f * T(z, 512) + (q.z + 1.0f) * Sign(z));
        out[3] = Finite(4.0f * T(p.scaleX, 512) + q.w + 1.0f);
        // The colour register is the sprites' one.
        PutColour(p.color, tint, out + 4);
    }
}

float ParticleVisModels::CoverOf(const Particle& p) const
{
    const float r = m_meshReach * std::fabs(p.scaleX);
    return m_screen.Cover(p.position, r, r, r, r, r);
}

void ParticleVisModels::QueueBatch(rend::MaterialInst* inst, u32 count, float distanceSquared)
{
    // Draws the first count copies. The cast holds as long as count is within m_copyCount, which
    // BuildCopies chose to keep the index total at 65535 or less.
    rend::MeshRenderer::QueueMesh(inst, m_copies, 0, static_cast<u16>(m_meshIndices * count), distanceSquared);
}

} // namespace zel
