// Fuzz target: arbitrary text shown in the pick list. At most 128 lines, none empty and
// none holding a separator, all inside the 2048-character buffer, the longest measured
// right; clicks anywhere call back only with a shown line.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "tools/Selector.h"

using namespace zel;
using fuzz::Check;

namespace {

u32 g_selectorLines = 0;

void OnPick(void*, i32 index, const char* text)
{
    Check(index >= 0 && static_cast<u32>(index) < g_selectorLines && text != nullptr);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    Selector selector;
    selector.SetMetrics(8.0f, 10.0f);
    const std::string text(reinterpret_cast<const char*>(data), size < 8192 ? size : 8192);
    fuzz::Reached();
    selector.ShowList(&OnPick, nullptr, text.c_str());
    g_selectorLines = selector.GetCount();
    Check(selector.GetCount() <= SELECTOR_MAX_LINES);
    u32 longest = 0;
    for (u32 i = 0; i < selector.GetCount(); ++i) {
        const char* line = selector.GetLine(i);
        const size_t n = std::strlen(line);
        Check(n > 0 && n < SELECTOR_TEXT_SIZE);
        Check(std::strpbrk(line, ";\r\n") == nullptr);
        longest = n > longest ? static_cast<u32>(n) : longest;
    }
    Check(longest == selector.GetLongest());
    for (size_t i = 0; i + 3 < size && i < 64; i += 4) {
        KernelMessage m;
        m.id = MSG_MOUSE_DOWN + (data[i] & 1);
        m.param2 = static_cast<i32>(data[i + 1] * 8 | (data[i + 2] * 2) << 16);
        selector.OnMessage(m);
    }
    return 0;
}
