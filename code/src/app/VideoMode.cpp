// Switching the video mode: the render device and the main window.
#include "app/Application.h"
#include "app/AppDevTools.h"

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "platform/window/MainWindow.h"
#include "rendersystem/Device.h"

namespace zel {

namespace {

int IntVar(const char* name, int fallback)
{
    const CVar* var = CVar::Find(name);
    return var ? var->GetInt() : fallback;
}

} // namespace

bool Application::SwitchVideoMode(int width, int height, bool fullscreen)
{
    if (width < 1 || height < 1) {
        ZEL_LOG_ERROR("Application::SwitchVideoMode: refused a %dx%d mode", width, height);
        return false;
    }
    if (!rend::GetGfxDevice())
        return false;
    const int oldWidth = IntVar("r_width", 1024);
    const int oldHeight = IntVar("r_height", 768);
    const bool oldFullscreen = IntVar("r_fullscreen", 0) != 0;
    const gfx::WindowHandle window = m_window ? m_window->GetHandle() : gfx::WindowHandle{};
    const bool ok = rend::SetupDevice(window, width, height, fullscreen);
    if (!ok) {
        ZEL_LOG_ERROR("Switch fail");
        if (!rend::SetupDevice(window, oldWidth, oldHeight, oldFullscreen))
            rend::SetupDevice(window, oldWidth, oldHeight, false);
    }
    const int h = IntVar("r_height", 0);
    if (CVar* aspect = CVar::Find("cam_aspect"); aspect && h > 0)
        aspect->SetFloat(static_cast<float>(IntVar("r_width", 0)) / static_cast<float>(h));
    devtools::ResizeConsole(IntVar("r_width", width), IntVar("r_height", height));
    return ok;
}

bool Application::ApplyVideoMode(int width, int height, bool fullscreen)
{
    if (width < 1 || height < 1) {
        ZEL_LOG_ERROR("Application::ApplyVideoMode: refused a %dx%d mode", width, height);
        return false;
    }
    // The window first: the device's back buffer is made for the window's new size.
    if (!m_window || !m_window->ApplyDisplayMode(width, height, fullscreen))
        return false;
    const bool ok = !rend::GetGfxDevice() || SwitchVideoMode(width, height, fullscreen);
    m_window->SetFocus();
    return ok;
}

} // namespace zel
