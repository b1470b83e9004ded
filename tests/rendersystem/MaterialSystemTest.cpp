// Pins, material patterns, techniques, materials, instances and the material manager
// over a data folder of the test's own on the null device.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "MaterialTestTextures.h"
#include "MaterialTestUtil.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Lexan.h"
#include "rendersystem/Device.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/Pins.h"
#include "rendersystem/RenderCommands.h"
#include "rendersystem/ResourceIds.h"
#include "rendersystem/Technique.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "rendersystem/VertexFormat.h"

namespace zel::test {

namespace {

using rend::Material;
using rend::MaterialInst;
using rend::MaterialManager;
using rend::MaterialPattern;
using rend::Pins;

// A value is cut to its field's width and shifted to its place. PIN_LIGHT is one bit at bit 9, so
// of 9 (binary 1001) only the low 1 stays. PIN_PROJ_LIGHTS is three bits from bit 29, so 5 (binary
// 101) sets bits 29 and 31.
TEST(PinsTest, FieldsKeepTheirWidthAndPlace)
{
    u32 pins = 0;
    Pins::Set(pins, rend::PIN_LIGHT, 9);
    EXPECT_EQ(Pins::Get(pins, rend::PIN_LIGHT), 1u);
    EXPECT_EQ(pins, 1u << 9);
    pins = 0;
    Pins::Set(pins, rend::PIN_PROJ_LIGHTS, 5);
    EXPECT_EQ(pins, (1u << 29) | (1u << 31));
    pins = 0;
    Pins::Set(pins, rend::PIN_SHADOW_CAST, 1);
    Pins::Set(pins, rend::PIN_TRANSPARENT, 1);
    EXPECT_EQ(pins, (1u << 7) | (1u << 6));
    // Setting an index without a field must leave the word as it was, so the two bits set just
    // before are still the whole value.
    Pins::Set(pins, 15, 1); // no such field
    EXPECT_EQ(pins, (1u << 7) | (1u << 6));
    // Names are matched by exact spelling, case included: "GloblLight" is the spelling the lookup
    // knows, and "textured" in lower case is not found. PIN_COUNT is the answer for not found, so
    // callers must test for it before using the result as an index.
    EXPECT_EQ(Pins::FindByName("GloblLight", 10), static_cast<u32>(rend::PIN_GLOBAL_LIGHT));
    EXPECT_EQ(Pins::FindByName("textured", 8), static_cast<u32>(rend::PIN_COUNT));
}

// ParseBlock returns the values and also a mask of the fields that were mentioned, so a field set
// to 0 can be told from one left out. A block in braces may run over several lines; one without
// braces ends with its line, and an empty line is a valid block that mentions nothing.
TEST(PinsTest, BlocksInBracesOrToTheEndOfTheLine)
{
    // When next is null, what follows the block is not checked. For refused blocks value and mask
    // are not compared either.
    struct Case {
        const char* text;
        bool ok;
        u32 value;
        u32 mask;
        const char* next; // the token left after the block
    };
    // InfluenceBones is three bits wide from bit 1: the value 2 becomes 4, and the mask of the
    // whole field is 14. A pin named without a number, such as Transparent, counts as 1.
    const u32 bones2 = 2u << 1;
    const u32 bonesMask = 7u << 1;
    const Case cases[] = {
        {"{ InfluenceBones 2 Transparent } after", true, bones2 | (1u << 6), bonesMask | (1u << 6), "after"},
        {"InfluenceBones 2 Transparent\nTextured", true, bones2 | (1u << 6), bonesMask | (1u << 6), "Textured"},
        {"{ InfluenceBones\n2 }", true, bones2, bonesMask, nullptr},
        {"\nTextured", true, 0, 0, "Textured"},
        {"{ textured }", false, 0, 0, nullptr},
        {"Shiny 1", false, 0, 0, nullptr},
        {"{ Textured", false, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Lexan lexer;
        ASSERT_TRUE(lexer.OpenBuffer(c.text, static_cast<u32>(std::strlen(c.text)), "pins", 0));
        LogCapture log;
        u32 value = 0;
        u32 mask = 0;
        ASSERT_EQ(Pins::ParseBlock(lexer, value, mask), c.ok);
        if (!c.ok) {
            // The error has to carry the buffer's name given to OpenBuffer, followed by the place
            // in brackets, so that a bad block can be found in its file.
            EXPECT_TRUE(log.Contains(LOG_ERROR, "pins("));
            continue;
        }
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(mask, c.mask);
        LexToken token;
        if (c.next) {
            // Reading on with the same lexer shows that the block took its closing brace or line
            // end and nothing after it. Taking one token too many would swallow the next keyword
            // of a pattern file.
            ASSERT_TRUE(lexer.ReadToken(token));
            EXPECT_TRUE(token.Equals(c.next));
        }
    }
}

// Two techniques: one drawn always, one for shadow casters only.
const char* const TWO_TECHNIQUES = R"(
params 3
param ViewProjMatrix
param UserParam0_Float4 { perInstance default (1 1 1 1) }
param DiffuseSampler { perInstance sampler { texture base id 3 } }
vertex XNT1
vertex XNT1I condition InfluenceBones 1
technique main {
    vertex_states { shader 2.0 simple }
    pixel_states { shader 2.0 simple }
    state Blend Alpha
    state Blend Color
}
technique caster {
    pass shadow
    condition { ShadowCast }
    vertex_states { shader simple defines { B A 2 } }
    pixel_states { shader simple }
}
technique caster2 {
    pass shadow
    condition { ShadowCast Transparent }
    vertex_states { shader simple define A 2 define B }
    pixel_states { shader simple }
}
)";

class MaterialSystemTest : public MaterialDataTest {
protected:
    void SetUp() override
    {
        MaterialDataTest::SetUp();
        AddFile("shaders/simple.fx", SIMPLE_SHADER);
        AddFile("materials/two.mmp", TWO_TECHNIQUES);
    }
    void TearDown() override
    {
        // The manager goes before the base class takes down what it was built on. Tests that have
        // already destroyed it come through here too, so Destroy() must accept being called with
        // no manager left.
        MaterialManager::Destroy();
        MaterialDataTest::TearDown();
    }
    // Starts the data, the device and the manager, and loads the patterns; with stand-in
    // texture bindings (made after the device, whose texture system installs the real
    // ones) the patterns' samplers are stand-ins too.
    void Start(std::unique_ptr<FakeTextures>* textures = nullptr)
    {
        // On a fatal failure this returns from Start() only, with manager still null. That is why
        // the tests wrap their own call of Start() in the same macro.
        ASSERT_NO_FATAL_FAILURE(StartData());
        if (textures)
            *textures = std::make_unique<FakeTextures>();
        manager = MaterialManager::Create();
        manager->LoadPatterns();
    }
    // Everything holding stand-in bindings goes before the stand-ins do.
    void StopWith(std::unique_ptr<FakeTextures>& textures)
    {
        MaterialManager::Destroy();
        manager = nullptr;
        textures.reset();
    }
    // Loads a pattern from text outside the manager's map.
    std::unique_ptr<MaterialPattern> LoadText(const std::string& text, bool expect = true)
    {
        // The buffer is called "text.mmp" and the pattern "text", and the messages expected by the
        // tests contain one or the other. A wrong load result is a non-fatal failure, so the
        // pattern is returned in either case. Callers use it after the lexer is gone, so it must
        // keep nothing that points into the lexer.
        auto pattern = std::make_unique<MaterialPattern>();
        Lexan lexer;
        EXPECT_TRUE(lexer.OpenBuffer(text.c_str(), static_cast<u32>(text.size()), "text.mmp", LexanFlags::PathNames));
        EXPECT_EQ(pattern->Load("text", lexer), expect) << text;
        return pattern;
    }

    // Borrowed: Create() and Destroy() of MaterialManager control its lifetime and the fixture
    // never deletes it. It must be fetched again after each Create().
    MaterialManager* manager = nullptr;
};

// Selection compares the pins with each technique's condition and lists the indices of those that
// match, in the order of the pattern. Here the pins grow step by step, so that one, two and then
// all three techniques of "two" match.
TEST_F(MaterialSystemTest, SelectionFollowsThePins)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    MaterialPattern* p = manager->FindPattern("Materials/../two"); // refused names find nothing
    EXPECT_EQ(p, manager->GetDefaultPattern());
    // Case and trailing blanks in a pattern's name do not matter. A name that is not found yields
    // the default pattern rather than null, so the check is against that pattern.
    p = manager->FindPattern("TWO  ");
    ASSERT_NE(p, manager->GetDefaultPattern());
    EXPECT_EQ(p->GetTechniqueCount(), 3u);
    // The vertex line without a condition gives the default type; the one with InfluenceBones 1 is
    // counted among the conditional types.
    EXPECT_EQ(p->GetDefaultVertexType(), rend::VertexFormat::FromName("XNT1"));
    ASSERT_EQ(p->GetConditionalVertexTypeCount(), 1u);

    u16 selected[6] = {};
    EXPECT_EQ(p->SelectTechniques(0, selected), 1u);
    EXPECT_EQ(selected[0], 0u);
    u32 caster = 0;
    Pins::Set(caster, rend::PIN_SHADOW_CAST, 1);
    // ShadowCast alone satisfies caster but not caster2, which asks for Transparent as well. Main
    // has no condition and stays selected beside them.
    ASSERT_EQ(p->SelectTechniques(caster, selected), 2u);
    EXPECT_EQ(selected[1], 1u);
    Pins::Set(caster, rend::PIN_TRANSPARENT, 1);
    EXPECT_EQ(p->SelectTechniques(caster, selected), 3u);
    EXPECT_EQ(selected[2], 2u);
    // The pins still match three techniques, but with 0 as the last argument none is reported.
    EXPECT_EQ(p->SelectTechniques(caster, selected, 0), 0u);

    const rend::Technique* main = p->GetTechnique(0);
    // Main names no pass, so this is also the check of the default pass.
    EXPECT_EQ(main->GetPass(), static_cast<u32>(rend::TECHNIQUE_PASS_OPACITY));
    EXPECT_EQ(main->GetStateValue(rend::SK_BLEND), 1u); // the last state wins
    EXPECT_EQ(main->GetPixelProfile(), static_cast<u32>(rend::PROFILE_PS_2_0));
    EXPECT_EQ(p->GetTechnique(1)->GetPass(), static_cast<u32>(rend::TECHNIQUE_PASS_SHADOW));

    // Defines given in different orders make one key and share the shader: the three
    // techniques compiled three shaders (two of main, one of the defines).
    EXPECT_EQ(p->GetTechnique(1)->GetVertexShader(), p->GetTechnique(2)->GetVertexShader());
    EXPECT_EQ(manager->GetShaderCache().GetCompileCount(), 3u);
    u32 entry = 0;
    // The key is built from the shader's name, the profile and the defines sorted by name. Caster
    // gives "B A 2", where B has no value and counts as 1, so it becomes A#2 then B#1. No version
    // is written there, which makes the profile vs_2_0.
    EXPECT_TRUE(manager->GetShaderCache().FindKey(
        "simple@vs_2_0$A#2$B#1", entry));
}

// Compiling a technique looks up each declared parameter by name in the constant tables of both
// shaders and notes the registers. Applying a parameter later writes to those registers, so the
// test follows one value from the instance down to the device.
TEST_F(MaterialSystemTest, ConstantsBindToTheirDeclarationsAndReachTheRegisters)
{
    std::unique_ptr<FakeTextures> textures;
    ASSERT_NO_FATAL_FAILURE(Start(&textures));
    MaterialPattern* p = manager->FindPattern("two");
    ASSERT_TRUE(p->CompileTechnique(0));
    const rend::Technique* t = p->GetTechnique(0);
    const int matrix = p->FindParamIndex("ViewProjMatrix");
    const int tint = p->FindParamIndex("UserParam0_Float4");
    const int diffuse = p->FindParamIndex("DiffuseSampler");
    ASSERT_GE(matrix, 0);
    const gfx::ShaderReflection* vsTable = t->GetVertexShader()->GetConstantTable();
    // The expected register comes from the shader's own table, not from a fixed number, so the
    // test holds when the shader's layout changes.
    EXPECT_EQ(t->GetRegisters(matrix).vsRegister, vsTable->FindConstant("ViewProjMatrix")->registerIndex);
    // A 4x4 matrix takes four registers of four floats each.
    EXPECT_EQ(t->GetRegisters(matrix).vsCount, 4u);
    const gfx::ShaderReflection* psTable = t->GetPixelShader()->GetConstantTable();
    EXPECT_EQ(t->GetRegisters(tint).psRegister, psTable->FindConstant("UserParam0_Float4")->registerIndex);
    EXPECT_EQ(t->GetRegisters(diffuse).psRegister, 0u);

    // An instance's own value reaches the pixel shader's register through the device.
    Material* m = p->CreateMaterial();
    MaterialInst* inst = MaterialInst::Create(m);
    // The test takes no reference on m: the instance holds it. After the Release() of the
    // instance, m may be gone and must not be used.
    inst->AddRef();
    const float red[4] = {1, 0, 0, 0.5f};
    inst->SetFloat4(rend::COMMON_USER_PARAM0_FLOAT4, red);
    inst->GetCommonParam(rend::COMMON_USER_PARAM0_FLOAT4)->Apply(t->GetRegisters(tint));
    const u32 reg = t->GetRegisters(tint).psRegister;
    // The device keeps the registers as one flat array of floats, four to a register, so register
    // 2 would start at float 8.
    EXPECT_EQ(std::vector<float>(Device()->pixelRegisters.floats + reg * 4, Device()->pixelRegisters.floats + reg * 4 + 4),
              std::vector<float>(red, red + 4));
    inst->Release();

    // A shader constant that no declaration names is reported; the technique still works.
    auto bare = LoadText("params 1\nparam ViewProjMatrix\n"
                         "technique t { vertex_states { shader simple } pixel_states { shader simple } }\n");
    LogCapture log;
    // The result says whether every constant the shaders need found its declaration, not whether
    // the technique can be used. Here it is false although IsCompiled() is true, so callers must
    // not take false for a missing shader.
    EXPECT_FALSE(bare->CompileTechnique(0));
    EXPECT_TRUE(bare->GetTechnique(0)->IsCompiled());
    EXPECT_TRUE(log.Contains(LOG_WARNING,
                             "Pixel shader parameter 'UserParam0_Float4' not assigned to any of material constants in 'text'"));
    // This pattern is outside the manager's map, so destroying the manager does not free it. It
    // uses shaders from the manager's cache and has to go first.
    bare.reset();
    StopWith(textures);
}

// An array of samplers is one parameter with a first register and a count, and its elements go to
// consecutive stages. UserParam3_Float4 and UserSampler2 are declared in the shader but read by
// neither entry point, so leaving them out of the pattern must cause no warning.
TEST_F(MaterialSystemTest, SamplerArraysBindEveryElementAndUnreadGlobalsNeedNoDeclaration)
{
    // The shared part declares more than the pattern knows of; nothing reads it.
    AddFile("shaders/lights.fx", R"(
float4x4 ViewProjMatrix;
float4 UserParam3_Float4;
sampler2D UserSampler2 : register(s7);
sampler2D DiffuseSampler : register(s0);
sampler2D ProjLightsSamplers[3] : register(s1);
float4 vs_main(float4 p : POSITION) : POSITION { return mul(p, ViewProjMatrix); }
float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
    return tex2D(DiffuseSampler, uv) + tex2D(ProjLightsSamplers[0], uv) + tex2D(ProjLightsSamplers[1], uv) +
           tex2D(ProjLightsSamplers[2], uv);
}
)");
    AddFile("materials/lights.mmp", R"(
params 3
param ViewProjMatrix
param DiffuseSampler { sampler { texture base } }
param ProjLightsSamplers { samplers_array { size 3 sampler { texture a } sampler { texture b } sampler { texture c } } }
technique t { vertex_states { shader lights } pixel_states { shader lights } }
)");
    std::unique_ptr<FakeTextures> textures;
    ASSERT_NO_FATAL_FAILURE(Start(&textures));
    MaterialPattern* p = manager->FindPattern("lights");
    ASSERT_NE(p, manager->GetDefaultPattern());
    LogCapture log;
    EXPECT_TRUE(p->CompileTechnique(0));
    EXPECT_FALSE(log.ContainsAny("not assigned to any of material constants"));
    const int lights = p->FindParamIndex("ProjLightsSamplers");
    ASSERT_GE(lights, 0);
    // ProjLightsSamplers starts at s1 and has three elements, so it covers stages 1 to 3. The
    // vertex shader does not use it, which REGISTER_NONE marks; 0 could not serve, being a valid
    // register.
    const rend::ParamRegisters& regs = p->GetTechnique(0)->GetRegisters(lights);
    EXPECT_EQ(regs.psRegister, 1u);
    EXPECT_EQ(regs.psCount, 3u);
    EXPECT_EQ(regs.vsRegister, rend::REGISTER_NONE);
    // Whatever was bound up to now is dropped from the record, so that the list compared below
    // comes from this one Apply().
    textures->applied.clear();
    p->GetParam(lights)->Apply(regs);
    EXPECT_EQ(textures->applied, (std::vector<std::string>{"a@1", "b@2", "c@3"}));
    StopWith(textures);
}

TEST_F(MaterialSystemTest, StatisticsCountShadersMaterialsAndExtraReferences)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    MaterialPattern* p = manager->FindPattern("two");
    ASSERT_TRUE(p->CompileTechnique(0));
    Material* shared = p->CreateMaterial();
    Material* single = p->CreateMaterial();
    shared->AddRef();
    single->AddRef();
    MaterialInst* a = MaterialInst::Create(shared); // each instance holds its material
    MaterialInst* b = MaterialInst::Create(shared);
    a->AddRef();
    b->AddRef();
    rend::RenderStats stats;
    manager->AddStats(stats);
    EXPECT_EQ(stats.materials, 2u);
    // References beyond the first are extra. The shared material has three, one from the test and
    // one from each instance, which makes two extra; the single one has just the test's own and
    // adds none.
    EXPECT_EQ(stats.materialExtraReferences, 2u);
    // The technique's pair and the built-in default pair, which the cache keeps too.
    EXPECT_EQ(stats.cachedPixelShaders, 2u);
    EXPECT_EQ(stats.cachedVertexShaders, 2u);
    EXPECT_GE(stats.techniques, 3u);
    a->Release();
    b->Release();
    single->Release();
    shared->Release();
}

TEST_F(MaterialSystemTest, ParamsCountsDuplicatesAndLimits)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    {
        LogCapture log;
        auto p = LoadText("params 2\nparam FogTerm\nparam Transparency\nparam UserParam0_Float { default 1 }\n");
        // The third description is beyond the announced two: it is dropped with a warning that
        // gives its line, 4, and the load still succeeds.
        EXPECT_EQ(p->GetParamCount(), 2u);
        EXPECT_TRUE(log.Contains(LOG_WARNING, "text.mmp(4)Parser: Too many param descriptions"));
    }
    {
        LogCapture log;
        auto p = LoadText("params 3\nparam FogTerm\nparam Transparency\n");
        // With fewer descriptions than announced the real number counts, and again this is only a
        // warning.
        EXPECT_EQ(p->GetParamCount(), 2u);
        EXPECT_TRUE(log.Contains(LOG_WARNING, "Mentioned 'params' count = 3 not equal of total param descriptions = 2"));
    }
    {
        LogCapture log;
        auto p = LoadText("params 3\nparam DiffuseSampler { perMaterial }\nparam DiffuseSampler { perInstance }\n"
                          "param Transparency { perMaterial }\n");
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Parameter 'DiffuseSampler' in 'text' pattern describe more than once"));
        // The first description of DiffuseSampler is kept and the second dropped, so it remains
        // per material and nothing is per instance. Transparency moves up to index 1, as the
        // duplicate leaves no empty place.
        ASSERT_EQ(p->GetParamCount(), 2u);
        EXPECT_EQ(p->GetParam(1)->commonIndex, static_cast<i32>(rend::COMMON_TRANSPARENCY));
        EXPECT_EQ(p->GetPerMaterialCount(), 2u);
        EXPECT_EQ(p->GetPerInstanceCount(), 0u);
        EXPECT_EQ(p->GetCommonMapEntry(rend::COMMON_DIFFUSE_SAMPLER).perMaterial, 0u);
    }
    // Texts for which Load() must return false, each with a part of the message that gives the
    // reason. The level of the message is not checked.
    struct Refused {
        std::string text;
        const char* message;
    };
    std::string vertexTypes;
    // One line more than the 16 allowed. The pin's value stays within 0 to 15, so the last line
    // repeats the condition of the first and must still count against the limit.
    for (int i = 0; i < 17; ++i)
        vertexTypes += "vertex XT1 condition User0 " + std::to_string(i % 16) + "\n";
    std::string defines = "technique t { vertex_states {";
    // Fourteen names from D0 to D13 come to 32 characters, far below the limit on the text, so
    // that it is the number of defines that is refused.
    for (int i = 0; i < 14; ++i)
        defines += " define D" + std::to_string(i);
    defines += " } }";
    std::string longDefines = "technique t { pixel_states {";
    // The opposite case: twelve defines are few enough, but their names have 60 characters each.
    // Ten make 600, and the eleventh brings the names alone to 660, past the 640 bytes allowed.
    for (int i = 0; i < 12; ++i)
        longDefines += " define " + std::string(60, static_cast<char>('A' + i));
    longDefines += " } }";
    const Refused refused[] = {
        {"params 2\nparams 2\n", "text.mmp(2)Parser: Doubling of 'params'"},
        {"params 25\n", "text.mmp(1)Parser: Too many params 25"},
        {vertexTypes, "Parser: Too many conditional vertex types (at most 16)"},
        {defines, "Parser: Too many defines in technique 't'"},
        {longDefines, "Parser: Define text of technique 't' exceeds 640 bytes"},
        {"params 1\nparam Nope\n", "Can't find common name for constant parameter 'Nope'"},
        {"technique t { shader x }", "Unexpected 'shader' in global section"},
        {"technique t { define x }", "Unexpected 'define' in global section"},
        {"technique t pixel_states", "Expected '{' "},
        {"technique t { pixel_states x }", "Expected '{' "},
        {"technique t { state Sparkle 1 }", "Unknown render state 'Sparkle'"},
        {"technique t { condition { Shiny } }", "Unknown pin or CVar name 'Shiny'"},
        {"technique t { ", "Unexpected end of file"},
        {"params 1 param FogTerm { ", "Unexpected end of file"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        LogCapture log;
        LoadText(r.text, false);
        EXPECT_TRUE(log.ContainsAny(r.message));
        // If the expected message is absent, the lines that were logged instead are shown with the
        // failure.
        if (!log.ContainsAny(r.message))
            for (const auto& line : log.Lines())
                ADD_FAILURE() << line.text;
    }
    // Reported and skipped: unknown words, passes and vertex types.
    LogCapture log;
    auto p = LoadText("vertex NOPE\nshiny 3\ntechnique t { pass sideways bogus pixel_states { shader 2.0 x } }\n"
                      "maxInstances 12\n");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Unknown vertex type 'NOPE'"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Undeclared identifier 'shiny' in text(2)"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Unknown render pass 'sideways'"));
    // The unknown pass leaves the technique in the default pass. The maxInstances line stands last
    // in the text, so reading it shows that parsing went on after all the skipped words.
    EXPECT_EQ(p->GetTechnique(0)->GetPass(), static_cast<u32>(rend::TECHNIQUE_PASS_OPACITY));
    EXPECT_EQ(p->GetMaxInstances(), 12);
    // The only vertex line was skipped, so the default vertex type is the one a pattern has
    // without any.
    EXPECT_EQ(p->GetDefaultVertexType(), 1u);
}

// The limit is tested from both sides: 417 techniques load, and one more makes the whole load fail
// instead of being dropped with a warning.
TEST_F(MaterialSystemTest, AtMost417Techniques)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::string text;
    for (int i = 0; i < 417; ++i)
        text += "technique t" + std::to_string(i) + " { }\n";
    EXPECT_EQ(LoadText(text)->GetTechniqueCount(), 417u);
    LogCapture log;
    LoadText(text + "technique last { }\n", false);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Material pattern 'text' contain too many technique"));
}

// An instance has a record for each per-instance parameter, and the record shows the material's
// value until the instance sets one. From then on the two are independent.
TEST_F(MaterialSystemTest, InstancesShowTheirMaterialUntilTheySetTheirOwn)
{
    std::unique_ptr<FakeTextures> textures;
    ASSERT_NO_FATAL_FAILURE(Start(&textures));
    MaterialPattern* p = manager->FindPattern("two");
    Material* m = p->CreateMaterial();
    m->AddRef();
    const char* defaults = "{ param DiffuseSampler { sampler { texture rock id 7 } } "
                           "param ViewProjMatrix { default 1 } pins { Textured ShadowCast } }";
    Lexan lexer;
    ASSERT_TRUE(lexer.OpenBuffer(defaults, static_cast<u32>(std::strlen(defaults)), "skin", 0));
    LogCapture log;
    // ViewProjMatrix is declared neither per instance nor per material, so a material has no place
    // for it. The entry is reported and skipped, and the defaults around it still take effect, as
    // the texture and the pins show.
    EXPECT_TRUE(Material::LoadDefaults(lexer, m));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "parameter 'ViewProjMatrix' missing or not perInstance/perMaterial in 'two'"));
    EXPECT_EQ(Pins::Get(m->GetPins(), rend::PIN_TEXTURED), 1u);

    MaterialInst* inst = MaterialInst::Create(m);
    inst->AddRef();
    EXPECT_EQ(inst->GetPins(), m->GetPins());
    EXPECT_EQ(inst->GetSelectedCount(), 2u); // main and caster
    rend::MaterialParam* sampler = inst->GetCommonParam(rend::COMMON_DIFFUSE_SAMPLER);
    ASSERT_NE(sampler, nullptr);
    ASSERT_NE(sampler->GetTexture(), nullptr);
    EXPECT_EQ(Fake(sampler->GetTexture())->name, "rock");
    EXPECT_GE(Fake(sampler->GetTexture())->loads, 1); // loaded when the instance was made
    // This lives on the stack, so the instance has to let go of it before the test ends. The count
    // of references is checked for that after the instance's release.
    FakeTexture own;
    own.name = "sand";
    inst->SetTexture(rend::COMMON_DIFFUSE_SAMPLER, AsTexture(&own));
    EXPECT_EQ(sampler->GetTexture(), AsTexture(&own));
    EXPECT_EQ(Fake(m->FindCommonParam(rend::COMMON_DIFFUSE_SAMPLER)->GetTexture())->name, "rock");
    // A parameter the pattern does not declare per instance has no record.
    EXPECT_EQ(inst->GetCommonParam(rend::COMMON_VIEW_PROJ_MATRIX), nullptr);
    // There is no record to write to, so the call must simply do nothing. Getting past it is the
    // check.
    inst->SetFloat(rend::COMMON_VIEW_PROJ_MATRIX, 1.0f);

    // The sort key of the compiled main technique: diffuse on stage 0 with map id 7.
    const rend::MaterialSortKey key = m->GetSortKey(0);
    // The second word holds the map id in the ten bits from bit 10 and the material id from bit 20
    // up. Id 7 is that of "rock": the key is the material's and does not see the instance's
    // "sand".
    EXPECT_EQ(key.a & 0xF, 1u);
    EXPECT_EQ((key.b >> 10) & 0x3FF, 7u);
    EXPECT_EQ(key.b >> 20, m->GetMaterialId());

    // A pin set on the instance reselects at the next draw.
    inst->SetPin(rend::PIN_SHADOW_CAST, 0);
    inst->SelectTechniques();
    EXPECT_EQ(inst->GetSelectedCount(), 1u);

    inst->Release();
    m->Release();
    EXPECT_EQ(own.refs, 0);
    StopWith(textures);
}

// Instances keep their selection until SelectTechniques() is called. With r_viewMode 0 the list is
// normal and both, indices 0 and 2; with 1 it is debug and both, so the first entry tells the
// modes apart.
TEST_F(MaterialSystemTest, ViewModeAndReloadsReselectEveryInstance)
{
    AddFile("materials/view.mmp", "technique normal { condition { ViewMode 0 } }\n"
                                  "technique debug { condition { ViewMode 1 } }\n"
                                  "technique both { }\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    MaterialPattern* p = manager->FindPattern("view");
    Material* m = p->CreateMaterial();
    MaterialInst* a = MaterialInst::Create(m);
    MaterialInst* b = MaterialInst::Create(m);
    a->AddRef();
    b->AddRef();
    ASSERT_EQ(a->GetSelectedCount(), 2u);
    EXPECT_EQ(a->GetSelected(0), 0u);
    // The condition in the pattern says ViewMode, while the console variable behind it is called
    // r_viewMode.
    CVar* viewMode = CVar::Find("r_viewMode");
    ASSERT_NE(viewMode, nullptr);
    viewMode->SetInt(1);
    a->SelectTechniques();
    b->SelectTechniques();
    EXPECT_EQ(a->GetSelected(0), 1u);
    EXPECT_EQ(b->GetSelected(0), 1u);
    viewMode->SetInt(0);

    // An unforced reload only makes the instances reselect.
    const i32 generation = manager->GetSelectionGeneration();
    manager->RequestReload(false);
    manager->Update();
    EXPECT_EQ(manager->GetSelectionGeneration(), generation + 1);
    a->SelectTechniques();
    EXPECT_EQ(a->GetSelected(0), 0u);

    // A released slot is the next one given out.
    b->Release();
    MaterialInst* c = MaterialInst::Create(m);
    // The pointer b is only compared here. Its instance ended with the release, and the object at
    // that address is now c, with a reference count of its own.
    EXPECT_EQ(c, b);
    c->AddRef();
    c->Release();
    a->Release();
}

// A reload builds the new contents apart and puts them in place only if all of it succeeds. On any
// failure the pattern keeps its techniques, down to the same objects.
TEST_F(MaterialSystemTest, ReloadsSwapOnlyWholePatterns)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    MaterialPattern* p = manager->FindPattern("two");
    ASSERT_TRUE(p->CompileTechnique(0));
    Material* m = p->CreateMaterial();
    m->AddRef();
    // Kept to be compared after the failed reloads. A successful reload replaces the techniques,
    // so this pointer must not be used after the forced one below.
    const rend::Technique* before = p->GetTechnique(0);

    struct Case {
        const char* text;
        const char* message;
    };
    // The failures come at different depths: a changed parameter count, a syntax error after a
    // good technique, and a text that parses but whose shader cannot be found. The last matters
    // because main was compiled before, and a reload may not take working shaders away.
    const Case failing[] = {
        {"params 4\ntechnique a { }\n", "You cannot change number of parameters while reloading pattern two"},
        {"params 3\ntechnique a { }\ntechnique b { shader x }\n", "Unexpected 'shader' in global section"},
        {"params 3\ntechnique main { vertex_states { shader 2.0 missing } pixel_states { shader 2.0 simple } }\n",
         "lost its shaders"},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        Lexan lexer;
        ASSERT_TRUE(lexer.OpenBuffer(c.text, static_cast<u32>(std::strlen(c.text)), "two.mmp", LexanFlags::PathNames));
        EXPECT_FALSE(p->Reload(lexer));
        EXPECT_TRUE(log.ContainsAny(c.message));
        EXPECT_EQ(p->GetTechniqueCount(), 3u);
        EXPECT_EQ(p->GetTechnique(0), before);
        EXPECT_TRUE(before->IsCompiled());
    }

    // A forced reload reads the file again: one technique more, compiled as before.
    const std::string file = m_data.File("data/materials/two.mmp");
    WriteFile(file, std::string(TWO_TECHNIQUES) + "technique extra { pass ui }\nmaxInstances 5\n");
    // The request alone changes nothing that is checked here; the file has been read once Update()
    // has run.
    manager->RequestReload(true);
    manager->Update();
    EXPECT_EQ(p->GetTechniqueCount(), 4u);
    EXPECT_TRUE(p->GetTechnique(0)->IsCompiled());
    // Only techniques that were compiled before the reload are compiled again. Caster was never
    // selected or compiled, so it stays uncompiled.
    EXPECT_FALSE(p->GetTechnique(1)->IsCompiled());
    EXPECT_EQ(p->GetMaxInstances(), 5);
    // A material has one sort key for each technique, so existing materials must grow along with
    // their pattern.
    EXPECT_EQ(m->GetSortKeyCount(), 4u);
    EXPECT_EQ(p->GetParamCount(), 3u);
    m->Release();
}

TEST_F(MaterialSystemTest, TheReloadCommandSaysWhenNoPatternFileChanged)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    rend::RenderCommands::Register();
    MaterialPattern* p = manager->FindPattern("two");
    LogCapture log;
    ConCmdSystem::ExecuteLine("r_reloadMaterials 1");
    manager->Update();
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Reloading every material pattern")) << "a forced reload reads every file";
    EXPECT_FALSE(log.ContainsAny("Nothing to reload"));
    log.Clear();
    // There is no Update() after this one: the command itself gives the answer.
    ConCmdSystem::ExecuteLine("r_reloadMaterials");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Nothing to reload"));
    EXPECT_EQ(p->GetTechniqueCount(), 3u);

    // A changed file is reported; only a forced reload reads it.
    WriteFile(m_data.File("data/materials/two.mmp"), std::string(TWO_TECHNIQUES) + "technique extra { pass ui }\n");
    // The comparison is between the file on disk and what the pattern was last read from, so the
    // file counts as changed until a reload has taken it in.
    EXPECT_EQ(manager->CountChangedPatternFiles(), 1u);
    log.Clear();
    ConCmdSystem::ExecuteLine("r_reloadMaterials");
    manager->Update();
    EXPECT_TRUE(log.Contains(LOG_CONSOLE,
                             "Nothing reloaded: 1 pattern file(s) changed on disk, r_reloadMaterials 1 reads them"));
    EXPECT_EQ(p->GetTechniqueCount(), 3u);
    log.Clear();
    ConCmdSystem::ExecuteLine("r_reloadMaterials 1");
    manager->Update();
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Reloading every material pattern (1 changed on disk)"));
    EXPECT_EQ(p->GetTechniqueCount(), 4u);
    log.Clear();
    ConCmdSystem::ExecuteLine("r_reloadMaterials");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Nothing to reload"));

    // A file that no longer parses stays changed against the pattern in use.
    WriteFile(m_data.File("data/materials/two.mmp"), "params 9\n");
    manager->RequestReload(true);
    manager->Update();
    EXPECT_EQ(p->GetTechniqueCount(), 4u);
    EXPECT_EQ(manager->CountChangedPatternFiles(), 1u);
}

// Start() is not used, because the file has to vanish after the data system has listed it and
// before the manager opens it. Of the three pattern files only "two" loads, which is the count of
// 1 expected below.
TEST_F(MaterialSystemTest, ABrokenOrUnreadableFileIsSkippedAndTheRestLoads)
{
    AddFile("materials/broken.mmp", "params 1\nparam Nope\n");
    AddFile("materials/gone.mmp", "technique t { }\n");
    AddFile("materials/tables.mmt", "table pulse { 4 { 0 1 2 3 } }\ntable single { 1 { 5 } }\n");
    ASSERT_NO_FATAL_FAILURE(StartData());
    std::filesystem::remove(m_data.File("data/materials/gone.mmp"));
    LogCapture log;
    manager = MaterialManager::Create();
    EXPECT_EQ(manager->LoadPatterns(), 1u);
    EXPECT_TRUE(log.ContainsAny("Can't open pattern file"));
    EXPECT_TRUE(manager->IsLoaded());
    EXPECT_NE(manager->FindValueTable("pulse"), nullptr);
    EXPECT_EQ(manager->FindValueTable("single"), nullptr); // one value without clamp
    // A second call returns the count without reloading.
    EXPECT_EQ(manager->LoadPatterns(), 1u);

    log.Clear();
    MaterialPattern* d = manager->FindPattern("nothing");
    // Both lookups must give the same object, so an unknown name does not create a new pattern
    // each time.
    EXPECT_EQ(manager->FindPattern("nothing"), d);
    EXPECT_EQ(d->GetName(), rend::DEFAULT_PATTERN_NAME);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't find material pattern 'nothing'"));
    EXPECT_FALSE(log.ContainsAny("Validation of technique"));
    ASSERT_TRUE(d->GetTechnique(0)->IsCompiled());
    EXPECT_EQ(d->GetTechnique(0)->GetVertexShader(), manager->GetDefaultShader(true));
    EXPECT_EQ(d->GetTechnique(0)->GetStateValue(rend::SK_COLOR_WRITE), 7u);
    EXPECT_EQ(d->GetPerInstanceCount(), 1u);
}

// Destroying and creating the manager stands for leaving and starting the program, while the
// device and the data folder stay up. The compile count tells whether shaders came from the file
// or from the compiler.
TEST_F(MaterialSystemTest, TheShaderCacheIsWrittenAtExitAndReadByTheNextRun)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string path = MaterialManager::GetLocalCachePath();
    ASSERT_TRUE(manager->FindPattern("two")->CompileTechnique(0));
    EXPECT_GT(manager->GetShaderCache().GetCompileCount(), 0u);
    MaterialManager::Destroy();
    // An assertion, since asking for the write time of a missing file would throw.
    ASSERT_TRUE(std::filesystem::exists(path));
    const auto written = std::filesystem::last_write_time(path);

    // The next run compiles nothing and does not rewrite the file.
    manager = MaterialManager::Create();
    manager->LoadPatterns();
    ASSERT_TRUE(manager->FindPattern("two")->CompileTechnique(0));
    EXPECT_EQ(manager->GetShaderCache().GetCompileCount(), 0u);
    MaterialManager::Destroy();
    EXPECT_EQ(std::filesystem::last_write_time(path), written);

    // A damaged file is discarded: the shaders compile again and a good file replaces it.
    std::string bytes = ReadFile(path);
    bytes.resize(bytes.size() / 2);
    WriteFile(path, bytes);
    // Opened before the manager is created, so that the complaint is caught at whatever point of
    // the start the cache file is read.
    LogCapture log;
    manager = MaterialManager::Create();
    manager->LoadPatterns();
    EXPECT_TRUE(log.ContainsAny("damaged"));
    ASSERT_TRUE(manager->FindPattern("two")->CompileTechnique(0));
    EXPECT_GT(manager->GetShaderCache().GetCompileCount(), 0u);
    MaterialManager::Destroy();
    // A cache of its own reads the rebuilt file, independent of the manager that wrote it.
    rend::ShaderCache check;
    const std::string rebuilt = ReadFile(path);
    EXPECT_TRUE(check.Load(reinterpret_cast<const u8*>(rebuilt.data()), rebuilt.size(), "rebuilt"));
    manager = nullptr;
}

// Ids are handed out anew without gaps, following the patterns' names, and everything that packs
// an id into a sort key has to be rebuilt with them. The test makes gaps first, so that an old id
// left in a key would show.
TEST_F(MaterialSystemTest, RenumberingGivesIdsInPatternOrder)
{
    AddFile("materials/alpha.mmp", "technique a { }\ntechnique b { }\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    // Called for its effect: the default pattern has to exist to take its id between those of
    // "alpha" and "two".
    manager->GetDefaultPattern(); // "defaultmaterial", one technique
    MaterialPattern* two = manager->FindPattern("two");
    Material* m = two->CreateMaterial();
    m->AddRef();
    // Texture maps made and dropped in between leave gaps in their ids.
    rend::Texture* maps[3] = {};
    for (int i = 0; i < 3; ++i) {
        maps[i] = rend::TextureManager::CreateDynamicTexture(("map" + std::to_string(i)).c_str(), 4, 4,
                                                             rend::DYNTEX_ARGB, false);
        ASSERT_NE(maps[i], nullptr);
        maps[i]->AddRef();
    }
    // The last reference goes and with it the map, so the ids of the later maps must move down.
    maps[0]->Release();
    m->FindCommonParam(rend::COMMON_DIFFUSE_SAMPLER)->SetTexture(maps[2]);
    const u32 before = maps[2]->GetTexMap()->GetResourceId();
    const float tint[4] = {1, 1, 1, 1};
    MaterialInst* inst = MaterialInst::Create(m); // the instance's own sampler: not in the key
    inst->AddRef();
    inst->SetFloat4(rend::COMMON_USER_PARAM0_FLOAT4, tint);
    // The key's texture part depends on the stage the sampler is bound to, which is known once the
    // technique is compiled.
    ASSERT_TRUE(two->CompileTechnique(0));

    manager->RenumberResourceIds();
    // "alpha", "defaultmaterial", "two": ids 0, 1; 2; 3, 4, 5.
    EXPECT_EQ(manager->FindPattern("alpha")->GetTechnique(1)->GetTechniqueId(), 1u);
    EXPECT_EQ(two->GetTechnique(2)->GetTechniqueId(), 5u);
    // The technique's id is the upper half of the sort word; the first technique of "two" follows
    // the three ids used before it.
    EXPECT_EQ(two->GetTechnique(0)->GetSortWord() >> 16, 3u);
    EXPECT_EQ(m->GetMaterialId(), 0u);
    // The counter holds the next free id, which equals the number of techniques just numbered.
    EXPECT_EQ(rend::GetResourceIdCounter(rend::RESOURCE_ID_TECHNIQUE), 6u);
    // Every live texture map in registry order, from 0.
    const u32 mapCount = rend::TextureManager::GetTexMapCount();
    ASSERT_GE(mapCount, 2u);
    for (u32 i = 0; i < mapCount; ++i)
        EXPECT_EQ(rend::TextureManager::GetTexMap(i)->GetResourceId(), i);
    EXPECT_EQ(rend::GetResourceIdCounter(rend::RESOURCE_ID_TEXTURE_MAP), mapCount);
    // The material key is rebuilt with the new id of the map it shows on stage 0.
    const u32 after = maps[2]->GetTexMap()->GetResourceId();
    EXPECT_NE(after, before);
    EXPECT_EQ((m->GetSortKey(0).b >> 10) & 0x3FF, after);
    EXPECT_EQ(m->GetSortKey(0).b >> 20, 0u);
    inst->Release();
    maps[1]->Release();
    maps[2]->Release();
    m->Release();
}

// Two maps too many are made, then the ids are given out twice. Maps within the limit and all
// techniques must still get proper ids.
TEST_F(MaterialSystemTest, RenumberingPastTheLimitIsReportedOnceAndKeepsTheRest)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<rend::Texture*> maps;
    const u32 limit = rend::GetResourceIdLimit(rend::RESOURCE_ID_TEXTURE_MAP);
    // The capture starts before the maps are made, so an error reported while creating them counts
    // towards the single one allowed.
    LogCapture log;
    while (rend::TextureManager::GetTexMapCount() < limit + 2) {
        rend::Texture* t = rend::TextureManager::CreateDynamicTexture(
            ("m" + std::to_string(maps.size())).c_str(), 1, 1, rend::DYNTEX_ARGB, false);
        ASSERT_NE(t, nullptr);
        t->AddRef();
        maps.push_back(t);
    }
    // Renumbering again (a level load) while the maps still do not fit reports nothing new:
    // a mod's data error is one ERROR, never a FATAL.
    manager->RenumberResourceIds();
    manager->RenumberResourceIds();
    const auto reported = std::count_if(log.Lines().begin(), log.Lines().end(), [](const LogCapture::Line& l) {
        return l.level == LOG_ERROR && l.text.find("Scene contain too many render resources") != std::string::npos;
    });
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(std::count_if(log.Lines().begin(), log.Lines().end(),
                            [](const LogCapture::Line& l) { return l.level == LOG_FATAL; }),
              0);
    // Ids follow the registry order, so the last map that fits has the highest id allowed.
    EXPECT_EQ(rend::TextureManager::GetTexMap(limit - 1)->GetResourceId(), limit - 1);
    // Techniques still renumber after the maps ran out.
    EXPECT_EQ(manager->FindPattern("two")->GetTechnique(2)->GetTechniqueId(),
              rend::GetResourceIdCounter(rend::RESOURCE_ID_TECHNIQUE) - 1);
    for (rend::Texture* t : maps)
        t->Release();
}

} // namespace

} // namespace zel::test
