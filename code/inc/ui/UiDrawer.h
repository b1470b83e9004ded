// UiDrawer: the UI's immediate-mode drawing. Layers, frames, the cursor and the scripts
// draw textured quads in the virtual 1024 by 768 space; the drawer clips them, maps their
// texture coordinates into the resource's cut of its image, scales them to the render
// target and appends them to the renderer's quad batch with one UI material instance.
// A draw is recorded only when the image, the blend mode, the masks or the target change,
// so many cuts of one common image draw in one run. Textures are resource handles and
// are resolved at each call: a handle that died draws nothing.
//
//     drawer.BeginUiDrawing();
//     drawer.DrawImagedRect(rect, clip, tex, 0xFFFFFFFF, 0, 0, 1, 1);
//     drawer.EndUiDrawing();
#pragma once

#include <vector>

#include "kernel/ClassRegistry.h"
#include "kernel/Types.h"
#include "ui/UiDefs.h"

namespace zel {
namespace rend {
class MaterialInst;
class QuadBatch;
struct QuadVertex;
} // namespace rend

class UiResources;
class VertexStream;
struct UiTextureValue;

constexpr u32 UI_BLEND_ALPHA = 2;
constexpr u32 UI_MAX_MASKS = 3;
// Streams a script may hold at once: one made every frame and never released would
// otherwise grow without bound.
constexpr u32 UI_MAX_VERTEX_STREAMS = 1024;

// Scripts reach the one drawer through the global object registry ("UiDrawer").
class UiDrawer final : public zelUnk {
public:
    static ClassDesc s_classDesc;

    // batch null: the renderer's batch.
    UiDrawer(UiResources* resources, rend::QuadBatch* batch = nullptr);
    ~UiDrawer();

    // material null: the instance of the "misc\UI" pattern (held by the drawer). Looks
    // "UiPass" up.
    bool Init(rend::MaterialInst* material = nullptr);
    // Releases the material, the "UiPass" handle and every stream still alive.
    void Shutdown();
    // Around a resource reload and a device reset: waits for the draw job, drops the
    // material and "UiPass", and makes them again.
    void ReleaseRenderResources();
    void CreateRenderResources();
    rend::MaterialInst* GetMaterial() const { return m_material; }
    // Scales from r_width and r_height; 1 while drawing into a texture.
    void UpdateScale();
    float GetScaleX() const { return m_scaleX; }
    float GetScaleY() const { return m_scaleY; }

    void BeginUiDrawing();
    void EndUiDrawing();
    void PushBlend(u32 mode);
    void PopBlend();
    // Submits the pending quads; the next quad binds its image again (end of a pass).
    void Flush();

    void DrawImagedRect(const UiRect& rect, const UiRect& clip, i32 tex, u32 colour, float u0, float v0, float u1,
                        float v1);
    void DrawImagedRectRepeat(const UiRect& rect, const UiRect& clip, i32 tex, u32 colour);
    void DrawImagedRectRotated(float width, float height, i32 tex, u32 colour, float angle, float cx, float cy);
    // visibleRect drawn axis-aligned, textured as if the cut (u0..v1) spanned rect and
    // were turned by angle around the screen point (cx, cy).
    void DrawImagedRectRotatedUV(const UiRect& rect, const UiRect& visibleRect, i32 tex, u32 colour, float angle,
                                 float cx, float cy, float u0, float v0, float u1, float v1);
    // Corners and coordinates as given (xy and uv hold four pairs each); no clipping.
    void DrawImagedRectGeneral(const float* xy, const float* uv, i32 tex, u32 colour);
    // The stream's vertices as they are, whole quads only, as many as the frame holds.
    void DrawVertexStream(const VertexStream& stream);
    // Streams owned by scripts: made and destroyed here, all destroyed at shutdown.
    // Null past UI_MAX_VERTEX_STREAMS (logged).
    VertexStream* CreateVertexStream();
    // False for a stream this drawer did not make (or made and destroyed).
    bool ReleaseVertexStream(VertexStream* stream);
    u32 GetVertexStreamCount() const { return static_cast<u32>(m_streams.size()); }

    // The intersection (touching edges give a zero-sized one), or {0, 0, 0, 0}.
    static UiRect ClipRect(const UiRect& rect, const UiRect& clip);
    // The same, moving the coordinates with the edges that moved.
    static UiRect ClipRectTcs(const UiRect& rect, const UiRect& clip, float& u0, float& v0, float& u1, float& v1);

    // count masks (1 to 3) fitted over maskedRect; false and masking off when the first
    // mask does not resolve, or a later one does not.
    bool BeginMask(u32 count, const i32* masks, const UiRect* maskRects, const UiRect& maskedRect);
    void EndMask();
    bool IsMaskActive() const { return m_maskActive; }

    // Drawing into a DYN_TEXTURE resource and back to the screen.
    bool RenderToTexStart(i32 tex);
    void RenderToTexFinish();
    i32 GetTextureHandleForUiRenderPass() const { return m_uiPass; }
    // Every later load of the file name gets the dynamic texture's image.
    bool RemapTexture(const char* fileName, i32 dynTex);

private:
    const UiTextureValue* Resolve(i32 tex) const;
    void SetTexture(const UiTextureValue& tex);
    void Submit();
    // Four corners in virtual units with their coordinates, scaled and appended.
    void AddQuad(const float* xy, const float* uv, const UiTextureValue& tex, u32 colour);
    // An axis-aligned quad from its corners in virtual units.
    void AddRect(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                 const UiTextureValue& tex, u32 colour);

    UiResources* m_resources;
    rend::QuadBatch* m_batch;
    rend::MaterialInst* m_material = nullptr;
    rend::MaterialInst* m_givenMaterial = nullptr; // a caller's material, not released
    std::vector<VertexStream*> m_streams;
    void* m_texture = nullptr; // the image the pending quads use
    bool m_maskActive = false;
    bool m_drawing = false;
    float m_scaleX = 1.0f, m_scaleY = 1.0f;
    i32 m_uiPass = -1;
    i32 m_target = -1;
};

} // namespace zel
