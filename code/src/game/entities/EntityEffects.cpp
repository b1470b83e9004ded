#include "game/entities/EntityEffects.h"

#include "game/entities/EffectEntity.h"

namespace zel::ai {

namespace {
IEntityEffects* s_effects = nullptr;
} // namespace

void SetEntityEffects(IEntityEffects* effects)
{
    s_effects = effects;
}

namespace effects {

bool LoadEffect(const char* name)
{
    if (!name)
        return false;
    // Without an effect system there is nothing to load and nothing has failed.
    return !s_effects || s_effects->LoadEffect(name);
}

void SpawnEffect(const char* name, const Matrix4& transform)
{
    if (s_effects && name)
        s_effects->SpawnEffect(name, transform);
}

BaseEntity* SpawnEffectEntity(const char* defName, const char* effect, bool killAfterPlay)
{
    return SpawnStartedEffectEntity(defName, effect, killAfterPlay);
}

} // namespace effects

} // namespace zel::ai
