/*
 * Holds the logic behind the debugger's panes, apart from any drawing. The breakpoint pane keeps
 * no list of its own: each call takes the core's rows afresh, sorts them for view and maps a view
 * row back to the core's index before changing anything. The call stack is built once from the
 * frames of a stop and then only has its images changed by selection. The splitter functions
 * convert between a pixel position and a ratio of the height.
 */
#include "tools/DebuggerPanes.h"

#include <algorithm>

#include "kernel/Str.h"

namespace zel {

// ---- breakpoints ----

std::vector<DebuggerBreakpointView> DebuggerBreakpointPane::Rows() const
{
    const std::vector<DebuggerBreakpointRow> rows = m_core.GetBreakpointRows();
    std::vector<DebuggerBreakpointView> out;
    out.reserve(rows.size());
    // The index is taken before sorting, so each view row still knows its place in the core's
    // list. Every change goes through coreRow, not through the view position.
    for (size_t i = 0; i < rows.size(); ++i)
        out.push_back(DebuggerBreakpointView{rows[i], int(i)});
    // By file, then by line. Being stable, the sort leaves rows with equal file and line in the
    // core's order.
    std::stable_sort(out.begin(), out.end(), [](const DebuggerBreakpointView& a, const DebuggerBreakpointView& b) {
        const int byName = StrCmp(a.row.file.c_str(), b.row.file.c_str());
        return byName != 0 ? byName < 0 : a.row.line < b.row.line;
    });
    return out;
}

// An active row is removed, an inactive one is switched on, and a line without a row gets a new
// active one. Two toggles on an inactive row therefore delete it.
bool DebuggerBreakpointPane::Toggle(const std::string& file, int line)
{
    if (file.empty() || line < 0)
        return false;
    for (const DebuggerBreakpointView& v : Rows()) {
        if (v.row.line != line || v.row.file != file)
            continue;
        if (v.row.active)
            return m_core.RemoveBreakpointRow(v.coreRow);
        return m_core.SetBreakpointActive(v.coreRow, true);
    }
    const int row = m_core.AddBreakpointRow(file.c_str(), line, true, nullptr);
    // A negative index means no row was added. A row that was added but is not active also gives
    // false.
    return row >= 0 && m_core.GetBreakpointRows()[size_t(row)].active;
}

// viewRow counts in the sorted order as it is now. An index kept from before an addition or
// removal may name a different row.
bool DebuggerBreakpointPane::SetTicked(int viewRow, bool ticked)
{
    const std::vector<DebuggerBreakpointView> rows = Rows();
    if (viewRow < 0 || viewRow >= int(rows.size()))
        return false;
    return m_core.SetBreakpointActive(rows[size_t(viewRow)].coreRow, ticked);
}

bool DebuggerBreakpointPane::Delete(int viewRow)
{
    const std::vector<DebuggerBreakpointView> rows = Rows();
    if (viewRow < 0 || viewRow >= int(rows.size()))
        return false;
    return m_core.RemoveBreakpointRow(rows[size_t(viewRow)].coreRow);
}

bool DebuggerBreakpointPane::SetCondition(int viewRow, const std::string& condition)
{
    const std::vector<DebuggerBreakpointView> rows = Rows();
    if (viewRow < 0 || viewRow >= int(rows.size()))
        return false;
    return m_core.SetBreakpointCondition(rows[size_t(viewRow)].coreRow, condition.c_str());
}

std::map<int, DebuggerMarker> DebuggerBreakpointPane::Markers(const std::string& file) const
{
    std::map<int, DebuggerMarker> out;
    for (const DebuggerBreakpointRow& row : m_core.GetBreakpointRows())
        if (row.file == file)
            out[row.line] = row.active ? DebuggerMarker::Active : DebuggerMarker::Inactive;
    return out;
}

DebuggerMarker DebuggerBreakpointPane::MarkerAt(const std::string& file, int line) const
{
    const std::map<int, DebuggerMarker> markers = Markers(file);
    auto found = markers.find(line);
    return found == markers.end() ? DebuggerMarker::None : found->second;
}

// ---- call stack ----

std::vector<DebuggerStackRow> BuildCallStackRows(const std::vector<DebuggerFrame>& frames, const DebuggerStop& stop,
                                                 bool stopHoldsBreakpoint,
                                                 const std::function<bool(const std::string&)>& sourceExists)
{
    // Walked from the outermost level down, as the rows go on top of each other.
    std::vector<DebuggerStackRow> outerFirst;
    for (int level = int(frames.size()) - 1; level >= 0; --level) {
        const DebuggerFrame& f = frames[size_t(level)];
        DebuggerStackRow row;
        // An empty sourceExists function counts as no source, which makes every row unavailable.
        const bool exists = !f.source.empty() && sourceExists && sourceExists(f.source);
        if (exists) {
            row.frame = f.source + "!" + (f.name.empty() ? std::string("?") : f.name) + " Line " +
                        std::to_string(f.line);
            // Set only when the source exists; SelectCallStackRow refuses rows whose level is
            // negative.
            row.level = level;
        } else {
            row.frame = DEBUGGER_FRAME_UNAVAILABLE;
        }
        row.what = f.what;
        const bool atStop = StrCmp(f.source.c_str(), stop.file.c_str()) == 0 && f.line == stop.line;
        // With frames 0 to 3 and the error's place at level 2, the walk adds 3 and 2 and stops, so
        // level 2 becomes the top row. If no frame matches, all rows stay and none is marked.
        if (stop.error && atStop) {
            row.image = DebuggerStackRow::CURRENT;
            outerFirst.push_back(row);
            break; // deeper levels belong to the error's handling
        }
        outerFirst.push_back(row);
    }
    std::vector<DebuggerStackRow> rows(outerFirst.rbegin(), outerFirst.rend());
    if (!stop.error && !rows.empty())
        rows[0].image = stopHoldsBreakpoint ? DebuggerStackRow::CURRENT_BREAKPOINT : DebuggerStackRow::CURRENT;
    return rows;
}

bool SelectCallStackRow(std::vector<DebuggerStackRow>& rows, int index)
{
    if (index < 0 || index >= int(rows.size()) || rows[size_t(index)].level < 0)
        return false;
    // Starts at 1 because row 0 keeps the image of the stop whatever is selected.
    for (size_t i = 1; i < rows.size(); ++i)
        rows[i].image = DebuggerStackRow::NONE;
    if (index > 0)
        rows[size_t(index)].image = DebuggerStackRow::SELECTED;
    return true;
}

// ---- splitter ----

int DebuggerSplitterPosition(double ratio, int height)
{
    if (height <= 2 * DEBUGGER_SPLITTER_MARGIN)
        return height / 2;
    const int position = int(ratio * height);
    return std::clamp(position, DEBUGGER_SPLITTER_MARGIN + 1, height - DEBUGGER_SPLITTER_MARGIN - 1);
}

double DebuggerSplitterRatio(int position, int height, double previous)
{
    // A position on or within a margin keeps the previous ratio, so a collapsed pane does not
    // overwrite the last useful one. Otherwise 300 of 400 gives 0.75.
    if (height <= 0 || position <= DEBUGGER_SPLITTER_MARGIN || position >= height - DEBUGGER_SPLITTER_MARGIN)
        return previous;
    return double(position) / height;
}

} // namespace zel
