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
    // One WARNING per frame for each table that refuses.
    bool m_warnedChunks = false;
    bool m_warnedBlocks = false;
    bool m_warnedSpawn = false;
};

} // namespace zel
