// Shared by the kernel's fuzz targets: the check that traps on a broken invariant (the
// replay driver and libFuzzer report the trap as a crash) and the kernel's start, once
// per process.
#pragma once

#include "kernel/CVar.h"
#include "kernel/Kernel.h"

namespace zel::fuzz {

inline void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Starts the kernel and registers the static console variables. True only on the first
// call, which is where a target adds its own set-up.
inline bool StartKernelOnce()
{
    static bool started = false;
    if (started)
        return false;
    started = true;
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    return true;
}

} // namespace zel::fuzz
