// The script methods of the classes "FontManager" and "Font". Each native reads all its
// arguments first (the getters may leave the native by a script error) and pushes one
// result.
#include <cstring>

#include "kernel/Log.h"
#include "kernel/MathQuaternion.h"
#include "rendersystem/FontInternal.h"
#include "rendersystem/FontManager.h"
#include "script/ScriptObject.h"

namespace zel::rend {

namespace {

FontManager* Manager(IScriptCall& call)
{
    // Index 0 is the object the method was called on, so script arguments start at 1. The
    // descriptor must belong to the type being cast to, because static_cast checks nothing at run
    // time.
    return static_cast<FontManager*>(call.GetObject(0, &FontManager::s_classDesc));
}

Font* FontOf(IScriptCall& call) { return static_cast<Font*>(call.GetObject(0, &Font::s_classDesc)); }

// Scripts pass rectangles as quaternions: x and y are the position, z the width and w the height.
// So (10, 20, 300, 40) is a rectangle at 10, 20 that is 300 wide and 40 high. FM_MeasureText packs
// its result the same way round.
TextRect RectOf(const Quaternion& q) { return TextRect{q.x, q.y, q.z, q.w}; }

int FM_ObtainFontHandleByPatternName(IScriptCall& call)
{
    FontManager* fm = Manager(call);
    const char* name = call.GetString(1);
    const float height = call.GetFloat(2);
    const bool scaled = call.GetBool(3);
    // Without a manager the script gets -1, the same value the other handle-returning natives here
    // use for failure.
    call.PushInt(fm ? fm->ObtainFontHandleByPatternName(name, height, scaled) : -1);
    return 1;
}

int FM_ObtainFontHandleByFontDesc(IScriptCall& call)
{
    FontManager* fm = Manager(call);
    const char* name = call.GetString(1);
    const int style = call.GetInt(2);
    const int creationType = call.GetInt(3);
    const bool monospaced = call.GetBool(4);
    const int charset = call.GetInt(5);
    const float height = call.GetFloat(6);
    const bool scaled = call.GetBool(7);
    // The length is tested before the name is assigned to desc.fontName; a name of exactly
    // FONT_NAME_LENGTH characters still passes. A missing manager takes the same exit but logs
    // nothing, since the fault then isn't in the name.
    if (!fm || std::strlen(name) > FONT_NAME_LENGTH) {
        if (fm)
            ZEL_LOG_ERROR("FontManager:ObtainFontHandleByFontDesc: face name %s is longer than %u characters", name,
                          FONT_NAME_LENGTH);
        call.PushInt(-1);
        return 1;
    }
    FontDesc desc;
    desc.fontName = name;
    desc.style = style;
    desc.creationType = creationType;
    desc.isMonospaced = monospaced;
    desc.charset = charset;
    // An invalid description yields -1 without a message from this native, and the manager is not
    // asked for a font.
    call.PushInt(FontDesc::IsValid(desc) ? fm->ObtainFontHandle(desc, height, scaled) : -1);
    return 1;
}

int FM_DrawText(IScriptCall& call)
{
    FontManager* fm = Manager(call);
    const char* text = call.GetString(1);
    const int handle = call.GetInt(2);
    // The quaternion is converted to a local TextRect at once, so no pointer from GetQuat is held
    // while the later arguments are read.
    const TextRect rect = RectOf(*call.GetQuat(3));
    const u32 colour = call.GetUInt(4);
    const int flags = call.GetInt(5);
    const TextRect clip = RectOf(*call.GetQuat(6));
    // Char, word and line spacing follow in that order. FM_MeasureText has no colour argument, so
    // there the same three sit one index lower, at 6 to 8.
    const int cs = call.GetInt(7), ws = call.GetInt(8), ls = call.GetInt(9);
    call.PushInt(fm ? fm->DrawText(text, handle, rect, colour, flags, &clip, cs, ws, ls) : -1);
    return 1;
}

int FM_MeasureText(IScriptCall& call)
{
    FontManager* fm = Manager(call);
    const char* text = call.GetString(1);
    const int handle = call.GetInt(2);
    const TextRect rect = RectOf(*call.GetQuat(3));
    const int flags = call.GetInt(4);
    const TextRect clip = RectOf(*call.GetQuat(5));
    const int cs = call.GetInt(6), ws = call.GetInt(7), ls = call.GetInt(8);
    TextRect bounds;
    // The return value of MeasureText is dropped; the script receives only the bounds it fills in.
    if (fm)
        fm->MeasureText(bounds, text, handle, rect, flags, &clip, cs, ws, ls);
    // Inverse of RectOf: bounds at 5, 8 with width 120 and height 16 reach the script as (5, 8,
    // 120, 16).
    Quaternion out;
    out.x = bounds.x;
    out.y = bounds.y;
    out.z = bounds.width;
    out.w = bounds.height;
    call.PushQuat(out);
    return 1;
}

int FM_GetFontSymbolHeight(IScriptCall& call)
{
    FontManager* fm = Manager(call);
    const int handle = call.GetInt(1);
    call.PushFloat(fm ? fm->GetFontSymbolHeight(handle) : 0.0f);
    return 1;
}

int FM_GetFontSymbolAverageWidth(IScriptCall& call)
{
    FontManager* fm = Manager(call);
    const int handle = call.GetInt(1);
    call.PushFloat(fm ? fm->GetFontSymbolAverageWidth(handle) : 0.0f);
    return 1;
}

int FM_SetBlendMode(IScriptCall& call)
{
    FontManager* fm = Manager(call);
    const int mode = call.GetInt(1);
    // The script's signed value is converted to unsigned, so -1 would arrive as 0xFFFFFFFF.
    if (fm)
        fm->SetBlendMode(static_cast<u32>(mode));
    // Nothing is pushed here, hence 0 instead of the 1 returned by the natives that push a result.
    return 0;
}

int FM_SetInternalTextAlpha(IScriptCall& call)
{
    FontManager* fm = Manager(call);
    // A nil text gives nil (GetBool is false for nil and never raises).
    const char* text = call.GetBool(1) ? call.GetString(1) : nullptr;
    const u32 alpha = call.GetUInt(2);
    // A missing manager gives a null string here, whereas the name getters of Font fall back to an
    // empty one.
    call.PushString(fm ? fm->SetInternalTextAlpha(text, alpha) : nullptr);
    return 1;
}

// Each row holds the script name, the native, and texts for the result type, the arguments and the
// description, which may be null. The compiler can't compare the argument text with the getters,
// so change both together: fontHeight is second in the first row and is read with GetFloat(2). The
// all-null row ends the table, so add new methods above it.
const ScriptMethodRecord g_fontManagerMethods[] = {
    {"ObtainFontHandleByPatternName", &FM_ObtainFontHandleByPatternName, "int",
     "const char* fontPatternName, float fontHeight, bool bScaledForResolution",
     "Returns font identifier by specified font pattern name"},
    {"ObtainFontHandleByFontDesc", &FM_ObtainFontHandleByFontDesc, "int",
     "const char* fontName, zelInt32 fontStyle, zelInt32 fontCreationType, bool bMonospaced, zelInt32 charset, "
     "zelFloat32 fontHeight, bool bScaledForResolution",
     "Returns font identifier by specified font description"},
    {"DrawText", &FM_DrawText, "int",
     "const char* text, int fontHandle, Quat formatRect, zelUit32 color, zelInt32 formatFlags, Quat clipRect, int "
     "charSpacing, int wordSpacing, int lineSpacing",
     "Draws a text"},
    {"MeasureText", &FM_MeasureText, "int",
     "const char* text, int fontHandle, Quat formatRect, zelInt32 formatFlags, Quat clipRect, int charSpacing, int "
     "wordSpacing, int lineSpacing",
     "Measures a text; returns actual text bounds"},
    {"GetFontSymbolHeight", &FM_GetFontSymbolHeight, "float", "int fontHandle", "Returns symbols' height"},
    {"GetFontSymbolAverageWidth", &FM_GetFontSymbolAverageWidth, "float", "int fontHandle",
     "Returns symbols' average width"},
    {"SetBlendMode", &FM_SetBlendMode, "void", "int blendMode", nullptr},
    {"SetInternalTextAlpha", &FM_SetInternalTextAlpha, "conat char*", "cont char* text, uint alpha", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Font getters: every one reads its object only.
const FontInternal* InternalOf(IScriptCall& call, Font*& font)
{
    font = FontOf(call);
    // A missing Font and a Font without a FontInternal both come back as null, so callers need to
    // test only this result. The font parameter is set in either case.
    return font ? font->fontInternal : nullptr;
}

int F_GetFontHandle(IScriptCall& call)
{
    Font* f = FontOf(call);
    // The handle is stored in Font itself, so it can be read even while fontInternal is null.
    call.PushInt(f ? f->handle : -1);
    return 1;
}

int F_GetName(IScriptCall& call)
{
    Font* f = nullptr;
    const FontInternal* fi = InternalOf(call, f);
    call.PushString(fi ? fi->GetDesc().fontName.CStr() : "");
    return 1;
}

int F_GetStyle(IScriptCall& call)
{
    Font* f = nullptr;
    const FontInternal* fi = InternalOf(call, f);
    call.PushInt(fi ? fi->GetDesc().style : 0);
    return 1;
}

int F_GetCreationType(IScriptCall& call)
{
    Font* f = nullptr;
    const FontInternal* fi = InternalOf(call, f);
    call.PushInt(fi ? fi->GetDesc().creationType : 0);
    return 1;
}

int F_IsMonospaced(IScriptCall& call)
{
    Font* f = nullptr;
    const FontInternal* fi = InternalOf(call, f);
    call.PushBool(fi && fi->GetDesc().isMonospaced);
    return 1;
}

int F_GetCharset(IScriptCall& call)
{
    Font* f = nullptr;
    const FontInternal* fi = InternalOf(call, f);
    // The fallback is 1 here, unlike the 0 used by the other integer getters that go through
    // FontInternal.
    call.PushInt(fi ? fi->GetDesc().charset : 1);
    return 1;
}

int F_GetFontSize(IScriptCall& call)
{
    Font* f = nullptr;
    const FontInternal* fi = InternalOf(call, f);
    // This height comes from FontInternal, while F_GetFontSize1024x768 reads the one kept in Font.
    // The two may differ for a font scaled to the screen.
    call.PushFloat(fi ? fi->GetHeight() : 0.0f);
    return 1;
}

int F_GetFontSize1024x768(IScriptCall& call)
{
    Font* f = FontOf(call);
    call.PushFloat(f ? f->height : 0.0f);
    return 1;
}

int F_IsScaledForResolution(IScriptCall& call)
{
    Font* f = FontOf(call);
    call.PushBool(f && f->scaledForResolution);
    return 1;
}

int F_IsSecondary(IScriptCall& call)
{
    Font* f = nullptr;
    const FontInternal* fi = InternalOf(call, f);
    // A font counts as secondary when its FontInternal has a base; a missing one gives false.
    call.PushBool(fi && fi->GetBase() != nullptr);
    return 1;
}

int F_GetPatternName(IScriptCall& call)
{
    Font* f = FontOf(call);
    call.PushString(f ? f->patternName.CStr() : "");
    return 1;
}

int F_GetDefaultCharSpacing(IScriptCall& call)
{
    Font* f = FontOf(call);
    // The three default spacings are read from Font, not FontInternal, so they don't depend on
    // fontInternal being set.
    call.PushInt(f ? f->defaultCharSpacing : 0);
    return 1;
}

int F_GetDefaultWordSpacing(IScriptCall& call)
{
    Font* f = FontOf(call);
    call.PushInt(f ? f->defaultWordSpacing : 0);
    return 1;
}

int F_GetDefaultLineSpacing(IScriptCall& call)
{
    Font* f = FontOf(call);
    call.PushInt(f ? f->defaultLineSpacing : 0);
    return 1;
}

// Same layout and null end row as the table above. The argument text is "void" throughout because
// these getters read nothing but the object at index 0.
const ScriptMethodRecord g_fontMethods[] = {
    {"GetFontHandle", &F_GetFontHandle, "int", "void", "Returns font identifier"},
    {"GetName", &F_GetName, "const char*", "void", "Returns font name"},
    {"GetStyle", &F_GetStyle, "int", "void", "Returns font style"},
    {"GetCreationType", &F_GetCreationType, "int", "void", "Returns font creation type (from windows or selfmade)"},
    {"IsMonospaced", &F_IsMonospaced, "bool", "void", "Returns whether font is monospaced or not"},
    {"GetCharset", &F_GetCharset, "int", "void", "Returns font's charset"},
    {"GetFontSize", &F_GetFontSize, "float", "void", "Returns current font size in typographical points"},
    {"GetFontSize1024x768", &F_GetFontSize1024x768, "float", "void",
     "Returns font size for resolution 1024*768 in typographical points"},
    {"IsScaledForResolution", &F_IsScaledForResolution, "bool", "void",
     "If font will be scaled after resolution changing"},
    {"IsSecondary", &F_IsSecondary, "bool", "void", "If font had been created on basis of another font's textures"},
    {"GetPatternName", &F_GetPatternName, "const char*", "void",
     "Returns font pattern name from which the font had been created"},
    {"GetDefaultCharSpacing", &F_GetDefaultCharSpacing, "int", "void",
     "Returns default char spacing (it would be get from pattern if such exists)"},
    {"GetDefaultWordSpacing", &F_GetDefaultWordSpacing, "int", "void",
     "Returns default word spacing (it would be get from pattern if such exists)"},
    {"GetDefaultLineSpacing", &F_GetDefaultLineSpacing, "int", "void",
     "Returns default line spacing (it would be get from pattern if such exists)"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// The initializers are positional, so their order must follow the fields of ClassDesc. The method
// tables are local to this file, which is why both descriptors are defined here. Only the address
// of zelUnk's descriptor is taken, so it need not be initialized first.
ClassDesc Font::s_classDesc = {"Font", sizeof(Font), nullptr, nullptr, &zelUnk::s_classDesc,
                               -1,     -1,           0xFFFFFFFFu, g_fontMethods};
ClassDesc FontManager::s_classDesc = {"FontManager", sizeof(FontManager), nullptr, nullptr, &zelUnk::s_classDesc,
                                      -1,            -1,                  0xFFFFFFFFu, g_fontManagerMethods};

} // namespace zel::rend
