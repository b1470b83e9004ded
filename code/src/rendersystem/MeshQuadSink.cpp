/*
 * Records quad drawing as commands in the mesh renderer's recording list and owns the one dynamic
 * geometry those draws read. The Record methods only append; the effects come later, in recorded
 * order, when the renderer executes the swapped list. UploadQuads instead fills the geometry at
 * once, so the index ranges given to RecordDraw must match the order of the uploaded quads.
 */
#include "rendersystem/MeshQuadSink.h"

#include "kernel/Log.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/Texture.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel::rend {

static_assert(DIFFUSE_SAMPLER_PARAM == COMMON_DIFFUSE_SAMPLER);
static_assert(BLEND_STATE_KIND == SK_BLEND);

MeshQuadSink::~MeshQuadSink() { Shutdown(); }

bool MeshQuadSink::Init()
{
    Shutdown();
    m_geometry = Geometry::CreateDynamic(QUAD_BATCH_GEOMETRY_VERTICES, QUAD_BATCH_GEOMETRY_INDICES, PRIM_TRIANGLES,
                                         VertexFormat::FromName("XCT1"));
    if (!m_geometry) {
        ZEL_LOG_ERROR("MeshQuadSink::Init: cannot make the quad geometry");
        return false;
    }
    // Shutdown's Release gives this reference back.
    m_geometry->AddRef();
    return true;
}

void MeshQuadSink::Shutdown()
{
    if (m_geometry)
        m_geometry->Release();
    // Cleared so that a later call, such as the destructor's after an explicit Shutdown, releases
    // nothing twice.
    m_geometry = nullptr;
}

void MeshQuadSink::RecordDraw(MaterialInst* material, u32 firstIndex, u32 indexCount)
{
    if (!m_geometry || !material || indexCount == 0)
        return;
    // Never null: if the list cannot grow, this is a scratch record that is not executed. Slots
    // are reused without clearing, so every word the executor reads for the type must be written.
    RenderCommand* c = MeshRenderer::AddCommand();
    c->type = CMD_DRAW;
    // No reference is taken for the command, so the geometry must live until the list has run.
    c->w[0].p = m_geometry;
    c->w[1].p = material;
    c->w[2].u = firstIndex;
    c->w[3].u = indexCount;
}

void MeshQuadSink::RecordSetSheet(MaterialInst* material, Texture* sheet)
{
    if (material && sheet)
        MeshRenderer::AddSetTextureCommand(material, COMMON_DIFFUSE_SAMPLER, sheet);
}

void MeshQuadSink::RecordPushBlend(u32 value)
{
    RenderCommand* c = MeshRenderer::AddCommand();
    c->type = CMD_PUSH_STATE;
    c->w[0].u = SK_BLEND;
    c->w[1].u = value;
}

void MeshQuadSink::RecordPopBlend()
{
    RenderCommand* c = MeshRenderer::AddCommand();
    c->type = CMD_POP_STATE;
    c->w[0].u = SK_BLEND;
}

void MeshQuadSink::RecordSetTexture(MaterialInst* material, u32 param, Texture* texture)
{
    if (material && texture)
        MeshRenderer::AddSetTextureCommand(material, param, texture);
}

// Only the low 8 bits of the value are recorded: 0x1FF becomes 0xFF.
void MeshQuadSink::RecordSetPin(MaterialInst* material, u32 pin, u32 value)
{
    if (material)
        MeshRenderer::AddSetPinCommand(material, pin, value);
}

// Rows are four floats each and are copied while recording, so the caller may reuse its array
// afterwards.
void MeshQuadSink::RecordSetUserRows(MaterialInst* material, const float* rows, u32 count)
{
    if (material && rows && count)
        MeshRenderer::AddSetUserParamArrayCommand(material, rows, count);
}

void MeshQuadSink::RecordRenderToTextureStart(Texture* target)
{
    if (!target)
        return;
    target->AddRef(); // released by the command after it ran
    RenderCommand* c = MeshRenderer::AddCommand();
    c->type = CMD_RENDER_TO_TEX_START;
    c->w[0].p = target;
    c->w[1].u = 0;
    c->w[2].u = 0;
}

void MeshQuadSink::RecordRenderToTextureFinish()
{
    MeshRenderer::AddCommand()->type = CMD_RENDER_TO_TEX_FINISH;
}

void MeshQuadSink::RecordClear(u32 flags, u32 colour)
{
    RenderCommand* c = MeshRenderer::AddCommand();
    c->type = CMD_CLEAR;
    c->w[0].u = flags;
    c->w[1].u = colour;
}

// Running this command also makes the executor forget its last technique, so the next draw sets
// its shaders again.
void MeshQuadSink::RecordFrameConstants()
{
    MeshRenderer::AddCommand()->type = CMD_FRAME_CONSTANTS;
}

void MeshQuadSink::UploadQuads(const QuadVertex* vertices, u32 vertexCount)
{
    if (!m_geometry)
        return;
    // Rounds down to whole quads: 10 vertices give n = 8, hence 2 quads and 12 indices.
    const u32 n = vertices ? vertexCount / 4 * 4 : 0;
    // Every frame locks, also an empty one: the geometry then holds nothing, and no draw
    // of this frame reads the quads of the last one.
    VertexWriter* w = m_geometry->Lock(static_cast<i32>(n), 0, 0, static_cast<i32>(n * 3 / 2), 0);
    if (w) {
        w->AppendVertices(vertices, n);
        w->AddQuadIndices(n / 4);
    }
    m_geometry->Unlock();
}

} // namespace zel::rend
