// Decals, in one run:
//   - clipping: DecalsSystem::Clip of the worst case, 1,706 selected triangles that each
//     cut to a heptagon (the scratch fills at 2,016 vertices); the peer does the same work
//     in bare loops: selects the triangles by distance and facing, clips them by the six
//     planes carrying normals and lightmap coordinates, and writes every corner as a
//     static decal vertex with its decal coordinates, with the same stop (aim: at most
//     2.5 x);
//   - drawing: the static batches' draw of 1,000 ranges over 200 zone lists, all drawn;
//     the peer ORs the drawn lists' masks and scans the bits into runs (aim: at most
//     1.5 x the peer);
//   - heap allocations a decal once the lists and batches have their geometry (aim: 0).
// On the null device; the draws go to a sink.
//
//     bench_decals [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "engine/DecalClip.h"
#include "engine/DecalsSystem.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"

namespace {

using namespace zel;

constexpr u32 DECAL_BENCH_LISTS = 200;
constexpr u32 DECAL_BENCH_RANGES = 1000;
constexpr u32 DECAL_BENCH_BATCHES = 8;

struct DecalBenchWorld {
    std::vector<u8> vertices;
    std::vector<u16> indices;
    std::vector<float> centres;
    DecalMesh mesh;
    DecalProjector projector;
    std::vector<u8> small; // one triangle for the static decals
    u16 smallIndices[3] = {0, 1, 2};
    float smallCentre[3] = {0, 0, 0};
    DecalMesh smallMesh;
    std::vector<i32> lists;
    u64 sink = 0;
};

DecalBenchWorld g_decalWorld;
double g_decalAllocations = -1.0;
// What the last iteration of each side made: clipped vertices and ranges drawn a frame.
double g_clipOurs = 0, g_clipPeer = 0, g_rangesOurs = 0, g_rangesPeer = 0;
// The sum of every written position's coordinates, each side's: the check that both cut
// the same polygons.
double g_positionsOurs = 0, g_positionsPeer = 0;

double DecalPositionSum(const u8* vertices, u32 count, u32 stride)
{
    double sum = 0.0;
    for (u32 i = 0; i < count; ++i) {
        float p[3];
        std::memcpy(p, vertices + size_t(i) * stride, 12);
        sum += double(p[0]) + double(p[1]) + double(p[2]);
    }
    return sum;
}

u64 DecalBenchAllocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

void DecalBenchSink(rend::MaterialInst*, rend::Geometry*, u16 first, u16 count, float)
{
    g_decalWorld.sink += first + count;
}

void DecalBenchVertex(std::vector<u8>& out, float x, float z)
{
    const float p[3] = {x, 0.0f, z};
    const u8* b = reinterpret_cast<const u8*>(p);
    out.insert(out.end(), b, b + 12);
    out.insert(out.end(), {128, 255, 128, 255, 0, 0, 0, 0});
}

void DecalBenchBuild()
{
    DecalBenchWorld& w = g_decalWorld;
    // 1,800 copies of a triangle that a unit box cuts to a heptagon.
    for (u32 t = 0; t < 1800; ++t) {
        const float pts[3][2] = {{0.6f, 0.7f}, {-2.7f, 2.0f}, {1.5f, -1.5f}};
        for (const auto& p : pts)
            DecalBenchVertex(w.vertices, p[0], p[1]);
        for (u16 k = 0; k < 3; ++k)
            w.indices.push_back(u16(3 * t + k));
        w.centres.insert(w.centres.end(), {-0.2f, 0.0f, 0.4f});
    }
    w.mesh.format = DECAL_FORMAT_XNPTN;
    w.mesh.vertices = w.vertices.data();
    w.mesh.indices = w.indices.data();
    w.mesh.centres = w.centres.data();
    w.mesh.maxRadiusSq = 10.0f;
    w.mesh.triangleCount = 1800;
    DecalRequest r;
    r.normal = Vec3(0, 1, 0);
    r.tangent = Vec3(1, 0, 0);
    r.size = 1.0f;
    r.mesh = &w.mesh;
    DecalProjector::FromRequest(r, w.projector);

    DecalBenchVertex(w.small, -0.1f, -0.1f); // facing up
    DecalBenchVertex(w.small, 0.1f, 0.0f);
    DecalBenchVertex(w.small, -0.1f, 0.1f);
    w.smallMesh.format = DECAL_FORMAT_XNPTN;
    w.smallMesh.vertices = w.small.data();
    w.smallMesh.indices = w.smallIndices;
    w.smallMesh.centres = w.smallCentre;
    w.smallMesh.maxRadiusSq = 0.1f;
    w.smallMesh.triangleCount = 1;

    auto system = std::make_unique<gfx::NullGfxSystem>();
    system->recordCalls = false; // the call record's text would be the bench's only allocations
    rend::InitWith(std::move(system));
    rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false);
    Scene::SetQueueFunction(&DecalBenchSink);
    DecalsSystem* d = DecalsSystem::Create();
    for (u32 i = 0; i < DECAL_BENCH_LISTS; ++i)
        w.lists.push_back(d->AllocZoneList());
    // Five decals a list, lists spread over the batches: 125 ranges a batch.
    auto queue = [&](u32 i) {
        DecalRequest s;
        s.normal = Vec3(0, 1, 0);
        s.tangent = Vec3(1, 0, 0);
        s.size = 1.0f;
        s.mesh = &w.smallMesh;
        s.surfaceType = i32(i % DECAL_BENCH_BATCHES);
        d->QueueZoneDecal(w.lists[i % DECAL_BENCH_LISTS], s);
        if (d->GetZoneQueueCount() == DECAL_QUEUE_SIZE)
            d->RenderTimed(0.0f);
    };
    for (u32 i = 0; i < DECAL_BENCH_RANGES - 32; ++i)
        queue(i);
    d->RenderTimed(0.0f);
    const u64 before = DecalBenchAllocations();
    for (u32 i = DECAL_BENCH_RANGES - 32; i < DECAL_BENCH_RANGES; ++i)
        queue(i);
    d->RenderTimed(0.0f);
    g_decalAllocations = double(DecalBenchAllocations() - before) / 32.0;
}

void BM_EngineDecalClip(benchmark::State& state)
{
    DecalsSystem* d = DecalsSystem::Get();
    u32 n = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        n = d->Clip(g_decalWorld.projector, DECAL_FORMAT_XNPAPT1TN);
        benchmark::DoNotOptimize(d->GetScratch());
    }
    state.counters["vertices"] = double(n);
    g_clipOurs = double(n);
    g_positionsOurs = DecalPositionSum(d->GetScratch(), n, DECAL_STATIC_VERTEX_SIZE);
}

// The peer's source vertex: the zone layout's position, normal bytes and lightmap
// coordinates, unpacked.
struct DecalPeerVertex {
    Vec3 p;
    float n[3];
    u8 w;
    float lm[2];
};

DecalPeerVertex DecalPeerLoad(const u8* v)
{
    DecalPeerVertex out;
    std::memcpy(&out.p.x, v, 12);
    for (u32 k = 0; k < 3; ++k)
        out.n[k] = float(v[12 + k]);
    out.w = v[15];
    i16 lm[2];
    std::memcpy(lm, v + 16, 4);
    out.lm[0] = float(lm[0]);
    out.lm[1] = float(lm[1]);
    return out;
}

// One plane on a polygon, carrying the normal and lightmap coordinates through each cut.
u32 DecalPeerClip(const DecalPlane& plane, const DecalPeerVertex* in, u32 count, DecalPeerVertex* out)
{
    u32 n = 0;
    for (u32 i = 0, prev = count - 1; i < count; prev = i++) {
        const DecalPeerVertex& s = in[prev];
        const DecalPeerVertex& e = in[i];
        const float ds = plane.normal.Dot(s.p) - plane.d, de = plane.normal.Dot(e.p) - plane.d;
        if ((ds >= 0.0f) != (de >= 0.0f)) {
            // From the inside end, as the engine does, so that both round alike.
            const DecalPeerVertex& a = ds >= 0.0f ? s : e;
            const DecalPeerVertex& b = ds >= 0.0f ? e : s;
            const float da = ds >= 0.0f ? ds : de, db = ds >= 0.0f ? de : ds;
            const float t = da / (da - db);
            DecalPeerVertex& o = out[n++];
            o.p = a.p + (b.p - a.p) * t;
            for (u32 k = 0; k < 3; ++k)
                o.n[k] = float(i32(a.n[k] + t * (b.n[k] - a.n[k])));
            o.w = a.w;
            for (u32 k = 0; k < 2; ++k)
                o.lm[k] = float(i32(a.lm[k] + t * (b.lm[k] - a.lm[k])));
        }
        if (de >= 0.0f)
            out[n++] = e;
    }
    return n;
}

// The same required work as the engine's clip in bare loops: the triangles near the box
// that face its axis are selected, clipped by the six planes with their normals and
// lightmap coordinates, and every corner written as a static decal vertex (position,
// normal, the projector's tangent, the decal coordinates from two box planes with the
// opacity, lightmap coordinates) into a triangle list.
void BM_PeerSelectClipWrite(benchmark::State& state)
{
    const DecalBenchWorld& w = g_decalWorld;
    const DecalProjector& p = w.projector;
    const DecalMesh& m = w.mesh;
    std::vector<u8> out(size_t(DECAL_SCRATCH_VERTICES) * DECAL_STATIC_VERTEX_SIZE);
    std::vector<u16> selected(3 * size_t(DECAL_MAX_SELECTED_TRIANGLES));
    const float s2 = 2.0f * p.size * p.size;
    const float limit = m.maxRadiusSq + s2;
    const DecalPlane& uPlane = p.planes[DECAL_PLANE_TANGENT_NEG];
    const DecalPlane& vPlane = p.planes[DECAL_PLANE_BITANGENT_NEG];
    const float width = 2.0f * p.size, height = 2.0f * p.size;
    const u8 tangent[4] = {u8(std::lround(255.0f * (p.tangent.x * 0.5f + 0.5f))),
                           u8(std::lround(255.0f * (p.tangent.y * 0.5f + 0.5f))),
                           u8(std::lround(255.0f * (p.tangent.z * 0.5f + 0.5f))), 255};
    g_clipPeer = g_positionsPeer = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        u32 count = 0;
        for (u32 t = 0; t < m.triangleCount && count < DECAL_MAX_SELECTED_TRIANGLES; ++t) {
            const Vec3 c(m.centres[3 * t], m.centres[3 * t + 1], m.centres[3 * t + 2]);
            const float d2 = p.position.DistanceSquared(c);
            if (d2 > limit)
                continue;
            const u16* idx = m.indices + 3 * size_t(t);
            Vec3 q[3];
            for (u32 k = 0; k < 3; ++k)
                std::memcpy(&q[k].x, m.vertices + size_t(idx[k]) * 20, 12);
            if (!(s2 > d2)) {
                const float r2 = std::max(c.DistanceSquared(q[0]), std::max(c.DistanceSquared(q[1]), c.DistanceSquared(q[2])));
                if (!(r2 + s2 > d2))
                    continue;
            }
            const Vec3 n = (q[2] - q[0]).Cross(q[1] - q[0]);
            const float an = p.axis.Dot(n);
            if (!(an > 0.0f) || !(an * an > 0.01f * (n.LengthSquared() + 1e-12f)))
                continue;
            std::memcpy(&selected[3 * count], idx, 6);
            ++count;
        }
        u32 written = 0;
        for (u32 t = 0; t < count && written + 3 <= DECAL_SCRATCH_VERTICES; ++t) {
            DecalPeerVertex a[9], b[9];
            for (u32 k = 0; k < 3; ++k)
                a[k] = DecalPeerLoad(m.vertices + size_t(selected[3 * t + k]) * 20);
            u32 n = 3;
            DecalPeerVertex* cur = a;
            DecalPeerVertex* next = b;
            for (u32 k = 0; k < 6 && n > 0; ++k) {
                n = DecalPeerClip(p.planes[k], cur, n, next);
                std::swap(cur, next);
            }
            for (u32 i = 0; i + 2 < n && written + 3 <= DECAL_SCRATCH_VERTICES; ++i) {
                const u32 corners[3] = {i, i + 1, n - 1};
                for (u32 c : corners) {
                    const DecalPeerVertex& v = cur[c];
                    u8* o = out.data() + size_t(written++) * DECAL_STATIC_VERTEX_SIZE;
                    std::memcpy(o, &v.p.x, 12);
                    for (u32 k = 0; k < 3; ++k)
                        o[12 + k] = u8(v.n[k]);
                    o[15] = v.w;
                    std::memcpy(o + 16, tangent, 4);
                    const float du = (uPlane.normal.Dot(v.p) - uPlane.d) / width;
                    const float dv = (vPlane.normal.Dot(v.p) - vPlane.d) / height;
                    const float alpha = p.alphaStart + (p.alphaEnd - p.alphaStart) * dv;
                    const float uv[2] = {std::clamp(du, 0.0f, 0.999f) +
                                             std::clamp(std::floor(DECAL_OPACITY_STEPS * alpha), 0.0f, DECAL_OPACITY_STEPS),
                                         p.vScale * dv - p.vOffset};
                    std::memcpy(o + 20, uv, 8);
                    const i16 lm[2] = {i16(v.lm[0]), i16(v.lm[1])};
                    std::memcpy(o + 28, lm, 4);
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
        g_clipPeer = double(written);
        g_positionsPeer = DecalPositionSum(out.data(), written, DECAL_STATIC_VERTEX_SIZE);
    }
}

void BM_EngineDrawRanges(benchmark::State& state)
{
    DecalsSystem* d = DecalsSystem::Get();
    d->RenderTimed(0.0f); // no zone drawn: the stats the timed frames leave, not an earlier frame's
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        for (i32 list : g_decalWorld.lists)
            d->MarkZoneDrawn(list);
        d->RenderTimed(0.0f);
    }
    DecalStats s;
    d->GetStats(s);
    state.counters["ranges"] = double(s.rangesDrawn);
    g_rangesOurs = double(s.rangesDrawn);
    state.counters["draws"] = double(s.drawCalls);
}

void BM_PeerScanMasks(benchmark::State& state)
{
    DecalsSystem* d = DecalsSystem::Get();
    std::vector<std::vector<const ZoneBatchLink*>> links(d->GetBatchCount());
    for (i32 list : g_decalWorld.lists) {
        const ZoneDecalList* zl = d->GetZoneList(list);
        for (i32 k = 0; k < zl->linkCount; ++k)
            links[u32(zl->links[k]->batch)].push_back(zl->links[k]);
    }
    std::vector<i32> drawn(DECAL_BENCH_LISTS, 0);
    i32 frame = 0;
    u64 sink = 0;
    g_rangesPeer = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        ++frame;
        u32 ranges = 0;
        for (i32 list : g_decalWorld.lists)
            drawn[u32(list)] = frame;
        for (u32 b = 0; b < links.size(); ++b) {
            const DecalBatch& batch = d->GetBatch(b);
            for (u32 s = 0; s < 3; ++s) {
                u32 mask[DECAL_MASK_WORDS] = {};
                for (const ZoneBatchLink* l : links[b])
                    if (drawn[u32(l->zoneList)] == frame)
                        for (u32 w = 0; w < DECAL_MASK_WORDS; ++w)
                            mask[w] |= l->ranges[s][w];
                for (u32 w = 0; w < DECAL_MASK_WORDS; ++w)
                    for (u32 bits = mask[w]; bits; bits &= bits - 1) {
                        const u32 r = w * 32 + u32(__builtin_ctz(bits));
                        sink += batch.segments[s].ranges[r].first;
                        ++ranges;
                    }
            }
        }
        benchmark::DoNotOptimize(sink);
        g_rangesPeer = double(ranges);
    }
}

} // namespace

BENCHMARK(BM_EngineDecalClip);
BENCHMARK(BM_PeerSelectClipWrite);
BENCHMARK(BM_EngineDrawRanges);
BENCHMARK(BM_PeerScanMasks);

int main(int argc, char** argv)
{
    zel::Kernel::Get();
    zel::CVarRegistry::RegisterStatic();
    DecalBenchBuild();
    zel::bench::RatioReporter reporter;
    if (!zel::bench::RunAll(argc, argv, reporter))
        return 1;
    // The positions agree to rounding: the two cut in their own order of operations.
    const double spread = std::max(1.0, std::fabs(g_positionsPeer)) * 1e-4;
    const bool samePositions = std::fabs(g_positionsOurs - g_positionsPeer) <= spread;
    reporter.PrintVerdict(
        "DecalsSystem::Clip worst case / bare clip", "BM_EngineDecalClip", "BM_PeerSelectClipWrite", 2.5,
        zel::bench::Both(zel::bench::SameCount("clipped vertices", g_clipOurs, g_clipPeer),
                         zel::bench::Check{samePositions ? "same positions" : "positions differ", samePositions}));
    reporter.PrintVerdict("static decal draw, 1,000 ranges / mask scan", "BM_EngineDrawRanges", "BM_PeerScanMasks", 1.5,
                          zel::bench::SameCount("ranges drawn a frame", g_rangesOurs, g_rangesPeer));
    zel::bench::PrintValueVerdict("decal heap allocations", g_decalAllocations, 0.0, "allocs/decal",
                                  zel::bench::SameCount("clipped vertices", g_clipOurs, g_clipPeer));
    zel::DecalsSystem::Destroy();
    zel::Scene::SetQueueFunction(nullptr);
    return zel::bench::ExitCode();
}
