// The shader cache: keys, compiling once per key, sharing identical words, the include
// handler's folder, and the cache file written, read back and refused when damaged.
#include <cstring>
#include <string>
#include <vector>

#include "MaterialTestUtil.h"
#include "kernel/CVar.h"
#include "platform/gfx/ShaderCompiler.h"
#include "rendersystem/HlslInclude.h"
#include "rendersystem/ShaderCache.h"

namespace zel::test {

namespace {

using rend::HlslShader;
using rend::ShaderCache;
using rend::ShaderDefine;

TEST(ShaderCacheKeyTest, KeysNameFileProfileAndDefinesOnly)
{
    const ShaderDefine defines[] = {{"FOAM", "1"}, {"SOFT", nullptr}};
    struct Case {
        const char* file;
        u32 profile;
        u32 defineCount;
        const char* key;
    };
    const Case cases[] = {
        {"Water/Surface", rend::PROFILE_PS_2_0, 2, "water\\surface@ps_2_0$FOAM#1$SOFT"},
        {"a//b\\\\c  ", rend::PROFILE_VS_3_0, 0, "a\\b\\c@vs_3_0"},
        {"x", rend::PROFILE_PS_1_1, 1, "x@ps_1_1$FOAM#1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShaderCache::BuildKey(c.file, c.profile, defines, c.defineCount), c.key);
}

TEST(ShaderCacheKeyTest, IncludeNamesStayInTheShadersFolder)
{
    for (const char* name : {"global.fx", "water/common.fxh", "sub\\x.fx"})
        EXPECT_TRUE(rend::HlslInclude::IsAllowedName(name)) << name;
    for (const char* name : {"", "/etc/passwd", "\\\\server\\x", "c:\\x.fx", "../secret.fx", "a/../../b.fx",
                             "a\\..\\b"})
        EXPECT_FALSE(rend::HlslInclude::IsAllowedName(name)) << name;
}

class ShaderCacheTest : public MaterialDataTest {
protected:
    void SetUp() override
    {
        MaterialDataTest::SetUp();
        AddFile("shaders/simple.fx", SIMPLE_SHADER);
        AddFile("shaders/twin.fx", SIMPLE_SHADER);
        AddFile("shaders/water.ps", "float4 ps_main() : COLOR { return float4(0, 0, 1, 1); }\n");
        AddFile("shaders/common.fxh", "float4 Tint() { return float4(1, 0.5, 0, 1); }\n");
        AddFile("shaders/inc.fx", "#include \"common.fxh\"\nfloat4 ps_main() : COLOR { return Tint(); }\n");
        AddFile("shaders/escape.fx", "#include \"../secret.fxh\"\nfloat4 ps_main() : COLOR { return 1; }\n");
        AddFile("secret.fxh", "float4 Tint() { return 0; }\n");
        AddFile("shaders/staged.fx", "#if !defined(PS_) || !defined(PROFILE) || !defined(RED)\n#error missing\n#endif\n"
                                     "float4 ps_main() : COLOR { return PROFILE; }\n");
        AddFile("shaders/nodefines.fx", "#if defined(PS_) || defined(PROFILE)\n#error defines given\n#endif\n"
                                        "float4 ps_main() : COLOR { return 1; }\n");
        AddFile("shaders/broken.fx", "float4 ps_main() : COLOR { return oops; }\n");
        ASSERT_NO_FATAL_FAILURE(StartData());
        cache.SetShadersFolder("shaders\\");
    }
    HlslShader* Get(const char* file, u32 profile, const ShaderDefine* defines = nullptr, u32 n = 0)
    {
        const char* entry = rend::IsVertexProfile(profile) ? "vs_main" : "ps_main";
        return cache.GetShader(file, entry, profile, defines, n);
    }

    ShaderCache cache;
};

TEST_F(ShaderCacheTest, EachKeyCompilesOnceAndEqualWordsShareAnEntry)
{
    HlslShader* ps = Get("simple", rend::PROFILE_PS_2_0);
    ASSERT_NE(ps, nullptr);
    EXPECT_TRUE(ps->IsValid());
    EXPECT_FALSE(ps->IsVertex());
    EXPECT_NE(ps->GetId(), rend::SHADER_ID_NONE);
    HlslShader* vs = Get("simple", rend::PROFILE_VS_2_0);
    ASSERT_NE(vs, nullptr);
    EXPECT_TRUE(vs->IsVertex());
    EXPECT_EQ(vs->GetId(), rend::SHADER_ID_NONE);
    EXPECT_EQ(cache.GetCompileCount(), 2u);

    // The same key again: no compile. Another file of the same text: one more key, the
    // same entry and shader object.
    EXPECT_EQ(Get("SIMPLE", rend::PROFILE_PS_2_0), ps);
    EXPECT_EQ(cache.GetCompileCount(), 2u);
    EXPECT_EQ(Get("twin", rend::PROFILE_PS_2_0), ps);
    EXPECT_EQ(cache.GetCompileCount(), 3u);
    EXPECT_EQ(cache.GetEntryCount(), 2u);
    EXPECT_EQ(cache.GetKeyCount(), 3u);
    EXPECT_TRUE(cache.IsModified());

    // The constant table names the registers of the shader's constants.
    const gfx::ShaderReflection* table = vs->GetConstantTable();
    ASSERT_NE(table, nullptr);
    const gfx::ShaderConstant* matrix = table->FindConstant("ViewProjMatrix");
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->registerCount, 4u);
    ASSERT_NE(ps->GetConstantTable()->FindSampler("DiffuseSampler"), nullptr);

    // The 1.x pixel profiles compile through the 2.0 compiler under their own key.
    HlslShader* old = Get("simple", rend::PROFILE_PS_1_1);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old, ps);
    u32 entry = 0;
    EXPECT_TRUE(cache.FindKey("simple@ps_1_1", entry));
}

// The key index is a hash table that grows as keys come: every key must stay findable
// through its growth, a merge and the keys a dying shader takes out, and a key must
// never be mistaken for one that merely starts with it.
TEST_F(ShaderCacheTest, KeysStayFindableThroughGrowthMergeAndReload)
{
    // Words with this compiler's stamp, made distinct in their bound word (the loads
    // below skip the validator, which would refuse such a bound).
    ASSERT_NE(Get("simple", rend::PROFILE_PS_2_0), nullptr);
    u32 count = 0;
    const u32* real = cache.GetEntryWords(0, count);
    ASSERT_GE(count, 5u);
    auto wordsOf = [&](u32 n) {
        std::vector<u32> w(real, real + count);
        w[3] = 100000 + n;
        return w;
    };
    ShaderCache grown;
    for (u32 i = 0; i < 300; ++i) {
        // Three keys per words (i, i + 100, i + 200 share them): entries are shared.
        const std::vector<u32> w = wordsOf(i % 100);
        ASSERT_GE(grown.Insert("pattern" + std::to_string(i) + "@ps_2_0", w.data(), static_cast<u32>(w.size())), 0);
    }
    EXPECT_EQ(grown.GetKeyCount(), 300u);
    EXPECT_EQ(grown.GetEntryCount(), 100u);
    for (u32 i = 0; i < 300; ++i) {
        u32 entry = ~0u;
        ASSERT_TRUE(grown.FindKey("pattern" + std::to_string(i) + "@ps_2_0", entry)) << i;
        EXPECT_EQ(entry, i % 100) << i;
    }
    u32 entry = 0;
    EXPECT_FALSE(grown.FindKey("pattern1@ps_2", entry));
    EXPECT_FALSE(grown.FindKey("pattern1@ps_2_00", entry));
    EXPECT_FALSE(grown.FindKey("", entry));
    // A known key keeps its entry whatever words come with it.
    const std::vector<u32> seventh = wordsOf(7);
    EXPECT_EQ(grown.Insert("pattern5@ps_2_0", seventh.data(), static_cast<u32>(seventh.size())), 5);

    // A key of entry 0 that comes last but sorts first.
    const std::vector<u32> first = wordsOf(0);
    EXPECT_EQ(grown.Insert("aaa@ps_2_0", first.data(), static_cast<u32>(first.size())), 0);

    ShaderCache other;
    const std::vector<u32> extra = wordsOf(999);
    other.Insert("pattern5@ps_2_0", extra.data(), static_cast<u32>(extra.size()));
    other.Insert("extra@vs_2_0", extra.data(), static_cast<u32>(extra.size()));
    EXPECT_EQ(grown.MergeFrom(other), 1u);
    ASSERT_TRUE(grown.FindKey("extra@vs_2_0", entry));
    EXPECT_EQ(entry, 100u);
    ASSERT_TRUE(grown.FindKey("pattern5@ps_2_0", entry));
    EXPECT_EQ(entry, 5u);

    // The file lists each entry's keys in text order whatever order they came in, and
    // loads back whole; the loaded cache writes the same file.
    std::vector<u8> image;
    ASSERT_TRUE(grown.BuildImage(image));
    ShaderCache loaded;
    {
        ShaderCache::ValidatorSkippedForTests skip;
        ASSERT_TRUE(loaded.Load(image.data(), image.size(), "grown"));
    }
    EXPECT_EQ(loaded.GetKeyCount(), 302u);
    for (u32 i = 0; i < 300; ++i) {
        ASSERT_TRUE(loaded.FindKey("pattern" + std::to_string(i) + "@ps_2_0", entry)) << i;
        EXPECT_EQ(entry, i % 100) << i;
    }
    std::vector<u8> again;
    ASSERT_TRUE(loaded.BuildImage(again));
    EXPECT_EQ(again, image);
    // Entry 0 holds pattern0, pattern100, pattern200 and aaa: sorted, aaa first.
    u32 codeBytes = 0;
    std::memcpy(&codeBytes, image.data() + 4, 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(image.data()) + 16 + codeBytes, "aaa@ps_2_0");
}

TEST_F(ShaderCacheTest, MissingRefusedAndBrokenShadersGiveNull)
{
    LogCapture log;
    // Only water.ps exists: a pixel profile finds it, a vertex profile does not.
    EXPECT_NE(Get("water", rend::PROFILE_PS_3_0), nullptr);
    EXPECT_EQ(Get("water", rend::PROFILE_VS_2_0), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Could not open shader file water"));
    EXPECT_EQ(Get("broken", rend::PROFILE_PS_2_0), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "HlslShader: failed to create shader"));
    EXPECT_EQ(Get("../secret", rend::PROFILE_PS_2_0), nullptr);
    EXPECT_EQ(Get("/etc/passwd", rend::PROFILE_PS_2_0), nullptr);

    // Includes come from the shaders folder only.
    EXPECT_NE(Get("inc", rend::PROFILE_PS_2_0), nullptr);
    log.Clear();
    EXPECT_EQ(Get("escape", rend::PROFILE_PS_2_0), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "could not open include file"));
}

TEST_F(ShaderCacheTest, DefinesReachTheCompilerWithStageAndProfile)
{
    // The stage define and PROFILE are there whenever defines are given.
    const ShaderDefine defines[] = {{"RED", nullptr}};
    EXPECT_NE(Get("staged", rend::PROFILE_PS_2_0, defines, 1), nullptr);
    EXPECT_EQ(Get("staged", rend::PROFILE_PS_3_0), nullptr);
    const ShaderDefine tooMany[14] = {};
    LogCapture log;
    EXPECT_EQ(Get("simple", rend::PROFILE_PS_2_0, tooMany, 14), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "14 defines"));
}

TEST_F(ShaderCacheTest, DebugCompilesShareTheKeyAndNoDefineArrayPassesNoDefines)
{
    CVar* debug = CVar::Find("r_shadersDebug");
    ASSERT_NE(debug, nullptr);
    HlslShader* ps = Get("simple", rend::PROFILE_PS_2_0);
    ASSERT_NE(ps, nullptr);
    debug->SetInt(1);
    EXPECT_EQ(Get("simple", rend::PROFILE_PS_2_0), ps);
    EXPECT_EQ(cache.GetCompileCount(), 1u);
    debug->SetInt(0);

    // Without a define array the stage and PROFILE are not defined; an empty array
    // defines them.
    const ShaderDefine empty[1] = {};
    EXPECT_NE(Get("nodefines", rend::PROFILE_PS_2_0), nullptr);
    LogCapture log;
    EXPECT_EQ(Get("nodefines", rend::PROFILE_PS_3_0, empty, 0), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "defines given"));
}

TEST_F(ShaderCacheTest, ASavedCacheLoadsIntoANewCacheWithoutCompiling)
{
    ASSERT_NE(Get("simple", rend::PROFILE_PS_2_0), nullptr);
    ASSERT_NE(Get("twin", rend::PROFILE_PS_2_0), nullptr);
    ASSERT_NE(Get("simple", rend::PROFILE_VS_2_0), nullptr);
    const std::string path = m_data.File("cacheLocal.dat");
    ASSERT_TRUE(cache.Save(path.c_str()));
    const std::string image = ReadFile(path);
    // Two entries, three keys; the twin's keys are written beside the first entry's.
    u32 count = 0;
    std::memcpy(&count, image.data() + 12, 4);
    EXPECT_EQ(count, 2u);

    ShaderCache loaded;
    loaded.SetShadersFolder("shaders\\");
    ASSERT_TRUE(loaded.Load(reinterpret_cast<const u8*>(image.data()), image.size(), path.c_str()));
    EXPECT_EQ(loaded.GetKeyCount(), 3u);
    HlslShader* ps = loaded.GetShader("twin", "ps_main", rend::PROFILE_PS_2_0, nullptr, 0);
    ASSERT_NE(ps, nullptr);
    EXPECT_TRUE(ps->IsValid());
    EXPECT_EQ(loaded.GetShader("simple", "ps_main", rend::PROFILE_PS_2_0, nullptr, 0), ps);
    ASSERT_NE(loaded.GetShader("simple", "vs_main", rend::PROFILE_VS_2_0, nullptr, 0), nullptr);
    EXPECT_EQ(loaded.GetCompileCount(), 0u);
    EXPECT_FALSE(loaded.IsModified());

    // The same image comes back out.
    std::vector<u8> again;
    ASSERT_TRUE(loaded.BuildImage(again));
    EXPECT_EQ(std::string(again.begin(), again.end()), image);
}

void PutU32(std::string& s, size_t at, u32 v)
{
    std::memcpy(&s[at], &v, 4);
}

TEST_F(ShaderCacheTest, DamagedCacheFilesAreRefusedAndChangeNothing)
{
    ASSERT_NE(Get("simple", rend::PROFILE_PS_2_0), nullptr);
    ASSERT_NE(Get("simple", rend::PROFILE_VS_2_0), nullptr);
    std::vector<u8> bytes;
    ASSERT_TRUE(cache.BuildImage(bytes));
    const std::string image(bytes.begin(), bytes.end());
    u32 codeBytes = 0;
    u32 keyBytes = 0;
    std::memcpy(&codeBytes, image.data() + 4, 4);
    std::memcpy(&keyBytes, image.data() + 8, 4);
    const size_t keysAt = 16 + codeBytes;
    const size_t recordsAt = keysAt + keyBytes;

    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::vector<Case> cases;
    auto with = [&](const char* name, auto change, const char* message = "damaged") {
        std::string s = image;
        change(s);
        cases.push_back({name, s, message});
    };
    with("empty", [](std::string& s) { s.clear(); });
    with("header only", [](std::string& s) { s.resize(16); });
    with("truncated records", [](std::string& s) { s.pop_back(); });
    with("truncated code", [](std::string& s) { s.resize(100); });
    with("trailing byte", [](std::string& s) { s.push_back(0); });
    with("signature", [](std::string& s) { s[0] = 'X'; }, "signature mismatch");
    with("count 0", [](std::string& s) { PutU32(s, 12, 0); });
    with("count too big", [](std::string& s) { PutU32(s, 12, 4097); });
    with("code bytes at the store size", [](std::string& s) { PutU32(s, 4, rend::SHADER_CODE_STORE_BYTES); });
    with("code bytes not words", [&](std::string& s) { PutU32(s, 4, codeBytes - 1); });
    with("key bytes 0", [](std::string& s) { PutU32(s, 8, 0); });
    with("key block unterminated", [&](std::string& s) { s[recordsAt - 1] = 'x'; });
    with("empty key", [&](std::string& s) { s[keysAt] = 0; });
    with("key count 0", [&](std::string& s) { PutU32(s, recordsAt, 0); });
    with("key count past the keys", [&](std::string& s) { PutU32(s, recordsAt, 5); });
    with("code size past the code", [&](std::string& s) { PutU32(s, recordsAt + 4, codeBytes + 4); });
    with("code size odd", [&](std::string& s) { PutU32(s, recordsAt + 4, 22); });
    with("code size huge", [&](std::string& s) { PutU32(s, recordsAt + 4, 0xFFFFFFFCu); });
    with("not SPIR-V", [](std::string& s) { s[16] = 0x55; });
    with("duplicate key", [&](std::string& s) {
        // The two keys have the same length: the second becomes the first.
        const std::string first(s.c_str() + keysAt);
        s.replace(keysAt + first.size() + 1, first.size(), first);
    });

    ShaderCache target;
    target.SetShadersFolder("shaders\\");
    ASSERT_TRUE(target.Load(bytes.data(), bytes.size(), "good"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(target.Load(reinterpret_cast<const u8*>(c.bytes.data()), c.bytes.size(), "bad.dat"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.message));
        // The earlier contents stay usable.
        EXPECT_EQ(target.GetKeyCount(), 2u);
    }
    EXPECT_NE(target.GetShader("simple", "ps_main", rend::PROFILE_PS_2_0, nullptr, 0), nullptr);
    EXPECT_EQ(target.GetCompileCount(), 0u);
}

TEST_F(ShaderCacheTest, AFullKeyStoreFallsBackToTheDefault)
{
    // One entry whose key fills the key store to its last byte.
    ASSERT_NE(Get("simple", rend::PROFILE_PS_2_0), nullptr);
    std::vector<u8> bytes;
    ASSERT_TRUE(cache.BuildImage(bytes));
    u32 codeBytes = 0;
    std::memcpy(&codeBytes, bytes.data() + 4, 4);
    std::string image(bytes.begin(), bytes.begin() + 16 + codeBytes);
    const u32 keyBytes = rend::SHADER_KEY_STORE_BYTES - 1;
    image.append(keyBytes - 1, 'k');
    image.push_back('\0');
    image.append(std::string(reinterpret_cast<const char*>(bytes.data()) + bytes.size() - 8, 8));
    PutU32(image, 8, keyBytes);
    ShaderCache full;
    full.SetShadersFolder("shaders\\");
    ASSERT_TRUE(full.Load(reinterpret_cast<const u8*>(image.data()), image.size(), "full"));
    LogCapture log;
    EXPECT_EQ(full.GetShader("simple", "ps_main", rend::PROFILE_PS_2_0, nullptr, 0), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "key store is full"));
}

TEST_F(ShaderCacheTest, ADyingShaderLeavesTheIndexButKeepsItsWords)
{
    HlslShader* ps = Get("simple", rend::PROFILE_PS_2_0);
    ASSERT_NE(ps, nullptr);
    const u32 live = HlslShader::GetLiveCount();
    // A technique's reference outlives the cache's: the shader stays alive and usable.
    ps->AddRef();
    cache.Clear();
    EXPECT_EQ(HlslShader::GetLiveCount(), live);
    EXPECT_TRUE(ps->IsValid());
    ps->Release();
    EXPECT_EQ(HlslShader::GetLiveCount(), live - 1);
}

} // namespace

} // namespace zel::test
