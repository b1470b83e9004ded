// Texture statistics and the buffer reports of the render console commands.
#include "rendersystem/RenderStatsReport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "kernel/Memory.h"
#include "platform/gfx/GfxTypes.h"
#include "rendersystem/BuffersManager.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/TextureManager.h"
#include "rendersystem/VertexFormat.h"

namespace zel::rend {

namespace {

// Section titles, indexed by texture kind. The labels below are worded differently for the count
// list, and both must follow the order of the kinds.
const char* const KIND_NAMES[TEXTURE_KIND_COUNT] = {
    "2D textures", "2D dynamic textures", "2D render target textures", "Cube maps",
    "Dynamic cube maps", "Cube map render targets", "Volume textures", "Dynamic volume textures",
};

const char* const KIND_COUNT_LABELS[TEXTURE_KIND_COUNT] = {
    "2D textures", "Dynamic 2D textures", "2D render targets", "Cube maps",
    "Dynamic cube maps", "Cube map render targets", "Volume textures", "Dynamic volume textures",
};

const char* const HEADER_RULE = "-==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==-";
const char* const BUILD_LINE = "-== Build         :  release build v1.01 (Dec 14 2026 12:00:00)";

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format string.
void Appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into a fixed buffer and appends the result, so one call adds 1023 characters at most.
// Longer text has to be split over several calls or appended directly.
void Appendf(std::string& out, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what it wrote. For a text of
    // 1500 characters the limit makes this append the 1023 that are in the buffer. A negative
    // result is an error and appends nothing.
    if (n > 0)
        out.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof(buffer) - 1));
}

void AppendHeader(std::string& out, const char* category)
{
    Appendf(out, "%s\n-==\n-== Log category  : %s\n%s\n-==\n%s\n\n", HEADER_RULE, category, BUILD_LINE, HEADER_RULE);
}

std::string Rule(char c)
{
    return std::string(REPORT_RULE_WIDTH, c);
}

bool IsVolumeKind(u32 kind)
{
    return kind == TEXMAP_FILE_VOLUME || kind == TEXMAP_DYNAMIC_VOLUME;
}

u64 TexelCount(const TextureStatEntry& e)
{
    // Widened before multiplying so that large sizes do not overflow 32 bits. Depth counts only
    // for volume kinds.
    u64 n = static_cast<u64>(e.width) * e.height;
    return IsVolumeKind(e.kind) ? n * e.depth : n;
}

const char* MipModeName(u32 loadFlags)
{
    // Only the low two bits select the mode; 2 and 3 both read as trilinear.
    switch (loadFlags & 3) {
    case 0: return "None";
    case 1: return "Point";
    default: return "Trilinear";
    }
}

// The entries of each kind (kinds past 7 are not listed).
void SplitByKind(const std::vector<TextureStatEntry>& maps, std::vector<const TextureStatEntry*>* lists,
                 u64* totals)
{
    for (u32 k = 0; k < TEXTURE_KIND_COUNT; ++k) {
        // Just a starting capacity; the lists grow past it when needed.
        lists[k].reserve(50);
        totals[k] = 0;
    }
    for (const TextureStatEntry& e : maps) {
        // An entry with an unknown kind is left out of the lists and the totals alike, so it does
        // not show in the grand total either.
        if (e.kind >= TEXTURE_KIND_COUNT)
            continue;
        // The lists point into maps, which must stay alive and unchanged while they are in use.
        lists[e.kind].push_back(&e);
        totals[e.kind] += e.memorySize;
    }
}

// "%12d b (%7.2f Kb / %5.2f Mb)"
std::string BufferSizeText(u64 bytes)
{
    std::string s;
    // The fixed widths keep report columns aligned: 1536 bytes shows as 1536 b, 1.50 Kb and 0.00
    // Mb, each padded on the left.
    Appendf(s, "%12llu b (%7.2f Kb / %5.2f Mb)", static_cast<unsigned long long>(bytes), bytes / 1024.0,
            bytes / (1024.0 * 1024.0));
    return s;
}

// The geometry that owns a range, and which of its ranges it is.
struct RangeOwner {
    // Null when no owner was found; the two indexes mean nothing then.
    const Geometry* geometry = nullptr;
    u32 listIndex = 0;
    u32 rangeIndex = 0;
};

// Searches all geometries for the one that uses this range node, so the cost grows with the
// geometry count for each range reported. That suits a console report, not per-frame code.
RangeOwner FindVertexOwner(u16 node)
{
    for (u32 i = 0; i < Geometry::GetCount(); ++i) {
        const Geometry* g = Geometry::GetAt(i);
        if (!g)
            continue;
        for (u32 r = 0; r < g->GetRangeCount(); ++r)
            if (g->GetVertexRange(r) == node && ((g->GetSharedMask() >> r) & 1u) == 0)
                return {g, i, r};
    }
    return {};
}

RangeOwner FindIndexOwner(u16 node)
{
    for (u32 i = 0; i < Geometry::GetCount(); ++i) {
        const Geometry* g = Geometry::GetAt(i);
        // The top bit of the shared mask speaks for the index range, while the vertex ranges use
        // the bits of their own numbers.
        if (g && g->GetIndexRange() == node && (g->GetSharedMask() & 0x80000000u) == 0)
            return {g, i, 0};
    }
    return {};
}

// Geometry has no name of its own: it is named by its place in the geometry list.
std::string GeometryName(const RangeOwner& owner)
{
    if (!owner.geometry)
        return "-";
    std::string s;
    Appendf(s, "geometry #%u", owner.listIndex);
    return s;
}

// The stream a range of the geometry feeds, and that stream's layout.
void StreamOf(const RangeOwner& owner, u32& stream, u32& layout)
{
    // These stay 0 when there is no owner or no stream uses the range; LayoutName turns layout 0
    // into a dash.
    stream = 0;
    layout = 0;
    if (!owner.geometry)
        return;
    const u32 code = owner.geometry->GetFormat();
    for (u32 s = VertexFormat::GetFirstStream(code); s <= VertexFormat::GetLastStream(code) && s < 5; ++s) {
        // The map goes from stream to range, so it is searched backwards. If several streams read
        // the same range, the lowest one is reported.
        if (owner.geometry->GetStreamMap(s) == owner.rangeIndex) {
            stream = s;
            layout = VertexFormat::GetField(code, s);
            return;
        }
    }
}

const char* LayoutName(u32 layout)
{
    const char* name = layout ? VertexFormat::GetLayoutName(layout) : nullptr;
    return name ? name : "-";
}

struct BufferTotals {
    u64 staticSize = 0;
    u64 used = 0;
    u64 unused = 0;
    u64 dynamicSize = 0;
    // Counts range nodes of static and dynamic buffers together, for the overhead line of the
    // summary.
    u64 nodes = 0;
};

double WastePercent(u64 used, u64 unused)
{
    // The share of unused bytes: 3072 used and 1024 unused give 25. An empty total gives 0 and
    // avoids dividing by zero.
    return used + unused > 0 ? 100.0 * static_cast<double>(unused) / static_cast<double>(used + unused) : 0.0;
}

// Both reports: vertex (true) or index buffers.
std::string BufferReport(BuffersManager& manager, bool vertex)
{
    // Both lists have the same type, so one walk serves both reports and the flag selects only
    // columns, wording and owner lookup.
    const auto& buffers = vertex ? manager.GetVertexBuffers() : manager.GetIndexBuffers();
    BufferRangeTable& ranges = manager.GetRanges();
    u32 staticCount = 0;
    u32 dynamicCount = 0;
    for (const auto& b : buffers) {
        // Empty slots are skipped, here and in the loops below.
        if (b)
            (b->IsDynamic() ? dynamicCount : staticCount)++;
    }

    std::string out;
    AppendHeader(out, vertex ? "Existing vertex buffers info" : "Existing index buffers info");
    out += "** General stats **\n";
    Appendf(out, "%s Buffers count: %u\n\tincuding:\n", vertex ? "Vertex" : "Index", staticCount + dynamicCount);
    Appendf(out, "\t\tstatic: %u\n", staticCount);
    Appendf(out, "\t\tdynamic: %u\n", dynamicCount);

    BufferTotals totals;
    out += vertex ? "======================STATIC VERTEX BUFFERS=======================\n"
                  : "==========================STATIC INDEX BUFFERS==========================\n";
    for (size_t i = 0; i < buffers.size(); ++i) {
        const DynamicBuffer* b = buffers[i].get();
        if (!b || b->IsDynamic())
            continue;
        const u32 element = b->GetElementSize();
        // Widened first, because capacity times element size can pass 32 bits.
        const u64 size = static_cast<u64>(b->GetCapacity()) * element;
        totals.staticSize += size;
        const u32 batches = b->CountRanges();
        totals.nodes += batches;
        if (vertex)
            Appendf(out, "Static vb #%u: vertex size - %u, vertices - %u,\n\t\tsize - %s, batches - %u\n",
                    static_cast<u32>(i), element, b->GetCapacity(), BufferSizeText(size).c_str(), batches);
        else
            Appendf(out, "Static ib #%u: indices - %u,\n\t\tsize - %s, batches - %u\n", static_cast<u32>(i),
                    b->GetCapacity(), BufferSizeText(size).c_str(), batches);
        out += vertex ? " Bind  VertexType      Offset     NumVerts      Size,b            Used              "
                        "Description\n"
                      : "   Offset     NumIndices      Used                Description\n";
        // Sums for this buffer alone; they are added to the report totals after the walk.
        u64 used = 0;
        u64 unused = 0;
        // The chain covers the buffer; the walk is bounded by the table in case it is not.
        u32 guard = 0;
        // Ranges are linked by node number through a table common to all buffers. The walk ends at
        // NO_RANGE, at an invalid node or after MAX_RANGE_NODES steps, so even a chain that loops
        // comes to an end.
        for (u16 node = b->GetFirstRange(); node != NO_RANGE && ranges.IsValid(node) && guard < MAX_RANGE_NODES;
             node = ranges[node].next, ++guard) {
            const BufferRange& r = ranges[node];
            const u64 bytes = static_cast<u64>(r.count) * element;
            (r.free ? unused : used) += bytes;
            // A free range belongs to no geometry, so the search is skipped and its row shows
            // stream 0 and a dash for the layout.
            const RangeOwner owner = r.free ? RangeOwner{} : (vertex ? FindVertexOwner(node) : FindIndexOwner(node));
            if (vertex) {
                u32 stream = 0;
                u32 layout = 0;
                StreamOf(owner, stream, layout);
                // Free rows end after the used column, since there is no geometry to name.
                if (r.free)
                    Appendf(out, "%2u %11s        %5u       %5u       %8llu    %12s\n", stream, LayoutName(layout),
                            r.start, r.count, static_cast<unsigned long long>(bytes), "false");
                else
                    Appendf(out, "%2u %11s        %5u       %5u       %8llu    %12s  %24s\n", stream,
                            LayoutName(layout), r.start, r.count, static_cast<unsigned long long>(bytes), "true",
                            GeometryName(owner).c_str());
            } else if (r.free) {
                Appendf(out, "     %5u       %5u  %12s\n", r.start, r.count, "false");
            } else {
                Appendf(out, "     %5u       %5u  %12s  %24s\n", r.start, r.count, "true",
                        GeometryName(owner).c_str());
            }
        }
        // Only static buffers feed used and unused, so the waste figure in the summary says
        // nothing about dynamic ones.
        totals.used += used;
        totals.unused += unused;
        Appendf(out, "used %s, unused %s,\nwaste - %2.3f%%\n", BufferSizeText(used).c_str(),
                BufferSizeText(unused).c_str(), WastePercent(used, unused));
    }

    out += vertex ? "=================================DYNAMIC VERTEX BUFFERS=========================================\n"
                  : "======================DYNAMIC INDEX BUFFERS=============================\n";
    for (size_t i = 0; i < buffers.size(); ++i) {
        const DynamicBuffer* b = buffers[i].get();
        if (!b || !b->IsDynamic())
            continue;
        const u64 size = static_cast<u64>(b->GetCapacity()) * b->GetElementSize();
        // Dynamic buffers count by full capacity, with no split into used and unused.
        totals.dynamicSize += size;
        totals.nodes += b->CountRanges();
        const u16 node = b->GetFirstRange();
        // Only the first range is looked up, so a dynamic buffer is described by the geometry that
        // owns that range.
        const RangeOwner owner = vertex ? FindVertexOwner(node) : FindIndexOwner(node);
        if (vertex) {
            u32 stream = 0;
            u32 layout = 0;
            StreamOf(owner, stream, layout);
            Appendf(out,
                    "Dynamic vb #%u: vertex size - %u, vertices - %u,\n\t\tsize - %s,\n\t\tstream bind - %u\n"
                    "\t\tvertex type - %s\n\t\tgeom name - %-16s\n",
                    static_cast<u32>(i), b->GetElementSize(), b->GetCapacity(), BufferSizeText(size).c_str(), stream,
                    LayoutName(layout), GeometryName(owner).c_str());
        } else {
            Appendf(out, "Dynamic ib #%u: indices - %u,\n\t\tsize - %s,\n\t\tname - %-16s\n", static_cast<u32>(i),
                    b->GetCapacity(), BufferSizeText(size).c_str(), GeometryName(owner).c_str());
        }
    }

    // The bookkeeping cost: one table entry for each range counted, on top of the buffer sizes.
    const u64 overhead = totals.nodes * sizeof(BufferRange);
    if (vertex) {
        out += "===========================================SUMMARY==============================================\n";
        Appendf(out, "Static vb size - %50s\n", BufferSizeText(totals.staticSize).c_str());
        Appendf(out, "\t  used - %50s\n\tunused - %50s\n\twasted -        %2.3f%%\n\n",
                BufferSizeText(totals.used).c_str(), BufferSizeText(totals.unused).c_str(),
                WastePercent(totals.used, totals.unused));
        Appendf(out, "Dynamic vb size - %50s\nTotal size -      %50s\n\n", BufferSizeText(totals.dynamicSize).c_str(),
                BufferSizeText(totals.staticSize + totals.dynamicSize).c_str());
        Appendf(out, "BufferItems overhead   - %37s\n", BufferSizeText(overhead).c_str());
    } else {
        out += "=============================SUMMARY====================================\n";
        Appendf(out, "Static ib size - %40s\n", BufferSizeText(totals.staticSize).c_str());
        Appendf(out, "\t  used - %40s\n\tunused - %40s\n\twasted -        %2.3f%%\n\n",
                BufferSizeText(totals.used).c_str(), BufferSizeText(totals.unused).c_str(),
                WastePercent(totals.used, totals.unused));
        Appendf(out, "Dynamic ib size - %40s\nTotal size -      %40s\n\n", BufferSizeText(totals.dynamicSize).c_str(),
                BufferSizeText(totals.staticSize + totals.dynamicSize).c_str());
        Appendf(out, "Batches overhead   - %37s\n", BufferSizeText(overhead).c_str());
    }
    return out;
}

} // namespace

const char* RenderStatsReport::KindName(u32 kind)
{
    // Any number is accepted; one past the table gets the fallback text.
    return kind < TEXTURE_KIND_COUNT ? KIND_NAMES[kind] : "What is that???";
}

std::string RenderStatsReport::SizeText(u64 bytes)
{
    std::string s;
    // Without padding, unlike BufferSizeText, because it is used inside sentences.
    Appendf(s, "%llu (%.2f Kb / %.2f Mb)", static_cast<unsigned long long>(bytes), bytes / 1024.0,
            bytes / (1024.0 * 1024.0));
    return s;
}

void RenderStatsReport::GatherTextures(std::vector<TextureStatEntry>& out)
{
    // Opened before the list is touched, so that the allocations made while filling it fall within
    // its scope.
    MemoryTagScope tag(TEXTURE_MEMORY_TAG);
    // The caller's list is replaced, not extended.
    out.clear();
    for (u32 i = 0; i < TextureManager::GetTexMapCount(); ++i) {
        const TexMap* map = TextureManager::GetTexMap(i);
        // Empty slots and maps that are not valid are left out of the list and so out of every
        // total.
        if (!map || !map->IsValid())
            continue;
        const TexMapLevelDesc& d = map->GetLevelDesc();
        // The figures are copied out of the map, so both texture reports can work from the list
        // alone.
        TextureStatEntry e;
        e.kind = map->GetKind();
        e.format = static_cast<u32>(d.format);
        e.width = d.width;
        e.height = d.height;
        e.depth = d.depth;
        e.loadFlags = map->GetLoadFlags();
        e.memorySize = map->GetMemorySize();
        e.name = map->GetName().CStr();
        out.push_back(std::move(e));
    }
}

std::string RenderStatsReport::TextureFile(const std::vector<TextureStatEntry>& maps)
{
    std::vector<const TextureStatEntry*> lists[TEXTURE_KIND_COUNT];
    u64 totals[TEXTURE_KIND_COUNT];
    SplitByKind(maps, lists, totals);

    std::string out;
    AppendHeader(out, "Loaded textures info");
    out += "** General stats **\n";
    for (u32 k = 0; k < TEXTURE_KIND_COUNT; ++k)
        Appendf(out, "%s: %u\n", KIND_COUNT_LABELS[k], static_cast<u32>(lists[k].size()));
    out += "\n";

    u64 all = 0;
    for (u32 k = 0; k < TEXTURE_KIND_COUNT; ++k) {
        const bool volume = IsVolumeKind(k);
        std::vector<const TextureStatEntry*>& list = lists[k];
        // Groups by format number, then orders by texel count, smallest first: 256x256 (65536)
        // comes before 512x512 (262144). The sort is stable, so equal entries keep their order
        // from maps.
        std::stable_sort(list.begin(), list.end(), [](const TextureStatEntry* a, const TextureStatEntry* b) {
            if (a->format != b->format)
                return a->format < b->format;
            return TexelCount(*a) < TexelCount(*b);
        });
        Appendf(out, "** %s ( %u entries ) **\n", KindName(k), static_cast<u32>(list.size()));
        out += volume ? "   Format       Resolution              ApproxSize          File\n"
                      : "   Format       Resolution           ApproxSize          Mips     File\n";
        out += Rule('-') + "\n";
        if (list.empty())
            out += "nothing\n";
        for (const TextureStatEntry* e : list) {
            // Three 32-bit numbers of up to 10 digits and two separators take 32 characters, so
            // the text always fits.
            char resolution[48];
            char size[64];
            if (volume)
                std::snprintf(resolution, sizeof(resolution), "%ux%ux%u", e->width, e->height, e->depth);
            else
                std::snprintf(resolution, sizeof(resolution), "%ux%u", e->width, e->height);
            std::snprintf(size, sizeof(size), "%8u (%5.2f Kb)", e->memorySize, e->memorySize / 1024.0);
            // The entry keeps the format as a plain number, which is cast back to look up its
            // name.
            const char* format = gfx::GetFormatName(static_cast<gfx::Format>(e->format));
            // Volume rows have no mip column, matching the shorter heading chosen above.
            if (volume)
                Appendf(out, "%10s    %12s    %22s    %s\n", format, resolution, size, e->name.c_str());
            else
                Appendf(out, "%10s    %9s    %22s    %9s    %s\n", format, resolution, size, MipModeName(e->loadFlags),
                        e->name.c_str());
        }
        out += Rule('-') + "\n";
        Appendf(out, "Total ApproxSize for %s: %s\n", KindName(k), SizeText(totals[k]).c_str());
        // Sums the kind totals, so the last line always agrees with the sections above it.
        all += totals[k];
    }
    out += Rule('=') + "\n\n";
    Appendf(out, "Total ApproxSize for all textures: %s\n\n", SizeText(all).c_str());
    return out;
}

std::vector<std::string> RenderStatsReport::TextureConsole(const std::vector<TextureStatEntry>& maps)
{
    // The same split as in TextureFile, but only the counts and totals are used and the entries
    // are not listed.
    std::vector<const TextureStatEntry*> lists[TEXTURE_KIND_COUNT];
    u64 totals[TEXTURE_KIND_COUNT];
    SplitByKind(maps, lists, totals);
    std::vector<std::string> lines;
    u64 all = 0;
    for (u32 k = 0; k < TEXTURE_KIND_COUNT; ++k) {
        std::string line;
        // The size is formatted first and then padded as a whole to 40 characters, which lines up
        // the right edge across kinds.
        Appendf(line, "^2%-25s ^7( %u entries ): ^3%40s", KindName(k), static_cast<u32>(lists[k].size()),
                SizeText(totals[k]).c_str());
        lines.push_back(std::move(line));
        all += totals[k];
    }
    // The rule and the grand total carry their own newline, unlike the lines for each kind.
    lines.push_back("^6" + Rule('=') + "\n");
    lines.push_back("^6Total ApproxSize for all textures: " + SizeText(all) + "\n");
    return lines;
}

std::string RenderStatsReport::VertexBuffers(BuffersManager& manager)
{
    // Stays in force until the report is built, because the returned string is made before the
    // scope ends.
    MemoryTagScope tag("BuffersManager");
    return BufferReport(manager, true);
}

std::string RenderStatsReport::IndexBuffers(BuffersManager& manager)
{
    MemoryTagScope tag("BuffersManager");
    return BufferReport(manager, false);
}

} // namespace zel::rend
