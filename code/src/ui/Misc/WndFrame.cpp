/*
 * Builds window frames by class name, reads their settings from a brace-delimited block and paints
 * them as background, corners and edges. Sizes are scaled to UI space while parsing, so drawing
 * works on ready values. Texture handles are references taken from the resource table given to
 * loading or resolving, and go back to that same table. Names outlive the handles, so a frame can
 * drop its textures and look them up again later.
 */
#include "ui/misc/WndFrame.h"

#include <cmath>
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/Lexan.h"
#include "ui/UiDrawer.h"
#include "ui/UiResources.h"
#include "ui/UiUtils.h"

namespace zel {

namespace {

// Load uses the index of the matching key for textures and textureNames, while Draw indexes by
// BorderPart, so this order must follow that enum.
constexpr const char* PART_KEYS[BORDER_PART_COUNT] = {"cornerLT", "cornerRT", "cornerLB", "cornerRB", "borderL",
                                                      "borderT",  "borderR",  "borderB",  "background"};

float ScreenVar(const char* name, float fallback)
{
    CVar* var = CVar::Find(name);
    return var ? var->GetFloat() : fallback;
}

} // namespace

// Height over width: 1024 by 768 gives 0.75, which is also the answer for a width of zero or less.
float CurrentAspect()
{
    const float w = ScreenVar("r_width", 1024.0f);
    const float h = ScreenVar("r_height", 768.0f);
    return w > 0.0f ? h / w : 0.75f;
}

// The caller owns the new object; a null or unknown name gives null.
WndFrame* WndFrame::Create(const char* className)
{
    if (!className)
        return nullptr;
    if (std::strcmp(className, "WndFrame") == 0)
        return new WndFrame();
    if (std::strcmp(className, "BorderFrame") == 0)
        return new BorderFrame();
    return nullptr;
}

bool WndFrame::Load(Lexan& lex, UiResources&)
{
    // Depth starts at 1 because the caller has already consumed the opening brace; running out of
    // tokens before the matching one returns false.
    LexToken tok;
    int depth = 1;
    while (depth > 0 && lex.ReadToken(tok)) {
        if (tok.IsChar('{'))
            ++depth;
        else if (tok.IsChar('}'))
            --depth;
    }
    return depth == 0;
}

BorderFrame::~BorderFrame()
{
    ReleaseTextures();
}

i32 BorderFrame::GetTexture(i32 part) const
{
    return part >= 0 && part < static_cast<i32>(BORDER_PART_COUNT) ? textures[part] : -1;
}

bool BorderFrame::Load(Lexan& lex, UiResources& resources)
{
    m_owner = &resources;
    float designW = 0.0f, designH = 0.0f;
    DesignSize(CurrentAspect(), designW, designH);
    const float sx = UI_SCREEN_WIDTH / designW;
    const float sy = UI_SCREEN_HEIGHT / designH;
    // A token that is not a number is still consumed and counts as 0.
    const auto number = [&lex]() {
        LexToken v;
        return lex.ReadToken(v) && v.IsNumber() ? v.GetFloat() : 0.0f;
    };
    bool ok = true;
    LexToken key, value;
    int depth = 1;
    while (depth > 0 && lex.ReadToken(key)) {
        if (key.IsChar('{')) {
            ++depth;
        } else if (key.IsChar('}')) {
            --depth;
        } else if (key.Equals("borderWidth")) {
            const float s = number();
            borderWidth = s * sx;
            borderHeight = s * sy;
        } else if (key.Equals("borderVisWidth")) {
            const float s = number();
            visibleBorderWidth = s * sx;
            visibleBorderHeight = s * sy;
        } else if (key.Equals("cornerSize")) {
            const float s = number();
            cornerWidth = s * sx;
            cornerHeight = s * sy;
        } else if (key.Equals("innerBg")) {
            innerBg = number() != 0.0f;
        } else {
            for (u32 i = 0; i < BORDER_PART_COUNT; ++i) {
                if (!key.Equals(PART_KEYS[i]) || !lex.ReadToken(value))
                    continue;
                // A repeated key gives back the earlier handle first, or that reference would
                // leak.
                if (textures[i] != -1)
                    resources.ReleaseResourceHandle(textures[i]);
                textureNames[i] = value.Text().substr(0, UI_RESOURCE_NAME_MAX);
                textures[i] = resources.GetResourceHandleByName(textureNames[i].c_str(), UIRES_TEXTURE);
                // A failed lookup spoils the result but parsing goes on, so the lexer still ends
                // up after the closing brace.
                ok = textures[i] != -1 && ok;
            }
        }
    }
    return ok && depth == 0;
}

void BorderFrame::Draw(UiDrawer& d, const UiRect& R, const UiRect& C, u32 colour)
{
    const float right = R.x + R.w, bottom = R.y + R.h;
    const float bw = borderWidth, bh = borderHeight, cw = cornerWidth, ch = cornerHeight;
    // Painted first so that corners and edges cover it. With innerBg, a 100 by 50 frame with
    // borders of 8 fills only the inner 84 by 34.
    if (textures[BORDER_BACKGROUND] != -1) {
        const UiRect bg = innerBg ? UiRect{R.x + bw, R.y + bh, R.w - 2 * bw, R.h - 2 * bh} : R;
        d.DrawImagedRectRepeat(bg, C, textures[BORDER_BACKGROUND], colour);
    }
    const struct {
        BorderPart part;
        UiRect rect;
    } corners[] = {
        {BORDER_CORNER_LT, {R.x, R.y, cw, ch}},
        {BORDER_CORNER_RT, {right - cw, R.y, cw, ch}},
        {BORDER_CORNER_RB, {right - cw, bottom - ch, cw, ch}},
        {BORDER_CORNER_LB, {R.x, bottom - ch, cw, ch}},
    };
    for (const auto& c : corners)
        if (textures[c.part] != -1)
            d.DrawImagedRect(c.rect, C, textures[c.part], colour, 0.0f, 0.0f, 1.0f, 1.0f);
    // Edges fill the gap between corners: at height 100 with corners of 16, the left edge starts
    // 16 down and is 68 tall. They repeat their texture, where a corner stretches one copy.
    const struct {
        BorderPart part;
        UiRect rect;
    } edges[] = {
        {BORDER_LEFT, {R.x, R.y + ch, bw, R.h - 2 * ch}},
        {BORDER_RIGHT, {right - bw, R.y + ch, bw, R.h - 2 * ch}},
        {BORDER_TOP, {R.x + cw, R.y, R.w - 2 * cw, bh}},
        {BORDER_BOTTOM, {R.x + cw, bottom - bh, R.w - 2 * cw, bh}},
    };
    for (const auto& e : edges)
        if (textures[e.part] != -1)
            d.DrawImagedRectRepeat(e.rect, C, textures[e.part], colour);
}

void BorderFrame::ReleaseTextures()
{
    // Each slot ends at -1, so a second call releases nothing twice; the names stay for
    // ResolveTextures.
    for (i32& t : textures) {
        if (m_owner && t != -1)
            m_owner->ReleaseResourceHandle(t);
        t = -1;
    }
}

void BorderFrame::ResolveTextures(UiResources& resources)
{
    m_owner = &resources;
    // Handles already held are kept as they are, so resources must be the table they came from.
    for (u32 i = 0; i < BORDER_PART_COUNT; ++i)
        if (textures[i] == -1 && !textureNames[i].empty())
            textures[i] = resources.GetResourceHandleByName(textureNames[i].c_str(), UIRES_TEXTURE);
}

} // namespace zel
