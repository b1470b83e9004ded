// The mesh renderer's dynamic targets on the null device: their sizes and formats by the
// console variables, the shadow-map fallback, the variables' change callback, the depth
// target after a back-buffer resize, and the binding of patterns' global parameters.
#include <filesystem>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "platform/gfx/GfxFormats.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MaterialTestUtil.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/MeshTestUtil.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace zel::test {

namespace {

using rend::MeshRenderer;
using rend::Texture;

// Checks how the mesh renderer's dynamic targets follow console variables, refused formats and the
// size of the back buffer. The fixture adds one small pattern, starts the null device and asks for
// a depth texture and shadow level 2. Each test then calls InitDeviceDependents itself, because
// the targets are 4x4 placeholders until that call and a variable change is only accepted before
// it. Targets are reduced to width, height and format and compared as a whole. The variables
// outlive a test, so teardown puts those listed here back to their defaults.
const char* const PASS_VARS[] = {"g_drawDepthTex", "g_drawShadows",  "g_softParticles", "r_shadersQuality",
                                 "r_drawDepth",    "r_debugShading", "r_showOverdraw",  "r_shadersDebug"};

// Globals of each kind: a two-row matrix, a vector, and two of the targets' samplers.
const char* const GLOBALS_PATTERN = R"(
params 4
param ViewMatrixInv
param FogTerm
param DepthSampler
param ShadowMapSampler2
technique main { }
)";

struct TargetShape {
    u32 width;
    u32 height;
    gfx::Format format;
};

TargetShape ShapeOf(Texture* t)
{
    // A missing binding or image gives 0x0 Unknown, which matches none of the expected shapes, so
    // the check fails instead of crashing.
    if (!t || !t->GetTexMap())
        return {0, 0, gfx::Format::Unknown};
    const rend::TexMapLevelDesc& d = t->GetTexMap()->GetLevelDesc();
    return {d.width, d.height, d.format};
}

bool operator==(const TargetShape& a, const TargetShape& b)
{
    return a.width == b.width && a.height == b.height && a.format == b.format;
}

// The test framework finds this operator through the argument's namespace. It has to stay beside
// TargetShape, or failures would print raw bytes.
std::ostream& operator<<(std::ostream& out, const TargetShape& s)
{
    return out << s.width << "x" << s.height << " " << gfx::GetFormatName(s.format);
}

class MeshRendererTargetsTest : public MaterialDataTest {
protected:
    void SetUp() override
    {
        MaterialDataTest::SetUp();
        AddFile("materials/globals.mmp", GLOBALS_PATTERN);
        // A fatal assertion inside StartData only returns from StartData; this wrapper makes SetUp
        // stop too.
        ASSERT_NO_FATAL_FAILURE(StartData());
        // The device's quality detection chose its own values; before the dependents
        // start they are only taken.
        Set("g_drawDepthTex", 1);
        // Level 2 asks for the four-channel shadow maps, the kind that one test makes the device
        // refuse.
        Set("g_drawShadows", 2);
    }
    void TearDown() override
    {
        MaterialDataTest::TearDown();
        // The targets are gone, so the callbacks only accept.
        for (const char* name : PASS_VARS)
            CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
    }
    // Looks the target up anew on each call, so it shows the current image even after a variable
    // has re-made it.
    static TargetShape Target(u32 index) { return ShapeOf(MeshRenderer::GetDynamicTarget(index)); }
    // The change callback runs inside SetInt, so tests can check the new target on the very next
    // line.
    static void Set(const char* name, int value) { CVar::Find(name)->SetInt(value); }
};

constexpr gfx::Format RGBA8 = gfx::Format::A8R8G8B8;
// Shadow maps use this format at level 1 and for their 4x4 placeholders; levels 2 and 5 give
// RGBA16.
constexpr gfx::Format RG16 = gfx::Format::G16R16;
constexpr gfx::Format RGBA16 = gfx::Format::A16B16G16R16;

TEST_F(MeshRendererTargetsTest, TargetsTakeTheSizesAndFormatsTheirVariablesAsk)
{
    // Placeholders until the device's dependents start.
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_DEPTH), (TargetShape{4, 4, RGBA8}));
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP1), (TargetShape{4, 4, RG16}));
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP2), (TargetShape{4, 4, RG16}));
    // Taken while the target is still a placeholder, to show below that the binding stays the same
    // object through each re-make.
    Texture* depth = MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_DEPTH);
    rend::InitDeviceDependents();

    struct Case {
        int depthTex;
        int shadows;
        TargetShape depth;
        TargetShape shadow;
    };
    // These shapes come from the values SetUp chose, 1 and 2. The depth target takes the back
    // buffer's 800x600, while the shadow maps have a fixed size of their own.
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_DEPTH), (TargetShape{800, 600, RGBA8}));
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP1), (TargetShape{1024, 1024, RGBA16}));
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP2), (TargetShape{1024, 1024, RGBA16}));
    // The first row switches depth off and asks for two-channel shadows, the second does the
    // reverse with shadows off, and the third shows that a level above 2 still gives four
    // channels.
    const Case cases[] = {
        {0, 1, {4, 4, RGBA8}, {1024, 1024, RG16}},
        {1, 0, {800, 600, RGBA8}, {4, 4, RG16}},
        {1, 5, {800, 600, RGBA8}, {1024, 1024, RGBA16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "g_drawDepthTex " << c.depthTex << ", g_drawShadows " << c.shadows);
        Set("g_drawDepthTex", c.depthTex);
        Set("g_drawShadows", c.shadows);
        EXPECT_EQ(Target(rend::DYNAMIC_TARGET_DEPTH), c.depth);
        EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP1), c.shadow);
        EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP2), c.shadow);
        // Re-made on the same binding, which holders keep.
        EXPECT_EQ(MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_DEPTH), depth);
    }

    using rend::SamplerSetting;
    // Read after the last case, so the sampler settings must have survived several re-makes.
    EXPECT_EQ(depth->GetSamplerState(SamplerSetting::Filter), static_cast<u32>(rend::FilterMode::Point));
    Texture* shadow = MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP2);
    EXPECT_EQ(shadow->GetSamplerState(SamplerSetting::Filter), static_cast<u32>(rend::FilterMode::Linear));
    EXPECT_EQ(shadow->GetSamplerState(SamplerSetting::AddressU), static_cast<u32>(rend::TextureAddress::Clamp));
    EXPECT_EQ(shadow->GetSamplerState(SamplerSetting::AddressV), static_cast<u32>(rend::TextureAddress::Clamp));
    // Only the two coordinates that address a flat map are clamped; the third stays at Wrap.
    EXPECT_EQ(shadow->GetSamplerState(SamplerSetting::AddressW), static_cast<u32>(rend::TextureAddress::Wrap));
}

// The receivers read the shadow maps bilinearly even while r_forceAniso asks every
// surface texture for anisotropy: on a software rasteriser each unit of anisotropy is
// one more probe per lookup. A surface texture still gets the override.
TEST_F(MeshRendererTargetsTest, ShadowMapsReachTheDeviceWithoutAnisotropy)
{
    ASSERT_NE(CVar::Find("r_forceAniso"), nullptr);
    ASSERT_NE(CVar::Find("r_anisoLevel"), nullptr);
    test::CVarOverride force("r_forceAniso", "1");
    // The surface texture at the end must reach this 16. That proves the override is active, so
    // the low value on the shadow maps is an exemption and not a setting without effect.
    test::CVarOverride level("r_anisoLevel", "16");
    rend::InitDeviceDependents();
    // Every size the variables make, the placeholders included.
    for (const int shadows : {2, 1, 0}) {
        // The three levels give four-channel maps, two-channel maps and the 4x4 placeholders in
        // turn.
        Set("g_drawShadows", shadows);
        for (const u32 index : {rend::DYNAMIC_TARGET_SHADOW_MAP1, rend::DYNAMIC_TARGET_SHADOW_MAP2}) {
            SCOPED_TRACE(testing::Message() << "g_drawShadows " << shadows << ", target " << index);
            Texture* map = MeshRenderer::GetDynamicTarget(index);
            ASSERT_NE(map, nullptr);
            // Apply writes the binding's sampler settings to stage 4, the stage whose states are
            // read next.
            ASSERT_TRUE(map->Apply(4));
            EXPECT_EQ(Device()->samplerStates[4][gfx::SAMP_MINFILTER], u32(gfx::TEXF_LINEAR));
            EXPECT_EQ(Device()->samplerStates[4][gfx::SAMP_MAGFILTER], u32(gfx::TEXF_LINEAR));
            // Both 0 and 1 mean no anisotropy, so either is accepted.
            EXPECT_LE(Device()->samplerStates[4][gfx::SAMP_MAXANISOTROPY], 1u);
        }
    }
    Texture* surface = rend::TextureManager::CreateDynamicTexture("surface", 4, 4, rend::DYNTEX_ARGB, false);
    ASSERT_NE(surface, nullptr);
    surface->AddRef();
    ASSERT_TRUE(surface->Apply(4));
    EXPECT_EQ(Device()->samplerStates[4][gfx::SAMP_MINFILTER], u32(gfx::TEXF_ANISOTROPIC));
    EXPECT_EQ(Device()->samplerStates[4][gfx::SAMP_MAXANISOTROPY], 16u);
    surface->Release();
}

TEST_F(MeshRendererTargetsTest, ShadowMapsThatCannotBeMadeSwitchShadowsOff)
{
    // The refusal must be in place before the dependents start, since level 2 from SetUp asks for
    // this format there. It lasts for the whole test.
    null->rejectedFormats.push_back(RGBA16);
    // Has to exist before the next call, which writes the warning.
    LogCapture log;
    rend::InitDeviceDependents();
    // The fallback writes 0 into the variable itself, so whoever reads it sees that shadows are
    // off.
    EXPECT_EQ(CVar::Find("g_drawShadows")->GetInt(), 0);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "g_drawShadows switched off"));
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP1), (TargetShape{4, 4, RG16}));
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP2), (TargetShape{4, 4, RG16}));
    // The depth target uses another format and is made at full size in spite of the failure.
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_DEPTH), (TargetShape{800, 600, RGBA8}));

    // The two-channel kind still works.
    Set("g_drawShadows", 1);
    EXPECT_EQ(CVar::Find("g_drawShadows")->GetInt(), 1);
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP2), (TargetShape{1024, 1024, RG16}));
    // Asking for the refused kind again falls back again.
    Set("g_drawShadows", 3);
    // Level 3 asks for four channels like level 2, so the variable goes from 3 to 0 within the
    // call to Set.
    EXPECT_EQ(CVar::Find("g_drawShadows")->GetInt(), 0);
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP1), (TargetShape{4, 4, RG16}));
}

TEST_F(MeshRendererTargetsTest, ChangesForceAMaterialReloadAndRemakeOnlyTheirTarget)
{
    rend::MaterialManager* manager = rend::MaterialManager::Get();
    ASSERT_NE(manager, nullptr);
    // The fixture's globals.mmp is the only pattern in the data folder.
    ASSERT_EQ(manager->LoadPatterns(), 1u);
    // A forced reload reads every pattern file again: without the file it says so.
    std::filesystem::remove(m_data.File("data/materials/globals.mmp"));
    // The file server keeps an index of its own, so the entry is removed as well as the file on
    // disk.
    FileServer::Get()->RemoveFromIndex("materials/globals.mmp");
    DeviceMessageCounter messages;
    LogCapture log;

    // Before the dependents start a change is only accepted.
    Set("r_shadersQuality", 1);
    // TestDevice comes before the look at the log, here and after the next change, so that a
    // reload put off until this call would be seen too.
    EXPECT_EQ(rend::TestDevice(), 1);
    EXPECT_EQ(messages.waits, 0);
    EXPECT_FALSE(log.ContainsAny("Can't open pattern file"));

    rend::InitDeviceDependents();
    // The image's address serves as its identity: the same pointer later means that the target was
    // not re-made.
    const rend::TexMap* depthMap = MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_DEPTH)->GetTexMap();
    const rend::TexMap* shadowMap = MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP1)->GetTexMap();
    const i32 generation = manager->GetSelectionGeneration();
    Set("r_shadersQuality", 2);
    // The count rises by one with each change made after the dependents started: 1 here, then 2
    // and 3.
    EXPECT_EQ(messages.waits, 1);
    EXPECT_EQ(MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_DEPTH)->GetTexMap(), depthMap);
    EXPECT_EQ(MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP1)->GetTexMap(), shadowMap);
    EXPECT_EQ(rend::TestDevice(), 1);
    EXPECT_TRUE(log.ContainsAny("Can't open pattern file")) << "the reload was forced";
    // One change causes exactly one new selection of techniques.
    EXPECT_EQ(manager->GetSelectionGeneration(), generation + 1);

    Set("g_drawDepthTex", 0);
    EXPECT_EQ(messages.waits, 2);
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_DEPTH), (TargetShape{4, 4, RGBA8}));
    // Switching the depth texture off replaces the depth image alone; the shadow map is still the
    // same object.
    EXPECT_EQ(MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP1)->GetTexMap(), shadowMap);

    Set("g_drawShadows", 1);
    EXPECT_EQ(messages.waits, 3);
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP1), (TargetShape{1024, 1024, RG16}));
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_DEPTH), (TargetShape{4, 4, RGBA8}));
}

TEST_F(MeshRendererTargetsTest, TheDepthTargetFollowsANewBackBufferSize)
{
    rend::InitDeviceDependents();
    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 640, 480, false));
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_DEPTH), (TargetShape{640, 480, RGBA8}));
    // Shadow maps do not depend on the back buffer and keep their size through the resize.
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_SHADOW_MAP1), (TargetShape{1024, 1024, RGBA16}));

    // Without the depth texture a resize leaves the placeholder alone.
    Set("g_drawDepthTex", 0);
    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 800, 600, false));
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_DEPTH), (TargetShape{4, 4, RGBA8}));
    Set("g_drawDepthTex", 1);
    // The resize to 800x600 happened while the depth texture was off. Switching it on must use
    // that current size, not the 640x480 the target had last.
    EXPECT_EQ(Target(rend::DYNAMIC_TARGET_DEPTH), (TargetShape{800, 600, RGBA8}));
}

TEST_F(MeshRendererTargetsTest, GlobalsReadTheFrameAndSamplersHoldTheTargets)
{
    rend::MaterialManager* manager = rend::MaterialManager::Get();
    ASSERT_EQ(manager->LoadPatterns(), 1u);
    rend::MaterialPattern* pattern = manager->FindPattern("globals");
    ASSERT_EQ(pattern->GetParamCount(), 4u);
    // Parameters keep the order of the pattern's text, so 0 is ViewMatrixInv and 3 is
    // ShadowMapSampler2.
    const rend::MaterialParam* viewInv = pattern->GetParam(0);
    const rend::MaterialParam* fog = pattern->GetParam(1);
    const rend::MaterialParam* depth = pattern->GetParam(2);
    const rend::MaterialParam* shadow2 = pattern->GetParam(3);

    u32 rows = 0;
    u32 frameRows = 0;
    // Pointers are compared, not values: the parameter reads the renderer's own frame rows and
    // holds no copy. The two row counts use separate variables, as only the parameter's count is
    // checked.
    EXPECT_EQ(viewInv->GetRows(rows), MeshRenderer::GetFrameConstant(rend::FC_VIEW_MATRIX_INV, frameRows));
    EXPECT_EQ(rows, 2u) << "two rows of the inverse view matrix reach a shader";
    // The frame's later values, not those at load time.
    CVar::Find("g_fogPower")->SetFloat(3.0f);
    // The new fog power reaches the frame's rows only through this call, so it must follow the
    // change.
    MeshRenderer::SetupFrameConstants();
    const float* fogRows = fog->GetRows(rows);
    ASSERT_NE(fogRows, nullptr);
    EXPECT_EQ(rows, 1u);
    // The third component of the fog row carries the power.
    EXPECT_FLOAT_EQ(fogRows[2], 3.0f);
    // This variable is not in PASS_VARS, so TearDown would not restore it.
    CVar::Find("g_fogPower")->SetText(CVar::Find("g_fogPower")->GetDefaultText());

    // The samplers already hold the bindings while these are placeholders. As a re-make keeps the
    // binding, the 800x600 image below shows up without binding the parameter again.
    EXPECT_EQ(depth->GetTexture(), MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_DEPTH));
    EXPECT_EQ(shadow2->GetTexture(), MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP2));
    // The sampler shows the target's real image once the device's dependents made it.
    rend::InitDeviceDependents();
    EXPECT_EQ(ShapeOf(depth->GetTexture()), (TargetShape{800, 600, RGBA8}));
}

} // namespace
} // namespace zel::test
