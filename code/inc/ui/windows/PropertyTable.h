// The lookups every window class does over its own table of loadable properties before
// handing over to its base class.
#pragma once

#include <cstring>
#include <span>
#include <vector>

#include "ui/windows/Wnd.h"

namespace zel {

inline void AppendPropertyIds(std::span<const WndPropertyRecord> table, std::vector<i32>& out)
{
    for (const WndPropertyRecord& r : table)
        out.push_back(r.id);
}

inline const WndPropertyRecord* FindPropertyRecord(std::span<const WndPropertyRecord> table, i32 id)
{
    for (const WndPropertyRecord& r : table)
        if (r.id == id)
            return &r;
    return nullptr;
}

inline const WndPropertyRecord* FindPropertyRecord(std::span<const WndPropertyRecord> table, const char* name)
{
    for (const WndPropertyRecord& r : table)
        if (name && std::strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

// Definition lengths are written for a reference screen; the UI works in 1024 x 768.
inline float UiScaleX(float refW) { return refW > 0.0f ? UI_SCREEN_WIDTH / refW : 1.0f; }
inline float UiScaleY(float refH) { return refH > 0.0f ? UI_SCREEN_HEIGHT / refH : 1.0f; }

// The first two numbers of a point, a vector, a rectangle or a text of numbers.
inline void ReadFloats2(const Variant& value, float out[2])
{
    float v[4] = {};
    const VariantType type = value.GetType();
    if (type == VALUE_QUATERNION || type == VALUE_BOUNDS || type == VALUE_VECTOR4)
        value.ToBounds(v);
    else if (type == VALUE_VECTOR3)
        value.ToVector3(v);
    else
        value.ToVector2(v);
    out[0] = v[0];
    out[1] = v[1];
}

} // namespace zel
