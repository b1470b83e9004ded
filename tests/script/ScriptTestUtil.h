// Helpers of the script binding tests. A global test environment (ScriptTestEnv.cpp)
// gives every test a started script server with the general natives and the script
// commands, a file server over a temporary data folder (the working directory), and a
// user folder inside the same temporary folder.
#pragma once

#include <string>

#include <lua.hpp>

#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel::test {

// The temporary folder every script test works in (the working directory).
const std::string& ScriptTestRoot();
// Writes a file below the data folder and adds it to the file server; returns the
// relative name scripts use ("scripts/a.lua").
std::string WriteDataFile(const std::string& name, const std::string& text);
// The folder of the test fixtures and golden files (tests/data/script).
std::string ScriptFixtureDir();

// Shuts the server down and starts it again, with the general natives.
void RestartScriptServer();

inline ScriptServer* Scripts()
{
    return ScriptServer::Get();
}

inline lua_State* State()
{
    return ScriptServer::Get()->GetState();
}

inline int StackTop()
{
    return lua_gettop(State());
}

// Runs a chunk; on failure returns false and the error's first line (its message
// without the stack trace) in *message when given.
bool RunLua(const std::string& code, std::string* message = nullptr);
// The message of a failing chunk (without its trace), or "<no error>".
std::string ErrorOf(const std::string& code);
// Evaluates an expression and returns the global it was stored in as a number; NaN
// when the chunk failed or the value is no number.
double EvalNumber(const std::string& expression);
// tostring() of an expression's value, or "<error: message>".
std::string EvalText(const std::string& expression);

} // namespace zel::test
