/*
 * Draws memory pages as on-screen text: heap totals, changes since the previous frame, a tree of
 * memory tags, and a table of texture memory. Three console variables choose what is shown; Draw
 * handles the heap and tag pages, while DrawTextureTable is called separately and takes its
 * numbers from a registered counter function. The page keeps no statistics itself but asks the
 * kernel anew on each draw. Recent activity is shown by colour, measured against a clock that
 * SetClock can replace.
 */
#include "tools/MemoryStatsPage.h"

#include <algorithm>
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "tools/OnScreenDraw.h"

namespace zel {

CVar mem_showStats("mem_showStats", CVAR_INT, "0", CVAR_NOSAVE);
CVar mem_showTags("mem_showTags", CVAR_INT, "0", CVAR_NOSAVE);
CVar mem_showTexMemTags("mem_showTexMemTags", CVAR_INT, "0", CVAR_NOSAVE);

namespace {

constexpr u32 MEMPAGE_MAX_HEAPS = 16;
constexpr float MEMPAGE_LINE = 10.0f;
const char* const POOL_CATEGORY_NAMES[TEXTURE_POOL_CATEGORIES] = {
    "Undefined", "RenderTargets", "PostEffects", "StaticModels", "DynamicModels", "Particles", "UI",
};

// Null until a counter is set; the texture table then shows zeros.
TextureCategoryCounter s_textureCounter = nullptr;
float s_memPageClock = -1.0f;

float MemPageNow()
{
    // A negative clock selects the real timer.
    return s_memPageClock >= 0.0f ? s_memPageClock : Timer::GetRealTime();
}

double Kb(u32 bytes)
{
    return static_cast<double>(bytes) / 1024.0;
}

// Sizes and counts are added, while the two times keep the later one, so the sum shows the most
// recent activity of its parts. Frame changes pass through here too; their unsigned sums wrap and
// still read correctly as signed values.
void AddStats(MemoryStats& sum, const MemoryStats& s)
{
    sum.bytesInUse += s.bytesInUse;
    sum.waste += s.waste;
    sum.reserved += s.reserved;
    sum.allocations += s.allocations;
    sum.frees += s.frees;
    sum.lastAllocTime = std::max(sum.lastAllocTime, s.lastAllocTime);
    sum.lastFreeTime = std::max(sum.lastFreeTime, s.lastFreeTime);
    sum.allocRate += s.allocRate;
}

// The six lines of one heap block below its name; coloured lines only when asked.
void StatsBlock(float x, float& y, const char* name, const MemoryStats& s, bool coloured, u32 base)
{
    onscreen::SetColour(base);
    onscreen::Print(x, y, "^5%s", name);
    y += MEMPAGE_LINE;
    onscreen::Print(x + 20.0f, y, "used     %8.2f", Kb(s.bytesInUse));
    y += MEMPAGE_LINE;
    onscreen::Print(x + 20.0f, y, "overhead %8.2f", Kb(s.waste));
    y += MEMPAGE_LINE;
    onscreen::Print(x + 20.0f, y, "reserved %8.2f", Kb(s.reserved));
    y += MEMPAGE_LINE;
    // This line's colour follows the last allocation and the deallocs line's the last free; the
    // base colour is set again after each so that it does not spread.
    if (coloured)
        onscreen::SetColour(MemoryStatsPage::ActivityColour(s.lastAllocTime, MemPageNow()));
    onscreen::Print(x + 20.0f, y, "avg allc %8.2f", static_cast<double>(s.allocRate));
    y += MEMPAGE_LINE;
    onscreen::SetColour(base);
    onscreen::Print(x + 20.0f, y, "allocs   %8d", static_cast<int>(s.allocations));
    y += MEMPAGE_LINE;
    if (coloured)
        onscreen::SetColour(MemoryStatsPage::ActivityColour(s.lastFreeTime, MemPageNow()));
    onscreen::Print(x + 20.0f, y, "deallocs %8d", static_cast<int>(s.frees));
    y += MEMPAGE_LINE;
    onscreen::SetColour(base);
}

// The changes since the previous frame: name, three sizes, a gap, two counts.
void DeltaBlock(float& y, const char* name, const MemoryStats& s)
{
    onscreen::Print(150.0f, y, "^5%s", name);
    y += MEMPAGE_LINE;
    // The differences are held in unsigned fields, so a decrease has wrapped round. The signed
    // cast brings it back: a drop of 2048 bytes shows as -2.00.
    onscreen::Print(170.0f, y, "%8.2f", static_cast<double>(static_cast<i32>(s.bytesInUse)) / 1024.0);
    y += MEMPAGE_LINE;
    onscreen::Print(170.0f, y, "%8.2f", static_cast<double>(static_cast<i32>(s.waste)) / 1024.0);
    y += MEMPAGE_LINE;
    onscreen::Print(170.0f, y, "%8.2f", static_cast<double>(static_cast<i32>(s.reserved)) / 1024.0);
    // The double step leaves the "avg allc" line empty. Both blocks are thus seven lines high, and
    // the changes stand beside the matching totals.
    y += 2.0f * MEMPAGE_LINE;
    onscreen::Print(170.0f, y, "%8d", static_cast<i32>(s.allocations));
    y += MEMPAGE_LINE;
    onscreen::Print(170.0f, y, "%8d", static_cast<i32>(s.frees));
    y += MEMPAGE_LINE;
}

void StatsPage(Kernel& kernel, int mode)
{
    const u32 white = 0xFFFFFFFFu;
    onscreen::SetColour(white);
    onscreen::Print(300.0f, 10.0f, "^2Stats");
    float y = 20.0f;
    MemoryManagerRow rows[MEMPAGE_MAX_HEAPS];
    if (mode >= 2) {
        // The limit keeps the loop inside the rows array even if more heaps are reported.
        const u32 n = std::min(kernel.GetMemoryManagerList(rows, MEMPAGE_MAX_HEAPS), MEMPAGE_MAX_HEAPS);
        MemoryStats custom;
        for (u32 i = 0; i < n; ++i) {
            // One byte longer than the source and zeroed, so the name ends properly even when it
            // fills its whole field.
            char name[sizeof(rows[i].name) + 1] = {};
            std::memcpy(name, rows[i].name, sizeof(rows[i].name));
            StatsBlock(300.0f, y, name, rows[i].stats, true, white);
            // The first heap is left out of the "custom" sum, here and in the frame changes.
            if (i > 0)
                AddStats(custom, rows[i].stats);
        }
        StatsBlock(300.0f, y, "Overall custom", custom, false, white);
    }
    MemoryStats totals;
    kernel.GetMemoryTotals(totals);
    // The total is coloured only in mode 1; in higher modes the single heaps carry the colours.
    StatsBlock(300.0f, y, "Overall", totals, mode == 1, white);

    onscreen::Print(150.0f, 10.0f, "^2Frame stats");
    float dy = 20.0f;
    if (mode >= 2) {
        const u32 n = std::min(kernel.GetMemoryManagerListDelta(rows, MEMPAGE_MAX_HEAPS), MEMPAGE_MAX_HEAPS);
        MemoryStats custom;
        for (u32 i = 0; i < n; ++i) {
            char name[sizeof(rows[i].name) + 1] = {};
            std::memcpy(name, rows[i].name, sizeof(rows[i].name));
            DeltaBlock(dy, name, rows[i].stats);
            if (i > 0)
                AddStats(custom, rows[i].stats);
        }
        DeltaBlock(dy, "Overall custom", custom);
    }
    MemoryStats delta;
    kernel.GetMemoryTotalsDelta(delta);
    DeltaBlock(dy, "Frame overall", delta);
}

struct TagTotals {
    u32 allocations = 0, frees = 0, bytes = 0;
    float latest = 0.0f;
};

void TagTree(MemoryTagRegistry& tags, int mode)
{
    const u32 count = std::min(tags.GetTagCount(), MEMORY_MAX_TAGS);
    u32 order[MEMORY_MAX_TAGS];
    MemoryStats stats[MEMORY_MAX_TAGS];
    for (u32 i = 0; i < count; ++i) {
        order[i] = i;
        // The statistics are copied once, so a tag's own numbers and the sums that include it
        // agree within one drawing.
        stats[i] = tags.GetTagAt(i)->GetStats();
    }
    auto name = [&tags](u32 i) { return tags.GetTagAt(i)->name ? tags.GetTagAt(i)->name : ""; };
    // Sorting by name puts a parent before its children, since a prefix sorts before a longer
    // name. The loops below rely on this.
    std::sort(order, order + count, [&name](u32 a, u32 b) { return std::strcmp(name(a), name(b)) < 0; });
    onscreen::SetColour(0xFFFFFFFFu);
    onscreen::Print(520.0f, 10.0f, "^2Tag");
    onscreen::Print(670.0f, 10.0f, "^2id   As     Ds     Ks       A      D      K");
    float y = 20.0f;
    // Each tag's subtree: the tags after it in the sorted order whose names begin with its
    // name and "/".
    auto isChild = [&name](u32 parent, u32 child) {
        const char* p = name(parent);
        const size_t n = std::strlen(p);
        // The slash test keeps "render" from claiming "renderer" while accepting "render/mesh".
        // Reading index n is valid because the first n characters were found equal.
        return std::strncmp(name(child), p, n) == 0 && name(child)[n] == '/';
    };
    for (u32 k = 0; k < count; ++k) {
        const u32 tag = order[k];
        // The deepest earlier tag this one is a child of.
        int depth = 0;
        int parent = -1;
        for (u32 j = 0; j < k; ++j)
            if (isChild(order[j], tag)) {
                ++depth;
                // Later matches have longer names, so the last one kept is the nearest parent.
                parent = static_cast<int>(order[j]);
            }
        // Mode 1 shows only the top level, but the sums still include the hidden children.
        if (mode == 1 && depth > 0)
            continue;
        TagTotals sum;
        // The scan goes to the end, because a subtree need not be in one piece: "a-b" sorts
        // between "a" and "a/b".
        for (u32 j = k; j < count; ++j) {
            if (j != k && !isChild(tag, order[j]))
                continue;
            const MemoryStats& s = stats[order[j]];
            sum.allocations += s.allocations;
            sum.frees += s.frees;
            sum.bytes += s.bytesInUse;
            sum.latest = std::max(sum.latest, std::max(s.lastAllocTime, s.lastFreeTime));
        }
        const char* shown = name(tag);
        // Drops the parent's name and the slash. If "a" exists but "a/b" does not, "a/b/c" is
        // shown under "a" as "b/c".
        if (parent >= 0)
            shown += std::strlen(name(static_cast<u32>(parent))) + 1;
        // Uses the latest time in the subtree, so activity in a child also colours its parents.
        onscreen::SetColour(MemoryStatsPage::ActivityColour(sum.latest, MemPageNow()));
        onscreen::Print(520.0f + 20.0f * static_cast<float>(depth), y, "%s", shown);
        const MemoryStats& own = stats[tag];
        // The first three numbers after the id are the tag's own; the last three include its
        // subtree.
        onscreen::Print(670.0f, y, "%-4d %-6d %-6d %-8.2f %-6d %-6d %-8.2f", static_cast<int>(tags.GetTagAt(tag)->index),
                        static_cast<int>(own.allocations), static_cast<int>(own.frees), Kb(own.bytesInUse),
                        static_cast<int>(sum.allocations), static_cast<int>(sum.frees), Kb(sum.bytes));
        y += MEMPAGE_LINE;
    }
}

} // namespace

const char* MemoryStatsPage::GetPoolCategoryName(int category)
{
    // Categories outside the table share the name of entry 0, "Undefined".
    if (category < 0 || category >= static_cast<int>(TEXTURE_POOL_CATEGORIES))
        return POOL_CATEGORY_NAMES[0];
    return POOL_CATEGORY_NAMES[category];
}

u32 MemoryStatsPage::ActivityColour(float time, float now)
{
    // The colour fades from red to white over two seconds. An age of 1.0 gives x = 0.5 and c =
    // 127, so the result is 0xFFFF7F7F. A time later than now counts as fresh and gives full red.
    const float x = (now - time) * 0.5f;
    if (x > 1.0f)
        return 0xFFFFFFFFu;
    if (x < 0.0f)
        return 0xFFFF0000u;
    const u32 c = static_cast<u32>(x * 255.0f);
    return 0xFFFF0000u | (c << 8) | c;
}

void MemoryStatsPage::SetTextureCounter(TextureCategoryCounter counter)
{
    s_textureCounter = counter;
}

void MemoryStatsPage::SetClock(float now)
{
    s_memPageClock = now;
}

void MemoryStatsPage::Draw()
{
    const int stats = mem_showStats.GetInt();
    const int tags = mem_showTags.GetInt();
    Kernel* kernel = Kernel::Get();
    // Without a kernel there is nothing to read, so neither page is drawn.
    if ((stats == 0 && tags == 0) || !kernel)
        return;
    onscreen::Begin(0xFFFFFFFFu);
    if (stats != 0)
        StatsPage(*kernel, stats);
    if (tags != 0)
        TagTree(kernel->GetTagRegistry(), tags);
    onscreen::End();
}

void MemoryStatsPage::DrawTextureTable()
{
    if (mem_showTexMemTags.GetInt() == 0)
        return;
    float sw = 0.0f, sh = 0.0f;
    onscreen::ScreenSize(sw, sh);
    onscreen::Begin(0xFFFFFFFFu);
    onscreen::Print(sw - 300.0f, 400.0f, "^2Textures Tag");
    onscreen::Print(sw - 150.0f, 400.0f, "^2   num     mem(Kb)");
    float y = 410.0f;
    u32 totalCount = 0;
    u64 totalBytes = 0;
    for (u32 c = 0; c < TEXTURE_POOL_CATEGORIES; ++c, y += MEMPAGE_LINE) {
        u32 count = 0;
        u64 bytes = 0;
        // A counter that returns false may have written to its outputs, so both are reset before
        // they reach the totals.
        if (!s_textureCounter || !s_textureCounter(c, count, bytes))
            count = 0, bytes = 0;
        totalCount += count;
        totalBytes += bytes;
        onscreen::Print(sw - 300.0f, y, "%s", GetPoolCategoryName(static_cast<int>(c)));
        onscreen::Print(sw - 150.0f, y, " %4d    %8.2f", static_cast<int>(count), static_cast<double>(bytes) / 1024.0);
    }
    // A small gap sets the total apart from the categories.
    y += 4.0f;
    onscreen::Print(sw - 300.0f, y, "Total");
    onscreen::Print(sw - 150.0f, y, " %4d    %8.2f", static_cast<int>(totalCount), static_cast<double>(totalBytes) / 1024.0);
    onscreen::End();
}

} // namespace zel
