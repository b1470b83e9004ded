// A debugger window module whose maker is known to the test: the loader must hand back
// exactly this function.
#include <memory>

#include "tools/DebuggerModule.h"

extern "C" __attribute__((visibility("default"))) std::unique_ptr<zel::IDebuggerWindow> TestModuleMaker()
{
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) const zel::DebuggerModuleEntry* zel_debugger_module_entry()
{
    static const zel::DebuggerModuleEntry entry{zel::DEBUGGER_MODULE_ABI, &TestModuleMaker};
    return &entry;
}
