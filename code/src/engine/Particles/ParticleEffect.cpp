// Reading effect texts: the effect block with its systems, emitters, attractors and
// binders, and the system block with its explicit particle list.
#include "engine/ParticleEffect.h"

#include <memory>
#include <new>

#include "engine/ParticleAttractor.h"
#include "engine/ParticleTrails.h"
#include "engine/ParticleEmitter.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticleVisualizer.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "engine/Particles/ParticleParse.h"

namespace zel {

using particles::ReadCount;
using particles::ReadFiniteFloat;
using particles::TakeName;
using particles::FloatKey;
using particles::FindFloatKey;
using particles::OpenBrace;

const char PARTICLE_DEFAULT_EFFECT_TEXT[] = "effect\t{\tplayback_mode\tlooped\tsystem\tparticleShape1\t{\tlifetime\t1.0\tmove_type\tfree\ttype\tsprites\t{\tmaterial\tparticles/Default\t{\tparam\tDiffuseSampler\t{\tsampler\t{\ttexture\t\"textures/misc/no_model.dds\"\t}\t}\t}\t}\tscaleX\t1\tscaleY\t1\ttwist\t0\t}\tomni_emitter\temitter1\t{\trate\t20\tvelocity\t3\t}\tbinders\t{\temitter1\tparticleShape1\t}\t}";

namespace {

struct Binder {
    FixedPath source; // an emitter or an attractor
    FixedPath system;
    bool onCreation = false;
};

// What one effect text holds while it is read; the objects not yet handed to the
// definition are destroyed with it.
struct EffectReadState {
    ParticleSystem* systems[PARTICLE_MAX_SYSTEMS] = {};
    FixedPath systemNames[PARTICLE_MAX_SYSTEMS];
    u32 systemCount = 0;
    Emitter* emitters[PARTICLE_MAX_EMITTERS] = {};
    FixedPath emitterNames[PARTICLE_MAX_EMITTERS];
    u32 emitterCount = 0;
    ParticleAttractor* attractors[PARTICLE_MAX_ATTRACTORS] = {};
    FixedPath attractorNames[PARTICLE_MAX_ATTRACTORS];
    u32 attractorCount = 0;
    Binder binders[PARTICLE_MAX_BINDERS];
    u32 binderCount = 0;

    ~EffectReadState()
    {
        for (u32 i = 0; i < systemCount; ++i)
            delete systems[i];
        for (u32 i = 0; i < emitterCount; ++i)
            delete emitters[i];
        for (u32 i = 0; i < attractorCount; ++i)
            delete attractors[i];
    }
};

// Moves the objects read into an array of exactly their number.
template <typename T>
bool HandOver(T** from, u32& fromCount, T**& to, u32& toCount)
{
    if (fromCount == 0)
        return true;
    to = new (std::nothrow) T*[fromCount];
    if (!to)
        return false;
    for (u32 i = 0; i < fromCount; ++i)
        to[i] = from[i];
    toCount = fromCount;
    fromCount = 0;
    return true;
}

template <typename T>
i32 FindName(const FixedPath* names, u32 count, const FixedPath& name)
{
    for (u32 i = 0; i < count; ++i)
        if (names[i].Length() == name.Length() && fixedstr::EqualsCStr(names[i].Data(), names[i].Length(),
                                                                        name.CStr()))
            return static_cast<i32>(i);
    return -1;
}

bool ReadItemName(Lexan& lexer, FixedPath& out, const char* effectName)
{
    LexToken tok;
    if (!lexer.ReadToken(tok)) {
        ZEL_LOG_ERROR("ParticleEffect::Parse: missing name at the end of effect %s", effectName);
        return false;
    }
    return TakeName(tok, out, "ParticleEffect::Parse", effectName);
}

// An item's name and block into its table, which owns the object once it is appended.
template <typename T>
bool ReadItem(Lexan& lexer, T* object, T** table, FixedPath* names, u32& count, u32 limit, const char* kind,
              const char* effectName)
{
    std::unique_ptr<T> owned(object);
    FixedPath itemName;
    if (!owned || !ReadItemName(lexer, itemName, effectName))
        return false;
    if (count == limit) {
        ZEL_LOG_ERROR("ParticleEffect::Parse: Too many %s in effect %s", kind, effectName);
        return false;
    }
    if (!owned->Parse(lexer))
        return false;
    names[count] = itemName;
    table[count++] = owned.release();
    return true;
}

bool ReadBinders(Lexan& lexer, EffectReadState& st, const char* effectName)
{
    if (!OpenBrace(lexer, "Expect '{'"))
        return false;
    for (;;) {
        LexToken first;
        if (!lexer.ReadToken(first) || first.IsChar('}'))
            return true;
        if (st.binderCount == PARTICLE_MAX_BINDERS) {
            ZEL_LOG_ERROR("ParticleEffect::Parse: more than %u binder lines in effect %s", PARTICLE_MAX_BINDERS,
                          effectName);
            return false;
        }
        Binder& b = st.binders[st.binderCount++];
        if (!TakeName(first, b.source, "ParticleEffect::Parse", effectName))
            return false;
        LexToken second;
        if (!lexer.ReadToken(second) || second.IsChar('}'))
            return true; // a line of one name: its empty system name fails the binding
        if (!TakeName(second, b.system, "ParticleEffect::Parse", effectName))
            return false;
        LexToken extra;
        if (lexer.ReadTokenOnLine(extra)) {
            if (extra.IsChar('}'))
                lexer.UnreadToken(extra);
            else
                b.onCreation = extra.Equals("on_creation");
        }
    }
}

} // namespace

bool ParticleEffect::Load(const char* fileName)
{
    Lexan lexer;
    if (!lexer.OpenFile(fileName, LexanFlags::PathNames))
        return false;
    const bool ok = Parse(lexer, fileName);
    lexer.Close();
    return ok;
}

bool ParticleEffect::Parse(Lexan& lexer, const char* effectName)
{
    MemoryTagScope tag("Scene/Particles_Read");
    name.Assign(effectName);
    LexToken tok;
    if (!lexer.ReadToken(tok) || !tok.Equals("effect")) {
        lexer.Error("Expect 'effect'");
        return false;
    }
    if (!OpenBrace(lexer, "Expect '{'"))
        return false;
    std::unique_ptr<EffectReadState> st(new (std::nothrow) EffectReadState);
    if (!st)
        return false;
    while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
        const std::string word = tok.Text();
        if (tok.Equals("system")) {
            if (!ReadItem(lexer, new (std::nothrow) ParticleSystem, st->systems, st->systemNames, st->systemCount,
                          PARTICLE_MAX_SYSTEMS, "systems", effectName))
                return false;
        } else if (Emitter* emitter = CreateEmitter(word.c_str())) {
            if (!ReadItem(lexer, emitter, st->emitters, st->emitterNames, st->emitterCount, PARTICLE_MAX_EMITTERS,
                          "emitters", effectName))
                return false;
        } else if (ParticleAttractor* attractor = CreateParticleAttractor(word.c_str())) {
            if (!ReadItem(lexer, attractor, st->attractors, st->attractorNames, st->attractorCount,
                          PARTICLE_MAX_ATTRACTORS, "attractors", effectName))
                return false;
        } else if (tok.Equals("binders")) {
            if (!ReadBinders(lexer, *st, effectName))
                return false;
        } else if (tok.Equals("playback_mode")) {
            if (!lexer.ReadToken(tok))
                break;
            playbackMode = tok.Equals("looped") ? PARTICLE_PLAYBACK_LOOPED : PARTICLE_PLAYBACK_ONE_SHOT;
        } else if (tok.Equals("cycle_time")) {
            float v = 0.0f;
            if (!lexer.ExpectFloat(v))
                return false;
            if (!(v > 0.0f) || !std::isfinite(v))
                ZEL_LOG_ERROR("ParticleEffect::Parse: cycle_time %g in effect %s is not a positive length; 1.0 kept",
                              static_cast<double>(v), effectName);
            else
                cycleTime = v;
        } else {
            ZEL_LOG_ERROR("ParticleEffect::Parse: Unknown token '%s' in particle effect '%s'", word.c_str(),
                          lexer.GetSourceName());
        }
    }
    if (lexer.HasError())
        return false;

    // Hand the objects over, then resolve the binders in the order written.
    MemoryTagScope defTag("Scene/Particles");
    if (!HandOver(st->systems, st->systemCount, systems, systemCount) ||
        !HandOver(st->attractors, st->attractorCount, attractors, attractorCount) ||
        !HandOver(st->emitters, st->emitterCount, emitters, emitterCount))
        return false;
    for (u32 b = 0; b < st->binderCount; ++b) {
        const Binder& binder = st->binders[b];
        const i32 s = FindName<ParticleSystem>(st->systemNames, systemCount, binder.system);
        if (s < 0) {
            ZEL_LOG_ERROR("ParticleEffect::Parse: Can't find particle system '%s' for binding", binder.system.CStr());
            return false;
        }
        ParticleSystem* sys = systems[s];
        const i32 e = FindName<Emitter>(st->emitterNames, emitterCount, binder.source);
        if (e >= 0) {
            sys->emitter = emitters[e];
            emitters[e]->lifetimeRandomRange = sys->lifetimeRandomRange;
            continue;
        }
        const i32 a = FindName<ParticleAttractor>(st->attractorNames, attractorCount, binder.source);
        if (a < 0) {
            ZEL_LOG_ERROR("ParticleEffect::Parse: Can't find emitter/attractor '%s' for binding", binder.source.CStr());
            return false;
        }
        u32& count = binder.onCreation ? sys->creationAttractorCount : sys->updateAttractorCount;
        ParticleAttractor** list = binder.onCreation ? sys->creationAttractors : sys->updateAttractors;
        if (count == PARTICLE_MAX_SYSTEM_ATTRACTORS) {
            ZEL_LOG_ERROR("ParticleEffect::Parse: more than %u %s attractors on one system in effect %s",
                          PARTICLE_MAX_SYSTEM_ATTRACTORS, binder.onCreation ? "creation" : "update", effectName);
            return false;
        }
        list[count++] = attractors[a];
    }
    return true;
}

void ParticleEffect::Release()
{
    for (u32 i = 0; i < systemCount; ++i)
        delete systems[i];
    for (u32 i = 0; i < emitterCount; ++i)
        delete emitters[i];
    for (u32 i = 0; i < attractorCount; ++i)
        delete attractors[i];
    delete[] systems;
    delete[] emitters;
    delete[] attractors;
    systems = nullptr;
    emitters = nullptr;
    attractors = nullptr;
    systemCount = emitterCount = attractorCount = 0;
}

Particle ParticleSystem::MakeTemplate() const
{
    Particle p{};
    p.lifetime = lifetime;
    p.color = 0xFFFFFFFFu;
    p.scaleX = scaleX;
    p.scaleY = scaleY;
    p.twist = twist;
    return p;
}

void ParticleSystem::Release()
{
    delete[] explicitParticles;
    explicitParticles = nullptr;
    explicitCount = 0;
    delete visualizer;
    visualizer = nullptr;
    delete trails;
    trails = nullptr;
    creationAttractorCount = 0;
    updateAttractorCount = 0;
}

bool ParticleSystem::Parse(Lexan& lexer)
{
    if (!OpenBrace(lexer))
        return false;
    LexToken tok;
    const FloatKey floatKeys[] = {{"lifetime", &lifetime}, {"lifetime_rrange", &lifetimeRandomRange},
                                  {"scaleX", &scaleX},     {"scaleY", &scaleY},
                                  {"twist", &twist},       {"start_time", &startTime}};
    while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
        if (float* field = FindFloatKey(tok, floatKeys)) {
            if (!ReadFiniteFloat(lexer, *field))
                return false;
        } else if (tok.Equals("move_type")) {
            if (!lexer.ReadToken(tok))
                break;
            if (tok.Equals("inherit_position"))
                moveType = PARTICLE_MOVE_INHERIT_POSITION;
            else if (tok.Equals("full_inherit"))
                moveType = PARTICLE_MOVE_FULL_INHERIT;
            else if (tok.Equals("free"))
                moveType = PARTICLE_MOVE_FREE;
            else
                lexer.Warning("Unknown movement type '%s'", tok.Text().c_str());
        } else if (tok.Equals("type")) {
            if (!lexer.ReadToken(tok)) {
                lexer.Error("Unknown particle system type ''");
                return false;
            }
            delete visualizer;
            visualizer = CreateParticleVisualizer(tok.Text().c_str());
            if (!visualizer) {
                lexer.Error("Unknown particle system type '%s'", tok.Text().c_str());
                return false;
            }
            if (!visualizer->ParseBlock(lexer))
                return false;
        } else if (tok.Equals("particles")) {
            if (!ParseParticles(lexer))
                return false;
        } else if (tok.Equals("trails")) {
            delete trails;
            trails = new (std::nothrow) ParticleTrails;
            if (!trails)
                return false;
            // A failed block leaves the system without trails.
            if (!trails->Parse(lexer)) {
                delete trails;
                trails = nullptr;
            }
        } else {
            ZEL_LOG_ERROR("ParticleSystem::Parse: Unknown token '%s' in particle system '%s'", tok.Text().c_str(),
                          lexer.GetSourceName());
        }
    }
    return !lexer.HasError();
}

bool ParticleSystem::ParseParticles(Lexan& lexer)
{
    u32 count = 0;
    if (!ReadCount(lexer, PARTICLE_MAX_EXPLICIT, "ParticleSystem::ParseParticles", "particle", count))
        return false;
    if (!OpenBrace(lexer))
        return false;
    LexToken tok;
    delete[] explicitParticles;
    explicitParticles = nullptr;
    explicitCount = 0;
    if (count) {
        explicitParticles = new (std::nothrow) Particle[count];
        if (!explicitParticles)
            return false;
        explicitCount = count;
    }
    const Particle templ = MakeTemplate();
    const float r = lifetimeRandomRange;
    for (u32 i = 0; i < count; ++i) {
        Particle& p = explicitParticles[i];
        p = templ;
        if (!ReadFiniteFloat(lexer, p.age)) {
            lexer.Error("Cannot read lifetime property from particle %d", static_cast<int>(i));
            return false;
        }
        if (!lexer.ReadFloatVector(3, &p.position.x) || !IsFinite(p.position)) {
            lexer.Error("Cannot read position property from particle %d", static_cast<int>(i));
            return false;
        }
        if (!lexer.ReadFloatVector(3, &p.velocity.x) || !IsFinite(p.velocity)) {
            lexer.Error("Cannot read velocity property from particle %d", static_cast<int>(i));
            return false;
        }
        p.lifetime += ParticleUniform(-r * 0.5f, r * 0.5f);
    }
    if (!lexer.ReadToken(tok) || tok.IsNotChar('}')) {
        lexer.Error("Expected '}' - number or some properties of particles can be incompatible");
        return false;
    }
    return true;
}

} // namespace zel
