/*
 * Gives a window its core state: identity, place in the tree, style and appearance, script-visible
 * properties, cursor, tooltip and numbered user data. Properties go through one id table and three
 * switches, so scripts and loaders can read, default and write a window without knowing its
 * fields; writes that have side effects go through the matching setter. Services such as
 * resources, drawer, focus and callbacks are fetched from UiManager at each use, and the code
 * copes with there being no manager. Where a script may replace a behaviour, the override is tried
 * first and the built-in method runs only when that reports false.
 */
#include "ui/windows/Wnd.h"

#include <algorithm>
#include <cstring>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "script/ScriptObject.h"
#include "ui/UiManager.h"
#include "ui/UiResources.h"
#include "ui/misc/Animation.h"
#include "ui/misc/UiSound.h"

namespace zel {

namespace {

// Overrides set by SetDrawServices. Null means the manager's own service is used; these are plain
// pointers and nothing here frees them.
UiResources* g_layerResources = nullptr;
UiDrawer* g_drawer = nullptr;

// Both lookups below scan this table, and GetPropertyIds lists it in this order. A new property
// needs a row here and a case in GetProperty, GetPropertyDefault and SetProperty, or it will be
// listed but refused.
const WndPropertyRecord WND_PROPERTIES[] = {
    {WND_PROP_NAME, "name", 1},
    {WND_PROP_RECT, "rect", 1},
    {WND_PROP_STYLE, "style", 1},
    {WND_PROP_CURSOR, "cursor", 1},
    {WND_PROP_CURSOR_ENABLED, "cursorEnabled", 1},
    {WND_PROP_ACTIVATION_ORDER, "activationOrder", 1},
    {WND_PROP_DEFAULT_CHILD, "defaultChild", 1},
    {WND_PROP_ON_SHOW_ANIMATION, "onShowAnimation", 1},
    {WND_PROP_ON_HIDE_ANIMATION, "onHideAnimation", 1},
    {WND_PROP_TOOLTIP, "tooltip", 1},
    {WND_PROP_IS_PROTOTYPE, "isPrototype", 1},
};

// The position in this array is the appearance index, so the order must follow the WA_ values.
const char* const APPEARANCE_NAMES[] = {"WA_NORMAL", "WA_FOCUSED", "WA_GRAYED"};

zelUnk* CreateWnd() { return new Wnd(); }
zelUnk* CreateTooltip() { return new TooltipWnd(); }

} // namespace

// The extern matters: a const object at namespace scope otherwise has internal linkage and could
// not be defined in another source file.
extern const ScriptMethodRecord WND_METHODS[];

ClassDesc Wnd::s_classDesc = {"Wnd", sizeof(Wnd), &CreateWnd, &zelUnk::Destroy, &UiObj::s_classDesc,
                              -1, -1, 0xFFFFFFFFu, WND_METHODS};
ClassDesc TooltipWnd::s_classDesc = {"TooltipWnd", sizeof(TooltipWnd), &CreateTooltip, &zelUnk::Destroy,
                                     &Wnd::s_classDesc};

Wnd::Wnd() { SetClassDesc(&s_classDesc); }

Wnd::~Wnd()
{
    // The container ran Shutdown (or the script's F_Shutdown) already; what is left is
    // unlinked without hooks, as no script may run on a window being freed.
    m_playing.clear();
    // The animations go after the playing list, which refers to them by id.
    m_animations.clear();
    m_retiredAnimations.clear();
    m_sounds.clear();
    DestroyAllLayers();
    if (m_cursor != -1)
        if (UiManager* ui = UiManager::Get(); ui && ui->GetResources())
            ui->GetResources()->Release(m_cursor);
    // Counted only when the links really change; a window with neither parent nor children leaves
    // the tree as it was.
    if (m_parent || !m_children.empty())
        ++s_treeChanges;
    if (m_parent) {
        auto& siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        m_parent = nullptr;
    }
    // Children are not owned through this list. They are only detached, so that none keeps a
    // pointer to a freed parent.
    for (Wnd* child : m_children)
        child->m_parent = nullptr;
    m_children.clear();
}

void* Wnd::GetInterface(i32 id)
{
    // Every interface of a window is the window itself: its operations are its own.
    switch (id) {
    case UI_IFACE_SELF:
    case UI_IFACE_HIERARCHY:
    case UI_IFACE_SCREEN:
    case UI_IFACE_PROPERTIES: return this;
    // The result is a void pointer, so the caller must cast it back to exactly the type cast to
    // here. With several base classes each interface may sit at a different address inside the
    // window.
    case UI_IFACE_EVENT_HANDLER: return static_cast<IUiEventHandler*>(this);
    case UI_IFACE_SCRIPT_LOADABLE: return static_cast<IUiScriptLoadable*>(this);
    case UI_IFACE_SCRIPT_OBJECT: return static_cast<IUiScriptObject*>(this);
    default: return nullptr;
    }
}

void Wnd::SetDrawServices(UiResources* resources, UiDrawer* drawer)
{
    g_layerResources = resources;
    g_drawer = drawer;
}

UiResources* Wnd::GetLayerResources()
{
    if (g_layerResources)
        return g_layerResources;
    // The cast yields null when the manager's resources are of another class, so callers can get
    // null even with a manager present.
    UiManager* ui = UiManager::Get();
    return ui ? dynamic_cast<UiResources*>(ui->GetResources()) : nullptr;
}

// The manager's drawer unless a test set its own: without it no layer would draw.
UiDrawer* Wnd::GetDrawer()
{
    if (g_drawer)
        return g_drawer;
    UiManager* ui = UiManager::Get();
    return ui ? ui->GetDrawer() : nullptr;
}

// Returns false when there is no manager, no script table or no info for the callback; otherwise
// the result is that of the script call. Callers take false as the sign to run the built-in
// behaviour.
bool Wnd::RunScriptOverride(i32 callbackId, Variant* result, std::initializer_list<UiCallArg> args)
{
    UiManager* ui = UiManager::Get();
    if (!ui || !m_scriptTable.IsValid())
        return false;
    const UiCallbackInfo* info = ui->FindCallbackInfo(callbackId);
    if (!info)
        return false;
    // The table is held by a copy: the function may rebind or destroy this window.
    const ScriptDict table = m_scriptTable;
    return ui->UnsafeExecuteCallbackScriptFunction(info, result, table, args);
}

void Wnd::SetName(const char* name)
{
    // Sibling names stay unique: child lookup by name relies on it.
    if (m_parent && name) {
        // The loop also meets this window, so setting the name it already has ends here too. Names
        // equal in their first UI_NAME_LENGTH characters count as the same. A window without a
        // parent skips the check.
        for (const Wnd* sibling : m_parent->m_children)
            if (std::strncmp(sibling->GetName(), name, UI_NAME_LENGTH) == 0)
                return;
    }
    UiObj::SetName(name);
}

Wnd* Wnd::FindChildByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (Wnd* child : m_children)
        if (std::strcmp(child->GetName(), name) == 0)
            return child;
    return nullptr;
}

// Each rect is relative to its parent, so the offsets up the chain are added and the size is kept.
// A window at (10, 5) in a root at (100, 50) gives (110, 55). Nothing is clipped.
UiRect Wnd::GetScreenRect() const
{
    UiRect r = m_rect;
    for (const Wnd* p = m_parent; p; p = p->m_parent) {
        r.x += p->m_rect.x;
        r.y += p->m_rect.y;
    }
    return r;
}

void Wnd::SetStyle(u32 style)
{
    const u32 old = m_style;
    // Stored before the rest, because HasStyle and GetNumAppearances below must see the new style.
    m_style = style;
    UiManager* ui = UiManager::Get();
    if ((style & WS_NOT_KB_REACT) && ui && ui->GetKeyboardFocus() == GetUiHandle() && GetUiHandle() != UI_HANDLE_NONE) {
        // A focused window that stops reacting to the keyboard hands the focus to its nearest
        // ancestor that still does, or to nobody. The walk starts at this window, which already
        // has the new style and is passed over.
        const Wnd* w = this;
        while (w && w->HasStyle(WS_NOT_KB_REACT))
            w = w->m_parent;
        ui->SetKeyboardFocus(w ? w->GetUiHandle() : UI_HANDLE_NONE);
    }
    // Lists are added only when appearances are switched on, and existing ones are kept: with one
    // list present, two empty ones join it. Switching off removes nothing; GetNumAppearances then
    // reports 1.
    if (!(old & WS_ENABLE_APPEARANCES) && (style & WS_ENABLE_APPEARANCES)) {
        const i32 n = std::min(GetNumAppearances(), WND_MAX_APPEARANCES);
        if (static_cast<i32>(m_appearances.size()) < n)
            m_appearances.resize(n);
    }
    if (!RunScriptOverride(F_UpdateAppearance, nullptr, {}))
        UpdateAppearance();
}

i32 Wnd::GetNumAppearances() const { return HasStyle(WS_ENABLE_APPEARANCES) ? 3 : 1; }

// Grayed wins over focused. The handle is tested against UI_HANDLE_NONE first, since an
// unregistered window would otherwise seem focused whenever nobody holds the focus.
void Wnd::UpdateAppearance()
{
    if (!HasStyle(WS_ENABLE_APPEARANCES)) {
        m_currentAppearance = WA_NORMAL;
    } else if (HasStyle(WS_GRAYED)) {
        m_currentAppearance = WA_GRAYED;
    } else {
        const UiManager* ui = UiManager::Get();
        const bool focused = ui && GetUiHandle() != UI_HANDLE_NONE && ui->GetKeyboardFocus() == GetUiHandle();
        m_currentAppearance = focused ? WA_FOCUSED : WA_NORMAL;
    }
}

const char* Wnd::GetAppearanceName(i32 index) const
{
    return index >= 0 && index < 3 ? APPEARANCE_NAMES[index] : nullptr;
}

i32 Wnd::GetAppearanceByName(const char* name) const
{
    for (i32 i = 0; i < 3; ++i)
        if (name && std::strcmp(name, APPEARANCE_NAMES[i]) == 0)
            return i;
    // One past the last index stands for an unknown or null name, unlike the -1 used by
    // GetParentAppearance and GetPropertyId.
    return 3;
}

// One step of the fallback for layers an appearance lacks: focused and grayed lead to normal, and
// normal ends the chain with -1.
i32 Wnd::GetParentAppearance(i32 index) const
{
    return index == WA_FOCUSED || index == WA_GRAYED ? WA_NORMAL : -1;
}

// Empties the lists but keeps their number, so the appearance indexes stay usable.
void Wnd::DestroyAllLayers()
{
    for (LayerList& list : m_appearances)
        list.clear();
}

void Wnd::LayoutLayers()
{
    // A slot may be null when an appearance has no layer of its own there.
    for (LayerList& list : m_appearances)
        for (auto& layer : list)
            if (layer)
                layer->UpdateLayout(m_rect.w, m_rect.h, m_rect.w, m_rect.h);
}

// ---- properties ----

void Wnd::GetPropertyIds(std::vector<i32>& out) const
{
    // Appends to the list without clearing what the caller already has in it.
    for (const WndPropertyRecord& r : WND_PROPERTIES)
        out.push_back(r.id);
}

const WndPropertyRecord* Wnd::FindPropertyById(i32 id) const
{
    for (const WndPropertyRecord& r : WND_PROPERTIES)
        if (r.id == id)
            return &r;
    return nullptr;
}

const WndPropertyRecord* Wnd::FindPropertyByName(const char* name) const
{
    for (const WndPropertyRecord& r : WND_PROPERTIES)
        if (name && std::strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

i32 Wnd::GetPropertyId(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyByName(name);
    return r ? r->id : -1;
}

bool Wnd::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    case WND_PROP_NAME: out.SetString(GetName()); return true;
    case WND_PROP_RECT: out.SetBounds(m_rect.x, m_rect.y, m_rect.w, m_rect.h); return true;
    // The style travels as a signed int with its bits unchanged: 0x80000000 reads as -2147483648
    // and SetProperty turns it back.
    case WND_PROP_STYLE: out.SetInt(static_cast<i32>(m_style)); return true;
    case WND_PROP_CURSOR: out.SetString(m_cursorName.CStr()); return true;
    case WND_PROP_CURSOR_ENABLED: out.SetBool(m_cursorEnabled); return true;
    case WND_PROP_ACTIVATION_ORDER: out.SetInt(m_activationOrder); return true;
    case WND_PROP_DEFAULT_CHILD: out.SetString(m_defaultChildName.CStr()); return true;
    case WND_PROP_ON_SHOW_ANIMATION: out.SetString(m_showAnimationName.CStr()); return true;
    case WND_PROP_ON_HIDE_ANIMATION: out.SetString(m_hideAnimationName.CStr()); return true;
    case WND_PROP_TOOLTIP: out.SetString(m_tooltip.c_str()); return true;
    case WND_PROP_IS_PROTOTYPE: out.SetBool(m_isPrototype); return true;
    default: return false;
    }
}

// These values describe a window with nothing set, whatever this one holds now.
bool Wnd::GetPropertyDefault(i32 id, Variant& out) const
{
    switch (id) {
    case WND_PROP_NAME:
    case WND_PROP_CURSOR:
    case WND_PROP_DEFAULT_CHILD:
    case WND_PROP_ON_SHOW_ANIMATION:
    case WND_PROP_ON_HIDE_ANIMATION:
    case WND_PROP_TOOLTIP: out.SetString(""); return true;
    case WND_PROP_RECT: out.SetBounds(0, 0, 0, 0); return true;
    case WND_PROP_STYLE: out.SetInt(0); return true;
    case WND_PROP_CURSOR_ENABLED: out.SetBool(true); return true;
    case WND_PROP_ACTIVATION_ORDER: out.SetInt(-1); return true;
    case WND_PROP_IS_PROTOTYPE: out.SetBool(false); return true;
    default: return false;
    }
}

bool Wnd::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    switch (id) {
    case WND_PROP_NAME: {
        const char* text = value.ToString();
        SetName(text);
        // SetName gives no result and keeps the old name when a sibling has the new one, so
        // success is judged by reading the name back. Null counts as the empty name.
        return std::strncmp(GetName(), text ? text : "", UI_NAME_LENGTH) == 0;
    }
    case WND_PROP_RECT: {
        float b[4];
        value.ToBounds(b);
        // The bounds are given for a reference size of refW by refH and are converted before they
        // are stored, so GetProperty returns the converted rect and not the numbers passed in.
        SetRect(ScaleRectToUiSpace(UiRect{b[0], b[1], b[2], b[3]}, refW, refH));
        return true;
    }
    case WND_PROP_STYLE: SetStyle(static_cast<u32>(value.ToInt())); return true;
    case WND_PROP_CURSOR: SetCursorByName(value.ToString()); return true;
    case WND_PROP_CURSOR_ENABLED: m_cursorEnabled = value.ToBool(); return true;
    case WND_PROP_ACTIVATION_ORDER: m_activationOrder = value.ToInt(); return true;
    case WND_PROP_DEFAULT_CHILD: SetDefaultActivatableChild(value.ToString()); return true;
    case WND_PROP_ON_SHOW_ANIMATION: SetDefaultAnimation(1, value.ToString()); return true;
    case WND_PROP_ON_HIDE_ANIMATION: SetDefaultAnimation(0, value.ToString()); return true;
    case WND_PROP_TOOLTIP: SetTooltip(value.ToString()); return true;
    case WND_PROP_IS_PROTOTYPE: m_isPrototype = value.ToBool(); return true;
    default: return false;
    }
}

// Type 0 is the hide animation and type 1 the show animation, here and in SetDefaultAnimation.
// Only names are kept, so an animation may be named before it is loaded.
const char* Wnd::GetDefaultAnimationName(i32 type) const
{
    if (type == 0 || type == 1)
        return type == 0 ? m_hideAnimationName.CStr() : m_showAnimationName.CStr();
    ZEL_LOG_ERROR("Wnd::GetDefaultAnimationName error - invalid animation type (wndName=%s, type=%d)", GetName(), type);
    return nullptr;
}

void Wnd::SetDefaultAnimation(i32 type, const char* name)
{
    if (type == 0)
        m_hideAnimationName.Assign(name ? name : "");
    else if (type == 1)
        m_showAnimationName.Assign(name ? name : "");
    else
        ZEL_LOG_ERROR("Wnd::SetDefaultAnimation error - invalid animation type (wndName=%s, type=%d)", GetName(), type);
}

void Wnd::SetTooltip(const char* text)
{
    if (!text) {
        m_tooltip.clear();
        return;
    }
    // A caret with text after it is a string reference, resolved once, now; if that fails the
    // tooltip becomes empty. A lone "^" is ordinary text.
    if (text[0] == '^' && text[1]) {
        UiManager* ui = UiManager::Get();
        const char* resolved = ui ? ui->ResolveStringReference(text) : nullptr;
        m_tooltip = resolved ? resolved : "";
        return;
    }
    m_tooltip = text;
}

void Wnd::SetCursorByName(const char* name)
{
    UiManager* ui = UiManager::Get();
    UiResourceManager* res = ui ? ui->GetResources() : nullptr;
    // The window holds one cursor reference at a time: the old one is given back before the handle
    // is overwritten, and -1 means there is none.
    if (m_cursor != -1 && res)
        res->Release(m_cursor);
    m_cursor = -1;
    if (name && *name && res)
        m_cursor = res->GetHandleByName(name, UIRES_CURSOR);
    // The name is kept even when no handle was obtained, so the property still reads back what was
    // set.
    m_cursorName.Assign(name ? name : "");
}

// ---- user data ----

namespace {

void LogBadUserData(const Wnd* w, i32 id)
{
    ZEL_LOG_ERROR("Trying to get user data with invalid id ( wnd name: %s; wnd handle: %d; user data id: %d )",
                  w->GetName(), w->GetUiHandle(), id);
}

} // namespace

// Accepts 0 to WND_MAX_USER_DATA inclusive. Shrinking drops the highest slots; growing keeps the
// values already set. A refused count changes nothing.
bool Wnd::SetNumUserData(i32 count)
{
    if (count < 0 || count > WND_MAX_USER_DATA) {
        ZEL_LOG_ERROR("Wnd::SetNumUserData - count out of range (wnd name: %s, count: %d, most: %d)", GetName(), count,
                      WND_MAX_USER_DATA);
        return false;
    }
    m_userData.resize(static_cast<size_t>(count));
    return true;
}

bool Wnd::SetUserData(i32 id, const Variant& value)
{
    if (id < 0 || id >= GetNumUserData()) {
        LogBadUserData(this, id);
        return false;
    }
    m_userData[static_cast<size_t>(id)].value = value;
    return true;
}

// The pointer leads into the slot array, so do not keep it across SetNumUserData, which may move
// or drop the slots.
const Variant* Wnd::GetUserData(i32 id) const
{
    if (id < 0 || id >= GetNumUserData()) {
        LogBadUserData(this, id);
        return nullptr;
    }
    return &m_userData[static_cast<size_t>(id)].value;
}

// This and the next three getters turn a bad id into a neutral value (0, 0.0, false or null) after
// GetUserData has logged it.
i32 Wnd::GetI(i32 id) const
{
    const Variant* v = GetUserData(id);
    return v ? v->ToInt() : 0;
}

float Wnd::GetF(i32 id) const
{
    const Variant* v = GetUserData(id);
    return v ? v->ToFloat() : 0.0f;
}

bool Wnd::GetB(i32 id) const
{
    const Variant* v = GetUserData(id);
    return v ? v->ToBool() : false;
}

const char* Wnd::GetS(i32 id) const
{
    const Variant* v = GetUserData(id);
    return v ? v->ToString() : nullptr;
}

void Wnd::SetUserDataSaveType(i32 id, i32 saveType)
{
    if (id < 0 || id >= GetNumUserData()) {
        LogBadUserData(this, id);
        return;
    }
    m_userData[static_cast<size_t>(id)].saveType = saveType;
    // Type 2 also marks the window as a whole; the mark is not taken back here when a slot later
    // gets another type.
    if (saveType == 2)
        m_userDataSavedWithGame = true;
}

i32 Wnd::GetUserDataSaveType(i32 id) const
{
    if (id < 0 || id >= GetNumUserData()) {
        LogBadUserData(this, id);
        return 0;
    }
    return m_userData[static_cast<size_t>(id)].saveType;
}

} // namespace zel
