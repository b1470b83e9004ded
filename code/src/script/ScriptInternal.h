// Pieces shared by the sources of the script binding; not for other modules.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <lua.hpp>

#include "kernel/Types.h"

namespace zel {

class ScriptServer;
class UnlockedMemoryManager;
class zelUnk;
struct ClassDesc;

namespace script {

// The main state of the live server, or null. Handles check against it before they touch
// a state, so a handle released after Shutdown only forgets its reference.
extern lua_State* g_liveState;
// Identities of the live state's Vec3 and Quaternion metatables. Scripts can neither
// reach them (they are locked by __metatable) nor give a userdata another metatable, so a
// value matched against these is genuine.
extern const void* g_vectorMetatable;
extern const void* g_quatMetatable;

// The block of an engine object value: the object (null once the engine destroyed it),
// the class it was pushed as (which spares the common class check a visit to the object
// itself), and a seal: a secret of the process mixed with the block's address. Scripts
// cannot write the bytes of any userdata of this size (Vec3 and Quaternion values are
// smaller, newproxy's are empty) and do not know the secret, so a block whose seal
// matches was made by the binding; the test needs no stack slot.
struct ObjectBlock {
    zelUnk* object;
    const ClassDesc* desc;
    uintptr_t seal;
};
// The seal a block at that address must carry.
uintptr_t ObjectSeal(const void* block);

// Userdata sizes of the value kinds.
constexpr size_t OBJECT_VALUE_SIZE = sizeof(ObjectBlock);
constexpr size_t VEC3_VALUE_SIZE = 3 * sizeof(float);
constexpr size_t QUAT_VALUE_SIZE = 4 * sizeof(float);

// Deepest recursion a string pattern may cause in the library's matcher; deeper patterns
// are refused with a script error before matching.
constexpr int PATTERN_MAX_DEPTH = 200;

// The first byte of a precompiled chunk; the library decides on this byte alone.
constexpr char BINARY_CHUNK_MARK = '\x1b';

// The floats of a Vec3 or Quaternion value, or null. [-0, +0]; needs one free slot.
float* ToVec3(lua_State* L, int index);
float* ToQuat(lua_State* L, int index);
// The block of an engine object value, or null when the value is none. [-0, +0]
ObjectBlock* ToObjectBlock(lua_State* L, int index);

// Number conversions, defined for every double. Rounding is to nearest, halves to even;
// both keep the low 32 bits of the 64-bit integer; NaN, infinities and magnitudes of
// 2^63 or more give 0.
int RoundNumberToInt(double value);
int TruncNumberToInt(double value);
u32 TruncNumberToUInt(double value);

// The allocator of the script library over a heap. Always moves a block; a failed shrink
// keeps the old block, because the library assumes that shrinking never fails.
void* ScriptAlloc(UnlockedMemoryManager& heap, void* block, size_t oldSize, size_t newSize);

// Installation steps of ScriptServer::Initialize.
int OpenBitLibrary(lua_State* L);             // [-0, +1] the "bit" table
void InstallSafeLoaders(lua_State* L);        // [-0, +0] load, loadstring, loadfile, dofile
// The debug table scripts get: traceback only. [-0, +1]
int OpenRestrictedDebug(lua_State* L);
// unpack with its count checked against the stack, the pattern functions with their
// recursion bounded, and print bounded as a place of the log. [-0, +0]
void InstallCheckedLibraryFunctions(lua_State* L);
// string.find, match, gmatch and gsub: the pattern functions with their recursion
// bounded and every step charged to the open budget scope. [-0, +0]
void InstallPatternFunctions(lua_State* L);
// Draws the secret of the object seals (once per process).
void InitObjectSeal();
// Sets a value's "__metatable" field so that scripts can neither read nor change the
// metatable on top. [-0, +0]
void LockMetatable(lua_State* L);
void InstallVectorTypes(ScriptServer& server, lua_State* L, int& vectorRef, int& quatRef); // [-0, +0]
void RegisterSystemFunctions(ScriptServer& server); // [-0, +0]
int CreateGuardFunction(lua_State* L);        // [-0, +0] returns its registry reference
// Before the state closes: the handles' cache of field names forgets its strings, and
// the handles' references their marks.
void ForgetNameCache();
// Whether a handle's reference is marked as holding a table: its field reads then need
// not ask for the value's type.
bool IsTableReference(int ref);
// Before the state closes: every live object forgets its reference into it. [-0, +0]
void ForgetObjectReferences(lua_State* L);
// The zelUnk destruction hook: clears the object's script value and gives its reference back.
void ReleaseObjectReference(class zelUnk* object);

// The traceback message handler. [-1, +1]: the error value in, the traced text out.
int Traceback(lua_State* L);

// The guard function's operations, passed as its first argument.
enum GuardOp { GUARD_GET = 0, GUARD_SET = 1, GUARD_EQUAL = 2, GUARD_RUN = 3 };
// Pushes the guard function and its operation code. [-0, +2]
void PushGuard(lua_State* L, GuardOp op);

// The engine's own calls into the state that can raise run through these (see
// ScriptProtected.cpp). A body runs like a lua_CFunction: its arguments at positions 1 ...
// and its result count returned.
using ProtectedBody = int (*)(lua_State* L, void* data);
// Runs body inside a protected call: the top nargs values become its arguments, and its
// first nresults results replace them. A raised error is logged at ERROR as
// "<where>: <message>" and gives false. [-nargs, +nresults] or [-nargs, +0] on failure.
bool RunProtected(lua_State* L, const char* where, ProtectedBody body, void* data, int nargs, int nresults);
// Makes room for n more values, growing the stack under protection when needed; false
// (logged) when it cannot. [-0, +0]
bool GrowStackProtected(lua_State* L, int n);
inline bool EnsureStack(lua_State* L, int n)
{
    // Every frame the engine runs in (the state's base, a C function, a hook) was given
    // LUA_MINSTACK slots above its base: that much never needs the stack to grow.
    return lua_gettop(L) + n <= LUA_MINSTACK || GrowStackProtected(L, n);
}
// A registry reference to the value on top. [-1, +0] LUA_REFNIL for nil, LUA_NOREF
// (logged) on failure.
int TakeRef(lua_State* L, const char* where);
// The text of a string or number at index, converting a number in place under
// protection; null for other kinds or a failed conversion. [-0, +0]
const char* ToStringProtected(lua_State* L, int index, const char* where);
// Pushes a string. [-0, +1] on success, [-0, +0] (logged) on failure.
bool PushText(lua_State* L, const char* text, const char* where);
// The binding's own helper functions, which the debug hook keeps from the debugger.
bool IsInternalFunction(lua_CFunction function);
// A full garbage collection, as a protected body.
int CollectBody(lua_State* L, void* data);
// An error value's text without converting anything. [-0, +0]
const char* ErrorText(lua_State* L, int index);

// A chunk's source names a file the file server has (used by the traceback).
bool SourceIsFile(const char* source);

} // namespace script
} // namespace zel
