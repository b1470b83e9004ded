// A debugger window module as an older build of the game made it: its entry answers with
// another interface number. The loader must refuse it without calling its maker.
#include <cstdlib>
#include <memory>

#include "tools/DebuggerModule.h"

namespace {

std::unique_ptr<zel::IDebuggerWindow> CrashIfCalled()
{
    std::abort();
}

} // namespace

extern "C" __attribute__((visibility("default"))) const zel::DebuggerModuleEntry* zel_debugger_module_entry()
{
    static const zel::DebuggerModuleEntry entry{zel::DEBUGGER_MODULE_ABI + 1, &CrashIfCalled};
    return &entry;
}
