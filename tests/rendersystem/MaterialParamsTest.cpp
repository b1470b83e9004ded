// Material parameters: the common names, declarations and defaults, table bindings,
// copies that show their source's value without sharing its storage, samplers, the
// upload to the registers and the render-state grammar.
#include <cstring>
#include <memory>

#include "MaterialTestTextures.h"
#include "MaterialTestUtil.h"
#include "kernel/Lexan.h"
#include "kernel/Timer.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/ValueTable.h"

namespace zel::test {

namespace {

using rend::MaterialParam;
using rend::ShaderConstant;

// Common names resolve to fixed indices by exact match, so the numbers here pin the order of the
// table. Inserting or moving an entry shifts later indices and fails these lines.
TEST(MaterialParamsTest, CommonNamesAreExactAndCaseSensitive)
{
    EXPECT_EQ(ShaderConstant::FindCommonName("ViewMatrixInv"), 0u);
    EXPECT_EQ(ShaderConstant::FindCommonName("FogTerm"), 6u);
    EXPECT_EQ(ShaderConstant::FindCommonName("ShadowMapSampler2"), 13u);
    EXPECT_EQ(ShaderConstant::FindCommonName("ProjLightsSamplers"), 43u);
    EXPECT_EQ(ShaderConstant::FindCommonName("UserSampler2"), 45u);
    // Near misses must give COMMON_PARAM_NONE: wrong case, a trailing space, a bare prefix, an
    // empty name and a number past the ones declared.
    for (const char* bad : {"fogterm", "FogTerm ", "Fog", "", "ShadowMapSampler3"})
        EXPECT_EQ(ShaderConstant::FindCommonName(bad), rend::COMMON_PARAM_NONE) << bad;
    u32 frames = 0;
    // Looking up an entry's own name must lead back to its index. Two entries sharing a name would
    // fail here, because the lookup can return just one index for both.
    for (u32 i = 0; i < rend::COMMON_PARAM_COUNT; ++i) {
        const rend::CommonParamInfo& info = ShaderConstant::GetCommon(i);
        EXPECT_EQ(ShaderConstant::FindCommonName(info.name), i);
        frames += info.frame ? 1 : 0;
    }
    EXPECT_EQ(frames, 14u);
}

// Parses a declaration from the text after "param".
struct Parsed {
    // Held by pointer so that a Parsed can be returned and moved while the param itself stays at
    // one address and is not copied.
    std::unique_ptr<MaterialParam> param = std::make_unique<MaterialParam>();
    bool ok = false;
};

// Runs ParseDeclaration over the text and hands back the param with the parse result, even when
// parsing fails, so callers can inspect what a refused declaration left behind. The buffer name
// "test.mmp" turns up in error messages that the tests compare. EXPECT_TRUE is used because the
// ASSERT macros return without a value and do not compile in a function that returns one.
Parsed Declare(const std::string& text)
{
    Parsed p;
    Lexan lexer;
    EXPECT_TRUE(lexer.OpenBuffer(text.c_str(), static_cast<u32>(text.size()), "test.mmp", 0));
    p.ok = p.param->ParseDeclaration(lexer);
    return p;
}

// The finder lambda captures nothing, so it reaches the running fixture's table through this
// pointer.
rend::ValueTable* s_pulse = nullptr;

// Installs a finder that knows a single table, "pulse", for the length of one test. Declarations
// naming another table get null from it, which the refusal cases rely on.
class DeclarationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* text = "table pulse { 4 { 0 1 2 3 } }";
        Lexan lexer;
        ASSERT_TRUE(lexer.OpenBuffer(text, static_cast<u32>(std::strlen(text)), "tables.mmt", 0));
        LexToken token;
        // Consumes the leading word "table", so Parse starts at the table's name.
        lexer.ReadToken(token);
        ASSERT_TRUE(m_table.Parse(lexer));
        s_pulse = &m_table;
        rend::SetValueTableFinder([](const char* name) -> const rend::ValueTable* {
            return std::strcmp(name, "pulse") == 0 ? s_pulse : nullptr;
        });
    }
    // The finder is global while m_table dies with the fixture. Removing the finder keeps later
    // tests from being handed a pointer to a destroyed table.
    void TearDown() override
    {
        rend::SetValueTableFinder(nullptr);
        s_pulse = nullptr;
    }
    // Bound params are expected to point at this very object, so tests compare GetTable() with its
    // address.
    rend::ValueTable m_table;
};

// Checks the type, storage and value a successful declaration ends up with. The expected type also
// selects the getter that reads the value back.
TEST_F(DeclarationTest, TypesStoragesAndDefaults)
{
    struct Case {
        const char* text;
        i32 type;
        i32 storage;
        // Scalar types use just the first element. Arrays list four floats a row, so a float4x2
        // needs eight entries.
        std::vector<float> value; // float4 or rows
    };
    // Some of these show how forgiving the parser is. FogTerm stays STORAGE_GLOBAL even when its
    // block says perInstance, an unreadable default such as "oops" gives 0 without failing the
    // parse, a bool default of 3 becomes 1, and the unknown word "whatever" does not stop the
    // default after it from being read. LightsPos without a block already has four zero rows.
    const Case cases[] = {
        {"FogTerm", rend::PARAM_FLOAT4, rend::STORAGE_GLOBAL, {0, 0, 0, 0}},
        {"FogTerm { perInstance }", rend::PARAM_FLOAT4, rend::STORAGE_GLOBAL, {0, 0, 0, 0}},
        {"UserParam0_Float4 { perMaterial default (1 2 -3 4) }", rend::PARAM_FLOAT4, rend::STORAGE_PER_MATERIAL,
         {1, 2, -3, 4}},
        {"Transparency { perInstance default 0.5 }", rend::PARAM_FLOAT, rend::STORAGE_PER_INSTANCE, {0.5f}},
        {"Transparency { default oops }", rend::PARAM_FLOAT, rend::STORAGE_CONSTANT, {0}},
        {"UserParam0_Float { bool default 3 }", rend::PARAM_BOOL, rend::STORAGE_CONSTANT, {1}},
        {"UserParam0_Float { int default -7 }", rend::PARAM_INT, rend::STORAGE_CONSTANT, {-7}},
        {"UserParam0_Float { whatever default 2 }", rend::PARAM_FLOAT, rend::STORAGE_CONSTANT, {2}},
        // A float4 array default with fewer rows than declared fills the rest with zero rows.
        {"BonesTransform { float4x4 perInstance default ((1 0 0 0) (0 1 0 0) (0 0 1 0)) }",
         rend::PARAM_FLOAT4_ARRAY, rend::STORAGE_PER_INSTANCE, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"InstanceData { float4x2 default ((5 6 7 8)) }", rend::PARAM_FLOAT4_ARRAY, rend::STORAGE_CONSTANT,
         {5, 6, 7, 8, 0, 0, 0, 0}},
        {"LightsPos", rend::PARAM_FLOAT4_ARRAY, rend::STORAGE_CONSTANT, std::vector<float>(16, 0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = Declare(c.text);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.param->type, c.type);
        EXPECT_EQ(p.param->storage, c.storage);
        switch (c.type) {
        case rend::PARAM_FLOAT4:
            EXPECT_EQ(std::vector<float>(p.param->GetFloat4(), p.param->GetFloat4() + 4), c.value);
            break;
        case rend::PARAM_FLOAT:
            EXPECT_EQ(p.param->GetFloat(), c.value[0]);
            break;
        case rend::PARAM_BOOL:
        case rend::PARAM_INT:
            EXPECT_EQ(p.param->GetInt(), static_cast<int>(c.value[0]));
            break;
        default: {
            u32 rows = 0;
            const float* data = p.param->GetRows(rows);
            // An ASSERT, because the next line reads rows * 4 floats from data and compares them
            // with the expected list. Four rows, for example, must match sixteen values.
            ASSERT_EQ(rows * 4, c.value.size());
            EXPECT_EQ(std::vector<float>(data, data + rows * 4), c.value);
        }
        }
    }
}

// Each text must fail to parse and log a message containing the given fragment.
TEST_F(DeclarationTest, RefusedDeclarations)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // The row count must lie between 1 and 256: 0 and 257 are refused, as is a number too large
    // for 32 bits, and "4a" is not read as 4. An array default needs an outer pair of brackets
    // around its rows, so a lone (1 1 1 1) is refused. "diffuseSampler" differs from the accepted
    // "DiffuseSampler" in the case of one letter.
    const Case cases[] = {
        {"Bogus", "Can't find common name for constant parameter 'Bogus' in 'test.mmp'"},
        {"diffuseSampler", "Can't find common name"},
        {"InstanceData { float4x0 }", "Bad row count"},
        {"InstanceData { float4x257 }", "Bad row count"},
        {"InstanceData { float4x99999999999 }", "Bad row count"},
        {"InstanceData { float4x4a }", "Bad row count"},
        {"InstanceData { float4x1 default ((1 1 1 1) (2 2 2 2)) }", "More than 1 rows"},
        {"InstanceData { default (1 1 1 1) }", "Expected '('"},
        {"UserParam0_Float { perMaterial ", "Unexpected end of file"},
        {"UserParam0_Float { default table missing [ time * 2 ] }", "Can't find value table missing from UserParam0_Float"},
        {"UserParam0_Float { default table pulse time }", "Expect '[' in default table param UserParam0_Float"},
        {"UserParam0_Float { default table pulse [ time / 2 ] }", "Expect '+' or '*'"},
        {"ProjLightsSamplers { samplers_array { size 17 } }", "Samplers array size 17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh capture for each case, so a message logged by an earlier one cannot satisfy this
        // check.
        LogCapture log;
        Parsed p = Declare(c.text);
        EXPECT_FALSE(p.ok);
        EXPECT_TRUE(log.ContainsAny(c.message));
    }
    // A table binding that fails leaves a plain float.
    Parsed p = Declare("UserParam0_Float { default table missing [ time ] }");
    // The declaration as a whole failed, but the param is still returned and must not be left
    // marked as a table binding.
    EXPECT_EQ(p.param->type, rend::PARAM_FLOAT);
    // Only 256 rows fit in a stage's registers, and exactly that many are accepted.
    Parsed full = Declare("InstanceData { float4x256 }");
    ASSERT_TRUE(full.ok);
    u32 rows = 0;
    full.param->GetRows(rows);
    EXPECT_EQ(rows, 256u);
    // Unknown words inside the block are reported and skipped.
    LogCapture log;
    EXPECT_TRUE(Declare("UserParam0_Float { shiny default 1 }").ok);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Undeclared identifier 'shiny'"));
}

// A binding reads the table at elapsed time * scale + offset. The cases check how the bracket
// expression is split into those two numbers.
TEST_F(DeclarationTest, TableBindingsEvaluateTheTableOverTime)
{
    struct Case {
        const char* text;
        float scale;
        float offset;
    };
    // Subtraction is stored as a negative offset, so "time - 2" gives scale 1 and offset -2. A
    // missing factor after '*' counts as 0, and empty brackets keep scale 1 and offset 0.
    const Case cases[] = {
        {"UserParam0_Float { default table pulse [ time * 0.5 + 0.25 ] }", 0.5f, 0.25f},
        {"UserParam0_Float { default table pulse [ time - 2 ] }", 1.0f, -2.0f},
        {"UserParam0_Float { default table pulse [ time * ] }", 0.0f, 0.0f},
        {"UserParam0_Float { default table pulse [ ] }", 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = Declare(c.text);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.param->type, rend::PARAM_TABLE_FLOAT);
        EXPECT_EQ(p.param->GetTable(), &m_table);
        EXPECT_FLOAT_EQ(p.param->GetTableScale(), c.scale);
        EXPECT_FLOAT_EQ(p.param->GetTableOffset(), c.offset);
    }
    Parsed p = Declare("UserParam0_Float { default table pulse [ time * 0.5 + 0.25 ] }");
    // Times are taken relative to the start the param recorded, so the result does not depend on
    // when the test runs.
    const float start = p.param->GetTableStart();
    // (now - start) * 0.5 + 0.25 = 0.5 at one half second: value 1.5 of 0 1 2 3.
    EXPECT_FLOAT_EQ(p.param->GetTableValue(start + 0.5f), 1.5f);
    // A default value makes it a plain float again.
    Parsed back = Declare("UserParam0_Float { default table pulse [ time ] default 4 }");
    EXPECT_EQ(back.param->type, rend::PARAM_FLOAT);
    // The later default must also drop the table pointer, not just change the type.
    EXPECT_EQ(back.param->GetTable(), nullptr);
    EXPECT_EQ(back.param->GetFloat(), 4.0f);
}

// Builds the chain pattern, material, instance. A copy reads through to its source until it is
// given a value of its own, and from then on neither affects the other.
TEST_F(DeclarationTest, CopiesShowTheirSourceWithoutSharingItsStorage)
{
    Parsed pattern = Declare("BonesTransform { float4x2 perInstance default ((1 1 1 1) (2 2 2 2)) }");
    ASSERT_TRUE(pattern.ok);
    auto material = std::make_unique<MaterialParam>();
    material->Copy(*pattern.param);
    auto instance = std::make_unique<MaterialParam>();
    instance->Copy(*material);
    EXPECT_FALSE(instance->HasOwnValue());
    u32 rows = 0;
    // Index 4 is the first float of the second row, which the instance can only get through the
    // material, since neither copy has a value of its own yet.
    EXPECT_EQ(instance->GetRows(rows)[4], 2.0f);

    // The pattern's storage grows (freed and taken again): the copies read the new rows.
    std::vector<float> bigger(8 * 4, 9.0f);
    pattern.param->SetFloat4Array(8, bigger.data());
    // The pointer is fetched again because growing the pattern replaced its storage. Eight rows
    // make 32 floats, so index 31 is the last one.
    const float* seen = instance->GetRows(rows);
    EXPECT_EQ(rows, 8u);
    EXPECT_EQ(seen[31], 9.0f);

    // The material's own value: the instance follows it, the pattern keeps its own.
    const float own[8] = {3, 3, 3, 3, 4, 4, 4, 4};
    // Setting a value in the middle of the chain cuts the material off from the pattern but leaves
    // the instance attached to the material.
    material->SetFloat4Array(2, own);
    EXPECT_EQ(instance->GetRows(rows)[0], 3.0f);
    EXPECT_EQ(pattern.param->GetRows(rows)[0], 9.0f);

    // The instance's own value; then the material dies first, and the instance is freed
    // alone: no storage is shared, so nothing is freed twice or read after freeing.
    const float mine[4] = {7, 7, 7, 7};
    // This has to come before material.reset(). Until the instance has its own rows, its reads
    // follow the material.
    instance->SetFloat4Array(1, mine);
    material.reset();
    EXPECT_EQ(instance->GetRows(rows)[0], 7.0f);
    // The row count belongs to the value too: the instance reports its own single row, not the
    // material's two or the pattern's eight.
    EXPECT_EQ(rows, 1u);
    instance.reset();
    EXPECT_EQ(pattern.param->GetRows(rows)[0], 9.0f);

    // Plain values follow the same rule; a table copy restarts its clock.
    Parsed f = Declare("UserParam0_Float4 { perInstance default (1 2 3 4) }");
    MaterialParam copy;
    copy.Copy(*f.param);
    EXPECT_EQ(copy.GetFloat4()[3], 4.0f);
    const float v[4] = {5, 6, 7, 8};
    copy.SetFloat4(v);
    EXPECT_EQ(copy.GetFloat4()[3], 8.0f);
    EXPECT_EQ(f.param->GetFloat4()[3], 4.0f);
    Parsed t = Declare("UserParam0_Float { perInstance default table pulse [ time * 2 ] }");
    MaterialParam tableCopy;
    tableCopy.Copy(*t.param);
    // The copy refers to the same table object and takes over the scale, so table data is shared
    // by pointer while row storage is not.
    EXPECT_EQ(tableCopy.GetTable(), &m_table);
    EXPECT_EQ(tableCopy.GetTableScale(), 2.0f);
}

// Follows reference counts through parsing, copying, replacing and clearing. The inner scope ends
// before the final check, so references held by the params must have been released by their
// destructors.
TEST_F(DeclarationTest, SamplersHoldCountedBindings)
{
    FakeTextures textures;
    {
        Parsed p = Declare("DiffuseSampler { perMaterial sampler { texture rock id 5 } }");
        ASSERT_TRUE(p.ok);
        ASSERT_NE(p.param->GetTexture(), nullptr);
        EXPECT_EQ(Fake(p.param->GetTexture())->name, "rock");
        EXPECT_EQ(Fake(p.param->GetTexture())->refs, 1);

        // A copy takes its own reference; its own texture releases it.
        MaterialParam copy;
        copy.Copy(*p.param);
        EXPECT_EQ(copy.GetTexture(), p.param->GetTexture());
        // One reference belongs to the declared param and one to the copy. Giving the copy another
        // texture brings this count back to 1.
        EXPECT_EQ(Fake(p.param->GetTexture())->refs, 2);
        FakeTexture other;
        copy.SetTexture(AsTexture(&other));
        EXPECT_EQ(Fake(p.param->GetTexture())->refs, 1);
        EXPECT_EQ(other.refs, 1);
        // The copy was declared before the other texture and would outlive it, since locals are
        // destroyed in reverse order. Clearing here releases the texture while it still exists.
        copy.Clear();
        EXPECT_EQ(other.refs, 0);

        // A failing sampler block keeps the old binding.
        Lexan lexer;
        const char* text = "{ texture sand fail }";
        ASSERT_TRUE(lexer.OpenBuffer(text, static_cast<u32>(std::strlen(text)), "t", 0));
        // ParseSampler is called directly on a lexer standing at the opening brace, without a
        // surrounding declaration.
        EXPECT_FALSE(p.param->ParseSampler(lexer));
        EXPECT_EQ(Fake(p.param->GetTexture())->name, "rock");

        // The size of 4 is not the texture count. Of the three sampler blocks the middle one fails
        // and is dropped without failing the declaration, so "b" moves up to index 1 and the count
        // is 2.
        Parsed array = Declare(
            "ProjLightsSamplers { samplers_array { size 4 sampler { texture a } sampler { fail } sampler { texture b } } }");
        ASSERT_TRUE(array.ok);
        EXPECT_EQ(array.param->type, rend::PARAM_SAMPLERS_ARRAY);
        ASSERT_EQ(array.param->GetTextureCount(), 2u);
        EXPECT_EQ(Fake(array.param->GetArrayTexture(1))->name, "b");
        array.param->LoadTextures();
        EXPECT_EQ(Fake(array.param->GetArrayTexture(0))->loads, 1);
        // The size may be left out; the array then holds the textures that were listed.
        Parsed one = Declare("ProjLightsSamplers { samplers_array { sampler { texture c } } }");
        ASSERT_EQ(one.param->GetTextureCount(), 1u);
        EXPECT_EQ(Fake(one.param->GetArrayTexture(0))->name, "c");
    }
    EXPECT_EQ(textures.LiveReferences(), 0);
}

// The progress callback captures nothing, so it adds its amounts up here.
u32 g_progress = 0;

// Progress is counted per texture for each LoadTextures call, not per distinct texture.
TEST_F(DeclarationTest, EachLoadedMapReportsLoadingProgressWhenACallbackIsInstalled)
{
    FakeTextures textures;
    {
        Parsed single = Declare("DiffuseSampler { sampler { texture rock } }");
        Parsed array = Declare("ProjLightsSamplers { samplers_array { sampler { texture a } sampler { texture b } } }");
        ASSERT_TRUE(single.ok && array.ok);
        // Without a callback loading works and reports to no one.
        single.param->LoadTextures();
        EXPECT_EQ(Fake(single.param->GetTexture())->loads, 1);

        g_progress = 0;
        rend::SetLoadingProgressCallback([](u32 amount) { g_progress += amount; });
        single.param->LoadTextures();
        array.param->LoadTextures();
        // One texture from the single sampler plus two from the array make three reports. The
        // single sampler's texture had been loaded once already and is still counted again.
        EXPECT_EQ(g_progress, 3 * rend::LOADING_PROGRESS_PER_TEXTURE);
        MaterialParam none; // a record without a texture reports nothing
        none.LoadTextures();
        EXPECT_EQ(g_progress, 3 * rend::LOADING_PROGRESS_PER_TEXTURE);

        // Removing the callback also keeps this test's counter out of later tests. Loading goes on
        // without it: the array's second texture reaches two loads while the total stays the same.
        rend::SetLoadingProgressCallback(nullptr);
        array.param->LoadTextures();
        EXPECT_EQ(g_progress, 3 * rend::LOADING_PROGRESS_PER_TEXTURE);
        EXPECT_EQ(Fake(array.param->GetArrayTexture(1))->loads, 2);
    }
    EXPECT_EQ(textures.LiveReferences(), 0);
}

// With default-constructed texture ops a sampler block is skipped as a whole. The skip has to
// match nested braces, otherwise it would stop at the brace after "nested" and perInstance would
// not be read as part of the declaration.
TEST_F(DeclarationTest, SamplerBlocksAreSkippedWithoutATextureSystem)
{
    const rend::MaterialTextureOps installed = rend::GetMaterialTextureOps();
    rend::SetMaterialTextureOps(rend::MaterialTextureOps());
    Parsed p = Declare("DiffuseSampler { sampler { texture rock { nested } } perInstance }");
    // The ops are global, so they are restored before the first ASSERT, which could leave the test
    // early.
    rend::SetMaterialTextureOps(installed);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.param->type, rend::PARAM_SAMPLER);
    EXPECT_EQ(p.param->storage, rend::STORAGE_PER_INSTANCE);
    EXPECT_EQ(p.param->GetTexture(), nullptr);
}

// Not derived from DeclarationTest, so no "pulse" finder is installed and declarations used here
// should not bind tables.
class ParamApplyTest : public NullDeviceTest {};

// Float registers hold four components, so register r, component c is found at floats[r * 4 + c].
TEST_F(ParamApplyTest, ValuesReachTheRegistersOfBothStages)
{
    ASSERT_TRUE(StartNull());
    FakeTextures textures;
    const float rows[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    MaterialParam array;
    array.SetFloat4Array(3, rows);
    rend::ParamRegisters regs;
    regs.vsRegister = 10;
    regs.vsCount = 2; // the shader reads two of the three rows
    regs.psRegister = 20;
    regs.psCount = 4;
    array.Apply(regs);
    const gfx::ShaderRegisters& vs = Device()->vertexRegisters;
    const gfx::ShaderRegisters& ps = Device()->pixelRegisters;
    // The upload stops at the smaller of the row count and the register count. The vertex stage
    // takes two rows into registers 10 and 11 and leaves 12 at zero; the pixel stage has room for
    // four but gets the three that exist, the last ending at register 22.
    EXPECT_EQ(vs.floats[10 * 4], 1.0f);
    EXPECT_EQ(vs.floats[11 * 4 + 3], 8.0f);
    EXPECT_EQ(vs.floats[12 * 4], 0.0f);
    EXPECT_EQ(ps.floats[22 * 4 + 3], 12.0f);

    MaterialParam scalar;
    scalar.SetFloat(0.75f);
    rend::ParamRegisters psOnly;
    psOnly.psRegister = 3;
    psOnly.psCount = 1;
    scalar.Apply(psOnly);
    EXPECT_EQ(ps.floats[3 * 4], 0.75f);
    // A scalar lands in the first component, and the next one reads zero.
    EXPECT_EQ(ps.floats[3 * 4 + 1], 0.0f);

    MaterialParam flag;
    flag.SetBool(true);
    flag.Apply(psOnly);
    // Bools go to a bank of their own, indexed by register without the factor of four.
    EXPECT_EQ(ps.bools[3], 1);

    FakeTexture t;
    t.name = "grass";
    MaterialParam sampler;
    // The type is set by hand because this param was not declared as a sampler by a parse.
    sampler.type = rend::PARAM_SAMPLER;
    sampler.SetTexture(AsTexture(&t));
    sampler.Apply(psOnly);
    ASSERT_EQ(textures.applied.size(), 1u);
    // The fake records each binding as name@register.
    EXPECT_EQ(textures.applied[0], "grass@3");
    sampler.Clear();
}

// Rebinds one instance with varying counts and checks the stored textures, their references and
// the registers they are applied to.
TEST_F(ParamApplyTest, ASamplersArrayHoldsEveryProjectorTextureBoundToIt)
{
    ASSERT_TRUE(StartNull());
    FakeTextures textures;
    // Declared outside the inner scope so the counts can still be read after the instance is gone.
    FakeTexture made[3];
    rend::Texture* bound[3];
    for (int i = 0; i < 3; ++i) {
        made[i].name = std::string(1, char('a' + i));
        bound[i] = AsTexture(&made[i]);
    }
    {
        // The pattern's declaration, and an instance's copy of it as the projectors see it.
        Parsed declared = Declare("ProjLightsSamplers { samplers_array { size 3 } perInstance }");
        ASSERT_TRUE(declared.ok);
        // The declared size of 3 does not create entries; the array starts out empty.
        EXPECT_EQ(declared.param->GetTextureCount(), 0u);
        MaterialParam inst;
        inst.Copy(*declared.param);
        rend::ParamRegisters regs;
        regs.psRegister = 5;
        regs.psCount = 3;

        struct Case {
            u32 count;
            const char* applied;
        };
        // The cases run in order on the same instance, so each starts from the bindings the
        // previous one left. Going from 3 to 2 must release "c" without adding references to "a"
        // and "b", and the last case must empty the array and apply nothing.
        const Case cases[] = {{3, "a@5 b@6 c@7"}, {2, "a@5 b@6"}, {1, "a@5"}, {3, "a@5 b@6 c@7"}, {0, ""}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.count);
            inst.SetTextureArray(bound, c.count);
            ASSERT_EQ(inst.GetTextureCount(), c.count);
            for (u32 i = 0; i < c.count; ++i)
                EXPECT_EQ(inst.GetArrayTexture(i), bound[i]);
            // The index just past the end gives null, also when the array is empty and the index
            // is 0.
            EXPECT_EQ(inst.GetArrayTexture(c.count), nullptr);
            for (u32 i = 0; i < 3; ++i)
                EXPECT_EQ(made[i].refs, i < c.count ? 1 : 0) << "texture " << i;
            textures.applied.clear();
            // Textures take consecutive registers from psRegister, so texture i goes to 5 + i.
            inst.Apply(regs);
            std::string applied;
            for (const std::string& a : textures.applied)
                applied += (applied.empty() ? "" : " ") + a;
            EXPECT_EQ(applied, c.applied);
            EXPECT_EQ(declared.param->GetTextureCount(), 0u) << "the declaration keeps its own";
        }

        // One texture through SetTexture lands in the array too.
        inst.SetTexture(bound[1]);
        ASSERT_EQ(inst.GetTextureCount(), 1u);
        EXPECT_EQ(inst.GetArrayTexture(0), bound[1]);
        EXPECT_EQ(inst.type, rend::PARAM_SAMPLERS_ARRAY);
        // Null empties the array instead of storing a null entry.
        inst.SetTexture(nullptr);
        EXPECT_EQ(inst.GetTextureCount(), 0u);
        // Binds all three again so that the instance's destructor has references to release, which
        // the loop after the scope checks.
        inst.SetTextureArray(bound, 3);
    }
    for (const FakeTexture& t : made)
        EXPECT_EQ(t.refs, 0) << t.name;
}

// Parses one keyword and value at a time into a state kind and a u32. An unknown keyword fails the
// parse, while an unknown value of a known keyword succeeds with 0.
TEST(RenderStateGrammarTest, KeywordsAndValues)
{
    struct Case {
        const char* text;
        bool ok;
        u32 kind;
        u32 value;
    };
    float half = 0.5f;
    u32 halfBits = 0;
    // A depth bias is carried as the raw bits of its float, not converted to an integer. The
    // expected value is made by copying the bytes of 0.5.
    std::memcpy(&halfBits, &half, 4);
    // ColorWrite letters combine as bits: r is 1, a is 8, and g and b supply 2 and 4, so "rgb"
    // gives 7 and "ra" gives 1 + 8 = 9. A negative AlphaTest becomes 0, the same value as "none".
    const Case cases[] = {
        {"Blend Alpha", true, rend::SK_BLEND, 2},
        {"Blend ColorModulate2x", true, rend::SK_BLEND, 93},
        {"Blend Sparkle", true, rend::SK_BLEND, 0},
        {"ZbState NoWrite", true, rend::SK_DEPTH, 2},
        {"ZbState Maybe", true, rend::SK_DEPTH, 0},
        {"Cull CCW", true, rend::SK_CULL, 2},
        {"zFunc GreaterEqual", true, rend::SK_DEPTH_FUNC, 6},
        {"zFunc Less", true, rend::SK_DEPTH_FUNC, 1},
        {"FogEnable true", true, rend::SK_FOG_ENABLE, 1},
        {"FillMode Wireframe", true, rend::SK_FILL, 1},
        {"AlphaTest 128", true, rend::SK_ALPHA_TEST, 128},
        {"AlphaTest -5", true, rend::SK_ALPHA_TEST, 0},
        {"AlphaTest none", true, rend::SK_ALPHA_TEST, 0},
        {"zBias 0.5", true, rend::SK_DEPTH_BIAS, halfBits},
        {"ColorWrite rgb", true, rend::SK_COLOR_WRITE, 7},
        {"ColorWrite ra", true, rend::SK_COLOR_WRITE, 9},
        {"ColorWrite Disable", true, rend::SK_COLOR_WRITE, 0},
        {"MSAA off", true, rend::SK_MULTISAMPLE, 0},
        {"MSAA on", true, rend::SK_MULTISAMPLE, 1},
        {"StencilRef 3", true, rend::SK_STENCIL_REF, 3},
        {"StencilFunc Equal", true, rend::SK_STENCIL_FUNC, 2},
        {"StencilPass Replace", true, rend::SK_STENCIL_PASS, 2},
        {"StencilZFailOp Whatever", true, rend::SK_STENCIL_DEPTH_FAIL, 0},
        {"FogColor (1 0 0 1)", false, 0, 0}, // the keyword is spelled with a Cyrillic letter
        {"Shininess 3", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Lexan lexer;
        ASSERT_TRUE(lexer.OpenBuffer(c.text, static_cast<u32>(std::strlen(c.text)), "states", 0));
        // No case expects 99, so a successful parse that forgets to write an output is caught.
        u32 kind = 99;
        u32 value = 99;
        ASSERT_EQ(rend::ParseRenderState(lexer, kind, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(value, c.value);
        }
    }
    // The hex escape ends before 'o' because that is not a hex digit. The keyword has to match
    // byte for byte, so the plain ASCII spelling yields STATE_KIND_COUNT, the not-found result.
    EXPECT_EQ(rend::FindRenderStateKeyword("Fog\xD1olor"), static_cast<u32>(rend::SK_FOG_COLOR));
    EXPECT_EQ(rend::FindRenderStateKeyword("FogColor"), rend::STATE_KIND_COUNT);
    LogCapture log;
    Lexan lexer;
    // The capture opened above sees just this parse, not the same text in the table. 13 is the
    // length of "Blend Sparkle" without the terminator.
    ASSERT_TRUE(lexer.OpenBuffer("Blend Sparkle", 13, "states", 0));
    u32 kind = 0;
    u32 value = 0;
    rend::ParseRenderState(lexer, kind, value);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Unsupported blend mode 'Sparkle'"));
}

} // namespace

} // namespace zel::test
