// Fuzz target: the post effects' 22 natives called from script with arguments and handles
// the input picks: live handles, stale ones (destroyed earlier), forged numbers, NaN,
// infinities, huge and negative sizes, common and unknown parameter and pin names. Each
// call runs under pcall; then the frame's recorded commands run on the null device, the
// dropped objects are released, and everything is shut down. Nothing may crash, and no
// handle may outlive the shutdown.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "engine/PostEffects.h"
#include "kernel/FileServer.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "script/ScriptServer.h"

using namespace zel;
using fuzz::Check;

namespace {

constexpr const char* POSTFX_FUZZ_NATIVES[][2] = {
    // name, argument kinds: h handle or number, s name
    {"DrawFullscreen", "h"},       {"CreateFileTexture", "s"}, {"CreateRtTexture", "hh"},
    {"RecreateRtTexture", "hhh"},  {"DestroyTexture", "h"},    {"CreateMaterial", "s"},
    {"DestroyMaterial", "h"},      {"SetPin", "hsh"},          {"SetTexParam", "hsh"},
    {"SetFloatParam", "hsh"},      {"SetFloat3Param", "hshhh"}, {"SetFloat4Param", "hshhhh"},
    {"SetColorParam", "hsh"},      {"CopyFromRt", "h"},        {"SetHeatHazeRt", "h"},
    {"SetTextureFiltering", "hh"}, {"SetTextureWrapping", "hh"}, {"StartRenderToTexture", "h"},
    {"FinishRenderToTexture", ""}, {"PushBlendMode", "h"},     {"PopBlendMode", ""},
    {"GetCameraOrigin", ""},
};
constexpr const char* POSTFX_FUZZ_NAMES[] = {"'UserParam0_Float4'", "'DiffuseSampler'", "'Type'",     "'User0'",
                                             "'DiffuseColor'",      "''",               "'postfx/x'", "'no/such'",
                                             "'InstanceData'",      "'ViewProjMatrix'", "1"};
constexpr const char* POSTFX_FUZZ_NUMBERS[] = {"0",      "1",       "-1",        "32",   "0/0",    "1/0",
                                               "-1/0",   "1e300",   "4097",      "0.5",  "3",      "2^40",
                                               "1024",   "1025",    "2^31",      "7",    "'x'",    "nil"};

void PostFxFuzzStart()
{
    if (!fuzz::StartKernelOnce())
        return;
    Check(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) &&
          rend::CreateDevice(gfx::WindowHandle{}, 640, 480, false));
    char folder[] = "/tmp/zel_fuzz_postfx_XXXXXX";
    Check(zel::fuzz::MakeTempFolder(folder) != nullptr);
    const std::string root = folder;
    Check(std::system(("mkdir -p '" + root + "/data/materials/postfx' '" + root + "/data/scripts'").c_str()) == 0);
    std::ofstream(root + "/data/materials/postfx/x.mmp")
        << "params 2\nparam UserParam0_Float4 { perInstance default (1 1 1 1) }\n"
           "param DiffuseSampler { perInstance sampler { } }\nvertex XT1\n"
           "technique t {\n pass image_processing\n condition { Type 0 }\n"
           " vertex_states { shader 2.0 misc\\common3d }\n pixel_states { shader 2.0 misc\\common3d }\n}\n";
    std::ofstream(root + "/data/scripts/PostEffects.lua") << "PostEffects = {}\n";
    std::ofstream(root + "/DataSources.txt") << root << "/data\n";
    Check(FileServer::Get()->Initialize((root + "/DataSources.txt").c_str()));
    rend::MaterialManager::Get()->LoadPatterns(false);
    Check(rend::HelperDraw::Create());
    Check(ScriptServer::Get()->Initialize());
    PostEffectsManager::Init();
}

// The script text of the input: one pcall'd native call per step, results kept in H.
std::string PostFxFuzzScript(const uint8_t* data, size_t size)
{
    std::string s = "local H = {} local n = 0\n";
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    for (u32 step = 0; step < 200 && i < size; ++step) {
        const auto& native = POSTFX_FUZZ_NATIVES[next() % std::size(POSTFX_FUZZ_NATIVES)];
        std::string call = std::string(native[0]) + "(";
        for (const char* k = native[1]; *k; ++k) {
            if (k != native[1])
                call += ", ";
            const uint8_t pick = next();
            if (*k == 's')
                call += POSTFX_FUZZ_NAMES[pick % std::size(POSTFX_FUZZ_NAMES)];
            else if (pick & 1)
                call += "(H[" + std::to_string(pick % 16 + 1) + "] or 0)";
            else
                call += POSTFX_FUZZ_NUMBERS[(pick >> 1) % std::size(POSTFX_FUZZ_NUMBERS)];
        }
        call += ")";
        s += "do local ok, r = pcall(function() return " + call + " end) if ok and type(r) == 'number' then n = n % 16 + 1 H[n] = r end end\n";
    }
    return s;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    PostFxFuzzStart();
    if (size > 4096)
        return 0;
    zel::fuzz::Reached();
    PostEffectsManager::LoadScript();
    const std::string script = PostFxFuzzScript(data, size);
    ScriptServer::Get()->RunString(script.c_str(), "fuzz");
    // The frame: its commands run on the null device, then what the script dropped goes.
    rend::MeshRenderer::SwapCommandLists();
    rend::MeshRenderer::ExecuteCommands();
    rend::MeshRenderer::SwapCommandLists();
    PostEffectsManager::Apply();
    PostEffectsManager::Shutdown();
    Check(PostEffectsManager::GetLiveHandles() == 0);
    return 0;
}
