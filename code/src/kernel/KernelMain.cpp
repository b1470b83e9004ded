#include <cstring>

#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "kernel/QuitRequest.h"
#include "kernel/Str.h"

namespace zel {

int KernelMain(const char* commandLine)
{
    Kernel::Get(); // built before anything below allocates or logs
    // Before any library starts its threads: they then block nothing the handlers need.
    // The job workers are pinned later, by the application once the libraries' threads
    // run (a thread inherits its creator's processors).
    InstallQuitSignals();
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

u32 JoinArguments(int argc, const char* const* argv, char* out, u32 capacity)
{
    u32 length = 0;
    auto put = [&](char c) {
        if (length + 1 < capacity)
            out[length] = c;
        ++length;
    };
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i] ? argv[i] : "";
        if (i > 0)
            put(' ');
        // A quote character ends an argument when the line is split, so an argument
        // holding one is grouped too.
        const bool group = std::strpbrk(arg, " \t\r\n\"'") != nullptr;
        const char mark = std::strchr(arg, '"') ? '\'' : '"';
        if (group)
            put(mark);
        for (const char* p = arg; *p; ++p)
            put(*p);
        if (group)
            put(mark);
    }
    if (capacity > 0)
        out[length < capacity ? length : capacity - 1] = 0;
    return length;
}

int ProcessMain(int argc, const char* const* argv)
{
    // The command line keeps 1023 characters; the rest is cut like any longer line.
    char commandLine[CONCMD_MAX_TEXT];
    JoinArguments(argc > 1 ? argc - 1 : 0, argv + 1, commandLine, sizeof(commandLine));
    return KernelMain(commandLine);
}

} // namespace zel
