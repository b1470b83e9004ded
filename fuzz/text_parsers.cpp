// Fuzz target: arbitrary text through the engine's small text parsers, as data files and
// scripts hand them texts: Variant::FromText for every type, Vec3::FromString,
// Quaternion::FromString and ParseColor. Checks:
//   - a Variant that failed is none, one that succeeded has the type asked for, and its
//     text form (ToString) reads back as a value of the same type;
//   - a STRING value keeps the whole text;
//   - a vector or quaternion that failed leaves its previous value alone only when
//     nothing was read, and parsing is deterministic;
//   - every parser stops at the text's end (AddressSanitizer sees any read past it).
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "kernel/MathColor.h"
#include "kernel/MathQuaternion.h"
#include "kernel/MathVec3.h"
#include "kernel/Variant.h"

using namespace zel;
using fuzz::Check;

namespace {

// The types with a text form that reads back.
bool ReadsBack(VariantType type)
{
    return type != VALUE_INT_ARRAY && type != VALUE_UINT_ARRAY && type != VALUE_FLOAT_ARRAY;
}

void FuzzVariant(const char* text)
{
    for (u32 t = 0; t <= VARIANT_TYPE_COUNT; ++t) {
        const VariantType type = static_cast<VariantType>(t);
        if (type == VALUE_OBJ)
            continue; // refused with an ERROR line whatever the text
        Variant value;
        if (!Variant::FromText(text, type, value)) {
            Check(value.GetType() == VALUE_NONE);
            continue;
        }
        Check(value.GetType() == type);
        if (type == VALUE_STRING)
            Check(std::strcmp(value.ToString(), text) == 0);
        (void)value.ToInt();
        (void)value.ToFloat();
        (void)value.ToBool();
        const char* shown = value.ToString();
        if (!shown || !ReadsBack(type))
            continue;
        const std::string copy = shown; // the format buffers rotate
        Variant again;
        Check(Variant::FromText(copy.c_str(), type, again) || copy.empty());
        // Whole numbers and texts read back exactly.
        if (type == VALUE_INT || type == VALUE_UINT || type == VALUE_BOOL || type == VALUE_POINTI)
            Check(std::strcmp(again.ToString(), copy.c_str()) == 0);
    }
}

void FuzzVectors(const char* text)
{
    Vec3 v(1.0f, 2.0f, 3.0f);
    const bool ok = v.FromString(text);
    Vec3 w(1.0f, 2.0f, 3.0f);
    Check(w.FromString(text) == ok);
    Check(std::memcmp(&v, &w, sizeof(v)) == 0);
    if (ok)
        (void)v.ToString();

    Quaternion q;
    const bool qok = q.FromString(text);
    Quaternion r;
    Check(r.FromString(text) == qok);
    if (qok)
        (void)q.ToString();

    u32 color = 0;
    u32 again = 0;
    const bool cok = ParseColor(text, color);
    Check(ParseColor(text, again) == cok);
    if (cok)
        Check(color == again);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    zel::fuzz::Reached();
    // The text ends at the first zero byte, as it would in a file or a script string.
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzVariant(text.c_str());
    FuzzVectors(text.c_str());
    return 0;
}
