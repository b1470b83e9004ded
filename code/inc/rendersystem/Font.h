// What a caller of the font manager holds: a handle (the index in the manager's font
// list), the FontInternal it draws with, the pattern it came from, the height that was
// asked for and the pattern's default spacings. Script class "Font".
#pragma once

#include "kernel/ClassRegistry.h"
#include "rendersystem/FontDesc.h"

namespace zel::rend {

class FontInternal;

class Font : public zelUnk {
public:
    static ClassDesc s_classDesc;

    i32 handle = -1;
    FontInternal* fontInternal = nullptr; // changes on a device reset for scaled fonts
    FontName patternName;                 // empty when obtained by description
    float height = 0.0f;                  // as asked, in points for 1024 x 768
    // The pixel height it is to draw at: its FontInternal's, unless that is the nearest size
    // standing in for one not made yet (refused for the frame or the sheets' room).
    float wantedHeight = 0.0f;
    u32 retryFrame = 0xFFFFFFFFu; // the frame of its last try to make the wanted size
    bool scaledForResolution = false;
    i32 defaultCharSpacing = 0;
    i32 defaultWordSpacing = 0;
    i32 defaultLineSpacing = 0;

    Font() { SetClassDesc(&s_classDesc); }
    // The description of its FontInternal (the defaults without one).
    void GetFontDesc(FontDesc& out) const;
};

} // namespace zel::rend
