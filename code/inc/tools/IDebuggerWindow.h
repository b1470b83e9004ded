// The seam between the script debugger's core and its window. The window lives on a
// thread of its own; the core calls the operations below from the main thread (or, for
// Resumed and SetButtonStates after a command, from whichever thread gave the command),
// so every implementation hands them over to its own thread and returns at once. The
// window in turn calls the core's commands and stop-time requests (ScriptDebugger) from
// its thread.
//
// Opening: Open starts the window's thread and returns; the window then reports
// ScriptDebugger::OnWindowReady once it is laid out, or OnWindowFailed with a reason.
// Closing: Close asks the thread to destroy the window and end; the thread's last act
// is ScriptDebugger::OnWindowClosed. A user closing the window calls
// ScriptDebugger::RequestClose instead, which resumes a stopped game first.
#pragma once

#include <memory>
#include <string>

#include "kernel/Types.h"
#include "tools/DebuggerSettings.h"

namespace zel {

class ScriptDebugger;

// Where the game stopped.
struct DebuggerStop {
    std::string file;      // the chunk's source: a full disk path for a file
    int line = 0;          // 1-based
    bool error = false;    // a run-time error; only Continue ends the stop
    std::string errorText; // with its stack trace
};

// The toolbar's buttons, as a mask of enabled ones.
enum DebuggerButton : u32 {
    DEBUGGER_BUTTON_REOPEN = 1u << 0,
    DEBUGGER_BUTTON_ATTACH = 1u << 1,
    DEBUGGER_BUTTON_DETACH = 1u << 2,
    DEBUGGER_BUTTON_CONTINUE = 1u << 3,
    DEBUGGER_BUTTON_SUSPEND = 1u << 4,
    DEBUGGER_BUTTON_STEP_INTO = 1u << 5,
    DEBUGGER_BUTTON_STEP_OVER = 1u << 6,
    DEBUGGER_BUTTON_STEP_OUT = 1u << 7,
};

class IDebuggerWindow {
public:
    virtual ~IDebuggerWindow() = default;

    // Starts the window's thread. False, with the reason in reason, when it cannot.
    virtual bool Open(ScriptDebugger& debugger, std::string& reason) = 0;
    // The main thread stopped (it now serves the window's requests until a command
    // resumes it).
    virtual void ShowStop(const DebuggerStop& stop) = 0;
    // A message box: "Script run-time error!", "Breakpoint error!".
    virtual void ShowMessage(const char* caption, const char* text) = 0;
    // The main thread runs again.
    virtual void Resumed() = 0;
    virtual void SetButtonStates(u32 enabled) = 0;
    // A line of the engine log (any thread may log).
    virtual void AddLogLine(u32 level, const char* text) = 0;
    // The window's part of the settings file: applied once after loading, asked for
    // before every save (main thread, while the window may run).
    virtual void ApplySettings(const DebuggerSettings& settings) = 0;
    virtual void FillSettings(DebuggerSettings& settings) = 0;
    // Destroys the window and ends its thread (then OnWindowClosed).
    virtual void Close() = 0;
};

// Makes a window of one kind (null when it cannot).
using DebuggerWindowFactory = std::unique_ptr<IDebuggerWindow> (*)();

} // namespace zel
