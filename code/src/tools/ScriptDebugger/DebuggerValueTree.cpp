/*
 * Keeps the rows of a debugger value view as a tree and turns a row's place in it into a script
 * expression. Rows are nested vectors owned by their parents, and a path is the list of indices
 * leading down from the top level, so adding, removing or collapsing rows can make saved paths and
 * row pointers stale. Expanding builds the expression of a row, asks the value source for its
 * members and stores them sorted as children; editing sends the same kind of expression back to
 * the source. Small helpers at the end prepare entity rows, type labels and dropped text.
 */
#include "tools/DebuggerValueTree.h"

#include <algorithm>

namespace zel {

namespace {

// True when the name can follow a "." in Lua. A reserved word fails although its letters are fine,
// so a key "end" is reached as ["end"] instead.
bool ValueTreeIsIdentifier(const std::string& name)
{
    static const char* const keywords[] = {"and",  "break", "do",     "else", "elseif", "end",   "false",
                                           "for",  "function", "if",  "in",   "local",  "nil",   "not",
                                           "or",   "repeat", "return", "then", "true",  "until", "while"};
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    for (const char* k : keywords)
        if (name == k)
            return false;
    return true;
}

// A dotted name ("a", "a.b.c") that can take a field access as it stands.
bool ValueTreeIsDottedName(const std::string& text)
{
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        // Each piece between dots must be an identifier by itself, so "a..b" and "a." fail on
        // their empty piece.
        if (!ValueTreeIsIdentifier(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start)))
            return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

std::string ValueTreeQuoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == 0) {
            out += "\\0";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// How a member is reached from its container's expression.
std::string ValueTreeAccessor(const DebuggerValue& member)
{
    // A numeric key's name goes between the brackets unquoted: name 3 gives [3], while a string
    // key 3 gives ["3"], a different table slot.
    if (member.numericKey)
        return "[" + member.name + "]";
    if (ValueTreeIsIdentifier(member.name))
        return "." + member.name;
    return "[" + ValueTreeQuoted(member.name) + "]";
}

// Orders by the bytes of the name, so "10" comes before "2" and capitals before small letters.
// Equal names keep the order they arrived in.
void ValueTreeSort(std::vector<DebuggerValue>& rows)
{
    std::stable_sort(rows.begin(), rows.end(),
                     [](const DebuggerValue& a, const DebuggerValue& b) { return a.name < b.name; });
}

} // namespace

// The order of the tests matters: an error is plain whatever its type says, and tables and vectors
// are recognized before the expandable test would make them objects. Special is not returned here;
// Expand gives it to rows below an object.
DebuggerValueKind DebuggerValueTree::Classify(const DebuggerValue& value)
{
    if (value.error)
        return DebuggerValueKind::Plain;
    if (value.type == "function")
        return DebuggerValueKind::Function;
    if (value.type == "table")
        return DebuggerValueKind::Table;
    if (value.type == "Vec3" || value.type == "Quat")
        return DebuggerValueKind::Vector;
    if (value.expandable)
        return DebuggerValueKind::Object; // the type column holds the class name
    return DebuggerValueKind::Plain;
}

void DebuggerValueTree::SetRows(const std::vector<DebuggerValue>& rows)
{
    m_rows.clear();
    for (const DebuggerValue& v : rows)
        AddRow(v);
}

int DebuggerValueTree::AddRow(const DebuggerValue& value)
{
    DebuggerTreeRow row;
    row.value = value;
    row.kind = Classify(value);
    m_rows.push_back(std::move(row));
    return int(m_rows.size()) - 1;
}

// Replaces a top-level row in place. Its children were read from the old value, so they are
// dropped and the row must be expanded again.
bool DebuggerValueTree::SetRow(int index, const DebuggerValue& value)
{
    if (index < 0 || index >= int(m_rows.size()))
        return false;
    DebuggerTreeRow& row = m_rows[size_t(index)];
    row.value = value;
    row.kind = Classify(value);
    row.expanded = false;
    row.children.clear();
    return true;
}

bool DebuggerValueTree::RemoveRow(const DebuggerRowPath& path)
{
    if (path.empty())
        return false;
    // The last index of the path picks among siblings: the top-level rows for a path of one,
    // otherwise the parent's children. Later siblings move down by one, which changes their paths.
    std::vector<DebuggerTreeRow>* siblings = &m_rows;
    if (path.size() > 1) {
        DebuggerTreeRow* parent = FindMutable(DebuggerRowPath(path.begin(), path.end() - 1));
        if (!parent)
            return false;
        siblings = &parent->children;
    }
    const int last = path.back();
    if (last < 0 || last >= int(siblings->size()))
        return false;
    siblings->erase(siblings->begin() + last);
    return true;
}

// An empty path names no row and gives null, as does an index out of range at some level.
const DebuggerTreeRow* DebuggerValueTree::Find(const DebuggerRowPath& path) const
{
    const std::vector<DebuggerTreeRow>* level = &m_rows;
    const DebuggerTreeRow* row = nullptr;
    for (int i : path) {
        if (i < 0 || i >= int(level->size()))
            return nullptr;
        row = &(*level)[size_t(i)];
        level = &row->children;
    }
    return row;
}

DebuggerTreeRow* DebuggerValueTree::FindMutable(const DebuggerRowPath& path)
{
    // The cast is sound because this method is not const, so the row found belongs to a tree that
    // may be changed.
    return const_cast<DebuggerTreeRow*>(Find(path));
}

std::vector<const DebuggerTreeRow*> DebuggerValueTree::Chain(const DebuggerRowPath& path) const
{
    std::vector<const DebuggerTreeRow*> chain;
    const std::vector<DebuggerTreeRow>* level = &m_rows;
    for (int i : path) {
        // One bad index empties the whole chain, so callers need only test for empty and never see
        // a partial one.
        if (i < 0 || i >= int(level->size()))
            return {};
        chain.push_back(&(*level)[size_t(i)]);
        level = &chain.back()->children;
    }
    return chain;
}

std::vector<std::string> DebuggerValueTree::NameChain(const DebuggerRowPath& path) const
{
    std::vector<std::string> names;
    for (const DebuggerTreeRow* row : Chain(path))
        names.push_back(row->value.name);
    return names;
}

// Joins the names of the first count rows into one expression. A table "t" with the key "end"
// gives t["end"]; a watch "a + b" with the member "x" gives (a + b).x. On failure out may hold a
// partial text, which RowExpression clears.
bool DebuggerValueTree::ChainExpression(const std::vector<const DebuggerTreeRow*>& chain, size_t count,
                                        bool allowComponent, std::string& out) const
{
    out.clear();
    if (count == 0 || count > chain.size())
        return false;
    for (size_t i = 0; i < count; ++i) {
        const DebuggerTreeRow& row = *chain[i];
        const bool own = i + 1 == count;
        if (i == 0) {
            // A watch may be any expression: one that is no plain name is bracketed
            // before a member is taken of it.
            out = (own || ValueTreeIsDottedName(row.value.name)) ? row.value.name : "(" + row.value.name + ")";
        } else {
            out += ValueTreeAccessor(row.value);
        }
        if (own) {
            if (row.kind == DebuggerValueKind::Function || row.kind == DebuggerValueKind::Special)
                return false;
            // This refuses a vector taken as a whole; a component below one returns earlier, from
            // the switch, whatever allowComponent is.
            if (row.kind == DebuggerValueKind::Vector && !allowComponent)
                return false;
            return true;
        }
        switch (row.kind) {
        case DebuggerValueKind::Table:
            break;
        case DebuggerValueKind::Vector:
            // The next name is a component, the last row there is.
            out += "." + chain[i + 1]->value.name;
            return true;
        default:
            return false; // an engine object's members have no expression
        }
    }
    return false;
}

bool DebuggerValueTree::RowExpression(const DebuggerRowPath& path, bool allowComponent, std::string& out) const
{
    const std::vector<const DebuggerTreeRow*> chain = Chain(path);
    if (chain.empty() || !ChainExpression(chain, chain.size(), allowComponent, out)) {
        out.clear();
        return false;
    }
    return true;
}

bool DebuggerValueTree::Expand(const DebuggerRowPath& path, IDebuggerValueSource& source)
{
    const std::vector<const DebuggerTreeRow*> chain = Chain(path);
    // A row already at the depth limit cannot expand, so chains stay within DEBUGGER_MAX_CHAIN.
    if (chain.empty() || chain.size() >= DEBUGGER_MAX_CHAIN)
        return false;
    const DebuggerTreeRow& row = *chain.back();
    if (!row.value.expandable || row.expanded)
        return false;
    // An engine object in the chain: its expression, and the special names below it.
    size_t object = chain.size();
    // The expression stops at the first object, and the names below it travel separately. For t,
    // obj, a, b with obj an object, the source gets "t.obj" and the names a and b.
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i]->kind == DebuggerValueKind::Object) {
            object = i;
            break;
        }
    }
    std::string expression;
    std::vector<std::string> special;
    if (object < chain.size()) {
        if (!ChainExpression(chain, object + 1, true, expression))
            return false;
        for (size_t i = object + 1; i < chain.size(); ++i)
            special.push_back(chain[i]->value.name);
    } else if (!ChainExpression(chain, chain.size(), true, expression)) {
        return false;
    }
    std::vector<DebuggerValue> members;
    // A failed read returns before the tree is touched, leaving the row collapsed.
    if (!source.GetMembers(expression, special, members))
        return false;
    ValueTreeSort(members);
    const bool underObject = object < chain.size();
    DebuggerTreeRow* target = FindMutable(path);
    target->children.clear();
    for (const DebuggerValue& m : members) {
        DebuggerTreeRow child;
        child.value = m;
        // Below an object the value's type is ignored: no expression reaches these rows, so they
        // must not be classed as tables or vectors.
        child.kind = underObject ? (m.expandable ? DebuggerValueKind::Special : DebuggerValueKind::Plain) : Classify(m);
        target->children.push_back(std::move(child));
    }
    target->expanded = true;
    return true;
}

bool DebuggerValueTree::Collapse(const DebuggerRowPath& path)
{
    DebuggerTreeRow* row = FindMutable(path);
    if (!row || !row->expanded)
        return false;
    // Children are discarded rather than hidden, so the next Expand reads fresh values.
    row->children.clear();
    row->expanded = false;
    return true;
}

bool DebuggerValueTree::EditValue(const DebuggerRowPath& path, const std::string& text, IDebuggerValueSource& source,
                                  std::string& result) const
{
    std::string expression;
    // Passing false keeps whole vectors from being edited, while their components still can be.
    if (!RowExpression(path, false, expression))
        return false;
    // Empty text assigns nil. The row itself keeps its old value, since this method does not
    // change the tree.
    return source.Modify(expression, text.empty() ? "nil" : text, result);
}

std::vector<DebuggerValue> DebuggerEntityMembers(const DebuggerEntityInfo& entity)
{
    std::vector<DebuggerValue> rows;
    rows.push_back(DebuggerValue{"id", std::to_string(entity.id), "EntityId", false, false});
    rows.push_back(DebuggerValue{"def", entity.def, "EntityDef", false, false});
    if (entity.hasProperties)
        rows.push_back(DebuggerValue{"Properties", "{...}", "table", true, false});
    rows.push_back(DebuggerValue{"Exports", "{...}", "table", true, false});
    // Byte order puts capitals first: Exports, Properties, def, id.
    ValueTreeSort(rows);
    return rows;
}

const char* DebuggerPropertyTypeLabel(int typeIndex)
{
    // The position is the type index, so entries must keep their places; 14 and 15 have an empty
    // label, like an index out of range.
    static const char* const labels[] = {"int",   "float",      "bool",        "string",     "Vec3",
                                         "Quat",  "RGBA",       "RGB",         "Anchor",     "Class",
                                         "Filter", "Model path", "Effect path", "Sound path", "",
                                         "",      "Enum",       "Dir",         "Skin"};
    if (typeIndex < 0 || typeIndex >= int(sizeof labels / sizeof labels[0]))
        return "";
    return labels[typeIndex];
}

std::string DebuggerDroppedWatch(std::string_view text)
{
    // Without a zero byte find gives npos, the largest size, so the minimum is then the length
    // limit.
    std::string out(text.substr(0, std::min(text.find('\0'), size_t(DEBUGGER_MAX_DROP_TEXT))));
    for (char& c : out)
        if (c > 0 && c < 32)
            c = ' ';
    return out;
}

} // namespace zel
