/*
 * Turns the debugger's settings into a small Lua script and back. Saving builds the whole text
 * before it is handed to the writer. Loading checks the file's kind and size, runs the text as Lua
 * under an instruction and memory budget, and walks the resulting table with a SettingsReader. A
 * file that fails as a whole leaves the caller with defaults and a false result; a single unknown
 * or unfit entry is skipped and noted in the reader's odd flag, which leads to one warning. A new
 * setting has to be added on both the writing and the reading side.
 */
#include "tools/DebuggerSettings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <lua.hpp>

#include "kernel/FileServer.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/ReadBuffers.h"
#include "kernel/SystemPaths.h"
#include "kernel/UserFile.h"
#include "script/ScriptServer.h"

namespace zel {

namespace {

// ---- writing ----

// A Lua string literal that reads back as the same bytes (as string.format's %q, with
// every other control character as a decimal escape, so the file stays one text).
void AppendQuoted(std::string& out, const std::string& text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c == 127) {
            char escape[8];
            // Three digits always, because Lua reads up to three after the backslash. Byte 1
            // followed by the text "2" becomes \0012 and reads back as two characters; a short \12
            // would read back as a single byte 10.
            std::snprintf(escape, sizeof escape, "\\%03u", unsigned(c));
            out += escape;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

void AppendNumber(std::string& out, double value)
{
    // "inf" or "nan" in the file would be read as the name of an unset global, that is nil, and
    // the field would vanish.
    if (!std::isfinite(value))
        value = 0;
    char text[40];
    // Seventeen significant digits bring back the same double: 0.7 is written as
    // 0.69999999999999996 and reads as 0.7 again.
    std::snprintf(text, sizeof text, "%.17g", value);
    out += text;
}

void AppendField(std::string& out, const char* key, const std::string& value)
{
    out += key;
    out += " = ";
    AppendQuoted(out, value);
    // The comma after the last field is fine, since a Lua table constructor allows a trailing
    // separator.
    out += ", ";
}

void AppendField(std::string& out, const char* key, double value)
{
    out += key;
    out += " = ";
    AppendNumber(out, value);
    out += ", ";
}

// ---- reading ----

// A file name from the file: a full disk path or a data name (as the script server names
// a chunk of a pak archive), no ".." component, no control character.
bool SettingsPathOk(const std::string& path)
{
    if (path.empty() || path.size() >= FixedPath::Capacity)
        return false;
    size_t start = 0;
    // Runs one step past the end so that the last component is tested too. In "a/../b" the slash
    // at 4 closes a component that starts at 2 and is two dots long, so the path is refused;
    // "a..b" and "..." pass.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && static_cast<unsigned char>(path[i]) < 32)
            return false;
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (i - start == 2 && path[start] == '.' && path[start + 1] == '.')
                return false;
            start = i + 1;
        }
    }
    return true;
}

// Walks the settings table and collects what it accepts in result. The typed getters write their
// output only on success, so a refused value leaves the default in place and sets odd. It lives
// outside the protected call, so error and result can still be read after a Lua error.
struct SettingsReader {
    lua_State* L;
    const char* text;
    size_t size;
    const char* name;
    DebuggerSettings result;
    std::string error;  // the run failed or the file was refused
    bool odd = false;   // something was left out

    // The string at index when it is a string of at most limit bytes.
    bool String(int index, size_t limit, std::string& out)
    {
        // Tests the exact type, since lua_tolstring would also accept a number and convert it in
        // place on the stack.
        if (lua_type(L, index) != LUA_TSTRING) {
            odd = true;
            return false;
        }
        size_t length = 0;
        const char* s = lua_tolstring(L, index, &length);
        if (length > limit) {
            odd = true;
            return false;
        }
        // Copies by length, so the text outlives the Lua value and embedded zero bytes are kept.
        out.assign(s, length);
        return true;
    }

    bool Path(int index, std::string& out)
    {
        std::string path;
        if (!String(index, FixedPath::Capacity - 1, path))
            return false;
        if (!SettingsPathOk(path)) {
            odd = true;
            return false;
        }
        out = path;
        return true;
    }

    bool Number(int index, double low, double high, double& out)
    {
        if (lua_type(L, index) != LUA_TNUMBER) {
            odd = true;
            return false;
        }
        const double value = lua_tonumber(L, index);
        // Written as a negated range test so that NaN, which fails every comparison, is refused as
        // well. Values out of range are refused, not clamped.
        if (!(value >= low && value <= high)) {
            odd = true;
            return false;
        }
        out = value;
        return true;
    }

    bool Line(int index, int& out)
    {
        double value = 0;
        if (!Number(index, 0, 10000000, value))
            return false;
        // 12.5 is refused here. The upper limit in the call above keeps the conversion to int in
        // range.
        if (value != std::floor(value)) {
            odd = true;
            return false;
        }
        out = int(value);
        return true;
    }

    bool Bool(int index, bool& out)
    {
        if (lua_type(L, index) != LUA_TBOOLEAN) {
            odd = true;
            return false;
        }
        out = lua_toboolean(L, index) != 0;
        return true;
    }

    // Calls visit(key, valueIndex) for every string key of the table at index; other
    // keys are odd. [-0, +0]
    template <typename Visit>
    void Fields(int table, Visit visit)
    {
        lua_checkstack(L, 4);
        lua_pushnil(L);
        while (lua_next(L, table)) {
            // The type is tested before lua_tostring, which would turn a number key into a string
            // in place and confuse the next lua_next.
            if (lua_type(L, -2) == LUA_TSTRING) {
                if (!visit(lua_tostring(L, -2), lua_gettop(L)))
                    odd = true;
            } else {
                odd = true;
            }
            // Drops the value and keeps the key, from which lua_next goes on.
            lua_pop(L, 1);
        }
    }

    // Calls visit(valueIndex) for the elements 1 .. of an array, at most limit of them;
    // more elements, or keys that are no element, are odd. [-0, +0]
    template <typename Visit>
    void Elements(int table, u32 limit, bool dropSilently, Visit visit)
    {
        lua_checkstack(L, 4);
        // Counts every key first, whatever its type. In a clean array the elements 1 to count are
        // then all present; for {"a", x = 1} the count is 2, element 2 is nil, and the loop ends
        // after "a" with odd set.
        u32 count = 0;
        lua_pushnil(L);
        while (lua_next(L, table)) {
            ++count;
            lua_pop(L, 1);
        }
        u32 taken = 0;
        for (u32 i = 1; i <= count; ++i) {
            lua_rawgeti(L, table, int(i));
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                odd = true; // a hole, or keys that are no elements
                break;
            }
            if (taken < limit) {
                visit(lua_gettop(L));
                // Counts visited elements, not accepted ones, so a refused element still uses up
                // one place of the limit.
                ++taken;
            } else if (!dropSilently) {
                odd = true;
            }
            lua_pop(L, 1);
        }
    }

    // Expects a table; ReadSettings has checked that. A splitter of 0.99 is refused and leaves the
    // default position.
    void ReadWindow(int table)
    {
        DebuggerWindowPlacement& w = result.window;
        Fields(table, [&](const char* key, int value) {
            if (std::strcmp(key, "splitter") == 0)
                return Number(value, 0.05, 0.95, w.splitter);
            if (std::strcmp(key, "left") == 0)
                return Number(value, -65536, 65536, w.left);
            if (std::strcmp(key, "top") == 0)
                return Number(value, -65536, 65536, w.top);
            if (std::strcmp(key, "right") == 0)
                return Number(value, -65536, 65536, w.right);
            if (std::strcmp(key, "bottom") == 0)
                return Number(value, -65536, 65536, w.bottom);
            return false;
        });
    }

    void ReadBreakpoint(int table)
    {
        if (!lua_istable(L, table)) {
            odd = true;
            return;
        }
        DebuggerBreakpointRow row;
        bool hasFile = false;
        bool hasLine = false;
        Fields(table, [&](const char* key, int value) {
            // Assigns and returns at once: hasFile records that a usable file was read, and the
            // same result tells Fields whether to set odd.
            if (std::strcmp(key, "file") == 0)
                return hasFile = Path(value, row.file);
            if (std::strcmp(key, "line") == 0)
                return hasLine = Line(value, row.line);
            if (std::strcmp(key, "active") == 0)
                return Bool(value, row.active);
            if (std::strcmp(key, "condition") == 0)
                return String(value, DEBUGGER_MAX_EXPRESSION, row.condition);
            return false;
        });
        // Only file and line are required. A missing or refused active or condition leaves that
        // field at its default and the row is still taken.
        if (hasFile && hasLine)
            result.breakpoints.push_back(row);
        else
            odd = true;
    }

    void ReadDoc(int table)
    {
        if (!lua_istable(L, table)) {
            odd = true;
            return;
        }
        DebuggerDoc doc;
        bool hasFile = false;
        Fields(table, [&](const char* key, int value) {
            if (std::strcmp(key, "file") == 0)
                return hasFile = Path(value, doc.file);
            if (std::strcmp(key, "active") == 0)
                return Bool(value, doc.active);
            if (std::strcmp(key, "line") == 0)
                return Line(value, doc.line);
            if (std::strcmp(key, "fold") == 0)
                return String(value, DEBUGGER_MAX_FOLD, doc.fold);
            if (std::strcmp(key, "timeHigh") == 0)
                return Number(value, 0, 4294967295.0, doc.timeHigh);
            // 4294967295 is the largest unsigned 32-bit value, which a double holds exactly.
            if (std::strcmp(key, "timeLow") == 0)
                return Number(value, 0, 4294967295.0, doc.timeLow);
            return false;
        });
        // A document needs only its file; the other fields fall back to their defaults.
        if (hasFile)
            result.docs.push_back(doc);
        else
            odd = true;
    }

    void ReadSettings(int table)
    {
        Fields(table, [&](const char* key, int value) {
            if (std::strcmp(key, "currentDir") == 0)
                return Path(value, result.currentDir);
            // A known name whose value is no table matches none of the tests below and reaches the
            // final return false, so it is reported like an unknown key.
            const bool array = lua_istable(L, value);
            if (std::strcmp(key, "Window") == 0 && array) {
                ReadWindow(value);
                return true;
            }
            if (std::strcmp(key, "RecentFiles") == 0 && array) {
                // Surplus recent files and documents are dropped without a warning, while surplus
                // breakpoints and watches set odd.
                Elements(value, DEBUGGER_MAX_RECENT_FILES, true, [&](int element) {
                    std::string path;
                    if (Path(element, path))
                        result.recentFiles.push_back(path);
                });
                return true;
            }
            if (std::strcmp(key, "Breakpoints") == 0 && array) {
                Elements(value, DEBUGGER_MAX_BREAKPOINT_ROWS, false, [&](int element) { ReadBreakpoint(element); });
                return true;
            }
            if (std::strcmp(key, "Watches") == 0 && array) {
                Elements(value, DEBUGGER_MAX_WATCHES, false, [&](int element) {
                    std::string watch;
                    // An empty watch is left out without setting odd, since reading the string
                    // itself succeeded.
                    if (String(element, DEBUGGER_MAX_EXPRESSION, watch) && !watch.empty())
                        result.watches.push_back(watch);
                });
                return true;
            }
            if (std::strcmp(key, "Docs") == 0 && array) {
                Elements(value, DEBUGGER_MAX_DOCS, true, [&](int element) { ReadDoc(element); });
                return true;
            }
            return false;
        });
    }
};

// (reader) -> nothing: runs the text in an empty environment and reads the result.
int SettingsReadBody(lua_State* L)
{
    // lua_cpcall passes the reader as a light userdata, the only argument. The stack is then
    // cleared so that the chunk sits at 1 and the environment at 2, positions the rest of the
    // function relies on.
    SettingsReader& r = *static_cast<SettingsReader*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    if (luaL_loadbuffer(L, r.text, r.size, "=DebuggerSettings") != 0) {
        r.error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "it does not compile";
        // The early returns need no cleaning up: returning 0 makes Lua discard whatever this
        // function has pushed.
        return 0;
    }
    lua_newtable(L); // [chunk, env]
    // Assigning any other global, nil included, is an error.
    lua_newtable(L);
    // Called as (environment, key, value) when a key not yet present is assigned. The raw set
    // stores DebuggerSettings without calling this handler again; once the key exists, later
    // assignments to it go straight into the table.
    lua_pushcfunction(L, [](lua_State* S) -> int {
        if (lua_type(S, 2) != LUA_TSTRING || std::strcmp(lua_tostring(S, 2), "DebuggerSettings") != 0)
            return luaL_error(S, "it sets the global '%s'", lua_type(S, 2) == LUA_TSTRING ? lua_tostring(S, 2) : "?");
        lua_rawset(S, 1);
        return 0;
    });
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, 2);
    lua_pushvalue(L, 2);
    // Global names in the chunk now resolve only in the new table, so a call such as print() fails
    // on a nil value instead of reaching the game's functions.
    lua_setfenv(L, 1);
    // lua_pcall consumes the function it calls, so a copy is pushed and the environment stays at
    // index 2.
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 0, 0, 0) != 0) { // [chunk, env, message]
        r.error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "it raised an error";
        return 0;
    }
    // The file may set DebuggerSettings and nothing else.
    lua_pushnil(L);
    // Looks at the table itself after the run, independently of the handler above.
    while (lua_next(L, 2)) {
        const bool ours = lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "DebuggerSettings") == 0;
        if (!ours) {
            r.error = lua_type(L, -2) == LUA_TSTRING ? std::string("it sets the global '") + lua_tostring(L, -2) + "'"
                                                      : std::string("it sets a global");
            return 0;
        }
        lua_pop(L, 1);
    }
    lua_getfield(L, 2, "DebuggerSettings"); // the environment has no metatable
    if (lua_isnil(L, -1))
        return 0; // an empty file: the defaults
    if (!lua_istable(L, -1)) {
        r.error = "DebuggerSettings is no table";
        return 0;
    }
    // The absolute index is passed on because Fields pushes keys and values on top of the table.
    r.ReadSettings(lua_gettop(L));
    return 0;
}

} // namespace

// Gives one Lua assignment to DebuggerSettings. Empty lists are left out whole, and the order of
// fields does not matter because the reader goes by name. Strings pass through AppendQuoted, so
// quotes or line breaks in a condition cannot end the literal early.
std::string FormatDebuggerSettings(const DebuggerSettings& s)
{
    std::string out = "DebuggerSettings = {\n  ";
    AppendField(out, "currentDir", s.currentDir);
    out += "\n";
    if (!s.recentFiles.empty()) {
        out += "  RecentFiles = { ";
        for (const std::string& f : s.recentFiles) {
            AppendQuoted(out, f);
            out += ", ";
        }
        out += "},\n";
    }
    out += "  Window = { ";
    AppendField(out, "splitter", s.window.splitter);
    AppendField(out, "left", s.window.left);
    AppendField(out, "top", s.window.top);
    AppendField(out, "bottom", s.window.bottom);
    AppendField(out, "right", s.window.right);
    out += "},\n";
    if (!s.breakpoints.empty()) {
        out += "  Breakpoints = {\n";
        for (const DebuggerBreakpointRow& b : s.breakpoints) {
            out += "    { ";
            AppendField(out, "file", b.file);
            AppendField(out, "line", double(b.line));
            // Written by hand because AppendField has no bool overload: a bool would convert to
            // double and be written as 1, which the reader's Bool refuses.
            out += b.active ? "active = true, " : "active = false, ";
            if (!b.condition.empty())
                AppendField(out, "condition", b.condition);
            out += "},\n";
        }
        out += "  },\n";
    }
    if (!s.watches.empty()) {
        out += "  Watches = { ";
        for (const std::string& w : s.watches) {
            AppendQuoted(out, w);
            out += ", ";
        }
        out += "},\n";
    }
    if (!s.docs.empty()) {
        out += "  Docs = {\n";
        for (const DebuggerDoc& d : s.docs) {
            out += "    { ";
            AppendField(out, "file", d.file);
            // Only the active document carries the field; for the others the reader keeps the
            // default.
            if (d.active)
                out += "active = true, ";
            AppendField(out, "line", double(d.line));
            AppendField(out, "fold", d.fold);
            AppendField(out, "timeHigh", d.timeHigh);
            AppendField(out, "timeLow", d.timeLow);
            out += "},\n";
        }
        out += "  },\n";
    }
    out += "}\n";
    return out;
}

bool SaveDebuggerSettings(const char* path, const DebuggerSettings& settings)
{
    if (!path || !*path) {
        ZEL_LOG_ERROR("SaveDebuggerSettings: no settings file");
        return false;
    }
    const std::string text = FormatDebuggerSettings(settings);
    return userfile::WriteReplacing("SaveDebuggerSettings", path, text.data(), text.size());
}

// Tries the text in stages: size, kind, run under budget, then the table. out is reset first and
// receives the reader's result only at the end, so no failure leaves it half filled. Entries that
// were merely odd do not make it fail.
bool ParseDebuggerSettings(ScriptServer& scripts, const char* text, size_t size, const char* name,
                           DebuggerSettings& out)
{
    out = DebuggerSettings();
    lua_State* L = scripts.GetState();
    if (!L || !text)
        return false;
    if (size > DEBUGGER_SETTINGS_MAX_BYTES) {
        ZEL_LOG_WARNING("LoadDebuggerSettings: '%s' is larger than %u bytes; the defaults are used", name,
                        DEBUGGER_SETTINGS_MAX_BYTES);
        return false;
    }
    // Escape is the first byte of a precompiled Lua chunk, and luaL_loadbuffer would load such a
    // chunk just as readily as source text.
    if (size > 0 && text[0] == '\x1b') {
        ZEL_LOG_WARNING("LoadDebuggerSettings: '%s' is a precompiled chunk; the defaults are used", name);
        return false;
    }
    SettingsReader reader{L, text, size, name};
    int status = 0;
    bool budgetFailed = false;
    {
        ScriptBudget budget = ScriptBudget::FromSettings();
        // The caps only lower the configured budget; a smaller configured value stays in force.
        if (budget.instructions > DEBUGGER_SETTINGS_INSTRUCTIONS)
            budget.instructions = DEBUGGER_SETTINGS_INSTRUCTIONS;
        if (budget.memoryBytes > DEBUGGER_SETTINGS_MEMORY)
            budget.memoryBytes = DEBUGGER_SETTINGS_MEMORY;
        ScriptBudgetScope scope(scripts, name, budget);
        const int top = lua_gettop(L);
        status = lua_cpcall(L, &SettingsReadBody, &reader);
        // An error caught inside SettingsReadBody has already set its own text, which is kept.
        // This covers errors raised outside the inner lua_pcall, for example while the table is
        // being read.
        if (status != 0 && reader.error.empty())
            reader.error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "reading it failed";
        // Removes the message that lua_cpcall leaves on a failure, so the shared state's stack is
        // as it was on entry. The text has been copied by then.
        lua_settop(L, top);
        // Asked while the scope is still alive. Its message serves only when no other error text
        // was recorded.
        budgetFailed = scope.Failed();
        if (budgetFailed && reader.error.empty())
            reader.error = scope.GetMessage();
    }
    if (!reader.error.empty()) {
        ZEL_LOG_WARNING("LoadDebuggerSettings: '%s' was not used (%s); the defaults are used", name,
                        reader.error.c_str());
        return false;
    }
    if (reader.odd)
        ZEL_LOG_WARNING("LoadDebuggerSettings: '%s' holds keys, types or values the debugger does not know; they "
                        "were left out",
                        name);
    out = std::move(reader.result);
    return true;
}

// A missing file is no failure: it is created empty and the result is true with the defaults. An
// existing file that cannot be used gives false, also with the defaults.
bool LoadDebuggerSettings(ScriptServer& scripts, const char* path, DebuggerSettings& out)
{
    out = DebuggerSettings();
    if (!path || !*path)
        return false;
    std::error_code ec;
    const std::filesystem::path disk(path);
    if (!std::filesystem::exists(disk, ec)) {
        // The first start: an empty file, so that later saves find their folder.
        std::filesystem::create_directories(disk.parent_path(), ec);
        // A failed creation is only logged, as out already holds usable defaults.
        if (!userfile::WriteReplacing("LoadDebuggerSettings", path, "", 0))
            ZEL_LOG_ERROR("LoadDebuggerSettings: cannot create '%s'", path);
        return true;
    }
    if (!std::filesystem::is_regular_file(disk, ec)) {
        ZEL_LOG_WARNING("LoadDebuggerSettings: '%s' is no regular file; the defaults are used", path);
        return false;
    }
    // Checked on disk before reading, so an oversized file is not loaded into memory first.
    // ParseDebuggerSettings repeats the limit for text that comes to it directly.
    const auto size = std::filesystem::file_size(disk, ec);
    if (ec || size > DEBUGGER_SETTINGS_MAX_BYTES) {
        ZEL_LOG_WARNING("LoadDebuggerSettings: '%s' is larger than %u bytes; the defaults are used", path,
                        DEBUGGER_SETTINGS_MAX_BYTES);
        return false;
    }
    void* data = nullptr;
    u32 read = 0;
    if (!FileServer::Get()->ReadFile(path, &data, &read, nullptr, FILE_ACCESS_TRUSTED)) {
        ZEL_LOG_WARNING("LoadDebuggerSettings: cannot read '%s'; the defaults are used", path);
        return false;
    }
    const bool ok = ParseDebuggerSettings(scripts, static_cast<const char*>(data), read, path, out);
    // The reader has copied every string it kept, so the buffer can go now, whether parsing
    // succeeded or not.
    ReadBuffers::Release(data);
    return ok;
}

bool GetDebuggerSettingsPath(std::string& out)
{
    FixedPath path;
    // On failure out keeps its former value, so the result has to be checked before the path is
    // used.
    if (!GetUserFilePath("ScriptDebugger::Start", DEBUGGER_SETTINGS_NAME, path))
        return false;
    out = path.CStr();
    return true;
}

} // namespace zel
