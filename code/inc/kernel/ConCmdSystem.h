// ConCmdSystem: the engine's command line. Subsystems register named console commands
// at start-up; text reaches the 64 KB command buffer from configuration files, key
// bindings, the console window, cinematics and scripts, and the application runs the
// buffer once per frame with Execute:
//
//     static void Cmd_Quit(const ConCmdArgs& args) { ... }
//     ConCmdSystem::RegisterCommand("quit", Cmd_Quit);
//     ConCmdSystem::AppendText("set r_width 1024; quit\n");
//     ConCmdSystem::Execute();
//
// Console text: one command per line, or several separated by ';' outside double
// quotes; '#' and "//" start comments outside double quotes; "$(name)" is replaced by
// the console variable's text. Aliases stand for command text. Command and alias names
// match ignoring case. One command system per process; main thread only.
//
// The buffer remembers the source of every character (ConCmdSource): a line runs with
// the least trusted source of its text, an alias's text runs with the least trusted of
// the line that called it and the line that defined it, and a file run by "exec" is data
// text whoever ran it, unless the engine's loader ran the player's own settings file by
// its path (player text then). Text of unknown origin is data text.
//
// Text below the player's (data, scripts) never runs a command marked player-only, and
// never names one of the player's own files (NamesPlayerFile) as an argument, whatever
// the command: the line is refused with an ERROR naming the command and the source.
#pragma once

#include "kernel/ConCmdArgs.h"

namespace zel {

class ConsoleAutoComplete;

using ConCmdHandler = void (*)(const ConCmdArgs& args);
// Offers completed lines for the line being typed through the console window's object.
using ConCmdCompleter = void (*)(const ConCmdArgs& args, ConsoleAutoComplete& complete);

constexpr u32 CONCMD_BUFFER_SIZE = 65536;          // characters of the command buffer
constexpr u32 CONCMD_MAX_LINE = 1023;              // characters of one command line
constexpr u32 CONCMD_MAX_ALIASES = 128;
constexpr u32 CONCMD_MAX_WAIT = 100;               // Execute calls a "wait" may skip
constexpr u32 CONCMD_MAX_VAR_NAME = 50;            // characters kept of a "$(name)"
constexpr u32 CONCMD_MAX_LINES_PER_EXECUTE = 4096; // stops aliases that run themselves

// One registered command. The name is the caller's string (not copied).
struct ConCmd {
    const char* name = nullptr;
    const char* description = "";
    const char* usage = "";
    ConCmdHandler handler = nullptr;
    ConCmdCompleter completer = nullptr;
    // Writes or deletes the player's own files: runs only from the player's text or above.
    bool playerOnly = false;
};

// A name standing for command text; both strings are owned copies.
struct ConAlias {
    char* name = nullptr;
    char* value = nullptr;
    ConCmdSource source = CONCMD_SOURCE_DATA; // of the line that defined it
};

class ConCmdSystem {
public:
    // Appends a command; no duplicate check.
    static void RegisterCommand(const char* name, ConCmdHandler handler, ConCmdCompleter completer = nullptr);
    // The first command whose name equals name ignoring case, or null.
    static const ConCmd* FindCommand(const char* name);
    // Marks the registered command as one that writes or deletes the player's own files:
    // a line of data or script text that runs it is refused with an ERROR. False when no
    // command has that name.
    static bool SetPlayerOnly(const char* name);
    static u32 GetCommandCount();
    static const ConCmd* GetCommand(u32 index);

    // Appends text (with its own line ends) to the buffer; text that does not fit is
    // dropped whole with a WARNING.
    static void AppendText(const char* text, ConCmdSource source = CONCMD_SOURCE_DATA);
    // Puts text and one newline at the front of the buffer, before everything waiting.
    static void InsertText(const char* text, ConCmdSource source = CONCMD_SOURCE_DATA);
    // Runs the buffer until it is empty or a "wait" holds the rest.
    static void Execute();
    // Runs one line; true when a command ran or an alias was expanded.
    static bool ExecuteLine(const char* line, ConCmdSource source = CONCMD_SOURCE_DATA);
    // Runs the commands of a text at once, one at a time, split where the buffer would
    // split them (line ends and ';' outside double quotes); nothing waiting in the buffer
    // runs. onLine, when given, hears each command before it runs. Returns the count run.
    using LineObserver = void (*)(const char* line, void* user);
    static u32 ExecuteTextNow(const char* text, ConCmdSource source = CONCMD_SOURCE_DATA,
                              LineObserver onLine = nullptr, void* user = nullptr);

    // The rest of the buffer runs in the frames-th following call of Execute (1..100).
    static void SetWait(u32 frames);
    static u32 GetWait();
    static u32 GetBufferLength();
    // Empties the buffer and the wait counter.
    static void ClearBuffer();

    static bool SetAlias(const char* name, const char* value, ConCmdSource source = CONCMD_SOURCE_DATA);
    static void RemoveAlias(const char* name);
    // The value, or null when there is no alias of that name.
    static const char* GetAlias(const char* name);
    static u32 GetAliasCount();
    static const ConAlias* GetAliasAt(u32 index);

    // The kernel's own commands: wait, echo, cvarList, cmdList, aliasList, set, seta,
    // alias, unalias, toggle, incVar, exec (BuiltinCommands.cpp).
    static void RegisterBuiltins();

    // Deletes every command record and alias, and empties the buffer.
    static void Shutdown();
};

} // namespace zel
