// The attribute attractors' part of the factory.
#pragma once

namespace zel {
class ParticleAttractor;
}

namespace zel::particles {

// The attribute attractor of a type name, or null when the word names none.
ParticleAttractor* CreateAttributeAttractor(const char* typeName);

} // namespace zel::particles
