// What every part of the particle system shares: the particle record, the limits that
// keep a hostile effect file or save record from growing memory or work without end,
// the random generator behind every spread, and the scene hook through which effect
// instances get a scene item, a visibility answer and the viewer's position.
#pragma once

#include <cmath>

#include "kernel/MathQuaternion.h"
#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

// One live particle: seventeen 32-bit fields, in the order the save record writes them.
struct Particle {
    Vec3 position;     // world position (see the system's move type)
    Vec3 velocity;     // units per second
    Vec3 acceleration; // summed by attractors during one update, then integrated and cleared
    float lifetime;    // seconds
    float age;         // fraction of the lifetime lived; dead at 1
    u32 color;         // 0xAARRGGBB
    float scaleX;
    float scaleY;
    float twist;
    float propPP;   // free per-particle parameter for attractors and tables
    float frameIdx; // animation frame of animated sprites
};
static_assert(sizeof(Particle) == 68, "a particle is seventeen 32-bit fields");

constexpr u32 PARTICLE_FIELDS = 17;
constexpr u32 PARTICLE_RECORD_BYTES = 68;
constexpr u32 PARTICLES_PER_CHUNK = 128;
constexpr u32 PARTICLE_LIST_MAX_CHUNKS = 32;
constexpr u32 PARTICLE_LIST_MAX = PARTICLES_PER_CHUNK * PARTICLE_LIST_MAX_CHUNKS; // 4,096 per system instance
constexpr u32 PARTICLE_NAME_MAX = 260;

// Limits of one effect text.
constexpr u32 PARTICLE_MAX_SYSTEMS = 20;
// Live particles of one effect instance over all its systems, and new particles emitted in
// one frame over all effects: a mod's effect of a billion particles a second costs no more.
constexpr u32 PARTICLE_MAX_PER_EFFECT = 16384;
constexpr u32 PARTICLE_MAX_NEW_PER_FRAME = 65536;
// The particle work of one frame over all effect instances, in particle updates (each
// particle once, and once for each attractor that updates it; a trail node counts as 32):
// a frame's updates never do more. An instance whose update does not fit waits for a later
// frame and runs the time it waited then; the instances that have waited longest go first,
// so a mod's storm of effects keeps the frame playable and every effect its pace. A
// level's usual effects do a few percent of it.
constexpr u64 PARTICLE_MAX_FRAME_WORK = 4000000;
constexpr u32 PARTICLE_TRAIL_NODE_WORK = 32;
constexpr u32 PARTICLE_WORK_REPORT_FRAMES = 600; // one WARNING for this many frames
// What one frame draws, over all effects: particles drawn (sprites, models and trails), and
// the screens their quads cover (1 is the whole screen; each quad counts its own area on
// the screen, cut by the screen's edges and the near plane: a streak's and a trail's as
// their shaders turn them, a sprite's and a model's bounds facing the viewer). Past either, the frame's later particles are not drawn;
// a system instance holds at most PARTICLE_MAX_PER_SYSTEM particles. A software renderer
// draws a frame of a mod's storm at these bounds in well under a second; the game's own
// effects stay far under them.
constexpr u32 PARTICLE_MAX_PER_SYSTEM = PARTICLE_LIST_MAX;
constexpr u32 PARTICLE_MAX_DRAWN_PER_FRAME = 16384;
constexpr float PARTICLE_MAX_FRAME_COVER = 64.0f;
constexpr u32 PARTICLE_DRAW_REPORT_FRAMES = 600; // one WARNING for this many frames
// A sprite's size is at most its distance from the viewer (about half the screen's height
// at the usual field of view), and never bounded below 2 m: one sprite of a mod's effect
// cannot fill the screen many times over.
constexpr float PARTICLE_SPRITE_SIZE_PER_METRE = 1.0f;
constexpr float PARTICLE_SPRITE_SIZE_FLOOR = 2.0f;
constexpr u32 PARTICLE_MAX_EMITTERS = 20;
constexpr u32 PARTICLE_MAX_ATTRACTORS = 60;
constexpr u32 PARTICLE_MAX_BINDERS = 80;
constexpr u32 PARTICLE_MAX_SYSTEM_ATTRACTORS = 20; // creation and update lists, each
constexpr u32 PARTICLE_MAX_EXPLICIT = PARTICLE_LIST_MAX;
constexpr u32 PARTICLE_MAX_RATE_KEYS = 1024;
constexpr u32 PARTICLE_MAX_KEYFRAMES = 1024;
constexpr u32 PARTICLE_MAX_CURVE_POINTS = 4096;
constexpr u32 PARTICLE_MAX_GRID_CELLS = 4096;

// The storage's tables.
constexpr u32 PARTICLE_MAX_CHUNKS = 10000;
constexpr u32 PARTICLE_MAX_FRAME_BLOCKS = 10000;
constexpr u32 PARTICLE_MAX_SPAWNED = 1024;
constexpr u32 PARTICLE_FRAME_BLOCK_BYTES = 3744;
constexpr u32 PARTICLE_POOL_PAGE_BYTES = 0x8000;
constexpr float PARTICLE_SPAWN_DISTANCE = 200.0f;

// 1/32767 and 2/32767 as the formulas use them.
constexpr float PARTICLE_RAND_SCALE = 3.0518509e-05f;
constexpr float PARTICLE_RAND_SCALE2 = 6.1037019e-05f;

// The generator every particle spread draws from: 0 to 32767. Null restores zel::Rand;
// tests install a scripted one.
using ParticleRandomFn = int (*)();
void SetParticleRandom(ParticleRandomFn fn);
int ParticleRand();
// a + rand * (b - a) / 32767.
inline float ParticleUniform(float a, float b)
{
    return a + static_cast<float>(ParticleRand()) * (b - a) * PARTICLE_RAND_SCALE;
}

inline bool IsFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A unit quaternion; zero, tiny, overflowing or not-finite ones become the identity.
inline Quaternion SafeNormalized(const Quaternion& q)
{
    const double len = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
    if (!(len > 1e-20) || !std::isfinite(len))
        return Quaternion::Identity();
    const double inv = 1.0 / len;
    return Quaternion(float(q.x * inv), float(q.y * inv), float(q.z * inv), float(q.w * inv));
}

// The scene as effect instances see it. Without a scene every instance has the item -1,
// which counts as always visible, and distances are measured from the viewer position
// given to ParticlesStorage::SetViewerPosition.
class IParticleScene {
public:
    virtual ~IParticleScene() = default;
    // A new item with no owner, no render entity and no shadow casting; -1 when none.
    virtual i32 AddItem() = 0;
    // Frees an item; -1 and the global item are ignored.
    virtual void RemoveItem(i32 item) = 0;
    virtual void UpdateItem(i32 item, const Vec3& boundsMin, const Vec3& boundsMax) = 0;
    // Found visible in the latest visibility pass (always true for the global item).
    virtual bool IsItemVisible(i32 item) = 0;
    virtual i32 GetGlobalItem() = 0;
    virtual Vec3 GetViewerPosition() = 0;
};

} // namespace zel
