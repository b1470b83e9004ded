// Particle updates, in one run: 100 effect instances, each one system fed by an omni
// emitter of 1,000 particles per second living 1 s (about 1,000 live particles each),
// updated at 1/60 s per frame, against a plain loop over plain arrays that emits with
// the same draws of the same generator, integrates and compacts the dead in place.
// A second pair adds the attractors and the drawing: the same 100 x 1,000 particles
// under gravity, vortex, opacity_table1d_lifetime, scale_ramp and color_ramp, drawn as
// sprites (ten definitions of ten instances, so every particle fits a frame's batches),
// and 10 trailed systems of 300 particles, against a plain loop doing the same maths and
// writing the same records into plain arrays. The renderer's own frame (sorting and the
// null device's draws) runs outside the timed part.
// Every frame of ours starts as the engine's does, with ParticlesStorage::UpdateEffects,
// which restores the emitters' budget of new particles per frame (without it, the first
// repetition spends the budget and the later ones update dying systems).
// After the runs it prints one verdict per pair (time ours / plain loop, aim at most 1.25,
// checked by the live particles both sides updated per frame) and the heap allocations per
// frame after warm-up (aim: 0).
//
//     bench_particles [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "engine/ParticleEffect.h"
#include "engine/ParticleEffectInstance.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticlesStorage.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "kernel/FileServer.h"
#include "engine/ParticleTrails.h"
#include "engine/ParticleVisualizer.h"

namespace {

using namespace zel;

constexpr u32 INSTANCES = 100;
constexpr float FRAME = 1.0f / 60.0f;
// RATE and SPEED repeat the rate 1000 and velocity 3 written in the effect texts, and must be
// changed together with them. A wrong rate would show in the live-particle check of the verdicts;
// a wrong speed would not.
constexpr float RATE = 1000.0f;
constexpr float SPEED = 3.0f;
const char kEffect[] = "effect { system a { lifetime 1 move_type free } omni_emitter e { rate 1000 velocity 3 } "
                       "binders { e a } }";

ParticleEffect* g_effect = nullptr;
std::vector<ParticleEffectInstance*> g_instances;

// The peer: the same work on plain arrays.
struct PlainSystem {
    std::vector<Particle> particles;
    // The fraction of a particle left over from the last frame. At 1,000 per second a frame is
    // owed about 16.67, so the frames emit about 16, 17 and 17 in turn and nothing is lost to
    // rounding down.
    float remainder = 0.0f;
};
std::vector<PlainSystem> g_plain;

// Emits first and integrates afterwards, so a particle born in this frame already ages and moves
// one step in it. With a lifetime of 1 s a particle lasts about 60 calls.
void PlainFrame(PlainSystem& s, float rate = RATE)
{
    const float x = rate * FRAME + s.remainder;
    const float whole = std::floor(x);
    s.remainder = x - whole;
    const u32 n = static_cast<u32>(whole);
    // At the list's limit the rest of the frame's births are dropped; they are not carried over in
    // the remainder.
    for (u32 i = 0; i < n && s.particles.size() < PARTICLE_LIST_MAX; ++i) {
        Particle p{};
        // The draw is multiplied by zero and changes nothing, but it is still taken: a birth costs
        // five draws here, for the lifetime, three for the direction and one for the speed.
        p.lifetime = 1.0f + static_cast<float>(Rand()) * 0.0f;
        // Separate statements fix the order of the draws as z, y, x. Drawn inside the
        // constructor's argument list, their order would be unspecified.
        const float z = static_cast<float>(Rand()) * PARTICLE_RAND_SCALE2 - 1.0f;
        const float y = static_cast<float>(Rand()) * PARTICLE_RAND_SCALE2 - 1.0f;
        const float xx = static_cast<float>(Rand()) * PARTICLE_RAND_SCALE2 - 1.0f;
        // The small term under the root keeps the divisor above zero when all three draws come out
        // as zero; the direction is then a zero vector.
        const Vec3 d = Vec3(xx, y, z) / std::sqrt(xx * xx + y * y + z * z + 1.1920929e-07f);
        const float speed = SPEED + static_cast<float>(Rand()) * 0.0f;
        p.velocity = d * speed;
        s.particles.push_back(p);
    }
    // The write index never passes the read index, so survivors slide down in place and keep their
    // order of birth. The final resize only shrinks the array, which keeps its reserved storage.
    size_t write = 0;
    for (size_t i = 0; i < s.particles.size(); ++i) {
        Particle& p = s.particles[i];
        // Age is a fraction of the lifetime, not seconds: the particle dies on reaching 1.
        p.age += FRAME / p.lifetime;
        // The velocity is advanced before the position, so the position already uses this frame's
        // acceleration. Swapping the two lines would give other paths.
        p.velocity += p.acceleration * FRAME;
        p.position += p.velocity * FRAME;
        p.acceleration = Vec3();
        if (p.age < 1.0f)
            s.particles[write++] = p;
    }
    s.particles.resize(write);
}

// Needs the kernel, the console variables and the lexer pools that main sets up first. The device
// and the particle storage are made before the effect is parsed and the instances are initialised.
void Build()
{
    rend::InitWith(std::make_unique<gfx::NullGfxSystem>());
    rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false);
    ParticlesStorage::Create();
    g_effect = new ParticleEffect;
    Lexan lexer;
    lexer.OpenBuffer(kEffect, static_cast<u32>(std::strlen(kEffect)), "bench.fx", LexanFlags::PathNames);
    g_effect->Parse(lexer, "bench.fx");
    lexer.Close();
    for (u32 i = 0; i < INSTANCES; ++i) {
        auto* inst = new ParticleEffectInstance;
        inst->Init(g_effect, -1, Matrix4::Translation(Vec3(float(i), 0, 0)), 1e9f);
        g_instances.push_back(inst);
    }
    g_plain.resize(INSTANCES);
    // Emission stops at this same limit, so the plain arrays never reallocate while they are being
    // timed.
    for (PlainSystem& s : g_plain)
        s.particles.reserve(PARTICLE_LIST_MAX);
    // Warm up to the steady state (2 s).
    for (int f = 0; f < 120; ++f) {
        ParticlesStorage::Get()->UpdateEffects(0.0f);
        for (ParticleEffectInstance* inst : g_instances)
            inst->Update(FRAME);
        for (PlainSystem& s : g_plain)
            PlainFrame(s);
    }
}

// A running total of the global heap alone, so callers take the difference of two readings.
// Without a global heap both readings are 0 and so is the difference.
u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

// Stays at -1 until its benchmark has run, which tells a row that was filtered out from one that
// allocated nothing.
double g_allocationsPerFrame = -1.0;
// Live particles per frame of the last run of each side: the check that both updated the
// same populations.
double g_oursLive = 0.0, g_plainLive = 0.0, g_oursDrawnLive = 0.0, g_plainDrawnLive = 0.0;

// The allocation count is read once on each side of the whole loop, which holds nothing but the
// updates and the counting of particles. Each run overwrites the figures, so the last one is
// reported.
void BM_EffectInstances(benchmark::State& state)
{
    const u64 before = Allocations();
    u64 frames = 0;
    u64 particles = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        ParticlesStorage::Get()->UpdateEffects(0.0f); // the frame's emission budget
        for (ParticleEffectInstance* inst : g_instances) {
            inst->Update(FRAME);
            particles += inst->GetParticleCount();
        }
        ++frames;
    }
    g_allocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : 0.0;
    g_oursLive = frames ? double(particles) / double(frames) : 0.0;
    state.SetItemsProcessed(static_cast<i64>(particles));
}

void BM_PlainArrays(benchmark::State& state)
{
    u64 particles = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (PlainSystem& s : g_plain) {
            PlainFrame(s);
            particles += s.particles.size();
        }
    }
    g_plainLive = double(particles) / double(state.iterations());
    state.SetItemsProcessed(static_cast<i64>(particles));
}

// The fixed count becomes part of the benchmark's name, and main looks the times up as
// "BM_EffectInstances/iterations:1000". Change the number here and the names there together.
BENCHMARK(BM_EffectInstances)->Iterations(1000);
BENCHMARK(BM_PlainArrays)->Iterations(1000);

// ---- Attractors and drawing ----

constexpr u32 DRAWN_DEFS = 10;
constexpr u32 TRAILED = 10;
constexpr float TRAILED_RATE = 300.0f; // the trailed effect's emitter rate
// The plain side repeats these numbers by hand in PlainDrawnFrame, kOpacity and the ramps below. A
// ramp's points are pairs of key and value: "0 0.8 1 0.2" for y is kGreen, 0.8 at age 0 falling to
// 0.2 at age 1.
const char kDrawnEffect[] =
    "effect { system a { lifetime 1 move_type free type sprites { material particles/test } }\n"
    " omni_emitter e { rate 1000 velocity 3 }\n"
    " gravity g { direction (0 -1 0) force 9.8 }\n"
    " vortex v { axis (0 1 0) force 1 }\n"
    " opacity_table1d_lifetime o { num_points 3 { 1 0.8 0 } }\n"
    " scale_ramp s { num_points 2 min_value 0.2 max_value 1 { 0 0 1 1 } }\n"
    " color_ramp c { x { num_points 2 { 0 1 1 0.5 } } y { num_points 2 { 0 0.8 1 0.2 } }"
    " z { num_points 2 { 0 0.4 1 0 } } }\n"
    " binders { e a\n g a\n v a\n o a\n s a\n c a\n } }";
// The rate is repeated in TRAILED_RATE and the segment length as 0.1f in PlainTrailedFrame.
const char kTrailedEffect[] = "effect { system a { lifetime 1 move_type free trails { segment_length 0.1 material particles/test } }\n"
                              " omni_emitter e { rate 300 velocity 3 } binders { e a\n } }";

std::vector<ParticleEffect*> g_drawnDefs;
ParticleEffect* g_trailedDef = nullptr;
std::vector<ParticleEffectInstance*> g_drawn;
std::vector<ParticleEffectInstance*> g_trailed;

// The plain peer's curves: the same ramp and table maths.
struct PlainRamp {
    // The number of points in use, from 1 to 2, since the arrays hold two. Keys must rise, or the
    // division in Eval loses its meaning.
    u32 n;
    float key[2], value[2], lo, hi;
    // Interpolates between the points, then maps the result from 0..1 onto lo..hi. kScale at age
    // 0.25 gives 0.2 + 0.8 * 0.25 = 0.4; kGreen at 0.5 gives 0.8 - 0.6 * 0.5 = 0.5.
    float Eval(float x) const
    {
        x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
        float y = value[0];
        if (x > key[0]) {
            // The last value stands unless the loop finds a key beyond x, so x = 1 with a last key
            // of 1 returns that value exactly.
            y = value[n - 1];
            for (u32 i = 1; i < n; ++i)
                if (key[i] > x) {
                    y = value[i - 1] + (x - key[i - 1]) / (key[i] - key[i - 1]) * (value[i] - value[i - 1]);
                    break;
                }
        }
        return lo + (hi - lo) * y;
    }
};
const PlainRamp kScale{2, {0, 1}, {0, 1}, 0.2f, 1.0f};
const PlainRamp kRed{2, {0, 1}, {1, 0.5f}, 0.0f, 1.0f};
const PlainRamp kGreen{2, {0, 1}, {0.8f, 0.2f}, 0.0f, 1.0f};
const PlainRamp kBlue{2, {0, 1}, {0.4f, 0.0f}, 0.0f, 1.0f};
const float kOpacity[3] = {1.0f, 0.8f, 0.0f};

// Looks up three evenly spaced values, which make two segments. At t = 0.75, x is about 1.5, so i
// = 1 and f = 0.5, giving 0.8 - 0.5 * 0.8 = 0.4.
float PlainTable(float t)
{
    // The factor is a little under 2 so that t = 1 still falls into the last segment; a full 2
    // would make the index 2 and its neighbour would lie past the table.
    const float x = (t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t)) * (2.0f - 0.000001f);
    u32 i = static_cast<u32>(x);
    if (i > 1)
        i = 1;
    const float f = x - static_cast<float>(i);
    return kOpacity[i] + f * (kOpacity[i + 1] - kOpacity[i]);
}

// Rounds to the nearest byte, so 0.5 becomes 127.5 and then 128. Both ends are caught before the
// cast, because converting a float outside the integer's range is undefined; the negated test
// sends a NaN to 0 as well.
u32 PlainByte(float c)
{
    const float v = c * 255.0f;
    if (!(v > 0.0f))
        return 0;
    return v >= 255.0f ? 255u : static_cast<u32>(std::nearbyint(v));
}

// Returns twice the byte, 0 to 510. The shifts follow the packing in PlainDrawnFrame: alpha at 24,
// red at 16, green at 8, blue at 0.
float Channel(u32 color, u32 shift)
{
    return 2.0f * static_cast<float>((color >> shift) & 0xFFu);
}

// The points form a ring: head is the last point laid down, and the slot after it follows the
// particle. count says how many points have been laid, up to the ring's size, and fraction how far
// the particle is into the next segment.
struct PlainNode {
    Vec3 points[PARTICLE_TRAIL_POINTS];
    u16 head, count;
    u32 color;
    float scale, fraction;
};

struct PlainDrawn {
    PlainSystem system;
    // Where this system's particles are born; it stands in for the translation given to the
    // matching instance in BuildDrawn.
    Vec3 origin;
};
std::vector<PlainDrawn> g_plainDrawn;
std::vector<PlainSystem> g_plainTrailed;
std::vector<std::vector<PlainNode>> g_plainNodes;
std::vector<float> g_plainRecords; // one frame's sprite and trail records

// Emits, applies the attractors, integrates and then writes the records. The attractors must come
// before the integration, which uses up the acceleration and clears it. out moves on by eight
// floats for each live particle, so the next system writes right behind this one.
void PlainDrawnFrame(PlainDrawn& d, float*& out)
{
    PlainSystem& s = d.system;
    const float x = RATE * FRAME + s.remainder;
    const float whole = std::floor(x);
    s.remainder = x - whole;
    const u32 n = static_cast<u32>(whole);
    for (u32 i = 0; i < n && s.particles.size() < PARTICLE_LIST_MAX; ++i) {
        Particle p{};
        p.lifetime = 1.0f + static_cast<float>(Rand()) * 0.0f;
        const float z = static_cast<float>(Rand()) * PARTICLE_RAND_SCALE2 - 1.0f;
        const float y = static_cast<float>(Rand()) * PARTICLE_RAND_SCALE2 - 1.0f;
        const float xx = static_cast<float>(Rand()) * PARTICLE_RAND_SCALE2 - 1.0f;
        const Vec3 dir = Vec3(xx, y, z) / std::sqrt(xx * xx + y * y + z * z + 1.1920929e-07f);
        p.velocity = dir * (SPEED + static_cast<float>(Rand()) * 0.0f);
        p.position = d.origin;
        p.color = 0xFFFFFFFFu;
        p.scaleX = p.scaleY = 1.0f;
        s.particles.push_back(p);
    }
    const Vec3 axis(0, 1, 0);
    for (Particle& p : s.particles) {
        p.acceleration += Vec3(0, -9.8f, 0);
        // The cross product with the y axis turns (x, y, z) into (-z, 0, x): a push around the
        // axis that grows with the distance from it. At (3, 0, 0) it adds about 0.67 along z.
        // Distance is measured from the coordinate origin, not from d.origin.
        p.acceleration += p.position.Cross(axis) * 0.2222222f;
        // Only the alpha byte is replaced here and only the three colour bytes below, so neither
        // step undoes the other. Both use the age from before this frame's step.
        p.color = (p.color & 0x00FFFFFFu) | (PlainByte(PlainTable(p.age)) << 24);
        p.scaleX = p.scaleY = kScale.Eval(p.age);
        p.color = (p.color & 0xFF000000u) | (PlainByte(kRed.Eval(p.age)) << 16) |
                  (PlainByte(kGreen.Eval(p.age)) << 8) | PlainByte(kBlue.Eval(p.age));
    }
    size_t write = 0;
    for (size_t i = 0; i < s.particles.size(); ++i) {
        Particle& p = s.particles[i];
        p.age += FRAME / p.lifetime;
        p.velocity += p.acceleration * FRAME;
        p.position += p.velocity * FRAME;
        p.acceleration = Vec3();
        if (p.age < 1.0f)
            s.particles[write++] = p;
    }
    s.particles.resize(write);
    // Records are written from the newest particle to the oldest. Testing before the decrement
    // lets the unsigned index end at zero and skips an empty list.
    for (size_t i = s.particles.size(); i-- > 0;) {
        const Particle& p = s.particles[i];
        out[0] = p.position.x;
        out[1] = p.position.y;
        out[2] = p.position.z;
        out[3] = p.scaleX;
        out[4] = Channel(p.color, 16);
        out[5] = Channel(p.color, 8);
        out[6] = Channel(p.color, 0);
        out[7] = Channel(p.color, 24);
        out += 8;
    }
}

void PlainTrailedFrame(PlainSystem& s, std::vector<PlainNode>& nodes, float*& out)
{
    PlainFrame(s, TRAILED_RATE);
    // Nodes follow their particles: the oldest died first, the newest were appended.
    while (nodes.size() > s.particles.size())
        nodes.erase(nodes.begin());
    while (nodes.size() < s.particles.size() && nodes.size() < PARTICLE_TRAIL_MAX_NODES) {
        const Particle& p = s.particles[nodes.size()];
        PlainNode n{};
        n.head = 7;
        n.count = 1;
        // Lays an invented past behind the particle along its velocity, 0.02 s between points:
        // slot 0 lies 0.18 s back and slot 7, the head, 0.04 s back.
        for (u32 k = 0; k < PARTICLE_TRAIL_POINTS; ++k)
            n.points[k] = p.position - p.velocity * (float(9 - k) * 0.02f);
        nodes.push_back(n);
    }
    // The two loops above leave no more nodes than particles, so the index is valid in both
    // arrays. Particles beyond the node limit get no record.
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Particle& p = s.particles[i];
        PlainNode& n = nodes[i];
        n.color = p.color;
        n.scale = p.scaleX;
        const float d = (p.position - n.points[n.head]).Length();
        n.fraction = d / 0.1f;
        // Once the particle is more than a segment from the head, the slot that was following it
        // becomes the new head and the one after that, the oldest, is overwritten. The head
        // advances at most one slot a frame; at speed 3 the particle covers about 0.05 a frame,
        // half a segment.
        if (d > 0.1f) {
            if (n.count < PARTICLE_TRAIL_POINTS)
                ++n.count;
            n.head = static_cast<u16>((n.head + 1) % PARTICLE_TRAIL_POINTS);
            n.fraction = 0.0f;
        }
        n.points[(n.head + 1) % PARTICLE_TRAIL_POINTS] = p.position;
        // The trail's length in segments, used as a divisor below. With eight points both branches
        // meet: 8 - 3 = 5, and 0.625 * (7 + 1) = 5 as the last segment fills. A count of at least
        // 1 keeps it above zero.
        const float l = n.count == PARTICLE_TRAIL_POINTS ? float(n.count - 3) : 0.625f * (float(n.count) + n.fraction);
        out[0] = out[1] = out[2] = 0.999f;
        out[3] = std::ceil(2048.0f * n.scale) + 0.999f;
        for (u32 k = 0; k < PARTICLE_TRAIL_POINTS; ++k) {
            // Starting two slots past the head visits the oldest point first and ends on the slot
            // after the head, the particle's present position, whose coordinate is set to 0.
            const Vec3& q = n.points[(n.head + 2 + k) % PARTICLE_TRAIL_POINTS];
            float* r = out + 4 * (1 + k);
            r[0] = q.x;
            r[1] = q.y;
            r[2] = q.z;
            r[3] = k == PARTICLE_TRAIL_POINTS - 1 ? 0.0f : (6.0f + n.fraction - float(k)) / l;
        }
        // Four floats of header and four for each of eight points. The buffer's size in BuildDrawn
        // uses the same 36.
        out += 36;
    }
}

// The caller owns the returned effect; main deletes these after the instances made from them.
ParticleEffect* ParseBench(const char* text)
{
    auto* e = new ParticleEffect;
    Lexan lexer;
    lexer.OpenBuffer(text, static_cast<u32>(std::strlen(text)), "bench.fx", LexanFlags::PathNames);
    e->Parse(lexer, "bench.fx");
    lexer.Close();
    return e;
}

// The renderer's frame: the queue is drawn on the null device and emptied.
void RendererFrame()
{
    rend::MeshRenderer::SubmitFrame();
}

void OurDrawnFrame()
{
    ParticlesStorage::Get()->UpdateEffects(0.0f); // this frame's blocks
    // The counter belongs to the definition, which ten instances share, so it is cleared once a
    // frame before any of them submits.
    for (ParticleEffect* def : g_drawnDefs)
        def->systems[0]->visualizer->batchesDrawn = 0;
    for (ParticleEffectInstance* inst : g_drawn) {
        inst->Update(FRAME);
        inst->SubmitForRender();
    }
    for (ParticleEffectInstance* inst : g_trailed)
        inst->Update(FRAME);
    // Drawn once for the shared definition and not per instance, after all the trailed instances
    // have been updated.
    g_trailedDef->systems[0]->trails->Draw(Vec3());
}

// A data folder with a pattern the sprites and trails bind their records to.
void MakeData()
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/zel_bench_particles_XXXXXX";
    if (!mkdtemp(folder))
        return;
    const std::string root = folder;
    std::filesystem::create_directories(root + "/data/materials/particles");
    std::ofstream(root + "/data/materials/particles/test.mmp")
        << "params 2\nparam InstanceData { float4x234 perInstance }\n"
           "param UserParam0_Float { float perMaterial default 0 }\nvertex XI2\n"
           "technique sprites {\n pass transparency\n states { Blend Alpha ZbState NoWrite }\n"
           " vertex_states { shader 2.0 misc\\common3d }\n pixel_states { shader 2.0 misc\\common3d }\n}\n";
    // The stream is a temporary, closed at the end of the statement, so the list is on disk before
    // the file server reads it on the next line.
    std::ofstream(root + "/DataSources.txt") << root << "/data\n";
    FileServer::Get()->Initialize((root + "/DataSources.txt").c_str());
    rend::MaterialManager::Get()->LoadPatterns(false);
}

void BuildDrawn()
{
    // Comes first because both effect texts name the material particles/test, whose pattern is
    // loaded here.
    MakeData();
    for (u32 d = 0; d < DRAWN_DEFS; ++d)
        g_drawnDefs.push_back(ParseBench(kDrawnEffect));
    g_trailedDef = ParseBench(kTrailedEffect);
    for (u32 i = 0; i < DRAWN_DEFS * 10; ++i) {
        auto* inst = new ParticleEffectInstance;
        // Ten consecutive instances share a definition: instance 37 uses definition 3 and stands
        // at x = 37.
        inst->Init(g_drawnDefs[i / 10], -1, Matrix4::Translation(Vec3(float(i), 0, 0)), 1e9f);
        g_drawn.push_back(inst);
    }
    for (u32 i = 0; i < TRAILED; ++i) {
        auto* inst = new ParticleEffectInstance;
        inst->Init(g_trailedDef, -1, Matrix4::Translation(Vec3(0, 0, float(i))), 1e9f);
        g_trailed.push_back(inst);
    }
    g_plainDrawn.resize(DRAWN_DEFS * 10);
    for (u32 i = 0; i < g_plainDrawn.size(); ++i) {
        g_plainDrawn[i].system.particles.reserve(PARTICLE_LIST_MAX);
        g_plainDrawn[i].origin = Vec3(float(i), 0, 0);
    }
    g_plainTrailed.resize(TRAILED);
    g_plainNodes.resize(TRAILED);
    for (u32 i = 0; i < TRAILED; ++i) {
        g_plainTrailed[i].particles.reserve(PARTICLE_LIST_MAX);
        g_plainNodes[i].reserve(PARTICLE_TRAIL_MAX_NODES);
    }
    // Sized for full lists: eight floats for each possible sprite and 36 for each possible trail
    // node. The frame functions do not check the end of the buffer, so a larger record or more
    // systems must be counted here too.
    g_plainRecords.resize(size_t(DRAWN_DEFS) * 10 * PARTICLE_LIST_MAX * 8 + size_t(TRAILED) * PARTICLE_TRAIL_MAX_NODES * 36);
    // Runs 120 frames, twice the particles' lifetime, so both sides are timed with steady
    // populations. The renderer's frame empties the queue after each of ours, as it does in the
    // benchmark.
    for (int f = 0; f < 120; ++f) {
        OurDrawnFrame();
        RendererFrame();
        float* out = g_plainRecords.data();
        for (PlainDrawn& d : g_plainDrawn)
            PlainDrawnFrame(d, out);
        for (u32 i = 0; i < TRAILED; ++i)
            PlainTrailedFrame(g_plainTrailed[i], g_plainNodes[i], out);
    }
}

double g_drawnAllocationsPerFrame = -1.0;

void BM_DrawnEffects(benchmark::State& state)
{
    u64 frames = 0;
    u64 particles = 0;
    u64 allocations = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        // Read around our frame alone, unlike in BM_EffectInstances, so that blocks taken by the
        // renderer's frame are not counted.
        const u64 before = Allocations();
        OurDrawnFrame();
        allocations += Allocations() - before;
        for (ParticleEffectInstance* inst : g_drawn)
            particles += inst->GetParticleCount();
        for (ParticleEffectInstance* inst : g_trailed)
            particles += inst->GetParticleCount();
        ++frames;
        state.PauseTiming();
        RendererFrame();
        state.ResumeTiming();
    }
    g_drawnAllocationsPerFrame = frames ? double(allocations) / double(frames) : 0.0;
    g_oursDrawnLive = frames ? double(particles) / double(frames) : 0.0;
    state.SetItemsProcessed(static_cast<i64>(particles));
}

void BM_PlainDrawn(benchmark::State& state)
{
    u64 particles = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        // Each frame writes over the last one's records from the start of the buffer, the sprites
        // first and the trails behind them.
        float* out = g_plainRecords.data();
        for (PlainDrawn& d : g_plainDrawn) {
            PlainDrawnFrame(d, out);
            particles += d.system.particles.size();
        }
        for (u32 i = 0; i < TRAILED; ++i) {
            PlainTrailedFrame(g_plainTrailed[i], g_plainNodes[i], out);
            particles += g_plainTrailed[i].particles.size();
        }
        // Passing the pointer on keeps the record writes from being dropped as results nobody
        // reads.
        benchmark::DoNotOptimize(g_plainRecords.data());
    }
    g_plainDrawnLive = double(particles) / double(state.iterations());
    state.SetItemsProcessed(static_cast<i64>(particles));
}

// As with the first pair, this count is part of the names that main looks up.
BENCHMARK(BM_DrawnEffects)->Iterations(300);
BENCHMARK(BM_PlainDrawn)->Iterations(300);

} // namespace

int main(int argc, char** argv)
{
    // The order matters: Build and BuildDrawn allocate, parse and create instances on top of what
    // these three calls set up.
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    LexanPools::Create();
    Build();
    BuildDrawn();
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    // A system emits the same whole particles per frame on both sides and all live 1 s, so
    // the steady populations agree to a particle or two per system.
    const double slack = 0.01;
    // Both names must match the registered benchmarks, iteration count included.
    reporter.PrintVerdict("effect update / plain arrays", "BM_EffectInstances/iterations:1000",
                          "BM_PlainArrays/iterations:1000", 1.25,
                          bench::SameCount("live particles a frame", g_oursLive, g_plainLive, slack));
    // The population check is repeated for the allocations because systems with nothing alive
    // would also allocate nothing and meet the aim for the wrong reason.
    bench::PrintValueVerdict("effect update heap allocations", g_allocationsPerFrame, 0.0, "allocs/frame",
                             bench::SameCount("live particles a frame", g_oursLive, g_plainLive, slack));
    reporter.PrintVerdict("attracted, drawn, trailed / plain arrays", "BM_DrawnEffects/iterations:300",
                          "BM_PlainDrawn/iterations:300", 1.25,
                          bench::SameCount("live particles a frame", g_oursDrawnLive, g_plainDrawnLive, slack));
    bench::PrintValueVerdict("drawn effects heap allocations", g_drawnAllocationsPerFrame, 0.0, "allocs/frame",
                             bench::SameCount("live particles a frame", g_oursDrawnLive, g_plainDrawnLive, slack));
    // Instances go before the definitions they were initialised from, and both before the particle
    // storage and the renderer are shut down.
    for (ParticleEffectInstance* inst : g_drawn)
        delete inst;
    for (ParticleEffectInstance* inst : g_trailed)
        delete inst;
    for (ParticleEffect* def : g_drawnDefs)
        delete def;
    delete g_trailedDef;
    for (ParticleEffectInstance* inst : g_instances)
        delete inst;
    delete g_effect;
    ParticlesStorage::Destroy();
    rend::Shutdown();
    benchmark::Shutdown();
    return bench::ExitCode();
}
