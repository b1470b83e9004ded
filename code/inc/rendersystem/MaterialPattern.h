// A material pattern: the compiled form of one ".mmp" file. It holds the declarations of
// the shader constants its materials carry (MaterialParams.h), its techniques
// (Technique.h), the vertex types it accepts, the largest instance count of a material
// and the materials made from it. Statements of a pattern file:
//
//     params 2
//     param DiffuseSampler { perMaterial sampler { texture textures\misc\white } }
//     param UserParam0_Float4 { perInstance default (1 1 1 1) }
//     vertex XNT1                     (the default vertex type)
//     vertex XNT1W condition Morph    (a conditional one)
//     maxInstances 16
//     table pulse { 4 { 0 1 0 1 } }
//     technique main { ... }
//
// A draw's pins word selects the techniques whose condition it satisfies; they are
// compiled on first selection. Loading, reloading, selection and compiling run on the
// main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rendersystem/MaterialParams.h"
#include "rendersystem/Pins.h"
#include "rendersystem/Technique.h"

namespace zel {
class Lexan;
}

namespace zel::rend {

class Material;

constexpr u32 MAX_PATTERN_TECHNIQUES = 417; // the 418th technique fails the load
constexpr u32 MAX_CONDITIONAL_VERTEX_TYPES = 16;
constexpr u32 MAX_SELECTED_TECHNIQUES = 6;
constexpr u8 COMMON_MAP_NONE = 255;

struct ConditionalVertexType {
    u32 value = 0;
    u32 mask = 0;
    u32 format = 0;
};

// Where a common parameter sits in a pattern: its declaration and its per-material and
// per-instance index; COMMON_MAP_NONE where absent.
struct CommonMapEntry {
    u8 declaration = COMMON_MAP_NONE;
    u8 perMaterial = COMMON_MAP_NONE;
    u8 perInstance = COMMON_MAP_NONE;
};

class MaterialPattern {
public:
    MaterialPattern() = default;
    ~MaterialPattern();
    MaterialPattern(const MaterialPattern&) = delete;
    MaterialPattern& operator=(const MaterialPattern&) = delete;

    // Builds the pattern from a ".mmp" text; on false the caller destroys it.
    bool Load(const char* name, Lexan& lexer);
    // Re-reads a changed text: new techniques and maxInstances replace the old ones only
    // when the whole text parsed and every technique that was compiled compiled again
    // with its own shaders; otherwise the pattern stays as it was.
    bool Reload(Lexan& lexer);

    // A new material of this pattern, in the pattern's list, reference count 0.
    Material* CreateMaterial();
    // The first declaration of the common name, or null.
    const MaterialParam* FindParam(const char* name) const;
    int FindParamIndex(const char* name) const;
    // Indices of the techniques the pins word selects, compiled; at most capacity.
    u32 SelectTechniques(u32 pins, u16* out, u32 capacity = MAX_SELECTED_TECHNIQUES);
    bool CompileTechnique(u32 index);
    bool ValidateTechniques();

    const std::string& GetName() const { return m_name; }
    u32 GetParamCount() const { return m_paramCount; }
    const MaterialParam* GetParam(u32 index) const { return index < m_paramCount ? &m_params[index] : nullptr; }
    MaterialParam* GetParam(u32 index) { return index < m_paramCount ? &m_params[index] : nullptr; }
    u32 GetPerMaterialCount() const { return static_cast<u32>(m_perMaterial.size()); }
    u32 GetPerMaterialDeclaration(u32 i) const { return m_perMaterial[i]; }
    u32 GetPerInstanceCount() const { return static_cast<u32>(m_perInstance.size()); }
    u32 GetPerInstanceDeclaration(u32 i) const { return m_perInstance[i]; }
    const CommonMapEntry& GetCommonMapEntry(u32 common) const;
    u32 GetTechniqueCount() const { return static_cast<u32>(m_techniques.size()); }
    Technique* GetTechnique(u32 index) const
    {
        return index < m_techniques.size() ? m_techniques[index].get() : nullptr;
    }
    i32 GetMaxInstances() const { return m_maxInstances; }
    u32 GetDefaultVertexType() const { return m_defaultVertexType; }
    u32 GetConditionalVertexTypeCount() const { return m_vertexTypeCount; }
    const ConditionalVertexType& GetConditionalVertexType(u32 i) const { return m_vertexTypes[i]; }

    // The materials made from the pattern.
    const std::vector<Material*>& GetMaterials() const { return m_materials; }
    void RemoveMaterial(Material* material);

private:
    using TechniqueList = std::vector<std::unique_ptr<Technique>>;

    bool ParseParamsCount(Lexan& lexer, bool reload);
    bool ParseParam(Lexan& lexer);
    bool ParseVertex(Lexan& lexer, bool keep);
    bool ParseTechnique(Lexan& lexer, TechniqueList& list);
    void ParseMaxInstances(Lexan& lexer, i32& out);
    void ParseTable(Lexan& lexer);
    void BuildIndexMaps();

    std::unique_ptr<MaterialParam[]> m_params;
    u32 m_paramCount = 0;
    u32 m_paramsDeclared = 0;
    bool m_paramsSeen = false;
    std::vector<u8> m_perMaterial;
    std::vector<u8> m_perInstance;
    TechniqueList m_techniques;
    i32 m_maxInstances = 0;
    std::vector<Material*> m_materials;
    CommonMapEntry m_commonMap[COMMON_PARAM_COUNT];
    ConditionalVertexType m_vertexTypes[MAX_CONDITIONAL_VERTEX_TYPES];
    u32 m_vertexTypeCount = 0;
    u32 m_defaultVertexType = 1; // the layout "X"
    std::string m_name;
    bool m_warnedSelection = false;
};

} // namespace zel::rend
