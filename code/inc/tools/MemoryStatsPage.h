// The developer pages about memory: the heap statistics with their per-frame changes
// (mem_showStats 1 totals, 2 every heap), the memory tag tree (mem_showTags 1 top-level
// tags with their subtree totals, 2 the whole tree) and the texture memory table by pool
// category (mem_showTexMemTags). The scene's statistics overlay draws them every frame;
// the numbers come from the kernel's heap and tag accounting. Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 TEXTURE_POOL_CATEGORIES = 7;

// Texture count and bytes of one pool category; false when nothing counts textures.
using TextureCategoryCounter = bool (*)(u32 category, u32& count, u64& bytes);

class MemoryStatsPage {
public:
    static const char* GetPoolCategoryName(int category);
    // Red for a change now, fading to white over two seconds.
    static u32 ActivityColour(float time, float now);
    static void Draw();
    static void DrawTextureTable();
    static void SetTextureCounter(TextureCategoryCounter counter);
    // The real time the colours are measured against (negative: the timer's).
    static void SetClock(float now);
};

} // namespace zel
