/*
 * Holds the debugger's open documents, the shown and previously shown index, and a list of recent
 * paths. Paths are normalised by Key before they are compared or stored, so different spellings of
 * one path meet in one entry. Open only returns an index; showing that document takes a separate
 * Select. The list starts with one untitled document and Close refuses to remove the last, so it
 * is never empty.
 */
#include "tools/DebuggerDocs.h"

#include <algorithm>

namespace zel {

DebuggerDocList::DebuggerDocList()
{
    m_docs.emplace_back();
}

std::string DebuggerDocList::Key(std::string_view path)
{
    std::string key;
    key.reserve(path.size());
    for (char c : path) {
        if (c == '\\')
            c = '/';
        // Runs of slashes shrink to one after backslashes are turned, so "a\\b//c.lua" becomes
        // "a/b/c.lua". Letter case and leading blanks stay.
        if (c == '/' && !key.empty() && key.back() == '/')
            continue;
        key.push_back(c);
    }
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.pop_back();
    return key;
}

std::string DebuggerDocList::TabName(std::string_view key)
{
    if (key.empty())
        return "Untitled";
    const size_t slash = key.find_last_of('/');
    return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

std::string DebuggerDocList::Title(std::string_view key)
{
    if (key.empty())
        return "Script Debugger";
    return "Script Debugger - " + std::string(key.substr(0, 1024));
}

int DebuggerDocList::Find(std::string_view path) const
{
    const std::string key = Key(path);
    // An untitled document has an empty path, so it can't be found this way.
    if (key.empty())
        return -1;
    for (size_t i = 0; i < m_docs.size(); ++i)
        if (m_docs[i].path == key)
            return int(i);
    return -1;
}

DebuggerDocOpen DebuggerDocList::Open(std::string_view path)
{
    DebuggerDocOpen out;
    const std::string key = Key(path);
    if (key.empty()) {
        out.refused = true;
        return out;
    }
    out.index = Find(key);
    if (out.index >= 0)
        return out;
    out.isNew = true;
    // A lone untitled document is replaced in place, so the first file opened doesn't leave an
    // empty tab beside it.
    if (m_docs.size() == 1 && m_docs[0].path.empty()) {
        m_docs[0] = DebuggerDocument{key, 0, std::string(), 0};
        out.index = 0;
        return out;
    }
    if (m_docs.size() >= DEBUGGER_DOC_LIMIT) {
        out.isNew = false;
        out.index = -1;
        out.refused = true;
        return out;
    }
    m_docs.push_back(DebuggerDocument{key, 0, std::string(), 0});
    out.index = int(m_docs.size()) - 1;
    return out;
}

bool DebuggerDocList::Select(int index)
{
    if (index < 0 || index >= int(m_docs.size()))
        return false;
    // Selecting the shown document again must not overwrite m_previous, or the way back would be
    // lost.
    if (index != m_selected) {
        m_previous = m_selected;
        m_selected = index;
    }
    return true;
}

bool DebuggerDocList::Close(int index)
{
    if (m_docs.size() < 2 || index < 0 || index >= int(m_docs.size()))
        return false;
    // The shown document after the close, counted before the removal.
    int shown = m_selected;
    // The right neighbour takes over, or the left one when the last document closes. Closing 1 of
    // 0 to 2 while it is shown picks 2, which becomes 1 once the removal shifts it down.
    if (index == m_selected)
        shown = index + 1 < int(m_docs.size()) ? index + 1 : index - 1;
    m_docs.erase(m_docs.begin() + index);
    m_selected = shown > index ? shown - 1 : shown;
    if (m_previous == index)
        m_previous = m_selected;
    else if (m_previous > index)
        --m_previous;
    return true;
}

// Only proposes an index; the selection stays as it is. A first press goes back to the previous
// document, and further presses, each within DEBUGGER_NEXT_DOC_WALK_MS of the last, step onward
// and wrap from the end to 0.
int DebuggerDocList::NextDocument(u64 nowMs)
{
    const bool walking = m_nextPressed && nowMs - m_lastNextMs < DEBUGGER_NEXT_DOC_WALK_MS;
    m_nextPressed = true;
    m_lastNextMs = nowMs;
    if (walking)
        return (m_selected + 1) % int(m_docs.size());
    return m_previous < int(m_docs.size()) ? m_previous : m_selected;
}

void DebuggerDocList::AddRecent(std::string_view path)
{
    const std::string key = Key(path);
    // A path already listed keeps its place instead of moving to the front.
    if (key.empty() || std::find(m_recent.begin(), m_recent.end(), key) != m_recent.end())
        return;
    m_recent.insert(m_recent.begin(), key);
    // New paths enter at the front, so the cut drops the oldest.
    if (m_recent.size() > DEBUGGER_RECENT_LIMIT)
        m_recent.resize(DEBUGGER_RECENT_LIMIT);
}

void DebuggerDocList::RemoveRecent(std::string_view path)
{
    const std::string key = Key(path);
    m_recent.erase(std::remove(m_recent.begin(), m_recent.end(), key), m_recent.end());
}

} // namespace zel
