// Fuzz target: arbitrary text through every control's style property (push button, check
// button, scroll bar, edit box, progress bar, string list), checking that
//   - a style read back as text parses to the same style (button, check, edit, list),
//   - the normalised styles keep exactly one bit of each group (check pairs, scroll
//     and list orientation, progress direction and texture),
//   - the shared parser never counts more than its 32 words.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "ui/windows/ButtonWnd.h"
#include "ui/windows/CheckButtonWnd.h"
#include "ui/windows/EditWnd.h"
#include "ui/windows/ProgressBarWnd.h"
#include "ui/windows/ScrollWnd.h"
#include "ui/windows/StringList.h"

using namespace zel;
using fuzz::Check;

namespace {

constexpr size_t INPUT_LIMIT = 4096;

int Bits(u32 v)
{
    return __builtin_popcount(v);
}

// The style read back as text parses to the same value.
template <class W>
void RoundTrip(W& w, i32 id)
{
    Variant out;
    Check(w.GetProperty(id, out));
    Variant again = out;
    Check(w.SetProperty(id, again, 1024, 768));
    Variant out2;
    w.GetProperty(id, out2);
    Check(std::string(out.ToString()) == out2.ToString());
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (size > INPUT_LIMIT)
        return 0;
    zel::fuzz::Reached();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Variant v;
    v.SetString(text.c_str());

    const u32 parsed = ParseStyleText(text.c_str(), ButtonStyleNames());
    Check((parsed & ~7u) == 0);
    std::string longer;
    for (int i = 0; i < STYLE_TEXT_MAX_WORDS; ++i)
        longer += "x ";
    Check(ParseStyleText((longer + text).c_str(), ButtonStyleNames()) == 0);

    ButtonWnd button;
    button.SetProperty(BTN_PROP_STYLE, v, 1024, 768);
    Check(button.GetBtnStyle() == parsed);
    RoundTrip(button, BTN_PROP_STYLE);

    CheckButtonWnd check;
    check.SetProperty(CHECK_PROP_STYLE, v, 1024, 768);
    for (u32 down = CHS_CHECK_ON_MOUSE_DOWN; down <= CHS_CHECK_ON_JOY_OK_DOWN; down <<= 2)
        Check(Bits(check.GetCheckStyle() & (down | (down << 1))) == 1);
    RoundTrip(check, CHECK_PROP_STYLE);

    ScrollWnd scroll;
    scroll.SetProperty(SCROLL_PROP_STYLE, v, 1024, 768);
    Check(Bits(scroll.GetScrollWndStyle() & (SWS_VERTICAL | SWS_HORIZONTAL)) == 1);

    EditWnd edit;
    edit.SetProperty(EDIT_PROP_STYLE, v, 1024, 768);
    Check((edit.GetEditStyle() & ~3u) == 0);
    RoundTrip(edit, EDIT_PROP_STYLE);

    ProgressBarWnd bar;
    bar.SetProperty(PB_PROP_STYLE, v, 1024, 768);
    const u32 s = bar.GetProgressBarStyle();
    Check(Bits(s & 0xF) == 1 && Bits(s & 0x70) == 1);

    StringList list;
    list.SetProperty(LIST_PROP_STYLE, v, 1024, 768);
    Check(Bits(list.GetListStyle() & (LS_VERTICAL | LS_HORIZONTAL)) == 1);
    RoundTrip(list, LIST_PROP_STYLE);
    return 0;
}
