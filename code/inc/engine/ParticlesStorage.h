// The particle service: loads effect definitions by name and keeps them for the life of
// the program (a name never loaded gives the built-in "default_effect"), runs
// free-standing spawned effects, and owns the pools of instances, system instances,
// particle chunks and per-frame drawing blocks.
//
//     ParticlesStorage::Create();                     // start-up
//     ParticlesStorage::Get()->LoadEffect("particles/smoke.fx");   // precache
//     ParticlesStorage::Get()->SpawnEffectAt("particles/smoke.fx", pos);
//     ParticlesStorage::Get()->UpdateEffects(dt);      // render step, after the draw job
//     ParticlesStorage::Destroy();                    // shutdown
//
// Every table has a ceiling: 10,000 chunks and frame blocks, 1,024 spawned instances;
// past one the request is refused with one WARNING per frame. Main thread only.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/ParticleCommon.h"
#include "kernel/MathMatrix.h"
#include "kernel/Types.h"

namespace zel {

class FileHandle;
class ParticleEffect;
class ParticleEffectInstance;
class ParticleSystemInstance;

namespace rend {
class Geometry;
}

// A pool of fixed-size objects carved from 0x8000-byte pages, with a free list through
// the first word of a returned object.
class ParticlePool {
public:
    void Init(u32 objectSize);
    void* Alloc();
    void Free(void* object);
    void FreePages();
    u32 GetPageCount() const { return m_pageCount; }
    // Objects ever carved from the pages, and those waiting on the free list.
    u32 GetCarvedCount() const { return m_carved; }
    u32 GetFreeCount() const { return m_freeCount; }

private:
    bool NewPage();
    u32 m_objectSize = 0;
    u8* m_pages = nullptr; // first word of a page links the previous page
    u8* m_cursor = nullptr;
    u8* m_end = nullptr;
    void* m_free = nullptr;
    u32 m_pageCount = 0;
    u32 m_carved = 0;
    u32 m_freeCount = 0;
};

// What one frame did with particles: the most particles alive in one system instance
// updated, the particles drawn, the screens their quads cover, the particles a draw bound
// held back, and the particle updates done.
struct ParticleFrameStats {
    u32 mostInSystem = 0;
    u32 drawn = 0;
    float cover = 0.0f;
    u32 heldBack = 0;
    u64 work = 0;
};

// Where the current frame's camera puts a quad on the screen: the view and projection the
// renderer has applied, read once per draw.
class ParticleScreen {
public:
    // The renderer's current view-projection and projection.
    void FromRenderState();
    void Set(const Matrix4& viewProjection, const Matrix4& projection);
    // The part of the screen (0 to 1) a quad may cover: centred on `centre`, with half
    // extents hx and hy in the plane facing the viewer, within a box of half extents rx, ry
    // about its centre in that plane, and reaching up to `depth` nearer or farther.
    float Cover(const Vec3& centre, float hx, float hy, float rx, float ry, float depth) const;
    // The part of the screen (0 to 1) a flat convex polygon covers: its corners (at most
    // 4, in order around it) cut by the near plane and the screen's edges, the area left.
    float CoverPolygon(const Vec3* corners, u32 count) const;
    // A quad that runs from `from` to `to` and stands `halfWidth` to either side of that
    // line, turned to face the viewer about it, as the streak and trail shaders make it.
    float CoverRibbon(const Vec3& from, const Vec3& to, float halfWidth, const Vec3& viewer) const;

private:
    float m_x[4] = {1, 0, 0, 0}; // the view-projection's columns for x, y and w
    float m_y[4] = {0, 1, 0, 0};
    float m_w[4] = {0, 0, 0, 1};
    float m_scaleX = 1.0f; // the projection's x and y scales
    float m_scaleY = 1.0f;
    float m_near = 0.0f;
    bool m_perspective = false;
};

class ParticlesStorage {
public:
    // False (with an ERROR, no storage left) when a part cannot be made.
    static bool Create();
    static void Destroy();
    static ParticlesStorage* Get() { return s_storage; }
    // g_drawEffects: effects update and draw only while it is non-zero.
    static bool DrawEffectsOn();

    bool LoadEffect(const char* name);
    ParticleEffect* FindEffect(const char* name);
    ParticleEffect* GetDefaultEffect() const { return m_defaultEffect; }
    u32 GetEffectCount() const { return static_cast<u32>(m_effects.size()); }

    void SpawnEffect(const char* name, const Matrix4& transform);
    void SpawnEffectAt(const char* name, const Vec3& position);
    void UpdateEffects(float frameTime);
    void DrawEffects();
    void ClearSpawnedEffects();
    bool SaveSpawnedEffects(FileHandle& out) const;
    bool LoadSpawnedEffects(FileHandle& in);
    u32 CountParticles() const;
    u32 GetSpawnedCount() const { return static_cast<u32>(m_spawned.size()); }
    ParticleEffectInstance* GetSpawned(u32 i) const { return m_spawned[i]; }

    // The frame's draw bounds: takes one particle's (or trail's) draw covering `cover`
    // screens; false when it would pass PARTICLE_MAX_DRAWN_PER_FRAME or
    // PARTICLE_MAX_FRAME_COVER (the caller draws no more of its particles this frame, and
    // counts them held back).
    bool TakeDraw(float cover);
    void HoldBack(u32 particles);
    // A system instance's particles after its update.
    void NoteSystemParticles(u32 particles) { m_frame.mostInSystem = std::max(m_frame.mostInSystem, particles); }
    // The frame so far (its draws come after UpdateEffects) and the frame before.
    const ParticleFrameStats& GetFrameStats() const { return m_frame; }
    const ParticleFrameStats& GetLastFrameStats() const { return m_lastFrame; }

    // Pools and blocks.
    u8* AllocFrameBlock();
    Particle* AllocChunk();
    void FreeChunk(Particle* records);
    void* AllocEffectInstance() { return m_effectPool.Alloc(); }
    void FreeEffectInstance(void* p) { m_effectPool.Free(p); }
    void* AllocSystemInstance() { return m_systemPool.Alloc(); }
    void FreeSystemInstance(void* p) { m_systemPool.Free(p); }
    u32 GetChunkCount() const { return m_chunkCount; }
    u32 GetFreeChunkCount() const { return m_freeCount; }
    u32 GetFrameBlockCount() const { return m_frameBlockCount; }
    const ParticlePool& GetEffectPool() const { return m_effectPool; }

    // Builds an instance from the effect-instance pool; returns it to the pool.
    ParticleEffectInstance* NewInstance();
    void DeleteInstance(ParticleEffectInstance* instance);

    // The scene hook (null: no scene, items -1, always visible). Spawned effects give
    // their items back to the old scene, which must still be alive, and take new ones.
    void SetScene(IParticleScene* scene);
    IParticleScene* GetScene() const { return m_scene; }
    // The viewer position used without a scene (the active camera's eye).
    void SetViewerPosition(const Vec3& position) { m_viewer = position; }
    Vec3 GetViewerPosition() const;

    rend::Geometry* GetSpriteQuads() const { return m_spriteQuads; }
    rend::Geometry* GetStrips() const { return m_strips; }

private:
    ParticlesStorage() = default;
    ~ParticlesStorage();
    bool Init();
    bool BuildGeometry();
    void Retire(u32 index);
    i32 AddSceneItem(const Vec3& position);
    ParticleEffect* Lookup(const char* normalized);

    static ParticlesStorage* s_storage;

    rend::Geometry* m_spriteQuads = nullptr;
    rend::Geometry* m_strips = nullptr;
    u8* m_frameBlocks[PARTICLE_MAX_FRAME_BLOCKS] = {};
    u32 m_frameBlockCount = 0;
    u32 m_frameBlocksUsed = 0;
    u8* m_chunks[PARTICLE_MAX_CHUNKS] = {};
    u32 m_chunkCount = 0;
    u32 m_freeChunks[PARTICLE_MAX_CHUNKS] = {};
    u32 m_freeCount = 0;
    std::vector<ParticleEffect*> m_effects;
    bool m_sorted = false;
    std::vector<ParticleEffectInstance*> m_spawned;
    ParticleEffect* m_defaultEffect = nullptr;
    ParticlePool m_effectPool;
    ParticlePool m_systemPool;
    IParticleScene* m_scene = nullptr;
    Vec3 m_viewer;
    // Ends the frame's statistics (UpdateEffects): the log's window (g_logParticleFrames)
    // and the WARNING for held-back particles.
    void EndFrameStats();

    ParticleFrameStats m_frame;
    ParticleFrameStats m_lastFrame;
    ParticleFrameStats m_window; // the most of each over the log's window
    u32 m_windowFrames = 0;
    bool m_drawReported = false;
    u32 m_drawReportedFrame = 0;
    // One WARNING per frame for each table that refuses.
    bool m_warnedChunks = false;
    bool m_warnedBlocks = false;
    bool m_warnedSpawn = false;
};

} // namespace zel
