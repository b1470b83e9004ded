// Finds a model's bone by name for the builders of ragdolls and multi-bodies.
#pragma once

#include "kernel/Types.h"

namespace zel {

class IPhysicsBoneLookup {
public:
    virtual ~IPhysicsBoneLookup() = default;
    // The bone's index, -1 when the model has no such bone.
    virtual i32 FindBone(const char* name) const = 0;
};

} // namespace zel
