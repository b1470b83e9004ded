// A material: one use of a material pattern, with its own values of the pattern's
// per-material and per-instance parameters, a default pins word and one sort key pair
// per technique that groups draws by shader and texture. Drawing code makes materials
// through MaterialPattern::CreateMaterial, sets their defaults from a default-property
// block and draws through instances (MaterialInst):
//
//     {
//         param DiffuseSampler { sampler { texture textures\rock } }
//         param UserParam0_Float4 { default (1 0.5 0.5 1) }
//         pins { Textured }
//     }
//
// Reference counted: the last Release destroys it. Main thread only.
#pragma once

#include <memory>

#include "kernel/Types.h"

namespace zel {
class Lexan;
}

namespace zel::rend {

class MaterialParam;
class MaterialPattern;

constexpr u32 SORT_KEY_UNBUILT = 0xFFFFFFFFu;

struct MaterialSortKey {
    u32 a = SORT_KEY_UNBUILT; // stages with own samplers (bits 0-3), maps of stages 3 and 2
    u32 b = SORT_KEY_UNBUILT; // maps of stages 1 and 0, the material id (bits 20-31)
};

class Material {
public:
    explicit Material(MaterialPattern* pattern);
    ~Material();
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    int AddRef() { return ++m_refs; }
    int Release();
    int GetRefCount() const { return m_refs; }
    bool IsValid() const { return true; }

    // Reads a default-property block; false for a missing "{" or an unknown pin.
    static bool LoadDefaults(Lexan& lexer, Material* material);

    void BuildSortKey(u32 technique);
    void RebuildSortKeyList();
    // Loads the textures of the pattern's declarations and of the material's records,
    // then builds the sort key of every compiled technique.
    void Prepare();

    MaterialPattern* GetPattern() const { return m_pattern; }
    // After the pattern died first: the material keeps its records but no pattern.
    void DetachPattern() { m_pattern = nullptr; }
    u32 GetParamCount() const { return m_paramCount; }
    MaterialParam* GetParam(u32 perMaterialIndex);
    // The material's record of a common parameter, or null.
    MaterialParam* FindCommonParam(u32 common);
    i32 GetMaxInstances() const { return m_maxInstances; }
    u32 GetPins() const { return m_pins; }
    void SetPins(u32 pins) { m_pins = pins; }
    u32 GetSortKeyCount() const { return m_sortKeyCount; }
    MaterialSortKey GetSortKey(u32 technique) const;
    u32 GetMaterialId() const { return m_materialId; }
    void SetMaterialId(u32 id) { m_materialId = id; }

private:
    int m_refs = 0;
    std::unique_ptr<MaterialParam[]> m_params;
    u32 m_paramCount = 0;
    i32 m_maxInstances = 0;
    u32 m_pins = 0;
    MaterialPattern* m_pattern;
    std::unique_ptr<MaterialSortKey[]> m_sortKeys;
    u32 m_sortKeyCount = 0;
    u32 m_materialId = 0;
};

} // namespace zel::rend
