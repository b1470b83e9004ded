/*
 * Turns the UI's drawing calls into textured quads in a shared batch, and the state changes
 * between them into commands for the batch's sink. Image handles are resolved to a texture and a
 * cut of it, rectangles are clipped and scaled from UI units to screen pixels, and the corners are
 * written to the batch. Texture, blend, mask and target changes apply to whole runs of quads, so
 * waiting quads are submitted before such a change is recorded. Init comes before drawing, and the
 * begin and end calls for drawing, blending, masks and render targets have to be paired.
 */
#include "ui/UiDrawer.h"

#include <algorithm>
#include <cmath>

#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Message.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/QuadCommandSink.h"
#include "rendersystem/TextStartup.h"
#include "ui/UiResources.h"
#include "ui/VertexStream.h"

namespace zel {

namespace {

// The binding is an untyped pointer and the cast is unchecked, so bindings must really be
// rend::Texture objects.
rend::Texture* AsTexture(void* binding)
{
    return static_cast<rend::Texture*>(binding);
}

// The variable is read as a float and cut towards zero; the fallback serves when no such variable
// exists.
int CVarInt(const char* name, int fallback)
{
    CVar* var = CVar::Find(name);
    return var ? static_cast<int>(var->GetFloat()) : fallback;
}

} // namespace

// A const array at namespace scope is private to its source file unless declared extern, so the
// defining file needs the extern declaration too.
extern const ScriptMethodRecord UIDRAWER_METHODS[];

// Scripts cannot make a drawer of their own: the UI manager's is the one.
ClassDesc UiDrawer::s_classDesc = {"UiDrawer", sizeof(UiDrawer), nullptr, nullptr, &zelUnk::s_classDesc,
                                   -1, -1, 0xFFFFFFFFu, UIDRAWER_METHODS};

// A null batch selects the shared one. The drawer does not own either the resources or the batch.
UiDrawer::UiDrawer(UiResources* resources, rend::QuadBatch* batch)
    : m_resources(resources), m_batch(batch ? batch : &rend::QuadBatch::Get())
{
    SetClassDesc(&s_classDesc);
}

UiDrawer::~UiDrawer()
{
    Shutdown();
}

// Remembers the caller's material, which stays the caller's to release, and reports false when no
// material could be had.
bool UiDrawer::Init(rend::MaterialInst* material)
{
    m_givenMaterial = material;
    CreateRenderResources();
    UpdateScale();
    return m_material != nullptr;
}

// Fills in just what is missing, so it can be called repeatedly, and again after
// ReleaseRenderResources.
void UiDrawer::CreateRenderResources()
{
    if (!m_material)
        m_material = m_givenMaterial ? m_givenMaterial : rend::CreateUiMaterialInst();
    if (m_resources && m_uiPass == -1)
        m_uiPass = m_resources->GetResourceHandleByName("UiPass", UIRES_DYN_TEXTURE);
}

// Lets go of the render objects but keeps m_givenMaterial and the streams, so
// CreateRenderResources can restore the drawer.
void UiDrawer::ReleaseRenderResources()
{
    // The draw job may still read the material's commands.
    if (Kernel* k = Kernel::Instance()) {
        KernelMessage msg;
        msg.id = MSG_WAIT_DRAW_JOB;
        k->SendMessage(msg);
    }
    // Only a material made by the drawer itself is released; releasing the given one would take
    // away the caller's reference.
    if (m_material && m_material != m_givenMaterial)
        m_material->Release();
    m_material = nullptr;
    m_texture = nullptr;
    if (m_resources && m_uiPass != -1)
        m_resources->ReleaseResourceHandle(m_uiPass);
    m_uiPass = -1;
}

// Frees the streams still alive, so pointers from CreateVertexStream end here. The fields are
// reset because the destructor calls this again after an explicit shutdown.
void UiDrawer::Shutdown()
{
    for (VertexStream* s : m_streams)
        delete s;
    m_streams.clear();
    if (m_material && m_material != m_givenMaterial)
        m_material->Release();
    m_material = nullptr;
    m_givenMaterial = nullptr;
    if (m_resources && m_uiPass != -1)
        m_resources->ReleaseResourceHandle(m_uiPass);
    m_uiPass = -1;
    m_target = -1;
    m_texture = nullptr;
}

// While a valid render target is set, coordinates are used unscaled. Otherwise a screen twice
// UI_SCREEN_WIDTH wide gives m_scaleX 2, and a size of zero or less falls back to 1.
void UiDrawer::UpdateScale()
{
    if (m_resources && m_resources->IsResourceHandleValid(m_target)) {
        m_scaleX = m_scaleY = 1.0f;
        return;
    }
    const int w = CVarInt("r_width", 1024);
    const int h = CVarInt("r_height", 768);
    m_scaleX = w > 0 ? static_cast<float>(w) / UI_SCREEN_WIDTH : 1.0f;
    m_scaleY = h > 0 ? static_cast<float>(h) / UI_SCREEN_HEIGHT : 1.0f;
}

void UiDrawer::Submit()
{
    m_batch->Submit(m_material);
}

static rend::QuadCommandSink* SinkOf(rend::QuadBatch* batch)
{
    return batch->GetSink();
}

void UiDrawer::BeginUiDrawing()
{
    if (auto* sink = SinkOf(m_batch))
        sink->RecordPushBlend(UI_BLEND_ALPHA);
    m_drawing = true;
}

// The flush comes before the pop, so the last quads are still drawn with the alpha blend.
void UiDrawer::EndUiDrawing()
{
    Flush();
    if (auto* sink = SinkOf(m_batch))
        sink->RecordPopBlend();
    m_drawing = false;
}

void UiDrawer::Flush()
{
    Submit();
    // Others draw into the batch in between: the next quad binds its image again.
    m_texture = nullptr;
}

// Quads already waiting were meant for the old blend and must be submitted before the new one is
// recorded.
void UiDrawer::PushBlend(u32 mode)
{
    Submit();
    if (auto* sink = SinkOf(m_batch))
        sink->RecordPushBlend(mode);
}

void UiDrawer::PopBlend()
{
    Submit();
    if (auto* sink = SinkOf(m_batch))
        sink->RecordPopBlend();
}

// Gives null for an unknown handle and for an image with no texture bound yet; the drawing methods
// then draw nothing.
const UiTextureValue* UiDrawer::Resolve(i32 tex) const
{
    const UiTextureValue* v = m_resources ? m_resources->GetTextureValue(tex) : nullptr;
    return v && v->binding ? v : nullptr;
}

// Compares textures, not handles, so different cuts of one texture share a run of quads. A real
// change submits the waiting quads first, or they would be drawn with the new texture.
void UiDrawer::SetTexture(const UiTextureValue& tex)
{
    if (m_texture == tex.binding)
        return;
    Submit();
    m_texture = tex.binding;
    if (auto* sink = SinkOf(m_batch))
        sink->RecordSetTexture(m_material, rend::DIFFUSE_SAMPLER_PARAM, AsTexture(tex.binding));
}

void UiDrawer::AddQuad(const float* xy, const float* uv, const UiTextureValue& tex, u32 colour)
{
    // This must come before AllocQuad: a texture change submits the batch, and a quad allocated
    // earlier would go out unfilled.
    SetTexture(tex);
    rend::QuadVertex* v = m_batch->AllocQuad();
    if (!v)
        return;
    for (u32 i = 0; i < 4; ++i) {
        v[i].x = xy[i * 2] * m_scaleX;
        v[i].y = xy[i * 2 + 1] * m_scaleY;
        v[i].z = static_cast<float>(i); // the corner, for the mask coordinates
        v[i].colour = colour;
        v[i].tu = uv[i * 2];
        v[i].tv = uv[i * 2 + 1];
    }
}

// The common part of two rectangles: {0, 0, 100, 50} and {60, 20, 100, 100} give {60, 20, 40, 30}.
// Rectangles that merely touch count as overlapping and give a side of 0.
UiRect UiDrawer::ClipRect(const UiRect& r, const UiRect& c)
{
    const bool overlap = r.x <= c.x + c.w && c.x <= r.x + r.w && r.y <= c.y + c.h && c.y <= r.y + r.h;
    if (!overlap)
        return UiRect{};
    const float left = std::max(r.x, c.x), right = std::min(r.x + r.w, c.x + c.w);
    const float top = std::max(r.y, c.y), bottom = std::min(r.y + r.h, c.y + c.h);
    return UiRect{left, top, right - left, bottom - top};
}

// Clips and moves the texture coordinates in step, so the picture is cut and not squeezed. A
// rectangle at x 0, width 100, with u from 0 to 1, clipped to 25..75, gets u from 0.25 to 0.75.
UiRect UiDrawer::ClipRectTcs(const UiRect& r, const UiRect& c, float& u0, float& v0, float& u1, float& v1)
{
    // Most quads lie wholly inside their clip: nothing moves.
    if (r.x >= c.x && r.y >= c.y && r.x + r.w <= c.x + c.w && r.y + r.h <= c.y + c.h)
        return r;
    const UiRect out = ClipRect(r, c);
    if (out.w == 0.0f && out.h == 0.0f)
        return out;
    // The old values are saved because u0 and v0 are overwritten before u1 and v1 are worked out
    // from them.
    const float iu0 = u0, iu1 = u1, iv0 = v0, iv1 = v1;
    // A zero-sized side keeps its coordinates rather than dividing by zero.
    if (r.w != 0.0f) {
        u0 = iu0 + (out.x - r.x) / r.w * (iu1 - iu0);
        u1 = iu1 + ((r.x + r.w) - (out.x + out.w)) / r.w * (iu0 - iu1);
    }
    if (r.h != 0.0f) {
        v0 = iv0 + (out.y - r.y) / r.h * (iv1 - iv0);
        v1 = iv1 + ((r.y + r.h) - (out.y + out.h)) / r.h * (iv0 - iv1);
    }
    return out;
}

// The coordinates are relative to the image, with 0 to 1 spanning its cut. They are parameters by
// value, so clipping can adjust them freely. A rectangle counts as empty when both sides are zero.
void UiDrawer::DrawImagedRect(const UiRect& rect, const UiRect& clip, i32 tex, u32 colour, float u0, float v0,
                              float u1, float v1)
{
    UiRect r = rect;
    // Most quads lie wholly inside their clip: nothing moves.
    const bool inside = rect.x >= clip.x && rect.y >= clip.y && rect.x + rect.w <= clip.x + clip.w &&
                        rect.y + rect.h <= clip.y + clip.h;
    if (!inside) {
        r = ClipRectTcs(rect, clip, u0, v0, u1, v1);
        if (r.w == 0.0f && r.h == 0.0f)
            return;
    } else if (r.w == 0.0f && r.h == 0.0f) {
        return;
    }
    const UiTextureValue* t = Resolve(tex);
    if (!t)
        return;
    // Maps image coordinates into the cut: for a cut from 0.5 to 0.75, a u of 0.5 becomes 0.625.
    const float du = t->u1 - t->u0, dv = t->v1 - t->v0;
    AddRect(r.x, r.y, r.x + r.w, r.y + r.h, t->u0 + du * u0, t->v0 + dv * v0, t->u0 + du * u1, t->v0 + dv * v1, *t,
            colour);
}

void UiDrawer::AddRect(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                       const UiTextureValue& tex, u32 colour)
{
    SetTexture(tex);
    rend::QuadVertex* v = m_batch->AllocQuad();
    if (!v)
        return;
    const float sx0 = x0 * m_scaleX, sx1 = x1 * m_scaleX, sy0 = y0 * m_scaleY, sy1 = y1 * m_scaleY;
    // z is the corner number, for the mask coordinates.
    v[0] = rend::QuadVertex{sx0, sy0, 0.0f, colour, u0, v0};
    v[1] = rend::QuadVertex{sx1, sy0, 1.0f, colour, u1, v0};
    v[2] = rend::QuadVertex{sx1, sy1, 2.0f, colour, u1, v1};
    v[3] = rend::QuadVertex{sx0, sy1, 3.0f, colour, u0, v1};
}

// Tiles along an axis where the image wraps and stretches along the other. A width of 300 over an
// image 64 wide gives u1 4.6875, that many repeats.
void UiDrawer::DrawImagedRectRepeat(const UiRect& rect, const UiRect& clip, i32 tex, u32 colour)
{
    const bool empty = (rect.w == 0.0f && rect.h == 0.0f) || (clip.w == 0.0f && clip.h == 0.0f);
    const UiTextureValue* t = Resolve(tex);
    if (empty || !t)
        return;
    // An image of size 0 repeats once rather than dividing by zero.
    const float u1 = t->wrapH && t->width ? rect.w / static_cast<float>(t->width) : 1.0f;
    const float v1 = t->wrapV && t->height ? rect.h / static_cast<float>(t->height) : 1.0f;
    DrawImagedRect(rect, clip, tex, colour, 0.0f, 0.0f, u1, v1);
}

// Turns the quad itself about its centre (cx, cy), in UI units and without clipping. At angle 0,
// size 100 by 50 and centre (200, 100), the corners span (150, 75) to (250, 125).
void UiDrawer::DrawImagedRectRotated(float width, float height, i32 tex, u32 colour, float angle, float cx, float cy)
{
    const UiTextureValue* t = Resolve(tex);
    if (!t)
        return;
    const float c = std::cos(angle), s = std::sin(angle);
    const float dx[4] = {-width / 2, width / 2, width / 2, -width / 2};
    const float dy[4] = {-height / 2, -height / 2, height / 2, height / 2};
    float xy[8];
    for (u32 i = 0; i < 4; ++i) {
        // The angle is in radians. With y growing downwards, a positive angle turns the quad
        // clockwise on screen.
        xy[i * 2] = dx[i] * c - dy[i] * s + cx;
        xy[i * 2 + 1] = dy[i] * c + dx[i] * s + cy;
    }
    const float uv[8] = {t->u0, t->v0, t->u1, t->v0, t->u1, t->v1, t->u0, t->v1};
    AddQuad(xy, uv, *t, colour);
}

// The caller's uv go out as they are, not mapped into the image's cut, and nothing is clipped.
void UiDrawer::DrawImagedRectGeneral(const float* xy, const float* uv, i32 tex, u32 colour)
{
    if (const UiTextureValue* t = Resolve(tex))
        AddQuad(xy, uv, *t, colour);
}

void UiDrawer::DrawVertexStream(const VertexStream& stream)
{
    const UiTextureValue* t = Resolve(stream.GetTexture());
    // Four vertices make a quad and a remainder is dropped: 10 vertices draw 2 quads. No screen
    // scale is applied to them here.
    const u32 quads = stream.GetSize() / 4;
    if (!t || quads == 0)
        return;
    SetTexture(*t);
    m_batch->AddQuads(stream.GetData(), quads);
}

// Rotates the picture while the quad stays upright: vis gives the corners drawn, and their texture
// coordinates are turned about the pivot (cx, cy).
void UiDrawer::DrawImagedRectRotatedUV(const UiRect& rect, const UiRect& vis, i32 tex, u32 colour, float angle,
                                       float cx, float cy, float u0, float v0, float u1, float v1)
{
    const UiTextureValue* t = Resolve(tex);
    if (!t)
        return;
    const float mu0 = t->u0 + (t->u1 - t->u0) * u0, mu1 = t->u0 + (t->u1 - t->u0) * u1;
    const float mv0 = t->v0 + (t->v1 - t->v0) * v0, mv1 = t->v0 + (t->v1 - t->v0) * v1;
    // Screen to texture across rect; a zero-sized side keeps its first coordinate.
    const auto mapU = [&](float x) { return rect.w != 0.0f ? mu0 + (x - rect.x) / rect.w * (mu1 - mu0) : mu0; };
    const auto mapV = [&](float y) { return rect.h != 0.0f ? mv0 + (y - rect.y) / rect.h * (mv1 - mv0) : mv0; };
    const float xy[8] = {vis.x, vis.y, vis.x + vis.w, vis.y, vis.x + vis.w, vis.y + vis.h, vis.x, vis.y + vis.h};
    // The pivot in texture space, from the visible corners' coordinates.
    const float pu = vis.w != 0.0f ? mapU(vis.x) + (cx - vis.x) / vis.w * (mapU(vis.x + vis.w) - mapU(vis.x))
                                   : mapU(vis.x);
    const float pv = vis.h != 0.0f ? mapV(vis.y) + (cy - vis.y) / vis.h * (mapV(vis.y + vis.h) - mapV(vis.y))
                                   : mapV(vis.y);
    const float c = std::cos(angle), s = std::sin(angle);
    float uv[8];
    // Each corner is mapped to texture space, taken relative to the pivot, rotated and moved back.
    // At angle 0 this yields the plain mapping.
    for (u32 i = 0; i < 4; ++i) {
        const float du = mapU(xy[i * 2]) - pu, dv = mapV(xy[i * 2 + 1]) - pv;
        uv[i * 2] = du * c - dv * s + pu;
        uv[i * 2 + 1] = dv * c + du * s + pv;
    }
    AddQuad(xy, uv, *t, colour);
}

// The drawer owns the stream; it lives until ReleaseVertexStream or Shutdown.
VertexStream* UiDrawer::CreateVertexStream()
{
    if (m_streams.size() >= UI_MAX_VERTEX_STREAMS) {
        ZEL_LOG_WARNING("UiDrawer::CreateVertexStream - %u streams are alive, release some first",
                        UI_MAX_VERTEX_STREAMS);
        return nullptr;
    }
    m_streams.push_back(new VertexStream(m_resources));
    return m_streams.back();
}

bool UiDrawer::ReleaseVertexStream(VertexStream* stream)
{
    // Only the pointer is compared, so one already released or from elsewhere gives false without
    // being touched.
    const auto it = std::find(m_streams.begin(), m_streams.end(), stream);
    if (!stream || it == m_streams.end())
        return false;
    m_streams.erase(it);
    delete stream;
    return true;
}

bool UiDrawer::RemapTexture(const char* fileName, i32 dynTex)
{
    const UiTextureValue* t = Resolve(dynTex);
    const IUiResource* r = m_resources ? m_resources->GetResourceByHandle(dynTex) : nullptr;
    // Refuses everything but dynamic textures. A resource found here also proves that m_resources
    // is set for the call below.
    if (!fileName || !*fileName || !t || !r || r->GetResourceType() != static_cast<i32>(UIRES_DYN_TEXTURE))
        return false;
    return m_resources->GetTextureSource()->Remap(fileName, t->binding);
}

// Fits up to UI_MAX_MASKS masks to the masked rectangle. On false no mask command has been
// recorded.
bool UiDrawer::BeginMask(u32 count, const i32* masks, const UiRect* maskRects, const UiRect& maskedRect)
{
    if (count == 0 || count > UI_MAX_MASKS || !Resolve(masks[0]))
        return false;
    Submit();
    float rows[UI_MAX_MASKS * 4];
    for (u32 i = 0; i < count; ++i) {
        const UiTextureValue* t = Resolve(masks[i]);
        const UiRect& m = maskRects[i];
        // A mask rectangle of zero size cannot be fitted: masking stays off.
        if (!t || m.w == 0.0f || m.h == 0.0f)
            return false;
        // Scale, then offset, from the masked rectangle's 0..1 range to mask coordinates. Masked x
        // 10, width 50, over a mask at 0, width 100, with u 0 to 1, gives scale 0.5 and offset
        // 0.1, so u runs from 0.1 to 0.6.
        rows[i * 4 + 0] = maskedRect.w / m.w * (t->u1 - t->u0);
        rows[i * 4 + 1] = maskedRect.h / m.h * (t->v1 - t->v0);
        rows[i * 4 + 2] = t->u0 + (maskedRect.x - m.x) / m.w * (t->u1 - t->u0);
        rows[i * 4 + 3] = t->v0 + (maskedRect.y - m.y) / m.h * (t->v1 - t->v0);
    }
    if (auto* sink = SinkOf(m_batch)) {
        sink->RecordSetPin(m_material, rend::USER2_PIN, count);
        // One texture is bound, that of masks[0]; the other masks contribute just their rows.
        sink->RecordSetTexture(m_material, rend::DIFFUSE2_SAMPLER_PARAM, AsTexture(Resolve(masks[0])->binding));
        sink->RecordSetUserRows(m_material, rows, count);
    }
    m_maskActive = true;
    return true;
}

void UiDrawer::EndMask()
{
    // Submitted while the mask is still on, so the masked quads keep it.
    Submit();
    if (auto* sink = SinkOf(m_batch))
        sink->RecordSetPin(m_material, rend::USER2_PIN, 0);
    m_maskActive = false;
}

bool UiDrawer::RenderToTexStart(i32 tex)
{
    // Only the UI's render targets (dynamic textures) can be drawn into.
    const UiTextureValue* t = Resolve(tex);
    const IUiResource* r = m_resources ? m_resources->GetResourceByHandle(tex) : nullptr;
    if (!t || !r || r->GetResourceType() != static_cast<i32>(UIRES_DYN_TEXTURE))
        return false;
    m_target = tex;
    // Corners are scaled when a quad is added, so quads already waiting keep their old scale.
    UpdateScale();
    // Waiting quads belong to the previous target and must go out before the switch is recorded.
    Submit();
    if (auto* sink = SinkOf(m_batch)) {
        sink->RecordRenderToTextureStart(AsTexture(t->binding));
        sink->RecordClear(1, 0);
        sink->RecordFrameConstants();
    }
    return true;
}

void UiDrawer::RenderToTexFinish()
{
    m_target = -1;
    UpdateScale();
    // The target's last quads are submitted before the finish command, or they would land on the
    // screen.
    Submit();
    if (auto* sink = SinkOf(m_batch)) {
        sink->RecordRenderToTextureFinish();
        sink->RecordFrameConstants();
    }
}

} // namespace zel
