// The mesh renderer's frame work on the null device: queueing and sorting 16,384 items
// across the passes with a realistic spread of keys and drawing them, and recording and
// executing a command list. Prints the time per frame, the device calls per frame, the
// state sets the renderer asked of the state cache against those that reached the device
// (so the calls a frame would make without the cache), and one frame's calls by name.
// The second frame benchmark adds what real materials send: each technique run sets its
// two shaders, two globals (once per bucket and stage) and two constants, each material
// run two rows and each item its world matrix.
//
// The null device counts the calls without keeping their text, so the times are the
// renderer's own (and the null device's checks of each draw).
//
// The peer of both frames is a plain loop over the same items on the same device: one
// 64-bit key per item (pass, technique, material, geometry, item), std::sort, then the
// walk that sets a technique's states where they changed (an array of the values sent),
// binds the geometry's stream and declaration where it changed and draws each item, with
// the same shader and constant calls in the second frame. The verdicts are checked by the
// draws of a frame on both sides.
//
//     bench_render [--benchmark_repetitions=5]
#include "BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/Kernel.h"
#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxDraw.h"
#include "platform/gfx/GfxVertexDecl.h"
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
    float world[16];
};

struct World {
    gfx::NullGfxSystem* null = nullptr;
    std::vector<Tech> techniques;
    std::vector<Inst> instances;
    std::vector<rend::Geometry*> geometries;
    u64 stateRequests = 0; // state kinds the techniques asked for
    float materialRows[MATERIALS][8] = {};
    float techniqueRows[TECHNIQUES][8] = {};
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

// The shaders and parameters of real materials on top of the tables above.
void InstallShadersAndParams(bool on)
{
    rend::MeshMaterialOps ops = rend::GetMeshMaterialOps();
    if (!on) {
        ops.setShaders = nullptr;
        ops.applyTechniqueParams = nullptr;
        ops.applyMaterialParams = nullptr;
        ops.applyInstanceParams = nullptr;
        rend::SetMeshMaterialOps(ops);
        return;
    }
    ops.setShaders = [](const rend::Technique*) {
        gfx::IGfxDevice* device = rend::GetGfxDevice();
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
    };
    ops.applyTechniqueParams = [](rend::MaterialInst*, const rend::Technique* t, rend::GlobalParamMarks& marks) {
        u32 rows = 0;
        if (!(marks.vertex & (1u << rend::FC_VIEW_PROJ_MATRIX))) {
            rend::SetVertexShaderConstants(0, MeshRenderer::GetFrameConstant(rend::FC_VIEW_PROJ_MATRIX, rows), 4);
            marks.vertex |= 1u << rend::FC_VIEW_PROJ_MATRIX;
        }
        if (!(marks.pixel & (1u << rend::FC_FOG_COLOR))) {
            rend::SetPixelShaderConstants(0, MeshRenderer::GetFrameConstant(rend::FC_FOG_COLOR, rows), 1);
            marks.pixel |= 1u << rend::FC_FOG_COLOR;
        }
        const float* own = Get().techniqueRows[T(t) - Get().techniques.data()];
        rend::SetVertexShaderConstants(8, own, 1);
        rend::SetPixelShaderConstants(1, own + 4, 1);
    };
    ops.applyMaterialParams = [](rend::MaterialInst* inst, const rend::Technique*) {
        rend::SetPixelShaderConstants(2, Get().materialRows[I(inst)->material], 2);
    };
    ops.applyInstanceParams = [](rend::MaterialInst* inst, const rend::Technique*) {
        rend::SetVertexShaderConstants(4, I(inst)->world, 4);
    };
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
    // Parameter values from a generator of their own, so the keys stay as they were.
    u32 v = 0x85EBCA6Bu;
    auto value = [&v] {
        v = v * 1664525u + 1013904223u;
        return static_cast<float>(v >> 24) / 255.0f;
    };
    for (u32 i = 0; i < MATERIALS; ++i) {
        Inst inst{static_cast<u16>(next() % TECHNIQUES), i, {}};
        for (float& f : inst.world)
            f = value();
        w.instances.push_back(inst);
        for (float& f : w.materialRows[i])
            f = value();
    }
    for (auto& rows : w.techniqueRows)
        for (float& f : rows)
            f = value();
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

// The (material, geometry) pairs of one frame's items, the same every frame.
const std::vector<std::pair<u32, u32>>& Picks()
{
    static std::vector<std::pair<u32, u32>> picks;
    if (picks.empty()) {
        u32 x = 12345;
        picks.resize(ITEMS);
        for (auto& p : picks) {
            x = x * 1664525u + 1013904223u;
            p = {(x >> 8) % MATERIALS, (x >> 20) % GEOMETRIES};
        }
    }
    return picks;
}

void QueueAndDraw()
{
    World& w = Get();
    const std::vector<std::pair<u32, u32>>& picks = Picks();
    for (u32 i = 0; i < ITEMS; ++i)
        MeshRenderer::QueueMesh(reinterpret_cast<rend::MaterialInst*>(&w.instances[picks[i].first]),
                                w.geometries[picks[i].second], 0, 0, static_cast<float>(i % 977));
    MeshRenderer::DrawPasses();
}

// The device calls a timed frame of each side made: [without, with shaders and
// constants][ours, peer].
double g_timedCalls[2][2] = {};

void QueueAndDrawPasses(benchmark::State& state, bool withParams)
{
    Setup();
    World& w = Get();
    u64 calls = 0;
    u64 requests = 0;
    u64 frames = 0;
    const rend::StateCacheCounts cacheBefore = rend::GetStateCacheCounts();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        const u64 before = w.null->callCount;
        w.stateRequests = 0;
        QueueAndDraw();
        calls += w.null->callCount - before;
        requests += w.stateRequests;
        ++frames;
    }
    const rend::StateCacheCounts cacheAfter = rend::GetStateCacheCounts();
    const double n = static_cast<double>(frames);
    const double asked = static_cast<double>(cacheAfter.asked - cacheBefore.asked) / n;
    const double sent = static_cast<double>(cacheAfter.sent - cacheBefore.sent) / n;
    state.counters["device calls/frame"] = static_cast<double>(calls) / n;
    g_timedCalls[withParams ? 1 : 0][0] = static_cast<double>(calls) / double(state.iterations());
    state.counters["calls without cache/frame"] = static_cast<double>(calls) / n + asked - sent;
    state.counters["states asked/frame"] = asked;
    state.counters["states sent/frame"] = sent;
    state.counters["state kinds asked/frame"] = static_cast<double>(requests) / n;
}

// The draws of one frame of ours, counted from the call names the null device kept.
u64 OurDrawsOfAFrame(bool withParams)
{
    World& w = Get();
    InstallShadersAndParams(withParams);
    w.null->calls.clear();
    w.null->recordCalls = true;
    QueueAndDraw();
    w.null->recordCalls = false;
    u64 draws = 0;
    for (const std::string& c : w.null->calls)
        draws += c.compare(0, 20, "DrawIndexedPrimitive") == 0 ? 1 : 0;
    w.null->calls.clear();
    InstallShadersAndParams(false);
    return draws;
}

// The plain peer's own buffers of the same sizes and its key array.
struct Plain {
    std::vector<gfx::IGfxBuffer*> vertices;
    gfx::IGfxBuffer* indices = nullptr;
    gfx::IVertexDeclaration* declarations[3] = {};
    std::vector<u64> keys;
    u64 draws = 0; // draws of the last frame
};

Plain& GetPlain()
{
    static Plain p;
    if (p.indices)
        return p;
    Setup();
    gfx::IGfxDevice* device = rend::GetGfxDevice();
    for (u32 i = 0; i < GEOMETRIES; ++i) {
        gfx::IGfxBuffer* b = nullptr;
        device->CreateBuffer(gfx::BufferKind::Vertex, 64 * 12, false, false, &b);
        p.vertices.push_back(b);
    }
    device->CreateBuffer(gfx::BufferKind::Index16, 96 * 2, false, false, &p.indices);
    void* at = nullptr;
    if (p.indices && gfx::Succeeded(p.indices->Lock(0, 96 * 2, 0, &at))) {
        for (u32 n = 0; n < 96; ++n)
            static_cast<u16*>(at)[n] = static_cast<u16>(n % 64);
        p.indices->Unlock();
    }
    gfx::VertexElement position;
    position.type = gfx::DECLTYPE_FLOAT3;
    position.usage = gfx::DECLUSAGE_POSITION;
    for (auto& d : p.declarations)
        device->CreateVertexDeclaration(&position, 1, &d);
    p.keys.reserve(ITEMS);
    return p;
}

void PlainFrame(Plain& p, bool withParams)
{
    World& w = Get();
    gfx::IGfxDevice* device = rend::GetGfxDevice();
    const std::vector<std::pair<u32, u32>>& picks = Picks();
    p.keys.clear();
    for (u32 i = 0; i < ITEMS; ++i) {
        const u32 material = picks[i].first, geometry = picks[i].second;
        const u32 technique = w.instances[material].technique;
        p.keys.push_back(u64(w.techniques[technique].pass) << 58 | u64(technique) << 50 | u64(geometry) << 40 |
                         u64(material) << 20 | i);
    }
    std::sort(p.keys.begin(), p.keys.end());
    u32 sent[rend::STATE_KIND_COUNT];
    std::fill(sent, sent + rend::STATE_KIND_COUNT, ~0u);
    u32 lastTechnique = ~0u, lastMaterial = ~0u, lastGeometry = ~0u, lastPass = ~0u;
    float viewProj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float fog[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    device->SetIndices(p.indices);
    u64 draws = 0;
    for (const u64 key : p.keys) {
        const u32 pass = u32(key >> 58), technique = u32(key >> 50) & 0xFF, geometry = u32(key >> 40) & 0x3FF,
                  material = u32(key >> 20) & 0xFFFFF;
        const Tech& t = w.techniques[technique];
        if (withParams && pass != lastPass) {
            device->SetVertexShaderConstantF(0, viewProj, 4);
            device->SetPixelShaderConstantF(0, fog, 1);
        }
        if (technique != lastTechnique) {
            for (u32 kind = 0; kind < rend::STATE_KIND_COUNT; ++kind)
                if ((t.mask & (1u << kind)) && sent[kind] != t.values[kind]) {
                    device->SetRenderState(kind, t.values[kind]);
                    sent[kind] = t.values[kind];
                }
            if (withParams) {
                device->SetVertexShader(nullptr);
                device->SetPixelShader(nullptr);
                const float* own = w.techniqueRows[technique];
                device->SetVertexShaderConstantF(8, own, 1);
                device->SetPixelShaderConstantF(1, own + 4, 1);
            }
        }
        if (withParams && (material != lastMaterial || technique != lastTechnique))
            device->SetPixelShaderConstantF(2, w.materialRows[material], 2);
        if (geometry != lastGeometry) {
            device->SetStreamSource(0, p.vertices[geometry], 0, 12);
            device->SetVertexDeclaration(p.declarations[geometry % 3]);
        }
        if (withParams)
            device->SetVertexShaderConstantF(4, w.instances[material].world, 4);
        device->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0, 64, 0, 32);
        ++draws;
        lastPass = pass;
        lastTechnique = technique;
        lastMaterial = material;
        lastGeometry = geometry;
    }
    p.draws = draws;
}

void PlainSortAndDraw(benchmark::State& state, bool withParams)
{
    Plain& p = GetPlain();
    World& w = Get();
    u64 calls = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        const u64 before = w.null->callCount;
        PlainFrame(p, withParams);
        calls += w.null->callCount - before;
    }
    state.counters["device calls/frame"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
    g_timedCalls[withParams ? 1 : 0][1] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(PlainSortAndDraw, plain, false)
    ->Name("plain sort and draw 16384 items")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlainSortAndDraw, params, true)
    ->Name("plain sort and draw 16384 items with shaders and constants")
    ->Unit(benchmark::kMicrosecond);

void QueueAndDrawPlain(benchmark::State& state)
{
    QueueAndDrawPasses(state, false);
}
BENCHMARK(QueueAndDrawPlain)->Name("Queue, sort and draw 16384 items")->Unit(benchmark::kMicrosecond);

void QueueAndDrawWithParams(benchmark::State& state)
{
    Setup();
    InstallShadersAndParams(true);
    QueueAndDrawPasses(state, true);
    InstallShadersAndParams(false);
}
BENCHMARK(QueueAndDrawWithParams)
    ->Name("Queue, sort and draw 16384 items with shaders and constants")
    ->Unit(benchmark::kMicrosecond);

void RecordAndExecute(benchmark::State& state)
{
    Setup();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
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

// Every timed frame of both sides made at least its draws' device calls.
bench::Check TimedCalls(int params, double draws)
{
    const double ours = g_timedCalls[params][0], peer = g_timedCalls[params][1];
    return bench::Check{"device calls a timed frame: ours " + bench::Grouped(ours) + ", peer " + bench::Grouped(peer),
                        draws > 0.0 && ours >= draws && peer >= draws};
}

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    Setup();
    const double oursDraws = double(OurDrawsOfAFrame(false));
    const double oursDrawsWithParams = double(OurDrawsOfAFrame(true));
    Plain& plain = GetPlain();
    PlainFrame(plain, false);
    const double plainDraws = double(plain.draws);
    PlainFrame(plain, true);
    const double plainDrawsWithParams = double(plain.draws);
    reporter.PrintVerdict("mesh renderer frame / plain sort and draw", "Queue, sort and draw 16384 items",
                          "plain sort and draw 16384 items", 1.5,
                          bench::Both(bench::SameCount("draws a frame", oursDraws, plainDraws), TimedCalls(0, oursDraws)));
    reporter.PrintVerdict("mesh renderer frame with shaders and constants / plain",
                          "Queue, sort and draw 16384 items with shaders and constants",
                          "plain sort and draw 16384 items with shaders and constants", 1.5,
                          bench::Both(bench::SameCount("draws a frame", oursDrawsWithParams, plainDrawsWithParams),
                                      TimedCalls(1, oursDrawsWithParams)));
    for (rend::Geometry* g : Get().geometries)
        g->Release();
    rend::Shutdown();
    benchmark::Shutdown();
    return bench::ExitCode();
}
