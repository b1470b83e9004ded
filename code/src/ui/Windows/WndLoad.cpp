// Window loading: a window's definition ("def" of its script table) read into properties
// for the current screen shape, layers and children; copies from prototype windows; and
// the post-load pass. Definitions come from mods: nesting, layer counts and prototype
// chains are bounded, and a failing entry is logged and skipped.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"
#include "ui/UiUtils.h"
#include "ui/misc/WndFrame.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

// Windows being loaded or copied inside one another (a child's load runs inside its
// parent's).
i32 g_loadDepth = 0;

// Counts one level of nesting for as long as it lives, so the early returns in the loaders restore
// the count too. Copying is forbidden because a copy would lower the count without having raised
// it.
struct DepthScope {
    DepthScope() { ++g_loadDepth; }
    ~DepthScope() { --g_loadDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

// A key as text: numbers are formatted without touching the key on the stack.
bool KeyText(const ScriptDictIter& it, std::string& out)
{
    float f = 0.0f;
    if (it.GetKeyFloat(f)) {
        char buf[32];
        // Whole keys come out without decimals, so 1 becomes "1". The format keeps six significant
        // digits: 1234567 becomes "1.23457e+06".
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
        out = buf;
        return true;
    }
    const char* s = nullptr;
    if (!it.GetKeyString(s) || !s)
        return false;
    out = s;
    return true;
}

// The window a PROTOTYPE resource of that name holds; a window registered as an OBJ
// resource of the name (the manager's prototype lookup) otherwise.
Wnd* FindPrototype(const char* name)
{
    UiManager* ui = UiManager::Get();
    UiResourceManager* res = ui ? ui->GetResources() : nullptr;
    if (!res || !name || !*name)
        return nullptr;
    const i32 h = res->GetHandleByName(name, UIRES_PROTOTYPE);
    if (h != -1) {
        const i32 obj = res->GetObjHandle(h);
        res->Release(h);
        // If the resource's object does not resolve to a window, the search falls through to the
        // manager's own lookup.
        if (Wnd* w = ui->GetWnd(obj))
            return w;
    }
    return ui->GetWnd(ui->GetPrototypeByName(name));
}

} // namespace

// Creates the layer for a type and, if a source is given, copies the source into it. An unknown
// type gives null, which both callers count as a failed load.
std::unique_ptr<WndLayer> Wnd::CreateLayerOfType(i32 type, const WndLayer* source)
{
    MemoryTagScope tag("UI");
    UiResources* res = GetLayerResources();
    std::unique_ptr<WndLayer> layer;
    switch (type) {
    case LAYER_TEXTURE: layer = std::make_unique<TextureLayer>(res); break;
    case LAYER_FRAME: layer = std::make_unique<FrameLayer>(res); break;
    case LAYER_TEXT: layer = std::make_unique<TextLayer>(res); break;
    case LAYER_DUMMY: layer = std::make_unique<WndLayer>(res); break;
    default: ZEL_LOG_ERROR("Wnd::CreateLayerOfType: Error loading - unhandled wnd layer type"); return nullptr;
    }
    if (source)
        layer->InitFromPrototype(source);
    return layer;
}

// Binds the window to the script table at path. An empty or unresolvable path leaves it with no
// table and no name; there is no result, so callers test m_scriptTable afterwards.
void Wnd::SetScriptTable(const char* path)
{
    m_scriptTable.Release();
    ScriptDict table;
    if (!path || !*path || !ResolveScriptPath(path, table)) {
        m_scriptTableName.Clear();
        return;
    }
    m_scriptTableName.Assign(path);
    m_scriptTable = table;
    // The table gets its reference to the window before the inheritance function runs, so script
    // code called there can already reach it.
    table.SetObject("w", this);
    ScriptDict ui;
    ScriptDict setup;
    // A missing setup function is passed over silently. A failing one is only logged, and the
    // window keeps the table.
    if (ResolveScriptPath("UI", ui) && ui.GetFunction("SetupWndInheritance", setup) &&
        ui.BeginMethodCall("SetupWndInheritance")) {
        ui.PushDict(table);
        if (!ui.CallVoid()) {
            ScriptServer* scripts = ScriptServer::Get();
            ZEL_LOG_ERROR("Wnd::LoadFromScript - cannot inherit table (wnd name: %s, script error: %s", GetName(),
                          scripts ? scripts->GetLastError() : "");
        }
    }
}

// Loads a window from its script table in a fixed order: prototype, properties, layers,
// animations, sounds, children. A part that fails makes the result false, but the later parts are
// still loaded.
bool Wnd::LoadFromScript(const ScriptDict& table, const char* path)
{
    MemoryTagScope tag("UI");
    if (!table.IsValid()) {
        ZEL_LOG_ERROR("Wnd::LoadFromScript - invalid table (wndId: %d)", GetUiHandle());
        return false;
    }
    ScriptDict def;
    if (!table.GetDict("def", def)) {
        ZEL_LOG_ERROR("Wnd::LoadFromScript - cannot find \"def\" table (wnd id: %d)", GetUiHandle());
        return false;
    }
    // Tested before the count is raised, so a refused window leaves the depth as it was. Loading,
    // prototype copies and the post-load pass share this one limit.
    if (g_loadDepth >= WND_MAX_LOAD_DEPTH) {
        ZEL_LOG_ERROR("Wnd::LoadFromScript - windows nest deeper than %d (wnd id: %d, table: %s)", WND_MAX_LOAD_DEPTH,
                      GetUiHandle(), path ? path : "");
        return false;
    }
    DepthScope depth;
    SetScriptTable(path);
    // A table handed over without a name that resolves (a table of a list) still is the
    // window's own.
    if (!m_scriptTable.IsValid()) {
        m_scriptTable = table;
        m_scriptTable.SetObject("w", this);
    }
    // The prototype goes first because it overwrites properties and layers; the window's own
    // definition then replaces what it wants to differ.
    bool r = LoadFromPrototypeFromScript(def);
    // The call stands to the left of && so that it runs even when r is already false. The lines
    // below rely on the same order.
    r = LoadPropertiesFromScript(def) && r;
    ScriptDict part;
    if (def.GetDict("layers", part))
        r = LoadLayersFromScript(part) && r;
    if (def.GetDict("animations", part))
        r = LoadAnimationsFromScript(part) && r;
    if (def.GetDict("sounds", part))
        r = LoadSoundsFromScript(part) && r;
    if (def.GetDict("children", part))
        r = LoadChildrenFromScript(part) && r;
    // The definition is dropped from the window's table after use. The local def kept it reachable
    // for the steps above.
    if (m_scriptTable.IsValid())
        m_scriptTable.SetNil("def");
    return r;
}

// Having no prototype entry, or one that is not a string, counts as success, since a prototype is
// optional.
bool Wnd::LoadFromPrototypeFromScript(const ScriptDict& def)
{
    const char* name = nullptr;
    if (def.GetType("prototype") != ScriptValueType::String || !def.GetString("prototype", name) || !name)
        return true;
    // Copied because the text belongs to the script side, while the name is still needed for
    // messages after the prototype copy, which can set properties and so run scripts.
    const std::string protoName = name;
    Wnd* prototype = FindPrototype(protoName.c_str());
    if (!prototype) {
        ZEL_LOG_ERROR("Wnd::LoadFromPrototypeFromScript - cannot find prototype %s or it is of incorrect type (wnd id: "
                      "%d)",
                      protoName.c_str(), GetUiHandle());
        return false;
    }
    if (!InitFromPrototype(prototype)) {
        ZEL_LOG_ERROR("Wnd::LoadFromPrototypeFromScript - errors while init from prototype (wnd id: %d, prototype name: "
                      "%s)",
                      GetUiHandle(), protoName.c_str());
        return false;
    }
    return true;
}

// Reads up to two tables: "props" for any screen shape and "props_" plus the name of the current
// shape. Values of the shape's table are measured against its design size, those of the common
// table against 1280 by 960.
bool Wnd::LoadPropertiesFromScript(const ScriptDict& def)
{
    const float aspect = CurrentAspect();
    const std::string key = std::string("props_") + AspectName(1.0f, aspect);
    ScriptDict props;
    ScriptDict aspectProps;
    const bool hasProps = def.GetDict("props", props);
    const bool hasAspect = def.GetDict(key.c_str(), aspectProps);
    if (!hasProps && !hasAspect)
        return true;
    float w = 1280.0f;
    float h = 960.0f;
    DesignSize(aspect, w, h);
    // A shape without a name uses the common height of 960, whatever DesignSize returned.
    if (!AspectName(1.0f, aspect)[0])
        h = 960.0f;
    // The shape's table is applied first and then serves as the override for the common one. If it
    // holds x and the common table holds x and y, x comes from the shape's table and y from the
    // common one.
    bool r = LoadPropertiesFromTable(aspectProps, nullptr, w, h);
    r = LoadPropertiesFromTable(props, hasAspect ? &aspectProps : nullptr, 1280.0f, 960.0f) && r;
    return r;
}

bool Wnd::LoadPropertiesFromTable(const ScriptDict& table, const ScriptDict* override, float refW, float refH)
{
    // A missing table is no error, so the caller may pass both of its tables without checking
    // which one exists.
    if (!table.IsValid())
        return true;
    // Pairs are read first: setting a property may run scripts, which must not run inside
    // the walk of a table.
    struct Pair {
        std::string key;
        Variant value;
        bool ok;
    };
    std::vector<Pair> pairs;
    {
        // The inner block ends the iterator's life before the first property is set.
        ScriptDictIter it(table);
        for (bool more = it.First(); more; more = it.Next()) {
            Pair p;
            // An unreadable key is logged and left out, without turning the result false, unlike
            // an unreadable value.
            if (!KeyText(it, p.key)) {
                ZEL_LOG_ERROR("Wnd::LoadPropertiesFromTable - cannot get a key (wnd id: %d)", GetUiHandle());
                continue;
            }
            // A failed conversion is only noted here. It is reported in the second loop, after the
            // override test, so a bad value that the screen shape replaces causes no error.
            p.ok = ScriptTableVal2Variant(it, p.value);
            pairs.push_back(std::move(p));
        }
    }
    bool r = true;
    for (Pair& p : pairs) {
        // Keys are compared as full text, suffix included: "x" in the override does not hide
        // "xAbs". An entry that is null there does not hide the common value either.
        if (override && override->IsValid() && override->GetType(p.key.c_str()) != ScriptValueType::Null &&
            override->GetType(p.key.c_str()) != ScriptValueType::Void)
            continue;
        std::string name = p.key.substr(0, UI_NAME_LENGTH);
        float w = refW;
        float h = refH;
        // "Abs" in a key selects the ui screen size as the reference and is cut from the name. For
        // "widthAbs" it is found at position 5, which leaves the property "width". Names are also
        // cut to the length limit.
        const size_t abs = p.key.rfind("Abs");
        if (abs != std::string::npos) {
            name = p.key.substr(0, std::min<size_t>(abs, UI_NAME_LENGTH));
            w = UI_SCREEN_WIDTH;
            h = UI_SCREEN_HEIGHT;
        }
        if (!p.ok) {
            ZEL_LOG_ERROR("Wnd::LoadPropertiesFromTable - cannot get a value (wnd id: %d, prop name: %s)",
                          GetUiHandle(), name.c_str());
            r = false;
            continue;
        }
        const i32 id = GetPropertyId(name.c_str());
        if (id == -1) {
            ZEL_LOG_ERROR("Wnd::LoadPropertiesFromScript - invalid property name (wnd id: %d, prop name: %s)",
                          GetUiHandle(), name.c_str());
            r = false;
            continue;
        }
        if (!SetProperty(id, p.value, w, h)) {
            ZEL_LOG_ERROR("Wnd::LoadPropertiesFromScript - fail to set property value (wnd id: %d, prop name: %s)",
                          GetUiHandle(), name.c_str());
            r = false;
        }
    }
    return r;
}

// Fills the layer lists, one per appearance, on top of what a prototype or an earlier load left
// there. Single bad entries are skipped and make the result false; a broken set as a whole, tested
// after the loop, destroys the layers altogether.
bool Wnd::LoadLayersFromScript(const ScriptDict& layers)
{
    const i32 n = std::min(GetNumAppearances(), WND_MAX_APPEARANCES);
    if (static_cast<i32>(m_appearances.size()) < n)
        m_appearances.resize(static_cast<size_t>(n));
    Wnd* prototype = GetPrototypeWnd();
    i32 N = -1;
    int given = 0;
    if (layers.GetInt("numLayers", given)) {
        if (given < 0 || given > WND_MAX_LAYERS)
            ZEL_LOG_ERROR("Wnd::LoadLayersFromScript - numLayers out of range (wnd name: %s, numLayers: %d, most: %d)",
                          GetName(), given, WND_MAX_LAYERS);
        // An out-of-range count is logged but clamped instead of refused, and this alone does not
        // fail the load.
        N = std::clamp(given, 0, WND_MAX_LAYERS);
    }
    const i32 oldCount = GetNumLayers();
    bool r = true;
    for (i32 a = 0; a < n; ++a) {
        const char* appearanceName = GetAppearanceName(a);
        ScriptDict list;
        // With a single appearance the layers table is itself the list. With several, each has a
        // sub-table under its name, and an appearance without one keeps its present layers.
        if (n < 2)
            list = layers;
        else if (!appearanceName || !layers.GetDict(appearanceName, list))
            continue;
        const i32 count = list.GetLength();
        // Without numLayers, the first appearance that has a list fixes the count for the later
        // ones too. Three entries over a prototype with five layers give N = 5, so the prototype's
        // last two layers survive.
        if (N < 0) {
            N = std::min(count, WND_MAX_LAYERS);
            if (prototype && prototype->GetNumLayers() > N)
                N = prototype->GetNumLayers();
        }
        LayerList& own = m_appearances[static_cast<size_t>(a)];
        if (static_cast<i32>(own.size()) < N)
            own.resize(static_cast<size_t>(N));
        const char* an = appearanceName ? appearanceName : "";
        i32 id = -1;
        for (i32 i = 0; i < count; ++i) {
            ScriptDict entry;
            if (!list.GetDictByIndex(i, entry)) {
                ZEL_LOG_ERROR("Wnd::LoadLayersFromScript - cannot get table for layer (wnd name: %s, appearance: %s, "
                              "layer table idx: %d)",
                              GetName(), an, i);
                r = false;
                continue;
            }
            // An entry without an id follows the one before it: entries with no id, id 4 and no id
            // land at 0, 4 and 5. An unreadable table does not advance the number.
            int entryId = id + 1;
            entry.GetInt("id", entryId);
            id = entryId;
            if (id < 0 || id >= N) {
                ZEL_LOG_ERROR("Wnd::LoadLayersFromScript - invalid layer index (wnd name: %s, appearance: %s, layer id: "
                              "%d)",
                              GetName(), an, id);
                r = false;
                continue;
            }
            auto& slot = own[static_cast<size_t>(id)];
            int type = -1;
            // A layer already in the slot is kept and the entry is loaded over it, so a definition
            // need state only its differences. Only a different type throws the old layer away.
            if (slot && entry.GetInt("layerType", type) && type != slot->GetLayerType())
                slot.reset();
            if (!slot) {
                // An empty slot has nothing to take a type from, so here the type is required.
                if (!entry.GetInt("layerType", type)) {
                    ZEL_LOG_ERROR("Wnd::CreateLayerFromScript - cannot find attribute <layerType> (wnd name: %s)",
                                  GetName());
                } else {
                    slot = CreateLayerOfType(type, nullptr);
                }
                if (!slot) {
                    ZEL_LOG_ERROR("Wnd::LoadLayersFromScript - cannot create layer (wnd name: %s, appearance: %s, "
                                  "layer id: %d)",
                                  GetName(), an, id);
                    r = false;
                    continue;
                }
            }
            // A layer that fails to load stays in its slot, so the completeness test below still
            // counts it as present.
            if (!slot->LoadFromScript(entry)) {
                ZEL_LOG_ERROR("Wnd::LoadLayersFromScript - cannot load wnd layer (wnd name: %s, appearance: %s, layer "
                              "id: %d)",
                              GetName(), an, id);
                r = false;
            }
        }
    }
    // Still negative when no appearance table was found and no count was given. The trimming below
    // then empties the lists.
    if (N < 0)
        N = 0;
    // Indexes past the count (from the prototype or an earlier load) go away.
    for (LayerList& list : m_appearances)
        if (static_cast<i32>(list.size()) > N)
            list.resize(static_cast<size_t>(N));
    (void)oldCount;
    bool fail = false;
    // Appearance 0 is the reference and must have a layer at each index below N. The others may
    // have gaps.
    const LayerList& base = m_appearances[0];
    if (base.empty() && N > 0) {
        ZEL_LOG_ERROR("Wnd::LoadLayersFromScript - empty 0 appearance with not zero numLayers specified (wnd name: %s)",
                      GetName());
        fail = true;
    }
    for (i32 i = 0; !fail && i < N; ++i)
        if (i >= static_cast<i32>(base.size()) || !base[static_cast<size_t>(i)]) {
            ZEL_LOG_ERROR("Wnd::LoadLayersFromScript - not all layers in 0 appearance are present (wnd name: %s)",
                          GetName());
            fail = true;
        }
    // Where another appearance does have a layer, its type must match the one in appearance 0 at
    // the same index.
    for (size_t a = 1; !fail && a < m_appearances.size(); ++a) {
        const LayerList& list = m_appearances[a];
        for (size_t i = 0; !fail && i < list.size() && i < base.size(); ++i)
            if (list[i] && base[i] && list[i]->GetLayerType() != base[i]->GetLayerType()) {
                ZEL_LOG_ERROR("Wnd::LoadLayersFromScript - layer types differ between appearances (wnd name: %s, "
                              "appearance: %s, layer id: %d)",
                              GetName(), GetAppearanceName(static_cast<i32>(a)) ? GetAppearanceName(static_cast<i32>(a)) : "",
                              static_cast<i32>(i));
                fail = true;
            }
    }
    if (fail) {
        // No partial set is left behind: even layers that loaded well, or came from a prototype,
        // are destroyed.
        DestroyAllLayers();
        return false;
    }
    int overlay = 0;
    // Checked last, when the final layer count is known. Without the entry the present value
    // stays, which may come from the prototype; an index at or past the count is replaced by -1.
    if (layers.GetInt("firstOverlayLayer", overlay)) {
        m_firstOverlayLayer = overlay;
        if (overlay >= GetNumLayers()) {
            ZEL_LOG_ERROR("Wnd::LoadLayersFromScript - invalid first overlay layer id (wnd name: %s, overlay layer id: "
                          "%d, num layers: %d",
                          GetName(), overlay, GetNumLayers());
            m_firstOverlayLayer = -1;
            r = false;
        }
    }
    LayoutLayers();
    return r;
}

// Creates the children named by script paths, in table order. A bad entry is skipped and makes the
// result false, but the loss of this window ends the load at once.
bool Wnd::LoadChildrenFromScript(const ScriptDict& children)
{
    UiManager* ui = UiManager::Get();
    if (!ui)
        return false;
    // Kept in a local so that the test after a child's creation can ask the manager about this
    // window without reading a member of a destroyed object.
    const i32 self = GetUiHandle();
    bool r = true;
    const int count = children.GetLength();
    for (int i = 0; i < count; ++i) {
        const char* p = nullptr;
        if (children.GetTypeByIndex(i) != ScriptValueType::String || !children.GetStringByIndex(i, p) || !p) {
            ZEL_LOG_ERROR("Wnd::LoadChildrenFromScript - cannot get child table name (wnd name: %s, child table name "
                          "idx: %d)",
                          GetName(), i);
            r = false;
            continue;
        }
        // The path is copied before the child is created, because its scripts may release the text
        // that p points to.
        const std::string path = p;
        const i32 handle = ui->CreateUiObjFromScript(path.c_str());
        // The child's scripts may have destroyed this window.
        if (self != UI_HANDLE_NONE && ui->GetUiObj(self) != this)
            return false;
        Wnd* child = ui->GetWnd(handle);
        // The child may have been created and already be on its way out. What the handle still
        // refers to is then removed.
        if (!child || !child->IsAlive()) {
            ZEL_LOG_ERROR("Wnd::LoadChildrenFromScript - cannot create child (parent name: %s, child table name idx: %d)",
                          GetName(), i);
            if (handle != UI_HANDLE_NONE)
                ui->RemoveUiObj(handle);
            r = false;
            continue;
        }
        // A loaded child takes the place of an existing one with the same name, such as one copied
        // from the prototype. Nameless children are not matched, so several can stand side by
        // side.
        if (Wnd* same = FindChildByName(child->GetName()); same && same != child && child->GetName()[0])
            ui->RemoveUiObj(same->GetUiHandle());
        if (!AddChild(child, false, true)) {
            ZEL_LOG_ERROR("Wnd::LoadChildrenFromScript - cannot add child (parent name: %s, child name: %s)", GetName(),
                          child->GetName());
            r = false;
        }
    }
    return r;
}

// Initialises this window before its children, so a child's code finds its parent ready. Both
// steps give a script override the first chance.
void Wnd::PostLoad()
{
    UiManager* ui = UiManager::Get();
    const i32 self = GetUiHandle();
    Variant result;
    if (!RunScriptOverride(F_Init, &result, {}))
        Init();
    // At the limit the window itself has been initialised and only its children are left out.
    if (g_loadDepth >= WND_MAX_LOAD_DEPTH)
        return;
    DepthScope depth;
    // Handles are collected first because a child's scripts can add, remove or destroy windows,
    // which would break a walk over m_children.
    std::vector<i32> handles;
    for (const Wnd* child : m_children)
        handles.push_back(child->GetUiHandle());
    for (i32 h : handles) {
        // Tested before members are used again: the previous child's pass may have destroyed this
        // window.
        if (ui && self != UI_HANDLE_NONE && ui->GetUiObj(self) != this)
            return;
        // Looked up afresh, so a child that was destroyed or moved to another parent since the
        // list was taken is skipped.
        Wnd* child = ui ? ui->GetWnd(h) : nullptr;
        if (!child || child->m_parent != this)
            continue;
        if (!child->RunScriptOverride(F_PostLoad, nullptr, {}))
            child->PostLoad();
    }
}

// Searches by name on every call, so the result can be null or a different window if the
// registered prototypes have changed.
Wnd* Wnd::GetPrototypeWnd() const
{
    return m_prototypeName.IsEmpty() ? nullptr : FindPrototype(m_prototypeName.CStr());
}

// Walks up the chain of prototypes and compares the prototype name stored in each window, not its
// own name. If C was made from B and B from A, asking C for "A" sees "B" first, moves on to B and
// matches there.
bool Wnd::IsKindOfPrototype(const char* name) const
{
    if (!name)
        return false;
    std::unordered_set<const Wnd*> visited;
    // The visited set ends the walk when prototype names lead back to a window already seen.
    for (const Wnd* w = this; w && visited.insert(w).second; w = w->GetPrototypeWnd())
        if (std::strcmp(w->m_prototypeName.CStr(), name) == 0)
            return true;
    return false;
}

// Turns this window into a copy of the prototype: properties, user data, layers, animations,
// sounds, then children. After the opening tests it runs to the end despite errors, so a false
// result can leave a partly filled window.
bool Wnd::InitFromPrototype(Wnd* prototype)
{
    MemoryTagScope tag("UI");
    // The window itself, its ancestors and its descendants are refused, because copying children
    // between windows that contain each other would make the source grow during the copy.
    if (!prototype || prototype == this || IsChildOf(prototype) || prototype->IsChildOf(this)) {
        ZEL_LOG_ERROR("Wnd::InitFromPrototype: Error init from prototype - invalid prototype (wndId=%d, wndName=%s )",
                      GetUiHandle(), GetName());
        return false;
    }
    if (g_loadDepth >= WND_MAX_LOAD_DEPTH) {
        ZEL_LOG_ERROR("Wnd::InitFromPrototype - prototypes nest deeper than %d (wndId=%d, wndName=%s)",
                      WND_MAX_LOAD_DEPTH, GetUiHandle(), GetName());
        return false;
    }
    DepthScope depth;
    bool r = true;
    m_prototypeName.Assign(prototype->GetName());
    m_prototype = prototype->GetUiHandle();
    std::vector<i32> ids;
    // The ids come from this window, so a property that only the prototype has is not copied, and
    // one the prototype cannot supply keeps its present value.
    GetPropertyIds(ids);
    for (i32 id : ids) {
        // The copy keeps its own name and does not become a prototype itself.
        if (id == WND_PROP_NAME || id == WND_PROP_IS_PROTOTYPE)
            continue;
        Variant v;
        if (prototype->GetProperty(id, v))
            SetProperty(id, v, UI_SCREEN_WIDTH, UI_SCREEN_HEIGHT);
    }
    m_userData.clear();
    for (const UserData& d : prototype->m_userData)
        m_userData.push_back(UserData{d.value, d.saveType});
    m_userDataSavedWithGame = prototype->m_userDataSavedWithGame;
    const i32 n = std::min(GetNumAppearances(), WND_MAX_APPEARANCES);
    if (static_cast<i32>(m_appearances.size()) < n)
        m_appearances.resize(static_cast<size_t>(n));
    for (i32 a = 0; a < n; ++a) {
        LayerList& own = m_appearances[static_cast<size_t>(a)];
        // Own layers go even when the prototype has none for this appearance, so no old layer
        // mixes with copied ones.
        own.clear();
        if (a >= prototype->GetNumAppearanceLists())
            continue;
        const LayerList& theirs = prototype->m_appearances[static_cast<size_t>(a)];
        if (theirs.empty())
            continue;
        // Sized by the prototype's layer count, not by this one list, so indexes agree between
        // appearances. Missing layers stay null.
        own.resize(static_cast<size_t>(prototype->GetNumLayers()));
        for (size_t i = 0; i < theirs.size() && i < own.size(); ++i) {
            if (!theirs[i])
                continue;
            own[i] = CreateLayerOfType(theirs[i]->GetLayerType(), theirs[i].get());
            r = r && own[i] != nullptr;
        }
    }
    // The overlay index refers to the layers just copied, so it is taken over together with them
    // and before the layout.
    m_firstOverlayLayer = prototype->m_firstOverlayLayer;
    LayoutLayers();
    m_hideAnimationName = prototype->m_hideAnimationName;
    m_showAnimationName = prototype->m_showAnimationName;
    CopyPrototypeAnimationsAndSounds(prototype, r);
    r = CopyPrototypeChildren(prototype) && r;
    if (!r)
        ZEL_LOG_ERROR("Wnd::InitFromPrototype: Errors while init from prototype (wndId=%d, wndName=%s)", GetUiHandle(),
                      GetName());
    return r;
}

// Gives this window its own copy of the prototype's children. Each child is filled through
// InitFromPrototype, which comes back here for the next level down, so whole trees are copied
// within the depth limit.
bool Wnd::CopyPrototypeChildren(Wnd* prototype)
{
    UiManager* ui = UiManager::Get();
    // Without a manager no window can be created, so the copy succeeds only if there was nothing
    // to copy.
    if (!ui)
        return prototype->m_children.empty();
    const i32 self = GetUiHandle();
    const i32 protoHandle = prototype->GetUiHandle();
    // Handles are used instead of the live list because copying a child can run scripts that
    // change the prototype's children.
    std::vector<i32> handles;
    for (const Wnd* c : prototype->m_children)
        handles.push_back(c->GetUiHandle());
    bool r = true;
    for (i32 h : handles) {
        // An earlier child's scripts may have destroyed this window, and then no member may be
        // touched.
        if (self != UI_HANDLE_NONE && ui->GetUiObj(self) != this)
            return false;
        Wnd* source = ui->GetWnd(h);
        // The prototype is checked by its saved handle before the child's parent is compared, so a
        // prototype destroyed meanwhile just ends up with its children skipped.
        if (!source || ui->GetWnd(protoHandle) != prototype || source->m_parent != prototype)
            continue;
        const std::string childName = source->GetName();
        // A child that already has this name is kept, unlike in LoadChildrenFromScript, where the
        // newcomer replaces it.
        if (FindChildByName(childName.c_str()))
            continue;
        const ClassDesc* cls = source->GetClassDesc();
        // Created under the source's class name, so a copied list or other control keeps its own
        // behaviour.
        const i32 handle = ui->CreateUiObj(cls ? cls->name : "Wnd", true, UI_HANDLE_NONE);
        Wnd* child = ui->GetWnd(handle);
        if (!child) {
            ZEL_LOG_ERROR("Wnd::InitFromPrototype error - cannot create child (wndName=%s, childName=%s)", GetName(),
                          childName.c_str());
            if (handle != UI_HANDLE_NONE)
                ui->RemoveUiObj(handle);
            r = false;
            continue;
        }
        // The child gets a script table next to this window's, named after both. For a window at
        // "UI.Menu" and a child "ok" that is "UI.Menu_ok"; a table name without a dot, "Menu", is
        // placed under "UI" and gives the same path. A window without a named table creates none
        // for its children.
        if (m_scriptTable.IsValid() && !m_scriptTableName.IsEmpty()) {
            FixedString<1023> prefix;
            FixedString<UI_NAME_LENGTH> leaf;
            SplitAtLastDot(m_scriptTableName.CStr(), prefix, leaf);
            const std::string prefixPath = std::strchr(m_scriptTableName.CStr(), '.') ? prefix.CStr() : "UI";
            const std::string lastName = std::strchr(m_scriptTableName.CStr(), '.') ? leaf.CStr()
                                                                                     : m_scriptTableName.CStr();
            ScriptDict prefixTable;
            ScriptServer* scripts = ScriptServer::Get();
            if (scripts && scripts->GetState() && ResolveScriptPath(prefixPath.c_str(), prefixTable)) {
                const std::string childTableName = lastName + "_" + childName;
                ScriptDict t;
                ScriptDict def;
                if (t.NewTable(scripts->GetState()) && def.NewTable(scripts->GetState())) {
                    def.SetInt("hPrototype", source->GetUiHandle());
                    t.SetDict("def", def);
                    // The new table must be stored under its parent before SetScriptTable is
                    // called, since that call finds it by path.
                    prefixTable.SetDict(childTableName.c_str(), t);
                    child->SetScriptTable((prefixPath + "." + childTableName).c_str());
                }
            }
        }
        // Runs after the child's table is set, so that grandchildren can build their names on it:
        // "icon" inside "ok" becomes "UI.Menu_ok_icon".
        if (!child->InitFromPrototype(source)) {
            ZEL_LOG_ERROR("Wnd::InitFromPrototype error - cannot init child from prototype (wndName=%s, childName=%s)",
                          GetName(), childName.c_str());
            ui->RemoveUiObj(handle);
            r = false;
            continue;
        }
        // Set by hand because the property copy leaves the name out, and done before the child is
        // attached, so it can be found by name from then on.
        child->SetName(childName.c_str());
        if (!AddChild(child, false, true)) {
            ZEL_LOG_ERROR("Wnd::InitFromPrototype error - cannot add child (wndName=%s, childName=%s)", GetName(),
                          childName.c_str());
            // A child that could not be attached has no parent to own it, so it is removed here.
            ui->RemoveUiObj(handle);
            r = false;
        }
    }
    return r;
}

} // namespace zel
