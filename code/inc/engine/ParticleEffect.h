// A particle effect definition: the systems, emitters and attractors one effect text
// describes, its playback mode and cycle time. Read once through Lexan, cached by name in
// ParticlesStorage and shared by every running instance.
//
//     effect {
//         playback_mode looped   cycle_time 2
//         system smoke { lifetime 1.5 type sprites { material particles/Default } }
//         omni_emitter puff { rate 20 velocity 3 }
//         binders { puff smoke }
//     }
#pragma once

#include "engine/ParticleCommon.h"
#include "kernel/FixedString.h"
#include "kernel/Types.h"

namespace zel {

class Emitter;
class Lexan;
class ParticleAttractor;
class ParticleSystem;

enum ParticlePlayback : i32 {
    PARTICLE_PLAYBACK_LOOPED = 0,
    PARTICLE_PLAYBACK_ONE_SHOT = 1,
};

class ParticleEffect {
public:
    ParticleEffect() = default;
    ~ParticleEffect() { Release(); }
    ParticleEffect(const ParticleEffect&) = delete;
    ParticleEffect& operator=(const ParticleEffect&) = delete;

    // Opens the file (data access: relative names inside the data sources only).
    bool Load(const char* name);
    // Reads one effect text from an open lexer.
    bool Parse(Lexan& lexer, const char* name);
    // Destroys every system, emitter and attractor.
    void Release();

    ParticleSystem** systems = nullptr;
    u32 systemCount = 0;
    Emitter** emitters = nullptr;
    u32 emitterCount = 0;
    ParticleAttractor** attractors = nullptr;
    u32 attractorCount = 0;
    i32 playbackMode = PARTICLE_PLAYBACK_LOOPED;
    float cycleTime = 1.0f;
    FixedPath name;
};

// The built-in effect read when the storage is created.
extern const char PARTICLE_DEFAULT_EFFECT_TEXT[];
constexpr const char* PARTICLE_DEFAULT_EFFECT_NAME = "default_effect";

} // namespace zel
