/*
 * Turns HLSL text into shader words and shader words into reference counted shader objects.
 * Compile yields words only, and CreateFromBytecode makes the object from them, so words kept in a
 * cache can skip the compile. The objects live in slots of one pool guarded by s_poolLock, and the
 * last Release destroys the object and hands its slot back. ShutdownPool frees the pool's memory
 * only when no shader is alive.
 */
#include "rendersystem/HlslShader.h"

#include <mutex>
#include <new>
#include <string>

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/ShaderCompiler.h"
#include "rendersystem/Device.h"
#include "rendersystem/ResourceIds.h"
#include "rendersystem/ShaderCache.h"
#include "SlotPool.h"

namespace zel::rend {

namespace {

const char* const PROFILE_NAMES[PROFILE_COUNT] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_1", "ps_1_3",
                                                  "ps_1_4", "ps_2_0", "ps_2_a", "ps_2_b", "ps_3_0"};

// The layer compiles shader model 2 and 3 only: the 1.x pixel profiles compile as 2.0,
// which accepts everything they do.
const char* LayerProfile(u32 profile)
{
    // The range test needs the 1.x pixel profiles to stay next to each other in the enumeration,
    // in the order of PROFILE_NAMES.
    if (profile >= PROFILE_PS_1_1 && profile <= PROFILE_PS_1_4)
        return "ps_2_0";
    return PROFILE_NAMES[profile];
}

// The time one shader compile may take on its worker, in milliseconds; the compiler
// library's own bounds are checked before, so this is the last guard.
bool OnTimeBudgetChanged(CVar* var, void*)
{
    gfx::ShaderCompiler::SetTimeBudget(static_cast<u32>(var->GetInt()));
    return true;
}

CVar r_shaderTimeBudget("r_shaderTimeBudget", CVAR_INT, "10000", CVAR_ARCHIVE | CVAR_GUARDED, 100, 600000, OnTimeBudgetChanged);

std::mutex s_poolLock;
SlotPool& Pool()
{
    // Built at the first call. The callers hold s_poolLock while they use the pool, and a new
    // caller must do the same.
    static SlotPool pool(SHADER_POOL_BLOCK, sizeof(HlslShader), "Render/Shaders");
    return pool;
}

} // namespace

const char* GetShaderProfileName(u32 profile)
{
    return profile < PROFILE_COUNT ? PROFILE_NAMES[profile] : "";
}

bool HlslShader::Compile(const char* source, u32 length, const char* name, const char* entryPoint, u32 profile,
                         const ShaderDefine* defines, u32 defineCount, gfx::IShaderIncludeHandler* includes,
                         bool debug, std::vector<u32>& words, gfx::ShaderSource from)
{
    // Cleared first, so a caller never finds the words of an earlier compile after a failure.
    words.clear();
    name = name ? name : "";
    if (!source || profile >= PROFILE_COUNT) {
        ZEL_LOG_ERROR("HlslShader: failed to create shader %s with: %s", name, "no source or unknown profile");
        return false;
    }
    // Two places more than the caller's limit: one for the stage macro and one for PROFILE.
    gfx::ShaderMacro macros[MAX_COMPILE_DEFINES + 2];
    u32 macroCount = 0;
    std::string profileText;
    // A null define list means no macros at all, not even the stage macro and PROFILE; the
    // built-in default shaders compile that way.
    if (defines) {
        if (defineCount > MAX_COMPILE_DEFINES) {
            ZEL_LOG_ERROR("HlslShader: failed to create shader %s with: %u defines, at most %u", name, defineCount,
                          MAX_COMPILE_DEFINES);
            return false;
        }
        for (u32 i = 0; i < defineCount; ++i)
            macros[macroCount++] = {defines[i].name, defines[i].value ? defines[i].value : "1"};
        macros[macroCount++] = {IsVertexProfile(profile) ? "VS_" : "PS_", "1"};
        // The macro keeps only a pointer into profileText, so the string is declared outside this
        // block and lives until the compile is over.
        CVar* psVersion = CVar::Find("r_psVersion");
        profileText = psVersion ? psVersion->GetText() : "0";
        macros[macroCount++] = {"PROFILE", profileText.c_str()};
    }
    std::string errors;
    const gfx::Result r = gfx::ShaderCompiler::CompileHlsl(source, length, name, entryPoint, LayerProfile(profile),
                                                           macros, macroCount, includes, debug, words, errors, from);
    if (r != gfx::Result::Ok) {
        words.clear();
        ZEL_LOG_ERROR("HlslShader: failed to create shader %s with: %s", name,
                      errors.empty() ? "No shader compiler message." : errors.c_str());
        return false;
    }
    return true;
}

// A missing device or a refused shader still gives an object, but one without a device shader: its
// GetConstantTable returns null. Callers can't take a returned pointer as proof that the shader
// can be drawn with.
HlslShader* HlslShader::CreateFromBytecode(const u32* words, u32 count, u32 profile)
{
    void* slot = nullptr;
    {
        // The lock covers the slot only; construction and the device calls run outside it.
        std::lock_guard<std::mutex> lock(s_poolLock);
        slot = Pool().Alloc();
    }
    auto* shader = new (slot) HlslShader();
    shader->m_vertex = IsVertexProfile(profile);
    if (gfx::IGfxDevice* device = GetGfxDevice()) {
        gfx::IShader* made = nullptr;
        const gfx::Result r = shader->m_vertex ? device->CreateVertexShader(words, count, &made)
                                               : device->CreatePixelShader(words, count, &made);
        SetLastResult(r);
        if (r == gfx::Result::Ok)
            shader->m_shader = made;
        else
            ZEL_LOG_ERROR("HlslShader::CreateFromBytecode: the device refused the %s shader (%s)",
                          shader->m_vertex ? "vertex" : "pixel", GetErrorName(r));
    }
    // Only pixel shaders draw on this id range, which is limited; RenumberResourceIds skips vertex
    // shaders in the same way.
    if (!shader->m_vertex)
        shader->m_id = TakeResourceId(RESOURCE_ID_PIXEL_SHADER);
    return shader;
}

i32 HlslShader::Release()
{
    const i32 refs = --m_refCount;
    if (refs > 0)
        return refs;
    // The destructor runs before the lock is taken, as it calls into the device shader and the
    // owner. The slot goes back last, since another thread may get it at once; from then on only
    // the local refs may be read.
    this->~HlslShader();
    std::lock_guard<std::mutex> lock(s_poolLock);
    Pool().Free(this);
    return refs;
}

HlslShader::~HlslShader()
{
    if (m_shader)
        m_shader->Release();
    m_shader = nullptr;
    // The owner drops its keys for this shader, or a later lookup would hand out a dead pointer.
    if (m_owner)
        m_owner->RemoveShaderKeys(this);
}

const gfx::ShaderReflection* HlslShader::GetConstantTable() const
{
    return m_shader ? &m_shader->GetReflection() : nullptr;
}

void HlslShader::InitPool()
{
    std::lock_guard<std::mutex> lock(s_poolLock);
    Pool().Reserve();
}

void HlslShader::ShutdownPool()
{
    std::lock_guard<std::mutex> lock(s_poolLock);
    if (Pool().GetLiveCount() != 0) {
        // Shaders still held somewhere keep their memory: freeing it would leave them dangling.
        ZEL_LOG_ERROR("HlslShader::ShutdownPool: %u shaders still alive", Pool().GetLiveCount());
        return;
    }
    Pool().FreeAll();
}

u32 HlslShader::GetLiveCount()
{
    std::lock_guard<std::mutex> lock(s_poolLock);
    return Pool().GetLiveCount();
}

} // namespace zel::rend
