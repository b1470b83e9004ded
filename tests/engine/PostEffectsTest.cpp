// The post effects' natives and hooks on the null device with a fixture script: the
// argument checks' texts, what the parameter natives record, render-target fallbacks,
// handles (forged, stale, freed after the frame), the reset and reload requests, and
// hooks that raise or never end.
#include <gtest/gtest.h>

#include <string>

#include "engine/ModelTestUtil.h"
#include "engine/PostEffects.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MemoryBudget.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderCommand.h"
#include "rendersystem/Texture.h"
#include "script/ScriptServer.h"

namespace zel::test {

namespace {

// Counts the hooks in globals; Apply can be told to raise or to loop.
constexpr const char* POSTFX_FIXTURE = R"(
Calls = { Initialize = 0, Shutdown = 0, Reset = 0, AfterReset = 0, Apply = 0 }
ApplyMode = "ok"
PostEffects = {}
function PostEffects.Initialize() Calls.Initialize = Calls.Initialize + 1 end
function PostEffects.Shutdown() Calls.Shutdown = Calls.Shutdown + 1 end
function PostEffects.Reset() Calls.Reset = Calls.Reset + 1 end
function PostEffects.AfterReset() Calls.AfterReset = Calls.AfterReset + 1 end
function PostEffects.Apply()
    Calls.Apply = Calls.Apply + 1
    if ApplyMode == "raise" then error("apply failed on purpose") end
    if ApplyMode == "loop" then while true do end end
end
)";

class PostEffects : public ModelDataTest {
protected:
    void SetUp() override
    {
        ModelDataTest::SetUp();
        m_gameData = true;
    }
    void TearDown() override
    {
        PostEffectsManager::Shutdown();
        rend::HelperDraw::Destroy();
        ScriptServer::Get()->Shutdown();
        ModelDataTest::TearDown();
    }
    void Start(const char* script = POSTFX_FIXTURE)
    {
        AddFile(POST_EFFECTS_SCRIPT, script);
        StartData();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        ASSERT_TRUE(rend::HelperDraw::Create());
        PostEffectsManager::Init();
    }
    static bool Run(const std::string& text) { return ScriptServer::Get()->RunString(text.c_str(), "test"); }
    static std::string Error() { return ScriptServer::Get()->GetLastError(); }
    static double Number(const char* name)
    {
        float v = -1.0f;
        ScriptServer::Get()->Globals().GetFloat(name, v);
        return v;
    }
    static int Calls(const char* hook)
    {
        ScriptDict calls;
        int n = -1;
        if (ScriptServer::Get()->Globals().GetDict("Calls", calls))
            calls.GetInt(hook, n);
        return n;
    }
    // The four floats of the last set-float4 command recorded.
    static const float* LastFloat4()
    {
        const rend::RenderCommand* commands = rend::MeshRenderer::GetCommands();
        for (u32 i = rend::MeshRenderer::GetCommandCount(); i-- > 0;)
            if (commands[i].type == rend::CMD_SET_FLOAT4)
                return rend::MeshRenderer::GetParams(commands[i].w[2].u);
        return nullptr;
    }
};

TEST_F(PostEffects, ArgumentChecksRaiseTheirTexts)
{
    Start();
    ASSERT_TRUE(PostEffectsManager::IsInitialized());
    EXPECT_EQ(Calls("Initialize"), 1);
    struct Case {
        const char* call;
        const char* text;
    };
    const Case cases[] = {
        {"SetPin(1, 'Type')", "Not enough arguments: 3 expected, but got just 2"},
        {"SetPin('x', 'Type', 1)", "Bad #0 argument type: float expected"},
        {"CreateMaterial(5)", "Bad #0 argument type: string expected"},
        {"SetFloat4Param(M, 'UserParam0_Float4', 1, 2, 3)", "Not enough arguments: 6 expected, but got just 5"},
        {"SetFloatParam(M, 'DiffuseColor', 1)", "SetTextureParameter: invalid input parameter name 'DiffuseColor'"},
        {"SetFloatParam(M, 'LightsPos', 1)", "SetTextureParameter: invalid input parameter name 'LightsPos'"},
        {"DrawFullscreen(12345)", "DrawFullscreen: invalid material handle"},
        {"DrawFullscreen(T)", "DrawFullscreen: invalid material handle"},
        {"SetTexParam(M, 'DiffuseSampler', M)", "SetTexParam: invalid texture handle"},
        {"DestroyTexture(-1)", "DestroyTexture: invalid texture handle"},
        {"CopyFromRt(0.5)", "CopyFromRt: invalid texture handle"},
        {"SetTextureFiltering(T, 99)", "SetTextureFiltering: invalid filter mode 99"},
    };
    ASSERT_TRUE(Run("M = CreateMaterial('postfx/bloom') T = CreateRtTexture(64, 64)")) << Error();
    for (const Case& c : cases) {
        EXPECT_FALSE(Run(c.call)) << c.call;
        EXPECT_NE(Error().find(c.text), std::string::npos) << c.call << ": " << Error();
    }
    // A stale handle: destroyed, then used.
    ASSERT_TRUE(Run("DestroyMaterial(M)")) << Error();
    EXPECT_FALSE(Run("SetPin(M, 'Type', 1)"));
    EXPECT_NE(Error().find("SetPin: invalid material handle"), std::string::npos) << Error();
    EXPECT_FALSE(Run("DestroyMaterial(M)"));
}

TEST_F(PostEffects, ParameterNativesRecordTheirValues)
{
    Start();
    ASSERT_TRUE(Run("M = CreateMaterial('postfx/bloom')")) << Error();
    ASSERT_TRUE(Run("SetColorParam(M, 'UserParam0_Float4', 0x80FF0000)")) << Error();
    const float* v = LastFloat4();
    ASSERT_NE(v, nullptr);
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    EXPECT_FLOAT_EQ(v[2], 0.0f);
    EXPECT_NEAR(v[3], 0.50196f, 1e-5f);
    ASSERT_TRUE(Run("SetFloat3Param(M, 'UserParam0_Float4', 0.25, 0.5, 0.75)")) << Error();
    v = LastFloat4();
    EXPECT_FLOAT_EQ(v[2], 0.75f);
    EXPECT_EQ(v[3], 0.0f);
    const u32 before = rend::MeshRenderer::GetCommandCount();
    ASSERT_TRUE(Run("SetPin(M, 'NoSuchPin', 1) SetPin(M, 'Type', 2) DrawFullscreen(M)")) << Error();
    ASSERT_EQ(rend::MeshRenderer::GetCommandCount(), before + 2) << "the unknown pin records nothing";
    const rend::RenderCommand& pin = rend::MeshRenderer::GetCommands()[before];
    EXPECT_EQ(pin.type, u32(rend::CMD_SET_PIN));
    EXPECT_EQ(pin.w[2].u, 2u);
    const rend::RenderCommand& draw = rend::MeshRenderer::GetCommands()[before + 1];
    EXPECT_EQ(draw.type, u32(rend::CMD_DRAW));
    EXPECT_EQ(draw.w[0].p, rend::HelperDraw::GetQuadGeometry());
    EXPECT_EQ(draw.w[1].p, PostEffectsManager::FindMaterial(Number("M")));
}

// Whatever number a script passes, the integer natives take a defined value: the low bits
// of its integer part, 0 for what has none (a plain cast of 1e300 or NaN is undefined).
TEST_F(PostEffects, IntegerArgumentsOfAnyNumberAreDefined)
{
    Start();
    ASSERT_TRUE(Run("M = CreateMaterial('postfx/bloom')")) << Error();
    struct Case {
        const char* number;
        u32 pin;
        u32 colour;
    } cases[] = {
        {"1e300", 0u, 0u},         {"-1e300", 0u, 0u},        {"0/0", 0u, 0u},      {"1/0", 0u, 0u},
        {"2^63", 0u, 0u},          {"258.9", 2u, 258u},       {"-1", 255u, ~0u},    {"2^40 + 0x11223344", 0x44u, 0x11223344u},
    };
    for (const Case& c : cases) {
        const u32 before = rend::MeshRenderer::GetCommandCount();
        ASSERT_TRUE(Run(std::string("SetPin(M, 'Type', ") + c.number + ")")) << c.number << ": " << Error();
        ASSERT_EQ(rend::MeshRenderer::GetCommandCount(), before + 1) << c.number;
        EXPECT_EQ(rend::MeshRenderer::GetCommands()[before].w[2].u, c.pin) << c.number;

        ASSERT_TRUE(Run(std::string("SetColorParam(M, 'UserParam0_Float4', ") + c.number + ")")) << c.number;
        const float* v = LastFloat4();
        ASSERT_NE(v, nullptr);
        const u32 channels[4] = {(c.colour >> 16) & 0xFF, (c.colour >> 8) & 0xFF, c.colour & 0xFF, c.colour >> 24};
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(v[i], float(channels[i]) / 255.0f) << c.number << " channel " << i;
    }
}

TEST_F(PostEffects, TargetsFallBackAndHandlesAreFreedAfterTheFrame)
{
    Start();
    ASSERT_TRUE(Run("A = CreateRtTexture(0, 0) B = CreateRtTexture(100000, 8) C = CreateRtTexture(64, 32)")) << Error();
    for (const char* name : {"A", "B"}) {
        rend::Texture* t = PostEffectsManager::FindTexture(Number(name));
        ASSERT_NE(t, nullptr) << name;
        u32 w = 0, h = 0;
        t->GetSize(w, h);
        EXPECT_EQ(w, POST_EFFECTS_RT_FALLBACK) << name;
        EXPECT_EQ(h, POST_EFFECTS_RT_FALLBACK) << name;
    }
    u32 w = 0, h = 0;
    PostEffectsManager::FindTexture(Number("C"))->GetSize(w, h);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 32u);
    // Full-screen passes read the targets on screen-aligned quads: linear, never made
    // anisotropic by r_forceAniso, each fallback too.
    for (const char* name : {"A", "B", "C"}) {
        rend::Texture* t = PostEffectsManager::FindTexture(Number(name));
        EXPECT_EQ(t->GetSamplerState(rend::SamplerSetting::Filter), u32(rend::FilterMode::Linear)) << name;
        EXPECT_TRUE(t->GetFlags() & rend::TEXFLAG_FORCE_NO_ANISO) << name;
    }

    // An unknown pattern gives the default one, with its ERROR.
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        ASSERT_TRUE(Run("U = CreateMaterial('no/such_pattern')")) << Error();
        EXPECT_TRUE(log.ContainsAny("Can't find material pattern 'no/such_pattern'"));
    }
    EXPECT_NE(PostEffectsManager::FindMaterial(Number("U")), nullptr);

    // The last reference of an instance goes once the frame that used it was drawn.
    const u32 instances = rend::MaterialInst::GetLiveCount();
    ASSERT_TRUE(Run("DrawFullscreen(U) DestroyMaterial(U)")) << Error();
    EXPECT_EQ(PostEffectsManager::FindMaterial(Number("U")), nullptr);
    EXPECT_EQ(rend::MaterialInst::GetLiveCount(), instances) << "the recorded draw still needs it";
    PostEffectsManager::Apply();
    EXPECT_EQ(rend::MaterialInst::GetLiveCount(), instances - 1);
    EXPECT_EQ(PostEffectsManager::GetLiveHandles(), 3u);
    PostEffectsManager::Shutdown();
    EXPECT_EQ(PostEffectsManager::GetLiveHandles(), 0u);
}

TEST_F(PostEffects, ResetsAndReloadsRunAtTheNextFrame)
{
    Start();
    PostEffectsManager::NotifyDeviceReset();
    PostEffectsManager::Apply();
    PostEffectsManager::Apply();
    EXPECT_EQ(Calls("AfterReset"), 1);
    EXPECT_EQ(Calls("Apply"), 2);

    CVar* quality = CVar::Find("pe_bloomQuality");
    ASSERT_NE(quality, nullptr);
    quality->SetInt(0);
    PostEffectsManager::Apply();
    EXPECT_EQ(Calls("Initialize"), 1) << "the reload ran the script again: a fresh Calls table";
    EXPECT_EQ(Calls("Apply"), 1);
    PostEffectsManager::Shutdown();
    quality->SetInt(1); // not initialised: no request
    ASSERT_TRUE(Run("Calls.Initialize = 0"));
    PostEffectsManager::Apply();
    EXPECT_EQ(Calls("Initialize"), 0);
    EXPECT_FALSE(PostEffectsManager::IsInitialized());
}

TEST_F(PostEffects, RaisingAndEndlessHooksAreReportedOnceAFrame)
{
    Start();
    ASSERT_TRUE(Run("ApplyMode = 'raise'"));
    {
        LogCapture log(LOG_CONSOLE);
        PostEffectsManager::Apply();
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].text.rfind("Script error: ", 0), 0u) << log.Lines()[0].text;
        EXPECT_NE(log.Lines()[0].text.find("apply failed on purpose"), std::string::npos);
    }
    ASSERT_TRUE(Run("ApplyMode = 'loop'"));
    for (int frame = 0; frame < 2; ++frame) {
        LogCapture log(LOG_MASK_PROBLEMS);
        PostEffectsManager::Apply();
        u32 errors = 0;
        for (const LogCapture::Line& line : log.Lines())
            errors += line.level == LOG_ERROR;
        EXPECT_EQ(errors, 1u) << "frame " << frame;
    }
    EXPECT_TRUE(PostEffectsManager::IsInitialized()) << "the frame goes on";

    // The hook is the function the table holds at each frame: a replaced one is called, a
    // removed one or a value that is no function is skipped without a word, and the
    // whole table gone is skipped too.
    struct Case {
        const char* change;
        int calls; // Calls.Apply after two frames
        u32 errors;
    };
    const Case cases[] = {
        {"ApplyMode = 'ok'", 2, 0},
        {"function PostEffects.Apply() Calls.Apply = Calls.Apply + 10 end", 20, 0},
        {"PostEffects.Apply = nil", 0, 0},
        {"PostEffects.Apply = 5", 0, 0},
        {"PostEffects = nil", 0, 0},
        {"PostEffects = { Apply = function() error('replaced and broken') end }", 0, 2},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Run(c.change)) << c.change;
        ASSERT_TRUE(Run("Calls.Apply = 0"));
        LogCapture log(LOG_MASK_PROBLEMS);
        PostEffectsManager::Apply();
        PostEffectsManager::Apply();
        u32 errors = 0;
        for (const LogCapture::Line& line : log.Lines())
            errors += line.level == LOG_ERROR;
        EXPECT_EQ(Calls("Apply"), c.calls) << c.change;
        EXPECT_EQ(errors, c.errors) << c.change;
    }
}

// A script that asks for 1,000 targets of 4096 x 4096 (64 GiB) at start and grows its
// small ones to that size every frame: the targets stay within the post effects' share,
// the refusal is one ERROR, and the frames go on.
TEST_F(PostEffects, RenderTargetBytesStayWithinTheirShare)
{
    LogCapture log(LOG_MASK_PROBLEMS);
    Start(R"(
Frames = 0
PostEffects = {}
function PostEffects.Initialize()
    Big, Small = {}, {}
    for i = 1, 8 do Small[i] = CreateRtTexture(16, 16) end
    for i = 1, 1000 do Big[i] = CreateRtTexture(4096, 4096) end
end
function PostEffects.Apply()
    Frames = Frames + 1
    for i = 1, 8 do if Small[i] then RecreateRtTexture(Small[i], 4096, 4096) end end
    for i = 1, 4 do if Big[i] then DestroyTexture(Big[i]) Big[i] = nil end end
    Big[1] = CreateRtTexture(4096, 4096)
end
)");
    ASSERT_TRUE(PostEffectsManager::IsInitialized()) << Error();
    const u64 share = rend::POST_EFFECTS_TARGETS_SHARE_BYTES;
    const u64 full = 4096ull * 4096ull * rend::BUDGET_TEXEL_BYTES;
    EXPECT_LE(PostEffectsManager::GetTargetBytes(), share);
    EXPECT_GE(PostEffectsManager::GetTargetBytes(), share - full) << "what fits is made";
    for (int frame = 0; frame < 10; ++frame) {
        PostEffectsManager::Apply();
        EXPECT_LE(PostEffectsManager::GetTargetBytes(), share) << "frame " << frame;
    }
    EXPECT_EQ(Number("Frames"), 10.0) << "the frames go on";
    u32 refusals = 0;
    for (const LogCapture::Line& line : log.Lines())
        refusals += line.text.find("past 256 MiB") != std::string::npos;
    EXPECT_EQ(refusals, 1u);

    // Every byte counted comes back with the handles.
    PostEffectsManager::Shutdown();
    EXPECT_EQ(PostEffectsManager::GetTargetBytes(), 0u);
}

TEST_F(PostEffects, AScriptThatFailsToLoadLeavesThemUninitialised)
{
    LogCapture log(LOG_MASK_PROBLEMS);
    Start("PostEffects = { Initialize = function() end } error('broken')");
    EXPECT_FALSE(PostEffectsManager::IsInitialized());
    EXPECT_TRUE(log.ContainsAny("Can't load post effects script file 'scripts/PostEffects.lua'"));
    PostEffectsManager::Apply(); // nothing runs
}

// The effects read their targets and their tables on screen-aligned quads or by colour:
// r_forceAniso, which asks every surface texture for anisotropy, leaves them alone, also
// after a target is made again at another size.
TEST_F(PostEffects, TargetsAndTablesAreReadWithoutAnisotropy)
{
    // A 2 x 2 24-bit TGA.
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 2;
    tga[16] = 24;
    AddFile("textures/fx/table.tga", tga + std::string(12, '\x40'));
    Start();
    ASSERT_NE(CVar::Find("r_forceAniso"), nullptr);
    ASSERT_NE(CVar::Find("r_anisoLevel"), nullptr);
    test::CVarOverride force("r_forceAniso", "1");
    test::CVarOverride level("r_anisoLevel", "16");
    ASSERT_TRUE(Run("T = CreateRtTexture(64, 64) R = CreateRtTexture(64, 64) RecreateRtTexture(R, 32, 16) "
                    "F = CreateFileTexture('textures/fx/table')"))
        << Error();
    for (const char* name : {"T", "R", "F"}) {
        rend::Texture* t = PostEffectsManager::FindTexture(Number(name));
        ASSERT_NE(t, nullptr) << name;
        ASSERT_TRUE(t->Apply(0)) << name;
        EXPECT_EQ(Device()->samplerStates[0][gfx::SAMP_MINFILTER], u32(gfx::TEXF_LINEAR)) << name;
        EXPECT_LE(Device()->samplerStates[0][gfx::SAMP_MAXANISOTROPY], 1u) << name;
    }
}

} // namespace

} // namespace zel::test
