// Posing and skinning 100 entities of 64 bones a frame, in one run:
//   - engine: each entity blends a 2-D sequence of four animations with one layer
//     (Sequence::BlendIntoPose), mixes in the previous sequence (Sequence::AddToPose),
//     turns the pose into bone matrices and computes the render entity's skinning rows;
//   - peer: a plain loop that samples every bone of every animation by a linear search
//     of its keys and composes the same quaternions, without ranks or bone masks, then
//     the same matrices and rows.
// After the runs it prints the verdict of the engine's time over the peer's (aim: at most
// 0.5), having checked that both give the same skinning rows, and the heap allocations
// per frame (aim: 0).
//
//     bench_anim [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "engine/ModelFileWriter.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "engine/Sequence.h"
#include "kernel/ChunkFile.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"

namespace {

using namespace zel;

constexpr u32 ENTITIES = 100;
constexpr u32 BONES = 64;
constexpr u32 KEYS = 30;

struct Key {
    float time;
    Vec3 position;
    Quaternion rotation;
};

// The peer's copy: per animation, per bone, its keys (empty for bones it lacks).
using PlainAnimation = std::vector<std::vector<Key>>;

Quaternion Axis(float angle, u32 salt)
{
    const float s = std::sin(angle * 0.5f), c = std::cos(angle * 0.5f);
    return salt % 3 == 0 ? Quaternion(s, 0, 0, c) : salt % 3 == 1 ? Quaternion(0, s, 0, c) : Quaternion(0, 0, s, c);
}

struct World {
    std::vector<std::unique_ptr<SourceAnimation>> owned;
    Sequence current, layer, previous;
    std::vector<PlainAnimation> plain; // grid 0..3, layer 4, previous 5
    ModelSkeleton skeleton;
    std::vector<Pose> poses = std::vector<Pose>(ENTITIES);
    std::vector<Matrix4> matrices = std::vector<Matrix4>(BONES);
    std::vector<float> rows = std::vector<float>(size_t(ENTITIES) * BONES * 12);
    // What each side's timed frames left (ours, the peer's): the rows of the last frame
    // and its time.
    std::vector<float> rowsLeft[2];
    float timeLeft[2] = {-1.0f, -1.0f};
    float values[ENTITIES][6] = {};
};
World* g_world = nullptr;

std::unique_ptr<SourceAnimation> MakeAnimation(u32 salt, u32 firstBone, u32 boneCount, PlainAnimation& plain)
{
    models::AnimationDesc d;
    d.length = 1.0f;
    plain.assign(BONES, {});
    for (u32 b = firstBone; b < firstBone + boneCount; ++b) {
        models::AnimationTrackDesc t{b, 0, {}};
        for (u32 k = 0; k < KEYS; ++k) {
            const float time = float(k) / float(KEYS - 1);
            const Key key{time, Vec3(float(b) * 0.01f * time, float(salt), time), Axis(time + float(b + salt) * 0.1f, b)};
            t.keys.push_back({key.time, key.position, key.rotation});
            plain[b].push_back(key);
        }
        d.tracks.push_back(t);
    }
    const std::vector<u8> image = models::WriteModelFile({{MODEL_CHUNK_ANIMATION, models::WriteAnimationChunk(d)}});
    ChunkFileReader reader;
    auto anim = std::make_unique<SourceAnimation>();
    if (reader.Open("bench", image.data(), u32(image.size())) != CHUNK_FILE_OK ||
        !SourceAnimation::Load(reader, 0, *anim))
        std::fprintf(stderr, "bench_anim: an animation did not load\n");
    return anim;
}

void Build()
{
    World* w = new World();
    w->plain.resize(6);
    for (u32 k = 0; k < 4; ++k)
        w->current.animations.push_back(MakeAnimation(k, 0, BONES, w->plain[k]));
    w->current.poseX = 0;
    w->current.poseY = 1;
    w->current.xMax = w->current.yMax = 1.0f;
    w->layer.animations.push_back(MakeAnimation(4, 8, 16, w->plain[4]));
    w->current.layers.push_back(&w->layer);
    w->previous.animations.push_back(MakeAnimation(5, 0, BONES, w->plain[5]));
    w->skeleton.boneCount = BONES;
    w->skeleton.bones.resize(BONES);
    for (u32 e = 0; e < ENTITIES; ++e) {
        w->values[e][0] = float(e % 10) / 10.0f;
        w->values[e][1] = float(e % 7) / 7.0f;
    }
    g_world = w;
}

void PoseToMatrices(const Pose& pose, std::vector<Matrix4>& out)
{
    for (u32 b = 0; b < BONES; ++b) {
        const Quaternion& q = pose.bones[b].rotation;
        Matrix4& m = out[b];
        const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
        const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z, wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
        m = Matrix4(1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy), 0, 2 * (xy - wz), 1 - 2 * (xx + zz),
                    2 * (yz + wx), 0, 2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy), 0, pose.bones[b].position.x,
                    pose.bones[b].position.y, pose.bones[b].position.z, 1);
    }
}

PoseEntry PlainSample(const std::vector<Key>& keys, float t)
{
    PoseEntry e;
    if (keys.empty())
        return e;
    u32 k = 0;
    while (k + 2 < keys.size() && t >= keys[k + 1].time)
        ++k;
    const Key& a = keys[k];
    const Key& b = keys[k + 1];
    const float f = (t - a.time) / (b.time - a.time);
    e.position = a.position + (b.position - a.position) * f;
    e.rotation = Quaternion::Slerp(a.rotation, b.rotation, f);
    return e;
}

PoseEntry Mix(const PoseEntry& a, const PoseEntry& b, float t)
{
    PoseEntry r;
    r.rotation = Quaternion::Slerp(a.rotation, b.rotation, t);
    r.position = a.position + (b.position - a.position) * t;
    return r;
}

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

double g_allocationsPerFrame = -1.0;

// One frame of the engine's side at the given time, its rows into rows.
void EngineFrame(World& w, float time, float* rows)
{
    for (u32 e = 0; e < ENTITIES; ++e) {
        u32 mask[8] = {};
        const float t = time + float(e) * 0.0007f;
        Sequence::BlendIntoPose(w.current, t, w.values[e], w.poses[e], mask);
        Sequence::AddToPose(w.previous, t, 0.3f, w.values[e], w.poses[e], mask);
        PoseToMatrices(w.poses[e], w.matrices);
        float ref[4];
        RenderEntity::ComputeSkinningRows(w.skeleton, w.matrices.data(), BONES, rows + e * BONES * 12, ref);
    }
}

// One frame of the plain loop: the same blend, every key found by a linear search.
void PlainFrame(World& w, float time, float* rows)
{
    for (u32 e = 0; e < ENTITIES; ++e) {
        const float t = time + float(e) * 0.0007f;
        const AnimationChoice c = Sequence::SelectAnimations(w.current, w.values[e]);
        Pose& pose = w.poses[e];
        for (u32 b = 0; b < BONES; ++b) {
            const PoseEntry top = Mix(PlainSample(w.plain[c.index[0]][b], t), PlainSample(w.plain[c.index[1]][b], t), c.fx);
            const PoseEntry bottom = Mix(PlainSample(w.plain[c.index[2]][b], t),
                                         PlainSample(w.plain[c.index[3]][b], t), c.fx);
            PoseEntry p = Mix(top, bottom, c.fy);
            const PoseEntry l = PlainSample(w.plain[4][b], t);
            p.rotation = ComposeRotation(p.rotation, l.rotation);
            p.position = p.position + l.position;
            pose.bones[b] = Mix(p, PlainSample(w.plain[5][b], t), 0.3f);
        }
        PoseToMatrices(pose, w.matrices);
        float ref[4];
        RenderEntity::ComputeSkinningRows(w.skeleton, w.matrices.data(), BONES, rows + e * BONES * 12, ref);
    }
}

// The rows each side's last timed frame left against the other side's at the same time,
// and both sides' rows at a few times.
bool SameRows()
{
    World& w = *g_world;
    std::vector<float> a(w.rows.size()), b(w.rows.size());
    const auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!(std::fabs(x[i] - y[i]) <= 1e-3f))
                return false;
        return true;
    };
    if (w.timeLeft[0] < 0.0f || w.timeLeft[1] < 0.0f)
        return false;
    PlainFrame(w, w.timeLeft[0], b.data());
    EngineFrame(w, w.timeLeft[1], a.data());
    if (!same(w.rowsLeft[0], b) || !same(w.rowsLeft[1], a))
        return false;
    for (float time : {0.0f, 0.33f, 0.9f}) {
        EngineFrame(w, time, a.data());
        PlainFrame(w, time, b.data());
        if (!same(a, b))
            return false;
    }
    return true;
}

void BM_EngineFrame(benchmark::State& state)
{
    World& w = *g_world;
    float time = 0.0f;
    u64 frames = 0;
    std::vector<float>& rows = w.rowsLeft[0];
    rows.assign(w.rows.size(), std::nanf(""));
    const u64 before = Allocations();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        time = time > 0.9f ? 0.0f : time + 0.016f;
        EngineFrame(w, time, rows.data());
        benchmark::ClobberMemory();
        ++frames;
    }
    w.timeLeft[0] = time;
    g_allocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations() * ENTITIES);
}

void BM_PlainFrame(benchmark::State& state)
{
    World& w = *g_world;
    float time = 0.0f;
    std::vector<float>& rows = w.rowsLeft[1];
    rows.assign(w.rows.size(), std::nanf(""));
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        time = time > 0.9f ? 0.0f : time + 0.016f;
        PlainFrame(w, time, rows.data());
        benchmark::ClobberMemory();
    }
    w.timeLeft[1] = time;
    state.SetItemsProcessed(state.iterations() * ENTITIES);
}

BENCHMARK(BM_EngineFrame);
BENCHMARK(BM_PlainFrame);

} // namespace

int main(int argc, char** argv)
{
    zel::Kernel::Get();
    Build();
    zel::bench::RatioReporter reporter;
    if (!zel::bench::RunAll(argc, argv, reporter))
        return 1;
    // The engine's time at most half the plain loop's: ours / peer at most 0.5.
    const bool same = SameRows();
    const char* check = "same skinning rows from both, to 1e-3, the last timed frame's of each side too";
    reporter.PrintVerdict("pose evaluation / plain key-searching loop", "BM_EngineFrame", "BM_PlainFrame", 0.5, check,
                          same);
    zel::bench::PrintVerdict({"pose evaluation allocations", g_allocationsPerFrame, 0.0, "allocs/frame",
                              std::string("global heap's count over the timed frames; ") + check, same,
                              g_allocationsPerFrame >= 0.0});
    return zel::bench::ExitCode();
}
