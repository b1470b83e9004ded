// The mesh renderer's passes: queued items in the buckets of the 14 passes, their sort
// and drawing, the frame constants, occlusion queries and the render-queue dump.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/SystemPaths.h"
#include "kernel/Timer.h"
#include "kernel/UserFile.h"
#include "platform/gfx/GfxDraw.h"
#include "rendersystem/Device.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/MeshRendererInternal.h"
#include "rendersystem/RenderCommands.h"
#include "rendersystem/RenderState.h"

namespace zel::rend {

namespace {

CVar g_fogColor("g_fogColor", CVAR_COLOR, "16 16 16 16", CVAR_NOSAVE);
CVar g_fogFarDist("g_fogFarDist", CVAR_FLOAT, "1000", CVAR_NOSAVE);
CVar g_fogNearDist("g_fogNearDist", CVAR_FLOAT, "0", CVAR_NOSAVE);
CVar g_fogPower("g_fogPower", CVAR_FLOAT, "1", CVAR_NOSAVE);
CVar g_lightDir("g_lightDir", CVAR_FLOAT, "40.0", CVAR_NOSAVE);
CVar g_lightDirVert("g_lightDirVert", CVAR_FLOAT, "130.0", CVAR_NOSAVE);
CVar g_specularColor("g_specularColor", CVAR_COLOR, "255 255 255 255", CVAR_NOSAVE);

enum SortRule : u8 { SORT_NONE, SORT_KEY, SORT_DISTANCE };

struct PassInfo {
    const char* name;
    const char* eventName;
    SortRule sort;
};

const PassInfo PASSES[RENDER_PASS_COUNT] = {
    {"ui", "UI 3d rendering pass", SORT_NONE},
    {"shadow", "ShadowMap generation pass", SORT_KEY},
    {"water_reflection", "Water reflection pass", SORT_KEY},
    {"water_refraction", "Water refraction pass", SORT_KEY},
    {"image_processing", "Image processing pass", SORT_NONE},
    {"depth", "Depth pass", SORT_KEY},
    {"opacity", "Opacity pass", SORT_KEY},
    {"occlusion", "Occlusion tests pass", SORT_NONE},
    {"skydome", "SkyDome pass", SORT_NONE},
    {"decals", "Decals pass", SORT_NONE},
    {"pre_transparency", "Pre transparency pass", SORT_NONE},
    {"transparency", "Transparency pass", SORT_DISTANCE},
    {"projectors", "Unknown pass", SORT_NONE},
    {"heathaze", "HeatHaze pass", SORT_DISTANCE},
};

struct DrawItem {
    u16 first;
    u16 count;
    u16 technique;
    u16 query;
    Geometry* geometry;
    MaterialInst* inst;
    u32 primitive;
};

struct SortKey {
    u32 g;
    u32 t;
    u32 ml;
    u32 mh;
};

struct PassHookEntry {
    PassHook hook = nullptr;
    void* user = nullptr;
};

DrawItem s_items[MAX_QUEUED_ITEMS];
SortKey s_keys[MAX_QUEUED_ITEMS];
float s_distances[MAX_QUEUED_ITEMS];
u32 s_itemCount = 0;
u16 s_buckets[BUCKET_COUNT][MAX_BUCKET_ITEMS];
u32 s_bucketCounts[BUCKET_COUNT] = {};
// Per pass, the bucket of subpass s (1..14) at [s - 1]; 0 when not used this frame.
u8 s_subpassBuckets[RENDER_PASS_COUNT][MAX_SUBPASS] = {};
u32 s_subpassTop[RENDER_PASS_COUNT] = {}; // highest used subpass + 1
u32 s_extraTaken = 0;
u32 s_currentSubpass = 0;
PassHookEntry s_hooks[RENDER_PASS_COUNT];
bool s_dropLogged = false;

// A technique's pass and shader key, looked up once per frame: a small table by the
// technique's address, entries of earlier frames counting as empty. Each looked-up key
// also takes a slot of s_shaderKeys, so that the sort can order the keys a frame uses by
// their rank, a few bits in place of 32.
struct TechniqueInfo {
    const Technique* technique = nullptr;
    u32 frame = 0;
    u32 pass = 0;
    u32 shaderKey = 0;
    u16 slot = 0;
};
constexpr u32 TECHNIQUE_INFO_BITS = 8;
constexpr u32 TECHNIQUE_INFO_SLOTS = 1u << TECHNIQUE_INFO_BITS;
constexpr u32 MAX_SHADER_KEYS = 4096;
constexpr u16 NO_SHADER_KEY = 0xFFFF;
TechniqueInfo s_techniqueInfo[TECHNIQUE_INFO_SLOTS];
u32 s_infoFrame = 1;
u32 s_shaderKeys[MAX_SHADER_KEYS];
u32 s_shaderKeyCount = 0;
bool s_shaderKeysFull = false; // some item has no slot: the sort uses the keys themselves
bool s_ranksReady = false;
u16 s_shaderKeyRanks[MAX_SHADER_KEYS];
u16 s_itemKeySlots[MAX_QUEUED_ITEMS];

const TechniqueInfo& InfoOf(const Technique* t)
{
    // Multiplicative hashing: techniques in one array lie a power-of-two stride apart.
    const u64 hash = static_cast<u64>(reinterpret_cast<uintptr_t>(t)) * 0x9E3779B97F4A7C15ull;
    TechniqueInfo& e = s_techniqueInfo[hash >> (64 - TECHNIQUE_INFO_BITS)];
    if (e.technique == t && e.frame == s_infoFrame)
        return e;
    e.technique = t;
    e.frame = s_infoFrame;
    e.pass = mesh::PassOf(t);
    e.shaderKey = mesh::ShaderKey(t);
    if (s_shaderKeyCount < MAX_SHADER_KEYS) {
        e.slot = static_cast<u16>(s_shaderKeyCount);
        s_shaderKeys[s_shaderKeyCount++] = e.shaderKey;
    } else {
        e.slot = NO_SHADER_KEY;
    }
    return e;
}

// The rank of each slot's key among the frame's keys, equal keys sharing a rank.
void RankShaderKeys()
{
    if (s_ranksReady)
        return;
    s_ranksReady = true;
    static u16 order[MAX_SHADER_KEYS];
    for (u32 i = 0; i < s_shaderKeyCount; ++i)
        order[i] = static_cast<u16>(i);
    std::sort(order, order + s_shaderKeyCount, [](u16 a, u16 b) { return s_shaderKeys[a] < s_shaderKeys[b]; });
    u16 rank = 0;
    for (u32 i = 0; i < s_shaderKeyCount; ++i) {
        if (i > 0 && s_shaderKeys[order[i]] != s_shaderKeys[order[i - 1]])
            ++rank;
        s_shaderKeyRanks[order[i]] = rank;
    }
}

void NextTechniqueInfoFrame()
{
    ++s_infoFrame;
    s_shaderKeyCount = 0;
    s_shaderKeysFull = false;
    s_ranksReady = false;
}

std::vector<gfx::IQuery*> s_queries; // by index; null while the device is lost
std::vector<u16> s_freeQueries;
u16 s_pendingQuery = NO_QUERY;

std::string s_dumpName;
bool s_dumpRequested = false;
// The queries items took while the device draws no frame (their items were not kept).
u16 s_undrawnQueries[MAX_OCCLUSION_QUERIES];
u32 s_undrawnQueryCount = 0;

// Frame constants.
Matrix4 s_viewInv;
Matrix4 s_viewProj;
Matrix4 s_shadowMatrix;
float s_shadowViewerW = 0.0f;
float s_vectors[FC_FLOAT_CONSTANT_COUNT][4] = {};

void LogDrop(const char* why)
{
    if (s_dropLogged)
        return;
    s_dropLogged = true;
    ZEL_LOG_WARNING("MeshRenderer::QueueMesh: %s; items dropped (further drops this frame not logged)", why);
}

// The bucket for the pass under the current subpass; BUCKET_COUNT when none is left.
u32 BucketFor(u32 pass)
{
    if (s_currentSubpass == 0)
        return pass;
    if (s_currentSubpass > MAX_SUBPASS) {
        LogDrop("the current subpass is above 14");
        return BUCKET_COUNT;
    }
    u8& entry = s_subpassBuckets[pass][s_currentSubpass - 1];
    if (entry == 0) {
        if (s_extraTaken >= EXTRA_BUCKETS) {
            LogDrop("a sixth pass and subpass pair was used");
            return BUCKET_COUNT;
        }
        entry = static_cast<u8>(RENDER_PASS_COUNT + s_extraTaken++);
        s_subpassTop[pass] = std::max(s_subpassTop[pass], s_currentSubpass + 1);
    }
    return entry;
}

// A bucket's order while it sorts: per entry (its position in the bucket) the order
// packed as one unsigned 128-bit number (high, low): the key order (G, T, then the
// 64-bit material key) or the distance order. The sort moves 16-bit positions only.
u64 s_sortHigh[MAX_BUCKET_ITEMS];
u64 s_sortLow[MAX_BUCKET_ITEMS];
u16 s_sortOrder[2][MAX_BUCKET_ITEMS];
u16 s_sortItems[MAX_BUCKET_ITEMS];
u16 s_sortDigits[MAX_BUCKET_ITEMS];

// Radix digits of 11 bits: a digit's counters (16 bits, as a bucket holds at most 8192
// entries) take 4 KB, so all the digits of a sort are counted in one sweep in the
// first-level cache.
constexpr u32 DIGIT_BITS = 11;
constexpr u32 DIGIT_COUNT = 1u << DIGIT_BITS;
constexpr u32 MAX_DIGITS = (128 + DIGIT_BITS - 1) / DIGIT_BITS;
// Below this many entries a comparison sort beats clearing the counters.
constexpr u32 SMALL_SORT = 48;
static_assert(MAX_BUCKET_ITEMS <= 0xFFFF, "positions and digit counters are 16-bit");

struct Digit {
    const u64* words; // s_sortHigh or s_sortLow
    u32 shift;
};
u16 s_digitCounts[MAX_DIGITS][DIGIT_COUNT];
u16 s_positionDigits[MAX_DIGITS][MAX_BUCKET_ITEMS];

// Larger distances first: the float's bits made to order as unsigned, then inverted.
u64 DistanceOrder(float d)
{
    u32 bits = 0;
    std::memcpy(&bits, &d, 4);
    bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    return ~static_cast<u64>(bits);
}

// The bits in which the entries' orders differ from the first entry's: {low, high}.
void DifferingBits(u32 n, u64 diff[2])
{
    diff[0] = diff[1] = 0;
    for (u32 i = 1; i < n; ++i) {
        diff[0] |= s_sortLow[i] ^ s_sortLow[0];
        diff[1] |= s_sortHigh[i] ^ s_sortHigh[0];
    }
}

// The digits that hold every differing bit, least significant first: each starts at the
// lowest differing bit not yet covered, so runs of equal bits cost no pass.
u32 FindDigits(const u64 diff[2], Digit* out)
{
    u32 count = 0;
    for (u32 w = 0; w < 2; ++w) {
        const u64* words = w == 0 ? s_sortLow : s_sortHigh;
        u64 left = diff[w];
        while (left != 0) {
            const u32 shift = static_cast<u32>(__builtin_ctzll(left));
            out[count++] = {words, shift};
            left = shift + DIGIT_BITS >= 64 ? 0 : left & ~((u64{1} << (shift + DIGIT_BITS)) - 1);
        }
    }
    return count;
}

// Packs the bits in which the entries differ, kept in their order, into the low words
// when they fit in 64 and lie in a few runs: bits all entries share decide nothing, and
// fewer bits take fewer passes (a technique key spread over 32 bits and a material key
// of a few hundred values become a handful of digits).
// The differing bits are updated to the packed ones.
void PackDifferingBits(u32 n, u64 diff[2])
{
    if (diff[1] == 0)
        return; // already in the low words
    constexpr u32 MAX_RUNS = 8;
    struct Run {
        const u64* words;
        u64 mask;
        u32 shift;
        u32 at;
    };
    Run runs[MAX_RUNS];
    u32 count = 0;
    u32 at = 0;
    for (u32 w = 0; w < 2; ++w) {
        for (u64 left = diff[w]; left != 0;) {
            const u32 shift = static_cast<u32>(__builtin_ctzll(left));
            const u64 above = ~(left >> shift);
            const u32 width = above == 0 ? 64 - shift : static_cast<u32>(__builtin_ctzll(above));
            const u64 mask = width == 64 ? ~u64{0} : (u64{1} << width) - 1;
            if (count == MAX_RUNS || at + width > 64)
                return;
            runs[count++] = {w == 0 ? s_sortLow : s_sortHigh, mask, shift, at};
            at += width;
            left &= ~(mask << shift);
        }
    }
    for (u32 i = 0; i < n; ++i) {
        u64 packed = 0;
        for (u32 r = 0; r < count; ++r)
            packed |= ((runs[r].words[i] >> runs[r].shift) & runs[r].mask) << runs[r].at;
        s_sortLow[i] = packed;
        s_sortHigh[i] = 0;
    }
    // Every packed bit differs somewhere, and the high words are now all zero.
    diff[0] = at == 64 ? ~u64{0} : (u64{1} << at) - 1;
    diff[1] = 0;
}

// Sorts the positions 0..n-1 by their order, equal orders keeping their position order;
// returns the sorted positions. Least significant digit first, each pass a stable
// counting sort; a digit that all entries share moves nothing.
const u16* SortPositions(u32 n)
{
    u16* a = s_sortOrder[0];
    for (u32 i = 0; i < n; ++i)
        a[i] = static_cast<u16>(i);
    if (n < SMALL_SORT) {
        std::sort(a, a + n, [](u16 x, u16 y) {
            if (s_sortHigh[x] != s_sortHigh[y])
                return s_sortHigh[x] < s_sortHigh[y];
            if (s_sortLow[x] != s_sortLow[y])
                return s_sortLow[x] < s_sortLow[y];
            return x < y;
        });
        return a;
    }
    u64 diff[2];
    DifferingBits(n, diff);
    PackDifferingBits(n, diff);
    Digit digits[MAX_DIGITS];
    const u32 digitCount = FindDigits(diff, digits);
    std::memset(s_digitCounts, 0, digitCount * sizeof(s_digitCounts[0]));
    // Digit counts do not depend on the order: they are all counted first, and each
    // position's digits kept, 16 KB a digit, for the passes to look up.
    for (u32 d = 0; d < digitCount; ++d) {
        u16* counts = s_digitCounts[d];
        u16* values = s_positionDigits[d];
        const u64* words = digits[d].words;
        const u32 shift = digits[d].shift;
        for (u32 i = 0; i < n; ++i) {
            const u16 v = static_cast<u16>((words[i] >> shift) & (DIGIT_COUNT - 1));
            values[i] = v;
            ++counts[v];
        }
    }
    u16* b = s_sortOrder[1];
    for (u32 d = 0; d < digitCount; ++d) {
        u16* counts = s_digitCounts[d];
        u32 sum = 0;
        bool shared = false;
        for (u32 v = 0; v < DIGIT_COUNT; ++v) {
            const u32 c = counts[v];
            shared = shared || c == n;
            counts[v] = static_cast<u16>(sum);
            sum += c;
        }
        if (shared)
            continue;
        // The digits in order first, so that the counter updates below wait on no
        // scattered load (a counter address known late stalls the later counter loads).
        const u16* values = s_positionDigits[d];
        for (u32 i = 0; i < n; ++i)
            s_sortDigits[i] = values[a[i]];
        for (u32 i = 0; i < n; ++i)
            b[counts[s_sortDigits[i]]++] = a[i];
        std::swap(a, b);
    }
    return a;
}

void SortBucket(u32 pass, u32 bucket)
{
    const SortRule rule = PASSES[pass].sort;
    if (rule == SORT_NONE)
        return;
    u16* items = s_buckets[bucket];
    const u32 n = s_bucketCounts[bucket];
    const bool ranked = rule == SORT_KEY && !s_shaderKeysFull;
    if (ranked)
        RankShaderKeys();
    for (u32 i = 0; i < n; ++i) {
        const u16 item = items[i];
        s_sortItems[i] = item;
        if (rule == SORT_KEY) {
            const SortKey& k = s_keys[item];
            const u32 t = ranked ? s_shaderKeyRanks[s_itemKeySlots[item]] : k.t;
            s_sortHigh[i] = static_cast<u64>(k.g) << 32 | t;
            s_sortLow[i] = static_cast<u64>(k.mh) << 32 | k.ml;
        } else {
            s_sortHigh[i] = DistanceOrder(s_distances[item]);
            s_sortLow[i] = 0;
        }
    }
    const u16* sorted = SortPositions(n);
    for (u32 i = 0; i < n; ++i)
        items[i] = s_sortItems[sorted[i]];
}

// Calls f(pass, subpass, bucket) for every bucket in drawing order.
template <typename F>
void ForEachBucket(F f)
{
    for (u32 pass = 0; pass < RENDER_PASS_COUNT; ++pass) {
        f(pass, 0u, pass);
        for (u32 sub = 1; sub < s_subpassTop[pass]; ++sub)
            if (s_subpassBuckets[pass][sub - 1] != 0)
                f(pass, sub, static_cast<u32>(s_subpassBuckets[pass][sub - 1]));
    }
}

// sendParams: whether the materials' parameters go to the device (not when it keeps no
// shader constants).
void DrawBucket(u32 bucket, const u32* recorded, u32& previousMask, bool sendParams)
{
    // The globals a run of one technique has sent. Another technique's material and
    // instance parameters may take the same registers, so each run sends them anew.
    GlobalParamMarks marks;
    const Technique* runTechnique = nullptr;
    const Material* runMaterial = nullptr;
    bool first = true;
    // The last looked-up instance and technique index: sorted items often repeat them,
    // and their technique and material do not change while a bucket draws.
    MaterialInst* lookedUp = nullptr;
    u16 lookedUpIndex = 0;
    const Technique* t = nullptr;
    const Material* material = nullptr;
    const u32 n = s_bucketCounts[bucket];
    for (u32 i = 0; i < n; ++i) {
        // Sorted items lie scattered over the item array: fetch ahead.
        if (i + 8 < n)
            __builtin_prefetch(&s_items[s_buckets[bucket][i + 8]]);
        const DrawItem& item = s_items[s_buckets[bucket][i]];
        if (!lookedUp || item.inst != lookedUp || item.technique != lookedUpIndex) {
            lookedUp = item.inst;
            lookedUpIndex = item.technique;
            t = mesh::TechniqueAt(item.inst, item.technique);
            material = t ? mesh::MaterialOf(item.inst) : nullptr;
        }
        if (!t)
            continue;
        if (first || t != runTechnique) {
            mesh::SetShaders(t);
            previousMask = mesh::ApplyTechniqueStates(t, previousMask, recorded);
            marks = GlobalParamMarks{};
            if (sendParams)
                mesh::ApplyTechniqueParams(item.inst, t, marks);
            runTechnique = t;
            first = true;
        }
        if (first || material != runMaterial) {
            if (sendParams)
                mesh::ApplyMaterialParams(item.inst, t);
            else if (material)
                CountSwitch(SWITCH_MATERIAL);
            runMaterial = material;
        }
        first = false;
        mesh::BeginItemQuery(item.query);
        if (sendParams)
            mesh::ApplyInstanceParams(item.inst, t);
        item.geometry->Draw(PRIM_OWN, item.count, item.first);
        mesh::EndItemQuery(item.query);
    }
}

// The queue is empty for the next frame: buckets, subpasses, items and the frame's
// technique lookups.
void EmptyQueue()
{
    for (u32 b = 0; b < BUCKET_COUNT; ++b)
        s_bucketCounts[b] = 0;
    std::memset(s_subpassBuckets, 0, sizeof(s_subpassBuckets));
    std::memset(s_subpassTop, 0, sizeof(s_subpassTop));
    s_extraTaken = 0;
    s_currentSubpass = 0;
    s_itemCount = 0;
    s_dropLogged = false;
    NextTechniqueInfoFrame();
}

void WriteLine(FileHandle& f, char c, int count)
{
    std::string line(static_cast<size_t>(count), c);
    line += '\n';
    f.WriteText(line.c_str());
}

bool WriteDumpText(FileHandle& f)
{
    std::string header;
    for (int i = 0; i < 15; ++i)
        header += i == 0 ? "-==-" : " -==-";
    f.Printf("%s\n-==\n-== Log category  : Render queue dumping\n"
             "-== Build         :  release build v1.01 (Dec 14 2026 12:00:00)\n-==\n%s\n\n",
             header.c_str(), header.c_str());
    WriteLine(f, '=', 145);
    f.WriteText("       Sort key (G|T|Ml|Mh)         Dist    Geometry name                    Material name      "
                "         Technique name\n");
    WriteLine(f, '=', 145);
    u32 total = 0;
    ForEachBucket([&](u32 pass, u32 subpass, u32 bucket) {
        if (s_bucketCounts[bucket] == 0)
            return;
        SortBucket(pass, bucket);
        f.Printf("Pass - %s; subpass - %u \n", PASSES[pass].name, subpass);
        WriteLine(f, '-', 145);
        for (u32 i = 0; i < s_bucketCounts[bucket]; ++i) {
            const u16 n = s_buckets[bucket][i];
            const SortKey& k = s_keys[n];
            const Technique* t = mesh::TechniqueAt(s_items[n].inst, s_items[n].technique);
            f.Printf("%08x-%08x-%08x%08x %05.2f %-32s %-32s %-32s\n", k.g, k.t, k.mh, k.ml,
                     static_cast<double>(s_distances[n]), "", mesh::PatternName(s_items[n].inst),
                     t ? mesh::TechniqueName(t) : "");
        }
        WriteLine(f, '-', 145);
        f.Printf("Render objects in pass: %u\n", s_bucketCounts[bucket]);
        WriteLine(f, '=', 145);
        f.WriteText("\n");
        total += s_bucketCounts[bucket];
    });
    f.WriteText("\n");
    WriteLine(f, '=', 145);
    f.Printf("Total render objects: %u\n", total);
    WriteLine(f, '=', 145);
    return !f.HasError();
}

// The path was made below the user folder when the dump was requested; the file is
// replaced whole (a temporary file and a rename, never through a link).
void WriteDump()
{
    if (userfile::WriteReplacing("MeshRenderer::DrawPasses", s_dumpName.c_str(), &WriteDumpText))
        Log::ConsolePrintf("Dump complete");
}

float Channel(u32 color, u32 shift)
{
    return static_cast<float>((color >> shift) & 0xFF) * 0.003921569f;
}

void SetColor(float* out, u32 color)
{
    out[0] = Channel(color, 16);
    out[1] = Channel(color, 8);
    out[2] = Channel(color, 0);
    out[3] = Channel(color, 24);
}

} // namespace

namespace mesh {

void ShutdownPasses()
{
    for (gfx::IQuery* q : s_queries)
        if (q)
            q->Release();
    s_queries.clear();
    s_freeQueries.clear();
    s_pendingQuery = NO_QUERY;
    s_undrawnQueryCount = 0;
    for (u32 b = 0; b < BUCKET_COUNT; ++b)
        s_bucketCounts[b] = 0;
    std::memset(s_subpassBuckets, 0, sizeof(s_subpassBuckets));
    std::memset(s_subpassTop, 0, sizeof(s_subpassTop));
    s_extraTaken = s_itemCount = s_currentSubpass = 0;
    NextTechniqueInfoFrame();
    for (PassHookEntry& h : s_hooks)
        h = PassHookEntry{};
    s_dumpRequested = false;
}

void BeginItemQuery(u16 index)
{
    if (index < s_queries.size() && s_queries[index])
        s_queries[index]->Begin();
}

void EndItemQuery(u16 index)
{
    if (index < s_queries.size() && s_queries[index])
        s_queries[index]->End();
}

void ForgetTechniqueInfo()
{
    ++s_infoFrame; // the slots taken so far stay, so queued items keep their ranks
}

u16 TakePendingQuery()
{
    const u16 q = s_pendingQuery;
    s_pendingQuery = NO_QUERY;
    return q;
}

void LetPassesGo()
{
    if (s_dumpRequested) {
        s_dumpRequested = false;
        WriteDump();
    }
    // The queries the frame's items took end as a draw would leave them, around no
    // pixels: their owners read an answer as on a device that draws.
    for (u32 i = 0; i < s_itemCount; ++i) {
        if (s_items[i].query == NO_QUERY)
            continue;
        BeginItemQuery(s_items[i].query);
        EndItemQuery(s_items[i].query);
    }
    for (u32 i = 0; i < s_undrawnQueryCount; ++i) {
        BeginItemQuery(s_undrawnQueries[i]);
        EndItemQuery(s_undrawnQueries[i]);
    }
    s_undrawnQueryCount = 0;
    EmptyQueue();
}

} // namespace mesh

i32 g_currentUiObject = 0;

namespace {
MeshRenderer::UiObjectQueueFn g_uiObjectQueue = nullptr;
}

void MeshRenderer::SetUiObjectQueue(UiObjectQueueFn fn)
{
    g_uiObjectQueue = fn;
}

void MeshRenderer::QueueMesh(MaterialInst* inst, Geometry* geometry, u16 first, u16 count, float distance)
{
    if (!inst || !geometry)
        return;
    if (g_currentUiObject != 0) {
        if (g_uiObjectQueue)
            g_uiObjectQueue(g_currentUiObject, inst, geometry, first, count, distance);
        return;
    }
    // A device that draws no frame needs of the item only the occlusion query it takes,
    // answered when the frame is let go (a requested dump still lists every item).
    if (!s_dumpRequested && !DeviceDrawsFrames()) {
        const u16 query = mesh::TakePendingQuery();
        if (query != NO_QUERY && s_undrawnQueryCount < MAX_OCCLUSION_QUERIES)
            s_undrawnQueries[s_undrawnQueryCount++] = query;
        return;
    }
    mesh::ChosenTechnique chosen[MAX_CHOSEN_TECHNIQUES];
    const u32 n = mesh::Choose(inst, chosen);
    for (u32 i = 0; i < n; ++i) {
        if (s_itemCount >= MAX_QUEUED_ITEMS) {
            LogDrop("the frame holds 16384 items");
            return;
        }
        const TechniqueInfo& info = InfoOf(chosen[i].technique);
        const u32 pass = info.pass;
        if (pass >= RENDER_PASS_COUNT) {
            LogDrop("a technique names no pass");
            continue;
        }
        const u32 bucket = BucketFor(pass);
        if (bucket >= BUCKET_COUNT)
            continue;
        if (s_bucketCounts[bucket] >= MAX_BUCKET_ITEMS) {
            LogDrop("a bucket holds 8192 items");
            continue;
        }
        const u32 item = s_itemCount++;
        s_items[item] = {first, count, chosen[i].index, mesh::TakePendingQuery(), geometry, inst,
                         geometry->GetPrimitiveType()};
        const u64 m = mesh::MaterialKey(inst, chosen[i].index);
        s_keys[item] = {geometry->GetSortKey(), info.shaderKey, static_cast<u32>(m), static_cast<u32>(m >> 32)};
        s_itemKeySlots[item] = info.slot;
        s_shaderKeysFull = s_shaderKeysFull || info.slot == NO_SHADER_KEY;
        s_distances[item] = distance;
        s_buckets[bucket][s_bucketCounts[bucket]++] = static_cast<u16>(item);
    }
}

void MeshRenderer::SetSubpass(u32 subpass)
{
    s_currentSubpass = subpass;
}

u32 MeshRenderer::GetSubpass()
{
    return s_currentSubpass;
}

void MeshRenderer::SetPassHook(u32 pass, PassHook hook, void* user)
{
    if (pass < RENDER_PASS_COUNT)
        s_hooks[pass] = {hook, user};
}

u32 MeshRenderer::GetQueuedItemCount()
{
    return s_itemCount;
}

const char* MeshRenderer::GetPassName(u32 pass)
{
    return pass < RENDER_PASS_COUNT ? PASSES[pass].name : "";
}

const char* MeshRenderer::GetPassEventName(u32 pass)
{
    return pass < RENDER_PASS_COUNT ? PASSES[pass].eventName : "";
}

void MeshRenderer::DrawPasses()
{
    gfx::IGfxDevice* device = GetGfxDevice();
    if (s_dumpRequested) {
        s_dumpRequested = false;
        WriteDump();
    }
    u32 recorded[STATE_KIND_COUNT];
    for (u32 k = 0; k < STATE_KIND_COUNT; ++k)
        recorded[k] = GetStateKindValue(k);
    u32 previousMask = 0;
    const bool sendParams = !device || device->KeepsShaderConstants();
    ForEachBucket([&](u32 pass, u32 subpass, u32 bucket) {
        if (device)
            device->BeginEvent(0, PASSES[pass].eventName);
        const PassHookEntry& h = s_hooks[pass];
        if (!h.hook || h.hook(pass, subpass, 1, s_bucketCounts[bucket], h.user)) {
            SortBucket(pass, bucket);
            DrawBucket(bucket, recorded, previousMask, sendParams);
            if (h.hook)
                h.hook(pass, subpass, 0, s_bucketCounts[bucket], h.user);
        }
        if (device)
            device->EndEvent();
    });
    for (u32 k = 0; k < STATE_KIND_COUNT; ++k)
        SetStateKind(k, recorded[k]);
    EmptyQueue();
}

void MeshRenderer::GetOcclusionQueryCounts(u32& all, u32& inUse)
{
    all = static_cast<u32>(s_queries.size());
    inUse = all - static_cast<u32>(s_freeQueries.size());
}

int MeshRenderer::AllocOcclusionQuery()
{
    u16 index = NO_QUERY;
    if (!s_freeQueries.empty()) {
        index = s_freeQueries.back();
        s_freeQueries.pop_back();
    } else if (s_queries.size() < MAX_OCCLUSION_QUERIES) {
        gfx::IGfxDevice* device = GetGfxDevice();
        gfx::IQuery* query = nullptr;
        if (!device || !gfx::Succeeded(device->CreateQuery(gfx::QueryKind::Occlusion, &query)))
            return -1;
        index = static_cast<u16>(s_queries.size());
        s_queries.push_back(query);
    } else {
        return -1;
    }
    s_pendingQuery = index;
    return index;
}

void MeshRenderer::FreeOcclusionQuery(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_queries.size() ||
        std::find(s_freeQueries.begin(), s_freeQueries.end(), static_cast<u16>(index)) != s_freeQueries.end()) {
        ZEL_LOG_ERROR("MeshRenderer::FreeOcclusionQuery: %d is not a query in use", index);
        return;
    }
    if (s_pendingQuery == index)
        s_pendingQuery = NO_QUERY;
    s_freeQueries.push_back(static_cast<u16>(index));
}

gfx::IQuery* MeshRenderer::GetOcclusionQuery(int index)
{
    return index >= 0 && static_cast<size_t>(index) < s_queries.size() ? s_queries[index] : nullptr;
}

void MeshRenderer::OnDeviceLost()
{
    for (gfx::IQuery*& q : s_queries) {
        if (q)
            q->Release();
        q = nullptr;
    }
}

void MeshRenderer::OnDeviceReset()
{
    mesh::RecreateDepthTargetAfterReset();
    gfx::IGfxDevice* device = GetGfxDevice();
    for (gfx::IQuery*& q : s_queries)
        if (!q && device)
            device->CreateQuery(gfx::QueryKind::Occlusion, &q);
}

void MeshRenderer::SetupFrameConstants()
{
    s_viewInv = GetViewMatrixInverse();
    s_viewProj = GetViewProjMatrix();
    float* v = s_vectors[FC_VIEWER_POS];
    v[0] = s_viewInv.m[12];
    v[1] = s_viewInv.m[13];
    v[2] = s_viewInv.m[14];
    v[3] = s_shadowViewerW;
    const float game = Timer::GetGameTime();
    v = s_vectors[FC_GLOBAL_TIME];
    v[0] = Timer::GetRealTime();
    v[1] = game;
    v[2] = std::sin(game);
    v[3] = static_cast<float>(Timer::GetFrameCount() % 4096);
    const gfx::Viewport& vp = GetViewport();
    const float w = vp.width > 0 ? static_cast<float>(vp.width) : 1.0f;
    const float h = vp.height > 0 ? static_cast<float>(vp.height) : 1.0f;
    const Matrix4& proj = GetProjectionMatrix();
    v = s_vectors[FC_SCREEN_SIZE];
    v[0] = 2.0f / w;
    v[1] = -2.0f / h;
    v[2] = -1.0f;
    v[3] = 1.0f;
    v = s_vectors[FC_WINDOW_SIZE];
    v[0] = 1.0f / w;
    v[1] = 1.0f / h;
    v[2] = proj.m[0];
    v[3] = proj.m[5];
    const float farDist = g_fogFarDist.GetFloat();
    const float nearDist = g_fogNearDist.GetFloat();
    const float range = farDist - nearDist;
    v = s_vectors[FC_FOG_TERM];
    // Equal distances would divide by zero and send infinities to every shader.
    v[0] = range != 0.0f ? farDist / range : 0.0f;
    v[1] = range != 0.0f ? 1.0f / range : 0.0f;
    v[2] = g_fogPower.GetFloat();
    v[3] = 0.0f;
    SetColor(s_vectors[FC_FOG_COLOR], g_fogColor.GetUInt());
    const float a = g_lightDir.GetFloat() * 0.0174532924f;
    const float b = g_lightDirVert.GetFloat() * 0.0174532924f;
    v = s_vectors[FC_LIGHT_DIR];
    v[0] = std::sin(a) * std::sin(b);
    v[1] = std::cos(b);
    v[2] = std::cos(a) * std::sin(b);
    v[3] = 0.0f;
    SetColor(s_vectors[FC_SPECULAR_COLOR], g_specularColor.GetUInt());
    ApplyUserClipPlanes();
}

const float* MeshRenderer::GetFrameConstant(u32 index, u32& rows)
{
    switch (index) {
    case FC_VIEW_MATRIX_INV: rows = 2; return s_viewInv.m; // two rows reach the shaders
    case FC_VIEW_PROJ_MATRIX: rows = 4; return s_viewProj.m;
    case FC_SHADOW_MATRIX: rows = 4; return s_shadowMatrix.m;
    default:
        if (index < FC_FLOAT_CONSTANT_COUNT) {
            rows = 1;
            return s_vectors[index];
        }
        rows = 0;
        return nullptr;
    }
}

void MeshRenderer::SetShadowMatrix(const Matrix4& matrix, float viewerW)
{
    s_shadowMatrix = matrix;
    s_shadowViewerW = viewerW;
    // The frame being recorded reads it at once, whether or not the constants are set again.
    s_vectors[FC_VIEWER_POS][3] = viewerW;
}

void MeshRenderer::RequestQueueDump(const char* fileName)
{
    FixedPath path;
    if (!GetUserFilePath("MeshRenderer::RequestQueueDump", fileName, path, DUMPS_FOLDER))
        return;
    s_dumpName = path.CStr();
    s_dumpRequested = true;
}

} // namespace zel::rend
