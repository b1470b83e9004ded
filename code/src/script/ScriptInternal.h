// Pieces shared by the sources of the script binding; not for other modules.
#pragma once

#include <cmath>
#include <cstddef>

#include <lua.hpp>

#include "kernel/Types.h"

namespace zel {

class ScriptServer;
class UnlockedMemoryManager;

namespace script {

// The main state of the live server, or null. Handles check against it before they touch
// a state, so a handle released after Shutdown only forgets its reference.
extern lua_State* g_liveState;
// Identities of the live state's method, Vec3 and Quaternion metatables: a value whose
// metatable is one of these is of that kind without looking up its tag.
extern const void* g_methodMetatable;
extern const void* g_vectorMetatable;
extern const void* g_quatMetatable;

// Userdata sizes of the kinds. A value whose block is not of its kind's size is not of
// that kind, whatever its metatable says (the debug library can swap metatables).
constexpr size_t OBJECT_VALUE_SIZE = sizeof(void*);
constexpr size_t METHOD_VALUE_SIZE = sizeof(void (*)());
constexpr size_t VEC3_VALUE_SIZE = 3 * sizeof(float);
constexpr size_t QUAT_VALUE_SIZE = 4 * sizeof(float);

// The first byte of a precompiled chunk; the library decides on this byte alone.
constexpr char BINARY_CHUNK_MARK = '\x1b';

// True when the value at index is a full userdata of the given size whose metatable holds
// tag under the ZEL_SCRIPT_TYPE_TAG key. [-0, +0]
bool IsKind(lua_State* L, int index, const char* tag, size_t size);
// The same test, giving the value's block when it passes and null otherwise. [-0, +0]
void* KindBlock(lua_State* L, int index, const char* tag, size_t size);
// The floats of a Vec3 or Quaternion value, or null. [-0, +0]
float* ToVec3(lua_State* L, int index);
float* ToQuat(lua_State* L, int index);
// The object pointer cell of an object value (null when the value is not an object; the
// cell itself holds null once the engine destroyed the object). [-0, +0]
void** ToObjectCell(lua_State* L, int index);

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
int CreateMethodMetatable(lua_State* L);      // [-0, +0] returns its registry reference
// Replaces debug.setmetatable by a version that neither gives a value the method
// metatable nor takes it from a method value. [-0, +0]
void GuardMetatableSwaps(lua_State* L);
void InstallVectorTypes(ScriptServer& server, lua_State* L, int& vectorRef, int& quatRef); // [-0, +0]
void RegisterSystemFunctions(ScriptServer& server); // [-0, +0]
int CreateGuardFunction(lua_State* L);        // [-0, +0] returns its registry reference
// Before the state closes: the handles' cache of field names forgets its strings.
void ForgetNameCache();
// Before the state closes: every live object forgets its reference into it. [-0, +0]
void ForgetObjectReferences(lua_State* L);
// The zelUnk destruction hook: clears the object's script value and gives its reference back.
void ReleaseObjectReference(class zelUnk* object);

// The traceback message handler. [-1, +1]: the error value in, the traced text out.
int Traceback(lua_State* L);

// The guard function's operations, passed as its first argument.
enum GuardOp { GUARD_GET = 0, GUARD_SET = 1, GUARD_EQUAL = 2 };

// A chunk's source names a file the file server has (used by the traceback).
bool SourceIsFile(const char* source);

} // namespace script
} // namespace zel
