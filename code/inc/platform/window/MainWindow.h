// The game's only top-level window and the kernel loop's event source. Its pump turns
// window-system events into kernel messages: keys, mouse buttons, motion (on the virtual
// 1024 x 768 screen) and the wheel through the input layer; focus as 7 and 8; the close
// button and the system's quit request as 101 (the window stays); minimising and
// restoring suspend and resume the program; a size change the user made as 104.
//
//     MainWindow window;
//     window.Create(x, y);                       // hidden, 100 x 100
//     window.ApplyDisplayMode(1024, 768, false); // shows it
//     kernel->Run(&window);
//
// Main thread only.
#pragma once

#include "kernel/Message.h"
#include "platform/gfx/GfxTypes.h"

namespace zel {

// Message a developer sends to toggle the script debugger window.
constexpr i32 MSG_TOGGLE_SCRIPT_DEBUGGER = 0x4FE;

class MainWindow final : public IEventSource, public IMessageListener {
public:
    MainWindow();
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the hidden window at (x - 25, y - 25), 100 x 100, and registers it as a
    // kernel listener. False (with an ERROR) when either fails. A window not for rendering
    // carries no device surface (the null device draws nowhere).
    bool Create(int x, int y, bool forRendering = true);
    // Destroys the system window; true when there was one.
    bool Destroy();
    gfx::WindowHandle GetHandle() const;
    bool Exists() const;

    // The smallest mode a player may choose and the smallest back buffer: below it the
    // interface cannot be drawn.
    static constexpr int MIN_WIDTH = 320;
    static constexpr int MIN_HEIGHT = 240;
    // The smallest the window manager may make a window the player chose larger: the
    // interface scales with the window, and below this its text is too small to read (the
    // smallest mode Options offers is as large).
    static constexpr int READABLE_WIDTH = 640;
    static constexpr int READABLE_HEIGHT = 480;

    // The smallest size the window system is asked to keep the window at (each side at
    // least MIN_*; MIN_* until set). One it makes smaller anyway (no window manager keeps
    // the minimum) grows back, and message 104 reports the size it then gets.
    void SetSmallestSize(int width, int height);
    void GetSmallestSize(int& width, int& height) const;

    // Full screen or windowed with a client area of the given size; shows the window.
    bool ApplyDisplayMode(int width, int height, bool fullscreen);
    // The size of the screen the window is on (the first screen before it is shown);
    // false when no display exists.
    bool GetScreenSize(int& width, int& height) const;
    void SetPosition(int x, int y);
    // Free: the cursor is shown and may leave the window; otherwise hidden and kept inside.
    void SetCursorVisible(bool free);
    bool IsCursorFree() const { return m_cursorFree; }
    void GetClientSize(int& width, int& height) const;
    void SetDeveloperMode(bool on) { m_developerMode = on; }
    bool IsDeveloperMode() const { return m_developerMode; }
    void SetFocus();
    // Opens or closes the script debugger through the handler the application installs
    // (the debugger lies above the window layer); nothing without one.
    using ScriptDebuggerHandler = void (*)(MainWindow& window);
    static void SetScriptDebuggerHandler(ScriptDebuggerHandler handler);
    void ToggleScriptDebugger();
    // Any thread: queues MSG_TOGGLE_SCRIPT_DEBUGGER for the main thread's next pump (the
    // debugger window was closed).
    static void PostToggleScriptDebugger();

    u32 Pump(KernelMessage* out, u32 capacity) override;
    // 5 stops pumping without waiting (the pump blocks until resumed), 6 resumes it.
    void HandleMessage(const KernelMessage& msg) override;

    // The error box of start-up failures: the system's message box where a display
    // exists, otherwise standard error. ownerWindow (a window system id from
    // GetSystemId, possibly another process's) is the window the box is shown over and
    // belongs to; 0 for none. A quit signal while the box is up ends the process with 1.
    static void ShowError(const char* text, u64 ownerWindow = 0);
    // The window system's id of the shown window (an X11 window), 0 when it has none.
    u64 GetSystemId() const;
    // The primary screen's size; false when no display exists.
    static bool GetDesktopSize(int& width, int& height);

private:
    void Queue(i32 id, i32 param1, i32 param2);
    void Dispatch(const void* event);

    SDL_Window* m_window = nullptr;
    KernelMessage* m_events = nullptr;
    u32 m_capacity = 0;
    u32 m_count = 0;
    i32 m_listenerId = -1;
    bool m_developerMode = false;
    int m_smallestWidth = MIN_WIDTH;
    int m_smallestHeight = MIN_HEIGHT;
    bool m_pumpWithoutWaiting = true;
    bool m_cursorFree = false;
    bool m_videoStarted = false;
};

} // namespace zel
