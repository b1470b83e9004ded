// Switching the video mode: the render device and the main window.
#include "app/Application.h"
#include "app/AppDevTools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// The back buffer a mode gets. A window is never smaller than the window's minimum. Full
// screen shows the back buffer scaled to the whole screen: one of another shape than the
// screen would be stretched, so it keeps the asked width and takes the screen's shape.
void FitModeToScreen(const MainWindow* window, int& width, int& height, bool fullscreen)
{
    int screenWidth = 0;
    int screenHeight = 0;
    if (fullscreen && window && window->GetScreenSize(screenWidth, screenHeight)) {
        const long long across = static_cast<long long>(width) * screenHeight;
        const long long down = static_cast<long long>(height) * screenWidth;
        // Shapes within a pixel of each other stay as asked.
        if (std::llabs(across - down) >= std::max(screenWidth, screenHeight))
            height = static_cast<int>((static_cast<long long>(width) * screenHeight + screenWidth / 2) / screenWidth);
    }
    if (width < MainWindow::MIN_WIDTH || height < MainWindow::MIN_HEIGHT) {
        // Raised to the minimum, in its shape when full screen.
        const float grow = std::max(static_cast<float>(MainWindow::MIN_WIDTH) / static_cast<float>(width),
                                    static_cast<float>(MainWindow::MIN_HEIGHT) / static_cast<float>(height));
        width = fullscreen ? static_cast<int>(std::ceil(static_cast<float>(width) * grow))
                           : std::max(width, MainWindow::MIN_WIDTH);
        height = fullscreen ? static_cast<int>(std::ceil(static_cast<float>(height) * grow))
                            : std::max(height, MainWindow::MIN_HEIGHT);
    }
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
    if (fullscreen) {
        m_askedWidth = width;
        m_askedHeight = height;
    } else if (width == m_fittedWidth && height == m_fittedHeight && m_askedWidth > 0) {
        // Back from full screen at the size it had in the screen's shape: the player's own.
        width = m_askedWidth;
        height = m_askedHeight;
    }
    m_chosenWidth = width;
    m_chosenHeight = height;
    m_followedWidth = m_followedHeight = 0;
    FitModeToScreen(m_window, width, height, fullscreen);
    m_fittedWidth = fullscreen ? width : 0;
    m_fittedHeight = fullscreen ? height : 0;
    if (!m_window)
        return false;
    // A window the player chose keeps a size to read its text at (or the chosen one, if
    // smaller) whatever the window manager makes of it.
    if (!fullscreen)
        m_window->SetSmallestSize(std::min(width, MainWindow::READABLE_WIDTH),
                                  std::min(height, MainWindow::READABLE_HEIGHT));
    // The window first: the device's back buffer is made for the window's new size.
    if (!m_window->ApplyDisplayMode(width, height, fullscreen))
        return false;
    const bool ok = !rend::GetGfxDevice() || SwitchVideoMode(width, height, fullscreen);
    m_window->SetFocus();
    return ok;
}

} // namespace zel

namespace zel {

void Application::FollowWindowSize(int width, int height)
{
    // The window has its size already. One smaller than its smallest size (a window system
    // that ignores the minimum it was asked to keep, until the window has grown back, or the
    // window's first size reported late) keeps that size's back buffer, shown scaled into it.
    int smallestWidth = MainWindow::MIN_WIDTH;
    int smallestHeight = MainWindow::MIN_HEIGHT;
    if (m_window)
        m_window->GetSmallestSize(smallestWidth, smallestHeight);
    m_followedWidth = std::max(width, smallestWidth);
    m_followedHeight = std::max(height, smallestHeight);
    SwitchVideoMode(m_followedWidth, m_followedHeight, false);
}

} // namespace zel
