// Shader text and cached words as a mod would write them: every hostile file ends in one
// logged line naming it and the material system's default shader, never a crash or a
// hang; long legitimate shaders still compile (and link on OpenGL) and valid cache
// entries are still used.
#include <sched.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "../../code/src/platform/gfx/GlGfx.h"
#include "MaterialTestUtil.h"
#include "kernel/CVar.h"
#include "kernel/SystemPaths.h"
#include "platform/gfx/ShaderCompiler.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/ShaderCache.h"
#include "rendersystem/ShippedShaderCache.h"

namespace zel::test {

extern bool g_openGlStarted; // the driver's own blocks skip the leak check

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

// The largest processor time budget a player may set (r_shaderTimeBudget): a legitimate
// long shader's compile costs seconds of it under the sanitizers, more on a loaded machine,
// so that where a test asks that such a shader works, the budget is not what decides.
constexpr u32 LARGEST_TIME_BUDGET_MS = 600000;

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
        // A branch this pass would skip and the compiler might read, holding the bomb.
        {"hidden", "#define D defined(FOO)\n#define FOO\n#if D\n" + MacroBomb() + "#endif\n" + PixelShader("return 1;"),
         "a macro expands to 'defined' in a #if"},
        {"wraps", "#if 2147483647 + 1 < 0\n" + MacroBomb() + "#endif\n" + PixelShader("return 1;"),
         "a #if expression leaves the int range"},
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
            if (line.level < LOG_WARNING)
                continue;
            ++errors;
            named = line.text.find("HlslShader: failed to create shader") != std::string::npos &&
                    line.text.find(std::string(c.file) + ".fx") != std::string::npos &&
                    line.text.find(c.reason) != std::string::npos;
        }
        // The include handler reports the missing file itself, as it does for any compile.
        EXPECT_EQ(errors, std::string(c.file) == "missing" ? 2u : 1u);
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
    ShaderCompiler::SetTimeBudget(LARGEST_TIME_BUDGET_MS);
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
    HlslShader* fallback = manager->GetDefaultShader(false);
    ASSERT_NE(fallback, nullptr);
    ShaderCompiler::SetTimeBudget(1);
    LogCapture log;
    EXPECT_EQ(Get("sum"), fallback);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "the compile used more than 1 ms of processor time"));
    // The abandoned compile finishes on its own.
    EXPECT_TRUE(ShaderCompiler::WaitForWorkers(ShaderCompiler::DEFAULT_TIME_BUDGET_MS));
}

// A global declared twice with two types makes the compiler library read through a null
// pointer. The compile runs in a process of its own: its crash costs one ERROR naming the
// file and the default shader, and the next compile works.
TEST_F(ShaderBoundsTest, ACompilerCrashCostsOneErrorAndTheDefaultShader)
{
    AddFile("shaders/twice.fx", "int V;float V;");
    AddFile("shaders/twiceinside.fx", PixelShader("return float4(V, 0, 0, 1);", "int V;\nfloat V;\n"));
    AddFile("shaders/fine.fx", PixelShader("return float4(uv, 0, 1);"));
    ASSERT_NO_FATAL_FAILURE(Start());
    HlslShader* fallback = manager->GetDefaultShader(false);
    for (const char* file : {"twice", "twiceinside"}) {
        SCOPED_TRACE(file);
        LogCapture log;
        EXPECT_EQ(Get(file), fallback);
        u32 errors = 0;
        for (const auto& line : log.Lines())
            if (line.level >= LOG_WARNING) {
                ++errors;
                EXPECT_NE(line.text.find(std::string(file) + ".fx"), std::string::npos) << line.text;
            }
        EXPECT_EQ(errors, 1u);
    }
    HlslShader* fine = Get("fine");
    ASSERT_NE(fine, nullptr);
    EXPECT_NE(fine, fallback);
}

void PutU32(std::string& out, u32 v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

// A cache file of one entry per {key, words}.
std::string CacheFile(const std::vector<std::pair<std::string, std::vector<u32>>>& entries)
{
    std::string code;
    std::string keys;
    std::string records;
    for (const auto& [key, words] : entries) {
        for (u32 w : words)
            PutU32(code, w);
        keys += key;
        keys += '\0';
        PutU32(records, 1);
        PutU32(records, static_cast<u32>(words.size() * 4));
    }
    std::string out("SCP", 4);
    PutU32(out, static_cast<u32>(code.size()));
    PutU32(out, static_cast<u32>(keys.size()));
    PutU32(out, static_cast<u32>(entries.size()));
    return out + code + keys + records;
}

class ShaderCacheFileTest : public ShaderBoundsTest {
protected:
    void SetUp() override
    {
        ShaderBoundsTest::SetUp();
        AddFile("shaders/simple.fx", SIMPLE_SHADER);
    }
    // The words this build's compiler makes of the simple pixel shader.
    static std::vector<u32> GoodWords()
    {
        std::vector<u32> words;
        std::string errors;
        EXPECT_EQ(ShaderCompiler::CompileHlsl(SIMPLE_SHADER, std::strlen(SIMPLE_SHADER), "simple", "ps_main", "ps_3_0",
                                              nullptr, 0, nullptr, false, words, errors),
                  gfx::Result::Ok)
            << errors;
        return words;
    }
};

// The threads of this process (the kernel's count), 0 when unknown.
int ThreadCount()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    int threads = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Threads: %d", &threads) == 1)
            break;
    std::fclose(f);
    return threads;
}

// Checks of words share one worker thread: each run's budget counts its own processor
// time only (hundreds of checks pass a budget they use many times over together), a run
// past its budget fails alone and the next gets a new worker, and no run leaves a thread.
TEST_F(ShaderCacheFileTest, ChecksShareAWorkerAndEachHasItsWholeBudget)
{
    ASSERT_NO_FATAL_FAILURE(StartData());
    const std::vector<u32> good = GoodWords();
    ASSERT_GE(good.size(), 5u);
    std::vector<u32> big;
    std::string errors;
    const std::string sum = LongSum(10000);
    ASSERT_EQ(ShaderCompiler::CompileHlsl(sum.data(), sum.size(), "sum", "ps_main", "ps_3_0", nullptr, 0, nullptr,
                                          false, big, errors, gfx::ShaderSource::BuiltIn),
              gfx::Result::Ok)
        << errors;
    gfx::ShaderReflection first;
    ASSERT_EQ(ShaderCompiler::Reflect(good.data(), good.size(), gfx::ShaderStage::Pixel, first, errors),
              gfx::Result::Ok)
        << errors;
    // A check's processor time here, from 20 (the worker's shows in the process's); the
    // budget is 20 checks' worth, and 60 checks use three budgets together.
    const int threads = ThreadCount();
    const auto processMs = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
    };
    const double before = processMs();
    for (int i = 0; i < 20; ++i) {
        gfx::ShaderReflection reflection;
        ASSERT_EQ(ShaderCompiler::Reflect(good.data(), good.size(), gfx::ShaderStage::Pixel, reflection, errors),
                  gfx::Result::Ok)
            << errors;
    }
    const double checkMs = (processMs() - before) / 20.0;
    ShaderCompiler::SetTimeBudget(u32(std::max(2.0, 20.0 * checkMs)));
    for (int i = 0; i < 60; ++i) {
        gfx::ShaderReflection reflection;
        ASSERT_EQ(ShaderCompiler::Reflect(good.data(), good.size(), gfx::ShaderStage::Pixel, reflection, errors),
                  gfx::Result::Ok)
            << "check " << i << ": " << errors;
    }
    EXPECT_LE(ThreadCount(), threads);

    ShaderCompiler::SetTimeBudget(1);
    EXPECT_EQ(ShaderCompiler::ValidateSpirv(big.data(), big.size(), errors), gfx::Result::InvalidData);
    EXPECT_NE(errors.find("used more than 1 ms of processor time"), std::string::npos) << errors;
    ShaderCompiler::SetTimeBudget(ShaderCompiler::DEFAULT_TIME_BUDGET_MS);
    EXPECT_EQ(ShaderCompiler::ValidateSpirv(good.data(), good.size(), errors), gfx::Result::Ok) << errors;
    EXPECT_EQ(ShaderCompiler::ValidateSpirv(big.data(), big.size(), errors), gfx::Result::Ok) << errors;
    EXPECT_TRUE(ShaderCompiler::WaitForWorkers(ShaderCompiler::DEFAULT_TIME_BUDGET_MS));
}

// A check leaves its worker waiting for the next; waiting for the workers, as the
// renderer's shutdown does before the heap goes, ends the waiting ones too, so no thread
// is left blocked on a lock in freed memory at the program's end. The next check starts a
// new worker.
TEST_F(ShaderCacheFileTest, WaitingForTheWorkersEndsTheIdleOnes)
{
    ASSERT_NO_FATAL_FAILURE(StartData());
    const std::vector<u32> good = GoodWords();
    ASSERT_TRUE(ShaderCompiler::WaitForWorkers(ShaderCompiler::DEFAULT_TIME_BUDGET_MS));
    // A leaving worker counts as ended just before its thread returns: give it the
    // processor until the kernel's count shows it gone.
    const auto settled = [](int most) {
        for (int i = 0; i < 100000 && ThreadCount() > most; ++i)
            sched_yield();
        return ThreadCount();
    };
    const int base = settled(0);
    std::string errors;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        gfx::ShaderReflection reflection;
        ASSERT_EQ(ShaderCompiler::Reflect(good.data(), good.size(), gfx::ShaderStage::Pixel, reflection, errors),
                  gfx::Result::Ok)
            << errors;
        EXPECT_EQ(ThreadCount(), base + 1) << "the worker waits for the next check";
        EXPECT_TRUE(ShaderCompiler::WaitForWorkers(ShaderCompiler::DEFAULT_TIME_BUDGET_MS));
        EXPECT_EQ(settled(base), base) << "the waiting worker ended";
    }
}

// Nine words with this build's stamp, an id bound of 0 and a result id of 0x2e00000d.
std::vector<u32> HostileWords(const std::vector<u32>& good)
{
    return {0x07230203u, 0x00010000u, good[2], 0, good[4], (2u << 16) | 17u, 1, (2u << 16) | 19u, 0x2e00000du};
}

// Words noted as validated skip the validator when translated; any other words, however
// close to noted ones, and words that failed it, still meet it.
TEST_F(ShaderCacheFileTest, OnlyTheVeryWordsNotedAsValidatedSkipTheValidator)
{
    ASSERT_NO_FATAL_FAILURE(StartData());
    const std::vector<u32> good = GoodWords();
    ASSERT_GE(good.size(), 5u);
    std::string errors;
    gfx::ShaderReflection reflection;
    ASSERT_EQ(ShaderCompiler::ValidateSpirv(good.data(), good.size(), errors), gfx::Result::Ok) << errors;
    EXPECT_EQ(ShaderCompiler::Reflect(good.data(), good.size(), gfx::ShaderStage::Pixel, reflection, errors),
              gfx::Result::Ok)
        << errors;

    std::vector<u32> hostile = HostileWords(good);
    EXPECT_EQ(ShaderCompiler::ValidateSpirv(hostile.data(), hostile.size(), errors), gfx::Result::InvalidData);
    // The same length as noted words, one word apart; a prefix of noted words; words that
    // failed before.
    std::vector<u32> changed = good;
    changed[5] ^= 0x00010000u;
    const std::vector<std::vector<u32>> others = {hostile, changed, std::vector<u32>(good.begin(), good.begin() + 5)};
    ShaderCompiler::NoteValidated(good.data(), good.size());
    for (size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(i);
        std::string glsl;
        EXPECT_NE(ShaderCompiler::Translate(others[i].data(), others[i].size(), gfx::ShaderStage::Pixel, glsl,
                                            reflection, errors),
                  gfx::Result::Ok);
        EXPECT_FALSE(errors.empty());
    }
}

TEST_F(ShaderCacheFileTest, EntriesThatFailValidationAreDroppedWithOneWarningAndCompiledAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartData());
    const std::vector<u32> good = GoodWords();
    ASSERT_GE(good.size(), 5u);
    std::vector<u32> otherCompiler = good;
    otherCompiler[4] += 1;
    std::vector<u32> cut(good.begin(), good.end() - 3);
    std::vector<u32> badId = good;
    badId[badId.size() - 2] = 0x2e00000du; // an operand of the last instruction
    struct Case {
        const char* name;
        std::vector<u32> words;
        bool loads;
        const char* warning; // null: no WARNING, the entry is used as it is
    };
    const Case cases[] = {
        {"id bound 0", HostileWords(good), true, "fail validation"},
        {"cut short", cut, true, "fail validation"},
        {"id past the bound", badId, true, "fail validation"},
        {"another compiler", otherCompiler, false, "made by another shader compiler"},
        {"valid", good, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Beside the row's entry, a valid one that must survive every dropped entry.
        std::vector<u32> vertex;
        std::string errors;
        ASSERT_EQ(ShaderCompiler::CompileHlsl(SIMPLE_SHADER, std::strlen(SIMPLE_SHADER), "simple", "vs_main", "vs_3_0",
                                              nullptr, 0, nullptr, false, vertex, errors),
                  gfx::Result::Ok);
        const std::string file = CacheFile({{"simple@ps_3_0", c.words}, {"simple@vs_3_0", vertex}});
        rend::ShaderCache cache;
        cache.SetShadersFolder("shaders\\");
        LogCapture log;
        EXPECT_EQ(cache.Load(reinterpret_cast<const u8*>(file.data()), file.size(), "mod.dat"), c.loads);
        u32 named = 0;
        for (const auto& line : log.Lines())
            named += line.level >= LOG_WARNING && line.text.find("mod.dat") != std::string::npos;
        EXPECT_EQ(named, c.warning ? 1u : 0u);
        if (c.warning)
            EXPECT_TRUE(log.Contains(LOG_WARNING, c.warning));
        HlslShader* ps = cache.GetShader("simple", "ps_main", rend::PROFILE_PS_3_0, nullptr, 0);
        ASSERT_NE(ps, nullptr);
        EXPECT_TRUE(ps->IsValid());
        HlslShader* vs = cache.GetShader("simple", "vs_main", rend::PROFILE_VS_3_0, nullptr, 0);
        ASSERT_NE(vs, nullptr);
        EXPECT_TRUE(vs->IsValid());
        // The valid entry is used as it is; a dropped one compiles again.
        EXPECT_EQ(cache.GetCompileCount(), c.warning ? (c.loads ? 1u : 2u) : 0u);
    }
}

TEST_F(ShaderCacheFileTest, AModsHostileCacheLeavesTheGameStartingAndCompiling)
{
    AddFile("shaders_cache/cacheMap.dat", "shaders_cache/mod.dat\n");
    AddFile("materials/flat.mmp", "params 3\nparam ViewProjMatrix\n"
                                  "param UserParam0_Float4 { perInstance default (1 1 1 1) }\n"
                                  "param DiffuseSampler { perInstance sampler { texture base id 3 } }\n"
                                  "vertex XNT1\ntechnique main {\n vertex_states { shader 3.0 simple }\n"
                                  " pixel_states { shader 3.0 simple }\n}\n");
    AddFile("shaders_cache/mod.dat", CacheFile({{"simple@ps_3_0", HostileWords(GoodWords())}}));
    ASSERT_NO_FATAL_FAILURE(Start());
    LogCapture log;
    ASSERT_GE(manager->LoadPatterns(), 1u);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "mod.dat"));
    ASSERT_TRUE(manager->FindPattern("flat")->CompileTechnique(0));
    HlslShader* ps = Get("simple");
    EXPECT_NE(ps, manager->GetDefaultShader(false));
    EXPECT_TRUE(ps->IsValid());
    EXPECT_GE(manager->GetShaderCache().GetCompileCount(), 1u);
}

TEST_F(ShaderCacheFileTest, TheLocalCacheAddsWhatTheShippedOneLacks)
{
    // The shipped cache holds the vertex shader; the user's local cache, written at an
    // earlier start, holds a mod's pixel shader and its own copy of the vertex shader.
    std::vector<u32> vertex;
    std::string errors;
    ASSERT_EQ(ShaderCompiler::CompileHlsl(SIMPLE_SHADER, std::strlen(SIMPLE_SHADER), "simple", "vs_main", "vs_3_0",
                                          nullptr, 0, nullptr, false, vertex, errors),
              gfx::Result::Ok);
    AddFile("shaders_cache/cacheMap.dat", "shaders_cache/shipped.dat\n");
    AddFile("shaders_cache/shipped.dat", CacheFile({{"simple@vs_3_0", vertex}}));
    ::setenv("XDG_DOCUMENTS_DIR", m_data.File("docs").c_str(), 1);
    InitSystemPaths();
    ASSERT_NO_FATAL_FAILURE(Start());
    WriteFile(MaterialManager::GetLocalCachePath(),
              CacheFile({{"simple@ps_3_0", GoodWords()}, {"simple@vs_3_0", GoodWords()}}));
    LogCapture log;
    EXPECT_TRUE(manager->LoadShaderCache());
    rend::ShaderCache& cache = manager->GetShaderCache();
    EXPECT_EQ(cache.GetKeyCount(), 2u);
    EXPECT_FALSE(cache.IsModified()) << "nothing new to write at exit";
    // Both come from the files: nothing compiles, and the shipped vertex shader wins.
    HlslShader* ps = cache.GetShader("simple", "ps_main", rend::PROFILE_PS_3_0, nullptr, 0);
    HlslShader* vs = cache.GetShader("simple", "vs_main", rend::PROFILE_VS_3_0, nullptr, 0);
    ASSERT_NE(ps, nullptr);
    ASSERT_NE(vs, nullptr);
    EXPECT_TRUE(ps->IsValid());
    EXPECT_TRUE(vs->IsValid());
    EXPECT_EQ(cache.GetCompileCount(), 0u);
    u32 entry = 0;
    ASSERT_TRUE(cache.FindKey("simple@vs_3_0", entry));
    u32 count = 0;
    const u32* words = cache.GetEntryWords(entry, count);
    EXPECT_EQ(std::vector<u32>(words, words + count), vertex);
    unsetenv("XDG_DOCUMENTS_DIR");
    InitSystemPaths();
}

// The validator runs on a module once: the record in the player's cache folder knows its
// words by a keyed hash. Changed words are validated again (and dropped when they fail);
// a damaged, foreign or planted record only costs a full validation.
TEST_F(ShaderCacheFileTest, ModulesAreValidatedOnceUntilTheirWordsChange)
{
    ASSERT_NO_FATAL_FAILURE(StartData());
    std::vector<u32> vertex;
    std::string errors;
    ASSERT_EQ(ShaderCompiler::CompileHlsl(SIMPLE_SHADER, std::strlen(SIMPLE_SHADER), "simple", "vs_main", "vs_3_0",
                                          nullptr, 0, nullptr, false, vertex, errors),
              gfx::Result::Ok);
    const std::vector<u32> good = GoodWords();
    const std::string file = CacheFile({{"simple@ps_3_0", good}, {"simple@vs_3_0", vertex}});
    const std::string record = m_data.File("validated.dat");
    // Loads the file with the record; the modules validated and the keys kept.
    auto load = [&](const std::string& bytes, u32& keys) {
        rend::ShaderCache cache;
        cache.SetShadersFolder("shaders\\");
        cache.SetValidatedRecordPath(record);
        const u64 before = rend::ShaderCache::GetValidatedModuleCount();
        EXPECT_TRUE(cache.Load(reinterpret_cast<const u8*>(bytes.data()), bytes.size(), "shipped.dat"));
        keys = cache.GetKeyCount();
        return rend::ShaderCache::GetValidatedModuleCount() - before;
    };
    u32 keys = 0;
    EXPECT_EQ(load(file, keys), 2u);
    EXPECT_EQ(keys, 2u);
    ASSERT_TRUE(std::filesystem::is_regular_file(record));
    EXPECT_EQ(std::filesystem::status(record).permissions() & std::filesystem::perms::group_read,
              std::filesystem::perms::none);
    EXPECT_EQ(load(file, keys), 0u);
    EXPECT_EQ(keys, 2u);

    // The pixel shader's key now names hostile words: they are validated and dropped.
    {
        LogCapture log;
        EXPECT_EQ(load(CacheFile({{"simple@ps_3_0", HostileWords(good)}, {"simple@vs_3_0", vertex}}), keys), 1u);
        EXPECT_EQ(keys, 1u);
        EXPECT_TRUE(log.Contains(LOG_WARNING, "fail validation"));
    }
    // And stay refused however often they come.
    EXPECT_EQ(load(CacheFile({{"simple@ps_3_0", HostileWords(good)}}), keys), 1u);
    EXPECT_EQ(keys, 0u);

    // Damaged records: every module is validated, and a sound record replaces them.
    const std::string sound = ReadFile(record);
    const std::string cases[] = {"", "SVR1", sound.substr(0, sound.size() - 1), sound + "x",
                                 std::string("XVR1") + sound.substr(4)};
    for (const std::string& damaged : cases) {
        WriteFile(record, damaged);
        EXPECT_EQ(load(file, keys), 2u);
        EXPECT_EQ(keys, 2u);
        EXPECT_EQ(load(file, keys), 0u);
    }
    // A record planted as a link is not read through, and is replaced by a file.
    const std::string elsewhere = m_data.File("elsewhere.dat");
    WriteFile(elsewhere, sound);
    std::filesystem::remove(record);
    std::filesystem::create_symlink(elsewhere, record);
    EXPECT_EQ(load(file, keys), 2u);
    EXPECT_FALSE(std::filesystem::is_symlink(record));
    EXPECT_EQ(ReadFile(elsewhere), sound);
}

TEST_F(ShaderCacheFileTest, TheShippedCacheHoldsEveryTechniqueOrIsNotBuilt)
{
    const char* const pattern = "params 3\nparam ViewProjMatrix\n"
                                "param UserParam0_Float4 { perInstance default (1 1 1 1) }\n"
                                "param DiffuseSampler { perInstance sampler { texture base id 3 } }\n"
                                "vertex XNT1\ntechnique main {\n vertex_states { shader 3.0 simple }\n"
                                " pixel_states { shader 3.0 %s }\n}\n";
    char text[512];
    std::snprintf(text, sizeof(text), pattern, "simple");
    AddFile("materials/good.mmp", text);
    // The built-in default pattern's shader is shipped too.
    AddFile("shaders/default.fx", SIMPLE_SHADER);
    ASSERT_NO_FATAL_FAILURE(StartData());
    // The device made a manager of its own; the build step runs where none exists.
    MaterialManager::Destroy();
    std::vector<u8> image;
    ASSERT_TRUE(rend::BuildShippedShaderCache(image));
    rend::ShaderCache shipped;
    ASSERT_TRUE(shipped.Load(image.data(), image.size(), "shipped.dat"));
    u32 entry = 0;
    EXPECT_TRUE(shipped.FindKey("simple@vs_3_0", entry));
    EXPECT_TRUE(shipped.FindKey("simple@ps_3_0", entry));
    // The built-in default shaders are in it: a start that loads it compiles neither.
    EXPECT_TRUE(shipped.FindKey(MaterialManager::DefaultShaderKey(rend::PROFILE_VS_2_0), entry));
    EXPECT_TRUE(shipped.FindKey(MaterialManager::DefaultShaderKey(rend::PROFILE_PS_2_0), entry));
    EXPECT_EQ(rend::ShippedShaderCacheMap(), "shaders_cache/shipped.dat\n");
    EXPECT_EQ(MaterialManager::Get(), nullptr);

    MaterialManager* manager = MaterialManager::Create();
    rend::ShaderCache& cache = manager->GetShaderCache();
    ASSERT_TRUE(cache.Load(image.data(), image.size(), "shipped.dat"));
    cache.SetModified(false);
    for (const bool vertex : {true, false}) {
        const u32 profile = vertex ? rend::PROFILE_VS_2_0 : rend::PROFILE_PS_2_0;
        HlslShader* shader = manager->GetDefaultShader(vertex);
        ASSERT_NE(shader, nullptr);
        EXPECT_TRUE(shader->IsValid());
        EXPECT_EQ(shader, cache.FindShader(MaterialManager::DefaultShaderKey(profile), profile));
    }
    EXPECT_FALSE(cache.IsModified()) << "a default shader was compiled and added";
    MaterialManager::Destroy();
}

TEST_F(ShaderCacheFileTest, AShippedShaderThatFailsStopsTheBuild)
{
    AddFile("materials/bad.mmp", "vertex XNT1\ntechnique main {\n vertex_states { shader 3.0 simple }\n"
                                 " pixel_states { shader 3.0 broken }\n}\n");
    AddFile("shaders/broken.fx", "float4 ps_main() : COLOR { return oops; }\n");
    ASSERT_NO_FATAL_FAILURE(StartData());
    MaterialManager::Destroy();
    LogCapture log;
    std::vector<u8> image;
    EXPECT_FALSE(rend::BuildShippedShaderCache(image));
    EXPECT_TRUE(image.empty());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "do not compile"));
}

class ShaderBoundsGlTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        StartGl(32, 32);
    }
    void TearDown() override
    {
        ShaderCompiler::SetTimeBudget(ShaderCompiler::DEFAULT_TIME_BUDGET_MS);
        GlRenderTest::TearDown();
    }
};

TEST_F(ShaderBoundsGlTest, ALongSumLinksOnOpenGl)
{
    // The whole way: the compiler on its worker, the translator, and the driver's own
    // compiler and linker. The work is bounded by the shader's size; the budget is not
    // what this asks about (ACompileOverItsTimeBudgetFailsAndTheGameGoesOn is).
    ShaderCompiler::SetTimeBudget(LARGEST_TIME_BUDGET_MS);
    auto* dev = static_cast<gfx::GlGfxDevice*>(rend::GetGfxDevice());
    const std::string sum = LongSum(30000);
    std::vector<u32> vsWords;
    std::vector<u32> psWords;
    std::string errors;
    ASSERT_EQ(ShaderCompiler::CompileHlsl(SIMPLE_SHADER, std::strlen(SIMPLE_SHADER), "simple", "vs_main", "vs_3_0",
                                          nullptr, 0, nullptr, false, vsWords, errors),
              gfx::Result::Ok);
    ASSERT_EQ(ShaderCompiler::CompileHlsl(sum.c_str(), sum.size(), "sum", "ps_main", "ps_3_0", nullptr, 0, nullptr,
                                          false, psWords, errors),
              gfx::Result::Ok)
        << errors;
    gfx::IShader* vs = nullptr;
    gfx::IShader* ps = nullptr;
    ASSERT_EQ(dev->CreateVertexShader(vsWords.data(), static_cast<u32>(vsWords.size()), &vs), gfx::Result::Ok);
    ASSERT_EQ(dev->CreatePixelShader(psWords.data(), static_cast<u32>(psWords.size()), &ps), gfx::Result::Ok);
    ASSERT_EQ(dev->SetVertexShader(vs), gfx::Result::Ok);
    ASSERT_EQ(dev->SetPixelShader(ps), gfx::Result::Ok);
    EXPECT_TRUE(dev->ApplyShaderState());
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}

// A mod's effect file declares two samplers without registers and reads them in the pixel
// stage only: both stages come from the same text, and their program links.
TEST_F(ShaderBoundsGlTest, SamplersWithoutRegistersLinkAcrossTheStages)
{
    auto* dev = static_cast<gfx::GlGfxDevice*>(rend::GetGfxDevice());
    static const char* const TWO_SAMPLERS = R"(
float4 Tint;
sampler2D FirstSampler;
sampler2D SecondSampler;
struct VO { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VO vs_main(float4 pos : POSITION)
{
    VO o;
    o.pos = pos;
    o.uv = pos.xy;
    return o;
}
float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
    return tex2D(FirstSampler, uv) * tex2D(SecondSampler, uv.yx) * Tint;
}
)";
    std::vector<u32> vsWords;
    std::vector<u32> psWords;
    std::string errors;
    ASSERT_EQ(ShaderCompiler::CompileHlsl(TWO_SAMPLERS, std::strlen(TWO_SAMPLERS), "two", "vs_main", "vs_3_0", nullptr,
                                          0, nullptr, false, vsWords, errors),
              gfx::Result::Ok)
        << errors;
    ASSERT_EQ(ShaderCompiler::CompileHlsl(TWO_SAMPLERS, std::strlen(TWO_SAMPLERS), "two", "ps_main", "ps_3_0", nullptr,
                                          0, nullptr, false, psWords, errors),
              gfx::Result::Ok)
        << errors;
    gfx::IShader* vs = nullptr;
    gfx::IShader* ps = nullptr;
    ASSERT_EQ(dev->CreateVertexShader(vsWords.data(), static_cast<u32>(vsWords.size()), &vs), gfx::Result::Ok);
    ASSERT_EQ(dev->CreatePixelShader(psWords.data(), static_cast<u32>(psWords.size()), &ps), gfx::Result::Ok);
    ASSERT_EQ(dev->SetVertexShader(vs), gfx::Result::Ok);
    ASSERT_EQ(dev->SetPixelShader(ps), gfx::Result::Ok);
    LogCapture log;
    EXPECT_TRUE(dev->ApplyShaderState());
    EXPECT_FALSE(log.Contains(LOG_ERROR, "does not link"));
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}

} // namespace

} // namespace zel::test
