// The script classes of the window layers: their descriptors and methods. Each method
// reads every argument first (the getters raise script errors by a long jump), then
// calls one operation; a nil self gives the empty result.
#include "script/ScriptObject.h"
#include "ui/UiDrawer.h"
#include "ui/UiManager.h"
#include "ui/misc/WndLayer.h"

namespace zel {

// The layer keeps the bare resources pointer it is given, and the type number is settled here for
// good as far as this constructor goes. A derived layer runs this constructor before its own body.
WndLayer::WndLayer(UiResources* resources, i32 type) : m_resources(resources), m_type(type)
{
    // This sets the base descriptor. While this constructor runs the object is still a plain
    // WndLayer, so a derived class that needs its own descriptor has to set it after this point.
    SetClassDesc(&s_classDesc);
}

namespace {

// Fetches the self argument for each method below. It sits at index 0, so the script's own
// arguments start at index 1.
template <class T>
T* Self(IScriptCall& c)
{
    // The static_cast checks nothing at run time. The descriptor handed to GetObject is what ties
    // the object to T, so both must name the same class.
    return static_cast<T*>(c.GetObject(0, &T::s_classDesc));
}

// ---- WndLayer ----

// One value of the rectangle: 0 x, 1 y, 2 width, 3 height.
template <int Field>
int L_GetRect(IScriptCall& c)
{
    // A long jump runs no destructors, so these methods hold plain values such as pointers and
    // floats while they fetch arguments. Keep owning objects out of that stretch.
    WndLayer* l = Self<WndLayer>(c);
    if (!l)
        return 0;
    const UiRect& r = l->GetRect();
    // Field is a compile-time index into this array, so its order must match the numbers used in
    // WNDLAYER_METHODS. For a rectangle {10, 20, 100, 50}, Field 2 pushes 100.
    const float values[4] = {r.x, r.y, r.w, r.h};
    // The returned number is the count of values pushed, so each push here is paired with a return
    // of 1, and the nil path returns 0.
    c.PushFloat(values[Field]);
    return 1;
}

// Changes one value by reading the rectangle, patching a copy and handing the whole back. Going
// through SetRect keeps one way of changing the rectangle for scripts.
template <int Field>
int L_SetRect(IScriptCall& c)
{
    WndLayer* l = Self<WndLayer>(c);
    // The value is fetched before the nil test, so a wrong argument raises its error even when
    // self is nil.
    const float v = c.GetFloat(1);
    if (!l)
        return 0;
    // This must be a copy, since the pointers below write into it. With {10, 20, 100, 50},
    // SetLeft(30) gives {30, 20, 100, 50}: the width stays, so the right edge goes from 110 to
    // 130.
    UiRect r = l->GetRect();
    float* values[4] = {&r.x, &r.y, &r.w, &r.h};
    *values[Field] = v;
    // Without this call the change would stay in the local copy and be lost.
    l->SetRect(r);
    return 0;
}

// Replaces all four values in one SetRect call, where four single setters would pass through three
// half-changed rectangles.
int L_SetWholeRect(IScriptCall& c)
{
    WndLayer* l = Self<WndLayer>(c);
    float v[4];
    // Script arguments 1 to 4 land in v[0] to v[3], in the order x, y, width, height.
    for (int i = 0; i < 4; ++i)
        v[i] = c.GetFloat(1 + i);
    if (l)
        l->SetRect(UiRect{v[0], v[1], v[2], v[3]});
    return 0;
}

int L_GetColor(IScriptCall& c)
{
    WndLayer* l = Self<WndLayer>(c);
    if (!l)
        return 0;
    // Pushed as unsigned: a colour with the top bit set, such as 0xFF000000, would turn negative
    // if it went through an i32.
    c.PushUInt(l->GetColor());
    return 1;
}

int L_SetColor(IScriptCall& c)
{
    WndLayer* l = Self<WndLayer>(c);
    // Read as unsigned to match GetColor, so a colour can make the round trip with its top bit
    // intact.
    const u32 colour = c.GetUInt(1);
    if (l)
        l->SetColor(colour);
    return 0;
}

// Lets a script draw a layer at once through the UI manager's drawer. The rectangle is passed in
// by the caller; the layer's own stored one is not consulted here.
int L_Draw(IScriptCall& c)
{
    WndLayer* l = Self<WndLayer>(c);
    float r[8];
    // Eight floats: indices 0 to 3 are the rectangle to draw and 4 to 7 its clip, each as x, y,
    // width, height.
    for (int i = 0; i < 8; ++i)
        r[i] = c.GetFloat(1 + i);
    UiManager* ui = UiManager::Get();
    // With no UI manager or no drawer the call ends quietly and draws nothing, just as for a nil
    // self.
    UiDrawer* drawer = ui ? ui->GetDrawer() : nullptr;
    if (l && drawer)
        l->Draw(*drawer, UiRect{r[0], r[1], r[2], r[3]}, UiRect{r[4], r[5], r[6], r[7]});
    return 0;
}

int L_GetLayerType(IScriptCall& c)
{
    WndLayer* l = Self<WndLayer>(c);
    if (!l)
        return 0;
    c.PushInt(l->GetLayerType());
    return 1;
}

int L_IsVisible(IScriptCall& c)
{
    // A nil self pushes no value at all, which is not the same as pushing false.
    WndLayer* l = Self<WndLayer>(c);
    if (!l)
        return 0;
    c.PushBool(l->IsVisible());
    return 1;
}

int L_SetVisible(IScriptCall& c)
{
    WndLayer* l = Self<WndLayer>(c);
    // The flag is fetched ahead of the nil test so that a bad argument is reported whatever self
    // is.
    const bool v = c.GetBool(1);
    if (l)
        l->SetVisible(v);
    return 0;
}

int L_GetLayerStyle(IScriptCall& c)
{
    WndLayer* l = Self<WndLayer>(c);
    if (!l)
        return 0;
    // The cast keeps the bit pattern, so a style with bit 31 set reaches the script as a negative
    // number.
    c.PushInt(static_cast<i32>(l->GetLayerStyle()));
    return 1;
}

// Style bits: 0 replaces, 1 adds, 2 removes.
template <int Op>
int L_ChangeLayerStyle(IScriptCall& c)
{
    // One body serves three script methods, told apart by Op at compile time. Any Op other than 0
    // or 1 would remove bits.
    WndLayer* l = Self<WndLayer>(c);
    const u32 bits = c.GetUInt(1);
    if (!l)
        return 0;
    // Adding and removing are read-modify-write: bits not named by the script must survive.
    const u32 style = l->GetLayerStyle();
    // With style 5 and bits 3, replacing gives 3, adding gives 7 and removing gives 4. Removing a
    // bit that is not set changes nothing.
    l->SetLayerStyle(Op == 0 ? bits : Op == 1 ? style | bits : style & ~bits);
    return 0;
}

int L_HasLayerStyle(IScriptCall& c)
{
    WndLayer* l = Self<WndLayer>(c);
    // Several bits may be tested at once; the mask goes to the layer as it is.
    const u32 bits = c.GetUInt(1);
    if (!l)
        return 0;
    c.PushBool(l->HasLayerStyle(bits));
    return 1;
}

int L_GetBlendMode(IScriptCall& c)
{
    WndLayer* l = Self<WndLayer>(c);
    if (!l)
        return 0;
    c.PushInt(static_cast<i32>(l->GetBlendMode()));
    return 1;
}

int L_SetBlendMode(IScriptCall& c)
{
    WndLayer* l = Self<WndLayer>(c);
    // No range check is made here: the number reaches SetBlendMode as the script gave it.
    const u32 mode = c.GetUInt(1);
    if (l)
        l->SetBlendMode(mode);
    return 0;
}

// ---- TextureLayer ----

int T_SetTexture(IScriptCall& c)
{
    // Self is asked for a TextureLayer here, so the descriptor used is the derived one and not
    // WndLayer's.
    TextureLayer* l = Self<TextureLayer>(c);
    const char* name = c.GetString(1);
    if (l)
        l->SetTexture(name);
    return 0;
}

int T_SetTextureHandle(IScriptCall& c)
{
    TextureLayer* l = Self<TextureLayer>(c);
    // Handles are signed, and the value is passed on unchecked, negative numbers included.
    const i32 h = c.GetInt(1);
    if (l)
        l->SetTextureHandle(h);
    return 0;
}

int T_GetTextureName(IScriptCall& c)
{
    TextureLayer* l = Self<TextureLayer>(c);
    if (!l)
        return 0;
    c.PushString(l->GetTextureName());
    return 1;
}

int T_GetTexture(IScriptCall& c)
{
    TextureLayer* l = Self<TextureLayer>(c);
    if (!l)
        return 0;
    c.PushInt(l->GetTexture());
    return 1;
}

// The member pointer is a template argument, so each coordinate gets a function of its own whose
// address can stand in the method table. A new coordinate needs no new body, just a table row.
template <float TextureLayer::*Field>
int T_GetCoordinate(IScriptCall& c)
{
    TextureLayer* l = Self<TextureLayer>(c);
    if (!l)
        return 0;
    c.PushFloat(l->*Field);
    return 1;
}

template <float TextureLayer::*Field>
int T_SetCoordinate(IScriptCall& c)
{
    TextureLayer* l = Self<TextureLayer>(c);
    const float v = c.GetFloat(1);
    // Writes the member directly and does not pass through SetTextureCoordinates, so work added to
    // that method would not happen for the single setters.
    if (l)
        l->*Field = v;
    return 0;
}

int T_SetTextureCoordinates(IScriptCall& c)
{
    TextureLayer* l = Self<TextureLayer>(c);
    float v[4];
    // Arguments 1 to 4 are u0, v0, u1, v1: the first corner, then the opposite one.
    for (int i = 0; i < 4; ++i)
        v[i] = c.GetFloat(1 + i);
    if (l)
        l->SetTextureCoordinates(v[0], v[1], v[2], v[3]);
    return 0;
}

int T_SetDefaultTextureCoordinates(IScriptCall& c)
{
    // There are no further arguments to fetch, so self can be tested in the same step.
    if (TextureLayer* l = Self<TextureLayer>(c))
        l->SetDefaultTextureCoordinates();
    return 0;
}

// ---- FrameLayer ----

int F_SetFrame(IScriptCall& c)
{
    FrameLayer* l = Self<FrameLayer>(c);
    // Fetched before the nil test because the getter may leave the function by a long jump.
    const char* name = c.GetString(1);
    if (l)
        l->SetFrame(name);
    return 0;
}

int F_GetFrameName(IScriptCall& c)
{
    FrameLayer* l = Self<FrameLayer>(c);
    if (!l)
        return 0;
    c.PushString(l->GetFrameName());
    return 1;
}

int F_GetFrame(IScriptCall& c)
{
    FrameLayer* l = Self<FrameLayer>(c);
    if (!l)
        return 0;
    c.PushInt(l->GetFrame());
    return 1;
}

// ---- TextLayer ----

int X_GetText(IScriptCall& c)
{
    TextLayer* l = Self<TextLayer>(c);
    if (!l)
        return 0;
    // The layer's text is handed to the script call straight from the getter, with no copy made
    // here.
    c.PushString(l->GetText());
    return 1;
}

int X_SetText(IScriptCall& c)
{
    TextLayer* l = Self<TextLayer>(c);
    const char* text = c.GetString(1);
    if (l)
        l->SetText(text);
    return 0;
}

int X_GetTextFormatFlags(IScriptCall& c)
{
    TextLayer* l = Self<TextLayer>(c);
    if (!l)
        return 0;
    c.PushInt(static_cast<i32>(l->GetTextFormatFlags()));
    return 1;
}

int X_SetTextFormatFlags(IScriptCall& c)
{
    TextLayer* l = Self<TextLayer>(c);
    const u32 flags = c.GetUInt(1);
    if (l)
        l->SetTextFormatFlags(flags);
    return 0;
}

int X_GetFont(IScriptCall& c)
{
    TextLayer* l = Self<TextLayer>(c);
    if (!l)
        return 0;
    c.PushInt(l->GetFont());
    return 1;
}

int X_SetFont(IScriptCall& c)
{
    TextLayer* l = Self<TextLayer>(c);
    const i32 font = c.GetInt(1);
    if (!l)
        return 0;
    // Passes on SetFont's own verdict. With a nil self nothing is pushed, so a script sees no
    // value where it might expect false.
    c.PushBool(l->SetFont(font));
    return 1;
}

// One spacing: 0 characters, 1 words, 2 lines.
template <int Which>
int X_GetSpacing(IScriptCall& c)
{
    TextLayer* l = Self<TextLayer>(c);
    if (!l)
        return 0;
    // All three are read and one is pushed; the order here must agree with X_SetSpacing and with
    // the numbers in TEXTLAYER_METHODS.
    const i32 values[3] = {l->GetCharSpacing(), l->GetWordSpacing(), l->GetLineSpacing()};
    c.PushInt(values[Which]);
    return 1;
}

template <int Which>
int X_SetSpacing(IScriptCall& c)
{
    TextLayer* l = Self<TextLayer>(c);
    const i32 v = c.GetInt(1);
    if (!l)
        return 0;
    // SetSpacing takes all three at once, so the two that stay are read back first. With spacings
    // 1, 2, 3, SetWordSpacing(5) calls SetSpacing(1, 5, 3).
    i32 values[3] = {l->GetCharSpacing(), l->GetWordSpacing(), l->GetLineSpacing()};
    values[Which] = v;
    l->SetSpacing(values[0], values[1], values[2]);
    return 0;
}

int X_ResizeTextFormatStructure(IScriptCall& c)
{
    TextLayer* l = Self<TextLayer>(c);
    // The two counts are fetched in separate statements, so a bad first argument is reported
    // before the second. The script signature calls them numStrings and numColors.
    const i32 lines = c.GetInt(1);
    const i32 runs = c.GetInt(2);
    if (l)
        l->ResizeTextFormatStructure(lines, runs);
    return 0;
}

// Each row holds the script name, the function, the result type, the argument list and a help
// text. The type texts are not tied to the code by the compiler, so they must be kept in step by
// hand. The all-null row ends the table and must stay last.
const ScriptMethodRecord WNDLAYER_METHODS[] = {
    {"GetLeft", &L_GetRect<0>, "float", "void", "left of the rectangle"},
    {"GetTop", &L_GetRect<1>, "float", "void", "top of the rectangle"},
    {"GetWidth", &L_GetRect<2>, "float", "void", "width of the rectangle"},
    {"GetHeight", &L_GetRect<3>, "float", "void", "height of the rectangle"},
    {"SetLeft", &L_SetRect<0>, "void", "float left", "moves the left edge"},
    {"SetTop", &L_SetRect<1>, "void", "float top", "moves the top edge"},
    {"SetWidth", &L_SetRect<2>, "void", "float width", "sets the width"},
    {"SetHeight", &L_SetRect<3>, "void", "float height", "sets the height"},
    {"SetRect", &L_SetWholeRect, "void", "float x0, float y0, float w, float h", "sets the rectangle"},
    {"GetColor", &L_GetColor, "uint", "void", "the colour"},
    {"SetColor", &L_SetColor, "void", "uint color", "sets the colour"},
    {"Draw", &L_Draw, "void",
     "float x0, float y0, float w, float h, float clippedX0, float clippedY0, float clippedW, float clippedH",
     "draws the layer"},
    {"GetLayerType", &L_GetLayerType, "int", "void", "the layer's kind"},
    {"IsVisible", &L_IsVisible, "bool", "void", "whether it is drawn"},
    {"SetVisible", &L_SetVisible, "void", "bool visible", "shows or hides it"},
    {"GetLayerStyle", &L_GetLayerStyle, "int", "void", "the style bits"},
    {"SetLayerStyle", &L_ChangeLayerStyle<0>, "void", "int style", "sets the style bits"},
    {"AddLayerStyle", &L_ChangeLayerStyle<1>, "void", "int style", "adds style bits"},
    {"RemoveLayerStyle", &L_ChangeLayerStyle<2>, "void", "int style", "removes style bits"},
    {"HasLayerStyle", &L_HasLayerStyle, "bool", "int style", "whether any of the bits is set"},
    {"GetBlendMode", &L_GetBlendMode, "int", "void", "the blend mode"},
    {"SetBlendMode", &L_SetBlendMode, "void", "int mode", "sets the blend mode"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Holds just what a texture layer adds; the shared layer methods stay in WNDLAYER_METHODS and are
// reached through the parent named in the descriptor.
const ScriptMethodRecord TEXTURELAYER_METHODS[] = {
    {"SetTexture", &T_SetTexture, "void", "string textureName", "the texture by resource name"},
    {"SetTextureHandle", &T_SetTextureHandle, "void", "int hTex", "the texture by handle"},
    {"GetTextureName", &T_GetTextureName, "string", "void", "the texture's name"},
    {"GetTexture", &T_GetTexture, "int", "void", "the texture's handle"},
    {"GetU0", &T_GetCoordinate<&TextureLayer::u0>, "float", "void", "left coordinate"},
    {"GetV0", &T_GetCoordinate<&TextureLayer::v0>, "float", "void", "top coordinate"},
    {"GetU1", &T_GetCoordinate<&TextureLayer::u1>, "float", "void", "right coordinate"},
    {"GetV1", &T_GetCoordinate<&TextureLayer::v1>, "float", "void", "bottom coordinate"},
    {"SetU0", &T_SetCoordinate<&TextureLayer::u0>, "void", "float u0", "left coordinate"},
    {"SetV0", &T_SetCoordinate<&TextureLayer::v0>, "void", "float v0", "top coordinate"},
    {"SetU1", &T_SetCoordinate<&TextureLayer::u1>, "void", "float u1", "right coordinate"},
    {"SetV1", &T_SetCoordinate<&TextureLayer::v1>, "void", "float v1", "bottom coordinate"},
    {"SetTextureCoordinates", &T_SetTextureCoordinates, "void", "float u0, float v0, float u1, float v1",
     "all four coordinates"},
    {"SetDefaultTextureCoordinates", &T_SetDefaultTextureCoordinates, "void", "void", "the whole cut"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ScriptMethodRecord FRAMELAYER_METHODS[] = {
    {"SetFrame", &F_SetFrame, "void", "string frameName", "the frame by resource name"},
    {"GetFrameName", &F_GetFrameName, "string", "void", "the frame's name"},
    {"GetFrame", &F_GetFrame, "int", "void", "the frame's handle"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ScriptMethodRecord TEXTLAYER_METHODS[] = {
    {"GetText", &X_GetText, "string", "void", "the text"},
    {"SetText", &X_SetText, "void", "string text", "sets the text"},
    {"GetTextFormatFlags", &X_GetTextFormatFlags, "int", "void", "the format flags"},
    {"SetTextFormatFlags", &X_SetTextFormatFlags, "void", "int flags", "sets the format flags"},
    {"GetFont", &X_GetFont, "int", "void", "the font handle"},
    {"SetFont", &X_SetFont, "bool", "int fontId", "sets the font"},
    {"GetCharSpacing", &X_GetSpacing<0>, "int", "void", "character spacing"},
    {"SetCharSpacing", &X_SetSpacing<0>, "void", "int spacing", "character spacing"},
    {"GetWordSpacing", &X_GetSpacing<1>, "int", "void", "word spacing"},
    {"SetWordSpacing", &X_SetSpacing<1>, "void", "int spacing", "word spacing"},
    {"GetLineSpacing", &X_GetSpacing<2>, "int", "void", "line spacing"},
    {"SetLineSpacing", &X_SetSpacing<2>, "void", "int spacing", "line spacing"},
    {"ResizeTextFormatStructure", &X_ResizeTextFormatStructure, "void", "int numStrings, int numColors",
     "makes the layout buffer anew"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// Layers belong to their window: scripts cannot make free-standing ones by class name.
ClassDesc WndLayer::s_classDesc = {"WndLayer", sizeof(WndLayer), nullptr, nullptr, &zelUnk::s_classDesc,
                                   -1, -1, 0xFFFFFFFFu, WNDLAYER_METHODS};
// Naming the parent by address does not read it, so the order in which these descriptors are
// initialised does not matter.
ClassDesc TextureLayer::s_classDesc = {"TextureLayer", sizeof(TextureLayer), nullptr, nullptr,
                                       &WndLayer::s_classDesc, -1, -1, 0xFFFFFFFFu, TEXTURELAYER_METHODS};
// The parent is WndLayer, not TextureLayer: a frame layer has none of the texture methods.
ClassDesc FrameLayer::s_classDesc = {"FrameLayer", sizeof(FrameLayer), nullptr, nullptr, &WndLayer::s_classDesc,
                                     -1, -1, 0xFFFFFFFFu, FRAMELAYER_METHODS};
ClassDesc TextLayer::s_classDesc = {"TextLayer", sizeof(TextLayer), nullptr, nullptr, &WndLayer::s_classDesc,
                                    -1, -1, 0xFFFFFFFFu, TEXTLAYER_METHODS};

} // namespace zel
