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

#include <cstddef>

#include "kernel/FixedString.h"
#include "kernel/Variant.h"
#include "script/ScriptTable.h"
#include "ui/UiDefs.h"

struct lua_State;

namespace zel {

// One function name called on many tables in a row (an event's broadcast): the script
// state, the stack room and the name are taken once and stay on the stack, below the
// calls made through it, until it ends.
class UiScriptMethod {
public:
    // nameRef as in UiScriptCall::Begin. Not ready when there is no script state.
    explicit UiScriptMethod(const char* name, int nameRef = 0);
    ~UiScriptMethod();
    UiScriptMethod(const UiScriptMethod&) = delete;
    UiScriptMethod& operator=(const UiScriptMethod&) = delete;

    bool IsReady() const { return m_state != nullptr; }
    const char* GetName() const { return m_name; }

private:
    friend class UiScriptCall;
    friend class UiScriptWalk;
    lua_State* m_state = nullptr;
    const char* m_name = nullptr;
    int m_nameRef = 0;
    int m_nameIndex = 0; // stack index of the name
    u32 m_generation = 0;
};

// One method with number arguments called on the tables of many objects in a row (an
// event's broadcast) under a single protected script call: a call that raises ends it,
// OnError gets the first line of its message, and the walk goes on with the next object.
class UiScriptWalk {
public:
    static constexpr int MAX_ARGS = 8;
    struct Step {
        const ScriptDict* table = nullptr; // none: nothing to call for this object
        double args[MAX_ARGS] = {};
        int argCount = 0;
    };
    // Steps through the indices 0 .. count - 1 and returns how many it went through:
    // fewer only when the script state cannot run the walk, and the caller goes on
    // without it from there.
    size_t Run(const UiScriptMethod& method, size_t count);

protected:
    ~UiScriptWalk() = default;
    // The C++ side of one object; names the table to call and the arguments.
    virtual void Next(size_t index, Step& step) = 0;
    virtual void OnError(size_t index, const char* error) = 0;

private:
    static int Body(lua_State* L);
};

class UiScriptCall {
public:
    UiScriptCall() = default;
    ~UiScriptCall()
    {
        if (m_state && !m_clean)
            End();
    }
    UiScriptCall(const UiScriptCall&) = delete;
    UiScriptCall& operator=(const UiScriptCall&) = delete;

    // Prepares table:name(...) with the table as self. False, with nothing left behind,
    // when the table is empty, the field is not a function, or reading it raised an error.
    // nameRef, when above 0, is a registry reference of the name (InternName), which
    // spares hashing the name on a hot path.
    bool Begin(const ScriptDict& table, const char* name, int nameRef = 0);
    // The same for the method's name, without looking up the state or the name again.
    bool Begin(const UiScriptMethod& method, const ScriptDict& table);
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
    // Whether the last Run raised a script error.
    bool Failed() const { return m_failed; }
    // The result of a successful Run(1).
    bool ResultIsBool() const;
    bool ResultBool() const;
    // Stores the result in out, of out's preset type; false when the value has another kind.
    bool PopVariant(Variant& out) const;
    // Restores the stack (also done by the destructor).
    void End();

private:
    // Counts the arguments from the stack after a push that may fail halfway.
    void Recount();
    // Looks up table[name] from the stack height base, the name pushed by pushName.
    template <typename PushName>
    bool BeginAt(lua_State* L, int base, const ScriptDict& table, const char* name, PushName pushName);

    lua_State* m_state = nullptr;
    int m_base = 0;     // stack height before Begin
    int m_pushed = 0;   // arguments pushed since Begin
    int m_self = 0;     // 1 when the table is passed as self before the arguments
    int m_results = -1; // results of a finished Run
    bool m_clean = false; // a Run without results left the stack at m_base
    bool m_failed = false;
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
// Within a thousandth in every field. Inline: text layers compare their rectangles each frame.
inline bool RectsEqual(const UiRect& a, const UiRect& b)
{
    const auto near = [](float u, float v) { return (u > v ? u - v : v - u) <= 0.001f; };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.w, b.w) && near(a.h, b.h);
}

} // namespace zel

namespace zel {

// A font choice read from a script table: a named font pattern, or a font description,
// with a height and whether it scales with the screen. Text scales with the screen unless
// the table says otherwise, as the layout around it does: a font of fixed pixels outgrows
// its place on a small screen.
struct FontInfo {
    i32 fontId = -1;
    FixedString<UI_NAME_LENGTH> patternName;
    bool scaledForResolution = true;
    float height = 0.0f;

    // Keys height, scaledForResolution, then patternName (which wins) or fontDesc; without
    // either, the description of the current font at the new height. False (logged, fontId
    // -1) when no font results.
    bool LoadFromScript(const ScriptDict& table);
};

} // namespace zel
