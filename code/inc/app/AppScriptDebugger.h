// The game's one script debugger (developer mode only): the main window's toggle opens
// or closes it, the frame applies its pending attach or detach, shutdown stops it
// before the script server goes.
#pragma once

namespace zel {

class MainWindow;

// The main window's handler of "scriptDebugger" and of message 0x4FE.
void ToggleAppScriptDebugger(MainWindow& window);
void AppScriptDebuggerFrame();
void StopAppScriptDebugger();
bool IsAppScriptDebuggerOpen();

} // namespace zel
