// The engine's raising stack work on the script state, for code outside the script
// module that talks to the Lua stack itself (the UI's calls). Growing the stack, making
// a string, a closure or a registry reference allocate, and an allocation the full heap
// refuses raises an error: outside a protected call that error would end the process.
// These run it protected; a failure is logged and the stack keeps its shape.
#pragma once

struct lua_State;

namespace zel::script {

using GuardedFunction = int (*)(lua_State* L);

// Room for n more values. [-0, +0] False (logged) when there is none.
bool GuardedEnsureStack(lua_State* L, int n);
// Pushes the text (nil for null). [-0, +1] On failure nil is pushed and the result is false.
bool GuardedPushString(lua_State* L, const char* text);
// Pushes the C function. [-0, +1] On failure nil is pushed and the result is false.
bool GuardedPushFunction(lua_State* L, GuardedFunction function);
// A registry reference to the value on top, which is popped. [-1, +0] 0 or less on failure.
int GuardedRef(lua_State* L);

} // namespace zel::script
