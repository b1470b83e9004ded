// The attractor factory. The attractor kinds register their type names here; an effect
// text names an attractor only by one of them.
#include "engine/ParticleAttractor.h"

namespace zel {

bool ParticleAttractor::ParseKey(const LexToken& /*token*/, Lexan& /*lexer*/)
{
    return false;
}

ParticleAttractor* CreateParticleAttractor(const char* /*typeName*/)
{
    // No attractor kind is built in yet: every word is "not an attractor".
    return nullptr;
}

} // namespace zel
