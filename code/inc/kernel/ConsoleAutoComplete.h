// ConsoleAutoComplete: the completed lines that a command's completer offers for the line
// being typed. The console window resets it with the typed text, hands it to the
// completer of the command named by the first word (ConCmdSystem::RegisterCommand) and
// shows the lines it kept:
//
//     void Complete_Give(const ConCmdArgs& args, ConsoleAutoComplete& complete)
//     {
//         complete.Add("%s ammo", args.Argv(0));
//     }
//
// A line is cut at 49 characters and kept only when it begins with the typed text
// (ignoring case). At most 100 are kept; the first line dropped for want of room logs one
// WARNING per completion.
#pragma once

#include "kernel/ConCmdArgs.h"

namespace zel {

constexpr u32 COMPLETE_MAX_CANDIDATES = 100;
constexpr u32 COMPLETE_CANDIDATE_SIZE = 50; // 49 characters and the terminator

class ConsoleAutoComplete {
public:
    // Empties the list for a new completion of the typed text (null: keep every line).
    void Reset(const char* typed);
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)));

    u32 GetCount() const { return m_count; }
    const char* GetAt(u32 index) const { return index < m_count ? m_entries[index] : ""; }

private:
    char m_entries[COMPLETE_MAX_CANDIDATES][COMPLETE_CANDIDATE_SIZE] = {};
    u32 m_count = 0;
    char m_prefix[CONCMD_MAX_TEXT] = {};
    u32 m_prefixLength = 0;
    bool m_warned = false;
};

} // namespace zel
