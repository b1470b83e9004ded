// The texture memory the game plans for, and the fixed shares of it that what mods make
// at run time may fill: render targets of the user interface and of the post effects, and
// the glyph sheets of the font cache. Each owner counts its own bytes (4 a texel) and
// refuses what would pass its share, with one ERROR, so that no script or data file can
// take the device's memory whatever it asks for.
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

constexpr u64 RENDER_MEMORY_BUDGET_BYTES = 1024ull << 20;                    // 1 GiB
constexpr u64 UI_TARGETS_SHARE_BYTES = RENDER_MEMORY_BUDGET_BYTES / 4;       // 256 MiB
constexpr u64 POST_EFFECTS_TARGETS_SHARE_BYTES = RENDER_MEMORY_BUDGET_BYTES / 4; // 256 MiB
// The shipped UI's fonts take 2 MiB of sheets at 1024 x 768 and 10.5 MiB at 3840 x 2160.
constexpr u64 FONT_SHEETS_SHARE_BYTES = RENDER_MEMORY_BUDGET_BYTES / 8;      // 128 MiB
// Font sheets drawn in one frame past its first size (some thirty sizes of a menu's usual
// heights, a few ms of drawing): a frame asked for hundreds of sizes stays playable.
constexpr u64 FONT_SHEET_BYTES_PER_FRAME = 32ull << 20;
constexpr u64 BUDGET_TEXEL_BYTES = 4; // A8R8G8B8

} // namespace zel::rend
