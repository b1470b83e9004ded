/*
 * Gives UI objects their name, class descriptor and interface look-up, and exposes the basic
 * operations to script. Each script function fetches its object through Self, calls the matching
 * method and returns the number of values it pushed.
 */
#include "ui/UiObj.h"

#include "kernel/Memory.h"
#include "script/ScriptObject.h"

namespace zel {

namespace {

zelUnk* CreateUiObj() { return new UiObj(); }

// Argument 0 is the object itself, so a method's own arguments start at 1. Callers check the
// result for null.
UiObj* Self(IScriptCall& call) { return static_cast<UiObj*>(call.GetObject(0, &UiObj::s_classDesc)); }

int UiObj_Init(IScriptCall& call)
{
    UiObj* self = Self(call);
    // A missing object reports false, the same as a failed Init.
    call.PushBool(self && self->Init());
    return 1;
}

int UiObj_Shutdown(IScriptCall& call)
{
    if (UiObj* self = Self(call))
        self->Shutdown();
    return 0;
}

int UiObj_GetUiHandle(IScriptCall& call)
{
    UiObj* self = Self(call);
    call.PushInt(self ? self->GetUiHandle() : UI_HANDLE_NONE);
    return 1;
}

int UiObj_GetName(IScriptCall& call)
{
    UiObj* self = Self(call);
    call.PushString(self ? self->GetName() : nullptr);
    return 1;
}

int UiObj_SetName(IScriptCall& call)
{
    UiObj* self = Self(call);
    const char* name = call.GetString(1);
    if (self)
        self->SetName(name);
    return 0;
}

int UiObj_GetClassName(IScriptCall& call)
{
    UiObj* self = Self(call);
    call.PushString(self && self->GetClassDesc() ? self->GetClassDesc()->name : nullptr);
    return 1;
}

// The all-null row marks the end of the table.
const ScriptMethodRecord UIOBJ_METHODS[] = {
    {"Init", &UiObj_Init, "bool", "void", "runs the object's Init"},
    {"Shutdown", &UiObj_Shutdown, "void", "void", "runs the object's Shutdown"},
    {"GetUiHandle", &UiObj_GetUiHandle, "int", "void", "the object's UI handle"},
    {"GetName", &UiObj_GetName, "const char*", "void", "the object's name"},
    {"SetName", &UiObj_SetName, "void", "const char* name", "sets the object's name"},
    {"GetClassName", &UiObj_GetClassName, "const char*", "void", "the class name"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

ClassDesc UiObj::s_classDesc = {"UiObj", sizeof(UiObj), &CreateUiObj, &zelUnk::Destroy, &zelUnk::s_classDesc,
                                -1, -1, 0xFFFFFFFFu, UIOBJ_METHODS};

UiObj::UiObj() { SetClassDesc(&s_classDesc); }

void* UiObj::GetInterface(i32 id)
{
    return id == UI_IFACE_SELF ? this : nullptr;
}

// Caches both interfaces. The casts start from void* and adjust nothing, so GetInterface must
// return a pointer already converted to the requested interface type.
void UiObj::LearnInterfaces()
{
    m_eventHandler = static_cast<IUiEventHandler*>(GetInterface(UI_IFACE_EVENT_HANDLER));
    m_scriptObject = static_cast<IUiScriptObject*>(GetInterface(UI_IFACE_SCRIPT_OBJECT));
    m_interfacesKnown = true;
}

// Null clears the name. Longer names are cut to UI_NAME_LENGTH characters, and the scan never
// reads past the terminator.
void UiObj::SetName(const char* name)
{
    if (!name) {
        m_name.Clear();
        return;
    }
    u32 n = 0;
    while (n < UI_NAME_LENGTH && name[n])
        ++n;
    m_name.AssignN(name, n);
}

} // namespace zel
