// UiManager: the one object that owns the user interface. It boots the UI from the script
// "UI\Scripts\UiBase.lua" (the global table UI), owns the table of UI objects, the event
// queues, the script callback registry, the UI state store and the resources, turns
// kernel messages into UI input and events, and runs and draws the UI each frame:
//
//     UiManager::RegisterScriptClasses();        // the 34 script classes
//     UiManager* ui = UiManager::Create();       // keeps the global instance
//     ui->Init(-1, -1, nullptr, nullptr);        // counts from the UI table, default parts
//     ...each frame: ui->BeginFrame(); ui->Update(realDt, gameDt); ui->Draw();
//     UiManager::Destroy();
//
// ui_enableStatus selects how much runs: 0 nothing, 1 purges and queued events, 2 adds
// the tooltip timer, the new-frame event and the script update, 3 adds input, hover,
// clicks, cursors and drawing.
//
// A key, a mouse button or a pad button from the player's devices is handed to the windows
// inside a PlayerInputScope (kernel/PlayerInput.h): what a menu does in answer is the
// player's own doing, which natives that touch the player's files ask for.
//
// Script callbacks re-enter the manager anywhere. Objects removed during a pass (event
// delivery, input bubbling, drawing) stay in memory until the outermost pass ends: a purge
// asked for inside a pass runs then. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kernel/ClassRegistry.h"
#include "kernel/Message.h"
#include "script/ScriptObject.h"
#include "ui/UiEventManager.h"
#include "ui/UiObjContainer.h"
#include "ui/UiResourceManager.h"
#include "ui/UiState.h"
#include "ui/UiUtils.h"

namespace zel {

class Wnd;
class CVar;
class UiDrawer;
class UiSound;


// One typed argument of UnsafeExecuteCallbackScriptFunction.
struct UiCallArg {
    ScriptValueType type = ScriptValueType::Void;
    i32 i = 0;
    float f[4] = {};
    const char* s = nullptr;
    zelUnk* o = nullptr;
    const ScriptDict* t = nullptr;

    static UiCallArg Int(i32 v) { UiCallArg a; a.type = ScriptValueType::Int; a.i = v; return a; }
    static UiCallArg Bool(bool v) { UiCallArg a; a.type = ScriptValueType::Bool; a.i = v ? 1 : 0; return a; }
    static UiCallArg Float(float v) { UiCallArg a; a.type = ScriptValueType::Float; a.f[0] = v; return a; }
    static UiCallArg String(const char* v) { UiCallArg a; a.type = ScriptValueType::String; a.s = v; return a; }
    static UiCallArg Object(zelUnk* v) { UiCallArg a; a.type = ScriptValueType::Object; a.o = v; return a; }
    static UiCallArg Table(const ScriptDict* v) { UiCallArg a; a.type = ScriptValueType::Table; a.t = v; return a; }
    static UiCallArg Quat(float x, float y, float z, float w)
    {
        UiCallArg a;
        a.type = ScriptValueType::Quat;
        a.f[0] = x; a.f[1] = y; a.f[2] = z; a.f[3] = w;
        return a;
    }
};

// Global sounds a script can make: one per name, so the map stays bounded.
constexpr u32 UI_MAX_GLOBAL_SOUNDS = 256;

// A message box closed by SaveUiStates, reopened on the RestoreUiState event.
struct UiSavedMessageBox {
    std::string caption;
    std::string message;
    i32 style = 0;
};

// Draws what the toolkit's drawer would: the cursor quad. The drawer sets it.
class IUiCursorDrawer {
public:
    virtual void DrawCursor(const UiCursorInfo& cursor, const UiRect& rect, const UiRect& clip) = 0;

protected:
    ~IUiCursorDrawer() = default;
};

class UiManager final : public zelUnk, public IMessageListener, public IUiRemoveHook {
public:
    static ClassDesc s_classDesc;

    // Registers the 34 UI script classes in their fixed order (those registered already
    // are kept). False when the registry refuses one.
    static bool RegisterScriptClasses();
    // The global instance, made on first call.
    static UiManager* Create();
    static void Destroy();
    static UiManager* Get() { return s_instance; }

    UiManager();
    ~UiManager() override;

    // Boots the UI; -1 counts come from the UI table, null parts are the defaults (both
    // owned by the manager from here). True only when every required step succeeded.
    bool Init(i32 numObjIds, i32 numEvents, IUiObjFactory* factory, UiResourceManager* resources);
    void Shutdown();
    bool IsInitialised() const { return m_initialised; }

    void BeginFrame();
    // A frameTime above one second counts as 0 (a stall, not a step).
    void Update(float frameTime, float gameFrameTime);
    void UpdateInternal(float frameTime, float gameFrameTime);
    void Draw();

    void HandleMessage(const KernelMessage& msg) override;
    void HandleUiEvent(const UiEvent& event);
    bool RunScriptShutdown(UiObj* object) override;

    // Objects.
    i32 CreateUiObj(const char* className, bool init, i32 wantedHandle);
    void RemoveUiObj(i32 handle);
    i32 CreateUiObjFromScript(const char* tablePath);
    UiObj* GetUiObj(i32 handle) const { return m_objects ? m_objects->Resolve(handle) : nullptr; }
    Wnd* GetWnd(i32 handle) const;
    bool ShowWindow(i32 handle);
    bool HideWindow(i32 handle);
    bool IsWindowOnScreen(i32 handle) const;
    void HideAllWindows();
    void RemoveAllWindows();
    // Destroys removed objects now, or when the outermost running pass ends.
    void Purge();
    bool IsInShutdown() const { return m_inShutdown; }
    // Registers the object's script table in UI under name (the root, message boxes).
    void RegisterNamedScriptTable(UiObj* object, const char* name);

    // Events.
    void PostUiEvent(i32 deliverType, i32 eventId, i32 sender, i32 recipient, const Variant& p0, const Variant& p1);
    void SendUiEvent(i32 eventId, i32 sender, i32 recipient, i32 deliverType, i32 i0, i32 i1, float f0, float f1);
    bool SubscribeUiObjOnEvent(i32 handle, i32 eventId);
    void SubscribeOnEngineEvent(i32 messageId);
    static i32 GetEventIdByName(const char* name);
    static i32 GetDeliverTypeByName(const char* name);

    // Script callbacks.
    void RegisterCallbackInfo(i32 id, const char* name, ScriptValueType returnType,
                              std::initializer_list<ScriptValueType> argTypes);
    const UiCallbackInfo* FindCallbackInfo(i32 id) const;
    bool RegisterEvent(i32 eventId, const char* defaultFuncName);
    void BeginCallbackInfoRegistration() { m_batchRegistration = true; }
    void EndCallbackInfoRegistration();
    // Calls the record's function in the table with the arguments, which must match the
    // record's argument types (a mismatch is logged and nothing is called). True when the
    // function existed and was called, also after a script error (logged). With a result
    // requested, its preset type is the expected one; on a failed call it is left empty.
    bool UnsafeExecuteCallbackScriptFunction(const UiCallbackInfo* info, Variant* result, const ScriptDict& table,
                                             std::initializer_list<UiCallArg> args);

    // Input, focus and cursors.
    // Whether the interface takes the input: the script's UI:NeedInput(). A script that sets
    // UI.needInputFollowsWindows to its UI.NeedInput function promises that the function's
    // answer changes only when a window comes onto or leaves the screen, or when it calls
    // NeedInputChanged; while UI.NeedInput is that function its answer is kept until one of
    // those happens (or a script file runs) instead of asked every frame.
    bool NeedInput();
    // The script's next NeedInput answer may differ from its last: it is asked again.
    void NeedInputChanged() { m_needInput.known = false; }
    i32 SetKeyboardFocus(i32 handle);
    i32 CaptureMouse(i32 handle);
    i32 GetKeyboardFocus() const { return m_keyboardFocus; }
    i32 GetMouseCapture() const { return m_mouseCapture; }
    i32 GetHoverWindow() const { return m_hoverWindow; }
    Wnd* FindWindowUnderMouse(Wnd* root, float x, float y, bool ignoreNotReacting) const;
    float GetMouseX() const { return m_mouseX; }
    float GetMouseY() const { return m_mouseY; }
    bool OnMouseButton(i32 button, bool down);
    bool OnKeyboardKey(i32 key, bool down);
    bool OnJoystickKey(i32 key, bool down);
    void OnMouseMove(float x, float y, float dx, float dy);
    void OnMouseWheel(i32 delta);
    void OnJoystickMove(float x, float y, float dx, float dy, i32 hat);
    void SetDefaultCursor(const char* name);
    const char* GetCursorName(i32 resourceHandle) const;
    i32 GetDefaultCursor() const { return m_defaultCursor; }
    i32 GetCurrentCursor() const { return m_currentCursor; }
    void EnableCursor(bool enable) { m_cursorEnabled = enable; }
    bool IsCursorEnabled() const { return m_cursorEnabled; }
    void EnableDXCursor(bool enable) { m_hardwareCursor = enable; }
    bool IsDXCursorEnabled() const { return m_hardwareCursor; }
    bool IsTooltipShown() const { return m_tooltipShown; }
    i32 GetTooltipOwner() const { return m_tooltipOwner; }
    // Null: the cursor is drawn through the UI drawer.
    void SetCursorDrawer(IUiCursorDrawer* drawer) { m_cursorDrawer = drawer; }
    // The one drawer, registered to scripts as "UiDrawer" (null before Init).
    UiDrawer* GetDrawer() const { return m_drawer; }

    // Global sounds by SOUND resource name (at most UI_MAX_GLOBAL_SOUNDS).
    UiSound* CreateGlobalSound(const char* name);
    UiSound* GetGlobalSound(const char* name) const;
    void PlayGlobalSound(const char* name, bool loop, bool stopPrevious);
    void StopGlobalSound(const char* name);
    void StopAllGlobalSounds();

    // Services.
    i32 MessageBox(const char* caption, const char* message, i32 style);
    void SaveUiStates();
    void RestoreUiStates();
    void ReloadResources(u32 typeMask);
    void OnResetDevice();
    bool LoadResourcesByGroup(const char* groupName);
    void UnloadResourcesByGroup(const char* groupName);
    const char* GetStringByName(const char* name);
    i32 GetPrototypeByName(const char* name);
    u32 GetColorByName(const char* name);
    void* GetTexture(i32 handle);
    void UnloadTexture(i32 handle, bool force);
    // "^name" is the STRING resource name, other texts stand for themselves.
    const char* ResolveStringReference(const char* text);
    // "^name" is the COLOR resource name; other texts are hexadecimal.
    u32 ParseColor(const char* text);
    const std::vector<i32>& GetMessageBoxes() const { return m_messageBoxes; }
    const std::vector<UiSavedMessageBox>& GetSavedMessageBoxes() const { return m_savedMessageBoxes; }

    // Parts.
    UiObjContainer* GetObjects() { return m_objects; }
    UiEventManager* GetEvents() { return m_events; }
    UiResourceManager* GetResources() { return m_resources; }
    UiStateManager* GetStates() { return m_states; }
    const ScriptDict& GetUiTable() const { return m_uiTable; }
    i32 GetListenerId() const { return m_listenerId; }
    float GetAspect() const { return m_aspect; }

    // A pass (delivery, bubbling, drawing) in which objects must not be destroyed.
    void BeginPass() { ++m_passDepth; }
    void EndPass();

    static i32 EnableStatus();

private:
    friend class UiEventPass;
    // Calls UI:name(args) when the table and the function exist; a script error is logged
    // with errorFormat. Returns whether the call ran without error.
    bool CallUiFunction(const char* name, const char* errorFormat, std::initializer_list<float> args = {});
    void RegisterBuiltInCallbacks();
    void SubscribeOnEngineEvents();
    void UnsubscribeFromEngineEvents();
    void OnUiObjRemoved(i32 handle);
    void OnWndHided(i32 handle);
    bool IsInside(i32 handle, const Wnd* hidden) const;
    void ResetTooltip(i32 newOwner);
    void ClearTooltip();
    void ShowTooltip();
    void ForgetClick();
    void UpdateHover();
    void AdvanceClickTimer(float frameTime);
    void AdvanceTooltip(float frameTime);
    void PollGamepad();
    void ChooseCursor();
    void DrawSoftwareCursor();
    void ReloadGlobalSounds();
    Wnd* MouseTarget() const;
    // Offers the input to w and its ancestors; true when one handled it.
    bool Bubble(Wnd* target, i32 callbackId, i32 slot, UiInputArgs args, bool hasPosition);
    // Tells one window (focus and capture notifications; no bubbling).
    void Notify(Wnd* w, i32 callbackId, i32 slot);
    bool RunInputCallback(Wnd* w, const UiCallbackInfo* info, i32 callbackId, const UiInputArgs& a, bool& handled);
    void DeliverClick(i32 button, i32 handle, bool dbl);
    bool InputAllowed() const;

    bool m_initialised = false;
    i32 m_listenerId = -1;
    UiObjContainer* m_objects = nullptr;
    i32 m_keyboardFocus = UI_HANDLE_NONE;
    i32 m_mouseCapture = UI_HANDLE_NONE;
    i32 m_hoverWindow = UI_HANDLE_NONE;
    i32 m_openCombo = UI_HANDLE_NONE;
    UiEventManager* m_events = nullptr;
    UiResourceManager* m_resources = nullptr;
    float m_clickTimer = 0.0f;
    i32 m_clickButton = 0;
    i32 m_clickWindow = UI_HANDLE_NONE;
    bool m_clickPending = false;
    float m_mouseX = 0.0f;
    float m_mouseY = 0.0f;
    i32 m_defaultCursor = -1;
    i32 m_currentCursor = -1;
    bool m_cursorEnabled = true;
    bool m_hardwareCursor = true;
    std::vector<UiCallbackInfo> m_callbackInfos;
    std::vector<i32> m_callbackIndex;
    UiStateManager* m_states = nullptr;
    float m_aspect = 0.75f;
    i32 m_tooltipOwner = UI_HANDLE_NONE;
    float m_tooltipTimer = 0.0f;
    bool m_tooltipShown = false;
    bool m_batchRegistration = false;
    ScriptDict m_uiTable;
    // The script's last NeedInput answer, kept while the window tree and the scripts
    // loaded stay as they were when it was given (see NeedInput).
    struct NeedInputAnswer {
        bool known = false;
        bool value = false;
        u32 treeChanges = 0;
        u32 chunksRun = 0;
        u32 scriptState = 0;
    };
    NeedInputAnswer m_needInput;
    i32 m_joystickX = 0;
    i32 m_joystickY = 0;
    bool m_povState[4] = {};
    bool m_inShutdown = false;
    std::vector<i32> m_messageBoxes;
    std::vector<UiSavedMessageBox> m_savedMessageBoxes;
    std::map<std::string, UiSound*> m_globalSounds;
    bool m_globalSoundsClosed = false;
    UiDrawer* m_drawer = nullptr;
    bool m_registeredDrawer = false;

    i32 m_passDepth = 0;
    bool m_purgeWanted = false;
    bool m_drawing = false;
    bool m_registeredGlobals = false;
    IUiCursorDrawer* m_cursorDrawer = nullptr;

    static UiManager* s_instance;
};

// Keeps a pass open for its scope.
class UiEventPass {
public:
    explicit UiEventPass(UiManager* manager) : m_manager(manager) { if (m_manager) m_manager->BeginPass(); }
    ~UiEventPass() { if (m_manager) m_manager->EndPass(); }
    UiEventPass(const UiEventPass&) = delete;
    UiEventPass& operator=(const UiEventPass&) = delete;

private:
    UiManager* m_manager;
};

} // namespace zel
