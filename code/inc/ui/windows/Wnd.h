// Wnd: the window base of the user interface. A window is a rectangle inside its parent
// with a style word, a place among its siblings (the last child is drawn on top), a
// script table through which the UI scripts extend it, and the class's own input
// handlers that a script callback of the same moment replaces.
//
// This is the part of the window the UI manager routes to: the tree, the rectangle, the
// styles, the script table, the input handler slots, the tooltip text and the cursor
// properties. Layers, animations, loading and the controls build on it.
#pragma once

#include <string>
#include <vector>

#include "kernel/FixedString.h"
#include "ui/UiObj.h"

namespace zel {

class Wnd : public UiObj, public IUiEventHandler, public IUiScriptObject, public IUiScriptLoadable {
public:
    static ClassDesc s_classDesc;

    Wnd();
    ~Wnd() override;

    void* GetInterface(i32 id) override;
    // Leaves the tree: unlinks from the parent and lets the children go.
    void Shutdown() override;

    // Tree. AddChild links the child (moving it from another parent) at the tail or the
    // head; RemoveChild unlinks it. False for null, self, an ancestor of this window, or a
    // child that is not ours.
    virtual bool AddChild(Wnd* child, bool force, bool linkAtTail);
    virtual bool RemoveChild(Wnd* child, bool force);
    virtual void RemoveAllChildren(bool deleteChildren);
    Wnd* GetParent() const { return m_parent; }
    const std::vector<Wnd*>& GetChildren() const { return m_children; }
    // True when ancestor is this window's parent, grandparent, ...
    bool IsChildOf(const Wnd* ancestor) const;
    // The root window (handle 0) is among the ancestors, or this is the root.
    bool IsOnScreen() const;

    const UiRect& GetRect() const { return m_rect; }
    void SetRect(const UiRect& rect) { m_rect = rect; }
    // The rectangle in UI space: the origins of the window and its ancestors added up.
    UiRect GetScreenRect() const;
    u32 GetStyle() const { return m_style; }
    void SetStyle(u32 style) { m_style = style; }
    bool HasStyle(u32 bits) const { return (m_style & bits) != 0; }

    const char* GetTooltip() const { return m_tooltip.CStr(); }
    void SetTooltip(const char* text) { m_tooltip.Assign(text); }
    bool IsCursorEnabled() const { return m_cursorEnabled; }
    void SetCursorEnabled(bool enabled) { m_cursorEnabled = enabled; }
    // The window's cursor resource, -1 for the default one.
    i32 GetCursor() const { return m_cursor; }
    void SetCursor(i32 resourceHandle) { m_cursor = resourceHandle; }
    i32 GetPrototype() const { return m_prototype; }
    void SetPrototype(i32 handle) { m_prototype = handle; }

    // The class's own handler of an input slot (ui/UiDefs.h UiInputSlot); true when it
    // handled the input. The base handles nothing.
    virtual bool OnInput(i32 slot, const UiInputArgs& args) { return false; }
    virtual void OnResetDevice() {}
    // A combo box closes its drop-down list; other windows do nothing.
    virtual void CloseDropDown() {}
    // Draws the window's layers, then its children, inside clip.
    virtual void Draw(const UiRect& screen, const UiRect& clip);
    // Takes the prototype's rectangle, style, tooltip and cursor properties.
    virtual bool InitFromPrototype(Wnd* prototype);

    bool HandleEvent(const UiEvent& event) override { return false; }
    ScriptDict& GetScriptTable() override { return m_scriptTable; }
    // Binds the table as the window's script table.
    bool LoadFromScript(const ScriptDict& table, const char* path) override;

protected:
    Wnd* m_parent = nullptr;
    std::vector<Wnd*> m_children;
    UiRect m_rect;
    u32 m_style = 0;
    bool m_cursorEnabled = true;
    i32 m_cursor = -1;
    i32 m_prototype = UI_HANDLE_NONE;
    FixedString<256> m_tooltip;
    ScriptDict m_scriptTable;
};

// A message box: caption, text and style. Its buttons and layout come with the controls;
// the UI manager opens, remembers and reopens boxes through this part.
class MsgBoxWnd : public Wnd {
public:
    static ClassDesc s_classDesc;
    MsgBoxWnd();

    const char* GetCaption() const { return m_caption.c_str(); }
    const char* GetMessage() const { return m_message.c_str(); }
    i32 GetMsgBoxStyle() const { return m_msgStyle; }
    virtual void SetContent(const char* caption, const char* message, i32 style);

private:
    std::string m_caption;
    std::string m_message;
    i32 m_msgStyle = 0;
};

// The tooltip window (handle 1): shown by the UI manager for the window under the mouse.
class TooltipWnd : public Wnd {
public:
    static ClassDesc s_classDesc;
    TooltipWnd();
    // Takes the owner's tooltip text and places itself at the mouse.
    virtual void PrepareFor(Wnd* owner, float mouseX, float mouseY);
    i32 GetOwner() const { return m_owner; }
    const char* GetText() const { return m_text.CStr(); }

private:
    i32 m_owner = UI_HANDLE_NONE;
    FixedString<256> m_text;
};

} // namespace zel
