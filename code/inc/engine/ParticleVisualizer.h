// How the particles of one system are drawn: the visualizer named by the system's "type"
// key, with its material and the material's default properties. The sprite kinds pack
// each particle into two or three float4 registers of a frame block, bind the block as
// the material instance's InstanceData and queue the storage's quad geometry, one draw
// per batch of 117 sprites (78 streaks); the material's shaders decode the records.
// Every system definition draws at most 128 batches a frame, newest particles first.
#pragma once

#include "engine/ParticlesStorage.h"
#include "kernel/MathQuaternion.h"
#include "kernel/Types.h"

namespace zel {

class Lexan;
struct LexToken;
struct Matrix4;
class ParticleList;
struct Particle;

class RenderModel;

namespace rend {
class Geometry;
class Material;
class MaterialInst;
}

constexpr u32 PARTICLE_VIS_MAX_BATCHES = 128;
constexpr u32 PARTICLE_BLOCK_REGISTERS = 234; // float4 registers of one frame block

enum class ParticleVisKind : u32 {
    Sprites = 0,
    Streaks = 1,
    SpritesRotation = 2,
    SpritesSizable = 3,
    SpritesRotationSizable = 4,
    Models = 5,
    AnimSprites = 6,
    AnimSpritesRotation = 7,
    AnimSpritesSizable = 8,
    AnimSpritesRotationSizable = 9,
};
constexpr u32 PARTICLE_VIS_KIND_COUNT = 10;

// The type names in kind order ("anim_sprites_sizeble" is spelled so in the data).
extern const char* const PARTICLE_VIS_KIND_NAMES[PARTICLE_VIS_KIND_COUNT];

class ParticleVisualizer {
public:
    explicit ParticleVisualizer(ParticleVisKind kind)
        : kindValue(kind == ParticleVisKind::Streaks ? 1.0f : 0.0f), m_kind(kind)
    {
    }
    virtual ~ParticleVisualizer();
    ParticleVisualizer(const ParticleVisualizer&) = delete;
    ParticleVisualizer& operator=(const ParticleVisualizer&) = delete;

    // Draws a system instance's particles; squared camera distance for sorting.
    virtual void Draw(const ParticleList& particles, const Matrix4& transform, u32 tint, float distanceSquared);
    // A kind's own key; false when it is not one.
    virtual bool ParseKey(const LexToken& token, Lexan& lexer);
    // After the block: the material's "Type" pin takes the kind.
    virtual void Setup();

    // The block after the type name.
    bool ParseBlock(Lexan& lexer);

    ParticleVisKind GetKind() const { return m_kind; }
    rend::Material* GetMaterial() const { return m_material; }
    u32 GetMaterialInstanceCount() const { return m_instanceCount; }
    rend::MaterialInst* GetMaterialInstance(u32 i) const { return i < m_instanceCount ? m_instances[i] : nullptr; }
    // Registers per particle and particles per batch of the kind.
    u32 GetRegisters() const { return m_kind == ParticleVisKind::Streaks ? 3u : 2u; }
    u32 GetBatchSize() const { return PARTICLE_BLOCK_REGISTERS / GetRegisters(); }
    bool IsAnimated() const { return static_cast<u32>(m_kind) >= static_cast<u32>(ParticleVisKind::AnimSprites); }

    // Makes material instances until count exist (at most 128).
    void EnsureMaterialInstances(u32 count);

    // The tint's part of the colour register, red, green, blue and alpha: the same for
    // every particle of a draw.
    struct TintTerms {
        float channel[4];
    };
    static TintTerms MakeTintTerms(u32 tint);
    // The colour register of a particle colour under a tint.
    static void PutColour(u32 color, const TintTerms& tint, float* out);

    // Batches submitted in the current frame; reset by ParticlesStorage::UpdateEffects.
    u32 batchesDrawn = 0;
    // Streaks: tail size (1); animated kinds: number of frames (set by the block, above 0).
    float kindValue = 0.0f;

protected:
    // The next batch's frame block, bound to its material instance; null when none is left.
    float* BeginBatch();
    // Queues the current batch of count particles (registers = count x the kind's).
    void SubmitBatch(u32 count, float distanceSquared);
    // The draw of a filled batch on its material instance.
    virtual void QueueBatch(rend::MaterialInst* inst, u32 count, float distanceSquared);
    // Walks the particles newest first in batches of perBatch, writing their records run
    // by run and submitting batches as they fill, up to the frame's 128 batches.
    void DrawBatches(const ParticleList& particles, u32 perBatch, u32 tint, float distanceSquared);
    // The part of the screen a particle's quad may cover (ParticleScreen::Cover), by the
    // kind's size and shape.
    virtual float CoverOf(const Particle& p) const;
    // How many of count particles, newest first from `newest`, the frame's draw bounds take.
    u32 TakeDraws(ParticlesStorage& storage, const Particle* newest, u32 count) const;
    // The registers of count particles, newest first: newest[0], newest[-1], and so on,
    // one record after the other from out. One call covers a run of a chunk, so the kind
    // is chosen once per run rather than once per particle.
    virtual void WriteRecords(const Particle* newest, u32 count, const TintTerms& tint, float* out) const;

    ParticleVisKind m_kind;
    // The viewer whose distance bounds each sprite's size while DrawBatches writes.
    Vec3 m_sizeViewer;
    bool m_sizeBounded = false;
    // The frame's camera, for the screen each quad covers.
    ParticleScreen m_screen;
    rend::Material* m_material = nullptr;
    rend::MaterialInst* m_instances[PARTICLE_VIS_MAX_BATCHES] = {};
    u32 m_instanceCount = 0;
    float* m_block = nullptr;
};

// "models": a small model at every particle, turned by the particle's rotation and sized
// by its scale. Draws count 16-bit indices and the material's shaders pick each copy's
// two registers by blend index, so "model_name" builds one geometry of k copies of the
// model's first mesh (XNT1I, copy c with blend index 2c), k = min(117, 65,536 / its
// vertices, 65,535 / its indices), and a batch holds k particles.
class ParticleVisModels : public ParticleVisualizer {
public:
    ParticleVisModels() : ParticleVisualizer(ParticleVisKind::Models) {}
    ~ParticleVisModels() override;

    void Draw(const ParticleList& particles, const Matrix4& transform, u32 tint, float distanceSquared) override;
    bool ParseKey(const LexToken& token, Lexan& lexer) override;

    RenderModel* GetModel() const { return m_model; }
    rend::Geometry* GetCopies() const { return m_copies; }
    // Particles per batch (copies of the mesh); 0 without a model.
    u32 GetCopyCount() const { return m_copyCount; }
    // Indices of one copy.
    u32 GetMeshIndexCount() const { return m_meshIndices; }

protected:
    void QueueBatch(rend::MaterialInst* inst, u32 count, float distanceSquared) override;
    void WriteRecords(const Particle* newest, u32 count, const TintTerms& tint, float* out) const override;
    // A copy spans the mesh's reach from its origin times the particle's scale X.
    float CoverOf(const Particle& p) const override;

private:
    void SetModel(const char* name, const char* source);
    bool BuildCopies(const char* name, const char* source);
    void ReleaseCopies();

    RenderModel* m_model = nullptr;
    rend::Geometry* m_copies = nullptr;
    u32 m_copyCount = 0;
    u32 m_meshIndices = 0;
    float m_meshReach = 0.0f; // the farthest vertex of the mesh from its origin
    Quaternion m_rotation; // the draw's transform rotation, set per Draw
};

// The visualizer of a type name; an unknown name logs an ERROR and gives null.
ParticleVisualizer* CreateParticleVisualizer(const char* typeName);

} // namespace zel
