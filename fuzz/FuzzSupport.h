// Shared by the kernel's fuzz targets: the check that traps on a broken invariant (the
// replay driver and libFuzzer report the trap as a crash) and the kernel's start, once
// per process.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/Kernel.h"

// The replay driver's proof that an input got past the target's set-up into the reader
// it is for: a target calls fuzz::Reached() just before it hands the input to the reader,
// and the corpus replay fails when a seed never does. libFuzzer's entry ignores it.
extern "C" void ZelFuzzReached();

namespace zel::fuzz {

inline void Reached()
{
    ZelFuzzReached();
}

// A folder of a harness that must go at exit. Beside it a "<folder>.owner" file holds the
// process id, so that the next run of any target removes it when a killed run (a crash,
// a timeout, libFuzzer's fork mode) could not.
inline void RemoveAtExit(const std::string& folder)
{
    std::ofstream(folder + ".owner") << long(::getpid()) << "\n";
    static std::mutex lock;
    static std::vector<std::string>* made = nullptr;
    std::lock_guard<std::mutex> hold(lock);
    if (!made) {
        made = new std::vector<std::string>();
        std::atexit([] {
            for (const std::string& f : *made) {
                std::error_code ignored;
                std::filesystem::remove_all(f, ignored);
                std::filesystem::remove(f + ".owner", ignored);
            }
        });
    }
    made->push_back(folder);
}

// mkdtemp for the harnesses' temporary data folders, which never outlive their process
// for long: the folder is removed at exit (RemoveAtExit), and first the folders of the
// same kind whose processes are gone are swept.
inline char* MakeTempFolder(char* templ)
{
    namespace fs = std::filesystem;
    const std::string wanted(templ);
    const fs::path pattern(wanted);
    const std::string stem = pattern.filename().string();
    if (stem.size() < 6)
        return nullptr;
    const std::string prefix = stem.substr(0, stem.size() - 6);
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(pattern.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < prefix.size() + 6 + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 6, 6, ".owner") != 0)
            continue;
        long pid = 0;
        std::ifstream(entry.path()) >> pid;
        if (pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH))
            continue;
        std::error_code ignored;
        fs::remove_all(entry.path().parent_path() / name.substr(0, name.size() - 6), ignored);
        fs::remove(entry.path(), ignored);
    }
    if (!::mkdtemp(templ))
        return nullptr;
    RemoveAtExit(templ);
    return templ;
}

inline void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The budgets of the script server's data files and chunks in every target: the game's
// 100,000,000 instructions and 10 s let one input (a string grown by concatenation, an
// endless loop) run for many seconds, and a fuzzer looks for faults, not for slow scripts.
// A target may set them lower.
constexpr int SCRIPT_FUZZ_INSTRUCTIONS = 2000000;
constexpr int SCRIPT_FUZZ_SECONDS = 1;

// The engine's settings are registered and its data budgets are at most the fuzz budgets:
// what the script server must find whenever a target runs script text.
inline bool ScriptSettingsStarted()
{
    const CVar* instructions = CVar::Find("script_dataInstructions");
    const CVar* seconds = CVar::Find("script_dataSeconds");
    return instructions && seconds && instructions->GetInt() <= SCRIPT_FUZZ_INSTRUCTIONS &&
           seconds->GetInt() <= SCRIPT_FUZZ_SECONDS;
}

// Starts the kernel and registers the static console variables, so that the code under
// test reads the game's own settings (its limits among them), not unregistered zeros; where
// the script module is linked, its data budgets are set to the fuzz budgets. Every target
// starts through here, a script-running one before its script server. True only on the
// first call, which is where a target adds its own set-up.
inline bool StartKernelOnce()
{
    static bool started = false;
    if (started)
        return false;
    started = true;
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    if (CVar* instructions = CVar::Find("script_dataInstructions"))
        instructions->SetInt(SCRIPT_FUZZ_INSTRUCTIONS);
    if (CVar* seconds = CVar::Find("script_dataSeconds"))
        seconds->SetInt(SCRIPT_FUZZ_SECONDS);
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
