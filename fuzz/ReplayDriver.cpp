// Replays every file of a seed corpus folder once through the fuzz target named first.
// A crash or sanitizer report fails the CTest test; reaching the end passes it. A seed that
// never reaches its reader fails it too, and so does a target that hands its input to a
// running script server without the shared start (fuzz::StartKernelOnce): its scripts would
// run under unregistered settings or the game's own long budgets.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzSupport.h"
#include "ReplayTable.h"
#include "kernel/CrashHandler.h"
#include "kernel/Kernel.h"
#include "script/ScriptServer.h"

namespace {
int g_reached = 0;
bool g_unsettled = false;
}

extern "C" void ZelFuzzReached()
{
    ++g_reached;
    if (zel::ScriptServer::Get()->GetState() && !zel::fuzz::ScriptSettingsStarted())
        g_unsettled = true;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <corpus folder>\n", argv[0]);
        return 2;
    }
    const ZelFuzzEntry* target = g_zelFuzzTargets;
    while (target->name && std::strcmp(target->name, argv[1]) != 0)
        ++target;
    if (!target->name) {
        std::fprintf(stderr, "no fuzz target named '%s'\n", argv[1]);
        return 2;
    }
    // Faults are the sanitizers' to report here, not the game's crash reporter's.
    zel::Kernel::Get();
    zel::CrashHandler::Remove();
    int count = 0;
    int missed = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[2])) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        g_reached = 0;
        g_unsettled = false;
        target->run(bytes.data(), bytes.size());
        ++count;
        // Every seed is there to exercise the reader: one that stops in the target's own
        // set-up (or a target whose set-up never succeeds) tests nothing.
        if (g_reached == 0) {
            std::fprintf(stderr, "seed %s never reached the reader\n", entry.path().c_str());
            ++missed;
        }
        if (g_unsettled) {
            std::fprintf(stderr,
                         "seed %s ran script text without the engine's settings registered and the data "
                         "budgets at most %d instructions and %d s (fuzz::StartKernelOnce)\n",
                         entry.path().c_str(), zel::fuzz::SCRIPT_FUZZ_INSTRUCTIONS, zel::fuzz::SCRIPT_FUZZ_SECONDS);
            ++missed;
        }
    }
    // Also the empty input, which every parser must survive.
    target->run(nullptr, 0);
    std::printf("replayed %d corpus files\n", count);
    return count > 0 && missed == 0 ? 0 : 1;
}
