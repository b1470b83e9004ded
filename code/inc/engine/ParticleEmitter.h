// Emitters create the particles of the systems they are bound to, at a rate per second,
// from a point in the effect's frame (fixed or along keyframes), in all directions
// ("omni_emitter") or in a cone ("direct_emitter"). An emitter belongs to its effect and
// is shared read-only by every instance; the carried-over fraction of a particle lives in
// the system instance.
#pragma once

#include "engine/ParticleCommon.h"
#include "kernel/MathQuaternion.h"
#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

class Lexan;
struct LexToken;
struct Matrix4;
class ParticleList;

struct EmitterKeyframe {
    Vec3 position;
    Quaternion rotation; // unit; the omni emitter ignores it
};

class Emitter {
public:
    virtual ~Emitter();
    virtual bool ParseKey(const LexToken& token, Lexan& lexer);
    // Adds count particles to the list (fewer when it is full); the number added.
    virtual u32 EmitParticles(ParticleList& list, u32 count, float cycleFraction, const Matrix4& transform) = 0;

    // The emitter block after the emitter's name.
    bool Parse(Lexan& lexer);
    // One update's emission: the number of particles created. remainder is the system
    // instance's carried fraction.
    u32 Emit(ParticleList& list, float cycleFraction, const Matrix4& transform, float rateScale, float frameTime,
             float& remainder);

    // What emission may cost, whatever an effect's rates: new particles in one frame over
    // all effects (PARTICLE_MAX_NEW_PER_FRAME, restored by ResetFrameBudget), and the room
    // left in the effect being updated (unbounded outside an effect's update).
    static void ResetFrameBudget();
    static void SetEffectRoom(u32 room);
    static u32 GetFrameBudgetLeft();
    // The rate at a point of the cycle (keys, else rate x scale).
    float RateAt(float cycleFraction, float rateScale) const;

    Vec3 position;
    float rate = 0.0f;
    float velocity = 0.0f;
    float velocityRandomRange = 0.0f;
    float lifetimeRandomRange = 0.0f;
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
    u32 rateKeyCount = 0;
    float* rateKeys = nullptr;
    u32 keyframeCount = 0;
    EmitterKeyframe* keyframes = nullptr;

protected:
    bool ReadKeyframes(Lexan& lexer);
    // Position from the keyframes at x = (k - 1) x fraction.
    Vec3 KeyPosition(float x, u32& i, float& f) const;
    // Lifetime, speed and start distance of a particle whose direction is d.
    void FinishParticle(Particle& p, const Vec3& origin, const Vec3& d) const;
    // Set by a kind's key reader when the block must fail rather than skip the key.
    bool m_parseFailed = false;
};

class OmniEmitter final : public Emitter {
public:
    u32 EmitParticles(ParticleList& list, u32 count, float cycleFraction, const Matrix4& transform) override;
};

class DirectEmitter final : public Emitter {
public:
    bool ParseKey(const LexToken& token, Lexan& lexer) override;
    u32 EmitParticles(ParticleList& list, u32 count, float cycleFraction, const Matrix4& transform) override;

    Vec3 direction{0.0f, 1.0f, 0.0f};
    float spread = 0.0f;
};

// "omni_emitter" or "direct_emitter"; null for any other word.
Emitter* CreateEmitter(const char* typeName);
// A direction uniform in the cube, normalised (three draws: z, y, x).
Vec3 RandomUnitVector();
// a X + b Y + c Z + P of the basis rows for a spread value s (two draws).
Vec3 RandomConeVector(const Matrix4& basis, float s);

} // namespace zel
