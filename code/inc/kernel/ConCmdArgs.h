// ConCmdArgs: the argument list handed to a console command and the kernel's tokenised
// command line: at most 32 arguments from at most 1024 characters, argument 0 first.
#pragma once

#include "kernel/Tokenizer.h"

namespace zel {

constexpr u32 CONCMD_MAX_ARGS = 32;
constexpr u32 CONCMD_MAX_TEXT = 1024;

// Where command text came from, and so what it may do. Data text may only name files
// relative to the game's folders; only trusted text may exec an absolute name or one
// with a ".." component. Lower is less trusted: text joined from several sources counts
// as the least trusted of them.
// Text a script hands the console (and what it binds or aliases) is less trusted still:
// it cannot change a guarded setting (CVAR_GUARDED), the budgets that hold scripts and
// other data in check.
// Only the player (and what is trusted above) may run a command that writes or deletes
// the player's own files (settings, profiles, saves, dumps): what the player types in the
// console, and what the player's own settings file and key bindings hold.
enum ConCmdSource : u8 {
    CONCMD_SOURCE_SCRIPT = 0,  // text from a script (RuleConsole), and what that text defines or runs
    CONCMD_SOURCE_DATA = 1,    // data: mods' configuration files, level logic, saves, cinematics, peers (the default)
    CONCMD_SOURCE_PLAYER = 2,  // the console's typed lines, the player's own settings file and its bindings
    CONCMD_SOURCE_TRUSTED = 3, // the command line and the engine's own configuration loader
};

// The name of a source for log lines ("script", "data", "player", "trusted").
const char* ConCmdSourceName(ConCmdSource source);

inline ConCmdSource LeastTrusted(ConCmdSource a, ConCmdSource b)
{
    return a < b ? a : b;
}

class ConCmdArgs : public Tokenizer<CONCMD_MAX_ARGS, CONCMD_MAX_TEXT> {
public:
    // count = 0, delimiters " \n\r\t", split.
    void Tokenize(const char* text);
    // Index of the first argument equal (case-sensitive) to one of the names listed in
    // names, divided by any separator character (";" when null or empty); the names are tried in
    // order and the first name found anywhere wins. -1 when none matches.
    int FindAny(const char* names, const char* separators = nullptr) const;

    u32 Argc() const { return m_count; }
    // The argument, or "" past the end.
    const char* Argv(u32 i) const { return i < m_count ? m_tokens[i] : ""; }

    // The source of the line these arguments were split from.
    ConCmdSource GetSource() const { return m_source; }
    void SetSource(ConCmdSource source) { m_source = source; }

private:
    ConCmdSource m_source = CONCMD_SOURCE_DATA;
};

} // namespace zel
