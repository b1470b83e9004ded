// Definition readers shared by the vehicle's crew classes (panels, cabin, driver, portrait,
// trailer): a key counts only when it holds a value of the right type, and numbers that
// are not finite are refused.
#pragma once

#include <cmath>
#include <string>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityDefs.h"
#include "script/ScriptTable.h"

namespace zel::ai::crew {

inline bool Number(const ScriptDict& t, const char* key, float& out)
{
    float v = 0.0f;
    if (t.GetType(key) != ScriptValueType::Float || !t.GetFloat(key, v) || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

inline bool Flag(const ScriptDict& t, const char* key, bool& out)
{
    bool v = false;
    if (t.GetType(key) != ScriptValueType::Bool || !t.GetBool(key, v))
        return false;
    out = v;
    return true;
}

inline bool Text(const ScriptDict& t, const char* key, std::string& out)
{
    const char* s = nullptr;
    if (t.GetType(key) != ScriptValueType::String || !t.GetString(key, s) || !s)
        return false;
    out = s;
    return true;
}

// A probability key clamped to [0, 1]; a missing one keeps the value.
inline void Probability(const ScriptDict& t, const char* key, float& value)
{
    float v = 0.0f;
    if (Number(t, key, v))
        value = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

inline const char* DefNameOf(const BaseEntity* e)
{
    const char* s = e ? e->GetDefName() : nullptr;
    return s ? s : "";
}

// A random number in [0, 1] from the C library's generator, as the game draws them.
inline float Random01()
{
    return float(std::rand() % 32768) / 32767.0f;
}

} // namespace zel::ai::crew
