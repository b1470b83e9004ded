// The window's script methods: each takes the window from argument 0 (nil or another
// class gives the empty result), reads its arguments and calls one window operation.
#include "kernel/Log.h"
#include "kernel/MathQuaternion.h"
#include "script/ScriptObject.h"
#include "ui/UiManager.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

// Argument 0 is the window the method was called on. The static_cast relies on GetObject being
// given Wnd's class descriptor. The methods below test the result for null before they use it,
// because a script can pass anything here.
Wnd* Self(IScriptCall& c) { return static_cast<Wnd*>(c.GetObject(0, &Wnd::s_classDesc)); }
// A null result is passed on as it is to IsChildOf, ActivateChild and InitFromPrototype, while
// AddChild and RemoveChild below turn it into a false result themselves.
Wnd* WndArg(IScriptCall& c, int i) { return static_cast<Wnd*>(c.GetObject(i, &Wnd::s_classDesc)); }

// The quaternion is only a carrier for four floats: x and y hold the position, z the width and w
// the height.
UiRect QuatRect(const Quaternion* q)
{
    // A missing quaternion becomes UiRect{}, so SetRectQuat and SetLayerRectQuat then set that
    // rectangle instead of leaving the old one. For a present one, the trip through the edges can
    // round the size: in single precision x = 16777216 and z = 1 give a right edge of 16777216
    // again, hence a width of 0.
    if (!q)
        return UiRect{};
    // Through the edges, as a rectangle crosses the script boundary.
    return UiRect{q->x, q->y, (q->x + q->z) - q->x, (q->y + q->w) - q->y};
}

// Packs in the order QuatRect unpacks, but sends the stored width and height as they are, without
// the trip through the edges.
void PushRect(IScriptCall& c, const UiRect& r) { c.PushQuat(Quaternion{r.x, r.y, r.w, r.h}); }

// Gives each function the name that ZEL_WND_RECORD builds again for the table. The int returned is
// the number of results pushed: 1 after a push, 0 for methods that give nothing back.
#define ZEL_WND_METHOD(Name) int Wnd_##Name(IScriptCall& c)

ZEL_WND_METHOD(GetStyle)
{
    Wnd* w = Self(c);
    // The cast makes the word signed for the script, so a style with bit 31 set arrives as a
    // negative number.
    c.PushInt(w ? static_cast<i32>(w->GetStyle()) : 0);
    return 1;
}
ZEL_WND_METHOD(SetStyle)
{
    if (Wnd* w = Self(c))
        w->SetStyle(c.GetUInt(1));
    return 0;
}
ZEL_WND_METHOD(AddStyle)
{
    // Reads the word, changes it and writes it back through SetStyle, so the change takes the same
    // path as a full assignment. A style of 0x5 with 0x2 added becomes 0x7.
    if (Wnd* w = Self(c))
        w->SetStyle(w->GetStyle() | c.GetUInt(1));
    return 0;
}
ZEL_WND_METHOD(RemoveStyle)
{
    // Bits that were not set stay clear: 0x7 without 0x2 is 0x5, and removing 0x2 once more leaves
    // 0x5.
    if (Wnd* w = Self(c))
        w->SetStyle(w->GetStyle() & ~c.GetUInt(1));
    return 0;
}
ZEL_WND_METHOD(HasStyle)
{
    Wnd* w = Self(c);
    c.PushBool(w && w->HasStyle(c.GetUInt(1)));
    return 1;
}
ZEL_WND_METHOD(GetRectQuat)
{
    Wnd* w = Self(c);
    // A script cannot tell a missing window from one whose rectangle equals UiRect{}, as both push
    // the same four values.
    PushRect(c, w ? w->GetRect() : UiRect{});
    return 1;
}
ZEL_WND_METHOD(SetRect)
{
    // Arguments 3 and 4 are a width and a height, not a second corner. They reach SetRect
    // unchanged, whereas SetRectQuat recomputes the size from the edges.
    if (Wnd* w = Self(c))
        w->SetRect(UiRect{c.GetFloat(1), c.GetFloat(2), c.GetFloat(3), c.GetFloat(4)});
    return 0;
}
ZEL_WND_METHOD(SetRectQuat)
{
    if (Wnd* w = Self(c))
        w->SetRect(QuatRect(c.GetQuat(1)));
    return 0;
}
ZEL_WND_METHOD(IsPtInBounds)
{
    Wnd* w = Self(c);
    // Stays false for a missing window, so a result is pushed on both paths.
    bool in = false;
    if (w) {
        // The point is compared with the screen rectangle, not the one relative to the parent. The
        // left and top edges belong to the window, the right and bottom ones do not: with x = 10
        // and w = 20, 10 and 29.5 are inside and 30 is outside. Two windows that share an edge
        // therefore never both hold a point on it, and a window of zero width or height holds
        // none.
        const UiRect r = w->GetScreenRect();
        const float x = c.GetFloat(1);
        const float y = c.GetFloat(2);
        in = r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
    }
    c.PushBool(in);
    return 1;
}
ZEL_WND_METHOD(IsOnScreen)
{
    Wnd* w = Self(c);
    c.PushBool(w && w->IsOnScreen());
    return 1;
}
ZEL_WND_METHOD(GetParent)
{
    Wnd* w = Self(c);
    // Null stands both for a missing window and for one that has no parent.
    c.PushObject(w ? w->GetParent() : nullptr);
    return 1;
}
ZEL_WND_METHOD(GetChildByName)
{
    Wnd* w = Self(c);
    c.PushObject(w ? w->FindChildByName(c.GetString(1)) : nullptr);
    return 1;
}
ZEL_WND_METHOD(IsChildOf)
{
    Wnd* w = Self(c);
    // A null ancestor gives false inside IsChildOf. So does the window itself, because the walk
    // there starts at its parent.
    c.PushBool(w && w->IsChildOf(WndArg(c, 1)));
    return 1;
}
ZEL_WND_METHOD(AddChild)
{
    Wnd* w = Self(c);
    Wnd* child = WndArg(c, 1);
    // Arguments 2 and 3 are the force flag and the choice between the tail and the head of the
    // child list. True is also the answer when the child already belongs to this window.
    c.PushBool(w && child && w->AddChild(child, c.GetBool(2), c.GetBool(3)));
    return 1;
}
ZEL_WND_METHOD(RemoveChild)
{
    Wnd* w = Self(c);
    Wnd* child = WndArg(c, 1);
    // False is not always a final refusal. Without force, a child with a hide animation starts it
    // and answers false, and it is unlinked later, once the animation no longer holds it back.
    c.PushBool(w && child && w->RemoveChild(child, c.GetBool(2)));
    return 1;
}
ZEL_WND_METHOD(GetNumLayers)
{
    Wnd* w = Self(c);
    c.PushInt(w ? w->GetNumLayers() : 0);
    return 1;
}
ZEL_WND_METHOD(GetAppearance)
{
    Wnd* w = Self(c);
    // 0 is also a valid appearance, so it does not show that the window was missing.
    c.PushInt(w ? w->GetCurrentAppearance() : 0);
    return 1;
}
ZEL_WND_METHOD(SetColor)
{
    Wnd* w = Self(c);
    // The layer setters share this order: the new value first, then the layer index, then the
    // appearance. The getters start directly with the layer index.
    c.PushBool(w && w->SetColor(c.GetUInt(1), c.GetInt(2), c.GetInt(3)));
    return 1;
}
ZEL_WND_METHOD(GetColor)
{
    Wnd* w = Self(c);
    const WndLayer* l = w ? w->FindLayer(LAYER_DUMMY, c.GetInt(1), c.GetInt(2)) : nullptr;
    // A missing window or layer gives the value with all 32 bits set, which a layer may also have
    // as its real colour.
    c.PushUInt(l ? l->GetColor() : 0xFFFFFFFFu);
    return 1;
}
ZEL_WND_METHOD(SetLayerVisible)
{
    Wnd* w = Self(c);
    c.PushBool(w && w->SetLayerVisible(c.GetBool(1), c.GetInt(2), c.GetInt(3)));
    return 1;
}
ZEL_WND_METHOD(IsLayerVisible)
{
    Wnd* w = Self(c);
    const WndLayer* l = w ? w->FindLayer(LAYER_DUMMY, c.GetInt(1), c.GetInt(2)) : nullptr;
    // False means either a hidden layer or no such layer.
    c.PushBool(l && l->IsVisible());
    return 1;
}
ZEL_WND_METHOD(SetLayerRectQuat)
{
    Wnd* w = Self(c);
    // QuatRect never returns null, so a missing quaternion still leads to a SetLayerRect call,
    // with UiRect{}.
    c.PushBool(w && w->SetLayerRect(QuatRect(c.GetQuat(1)), c.GetInt(2), c.GetInt(3)));
    return 1;
}
ZEL_WND_METHOD(GetLayerRectQuat)
{
    Wnd* w = Self(c);
    const WndLayer* l = w ? w->FindLayer(LAYER_DUMMY, c.GetInt(1), c.GetInt(2)) : nullptr;
    PushRect(c, l ? l->GetRect() : UiRect{});
    return 1;
}
ZEL_WND_METHOD(SetFrame)
{
    Wnd* w = Self(c);
    c.PushBool(w && w->SetFrame(c.GetString(1), c.GetInt(2), c.GetInt(3)));
    return 1;
}
ZEL_WND_METHOD(SetTexture)
{
    Wnd* w = Self(c);
    c.PushBool(w && w->SetTexture(c.GetString(1), c.GetInt(2), c.GetInt(3)));
    return 1;
}
ZEL_WND_METHOD(SetText)
{
    Wnd* w = Self(c);
    c.PushBool(w && w->SetText(c.GetString(1), c.GetInt(2), c.GetInt(3)));
    return 1;
}
ZEL_WND_METHOD(GetText)
{
    Wnd* w = Self(c);
    // Only the layer index is read, since the text is that of appearance 0 whatever the script
    // passes after it.
    c.PushString(w ? w->GetText(c.GetInt(1)) : nullptr);
    return 1;
}
ZEL_WND_METHOD(SetBlendMode)
{
    Wnd* w = Self(c);
    c.PushBool(w && w->SetBlendMode(c.GetUInt(1), c.GetInt(2), c.GetInt(3)));
    return 1;
}
ZEL_WND_METHOD(GetDefaultAnimationName)
{
    Wnd* w = Self(c);
    const i32 type = c.GetInt(1);
    // The check only reports: a type other than 0 or 1 is still handed to the window below and its
    // answer pushed. The window is tested first because the message needs its name.
    if (w && type != 0 && type != 1)
        ZEL_LOG_ERROR("Wnd::GetDefaultAnimationName error - invalid animation type (wndName=%s, type=%d)", w->GetName(),
                      type);
    c.PushString(w ? w->GetDefaultAnimationName(type) : nullptr);
    return 1;
}
ZEL_WND_METHOD(SetDefaultAnimation)
{
    if (Wnd* w = Self(c))
        w->SetDefaultAnimation(c.GetInt(1), c.GetString(2));
    return 0;
}
ZEL_WND_METHOD(SetNumUserData)
{
    if (Wnd* w = Self(c))
        w->SetNumUserData(c.GetInt(1));
    return 0;
}
ZEL_WND_METHOD(GetNumUserData)
{
    Wnd* w = Self(c);
    c.PushInt(w ? w->GetNumUserData() : 0);
    return 1;
}
ZEL_WND_METHOD(SetI)
{
    if (Wnd* w = Self(c)) {
        // The int is wrapped in a Variant so that SetI and SetS store through the same SetUserData
        // call and differ only in the type they put in.
        Variant v;
        v.SetInt(c.GetInt(2));
        w->SetUserData(c.GetInt(1), v);
    }
    return 0;
}
ZEL_WND_METHOD(GetI)
{
    Wnd* w = Self(c);
    c.PushInt(w ? w->GetI(c.GetInt(1)) : 0);
    return 1;
}
ZEL_WND_METHOD(SetS)
{
    if (Wnd* w = Self(c)) {
        // Same path as SetI with a text inside; argument 1 is the slot and argument 2 the value.
        Variant v;
        v.SetString(c.GetString(2));
        w->SetUserData(c.GetInt(1), v);
    }
    return 0;
}
ZEL_WND_METHOD(GetS)
{
    Wnd* w = Self(c);
    c.PushString(w ? w->GetS(c.GetInt(1)) : nullptr);
    return 1;
}
ZEL_WND_METHOD(SetTooltip)
{
    if (Wnd* w = Self(c))
        w->SetTooltip(c.GetString(1));
    return 0;
}
ZEL_WND_METHOD(GetTooltip)
{
    Wnd* w = Self(c);
    c.PushString(w ? w->GetTooltip() : nullptr);
    return 1;
}
ZEL_WND_METHOD(SetActivationOrder)
{
    if (Wnd* w = Self(c))
        w->SetActivationOrder(c.GetInt(1));
    return 0;
}
ZEL_WND_METHOD(GetActivationOrder)
{
    Wnd* w = Self(c);
    // The missing window gives -1 here, where the other int getters give 0.
    c.PushInt(w ? w->GetActivationOrder() : -1);
    return 1;
}
ZEL_WND_METHOD(ActivateChild)
{
    if (Wnd* w = Self(c))
        w->ActivateChild(WndArg(c, 1));
    return 0;
}
ZEL_WND_METHOD(SetDefaultActivatableChild)
{
    if (Wnd* w = Self(c))
        w->SetDefaultActivatableChild(c.GetString(1));
    return 0;
}
ZEL_WND_METHOD(GetDefaultActivatableChild)
{
    Wnd* w = Self(c);
    c.PushObject(w ? w->GetDefaultActivatableChild() : nullptr);
    return 1;
}
ZEL_WND_METHOD(PostLoad)
{
    if (Wnd* w = Self(c))
        w->PostLoad();
    return 0;
}
ZEL_WND_METHOD(SetScriptTable)
{
    if (Wnd* w = Self(c))
        w->SetScriptTable(c.GetString(1));
    return 0;
}
ZEL_WND_METHOD(GetScriptTableName)
{
    Wnd* w = Self(c);
    c.PushString(w ? w->GetScriptTableName() : nullptr);
    return 1;
}
ZEL_WND_METHOD(GetPrototypeName)
{
    Wnd* w = Self(c);
    c.PushString(w ? w->GetPrototypeName() : nullptr);
    return 1;
}
ZEL_WND_METHOD(IsKindOfPrototype)
{
    Wnd* w = Self(c);
    c.PushBool(w && w->IsKindOfPrototype(c.GetString(1)));
    return 1;
}
ZEL_WND_METHOD(InitFromPrototype)
{
    Wnd* w = Self(c);
    // The prototype is not tested here, so a null one reaches InitFromPrototype, and its answer
    // becomes the result.
    c.PushBool(w && w->InitFromPrototype(WndArg(c, 1)));
    return 1;
}

#undef ZEL_WND_METHOD

} // namespace

// The name is turned into text and also pasted into the function name, so a record whose function
// does not exist fails to compile. The type and argument texts are plain strings that nothing
// compares with the functions, which read their arguments by index: change both together.
#define ZEL_WND_RECORD(Name, Ret, Args, Doc) {#Name, &Wnd_##Name, Ret, Args, Doc}

// A const object at namespace scope has internal linkage in C++; extern makes the table visible to
// other source files. The record of null pointers marks the end, so new records go before it.
extern const ScriptMethodRecord WND_METHODS[] = {
    ZEL_WND_RECORD(GetStyle, "int", "void", "the style word"),
    ZEL_WND_RECORD(SetStyle, "void", "int style", "sets the style word"),
    ZEL_WND_RECORD(AddStyle, "void", "int style", "sets style bits"),
    ZEL_WND_RECORD(RemoveStyle, "void", "int style", "clears style bits"),
    ZEL_WND_RECORD(HasStyle, "bool", "int style", "any of the bits set"),
    ZEL_WND_RECORD(GetRectQuat, "Quaternion", "void", "the rectangle"),
    ZEL_WND_RECORD(SetRect, "void", "float x0, float y0, float w, float h", "sets the rectangle"),
    ZEL_WND_RECORD(SetRectQuat, "void", "Quaternion rect", "sets the rectangle"),
    ZEL_WND_RECORD(IsPtInBounds, "bool", "float x, float y", "the screen point lies in the window"),
    ZEL_WND_RECORD(IsOnScreen, "bool", "void", "the root is among the ancestors"),
    ZEL_WND_RECORD(GetParent, "Wnd", "void", "the parent window"),
    ZEL_WND_RECORD(GetChildByName, "Wnd", "const char* name", "the direct child of that name"),
    ZEL_WND_RECORD(IsChildOf, "bool", "Wnd ancestor", "a descendant of ancestor"),
    ZEL_WND_RECORD(AddChild, "bool", "Wnd child, bool bForce, bool bLinkAtTail", "adds a child"),
    ZEL_WND_RECORD(RemoveChild, "bool", "Wnd child, bool bForce", "removes a child"),
    ZEL_WND_RECORD(GetNumLayers, "int", "void", "the number of layer slots"),
    ZEL_WND_RECORD(GetAppearance, "int", "void", "the current appearance"),
    ZEL_WND_RECORD(SetColor, "bool", "uint color, int layerIdx, int appearance", "sets a layer's colour"),
    ZEL_WND_RECORD(GetColor, "uint", "int layerIdx, int appearance", "a layer's colour"),
    ZEL_WND_RECORD(SetLayerVisible, "bool", "bool bVisible, int layerIdx, int appearance", "shows or hides a layer"),
    ZEL_WND_RECORD(IsLayerVisible, "bool", "int layerIdx, int appearance", "a layer is shown"),
    ZEL_WND_RECORD(SetLayerRectQuat, "bool", "Quaternion rect, int layerIdx, int appearance", "sets a layer's rectangle"),
    ZEL_WND_RECORD(GetLayerRectQuat, "Quaternion", "int layerIdx, int appearance", "a layer's rectangle"),
    ZEL_WND_RECORD(SetFrame, "bool", "const char* frameName, int layerIdx, int appearance", "sets a frame"),
    ZEL_WND_RECORD(SetTexture, "bool", "const char* textureName, int layerIdx, int appearance", "sets a texture"),
    ZEL_WND_RECORD(SetText, "bool", "const char* text, int layerIdx, int appearance", "sets a text"),
    ZEL_WND_RECORD(GetText, "const char*", "int layerIdx, int appearance", "the text of appearance 0"),
    ZEL_WND_RECORD(SetBlendMode, "bool", "int blendMode, int layerIdx, int appearance", "sets a blend mode"),
    ZEL_WND_RECORD(GetDefaultAnimationName, "const char*", "int type", "the hide (0) or show (1) animation"),
    ZEL_WND_RECORD(SetDefaultAnimation, "void", "int type, const char* name", "names the hide or show animation"),
    ZEL_WND_RECORD(SetNumUserData, "void", "int count", "resizes the user data"),
    ZEL_WND_RECORD(GetNumUserData, "int", "void", "the number of user data slots"),
    ZEL_WND_RECORD(SetI, "void", "int id, int value", "stores an int"),
    ZEL_WND_RECORD(GetI, "int", "int id", "a slot as int"),
    ZEL_WND_RECORD(SetS, "void", "int id, const char* value", "stores a text"),
    ZEL_WND_RECORD(GetS, "const char*", "int id", "a slot as text"),
    ZEL_WND_RECORD(SetTooltip, "void", "const char* text", "sets the tooltip text"),
    ZEL_WND_RECORD(GetTooltip, "const char*", "void", "the tooltip text"),
    ZEL_WND_RECORD(SetActivationOrder, "void", "int order", "sets the activation order"),
    ZEL_WND_RECORD(GetActivationOrder, "int", "void", "the activation order"),
    ZEL_WND_RECORD(ActivateChild, "void", "Wnd child", "gives a child the keyboard focus"),
    ZEL_WND_RECORD(SetDefaultActivatableChild, "void", "const char* name", "names the default child"),
    ZEL_WND_RECORD(GetDefaultActivatableChild, "Wnd", "void", "the default child"),
    ZEL_WND_RECORD(PostLoad, "void", "void", "initialises a loaded tree"),
    ZEL_WND_RECORD(SetScriptTable, "void", "const char* tableName", "binds the script table"),
    ZEL_WND_RECORD(GetScriptTableName, "const char*", "void", "the script table's name"),
    ZEL_WND_RECORD(GetPrototypeName, "const char*", "void", "the prototype's name"),
    ZEL_WND_RECORD(IsKindOfPrototype, "bool", "const char* prototypeName", "the prototype chain holds the name"),
    ZEL_WND_RECORD(InitFromPrototype, "bool", "Wnd prototype", "copies a prototype"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef ZEL_WND_RECORD

} // namespace zel
