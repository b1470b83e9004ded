#include "platform/window/MainWindow.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include <SDL.h>

#include "kernel/CrashHandler.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/QuitRequest.h"
#include "kernel/SystemPaths.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/input/PlatformInput.h"

namespace zel {

// WindowSystemId.cpp: the X11 id of a window (the window system's headers stay there).
u64 WindowSystemId(SDL_Window* window);

namespace {

constexpr int INITIAL_SIZE = 100;
constexpr int INITIAL_OFFSET = 25;
constexpr const char* TITLE_SUFFIX = " release build v1.01 (Dec 14 2026 12:00:00)";

// The clipboard holds UTF-8; the engine's text is 8-bit. Characters the mapping has no
// counterpart of are dropped; a longer text is cut at the caller's capacity.
bool ClipboardGet(char* buffer, u32 capacity)
{
    if (!buffer || capacity == 0)
        return false;
    buffer[0] = 0;
    char* text = SDL_GetClipboardText();
    if (!text)
        return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    u32 written = 0;
    while (*s && written + 1 < capacity) {
        u32 cp = *s;
        u32 length = 1;
        if (cp >= 0x80) {
            length = (cp & 0xE0) == 0xC0 ? 2 : (cp & 0xF0) == 0xE0 ? 3 : (cp & 0xF8) == 0xF0 ? 4 : 0;
            bool valid = length != 0;
            cp = length == 2 ? cp & 0x1F : length == 3 ? cp & 0x0F : cp & 0x07;
            for (u32 i = 1; valid && i < length; ++i) {
                valid = (s[i] & 0xC0) == 0x80;
                cp = (cp << 6) | (s[i] & 0x3Fu);
            }
            if (!valid) {
                ++s; // a stray byte: skipped
                continue;
            }
        }
        s += length;
        char c = 0;
        if (input::CodePointToChar(cp, c) && c != 0)
            buffer[written++] = c;
    }
    buffer[written] = 0;
    SDL_free(text);
    return true;
}

void ClipboardSet(const char* text)
{
    std::string utf8;
    for (const char* p = text ? text : ""; *p; ++p) {
        const u32 cp = input::CharToCodePoint(*p);
        if (cp == 0)
            continue;
        if (cp < 0x80) {
            utf8 += static_cast<char>(cp);
        } else {
            utf8 += static_cast<char>(0xC0 | (cp >> 6));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    if (SDL_SetClipboardText(utf8.c_str()) != 0)
        ZEL_LOG_WARNING("MainWindow: the clipboard refused the text: %s", SDL_GetError());
}

// The crash handler's box, once a display exists: shown on the crashing thread, which has
// nothing left to lose.
void ShowCrashBox(const char* title, const char* text)
{
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

// A video driver that shows windows (not the dummy or offscreen one).
bool HasRealDisplay()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && SDL_strcmp(driver, "dummy") != 0 && SDL_strcmp(driver, "offscreen") != 0;
}

// The place and size of the screen the window is on.
bool ScreenBounds(SDL_Window* window, SDL_Rect& out)
{
    const int display = SDL_GetWindowDisplayIndex(window);
    return SDL_GetDisplayBounds(display < 0 ? 0 : display, &out) == 0;
}

} // namespace

MainWindow::MainWindow() = default;

MainWindow::~MainWindow()
{
    if (m_listenerId >= 0 && Kernel::Instance())
        Kernel::Get()->UnregisterListener(m_listenerId);
    m_listenerId = -1;
    Destroy();
    if (m_videoStarted)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool MainWindow::Create(int x, int y, bool forRendering)
{
    if (!m_videoStarted) {
        // SIGINT and SIGTERM belong to the kernel's quit request, which also reaches the
        // start-up and the loaders while no events are pumped.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            ZEL_LOG_ERROR("MainWindow::Create: no video: %s", SDL_GetError());
            return false;
        }
        m_videoStarted = true;
    }
    char title[256];
    std::snprintf(title, sizeof(title), "%s%s", Kernel::GetGameName(), TITLE_SUFFIX);
    const u32 flags = (forRendering ? gfx::GetWindowCreationFlags() : 0u) | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    m_window = SDL_CreateWindow(title, x - INITIAL_OFFSET, y - INITIAL_OFFSET, INITIAL_SIZE, INITIAL_SIZE, flags);
    if (!m_window) {
        ZEL_LOG_ERROR("MainWindow::Create: the window could not be created: %s", SDL_GetError());
        return false;
    }
    SDL_SetWindowMinimumSize(m_window, m_smallestWidth, m_smallestHeight);
    m_listenerId = Kernel::Get()->RegisterListener(this);
    if (m_listenerId < 0) {
        ZEL_LOG_ERROR("MainWindow::Create: the window could not listen to the kernel");
        Destroy();
        return false;
    }
    ClipboardBackend clipboard;
    clipboard.get = &ClipboardGet;
    clipboard.set = &ClipboardSet;
    SetClipboardBackend(clipboard);
    if (HasRealDisplay())
        CrashHandler::SetMessageBoxHook(&ShowCrashBox);
    return true;
}

bool MainWindow::Destroy()
{
    if (!m_window)
        return false;
    SetClipboardBackend(ClipboardBackend{});
    CrashHandler::SetMessageBoxHook(nullptr);
    SDL_SetWindowGrab(m_window, SDL_FALSE);
    SDL_DestroyWindow(m_window);
    m_window = nullptr;
    return true;
}

void MainWindow::SetSmallestSize(int width, int height)
{
    m_smallestWidth = std::max(width, MIN_WIDTH);
    m_smallestHeight = std::max(height, MIN_HEIGHT);
    if (m_window)
        SDL_SetWindowMinimumSize(m_window, m_smallestWidth, m_smallestHeight);
}

void MainWindow::GetSmallestSize(int& width, int& height) const
{
    width = m_smallestWidth;
    height = m_smallestHeight;
}

gfx::WindowHandle MainWindow::GetHandle() const
{
    gfx::WindowHandle handle;
    handle.window = m_window;
    return handle;
}

bool MainWindow::Exists() const
{
    return m_window != nullptr;
}

bool MainWindow::ApplyDisplayMode(int width, int height, bool fullscreen)
{
    if (!m_window || width <= 0 || height <= 0)
        return false;
    if (fullscreen) {
        // Full screen covers the whole screen the window is on, in the screen's own mode:
        // the device's back buffer keeps the player's size and is scaled into the window
        // when presented. The window is also placed over the screen itself, since without
        // a window manager nobody acts on the request for full screen.
        SDL_Rect screen{0, 0, width, height};
        if (!ScreenBounds(m_window, screen))
            screen = SDL_Rect{0, 0, width, height};
        SDL_SetWindowBordered(m_window, SDL_FALSE);
        SDL_SetWindowPosition(m_window, screen.x, screen.y);
        SDL_SetWindowSize(m_window, screen.w, screen.h);
        if (SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            ZEL_LOG_WARNING("MainWindow::ApplyDisplayMode: full screen refused: %s", SDL_GetError());
    } else {
        // Keep the window centred where it was, but wholly on its screen where it fits there
        // (never above or left of it where it does not): the window's first place comes
        // from a small window the minimum size has grown, whose centre is off the screen's.
        int oldX = 0;
        int oldY = 0;
        int oldW = 0;
        int oldH = 0;
        SDL_GetWindowPosition(m_window, &oldX, &oldY);
        SDL_GetWindowSize(m_window, &oldW, &oldH);
        SDL_SetWindowFullscreen(m_window, 0);
        SDL_SetWindowBordered(m_window, SDL_TRUE);
        SDL_SetWindowSize(m_window, width, height);
        int x = oldX + oldW / 2 - width / 2;
        int y = oldY + oldH / 2 - height / 2;
        SDL_Rect screen{0, 0, 0, 0};
        if (ScreenBounds(m_window, screen) && screen.w > 0 && screen.h > 0) {
            x = std::max(screen.x, std::min(x, screen.x + screen.w - width));
            y = std::max(screen.y, std::min(y, screen.y + screen.h - height));
        }
        SDL_SetWindowPosition(m_window, x < 0 ? 0 : x, y < 0 ? 0 : y);
    }
    SetCursorVisible(true);
    SDL_ShowWindow(m_window);
    return true;
}

bool MainWindow::GetScreenSize(int& width, int& height) const
{
    SDL_Rect screen{0, 0, 0, 0};
    if (!m_window || !ScreenBounds(m_window, screen) || screen.w <= 0 || screen.h <= 0)
        return false;
    width = screen.w;
    height = screen.h;
    return true;
}

void MainWindow::SetPosition(int x, int y)
{
    if (m_window && !(SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN))
        SDL_SetWindowPosition(m_window, x, y);
}

void MainWindow::SetCursorVisible(bool free)
{
    m_cursorFree = free;
    if (m_window)
        SDL_SetWindowGrab(m_window, free ? SDL_FALSE : SDL_TRUE);
    SDL_ShowCursor(free ? SDL_ENABLE : SDL_DISABLE);
}

void MainWindow::GetClientSize(int& width, int& height) const
{
    width = 0;
    height = 0;
    if (m_window)
        SDL_GetWindowSize(m_window, &width, &height);
}

void MainWindow::SetFocus()
{
    if (m_window)
        SDL_RaiseWindow(m_window);
}

namespace {
MainWindow::ScriptDebuggerHandler g_scriptDebuggerHandler = nullptr;
} // namespace

void MainWindow::SetScriptDebuggerHandler(ScriptDebuggerHandler handler)
{
    g_scriptDebuggerHandler = handler;
}

void MainWindow::ToggleScriptDebugger()
{
    if (g_scriptDebuggerHandler)
        g_scriptDebuggerHandler(*this);
}

void MainWindow::PostToggleScriptDebugger()
{
    // SDL's event queue takes events from any thread.
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_USEREVENT;
    event.user.code = MSG_TOGGLE_SCRIPT_DEBUGGER;
    if (SDL_PushEvent(&event) < 0)
        ZEL_LOG_ERROR("MainWindow::PostToggleScriptDebugger: %s", SDL_GetError());
}

void MainWindow::Queue(i32 id, i32 param1, i32 param2)
{
    if (m_count >= m_capacity)
        return; // the buffer is full: the event is lost, as with any overflow of the pump
    KernelMessage& msg = m_events[m_count++];
    msg = KernelMessage();
    msg.id = id;
    msg.param1 = param1;
    msg.param2 = param2;
}

void MainWindow::Dispatch(const void* raw)
{
    const SDL_Event& event = *static_cast<const SDL_Event*>(raw);
    if (event.type == SDL_QUIT) {
        Kernel::Get()->BroadcastResume();
        Queue(MSG_QUIT, 0, 0);
        return;
    }
    if (event.type == SDL_WINDOWEVENT) {
        switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED: Queue(MSG_FOCUS_GAINED, 0, 0); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: Queue(MSG_FOCUS_LOST, 0, 0); break;
        case SDL_WINDOWEVENT_CLOSE:
            Kernel::Get()->BroadcastResume();
            Queue(MSG_QUIT, 0, 0);
            break;
        case SDL_WINDOWEVENT_MINIMIZED: Kernel::Get()->BroadcastSuspend(); break;
        case SDL_WINDOWEVENT_RESTORED: Kernel::Get()->BroadcastResume(); break;
        case SDL_WINDOWEVENT_RESIZED: {
            // A window system that does not keep the smallest size (no window manager): the
            // window grows back to it, and the size it then gets is reported in turn. Only
            // while the window is still that small, so a late report of an earlier size
            // cannot shrink it.
            int width = 0;
            int height = 0;
            if (m_window && SDL_GetWindowID(m_window) == event.window.windowID &&
                !(SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN))
                SDL_GetWindowSize(m_window, &width, &height);
            if (width > 0 && height > 0 && (width < m_smallestWidth || height < m_smallestHeight))
                SDL_SetWindowSize(m_window, std::max(width, m_smallestWidth), std::max(height, m_smallestHeight));
            KernelMessage msg;
            msg.id = MSG_RESIZE;
            msg.param1 = event.window.data1;
            msg.param2 = event.window.data2;
            Kernel::Get()->SendMessage(msg);
            break;
        }
        default: break;
        }
        return;
    }
    if (event.type == SDL_USEREVENT && event.user.code == MSG_TOGGLE_SCRIPT_DEBUGGER) {
        ToggleScriptDebugger();
        return;
    }
    KernelMessage translated[2];
    const u32 n = input::TranslateEvent(event, translated, 2);
    for (u32 i = 0; i < n; ++i)
        Queue(translated[i].id, translated[i].param1, translated[i].param2);
}

u32 MainWindow::Pump(KernelMessage* out, u32 capacity)
{
    m_events = out;
    m_capacity = out ? capacity : 0;
    m_count = 0;
    if (!m_videoStarted)
        return 0;
    SDL_Event event;
    if (!m_pumpWithoutWaiting) {
        // Suspended: block until something resumes the program or it is asked to quit
        // (a quit signal wakes no event wait, so the wait looks at it ten times a second).
        while (!m_pumpWithoutWaiting && !IsQuitRequested()) {
            if (!SDL_WaitEventTimeout(&event, 100))
                continue;
            Dispatch(&event);
            if (event.type == SDL_QUIT)
                break;
        }
    } else {
        while (m_pumpWithoutWaiting && SDL_PollEvent(&event)) {
            Dispatch(&event);
            if (event.type == SDL_QUIT)
                break;
        }
    }
    m_events = nullptr;
    return m_count;
}

void MainWindow::HandleMessage(const KernelMessage& msg)
{
    if (msg.id == MSG_SUSPEND)
        m_pumpWithoutWaiting = false;
    else if (msg.id == MSG_RESUME)
        m_pumpWithoutWaiting = true;
}

u64 MainWindow::GetSystemId() const
{
    return m_window && HasRealDisplay() ? WindowSystemId(m_window) : 0;
}

void MainWindow::ShowError(const char* text, u64 ownerWindow)
{
    // Every caller ends the start with 1 after the box: a quit signal while it is up
    // ends the process the same way at once, since the box's own loop never returns to
    // the game.
    QuitEndsProcessScope endOnQuit(1);
    const bool display = SDL_WasInit(SDL_INIT_VIDEO) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    const bool real = display && HasRealDisplay();
    if (!real) {
        std::fprintf(stderr, "Error: %s\n", text);
        return;
    }
    // Over its owner (the running copy's window, which may be full screen): the box is
    // marked as that window's dialog and placed above it.
    SDL_Window* owner = nullptr;
    if (ownerWindow != 0 && SDL_strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0)
        owner = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(ownerWindow)));
    SDL_MessageBoxButtonData ok{};
    ok.flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    ok.buttonid = 0;
    ok.text = "OK";
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_ERROR;
    box.window = owner;
    box.title = "Error";
    box.message = text;
    box.numbuttons = 1;
    box.buttons = &ok;
    int pressed = 0;
    if (SDL_ShowMessageBox(&box, &pressed) != 0)
        std::fprintf(stderr, "Error: %s\n", text);
    if (owner)
        SDL_DestroyWindow(owner);
}

bool MainWindow::GetDesktopSize(int& width, int& height)
{
    SDL_DisplayMode mode;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDesktopDisplayMode(0, &mode) != 0) {
        width = 1024;
        height = 768;
        return false;
    }
    width = mode.w;
    height = mode.h;
    return true;
}

} // namespace zel
