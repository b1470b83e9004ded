// The mesh renderer's frame work on the null device: queueing and sorting 16,384 items
// across the passes with a realistic spread of keys and drawing them, and recording and
// executing a command list. Prints the time per frame and the device calls per frame
// against the state changes the renderer asked for (before the state cache).
//
// The null device counts the calls without keeping their text, so the times are the
// renderer's own (and the null device's checks of each draw).
//
//     bench_render [--benchmark_repetitions=5]
#include "BenchSupport.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "kernel/Kernel.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace {

using namespace zel;
using rend::MeshRenderer;

constexpr u32 ITEMS = 16384;
constexpr u32 TECHNIQUES = 48;
constexpr u32 MATERIALS = 300;
constexpr u32 GEOMETRIES = 64;

struct Tech {
    u32 pass;
    u32 mask;
    u32 values[rend::STATE_KIND_COUNT];
    u32 key;
};

struct Inst {
    u16 technique;
    u32 material;
};

struct World {
    gfx::NullGfxSystem* null = nullptr;
    std::vector<Tech> techniques;
    std::vector<Inst> instances;
    std::vector<rend::Geometry*> geometries;
    u64 stateRequests = 0; // state kinds the techniques asked for
};

World& Get()
{
    static World w;
    return w;
}

Inst* I(rend::MaterialInst* inst)
{
    return reinterpret_cast<Inst*>(inst);
}

const Tech* T(const rend::Technique* t)
{
    return reinterpret_cast<const Tech*>(t);
}

void InstallMaterials()
{
    rend::MeshMaterialOps ops;
    ops.selectTechniques = [](rend::MaterialInst* inst, u16* indices, u32) -> u32 {
        indices[0] = I(inst)->technique;
        return 1;
    };
    ops.getTechnique = [](rend::MaterialInst*, u32 index) {
        return reinterpret_cast<const rend::Technique*>(&Get().techniques[index]);
    };
    ops.getMaterial = [](rend::MaterialInst* inst) {
        return reinterpret_cast<const rend::Material*>(static_cast<uintptr_t>(I(inst)->material + 1));
    };
    ops.getPass = [](const rend::Technique* t) { return T(t)->pass; };
    ops.getStateMask = [](const rend::Technique* t) {
        Get().stateRequests += static_cast<u32>(__builtin_popcount(T(t)->mask));
        return T(t)->mask;
    };
    ops.getStateValue = [](const rend::Technique* t, u32 kind) { return T(t)->values[kind]; };
    ops.getShaderKey = [](const rend::Technique* t) { return T(t)->key; };
    ops.getMaterialKey = [](rend::MaterialInst* inst, u32) { return static_cast<u64>(I(inst)->material) << 20; };
    rend::SetMeshMaterialOps(ops);
}

void Setup()
{
    World& w = Get();
    if (w.null)
        return;
    Kernel::Get();
    auto system = std::make_unique<gfx::NullGfxSystem>();
    w.null = system.get();
    w.null->recordCalls = false;
    rend::InitWith(std::move(system));
    rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false);
    InstallMaterials();
    u32 x = 0x9E3779B9u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Most techniques are opaque; a few belong to the depth, shadow, transparency and
    // decal passes. Each sets two to four state kinds.
    const u32 passes[8] = {rend::PASS_OPACITY, rend::PASS_OPACITY, rend::PASS_OPACITY, rend::PASS_DEPTH,
                           rend::PASS_SHADOW,  rend::PASS_TRANSPARENCY, rend::PASS_DECALS, rend::PASS_OPACITY};
    for (u32 i = 0; i < TECHNIQUES; ++i) {
        Tech t{};
        t.pass = passes[i % 8];
        t.key = next();
        for (u32 k = 0; k < 2 + next() % 3; ++k) {
            const u32 kind = next() % 4;
            t.mask |= 1u << kind;
            t.values[kind] = next() % 3;
        }
        w.techniques.push_back(t);
    }
    for (u32 i = 0; i < MATERIALS; ++i)
        w.instances.push_back({static_cast<u16>(next() % TECHNIQUES), i});
    const char* layouts[3] = {"XNT1", "XNpT1", "XC"};
    for (u32 i = 0; i < GEOMETRIES; ++i) {
        rend::Geometry* g =
            rend::Geometry::Create(64, 96, rend::PRIM_TRIANGLES, rend::VertexFormat::FromName(layouts[i % 3]));
        g->AddRef();
        rend::VertexWriter* wr = g->Lock(64, 0, 0, 96, 0);
        for (u32 v = 0; v < 64; ++v)
            wr->WriteElement(rend::SLOT_POSITION, 0, 0, 0);
        std::vector<u16> idx(96);
        for (u32 n = 0; n < 96; ++n)
            idx[n] = static_cast<u16>(n % 64);
        wr->AppendIndices(idx.data(), 96);
        g->Unlock();
        w.geometries.push_back(g);
    }
}

void QueueAndDrawPasses(benchmark::State& state)
{
    Setup();
    World& w = Get();
    u32 x = 12345;
    std::vector<std::pair<u32, u32>> picks(ITEMS);
    for (auto& p : picks) {
        x = x * 1664525u + 1013904223u;
        p = {(x >> 8) % MATERIALS, (x >> 20) % GEOMETRIES};
    }
    u64 calls = 0;
    u64 requests = 0;
    u64 frames = 0;
    for (auto _ : state) {
        const u64 before = w.null->callCount;
        w.stateRequests = 0;
        for (u32 i = 0; i < ITEMS; ++i)
            MeshRenderer::QueueMesh(reinterpret_cast<rend::MaterialInst*>(&w.instances[picks[i].first]),
                                    w.geometries[picks[i].second], 0, 0, static_cast<float>(i % 977));
        MeshRenderer::DrawPasses();
        calls += w.null->callCount - before;
        requests += w.stateRequests;
        ++frames;
    }
    state.counters["device calls/frame"] = static_cast<double>(calls) / static_cast<double>(frames);
    state.counters["state kinds asked/frame"] = static_cast<double>(requests) / static_cast<double>(frames);
}
BENCHMARK(QueueAndDrawPasses)->Name("Queue, sort and draw 16384 items")->Unit(benchmark::kMicrosecond);

void RecordAndExecute(benchmark::State& state)
{
    Setup();
    World& w = Get();
    for (auto _ : state) {
        for (u32 i = 0; i < 4096; ++i) {
            rend::RenderCommand* c = MeshRenderer::AddCommand();
            c->type = (i & 1) ? rend::CMD_POP_STATE : rend::CMD_PUSH_STATE;
            c->w[0].u = (i >> 1) % rend::STATE_KIND_COUNT;
            c->w[1].u = i % 3;
            if ((i & 63) == 0) {
                const u32 slot = MeshRenderer::AllocParams(4);
                rend::RenderCommand* m = MeshRenderer::AddCommand();
                m->type = rend::CMD_PUSH_VIEW;
                m->w[0].u = slot;
                float* p = MeshRenderer::GetParams(slot);
                for (u32 k = 0; k < 16; ++k)
                    p[k] = (k % 5 == 0) ? 1.0f : 0.0f;
                MeshRenderer::AddCommand()->type = rend::CMD_POP_VIEW;
            }
        }
        MeshRenderer::SwapCommandLists();
        MeshRenderer::ExecuteCommands();
    }
    state.counters["commands/frame"] = 4096 + 2 * 64;
}
BENCHMARK(RecordAndExecute)->Name("Record and execute 4224 commands")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    const double frame = reporter.Time("Queue, sort and draw 16384 items");
    if (frame > 0.0)
        std::printf("\nQueue, sort and draw 16384 items: %.0f us per frame\n", frame);
    for (rend::Geometry* g : Get().geometries)
        g->Release();
    rend::Shutdown();
    benchmark::Shutdown();
    return 0;
}
