// A technique: one way of drawing with a material pattern. It names a vertex and a pixel
// shader (HLSL file, shader model and defines each), render states, the render pass it
// is drawn in and the pins condition it applies to:
//
//     technique skinned {
//         pass opacity
//         condition { InfluenceBones 2 }
//         vertex_states { shader 3.0 common3d define SKINNED }
//         pixel_states  { shader 2.0 common3d  state Blend Alpha }
//     }
//
// Compiling gets both shaders from the material manager's shader cache and binds every
// shader constant to the pattern's declaration of the same common name. Parsing and
// compiling run on the main thread; the drawing thread only reads a compiled technique.
#pragma once

#include <memory>
#include <string>

#include "rendersystem/MaterialParams.h"
#include "rendersystem/Pins.h"
#include "rendersystem/RenderState.h"

namespace zel {
class Lexan;
}

namespace zel::rend {

class HlslShader;
class MaterialPattern;

// The renderer's passes in draw order, as techniques name them.
enum TechniquePass : u32 {
    TECHNIQUE_PASS_UI = 0,
    TECHNIQUE_PASS_SHADOW = 1,
    TECHNIQUE_PASS_OPACITY = 6,
    TECHNIQUE_PASS_TRANSPARENCY = 11,
    TECHNIQUE_PASS_COUNT = 14,
};
const char* GetTechniquePassName(u32 pass);
// The pass of a name, or TECHNIQUE_PASS_COUNT.
u32 FindTechniquePass(const char* name, u32 length);

constexpr u32 MAX_PATTERN_PARAMS = 24;
// A shader's defines as the compiler receives them beside its own (HlslShader).
constexpr u32 MAX_TECHNIQUE_DEFINES = 13;
constexpr u32 TECHNIQUE_DEFINE_TEXT = 640; // bytes of define names and values, with terminators

class Technique {
public:
    explicit Technique(MaterialPattern* pattern);
    ~Technique();
    Technique(const Technique&) = delete;
    Technique& operator=(const Technique&) = delete;

    // One block after the keyword "technique". False, reported through the lexer, on a
    // syntax error or a limit passed.
    bool Parse(Lexan& lexer);
    // Sorts the defines, gets both shaders (the manager's defaults when a shader is
    // missing or does not compile), marks the technique compiled and binds the
    // constants; the result is the binding's.
    bool Compile();
    bool BindConstants();
    // Sets both shaders on the device.
    void SetShaders() const;

    bool IsCompiled() const { return m_compiled; }
    // A compile had to use a default shader in place of the technique's own.
    bool UsesDefaultShader() const { return m_usesDefault; }
    const std::string& GetName() const { return m_name; }
    u32 GetPass() const { return m_pass; }
    const PinsCondition& GetCondition() const { return m_condition; }
    u32 GetStateMask() const { return m_stateMask; }
    u32 GetStateValue(u32 kind) const { return kind < STATE_KIND_COUNT ? m_stateValues[kind] : 0; }
    // The registers of declaration i at the last compile; all REGISTER_NONE beyond them.
    const ParamRegisters& GetRegisters(u32 declaration) const;
    u32 GetRegisterCount() const { return m_registerCount; }
    HlslShader* GetVertexShader() const { return m_vertexShader; }
    HlslShader* GetPixelShader() const { return m_pixelShader; }
    u32 GetVertexProfile() const { return m_vertexProfile; }
    u32 GetPixelProfile() const { return m_pixelProfile; }
    const std::string& GetVertexFile() const { return m_vertexFile; }
    const std::string& GetPixelFile() const { return m_pixelFile; }

    // Ids for sort keys: the technique's own (below 65536) and the sort word holding the
    // pixel shader's id in its low and the technique's id in its high half.
    u32 GetTechniqueId() const { return m_techniqueId; }
    void SetTechniqueId(u32 id) { m_techniqueId = id; }
    u32 GetSortWord() const { return m_sortPixelShaderId | (m_sortTechniqueId << 16); }
    // Copies the current ids into the sort word (done by every compile and renumbering).
    void RefreshSortWord();

private:
    struct Define {
        std::string name;
        std::string value;
    };
    struct DefineList {
        Define slots[MAX_TECHNIQUE_DEFINES];
        u32 count = 0;
    };
    enum Section { SECTION_GLOBAL, SECTION_VERTEX, SECTION_PIXEL };

    bool ParseShader(Lexan& lexer, Section section);
    bool AddDefine(Lexan& lexer, Section section);
    bool ParseState(Lexan& lexer);
    HlslShader* GetShader(bool vertex);
    void ReleaseShaders();

    bool m_compiled = false;
    bool m_usesDefault = false;
    MaterialPattern* m_pattern;
    std::string m_pixelFile;
    u32 m_pixelProfile = 3; // ps_1_1 until a "shader" statement
    HlslShader* m_pixelShader = nullptr;
    DefineList m_pixelDefines;
    std::string m_vertexFile;
    u32 m_vertexProfile = 0; // vs_1_1
    HlslShader* m_vertexShader = nullptr;
    DefineList m_vertexDefines;
    u32 m_defineText = 0;
    u32 m_stateValues[STATE_KIND_COUNT] = {};
    u32 m_stateMask = 0;
    ParamRegisters m_registers[MAX_PATTERN_PARAMS];
    u32 m_registerCount = 0;
    u32 m_pass = TECHNIQUE_PASS_OPACITY;
    u32 m_sortPixelShaderId = 0;
    u32 m_sortTechniqueId = 0;
    u32 m_techniqueId = 0;
    std::string m_name;
    PinsCondition m_condition;
};

} // namespace zel::rend
