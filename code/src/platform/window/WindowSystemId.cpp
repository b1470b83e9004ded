// The window system's id of an SDL window. Apart from MainWindow.cpp: the system header
// brings Xlib's macros (None, Status, ...), which clash with the engine's names.
#include <SDL.h>
#include <SDL_syswm.h>

#include "kernel/Types.h"

namespace zel {

u64 WindowSystemId(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info))
        return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11)
        return static_cast<u64>(info.info.x11.window);
#endif
    return 0;
}

} // namespace zel
