#include <cstddef>
#include <cstdint>

#include "kernel/CrashHandler.h"
#include "kernel/Kernel.h"

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size);

extern "C" void ZelFuzzReached() {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ZelFuzzOne(data, size);
}

// Faults are libFuzzer's to report, not the game's crash reporter's.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zel::Kernel::Get();
    zel::CrashHandler::Remove();
    return 0;
}
