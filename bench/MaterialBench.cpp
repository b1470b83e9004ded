// Costs of the material system's shader cache and instances, in one run:
//   - cold start of 4,096 shader keys: each key inserted with its words, then every key
//     looked up, in the cache's sorted key index against a plain hash index
//     (std::unordered_map) of the same keys;
//   - the load of a full cache file (4,096 shaders, 8 MB of words) into the cache,
//     checked field by field, against filling a hash index from the same file;
//   - material instance churn: 1,000 instances made and released from the pool.
// After the runs the program prints the ratios to the hash index.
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
#include "rendersystem/ShaderCache.h"

namespace {

using namespace zel;

constexpr u32 KEYS = 4096;
constexpr u32 FULL_WORDS = 511; // 4096 shaders of 2044 bytes: just under the 8 MB code store

struct Data {
    std::vector<std::string> keys;
    std::vector<std::vector<u32>> words;
    std::vector<u8> fullImage;
};

const Data& Get()
{
    static Data d;
    if (!d.keys.empty())
        return d;
    for (u32 i = 0; i < KEYS; ++i) {
        d.keys.push_back("materials\\pattern" + std::to_string(i % 97) + "@ps_2_0$FOG#1$LIGHTS#" +
                         std::to_string(i / 97) + "$SKIN#" + std::to_string(i % 5) + "|v1");
        std::vector<u32> w = {0x07230203u, 0x00010000u, i, 40, 0};
        w.resize(24, i * 2654435761u);
        d.words.push_back(std::move(w));
    }
    // The full file, written by a cache filled with large shaders.
    rend::ShaderCache full;
    for (u32 i = 0; i < KEYS; ++i) {
        std::vector<u32> w(FULL_WORDS, i);
        w[0] = 0x07230203u;
        full.Insert(d.keys[i], w.data(), FULL_WORDS);
    }
    full.BuildImage(d.fullImage);
    return d;
}

void ColdStartCache(benchmark::State& state)
{
    const Data& d = Get();
    for (auto _ : state) {
        rend::ShaderCache cache;
        for (u32 i = 0; i < KEYS; ++i)
            cache.Insert(d.keys[i], d.words[i].data(), static_cast<u32>(d.words[i].size()));
        u32 sum = 0;
        for (u32 i = 0; i < KEYS; ++i) {
            u32 entry = 0;
            cache.FindKey(d.keys[i], entry);
            sum += entry;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(ColdStartCache)->Name("cache cold start 4096 keys")->Unit(benchmark::kMicrosecond);

void ColdStartHash(benchmark::State& state)
{
    const Data& d = Get();
    for (auto _ : state) {
        std::unordered_map<std::string, u32> index;
        std::vector<u32> code;
        for (u32 i = 0; i < KEYS; ++i) {
            index.emplace(d.keys[i], static_cast<u32>(code.size()));
            code.insert(code.end(), d.words[i].begin(), d.words[i].end());
        }
        u32 sum = 0;
        for (u32 i = 0; i < KEYS; ++i)
            sum += index.find(d.keys[i])->second;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(ColdStartHash)->Name("hash cold start 4096 keys")->Unit(benchmark::kMicrosecond);

void LoadFullCache(benchmark::State& state)
{
    const Data& d = Get();
    for (auto _ : state) {
        rend::ShaderCache cache;
        const bool ok = cache.Load(d.fullImage.data(), d.fullImage.size(), "full");
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.fullImage.size()));
}
BENCHMARK(LoadFullCache)->Name("cache load full file")->Unit(benchmark::kMicrosecond);

void LoadFullHash(benchmark::State& state)
{
    const Data& d = Get();
    const u8* p = d.fullImage.data();
    u32 codeBytes = 0;
    u32 keyBytes = 0;
    std::memcpy(&codeBytes, p + 4, 4);
    std::memcpy(&keyBytes, p + 8, 4);
    for (auto _ : state) {
        // The same work without the checks: copy the words, index every key.
        std::vector<u32> code(codeBytes / 4);
        std::memcpy(code.data(), p + 16, codeBytes);
        std::unordered_map<std::string, u32> index;
        const char* k = reinterpret_cast<const char*>(p + 16 + codeBytes);
        const char* end = k + keyBytes;
        u32 n = 0;
        while (k < end) {
            const size_t len = std::strlen(k);
            index.emplace(std::string(k, len), n++ * FULL_WORDS);
            k += len + 1;
        }
        benchmark::DoNotOptimize(index.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.fullImage.size()));
}
BENCHMARK(LoadFullHash)->Name("hash load full file")->Unit(benchmark::kMicrosecond);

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
    for (auto _ : state) {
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
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    std::printf("\n");
    reporter.PrintRatios("hash cold start 4096 keys", {"cache cold start 4096 keys"}, "x the hash index's speed");
    reporter.PrintRatios("hash load full file", {"cache load full file"}, "x the hash index's speed");
    const double churn = reporter.Time("instance churn 1000");
    if (churn > 0.0)
        std::printf("instance made and released: %.1f ns\n", churn); // us per 1000 = ns per instance
    benchmark::Shutdown();
    return 0;
}
