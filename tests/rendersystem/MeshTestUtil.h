// A stand-in material system for the mesh renderer tests: instances choose techniques
// whose pass, state kinds and sort keys the test sets, and the operations record what
// the renderer asked for. Install it with FakeMaterials::Install, remove it with
// Uninstall (the fixture does both).
#pragma once

#include <string>
#include <vector>

#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "support/TestUtil.h"

namespace zel::test {

// The captured lines of one level.
inline u32 CountLines(const LogCapture& log, u32 level)
{
    // The comparison yields 0 or 1, so the sum is the number of lines whose level equals the one
    // asked for; other levels add nothing.
    u32 n = 0;
    for (const LogCapture::Line& l : log.Lines())
        n += l.level == level;
    return n;
}

// A technique whose answers the test sets directly. The values array is indexed by state kind with
// no range check, so a kind must stay below STATE_KIND_COUNT. The name is what the log entries
// show.
struct FakeTechnique {
    u32 pass = rend::PASS_OPACITY;
    u32 mask = 0;
    u32 values[rend::STATE_KIND_COUNT] = {};
    u32 shaderKey = 0;
    std::string name = "t";
};

// The techniques are borrowed pointers: the test keeps them alive for as long as the renderer may
// use the instance. Their position in the vector is the technique index the renderer sees.
struct FakeInstance {
    std::vector<FakeTechnique*> techniques;
    u64 materialKey = 0;
    int material = 0; // instances with the same number share a material
    // setPin writes by field number without a check, so a field must lie in 0 to 14.
    u32 pins[15] = {};
    std::vector<float> rows;
    // setFloat changes element 0 and leaves the other three as they were; setFloat4 replaces all
    // four.
    float float4[4] = {};
    int textures = 0;
};

// The operations capture nothing and reach the log and the reference count through Current(), so
// one object serves at a time and a later Install takes over from an earlier one.
struct FakeMaterials {
    static FakeMaterials*& Current()
    {
        static FakeMaterials* current = nullptr;
        return current;
    }
    static FakeInstance* I(rend::MaterialInst* inst) { return reinterpret_cast<FakeInstance*>(inst); }
    static const FakeTechnique* T(const rend::Technique* t) { return reinterpret_cast<const FakeTechnique*>(t); }
    static rend::MaterialInst* Inst(FakeInstance& i) { return reinterpret_cast<rend::MaterialInst*>(&i); }

    void Install()
    {
        // Set before the operations are handed over, because they use Current() without a null
        // check.
        Current() = this;
        rend::MeshMaterialOps ops;
        // Gives the indices in ascending order and stops at max: three techniques with a max of 2
        // write 0 and 1 and return 2.
        ops.selectTechniques = [](rend::MaterialInst* inst, u16* indices, u32 max) -> u32 {
            u32 n = 0;
            for (size_t i = 0; i < I(inst)->techniques.size() && n < max; ++i)
                indices[n++] = static_cast<u16>(i);
            return n;
        };
        ops.getTechnique = [](rend::MaterialInst* inst, u32 index) -> const rend::Technique* {
            return index < I(inst)->techniques.size()
                       ? reinterpret_cast<const rend::Technique*>(I(inst)->techniques[index])
                       : nullptr;
        };
        ops.getMaterial = [](rend::MaterialInst* inst) -> const rend::Material* {
            // The address is an identity to compare, not an object to read. Adding 1 keeps
            // material 0 from becoming a null pointer.
            return reinterpret_cast<const rend::Material*>(static_cast<uintptr_t>(I(inst)->material + 1));
        };
        ops.getPass = [](const rend::Technique* t) { return T(t)->pass; };
        ops.getStateMask = [](const rend::Technique* t) { return T(t)->mask; };
        ops.getStateValue = [](const rend::Technique* t, u32 kind) { return T(t)->values[kind]; };
        ops.setShaders = [](const rend::Technique* t) { Current()->log.push_back("shaders " + T(t)->name); };
        ops.getShaderKey = [](const rend::Technique* t) { return T(t)->shaderKey; };
        ops.getMaterialKey = [](rend::MaterialInst* inst, u32) { return I(inst)->materialKey; };
        ops.applyTechniqueParams = [](rend::MaterialInst*, const rend::Technique* t, rend::GlobalParamMarks& marks) {
            // Bit 0 of the vertex marks means the globals are applied. The first call with fresh
            // marks logs a line and sets the bit, and later calls with the same marks log nothing
            // until the caller clears it.
            if ((marks.vertex & 1u) == 0)
                Current()->log.push_back("globals " + T(t)->name);
            marks.vertex |= 1u;
        };
        ops.applyMaterialParams = [](rend::MaterialInst* inst, const rend::Technique*) {
            Current()->log.push_back("material " + std::to_string(I(inst)->material));
        };
        ops.applyInstanceParams = [](rend::MaterialInst*, const rend::Technique*) {};
        ops.setTexture = [](rend::MaterialInst* inst, u32, rend::Texture*) { ++I(inst)->textures; };
        ops.setPin = [](rend::MaterialInst* inst, u32 field, u32 value) { I(inst)->pins[field] = value; };
        ops.setFloat = [](rend::MaterialInst* inst, u32, float v) { I(inst)->float4[0] = v; };
        ops.setFloat4 = [](rend::MaterialInst* inst, u32, const float* v) {
            for (int i = 0; i < 4; ++i)
                I(inst)->float4[i] = v[i];
        };
        ops.setFloat4Rows = [](rend::MaterialInst* inst, u32, const float* rows, u32 n) {
            // n counts rows of four floats, so n = 3 copies 12 values and replaces the rows set
            // before.
            I(inst)->rows.assign(rows, rows + 4 * n);
        };
        ops.getPatternName = [](rend::MaterialInst*) { return "pattern"; };
        ops.getTechniqueName = [](const rend::Technique* t) { return T(t)->name.c_str(); };
        rend::SetMeshMaterialOps(ops);

        rend::MeshTextureOps tex;
        // One count covers all textures, and the pointer itself is not touched; balanced use
        // brings it back to 0.
        tex.addRef = [](rend::Texture*) { ++Current()->textureRefs; };
        tex.release = [](rend::Texture*) { --Current()->textureRefs; };
        tex.copyBackBuffer = [](rend::Texture*) { Current()->log.push_back("copy back buffer"); };
        rend::SetMeshTextureOps(tex);
    }
    void Uninstall()
    {
        // The default tables go in first, so that Current() is cleared when the installed
        // operations no longer depend on it.
        rend::SetMeshMaterialOps(rend::MeshMaterialOps{});
        rend::SetMeshTextureOps(rend::MeshTextureOps{});
        Current() = nullptr;
    }

    std::vector<std::string> log;
    int textureRefs = 0;
};

} // namespace zel::test
