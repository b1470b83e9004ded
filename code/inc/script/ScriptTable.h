// ScriptDict: a handle of a script table (sometimes a function) held by engine code.
// Engine code never touches the script stack: it reads and writes fields by name or by
// position, appends to arrays, walks the pairs with ScriptDictIter and calls script
// functions and methods with typed arguments and a typed result.
//
//     ScriptDict def;                              // e.g. from ScriptCallContext::GetDictArg
//     float speed = 0.0f;
//     if (def.GetFloat("maxSpeed", speed)) ...     // false: missing or not a number
//
//     if (mission.BeginMethodCall("OnInit")) {     // false: no such function
//         mission.PushBool(reload);
//         mission.CallVoid();                      // errors are logged with their trace
//     }
//
// Every valid handle owns one registry reference: copying takes a new one, destruction
// gives it back. Every operation leaves the stack as it found it, except Call, which
// leaves its result (or error) until a typed completion or the handle's release.
// Reads and writes go through the table's metamethods; a metamethod that raises an error
// makes the operation fail with a logged ERROR. An empty handle or one that refers to
// something other than a table fails with false and a logged ERROR. Handles must be
// released before the script server shuts down. Main thread only.
#pragma once

#include "kernel/FixedString.h"
#include "kernel/Types.h"
#include "script/ScriptObject.h"

struct lua_State;

namespace zel {

struct Vec3;
struct Quaternion;
class zelUnk;

// What GetFunctionInfo tells about a function.
struct ScriptFunctionInfo {
    FixedString<260> source; // chunk name of the function
    FixedString<3> kind;     // "Lua", "C", or "mai" for a main chunk
    int firstLine = 0;
    int lastLine = 0;
};

class ScriptDict {
public:
    ScriptDict() = default;
    ScriptDict(const ScriptDict& other);
    ScriptDict& operator=(const ScriptDict& other);
    ~ScriptDict() { Release(); }

    // Gives the reference back (restoring a pending call's stack first); the handle is empty after.
    void Release();
    bool IsValid() const { return m_state != nullptr && m_ref != -2; }
    explicit operator bool() const { return IsValid(); }
    // Both empty: true; one empty: false; else the script language's equality.
    bool IsSame(const ScriptDict& other) const;

    // Makes the handle refer to a new empty table (releasing what it held).
    bool NewTable(lua_State* L);
    // Takes a new reference to the value at a stack index of L. [-0, +0]
    bool SetFromStack(lua_State* L, int index);
    // Pushes the referenced value, nil for an empty handle. [-0, +1]
    void Push(lua_State* L) const;
    lua_State* GetState() const { return m_state; }
    int GetRef() const { return m_ref; }

    // Length of the array part (the length operator without metamethods); 0 on failure.
    int GetLength() const;
    // Number of pairs, by a full traversal; 0 on failure.
    int GetPairCount() const;

    // Field writes by name; false for an empty handle, a value that is not a table or an
    // erroring __newindex.
    bool SetInt(const char* name, int value);
    bool SetFloat(const char* name, float value);
    bool SetBool(const char* name, bool value);
    // A null text stores nil.
    bool SetString(const char* name, const char* text);
    // An empty handle stores nil.
    bool SetDict(const char* name, const ScriptDict& value);
    // A null object stores nil.
    bool SetObject(const char* name, zelUnk* object);
    bool SetNil(const char* name);

    // Field reads by name: true and out set when the field holds an accepted value; false
    // and out untouched otherwise (missing fields and wrong kinds are not logged).
    // Numbers: a number or numeric string; GetInt rounds to nearest, halves to even.
    bool GetInt(const char* name, int& out) const;
    bool GetFloat(const char* name, float& out) const;
    // A string (valid while the table keeps it) or a number (a text valid only until the
    // next script operation: copy it at once).
    bool GetString(const char* name, const char*& out) const;
    bool GetBool(const char* name, bool& out) const;
    // Functions and tables: out releases what it held and takes a new reference.
    bool GetFunction(const char* name, ScriptDict& out) const;
    bool GetDict(const char* name, ScriptDict& out) const;
    // As GetDict, without metamethods.
    bool GetDictRaw(const char* name, ScriptDict& out) const;
    // A live engine object (no class check).
    bool GetObject(const char* name, zelUnk*& out) const;
    bool GetVec3(const char* name, Vec3& out) const;
    bool GetQuat(const char* name, Quaternion& out) const;
    // Null for a missing field.
    ScriptValueType GetType(const char* name) const;

    // Reads by position: index i (0-based) reads key i + 1.
    bool GetIntByIndex(int index, int& out) const;
    bool GetFloatByIndex(int index, float& out) const;
    bool GetStringByIndex(int index, const char*& out) const;
    bool GetBoolByIndex(int index, bool& out) const;
    bool GetDictByIndex(int index, ScriptDict& out) const;
    bool GetObjectByIndex(int index, zelUnk*& out) const;
    bool GetVec3ByIndex(int index, Vec3& out) const;
    bool GetQuatByIndex(int index, Quaternion& out) const;
    ScriptValueType GetTypeByIndex(int index) const;

    // Stores at key GetLength() + 1 (an empty handle appends nil).
    bool AppendString(const char* text);
    bool AppendDict(const ScriptDict& value);

    // Reads with a default: the default also for an empty handle.
    static float GetFloatOr(const ScriptDict& dict, const char* name, float defaultValue);
    static bool GetBoolOr(const ScriptDict& dict, const char* name, bool defaultValue);
    static const char* GetStringOr(const ScriptDict& dict, const char* name, const char* defaultValue);

    // Calls. Begin* prepares a call (false, with nothing pushed, when the handle is empty,
    // does not refer to the expected kind, or the field is not a function); the pushes
    // add arguments; Call or a typed completion runs it. Pushes without a pending call
    // do nothing.
    bool BeginCall();
    // The table's field as a method: the table is the first argument.
    bool BeginMethodCall(const char* name);
    // The table's field as a plain function.
    bool BeginFieldCall(const char* name);
    void PushInt(int value);
    void PushFloat(float value);
    void PushBool(bool value);
    // Null pushes an empty text.
    void PushString(const char* text);
    void PushDict(const ScriptDict& value);
    void PushObject(zelUnk* object);
    void PushVec3(const Vec3& value);
    void PushQuat(const Quaternion& value);
    // Runs the prepared call. The result (or the error text) stays on the stack until a
    // typed completion or Release restores it. Errors are recorded as the server's last
    // error and logged at ERROR with their stack trace (a passed budget's message once).
    bool Call(bool wantResult);
    // Call, read the result as the read of the same type does, restore the stack. True
    // only when the call succeeded and the result was of the accepted kind.
    bool CallVoid();
    bool CallInt(int& out);
    // Truncated toward zero through a 64-bit integer, low 32 bits kept (-1 gives 4294967295).
    bool CallUInt(u32& out);
    bool CallFloat(float& out);
    // Valid only until the next script operation.
    bool CallString(const char*& out);
    bool CallBool(bool& out);
    bool CallDict(ScriptDict& out);
    bool CallObject(zelUnk*& out);
    bool CallVec3(Vec3& out);
    bool CallQuat(Quaternion& out);
    bool IsCallPending() const { return m_savedTop != 0; }

    bool GetFunctionInfo(ScriptFunctionInfo& out) const;

private:
    friend class ScriptDictIter;
    // Pushes the referenced table. [-0, +1] on success, [-0, +0] with an ERROR on failure.
    bool PushTable(const char* operation) const;
    // Pushes the table and its field (by name, or key index + 1 when name is null) and
    // returns the field's script type (nil included). [-0, +2] on success; on failure
    // [-0, +0] and -1 (no value). With number given, the field's numeric value is stored
    // there (0 for a value that is not a number), and a field that is a number or a
    // numeric string other than 0 is reported as a number.
    int PushField(const char* operation, const char* name, int index, bool raw = false,
                  double* number = nullptr) const;
    // Reads a number or numeric string field (see PushField). [-0, +0]
    bool ReadNumberField(const char* operation, const char* name, int index, double& out) const;
    // Stores the value on top into the field of the table below it. [-2, +0] in every case.
    bool StoreTop(const char* operation, const char* name);
    // Appends the value on top to the table below it. [-2, +0] in every case.
    bool AppendTop(const char* operation);
    // BeginMethodCall (the table passed as the first argument) and BeginFieldCall.
    // [-0, +3 or +2] on success, [-0, +0] on failure.
    bool BeginNamedCall(const char* operation, const char* name, bool passTable);
    // Restores a pending call's stack and clears it.
    void EndCall();
    template <typename T, typename Read>
    bool CallTyped(T& out, Read read);

    lua_State* m_state = nullptr;
    int m_ref = -2;      // registry reference; -2 when none is held
    int m_savedTop = 0;  // stack height saved by a pending call; 0 when none
};

// Walks every pair of a table:
//
//     ScriptDictIter it(dict);
//     if (it.First()) {
//         do { const char* key; if (it.GetKeyString(key)) ... } while (it.Next());
//         it.Finish();
//     }
//
// While on a pair the top of the stack holds the table, the key, the value and a copy of
// the key. The table must not get new fields during the walk (assigning existing ones is
// allowed). Finish, or the iterator's destruction, restores the stack, also after an
// early stop.
class ScriptDictIter {
public:
    explicit ScriptDictIter(const ScriptDict& dict) : m_dict(dict) {}
    ~ScriptDictIter() { Finish(); }
    ScriptDictIter(const ScriptDictIter&) = delete;
    ScriptDictIter& operator=(const ScriptDictIter&) = delete;

    // False for an empty table (nothing to finish) or a handle that is not a table.
    bool First();
    bool Next();
    void Finish();
    int GetPosition() const { return m_position; }

    // The current key's type (Invalid when not on a pair). Read a number key with
    // GetKeyFloat: GetKeyString turns a number key into text in place, after which the
    // walk cannot go on.
    ScriptValueType GetKeyType() const;
    bool GetKeyInt(int& out) const;
    bool GetKeyFloat(float& out) const;
    bool GetKeyString(const char*& out) const;
    bool GetValueInt(int& out) const;
    bool GetValueFloat(float& out) const;
    bool GetValueString(const char*& out) const;
    bool GetValueBool(bool& out) const;
    bool GetValueFunction(ScriptDict& out) const;
    bool GetValueDict(ScriptDict& out) const;
    bool GetValueObject(zelUnk*& out) const;
    bool GetValueVec3(Vec3& out) const;
    bool GetValueQuat(Quaternion& out) const;

private:
    ScriptDict m_dict;
    int m_position = 0; // 0 not started, 1 on a pair, 2 finished
};

} // namespace zel
