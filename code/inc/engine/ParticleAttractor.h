// The interface through which attractors change the particles of a system. An effect
// text declares an attractor by its type name; CreateParticleAttractor answers whether a
// word is one. The system instance applies creation attractors once to the particles born
// in an update and update attractors to every live particle each update.
#pragma once

#include "engine/ParticleCommon.h"
#include "kernel/Types.h"

namespace zel {

class Lexan;
struct LexToken;
struct Matrix4;

// One chunk of a particle list: its live count and its 128 records.
struct ParticleChunk {
    u32 count = 0;
    Particle* particles = nullptr;
};

class ParticleAttractor {
public:
    virtual ~ParticleAttractor() = default;
    // Reads the attractor's block, the lexer standing before its "{". The shared reader
    // takes "spatial_type" and hands every other key to ParseKey; an unknown key is logged
    // and skipped, so a block that opens never fails.
    virtual bool Parse(Lexan& lexer);
    // Acts on chunk.particles[first .. end).
    virtual void Apply(ParticleChunk& chunk, const Matrix4& transform, u32 first, u32 end, float timeFraction,
                       float frameFactor) = 0;
    virtual bool ParseKey(const LexToken& token, Lexan& lexer);

    // 1: positions and directions are in world space; 0: in the effect's space.
    i32 global = 1;
};

// The attractor of a type name (case-sensitive, whole word), or null when the word names
// none: the four spatial kinds and the attribute kinds that set, add to or scale one
// particle attribute from one curve, or three components from three curves.
ParticleAttractor* CreateParticleAttractor(const char* typeName);

} // namespace zel
