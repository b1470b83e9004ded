// Fuzz target: the user configuration read, saved and read again. The input is a
// configuration file as a mod or a hand-edited user file could hold it; it is run
// through zel::LoadConfig (with its waits played out), the resulting bindings, saved
// variables and aliases are saved with zel::SaveConfig, and that file is loaded into a
// fresh state and saved once more. Checks:
//   - the second file is byte for byte the first: what is saved reads back as it was
//     (a binding, value or alias that could not is left out of both; a tiny negative
//     float's "-0.000000" comes back as "0.000000");
//   - the saved file never holds a secret variable's value;
//   - the command buffer, the aliases and the bindings stay within their bounds.
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/GameConfig.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/KeyBindings.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Str.h"

using namespace zel;

namespace {

CVar fuzz_cfgInt("fuzz_cfgInt", CVAR_INT, "250", CVAR_ARCHIVE, -100, 1000);
CVar fuzz_cfgHex("fuzz_cfgHex", CVAR_INT, "0x10", CVAR_ARCHIVE | CVAR_HEX);
CVar fuzz_cfgFloat("fuzz_cfgFloat", CVAR_FLOAT, "0.5", CVAR_ARCHIVE);
CVar fuzz_cfgText("fuzz_cfgText", CVAR_STRING, "say \"hi\"; echo x", CVAR_ARCHIVE);
CVar fuzz_cfgColor("fuzz_cfgColor", CVAR_COLOR, "1 2 3 4", CVAR_ARCHIVE);
CVar fuzz_cfgPlain("fuzz_cfgPlain", CVAR_INT, "0");
CVar fuzz_cfgNoSave("fuzz_cfgNoSave", CVAR_INT, "0", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar fuzz_cfgSecret("fuzz_cfgSecret", CVAR_STRING, "unset", CVAR_ARCHIVE | CVAR_SECRET);

constexpr u32 MAX_EXECUTE_CALLS = 300; // plays out a few waits; the rest is dropped

std::string g_dir;
std::vector<u32> g_flags; // every registered variable's flags at start

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "config_roundtrip: broken invariant: %s\n", what);
        __builtin_trap();
    }
}

void StartOnce()
{
    if (!fuzz::StartKernelOnce())
        return;
    std::string templ = (std::filesystem::temp_directory_path() / "zel_fuzz_config.XXXXXX").string();
    if (!zel::fuzz::MakeTempFolder(templ.data()))
        return;
    g_dir = templ;
    const std::filesystem::path dir = templ;
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data" / "binds.cfg", std::ios::binary) << "bind \";\" \"echo marker\" 3\nbind ctrl+a +fwd\n";
    std::ofstream(dir / "data" / "vars.cfg", std::ios::binary) << "seta fuzz_cfgPlain 7\nalias go \"echo go; wait\"\n";
    std::ofstream(dir / "DataSources.txt", std::ios::binary) << (dir / "data").string() << "\n";
    FileServer::Get()->Initialize((dir / "DataSources.txt").string().c_str());
    ConCmdSystem::RegisterBuiltins();
    InputSystem::Init();
    for (u32 i = 0; i < CVarRegistry::GetCount(); ++i)
        g_flags.push_back(CVarRegistry::GetAt(i)->GetFlags());
}

// No bindings, aliases or waiting text; every variable at its default with its own flags.
void ResetState()
{
    ConCmdSystem::ClearBuffer();
    while (ConCmdSystem::GetAliasCount() > 0)
        ConCmdSystem::RemoveAlias(ConCmdSystem::GetAliasAt(0)->name);
    InputSystem::Get()->GetBindings().UnbindAll();
    for (u32 i = 0; i < CVarRegistry::GetCount() && i < g_flags.size(); ++i) {
        CVar* var = CVarRegistry::GetAt(i);
        var->SetFlags(g_flags[i]);
        var->SetText(var->GetDefaultText());
    }
}

void Load(const std::string& path)
{
    LoadConfig(path.c_str());
    for (u32 i = 0; i < MAX_EXECUTE_CALLS && ConCmdSystem::GetBufferLength() > 0; ++i)
        ConCmdSystem::Execute();
    ConCmdSystem::ClearBuffer();
    Check(ConCmdSystem::GetAliasCount() <= CONCMD_MAX_ALIASES, "alias count");
    Check(InputSystem::Get()->GetBindings().GetCount() <= BIND_MAX_BINDINGS, "binding count");
}

std::string SaveAndRead(const std::string& path)
{
    Check(SaveConfig(path.c_str(), false), "SaveConfig failed");
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The texts are equal but for one form: a tiny negative float's "seta" line shows
// "-0.000000", which reads back as zero and then shows without its sign.
bool SameSettings(const std::string& first, const std::string& second)
{
    const std::string negativeZero = " \"-0.000000\"\r\n";
    std::string normal;
    size_t start = 0;
    while (start < first.size()) {
        size_t end = first.find('\n', start);
        end = end == std::string::npos ? first.size() : end + 1;
        std::string line = first.substr(start, end - start);
        if (line.rfind("seta ", 0) == 0 && line.size() >= negativeZero.size() &&
            line.compare(line.size() - negativeZero.size(), negativeZero.size(), negativeZero) == 0)
            line.erase(line.size() - negativeZero.size() + 2, 1);
        normal += line;
        start = end;
    }
    return normal == second;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    StartOnce();
    if (g_dir.empty())
        return 0;
    zel::fuzz::Reached();
    ResetState();
    char secret[32];
    fuzz::SetSecretFromInput(fuzz_cfgSecret, data, size, secret);

    const std::string input = g_dir + "/input.cfg";
    std::ofstream(input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    Load(input);
    const std::string first = SaveAndRead(g_dir + "/first.cfg");
    Check(first.find(secret) == std::string::npos, "a secret in the saved file");

    ResetState();
    Load(g_dir + "/first.cfg");
    const std::string second = SaveAndRead(g_dir + "/second.cfg");
    Check(SameSettings(first, second), "the saved configuration does not read back as it was");
    return 0;
}
