// The script debugger's open source documents, free of any toolkit: at most
// DEBUGGER_MAX_DOCS files in tab order, each under the key of its path as the script
// names its chunk ("\" read as "/", letter case kept: "a.lua" and "A.lua" are two
// files), the caret line and fold state each keeps while hidden, the document shown
// before (Ctrl+Tab flips back to it, quick repeats walk the tabs) and the recent files
// under the open button. The window keeps one text buffer per document index.
//
//     DebuggerDocList docs;                       // one "Untitled" document
//     DebuggerDocOpen r = docs.Open("/data/ui/Scripts/MainMenu.lua");
//     if (r.refused) ShowMessage("Error!", DEBUGGER_TOO_MANY_DOCS_TEXT);
//     else { load r.index when r.load; docs.Select(r.index); }
//
// Window thread only (no lock).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/Types.h"

namespace zel {

constexpr u32 DEBUGGER_DOC_LIMIT = 16;
constexpr u32 DEBUGGER_RECENT_LIMIT = 4;
constexpr u64 DEBUGGER_NEXT_DOC_WALK_MS = 500; // Ctrl+Tab within this walks the tabs
constexpr const char* DEBUGGER_TOO_MANY_DOCS_TEXT =
    "Maximum open documents number reached.\nClose some documents and try again.";

struct DebuggerDocument {
    std::string path; // the key; empty for "Untitled"
    int caretLine = 0;
    std::string fold; // one character per line, "1" expanded, "0" folded
    u64 lastWrite = 0;
};

struct DebuggerDocOpen {
    int index = -1;
    bool isNew = false;   // a tab was added (or "Untitled" taken): the text must be loaded
    bool refused = false; // the 17th document
};

class DebuggerDocList {
public:
    DebuggerDocList();

    // The key of a path: "\" turned into "/", doubled separators collapsed, trailing
    // blanks removed; letter case kept.
    static std::string Key(std::string_view path);
    // The tab text: the file name part.
    static std::string TabName(std::string_view key);
    // The window title for a document.
    static std::string Title(std::string_view key);

    // Finds the document of the path, or adds it (the first file takes the place of
    // "Untitled"). Refused, changing nothing, for an empty path or a 17th document.
    DebuggerDocOpen Open(std::string_view path);
    // Shows a document: the shown one becomes the previous. False for a bad index.
    bool Select(int index);
    // Closes a document when at least two are open; the shown one moves to the next tab
    // (the one before when it was the last). False otherwise.
    bool Close(int index);
    // Ctrl+Tab at nowMs: the document to show next (not yet selected). Within
    // DEBUGGER_NEXT_DOC_WALK_MS of the last press the tab after the shown one (wrapping),
    // otherwise the previous document.
    int NextDocument(u64 nowMs);
    int Find(std::string_view path) const;

    int GetCount() const { return int(m_docs.size()); }
    int GetSelected() const { return m_selected; }
    int GetPrevious() const { return m_previous; }
    DebuggerDocument& Get(int index) { return m_docs[size_t(index)]; }
    const DebuggerDocument& Get(int index) const { return m_docs[size_t(index)]; }

    // Recent files, newest first: a file not yet listed goes on top, a fifth drops the
    // oldest; a listed one stays where it is.
    void AddRecent(std::string_view path);
    void RemoveRecent(std::string_view path);
    const std::vector<std::string>& GetRecent() const { return m_recent; }

private:
    std::vector<DebuggerDocument> m_docs;
    int m_selected = 0;
    int m_previous = 0;
    u64 m_lastNextMs = 0;
    bool m_nextPressed = false;
    std::vector<std::string> m_recent;
};

} // namespace zel
