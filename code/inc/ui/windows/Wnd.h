// Wnd: the window base of the user interface. A window is a rectangle inside its parent
// with a style word, a place among its siblings (the last child is drawn on top), a
// script table through which the UI scripts extend it, and the class's own input
// handlers that a script callback of the same moment replaces.
//
// This is the part of the window the UI manager routes to: the tree, the rectangle, the
// styles, the script table, the input handler slots, the tooltip text and the cursor
// properties. Layers, animations, loading and the controls build on it.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kernel/FixedString.h"
#include "kernel/Variant.h"
#include "ui/UiObj.h"
#include "ui/misc/Animation.h"
#include "ui/misc/UiSound.h"
#include "ui/misc/WndLayer.h"

namespace zel {

class Animation;
class UiDrawer;
class UiResources;
class UiSound;
struct UiCallArg;

// Limits of what a definition (mod data) can make a window hold.
constexpr i32 WND_MAX_APPEARANCES = 14;
constexpr i32 WND_MAX_LAYERS = 64;
constexpr i32 WND_MAX_USER_DATA = 4096;
// Windows loading windows (a "children" entry creates and loads its child) nest this deep.
constexpr i32 WND_MAX_LOAD_DEPTH = 32;

// Loadable properties of the window base; ids are unique across the window classes.
enum WndPropertyId : i32 {
    WND_PROP_NAME = 0,
    WND_PROP_RECT = 1,
    WND_PROP_STYLE = 3,
    WND_PROP_CURSOR = 4,
    WND_PROP_CURSOR_ENABLED = 5,
    WND_PROP_ACTIVATION_ORDER = 6,
    WND_PROP_DEFAULT_CHILD = 7,
    WND_PROP_ON_SHOW_ANIMATION = 8,
    WND_PROP_ON_HIDE_ANIMATION = 9,
    WND_PROP_TOOLTIP = 10,
    WND_PROP_IS_PROTOTYPE = 11,
};

struct WndPropertyRecord {
    i32 id;
    const char* name;
    i32 kind;
};

// The pair every drawing call carries: the window's absolute rectangle and the part of
// the screen it may paint.
struct WndDrawRects {
    UiRect screen;
    UiRect clip;
};

// The intersection of two rectangles; {0, 0, 0, 0} when they do not overlap.
inline UiRect IntersectUiRects(const UiRect& r, const UiRect& c)
{
    if (r.x > c.x + c.w || c.x > r.x + r.w || r.y > c.y + c.h || c.y > r.y + r.h)
        return UiRect{};
    const float x0 = r.x > c.x ? r.x : c.x;
    const float y0 = r.y > c.y ? r.y : c.y;
    const float x1 = r.x + r.w < c.x + c.w ? r.x + r.w : c.x + c.w;
    const float y1 = r.y + r.h < c.y + c.h ? r.y + r.h : c.y + c.h;
    return UiRect{x0, y0, x1 - x0, y1 - y0};
}

class Wnd : public UiObj, public IUiEventHandler, public IUiScriptObject, public IUiScriptLoadable {
public:
    static ClassDesc s_classDesc;

    Wnd();
    ~Wnd() override;

    void* GetInterface(i32 id) override;
    // Subscribes to the events the window handles (F_SubscribeOnEvents or its own).
    bool Init() override;
    // Refused (nothing changes) when a sibling already has the name.
    void SetName(const char* name) override;
    // Destroys the children, leaves the parent, unsubscribes, stops and destroys the
    // animations, layers and sounds, releases the cursor and removes the script table
    // from its parent table.
    void Shutdown() override;
    virtual void SubscribeOnEvents();
    virtual void UnsubscribeFromEvents();

    // Where layers find their resources and the pass draws. Null resources: the UI
    // manager's when they are the engine's own; null drawer: the manager's (none: no layer is drawn).
    static void SetDrawServices(UiResources* resources, UiDrawer* drawer);
    static UiResources* GetLayerResources();
    static UiDrawer* GetDrawer();

    // The script override rule: when the window's script table defines the function of
    // the callback, it runs (its failure counts as handled) and true is returned; the
    // caller runs the window's own operation only on false.
    bool RunScriptOverride(i32 callbackId, Variant* result, std::initializer_list<UiCallArg> args);

    // Tree. The hooks below let the window, its child and their scripts accept or refuse
    // a change (force overrides a refusal) and react to it; a window is on screen while
    // the root is among its ancestors. Self, an ancestor or the root are never children.
    virtual bool AddChild(Wnd* child, bool force, bool linkAtTail);
    virtual bool RemoveChild(Wnd* child, bool force);
    virtual void RemoveAllChildren(bool deleteChildren);
    // Asks the parent to remove this window.
    void UnlinkFromParent(bool force);
    Wnd* GetParent() const { return m_parent; }
    const std::vector<Wnd*>& GetChildren() const { return m_children; }
    Wnd* GetFirstChild() const { return m_children.empty() ? nullptr : m_children.front(); }
    Wnd* GetLastChild() const { return m_children.empty() ? nullptr : m_children.back(); }
    Wnd* GetNextSibling() const;
    Wnd* GetPrevSibling() const;
    bool IsDirectChild(const Wnd* w) const { return w && w->m_parent == this; }
    // True when ancestor is this window's parent, grandparent, ...
    bool IsChildOf(const Wnd* ancestor) const;
    // The root window (handle 0) is among the ancestors, or this is the root.
    bool IsOnScreen() const;
    // Counts every link and unlink of any window, destroyed windows' too: while it stands
    // still, no window came onto or left the screen.
    static u32 GetTreeChanges() { return s_treeChanges; }
    bool MoveChildToFirstPosition(Wnd* child);
    bool MoveChildToLastPosition(Wnd* child);
    bool MoveChildBefore(Wnd* child, Wnd* other);
    bool MoveChildAfter(Wnd* child, Wnd* other);
    // The live window of the handle when it is a direct child.
    Wnd* GetChildByUiHandle(i32 handle) const;
    bool IsInDelayedUnlinkState() const { return m_delayedUnlink; }
    // No hide animation plays on this window or a direct child.
    virtual bool CanUnlinkNow() const;

    // The hooks' own behaviour (a script function of the same moment replaces each).
    virtual bool OnBeforeAddChild(Wnd* child, bool force);
    virtual void OnAfterAddChild(Wnd* child);
    virtual bool OnBeforeRemoveChild(Wnd* child, bool force);
    virtual void OnAfterRemoveChild(Wnd* child);
    virtual bool OnBeforeAddToParent(Wnd* parent, bool force);
    virtual void OnAfterAddToParent();
    virtual bool OnBeforeRemoveFromParent(bool force);
    virtual void OnAfterRemoveFromParent(Wnd* parent);
    virtual bool OnBeforeShowOnScreen(bool force);
    virtual void OnAfterShowOnScreen();
    virtual bool OnBeforeHideFromScreen(bool force);
    virtual void OnAfterHideFromScreen();
    virtual void OnScreenPosChanged(float oldX, float oldY);
    virtual void OnSizeChanged(float oldW, float oldH);
    // The hooks through the script override rule.
    bool CallBeforeAddChild(Wnd* child, bool force);
    void CallAfterAddChild(Wnd* child);
    bool CallBeforeRemoveChild(Wnd* child, bool force);
    void CallAfterRemoveChild(Wnd* child);
    bool CallBeforeAddToParent(Wnd* parent, bool force);
    void CallAfterAddToParent();
    bool CallBeforeRemoveFromParent(bool force);
    void CallAfterRemoveFromParent(Wnd* parent);
    bool CallBeforeShowOnScreen(bool force);
    void CallAfterShowOnScreen();
    bool CallBeforeHideFromScreen(bool force);
    void CallAfterHideFromScreen();
    void CallScreenPosChanged(float oldX, float oldY);
    bool CallCanUnlinkNow();

    const UiRect& GetRect() const { return m_rect; }
    // Stores the rectangle and tells the window (and through it its children) when the
    // position or the size changed by more than 0.001.
    virtual void SetRect(const UiRect& rect);
    // The rectangle in UI space: the origins of the window and its ancestors added up.
    UiRect GetScreenRect() const;
    u32 GetStyle() const { return m_style; }
    // Stores the style; taking WS_NOT_KB_REACT moves the keyboard focus up to the nearest
    // ancestor that takes it; switching appearances on grows their lists.
    virtual void SetStyle(u32 style);
    bool HasStyle(u32 bits) const { return (m_style & bits) != 0; }

    // Appearances: WA_NORMAL, WA_FOCUSED, WA_GRAYED with WS_ENABLE_APPEARANCES, else one.
    virtual i32 GetNumAppearances() const;
    virtual void UpdateAppearance();
    // Null outside 0..2.
    virtual const char* GetAppearanceName(i32 index) const;
    // One past the last for an unknown name.
    virtual i32 GetAppearanceByName(const char* name) const;
    // The appearance an index falls back to, -1 for none.
    virtual i32 GetParentAppearance(i32 index) const;
    i32 GetCurrentAppearance() const { return m_currentAppearance; }
    // Outside 0..GetNumAppearances()-1 nothing changes.
    void SetAppearance(i32 appearance)
    {
        if (appearance >= 0 && appearance < GetNumAppearances())
            m_currentAppearance = appearance;
    }
    i32 GetNumAppearanceLists() const { return static_cast<i32>(m_appearances.size()); }

    // Layers: appearance 0's list length; every non-empty list has that length.
    i32 GetNumLayers() const { return static_cast<i32>(m_appearances[0].size()); }
    // The layer at index i of the appearance's own list, of the type (LAYER_DUMMY: any);
    // i -1 picks appearance 0's first layer of the type. No inheritance.
    WndLayer* GetLayer(i32 type, i32 index, i32 appearance) const;
    // The layer the getters and setters address: the own layer, else (with appearances
    // on) the first along the fallback chain; a layer of another type ends the walk.
    WndLayer* FindLayer(i32 type, i32 index, i32 appearance) const;
    i32 GetFirstOverlayLayer() const { return m_firstOverlayLayer; }
    // The text of appearance 0's text layer at the index (-1: the first), null for none.
    const char* GetText(i32 index) const;

    // Layer setters: false when no layer of the needed type answers. A setter on an
    // appearance that only inherits the layer first copies it into that appearance.
    bool SetColor(u32 colour, i32 index, i32 appearance);
    bool SetLayerRect(const UiRect& rect, i32 index, i32 appearance);
    bool SetLayerVisible(bool visible, i32 index, i32 appearance);
    bool SetFrame(const char* name, i32 index, i32 appearance);
    bool SetTexture(const char* name, i32 index, i32 appearance);
    bool SetTextureHandle(i32 handle, i32 index, i32 appearance);
    bool SetTextureCoordinates(float u0, float v0, float u1, float v1, i32 index, i32 appearance);
    bool SetDefaultTextureCoordinates(i32 index, i32 appearance);
    bool SetText(const char* text, i32 index, i32 appearance);
    bool SetFont(i32 fontId, i32 index, i32 appearance);
    bool SetTextFormatFlags(u32 flags, i32 index, i32 appearance);
    bool SetBlendMode(u32 mode, i32 index, i32 appearance);
    // One of the three spacings (0 character, 1 word, 2 line) of a text layer.
    bool SetTextSpacing(i32 which, i32 spacing, i32 index, i32 appearance);

    // Drawing: layers below firstOverlayLayer, the children, then the overlay layers.
    void DrawLayers(const WndDrawRects& rects, i32 first, i32 count);
    void DrawChildren(const WndDrawRects& rects);
    virtual void DrawLayer(const WndDrawRects& rects, WndLayer* layer, i32 index);
    // The current appearance's (or inherited) layer at the index, owner drawing aside.
    void DrawLayerByIndex(const WndDrawRects& rects, i32 index);

    // Properties (ids of WndPropertyId; derived classes add theirs).
    virtual void GetPropertyIds(std::vector<i32>& out) const;
    virtual const WndPropertyRecord* FindPropertyById(i32 id) const;
    virtual const WndPropertyRecord* FindPropertyByName(const char* name) const;
    i32 GetPropertyId(const char* name) const;
    virtual bool GetProperty(i32 id, Variant& out) const;
    virtual bool GetPropertyDefault(i32 id, Variant& out) const;
    // refW x refH: the reference screen the value was written for (1024 x 768: as is).
    virtual bool SetProperty(i32 id, const Variant& value, float refW, float refH);

    // User data: typed slots, 0-based. An invalid id logs; getters then give zero.
    bool SetNumUserData(i32 count);
    i32 GetNumUserData() const { return static_cast<i32>(m_userData.size()); }
    bool SetUserData(i32 id, const Variant& value);
    // Null for an invalid id (logged).
    const Variant* GetUserData(i32 id) const;
    i32 GetI(i32 id) const;
    float GetF(i32 id) const;
    bool GetB(i32 id) const;
    const char* GetS(i32 id) const;
    void SetUserDataSaveType(i32 id, i32 saveType);
    i32 GetUserDataSaveType(i32 id) const;
    bool IsUserDataSavedWithGame() const { return m_userDataSavedWithGame; }

    const char* GetTooltip() const { return m_tooltip.c_str(); }
    // A text "^name" of two characters or more is the STRING resource's text.
    void SetTooltip(const char* text);
    bool IsCursorEnabled() const { return m_cursorEnabled; }
    void SetCursorEnabled(bool enabled) { m_cursorEnabled = enabled; }
    // The window's cursor resource, -1 for the default one.
    i32 GetCursor() const { return m_cursor; }
    void SetCursor(i32 resourceHandle) { m_cursor = resourceHandle; }
    // By CURSOR resource name; a missing one leaves -1.
    void SetCursorByName(const char* name);
    const char* GetCursorName() const { return m_cursorName.CStr(); }
    i32 GetPrototype() const { return m_prototype; }
    void SetPrototype(i32 handle) { m_prototype = handle; }
    const char* GetPrototypeName() const { return m_prototypeName.CStr(); }
    bool IsPrototype() const { return m_isPrototype; }
    i32 GetActivationOrder() const { return m_activationOrder; }
    void SetActivationOrder(i32 order) { m_activationOrder = order; }
    const char* GetDefaultChildName() const { return m_defaultChildName.CStr(); }
    void SetDefaultActivatableChild(const char* name);
    const char* GetDefaultAnimationName(i32 type) const;
    void SetDefaultAnimation(i32 type, const char* name);
    Wnd* FindChildByName(const char* name) const;

    // The class's own handler of an input slot (ui/UiDefs.h UiInputSlot); true when it
    // handled the input. The base moves the keyboard focus among its children (Tab, and
    // the arrows its style enables), activates on the clicks its style names and follows
    // the focus with its appearance, and always lets the input bubble on (false).
    virtual bool OnInput(i32 slot, const UiInputArgs& args);

    // Keyboard activation among the direct children (activationOrder >= 0, not
    // WS_NOT_KB_REACT). Null: the next in order is searched from the start.
    Wnd* GetNextActivatableChild(const Wnd* prev, bool increment, bool cycled) const;
    // Gives the focus to a direct child; null takes it back from a focused child.
    void ActivateChild(Wnd* child);
    // The focus to this window or its nearest ancestor that takes it, else to none.
    void ActivateSelf();
    // The direct child named by defaultChild unless it refuses the focus.
    Wnd* GetDefaultActivatableChild() const;
    // On screen: every layer is invalidated; off screen the reset waits for the next show.
    virtual void OnResetDevice();
    bool IsResetDevicePending() const { return m_resetDevicePending; }
    // A combo box closes its drop-down list; other windows do nothing.
    virtual void CloseDropDown() {}
    // Draws the window's layers and its children inside clip; nothing for an empty clip.
    virtual void Draw(const UiRect& screen, const UiRect& clip);
    // Copies the prototype's properties (name aside), user data, layers and children.
    virtual bool InitFromPrototype(Wnd* prototype);
    // The window of the PROTOTYPE resource this one was made from, or null.
    Wnd* GetPrototypeWnd() const;
    // The prototype chain (cycles stop the walk) holds a window made from that name.
    bool IsKindOfPrototype(const char* name) const;

    // New frame (animations), resource reloads and animation stops.
    bool HandleEvent(const UiEvent& event) override;

    // Animations, addressed by id (their index) and name.
    void StartAnimation(const char* name, float keyTime);
    void StartAnimation(Animation* animation, float keyTime);
    void StopAnimation(const char* name);
    void StopAnimation(Animation* animation);
    void StopAllAnimations();
    void UpdateAnimations(float sysDt, float gameDt);
    bool IsPlayingAnimation() const;
    i32 GetNumPlayingAnimations() const { return static_cast<i32>(m_playing.size()); }
    Animation* GetPlayingAnimation(i32 index) const;
    Animation* GetAnimationByName(const char* name) const;
    Animation* GetAnimationById(i32 id) const;
    i32 GetNumAnimations() const { return static_cast<i32>(m_animations.size()); }
    void EnableAnimation(const char* name, bool enable);
    bool IsPlayingHidingAnimation() const { return m_hidingAnimation != -1; }
    bool LoadAnimationsFromScript(const ScriptDict& animations);
    // The bookkeeping of a stopped animation: its entry is cleared, and the end of a hide
    // animation lets the nearest waiting window finish its removal.
    void OnAnimationStopped(i32 id);

    // Sounds, one per name.
    UiSound* AddSound(const char* name);
    void RemoveSound(const char* name);
    UiSound* GetSound(const char* name) const;
    void PlaySound(const char* name);
    void StopSound(const char* name);
    bool IsSoundPlaying(const char* name) const;
    void StopAllSounds();
    i32 GetNumSounds() const { return static_cast<i32>(m_sounds.size()); }
    UiSound* GetSoundAt(i32 index) const;
    bool LoadSoundsFromScript(const ScriptDict& sounds);
    ScriptDict& GetScriptTable() override { return m_scriptTable; }
    const char* GetScriptTableName() const { return m_scriptTableName.CStr(); }
    // Reads "def": prototype, properties for the screen shape, layers and children.
    bool LoadFromScript(const ScriptDict& table, const char* path) override;
    // Binds the table at the dotted path (sets its "w" and runs UI.SetupWndInheritance).
    void SetScriptTable(const char* path);
    // Initialises the window, then each child's PostLoad, top-down.
    virtual void PostLoad();
    bool LoadPropertiesFromTable(const ScriptDict& table, const ScriptDict* override, float refW, float refH);
    bool LoadLayersFromScript(const ScriptDict& layers);
    bool LoadChildrenFromScript(const ScriptDict& children);
    // Layers of a type: TEXTURE, FRAME, TEXT or DUMMY, copying source when given.
    static std::unique_ptr<WndLayer> CreateLayerOfType(i32 type, const WndLayer* source);

protected:
    using LayerList = std::vector<std::unique_ptr<WndLayer>>;
    void DestroyAllLayers();
    void LayoutLayers();
    // The layer of the type at the index, copied into the appearance first when it only
    // inherits it there.
    WndLayer* LayerForWrite(i32 type, i32 index, i32 appearance);
    bool LoadFromPrototypeFromScript(const ScriptDict& def);
    bool LoadPropertiesFromScript(const ScriptDict& def);
    bool CopyPrototypeChildren(Wnd* prototype);
    void CopyPrototypeAnimationsAndSounds(const Wnd* prototype, bool& ok);
    // Retries a removal that waited for a hide animation.
    void RetryDelayedUnlink();
    // Owner-drawn layers: F_DrawLayer is looked up once per pass. False when the script
    // destroyed the window.
    enum class OwnerDrawLookup { NotLooked, Found, Missing };
    bool DrawOwnerLayer(const WndDrawRects& rects, i32 index, OwnerDrawLookup& lookup);
    // The visible layers of indices first..end-1 (first >= 0), stopping at the last layer.
    // Inline in the draw pass, its only user.
    inline void DrawLayerRange(const WndDrawRects& rects, i32 first, i32 end);
    // The F_Draw override of the window's script; true when it drew the window.
    bool DrawOverridden(const UiRect& screen, const UiRect& clip);
    // Cancels a waiting removal of this subtree: hide animations stop, shows play again.
    void CancelHiding();
    void DestroyAnimations();

    // Every event delivery reads these two: kept beside the object's header.
    ScriptDict m_scriptTable;
    std::vector<i32> m_playing;
    Wnd* m_parent = nullptr;
    std::vector<Wnd*> m_children;
    UiRect m_rect;
    u32 m_style = 0;
    // The draw pass reads these beside the rectangle and the style.
    std::vector<LayerList> m_appearances = std::vector<LayerList>(1);
    i32 m_currentAppearance = 0;
    i32 m_firstOverlayLayer = -1;
    bool m_cursorEnabled = true;
    i32 m_cursor = -1;
    FixedString<UI_NAME_LENGTH> m_cursorName;
    struct UserData {
        Variant value;
        i32 saveType = 0;
    };
    std::vector<UserData> m_userData;
    bool m_userDataSavedWithGame = false;
    FixedString<UI_NAME_LENGTH> m_prototypeName;
    i32 m_prototype = UI_HANDLE_NONE;
    i32 m_activationOrder = -1;
    FixedString<UI_NAME_LENGTH> m_defaultChildName;
    FixedString<UI_NAME_LENGTH> m_hideAnimationName;
    FixedString<UI_NAME_LENGTH> m_showAnimationName;
    std::string m_tooltip;
    bool m_isPrototype = false;
    FixedString<128> m_scriptTableName;
    bool m_locked = false;
    bool m_delayedUnlink = false;
    static u32 s_treeChanges;
    bool m_resetDevicePending = false;
    i32 m_hidingAnimation = -1;
    // Updates of the playing list running on this window (a script may nest one).
    i32 m_updatingAnimations = 0;
    std::vector<std::unique_ptr<Animation>> m_animations;
    // Animations taken out while a script ran inside one of them; freed with the window.
    std::vector<std::unique_ptr<Animation>> m_retiredAnimations;
    std::vector<std::unique_ptr<UiSound>> m_sounds;
};

// The tooltip window (handle 1): one text layer sized to the text between a minimum and a
// maximum size, placed under the mouse cursor inside the virtual screen.
enum TooltipPropertyId : i32 {
    TOOLTIP_PROP_TEXT_LAYER = 95,
    TOOLTIP_PROP_TEXT_EDGES = 96,
    TOOLTIP_PROP_MIN_SIZE = 97,
    TOOLTIP_PROP_MAX_SIZE = 98,
};

class TooltipWnd : public Wnd {
public:
    static ClassDesc s_classDesc;
    TooltipWnd();
    // Takes the owner's tooltip text and prepares itself at the mouse.
    virtual void PrepareFor(Wnd* owner, float mouseX, float mouseY);
    // Sets the text, measures it, sizes and places the window; nothing without a text layer.
    void PrepareTooltip(const char* text, float mouseX, float mouseY);
    i32 GetOwner() const { return m_owner; }
    // The owner's text; GetText(index) is the layer's.
    const char* GetText() const { return m_text.CStr(); }
    using Wnd::GetText;
    i32 GetTextLayer() const { return m_textLayer; }
    // left, top, right, bottom
    const float* GetTextEdges() const { return m_edges; }

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

private:
    i32 m_owner = UI_HANDLE_NONE;
    FixedString<256> m_text;
    i32 m_textLayer = -1;
    float m_edges[4] = {};
    float m_minSize[2] = {};
    float m_maxSize[2] = {};
};

} // namespace zel
