// Material parameters: every shader constant a material's shaders read is one of the 46
// common shader parameters, declared in a material pattern ("param" statements) with its
// type, where its value lives and a default:
//
//     param BonesTransform { float4x4 perInstance default ((1 0 0 0) (0 1 0 0) (0 0 1 0)) }
//     param UserParam0_Float default table pulse [ time * 0.5 + 0.25 ]
//
// A record copied from another (a material's from its pattern, an instance's from its
// material) shows its source's value until it is given one of its own; it owns no
// storage of its source's, so either may change or die first without the other reading
// freed memory. Also here: the render-state grammar of techniques ("state Blend Alpha").
// Main thread, except Apply, which the drawing thread calls.
#pragma once

#include "kernel/Types.h"

namespace zel {
class Lexan;
}

namespace zel::rend {

class Texture;
class ValueTable;

constexpr u32 COMMON_PARAM_COUNT = 46;
constexpr u32 COMMON_PARAM_NONE = 46;
constexpr u32 MAX_FLOAT4_ROWS = 256;    // the float register file of a stage
constexpr u32 MAX_ARRAY_SAMPLERS = 16;  // sampler registers s0..s15
constexpr u8 REGISTER_NONE = 255;

enum ParamType : i32 {
    PARAM_BOOL = 0,
    PARAM_INT = 1,
    PARAM_FLOAT = 2,
    PARAM_FLOAT4 = 3,
    PARAM_FLOAT4_ARRAY = 4,
    PARAM_SAMPLER = 5,
    PARAM_SAMPLERS_ARRAY = 6,
    PARAM_TABLE_FLOAT = 7,
};

enum ParamStorage : i32 {
    STORAGE_GLOBAL = 0,       // a per-frame constant of the renderer
    STORAGE_CONSTANT = 1,     // the pattern's own value
    STORAGE_PER_MATERIAL = 2,
    STORAGE_PER_INSTANCE = 3,
};

// Common parameter indices that code addresses by number.
enum CommonParam : u32 {
    COMMON_VIEW_MATRIX_INV = 0,
    COMMON_VIEW_PROJ_MATRIX = 1,
    COMMON_FOG_TERM = 6,
    COMMON_BONES_TRANSFORM = 15,
    COMMON_WORLD_POSITION = 16,
    COMMON_LIGHTS_POS = 17,
    COMMON_LIGHTS_COLORS = 18,
    COMMON_LIGHTS_SIZE = 19,
    COMMON_PROJ_LIGHTS = 22,
    COMMON_TRANSPARENCY = 23,
    COMMON_USER_PARAM0_FLOAT4 = 24,
    COMMON_USER_PARAM0_FLOAT = 28,
    COMMON_DIFFUSE_SAMPLER = 32,
    COMMON_PROJ_LIGHTS_SAMPLERS = 43,
};

struct CommonParamInfo {
    const char* name;
    u32 length;
    bool frame; // a per-frame constant: always global
    ParamType type;
};

// The table of the 46 common shader parameters.
class ShaderConstant {
public:
    // 0..45, or COMMON_PARAM_NONE; exact and case-sensitive.
    static u32 FindCommonName(const char* name);
    static u32 FindCommonName(const char* name, u32 length);
    static const CommonParamInfo& GetCommon(u32 index);
};

// Where a declaration's value goes in a technique's two shaders.
struct ParamRegisters {
    u8 psRegister = REGISTER_NONE;
    u8 psCount = 0;
    u8 vsRegister = REGISTER_NONE;
    u8 vsCount = 0;
};

class MaterialParam {
public:
    MaterialParam() = default;
    ~MaterialParam() { Clear(); }
    MaterialParam(const MaterialParam&) = delete;
    MaterialParam& operator=(const MaterialParam&) = delete;

    // A "param" statement after its keyword. False (the pattern fails) for an unknown
    // common name, a bad type, a missing table or an end of text inside the block.
    bool ParseDeclaration(Lexan& lexer);
    // A material's value block: "{" then "default" values, "sampler" and
    // "samplers_array" blocks up to "}".
    bool ParseValueBlock(Lexan& lexer);
    // A default value for the current type. False only after a lexer error.
    bool ParseDefault(Lexan& lexer);
    // After "default": a table binding ("table" ...) or a default value.
    bool ParseDefaultOrTable(Lexan& lexer);
    // After "default table": name "[" time * scale + offset "]".
    bool ParseTableBinding(Lexan& lexer);
    bool ParseSampler(Lexan& lexer);
    bool ParseSamplersArray(Lexan& lexer);

    // Releases the own value: rows, textures.
    void Clear();
    // Becomes a copy of source that shows source's value until one of its own is set.
    void Copy(const MaterialParam& source);

    // Own values.
    void SetBool(bool value);
    void SetInt(int value);
    void SetFloat(float value);
    void SetFloat4(const float* value);
    // Four floats into the own value area; the type stays what it is (a recorded
    // "set float4" command changes the value, never the declaration).
    void CopyFloat4Value(const float* value);
    // rows 1..256 rows of four floats into own storage.
    void SetFloat4Array(u32 rows, const float* source);
    // Rows the record does not own (frame constants, a frame's command slots); they must
    // outlive every use.
    void SetExternalRows(const float* rows, u32 count);
    // On a samplers array: the array holds that one texture (none for null).
    void SetTexture(Texture* texture);
    // n 0..16 textures; each gets a reference, the old ones are released. The storage
    // is kept and grows only when n passes the capacity.
    void SetTextureArray(Texture* const* textures, u32 n);

    // Loads the maps of the textures in effect.
    void LoadTextures() const;
    // Sends the value in effect to the registers of the bound shaders.
    void Apply(const ParamRegisters& registers) const;

    // The record whose value is in effect (this one, or the source it copies).
    const MaterialParam& Resolve() const;
    bool HasOwnValue() const { return m_source == nullptr; }

    // Values in effect.
    bool GetBool() const { return Resolve().m_int != 0; }
    int GetInt() const { return Resolve().m_int; }
    float GetFloat() const { return Resolve().m_v[0]; }
    const float* GetFloat4() const { return Resolve().m_v; }
    // The rows and their count (0 and null when there are none).
    const float* GetRows(u32& rows) const;
    Texture* GetTexture() const;
    u32 GetTextureCount() const;
    Texture* GetArrayTexture(u32 index) const;
    const ValueTable* GetTable() const { return Resolve().m_table; }
    float GetTableValue(float gameTime) const;
    float GetTableScale() const { return m_scale; }
    float GetTableOffset() const { return m_offset; }
    float GetTableStart() const { return m_start; }

    i32 commonIndex = COMMON_PARAM_NONE;
    i32 type = PARAM_BOOL;
    i32 storage = STORAGE_GLOBAL;

private:
    void ReleaseTextures();
    bool ParseRows(Lexan& lexer);
    void TakeOwnValue(ParamType newType);

    float m_v[4] = {};
    i32 m_int = 0;
    // float4 array: own rows, or rows held elsewhere.
    float* m_rows = nullptr;
    u32 m_rowCount = 0;
    u32 m_rowCapacity = 0;
    const float* m_external = nullptr;
    // Sampler, or samplers array (one held in place, more in own storage).
    Texture* m_texture = nullptr;
    Texture** m_textures = nullptr;
    u32 m_textureCount = 0;
    u32 m_textureCapacity = 1;
    u32 m_textureStorage = 0; // slots of m_textures
    // Table-driven float.
    const ValueTable* m_table = nullptr;
    float m_scale = 1.0f;
    float m_offset = 0.0f;
    float m_start = 0.0f;
    const MaterialParam* m_source = nullptr;
};

// Reports "Unexpected end of file" through the lexer unless it reported an error of its
// own; always false.
bool ReportUnexpectedEnd(Lexan& lexer);

// The render-state grammar of techniques: a keyword and its value. False for a keyword
// that names no state.
bool ParseRenderState(Lexan& lexer, u32& kind, u32& value);
// The state kind of a keyword, or STATE_KIND_COUNT (30) for none.
u32 FindRenderStateKeyword(const char* word);

// How the value tables are found by name (the material manager's map).
using ValueTableFinder = const ValueTable* (*)(const char* name);
void SetValueTableFinder(ValueTableFinder finder);
// How global declarations reach the renderer's frame constants (the mesh renderer's
// BindGlobalParam); without one a global keeps its default value.
using GlobalParamBinder = void (*)(MaterialParam& param);
void SetGlobalParamBinder(GlobalParamBinder binder);
GlobalParamBinder GetGlobalParamBinder();

} // namespace zel::rend
