// Fuzz target: arbitrary text through the command buffer, as a script, a mod's
// configuration file or a peer would hand it. The input is appended in pieces (split at
// zero bytes, as the buffer takes texts) and executed a few times, so lines, quotes,
// comments, "$(var)" references, waits, aliases that run themselves, the kernel's
// built-in commands, "exec" of the fixture's command files, the key-binding commands and
// the configuration commands all see hostile text. After each Execute:
//   - the buffer holds at most its 64 KB, the wait counter at most 100,
//   - there are at most 128 aliases, each with a name, and at most 256 bindings,
//   - a secret variable's value never reaches a command's arguments or the console,
//   - no file is opened outside the fixture's folders: data names are relative without
//     "..", and the only absolute names are the user folder's.
// The secret is derived from a hash of the input, so the input cannot spell it.
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
#include "kernel/SystemPaths.h"

using namespace zel;

namespace {

CVar fuzz_cmdInt("fuzz_cmdInt", CVAR_INT, "250", CVAR_NONE, -100, 1000);
CVar fuzz_cmdFloat("fuzz_cmdFloat", CVAR_FLOAT, "0.5");
CVar fuzz_cmdText("fuzz_cmdText", CVAR_STRING, "say \"hi\"; echo x");
CVar fuzz_cmdSecret("fuzz_cmdSecret", CVAR_STRING, "unset", CVAR_SECRET);

constexpr int EXECUTE_CALLS = 4;

char g_secret[32];
std::string g_root; // the fixture folder: data files and the user folder

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "concmd_execute: broken invariant: %s\n", what);
        __builtin_trap();
    }
}

// Sees every argument list; the secret must never be among them.
void Cmd_Probe(const ConCmdArgs& args)
{
    for (u32 i = 0; i < args.Argc(); ++i)
        Check(StrStr(args.Argv(i), g_secret) == nullptr, "secret in the arguments");
}

// Sees every console line.
class ConsoleWatch : public ILogSink {
public:
    void Write(u32 level, const char*, int, const char* text) override
    {
        Check(StrStr(text, g_secret) == nullptr, "secret on the console");
    }
};

// Sees every name the file server is asked to open.
class OpenWatch : public IFileOpenListener {
public:
    void OnFileOpen(const char* name, FileOpenMode) override
    {
        if (!name)
            return;
        if (FileServer::IsAbsolutePath(name))
            Check(std::strncmp(name, g_root.c_str(), g_root.size()) == 0, "an absolute name outside the fixture");
        else
            Check(!FileServer::IsUnsafeName(name), "a data name with '..'");
    }
};

void Write(const std::filesystem::path& path, const char* text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Command files for "exec": one that runs another, one with waits and aliases, one that
// runs itself, and bindings; the user folder lies inside the fixture too.
void MakeFixture()
{
    std::string templ = (std::filesystem::temp_directory_path() / "zel_fuzz_concmd.XXXXXX").string();
    if (!zel::fuzz::MakeTempFolder(templ.data()))
        return;
    g_root = templ;
    const std::filesystem::path dir = templ;
    std::filesystem::create_directories(dir / "data" / "cfg");
    Write(dir / "data" / "autoexec.cfg", "probe auto; exec cfg/binds\nalias again \"exec autoexec\"\n");
    Write(dir / "data" / "cfg" / "binds.cfg",
          "unbindall\nbind \";\" \"probe marker\" 3\nbind ctrl+a +fwd\nbind mouse1 \"probe $(fuzz_cmdSecret)\"\n"
          "bindList\n");
    Write(dir / "data" / "waits.cfg", "probe w1\nwait 2\nprobe w2; echo $(fuzz_cmdInt)\n");
    Write(dir / "data" / "self.cfg", "probe self\nexec self\n");
    Write(dir / "data" / "secret.cfg", "echo $(fuzz_cmdSecret)\nseta fuzz_cmdText \"$(fuzz_cmdSecret)\"\n");
    Write(dir / "DataSources.txt", (dir / "data").string().append("\n").c_str());
    FileServer::Get()->Initialize((dir / "DataSources.txt").string().c_str());
    setenv("XDG_DOCUMENTS_DIR", (dir / "documents").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "local").c_str(), 1);
    InitSystemPaths();
    CreateUserFolders();
}

void StartOnce()
{
    if (!fuzz::StartKernelOnce())
        return;
    MakeFixture();
    ConCmdSystem::RegisterBuiltins();
    ConCmdSystem::RegisterCommand("probe", Cmd_Probe);
    InputSystem::Init();
    RegisterConfigCommands();
    static ConsoleWatch watch;
    Kernel::Get()->GetLog()->AddSink(&watch, LOG_CONSOLE);
    static OpenWatch opens;
    FileServer::Get()->SetOpenListener(&opens);
}

void CheckState()
{
    Check(ConCmdSystem::GetBufferLength() <= CONCMD_BUFFER_SIZE, "buffer length");
    Check(ConCmdSystem::GetWait() <= CONCMD_MAX_WAIT, "wait counter");
    Check(ConCmdSystem::GetAliasCount() <= CONCMD_MAX_ALIASES, "alias count");
    for (u32 i = 0; i < ConCmdSystem::GetAliasCount(); ++i)
        Check(!StrIsEmpty(ConCmdSystem::GetAliasAt(i)->name) && ConCmdSystem::GetAliasAt(i)->value, "alias record");
    Check(InputSystem::Get()->GetBindings().GetCount() <= BIND_MAX_BINDINGS, "binding count");
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    StartOnce();
    zel::fuzz::Reached();
    // Every input starts from an empty buffer and no aliases.
    ConCmdSystem::ClearBuffer();
    while (ConCmdSystem::GetAliasCount() > 0)
        ConCmdSystem::RemoveAlias(ConCmdSystem::GetAliasAt(0)->name);
    InputSystem::Get()->GetBindings().UnbindAll();
    fuzz::SetSecretFromInput(fuzz_cmdSecret, data, size, g_secret);

    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        ConCmdSystem::AppendText(text.substr(start, end - start).c_str());
        CheckState();
        start = end + 1;
    }
    for (int i = 0; i < EXECUTE_CALLS; ++i) {
        ConCmdSystem::Execute();
        CheckState();
    }
    // Single lines straight through ExecuteLine as well.
    ConCmdSystem::ExecuteLine(text.c_str());
    CheckState();
    ConCmdSystem::ClearBuffer();
    return 0;
}
