/*
 * Connects the mesh renderer to the material classes through a table of functions, which is
 * installed and removed as a whole. The functions select techniques, build sort keys and apply
 * parameters in three groups: constants and globals, per material, and per instance. In each group
 * the technique supplies the registers, looked up by the parameter's declaration index in the
 * pattern. Instance values have to be applied after material values, because they use the same
 * registers.
 */
#include "rendersystem/MeshMaterialBinding.h"
#include "rendersystem/RenderState.h"

#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MeshRendererOps.h"
#include "rendersystem/Technique.h"

namespace zel::rend {

namespace {

// The frame constants a pattern may declare global (the dynamic targets' samplers
// included); their bits fit the marks words. A global reads the frame's storage (or holds
// its target) since the mesh renderer bound it when the pattern was loaded.
constexpr u32 GLOBAL_COMMON_COUNT = 14;

// The registers of one stage only.
ParamRegisters StageOnly(const ParamRegisters& registers, bool vertex)
{
    // The fields of the other stage keep the defaults of a new ParamRegisters.
    ParamRegisters out;
    if (vertex) {
        out.vsRegister = registers.vsRegister;
        out.vsCount = registers.vsCount;
    } else {
        out.psRegister = registers.psRegister;
        out.psCount = registers.psCount;
    }
    return out;
}

u32 SelectTechniques(MaterialInst* inst, u16* indices, u32 max)
{
    inst->SelectTechniques();
    // Indices beyond the caller's max are dropped without a report.
    const u32 n = inst->GetSelectedCount() < max ? inst->GetSelectedCount() : max;
    for (u32 i = 0; i < n; ++i)
        indices[i] = inst->GetSelected(i);
    return n;
}

const Technique* GetTechnique(MaterialInst* inst, u32 index)
{
    const MaterialPattern* pattern = inst->GetPattern();
    return pattern ? pattern->GetTechnique(index) : nullptr;
}

// Returns 0 when there is no material or the key cannot be built.
u64 GetMaterialKey(MaterialInst* inst, u32 index)
{
    Material* material = inst->GetMaterial();
    if (!material)
        return 0;
    MaterialSortKey key = material->GetSortKey(index);
    if (key.a == SORT_KEY_UNBUILT || key.b == SORT_KEY_UNBUILT) {
        // A technique compiled after the material was prepared.
        material->BuildSortKey(index);
        // The local key is a copy, so it has to be fetched again after the build.
        key = material->GetSortKey(index);
        if (key.a == SORT_KEY_UNBUILT || key.b == SORT_KEY_UNBUILT)
            return 0;
    }
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. With a = 1 and b
    // = 2 the key is 0x0000000100000002, so a decides the order before b.
    return (static_cast<u64>(key.a) << 32) | key.b;
}

// Constants are applied on each call, globals only once per shader stage for as long as the caller
// keeps the same marks. The marks record the constant and not its register, so techniques sharing
// them must agree on the register of each global.
void ApplyTechniqueParams(MaterialInst* inst, const Technique* t, GlobalParamMarks& marks)
{
    const MaterialPattern* pattern = inst->GetPattern();
    if (!pattern)
        return;
    for (u32 d = 0; d < pattern->GetParamCount(); ++d) {
        const MaterialParam* param = pattern->GetParam(d);
        const ParamRegisters& registers = t->GetRegisters(d);
        if (param->storage == STORAGE_CONSTANT) {
            param->Apply(registers);
            continue;
        }
        // The range test also keeps the shift below valid, as the index stays under 14.
        // Per-material and per-instance parameters are skipped here and left to the two functions
        // below.
        if (param->storage != STORAGE_GLOBAL || param->commonIndex < 0 ||
            static_cast<u32>(param->commonIndex) >= GLOBAL_COMMON_COUNT)
            continue;
        // Index 3 gives bit 0x8. If an earlier technique used that global only in its vertex
        // shader, one that uses it in both stages now uploads just the pixel part.
        const u32 bit = 1u << param->commonIndex;
        if (registers.vsRegister != REGISTER_NONE && !(marks.vertex & bit)) {
            param->Apply(StageOnly(registers, true));
            marks.vertex |= bit;
        }
        if (registers.psRegister != REGISTER_NONE && !(marks.pixel & bit)) {
            param->Apply(StageOnly(registers, false));
            marks.pixel |= bit;
        }
    }
}

void ApplyMaterialParams(MaterialInst* inst, const Technique* t)
{
    const MaterialPattern* pattern = inst->GetPattern();
    Material* material = inst->GetMaterial();
    if (!pattern || !material)
        return;
    CountSwitch(SWITCH_MATERIAL);
    // The smaller count keeps the index valid in both the pattern's list and the material's
    // records.
    const u32 n = pattern->GetPerMaterialCount() < material->GetParamCount() ? pattern->GetPerMaterialCount()
                                                                              : material->GetParamCount();
    // Position i is the same in both lists, but registers go by declaration: with per-material
    // declarations {1, 2}, record 1 uses the registers of declaration 2.
    for (u32 i = 0; i < n; ++i)
        if (const MaterialParam* param = material->GetParam(i))
            param->Apply(t->GetRegisters(pattern->GetPerMaterialDeclaration(i)));
}

// Per-instance parameters also have a per-material record, written to the same registers. This
// therefore has to run again after ApplyMaterialParams, or the material's values would stay in
// effect. A null record is skipped and leaves the register as it was.
void ApplyInstanceParams(MaterialInst* inst, const Technique* t)
{
    const MaterialPattern* pattern = inst->GetPattern();
    if (!pattern)
        return;
    const u32 n = pattern->GetPerInstanceCount() < inst->GetParamCount() ? pattern->GetPerInstanceCount()
                                                                          : inst->GetParamCount();
    for (u32 i = 0; i < n; ++i)
        if (const MaterialParam* param = inst->GetParam(i))
            param->Apply(t->GetRegisters(pattern->GetPerInstanceDeclaration(i)));
}

} // namespace

void InstallMeshMaterialOps()
{
    MeshMaterialOps ops;
    ops.selectTechniques = SelectTechniques;
    ops.getTechnique = GetTechnique;
    ops.getMaterial = [](MaterialInst* inst) -> const Material* { return inst->GetMaterial(); };
    ops.getPass = [](const Technique* t) { return t->GetPass(); };
    ops.getStateMask = [](const Technique* t) { return t->GetStateMask(); };
    ops.getStateValue = [](const Technique* t, u32 kind) { return t->GetStateValue(kind); };
    ops.setShaders = [](const Technique* t) { t->SetShaders(); };
    ops.getShaderKey = [](const Technique* t) { return t->GetSortWord(); };
    ops.getMaterialKey = GetMaterialKey;
    ops.applyTechniqueParams = ApplyTechniqueParams;
    ops.applyMaterialParams = ApplyMaterialParams;
    ops.applyInstanceParams = ApplyInstanceParams;
    ops.setTexture = [](MaterialInst* inst, u32 common, Texture* texture) { inst->SetTexture(common, texture); };
    // Only the low 8 bits of the value are kept, so 257 would set the pin to 1.
    ops.setPin = [](MaterialInst* inst, u32 field, u32 value) { inst->SetPin(field, static_cast<u8>(value)); };
    ops.setFloat = [](MaterialInst* inst, u32 common, float value) { inst->SetFloat(common, value); };
    ops.setFloat4 = [](MaterialInst* inst, u32 common, const float* value) { inst->CopyFloat4Value(common, value); };
    ops.setFloat4Rows = [](MaterialInst* inst, u32 common, const float* rows, u32 count) {
        // The instance keeps its own copy: the command list's rows are rewritten later.
        if (MaterialParam* param = inst->GetCommonParam(common))
            param->SetFloat4Array(count, rows);
    };
    // Null for an instance without a pattern.
    ops.getPatternName = [](MaterialInst* inst) -> const char* {
        return inst->GetPattern() ? inst->GetPattern()->GetName().c_str() : nullptr;
    };
    ops.getTechniqueName = [](const Technique* t) { return t->GetName().c_str(); };
    SetMeshMaterialOps(ops);
}

void UninstallMeshMaterialOps()
{
    // A default-constructed table replaces the installed one, so the renderer no longer holds
    // these functions.
    SetMeshMaterialOps(MeshMaterialOps{});
}

} // namespace zel::rend
