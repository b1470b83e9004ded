// How the particles of one system are drawn: the visualizer named by the system's "type"
// key, with its material and the material's default properties. Reading the block and
// setting the material's "Type" pin happen here; drawing goes through Draw, which the
// drawing code of each kind overrides (the base draws nothing).
#pragma once

#include "kernel/Types.h"

namespace zel {

class Lexan;
struct LexToken;
struct Matrix4;
class ParticleList;

namespace rend {
class Material;
}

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
    explicit ParticleVisualizer(ParticleVisKind kind) : m_kind(kind) {}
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

    // Batches submitted in the current frame; reset by ParticlesStorage::UpdateEffects.
    u32 batchesDrawn = 0;

protected:
    ParticleVisKind m_kind;
    rend::Material* m_material = nullptr;
};

// The visualizer of a type name; an unknown name logs an ERROR and gives null.
ParticleVisualizer* CreateParticleVisualizer(const char* typeName);

} // namespace zel
