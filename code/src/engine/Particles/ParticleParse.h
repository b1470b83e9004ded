// Small readers shared by the effect-text parsers: counts with a ceiling, numbers that
// must fit a float, and names with the path length limit.
#pragma once

#include <cmath>

#include "kernel/FixedString.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "engine/ParticleCommon.h"

namespace zel::rend {
class Material;
class MaterialInst;
class MaterialParam;
} // namespace zel::rend

namespace zel::particles {

// "material" and a pattern name, with the material's optional default-property block:
// the old material is released and one made from the pattern is referenced.
bool ReadMaterial(Lexan& lexer, rend::Material*& material);
// Makes material instances until count exist (at most 128).
void MakeMaterialInstances(rend::Material* material, rend::MaterialInst** instances, u32& have, u32 count);
// A material instance's particle-data parameter (InstanceData), or null.
rend::MaterialParam* InstanceData(rend::MaterialInst* inst);

// ExpectFloat that also refuses a number that overflows a float (inf) or is not one.
inline bool ReadFiniteFloat(Lexan& lexer, float& out)
{
    float v = 0.0f;
    if (!lexer.ExpectFloat(v) || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// The token after a count key: a number token gives the count, anything else (consumed)
// gives 0. A count above the limit, or not finite, logs an ERROR and fails.
inline bool ReadCount(Lexan& lexer, u32 limit, const char* who, const char* what, u32& out)
{
    LexToken tok;
    out = 0;
    if (!lexer.ReadToken(tok) || !tok.IsNumber())
        return true;
    const double v = static_cast<double>(tok.GetFloat());
    if (!(v >= 0.0 && v <= static_cast<double>(limit))) {
        ZEL_LOG_ERROR("%s: %s count %s in '%s' is over the limit of %u", who, what, tok.Text().c_str(),
                      lexer.GetSourceName(), limit);
        return false;
    }
    out = static_cast<u32>(v);
    return true;
}

// A name token into a fixed path string; longer names fail with an ERROR.
inline bool TakeName(const LexToken& tok, FixedPath& out, const char* who, const char* sourceName)
{
    if (tok.Length() > PARTICLE_NAME_MAX) {
        ZEL_LOG_ERROR("%s: name of %u characters in '%s' is over the limit of %u", who, tok.Length(), sourceName,
                      PARTICLE_NAME_MAX);
        return false;
    }
    out.AssignN(tok.textStart, tok.Length());
    return true;
}

// Reads the "{" that opens a block; otherwise reports message through the lexer.
inline bool OpenBrace(Lexan& lexer, const char* message = "Expected '{'")
{
    LexToken tok;
    if (!lexer.ReadToken(tok) || tok.IsNotChar('{')) {
        lexer.Error("%s", message);
        return false;
    }
    return true;
}

// A key whose value is one number, and the field it sets.
struct FloatKey {
    const char* key;
    float* field;
};

// The field of the key the token names, or null.
template <size_t N>
float* FindFloatKey(const LexToken& tok, const FloatKey (&keys)[N])
{
    for (const FloatKey& k : keys)
        if (tok.Equals(k.key))
            return k.field;
    return nullptr;
}

} // namespace zel::particles
