// Shader text and cached words as a mod would write them: every hostile file ends in one
// logged line naming it and the material system's default shader, never a crash or a
// hang; long legitimate shaders still compile and valid cache entries are still used.
#include <cstring>

#include "MaterialTestUtil.h"
#include "kernel/CVar.h"
#include "platform/gfx/ShaderCompiler.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/ShaderCache.h"

namespace zel::test {

namespace {

using gfx::ShaderCompiler;
using rend::HlslShader;
using rend::MaterialManager;

std::string PixelShader(const std::string& body, const std::string& before = "")
{
    return before + "float4 ps_main(float2 uv : TEXCOORD0) : COLOR\n{\n" + body + "\n}\n";
}

std::string Repeat(const std::string& part, size_t n, const std::string& separator = "")
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            out += separator;
        out += part;
    }
    return out;
}

// A sum of many terms: a tree as deep as the sum is long inside the compiler.
std::string LongSum(size_t terms)
{
    return PixelShader("float a = uv.x;\nfloat s = " + Repeat("a", terms, " + ") + ";\nreturn float4(s, 0, 0, 1);");
}

// Each function calls the one before it.
std::string CallChain(size_t depth)
{
    std::string text = "float f0(float x) { return x * 0.5; }\n";
    for (size_t i = 1; i < depth; ++i)
        text += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i - 1) + "(x) + 1.0; }\n";
    return PixelShader("return float4(f" + std::to_string(depth - 1) + "(uv.x), 0, 0, 1);", text);
}

// 839 bytes that double at every level: 2^40 terms once expanded.
std::string MacroBomb()
{
    std::string text = "#define m0 (uv.x + uv.y)\n";
    for (int i = 1; i <= 40; ++i)
        text += "#define m" + std::to_string(i) + " (m" + std::to_string(i - 1) + " + m" + std::to_string(i - 1) +
                ")\n";
    return PixelShader("return float4(m40, 0, 0, 1);", text);
}

class ShaderBoundsTest : public MaterialDataTest {
protected:
    void TearDown() override
    {
        MaterialManager::Destroy();
        ShaderCompiler::SetTimeBudget(ShaderCompiler::DEFAULT_TIME_BUDGET_MS);
        MaterialDataTest::TearDown();
    }
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartData());
        manager = MaterialManager::Create();
    }
    HlslShader* Get(const char* file) { return manager->GetShader(file, "ps_main", rend::PROFILE_PS_3_0, nullptr, 0); }

    MaterialManager* manager = nullptr;
};

TEST_F(ShaderBoundsTest, HostileShaderTextEndsInOneErrorAndTheDefaultShader)
{
    struct Case {
        const char* file;
        std::string text;
        const char* reason; // part of the logged reason
    };
    const Case cases[] = {
        {"self", "#include \"self.fx\"\n" + PixelShader("return 1;"), "includes nest deeper than 16"},
        {"many", Repeat("#include \"empty.fxh\"\n", 300) + PixelShader("return 1;"), "more than 256 includes"},
        {"bigarray", PixelShader("float big[100000000];\nbig[(int)uv.x] = uv.y;\nreturn big[(int)uv.y];"),
         "an array of 400000000 bytes"},
        {"structarray",
         PixelShader("S big[20000];\nbig[(int)uv.x].v[1] = uv.y;\nreturn big[(int)uv.y].v[0];",
                     "struct S { float4 v[4]; };\n"),
         "an array of"},
        {"parens", PixelShader("return " + Repeat("(", 100000) + "1" + Repeat(")", 100000) + ";"),
         "brackets nest deeper than 128"},
        {"calls", CallChain(100), "calls nest deeper than 64"},
        {"functions", CallChain(3000), "more than 512 functions or structures"},
        {"bomb", MacroBomb(), "the text after preprocessing passes"},
        {"funcbomb",
         "#define f(x) x + x\n" + PixelShader("return " + Repeat("f(", 40) + "uv.x" + Repeat(")", 40) + ";"),
         "macro expansion passes the bound"},
        {"huge", "#define L " + Repeat("uv.x + ", 1000) + "0\n" + PixelShader("return " + Repeat("L", 300, "+") + ";"),
         "the text after preprocessing passes 1048576 bytes"},
        {"missing", "#include \"nothere.fxh\"\n" + PixelShader("return 1;"), "cannot open include file 'nothere.fxh'"},
    };
    for (const Case& c : cases)
        AddFile(std::string("shaders/") + c.file + ".fx", c.text);
    AddFile("shaders/empty.fxh", "// nothing\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    HlslShader* fallback = manager->GetDefaultShader(false);
    ASSERT_NE(fallback, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        EXPECT_EQ(Get(c.file), fallback);
        u32 errors = 0;
        bool named = false;
        for (const auto& line : log.Lines()) {
            if (line.level < LOG_ERROR)
                continue;
            if (line.text.find("HlslShader: failed to create shader") != std::string::npos) {
                ++errors;
                named = line.text.find(std::string(c.file) + ".fx") != std::string::npos &&
                        line.text.find(c.reason) != std::string::npos;
            }
        }
        EXPECT_EQ(errors, 1u);
        EXPECT_TRUE(named) << (log.Lines().empty() ? "" : log.Lines().back().text);
    }
}

TEST_F(ShaderBoundsTest, LongLegitimateShadersStillCompile)
{
    // Long sums and calls, guarded includes taken many times, macros used a lot: all
    // within the bounds.
    AddFile("shaders/sum.fx", LongSum(30000));
    AddFile("shaders/chain.fx", CallChain(40));
    AddFile("shaders/guard.fxh", "#ifndef GUARD\n#define GUARD\nfloat4 Tint() { return float4(1, 0, 0, 1); }\n#endif\n");
    AddFile("shaders/guarded.fx", Repeat("#include \"guard.fxh\"\n", 100) + PixelShader("return Tint();"));
    AddFile("shaders/macros.fx", "#define SQ(x) ((x) * (x))\n#define CAT(a, b) a##b\n#if defined(CAT) && 2 * 3 == 6\n" +
                                     PixelShader("float CAT(v, 1) = SQ(uv.x);\nreturn float4(" +
                                                 Repeat("SQ(v1)", 2000, " + ") + ", 0, 0, 1);") +
                                     "#else\n#error wrong branch\n#endif\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    HlslShader* fallback = manager->GetDefaultShader(false);
    for (const char* file : {"sum", "chain", "guarded", "macros"}) {
        LogCapture log;
        HlslShader* shader = Get(file);
        ASSERT_NE(shader, nullptr) << file;
        EXPECT_NE(shader, fallback) << file << ": " << (log.Lines().empty() ? "" : log.Lines().back().text);
        EXPECT_TRUE(shader->IsValid()) << file;
    }
}

TEST_F(ShaderBoundsTest, ACompileOverItsTimeBudgetFailsAndTheGameGoesOn)
{
    AddFile("shaders/sum.fx", LongSum(20000));
    ASSERT_NO_FATAL_FAILURE(Start());
    ShaderCompiler::SetTimeBudget(1);
    LogCapture log;
    EXPECT_EQ(Get("sum"), manager->GetDefaultShader(false));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "took longer than 1 ms"));
    // The abandoned compile finishes on its own.
    EXPECT_TRUE(ShaderCompiler::WaitForWorkers(ShaderCompiler::DEFAULT_TIME_BUDGET_MS));
}

} // namespace

} // namespace zel::test
