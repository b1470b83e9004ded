/*
 * Runs the game's user interface: owns the event queues, the object container, the resources, the
 * drawer and the UI states, and links them to the script table "UI" and to kernel messages. Init
 * builds these parts in dependency order and Shutdown takes them down. In a frame, BeginFrame
 * swaps the event queues, Update polls input and delivers events, and Draw paints the tree under
 * the root window. Kernel messages enter through HandleMessage and become input calls or UI
 * events. Windows are named by integer handles, so a stale handle resolves to null instead of a
 * dangling pointer.
 */
#include "ui/UiManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/Log.h"
#include "kernel/PlayerInput.h"
#include "kernel/Memory.h"
#include "kernel/InputSystem.h"
#include "rendersystem/Device.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/RenderCommand.h"
#include "rendersystem/RenderState.h"
#include "script/ScriptFrameBudget.h"
#include "script/ScriptServer.h"
#include "ui/UiDrawer.h"
#include "ui/UiResources.h"
#include "ui/misc/UiSound.h"
#include "ui/windows/Wnd.h"

namespace zel {

// The levels add up. At 0 events are neither posted nor delivered and messages are ignored; 1
// delivers queued events; 2 adds tooltips, EV_NEW_FRAME and the script "Update" call; 3 adds
// device input, click delivery and drawing.
CVar ui_enableStatus("ui_enableStatus", CVAR_INT, "3", CVAR_NONE, 0, 3);
CVar ui_pathToUiBase("ui_pathToUiBase", CVAR_STRING, "UI\\Scripts\\UiBase.lua", CVAR_NONE);
CVar ui_pathToSysUiResources("ui_pathToSysUiResources", CVAR_STRING, "UI\\SysUiResources.txt", CVAR_NONE);
CVar ui_pathToUiResources("ui_pathToUiResources", CVAR_STRING, "UI\\UiResources.txt", CVAR_NONE);

UiManager* UiManager::s_instance = nullptr;

namespace {

constexpr i32 DEFAULT_EVENT_COUNT = UI_FIXED_EVENT_COUNT;
constexpr float MAX_FRAME_TIME = 1.0f;
constexpr i32 GAME_EVENT_BASE = 50000;
constexpr u32 UI_BLEND_MODE = 2; // source alpha, inverse source alpha

// Kernel messages the manager listens to, in the order it subscribes.
const i32 ENGINE_MESSAGES[] = {MSG_KEY_DOWN,          MSG_KEY_UP,         MSG_INPUT_BUTTON_DOWN, MSG_INPUT_BUTTON_UP,
                               MSG_MOUSE_DOWN,        MSG_MOUSE_UP,       MSG_MOUSE_MOVE,        MSG_MOUSE_WHEEL,
                               MSG_ACTION_BINDING,    MSG_AXIS_BINDING,   MSG_MESSAGEBOX_ANSWER, MSG_DEVICE_RESET,
                               MSG_CURSOR_SHAPE};

float CVarFloat(const char* name, float fallback)
{
    CVar* var = CVar::Find(name);
    return var ? var->GetFloat() : fallback;
}

// Writes a state change into the render command list: the kind of state goes in the first word,
// its value in the second. Draw uses it in push and pop pairs.
void RecordState(u32 type, u32 kind, u32 value)
{
    rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
    c->type = type;
    c->w[0].u = kind;
    c->w[1].u = value;
}

zelUnk* CreateUiManagerObject() { return new UiManager(); }

// UI scripts come from mods: every script call of a UI pass runs under the data budgets
// and the UI's share of the frame (ScriptUiFrameBudget), so a callback that loops forever
// or collects garbage for ever ends with an ERROR and the frame stays playable. A pass
// inside another shares the outer one's budget. The memory budget is the UI's
// (ScriptBudget::ForUserInterface), inside the script heap's cap.
class UiScriptBudget {
public:
    UiScriptBudget()
    {
        // Without a script server the optional stays empty and the scope does nothing, so callers
        // need no check of their own.
        if (ScriptServer* scripts = ScriptServer::Get())
            m_scope.emplace(*scripts);
    }

private:
    std::optional<ScriptUiFrameBudget> m_scope;
};

} // namespace

extern const ScriptMethodRecord UIMANAGER_METHODS[];

ClassDesc UiManager::s_classDesc = {"UiManager", sizeof(UiManager), &CreateUiManagerObject, &zelUnk::Destroy,
                                    &zelUnk::s_classDesc, -1, -1, 0xFFFFFFFFu, UIMANAGER_METHODS};

i32 UiManager::EnableStatus()
{
    return ui_enableStatus.GetInt();
}

// Goes through the class registry when "UiManager" is registered there with a create function,
// otherwise constructs the object directly. Later calls return the same instance.
UiManager* UiManager::Create()
{
    if (!s_instance) {
        MemoryTagScope tag("UI");
        const ClassDesc* desc = ClassRegistry::FindByName("UiManager");
        zelUnk* object = desc && desc->create ? desc->create() : new UiManager();
        s_instance = static_cast<UiManager*>(object);
    }
    return s_instance;
}

void UiManager::Destroy()
{
    // The pointer stays set while the destructor runs Shutdown, so code called from there can
    // still reach the manager through it. Deleting null does nothing, so a second call is
    // harmless.
    delete s_instance;
    s_instance = nullptr;
}

UiManager::UiManager()
{
    SetClassDesc(&s_classDesc);
    // An object made straight from the class registry, without Create, becomes the instance too,
    // but only if there is none yet. The destructor checks in the same way, so a second object
    // does not clear the first one's pointer.
    if (!s_instance)
        s_instance = this;
}

UiManager::~UiManager()
{
    Shutdown();
    for (auto& entry : m_globalSounds) // made by a script after the shutdown
        delete entry.second;
    m_uiTable.Release();
    if (s_instance == this)
        s_instance = nullptr;
}

// Calls an optional function of the "UI" table with float arguments and no results. A function
// that cannot be begun, for instance because the scripts do not define it, counts as success;
// false means that it ran and failed. errorFormat must hold one %s for the script error.
bool UiManager::CallUiFunction(const char* name, const char* errorFormat, std::initializer_list<float> args)
{
    UiScriptBudget budget;
    UiScriptCall call;
    if (!call.Begin(m_uiTable, name))
        return true;
    for (float a : args)
        call.PushFloat(a);
    if (call.Run(0))
        return true;
    // A budget the UI passes frame after frame is logged once a window, by its scope.
    const ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->IsPassedBudgetQuiet())
        ZEL_LOG_ERROR(errorFormat, call.GetError());
    return false;
}

// Takes over factory and resources in every case, so the caller must not delete them. A failing
// step is logged or noted in ok but does not stop the rest, and the result is false if one of the
// noted steps failed.
bool UiManager::Init(i32 numObjIds, i32 numEvents, IUiObjFactory* factory, UiResourceManager* resources)
{
    // A repeated call keeps the running setup and frees what it was handed, except a resource
    // manager that is the one already in use.
    if (m_initialised) {
        delete factory;
        if (resources != m_resources)
            delete resources;
        return true;
    }
    MemoryTagScope tag("UI");
    bool ok = true;
    const float width = CVarFloat("r_width", 1024.0f);
    const float height = CVarFloat("r_height", 768.0f);
    // Height over width: 768 / 1024 gives 0.75, which is also the value used when the width is
    // zero or negative.
    m_aspect = width > 0.0f ? height / width : 0.75f;

    // Scripts fetch the manager by its class name.
    m_registeredGlobals = GlobalObjectRegistry::Register("UiManager", static_cast<zelUnk*>(this));

    ScriptServer* scripts = ScriptServer::Get();
    if (scripts && scripts->GetState()) {
        // The base file runs under the budgets of its own; the calls after it under the UI's.
        const char* base = ui_pathToUiBase.GetText();
        if (!scripts->RunDataFile(base)) // the base script comes from mods: under the data budgets
            ZEL_LOG_ERROR("UiManager::Init - error executing script file \"%s\" (err: \"%s\")", base,
                          scripts->GetLastError());
        ScriptDict globals;
        scripts->GetGlobals(globals);
        // The old table reference is let go before the new one is fetched. If the base script did
        // not create "UI", m_uiTable stays invalid, and the code below tests for that before
        // reading from it.
        m_uiTable.Release();
        globals.GetDict("UI", m_uiTable);
    }

    // A count of -1 means that the scripts decide through NUM_EVENTS, with the built-in count as
    // the fallback. A script value of 10000 would end up as 4096.
    if (numEvents == -1) {
        numEvents = DEFAULT_EVENT_COUNT;
        if (m_uiTable.IsValid())
            m_uiTable.GetInt("NUM_EVENTS", numEvents);
    }
    // Enough for the program's events and bounded: a script cannot make the lists huge.
    numEvents = std::clamp(numEvents, static_cast<i32>(DEFAULT_EVENT_COUNT), 4096);
    m_events = new UiEventManager(this);
    // The call stands to the left of "&& ok" here and in the steps below, so it is made even after
    // an earlier failure. Swapping the operands would skip it.
    ok = m_events->Init(numEvents) && ok;

    if (numObjIds == -1) {
        numObjIds = UI_MIN_RESERVED;
        if (m_uiTable.IsValid())
            m_uiTable.GetInt("NUM_OBJ_IDS", numObjIds);
    }
    // Applies to the caller's number as well as to the script's NUM_OBJ_IDS, so the container is
    // never sized below the reserved handles or above the maximum.
    numObjIds = std::clamp(numObjIds, UI_MIN_RESERVED, UI_MAX_OBJECTS);
    m_objects = new UiObjContainer();
    m_objects->Init(numObjIds, factory, this);

    m_resources = resources ? resources : new UiResourceManager();
    ok = m_resources->Init() && ok;
    ok = m_resources->ParseLoadInfo(ui_pathToSysUiResources.GetText()) && ok;
    ok = m_resources->ParseLoadInfo(ui_pathToUiResources.GetText()) && ok;
    ok = LoadResourcesByGroup("BASE") && ok;

    // The drawer needs "UiPass" from the base group; without a renderer it draws nothing.
    m_drawer = new UiDrawer(dynamic_cast<UiResources*>(m_resources));
    m_drawer->Init();
    Wnd::SetDrawServices(nullptr, m_drawer);
    m_registeredDrawer = GlobalObjectRegistry::Register("UiDrawer", static_cast<zelUnk*>(m_drawer));

    static const i32 MANAGER_EVENTS[] = {EV_WND_SHOWN, EV_WND_HIDED, EV_CLICK, EV_DBL_CLICK, EV_COMBO_OPEN,
                                         EV_RESTORE_UI_STATE};
    // The manager subscribes under a handle of its own, like a window. These events come back to
    // it in HandleUiEvent, and Shutdown drops them all through the same handle.
    for (i32 id : MANAGER_EVENTS)
        m_events->Subscribe(id, UI_HANDLE_MANAGER);

    RegisterBuiltInCallbacks();

    // The root is needed before the "APP_START" resources and the script "Init", since ShowWindow
    // hangs windows under it. It covers the whole UI screen but is not drawn itself.
    Wnd* root = GetWnd(UI_HANDLE_ROOT);
    if (!root) {
        if (CreateUiObj("Wnd", true, UI_HANDLE_ROOT) == UI_HANDLE_ROOT)
            root = GetWnd(UI_HANDLE_ROOT);
    }
    if (root) {
        root->SetName("Root");
        root->SetRect(UiRect{0.0f, 0.0f, UI_SCREEN_WIDTH, UI_SCREEN_HEIGHT});
        root->SetStyle(root->GetStyle() | WS_NOT_DRAW);
        RegisterNamedScriptTable(root, "Root");
    } else {
        ok = false;
    }

    ok = LoadResourcesByGroup("APP_START") && ok;
    CallUiFunction("RegisterUserScriptCallbackInfo", "UiManager::Init - script error \"%s\"");

    m_states = new UiStateManager();
    if (m_uiTable.IsValid())
        ok = m_states->Init(m_uiTable) && ok;

    // Messages that arrive from here until m_initialised is set are dropped by HandleMessage, so
    // no input reaches a half-built interface.
    SubscribeOnEngineEvents();
    m_defaultCursor = m_resources->GetHandleByName("default", UIRES_CURSOR);
    CallUiFunction("Init", "UiManager::Init - script error \"%s\"");

    // Set even when a step failed: Shutdown returns at once without this flag, and the parts
    // created above would then not be freed.
    m_initialised = true;
    if (!ok)
        ZEL_LOG_ERROR("UiManager - fail to init\n");
    return ok;
}

// Undoes Init, roughly in reverse order. Scripts run first, while windows, events and resources
// still exist; then the windows go, then the services they use. Returns at once when not
// initialised, so the destructor may call it after an explicit shutdown.
void UiManager::Shutdown()
{
    if (!m_initialised)
        return;
    m_inShutdown = true;
    UiScriptBudget budget;
    CallUiFunction("Shutdown", "UiManager::Shutdown - script error \"%s\"");
    // Handles into the container are dropped before the windows are cleared, so that nothing looks
    // up a focus, capture or open combo box that is going away.
    m_keyboardFocus = m_mouseCapture = m_hoverWindow = m_openCombo = UI_HANDLE_NONE;
    m_messageBoxes.clear();
    m_savedMessageBoxes.clear();
    HideWindow(UI_HANDLE_TOOLTIP);
    ClearTooltip();
    // Purge only frees objects at depth zero. Resetting the depth keeps a pass that is still open
    // from putting off the work during the teardown.
    m_passDepth = 0;
    m_purgeWanted = false;
    if (m_objects)
        m_objects->Clear();
    ForgetClick();
    if (m_events)
        m_events->UnsubscribeFromAll(UI_HANDLE_MANAGER);
    UnsubscribeFromEngineEvents();
    // The windows' shutdown scripts may still have played them.
    for (auto& entry : m_globalSounds)
        delete entry.second;
    m_globalSounds.clear();
    m_globalSoundsClosed = true;
    // Cursor handles are given back while the resource manager still lives; -1 marks a cursor that
    // was not set.
    if (m_resources) {
        if (m_defaultCursor != -1)
            m_resources->Release(m_defaultCursor);
        if (m_currentCursor != -1)
            m_resources->Release(m_currentCursor);
    }
    m_defaultCursor = m_currentCursor = -1;
    if (m_registeredDrawer) {
        if (GlobalObjectRegistry::Entry* entry = GlobalObjectRegistry::Find("UiDrawer"))
            GlobalObjectRegistry::Erase(entry);
        m_registeredDrawer = false;
    }
    Wnd::SetDrawServices(nullptr, nullptr);
    delete m_drawer; // before the resources it holds handles of
    m_drawer = nullptr;
    if (m_resources)
        m_resources->Shutdown();
    delete m_resources;
    m_resources = nullptr;
    delete m_events;
    m_events = nullptr;
    delete m_objects;
    m_objects = nullptr;
    delete m_states;
    m_states = nullptr;
    // The entry is erased only if Init's registration succeeded, so one that belongs to another
    // object under the same name is left alone.
    if (m_registeredGlobals) {
        if (GlobalObjectRegistry::Entry* entry = GlobalObjectRegistry::Find("UiManager"))
            GlobalObjectRegistry::Erase(entry);
        m_registeredGlobals = false;
    }
    m_callbackIndex.clear();
    m_callbackInfos.clear();
    m_uiTable.Release();
    m_needInput = NeedInputAnswer();
    m_initialised = false;
    m_inShutdown = false;
    m_globalSoundsClosed = false;
}

// ---------------------------------------------------------------------------------------
// Frame

void UiManager::BeginFrame()
{
    if (EnableStatus() == 0 || !m_events)
        return;
    m_events->SwapQueues();
}

void UiManager::Update(float frameTime, float gameFrameTime)
{
    // A stall (a level load) moves the interface on by at most a second. It is not taken
    // as no time: where every frame is that slow (a software GL driver under load) fades
    // would never end and the menus' panels would stay invisible.
    if (frameTime > MAX_FRAME_TIME)
        frameTime = MAX_FRAME_TIME;
    // The new frame is announced before the scope opens, so this pass counts against the new
    // frame's share. The scope then covers both the event delivery and the script "Update".
    ScriptUiFrameBudget::NewFrame();
    UiScriptBudget budget;
    UpdateInternal(frameTime, gameFrameTime);
    if (EnableStatus() > 1)
        CallUiFunction("Update", "UiManager::Update - script error \"%s\"", {frameTime, gameFrameTime});
}

void UiManager::UpdateInternal(float frameTime, float gameFrameTime)
{
    const i32 status = EnableStatus();
    if (status == 0 || !m_initialised)
        return;
    // Objects removed since the last update are freed first, before input and events can touch
    // them.
    Purge();
    // Input is polled ahead of the delivery below, so events it posts for this frame still reach
    // their windows in the same update.
    if (status == 3) {
        PollGamepad();
        UpdateHover();
        AdvanceClickTimer(frameTime);
        ChooseCursor();
    }
    if (status >= 2)
        AdvanceTooltip(frameTime);
    m_events->DeliverThisFrame();
    m_events->CloseFrame();
    // Ids run from 0 to the count less one, so the count must be greater than the id for the event
    // to exist. The event is posted immediately, after the queued ones have been handled.
    if (status > 1 && m_events->GetEventCount() > EV_NEW_FRAME) {
        Variant p0;
        Variant p1;
        p0.SetFloat(frameTime);
        p1.SetFloat(gameFrameTime);
        m_events->Post(DELIVER_IMMEDIATE, EV_NEW_FRAME, UI_HANDLE_NONE, UI_HANDLE_NONE, p0, p1);
    }
}

void UiManager::Draw()
{
    // m_drawing stops a nested call, for example from a script callback that runs while the
    // windows draw. Returning before the state is pushed keeps push and pop in pairs.
    if (EnableStatus() != 3 || !m_initialised || m_drawing)
        return;
    MemoryTagScope tag("UI");
    UiScriptBudget budget;
    UiEventPass pass(this);
    RecordState(rend::CMD_PUSH_STATE, rend::SK_BLEND, UI_BLEND_MODE);
    m_drawing = true;
    if (Wnd* root = GetWnd(UI_HANDLE_ROOT)) {
        const UiRect screen = root->GetScreenRect();
        root->Draw(screen, screen);
    }
    DrawSoftwareCursor();
    if (m_drawer)
        m_drawer->Flush(); // the UI's quads draw under its own blend state
    m_drawing = false;
    RecordState(rend::CMD_POP_STATE, rend::SK_BLEND, 0);
}

void UiManager::EndPass()
{
    // Shutdown can set the depth to zero while a pass is open, and the check keeps the count from
    // going negative when that pass ends. Only the outermost pass carries out a purge that was put
    // off: at depth 2 the first call just counts down to 1.
    if (m_passDepth > 0)
        --m_passDepth;
    if (m_passDepth == 0 && m_purgeWanted) {
        m_purgeWanted = false;
        Purge();
    }
}

// Frees removed objects now, or notes the wish while an event pass runs; EndPass then calls this
// again once the depth is back at zero.
void UiManager::Purge()
{
    if (!m_objects)
        return;
    if (m_passDepth > 0) {
        m_purgeWanted = true; // the window whose handler runs must outlive the pass
        return;
    }
    m_objects->Purge();
}

// ---------------------------------------------------------------------------------------
// Engine messages

bool UiManager::InputAllowed() const
{
    const InputSystem* input = InputSystem::Get();
    return EnableStatus() == 3 && input && input->GetControlMode() == CONTROL_MODE_UI;
}

void UiManager::HandleMessage(const KernelMessage& msg)
{
    const i32 status = EnableStatus();
    if (status == 0 || !m_initialised)
        return;
    UiScriptBudget budget;
    CVar* joy = CVar::Find("ui_joy");
    // Mode 0 shuts out the pad buttons and mode 1 the keyboard. Other values, including the
    // default 2 for a missing variable, let both through.
    const i32 joyMode = joy ? joy->GetInt() : 2;
    switch (msg.id) {
    case MSG_DEVICE_RESET: OnResetDevice(); break;
    // A key, a mouse button or a pad button of the player's devices: what the windows do
    // in answer is the player's own doing (PlayerInputScope).
    case MSG_KEY_DOWN:
    case MSG_KEY_UP:
        if (InputAllowed() && joyMode != 1) {
            PlayerInputScope player;
            OnKeyboardKey(msg.param1, msg.id == MSG_KEY_DOWN);
        }
        break;
    case MSG_MOUSE_DOWN:
    case MSG_MOUSE_UP:
        if (InputAllowed() && msg.param1 >= 0 && msg.param1 <= 2) {
            PlayerInputScope player;
            OnMouseButton(msg.param1, msg.id == MSG_MOUSE_DOWN);
        }
        break;
    case MSG_MOUSE_MOVE: {
        const float x = ParamToFloat(msg.param1);
        const float y = ParamToFloat(msg.param2);
        const float dx = x - m_mouseX;
        const float dy = y - m_mouseY;
        // The position is stored even while input is not allowed. Otherwise the first move after
        // the UI gets control back would report the whole distance travelled in between as one
        // jump.
        m_mouseX = x;
        m_mouseY = y;
        if (InputAllowed())
            OnMouseMove(x, y, dx, dy);
        break;
    }
    case MSG_MOUSE_WHEEL:
        if (InputAllowed())
            OnMouseWheel(msg.param1);
        break;
    case MSG_INPUT_BUTTON_DOWN:
    case MSG_INPUT_BUTTON_UP:
        if (InputAllowed() && joyMode != 0) {
            PlayerInputScope player;
            OnJoystickKey(msg.param1, msg.id == MSG_INPUT_BUTTON_DOWN);
        }
        break;
    case MSG_CURSOR_SHAPE:
        if (m_hardwareCursor)
            rend::ShowCursor(m_currentCursor != -1);
        break;
    case MSG_ACTION_BINDING:
    case MSG_AXIS_BINDING: break;
    case MSG_MESSAGEBOX_ANSWER:
        if (m_events->GetEventCount() > EV_MSGBOX_RET) {
            Variant p0;
            Variant p1;
            p0.SetUInt(static_cast<u32>(msg.param1));
            p1.SetUInt(static_cast<u32>(msg.param2));
            UiEvent e;
            e.id = EV_MSGBOX_RET;
            e.p0 = p0;
            e.p1 = p1;
            m_events->Dispatch(e);
        }
        break;
    default:
        if (msg.id >= GAME_EVENT_BASE) {
            // The scripts set where game events start in the UI's id range. Without a numeric
            // entry the message is dropped. With a start of 200, message 50010 becomes event 50010
            // - 50000 + 200 = 210.
            int start = 0;
            if (!m_uiTable.IsValid() || m_uiTable.GetType("EV_GAME_ENGINE_EVENT_START") != ScriptValueType::Float ||
                !m_uiTable.GetInt("EV_GAME_ENGINE_EVENT_START", start))
                break;
            // Computed in 64 bits because the start comes from a script and could overflow a
            // 32-bit sum. Results outside the range of a positive i32 are dropped before the cast.
            const long long event = static_cast<long long>(msg.id) - GAME_EVENT_BASE + start;
            if (event < 0 || event > 0x7FFFFFFF)
                break;
            Variant p0;
            Variant p1;
            p0.SetPointI(msg.param1, msg.param2);
            p1.SetPointF(0.0f, 0.0f);
            PostUiEvent(DELIVER_IMMEDIATE, static_cast<i32>(event), UI_HANDLE_NONE, UI_HANDLE_NONE, p0, p1);
        }
        break;
    }
}

void UiManager::SubscribeOnEngineEvents()
{
    Kernel* kernel = Kernel::Get();
    m_listenerId = kernel ? kernel->RegisterListener(this) : -1;
    if (m_listenerId == -1)
        return;
    for (i32 id : ENGINE_MESSAGES)
        kernel->Subscribe(m_listenerId, id);
    // Runs last because scripts may add messages of their own through SubscribeOnEngineEvent,
    // which does nothing until the listener id is set.
    CallUiFunction("SubscribeOnEngineEvents", "UiManager::SubscribeOnEngineEvents - script error \"%s\"");
}

void UiManager::UnsubscribeFromEngineEvents()
{
    if (m_listenerId == -1)
        return;
    if (Kernel* kernel = Kernel::Get()) {
        if (MessageSystem* messages = kernel->GetMessageSystem())
            messages->UnsubscribeAll(m_listenerId);
        kernel->UnregisterListener(m_listenerId);
    }
    m_listenerId = -1;
}

void UiManager::SubscribeOnEngineEvent(i32 messageId)
{
    if (m_listenerId != -1)
        Kernel::Get()->Subscribe(m_listenerId, messageId);
}

void UiManager::HandleUiEvent(const UiEvent& e)
{
    switch (e.id) {
    case EV_DBL_CLICK:
    case EV_CLICK:
        if (EnableStatus() == 3)
            DeliverClick(e.p1.ToInt(), e.p0.ToInt(), e.id == EV_DBL_CLICK);
        break;
    case EV_WND_HIDED: OnWndHided(e.p0.ToInt()); break;
    case EV_RESTORE_UI_STATE: {
        std::vector<UiSavedMessageBox> saved;
        // The list is emptied before the boxes are reopened, so a box that gets saved again during
        // the loop goes into the fresh list and does not disturb the iteration.
        saved.swap(m_savedMessageBoxes);
        for (const UiSavedMessageBox& box : saved)
            MessageBox(box.caption.c_str(), box.message.c_str(), box.style);
        break;
    }
    case EV_COMBO_OPEN: {
        const bool open = e.p0.ToBool();
        // Keeps at most one combo box open. If B opens while A is open, A is closed and B is
        // remembered; a late close event from A is then ignored, because its sender no longer
        // matches m_openCombo.
        if (open) {
            const ClassDesc* combo = ClassRegistry::FindByName("ComboBoxWnd");
            Wnd* previous = GetWnd(m_openCombo);
            if (previous && m_openCombo != e.sender && combo && previous->IsA(combo))
                previous->CloseDropDown();
            m_openCombo = e.sender;
        } else if (m_openCombo == e.sender) {
            m_openCombo = UI_HANDLE_NONE;
        }
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Objects

Wnd* UiManager::GetWnd(i32 handle) const
{
    return DynamicCast<Wnd>(GetUiObj(handle));
}

// Runs the object's script shutdown callback with its own table. Returns false when the object has
// no script side or no valid table.
bool UiManager::RunScriptShutdown(UiObj* object)
{
    IUiScriptObject* script = object->GetScriptObject();
    if (!script || !script->GetScriptTable().IsValid())
        return false;
    const ScriptDict table = script->GetScriptTable();
    return UnsafeExecuteCallbackScriptFunction(FindCallbackInfo(F_Shutdown), nullptr, table, {});
}

// Returns the new handle or -1. A failing Init of the object is only logged: the object stays in
// the container and its handle is still returned, so a valid handle does not prove that Init
// succeeded.
i32 UiManager::CreateUiObj(const char* className, bool init, i32 wantedHandle)
{
    if (!m_objects)
        return -1;
    const i32 handle = m_objects->Create(className, wantedHandle);
    if (handle < 0) {
        ZEL_LOG_ERROR("Cannot create UiObj (className=%s, wnatedId=%d)", className ? className : "", wantedHandle);
        return -1;
    }
    if (init) {
        UiObj* object = m_objects->Resolve(handle);
        if (!object) {
            ZEL_LOG_ERROR("Achtung! Cannot create UiObj (className=%s, wnatedId=%d)", className, wantedHandle);
            return -1;
        }
        if (!object->Init())
            ZEL_LOG_ERROR("Faile to init UiObj(className=%s, uiHandle=%d)", className, handle);
    }
    return handle;
}

void UiManager::OnUiObjRemoved(i32 handle)
{
    // Removal counts as hiding, so the manager handles the loss of the window the same way as for
    // EV_WND_HIDED. The subscriptions go too, so events are no longer sent to the dead handle.
    OnWndHided(handle);
    if (m_events)
        m_events->UnsubscribeFromAll(handle);
}

void UiManager::RemoveUiObj(i32 handle)
{
    if (handle == UI_HANDLE_NONE || !m_objects)
        return;
    UiObj* object = m_objects->Resolve(handle);
    if (!object)
        return;
    // The manager's own references are cleared while the handle still resolves; only then is the
    // object taken out of the container.
    OnUiObjRemoved(handle);
    m_objects->Remove(object);
}

void UiManager::RemoveAllWindows()
{
    if (!m_objects)
        return;
    // The old value is put back at the end, so a call made during Shutdown does not end the
    // shutdown state early.
    const bool wasInShutdown = m_inShutdown;
    m_inShutdown = true;
    // Handles are collected first because removing an object can change the used list being
    // walked, and one removal may take other windows with it. RemoveUiObj skips handles that no
    // longer resolve.
    std::vector<i32> handles;
    for (i32 s = m_objects->GetFirstUsed(); s >= 0; s = m_objects->GetNextUsed(s)) {
        UiObj* object = m_objects->GetSlotObject(s);
        if (object && object->IsAlive() && object->GetUiHandle() != UI_HANDLE_ROOT && DynamicCast<Wnd>(object))
            handles.push_back(object->GetUiHandle());
    }
    for (i32 h : handles)
        RemoveUiObj(h);
    Purge();
    m_inShutdown = wasInShutdown;
}

// Builds an object from a script table such as "UI.Name". Its "def" subtable gives the class and,
// if wanted, a fixed handle; without one the handle stays -1. A loading error is logged, but the
// created object is kept and returned.
i32 UiManager::CreateUiObjFromScript(const char* tablePath)
{
    if (!tablePath || !*tablePath) {
        ZEL_LOG_ERROR("UiManager::CreateUiObjFromScript - empty table name");
        return -1;
    }
    ScriptDict table;
    if (!ResolveScriptPath(tablePath, table)) {
        ZEL_LOG_ERROR("UiManager::CreateUiObjFromScript - cannot create an ui obj from table \"%s\"", tablePath);
        return -1;
    }
    ScriptDict def;
    if (!table.GetDict("def", def)) {
        ZEL_LOG_ERROR("UiManager::CreateUiObjFromScript - cannot find \"def\" subtable in table \"%s\"", tablePath);
        return -1;
    }
    int handle = -1;
    def.GetInt("uiHandle", handle);
    const char* cls = nullptr;
    def.GetString("className", cls);
    // Copied because creating the object can run scripts, after which text owned by the script
    // side may no longer be valid. A missing class name becomes an empty string.
    const std::string className = cls ? cls : "";
    const i32 created = CreateUiObj(className.c_str(), true, handle);
    if (created < 0) {
        ZEL_LOG_ERROR("UiManager::CreateUiObjFromScript - cannot create UiObj from file (className: %s, uiHandle: %d)",
                      className.c_str(), handle);
        return -1;
    }
    UiObj* object = GetUiObj(created);
    if (object) {
        if (auto* loadable = static_cast<IUiScriptLoadable*>(object->GetInterface(UI_IFACE_SCRIPT_LOADABLE)))
            if (!loadable->LoadFromScript(table, tablePath))
                ZEL_LOG_ERROR("UiManager::CreateUiObjFromScript - error while loading UiObj from file (className: %s, "
                              "uiHandle: %d)",
                              className.c_str(), handle);
    }
    return created;
}

// Gives an object made in code an entry in the "UI" table, so scripts can find it and inherit from
// it. The "def" names the prototype window if there is one, otherwise the class.
void UiManager::RegisterNamedScriptTable(UiObj* object, const char* name)
{
    if (!object || !name || !m_uiTable.IsValid())
        return;
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->GetState())
        return;
    ScriptDict def;
    if (!def.NewTable(scripts->GetState()))
        return;
    Wnd* wnd = DynamicCast<Wnd>(object);
    if (wnd && wnd->GetPrototype() != UI_HANDLE_NONE)
        def.SetInt("hPrototype", wnd->GetPrototype());
    else
        def.SetString("className", object->GetClassDesc() ? object->GetClassDesc()->name : "UiObj");
    ScriptDict table;
    // An existing table is kept with its functions and fields; only "def" is replaced.
    if (!m_uiTable.GetDict(name, table) && !table.NewTable(scripts->GetState()))
        return;
    table.SetDict("def", def);
    m_uiTable.SetDict(name, table);
    char path[64];
    std::snprintf(path, sizeof(path), "UI.%s", name);
    // A window is only bound to the table: its "def" stays for the scripts' inheritance.
    if (wnd)
        wnd->SetScriptTable(path);
    else if (auto* loadable = static_cast<IUiScriptLoadable*>(object->GetInterface(UI_IFACE_SCRIPT_LOADABLE)))
        loadable->LoadFromScript(table, path);
}

// Shows a window by adding it to the root. Returns false if either of them does not exist.
bool UiManager::ShowWindow(i32 handle)
{
    Wnd* root = GetWnd(UI_HANDLE_ROOT);
    Wnd* w = GetWnd(handle);
    if (!root || !w)
        return false;
    return root->AddChild(w, false, true);
}

bool UiManager::HideWindow(i32 handle)
{
    Wnd* w = GetWnd(handle);
    if (!w)
        return false;
    // Already hidden counts as success. A window that is on screen but has no parent cannot be
    // hidden this way and gives false.
    if (!w->IsOnScreen())
        return true;
    Wnd* parent = w->GetParent();
    return parent && parent->RemoveChild(w, false);
}

bool UiManager::IsWindowOnScreen(i32 handle) const
{
    const Wnd* w = GetWnd(handle);
    return w && w->IsOnScreen();
}

void UiManager::HideAllWindows()
{
    if (Wnd* root = GetWnd(UI_HANDLE_ROOT))
        root->RemoveAllChildren(false);
}

// ---------------------------------------------------------------------------------------
// Events

void UiManager::PostUiEvent(i32 deliverType, i32 eventId, i32 sender, i32 recipient, const Variant& p0,
                            const Variant& p1)
{
    // Negative ids are dropped here, so the -1 that GetEventIdByName returns for an unknown name
    // can be passed on without effect.
    if (EnableStatus() == 0 || eventId < 0 || !m_events)
        return;
    m_events->Post(deliverType, eventId, sender, recipient, p0, p1);
}

void UiManager::SendUiEvent(i32 eventId, i32 sender, i32 recipient, i32 deliverType, i32 i0, i32 i1, float f0,
                            float f1)
{
    Variant p0;
    Variant p1;
    // The two integers travel as a point in p0 and the two floats as a point in p1, the same
    // layout that HandleMessage uses for game events.
    p0.SetPointI(i0, i1);
    p1.SetPointF(f0, f1);
    PostUiEvent(deliverType, eventId, sender, recipient, p0, p1);
}

bool UiManager::SubscribeUiObjOnEvent(i32 handle, i32 eventId)
{
    return m_events && m_events->Subscribe(eventId, handle);
}

i32 UiManager::GetEventIdByName(const char* name)
{
    // Only the new-frame event has a name; an empty name matches the first empty entry.
    if (!name || !*name)
        return 0;
    return std::strcmp(name, "EV_NEW_FRAME") == 0 ? EV_NEW_FRAME : -1;
}

i32 UiManager::GetDeliverTypeByName(const char* name)
{
    if (name) {
        if (std::strcmp(name, "DELIVER_THIS_FRAME") == 0)
            return DELIVER_THIS_FRAME;
        if (std::strcmp(name, "DELIVER_IMMEDIATE") == 0)
            return DELIVER_IMMEDIATE;
    }
    // Unknown or null names fall back to the next frame.
    return DELIVER_NEXT_FRAME;
}

} // namespace zel
