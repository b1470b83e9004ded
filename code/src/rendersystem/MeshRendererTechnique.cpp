// The techniques the mesh renderer draws with: the material system's, through its
// table, or the stand-in technique while no material system is installed. The stand-in
// belongs to the opacity pass, sets no state kinds, and draws positions through the
// frame's view-projection matrix with the vertices' colours.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/Log.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Device.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/MeshRendererInternal.h"
#include "rendersystem/RenderState.h"

namespace zel::rend {

namespace {

// Starts empty, and every entry may be null: each caller below tests the entry it needs and falls
// back to a default.
MeshMaterialOps s_materialOps;
MeshTextureOps s_textureOps;
MeshRendererHooks s_hooks;

const char* const STAND_IN_SOURCE = R"(
row_major float4x4 ViewProj;
struct VO { float4 pos : POSITION; float4 col : COLOR0; };
VO vs_main(float3 p : POSITION, float4 c : COLOR0)
{
    VO o;
    o.pos = mul(float4(p, 1), ViewProj);
    o.col = c;
    return o;
}
float4 ps_main(float4 c : COLOR0) : COLOR
{
    return c;
}
)";

struct StandIn {
    gfx::IShader* vertex = nullptr;
    gfx::IShader* pixel = nullptr;
    bool failed = false;
};
StandIn s_standIn;

const Technique* StandInTechnique()
{
    // The address of s_standIn serves only as a tag to compare against; there is no Technique
    // behind it. Functions that take a technique must therefore test for it before handing the
    // pointer to an op.
    return reinterpret_cast<const Technique*>(&s_standIn);
}

bool Materials()
{
    return s_materialOps.selectTechniques != nullptr;
}

gfx::IShader* CompileStandIn(gfx::IGfxDevice* device, bool vertex)
{
    // Null comes back both when the HLSL does not compile and when the device refuses the shader;
    // in the second case the logged error text may be empty.
    std::vector<u32> words;
    std::string errors;
    const gfx::Result r = gfx::ShaderCompiler::CompileHlsl(
        STAND_IN_SOURCE, std::strlen(STAND_IN_SOURCE), "stand-in technique", vertex ? "vs_main" : "ps_main",
        vertex ? "vs_3_0" : "ps_3_0", nullptr, 0, nullptr, false, words, errors);
    gfx::IShader* shader = nullptr;
    if (gfx::Succeeded(r)) {
        const u32 count = static_cast<u32>(words.size());
        if (vertex)
            device->CreateVertexShader(words.data(), count, &shader);
        else
            device->CreatePixelShader(words.data(), count, &shader);
    }
    if (!shader)
        ZEL_LOG_ERROR("MeshRenderer: the stand-in technique does not compile: %s", errors.c_str());
    return shader;
}

} // namespace

void SetMeshMaterialOps(const MeshMaterialOps& ops)
{
    s_materialOps = ops;
    mesh::ForgetTechniqueInfo();
}

void SetMeshTextureOps(const MeshTextureOps& ops)
{
    s_textureOps = ops;
}

void SetMeshRendererHooks(const MeshRendererHooks& hooks)
{
    s_hooks = hooks;
}

const MeshMaterialOps& GetMeshMaterialOps()
{
    return s_materialOps;
}

const MeshTextureOps& GetMeshTextureOps()
{
    return s_textureOps;
}

const MeshRendererHooks& GetMeshRendererHooks()
{
    return s_hooks;
}

namespace mesh {

// Fills out with the techniques to draw and returns their number; out needs room for
// MAX_CHOSEN_TECHNIQUES entries. Indices without a technique are skipped and the rest close up in
// order, each keeping its own index: if 0, 2 and 5 are selected and 2 gives null, the result is
// two entries with indices 0 and 5.
u32 Choose(MaterialInst* inst, ChosenTechnique* out)
{
    if (!inst)
        return 0;
    if (!Materials()) {
        out[0] = {StandInTechnique(), 0};
        return 1;
    }
    u16 indices[MAX_CHOSEN_TECHNIQUES];
    u32 n = s_materialOps.selectTechniques(inst, indices, MAX_CHOSEN_TECHNIQUES);
    // The op may report more than it was given room for; unclamped, the loop would read past the
    // end of indices.
    if (n > MAX_CHOSEN_TECHNIQUES)
        n = MAX_CHOSEN_TECHNIQUES;
    u32 count = 0;
    for (u32 i = 0; i < n; ++i) {
        const Technique* t = s_materialOps.getTechnique ? s_materialOps.getTechnique(inst, indices[i]) : nullptr;
        if (t)
            out[count++] = {t, indices[i]};
    }
    return count;
}

const Technique* TechniqueAt(MaterialInst* inst, u32 index)
{
    if (!Materials())
        return StandInTechnique();
    return s_materialOps.getTechnique ? s_materialOps.getTechnique(inst, index) : nullptr;
}

const Material* MaterialOf(MaterialInst* inst)
{
    return Materials() && s_materialOps.getMaterial ? s_materialOps.getMaterial(inst) : nullptr;
}

u32 PassOf(const Technique* t)
{
    if (t == StandInTechnique() || !s_materialOps.getPass)
        return PASS_OPACITY;
    return s_materialOps.getPass(t);
}

u32 StateMask(const Technique* t)
{
    if (t == StandInTechnique() || !s_materialOps.getStateMask)
        return 0;
    return s_materialOps.getStateMask(t);
}

u32 StateValue(const Technique* t, u32 kind)
{
    if (t == StandInTechnique() || !s_materialOps.getStateValue)
        return 0;
    return s_materialOps.getStateValue(t, kind);
}

// Moves the device from the previous technique's states to this one's. With previousMask 0b0011
// and a new mask of 0b0110, kind 0 goes back to its recorded value, kinds 1 and 2 take the
// technique's values, and the other kinds are not touched. The returned mask is what the next call
// needs as previousMask; recorded is indexed by kind.
u32 ApplyTechniqueStates(const Technique* t, u32 previousMask, const u32* recorded)
{
    const u32 mask = StateMask(t);
    // Only the kinds either mask holds, in ascending order as a walk of all would.
    for (u32 left = (mask | previousMask) & ((1u << STATE_KIND_COUNT) - 1); left != 0; left &= left - 1) {
        // The loop runs only while left is nonzero, as __builtin_ctz is undefined for 0; left &=
        // left - 1 then clears the bit just handled.
        const u32 k = static_cast<u32>(__builtin_ctz(left));
        SetStateKind(k, (mask & (1u << k)) ? StateValue(t, k) : recorded[k]);
    }
    return mask;
}

void SetShaders(const Technique* t)
{
    gfx::IGfxDevice* device = GetGfxDevice();
    if (t != StandInTechnique()) {
        if (s_materialOps.setShaders)
            s_materialOps.setShaders(t);
        return;
    }
    if (!device)
        return;
    // The pixel shader is tried only after the vertex shader succeeds, so a broken source is
    // reported once. After a failure the calls below bind null for whatever is missing, and there
    // is no new attempt until ReleaseStandIn clears the flag.
    if (!s_standIn.vertex && !s_standIn.failed) {
        s_standIn.vertex = CompileStandIn(device, true);
        s_standIn.pixel = s_standIn.vertex ? CompileStandIn(device, false) : nullptr;
        s_standIn.failed = !s_standIn.pixel;
    }
    device->SetVertexShader(s_standIn.vertex);
    device->SetPixelShader(s_standIn.pixel);
}

u32 ShaderKey(const Technique* t)
{
    if (t == StandInTechnique() || !s_materialOps.getShaderKey)
        return 0;
    return s_materialOps.getShaderKey(t);
}

u64 MaterialKey(MaterialInst* inst, u32 index)
{
    if (!Materials() || !s_materialOps.getMaterialKey)
        return 0;
    return s_materialOps.getMaterialKey(inst, index);
}

void ApplyTechniqueParams(MaterialInst* inst, const Technique* t, GlobalParamMarks& marks)
{
    if (t != StandInTechnique()) {
        if (s_materialOps.applyTechniqueParams)
            s_materialOps.applyTechniqueParams(inst, t, marks);
        return;
    }
    // The stand-in's one global: the view-projection matrix in c0..c3.
    const u32 bit = 1u << FC_VIEW_PROJ_MATRIX;
    // A set bit means the matrix was already sent under these marks. Whoever changes the matrix or
    // overwrites the registers has to clear the bit, or the old constants stay in use.
    if (marks.vertex & bit)
        return;
    u32 rows = 0;
    const float* m = MeshRenderer::GetFrameConstant(FC_VIEW_PROJ_MATRIX, rows);
    SetVertexShaderConstants(0, m, rows);
    marks.vertex |= bit;
}

void ApplyMaterialParams(MaterialInst* inst, const Technique* t)
{
    if (t != StandInTechnique() && s_materialOps.applyMaterialParams)
        s_materialOps.applyMaterialParams(inst, t);
}

void ApplyInstanceParams(MaterialInst* inst, const Technique* t)
{
    if (t != StandInTechnique() && s_materialOps.applyInstanceParams)
        s_materialOps.applyInstanceParams(inst, t);
}

const char* PatternName(MaterialInst* inst)
{
    const char* name = Materials() && s_materialOps.getPatternName ? s_materialOps.getPatternName(inst) : nullptr;
    return name ? name : "stand-in";
}

const char* TechniqueName(const Technique* t)
{
    const char* name = t != StandInTechnique() && s_materialOps.getTechniqueName ? s_materialOps.getTechniqueName(t)
                                                                                  : nullptr;
    return name ? name : "stand-in";
}

void ReleaseStandIn()
{
    gfx::IGfxDevice* device = GetGfxDevice();
    // Unbinds before releasing, so the device is not left with shaders whose last reference may go
    // below. The references are dropped even when the device is already gone.
    if (device && (s_standIn.vertex || s_standIn.pixel)) {
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
    }
    if (s_standIn.vertex)
        s_standIn.vertex->Release();
    if (s_standIn.pixel)
        s_standIn.pixel->Release();
    // Also clears the failed flag, so the next SetShaders compiles again.
    s_standIn = StandIn{};
}

} // namespace mesh
} // namespace zel::rend
