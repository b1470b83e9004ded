// The script debugger's window over GTK 3 and GtkSourceView 4 (IDebuggerWindow). GTK runs
// on a thread of its own, started by the first Open and living to the program's end; every
// window opened later runs there too. Only that thread touches widgets: the core's calls
// post work to it and return at once. This header names no GTK type.
//
//     InitDebuggerWindowSystem();                         // a test's main(), first thing
//     SetScriptDebuggerWindowFactory(&CreateGtkDebuggerWindow);
//
// The game itself loads this layer as a module when the debugger first opens
// (DebuggerModuleEntry.cpp, tools/DebuggerModule.h).
#pragma once

#include <memory>

#include "tools/IDebuggerWindow.h"

namespace zel {

// Lets two threads hold display connections (XInitThreads); before any other window
// system call of the process.
void InitDebuggerWindowSystem();
std::unique_ptr<IDebuggerWindow> CreateGtkDebuggerWindow();

} // namespace zel
