// The free-standing particle effects that entities and game materials ask for. The
// effect side registers its implementation here; until then every request is answered
// with nothing (a load has nothing to do and succeeds, no effect is spawned), after the
// caller's own checks of its keys. Effect entities are made by the entity framework
// itself (EffectEntity.h).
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
};

// Null: requests do nothing.
void SetEntityEffects(IEntityEffects* effects);

namespace effects {
bool LoadEffect(const char* name);
void SpawnEffect(const char* name, const Matrix4& transform);
// An effect entity of the definition showing the effect, started; null when none was
// made (SpawnStartedEffectEntity of EffectEntity.h).
BaseEntity* SpawnEffectEntity(const char* defName, const char* effect, bool killAfterPlay);
} // namespace effects

} // namespace zel::ai
