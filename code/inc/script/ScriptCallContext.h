// ScriptCallContext: what a global native (ScriptServer::RegisterFunction) receives: the
// state and the number of arguments on its stack. Argument index i (0-based) is stack
// position i + 1. The getters raise a script error for a missing argument ("invalid
// argument index '%d'") or a wrong kind (the script library's argument error): that is a
// long jump out of the native, so keep no object with a destructor alive across them.
#pragma once

#include "kernel/Types.h"
#include "script/ScriptObject.h"
#include "script/ScriptTable.h"

struct lua_State;

namespace zel {

struct Vec3;

struct ScriptCallContext {
    lua_State* state = nullptr;
    u32 argCount = 0;

    // Number or numeric string, rounded to the nearest integer.
    int GetIntArg(int index) const;
    float GetFloatArg(int index) const;
    // A string, or a number in its text form; valid while the native runs.
    const char* GetStringArg(int index) const;
    // False for nil and false, true otherwise; never an error.
    bool GetBoolArg(int index) const;
    // A new handle of the table.
    ScriptDict GetDictArg(int index) const;
    // A live engine object (no class check).
    zelUnk* GetObjectArg(int index) const;
    // Points into the script's value.
    Vec3* GetVec3Arg(int index) const;
    ScriptValueType GetArgType(int index) const;

    // Pushes the table as a result, nil for an empty handle. [-0, +1]
    void PushDict(const ScriptDict& dict) const;

    // The chunk name of the nearest script function on the call stack (the one that called
    // the native, directly or through pcall and the like); empty when none. [-0, +0]
    const char* GetCallerChunk() const;
    // Whether the player's own input made this call: the UI is answering a real key, mouse
    // or pad button (PlayerInputScope), the call runs on the main script thread (not in a
    // coroutine), and every script function on the call stack was loaded from a file in
    // the UI's scripts folder (SCRIPT_UI_FOLDER), the very file the file server serves
    // under that name. Text run from a level, a save, a cinematic, the console or a string,
    // and any function such text put into the UI's tables, is not. [-0, +0]
    bool IsFromPlayerInput() const;
};

// A script number as an integer, defined for every double (a plain cast of NaN or of a
// number past the integer's range is undefined): the integer part's low 32 bits, as a
// bit pattern or a count wants it; NaN, infinities and magnitudes of 2^63 or more give 0.
u32 ScriptNumberToU32(double value);
i32 ScriptNumberToI32(double value);

// The folder of the shipped user interface's scripts, below a data source.
constexpr const char* SCRIPT_UI_FOLDER = "UI/Scripts/";

} // namespace zel
