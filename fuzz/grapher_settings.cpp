// Fuzz target: arbitrary text as grapher_settings. Loading switches only the eleven slots
// on; saving writes pairs of the first seven, which load back to the same slots and bars.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "kernel/CVar.h"
#include "tools/Grapher.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    CVar* settings = CVar::Find("grapher_settings");
    Check(settings != nullptr);
    const std::string text(reinterpret_cast<const char*>(data), size < 8192 ? size : 8192);
    settings->SetText(text.c_str());
    fuzz::Reached();
    Grapher grapher;
    grapher.Init();
    grapher.LoadSettings();
    grapher.SaveSettings();
    Grapher again;
    again.Init();
    again.LoadSettings();
    for (u32 i = 0; i < GRAPHER_SAVED_SLOTS; ++i) {
        Check(again.IsActive(i) == grapher.IsActive(i));
        if (grapher.IsActive(i))
            Check(again.GetBar(i) == grapher.GetBar(i));
    }
    for (u32 i = GRAPHER_SAVED_SLOTS; i < GRAPHER_SLOTS; ++i)
        Check(!again.IsActive(i));
    for (int f = 0; f < 3; ++f)
        grapher.Record(0.016f, 1, 2);
    settings->SetText("0");
    return 0;
}
