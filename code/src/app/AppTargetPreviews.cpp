// The render-target previews of the 2-D debug pass: the water reflection, the depth
// texture, the shadow map and the heat-haze target drawn side by side along the top of
// the screen while their switches are on.
#include "app/Application.h"

#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Texture.h"

namespace zel {

namespace {

CVar g_previewTexSize("g_previewTexSize", CVAR_FLOAT, "300", CVAR_NONE);
CVar g_previewTexTransp("g_previewTexTransp", CVAR_FLOAT, "0.8", CVAR_NONE);
CVar g_previewReflectionTex("g_previewReflectionTex", CVAR_INT, "0", CVAR_NONE);
CVar g_previewDepthTex("g_previewDepthTex", CVAR_INT, "0", CVAR_NONE);
CVar g_previewShadowTex("g_previewShadowTex", CVAR_INT, "0", CVAR_NONE);
CVar g_previewUiDynTex("g_previewUiDynTex", CVAR_INT, "0", CVAR_NONE);
CVar g_previewHeathazeTex("g_previewHeathazeTex", CVAR_INT, "0", CVAR_NONE);

constexpr float PREVIEW_GAP = 10.0f;

} // namespace

u32 RecordRenderTargetPreviews()
{
    const float size = g_previewTexSize.GetFloat();
    const float alpha = g_previewTexTransp.GetFloat();
    const Scene* scene = Scene::Get();
    // The user interface keeps no dynamic render texture of its own: g_previewUiDynTex
    // has nothing to show.
    rend::Texture* const textures[] = {
        g_previewReflectionTex.GetInt() != 0 && scene ? scene->GetWaterReflection() : nullptr,
        g_previewDepthTex.GetInt() != 0 ? rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_DEPTH) : nullptr,
        g_previewShadowTex.GetInt() != 0 ? rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP1)
                                         : nullptr,
        g_previewHeathazeTex.GetInt() != 0 ? rend::MeshRenderer::GetHeatHazeTarget() : nullptr,
    };
    float left = PREVIEW_GAP;
    u32 drawn = 0;
    for (rend::Texture* t : textures) {
        if (!t)
            continue;
        rend::HelperDraw::TexturedRect2D(left, PREVIEW_GAP, left + size, PREVIEW_GAP + size, t, alpha);
        left += size + PREVIEW_GAP;
        ++drawn;
    }
    return drawn;
}

} // namespace zel
