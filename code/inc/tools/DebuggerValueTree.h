// The rows of the script debugger's locals and watch panes, free of any toolkit: a
// tree of formatted values (DebuggerValue) whose rows expand into members asked of the
// debugger's core at a stop, the Lua expression a row stands for (what a value edit
// assigns to and what a drag carries), and the member rows of an entity.
//
//     DebuggerValueTree tree;
//     tree.SetRows(locals);                      // top-level rows
//     tree.Expand({0}, source);                  // asks source for the members of row 0
//     std::string expr;
//     if (tree.RowExpression({0, 2}, false, expr)) source.Modify(expr, "5", result);
//
// A row is named by its path of child indices from the top (as GtkTreePath counts).
// Rows under an engine object are its special members ("Exports", "Properties", a
// property group): they have no Lua expression, and their members are asked of the
// source by the object's expression and the names below it. Window thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/ScriptDebugger.h"

namespace zel {

constexpr u32 DEBUGGER_MAX_CHAIN = 32;        // names from a top-level row down to a member
constexpr u32 DEBUGGER_MAX_DROP_TEXT = 1024;  // characters a dropped watch keeps

using DebuggerRowPath = std::vector<int>;

enum class DebuggerValueKind { Plain, Function, Table, Vector, Object, Special };

// What the window's tree asks of the core at a stop.
class IDebuggerValueSource {
public:
    virtual ~IDebuggerValueSource() = default;
    // Members of the value of expression; special names the members of an engine
    // object below it ("Exports", "Properties", a group). False when the game runs or
    // the expression fails.
    virtual bool GetMembers(const std::string& expression, const std::vector<std::string>& special,
                            std::vector<DebuggerValue>& out) = 0;
    // Assigns: result "1" on success, else the error text. False when not served.
    virtual bool Modify(const std::string& lhs, const std::string& rhs, std::string& result) = 0;
};

struct DebuggerTreeRow {
    DebuggerValue value;
    DebuggerValueKind kind = DebuggerValueKind::Plain;
    bool expanded = false;
    std::vector<DebuggerTreeRow> children;
};

// What an entity shows when expanded.
struct DebuggerEntityInfo {
    int id = 0;
    std::string def;
    bool hasProperties = false; // its class has property descriptions
};

class DebuggerValueTree {
public:
    // Replaces every row by top-level rows.
    void SetRows(const std::vector<DebuggerValue>& rows);
    // Appends a top-level row; its index.
    int AddRow(const DebuggerValue& value);
    // Replaces a top-level row's value (collapsing it).
    bool SetRow(int index, const DebuggerValue& value);
    bool RemoveRow(const DebuggerRowPath& path);

    const std::vector<DebuggerTreeRow>& GetRows() const { return m_rows; }
    const DebuggerTreeRow* Find(const DebuggerRowPath& path) const;

    // Inserts the members of an expandable row, sorted by name. False, changing nothing,
    // when it is not expandable, already expanded, DEBUGGER_MAX_CHAIN names deep, has no
    // expression to ask with, or the source refuses.
    bool Expand(const DebuggerRowPath& path, IDebuggerValueSource& source);
    bool Collapse(const DebuggerRowPath& path);

    // The names from the top-level row down to the row.
    std::vector<std::string> NameChain(const DebuggerRowPath& path) const;
    // The Lua expression of the row: "pos.y", "t[2]", "t[\"a b\"]". False for a function,
    // a row under an engine object, and a whole vector unless allowComponent.
    bool RowExpression(const DebuggerRowPath& path, bool allowComponent, std::string& out) const;
    // A value edit: sends source.Modify(RowExpression(path, false), text); an empty
    // text assigns nil. False without sending when the row has no expression.
    bool EditValue(const DebuggerRowPath& path, const std::string& text, IDebuggerValueSource& source,
                   std::string& result) const;

    static DebuggerValueKind Classify(const DebuggerValue& value);

private:
    DebuggerTreeRow* FindMutable(const DebuggerRowPath& path);
    // The expression of the first chain rows [0, count), or false.
    bool ChainExpression(const std::vector<const DebuggerTreeRow*>& chain, size_t count, bool allowComponent,
                         std::string& out) const;
    std::vector<const DebuggerTreeRow*> Chain(const DebuggerRowPath& path) const;

    std::vector<DebuggerTreeRow> m_rows;
};

// The member rows of an entity, sorted by name: "Exports", "Properties" (only with
// descriptions), "def", "id".
std::vector<DebuggerValue> DebuggerEntityMembers(const DebuggerEntityInfo& entity);
// The label of an entity property's value type (0 "int", 1 "float", ... 18 "Skin";
// "" for 14, 15 and unknown indices).
const char* DebuggerPropertyTypeLabel(int typeIndex);
// A dropped text as a watch: the first DEBUGGER_MAX_DROP_TEXT characters, control
// characters turned into blanks.
std::string DebuggerDroppedWatch(std::string_view text);

} // namespace zel
