// The shader path of the graphics layer: HLSL to SPIR-V to GLSL with the constant table
// rebuilt from the reflection, shader objects on the null backend, and the register file
// reaching a linked program on the OpenGL backend.
#include <SDL.h>
#include <epoxy/gl.h>

#include <cstring>
#include <map>

#include "../../code/src/platform/gfx/GlGfx.h"
#include "platform/gfx/ShaderCompiler.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/RenderTestUtil.h"

namespace zel::test {

extern bool g_openGlStarted; // the driver's own blocks skip the leak check

namespace {

using gfx::Result;
using gfx::ShaderCompiler;

// Two constants and an array before them, a sampler on s3.
const char* const TWO_CONSTANTS = R"(
float4 tint;
float4x4 world;
float4 offsets[3];
sampler2D diffuse : register(s3);
struct VO { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VO vs_main(float4 p : POSITION, float2 uv : TEXCOORD0)
{
    VO o;
    o.pos = mul(p, world) + offsets[2];
    o.uv = uv;
    return o;
}
float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
    return tex2D(diffuse, uv) * tint + offsets[0];
}
)";

// The source must be null-terminated, since its length is taken with strlen. Called without the
// optional arguments it compiles with no macros and no include handler, so a source with an
// #include needs the last parameter. The file name is fixed to test.fx for every caller.
Result Compile(const char* source, const char* entry, const char* profile, std::vector<u32>& words,
               std::string& errors, const gfx::ShaderMacro* macros = nullptr, u32 macroCount = 0,
               gfx::IShaderIncludeHandler* includes = nullptr)
{
    return ShaderCompiler::CompileHlsl(source, std::strlen(source), "test.fx", entry, profile, macros, macroCount,
                                       includes, false, words, errors);
}

// The outcome of both steps in one value. The glsl and reflection have content to check when
// result is Ok; errors holds the text of whichever step ran last.
struct Translated {
    Result result;
    std::string glsl;
    gfx::ShaderReflection reflection;
    std::string errors;
};

// Stops at the first failing step, so a source that does not compile comes back with empty glsl
// and a default reflection, and result does not tell which step refused it.
Translated CompileAndTranslate(const char* source, const char* entry, const char* profile)
{
    Translated t;
    std::vector<u32> words;
    t.result = Compile(source, entry, profile, words, t.errors);
    if (t.result != Result::Ok)
        return t;
    gfx::ShaderStage stage;
    // The stage has no initial value and is filled from the profile here. Running after the
    // compile means that a profile the compiler refuses has already returned.
    ShaderCompiler::StageOfProfile(profile, stage);
    t.result = ShaderCompiler::Translate(words.data(), words.size(), stage, t.glsl, t.reflection, t.errors);
    return t;
}

// Both stages are compiled from the same source, so a global must get the same registers in each,
// even when one stage leaves some of them unread.
TEST(ShaderCompilerTest, ConstantTableNamesTheRegistersOfEachStage)
{
    struct Case {
        const char* entry;
        const char* profile;
        std::map<std::string, std::pair<u32, u32>> registers; // name: first, count
        const char* unread; // declared, not read by this stage: not in its table
        bool sampler;
    };
    // Registers follow the order of declaration over all globals: tint takes 0, world takes 1 to 4
    // and offsets 5 to 7. The pixel stage does not read world, yet offsets still starts at 5
    // there, because the gap is kept.
    const Case cases[] = {
        {"vs_main", "vs_3_0", {{"world", {1, 4}}, {"offsets", {5, 3}}}, "tint", false},
        {"ps_main", "ps_2_0", {{"tint", {0, 1}}, {"offsets", {5, 3}}}, "world", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const Translated t = CompileAndTranslate(TWO_CONSTANTS, c.entry, c.profile);
        ASSERT_EQ(t.result, Result::Ok) << t.errors;
        for (const auto& [name, reg] : c.registers) {
            const gfx::ShaderConstant* constant = t.reflection.FindConstant(name.c_str());
            ASSERT_NE(constant, nullptr) << name;
            EXPECT_EQ(constant->registerIndex, reg.first) << name;
            EXPECT_EQ(constant->registerCount, reg.second) << name;
        }
        // Every expected name was found above, so an equal size proves that the table holds
        // nothing else.
        EXPECT_EQ(t.reflection.constants.size(), c.registers.size());
        EXPECT_EQ(t.reflection.FindConstant(c.unread), nullptr);
        // Both entry points read offsets, so this look-up is valid for either case. The array has
        // 3 elements of one register each, which is why it equals the register count here; for a
        // matrix the two would differ.
        EXPECT_EQ(t.reflection.FindConstant("offsets")->elements, 3u);
        const gfx::ShaderSampler* sampler = t.reflection.FindSampler("diffuse");
        if (c.sampler) {
            ASSERT_NE(sampler, nullptr);
            EXPECT_EQ(sampler->registerIndex, 3u);
            // The HLSL register number is carried over as the GLSL binding, so s3 must appear as
            // binding 3.
            EXPECT_NE(t.glsl.find("binding = 3"), std::string::npos) << t.glsl;
            // The pixel block sits on binding 1 and the vertex block on binding 0, so the two
            // stages of one program do not share a constant buffer binding.
            EXPECT_NE(t.glsl.find("binding = 1, std140) uniform PixelConstants"), std::string::npos) << t.glsl;
        } else {
            EXPECT_NE(t.glsl.find("gl_Position ="), std::string::npos) << t.glsl;
            EXPECT_NE(t.glsl.find("binding = 0, std140) uniform VertexConstants"), std::string::npos) << t.glsl;
        }
        // Searching backwards from position 0 can match at the very start and nowhere else. GLSL
        // wants the version directive before any other code.
        EXPECT_EQ(t.glsl.rfind("#version 450", 0), 0u);
    }
}

// Constants are set as whole registers of four floats, so a scalar, a short vector, an int, a
// float4x3 or an array of float2 is refused once the shader reads it. The refusal is an error with
// a message and not a silent gap in the table.
TEST(ShaderCompilerTest, GlobalsOutsideTheRegisterModelAreCompileErrors)
{
    struct Case {
        const char* global;
        const char* use; // a float made from it, so that it is not dropped
    };
    const Case cases[] = {
        {"float scale;", "scale"},          {"float3 direction;", "direction.x"}, {"int count;", "(float)count"},
        {"float4x3 bones;", "bones[0].x"},  {"float2 pairs[2];", "pairs[1].y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.global);
        // Gives, for the float4x3 case, a body that returns float4(1, 1, 1, 1) * bones[0].x. The
        // multiplication makes the output depend on the global, so it counts as read.
        const std::string source = std::string(c.global) +
                                   "\nfloat4 ps_main(float2 uv : TEXCOORD0) : COLOR { return float4(1, 1, 1, 1) * " +
                                   c.use + "; }\n";
        const Translated t = CompileAndTranslate(source.c_str(), "ps_main", "ps_3_0");
        EXPECT_EQ(t.result, Result::InvalidData);
        EXPECT_NE(t.errors.find("only float4, float4x4"), std::string::npos) << t.errors;
        // A refused shader must not leave a partly filled table behind.
        EXPECT_TRUE(t.reflection.constants.empty());
    }
}

TEST(ShaderCompilerTest, OnlyWhatTheEntryPointReadsIsInTheTableAndArraysTakeTheirRegisters)
{
    // An include may declare more than one shader reads; what it does not read keeps its
    // place in the block but is no constant of the table, whatever its type.
    const char* const source = R"(
float4 unusedFirst;
float4 used;
float unusedScalar;
float4 alsoUsed;
sampler2D Diffuse : register(s1);
sampler2D Lights[4] : register(s2);
sampler2D After : register(s6);
sampler2D Unread : register(s0);
float4 Helper(float2 uv) { return tex2D(Lights[3], uv) * alsoUsed; }
float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
    return tex2D(Lights[0], uv) * used + tex2D(Diffuse, uv) + tex2D(After, uv) + Helper(uv);
}
)";
    // Helper is called from ps_main, so what it reads, alsoUsed and Lights[3], counts as read by
    // the entry point too.
    const Translated t = CompileAndTranslate(source, "ps_main", "ps_3_0");
    ASSERT_EQ(t.result, Result::Ok) << t.errors;
    ASSERT_EQ(t.reflection.constants.size(), 2u);
    // unusedFirst is not in the table but still occupies register 0, which puts used on 1. The
    // unread scalar then takes all of register 2, and alsoUsed lands on 3.
    EXPECT_EQ(t.reflection.FindConstant("used")->registerIndex, 1u);
    EXPECT_EQ(t.reflection.FindConstant("alsoUsed")->registerIndex, 3u); // after the unread scalar
    struct Sampler {
        const char* name;
        u32 reg;
        u32 count;
    };
    // Two elements of Lights are read, 0 and 3, but the array is reported as one sampler with its
    // full count: s2 to s5. After follows it directly on s6.
    const Sampler samplers[] = {{"Diffuse", 1, 1}, {"Lights", 2, 4}, {"After", 6, 1}};
    ASSERT_EQ(t.reflection.samplers.size(), 3u);
    for (const Sampler& s : samplers) {
        SCOPED_TRACE(s.name);
        const gfx::ShaderSampler* found = t.reflection.FindSampler(s.name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->registerIndex, s.reg);
        EXPECT_EQ(found->count, s.count);
    }
    EXPECT_EQ(t.reflection.FindSampler("Unread"), nullptr);

    // An array that would run past s15 is refused.
    const char* const tooFar = "sampler2D Lights[4] : register(s14);\n"
                               "float4 ps_main(float2 uv : TEXCOORD0) : COLOR { return tex2D(Lights[1], uv); }\n";
    // Four samplers from s14 would need s14 to s17, while the last register is s15. The index
    // read, 1, would itself still fit, so the whole array is what counts.
    const Translated far = CompileAndTranslate(tooFar, "ps_main", "ps_3_0");
    EXPECT_NE(far.result, Result::Ok);
    EXPECT_TRUE(far.reflection.samplers.empty());
}

// The results separate two kinds of failure: InvalidData for a source or word stream that is
// wrong, InvalidCall for arguments that are refused, such as the profile or a macro name.
TEST(ShaderCompilerTest, ErrorsMacrosAndIncludes)
{
    std::vector<u32> words;
    std::string errors;
    // A syntax error comes back with the compiler's message; an unknown profile is refused.
    EXPECT_EQ(Compile("float4 ps_main() : COLOR { return oops; }", "ps_main", "ps_3_0", words, errors),
              Result::InvalidData);
    // The message must name the unknown identifier, so that a shader author can find the mistake.
    EXPECT_NE(errors.find("oops"), std::string::npos) << errors;
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(Compile(TWO_CONSTANTS, "ps_main", "ps_5_0", words, errors), Result::InvalidCall);

    // Macros reach the source; a macro name that is not an identifier is refused.
    const char* const conditional =
        "#ifdef RED\nfloat4 ps_main() : COLOR { return float4(1, 0, 0, 1); }\n#endif\n";
    // Without RED the preprocessor leaves nothing, so ps_main does not exist and the compile
    // fails. The same text compiles below once the macro is passed.
    EXPECT_EQ(Compile(conditional, "ps_main", "ps_3_0", words, errors), Result::InvalidData);
    const gfx::ShaderMacro red[] = {{"RED", "1"}};
    EXPECT_EQ(Compile(conditional, "ps_main", "ps_3_0", words, errors, red, 1), Result::Ok) << errors;
    // The name holds a line break followed by a directive. Written into a define line as it
    // stands, it would start a second line of source, so it has to be refused before it reaches
    // the preprocessor.
    const gfx::ShaderMacro injected[] = {{"A\n#include \"x\"", "1"}};
    EXPECT_EQ(Compile(conditional, "ps_main", "ps_3_0", words, errors, injected, 1), Result::InvalidCall);

    // Includes go through the handler, which may refuse a name.
    struct Handler : gfx::IShaderIncludeHandler {
        bool Open(const char* name, std::string& text) override
        {
            // The name is recorded before the decision, so refused names are in the list as well,
            // in the order they were asked for.
            asked.push_back(name);
            if (std::strcmp(name, "common.fxh") != 0)
                return false;
            text = "float4 Red() { return float4(1, 0, 0, 1); }\n";
            return true;
        }
        std::vector<std::string> asked;
    } handler;
    EXPECT_EQ(Compile("#include \"common.fxh\"\nfloat4 ps_main() : COLOR { return Red(); }", "ps_main", "ps_3_0",
                      words, errors, nullptr, 0, &handler),
              Result::Ok)
        << errors;
    // The body would compile by itself; the refused include is what makes this fail.
    EXPECT_EQ(Compile("#include \"secret.fxh\"\nfloat4 ps_main() : COLOR { return 0; }", "ps_main", "ps_3_0", words,
                      errors, nullptr, 0, &handler),
              Result::InvalidData);
    EXPECT_EQ(handler.asked.front(), "common.fxh");
    EXPECT_EQ(handler.asked.back(), "secret.fxh");

    // Words that are not SPIR-V do not translate.
    std::string glsl;
    gfx::ShaderReflection reflection;
    // The first word of a SPIR-V module is its magic number, and 1 is not that.
    const u32 junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ShaderCompiler::Translate(junk, 8, gfx::ShaderStage::Pixel, glsl, reflection, errors),
              Result::InvalidData);
    // The five header words are well formed here: magic number, version 1.0, generator, an id
    // bound of 100 and the schema. The next word, 0x0004000F, announces an instruction of 4 words,
    // but only 3 words are left in the array, so a parser that trusted the length would read past
    // the end.
    u32 truncated[8] = {0x07230203u, 0x00010000u, 0, 100, 0, 0x0004000Fu, 0, 0};
    EXPECT_EQ(ShaderCompiler::Translate(truncated, 8, gfx::ShaderStage::Pixel, glsl, reflection, errors),
              Result::InvalidData);
}

// Both stages of TWO_CONSTANTS on the device.
void CreatePair(gfx::IGfxDevice* dev, gfx::IShader*& vs, gfx::IShader*& ps)
{
    std::vector<u32> vsWords;
    std::vector<u32> psWords;
    std::string errors;
    // A failed ASSERT returns from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(Compile(TWO_CONSTANTS, "vs_main", "vs_3_0", vsWords, errors), Result::Ok) << errors;
    ASSERT_EQ(Compile(TWO_CONSTANTS, "ps_main", "ps_3_0", psWords, errors), Result::Ok) << errors;
    // The size is a count of 32-bit words, not of bytes. The caller owns both shaders and has to
    // release them.
    ASSERT_EQ(dev->CreateVertexShader(vsWords.data(), static_cast<u32>(vsWords.size()), &vs), Result::Ok);
    ASSERT_EQ(dev->CreatePixelShader(psWords.data(), static_cast<u32>(psWords.size()), &ps), Result::Ok);
}

TEST_F(NullDeviceTest, NullShadersKeepTheirReflectionAndStage)
{
    ASSERT_TRUE(StartNull());
    gfx::IGfxDevice* dev = rend::GetGfxDevice();
    gfx::IShader* vs = nullptr;
    gfx::IShader* ps = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreatePair(dev, vs, ps));
    EXPECT_EQ(ps->GetReflection().FindSampler("diffuse")->registerIndex, 3u);
    EXPECT_EQ(vs->GetReflection().FindConstant("world")->registerIndex, 1u);

    // Each shader knows its stage, and binding it to the other one is refused.
    EXPECT_EQ(dev->SetVertexShader(ps), Result::InvalidCall);
    EXPECT_EQ(dev->SetPixelShader(vs), Result::InvalidCall);
    EXPECT_EQ(dev->SetVertexShader(vs), Result::Ok);
    EXPECT_EQ(dev->SetPixelShader(ps), Result::Ok);
    EXPECT_EQ(null->GetDevice()->vertexShader, vs);
    EXPECT_EQ(null->GetDevice()->pixelShader, ps);

    // Starts as a non-null pointer that is never followed, so the null check below proves that a
    // failed create clears the output itself.
    gfx::IShader* bad = reinterpret_cast<gfx::IShader*>(1);
    const u32 junk[4] = {};
    EXPECT_EQ(dev->CreatePixelShader(junk, 4, &bad), Result::InvalidData);
    EXPECT_EQ(bad, nullptr);
    // Unbound before the releases, so the device is not left pointing at them.
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}

class GlShaderTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        // A skip or fatal failure raised during SetUp keeps the test body from running, so the
        // tests need no check of their own for a device.
        StartGl(32, 32);
        if (IsSkipped() || HasFatalFailure())
            return;
    }
};

// The floats of a block member of the current program, read from the buffer bound at the
// block's binding point.
std::vector<float> ReadBlockMember(GLuint program, const char* blockName, const char* memberName, u32 floats)
{
    // Goes from block name to binding point to buffer, and from member name to byte offset. A
    // missing block, member or buffer gives an empty vector, which fails the caller's comparison.
    // The caller must hold the GL context.
    const GLuint block = glGetUniformBlockIndex(program, blockName);
    if (block == GL_INVALID_INDEX)
        return {};
    GLint binding = -1;
    glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_BINDING, &binding);
    GLint buffer = 0;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, static_cast<GLuint>(binding), &buffer);
    GLuint index = GL_INVALID_INDEX;
    // The name has to carry the block as a prefix, as in PixelConstants.tint.
    glGetUniformIndices(program, 1, &memberName, &index);
    if (index == GL_INVALID_INDEX || buffer == 0)
        return {};
    GLint offset = -1;
    glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
    std::vector<float> out(floats);
    // The offset counts from the start of the block but is applied from the start of the buffer,
    // so this relies on the block being bound at offset 0. Reading several array elements in one
    // go works for float4, whose std140 stride is 16 bytes with no padding.
    glGetNamedBufferSubData(static_cast<GLuint>(buffer), offset, static_cast<GLsizeiptr>(floats * sizeof(float)),
                            out.data());
    return out;
}

TEST_F(GlShaderTest, ConstantsSetThroughTheRegisterFileReachTheProgram)
{
    auto* dev = static_cast<gfx::GlGfxDevice*>(rend::GetGfxDevice());
    gfx::IShader* vs = nullptr;
    gfx::IShader* ps = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreatePair(dev, vs, ps));

    // Nothing to use before both stages are bound.
    EXPECT_FALSE(dev->ApplyShaderState());
    ASSERT_EQ(dev->SetVertexShader(vs), Result::Ok);
    ASSERT_EQ(dev->SetPixelShader(ps), Result::Ok);

    const gfx::ShaderConstant* tint = ps->GetReflection().FindConstant("tint");
    const gfx::ShaderConstant* offsets = vs->GetReflection().FindConstant("offsets");
    const float tintValue[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const float offsetValue[4] = {7.0f, 8.0f, 9.0f, 10.0f};
    ASSERT_EQ(dev->SetPixelShaderConstantF(tint->registerIndex, tintValue, 1), Result::Ok);
    // offsets starts at register 5, so this writes register 7, the third element, which is the one
    // vs_main reads.
    ASSERT_EQ(dev->SetVertexShaderConstantF(offsets->registerIndex + 2, offsetValue, 1), Result::Ok);
    ASSERT_TRUE(dev->ApplyShaderState());

    // The raw GL calls below need the context current on this thread, so it is held until the
    // read-back is done.
    dev->HoldContext();
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    ASSERT_NE(program, 0);
    const std::vector<float> readTint =
        ReadBlockMember(static_cast<GLuint>(program), ShaderCompiler::PIXEL_BLOCK_NAME, "PixelConstants.tint", 4);
    // GL names an array by its first element. The 12 floats are the three float4 elements.
    const std::vector<float> readOffsets = ReadBlockMember(
        static_cast<GLuint>(program), ShaderCompiler::VERTEX_BLOCK_NAME, "VertexConstants.offsets[0]", 12);
    dev->ReleaseContext();
    EXPECT_EQ(readTint, std::vector<float>(tintValue, tintValue + 4));
    // Has to be an ASSERT: ReadBlockMember may return an empty vector, and begin() + 8 would then
    // be out of range.
    ASSERT_EQ(readOffsets.size(), 12u);
    // Floats 8 to 11 are offsets[2]. The first two elements were not set by this test, so they are
    // not compared.
    EXPECT_EQ(std::vector<float>(readOffsets.begin() + 8, readOffsets.end()),
              std::vector<float>(offsetValue, offsetValue + 4));

    // A later change is uploaded at the next use.
    const float second[4] = {1.0f, 0.0f, 0.0f, 0.5f};
    dev->SetPixelShaderConstantF(tint->registerIndex, second, 1);
    ASSERT_TRUE(dev->ApplyShaderState());
    dev->HoldContext();
    // Reuses the program name queried earlier, since the bound pair of shaders has not changed.
    EXPECT_EQ(ReadBlockMember(static_cast<GLuint>(program), ShaderCompiler::PIXEL_BLOCK_NAME, "PixelConstants.tint", 4),
              std::vector<float>(second, second + 4));
    dev->ReleaseContext();

    vs->Release();
    ps->Release();
    // Releasing a bound shader unbinds it.
    EXPECT_FALSE(dev->ApplyShaderState());
}

} // namespace

} // namespace zel::test
