// Fuzz target: one particle effect text read from memory. A refused text leaves nothing;
// an accepted one keeps every table inside its limits, holds only finite numbers and
// runs for a few frames with every particle finite and every list inside its chunks.
#include <cstdint>
#include <cstring>

#include "ParticleFuzzSupport.h"
#include "engine/ParticleEmitter.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartParticlesOnce();
    if (size == 0 || size > 0x40000)
        return 0;
    zel::fuzz::Reached();
    Lexan lexer;
    if (!lexer.OpenBuffer(reinterpret_cast<const char*>(data), static_cast<u32>(size), "fuzz.fx",
                          LexanFlags::PathNames))
        return 0;
    ParticleEffect effect;
    const bool ok = effect.Parse(lexer, "fuzz.fx");
    lexer.Close();
    if (!ok)
        return 0;
    Check(effect.systemCount <= PARTICLE_MAX_SYSTEMS && effect.emitterCount <= PARTICLE_MAX_EMITTERS &&
          effect.attractorCount <= PARTICLE_MAX_ATTRACTORS);
    Check(effect.cycleTime > 0.0f && std::isfinite(effect.cycleTime));
    for (u32 i = 0; i < effect.systemCount; ++i) {
        const ParticleSystem* s = effect.systems[i];
        Check(s->explicitCount <= PARTICLE_MAX_EXPLICIT);
        Check(s->creationAttractorCount <= PARTICLE_MAX_SYSTEM_ATTRACTORS &&
              s->updateAttractorCount <= PARTICLE_MAX_SYSTEM_ATTRACTORS);
        Check(std::isfinite(s->lifetime) && std::isfinite(s->startTime) && std::isfinite(s->scaleX));
    }
    for (u32 i = 0; i < effect.emitterCount; ++i) {
        const Emitter* e = effect.emitters[i];
        Check(e->rateKeyCount <= PARTICLE_MAX_RATE_KEYS && e->keyframeCount <= PARTICLE_MAX_KEYFRAMES);
        Check(std::isfinite(e->rate) && std::isfinite(e->velocity) && IsFinite(e->position));
    }
    ParticleEffectInstance inst;
    if (!inst.Init(&effect, -1, Matrix4(), 1e9f))
        return 0;
    for (int frame = 0; frame < 4; ++frame) {
        inst.Update(0.1f);
        fuzz::CheckInstance(inst);
    }
    inst.ReleaseSystems();
    return 0;
}
