// UiObj: the base of every object of the user interface that scripts address by UI
// handle (windows of every kind and the plain UiObj). The object table (UiObjContainer)
// owns them; a handle resolves while the object is alive and sits in its slot.
//
// Derived classes answer the interfaces they implement through GetInterface (ids in
// ui/UiDefs.h): 4 the event handler (required to subscribe to UI events), 5 loading from
// a script table, 6 the script table itself.
#pragma once

#include "kernel/ClassRegistry.h"
#include "kernel/FixedString.h"
#include "script/ScriptTable.h"
#include "ui/UiDefs.h"

namespace zel {

struct UiEvent;

// Interface 4: receives UI events before the object's script callback runs.
class IUiEventHandler {
public:
    virtual bool HandleEvent(const UiEvent& event) = 0;

protected:
    ~IUiEventHandler() = default;
};

// Interface 6: the object's script table (may be an empty handle).
class IUiScriptObject {
public:
    virtual ScriptDict& GetScriptTable() = 0;

protected:
    ~IUiScriptObject() = default;
};

// Interface 5: loads the object from a script table ("def" and the properties).
class IUiScriptLoadable {
public:
    virtual bool LoadFromScript(const ScriptDict& table, const char* path) = 0;

protected:
    ~IUiScriptLoadable() = default;
};

class UiObj : public zelUnk {
public:
    static ClassDesc s_classDesc;

    UiObj();
    ~UiObj() override = default;

    // Null for every interface this class does not implement; the object for -1. The
    // answers stay the same for the object's life: the event handler and the script
    // object are remembered at their first use.
    virtual void* GetInterface(i32 id);
    // Names hold at most 32 characters; a longer one is cut.
    virtual void SetName(const char* name);
    virtual bool Init() { return true; }
    virtual void Shutdown() {}

    const char* GetName() const { return m_name.CStr(); }
    i32 GetUiHandle() const { return m_handle; }
    void SetUiHandle(i32 handle) { m_handle = handle; }
    bool IsAlive() const { return m_alive; }
    void SetAlive(bool alive) { m_alive = alive; }

    // Every event delivery asks for both.
    IUiEventHandler* GetEventHandler()
    {
        if (!m_interfacesKnown)
            LearnInterfaces();
        return m_eventHandler;
    }
    IUiScriptObject* GetScriptObject()
    {
        if (!m_interfacesKnown)
            LearnInterfaces();
        return m_scriptObject;
    }

private:
    void LearnInterfaces();

    bool m_interfacesKnown = false;
    IUiEventHandler* m_eventHandler = nullptr;
    IUiScriptObject* m_scriptObject = nullptr;
    i32 m_handle = UI_HANDLE_NONE;
    bool m_alive = true;
    FixedString<UI_NAME_LENGTH> m_name;
};

} // namespace zel
