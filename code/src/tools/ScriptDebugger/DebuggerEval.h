// The script debugger's evaluations at a stop: watches, conditions, changes, locals and
// members. Main thread only, while the game is stopped: L is the stopped script thread
// and ar the activation record of the level looked at (from lua_getstack, so it stays
// valid while the level is active). Each runs inside a protected call; the expression
// itself runs on a fresh script thread bounded by DEBUGGER_EVAL_INSTRUCTIONS.
#pragma once

#include <string>
#include <vector>

#include "tools/ScriptDebugger.h"

struct lua_State;
struct lua_Debug;

namespace zel::dbgeval {

// Formats the value at index as the panes show it. Runs metamethods of vectors only. [-0, +0]
void FormatValue(lua_State* L, int index, DebuggerValue& out);
// The value of an expression, formatted; false with out.error when it failed.
bool EvaluateValue(lua_State* L, const lua_Debug& ar, const char* expression, DebuggerValue& out);
// "1" when the condition holds, "0" when not, else the error text.
std::string EvaluateCondition(lua_State* L, const lua_Debug& ar, const char* condition);
// Assigns the value of rhs to lhs: "1" on success, else the error text.
std::string Modify(lua_State* L, const lua_Debug& ar, const char* lhs, const char* rhs);
void GetLocals(lua_State* L, const lua_Debug& ar, std::vector<DebuggerValue>& out);
// The members of the value of an expression. For an engine object: its own rows with an
// empty special, else the rows below those names; "Exports" are its class's methods,
// everything else is asked of objectMembers (which may be empty).
bool GetMembers(lua_State* L, const lua_Debug& ar, const char* expression, const std::vector<std::string>& special,
                const DebuggerObjectMembers& objectMembers, std::vector<DebuggerValue>& out);
// The text after the first ":1: " of an error, or the whole text.
std::string ErrorOutput(const std::string& text);

} // namespace zel::dbgeval
