// The debugger window module's one entry: the loader (tools/DebuggerModule.h) finds it by
// name and takes the window maker from it.
#include "platform/debugger/DebuggerWindowGtk.h"
#include "tools/DebuggerModule.h"

extern "C" __attribute__((visibility("default"))) const zel::DebuggerModuleEntry* zel_debugger_module_entry()
{
    // No XInitThreads here: the game's window opened its display long before, and
    // libX11 (1.8 and later) makes every display thread-safe when it opens it.
    static const zel::DebuggerModuleEntry entry{zel::DEBUGGER_MODULE_ABI, &zel::CreateGtkDebuggerWindow};
    return &entry;
}
