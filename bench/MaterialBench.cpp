// Costs of the material system's shader cache and instances, in one run:
//   - cold start of 4,096 shader keys: each key inserted with its words, then every key
//     looked up, in the cache's sorted key index against a plain hash index
//     (std::unordered_map) of the same keys;
//   - the load of a full cache file (4,096 copies of a real shader) into the cache,
//     checked field by field and every entry by the SPIR-V validator, against filling a
//     hash index from the same file and running the same validator over the same modules
//     (the validation is work every load must do: a cache file may come from a mod);
//   - material instance churn: 1,000 instances made and released from the pool (no peer).
// After the runs the program prints a verdict per pair: time ours / the hash index, checked
// by the keys both sides found and the modules both validated.
//
//     bench_material [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialPattern.h"
#include "platform/gfx/ShaderCompiler.h"
#include "rendersystem/ShaderCache.h"

namespace {

using namespace zel;

constexpr u32 KEYS = 4096;

// A real shader of this build's compiler: a cache file's entries pass the SPIR-V
// validator when loaded, so the full file holds 4096 copies of it under its keys.
const char* const FULL_SHADER = R"(
float4x4 ViewProjMatrix;
float4 Tint;
sampler2D DiffuseSampler : register(s0);
float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
    return tex2D(DiffuseSampler, uv) * Tint;
}
)";

struct Data {
    std::vector<std::string> keys;
    std::vector<std::vector<u32>> words;
    std::vector<u8> fullImage;
    u32 fullWords = 0;
};

const Data& Get()
{
    static Data d;
    if (!d.keys.empty())
        return d;
    for (u32 i = 0; i < KEYS; ++i) {
        d.keys.push_back("materials\\pattern" + std::to_string(i % 97) + "@ps_2_0$FOG#1$LIGHTS#" +
                         std::to_string(i / 97) + "$SKIN#" + std::to_string(i % 5));
        std::vector<u32> w = {0x07230203u, 0x00010000u, i, 40, 0};
        w.resize(24, i * 2654435761u);
        d.words.push_back(std::move(w));
    }
    // The full file: one entry per key, each the real shader's words. Equal words share
    // an entry when inserted, so the image is written entry by entry here.
    std::vector<u32> real;
    std::string errors;
    if (gfx::ShaderCompiler::CompileHlsl(FULL_SHADER, std::strlen(FULL_SHADER), "bench", "ps_main", "ps_3_0", nullptr,
                                         0, nullptr, false, real, errors) != gfx::Result::Ok) {
        std::fprintf(stderr, "bench_material: the shader does not compile: %s\n", errors.c_str());
        return d;
    }
    d.fullWords = static_cast<u32>(real.size());
    std::string keyBlock;
    for (u32 i = 0; i < KEYS; ++i)
        keyBlock += d.keys[i] + '\0';
    auto put = [](u32 v) {
        for (int b = 0; b < 4; ++b)
            d.fullImage.push_back(static_cast<u8>(v >> (8 * b)));
    };
    d.fullImage = {'S', 'C', 'P', 0};
    put(KEYS * d.fullWords * 4);
    put(static_cast<u32>(keyBlock.size()));
    put(KEYS);
    for (u32 i = 0; i < KEYS; ++i)
        for (u32 w : real)
            put(w);
    d.fullImage.insert(d.fullImage.end(), keyBlock.begin(), keyBlock.end());
    for (u32 i = 0; i < KEYS; ++i) {
        put(1);
        put(d.fullWords * 4);
    }
    return d;
}

// Keys found (cold start) and modules that passed the validator (full load) in the last
// iteration of each side.
u32 g_cacheFound = 0, g_hashFound = 0;
u64 g_cacheValidated = 0, g_hashValidated = 0;

void ColdStartCache(benchmark::State& state)
{
    const Data& d = Get();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        rend::ShaderCache cache;
        for (u32 i = 0; i < KEYS; ++i)
            cache.Insert(d.keys[i], d.words[i].data(), static_cast<u32>(d.words[i].size()));
        u32 sum = 0;
        u32 found = 0;
        for (u32 i = 0; i < KEYS; ++i) {
            u32 entry = 0;
            found += cache.FindKey(d.keys[i], entry) ? 1 : 0;
            sum += entry;
        }
        g_cacheFound = found;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(ColdStartCache)->Name("cache cold start 4096 keys")->Unit(benchmark::kMicrosecond);

void ColdStartHash(benchmark::State& state)
{
    const Data& d = Get();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        std::unordered_map<std::string, u32> index;
        std::vector<u32> code;
        for (u32 i = 0; i < KEYS; ++i) {
            index.emplace(d.keys[i], static_cast<u32>(code.size()));
            code.insert(code.end(), d.words[i].begin(), d.words[i].end());
        }
        u32 sum = 0;
        u32 found = 0;
        for (u32 i = 0; i < KEYS; ++i) {
            auto it = index.find(d.keys[i]);
            if (it != index.end()) {
                sum += it->second;
                ++found;
            }
        }
        g_hashFound = found;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(ColdStartHash)->Name("hash cold start 4096 keys")->Unit(benchmark::kMicrosecond);

void LoadFullCache(benchmark::State& state)
{
    const Data& d = Get();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        rend::ShaderCache cache;
        const u64 before = rend::ShaderCache::GetValidatedModuleCount();
        const bool ok = cache.Load(d.fullImage.data(), d.fullImage.size(), "full");
        benchmark::DoNotOptimize(ok);
        g_cacheValidated = ok ? (rend::ShaderCache::GetValidatedModuleCount() - before) : 0;
        if (!ok || cache.GetKeyCount() != KEYS)
            g_cacheValidated = 0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.fullImage.size()));
}
// Real time: the validation runs on the shader worker thread.
BENCHMARK(LoadFullCache)->Name("cache load full file")->Unit(benchmark::kMicrosecond)->UseRealTime();

void LoadFullHash(benchmark::State& state)
{
    const Data& d = Get();
    const u8* p = d.fullImage.data();
    u32 codeBytes = 0;
    u32 keyBytes = 0;
    std::memcpy(&codeBytes, p + 4, 4);
    std::memcpy(&keyBytes, p + 8, 4);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        // The same work with the validator alone for checks: copy the words, index every
        // key, validate every entry's module.
        std::vector<u32> code(codeBytes / 4);
        std::memcpy(code.data(), p + 16, codeBytes);
        std::unordered_map<std::string, u32> index;
        const char* k = reinterpret_cast<const char*>(p + 16 + codeBytes);
        const char* end = k + keyBytes;
        u32 n = 0;
        while (k < end) {
            const size_t len = std::strlen(k);
            index.emplace(std::string(k, len), n++ * d.fullWords);
            k += len + 1;
        }
        std::vector<gfx::ShaderCompiler::SpirvWords> modules;
        modules.reserve(n);
        for (u32 i = 0; i < n; ++i)
            modules.push_back({code.data() + size_t(i) * d.fullWords, d.fullWords});
        std::vector<std::string> errors;
        gfx::ShaderCompiler::ValidateSpirvEach(modules, errors);
        u64 passed = 0;
        for (const std::string& e : errors)
            passed += e.empty() ? 1 : 0;
        g_hashValidated = index.size() == KEYS ? passed : 0;
        benchmark::DoNotOptimize(index.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.fullImage.size()));
}
BENCHMARK(LoadFullHash)->Name("hash load full file")->Unit(benchmark::kMicrosecond)->UseRealTime();

void InstanceChurn(benchmark::State& state)
{
    static rend::MaterialPattern pattern;
    static bool loaded = false;
    if (!loaded) {
        const char* text = "params 2\nparam UserParam0_Float4 { perInstance default (1 1 1 1) }\n"
                           "param BonesTransform { perInstance }\n";
        Lexan lexer;
        lexer.OpenBuffer(text, static_cast<u32>(std::strlen(text)), "bench.mmp", 0);
        loaded = pattern.Load("bench", lexer);
    }
    rend::Material* material = pattern.CreateMaterial();
    material->AddRef();
    std::vector<rend::MaterialInst*> live(1000);
    const float color[4] = {1, 0, 0, 1};
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        for (auto& inst : live) {
            inst = rend::MaterialInst::Create(material);
            inst->AddRef();
            inst->SetFloat4(24, color);
        }
        for (auto* inst : live)
            inst->Release();
    }
    material->Release();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * live.size()));
}
BENCHMARK(InstanceChurn)->Name("instance churn 1000")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    // Real time: the cache load validates on the shader worker thread.
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    reporter.PrintVerdict("shader cache cold start / std::unordered_map", "cache cold start 4096 keys",
                          "hash cold start 4096 keys", 2.0,
                          bench::SameCount("keys inserted and found", g_cacheFound, g_hashFound));
    reporter.PrintVerdict("shader cache file load / hash index + validator", "cache load full file/real_time",
                          "hash load full file/real_time", 1.2,
                          bench::SameCount("modules validated and passed", double(g_cacheValidated),
                                           double(g_hashValidated)));
    benchmark::Shutdown();
    return bench::ExitCode();
}
