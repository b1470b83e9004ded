// Device features: the rules text on a made-up adapter, detection and the default
// quality on the null backend, and the capabilities log's verdict.
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/Lexan.h"
#include <ostream>

#include "rendersystem/RenderTestUtil.h"

namespace zel::test {
namespace {

using rend::DeviceFeatures;

// One rules text, the adapter it runs against, and the state expected afterwards. A condition that
// does not hold skips the rules after it up to the next end of a section, and a condition that
// holds lets them run.
struct RuleCase {
    const char* name;
    const char* text;
    // A list of ids starts with its length, as in 2 ( 4098 4318 ), and matches if one entry is
    // equal. 0x10DE is 4318 and matches that list, while 0x8086 does not.
    u32 vendor;
    // A word where a minimum or maximum is expected counts as 0. Device 5 therefore passes
    // Device_id_min abc and fails Device_id_max abc.
    u32 device;
    u16 driver[4];
    // False after a malformed driver version or id list, a missing brace, sections nested too
    // deep, or a skip that finds no end of section. An unknown word is only logged and passed
    // over.
    bool ok;               // processing reached the end
    // Stays 0 when no DefaultQuality rule ran.
    int quality;           // default quality afterwards
    int maxPixelShader;    // afterwards (starts at 30 with ps_2_b)
    // The last rule to run wins: NotSupport sets it and a later Support clears it.
    bool notSupported;
    const char* logged;    // a line that must have been logged, or null
};
// CTest lists the case by its name.
void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case becomes a test of its own, with fresh features and a fresh log capture.
class RulesTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RulesTest, TextOnAdapter)
{
    const RuleCase& c = GetParam();
    gfx::AdapterIdentifier adapter;
    adapter.vendorId = c.vendor;
    adapter.deviceId = c.device;
    adapter.driverProduct = c.driver[0];
    adapter.driverVersion = c.driver[1];
    adapter.driverSubVersion = c.driver[2];
    adapter.driverBuild = c.driver[3];
    DeviceFeatures f;
    // Every pixel shader profile is switched on first, so a case that leaves 30 behind shows that
    // no cap was applied.
    f.ps11 = f.ps14 = f.ps20 = f.ps2b = f.ps30 = true;
    f.UpdateMaxVersions();
    ASSERT_EQ(f.maxPixelShader, 30);

    // Must exist before parsing starts, or the messages checked below would be missed.
    LogCapture log;
    Lexan lexer;
    ASSERT_TRUE(lexer.OpenBuffer(c.text, static_cast<u32>(std::strlen(c.text)), "rules", LexanFlags::DottedIntegers));
    EXPECT_EQ(DeviceFeatures::ParseFile(lexer, adapter, f), c.ok);
    // Checked for failed parses too, because rules that ran before the error keep their effect.
    // "DefaultQuality 2 Drivers 6.14 DefaultQuality 3" fails and leaves quality 2.
    EXPECT_EQ(f.defaultQuality, c.quality);
    EXPECT_EQ(f.maxPixelShader, c.maxPixelShader);
    EXPECT_EQ(f.notSupported, c.notSupported);
    if (c.logged) {
        EXPECT_TRUE(log.ContainsAny(c.logged)) << c.logged;
    }
}

// Some cases depend on where a skip ends. In "{ Vendor_id 1 { DefaultQuality 3 } MaxPixelShader 14
// }" on vendor 2 the skip ends at the inner brace, so the quality stays 0 but the cap of 14 still
// applies. Braces are matched before the rules inside them run: in MissingClosingBrace the vendor
// matches, yet the quality stays 1. Nesting is limited to 32 levels, and ten levels pass.
INSTANTIATE_TEST_SUITE_P(
    Rules, RulesTest,
    ::testing::Values(
        RuleCase{"VendorCapsPixelShader", "{ Vendor_id 4318 MaxPixelShader 20 }", 4318, 0, {}, true, 0, 20, false,
                 nullptr},
        RuleCase{"OtherVendorUntouched", "{ Vendor_id 4318 MaxPixelShader 20 }", 4098, 0, {}, true, 0, 30, false,
                 nullptr},
        RuleCase{"VendorVectorAti", "{ Vendor_id 2 ( 4098 4318 ) DefaultQuality 3 }", 4098, 0, {}, true, 3, 30,
                 false, nullptr},
        RuleCase{"VendorVectorNvidia", "{ Vendor_id 2 ( 4098 4318 ) DefaultQuality 3 }", 0x10DE, 0, {}, true, 3, 30,
                 false, nullptr},
        RuleCase{"VendorVectorOther", "{ Vendor_id 2 ( 4098 4318 ) DefaultQuality 3 }", 0x8086, 0, {}, true, 0, 30,
                 false, nullptr},
        RuleCase{"DriversMaxPartByPart", "{ Drivers_max 6.14.10.9000 DefaultQuality 3 }", 1, 0, {6, 13, 11, 100},
                 true, 0, 30, false, nullptr},
        RuleCase{"DriversMaxOlder", "{ Drivers_max 6.14.10.9000 DefaultQuality 3 }", 1, 0, {6, 14, 10, 8000}, true,
                 3, 30, false, nullptr},
        RuleCase{"DriversMinPartByPart", "{ Drivers_min 6.14.10.9000 DefaultQuality 3 }", 1, 0, {6, 15, 0, 0}, true,
                 0, 30, false, nullptr},
        RuleCase{"DriversExact", "{ Drivers 6.14.10.9000 NotSupport }", 1, 0, {6, 14, 10, 9000}, true, 0, 30, true,
                 nullptr},
        RuleCase{"NestedSectionEndsTheSkip", "{ Vendor_id 1 { DefaultQuality 3 } MaxPixelShader 14 }", 2, 0, {},
                 true, 0, 14, false, nullptr},
        RuleCase{"NestedSectionRuns", "{ Vendor_id 2 { DefaultQuality 3 } MaxPixelShader 14 }", 2, 0, {}, true, 3,
                 14, false, nullptr},
        RuleCase{"SkipEndsAtItsSection", "{ Vendor_id 1 DefaultQuality 3 } DefaultQuality 2", 2, 0, {}, true, 2, 30,
                 false, nullptr},
        RuleCase{"VendorRangeInside", "{ Vendor_id_min 4000 Vendor_id_max 5000 DefaultQuality 2 }", 4318, 0, {},
                 true, 2, 30, false, nullptr},
        RuleCase{"VendorRangeBelow", "{ Vendor_id_min 4000 Vendor_id_max 5000 DefaultQuality 2 }", 3000, 0, {},
                 true, 0, 30, false, nullptr},
        RuleCase{"DeviceMinWordPasses", "{ Device_id_min abc DefaultQuality 2 }", 1, 5, {}, true, 2, 30, false,
                 nullptr},
        RuleCase{"DeviceMaxWordIsZero", "{ Device_id_max abc DefaultQuality 2 }", 1, 5, {}, true, 0, 30, false,
                 nullptr},
        RuleCase{"DeviceList", "{ Device_id 3 ( 1 2 5 ) NotSupport }", 1, 5, {}, true, 0, 30, true, nullptr},
        RuleCase{"SupportAgain", "NotSupport Support", 1, 0, {}, true, 0, 30, false, nullptr},
        RuleCase{"Message", "Message \"old driver\" DefaultQuality 1", 1, 0, {}, true, 1, 30, false, "old driver"},
        RuleCase{"UnknownTokenSkipped", "Bogus DefaultQuality 3", 1, 0, {}, true, 3, 30, false,
                 "Can't parse DeviceCompatibility file: can't analyze 'Bogus' token"},
        RuleCase{"BadDriverVersionEnds", "DefaultQuality 2 Drivers 6.14 DefaultQuality 3", 1, 0, {}, false, 2, 30,
                 false, "Can't parse DeviceCompatibility file: driver version has wrong format"},
        RuleCase{"ThreePartDriverEnds", "{ Drivers_min 6.14.10 NotSupport }", 1, 0, {}, false, 0, 30, false,
                 "driver version has wrong format"},
        RuleCase{"BadVectorEnds", "{ Vendor_id 2 ( 4098 abc ) } DefaultQuality 3", 4098, 0, {}, false, 0, 30, false,
                 "Can't parse DeviceCompatibility file: can't parse vector of vendor id values"},
        RuleCase{"BadDeviceVectorEnds", "Device_id 2 ( 1 ", 1, 0, {}, false, 0, 30, false,
                 "can't parse vector of device id values"},
        RuleCase{"MissingClosingBrace", "DefaultQuality 1 { Vendor_id 1 DefaultQuality 3", 1, 0, {}, false, 1, 30,
                 false, "missing closing brace"},
        RuleCase{"NestingDepthLimited",
                 "DefaultQuality 1 {{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{ DefaultQuality 3 "
                 "}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}",
                 1, 0, {}, false, 1, 30, false, "sections nested deeper than 32"},
        RuleCase{"NestingWithinTheLimit", "{{{{{{{{{{ DefaultQuality 3 }}}}}}}}}}", 1, 0, {}, true, 3, 30, false,
                 nullptr},
        RuleCase{"NoEndOfSection", "Vendor_id 1 DefaultQuality 3", 2, 0, {}, false, 0, 30, false,
                 "Can't parse DeviceCompatibility file: can't find end of section"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(DeviceFeaturesRulesTest, MaxPixelShaderKeepsTheTwoProfilesAndVertexShaderSetsItsFlags)
{
    gfx::AdapterIdentifier adapter;
    adapter.vendorId = 4318;
    DeviceFeatures f;
    // No vertex shader flag is set here, so vs20 can only come from the MaxVertexShader rule.
    f.ps2b = f.ps30 = true;
    const char text[] = "{ Vendor_id 4318 MaxPixelShader 20 MaxVertexShader 20 }";
    Lexan lexer;
    // The length leaves out the terminating zero of the array.
    ASSERT_TRUE(lexer.OpenBuffer(text, sizeof(text) - 1, "rules", LexanFlags::DottedIntegers));
    ASSERT_TRUE(DeviceFeatures::ParseFile(lexer, adapter, f));
    EXPECT_TRUE(f.ps20);
    EXPECT_FALSE(f.ps30);
    // A cap of 20 clears the 3.0 profile but keeps this one.
    EXPECT_TRUE(f.ps2b);
    EXPECT_TRUE(f.vs20);
    EXPECT_FALSE(f.vs30);
    EXPECT_EQ(f.maxVertexShader, 20);
    // The cap counts, not the remaining flag. With no default set and a maximum of 20 the result
    // is low, although ps2b is still on.
    EXPECT_EQ(DeviceFeatures::ResolveQuality(f.defaultQuality, f.maxPixelShader), rend::QUALITY_LOW);
}

TEST(DeviceFeaturesRulesTest, QualityFromTheDefaultAndThePixelShader)
{
    // Each row holds the default quality, the pixel shader version and the expected level.
    // Defaults 1, 2 and 3 decide alone, so 3 gives high even with shader 11. With 0 the shader
    // decides: 22 and above give medium, 21 gives low. A default outside that range, such as 7,
    // gives low.
    const int cases[][3] = {
        {3, 11, rend::QUALITY_HIGH}, {2, 11, rend::QUALITY_MEDIUM}, {0, 22, rend::QUALITY_MEDIUM},
        {0, 30, rend::QUALITY_MEDIUM}, {0, 21, rend::QUALITY_LOW},  {1, 30, rend::QUALITY_LOW},
        {7, 30, rend::QUALITY_LOW},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceFeatures::ResolveQuality(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

// Detection on the null backend, with the quality variables that later modules own.
class DetectTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        for (const char* name : {"r_anisoLevel", "g_drawShadows", "pe_bloom", "pe_bloomQuality", "pe_dofEnabled",
                                 "pe_dofQuality", "pe_heatHaze", "g_softParticles", "r_shadersQuality",
                                 "g_drawDepthTex"}) {
            // Variables that are already registered are left alone, and only those added here are
            // removed in TearDown.
            if (CVar::Find(name))
                continue;
            // The starting value of -1 is never an expected result, so a variable that detection
            // failed to write is noticed.
            m_vars.push_back(std::make_unique<CVar>(name, CVAR_INT, "-1"));
            CVarRegistry::Register(m_vars.back().get());
        }
    }
    void TearDown() override
    {
        // Runs first, so the variables still exist while the device shuts down. The registry is
        // given plain pointers, so each variable is unregistered before the vector destroys it.
        NullDeviceTest::TearDown();
        for (auto& var : m_vars)
            CVarRegistry::Unregister(var.get());
        m_vars.clear();
    }
    // The variable must be registered, because the result of Find is used without a check.
    static int Int(const char* name) { return CVar::Find(name)->GetInt(); }
    static std::string Text(const char* name) { return CVar::Find(name)->GetText(); }

    std::vector<std::unique_ptr<CVar>> m_vars;
};

TEST_F(DetectTest, QualityTableSetsEachVariable)
{
    // The expected text of one variable at the three levels. r_msaa and r_msaaMode are not among
    // those the fixture adds, so they have to be registered already.
    struct Row {
        const char* name;
        const char* high;
        const char* medium;
        const char* low;
    };
    const Row rows[] = {
        {"r_msaa", "1", "1", "0"},          {"r_msaaMode", "4xMSAA", "2xMSAA", "0"},
        {"r_anisoLevel", "16", "16", "4"},  {"g_drawShadows", "2", "1", "0"},
        {"pe_bloom", "1", "1", "0"},        {"pe_bloomQuality", "1", "0", "0"},
        {"pe_dofEnabled", "1", "1", "0"},   {"pe_dofQuality", "1", "0", "0"},
        {"pe_heatHaze", "1", "1", "0"},     {"g_softParticles", "1", "1", "0"},
        {"r_shadersQuality", "2", "1", "0"},
    };
    // One level is applied over another without a reset, so each level has to write every variable
    // whose value differs from the level before.
    for (int level : {rend::QUALITY_HIGH, rend::QUALITY_MEDIUM, rend::QUALITY_LOW}) {
        DeviceFeatures::ApplyQuality(level);
        for (const Row& r : rows) {
            const char* want = level == rend::QUALITY_HIGH ? r.high : level == rend::QUALITY_MEDIUM ? r.medium : r.low;
            EXPECT_EQ(Text(r.name), want) << r.name << " at level " << level;
        }
    }
}

TEST_F(DetectTest, ShaderModelTwoBWithoutRulesGetsMediumQuality)
{
    // Set before StartNull, because detection runs during the start. The high byte is the major
    // version, so 0x200 means 2.0.
    null->caps.pixelShaderVersion = 0x200;
    null->caps.vertexShaderVersion = 0x200;
    // The version number alone cannot tell 2.0 from 2.b. The profile name does, and raises the
    // maximum from 20 to 22, which is enough for medium quality.
    null->pixelShaderProfile = "ps_2_b";
    ASSERT_TRUE(StartNull());
    const DeviceFeatures& f = DeviceFeatures::Get();
    EXPECT_EQ(f.maxPixelShader, 22);
    EXPECT_EQ(f.maxVertexShader, 20);
    EXPECT_EQ(Int("r_psVersion"), 22);
    EXPECT_EQ(Text("r_psProfile"), "2.b");
    EXPECT_EQ(Text("r_vsProfile"), "2.0");
    EXPECT_EQ(Text("r_vendor"), "UNKNOWN");
    EXPECT_EQ(Text("r_msaaMode"), "2xMSAA");
    EXPECT_EQ(Int("r_msaa"), 1);
    EXPECT_EQ(Int("g_drawShadows"), 1);
    EXPECT_EQ(Int("r_shadersQuality"), 1);
    EXPECT_EQ(Int("r_anisoLevel"), 16);
    EXPECT_EQ(Int("pe_bloomQuality"), 0);
    EXPECT_EQ(Int("pe_heatHaze"), 1);
    EXPECT_EQ(Int("g_drawDepthTex"), 1);
}

TEST_F(DetectTest, ShaderModelTwoGetsLowQualityAndNoShaderQuality)
{
    null->caps.pixelShaderVersion = 0x200;
    // The same shader version as in the test above but with the plain profile. The maximum stays
    // at 20, quality falls to low, and the depth texture is switched off as well.
    null->pixelShaderProfile = "ps_2_0";
    null->identity.vendorId = rend::VENDOR_ATI;
    ASSERT_TRUE(StartNull());
    EXPECT_EQ(Int("r_psVersion"), 20);
    EXPECT_EQ(Text("r_psProfile"), "2.0");
    EXPECT_EQ(Text("r_vendor"), "ATI");
    EXPECT_EQ(Text("r_msaaMode"), "0");
    EXPECT_EQ(Int("r_msaa"), 0);
    EXPECT_EQ(Int("g_drawShadows"), 0);
    EXPECT_EQ(Int("r_shadersQuality"), 0);
    EXPECT_EQ(Int("r_anisoLevel"), 4);
    EXPECT_EQ(Int("g_drawDepthTex"), 0);
}

TEST_F(DetectTest, CapabilitiesAndMultisampleMasks)
{
    null->identity.vendorId = rend::VENDOR_NVIDIA;
    null->caps.maxUserClipPlanes = 6;
    null->caps.twoSidedStencil = true;
    // Indexed by sample count. Three quality levels are numbered 0 to 2, so quality 2 is available
    // at 4 samples and quality 4 is not.
    null->multisampleQualityLevels[4] = 3; // 8xCSAA (quality 2) but not 16xCSAA (quality 4)
    null->multisampleQualityLevels[8] = 0;
    ASSERT_TRUE(StartNull());
    const DeviceFeatures& f = DeviceFeatures::Get();
    // The device reports 6 planes, but the stored number is limited to 4.
    EXPECT_EQ(f.userClipPlanes, 4);
    EXPECT_TRUE(f.stencil);
    EXPECT_TRUE(f.twoSidedStencil);
    // 8 samples offer no quality level, so plain 8x is missing from the mask. The 2x bit comes
    // from the null device's own settings.
    EXPECT_EQ(f.multisampleWindowed, rend::MSAA_MASK_2X | rend::MSAA_MASK_4X | rend::MSAA_MASK_8XCSAA);
    EXPECT_EQ(f.multisampleFullscreen, f.multisampleWindowed);
    EXPECT_EQ(Text("r_vendor"), "NVIDIA");
    EXPECT_EQ(Text("r_psProfile"), "3.0");
}

// A card that must be refused, and the reason expected in the log. Versions hold the major number
// in the high byte, so 0x104 is 1.4.
struct VerdictCase {
    const char* name;
    u32 vertexShader;
    u32 pixelShader;
    const char* fatal;
};
// CTest lists the case by its name.
void PrintTo(const VerdictCase& c, std::ostream* os)
{
    *os << c.name;
}

// DetectTest is already a test fixture, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class VerdictTest : public DetectTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTest, CardsWithoutShaderModelTwoAreRefused)
{
    null->caps.vertexShaderVersion = GetParam().vertexShader;
    null->caps.pixelShaderVersion = GetParam().pixelShader;
    LogCapture log;
    // The start itself fails. The specific reason and the general message are both logged as
    // fatal, and the capabilities log must already be on disk by then. It shows the version as
    // three hex digits: 0x104 gives 1, 0 and 4.
    EXPECT_FALSE(StartNull());
    EXPECT_TRUE(log.Contains(LOG_FATAL, GetParam().fatal));
    EXPECT_TRUE(log.Contains(LOG_FATAL, "Current render device not supported by the game"));
    // The log is written before the verdict.
    EXPECT_NE(ReadFile(CapsLogPath()).find("PixelShaderVersion: " + std::to_string(GetParam().pixelShader / 256) +
                                           std::to_string(GetParam().pixelShader % 256 / 16) +
                                           std::to_string(GetParam().pixelShader % 16)),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, VerdictTest,
    ::testing::Values(VerdictCase{"NoVertexShader", 0, 0x200, "This device does not support shaders"},
                      VerdictCase{"PixelShaderOneFour", 0x200, 0x104, "Device must support shaders at least v.2.0"}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

TEST_F(DetectTest, CapsLogListsTheAdapterAndCapabilities)
{
    null->identity.vendorId = 0x10DE;
    // Ids are logged in hex without leading zeros, so this one appears as 191. The driver numbers
    // are logged in decimal.
    null->identity.deviceId = 0x0191;
    null->identity.driverProduct = 6;
    null->identity.driverVersion = 14;
    null->identity.driverSubVersion = 11;
    null->identity.driverBuild = 7516;
    ASSERT_TRUE(StartNull());
    const std::string text = ReadFile(CapsLogPath());
    for (const char* line : {"Description: Null device\n", "Driver:      null\n", "VendorId:    10DE\n",
                             "DeviceId:    191\n", "Driver version info:\n  Product:    6\n  Version:    14\n"
                             "  SubVersion: 11\n  Build:      7516\n",
                             "Texture max size: 4096 x 4096\n", "VertexShaderVersion: 300\n",
                             "CurrentPixelShaderVersion: 30\n", "Geometry instancing: supported\n",
                             "Depth bias supported: yes\n", "TextureAddressCaps:\n\twrap: true\n",
                             "MaxPointSize: 64\n", "Lerp: false\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The search starts before the final newline and finds the one that ends the line before, so
    // the substring is the whole last line. This shows that the log was written to its end.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "MaxNpatchTessellationLevel: 0\n");
}

} // namespace
} // namespace zel::test
