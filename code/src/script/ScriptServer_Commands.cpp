// The script console commands: scriptRun, scriptRunFile, scriptForceGC and
// scriptSaveExports, which lists every script-visible class and global native in
// "ScriptExports.txt" in the folder "ScriptExports" of the user folder.
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
#include "kernel/UserFile.h"
#include "script/ScriptInternal.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"

namespace zel {

namespace {

constexpr const char* EXPORTS_DEFAULT_NAME = "ScriptExports.txt";
constexpr const char* EXPORTS_FOLDER = "ScriptExports"; // below the user folder
constexpr const char* EXPORTS_BUILD_TEXT = " release build v1.01 (Dec 14 2026 12:00:00)";
constexpr const char* EXPORTS_RULE =
    "-==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==-\r\n";

// Argv(0) is the command's own name, so a count of 2 means exactly one argument. The chunk name
// "concmd_string" stands where a file's path would in the stack trace of a failing command.
void Cmd_ScriptRun(const ConCmdArgs& args)
{
    if (args.Argc() != 2) {
        Log::ConsolePrintf("usage: /%s '<script command>'", args.Argv(0));
        return;
    }
    ScriptServer* server = ScriptServer::Get();
    // Each path on which RunString returns false sets the last error first, so the text printed
    // here belongs to this run and not to an earlier one.
    if (!server->RunString(args.Argv(1), "concmd_string"))
        Log::ConsolePrintf("Script error: %s", server->GetLastError());
}

void Cmd_ScriptRunFile(const ConCmdArgs& args)
{
    if (args.Argc() != 2) {
        Log::ConsolePrintf("usage: /%s '<script file>'", args.Argv(0));
        return;
    }
    ScriptServer* server = ScriptServer::Get();
    // RunFile also sets the last error before each false return, whether the file could not be
    // read, was refused as precompiled, or failed to load or run.
    if (!server->RunFile(args.Argv(1)))
        Log::ConsolePrintf("Script error: %s", server->GetLastError());
}

void Cmd_ScriptForceGC(const ConCmdArgs&)
{
    // The result is dropped: false means that there is no script state or that the protected
    // collection failed, for example through an error in a finalizer.
    ScriptServer::Get()->CollectGarbage();
}

// scriptSaveExports [file name] [include inherited] [skip empty]; the flags are decimal
// numbers, true when not 0, and true when absent.
void Cmd_ScriptSaveExports(const ConCmdArgs& args)
{
    // The arguments go by position, so the third needs the first two before it: "scriptSaveExports
    // a.txt 1 0" lists inherited methods and also the classes without methods of their own, while
    // "scriptSaveExports a.txt 0" leaves skipEmpty true.
    const char* name = args.Argc() > 1 ? args.Argv(1) : EXPORTS_DEFAULT_NAME;
    const bool includeInherited = args.Argc() > 2 ? StrToInt(args.Argv(2)) != 0 : true;
    const bool skipEmpty = args.Argc() > 3 ? StrToInt(args.Argv(3)) != 0 : true;
    ScriptServer::Get()->SaveExports(name, includeInherited, skipEmpty);
}

// A table that is not null must hold at least its end record, since the first name is read without
// knowing a length.
bool IsEmptyTable(const ScriptMethodRecord* methods)
{
    return !methods || StrIsEmpty(methods[0].name);
}

void WriteMethods(FileHandle& file, const ScriptMethodRecord* methods)
{
    for (const ScriptMethodRecord* r = methods; r && r->name; ++r) {
        file.WriteText("\t");
        if (StrIsEmpty(r->returnType)) {
            file.WriteText("??? ");
        } else {
            file.WriteText(r->returnType);
            file.WriteText(" ");
        }
        file.WriteText(r->name);
        if (StrIsEmpty(r->arguments)) {
            file.WriteText("()");
        } else {
            file.WriteText("( ");
            file.WriteText(r->arguments);
            file.WriteText(" )");
        }
        if (!StrIsEmpty(r->description)) {
            file.WriteText("   /* ");
            file.WriteText(r->description);
            file.WriteText(" */");
        }
        file.WriteText("\r\n");
    }
}

// Receives the natives one by one from ScriptServer::EnumFunctions. It keeps only a reference to
// the file, so it must not outlive the handle.
class NativeWriter final : public IScriptFunctionVisitor {
public:
    explicit NativeWriter(FileHandle& file) : m_file(file) {}
    bool Visit(const char* name, const char* signature, const char* description) override
    {
        // A signature already contains the return type and the name, as in "void ScriptPrint( args
        // )", so the name is written only when the signature is missing.
        if (!StrIsEmpty(signature)) {
            m_file.WriteText(signature);
        } else if (!StrIsEmpty(name)) {
            m_file.WriteText("??? ");
            m_file.WriteText(name);
            m_file.WriteText("(?]");
        } else {
            m_file.WriteText("???");
        }
        if (!StrIsEmpty(description)) {
            m_file.WriteText("   /* ");
            m_file.WriteText(description);
            m_file.WriteText(" */");
        }
        m_file.WriteText("\r\n\r\n");
        // False would end the enumeration at this native.
        return true;
    }

private:
    FileHandle& m_file;
};

// The listing of every script-visible class and global native.
void WriteExports(const ScriptServer& server, FileHandle& file, bool includeInherited, bool skipEmpty)
{
    file.WriteText(EXPORTS_RULE);
    file.WriteText("-==\r\n");
    file.WriteText("-== Log category  : Generic export description\r\n");
    file.WriteText("-== Type          : ");
    file.WriteText(skipEmpty ? "Skipping those classes w/ empty export map\r\n" : "All\r\n");
    file.Printf("-== Build         : %s\r\n", EXPORTS_BUILD_TEXT);
    file.WriteText("-==\r\n");
    file.WriteText("-== Note, this is a run-time info, so some functions and classes might\r\n");
    file.WriteText("-== be unavailable if, for instance, AI is not started yet...\r\n");
    file.WriteText("-==\r\n");
    file.WriteText(EXPORTS_RULE);
    file.WriteText("\r\n");
    file.WriteText("** Classes **\r\n\r\n");

    for (u32 i = 0, n = ClassRegistry::GetCount(); i < n; ++i) {
        const ClassDesc* desc = ClassRegistry::GetAt(i);
        const bool empty = IsEmptyTable(desc->methods);
        // Only the class's own table counts: with skipEmpty a class that merely inherits methods
        // is left out, even when inherited ones are asked for.
        if (skipEmpty && empty)
            continue;
        file.WriteText("class ");
        file.WriteText(desc->name);
        if (desc->parent) {
            file.WriteText(" : public ");
            file.WriteText(desc->parent->name);
        }
        file.WriteText("\r\n{\r\n\t// own methods\r\n");
        if (empty)
            file.WriteText("\t[Empty export table so far]\r\n");
        WriteMethods(file, desc->methods);
        if (includeInherited) {
            // Goes from the nearest parent up to the root. Ancestors with an empty table get no
            // heading whatever skipEmpty says, and a method name found at several levels is listed
            // at each of them.
            for (const ClassDesc* a = desc->parent; a; a = a->parent) {
                if (IsEmptyTable(a->methods))
                    continue;
                file.WriteText("\r\n\t// inherited from ");
                file.WriteText(a->name);
                file.WriteText("\r\n");
                WriteMethods(file, a->methods);
            }
        }
        file.WriteText("}");
        file.WriteText("\r\n\r\n");
    }

    file.WriteText("\r\n\r\n\r\n");
    file.WriteText("** Global native functions **\r\n\r\n");
    NativeWriter writer(file);
    // Natives come in the order of their registration. Functions set directly as globals, such as
    // SystemLog, are not in the server's table and so do not appear here.
    server.EnumFunctions(writer);
}

} // namespace

// The handlers fetch the server when they run, so registering them needs no script state;
// scriptRun without one reports an error.
void ScriptServer::RegisterCommands()
{
    ConCmdSystem::RegisterCommand("scriptRun", &Cmd_ScriptRun);
    ConCmdSystem::RegisterCommand("scriptRunFile", &Cmd_ScriptRunFile);
    ConCmdSystem::RegisterCommand("scriptForceGC", &Cmd_ScriptForceGC);
    ConCmdSystem::RegisterCommand("scriptSaveExports", &Cmd_ScriptSaveExports);
    ConCmdSystem::SetPlayerOnly("scriptSaveExports"); // writes a file in the player's folder
}

// Works without a script state too: the classes come from the registry, and the list of natives is
// then empty.
bool ScriptServer::SaveExports(const char* fileName, bool includeInherited, bool skipEmpty)
{
    if (StrIsEmpty(fileName))
        fileName = EXPORTS_DEFAULT_NAME;
    // The name may come from a script (through RuleConsole), a mod's configuration or a
    // peer: it stays inside a folder of the exports' own, so it can never replace the
    // user's configuration, log or saves.
    FixedPath path;
    if (!GetUserFilePath("scriptSaveExports", fileName, path, EXPORTS_FOLDER))
        return false;

    // Replaced whole through a temporary file and a rename, never written through a link.
    const bool ok = userfile::WriteReplacing("scriptSaveExports", path.CStr(), [&](FileHandle& file) {
        // Writing the listing reports no failure of its own, so the callback returns true and the
        // outcome rests on WriteReplacing.
        WriteExports(*this, file, includeInherited, skipEmpty);
        return true;
    });
    if (ok)
        ZEL_LOG_INFO("Script exports saved to '%s'", path.CStr());
    return ok;
}


} // namespace zel
