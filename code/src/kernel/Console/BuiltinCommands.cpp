// The kernel's own console commands: waiting, printing, listing, setting variables,
// aliases, cycling and stepping numeric variables, and running command files.
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "kernel/TempBuffer.h"

namespace zel {

namespace {

constexpr u32 EXEC_INLINE_BYTES = 3072;

// Arguments after the command name.
u32 ArgCount(const ConCmdArgs& args)
{
    return args.Argc() > 0 ? args.Argc() - 1 : 0;
}

constexpr u32 GUARDED_REFUSALS_LOGGED = 32;

// A guarded setting (a budget that holds data in check) is not for the data it holds in
// check to change: only the player's own text and the engine's own may. A script's line,
// or data text (a mod's configuration file, a level's console entity, a save, a peer), is
// refused with an ERROR naming it.
bool MayChange(const ConCmdArgs& args, const CVar* var)
{
    if (!(var->GetFlags() & CVAR_GUARDED) || args.GetSource() >= CONCMD_SOURCE_PLAYER)
        return true;
    // A mod that tries every frame is told a few times, not every frame.
    static u32 s_refusals = 0;
    if (++s_refusals > GUARDED_REFUSALS_LOGGED)
        return false;
    if (s_refusals == GUARDED_REFUSALS_LOGGED)
        ZEL_LOG_ERROR("%s: further refusals of guarded settings are not logged", args.Argv(0));
    else if (args.GetSource() == CONCMD_SOURCE_SCRIPT)
        ZEL_LOG_ERROR("%s: a script may not change the guarded setting '%s'", args.Argv(0), var->GetName());
    else
        ZEL_LOG_ERROR("%s: data text may not change the guarded setting '%s'", args.Argv(0), var->GetName());
    return false;
}

bool Contains(const char* text, const char* filter)
{
    return !filter || StrStr(text, filter) != nullptr;
}

void Cmd_Wait(const ConCmdArgs& args)
{
    int frames = 1;
    if (ArgCount(args) == 1) {
        frames = StrToInt(args.Argv(1));
        if (frames > static_cast<int>(CONCMD_MAX_WAIT) || frames < 0)
            frames = CONCMD_MAX_WAIT;
        else if (frames < 1)
            frames = 1;
    }
    ConCmdSystem::SetWait(static_cast<u32>(frames));
}

// The arguments on one line, separated by single blanks (as typed, quotes removed).
void Cmd_Echo(const ConCmdArgs& args)
{
    char line[CONCMD_MAX_TEXT];
    u32 length = 0;
    line[0] = 0;
    for (u32 i = 1; i < args.Argc(); ++i) {
        const int n = SPrintf(line + length, sizeof(line) - length, i > 1 ? " %s" : "%s", args.Argv(i));
        if (n <= 0)
            break;
        length += static_cast<u32>(n);
        if (length >= sizeof(line) - 1)
            break;
    }
    Log::ConsolePrintf("%s", line);
}

void Cmd_CVarList(const ConCmdArgs& args)
{
    const char* filter = ArgCount(args) >= 1 ? args.Argv(1) : nullptr;
    int shown = 0;
    for (u32 i = 0; i < CVarRegistry::GetCount(); ++i) {
        CVar* var = CVarRegistry::GetAt(i);
        char line[CONCMD_MAX_TEXT];
        SPrintf(line, sizeof(line), "%s ^5= \"%s\"", var->GetName(), var->GetDisplayText());
        if (!Contains(line, filter))
            continue;
        Log::ConsolePrintf("%s", line);
        ++shown;
    }
    Log::ConsolePrintf("\n%d cvars", shown);
}

void Cmd_CmdList(const ConCmdArgs& args)
{
    const char* filter = ArgCount(args) >= 1 ? args.Argv(1) : nullptr;
    int shown = 0;
    for (u32 i = 0; i < ConCmdSystem::GetCommandCount(); ++i) {
        const char* name = ConCmdSystem::GetCommand(i)->name;
        if (!Contains(name, filter))
            continue;
        Log::ConsolePrintf("%s", name);
        ++shown;
    }
    Log::ConsolePrintf("\n%d commands", shown);
}

void Cmd_AliasList(const ConCmdArgs& args)
{
    const char* filter = ArgCount(args) >= 1 ? args.Argv(1) : nullptr;
    int shown = 0;
    for (u32 i = 0; i < ConCmdSystem::GetAliasCount(); ++i) {
        const ConAlias* alias = ConCmdSystem::GetAliasAt(i);
        char line[CONCMD_MAX_TEXT];
        SPrintf(line, sizeof(line), "%s ^5: %s", alias->name, alias->value);
        if (!Contains(line, filter))
            continue;
        Log::ConsolePrintf("%s", line);
        ++shown;
    }
    Log::ConsolePrintf("%d aliases", shown);
}

// "set" and "seta": the value, or the default text without one. A failed or rejected
// set is silent. Returns the variable, or null after printing why.
CVar* SetVariable(const ConCmdArgs& args, const char* usage)
{
    const u32 count = ArgCount(args);
    if (count != 1 && count != 2) {
        Log::ConsolePrintf("%s", usage);
        return nullptr;
    }
    CVar* var = CVar::Find(args.Argv(1));
    if (!var) {
        Log::ConsolePrintf("^1cvar '%s' not found", args.Argv(1));
        return nullptr;
    }
    if (!MayChange(args, var))
        return nullptr;
    var->SetText(count == 2 ? args.Argv(2) : var->GetDefaultText());
    return var;
}

void Cmd_Set(const ConCmdArgs& args)
{
    SetVariable(args, "usage: /set <cvar> [value]\n");
}

void Cmd_SetA(const ConCmdArgs& args)
{
    if (CVar* var = SetVariable(args, "usage: /seta <cvar> [value]\n"))
        var->SetFlags(var->GetFlags() | CVAR_ARCHIVE);
}

void Cmd_Alias(const ConCmdArgs& args)
{
    const u32 count = ArgCount(args);
    if (count == 0) {
        Log::ConsolePrintf("usage: /alias <name> [<value>]");
        return;
    }
    if (count >= 2) {
        ConCmdSystem::SetAlias(args.Argv(1), args.Argv(2), args.GetSource());
        return;
    }
    const char* value = ConCmdSystem::GetAlias(args.Argv(1));
    if (!StrIsEmpty(value))
        Log::ConsolePrintf("%s ^5: %s", args.Argv(1), value);
    else
        Log::ConsolePrintf("alias not found");
}

void Cmd_Unalias(const ConCmdArgs& args)
{
    if (ArgCount(args) != 1) {
        Log::ConsolePrintf("usage: /unalias <alias>\n");
        return;
    }
    ConCmdSystem::RemoveAlias(args.Argv(1));
}

// The numeric variable named by argument 1, or null after printing why.
CVar* FindNumericVariable(const ConCmdArgs& args)
{
    CVar* var = CVar::Find(args.Argv(1));
    if (!var) {
        Log::ConsolePrintf("^1cound not find cvar '%s'", args.Argv(1));
        return nullptr;
    }
    if (var->GetType() != CVAR_INT && var->GetType() != CVAR_FLOAT) {
        Log::ConsolePrintf("^1only int/float cvars are supported");
        return nullptr;
    }
    if (!MayChange(args, var))
        return nullptr;
    return var;
}

void Cmd_Toggle(const ConCmdArgs& args)
{
    if (ArgCount(args) == 0) {
        Log::ConsolePrintf("usage: /toggle <cvar> <values...>");
        return;
    }
    CVar* var = FindNumericVariable(args);
    if (!var)
        return;
    const bool isInt = var->GetType() == CVAR_INT;
    if (ArgCount(args) == 1) {
        if (isInt)
            var->SetBool(!var->GetBool());
        else
            var->SetFloat(var->GetFloat() == 0.0f ? 1.0f : 0.0f);
        return;
    }
    // The value after the first listed value equal to the current one; the first
    // listed value when the equal one is last or none is equal.
    const float current = var->GetFloat();
    const u32 first = 2;
    const u32 last = args.Argc() - 1;
    u32 next = first;
    for (u32 i = first; i <= last; ++i) {
        const float listed =
            isInt ? static_cast<float>(StrToInt(args.Argv(i))) : StrToFloat(args.Argv(i));
        if (listed == current) {
            next = i < last ? i + 1 : first;
            break;
        }
    }
    if (isInt)
        var->SetInt(StrToInt(args.Argv(next)));
    else
        var->SetFloat(StrToFloat(args.Argv(next)));
}

void Cmd_IncVar(const ConCmdArgs& args)
{
    const u32 count = ArgCount(args);
    if (count != 3 && count != 4) {
        Log::ConsolePrintf("usage: incVar <cvar> <startValue> <endValue> [<step>]");
        return;
    }
    CVar* var = FindNumericVariable(args);
    if (!var)
        return;
    if (var->GetType() == CVAR_INT) {
        const i64 start = StrToInt(args.Argv(2));
        const i64 end = StrToInt(args.Argv(3));
        const i64 step = count == 4 ? StrToInt(args.Argv(4)) : 1;
        i64 value = static_cast<i64>(var->GetInt()) + step;
        if (value > end)
            value = start;
        else if (value < start)
            value = end;
        // Start and end come from 32-bit texts, and so does every result.
        var->SetInt(static_cast<int>(value));
    } else {
        const float start = StrToFloat(args.Argv(2));
        const float end = StrToFloat(args.Argv(3));
        const float step = count == 4 ? StrToFloat(args.Argv(4)) : 1.0f;
        float value = var->GetFloat() + step;
        if (value > end)
            value = start;
        else if (value < start)
            value = end;
        var->SetFloat(value);
    }
}

void Cmd_Exec(const ConCmdArgs& args)
{
    if (ArgCount(args) != 1) {
        Log::ConsolePrintf("usage: /exec <filename>");
        return;
    }
    // Room for any argument and its new extension, so a name is never cut unseen.
    FixedString<CONCMD_MAX_TEXT + 8> name(args.Argv(1));
    name.SetExtension("cfg");
    if (name.Length() > MAX_PATH_LEN) {
        ZEL_LOG_ERROR("exec: the file name '%.64s...' is longer than %u characters", name.CStr(), MAX_PATH_LEN);
        return;
    }
    // Only the command line and the engine's own configuration loader may leave the
    // data folders (the user's own configuration is named by its full path); scripts,
    // configuration files and peers name data files.
    const bool trusted = args.GetSource() == CONCMD_SOURCE_TRUSTED;
    if (!trusted && FileServer::IsUnsafeName(name.CStr())) {
        ZEL_LOG_ERROR("exec: refused '%s': only the game's own configuration may run a file by an absolute name "
                      "or one with '..'",
                      name.CStr());
        return;
    }
    FileHandle file =
        FileServer::Get()->Open(name.CStr(), FILE_OPEN_READ, trusted ? FILE_ACCESS_TRUSTED : FILE_ACCESS_DATA);
    if (!file.IsOpen()) {
        Log::ConsolePrintf("failed to read file '%s'", name.CStr());
        return;
    }
    const u32 size = file.GetSize();
    if (size >= CONCMD_BUFFER_SIZE) {
        // Could never fit the command buffer: do not read it at all.
        Log::ConsolePrintf("executing '%s'", name.CStr());
        ZEL_LOG_WARNING("ConCmdSystem::InsertText: the command buffer is full, %u characters of '%s' dropped", size,
                        name.CStr());
        return;
    }
    TempBuffer<EXEC_INLINE_BYTES> text;
    char* data = reinterpret_cast<char*>(text.Allocate(size + 1));
    if (!data) {
        Log::ConsolePrintf("failed to read file '%s'", name.CStr());
        return;
    }
    const u32 read = file.Read(data, size);
    data[read] = 0;
    Log::ConsolePrintf("executing '%s'", name.CStr());
    // A file's text is data whoever ran it: its own exec lines stay inside the data, and
    // a file a script runs is no more trusted than the script. Only the player's own
    // settings file, which the engine's loader names by its path outside the data,
    // holds the player's text (the bindings and settings the player made).
    const bool playersOwn = trusted && FileServer::IsAbsolutePath(name.CStr());
    ConCmdSystem::InsertText(data,
                             playersOwn ? CONCMD_SOURCE_PLAYER : LeastTrusted(CONCMD_SOURCE_DATA, args.GetSource()));
    file.Close();
}
} // namespace

void ConCmdSystem::RegisterBuiltins()
{
    RegisterCommand("wait", Cmd_Wait);
    RegisterCommand("echo", Cmd_Echo);
    RegisterCommand("cvarList", Cmd_CVarList);
    RegisterCommand("cmdList", Cmd_CmdList);
    RegisterCommand("aliasList", Cmd_AliasList);
    RegisterCommand("set", Cmd_Set);
    RegisterCommand("seta", Cmd_SetA);
    RegisterCommand("alias", Cmd_Alias);
    RegisterCommand("unalias", Cmd_Unalias);
    RegisterCommand("toggle", Cmd_Toggle);
    RegisterCommand("incVar", Cmd_IncVar);
    RegisterCommand("exec", Cmd_Exec);
}

} // namespace zel
