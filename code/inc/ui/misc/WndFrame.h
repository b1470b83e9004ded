// Window frames: FRAME resources that paint a window's border and background at any
// size. WndFrame draws nothing; BorderFrame is the nine-part frame: four corners drawn
// once, four edges and the background repeated. Sizes in the frame file are pixels of
// the reference screen of the current aspect ratio and are kept in virtual units, so a
// frame keeps its pixel thickness across aspect ratios. Part images are TEXTURE
// resources held by handle (one reference each).
#pragma once

#include <string>

#include "kernel/ClassRegistry.h"
#include "kernel/Types.h"
#include "ui/UiDefs.h"

namespace zel {

class Lexan;
class UiDrawer;
class UiResources;

class WndFrame : public zelUnk {
public:
    static ClassDesc s_classDesc;
    WndFrame() { SetClassDesc(&s_classDesc); }
    ~WndFrame() override = default;
    // A frame of a class name ("WndFrame", "BorderFrame"); null for any other name.
    static WndFrame* Create(const char* className);
    virtual void Draw(UiDrawer& drawer, const UiRect& rect, const UiRect& clip, u32 colour) {}
    // Reads the rest of the block after "class <name>" to its closing brace.
    virtual bool Load(Lexan& lex, UiResources& resources);
    // Drops and takes again the texture handles around a texture reload.
    virtual void ReleaseTextures() {}
    virtual void ResolveTextures(UiResources& resources) {}
};

// The nine parts, in the order of the frame file's keys.
enum BorderPart : u32 {
    BORDER_CORNER_LT,
    BORDER_CORNER_RT,
    BORDER_CORNER_LB,
    BORDER_CORNER_RB,
    BORDER_LEFT,
    BORDER_TOP,
    BORDER_RIGHT,
    BORDER_BOTTOM,
    BORDER_BACKGROUND,
    BORDER_PART_COUNT,
};

// The current aspect from r_width and r_height.
float CurrentAspect();

class BorderFrame final : public WndFrame {
public:
    static ClassDesc s_classDesc;
    BorderFrame() { SetClassDesc(&s_classDesc); }
    ~BorderFrame() override;
    void Draw(UiDrawer& drawer, const UiRect& rect, const UiRect& clip, u32 colour) override;
    bool Load(Lexan& lex, UiResources& resources) override;
    void ReleaseTextures() override;
    void ResolveTextures(UiResources& resources) override;
    // -1 for a part outside 0 to 8.
    i32 GetTexture(i32 part) const;

    float borderWidth = 0.0f, borderHeight = 0.0f;
    float visibleBorderWidth = 0.0f, visibleBorderHeight = 0.0f;
    float cornerWidth = 0.0f, cornerHeight = 0.0f;
    bool innerBg = false;
    std::string textureNames[BORDER_PART_COUNT];
    i32 textures[BORDER_PART_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};

private:
    UiResources* m_owner = nullptr;
};

} // namespace zel
