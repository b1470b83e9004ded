/*
 * Gives the text screen size from console variables, read on each call, with the virtual size used
 * for a missing, zero or negative value.
 */
#include "rendersystem/TextScreen.h"

#include "kernel/CVar.h"

namespace zel::rend {

namespace {

float ScreenVar(const char* name, float fallback)
{
    const CVar* var = CVar::Find(name);
    const int value = var ? var->GetInt() : 0;
    return value > 0 ? static_cast<float>(value) : fallback;
}

} // namespace

float GetTextScreenWidth() { return ScreenVar("r_width", VIRTUAL_SCREEN_WIDTH); }
float GetTextScreenHeight() { return ScreenVar("r_height", VIRTUAL_SCREEN_HEIGHT); }

float TextScaleForScreen(float width, float height)
{
    const float across = width / VIRTUAL_SCREEN_WIDTH;
    const float down = height / VIRTUAL_SCREEN_HEIGHT;
    // The smaller ratio fits both ways: 2.0 across and 1.5 down give 1.5.
    return across < down ? across : down;
}

} // namespace zel::rend
