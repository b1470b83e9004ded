// The debugger window as a module loaded at run time. Its toolkit (GTK, GtkSourceView and
// the forty-odd libraries below them) is loaded only when a developer opens the debugger,
// not at every start of the game. The module is a shared library built with the game and
// placed beside its executable; it finds the engine's functions in the executable, which
// exports the zel namespace for it.
//
//     SetScriptDebuggerWindowFactory(&CreateModuleDebuggerWindow);   // main()
//
// The module's file name is fixed by the build and its folder is the executable's own:
// nothing from outside the program (environment, command line, configuration) picks the
// file that is loaded.
#pragma once

#include <memory>
#include <string>

#include "kernel/Types.h"
#include "tools/IDebuggerWindow.h"

namespace zel {

// Raised whenever the seam below changes, so that a module left from another build is
// refused rather than called with another layout.
constexpr u32 DEBUGGER_MODULE_ABI = 1;

// What the module's one exported function returns.
struct DebuggerModuleEntry {
    u32 abi = 0;
    DebuggerWindowFactory create = nullptr;
};

} // namespace zel

// The module's exported function (C linkage, so that it is found by this name).
#define ZEL_DEBUGGER_MODULE_ENTRY "zel_debugger_module_entry"
extern "C" {
using ZelDebuggerModuleEntryFn = const zel::DebuggerModuleEntry* (*)();
}

namespace zel {

// The module's full path: the executable's folder and the name the build gave it.
// Empty, with the reason, when the executable's own path cannot be read.
std::string DebuggerModulePath(std::string& reason);

// Loads the module at path (once; it stays loaded to the program's end, as its window
// thread does) and returns its window maker. Null, with a reason that names the file and
// what went wrong, when the file is missing, is no loadable library, lacks the entry or
// was built for another seam.
DebuggerWindowFactory LoadDebuggerModule(const std::string& path, std::string& reason);

// A factory for SetScriptDebuggerWindowFactory: loads the module beside the executable on
// the first call and makes its window. Without a usable module it logs an error saying so
// and returns null, and the game runs on without a debugger window.
std::unique_ptr<IDebuggerWindow> CreateModuleDebuggerWindow();

} // namespace zel
