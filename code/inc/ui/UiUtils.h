// Script-facing helpers of the user interface: calling a function of an object's script
// table with typed arguments, the Variant conversions to and from script values, dotted
// script paths, and the screen-shape helpers the window loaders share.
//
//     UiScriptCall call;
//     if (call.Begin(table, "F_OnMouseLButtonDown")) {   // false: no such function
//         call.PushFloat(x); call.PushFloat(y); call.PushInt(target);
//         if (call.Run(1)) handled = call.ResultBool();   // false: a script error, logged by the caller
//     }
//
// A call restores the script stack when it ends, so calls nest freely (a callback may
// call into the UI, which calls another callback).
#pragma once

#include "kernel/FixedString.h"
#include "kernel/Variant.h"
#include "script/ScriptTable.h"
#include "ui/UiDefs.h"

struct lua_State;

namespace zel {

class UiScriptCall {
public:
    UiScriptCall() = default;
    ~UiScriptCall() { End(); }
    UiScriptCall(const UiScriptCall&) = delete;
    UiScriptCall& operator=(const UiScriptCall&) = delete;

    // Prepares table:name(...) with the table as self. False, with nothing left behind,
    // when the table is empty, the field is not a function, or reading it raised an error.
    // nameRef, when above 0, is a registry reference of the name (InternName), which
    // spares hashing the name on a hot path.
    bool Begin(const ScriptDict& table, const char* name, int nameRef = 0);
    // Prepares fn(...) for a function held by handle (no self is pushed); false when the
    // handle holds no function.
    bool BeginFunction(const ScriptDict& fn);
    // A registry reference of the name as a script string (0 when it cannot be made);
    // valid for the current script state only.
    static int InternName(const char* name);
    static void ReleaseName(int ref);
    void PushInt(i32 value);
    void PushUInt(u32 value);
    void PushFloat(float value);
    void PushBool(bool value);
    void PushString(const char* text);
    void PushObject(zelUnk* object);
    void PushDict(const ScriptDict& table);
    void PushVec3(float x, float y, float z);
    void PushQuat(float x, float y, float z, float w);
    // Pushes a Variant by its type (see PushVariant). OBJ values are UI handles, pushed
    // as their object (nil when the handle does not resolve).
    bool PushVariant(const Variant& value);
    // Runs the call; false on a script error, whose first line GetError gives.
    bool Run(int results);
    const char* GetError() const { return m_error.CStr(); }
    // The result of a successful Run(1).
    bool ResultIsBool() const;
    bool ResultBool() const;
    // Stores the result in out, of out's preset type; false when the value has another kind.
    bool PopVariant(Variant& out) const;
    // Restores the stack (also done by the destructor).
    void End();

private:
    lua_State* m_state = nullptr;
    int m_base = 0;     // stack height before Begin
    int m_pushed = 0;   // arguments pushed since Begin
    int m_results = -1; // results of a finished Run
    FixedString<511> m_error;
};

// The value at the iterator's current pair as a Variant: int, float, string, bool,
// object (its UI handle for UI objects), Vec3 and quaternion; other kinds log
// "ScriptTableVal2Variant - conversion is not supported" and fail.
bool ScriptTableVal2Variant(const ScriptDictIter& it, Variant& out);

// The table at a dotted path from the globals ("UI.Menu.'a.b'"): dots separate, quotes
// group, at most 8 parts of at most 1023 characters in all. False when a part is missing.
bool ResolveScriptPath(const char* path, ScriptDict& out);
// Splits at the last dot: without one, the whole name is the leaf and path is untouched.
void SplitAtLastDot(const char* name, FixedString<1023>& path, FixedString<UI_NAME_LENGTH>& leaf);
// "3x4", "4x5", "9x16", "10x16" for the screen shapes the layouts know, else "".
const char* AspectName(float width, float height);
// The reference screen of a shape (height / width): 1280 x 1024, 720, 800, else 960.
void DesignSize(float aspect, float& width, float& height);
UiRect ScaleRectToUiSpace(const UiRect& rect, float designWidth, float designHeight);
bool RectsEqual(const UiRect& a, const UiRect& b);

} // namespace zel

namespace zel {

// A font choice read from a script table: a named font pattern, or a font description,
// with a height and whether it scales with the screen.
struct FontInfo {
    i32 fontId = -1;
    FixedString<UI_NAME_LENGTH> patternName;
    bool scaledForResolution = false;
    float height = 0.0f;

    // Keys height, scaledForResolution, then patternName (which wins) or fontDesc; without
    // either, the description of the current font at the new height. False (logged, fontId
    // -1) when no font results.
    bool LoadFromScript(const ScriptDict& table);
};

} // namespace zel
