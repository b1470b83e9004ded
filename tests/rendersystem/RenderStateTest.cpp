// The render-state cache, the state kinds, the matrix stacks and the clip planes, on
// the null backend.
#include <cmath>

#include <ostream>

#include "rendersystem/RenderTestUtil.h"

namespace zel::test {
namespace {

using namespace gfx;

// Sets render states, state kinds, matrices and clip planes through the rend functions and checks
// what arrives at the null device. A state kind stands for one or more render states and has its
// own stack; its sets pass through a cache that sends only changes. The tests therefore look at
// two things: the recorded calls, to see what was sent, and the device's state arrays, to see what
// is in force. The parameterized tests run one push and pop sequence, or one table lookup, over a
// list of cases.
class RenderStateTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        ASSERT_TRUE(StartNull());
        // Drops the calls recorded while starting, so the counts in the tests cover only their
        // own.
        null->calls.clear();
    }
    // Reads the value the device holds, not the cache's idea of it.
    u32 RS(u32 state) const { return Device()->renderStates[state]; }
};

TEST_F(RenderStateTest, ARedundantSetSendsNothingUntilTheCacheIsReset)
{
    // The counters already run before the test begins, so only differences are compared.
    const rend::StateCacheCounts before = rend::GetStateCacheCounts();
    rend::SetRenderState(RS_FOGCOLOR, 0x123456);
    rend::SetRenderState(RS_FOGCOLOR, 0x123456);
    rend::SetTextureStageState(1, TSS_COLOROP, 4);
    rend::SetTextureStageState(1, TSS_COLOROP, 4);
    rend::SetSamplerState(2, SAMP_ADDRESSU, TADDRESS_CLAMP);
    rend::SetSamplerState(2, SAMP_ADDRESSU, TADDRESS_CLAMP);
    // A kind set to its current value goes through the cache too.
    rend::SetStateKind(rend::SK_CULL, rend::GetStateKindValue(rend::SK_CULL));
    // 1193046 is 0x123456 in decimal. Each pair of equal sets leaves one call, and the cull set
    // leaves none.
    const std::vector<std::string> expected = {"SetRenderState(34, 1193046)", "SetTextureStageState(1, 1, 4)",
                                               "SetSamplerState(2, 1, 3)"};
    EXPECT_EQ(null->calls, expected);
    // The counts see the seven sets asked and the three sent.
    EXPECT_EQ(rend::GetStateCacheCounts().asked - before.asked, 7u);
    EXPECT_EQ(rend::GetStateCacheCounts().sent - before.sent, 3u);

    // The cache falls back to the defaults here, and the calls that sends are cleared. The same
    // fog colour then counts as a change again and is sent once more.
    rend::ResetStateCache();
    null->calls.clear();
    rend::SetRenderState(RS_FOGCOLOR, 0x123456);
    EXPECT_EQ(null->CountCalls("SetRenderState(34, 1193046)"), 1u);
}

TEST_F(RenderStateTest, ACacheResetSendsEveryDefaultOnce)
{
    rend::ResetStateCache();
    // Defaults the kinds agree with reach the device once; those a kind changes twice.
    EXPECT_EQ(null->CountCalls("SetRenderState(7, "), 1u);
    // The comma and space end the state's number, so 8 does not also match states such as 80.
    EXPECT_EQ(null->CountCalls("SetRenderState(8, "), 1u);
    EXPECT_EQ(null->CountCalls("SetRenderState(193, 4294967295)"), 1u);
    EXPECT_EQ(null->CallsStartingWith("SetRenderState(22, "),
              (std::vector<std::string>{"SetRenderState(22, 3)", "SetRenderState(22, 2)"}));
    // Eight stages with 18 states each make 144 calls, and eight samplers with 13 states each make
    // 104.
    EXPECT_EQ(null->CountCalls("SetTextureStageState("), 8u * 18u);
    EXPECT_EQ(null->CountCalls("SetSamplerState("), 8u * 13u);
    EXPECT_EQ(RS(RS_FILLMODE), FILL_SOLID);
    EXPECT_EQ(RS(RS_CULLMODE), CULL_CW); // kind 2's default 1 after the render-state default
    EXPECT_EQ(RS(RS_ZFUNC), CMP_LESSEQUAL);
    EXPECT_EQ(RS(RS_STENCILFUNC), CMP_ALWAYS);
    EXPECT_EQ(RS(RS_COLORWRITEENABLE), 0xFFFFFFFFu); // kind 19 raw default
    EXPECT_EQ(RS(RS_POINTSIZE), 1u);                  // kind 14: the integer 1
    // The bit pattern of the float 1.0, unlike the point size above, which is the integer 1.
    EXPECT_EQ(RS(RS_FOGDENSITY), 0x3F800000u);
    EXPECT_EQ(Device()->stageStates[0][TSS_COLOROP], 2u);
    EXPECT_EQ(Device()->stageStates[3][TSS_COLOROP], 1u);
    // The default texture coordinate index is the stage's own number, so it differs from stage to
    // stage.
    EXPECT_EQ(Device()->stageStates[5][TSS_TEXCOORDINDEX], 5u);
    EXPECT_EQ(Device()->samplerStates[7][SAMP_DMAPOFFSET], 256u);
    // The reset also empties the stacks: each kind is back at depth 0 with its default value.
    for (u32 k = 0; k < rend::STATE_KIND_COUNT; ++k) {
        EXPECT_EQ(rend::GetStateKindDepth(k), 0u);
        EXPECT_EQ(rend::GetStateKindValue(k), rend::GetStateKindDefault(k));
    }
}

// One push over another. A new case needs a base and a value that differ in at least one of the
// listed states, or the test's check for a change fails.
struct KindCase {
    const char* name;
    u32 kind;
    u32 base;  // pushed first, so that the pop has sub-states to restore
    u32 value;
    std::vector<u32> states; // render states the kind sets
};
// CTest lists the case by its name.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

// Takes the parameter through WithParamInterface because RenderStateTest already brings in the
// GoogleTest base class; TestWithParam would add a second one.
class StateKindTest : public RenderStateTest, public ::testing::WithParamInterface<KindCase> {};

// Pushes the base, notes the device's states, pushes the value and pops it again. For
// BlendOverOneZero, index 14 gives the factors one and zero, index 2 replaces them with source
// alpha and its inverse, and the pop must bring one and zero back.
TEST_P(StateKindTest, PopRestoresTheSubStatesOfThePushBelow)
{
    const KindCase& c = GetParam();
    rend::PushStateKind(c.kind, c.base);
    std::vector<u32> before;
    for (u32 state : c.states)
        before.push_back(RS(state));
    rend::PushStateKind(c.kind, c.value);
    EXPECT_EQ(rend::GetStateKindDepth(c.kind), 2u);
    bool changed = false;
    for (size_t i = 0; i < c.states.size(); ++i)
        changed = changed || RS(c.states[i]) != before[i];
    // Without this, a push that did nothing would pass the restore check below.
    EXPECT_TRUE(changed);
    rend::PopStateKind(c.kind);
    EXPECT_EQ(rend::GetStateKindValue(c.kind), c.base);
    for (size_t i = 0; i < c.states.size(); ++i)
        EXPECT_EQ(RS(c.states[i]), before[i]) << "state " << c.states[i];
}

// The last argument makes the case's name part of the test's name, so names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StateKindTest,
    ::testing::Values(
        KindCase{"BlendOverOneZero", rend::SK_BLEND, 14, 2, {RS_ALPHABLENDENABLE, RS_SRCBLEND, RS_DESTBLEND}},
        KindCase{"BlendOffOverAdditive", rend::SK_BLEND, 1, 0, {RS_ALPHABLENDENABLE, RS_SRCBLEND, RS_DESTBLEND}},
        KindCase{"DepthOffOverAlways", rend::SK_DEPTH, 3, 0, {RS_ZENABLE, RS_ZWRITEENABLE, RS_ZFUNC}},
        KindCase{"DepthTestOnlyOverAlways", rend::SK_DEPTH, 3, 2, {RS_ZENABLE, RS_ZWRITEENABLE, RS_ZFUNC}},
        KindCase{"AlphaTestOverOther", rend::SK_ALPHA_TEST, 64, 128,
                 {RS_ALPHATESTENABLE, RS_ALPHAREF, RS_ALPHAFUNC}},
        KindCase{"AlphaTestOffOverOn", rend::SK_ALPHA_TEST, 64, 0, {RS_ALPHATESTENABLE}},
        KindCase{"CullNone", rend::SK_CULL, 2, 0, {RS_CULLMODE}},
        KindCase{"Wireframe", rend::SK_FILL, 2, 1, {RS_FILLMODE}},
        KindCase{"StencilFuncEqual", rend::SK_STENCIL_FUNC, 7, 2, {RS_STENCILFUNC}},
        KindCase{"StencilPassReplace", rend::SK_STENCIL_PASS, 0, 2, {RS_STENCILPASS}},
        KindCase{"FogColorRaw", rend::SK_FOG_COLOR, 0, 0xFF00FF00u, {RS_FOGCOLOR}},
        KindCase{"MultisampleOff", rend::SK_MULTISAMPLE, 1, 0, {RS_MULTISAMPLEANTIALIAS}}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Stacks depth modes 3, 0 and 2 and unwinds them one at a time. Each pop must bring back the
// enable, write and function states of the mode below, not only the mode's number.
TEST_F(RenderStateTest, NestedPushesUnwindInOrderAndDepthModeSetsItsFunction)
{
    rend::PushStateKind(rend::SK_DEPTH, 3);
    EXPECT_EQ(rend::GetStateKindValue(rend::SK_DEPTH_FUNC), 7u); // stored at kind 3's depth
    rend::PushStateKind(rend::SK_DEPTH, 0);
    rend::PushStateKind(rend::SK_DEPTH, 2);
    EXPECT_EQ(RS(RS_ZWRITEENABLE), 0u);
    rend::PopStateKind(rend::SK_DEPTH);
    EXPECT_EQ(RS(RS_ZENABLE), 0u);
    rend::PopStateKind(rend::SK_DEPTH);
    EXPECT_EQ(RS(RS_ZENABLE), 1u);
    EXPECT_EQ(RS(RS_ZWRITEENABLE), 1u);
    EXPECT_EQ(RS(RS_ZFUNC), CMP_ALWAYS);
    rend::PopStateKind(rend::SK_DEPTH);
    // The last pop leaves the default mode, whose comparison is less-or-equal again.
    EXPECT_EQ(RS(RS_ZFUNC), CMP_LESSEQUAL);
}

struct BlendCase {
    const char* name;
    u32 index;
    u32 source;
    u32 dest;
};
// CTest lists the case by its name.
void PrintTo(const BlendCase& c, std::ostream* os)
{
    *os << c.name;
}

// Has no device fixture: GetBlendFactors is tested as a plain lookup from index to factors.
class BlendTableTest : public ::testing::TestWithParam<BlendCase> {};

TEST_P(BlendTableTest, EntryGivesItsFactors)
{
    const rend::BlendFactors f = rend::GetBlendFactors(GetParam().index);
    EXPECT_EQ(f.source, GetParam().source);
    EXPECT_EQ(f.dest, GetParam().dest);
}

// From index 3 on, the index is 3 + 11 * source + dest, with both factors counted from zero. So 14
// = 3 + 11 * 1 + 0 is one and zero, and 123 = 3 + 11 * 10 + 10 is the last pair. Indices 1 and 2
// are the additive and alpha blends.
INSTANTIATE_TEST_SUITE_P(
    Entries, BlendTableTest,
    ::testing::Values(BlendCase{"Additive", 1, BLEND_ONE, BLEND_ONE},
                      BlendCase{"Alpha", 2, BLEND_SRCALPHA, BLEND_INVSRCALPHA},
                      BlendCase{"ZeroZero", 3, BLEND_ZERO, BLEND_ZERO},
                      BlendCase{"ZeroOne", 4, BLEND_ZERO, BLEND_ONE},
                      BlendCase{"OneZero", 14, BLEND_ONE, BLEND_ZERO},
                      BlendCase{"SrcAlphaInvSrcAlpha", 3 + 11 * 4 + 5, BLEND_SRCALPHA, BLEND_INVSRCALPHA},
                      BlendCase{"DestColorOne", 3 + 11 * 8 + 1, BLEND_DESTCOLOR, BLEND_ONE},
                      BlendCase{"LastEntry", 123, BLEND_SRCALPHASAT, BLEND_SRCALPHASAT}),
    [](const ::testing::TestParamInfo<BlendCase>& info) { return std::string(info.param.name); });

TEST_F(RenderStateTest, BlendIndexReachesTheDevice)
{
    rend::SetStateKind(rend::SK_BLEND, 14);
    EXPECT_EQ(RS(RS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(RS(RS_SRCBLEND), BLEND_ONE);
    EXPECT_EQ(RS(RS_DESTBLEND), BLEND_ZERO);
    // Index 0 turns blending off, so only the enable state is checked and not the factors.
    rend::SetStateKind(rend::SK_BLEND, 0);
    EXPECT_EQ(RS(RS_ALPHABLENDENABLE), 0u);
}

TEST_F(RenderStateTest, AlphaTestNeedsTheGreaterEqualComparison)
{
    // The capabilities must be in place before the device is made, so the fixture's device is shut
    // down and a new system is started.
    rend::Shutdown();
    auto sys = std::make_unique<NullGfxSystem>();
    // Comparison c has capability bit c - 1. This clears the bit for greater-or-equal and keeps
    // the other seven.
    sys->caps.alphaCompareCaps = 0xFF & ~(1u << (CMP_GREATEREQUAL - 1));
    // Taken before the move hands the system over to rend. The object stays where it is, so the
    // pointer holds while rend keeps it.
    NullGfxSystem* nullSys = sys.get();
    ASSERT_TRUE(rend::InitWith(std::move(sys)));
    ASSERT_TRUE(rend::CreateDevice(WindowHandle{}, 800, 600, false));
    rend::SetStateKind(rend::SK_ALPHA_TEST, 128);
    EXPECT_EQ(nullSys->GetDevice()->renderStates[RS_ALPHATESTENABLE], 0u);
    // The asked value is kept on the kind's stack even though the device's alpha test stays off.
    EXPECT_EQ(rend::GetStateKindValue(rend::SK_ALPHA_TEST), 128u);
}

TEST_F(RenderStateTest, FullStackRefusesThePushAndEmptyStackThePop)
{
    // Starts at 1 because the first of the 64 entries holds the default, so 63 pushes fill the
    // stack.
    for (u32 i = 1; i < rend::STATE_STACK_DEPTH; ++i)
        rend::PushStateKind(rend::SK_FILL, i % 3);
    ASSERT_EQ(rend::GetStateKindDepth(rend::SK_FILL), 63u);
    const u32 top = rend::GetStateKindValue(rend::SK_FILL);
    {
        LogCapture log;
        // A value other than the top one, so a push that wrongly went through would show in the
        // checks below.
        rend::PushStateKind(rend::SK_FILL, (top + 1) % 3);
        EXPECT_TRUE(log.Contains(LOG_WARNING, "rend::PushStateKind: the stack of kind 6 is full"));
    }
    EXPECT_EQ(rend::GetStateKindDepth(rend::SK_FILL), 63u);
    EXPECT_EQ(rend::GetStateKindValue(rend::SK_FILL), top);
    // The fill kind counts from 0 and the device's fill modes from 1, hence the added one.
    EXPECT_EQ(RS(RS_FILLMODE), top + 1);
    for (u32 i = 0; i < 63; ++i)
        rend::PopStateKind(rend::SK_FILL);
    EXPECT_EQ(RS(RS_FILLMODE), FILL_SOLID);
    LogCapture log;
    rend::PopStateKind(rend::SK_FILL);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "rend::PopStateKind: the stack of kind 6 is empty"));
    EXPECT_EQ(rend::GetStateKindDepth(rend::SK_FILL), 0u);
}

TEST_F(RenderStateTest, KindThirtyIsRefused)
{
    LogCapture log;
    rend::SetStateKind(30, 1);
    rend::PushStateKind(30, 1);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Something wrong with input type value = 30"));
    // Neither the set nor the push got as far as the device. SetUp cleared the calls, so an empty
    // list proves it.
    EXPECT_TRUE(null->calls.empty());
}

TEST_F(RenderStateTest, NPatchSegmentsAreSentOnChangeAndRestoredByPop)
{
    // This kind's value is a float carried as its bits: 4.0 is 0x40800000. Converting the number
    // itself would pass the integer 4.
    const u32 four = __builtin_bit_cast(u32, 4.0f);
    rend::PushStateKind(rend::SK_NPATCH, four);
    rend::SetStateKind(rend::SK_NPATCH, four);
    EXPECT_EQ(null->CountCalls("SetNPatchMode("), 1u);
    EXPECT_EQ(Device()->npatchSegments, 4.0f);
    rend::PopStateKind(rend::SK_NPATCH);
    // One call for the push, none for the equal set, and a second for the pop back to 0.
    EXPECT_EQ(null->CountCalls("SetNPatchMode("), 2u);
    EXPECT_EQ(Device()->npatchSegments, 0.0f);
}

Matrix4 Scale(float s)
{
    Matrix4 m;
    // The first three diagonal elements; the rest stay as Matrix4's constructor leaves them.
    m.m[0] = m.m[5] = m.m[10] = s;
    return m;
}

TEST_F(RenderStateTest, MatrixStacksKeepDerivedMatricesCurrent)
{
    const Matrix4 view = Matrix4::Translation({1.0f, 2.0f, 3.0f});
    const Matrix4 proj = Scale(2.0f);
    rend::PushViewMatrix(view);
    rend::PushProjectionMatrix(proj);
    // View comes first in the product. With the projection popped back to identity, the product
    // below equals the view alone.
    EXPECT_EQ(rend::GetViewProjMatrix(), Matrix4::Multiply(view, proj));
    EXPECT_EQ(rend::GetViewMatrixInverse(), Matrix4::Translation({-1.0f, -2.0f, -3.0f}));
    rend::PopProjectionMatrix();
    EXPECT_EQ(rend::GetViewProjMatrix(), view);
    rend::PopViewMatrix();
    EXPECT_EQ(rend::GetViewMatrixInverse(), Matrix4::Identity());
    LogCapture log;
    // The bottom matrix cannot be popped. The call warns and the index stays 0.
    rend::PopViewMatrix();
    EXPECT_TRUE(log.Contains(LOG_WARNING, "rend::PopViewMatrix: the stack holds one matrix only"));
    EXPECT_EQ(rend::GetViewStackTop(), 0u);
}

// A full matrix stack overwrites its top, where a full state stack refuses the push. Scale 63 sat
// at index 63 and is lost to 100, so the pop uncovers scale 62.
TEST_F(RenderStateTest, SixtyFifthPushReplacesTheTopMatrix)
{
    for (u32 i = 1; i < rend::MATRIX_STACK_DEPTH; ++i)
        rend::PushViewMatrix(Scale(static_cast<float>(i)));
    ASSERT_EQ(rend::GetViewStackTop(), 63u);
    rend::PushViewMatrix(Scale(100.0f));
    EXPECT_EQ(rend::GetViewStackTop(), 63u);
    EXPECT_EQ(rend::GetViewMatrix(), Scale(100.0f));
    EXPECT_EQ(rend::GetViewMatrixInverse().m[0], 0.01f);
    rend::PopViewMatrix();
    EXPECT_EQ(rend::GetViewMatrix(), Scale(62.0f));
    rend::ResetMatrixStacks();
    EXPECT_EQ(rend::GetViewStackTop(), 0u);
    EXPECT_EQ(rend::GetViewMatrix(), Matrix4::Identity());
}

TEST_F(RenderStateTest, ClipPlanesGoToClipSpaceAndOnlyEnabledOnesAreSet)
{
    // World plane y = 1 (normal up), seen through a projection that doubles y.
    Plane plane;
    plane.normal = {0.0f, 1.0f, 0.0f};
    plane.d = 1.0f;
    rend::SetUserClipPlane(plane);
    // The plane is given as normal and distance but kept as four coefficients, with the distance
    // negated: (0, 1, 0, -1) is zero at y = 1.
    EXPECT_EQ(rend::GetWorldClipPlane(0)[3], -1.0f);
    Matrix4 proj;
    proj.m[5] = 2.0f;
    rend::PushProjectionMatrix(proj);
    rend::ApplyUserClipPlanes();
    EXPECT_EQ(null->CountCalls("SetClipPlane("), 0u); // no slot enabled
    // Worked out even while the slot is off. The projection doubles y, so the y coefficient is
    // halved: 1 / 2 = 0.5.
    const float* clip = rend::GetClipSpacePlane(0);
    EXPECT_FLOAT_EQ(clip[1], 0.5f);
    EXPECT_FLOAT_EQ(clip[3], -1.0f);
    // Bit 0 enables slot 0.
    rend::SetUserClipPlaneMask(1);
    rend::ApplyUserClipPlanes();
    EXPECT_EQ(null->CountCalls("SetClipPlane(0, 0, 0.5, 0, -1)"), 1u);
    // A point on the world plane lies on the clip plane: (0, 2, 0, 1) after projection.
    EXPECT_FLOAT_EQ(clip[1] * 2.0f + clip[3], 0.0f);

    // A singular view-projection leaves the planes as they were.
    null->calls.clear();
    // A scale of zero has no inverse, and the planes cannot be transformed without one. The
    // earlier 0.5 must stay, both in the renderer and on the device.
    rend::PushProjectionMatrix(Scale(0.0f));
    rend::ApplyUserClipPlanes();
    EXPECT_EQ(null->CountCalls("SetClipPlane("), 0u);
    EXPECT_FLOAT_EQ(rend::GetClipSpacePlane(0)[1], 0.5f);
    EXPECT_FLOAT_EQ(Device()->clipPlanes[0][1], 0.5f);
    EXPECT_FALSE(std::isnan(Device()->clipPlanes[0][0]));
}

TEST_F(RenderStateTest, ShaderConstantsPassStraightThrough)
{
    const float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    rend::SetVertexShaderConstants(10, data, 2);
    // The same constants again: unlike render states they do not go through the cache, so both
    // calls reach the device.
    rend::SetVertexShaderConstants(10, data, 2);
    rend::SetPixelShaderConstants(255, data, 1);
    EXPECT_EQ(null->CountCalls("SetVertexShaderConstantF(10, 2)"), 2u);
    // A register is four floats. Two registers from 10 on end at float 10 * 4 + 7 = 47, which
    // holds the last value, 8.
    EXPECT_EQ(Device()->vertexRegisters.floats[10 * 4 + 7], 8.0f);
    EXPECT_EQ(Device()->pixelRegisters.floats[255 * 4 + 3], 4.0f);
    // Register 255 alone was accepted above; a count of 2 would also need register 256.
    rend::SetPixelShaderConstants(255, data, 2); // past the register file
    EXPECT_EQ(rend::GetLastResult(), Result::InvalidCall);
}

} // namespace
} // namespace zel::test
