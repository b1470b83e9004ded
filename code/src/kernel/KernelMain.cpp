#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/JobSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "kernel/Str.h"

namespace zel {

int KernelMain(const char* commandLine)
{
    Kernel* kernel = Kernel::Get();
    if (kernel->GetJobSystem())
        kernel->GetJobSystem()->PinThreads();
    ClassRegistry::Init();
    LexanPools::Create();
    CVarRegistry::RegisterStatic();

    AppHost host;
    host.SetCommandLine(commandLine);
    int result = AppMain(host);

    CVarRegistry::Shutdown();
    LexanPools::Free();
    return result;
}

} // namespace zel
