// The render-target previews of the 2-D debug pass: the water reflection, the depth
// texture, the shadow map, the user interface's dynamic render texture and the heat-haze
// target drawn side by side along the top of the screen while their switches are on.
#include "app/Application.h"

#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Texture.h"
#include "ui/UiDrawer.h"
#include "ui/UiManager.h"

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

rend::Texture* GetUiDynamicRenderTexture()
{
    UiManager* ui = UiManager::Get();
    const UiDrawer* drawer = ui ? ui->GetDrawer() : nullptr;
    return drawer ? static_cast<rend::Texture*>(ui->GetTexture(drawer->GetTextureHandleForUiRenderPass())) : nullptr;
}

u32 RecordRenderTargetPreviews()
{
    const float size = g_previewTexSize.GetFloat();
    const float alpha = g_previewTexTransp.GetFloat();
    const Scene* scene = Scene::Get();
    struct Preview {
        rend::Texture* texture;
        bool ownSize; // drawn at the texture's own width and height, else size x size
    };
    const Preview previews[] = {
        {g_previewReflectionTex.GetInt() != 0 && scene ? scene->GetWaterReflection() : nullptr, false},
        {g_previewDepthTex.GetInt() != 0 ? rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_DEPTH) : nullptr,
         false},
        {g_previewShadowTex.GetInt() != 0 ? rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP1)
                                          : nullptr,
         false},
        {g_previewUiDynTex.GetInt() != 0 ? GetUiDynamicRenderTexture() : nullptr, true},
        {g_previewHeathazeTex.GetInt() != 0 ? rend::MeshRenderer::GetHeatHazeTarget() : nullptr, false},
    };
    float left = PREVIEW_GAP;
    u32 drawn = 0;
    for (const Preview& p : previews) {
        if (!p.texture)
            continue;
        float width = size, height = size;
        if (p.ownSize) {
            u32 w = 0, h = 0;
            p.texture->GetSize(w, h);
            width = static_cast<float>(w);
            height = static_cast<float>(h);
        }
        rend::HelperDraw::TexturedRect2D(left, PREVIEW_GAP, left + width, PREVIEW_GAP + height, p.texture, alpha);
        left += width + PREVIEW_GAP;
        ++drawn;
    }
    return drawn;
}

} // namespace zel
