// A particle system definition (one "system" block of an effect), the chunked particle
// list that holds a running system's particles, and the system instance that emits,
// integrates and kills them. Lists take their 128-record chunks from ParticlesStorage;
// a list holds at most 32 chunks, so a system instance never holds more than 4,096
// particles and a full list simply stops emission.
#pragma once

#include "engine/ParticleAttractor.h"
#include "engine/ParticleCommon.h"
#include "kernel/Types.h"

namespace zel {

class Emitter;
class FileHandle;
class Lexan;
class ParticleVisualizer;
struct Matrix4;
class SaveBytes;
namespace particles {
class SaveReader;
}

enum ParticleMoveType : i32 {
    PARTICLE_MOVE_FULL_INHERIT = 0,
    PARTICLE_MOVE_INHERIT_POSITION = 1,
    PARTICLE_MOVE_FREE = 2,
};

// The trails of a system are drawn by the trail code, which owns this interface's object.
class ParticleTrails;

class ParticleSystem {
public:
    ParticleSystem() = default;
    ~ParticleSystem() { Release(); }
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // The system block in braces.
    bool Parse(Lexan& lexer);
    // The explicit list after the key "particles".
    bool ParseParticles(Lexan& lexer);
    // Frees the explicit list and the visualizer; the attractor lists become empty.
    void Release();
    // The record every new particle starts as.
    Particle MakeTemplate() const;

    Particle* explicitParticles = nullptr;
    u32 explicitCount = 0;
    Emitter* emitter = nullptr; // not owned
    u32 creationAttractorCount = 0;
    ParticleAttractor* creationAttractors[PARTICLE_MAX_SYSTEM_ATTRACTORS] = {};
    u32 updateAttractorCount = 0;
    ParticleAttractor* updateAttractors[PARTICLE_MAX_SYSTEM_ATTRACTORS] = {};
    ParticleVisualizer* visualizer = nullptr; // owned
    ParticleTrails* trails = nullptr;         // the trail code's; null until it exists
    float startTime = 0.0f;
    float lifetime = 0.0f;
    float lifetimeRandomRange = 0.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float twist = 0.0f;
    i32 moveType = PARTICLE_MOVE_INHERIT_POSITION;
};

class ParticleList {
public:
    // Takes one chunk and fills it with the template; false when the storage has none.
    bool Init(const Particle& templ);
    // A new particle holding the template; null when the table or the storage is full.
    Particle* Add();
    // Removes the particles at the ascending indices of one chunk, keeping the order of
    // the others; the freed tail holds the template again.
    void RemoveIndices(u32 chunk, const u32* indices, u32 count);
    // Drops the particles of a chunk from newCount on; their slots hold the template again.
    void Shrink(u32 chunk, u32 newCount);
    // Returns every chunk, then takes one fresh one: empty.
    void Clear();
    // Returns every chunk: no chunk left.
    void ReleaseAll();
    void FillTemplate(u32 chunk, u32 firstSlot);
    // Returns empty chunks from the end while more than one remains.
    void ReturnEmptyChunks();
    u32 GetRoom() const { return PARTICLE_LIST_MAX - total; }

    // Chunk count, each chunk's count and records, the total, then the template.
    void Save(SaveBytes& out) const;
    // Asks for the memory Save reads next; changes nothing.
    void PrefetchForSave() const;
    bool Load(particles::SaveReader& in);

    u32 chunkCount = 0;
    ParticleChunk chunks[PARTICLE_LIST_MAX_CHUNKS];
    u32 total = 0;
    Particle templ{};
};

class ParticleSystemInstance {
public:
    // Binds to a system and takes one chunk; false when the storage has no chunk.
    bool Create(ParticleSystem* system);
    void BuildTemplate();
    void Update(float frameTime, float cycleFraction, float frameCount, const Matrix4& transform, u32 tint,
                float rate);
    void Move(const Matrix4& newTransform, const Matrix4& oldTransform);
    void Start() { active = 1; }
    void Stop() { active = 0; }
    void StopAndRearm()
    {
        active = 0;
        burstDone = 0;
    }
    void Restart();
    // Returns the chunks (the instance is being released).
    void Release();

    void Save(SaveBytes& out) const;
    bool Load(particles::SaveReader& in);

    ParticleSystem* system = nullptr;
    ParticleList particles;
    u8 active = 1;
    u8 burstDone = 0;
    float emissionRemainder = 0.0f;

private:
    u32 EmitExplicit(const Matrix4& transform);
};

} // namespace zel
