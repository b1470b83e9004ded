// The mesh renderer's dynamic render targets "depth", "shadowMap1" and "shadowMap2", the
// console variables that shape them and the shaders, and the binding of the material
// patterns' global parameters to the frame constants and targets.
//
// Each target is one texture binding that lives from Init to Shutdown; re-creating a
// target gives the same binding a new image, so every material parameter that holds it
// samples the new one.
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Message.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace zel::rend {

namespace {

bool OnPassVarChanged(CVar* var, void* data);

CVar g_drawDepthTex("g_drawDepthTex", CVAR_INT, "1", CVAR_ARCHIVE, OnPassVarChanged);
CVar g_drawShadows("g_drawShadows", CVAR_INT, "2", CVAR_ARCHIVE, OnPassVarChanged);
CVar g_softParticles("g_softParticles", CVAR_INT, "1", CVAR_ARCHIVE, OnPassVarChanged);
CVar r_shadersQuality("r_shadersQuality", CVAR_INT, "2", CVAR_ARCHIVE, OnPassVarChanged);
CVar r_drawDepth("r_drawDepth", CVAR_INT, "1", CVAR_NONE, OnPassVarChanged);
CVar r_debugShading("r_debugShading", CVAR_INT, "0", CVAR_NONE, OnPassVarChanged);
CVar r_showOverdraw("r_showOverdraw", CVAR_INT, "0", CVAR_NONE, OnPassVarChanged);
CVar r_shadersDebug("r_shadersDebug", CVAR_INT, "0", CVAR_NOSAVE, OnPassVarChanged);

constexpr u32 PLACEHOLDER_SIZE = 4;
constexpr u32 SHADOW_MAP_SIZE = 1024;
const char* const TARGET_NAMES[DYNAMIC_TARGET_COUNT] = {"depth", "shadowMap1", "shadowMap2"};

Texture* s_targets[DYNAMIC_TARGET_COUNT] = {};
Texture* s_heatHaze = nullptr;
// Set by InitDeviceObjects: from then on the variables' changes re-create the targets.
bool s_targetsCreated = false;
// The back-buffer size the depth target was last made for.
int s_depthWidth = 0;
int s_depthHeight = 0;

int BackBufferSide(const char* name)
{
    const CVar* var = CVar::Find(name);
    return var ? var->GetInt() : 0;
}

// Makes the target's image (a new binding the first time); false leaves the binding with
// the image it had. The sampler settings go on after every creation, which resets them.
bool MakeTarget(u32 index, u32 width, u32 height, u32 type)
{
    Texture*& target = s_targets[index];
    if (!target) {
        Texture* made = TextureManager::CreateDynamicTexture(TARGET_NAMES[index], width, height, type, false);
        if (!made)
            return false;
        made->AddRef();
        target = made;
    } else if (!target->CreateDynamic(TARGET_NAMES[index], width, height, type, false)) {
        return false;
    }
    if (index == DYNAMIC_TARGET_DEPTH) {
        target->SetSamplerState(SamplerSetting::Filter, static_cast<u32>(FilterMode::Point));
    } else {
        // Bilinear, never anisotropic, whatever r_forceAniso says: the map has no mips, its
        // blur already softens it, and a software rasteriser takes up to one probe per
        // unit of anisotropy on every lookup of every receiving pixel.
        target->SetSamplerState(SamplerSetting::Filter, static_cast<u32>(FilterMode::Linear));
        target->SetSamplerState(SamplerSetting::MaxAnisotropy, 1);
        target->SetFlags(target->GetFlags() | TEXFLAG_FORCE_NO_ANISO);
        target->SetSamplerState(SamplerSetting::AddressU, static_cast<u32>(TextureAddress::Clamp));
        target->SetSamplerState(SamplerSetting::AddressV, static_cast<u32>(TextureAddress::Clamp));
    }
    return true;
}

void MakeSmallShadowMaps()
{
    MakeTarget(DYNAMIC_TARGET_SHADOW_MAP1, PLACEHOLDER_SIZE, PLACEHOLDER_SIZE, DYNTEX_RT_TWO_CHANNEL);
    MakeTarget(DYNAMIC_TARGET_SHADOW_MAP2, PLACEHOLDER_SIZE, PLACEHOLDER_SIZE, DYNTEX_RT_TWO_CHANNEL);
}

void MakeDepthTarget()
{
    if (g_drawDepthTex.GetInt() == 0) {
        MakeTarget(DYNAMIC_TARGET_DEPTH, PLACEHOLDER_SIZE, PLACEHOLDER_SIZE, DYNTEX_RT_ALPHA);
        return;
    }
    const int width = BackBufferSide("r_width");
    const int height = BackBufferSide("r_height");
    if (width <= 0 || height <= 0 ||
        !MakeTarget(DYNAMIC_TARGET_DEPTH, static_cast<u32>(width), static_cast<u32>(height), DYNTEX_RT_ALPHA))
        return;
    s_depthWidth = width;
    s_depthHeight = height;
}

void MakeShadowMaps()
{
    const int mode = g_drawShadows.GetInt();
    if (mode == 0) {
        MakeSmallShadowMaps();
        return;
    }
    const u32 type = mode == 1 ? DYNTEX_RT_TWO_CHANNEL : DYNTEX_RT_64;
    if (MakeTarget(DYNAMIC_TARGET_SHADOW_MAP1, SHADOW_MAP_SIZE, SHADOW_MAP_SIZE, type) &&
        MakeTarget(DYNAMIC_TARGET_SHADOW_MAP2, SHADOW_MAP_SIZE, SHADOW_MAP_SIZE, type))
        return;
    ZEL_LOG_WARNING("MeshRenderer::CreateDynamicTargets: no shadow maps of %u x %u; g_drawShadows switched off",
                    SHADOW_MAP_SIZE, SHADOW_MAP_SIZE);
    // Once the targets are live the variable's callback makes the small maps.
    g_drawShadows.SetInt(0);
    if (!s_targetsCreated)
        MakeSmallShadowMaps();
}

bool OnPassVarChanged(CVar* var, void*)
{
    if (!s_targetsCreated)
        return true;
    // Shaders read these variables through their pattern's conditions: every pattern is
    // loaded again, and nothing may draw while the targets change.
    if (MaterialManager* materials = MaterialManager::Get())
        materials->RequestReload(true);
    BroadcastRenderMessage(MSG_WAIT_DRAW_JOB);
    if (var == &g_drawDepthTex)
        MakeDepthTarget();
    else if (var == &g_drawShadows)
        MakeShadowMaps();
    return true;
}

} // namespace

void MeshRenderer::CreateDynamicTargets(bool depth, bool shadows)
{
    if (depth)
        MakeDepthTarget();
    if (shadows)
        MakeShadowMaps();
}

void MeshRenderer::InitDeviceObjects()
{
    s_depthWidth = BackBufferSide("r_width");
    s_depthHeight = BackBufferSide("r_height");
    s_targetsCreated = true;
    CreateDynamicTargets(true, true);
}

void MeshRenderer::SetHeatHazeTarget(Texture* texture)
{
    if (texture)
        texture->AddRef();
    if (s_heatHaze)
        s_heatHaze->Release();
    s_heatHaze = texture;
}

Texture* MeshRenderer::GetHeatHazeTarget()
{
    return s_heatHaze;
}

Texture* MeshRenderer::GetDynamicTarget(u32 index)
{
    return index < DYNAMIC_TARGET_COUNT ? s_targets[index] : nullptr;
}

void MeshRenderer::BindGlobalParam(MaterialParam& param)
{
    if (param.commonIndex < 0)
        return;
    const u32 index = static_cast<u32>(param.commonIndex);
    if (index >= FC_FLOAT_CONSTANT_COUNT) {
        const u32 target = index - FC_FLOAT_CONSTANT_COUNT;
        if (target < DYNAMIC_TARGET_COUNT)
            param.SetTexture(s_targets[target]);
        return;
    }
    // The parameter reads the frame's storage itself, so every application sends the
    // values of the frame being drawn.
    u32 rows = 0;
    const float* values = GetFrameConstant(index, rows);
    param.SetExternalRows(values, rows);
}

namespace mesh {

void CreatePlaceholderTargets()
{
    s_targetsCreated = false;
    if (!GetGfxDevice())
        return;
    MakeTarget(DYNAMIC_TARGET_DEPTH, PLACEHOLDER_SIZE, PLACEHOLDER_SIZE, DYNTEX_RT_ALPHA);
    MakeSmallShadowMaps();
}

void ReleaseTargets()
{
    s_targetsCreated = false;
    MeshRenderer::SetHeatHazeTarget(nullptr);
    for (Texture*& target : s_targets) {
        if (target)
            target->Release();
        target = nullptr;
    }
}

void RecreateDepthTargetAfterReset()
{
    if (!s_targetsCreated || g_drawDepthTex.GetInt() == 0)
        return;
    if (BackBufferSide("r_width") != s_depthWidth || BackBufferSide("r_height") != s_depthHeight)
        MakeDepthTarget();
}

} // namespace mesh

} // namespace zel::rend
