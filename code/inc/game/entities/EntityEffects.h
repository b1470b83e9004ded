// The particle effects and effect entities that entities and game materials ask for.
// The effect side registers its implementation here once it is part of the game; until
// then every request is answered with nothing (a load has nothing to do and succeeds,
// no effect is spawned, no effect entity is made), after the caller's own checks of its
// keys.
#pragma once

#include "kernel/MathMatrix.h"

namespace zel::ai {

class BaseEntity;

class IEntityEffects {
public:
    virtual ~IEntityEffects() = default;
    // Loads (precaches) the named particle effect; true when it loaded.
    virtual bool LoadEffect(const char* name) = 0;
    // A free-standing effect at the transform.
    virtual void SpawnEffect(const char* name, const Matrix4& transform) = 0;
    // An effect entity of the definition showing the effect, started; null on failure.
    virtual BaseEntity* SpawnEffectEntity(const char* defName, const char* effect, bool killAfterPlay) = 0;
};

// Null: requests do nothing.
void SetEntityEffects(IEntityEffects* effects);

namespace effects {
bool LoadEffect(const char* name);
void SpawnEffect(const char* name, const Matrix4& transform);
BaseEntity* SpawnEffectEntity(const char* defName, const char* effect, bool killAfterPlay);
} // namespace effects

} // namespace zel::ai
