#include "app/AppScriptDebugger.h"

#include <memory>

#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "platform/window/MainWindow.h"
#include "tools/ScriptDebugger.h"

namespace zel {

namespace {

std::unique_ptr<ScriptDebugger> g_appScriptDebugger;

} // namespace

void ToggleAppScriptDebugger(MainWindow& window)
{
    MemoryTagScope tag("ScriptDebugger");
    if (g_appScriptDebugger) {
        StopAppScriptDebugger();
        return;
    }
    if (!window.IsDeveloperMode())
        return;
    auto debugger = std::make_unique<ScriptDebugger>();
    DebuggerHooks hooks;
    hooks.postToggle = &MainWindow::PostToggleScriptDebugger;
    // A stop while driving would keep the pointer in a frozen window.
    hooks.releaseMouse = [&window] {
        const bool held = !window.IsCursorFree();
        if (held)
            window.SetCursorVisible(true);
        return held;
    };
    hooks.restoreMouse = [&window](bool held) {
        if (held)
            window.SetCursorVisible(false);
        window.SetFocus();
    };
    debugger->SetHooks(std::move(hooks));
    if (debugger->Start(Kernel::Get()->GetMainThreadId(), CreateScriptDebuggerWindow()))
        g_appScriptDebugger = std::move(debugger);
}

void AppScriptDebuggerFrame()
{
    if (g_appScriptDebugger)
        g_appScriptDebugger->Frame();
}

void StopAppScriptDebugger()
{
    if (!g_appScriptDebugger)
        return;
    MemoryTagScope tag("ScriptDebugger");
    g_appScriptDebugger->Stop();
    g_appScriptDebugger.reset();
}

bool IsAppScriptDebuggerOpen()
{
    return g_appScriptDebugger != nullptr;
}

} // namespace zel
