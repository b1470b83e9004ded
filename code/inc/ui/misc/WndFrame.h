// Window frames: FRAME resources that draw a window's border and background. WndFrame
// draws nothing; BorderFrame reads its border width, corner size and its nine image cuts
// (TEXTURE resources held by handle) from its block in a frame file.
#pragma once

#include <string>

#include "kernel/Types.h"

namespace zel {

class Lexan;
class UiResources;

class WndFrame {
public:
    virtual ~WndFrame() = default;
    // A frame of a class name ("WndFrame", "BorderFrame"); null for any other name.
    static WndFrame* Create(const char* className);
    // Reads the rest of the block after "class <name>" to its closing brace.
    virtual bool Load(Lexan& lex, UiResources& resources);
    // Drops and takes again the texture handles around a texture reload.
    virtual void ReleaseTextures() {}
    virtual void ResolveTextures(UiResources& resources) {}
};

// The nine parts: corners, edges and the inner background.
enum BorderPart : u32 {
    BORDER_TOP_LEFT,
    BORDER_TOP,
    BORDER_TOP_RIGHT,
    BORDER_RIGHT,
    BORDER_BOTTOM_RIGHT,
    BORDER_BOTTOM,
    BORDER_BOTTOM_LEFT,
    BORDER_LEFT,
    BORDER_INNER,
    BORDER_PART_COUNT,
};

class BorderFrame final : public WndFrame {
public:
    ~BorderFrame() override;
    bool Load(Lexan& lex, UiResources& resources) override;
    void ReleaseTextures() override;
    void ResolveTextures(UiResources& resources) override;

    float borderWidth = 0.0f;
    float cornerSize = 0.0f;
    bool innerBg = false;
    u32 colour = 0xFFFFFFFFu;
    std::string textureNames[BORDER_PART_COUNT];
    i32 textures[BORDER_PART_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    UiResources* owner = nullptr;
};

} // namespace zel
