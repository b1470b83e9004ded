// The render device on the null backend: creation and its retries, formats,
// multisampling, loss and reset, display modes, gamma and the cursor.
#include <vector>

#include <ostream>

#include "rendersystem/RenderTestUtil.h"

namespace zel::test {
namespace {

using gfx::Format;
using gfx::Result;

// Kept at namespace scope so that RecordSleep, a plain function with no object to write to, can
// fill it. It outlives a test, so a test that reads it has to clear it first.
std::vector<u32> g_sleeps;
// Stands in for the real sleep, so the retry tests run without waiting and can check the length of
// each pause.
void RecordSleep(u32 ms)
{
    g_sleeps.push_back(ms);
}

// One scripted run of device creation: the codes that the null system hands out and what the
// renderer must make of them.
struct RetryCase {
    const char* name;
    // Results of successive creation attempts, in order. Once the list is used up creation
    // succeeds, which is how three failures lead to success on the fourth call.
    std::vector<Result> results;
    // At least 1, since the test subtracts 1 from this unsigned value to get the number of pauses.
    u32 expectedCalls;
    bool created;
};
// CTest lists the case by its name.
void PrintTo(const RetryCase& c, std::ostream* os)
{
    *os << c.name;
}

class CreateRetryTest : public NullDeviceTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(CreateRetryTest, TriesUntilSuccessOrAStopCode)
{
    // The script and the sleep hook have to be in place before StartNull, because the attempts are
    // made inside it.
    const RetryCase& c = GetParam();
    null->createResults = c.results;
    g_sleeps.clear();
    rend::SetSleepFunction(RecordSleep);
    LogCapture log;
    EXPECT_EQ(StartNull(), c.created);
    EXPECT_EQ(null->createDeviceCalls, c.expectedCalls);
    // One pause between two attempts, none after the last.
    EXPECT_EQ(g_sleeps.size(), c.expectedCalls - 1);
    for (u32 ms : g_sleeps)
        EXPECT_EQ(ms, rend::CREATE_DEVICE_RETRY_MS);
    // The fatal line names the code that ended the attempts. The last list entry is that code in
    // both stop cases, and in the case that runs into the limit all entries are alike.
    if (!c.created) {
        EXPECT_TRUE(log.Contains(LOG_FATAL, std::string("error creating device, hr = ") +
                                                rend::GetErrorName(c.results.back())));
    }
    // A failed creation must leave no device behind, so callers can test the pointer.
    EXPECT_EQ(rend::GetGfxDevice() != nullptr, c.created);
}

// KeepsFailing scripts 60 failures but expects 40 calls, so the renderer's own limit ends the loop
// and not the end of the list; that makes 39 pauses. NotAvailableStops shows that the code
// decides: InvalidCall is tried again, and the NotAvailable after it stops at call 2 with one
// pause.
INSTANTIATE_TEST_SUITE_P(
    Codes, CreateRetryTest,
    ::testing::Values(RetryCase{"KeepsFailing", std::vector<Result>(60, Result::DriverInternalError), 40, false},
                      RetryCase{"OutOfVideoMemoryStops", {Result::OutOfVideoMemory}, 1, false},
                      RetryCase{"NotAvailableStops", {Result::InvalidCall, Result::NotAvailable}, 2, false},
                      RetryCase{"SucceedsOnTheFourthTry",
                                {Result::InvalidCall, Result::DeviceLost, Result::DriverInternalError},
                                4,
                                true}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

TEST_F(NullDeviceTest, CreationChoosesFormatsAndSetsTheDeviceUp)
{
    // Created before the device so that the wait message sent during creation is counted below.
    DeviceMessageCounter messages;
    ASSERT_TRUE(StartNull(800, 600, false));
    // With nothing rejected, these are the first choices for each purpose. A change in the order
    // of candidates shows up here.
    const rend::DeviceFormats& f = rend::GetDeviceFormats();
    EXPECT_EQ(f.display, Format::X8R8G8B8);
    EXPECT_EQ(f.depth, Format::D24S8);
    EXPECT_EQ(f.alphaDepth, Format::D15S1); // the stencil format of the wanted 16 bits
    EXPECT_EQ(f.targetFloat, Format::R32F);
    EXPECT_EQ(f.targetAlpha, Format::A8R8G8B8);
    EXPECT_EQ(f.targetColor, Format::X8R8G8B8);
    EXPECT_EQ(f.target64, Format::A16B16G16R16);
    EXPECT_EQ(f.targetTwoChannel, Format::G16R16);
    const gfx::PresentParams& pp = rend::GetPresentParams();
    EXPECT_EQ(pp.backBufferWidth, 800u);
    EXPECT_EQ(pp.backBufferHeight, 600u);
    EXPECT_EQ(pp.backBufferFormat, Format::A8R8G8B8);
    EXPECT_TRUE(pp.windowed);
    EXPECT_EQ(pp.presentationInterval, gfx::PresentInterval::Immediate);
    // r_msaa 1 with "4xMSAA", which the null adapter offers.
    EXPECT_EQ(pp.multiSampleType, 4u);
    // The device's render state and the renderer's state cache must agree. If setup wrote only one
    // of them, the cache could later skip a change that the device needs.
    EXPECT_EQ(Device()->renderStates[gfx::RS_MULTISAMPLEANTIALIAS], 1u);
    EXPECT_EQ(rend::GetStateKindValue(rend::SK_MULTISAMPLE), 1u);
    EXPECT_EQ(Device()->viewport.width, 800u);
    EXPECT_EQ(Device()->viewport.height, 600u);
    EXPECT_EQ(CVar::Find("r_fullscreen")->GetInt(), 0);
    EXPECT_EQ(messages.waits, 1);
    // The text stops after the flags, so the match does not depend on the arguments that follow.
    EXPECT_EQ(null->CountCalls("CreateDevice(0x52,"), 1u); // hardware, pure, FPU preserve
}

// One set of refused depth formats and the format that must be chosen from what is left.
struct DepthCase {
    const char* name;
    std::vector<Format> rejected;
    Format expected;
};
// CTest lists the case by its name.
void PrintTo(const DepthCase& c, std::ostream* os)
{
    *os << c.name;
}

class DepthFormatTest : public NullDeviceTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DepthFormatTest, StencilFormatsFirstThenTheWantedSize)
{
    // Set before StartNull, as the depth format is chosen while the device is created.
    null->rejectedFormats = GetParam().rejected;
    ASSERT_TRUE(StartNull());
    EXPECT_EQ(rend::GetPresentParams().autoDepthStencilFormat, GetParam().expected);
}

// The cases refuse more and more formats to walk down the order of candidates. With D24S8 and
// D24X4S4 refused the choice is D15S1, so having a stencil counts for more than having 24 bits of
// depth. Once D15S1 is refused too, the size decides and D24X8 wins. D16 is reached after D32 is
// refused as well.
INSTANTIATE_TEST_SUITE_P(
    Candidates, DepthFormatTest,
    ::testing::Values(DepthCase{"First", {}, Format::D24S8},
                      DepthCase{"NextStencilOfWantedSize", {Format::D24S8}, Format::D24X4S4},
                      DepthCase{"StencilOfOtherSize", {Format::D24S8, Format::D24X4S4}, Format::D15S1},
                      DepthCase{"NoStencil", {Format::D24S8, Format::D24X4S4, Format::D15S1}, Format::D24X8},
                      DepthCase{"SixteenBitsLast",
                                {Format::D24S8, Format::D24X4S4, Format::D15S1, Format::D24X8, Format::D32},
                                Format::D16}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

TEST_F(NullDeviceTest, DisplayFormatFallsBackAndFailsWithFatal)
{
    {
        // The usual display format is refused while the desktop uses another one with 32 bits, so
        // creation must warn and go on with that format.
        null->rejectedFormats = {Format::X8R8G8B8};
        null->desktop.format = Format::A8R8G8B8;
        LogCapture log;
        ASSERT_TRUE(StartNull());
        EXPECT_EQ(rend::GetDeviceFormats().display, Format::A8R8G8B8);
        EXPECT_TRUE(log.Contains(LOG_WARNING,
                                 "CheckDeviceType: Fullscreen format X8R8G8B8 with 32 bpp incompatible. "
                                 "'GFX_ERR_NOTAVAILABLE'"));
        // Ends the first renderer before InitWith is given a second system. The block also ends
        // the first log capture, so its lines cannot satisfy the checks below.
        rend::Shutdown();
    }
    // Built by hand rather than through StartNull, because this creation has to fail and its
    // system must refuse formats from the start.
    auto sys = std::make_unique<gfx::NullGfxSystem>();
    // With all of these refused the search has no display format to fall back to, and creation
    // must return false with a fatal line instead of choosing an unsupported one.
    sys->rejectedFormats = {Format::X8R8G8B8, Format::A8R8G8B8, Format::R8G8B8,   Format::R5G6B5,
                            Format::X1R5G5B5, Format::A1R5G5B5, Format::X4R4G4B4, Format::A4R4G4B4};
    LogCapture log;
    ASSERT_TRUE(rend::InitWith(std::move(sys)));
    EXPECT_FALSE(rend::CreateDevice(gfx::WindowHandle{}, 800, 600, false));
    EXPECT_TRUE(log.Contains(LOG_FATAL, "FindSurfaceFormat failed for 32. 'GFX_ERR_NOTAVAILABLE'"));
}

// A text as it may stand in r_msaaMode, with the sample type and quality it must parse to.
struct MsaaCase {
    const char* name;
    const char* text;
    u32 type;
    u32 quality;
};
// CTest lists the case by its name.
void PrintTo(const MsaaCase& c, std::ostream* os)
{
    *os << c.name;
}

class MsaaModeTest : public ::testing::TestWithParam<MsaaCase> {};

TEST_P(MsaaModeTest, NamesAliasesAndTypeByQuality)
{
    // Parsing needs no device, which is why this suite does without the null device fixture.
    const rend::MultisampleMode m = rend::ParseMultisampleMode(GetParam().text);
    EXPECT_EQ(m.type, GetParam().type);
    EXPECT_EQ(m.quality, GetParam().quality);
}

// The CSAA names map to type 4 with a quality above 0, so 8xCSAA is type 4, quality 2 and not type
// 8. Other texts are split at x: 3x1 gives type 3 and quality 1, and in xx8xxx2 the leading and
// repeated x count as separators, giving 8 and 2. A number without an x, such as 4, gives 0 and 0,
// which means no multisampling.
INSTANTIATE_TEST_SUITE_P(
    Texts, MsaaModeTest,
    ::testing::Values(MsaaCase{"Msaa2", "2xMSAA", 2, 0}, MsaaCase{"Msaa4Alias", "4xM", 4, 0},
                      MsaaCase{"Msaa6", "6xMSAA", 6, 0}, MsaaCase{"Msaa8Alias", "8xM", 8, 0},
                      MsaaCase{"Msaa16", "16xMSAA", 16, 0}, MsaaCase{"IgnoresCase", "16xmsaa", 16, 0},
                      MsaaCase{"Csaa8", "8xCSAA", 4, 2}, MsaaCase{"Csaa8Alias", "8xC", 4, 2},
                      MsaaCase{"Csaa16", "16xCSAA", 4, 4}, MsaaCase{"Csaa16Alias", "16xc", 4, 4},
                      MsaaCase{"TypeAndQuality", "3x1", 3, 1}, MsaaCase{"RunsOfX", "xx8xxx2", 8, 2},
                      MsaaCase{"QuotedToken", "\"4\"x\"1\"", 4, 1}, MsaaCase{"NoX", "4", 0, 0},
                      MsaaCase{"Empty", "", 0, 0}, MsaaCase{"Zero", "0", 0, 0}),
    [](const ::testing::TestParamInfo<MsaaCase>& info) { return std::string(info.param.name); });

TEST_F(NullDeviceTest, AModeOutsideTheTableNeedsMoreQualityLevelsThanItsQuality)
{
    ASSERT_TRUE(StartNull());
    // Detection has set the default quality's mode; the user's setting comes after it.
    EXPECT_STREQ(CVar::Find("r_msaaMode")->GetText(), "2xMSAA");
    SetVar("r_msaaMode", "3x1");
    // Qualities count from 0, so one level offers quality 0 alone and 3x1 has to be turned down.
    // Setup still succeeds, with multisampling off.
    null->multisampleQualityLevels[3] = 1; // quality 1 needs two levels
    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 800, 600, false));
    EXPECT_EQ(rend::GetPresentParams().multiSampleType, 0u);
    EXPECT_EQ(Device()->renderStates[gfx::RS_MULTISAMPLEANTIALIAS], 0u);

    // Two levels offer qualities 0 and 1, so the same text is now accepted. The limit lies exactly
    // between these two runs.
    null->multisampleQualityLevels[3] = 2;
    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 800, 600, false));
    EXPECT_EQ(rend::GetPresentParams().multiSampleType, 3u);
    EXPECT_EQ(rend::GetPresentParams().multiSampleQuality, 1u);
    EXPECT_EQ(Device()->renderStates[gfx::RS_MULTISAMPLEANTIALIAS], 1u);
}

// A reset listener that counts its calls.
struct ResourceOwner : rend::IDeviceResetListener {
    // Several owners write to one log, which makes the order between them visible and not just the
    // number of calls.
    explicit ResourceOwner(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    void ReleaseDeviceObjects() override { log->push_back("release " + name); }
    void RecreateDeviceObjects() override { log->push_back("recreate " + name); }
    // Not owned; it must outlive the listener.
    std::vector<std::string>* log;
    std::string name;
};

TEST_F(NullDeviceTest, LossThenFailedResetThenResetReleasesOnceAndReportsEachStep)
{
    ASSERT_TRUE(StartNull());
    // Declared before the owners that keep a pointer to it.
    std::vector<std::string> calls;
    ResourceOwner buffers(&calls, "buffers");
    ResourceOwner depth(&calls, "depth");
    ResourceOwner meshes(&calls, "meshes");
    // Each listener gives one place in the release order and another in the recreate order. They
    // are added as buffers, depth, meshes, while the release order expected below is depth,
    // meshes, buffers, so the order of adding cannot be what decides.
    rend::AddDeviceResetListener(&buffers, rend::RELEASE_DYNAMIC_BUFFERS, rend::RECREATE_DYNAMIC_BUFFERS);
    rend::AddDeviceResetListener(&depth, rend::RELEASE_RENDER_TARGET_DEPTH, rend::RECREATE_RENDER_TARGETS);
    rend::AddDeviceResetListener(&meshes, rend::RELEASE_OCCLUSION_QUERIES, rend::RECREATE_MESH_RENDERER);
    // Leaves a pushed state on the cache so that the check after the reset has something to see
    // cleared.
    rend::PushStateKind(rend::SK_CULL, 0);
    DeviceMessageCounter messages;

    // TestDevice returns 1 when the device is usable, 0 while it is lost and cannot be reset yet,
    // and 2 when a reset was tried and failed.
    EXPECT_EQ(rend::TestDevice(), 1);
    Device()->LoseDevice();
    // Polling a lost device, however often, must not release anything: the owners are told only
    // when a reset is about to be tried.
    EXPECT_EQ(rend::TestDevice(), 0);
    EXPECT_EQ(rend::TestDevice(), 0);
    EXPECT_TRUE(calls.empty());

    Device()->MakeResettable();
    // The next reset fails and the one after it works, so the two calls below cover the failed and
    // the successful attempt.
    Device()->FailResets(1);
    LogCapture log;
    EXPECT_EQ(rend::TestDevice(), 2);
    EXPECT_TRUE(log.Contains(LOG_FATAL, "render device reset failed: GFX_ERR_DRIVERINTERNALERROR"));
    // The failed attempt had already released the objects. This flag keeps that fact, so the next
    // attempt skips the release instead of running it twice.
    EXPECT_TRUE(rend::IsReleasedForReset());
    EXPECT_EQ(messages.lost, 1);
    EXPECT_EQ(messages.reset, 0);

    // The second attempt resets and recreates. The lost count stays at 1 while the reset count
    // goes to 1, and the further call on a working device changes neither.
    EXPECT_EQ(rend::TestDevice(), 1);
    EXPECT_EQ(rend::TestDevice(), 1);
    EXPECT_EQ(messages.lost, 1);
    EXPECT_EQ(messages.reset, 1);
    EXPECT_FALSE(rend::IsReleasedForReset());
    // Recreation is not the release order reversed: buffers go last in the release and come first
    // in the recreation.
    const std::vector<std::string> expected = {"release depth",     "release meshes",   "release buffers",
                                               "recreate buffers", "recreate depth", "recreate meshes"};
    EXPECT_EQ(calls, expected);
    // The state cache starts afresh after the reset.
    EXPECT_EQ(rend::GetStateKindDepth(rend::SK_CULL), 0u);
    // The default cull mode has to be on the device again and not just in the cache.
    EXPECT_EQ(Device()->renderStates[gfx::RS_CULLMODE], gfx::CULL_CW);
    // The listeners live on this stack frame and are registered by address, so they must be
    // removed before the test returns.
    rend::RemoveDeviceResetListener(&buffers);
    rend::RemoveDeviceResetListener(&depth);
    rend::RemoveDeviceResetListener(&meshes);
}

TEST_F(NullDeviceTest, ResetWhileTheDeviceIsStillLostDoesNotRelease)
{
    ASSERT_TRUE(StartNull());
    DeviceMessageCounter messages;
    Device()->LoseDevice();
    // A mode change during the loss: nothing is released, setup reports failure.
    EXPECT_FALSE(rend::SetupDevice(gfx::WindowHandle{}, 1024, 768, false));
    EXPECT_EQ(messages.lost, 0);
    // The wait message goes out before the device is found to be lost, so it is counted even
    // though setup fails.
    EXPECT_EQ(messages.waits, 1);
}

TEST_F(NullDeviceTest, DeviceVariablesRerunSetupOnceInstalled)
{
    ASSERT_TRUE(StartNull(800, 600, false));
    DeviceMessageCounter messages;
    // The value changes here without a setup. That is why the next step goes to 0 first: setting 1
    // again would be no change.
    SetVar("r_vsync", "1");
    EXPECT_EQ(messages.waits, 0); // no callbacks before InitDeviceDependents
    rend::InitDeviceDependents();
    SetVar("r_vsync", "0");
    SetVar("r_vsync", "1");
    // Two changes make two full setups, each with one wait, one lost and one reset message and one
    // device reset.
    EXPECT_EQ(messages.waits, 2);
    EXPECT_EQ(messages.lost, 2);
    EXPECT_EQ(messages.reset, 2);
    EXPECT_EQ(Device()->resetCount, 2u);
    EXPECT_EQ(rend::GetPresentParams().presentationInterval, gfx::PresentInterval::One);
    // A setup started by a variable keeps the current size, as the variable itself carries none.
    EXPECT_EQ(rend::GetPresentParams().backBufferWidth, 800u);

    SetVar("r_msaa", "0");
    EXPECT_EQ(rend::GetPresentParams().multiSampleType, 0u);
    EXPECT_EQ(Device()->renderStates[gfx::RS_MULTISAMPLEANTIALIAS], 0u);
    // The mode is chosen while multisampling is off and has to take effect once r_msaa is switched
    // on again.
    SetVar("r_msaaMode", "2xMSAA");
    SetVar("r_msaa", "1");
    EXPECT_EQ(rend::GetPresentParams().multiSampleType, 2u);
    EXPECT_EQ(Device()->renderStates[gfx::RS_MULTISAMPLEANTIALIAS], 1u);
}

TEST_F(NullDeviceTest, FrameCallsReachTheDevice)
{
    ASSERT_TRUE(StartNull());
    // Drops the calls made during creation so that the list below can be compared whole.
    null->calls.clear();
    EXPECT_TRUE(rend::BeginScene());
    // The second BeginScene fails on the device, not in the renderer: both calls appear in the
    // list. The last result is Ok again at the end because later calls succeeded.
    EXPECT_FALSE(rend::BeginScene());
    rend::Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF102030);
    EXPECT_TRUE(rend::EndScene());
    EXPECT_TRUE(rend::Present());
    const std::vector<std::string> expected = {"BeginScene()", "BeginScene()", "Clear(3, 0xFF102030, 1, 0)",
                                               "EndScene()", "Present()"};
    EXPECT_EQ(null->calls, expected);
    EXPECT_EQ(rend::GetLastResult(), Result::Ok);
}

TEST_F(NullDeviceTest, DisplayModesAreFilteredAndSortedByWidth)
{
    // Unsorted on purpose, with two sizes listed twice. 320 x 240 falls below the asked width of
    // 640. Of equal sizes the first one listed stays, whatever its rate: 640 x 480 keeps 60 and
    // 1024 x 768 keeps 75. Seven modes thus become four.
    null->modes = {{1280, 1024, 60}, {640, 480, 60}, {320, 240, 60}, {1024, 768, 75},
                   {640, 480, 75},   {1024, 768, 60}, {800, 600, 85}};
    ASSERT_TRUE(StartNull());
    rend::DisplayModeList list;
    EXPECT_EQ(rend::GetDisplayModes(list, 640), 4);
    // Stops the test on a wrong count, since the loop below reads four entries.
    ASSERT_EQ(list.count, 4u);
    const u32 expected[4][3] = {{640, 480, 60}, {800, 600, 85}, {1024, 768, 75}, {1280, 1024, 60}};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(list.entries[i].width, expected[i][0]);
        EXPECT_EQ(list.entries[i].height, expected[i][1]);
        EXPECT_EQ(list.entries[i].refreshRate, expected[i][2]);
    }
}

TEST_F(NullDeviceTest, DisplayModeListHoldsFiftyEntries)
{
    // Widths run from 1000 down to 921, the reverse of the sorted order.
    for (u32 i = 0; i < 80; ++i)
        null->modes.push_back({1000 - i, 700, 60});
    ASSERT_TRUE(StartNull());
    rend::DisplayModeList list;
    EXPECT_EQ(rend::GetDisplayModes(list, 0), 50);
    // The list is cut before it is sorted. The first 50 modes are 1000 down to 951, so 951 comes
    // first after sorting; sorting before the cut would put 921 here.
    EXPECT_EQ(list.entries[0].width, 951u);
    EXPECT_EQ(list.entries[49].width, 1000u);
}

TEST(GammaRampTest, MiddleValuesGiveTheIdentityAndOffsetsClamp)
{
    gfx::GammaRamp ramp;
    rend::BuildGammaRamp(0.5f, 0.5f, 0.5f, ramp);
    for (u32 i = 0; i < 256; ++i) {
        // Integer division cuts the fraction: entry 100 is 25599, and entry 255 is 65279 and not
        // 65535, so the identity ramp stops short of full white.
        ASSERT_EQ(ramp.red[i], i * 65535u / 256u) << i;
        ASSERT_EQ(ramp.green[i], ramp.red[i]);
        ASSERT_EQ(ramp.blue[i], ramp.red[i]);
    }
    // Full brightness lifts everything by half and clamps the upper half to white.
    rend::BuildGammaRamp(0.5f, 1.0f, 0.5f, ramp);
    // Half of 65535 is 32767.5, cut to 32767. Entry 128 is 0.5 + 0.5 and just reaches the top; the
    // entries above it would pass the 16 bits without the clamp.
    EXPECT_EQ(ramp.red[0], 32767u);
    EXPECT_EQ(ramp.red[128], 65535u);
    EXPECT_EQ(ramp.red[255], 65535u);
    // Contrast 1.0 doubles the distance from the middle: the lower quarter is black.
    rend::BuildGammaRamp(0.5f, 0.5f, 1.0f, ramp);
    // Entry 63 gives (63/256 - 0.5) * 2 + 0.5, a little below 0, and is clamped. Entry 128 is the
    // middle and does not move, while entry 200 gives 1.0625 and is clamped to white.
    EXPECT_EQ(ramp.red[63], 0u);
    EXPECT_EQ(ramp.red[128], 32767u);
    EXPECT_EQ(ramp.red[200], 65535u);
}

TEST_F(NullDeviceTest, GammaVariablesSetTheRampOnTheDevice)
{
    ASSERT_TRUE(StartNull());
    // Creating the device leaves the gamma alone; the ramp is first set by InitDeviceDependents,
    // which also makes later changes of the variables reach the device.
    EXPECT_FALSE(Device()->gammaSet);
    rend::InitDeviceDependents();
    ASSERT_TRUE(Device()->gammaSet);
    EXPECT_EQ(Device()->gamma.red[100], 100u * 65535u / 256u);
    SetVar("r_brightness", "1.0");
    EXPECT_EQ(Device()->gamma.red[200], 65535u);
    // One ramp from InitDeviceDependents and one from the change of r_brightness.
    EXPECT_EQ(null->CountCalls("SetGammaRamp(1)"), 2u);
}

TEST_F(NullDeviceTest, CursorPositionsScaleFromTheVirtualScreen)
{
    rend::SetCursorPosition(10.0f, 10.0f); // no device: nothing happens
    // The client area differs from the 640 x 480 back buffer, so the results show which of the two
    // a windowed device scales by.
    null->clientWidth = 800;
    null->clientHeight = 600;
    ASSERT_TRUE(StartNull(640, 480, false));
    // The far corner of the 1024 x 768 virtual screen must land on the far corner of the client
    // area, 800 x 600.
    rend::SetCursorPosition(1024.0f, 768.0f);
    EXPECT_EQ(Device()->cursorX, 800);
    EXPECT_EQ(Device()->cursorY, 600);
    rend::SetCursorPosition(512.0f, 100.0f);
    EXPECT_EQ(Device()->cursorX, 400);
    EXPECT_EQ(Device()->cursorY, 78); // 100 * 600 / 768 toward zero
    EXPECT_EQ(null->CountCalls("SetCursorPosition(400, 78, 1)"), 1u);

    // Full screen scales by the back buffer.
    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 1280, 1024, true));
    // The client area is still 800 x 600 here, so reaching 1280 x 1024 proves that full screen no
    // longer uses it.
    rend::SetCursorPosition(1024.0f, 768.0f);
    EXPECT_EQ(Device()->cursorX, 1280);
    EXPECT_EQ(Device()->cursorY, 1024);
    rend::ShowCursor(true);
    EXPECT_TRUE(Device()->cursorVisible);
}

TEST_F(NullDeviceTest, CursorImageAndWhoMovesTheCursor)
{
    ASSERT_TRUE(StartNull());
    gfx::ITexture* small = nullptr;
    gfx::ITexture* regular = nullptr;
    ASSERT_EQ(Device()->CreateTexture(16, 16, 1, gfx::Usage::None, Format::A8R8G8B8, false, &small), Result::Ok);
    ASSERT_EQ(Device()->CreateTexture(32, 32, 1, gfx::Usage::None, Format::A8R8G8B8, false, &regular), Result::Ok);
    // A null texture is refused with false and needs no check by the caller.
    EXPECT_FALSE(rend::SetCursorTexture(nullptr, 0, 0));
    EXPECT_TRUE(rend::SetCursorTexture(regular, 3, 4));
    EXPECT_EQ(null->CountCalls("SetCursorProperties(3, 4, 32x32)"), 1u);
    EXPECT_FALSE(rend::NeedsCursorPositionUpdate(small)); // windowed: the system cursor moves

    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 800, 600, true));
    // In full screen the answer depends on the image: the 32 x 32 cursor is moved by the system,
    // while the 16 x 16 one needs its position updated by the program.
    EXPECT_FALSE(rend::NeedsCursorPositionUpdate(regular));
    EXPECT_TRUE(rend::NeedsCursorPositionUpdate(small));
    // CreateTexture handed one reference of each texture to the test, which gives them back while
    // the device still exists.
    small->Release();
    regular->Release();
}

// A long headless run: the game's own null device (what the renderer makes for
// r_device "null") keeps no call text, and a recording device keeps a bounded window of
// the latest calls while a short recording keeps every call.
void RunFrames(u32 frames)
{
    // Each frame makes four device calls, and the tests below count on that number. The frame
    // index is passed as the clear colour, so a recorded Clear tells which frame it came from.
    for (u32 i = 0; i < frames; ++i) {
        rend::BeginScene();
        rend::Clear(gfx::CLEAR_ZBUFFER, i);
        rend::EndScene();
        rend::Present();
    }
}

TEST_F(NullDeviceTest, TheGamesNullDeviceKeepsItsMemoryFlatOverTenThousandFrames)
{
    ASSERT_TRUE(rend::InitWith(gfx::CreateSystem(gfx::Backend::Null)));
    ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 640, 480, false));
    // The cast holds because the system was created for the Null backend just above.
    auto* game = static_cast<gfx::NullGfxSystem*>(rend::GetGfxSystem());
    EXPECT_FALSE(game->GetDevice()->DrawsFrames()) << "a headless run draws no frame";
    // A warm-up, so that whatever is allocated once in the first frames is not taken for growth in
    // the long run.
    RunFrames(100);
    const size_t capacity = game->calls.capacity();
    const u64 counted = game->callCount;
    RunFrames(10000);
    // Empty text with an unchanged capacity shows that no call was stored and then dropped, while
    // the counter still rises by 4 calls for each of the 10000 frames.
    EXPECT_TRUE(game->calls.empty());
    EXPECT_EQ(game->calls.capacity(), capacity);
    EXPECT_EQ(game->callCount - counted, 4u * 10000u) << "calls are still counted";
}

TEST_F(NullDeviceTest, RecordingKeepsEveryCallOfAShortRunAndABoundedWindowOfALongOne)
{
    ASSERT_TRUE(StartNull());
    null->calls.clear();
    RunFrames(3);
    ASSERT_EQ(null->calls.size(), 12u);
    // Calls 0 to 3 belong to frame 0, so index 4 opens frame 1 and its Clear carries the colour 1.
    EXPECT_EQ(null->calls[4], "BeginScene()");
    EXPECT_EQ(null->calls[5], "Clear(2, 0x00000001, 1, 0)");

    // The 40000 calls that follow overrun this limit many times. The size may lie anywhere from
    // half the limit to the limit, depending on how long ago the older half was dropped.
    null->maxKeptCalls = 1000;
    RunFrames(10000);
    EXPECT_LE(null->calls.size(), 1000u);
    EXPECT_GE(null->calls.size(), 500u) << "the newer half stays";
    EXPECT_EQ(null->calls.back(), "Present()");
    // The last frame has index 9999, which is 0x270F.
    EXPECT_EQ(null->CountCalls("Clear(2, 0x0000270F"), 1u) << "the last frame is in the window";
}

} // namespace
} // namespace zel::test
