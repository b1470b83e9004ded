// Shared by the kernel's fuzz targets: the check that traps on a broken invariant (the
// replay driver and libFuzzer report the trap as a crash) and the kernel's start, once
// per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// Gives a secret variable a value derived from a hash of the input (FNV-1a), so that the
// input cannot spell it; out receives the text for the target's checks.
inline void SetSecretFromInput(CVar& secret, const uint8_t* data, size_t size, char (&out)[32])
{
    u64 hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    std::snprintf(out, sizeof out, "pw%016llx", static_cast<unsigned long long>(hash));
    secret.SetText(out);
}

} // namespace zel::fuzz
