// The UI manager's services: message boxes, saving and restoring the UI around layout
// reloads, reloading resources by type, the device-reset reaction and the resource
// look-ups.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/Device.h"
#include "ui/UiDrawer.h"
#include "ui/UiManager.h"
#include "ui/UiResources.h"
#include "ui/misc/UiSound.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

// Keeps the UI consistent while the resources beneath it change, and turns names into handles,
// text, colours and sounds. ReloadResources is the hub: for layout types it saves state, removes
// every window, reloads the groups and then restores, while other types only get events around the
// reload. OnResetDevice enters it when the aspect ratio changes. Message boxes are tracked by
// handle in m_messageBoxes, which SaveUiStates reads. The string, colour and prototype look-ups
// take a resource handle, read the value and release the handle before returning. Global sounds
// live in a map keyed by name and look up their resources again after a reload.
constexpr u32 LAYOUT_TYPES = UIRES_OBJ | UIRES_PROTOTYPE;
constexpr u32 TEXTURE_TYPES = UIRES_TEXTURE | UIRES_DYN_TEXTURE;
constexpr u32 LAYOUT_RELOAD_TYPES = UIRES_SCRIPT | UIRES_PROTOTYPE | UIRES_OBJ;
constexpr u32 RESHAPE_TYPES = UIRES_FRAME | UIRES_OBJ | UIRES_SCRIPT | UIRES_PROTOTYPE;

} // namespace

// Builds the box from a prototype window and returns its UI handle, or -1 on failure. Once the
// object exists, the later error paths remove it again, so a failed call leaves no half-made box
// behind.
i32 UiManager::MessageBox(const char* caption, const char* message, i32 style)
{
    if (EnableStatus() == 0 || !m_initialised)
        return -1;
    MemoryTagScope tag("UI");
    std::string protoName = "MsgBox";
    // The script's UI table may choose another prototype through msgBoxProto; without that entry
    // the name stays "MsgBox".
    if (m_uiTable.IsValid()) {
        const char* name = nullptr;
        if (m_uiTable.GetString("msgBoxProto", name) && name)
            protoName = name;
    }
    Wnd* prototype = GetWnd(GetPrototypeByName(protoName.c_str()));
    if (!prototype) {
        ZEL_LOG_ERROR("UiManager: cannot run msg box - cannot find or invalid prototype %s", protoName.c_str());
        return -1;
    }
    const i32 handle = CreateUiObj("MsgBoxWnd", true, -1);
    UiObj* object = GetUiObj(handle);
    // The static_cast is valid only because the class descriptor is compared first; the match is
    // exact, so a derived class would be turned down here.
    MsgBoxWnd* box = object && object->GetClassDesc() == ClassRegistry::FindByName("MsgBoxWnd")
                         ? static_cast<MsgBoxWnd*>(object)
                         : nullptr;
    if (!box) {
        ZEL_LOG_ERROR("UiManager: cannot run msg box - cannot create MsgBoxWnd");
        RemoveUiObj(handle);
        return -1;
    }
    if (!box->InitFromPrototype(prototype)) {
        ZEL_LOG_ERROR("UiManager: cannot init msg box from prototype %s", protoName.c_str());
        RemoveUiObj(handle);
        return -1;
    }
    // The handle makes the name distinct: handle 12 gives "Obj_12". The longest i32 needs 11
    // characters, so the text always fits in 32 bytes.
    char name[32];
    std::snprintf(name, sizeof(name), "Obj_%d", handle);
    box->SetName(name);
    RegisterNamedScriptTable(box, name);
    box->SetContent(caption, message, style);
    ShowWindow(handle);
    SetKeyboardFocus(handle);
    // SaveUiStates finds open boxes only through this list, so a box left out of it would not be
    // recorded before a layout reload.
    m_messageBoxes.push_back(handle);
    return handle;
}

// Records caption, message and style of each live message box, then removes the boxes. Removal
// waits for a second loop so that m_messageBoxes is not being walked while objects go away.
// Handles that no longer resolve to a message box are skipped.
void UiManager::SaveUiStates()
{
    const ClassDesc* boxClass = ClassRegistry::FindByName("MsgBoxWnd");
    std::vector<i32> boxes;
    for (i32 h : m_messageBoxes) {
        UiObj* object = GetUiObj(h);
        if (object && boxClass && object->IsA(boxClass)) {
            const MsgBoxWnd* box = static_cast<const MsgBoxWnd*>(object);
            m_savedMessageBoxes.push_back(UiSavedMessageBox{box->GetCaption(), box->GetMessage(), box->GetMsgBoxStyle()});
            boxes.push_back(h);
        }
    }
    for (i32 h : boxes)
        RemoveUiObj(h);
    // Event ids count from zero, so the id exists only when the event count is greater than it.
    if (m_events && m_events->GetEventCount() > EV_SAVE_UI_STATE)
        PostUiEvent(DELIVER_IMMEDIATE, EV_SAVE_UI_STATE, UI_HANDLE_MANAGER, UI_HANDLE_NONE, Variant(), Variant());
}

void UiManager::RestoreUiStates()
{
    if (m_events && m_events->GetEventCount() > EV_RESTORE_UI_STATE)
        PostUiEvent(DELIVER_IMMEDIATE, EV_RESTORE_UI_STATE, UI_HANDLE_MANAGER, UI_HANDLE_NONE, Variant(), Variant());
}

// The order matters: cursor names are read before their handles are released, state is saved
// before the windows go, and restoring waits until the groups and drawer resources are back.
// UIRES_SCRIPT alone is not a layout type, so it takes the event path and leaves the windows
// standing.
void UiManager::ReloadResources(u32 typeMask)
{
    if (!m_initialised)
        return;
    static const char* const SCRIPT_ERROR = "UiManager::ReloadResources - script error \"%s\"";
    const bool layout = (typeMask & LAYOUT_TYPES) != 0;
    const bool textures = (typeMask & TEXTURE_TYPES) != 0;
    const bool cursors = (typeMask & UIRES_CURSOR) != 0;
    std::string cursorName;
    if (cursors) {
        if (const char* name = GetCursorName(m_defaultCursor))
            cursorName = name;
        if (m_defaultCursor != -1)
            m_resources->Release(m_defaultCursor);
        if (m_currentCursor != -1)
            m_resources->Release(m_currentCursor);
        m_defaultCursor = m_currentCursor = -1;
    }
    CallUiFunction("OnBeforeReloadResources", SCRIPT_ERROR, {static_cast<float>(typeMask)});
    // The drawer holds "UiPass" and its material across frames: both go with the textures.
    if (textures && m_drawer)
        m_drawer->ReleaseRenderResources();
    u32 mask = typeMask;
    if (!layout) {
        if (m_events->GetEventCount() > EV_BEFORE_RELOAD_RESOURCE) {
            Variant p0;
            p0.SetInt(static_cast<i32>(typeMask));
            PostUiEvent(DELIVER_IMMEDIATE, EV_BEFORE_RELOAD_RESOURCE, UI_HANDLE_MANAGER, UI_HANDLE_NONE, p0, Variant());
        }
    } else {
        // Objects, prototypes and scripts are reloaded together. A request for UIRES_OBJ alone
        // therefore reloads all three, and OnAfterReloadResources receives this widened mask while
        // OnBeforeReloadResources got the original one.
        mask |= LAYOUT_RELOAD_TYPES;
        // With a valid UI table the script's SaveUiStates runs in place of the native one; the
        // restore step below makes the same choice.
        if (m_uiTable.IsValid())
            CallUiFunction("SaveUiStates", SCRIPT_ERROR);
        else
            SaveUiStates();
        RemoveAllWindows();
    }
    m_resources->ReloadLoadedGroups(mask);
    if (textures && m_drawer)
        m_drawer->CreateRenderResources();
    ReloadGlobalSounds();
    CallUiFunction("OnAfterReloadResources", SCRIPT_ERROR, {static_cast<float>(mask)});
    if (!layout) {
        Variant p0;
        p0.SetInt(static_cast<i32>(typeMask));
        // Delivered next frame, unlike the event before the reload, which is delivered
        // immediately.
        PostUiEvent(DELIVER_NEXT_FRAME, EV_AFTER_RELOAD_RESOURCE, UI_HANDLE_MANAGER, UI_HANDLE_NONE, p0, Variant());
    } else if (m_uiTable.IsValid()) {
        CallUiFunction("RestoreUiStates", SCRIPT_ERROR);
    } else {
        RestoreUiStates();
    }
    if (cursors && !cursorName.empty())
        m_defaultCursor = m_resources->GetHandleByName(cursorName.c_str(), UIRES_CURSOR);
}

void UiManager::OnResetDevice()
{
    if (!m_initialised)
        return;
    if (m_drawer)
        m_drawer->UpdateScale();
    CVar* w = CVar::Find("r_width");
    CVar* h = CVar::Find("r_height");
    const float width = w ? w->GetFloat() : 1024.0f;
    const float height = h ? h->GetFloat() : 768.0f;
    // Height over width: 1024x768 gives 0.75 and 1920x1080 gives 0.5625. A width of zero falls
    // back to 0.75 instead of dividing by it.
    const float aspect = width > 0.0f ? height / width : 0.75f;
    // Going from 1024x768 to 1280x960 keeps 0.75, so windows are only notified; going to 1920x1080
    // differs by 0.1875 and reloads the layout. m_aspect is stored first, so the next reset
    // compares with the new shape.
    if (std::fabs(aspect - m_aspect) > 0.001f) {
        m_aspect = aspect;
        ReloadResources(RESHAPE_TYPES);
    } else {
        UiEventPass pass(this);
        // The used slots are gathered up front because the callbacks below may change the object
        // table; each slot's object is then fetched again at its turn.
        std::vector<i32> handles;
        for (i32 s = m_objects->GetFirstUsed(); s >= 0; s = m_objects->GetNextUsed(s))
            if (m_objects->GetSlotObject(s))
                handles.push_back(s);
        const UiCallbackInfo* info = FindCallbackInfo(F_OnResetDevice);
        for (i32 s : handles) {
            Wnd* wnd = DynamicCast<Wnd>(m_objects->GetSlotObject(s));
            if (!wnd)
                continue;
            const ScriptDict table = wnd->GetScriptTable();
            // The window's own OnResetDevice runs only if it has no valid script table or the
            // script callback returns false.
            if (!(table.IsValid() && UnsafeExecuteCallbackScriptFunction(info, nullptr, table, {})))
                wnd->OnResetDevice();
        }
    }
    UiCursorInfo cursor;
    // Done after either branch, since a layout reload does not touch the hardware cursor. The
    // casts drop any fraction of the hot spot.
    if (m_hardwareCursor && m_currentCursor != -1 && m_resources->GetCursor(m_currentCursor, cursor))
        rend::SetCursorTexture(cursor.texture, static_cast<int>(cursor.hotX), static_cast<int>(cursor.hotY));
}

bool UiManager::LoadResourcesByGroup(const char* groupName)
{
    return m_resources && groupName && m_resources->LoadGroup(groupName);
}

void UiManager::UnloadResourcesByGroup(const char* groupName)
{
    if (!m_resources || !groupName)
        return;
    m_resources->UnloadGroup(groupName);
    Purge();
}

// Never returns null: an unknown "Title" yields "Title_MISSING". That text sits in one static
// buffer, so it holds only until the next failed look-up.
const char* UiManager::GetStringByName(const char* name)
{
    static FixedString<UI_NAME_LENGTH + 16> missing;
    const i32 handle = m_resources && name ? m_resources->GetHandleByName(name, UIRES_STRING) : -1;
    const char* text = handle != -1 ? m_resources->GetString(handle) : nullptr;
    if (handle != -1)
        m_resources->Release(handle);
    if (text)
        return text;
    missing.Assign(name ? name : "");
    missing.Append("_MISSING");
    return missing.CStr();
}

// Looks the name up as UIRES_OBJ and returns the handle of the UI object behind it, not the
// resource handle, which is released here.
i32 UiManager::GetPrototypeByName(const char* name)
{
    const i32 handle = m_resources && name ? m_resources->GetHandleByName(name, UIRES_OBJ) : -1;
    if (handle == -1)
        return -1;
    const i32 obj = m_resources->GetObjHandle(handle);
    m_resources->Release(handle);
    return obj;
}

// Returns 0 for an unknown name, which a caller cannot tell from a colour whose value is 0.
u32 UiManager::GetColorByName(const char* name)
{
    const i32 handle = m_resources && name ? m_resources->GetHandleByName(name, UIRES_COLOR) : -1;
    if (handle == -1)
        return 0;
    const u32 colour = m_resources->GetColor(handle);
    m_resources->Release(handle);
    return colour;
}

void* UiManager::GetTexture(i32 handle)
{
    if (!m_resources || !m_resources->IsValid(handle) || !(m_resources->GetType(handle) & TEXTURE_TYPES))
        return nullptr;
    return m_resources->GetTexture(handle);
}

void UiManager::UnloadTexture(i32 handle, bool force)
{
    // The type must equal UIRES_TEXTURE exactly, so dynamic textures are refused here although
    // GetTexture accepts them.
    if (!m_resources || !m_resources->IsValid(handle) || m_resources->GetType(handle) != UIRES_TEXTURE) {
        ZEL_LOG_ERROR("UiManager::UnloadTexture - specified handle is not a handle for a texture");
        return;
    }
    m_resources->UnloadTexture(handle, force);
}

// "^Title" becomes the string resource named Title. Other text, a lone "^" and null come back
// unchanged.
const char* UiManager::ResolveStringReference(const char* text)
{
    if (text && text[0] == '^' && text[1])
        return GetStringByName(text + 1);
    return text;
}

// Accepts "^name" for a colour resource or plain hexadecimal, so "FF8000" gives 0x00FF8000.
// Parsing stops at the first character that is not a hex digit; text without any leading digits
// gives 0.
u32 UiManager::ParseColor(const char* text)
{
    if (!text || !*text)
        return 0;
    if (text[0] == '^')
        return text[1] ? GetColorByName(text + 1) : 0;
    unsigned long value = 0;
    char* end = nullptr;
    value = std::strtoul(text, &end, 16);
    return end == text ? 0 : static_cast<u32>(value);
}

// ---------------------------------------------------------------------------------------
// Global sounds

UiSound* UiManager::GetGlobalSound(const char* name) const
{
    if (!name || !*name)
        return nullptr;
    const auto it = m_globalSounds.find(name);
    return it != m_globalSounds.end() ? it->second : nullptr;
}

UiSound* UiManager::CreateGlobalSound(const char* name)
{
    // Nothing is made once the shutdown destroyed them.
    if (!name || !*name || m_globalSoundsClosed)
        return nullptr;
    // Looked up before the limit is checked, so existing sounds stay available when the map is
    // full. The map keeps the pointer; callers only borrow it.
    if (UiSound* sound = GetGlobalSound(name))
        return sound;
    if (m_globalSounds.size() >= UI_MAX_GLOBAL_SOUNDS) {
        ZEL_LOG_WARNING("UiManager::CreateGlobalSound - %u global sounds exist, \"%s\" is not made",
                        UI_MAX_GLOBAL_SOUNDS, name);
        return nullptr;
    }
    auto* sound = new UiSound(dynamic_cast<UiResources*>(m_resources));
    sound->SetSound(name);
    m_globalSounds.emplace(name, sound);
    return sound;
}

// Creates the sound on first use, and sets both options before Play so that they apply to this
// playback.
void UiManager::PlayGlobalSound(const char* name, bool loop, bool stopPrevious)
{
    if (UiSound* sound = CreateGlobalSound(name)) {
        sound->SetLooped(loop);
        sound->AllowInterruptPrevious(stopPrevious);
        sound->Play();
    }
}

void UiManager::StopGlobalSound(const char* name)
{
    if (UiSound* sound = GetGlobalSound(name))
        sound->Stop();
}

void UiManager::StopAllGlobalSounds()
{
    for (auto& entry : m_globalSounds)
        entry.second->Stop();
}

void UiManager::ReloadGlobalSounds()
{
    // The resources were made again: the sounds look their names up anew.
    for (auto& entry : m_globalSounds) {
        // Copied so that SetSound does not read its argument from the sound it is changing.
        const std::string name = entry.second->GetSoundName();
        entry.second->SetSound(name.c_str());
    }
}

} // namespace zel
