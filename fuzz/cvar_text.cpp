// Fuzz target: arbitrary text through the console variable parsers and setters of every
// variable type, checking after each step that
//   - an int or float variable set from text holds a value within its limits,
//   - a value's own text (GetText) reads back through SetText as the same text,
//   - a string variable holds exactly the text it was given,
//   - the static parsers keep their results within the limits they were given.
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "FuzzSupport.h"
#include "kernel/CVar.h"

using namespace zel;
using fuzz::Check;

namespace {

CVar fuzz_int("fuzz_int", CVAR_INT, "5", CVAR_NONE, -1000, 100000);
CVar fuzz_intFull("fuzz_intFull", CVAR_INT, "0");
CVar fuzz_hex("fuzz_hex", CVAR_INT, "0xffffffff", CVAR_HEX, 0, 10);
CVar fuzz_float("fuzz_float", CVAR_FLOAT, "1.5", CVAR_NONE, -50.0f, 1.0e6f);
CVar fuzz_floatFull("fuzz_floatFull", CVAR_FLOAT, "0");
CVar fuzz_string("fuzz_string", CVAR_STRING, "text");
CVar fuzz_color("fuzz_color", CVAR_COLOR, "0 0 0 255");

CVar* const g_numeric[] = {&fuzz_int, &fuzz_intFull, &fuzz_hex, &fuzz_float, &fuzz_floatFull, &fuzz_color};
CVar* const g_all[] = {&fuzz_int,       &fuzz_intFull, &fuzz_hex,  &fuzz_float,
                       &fuzz_floatFull, &fuzz_string,  &fuzz_color};

void CheckWithinLimits(CVar& var)
{
    if (var.GetType() == CVAR_INT && !(var.GetFlags() & CVAR_HEX)) {
        Check(var.GetInt() >= var.GetMinInt() && var.GetInt() <= var.GetMaxInt());
    } else if (var.GetType() == CVAR_FLOAT) {
        const float v = var.GetFloat();
        Check(!std::isnan(v) && v >= var.GetMinFloat() && v <= var.GetMaxFloat());
    }
}

// The text of the value reads back as the same text. The one exception: a tiny negative
// float shows as "-0.000000", which reads back as zero and then shows without the sign.
void CheckRoundTrip(CVar& var)
{
    const std::string first = var.GetText();
    Check(var.SetText(first.c_str()));
    const std::string second = var.GetText();
    if (var.GetType() == CVAR_FLOAT && first == "-0.000000")
        Check(second == "0.000000");
    else
        Check(second == first);
    if (var.GetFlags() & CVAR_HEX)
        Check(second.size() == 10 && second[0] == '0' && second[1] == 'x');
}

u32 ReadWord(const uint8_t* data, size_t size, size_t at)
{
    u32 word = 0;
    for (size_t i = 0; i < 4; ++i)
        word |= static_cast<u32>(at + i < size ? data[at + i] : 0) << (8 * i);
    return word;
}

float WordFloat(u32 word)
{
    float f;
    std::memcpy(&f, &word, sizeof(f));
    return f;
}

void FuzzText(const char* text)
{
    for (CVar* var : g_numeric) {
        const u32 before = var->GetRawValue();
        const bool ok = var->SetText(text);
        if (!ok)
            Check(var->GetRawValue() == before);
        CheckWithinLimits(*var);
        CheckRoundTrip(*var);
        var->IsDefault();
    }
    Check(fuzz_string.SetText(text));
    Check(std::strcmp(fuzz_string.GetText(), text) == 0);
    fuzz_string.IsDefault();

    // The static parsers on their own.
    int i = 0;
    const char* end = nullptr;
    if (CVar::ParseInt(text, -7, 300, &i, &end)) {
        Check(i >= -7 && i <= 300);
        Check(end > text && end <= text + std::strlen(text));
    }
    float f = 0.0f;
    if (CVar::ParseFloat(text, -1.0f, 2.5f, &f))
        Check(f >= -1.0f && f <= 2.5f);
    u32 color = 0;
    if (CVar::ParseColor(text, &color)) {
        Check(fuzz_color.SetUInt(color));
        u32 again = 0;
        Check(CVar::ParseColor(fuzz_color.GetText(), &again) && again == color);
    }
}

// The leading bytes, read as numbers, through the number setters.
void FuzzNumbers(const uint8_t* data, size_t size)
{
    const u32 word = ReadWord(data, size, 0);
    const float asFloat = WordFloat(word);
    for (CVar* var : g_all) {
        var->SetUInt(word);
        CheckWithinLimits(*var);
        var->SetInt(static_cast<int>(word));
        CheckWithinLimits(*var);
        const bool ok = var->SetFloat(asFloat);
        Check(ok || std::isnan(asFloat));
        CheckWithinLimits(*var);
        var->GetInt();
        var->GetUInt();
        var->GetBool();
        var->GetFloat();
        var->GetDisplayText();
    }

    // The parsers with limits taken from the input.
    int lo = static_cast<int>(ReadWord(data, size, 4));
    int hi = static_cast<int>(ReadWord(data, size, 8));
    if (lo > hi)
        std::swap(lo, hi);
    const std::string text(reinterpret_cast<const char*>(data), size);
    int i = 0;
    if (CVar::ParseInt(text.c_str(), lo, hi, &i))
        Check(i >= lo && i <= hi);
    float flo = WordFloat(ReadWord(data, size, 4));
    float fhi = WordFloat(ReadWord(data, size, 8));
    if (!std::isnan(flo) && !std::isnan(fhi)) {
        if (flo > fhi)
            std::swap(flo, fhi);
        float f = 0.0f;
        if (CVar::ParseFloat(text.c_str(), flo, fhi, &f))
            Check(!std::isnan(f) && f >= flo && f <= fhi);
    }
    char formatted[64];
    CVar::FormatFloat(asFloat, formatted, sizeof(formatted));
    Check(std::memchr(formatted, '\0', sizeof(formatted)) != nullptr);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    zel::fuzz::Reached();
    // The text ends at the first zero byte, as it would in the console.
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzText(text.c_str());
    FuzzNumbers(data, size);
    return 0;
}
