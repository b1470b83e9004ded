// A compiled HLSL vertex or pixel shader as the renderer holds it: the device's shader
// object with its constant table, reference counted, taken from a pool of its own.
// Techniques never make them directly: they ask the material manager, whose shader
// cache (ShaderCache) compiles each distinct source, profile and define set once.
//
//     std::vector<u32> words;
//     if (HlslShader::Compile(text, len, "shaders\\x", "ps_main", PROFILE_PS_2_0, defines, n, debug, words))
//         shader = HlslShader::CreateFromBytecode(words.data(), words.size(), PROFILE_PS_2_0);
//
// The "bytecode" is the SPIR-V words of the graphics layer's compiler. The pool is
// guarded by one lock; everything else runs on the main thread.
#pragma once

#include <vector>

#include "kernel/Types.h"
#include "platform/gfx/ShaderCompiler.h"
#include "rendersystem/RenderResource.h"

namespace zel::gfx {
class IShader;
struct ShaderReflection;
class IShaderIncludeHandler;
} // namespace zel::gfx

namespace zel::rend {

// Shader profiles by index; 0-2 are vertex profiles, 3-9 pixel profiles.
enum ShaderProfile : u32 {
    PROFILE_VS_1_1 = 0,
    PROFILE_VS_2_0 = 1,
    PROFILE_VS_3_0 = 2,
    PROFILE_PS_1_1 = 3,
    PROFILE_PS_1_3 = 4,
    PROFILE_PS_1_4 = 5,
    PROFILE_PS_2_0 = 6,
    PROFILE_PS_2_A = 7,
    PROFILE_PS_2_B = 8,
    PROFILE_PS_3_0 = 9,
    PROFILE_COUNT = 10,
};

// "vs_1_1" .. "ps_3_0"; "" for an index out of range.
const char* GetShaderProfileName(u32 profile);
inline bool IsVertexProfile(u32 profile)
{
    return profile <= PROFILE_VS_3_0;
}

// One preprocessor define of a technique; a null value defines the name without one.
struct ShaderDefine {
    const char* name = nullptr;
    const char* value = nullptr;
};

constexpr u32 SHADER_ID_NONE = 0xFFFF;
// The compiler's define list holds the caller's defines, the stage define, PROFILE and
// the terminator in 16 slots.
constexpr u32 MAX_COMPILE_DEFINES = 13;
constexpr u32 SHADER_POOL_BLOCK = 4096;

class ShaderCache;

class HlslShader final : public RenderResource {
public:
    // Compiles for the profile. With defines (even zero of them) the compiler also sees
    // VS_ or PS_ = 1 and PROFILE = r_psVersion; a null define array passes no define at
    // all. False with "HlslShader: failed to create shader %s with: %s" logged.
    static bool Compile(const char* source, u32 length, const char* name, const char* entryPoint, u32 profile,
                        const ShaderDefine* defines, u32 defineCount, gfx::IShaderIncludeHandler* includes,
                        bool debug, std::vector<u32>& words, gfx::ShaderSource from = gfx::ShaderSource::Data);

    // A new shader from the pool with reference count 0, made on the current device from
    // the words. Without a device, or when the words do not make a shader, the result
    // exists but is not valid. Pixel shaders take the next pixel shader id.
    static HlslShader* CreateFromBytecode(const u32* words, u32 count, u32 profile);

    // At zero the shader leaves its cache's key index and goes back to the pool.
    i32 Release() override;
    bool IsValid() const override { return m_shader != nullptr; }

    bool IsVertex() const { return m_vertex; }
    gfx::IShader* GetShader() const { return m_shader; }
    // The constant table; null when the shader is not valid.
    const gfx::ShaderReflection* GetConstantTable() const;
    u32 GetId() const { return m_id; }
    void SetId(u32 id) { m_id = id; }

    // The cache whose entry holds this shader; told when the shader dies.
    void SetOwner(ShaderCache* owner) { m_owner = owner; }

    // The pool: the renderer's start-up makes the first block, its shutdown frees them.
    static void InitPool();
    static void ShutdownPool();
    static u32 GetLiveCount();

private:
    HlslShader() = default;
    ~HlslShader() override;

    bool m_vertex = false;
    gfx::IShader* m_shader = nullptr;
    u32 m_id = SHADER_ID_NONE;
    ShaderCache* m_owner = nullptr;
};

} // namespace zel::rend
