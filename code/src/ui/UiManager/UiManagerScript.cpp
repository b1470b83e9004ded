// The script methods of the class UiManager. Each reads every argument first (the getters
// raise script errors by a long jump, so nothing with a destructor may live across
// them), then calls one operation and pushes at most one result. A nil self gives the
// empty result; an object of another class is the binding's script error.
#include "kernel/MathQuaternion.h"
#include "kernel/MathVec3.h"
#include "ui/UiManager.h"
#include "ui/misc/UiSound.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

// Exposes the UI manager to scripts through plain functions of one shape: fetch self, read the
// arguments by position, call the manager, push the result and return how many values were pushed.
// Self sits at index 0, so the script's own arguments start at 1. The table UIMANAGER_METHODS at
// the end ties each script name to its function and describes the call. Families of near-identical
// functions come from macros that are undefined after use. Functions that need the resource, event
// or state objects test them for null first, while the colour and bit functions compute their
// answer right here.
UiManager* Self(IScriptCall& call) { return static_cast<UiManager*>(call.GetObject(0, &UiManager::s_classDesc)); }

// Pushes the handle and not the object; a script that wants the object passes the handle to
// GetUiObjByHandle.
int M_CreateUiObj(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* cls = c.GetString(1);
    const bool init = c.GetBool(2);
    const i32 wanted = c.GetInt(3);
    // Tested only after the arguments have been read, so a badly typed argument raises its error
    // even when self is nil.
    if (!ui)
        return 0;
    c.PushInt(ui->CreateUiObj(cls, init, wanted));
    return 1;
}

int M_RemoveUiObj(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 h = c.GetInt(1);
    if (ui)
        ui->RemoveUiObj(h);
    return 0;
}

// Two empty cases differ: a nil self returns 0 values, while a handle that resolves to nothing
// still returns one value, a null object.
int M_GetUiObjByHandle(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 h = c.GetInt(1);
    if (!ui)
        return 0;
    c.PushObject(ui->GetUiObj(h));
    return 1;
}

// Builds a function that takes one handle and pushes a bool. EXPR is pasted in as text, so it may
// use the locals ui and h, and it is evaluated only after the null test on ui.
#define ZEL_UI_HANDLE_BOOL(NAME, EXPR)  \
    int M_##NAME(IScriptCall& c)        \
    {                                   \
        UiManager* ui = Self(c);        \
        const i32 h = c.GetInt(1);      \
        if (!ui)                        \
            return 0;                   \
        c.PushBool(EXPR);               \
        return 1;                       \
    }
// Expands to M_ShowWindow; the method table refers to the generated functions by these M_ names,
// so renaming one here means changing its row as well.
ZEL_UI_HANDLE_BOOL(ShowWindow, ui->ShowWindow(h))
ZEL_UI_HANDLE_BOOL(HideWindow, ui->HideWindow(h))
ZEL_UI_HANDLE_BOOL(IsWindowOnScreen, ui->IsWindowOnScreen(h))
#undef ZEL_UI_HANDLE_BOOL

int M_SendUiEvent(IScriptCall& c)
{
    // The arguments are read one statement at a time. Written inside the call below, their order
    // would be up to the compiler, and with it which of several bad arguments is reported first.
    UiManager* ui = Self(c);
    const i32 id = c.GetInt(1);
    const i32 sender = c.GetInt(2);
    const i32 recipient = c.GetInt(3);
    const i32 deliver = c.GetInt(4);
    const i32 i0 = c.GetInt(5);
    const i32 i1 = c.GetInt(6);
    const float f0 = c.GetFloat(7);
    const float f1 = c.GetFloat(8);
    if (ui)
        ui->SendUiEvent(id, sender, recipient, deliver, i0, i1, f0, f1);
    return 0;
}

int M_SubscribeUiObjOnEvent(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 h = c.GetInt(1);
    const i32 id = c.GetInt(2);
    if (!ui)
        return 0;
    c.PushBool(ui->SubscribeUiObjOnEvent(h, id));
    return 1;
}

int M_UnsubscribeUiObjFromEvent(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 h = c.GetInt(1);
    const i32 id = c.GetInt(2);
    // The script passes the object first and the event second, but Unsubscribe wants the event
    // first. Both are plain integers, so a swap here would compile without complaint.
    if (ui && ui->GetEvents())
        ui->GetEvents()->Unsubscribe(id, h);
    return 0;
}

// Works on the event object directly, as the function above does, and quietly does nothing while
// there is none. Subscribing goes through the manager instead.
int M_UnsubscribeUiObjFromAllEvents(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 h = c.GetInt(1);
    if (ui && ui->GetEvents())
        ui->GetEvents()->UnsubscribeFromAll(h);
    return 0;
}

int M_LoadResourcesByGroup(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    if (!ui)
        return 0;
    // The script learns whether the load succeeded; the unload function below reports nothing
    // back.
    c.PushBool(ui->LoadResourcesByGroup(name));
    return 1;
}

int M_UnloadResourcesByGroup(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    if (ui)
        ui->UnloadResourcesByGroup(name);
    return 0;
}

// The integer twin of ZEL_UI_HANDLE_BOOL. The two functions built from it push the handle that
// held the focus or the capture before, which lets a script hand it back later.
#define ZEL_UI_HANDLE_INT(NAME, EXPR) \
    int M_##NAME(IScriptCall& c)      \
    {                                 \
        UiManager* ui = Self(c);      \
        const i32 h = c.GetInt(1);    \
        if (!ui)                      \
            return 0;                 \
        c.PushInt(EXPR);              \
        return 1;                     \
    }
// The previous handle is pushed even when the request was refused, so a script that must know the
// outcome has to ask GetKeyboardFocus or GetMouseCapture.
ZEL_UI_HANDLE_INT(SetKeyboardFocus, ui->SetKeyboardFocus(h))
ZEL_UI_HANDLE_INT(CaptureMouse, ui->CaptureMouse(h))
#undef ZEL_UI_HANDLE_INT

#define ZEL_UI_GETTER(NAME, PUSH, EXPR) \
    int M_##NAME(IScriptCall& c)        \
    {                                   \
        UiManager* ui = Self(c);        \
        if (!ui)                        \
            return 0;                   \
        c.PUSH(EXPR);                   \
        return 1;                       \
    }
ZEL_UI_GETTER(GetKeyboardFocus, PushInt, ui->GetKeyboardFocus())
ZEL_UI_GETTER(GetMouseCapture, PushInt, ui->GetMouseCapture())
ZEL_UI_GETTER(GetDefaultCursorName, PushString, ui->GetCursorName(ui->GetDefaultCursor()))
ZEL_UI_GETTER(GetCurrentCursorName, PushString, ui->GetCursorName(ui->GetCurrentCursor()))
ZEL_UI_GETTER(IsCursorEnabled, PushBool, ui->IsCursorEnabled())
ZEL_UI_GETTER(IsDXCursorEnabled, PushBool, ui->IsDXCursorEnabled())
ZEL_UI_GETTER(GetMouseX, PushFloat, ui->GetMouseX())
ZEL_UI_GETTER(GetMouseY, PushFloat, ui->GetMouseY())
ZEL_UI_GETTER(IsInShutdown, PushBool, ui->IsInShutdown())
#undef ZEL_UI_GETTER

int M_FindWindowUnderMouse(IScriptCall& c)
{
    UiManager* ui = Self(c);
    // GetObject is given the Wnd class to check against, which is what makes the static_cast
    // valid. A null root is allowed, and the search then answers null.
    Wnd* root = static_cast<Wnd*>(c.GetObject(1, &Wnd::s_classDesc));
    const float x = c.GetFloat(2);
    const float y = c.GetFloat(3);
    const bool ignore = c.GetBool(4);
    if (!ui)
        return 0;
    // The root itself is not tested against the point. With ignore false a root that is not null
    // therefore gives at least itself, even for a point far outside it; with ignore true the
    // result can be null.
    c.PushObject(ui->FindWindowUnderMouse(root, x, y, ignore));
    return 1;
}

// An empty name is a valid request: it leaves the manager without a default cursor.
int M_SetDefaultCursor(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    if (ui)
        ui->SetDefaultCursor(name);
    return 0;
}

// Meant for a script whose answer has changed without a window change, a chunk run or a new script
// generation, since those are all that UiManager::NeedInput watches by itself.
int M_NeedInputChanged(IScriptCall& c)
{
    if (UiManager* ui = Self(c))
        ui->NeedInputChanged();
    return 0;
}

int M_EnableCursor(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const bool on = c.GetBool(1);
    if (ui)
        ui->EnableCursor(on);
    return 0;
}

int M_EnableDXCursor(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const bool on = c.GetBool(1);
    if (ui)
        ui->EnableDXCursor(on);
    return 0;
}

int M_MessageBox(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* caption = c.GetString(1);
    const char* msg = c.GetString(2);
    const i32 style = c.GetInt(3);
    if (!ui)
        return 0;
    // windows.h defines MessageBox as a macro, so including it before UiManager.h in some source
    // files and not in others would give this method two different names.
    c.PushInt(ui->MessageBox(caption, msg, style));
    return 1;
}

int M_MakeArgb(IScriptCall& c)
{
    // Used only for the nil test: the packing does not touch the manager, yet a nil self still
    // gives the script no value.
    UiManager* ui = Self(c);
    const u32 a = c.GetUInt(1);
    const u32 r = c.GetUInt(2);
    const u32 g = c.GetUInt(3);
    const u32 b = c.GetUInt(4);
    if (!ui)
        return 0;
    // Each channel is cut to its low eight bits, so 256 becomes 0 and is not clamped to 255. The
    // values 255, 16, 32, 48 give 0xFF102030.
    c.PushUInt((a & 0xFFu) << 24 | (r & 0xFFu) << 16 | (g & 0xFFu) << 8 | (b & 0xFFu));
    return 1;
}

// One colour argument: a channel read.
#define ZEL_UI_CHANNEL(NAME, EXPR)          \
    int M_##NAME(IScriptCall& c)            \
    {                                       \
        UiManager* ui = Self(c);            \
        const u32 color = c.GetUInt(1);     \
        if (!ui)                            \
            return 0;                       \
        c.PushUInt(EXPR);                   \
        return 1;                           \
    }
// Alpha needs no mask because nothing lies above it in 32 bits; the other channels must drop the
// bits left over from their upper neighbours. 0xFF102030 comes apart as 255, 16, 32, 48, the
// reverse of MakeArgb.
ZEL_UI_CHANNEL(GetAlpha, color >> 24)
ZEL_UI_CHANNEL(GetRed, (color >> 16) & 0xFFu)
ZEL_UI_CHANNEL(GetGreen, (color >> 8) & 0xFFu)
ZEL_UI_CHANNEL(GetBlue, color & 0xFFu)
#undef ZEL_UI_CHANNEL

// Two unsigned arguments.
#define ZEL_UI_PAIR(NAME, PUSH, EXPR)       \
    int M_##NAME(IScriptCall& c)            \
    {                                       \
        UiManager* ui = Self(c);            \
        const u32 a = c.GetUInt(1);         \
        const u32 b = c.GetUInt(2);         \
        if (!ui)                            \
            return 0;                       \
        c.PUSH(EXPR);                       \
        return 1;                           \
    }
ZEL_UI_PAIR(SetAlpha, PushUInt, (a & 0x00FFFFFFu) | (b << 24))
ZEL_UI_PAIR(SetRed, PushUInt, (a & 0xFF00FFFFu) | (b & 0xFFu) << 16)
ZEL_UI_PAIR(SetGreen, PushUInt, (a & 0xFFFF00FFu) | (b & 0xFFu) << 8)
ZEL_UI_PAIR(SetBlue, PushUInt, (a & 0xFFFFFF00u) | (b & 0xFFu))
ZEL_UI_PAIR(HasBitFlag, PushBool, (a & b) != 0)
ZEL_UI_PAIR(SetBitFlag, PushInt, static_cast<i32>(a | b))
ZEL_UI_PAIR(ResetBitFlag, PushInt, static_cast<i32>(a & ~b))
#undef ZEL_UI_PAIR

int M_ReloadResources(IScriptCall& c)
{
    UiManager* ui = Self(c);
    // Read as unsigned because it is a set of bits, one or more resource types joined with a
    // bitwise or.
    const u32 mask = c.GetUInt(1);
    if (ui)
        ui->ReloadResources(mask);
    return 0;
}

int M_SaveUiStates(IScriptCall& c)
{
    if (UiManager* ui = Self(c))
        ui->SaveUiStates();
    return 0;
}

int M_RestoreUiStates(IScriptCall& c)
{
    if (UiManager* ui = Self(c))
        ui->RestoreUiStates();
    return 0;
}

using CText = const char*;

// State setters: (id, value); the value is read before any Variant exists.
void StoreState(UiManager* ui, i32 id, const Variant& v)
{
    // A nil self or an absent state object drops the value without a word to the script, so the
    // setters need no null test of their own.
    if (ui && ui->GetStates())
        ui->GetStates()->SetState(id, v);
}

// Unlike the other macros this one has no early return for a nil self: both arguments are read,
// the Variant is built, and StoreState decides whether it is kept. TYPE must match what GET
// returns and SET accepts.
#define ZEL_UI_STATE_SET(NAME, TYPE, GET, SET)  \
    int M_##NAME(IScriptCall& c)                \
    {                                           \
        UiManager* ui = Self(c);                \
        const i32 id = c.GetInt(1);             \
        const TYPE value = c.GET(2);            \
        Variant v;                              \
        v.SET(value);                           \
        StoreState(ui, id, v);                  \
        return 0;                               \
    }
// The string version needs the alias CText. The macro puts const in front of TYPE, and a pasted
// const char* would repeat the qualifier, which C++ rejects in a declaration; with the alias the
// const applies to the pointer.
ZEL_UI_STATE_SET(SetUiStateI, i32, GetInt, SetInt)
ZEL_UI_STATE_SET(SetUiStateU, u32, GetUInt, SetUInt)
ZEL_UI_STATE_SET(SetUiStateF, float, GetFloat, SetFloat)
ZEL_UI_STATE_SET(SetUiStateB, bool, GetBool, SetBool)
ZEL_UI_STATE_SET(SetUiStateS, CText, GetString, SetString)
#undef ZEL_UI_STATE_SET

int M_SetUiStateV(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 id = c.GetInt(1);
    // Dereferenced at once, which relies on GetVec3 raising its error for a bad argument and not
    // returning null. The copy also means that nothing later depends on the script's own vector.
    const Vec3 value = *c.GetVec3(2);
    Variant v;
    v.SetVec3(value);
    StoreState(ui, id, v);
    return 0;
}

int M_SetUiStateQ(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 id = c.GetInt(1);
    const Quaternion q = *c.GetQuat(2);
    Variant v;
    // The components go in as x, y, z, w, and GetUiStateQ reads them back in the same order. Both
    // functions have to change together.
    v.SetQuaternion(q.x, q.y, q.z, q.w);
    StoreState(ui, id, v);
    return 0;
}

// State getters: the state's value converted, or the type's zero (logged) when undeclared.
const Variant* ReadState(IScriptCall& c, bool& haveSelf)
{
    UiManager* ui = Self(c);
    const i32 id = c.GetInt(1);
    // Tells the two null results apart. Without self the getters push nothing; with self but no
    // such state they push a zero value, so the script still gets one result.
    haveSelf = ui != nullptr;
    return ui && ui->GetStates() ? ui->GetStates()->Get(id) : nullptr;
}

// EXPR may use v, since it is evaluated only when v is not null. EXPR and ZERO are the two arms of
// one conditional and need a common type, hence fallbacks such as 0u and 0.0f.
#define ZEL_UI_STATE_GET(NAME, PUSH, EXPR, ZERO) \
    int M_##NAME(IScriptCall& c)                 \
    {                                            \
        bool haveSelf = false;                   \
        const Variant* v = ReadState(c, haveSelf); \
        if (!haveSelf)                           \
            return 0;                            \
        c.PUSH(v ? (EXPR) : (ZERO));             \
        return 1;                                \
    }
// The unsigned getter in this group also reads through ToInt and then casts. The cast wraps modulo
// 2 to the 32nd, so -1 comes out as 4294967295.
ZEL_UI_STATE_GET(GetUiStateI, PushInt, v->ToInt(), 0)
ZEL_UI_STATE_GET(GetUiStateU, PushUInt, static_cast<u32>(v->ToInt()), 0u)
ZEL_UI_STATE_GET(GetUiStateF, PushFloat, v->ToFloat(), 0.0f)
ZEL_UI_STATE_GET(GetUiStateB, PushBool, v->ToBool(), false)
ZEL_UI_STATE_GET(GetUiStateV, PushVec3, v->GetVec3(), Vec3(0.0f, 0.0f, 0.0f))
#undef ZEL_UI_STATE_GET

int M_GetUiStateS(IScriptCall& c)
{
    bool haveSelf = false;
    const Variant* v = ReadState(c, haveSelf);
    if (!haveSelf)
        return 0;
    // The fallback here is a null string and not an empty one, so a script can meet something
    // other than text for an undeclared state.
    c.PushString(v ? v->ToString() : nullptr);
    return 1;
}

int M_GetUiStateQ(IScriptCall& c)
{
    bool haveSelf = false;
    const Variant* v = ReadState(c, haveSelf);
    if (!haveSelf)
        return 0;
    // The Variant gives back its four floats through GetBounds, whatever that name suggests. The
    // fallback is 0, 0, 0, 0, which is not the identity rotation; that would have w equal to 1.
    const Float4 b = v ? v->GetBounds() : Float4{};
    c.PushQuat(Quaternion(b.x, b.y, b.z, b.w));
    return 1;
}

int M_BeginCallbackInfoRegistration(IScriptCall& c)
{
    // Takes no arguments beyond self, so there is nothing to read before the null test and both
    // fit in one condition.
    if (UiManager* ui = Self(c))
        ui->BeginCallbackInfoRegistration();
    return 0;
}

int M_EndCallbackInfoRegistration(IScriptCall& c)
{
    if (UiManager* ui = Self(c))
        ui->EndCallbackInfoRegistration();
    return 0;
}

int M_RegisterCallbackInfoForEvent(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 id = c.GetInt(1);
    const char* name = c.GetString(2);
    if (!ui)
        return 0;
    // The answer goes back to the script because registration can be turned down; a script that
    // ignores it will not notice.
    c.PushBool(ui->RegisterEvent(id, name));
    return 1;
}

// The handle arrives with a reference already counted, so the script owes one
// ReleaseResourceHandle for each successful call. The result is -1 while there is no resource
// manager.
int M_GetResourceHandleByName(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    const u32 type = c.GetUInt(2);
    if (!ui)
        return 0;
    c.PushInt(ui->GetResources() ? ui->GetResources()->GetHandleByName(name, type) : -1);
    return 1;
}

int M_ReferenceResourceHandle(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 h = c.GetInt(1);
    // Scripts can keep a handle longer than its resource lives, or pass on the -1 of a failed
    // lookup. The validity test turns both into a call that does nothing.
    if (ui && ui->GetResources() && ui->GetResources()->IsValid(h))
        ui->GetResources()->Reference(h);
    return 0;
}

// Gives back a single reference, whether it came from GetResourceHandleByName or from
// ReferenceResourceHandle. Handles that are no longer valid are ignored.
int M_ReleaseResourceHandle(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 h = c.GetInt(1);
    if (ui && ui->GetResources() && ui->GetResources()->IsValid(h))
        ui->GetResources()->Release(h);
    return 0;
}

int M_IsResourceHandleValid(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 h = c.GetInt(1);
    if (!ui)
        return 0;
    // Without a resource manager no handle is valid, so the answer is false and not an empty
    // result.
    c.PushBool(ui->GetResources() && ui->GetResources()->IsValid(h));
    return 1;
}

// EXPR may use r, the resource manager, as well as h. It runs only for a valid handle; a bad
// handle or an absent resource manager pushes a null object, still counted as one result.
#define ZEL_UI_RES_OBJECT(NAME, EXPR)                                                   \
    int M_##NAME(IScriptCall& c)                                                        \
    {                                                                                   \
        UiManager* ui = Self(c);                                                        \
        const i32 h = c.GetInt(1);                                                      \
        if (!ui)                                                                        \
            return 0;                                                                   \
        UiResourceManager* r = ui->GetResources();                                      \
        c.PushObject(r && r->IsValid(h) ? (EXPR) : nullptr);                            \
        return 1;                                                                       \
    }
// This one accepts a resource of any type. The frame and cursor getters after it compare the type
// first, so a handle of another type gives null and the typed accessor is not called on it.
ZEL_UI_RES_OBJECT(GetResourceByHandle, r->GetResource(h))
ZEL_UI_RES_OBJECT(GetWndFrameByHandle, r->GetType(h) == UIRES_FRAME ? r->GetWndFrame(h) : nullptr)
ZEL_UI_RES_OBJECT(GetCursorByHandle, r->GetType(h) == UIRES_CURSOR ? r->GetCursorObject(h) : nullptr)
#undef ZEL_UI_RES_OBJECT

int M_GetStringByName(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    if (!ui)
        return 0;
    c.PushString(ui->GetStringByName(name));
    return 1;
}

// The result is a handle like those from CreateUiObj, so GetUiObjByHandle is the way from it to
// the object.
int M_GetPrototypeByName(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    if (!ui)
        return 0;
    c.PushInt(ui->GetPrototypeByName(name));
    return 1;
}

int M_GetColorByName(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    if (!ui)
        return 0;
    c.PushUInt(ui->GetColorByName(name));
    return 1;
}

int M_UpdateInternal(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const float dt = c.GetFloat(1);
    // Scripts supply only the first of the two values; the second is fixed at zero on this path.
    if (ui)
        ui->UpdateInternal(dt, 0.0f);
    return 0;
}

// Takes no object handle, unlike SubscribeUiObjOnEvent: it is the manager itself that subscribes.
int M_SubscribeOnEngineEvent(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 id = c.GetInt(1);
    if (ui)
        ui->SubscribeOnEngineEvent(id);
    return 0;
}

int M_HideAllWindows(IScriptCall& c)
{
    if (UiManager* ui = Self(c))
        ui->HideAllWindows();
    return 0;
}

int M_Purge(IScriptCall& c)
{
    if (UiManager* ui = Self(c))
        ui->Purge();
    return 0;
}

// Global sounds are addressed by name in the play and stop functions, so a script that only wants
// to play one need not keep the object pushed here.
int M_CreateGlobalSound(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    if (!ui)
        return 0;
    c.PushObject(ui->CreateGlobalSound(name));
    return 1;
}

int M_GetGlobalSound(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    if (!ui)
        return 0;
    // A name the manager does not know may give null, which is pushed as the one result; only a
    // nil self pushes nothing.
    c.PushObject(ui->GetGlobalSound(name));
    return 1;
}

int M_PlayGlobalSound(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    const bool loop = c.GetBool(2);
    const bool stopPrevious = c.GetBool(3);
    // Nothing is pushed, so a script that needs to know whether the sound exists has to ask
    // GetGlobalSound.
    if (ui)
        ui->PlayGlobalSound(name, loop, stopPrevious);
    return 0;
}

int M_StopGlobalSound(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    if (ui)
        ui->StopGlobalSound(name);
    return 0;
}

int M_StopAllGlobalSounds(IScriptCall& c)
{
    if (UiManager* ui = Self(c))
        ui->StopAllGlobalSounds();
    return 0;
}

int M_LoadTexture(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const char* name = c.GetString(1);
    const char* file = c.GetString(2);
    // The quaternion is merely a carrier for four floats here: x and y are the corner of the
    // rectangle, z its width and w its height.
    const Quaternion* q = c.GetQuat(3);
    const bool wrapH = c.GetBool(4);
    const bool wrapV = c.GetBool(5);
    const bool quiet = c.GetBool(6);
    if (!ui)
        return 0;
    // The rectangle passes through its edges, in single precision.
    const float right = q->x + q->z;
    const float bottom = q->y + q->w;
    // The sizes are taken from the rounded edges and can differ from z and w. With x 16777216 and
    // z 1 the sum rounds back to 16777216 in a float, and the width becomes 0. Using z directly
    // would give 1 instead.
    const UiRect rect{q->x, q->y, right - q->x, bottom - q->y};
    c.PushInt(ui->GetResources() ? ui->GetResources()->LoadTexture(name, file, rect, wrapH, wrapV, quiet) : -1);
    return 1;
}

int M_UnloadTexture(IScriptCall& c)
{
    UiManager* ui = Self(c);
    const i32 h = c.GetInt(1);
    const bool force = c.GetBool(2);
    // Goes through the manager and not straight to the resource manager as LoadTexture does, so no
    // test of GetResources is needed here.
    if (ui)
        ui->UnloadTexture(h, force);
    return 0;
}

} // namespace

// A row holds the script name, the function, the return type, the argument list and a help text.
// Nothing in this table checks the type strings against what a function reads, so both have to be
// changed together. The row of nulls marks the end, and new rows belong before it. The extern
// matters: a const array at namespace scope is otherwise private to its source file, and code
// elsewhere could not link to it.
extern const ScriptMethodRecord UIMANAGER_METHODS[] = {
    {"CreateUiObj", &M_CreateUiObj, "int", "string className, bool bInit, int wantedObjId", "creates a UI object"},
    {"RemoveUiObj", &M_RemoveUiObj, "void", "int objId", "removes a UI object"},
    {"GetUiObjByHandle", &M_GetUiObjByHandle, "UiObj", "int objId", "the object of a handle, or nil"},
    {"ShowWindow", &M_ShowWindow, "bool", "int objId", "shows a window on top of the screen"},
    {"HideWindow", &M_HideWindow, "bool", "int objId", "hides a window"},
    {"IsWindowOnScreen", &M_IsWindowOnScreen, "bool", "int objId", "whether the window is on screen"},
    {"SendUiEvent", &M_SendUiEvent, "void",
     "int eventId, int senderObjId, int recipientObjId, int deliverType, int iParam0, int iParam1, float fParam0, "
     "float fParam1",
     "posts a UI event"},
    {"SubscribeUiObjOnEvent", &M_SubscribeUiObjOnEvent, "bool", "int objId, int eventId", "subscribes an object"},
    {"UnsubscribeUiObjFromEvent", &M_UnsubscribeUiObjFromEvent, "void", "int objId, int eventId",
     "unsubscribes an object from an event"},
    {"UnsubscribeUiObjFromAllEvents", &M_UnsubscribeUiObjFromAllEvents, "void", "int objId",
     "unsubscribes an object from every event"},
    {"LoadResourcesByGroup", &M_LoadResourcesByGroup, "bool", "string groupName", "loads a resource group"},
    {"UnloadResourcesByGroup", &M_UnloadResourcesByGroup, "void", "string groupName", "unloads a resource group"},
    {"SetKeyboardFocus", &M_SetKeyboardFocus, "int", "int wndId", "gives the keyboard focus; the previous one"},
    {"GetKeyboardFocus", &M_GetKeyboardFocus, "int", "void", "the keyboard focus"},
    {"CaptureMouse", &M_CaptureMouse, "int", "int wndId", "captures the mouse; the previous capture"},
    {"GetMouseCapture", &M_GetMouseCapture, "int", "void", "the mouse capture"},
    {"FindWindowUnderMouse", &M_FindWindowUnderMouse, "Wnd",
     "Wnd curRoot, float mouseX, float mouseY, bool bIgnoreNotReactingWindows", "the topmost window at a point"},
    {"GetDefaultCursorName", &M_GetDefaultCursorName, "string", "void", "the default cursor's name"},
    {"SetDefaultCursor", &M_SetDefaultCursor, "void", "string cursorResourceName", "sets the default cursor"},
    {"GetCurrentCursorName", &M_GetCurrentCursorName, "string", "void", "the current cursor's name"},
    {"NeedInputChanged", &M_NeedInputChanged, "void", "void",
     "UI:NeedInput() may answer otherwise than last time: it is asked again"},
    {"EnableCursor", &M_EnableCursor, "void", "bool bEnable", "shows or hides the cursor"},
    {"IsCursorEnabled", &M_IsCursorEnabled, "bool", "void", "whether the cursor is shown"},
    {"EnableDXCursor", &M_EnableDXCursor, "void", "bool bEnable", "device cursor or drawn cursor"},
    {"IsDXCursorEnabled", &M_IsDXCursorEnabled, "bool", "void", "whether the device shows the cursor"},
    {"MessageBox", &M_MessageBox, "int", "string caption, string msg, int mbStyle", "opens a message box"},
    {"MakeArgb", &M_MakeArgb, "uint", "uint a, uint r, uint g, uint b", "packs a colour"},
    {"GetAlpha", &M_GetAlpha, "uint", "uint color", "alpha of a colour"},
    {"GetRed", &M_GetRed, "uint", "uint color", "red of a colour"},
    {"GetGreen", &M_GetGreen, "uint", "uint color", "green of a colour"},
    {"GetBlue", &M_GetBlue, "uint", "uint color", "blue of a colour"},
    {"SetAlpha", &M_SetAlpha, "uint", "uint color, uint a", "replaces the alpha"},
    {"SetRed", &M_SetRed, "uint", "uint color, uint r", "replaces the red"},
    {"SetGreen", &M_SetGreen, "uint", "uint color, uint g", "replaces the green"},
    {"SetBlue", &M_SetBlue, "uint", "uint color, uint b", "replaces the blue"},
    {"HasBitFlag", &M_HasBitFlag, "bool", "int flagSet, int flag", "whether any bit of flag is set"},
    {"SetBitFlag", &M_SetBitFlag, "int", "int flagSet, int flag", "sets the bits"},
    {"ResetBitFlag", &M_ResetBitFlag, "int", "int flagSet, int flag", "clears the bits"},
    {"GetMouseX", &M_GetMouseX, "float", "void", "mouse x in UI space"},
    {"GetMouseY", &M_GetMouseY, "float", "void", "mouse y in UI space"},
    {"ReloadResources", &M_ReloadResources, "void", "void",
     "Reloads resources of all groups that had been loaded and of types that is specified in parameter (separated by "
     "'|')"},
    {"SaveUiStates", &M_SaveUiStates, "void", "void", "closes and remembers the message boxes"},
    {"RestoreUiStates", &M_RestoreUiStates, "void", "void", "sends the RestoreUiState event"},
    {"SetUiStateI", &M_SetUiStateI, "void", "int stateId, int value", "sets a state"},
    {"SetUiStateU", &M_SetUiStateU, "void", "int stateId, uint value", "sets a state"},
    {"SetUiStateF", &M_SetUiStateF, "void", "int stateId, float value", "sets a state"},
    {"SetUiStateB", &M_SetUiStateB, "void", "int stateId, bool value", "sets a state"},
    {"SetUiStateS", &M_SetUiStateS, "void", "int stateId, string value", "sets a state"},
    {"SetUiStateV", &M_SetUiStateV, "void", "int stateId, Vec3 value", "sets a state"},
    {"SetUiStateQ", &M_SetUiStateQ, "void", "int stateId, Quaternion value", "sets a state"},
    {"GetUiStateI", &M_GetUiStateI, "int", "int stateId", "reads a state"},
    {"GetUiStateU", &M_GetUiStateU, "uint", "int stateId", "reads a state"},
    {"GetUiStateF", &M_GetUiStateF, "float", "int stateId", "reads a state"},
    {"GetUiStateB", &M_GetUiStateB, "bool", "int stateId", "reads a state"},
    {"GetUiStateS", &M_GetUiStateS, "string", "int stateId", "reads a state"},
    {"GetUiStateV", &M_GetUiStateV, "Vec3", "int stateId", "reads a state"},
    {"GetUiStateQ", &M_GetUiStateQ, "Quaternion", "int stateId", "reads a state"},
    {"BeginCallbackInfoRegistration", &M_BeginCallbackInfoRegistration, "void", "void",
     "Recommended to be called before multiple events registration for optimization purposes"},
    {"EndCallbackInfoRegistration", &M_EndCallbackInfoRegistration, "void", "void",
     "Must match BeginUserEventRegistration call after user event registration"},
    {"RegisterCallbackInfoForEvent", &M_RegisterCallbackInfoForEvent, "bool", "int eventId, string defaultFuncName",
     "registers a user event's callback"},
    {"GetResourceHandleByName", &M_GetResourceHandleByName, "int", "string resourceName, int resourceType",
     "a referenced resource handle"},
    {"ReferenceResourceHandle", &M_ReferenceResourceHandle, "void", "int handle", "adds a reference"},
    {"ReleaseResourceHandle", &M_ReleaseResourceHandle, "void", "int handle", "drops a reference"},
    {"IsResourceHandleValid", &M_IsResourceHandleValid, "bool", "int handle", "whether the handle is valid"},
    {"GetResourceByHandle", &M_GetResourceByHandle, "IUiResource", "int handle", "the resource object"},
    {"GetWndFrameByHandle", &M_GetWndFrameByHandle, "WndFrame", "int handle", "the frame of a FRAME resource"},
    {"GetCursorByHandle", &M_GetCursorByHandle, "Cursor", "int handle", "the cursor of a CURSOR resource"},
    {"GetStringByName", &M_GetStringByName, "string", "string resourceName",
     "Unsafe returns unsafe pointer to a string (it can be deleted at any moment)"},
    {"GetPrototypeByName", &M_GetPrototypeByName, "int", "string resourceName", "the prototype's UI handle"},
    {"GetColorByName", &M_GetColorByName, "uint", "string resourceName", "a named colour"},
    {"UpdateInternal", &M_UpdateInternal, "void", "float elapsed time", "runs the UI update"},
    {"SubscribeOnEngineEvent", &M_SubscribeOnEngineEvent, "void", "int eventId", "subscribes to a kernel message"},
    {"HideAllWindows", &M_HideAllWindows, "void", "void",
     "Hides all currently visible windows; NOTE: does not remember what windows were on screen, so the state cannot "
     "be restored automatically"},
    {"IsInShutdown", &M_IsInShutdown, "bool", "void", "whether the UI shuts down"},
    {"Purge", &M_Purge, "void", "void", "destroys removed objects"},
    {"CreateGlobalSound", &M_CreateGlobalSound, "UiSound", "name", "a global sound"},
    {"GetGlobalSound", &M_GetGlobalSound, "UiSound", "name", "a global sound, or nil"},
    {"PlayGlobalSound", &M_PlayGlobalSound, "void", "string name, bool bLoop, bool bStopPreviousOfThisKind",
     "plays a global sound"},
    {"StopGlobalSound", &M_StopGlobalSound, "void", "name", "stops a global sound"},
    {"StopAllGlobalSounds", &M_StopAllGlobalSounds, "void", "void", "stops every global sound"},
    {"LoadTexture", &M_LoadTexture, "int",
     "string resourceName, string fileName, Quaternion rect, bool bWrapHorz, bool bWrapVert, bool bDontSpew", ""},
    {"UnloadTexture", &M_UnloadTexture, "void", "int handle, bool bForce", ""},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace zel
