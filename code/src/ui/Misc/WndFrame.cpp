#include "ui/misc/WndFrame.h"

#include <cstring>

#include "kernel/Lexan.h"
#include "ui/UiResources.h"

namespace zel {

namespace {

// The keys of the nine part images, in BorderPart order.
constexpr const char* PART_KEYS[BORDER_PART_COUNT] = {"topLeft",     "top",    "topRight", "right", "bottomRight",
                                                      "bottom",      "bottomLeft", "left",  "inner"};

} // namespace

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

bool BorderFrame::Load(Lexan& lex, UiResources& resources)
{
    owner = &resources;
    const auto number = [&lex]() {
        LexToken v;
        return lex.ReadToken(v) && v.IsNumber() ? v.GetFloat() : 0.0f;
    };
    LexToken key, value;
    int depth = 1;
    while (depth > 0 && lex.ReadToken(key)) {
        if (key.IsChar('{')) {
            ++depth;
        } else if (key.IsChar('}')) {
            --depth;
        } else if (key.Equals("borderWidth")) {
            borderWidth = number();
        } else if (key.Equals("cornerSize")) {
            cornerSize = number();
        } else if (key.Equals("innerBg")) {
            innerBg = number() != 0.0f;
        } else if (key.Equals("color")) {
            LexToken v;
            if (lex.ReadToken(v) && v.IsNumber())
                colour = static_cast<u32>(std::strtoull(v.Text().c_str(), nullptr, 0));
        } else {
            for (u32 i = 0; i < BORDER_PART_COUNT; ++i)
                if (key.Equals(PART_KEYS[i]) && lex.ReadToken(value))
                    textureNames[i] = value.Text();
        }
    }
    ResolveTextures(resources);
    return depth == 0;
}

void BorderFrame::ReleaseTextures()
{
    for (i32& t : textures) {
        if (owner && t != -1)
            owner->ReleaseResourceHandle(t);
        t = -1;
    }
}

void BorderFrame::ResolveTextures(UiResources& resources)
{
    owner = &resources;
    for (u32 i = 0; i < BORDER_PART_COUNT; ++i)
        if (textures[i] == -1 && !textureNames[i].empty())
            textures[i] = resources.GetResourceHandleByName(textureNames[i].c_str(), UIRES_TEXTURE);
}

} // namespace zel
