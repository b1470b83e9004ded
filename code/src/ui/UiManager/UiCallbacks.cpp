// The UI manager's registry of script callbacks and the typed call of a callback.
#include <algorithm>

#include "kernel/Log.h"
#include "ui/UiManager.h"

namespace zel {

namespace {

using T = ScriptValueType;

// This must stay a plain aggregate. The arrays behind the args lists then live as long as the
// table; with a constructor taking the list they would die at the end of each initialiser.
struct BuiltIn {
    i32 id;
    // The name under which the function is looked up in a script's table, so its spelling is part
    // of the contract with scripts, odd ones included.
    const char* name;
    // Stored with the record, but the typed call below does not check a result against it.
    T result;
    // Both the number and the types of a call's arguments are checked against this list.
    std::initializer_list<T> args;
};

// Callback ids 0..54 and 65..87 (the fixed events' callbacks: event id + 60).
const BuiltIn BUILT_IN[] = {
    {0, "F_Init", T::Bool, {}},
    {1, "F_Shutdown", T::Void, {}},
    {2, "F_DrawLayer", T::Void, {T::Float, T::Float, T::Float, T::Float, T::Float, T::Float, T::Float, T::Float, T::Int}},
    {3, "F_OnKeyboardKeyDown", T::Bool, {T::Int, T::Int}},
    {4, "F_OnKeyboardKeyUp", T::Bool, {T::Int, T::Int}},
    {5, "F_OnMouseLButtonDown", T::Bool, {T::Float, T::Float, T::Int}},
    {6, "F_OnMouseLButtonUp", T::Bool, {T::Float, T::Float, T::Int}},
    {7, "F_OnMouseMButtonDown", T::Bool, {T::Float, T::Float, T::Int}},
    {8, "F_OnMouseMButtonUp", T::Bool, {T::Float, T::Float, T::Int}},
    {9, "F_OnMouseRButtonDown", T::Bool, {T::Float, T::Float, T::Int}},
    {10, "F_OnMouseRButtonUp", T::Bool, {T::Float, T::Float, T::Int}},
    {11, "F_OnMouseLButtonClick", T::Bool, {T::Float, T::Float, T::Int}},
    {12, "F_OnMouseMButtonClick", T::Bool, {T::Float, T::Float, T::Int}},
    {13, "F_OnMouseRButtonClick", T::Bool, {T::Float, T::Float, T::Int}},
    {14, "F_OnMouseLButtonDblClick", T::Bool, {T::Float, T::Float, T::Int}},
    {15, "F_OnMouseMButtonDblClick", T::Bool, {T::Float, T::Float, T::Int}},
    {16, "F_OnMouseRButtonDblClick", T::Bool, {T::Float, T::Float, T::Int}},
    {17, "F_OnMouseMove", T::Bool, {T::Float, T::Float, T::Float, T::Float, T::Int}},
    {18, "F_OnMouseWheel", T::Bool, {T::Int, T::Float, T::Float, T::Int}},
    {19, "F_OnJoystickKeyDown", T::Bool, {T::Int, T::Int, T::Bool}},
    {20, "F_OnJoystickKeyUp", T::Bool, {T::Int, T::Int, T::Bool}},
    {21, "F_OnJoystickMove", T::Bool, {T::Float, T::Float, T::Float, T::Float, T::Int, T::Int, T::Bool}},
    {22, "F_OnObtainKeyboardFocus", T::Void, {}},
    {23, "F_OnLostKeyboardFocus", T::Void, {}},
    {24, "F_OnCaptureMouse", T::Void, {}},
    {25, "F_OnReleaseMouseCapture", T::Void, {}},
    {26, "F_OnMouseIn", T::Bool, {T::Float, T::Float, T::Int}},
    {27, "F_OnMouseOut", T::Bool, {T::Int}},
    {28, "F_OnBeforeAddChild", T::Bool, {T::Table, T::Bool}},
    {29, "F_OnAfterAddChild", T::Bool, {T::Table}},
    {30, "F_OnBeforeRemoveChild", T::Bool, {T::Table, T::Bool}},
    {31, "F_OnAfterRemoveChild", T::Bool, {T::Table}},
    {32, "F_OnBeforeShowOnScreen", T::Bool, {T::Bool}},
    {33, "F_OnAfterShowOnScreen", T::Void, {}},
    {34, "F_OnBeforeHideFromScreen", T::Bool, {T::Bool}},
    {35, "F_OnAfterHideFromScreen", T::Void, {}},
    {36, "F_SubscribeOnEvents", T::Void, {}},
    {37, "F_UnsubscribeFromEvents", T::Void, {}},
    {38, "F_PostLoad", T::Void, {}},
    {39, "F_RecalcLayot", T::Void, {}},
    {40, "F_OnResetDevice", T::Void, {}},
    {41, "F_OnBeforeAddToParent", T::Bool, {T::Object, T::Bool}},
    {42, "F_OnAfterAddToParent", T::Void, {}},
    {43, "F_OnBeforeRemoveFromParent", T::Bool, {T::Bool}},
    {44, "F_OnAfterRemoveFromParent", T::Void, {T::Object}},
    {45, "F_MeasureItem", T::Float, {T::Int}},
    {46, "F_DrawItem", T::Void, {T::Int, T::Float, T::Float, T::Float, T::Float, T::Float, T::Float, T::Float, T::Float}},
    {47, "F_DeleteItem", T::Void, {T::Int}},
    {48, "F_OnChangeSelectedItem", T::Void, {T::Int, T::Int, T::Int}},
    {49, "F_OnChangeOverroledItem", T::Void, {T::Int, T::Int, T::Int}},
    {50, "F_UpdateAppearance", T::Void, {}},
    {51, "F_CanUnlinkNow", T::Void, {}},
    {52, "F_OnScreenPosChanged", T::Void, {T::Float, T::Float}},
    {53, "F_OnSizeChanged", T::Void, {T::Float, T::Float}},
    {54, "F_Draw", T::Void, {T::Quat, T::Quat}},
    {65, "F_OnNewFrame", T::Void, {T::Int, T::Float, T::Float}},
    {66, "F_OnEventWndShown", T::Void, {T::Int, T::Int}},
    {67, "F_OnEventWndHided", T::Void, {T::Int, T::Int}},
    {68, "F_OnEventSaveUiState", T::Void, {T::Int}},
    {69, "F_OnEventRestoreUiState", T::Void, {T::Int}},
    {70, "F_OnEventBeforeReloadResource", T::Void, {T::Int, T::Int}},
    {71, "F_OnEventAfterReloadResource", T::Void, {T::Int, T::Int}},
    {72, "F_OnEventMsgBoxRet", T::Void, {T::Int, T::Int, T::Int}},
    {73, "F_OnEventAnimationStop", T::Void, {T::Int, T::Int}},
    {74, "F_OnEventAfterAnimationStop", T::Void, {T::Int, T::Int}},
    {75, "F_OnEventBtnCheck", T::Void, {T::Int, T::Int, T::Bool}},
    {76, "F_OnEventBtnRadioCheck", T::Void, {T::Int, T::Int, T::Int, T::Int, T::Int}},
    {77, "F_OnEventHScrollChange", T::Void, {T::Int, T::Int, T::Float, T::Float}},
    {78, "F_OnEventVScrollChange", T::Void, {T::Int, T::Int, T::Float, T::Float}},
    {79, "F_OnEventListItemOverroled", T::Void, {T::Int, T::Int, T::Int, T::Int}},
    {80, "F_OnEventListItemSelected", T::Void, {T::Int, T::Int, T::Int, T::Int}},
    {81, "F_OnEventListItemActivated", T::Void, {T::Int, T::Int, T::Int}},
    {82, "F_OnEventComboOpen", T::Void, {T::Int, T::Bool}},
    {83, "F_OnEventComboItemActivated", T::Void, {T::Int, T::Int, T::Int}},
    {84, "F_OnEventSliderChange", T::Void, {T::Int, T::Int, T::Float, T::Float}},
    {85, "F_OnEventEditChange", T::Void, {T::Int, T::Int}},
    {86, "F_OnEventEditInvalidInput", T::Void, {T::Int, T::String}},
    {87, "F_OnEventEditTextLimit", T::Void, {T::Int}},
};

// The table has 78 rows, so this leaves room for 21 more records before the vectors must grow.
// Growth moves the records and ends the life of pointers that FindCallbackInfo gave out.
constexpr size_t BUILT_IN_RESERVE = 99;

} // namespace

// Appends a record and its position. The records stay in order of registration; m_callbackIndex
// alone is sorted by id, so lookups are quick and records are not shuffled. Duplicate ids are not
// refused here.
void UiManager::RegisterCallbackInfo(i32 id, const char* name, ScriptValueType returnType,
                                     std::initializer_list<ScriptValueType> argTypes)
{
    UiCallbackInfo info;
    info.id = id;
    // A null name is accepted and leaves the record's name empty.
    if (name) {
        u32 n = 0;
        // The length test comes first, so at most UI_NAME_LENGTH characters are read and a longer
        // name is cut there.
        while (n < UI_NAME_LENGTH && name[n])
            ++n;
        info.name.AssignN(name, n);
    }
    info.returnType = returnType;
    info.argTypes.assign(argTypes.begin(), argTypes.end());
    m_callbackInfos.push_back(std::move(info));
    // Taken after the push, so size minus one is the new record's place: the 79th record gets
    // index 78.
    m_callbackIndex.push_back(static_cast<i32>(m_callbackInfos.size() - 1));
    // A single registration sorts at once, so lookups work straight away. In a batch the sort
    // waits for EndCallbackInfoRegistration, and until then the index is unordered.
    if (!m_batchRegistration)
        EndCallbackInfoRegistration();
}

// Serves both as the end of a batch and as the sort after a single registration; clearing the flag
// is harmless in the second case.
void UiManager::EndCallbackInfoRegistration()
{
    m_batchRegistration = false;
    // Sorts positions, not records: records with ids 65, 3, 20 give the index 1, 2, 0. Being
    // stable, it keeps equal ids in order of registration, so the earliest one is found.
    std::stable_sort(m_callbackIndex.begin(), m_callbackIndex.end(), [this](i32 a, i32 b) {
        return m_callbackInfos[static_cast<size_t>(a)].id < m_callbackInfos[static_cast<size_t>(b)].id;
    });
}

// A binary search over the index, so it needs the sorted state and must not be relied on inside a
// batch. The pointer leads into the vector: do not keep it across a later registration.
const UiCallbackInfo* UiManager::FindCallbackInfo(i32 id) const
{
    auto it = std::lower_bound(m_callbackIndex.begin(), m_callbackIndex.end(), id, [this](i32 index, i32 value) {
        return m_callbackInfos[static_cast<size_t>(index)].id < value;
    });
    // The search stops at the first id not below the wanted one. With the built-in table alone,
    // looking for 60 lands on 65, so the id has to be compared before it counts as found.
    if (it == m_callbackIndex.end() || m_callbackInfos[static_cast<size_t>(*it)].id != id)
        return nullptr;
    return &m_callbackInfos[static_cast<size_t>(*it)];
}

// Starts from nothing: records added earlier, those of RegisterEvent included, are dropped. It
// therefore has to run before user events are registered.
void UiManager::RegisterBuiltInCallbacks()
{
    m_callbackInfos.clear();
    m_callbackIndex.clear();
    m_callbackInfos.reserve(BUILT_IN_RESERVE);
    m_callbackIndex.reserve(BUILT_IN_RESERVE);
    // Batch mode makes the whole table cost one sort instead of one for each row.
    BeginCallbackInfoRegistration();
    for (const BuiltIn& b : BUILT_IN)
        RegisterCallbackInfo(b.id, b.name, b.result, b.args);
    EndCallbackInfoRegistration();
}

// Gives an event a callback record with a default script function name. It refuses, with a log
// line, an id out of range, an empty name or an id already taken.
bool UiManager::RegisterEvent(i32 eventId, const char* defaultFuncName)
{
    // Without an event table the count is 0, so every event id is refused.
    const i32 count = m_events ? m_events->GetEventCount() : 0;
    if (eventId < 0 || eventId >= count) {
        ZEL_LOG_ERROR("UiManager::RegisterUserEvent - invalid event id \"%d\" (max event id is \"%d\")", eventId,
                      count - 1);
        return false;
    }
    if (!defaultFuncName || !*defaultFuncName) {
        ZEL_LOG_ERROR("UiManager::RegisterUserEvent - empty default script function name (eventId=%d)", eventId);
        return false;
    }
    const i32 id = eventId + UI_EVENT_CALLBACK_BASE;
    bool exists = false;
    // During a batch the index is not yet sorted and a binary search could miss a record, so the
    // records themselves are scanned.
    if (m_batchRegistration) {
        for (const UiCallbackInfo& info : m_callbackInfos)
            exists = exists || info.id == id;
    } else {
        exists = FindCallbackInfo(id) != nullptr;
    }
    if (exists) {
        const UiCallbackInfo* info = FindCallbackInfo(id);
        ZEL_LOG_ERROR("UiManager::RegisterEvent - info for callback with id %d already exists (eventId=%d, callback "
                      "name=%s)",
                      id, eventId, info ? info->name.CStr() : defaultFuncName);
        return false;
    }
    // Events registered this way share one signature: an object, three ints and two floats, with
    // no result. Calls must pass exactly those six arguments.
    RegisterCallbackInfo(id, defaultFuncName, T::Void, {T::Object, T::Int, T::Int, T::Int, T::Float, T::Float});
    return true;
}

// Calls the function named by the record in the given script table. The return value tells whether
// a call was made, not whether it succeeded: a script error is logged and still returns true.
// False means no record, mismatched arguments or a call that could not begin.
bool UiManager::UnsafeExecuteCallbackScriptFunction(const UiCallbackInfo* info, Variant* result,
                                                    const ScriptDict& table, std::initializer_list<UiCallArg> args)
{
    if (!info) {
        ZEL_LOG_ERROR("UnsafeExecuteCallbackScriptFunction - callback is not registered");
        return false;
    }
    // The arguments must be those the record declares: a mismatch is a caller's fault.
    bool match = args.size() == info->argTypes.size();
    // Two widenings are allowed: a bool where an int is declared and an int where a float is
    // declared. The reverse is refused, so a float for a declared int fails.
    for (size_t i = 0; match && i < args.size(); ++i) {
        const T want = info->argTypes[i];
        const T have = args.begin()[i].type;
        match = want == have || (want == T::Int && have == T::Bool) || (want == T::Float && have == T::Int);
    }
    if (!match) {
        ZEL_LOG_ERROR("UnsafeExecuteCallbackScriptFunction: func: \"%s\", the arguments do not match the callback",
                      info->name.CStr());
        return false;
    }
    UiScriptCall call;
    // No log line is written here when the call cannot begin; the caller sees just false.
    if (!call.Begin(table, info->name.CStr()))
        return false;
    // Arguments go out by the type the caller gave, not the declared one: an int accepted for a
    // float is pushed as an int. Their order is the order of the script function's parameters.
    for (const UiCallArg& a : args) {
        switch (a.type) {
        case T::Int: call.PushInt(a.i); break;
        case T::Float: call.PushFloat(a.f[0]); break;
        case T::String: call.PushString(a.s); break;
        case T::Bool: call.PushBool(a.i != 0); break;
        case T::Table:
            // A null table still gets a push of its own in this position, since the pointer cannot
            // be dereferenced.
            if (a.t)
                call.PushDict(*a.t);
            else
                call.PushString(nullptr);
            break;
        case T::Object: call.PushObject(a.o); break;
        case T::Vec3: call.PushVec3(a.f[0], a.f[1], a.f[2]); break;
        case T::Quat: call.PushQuat(a.f[0], a.f[1], a.f[2], a.f[3]); break;
        default: break;
        }
    }
    // A null result pointer means the caller wants no value, so the function is run for zero
    // results.
    if (!result) {
        if (!call.Run(0))
            ZEL_LOG_ERROR("UnsafeExecuteCallbackScriptFunction: func: \"%s\", error \"%s\"", info->name.CStr(),
                          call.GetError());
        return true;
    }
    if (!call.Run(1)) {
        ZEL_LOG_ERROR("PopVariantFromScriptFuncStack: script error \"%s\"; possible invalid value type", call.GetError());
        // Clears the variant so that the caller cannot take an old value for the function's
        // answer.
        result->Reset();
        return true;
    }
    // The script ran but its value could not be turned into a variant; the result is emptied and
    // the call still counts as made.
    if (!call.PopVariant(*result))
        result->Reset();
    return true;
}

} // namespace zel
