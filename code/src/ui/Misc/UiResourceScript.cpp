// Script classes of the UI's resource objects, cursors, frames and sounds: their class
// descriptors and methods. Each method reads every argument first (the getters raise
// script errors by a long jump), then answers from the object; a nil self gives the
// empty result.
#include "script/ScriptObject.h"
#include "ui/UiDrawer.h"
#include "ui/UiManager.h"
#include "ui/misc/UiResource.h"
#include "ui/misc/UiSound.h"
#include "ui/misc/WndFrame.h"

namespace zel {

namespace {

// Gives scripts their view of the UI's resources, cursors, frames and sounds. A call comes in with
// self as argument 0, and this helper fetches it by the class descriptor of the wanted type, which
// is what makes the unchecked static_cast valid. A function pushes its result and returns how many
// values it pushed, 1 or 0. Static tables pair script names with these functions, and the class
// descriptors at the end tie each class to its parent and, where it has one, its table.
template <class T>
T* Self(IScriptCall& c)
{
    return static_cast<T*>(c.GetObject(0, &T::s_classDesc));
}

// ---- IUiResource and its kinds ----

int R_GetName(IScriptCall& c)
{
    // Asks for the base class, so this one function serves the resource kinds whose descriptors
    // name IUiResource as parent.
    IUiResource* r = Self<IUiResource>(c);
    if (!r)
        return 0;
    c.PushString(r->GetName());
    return 1;
}

int R_GetResourceType(IScriptCall& c)
{
    IUiResource* r = Self<IUiResource>(c);
    if (!r)
        return 0;
    // Scripts see the type as a plain integer. UiSound::Play tests the same value before it casts
    // a resource to its sound kind.
    c.PushInt(r->GetResourceType());
    return 1;
}

int R_GetLoadGroup(IScriptCall& c)
{
    IUiResource* r = Self<IUiResource>(c);
    if (!r)
        return 0;
    c.PushString(r->GetLoadGroup());
    return 1;
}

int R_GetFileName(IScriptCall& c)
{
    IUiResource* r = Self<IUiResource>(c);
    if (!r)
        return 0;
    c.PushString(r->GetFileName());
    return 1;
}

int R_GetRefCount(IScriptCall& c)
{
    IUiResource* r = Self<IUiResource>(c);
    if (!r)
        return 0;
    // A snapshot only: pushing the number takes no reference, so a script that keeps it keeps
    // nothing alive.
    c.PushInt(r->GetRefCount());
    return 1;
}

int R_GetStr(IScriptCall& c)
{
    // Needs the string kind itself, not IUiResource: value has another type in the other kinds,
    // and the base class offers none here.
    UiResourceString* r = Self<UiResourceString>(c);
    if (!r)
        return 0;
    c.PushString(r->value.c_str());
    return 1;
}

// One float of a texture resource's value.
template <float (*Get)(const UiTextureValue&)>
int R_TextureFloat(IScriptCall& c)
{
    // Get is a template argument, so each accessor below makes a separate function with the plain
    // signature that a method table row needs.
    UiResourceTexture* r = Self<UiResourceTexture>(c);
    if (!r)
        return 0;
    c.PushFloat(Get(r->value));
    return 1;
}
// The four coordinates are returned as stored, with or without a binding, unlike the sizes and the
// wrap flags.
float U0(const UiTextureValue& v) { return v.u0; }
float V0(const UiTextureValue& v) { return v.v0; }
float U1(const UiTextureValue& v) { return v.u1; }
float V1(const UiTextureValue& v) { return v.v1; }
// Without a binding the size is 0, whatever width holds. With one, a width of 256 goes out as
// 256.0.
float Width(const UiTextureValue& v) { return v.binding ? static_cast<float>(v.width) : 0.0f; }
float Height(const UiTextureValue& v) { return v.binding ? static_cast<float>(v.height) : 0.0f; }

int R_IsHorizontalWrap(IScriptCall& c)
{
    UiResourceTexture* r = Self<UiResourceTexture>(c);
    if (!r)
        return 0;
    // The binding is tested first, so an unbound texture answers false even if wrapH is set.
    c.PushBool(r->value.binding && r->value.wrapH);
    return 1;
}

int R_IsVerticalWrap(IScriptCall& c)
{
    UiResourceTexture* r = Self<UiResourceTexture>(c);
    if (!r)
        return 0;
    c.PushBool(r->value.binding && r->value.wrapV);
    return 1;
}

int R_GetWndFrame(IScriptCall& c)
{
    UiResourceWndFrame* r = Self<UiResourceWndFrame>(c);
    if (!r)
        return 0;
    // Hands out the frame as an object of its own. Scripts call Draw on this result, since the
    // resource's own table has no such row.
    c.PushObject(r->frame);
    return 1;
}

int R_GetCursor(IScriptCall& c)
{
    UiResourceCursor* r = Self<UiResourceCursor>(c);
    if (!r)
        return 0;
    // Cursor data is reached in two steps: this gives the Cursor, whose table then offers its
    // name, texture, size and hot spot.
    c.PushObject(r->cursor);
    return 1;
}

int R_GetObjHandle(IScriptCall& c)
{
    UiResourceObj* r = Self<UiResourceObj>(c);
    if (!r)
        return 0;
    // Pushes the handle, not the object it stands for. A resource made by class name answers -1,
    // as set in CreateEmptyObj.
    c.PushInt(r->value);
    return 1;
}

int R_GetColor(IScriptCall& c)
{
    UiResourceColor* r = Self<UiResourceColor>(c);
    if (!r)
        return 0;
    // The value is unsigned but goes out as a signed integer, so a colour with its top bit set
    // reaches the script as a negative number: 0xFF000000 becomes -16777216.
    c.PushInt(static_cast<i32>(r->value));
    return 1;
}

// ---- Cursor ----

int C_GetName(IScriptCall& c)
{
    Cursor* k = Self<Cursor>(c);
    if (!k)
        return 0;
    c.PushString(k->name.c_str());
    return 1;
}

int C_GetTexture(IScriptCall& c)
{
    Cursor* k = Self<Cursor>(c);
    if (!k)
        return 0;
    // Only the handle's number is passed, and no reference to the texture is taken here.
    c.PushInt(k->texture);
    return 1;
}

// Field is a pointer to member fixed at compile time: C_Float<&Cursor::spotX> reads k->spotX. Only
// float members fit; one of another type fails to compile instead of being converted.
template <float Cursor::*Field>
int C_Float(IScriptCall& c)
{
    Cursor* k = Self<Cursor>(c);
    if (!k)
        return 0;
    c.PushFloat(k->*Field);
    return 1;
}

// ---- WndFrame and BorderFrame ----

int F_Draw(IScriptCall& c)
{
    WndFrame* f = Self<WndFrame>(c);
    // A plain array on purpose: an argument error leaves by a long jump, which would skip the
    // destructor of a container that owns memory.
    float r[8];
    // Self takes index 0, so the floats are arguments 1 to 8 and the colour is argument 9. For
    // example r[4], the clip rectangle's left edge, is argument 5.
    for (int i = 0; i < 8; ++i)
        r[i] = c.GetFloat(1 + i);
    const u32 colour = c.GetUInt(9);
    // The manager or its drawer may be absent; the call then draws nothing and raises no error.
    UiManager* ui = UiManager::Get();
    UiDrawer* drawer = ui ? ui->GetDrawer() : nullptr;
    // Both rectangles are position and size, not two corners: 10, 20, 100, 50 covers x from 10 to
    // 110 and y from 20 to 70.
    if (f && drawer)
        f->Draw(*drawer, UiRect{r[0], r[1], r[2], r[3]}, UiRect{r[4], r[5], r[6], r[7]}, colour);
    return 0;
}

int F_GetTexture(IScriptCall& c)
{
    BorderFrame* f = Self<BorderFrame>(c);
    // Read before the nil test, so a bad argument is reported even when self is nil.
    const i32 part = c.GetInt(1);
    if (!f)
        return 0;
    c.PushInt(f->GetTexture(part));
    return 1;
}

// Like C_Float, but for BorderFrame: the border and corner sizes are fields of that class, so a
// plain WndFrame is not enough as self.
template <float BorderFrame::*Field>
int F_Float(IScriptCall& c)
{
    BorderFrame* f = Self<BorderFrame>(c);
    if (!f)
        return 0;
    c.PushFloat(f->*Field);
    return 1;
}

int F_IsBgInner(IScriptCall& c)
{
    BorderFrame* f = Self<BorderFrame>(c);
    if (!f)
        return 0;
    c.PushBool(f->innerBg);
    return 1;
}

// ---- UiSound ----

int S_GetSound(IScriptCall& c)
{
    UiSound* s = Self<UiSound>(c);
    if (!s)
        return 0;
    c.PushInt(s->GetSound());
    return 1;
}

int S_GetSoundName(IScriptCall& c)
{
    UiSound* s = Self<UiSound>(c);
    if (!s)
        return 0;
    c.PushString(s->GetSoundName());
    return 1;
}

int S_SetSound(IScriptCall& c)
{
    UiSound* s = Self<UiSound>(c);
    // UiSound::SetSound copies the text into a string of its own, so this pointer need not outlive
    // the call.
    const char* name = c.GetString(1);
    if (s)
        s->SetSound(name);
    return 0;
}

// Takes a member function and not a field, because answers such as IsPlaying and IsPaused are
// worked out from the channel at the moment of the call.
template <bool (UiSound::*Get)() const>
int S_Bool(IScriptCall& c)
{
    UiSound* s = Self<UiSound>(c);
    if (!s)
        return 0;
    c.PushBool((s->*Get)());
    return 1;
}

// Serves Pause as well as the real setters, since Pause has the same shape: true pauses and false
// resumes.
template <void (UiSound::*Set)(bool)>
int S_SetBool(IScriptCall& c)
{
    UiSound* s = Self<UiSound>(c);
    const bool value = c.GetBool(1);
    if (s)
        (s->*Set)(value);
    return 0;
}

int S_Play(IScriptCall& c)
{
    // Play returns nothing to the script, even when it could not start; a script that needs to
    // know asks IsPlaying afterwards.
    if (UiSound* s = Self<UiSound>(c))
        s->Play();
    return 0;
}

int S_Stop(IScriptCall& c)
{
    if (UiSound* s = Self<UiSound>(c))
        s->Stop();
    return 0;
}

// A row holds the script name, the function, the result type, the argument list and a help text.
// The row of nulls ends the table and must stay last, because the descriptor receives a pointer
// and no length.
const ScriptMethodRecord IUIRESOURCE_METHODS[] = {
    {"GetName", &R_GetName, "string", "void", "the resource's name"},
    {"GetResourceType", &R_GetResourceType, "int", "void", "the resource's type"},
    {"GetLoadGroup", &R_GetLoadGroup, "string", "void", "the group it was loaded with, or nil"},
    {"GetFileName", &R_GetFileName, "string", "void", "the file it was loaded from, or nil"},
    {"GetRefCount", &R_GetRefCount, "int", "void", "its reference count"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
const ScriptMethodRecord STRING_METHODS[] = {
    {"GetStr", &R_GetStr, "string", "void", "the text"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The accessors are named functions because their addresses serve as template arguments. A new
// float needs such a function and a row here.
const ScriptMethodRecord TEXTURE_METHODS[] = {
    {"GetU0", &R_TextureFloat<&U0>, "float", "void", "left coordinate in the common texture"},
    {"GetV0", &R_TextureFloat<&V0>, "float", "void", "top coordinate in the common texture"},
    {"GetU1", &R_TextureFloat<&U1>, "float", "void", "right coordinate in the common texture"},
    {"GetV1", &R_TextureFloat<&V1>, "float", "void", "bottom coordinate in the common texture"},
    {"IsHorizontalWrap", &R_IsHorizontalWrap, "bool", "void", "whether u wraps"},
    {"IsVerticalWrap", &R_IsVerticalWrap, "bool", "void", "whether v wraps"},
    {"GetTextureWidth", &R_TextureFloat<&Width>, "float", "void", "the image's width in pixels"},
    {"GetTextureHeight", &R_TextureFloat<&Height>, "float", "void", "the image's height in pixels"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The result type is the script class name, spelled as in the descriptor of WndFrame.
const ScriptMethodRecord WNDFRAME_RES_METHODS[] = {
    {"GetWndFrame", &R_GetWndFrame, "WndFrame", "void", "the frame"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
const ScriptMethodRecord CURSOR_RES_METHODS[] = {
    {"GetCursor", &R_GetCursor, "Cursor", "void", "the cursor"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
const ScriptMethodRecord OBJ_METHODS[] = {
    {"GetObjHandle", &R_GetObjHandle, "int", "void", "the UI object's handle"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// Declared int and not uint, in step with the signed push in R_GetColor.
const ScriptMethodRecord COLOR_METHODS[] = {
    {"GetColor", &R_GetColor, "int", "void", "the colour"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
const ScriptMethodRecord CURSOR_METHODS[] = {
    {"GetName", &C_GetName, "string", "void", "the cursor's name"},
    {"GetTexture", &C_GetTexture, "int", "void", "the cursor's texture handle"},
    {"GetWidth", &C_Float<&Cursor::width>, "float", "void", "width"},
    {"GetHeight", &C_Float<&Cursor::height>, "float", "void", "height"},
    {"GetSpotPointX", &C_Float<&Cursor::spotX>, "float", "void", "hot spot x"},
    {"GetSpotPointY", &C_Float<&Cursor::spotY>, "float", "void", "hot spot y"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The argument text is not tied to the code by the compiler: its nine names must be kept in the
// order of the indexes 1 to 9 that F_Draw reads.
const ScriptMethodRecord WNDFRAME_METHODS[] = {
    {"Draw", &F_Draw, "void",
     "float x0, float y0, float w, float h, float clipX0, float clipY0, float clipW, float clipH, uint color",
     "draws the frame over a rectangle"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// Draw has no row here, as it belongs to WndFrame, the parent named in this class's descriptor.
const ScriptMethodRecord BORDERFRAME_METHODS[] = {
    {"GetTexture", &F_GetTexture, "int", "int element", "a part's texture handle"},
    {"GetBorderWidth", &F_Float<&BorderFrame::borderWidth>, "float", "void", "border width"},
    {"GetBorderHeight", &F_Float<&BorderFrame::borderHeight>, "float", "void", "border height"},
    {"GetVisibleBorderWidth", &F_Float<&BorderFrame::visibleBorderWidth>, "float", "void", "visible border width"},
    {"GetVisibleBorderHeight", &F_Float<&BorderFrame::visibleBorderHeight>, "float", "void",
     "visible border height"},
    {"GetCornerWidth", &F_Float<&BorderFrame::cornerWidth>, "float", "void", "corner width"},
    {"GetCornerHeight", &F_Float<&BorderFrame::cornerHeight>, "float", "void", "corner height"},
    {"IsBgInner", &F_IsBgInner, "bool", "void", "whether the background stays inside the border"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The strings are what scripts call, so they stay as spelled when a C++ method is renamed;
// IsPreviousIterruptingAllowed already differs from the method behind it.
const ScriptMethodRecord UISOUND_METHODS[] = {
    {"GetSound", &S_GetSound, "int", "void", "the SOUND resource handle"},
    {"GetSoundName", &S_GetSoundName, "string", "void", "the sound's name"},
    {"SetSound", &S_SetSound, "void", "string soundName", "sets the sound by resource name"},
    {"IsPlaying", &S_Bool<&UiSound::IsPlaying>, "bool", "void", "whether it plays"},
    {"Play", &S_Play, "void", "void", "plays"},
    {"Stop", &S_Stop, "void", "void", "stops"},
    {"IsLooped", &S_Bool<&UiSound::IsLooped>, "bool", "void", "whether it loops"},
    {"SetLooped", &S_SetBool<&UiSound::SetLooped>, "void", "bool bLooped", "loops or not"},
    {"IsPaused", &S_Bool<&UiSound::IsPaused>, "bool", "void", "whether it is paused"},
    {"Pause", &S_SetBool<&UiSound::Pause>, "void", "bool bPause", "pauses or resumes"},
    {"AllowInterruptPrevious", &S_SetBool<&UiSound::AllowInterruptPrevious>, "void", "bool bAllow",
     "whether a new play restarts a running one"},
    {"IsPreviousIterruptingAllowed", &S_Bool<&UiSound::IsPreviousInterruptingAllowed>, "bool", "void",
     "whether a new play restarts a running one"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Made by class name: empty values (no name, type -1; colour all bits, object -1).
template <class T>
zelUnk* CreateEmpty()
{
    // Returns the common base so that one function type fits the descriptors. The caller receives
    // a bare pointer; the Destroy entry beside it is the counterpart.
    return new T();
}
zelUnk* CreateEmptyColor()
{
    auto* r = new UiResourceColor();
    // A script reads this through R_GetColor as -1.
    r->value = 0xFFFFFFFFu;
    return r;
}
zelUnk* CreateEmptyObj()
{
    auto* r = new UiResourceObj();
    // The value is a plain integer with no empty state of its own, so one has to be stored.
    r->value = -1;
    return r;
}

} // namespace

// The parent is passed by address, so its descriptor need not be initialised before this one.
ClassDesc IUiResource::s_classDesc = {"IUiResource", sizeof(IUiResource), &CreateEmpty<IUiResource>,
                                      &zelUnk::Destroy, &zelUnk::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                      IUIRESOURCE_METHODS};
// This kind is an instance of a class template, so its static member is defined as an explicit
// specialisation; the same holds for the other definitions marked this way.
template <>
ClassDesc UiResourceString::s_classDesc = {"UiResourceString", sizeof(UiResourceString),
                                           &CreateEmpty<UiResourceString>, &zelUnk::Destroy,
                                           &IUiResource::s_classDesc, -1, -1, 0xFFFFFFFFu, STRING_METHODS};
template <>
ClassDesc UiResourceTexture::s_classDesc = {"UiResourceTexture", sizeof(UiResourceTexture),
                                            &CreateEmpty<UiResourceTexture>, &zelUnk::Destroy,
                                            &IUiResource::s_classDesc, -1, -1, 0xFFFFFFFFu, TEXTURE_METHODS};
ClassDesc UiResourceWndFrame::s_classDesc = {"UiResourceWndFrame", sizeof(UiResourceWndFrame),
                                             &CreateEmpty<UiResourceWndFrame>, &zelUnk::Destroy,
                                             &IUiResource::s_classDesc, -1, -1, 0xFFFFFFFFu, WNDFRAME_RES_METHODS};
ClassDesc UiResourceCursor::s_classDesc = {"UiResourceCursor", sizeof(UiResourceCursor),
                                           &CreateEmpty<UiResourceCursor>, &zelUnk::Destroy,
                                           &IUiResource::s_classDesc, -1, -1, 0xFFFFFFFFu, CURSOR_RES_METHODS};
template <>
ClassDesc UiResourceObj::s_classDesc = {"UiResourceObj", sizeof(UiResourceObj), &CreateEmptyObj, &zelUnk::Destroy,
                                        &IUiResource::s_classDesc, -1, -1, 0xFFFFFFFFu, OBJ_METHODS};
template <>
ClassDesc UiResourceColor::s_classDesc = {"UiResourceColor", sizeof(UiResourceColor), &CreateEmptyColor,
                                          &zelUnk::Destroy, &IUiResource::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                          COLOR_METHODS};
// No table of its own, which leaves the methods of IUiResource. Playing is done through UiSound,
// which looks this resource up by name.
template <>
ClassDesc UiResourceSound::s_classDesc = {"UiResourceSound", sizeof(UiResourceSound), &CreateEmpty<UiResourceSound>,
                                          &zelUnk::Destroy, &IUiResource::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
// The parent is zelUnk, not IUiResource, which is why Cursor brings its own GetName and has no
// load group or reference count.
ClassDesc Cursor::s_classDesc = {"Cursor", sizeof(Cursor), &CreateEmpty<Cursor>, &zelUnk::Destroy,
                                 &zelUnk::s_classDesc, -1, -1, 0xFFFFFFFFu, CURSOR_METHODS};
// With no create or destroy function, a frame cannot be made through this descriptor; scripts get
// one from GetWndFrame.
ClassDesc WndFrame::s_classDesc = {"WndFrame", sizeof(WndFrame), nullptr, nullptr, &zelUnk::s_classDesc,
                                   -1, -1, 0xFFFFFFFFu, WNDFRAME_METHODS};
// Naming WndFrame as parent is what lets F_Draw take a BorderFrame as self.
ClassDesc BorderFrame::s_classDesc = {"BorderFrame", sizeof(BorderFrame), nullptr, nullptr, &WndFrame::s_classDesc,
                                      -1, -1, 0xFFFFFFFFu, BORDERFRAME_METHODS};
// No create or destroy function here either: the methods serve sounds made in C++.
ClassDesc UiSound::s_classDesc = {"UiSound", sizeof(UiSound), nullptr, nullptr, &zelUnk::s_classDesc,
                                  -1, -1, 0xFFFFFFFFu, UISOUND_METHODS};

} // namespace zel
