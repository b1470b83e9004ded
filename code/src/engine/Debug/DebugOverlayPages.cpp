// The statistics pages and the profiler display, printed with the debug text in screen
// pixels.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "engine/DecalsSystem.h"
#include "engine/DebugOverlay.h"
#include "engine/Grass.h"
#include "engine/ParticlesStorage.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/CpuInfo.h"
#include "kernel/Profiler.h"
#include "kernel/Timer.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "rendersystem/BuffersManager.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/Device.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/DynamicBuffer.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/QuadBatch.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel {

// Each block reads its switch anew on every draw, so a change shows on the next frame. Zero leaves
// a block out. Most switches are plain on/off, but g_showFpsStats adds three more rows above 1,
// and ed_drawProfilers draws for the values 1 and 2 alone.
CVar g_showFpsStats("g_showFpsStats", CVAR_INT, "0", CVAR_NONE);
CVar script_showStats("script_showStats", CVAR_INT, "0", CVAR_NONE);
CVar g_showViewStats("g_showViewStats", CVAR_INT, "0", CVAR_NONE);
CVar r_showStats("r_showStats", CVAR_INT, "0", CVAR_NONE);
CVar r_showMemStats("r_showMemStats", CVAR_INT, "0", CVAR_NONE);
CVar r_showStructStats("r_showStructStats", CVAR_INT, "0", CVAR_NONE);
CVar g_showParticlesStats("g_showParticlesStats", CVAR_INT, "0", CVAR_NONE);
CVar g_showGrassStats("g_showGrassStats", CVAR_INT, "0", CVAR_NONE);
CVar g_showDecalsStats("g_showDecalsStats", CVAR_INT, "0", CVAR_NONE);
CVar ph_showStats("ph_showStats", CVAR_INT, "0", CVAR_NONE, 0, 1);
CVar ph_showProfiler("ph_showProfiler", CVAR_INT, "0", CVAR_NONE, 0, 2);
CVar ed_drawProfilers("ed_drawProfilers", CVAR_INT, "0", CVAR_NONE);
// In milliseconds. FormatProfilerZone compares it with a zone's total time, children included, and
// a total equal to the threshold already counts as over it.
CVar ed_drawProfilersThreshold("ed_drawProfilersThreshold", CVAR_FLOAT, "2", CVAR_NONE);

namespace {

// The row height in pixels. The fixed steps added to the layout's top in ScriptBlock and ViewBlock
// are multiples of it, so they must change together.
constexpr float LINE = 10.0f;
constexpr u32 WHITE = 0xFFFFFFFFu;
constexpr u32 CYAN = 0xFF00FFFFu;
constexpr u32 PHYSICS_COLOUR = 0xFFFFCDFFu;
constexpr u32 LEGEND_COLOUR = 0xFFCDFF5Fu;
// Longer text is cut by vsnprintf to 255 characters plus the terminator.
constexpr u32 TEXT_LENGTH = 256;

// Holds this tiny positive value until CountFrame has gathered its first full second. Until then
// the page prints 0.0 in the low-rate colour, and the tris/sec row shows 0.
float s_fps = 0.000000001f;
// The count of the second that is running: frames and their real time in seconds.
u32 s_countedFrames = 0;
// A double, so that many small frame times add up without the rounding loss a float sum would
// build up.
double s_countedTime = 0.0;
// Sees every line that passes through Print. Its return value decides whether the line is also
// drawn: true draws it, false keeps it off the screen. With no sink set, every line is drawn.
DebugOverlayTextSink s_sink = nullptr;
// Not owned here. Processors() dereferences it on the first count after SetCpuHost, so the host
// must still exist then. Null selects the default CpuInfo.
ICpuHost* s_cpuHost = nullptr;

// A cache filled by Processors(). Assigning a fresh value clears known and so forces a new count.
struct ProcessorCounts {
    bool known = false;
    u32 coresPerPackage = 1;
    u32 logicalPerPackage = 1;
    u32 logical = 0, cores = 0, packages = 0;
};
ProcessorCounts s_processors;

rend::DebugText& Text()
{
    return rend::DebugText::Get();
}

void Print(float x, float y, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The text is formatted before the sink is asked, so the sink gets the finished line with its
// position and current colour. It is then handed on through "%s", because a percent sign that came
// in with an argument must not be read as a conversion a second time.
void Print(float x, float y, const char* format, ...)
{
    char line[TEXT_LENGTH];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    rend::DebugText& text = Text();
    if (!s_sink || s_sink(x, y, text.textColour, line))
        text.Printf(x, y, "%s", line);
}

// Each block: a heading one empty line below the cursor, its rows, then the cursor one
// line below the last row.
void Heading(DebugPageLayout& l, const char* text)
{
    l.y += LINE;
    Print(l.x, l.y, "%s", text);
}

void Row(DebugPageLayout& l, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Moves down before printing, so the cursor always rests on the row printed last. The arguments
// are formatted here because a variable argument list cannot be passed on to Print, which takes
// the result as a plain string.
void Row(DebugPageLayout& l, const char* format, ...)
{
    char line[TEXT_LENGTH];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    l.y += LINE;
    Print(l.x, l.y, "%s", line);
}

void Blank(DebugPageLayout& l)
{
    l.y += LINE;
}

void EndBlock(DebugPageLayout& l)
{
    // With the last row at 60 the cursor goes to 70, and the next Heading moves on to 80 before it
    // prints, which leaves the line at 70 empty.
    l.y += LINE;
}

// Opens a page: selects font and colour on the shared debug text and records a set-state command.
// Each call needs a matching EndPage, which records the restore.
void BeginPage(u32 colour)
{
    rend::DebugText& text = Text();
    text.SetFont(text.GetNormalFont());
    text.textColour = colour;
    rend::MeshRenderer::AddSetStateCmd();
}

void EndPage()
{
    // Submitted before the restore command is recorded, so the page's text comes while the page's
    // render state is still set.
    rend::QuadBatch::Get().Submit(Text().GetMaterial());
    rend::MeshRenderer::AddRestoreStateCmd();
}

// Prints at fixed positions from the top left corner instead of at the cursor, so it has to run
// before the other blocks. It then moves the cursor and the column top below what it printed; with
// mode 0 both stay as they were.
void FrameRateBlock(DebugPageLayout& l)
{
    const int mode = g_showFpsStats.GetInt();
    if (mode == 0)
        return;
    rend::DebugText& text = Text();
    text.textColour = DebugOverlay::GetFpsColour();
    Print(0.0f, 0.0f, "fps      : %4.1f ", static_cast<double>(s_fps));
    if (mode > 1) {
        text.textColour = WHITE;
        Print(0.0f, LINE, "ms/frame : %.0f", static_cast<double>(Timer::GetRealFrameTime() * 1000.0f));
        Print(0.0f, 2 * LINE, "sys  time: %f", static_cast<double>(Timer::GetRealTime()));
        Print(0.0f, 3 * LINE, "game time: %f", static_cast<double>(Timer::GetGameTime()));
        // Assigned, not added: the last row is at 30, and the common step below takes the cursor
        // to 40. In the same way top becomes 20 and then 30, so a heading in a later column, one
        // line below top, starts at 40.
        l.y = 3 * LINE;
        l.top = 2 * LINE;
    }
    l.y += LINE;
    l.top += LINE;
}

// Without a script server the block still appears, with zeros in its rows. It sets no colour and
// prints in whichever one the frame rate block left.
void ScriptBlock(DebugPageLayout& l)
{
    if (script_showStats.GetInt() == 0)
        return;
    const ScriptServer* script = ScriptServer::Get();
    u32 used = 0, room = 0;
    if (script)
        script->GetStackUse(used, room);
    Heading(l, "^2Script Stats");
    Row(l, "memory used:       %5.2f", script ? static_cast<double>(script->GetMemoryUsage()) / 1024.0 : 0.0);
    Row(l, "total stack slots: %d", static_cast<int>(used));
    Row(l, "free stack slots:  %d", static_cast<int>(room));
    EndBlock(l);
    // The height of this block: heading, three rows and the closing step, five lines of 10.
    // Raising top by as much as y keeps later columns below this block.
    l.top += 50.0f;
    l.width = 200.0f;
}

void ViewBlock(DebugPageLayout& l)
{
    rend::Camera* camera = rend::Camera::GetCurrent();
    if (g_showViewStats.GetInt() == 0 || !camera)
        return;
    Text().textColour = CYAN;
    const Vec3& p = camera->GetPosition();
    Vec3 d = camera->GetTarget() - p;
    // The small term keeps the divisor above zero. When the target coincides with the position,
    // the direction comes out as 0 0 0 instead of a division by zero.
    d = d / Sqrt(d.LengthSquared() + 0.00000011920929f);
    Heading(l, "^2View Stats");
    Row(l, "pos: %3.2f %3.2f %3.2f", static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
    Row(l, "dir: %3.2f %3.2f %3.2f", static_cast<double>(d.x), static_cast<double>(d.y), static_cast<double>(d.z));
    EndBlock(l);
    // Heading, two rows and the closing step, four lines of 10. RenderBlock leaves top alone, so
    // later columns start level with the render statistics and not under them.
    l.top += 40.0f;
}

// Draw calls, primitives and the render switches are the last drawn frame's, objects the
// items queued for the passes, queries the occlusion queries.
void RenderBlock(DebugPageLayout& l)
{
    if (r_showStats.GetInt() == 0)
        return;
    Text().textColour = CYAN;
    const rend::Geometry::FrameStats frame = rend::Geometry::GetLastFrameStats();
    const int tris = static_cast<int>(frame.primitives);
    u32 queries = 0, queriesInUse = 0;
    rend::MeshRenderer::GetOcclusionQueryCounts(queries, queriesInUse);
    Heading(l, "^2Render Stats");
    Row(l, "dips      %d", static_cast<int>(frame.indexedDraws));
    Row(l, "dps       %d", static_cast<int>(frame.draws));
    Row(l, "objs      %d", static_cast<int>(rend::MeshRenderer::GetQueuedItemCount()));
    Row(l, "tris      %d", tris);
    // The product is kept in range.
    const double perSecond = static_cast<double>(static_cast<i64>(s_fps)) * tris;
    // Converting a double outside the int range is undefined, so the test comes before the cast.
    // At 60 frames and 50,000,000 triangles the product is 3,000,000,000 and the row shows
    // 2147483647. The rate was cut to a whole number first: 59.9 counts as 59.
    Row(l, "tris/sec  %d", perSecond < 2147483647.0 ? static_cast<int>(perSecond) : 2147483647);
    Blank(l);
    Row(l, "^2Render Switches");
    // The index picks both the label and the counter, so the rows must stand in the order of
    // rend::RenderSwitch. The assertion below catches a missing or extra row, but not two that
    // have changed places.
    static const char* const SWITCHES[] = {"rt        %d", "tex       %d", "samples   %d", "PS        %d",
                                           "VS        %d", "vertDecl  %d", "rs        %d", "stage st  %d",
                                           "sampl st  %d", "matrices  %d", "IB        %d", "VB        %d",
                                           "material  %d", "vs const  %d", "ps const  %d"};
    static_assert(sizeof(SWITCHES) / sizeof(SWITCHES[0]) == rend::SWITCH_COUNT, "a row per switch");
    for (u32 i = 0; i < rend::SWITCH_COUNT; ++i)
        Row(l, SWITCHES[i], static_cast<int>(rend::GetLastFrameSwitches(static_cast<rend::RenderSwitch>(i))));
    Row(l, "query all %d", static_cast<int>(queries));
    Row(l, "query use %d", static_cast<int>(queriesInUse));
    EndBlock(l);
}

void RenderMemoryBlock(DebugPageLayout& l)
{
    if (r_showMemStats.GetInt() == 0)
        return;
    struct Buffers {
        int count[2] = {};    // dynamic, static
        double kbytes[2] = {};
        void Add(const std::vector<std::unique_ptr<rend::DynamicBuffer>>& list)
        {
            for (const auto& b : list) {
                const int k = b->IsDynamic() ? 0 : 1;
                ++count[k];
                // The capacity is turned into a double first, so the product is formed in floating
                // point and cannot overflow an integer. 1000 elements of 32 bytes add 31.25.
                kbytes[k] += static_cast<double>(b->GetCapacity()) * b->GetElementSize() / 1024.0;
            }
        }
    } vb, ib;
    // With no manager the counts and sizes stay zero and the block is still printed.
    if (rend::BuffersManager* buffers = rend::BuffersManager::Get()) {
        vb.Add(buffers->GetVertexBuffers());
        ib.Add(buffers->GetIndexBuffers());
    }
    rend::RenderStats stats;
    rend::GetStats(stats);
    Text().textColour = CYAN;
    Heading(l, "^2Render Memory");
    Row(l, "#dynTex   %d", static_cast<int>(stats.dynamicTextureMaps));
    Row(l, "#statTex  %d", static_cast<int>(stats.textureMaps - stats.dynamicTextureMaps));
    Blank(l);
    Row(l, "#dynVb    %-11d", vb.count[0]);
    Row(l, "dynVbSz   %-8.2f", vb.kbytes[0]);
    Row(l, "#statVb   %-11d", vb.count[1]);
    Row(l, "statVbSz  %-8.2f", vb.kbytes[1]);
    Blank(l);
    Row(l, "#dynIb    %-11d", ib.count[0]);
    Row(l, "dynIbSz   %-8.2f", ib.kbytes[0]);
    Row(l, "#statIb   %-11d", ib.count[1]);
    Row(l, "statIbSz  %-8.2f", ib.kbytes[1]);
    EndBlock(l);
}

void RenderStructsBlock(DebugPageLayout& l)
{
    if (r_showStructStats.GetInt() == 0)
        return;
    rend::RenderStats s;
    rend::GetStats(s);
    auto n = [](u32 v) { return static_cast<int>(v); };
    Text().textColour = CYAN;
    Heading(l, "^2Render Structs");
    Row(l, "#tex   %d", n(s.textures));
    Row(l, "#texMp %d", n(s.textureMaps));
    Row(l, "#geom  %d", n(s.geometries));
    Blank(l);
    Row(l, "#vb    %d", n(s.vertexBuffers));
    Row(l, "#ib    %d", n(s.indexBuffers));
    Blank(l);
    Row(l, "#ch    %d", n(s.shaderCacheEntries));
    Row(l, "#uVs   %d", n(s.cachedVertexShaders));
    Row(l, "#nuVs  %d", n(s.vertexShaderKeys));
    Row(l, "#uPs   %d", n(s.cachedPixelShaders));
    Row(l, "#nuPs  %d", n(s.pixelShaderKeys));
    Row(l, "#tech  %d", n(s.techniques));
    Row(l, "#patt  %d", n(s.patterns));
    Row(l, "#mat   %d", n(s.materials));
    Row(l, "#matIn %d", n(s.materialInstances));
    EndBlock(l);
}

// Optional. It writes the number through its reference argument and returns false when it has none
// to give.
DebugOverlayEntityParticles s_entityParticles = nullptr;

// Live particles of the effect entities (while there are entities) and of the spawned
// effects, effect instances in use and made, particle chunks in use and made, and the
// instance pool's free list.
void ParticlesBlock(DebugPageLayout& l)
{
    const ParticlesStorage* storage = ParticlesStorage::Get();
    if (g_showParticlesStats.GetInt() == 0 || !storage)
        return;
    u32 entityParticles = 0;
    // A false return also resets the number, so anything the callback wrote before giving up is
    // not added to the total.
    if (!s_entityParticles || !s_entityParticles(entityParticles))
        entityParticles = 0;
    const ParticlePool& pool = storage->GetEffectPool();
    auto n = [](u32 v) { return static_cast<int>(v); };
    Text().textColour = CYAN;
    Heading(l, "^2Particles Stats");
    Row(l, "number   %-5d", n(entityParticles + storage->CountParticles()));
    // Instances in use are not counted separately: they are those carved from the pool less those
    // on its free list. With 64 carved and 20 free the row shows 44. The chunk rows below work the
    // same way.
    Row(l, "#instUse %-5d", n(pool.GetCarvedCount() - pool.GetFreeCount()));
    Row(l, "#instAll %-5d", n(pool.GetCarvedCount()));
    Row(l, "#poolUse %-5d", n(storage->GetChunkCount() - storage->GetFreeChunkCount()));
    Row(l, "#poolAll %-5d", n(storage->GetChunkCount()));
    Row(l, "#instPool%-5d", n(pool.GetFreeCount()));
    EndBlock(l);
}

void GrassBlock(DebugPageLayout& l)
{
    const Grass* grass = Scene::Get() ? Scene::Get()->GetGrass() : nullptr;
    if (g_showGrassStats.GetInt() == 0 || !grass)
        return;
    auto n = [](u32 v) { return static_cast<int>(v); };
    Text().textColour = CYAN;
    Heading(l, "^2Grass Stats");
    const u32 visible = grass->GetVisibleTotal();
    // Only the colour code differs; both formats take the same argument. Exactly 17000 still
    // prints without the code, 17001 with it.
    Row(l, visible > 17000 ? "^1#instVis %-5d" : "#instVis %-5d", n(visible));
    Row(l, "#instAll %-5d", n(grass->GetLoadedTotal()));
    Row(l, "#models  %-5d", n(grass->GetModelCount()));
    Row(l, "#dips    %-5d", n(grass->GetDrawCalls()));
    EndBlock(l);
}

// The decal system's stored and drawn ranges, lists, draw calls, segment geometries,
// batches, the largest queues of a frame and the mean vertices of a static decal.
void DecalsBlock(DebugPageLayout& l)
{
    const DecalsSystem* decals = DecalsSystem::Get();
    if (g_showDecalsStats.GetInt() == 0 || !decals)
        return;
    DecalStats s;
    decals->GetStats(s);
    auto n = [](u32 v) { return static_cast<int>(v); };
    Text().textColour = CYAN;
    Heading(l, "^2Decals Stats");
    Row(l, "#dcls  %d", n(s.storedRanges));
    Row(l, "#drawed%d", n(s.rangesDrawn));
    Row(l, "#hands %d", n(s.lists));
    Row(l, "#dips  %d", n(s.drawCalls));
    Row(l, "#vbs   %d", n(s.segmentGeometries));
    Row(l, "#lms   %d", n(s.batches));
    Row(l, "#stc/fr%d", n(s.maxZoneQueue));
    Row(l, "#dyn/fr%d", n(s.maxEntityQueue));
    Row(l, "#vts/dc%2.2f", double(s.meanStaticVertices));
    EndBlock(l);
}

// The memory pages belong to the developer tools, which the engine does not link.
DebugOverlayMemoryPages s_memoryPages = nullptr;
void MemoryPages()
{
    if (s_memoryPages)
        s_memoryPages();
}

// Counting moves the thread across every processor: once per run, not per frame.
const ProcessorCounts& Processors()
{
    if (!s_processors.known) {
        CpuInfo cpu = s_cpuHost ? CpuInfo(*s_cpuHost) : CpuInfo();
        ProcessorCounts& p = s_processors;
        cpu.CountProcessors(p.logical, p.cores, p.packages);
        p.coresPerPackage = cpu.GetCoresPerPackage();
        p.logicalPerPackage = cpu.GetLogicalPerPackage();
        p.known = true;
    }
    return s_processors;
}

} // namespace

// Starts a new column when fewer than reserve pixels remain below the cursor. On a screen 768 high
// with 110 reserved the limit is 658: a cursor at 658 stays, one at 660 moves right by width and
// back up to top. Call it between blocks, since a block does not wrap once begun.
void DebugPageLayout::Column(float reserve, float screenHeight)
{
    if (y > screenHeight - reserve) {
        x += width;
        y = top;
    }
}

void DebugOverlay::SetTextSink(DebugOverlayTextSink sink)
{
    s_sink = sink;
}

void DebugOverlay::SetMemoryPages(DebugOverlayMemoryPages pages)
{
    s_memoryPages = pages;
}

void DebugOverlay::SetEntityParticleCounter(DebugOverlayEntityParticles counter)
{
    s_entityParticles = counter;
}

void DebugOverlay::SetCpuHost(ICpuHost* host)
{
    s_cpuHost = host;
    // Drops the cached counts, which came from the previous host, so the next physics page counts
    // again through the new one.
    s_processors = ProcessorCounts();
}

// Averages over whole seconds: frames and their times add up until the time reaches 1.0, then the
// quotient is published and the count starts over. Four frames of 0.25 give 4.0, and a single
// frame of 2.0 gives 0.5. Call it once per frame; DrawStats already does.
void DebugOverlay::CountFrame(float frameTime)
{
    // A NaN in the sum would make the comparison with 1.0 false and be published as the rate. A
    // frame time of zero is accepted and counts as a frame.
    if (!std::isfinite(frameTime) || frameTime < 0.0f)
        return;
    ++s_countedFrames;
    s_countedTime += frameTime;
    if (s_countedTime < 1.0)
        return;
    s_fps = static_cast<float>(s_countedFrames / s_countedTime);
    s_countedFrames = 0;
    s_countedTime = 0.0;
}

float DebugOverlay::GetFrameRate()
{
    return s_fps;
}

// Also discards the second in progress, so the given rate stands until CountFrame has gathered a
// full new second.
void DebugOverlay::SetFrameRate(float fps)
{
    s_fps = fps;
    s_countedFrames = 0;
    s_countedTime = 0.0;
}

// Both bounds belong to the outer colours: 50.0 is already green and 35.0 still red, with yellow
// strictly between them.
u32 DebugOverlay::GetFpsColour()
{
    if (s_fps >= 50.0f)
        return 0xFF00FF00u;
    if (s_fps <= 35.0f)
        return 0xFFFF0000u;
    return 0xFFFFFF00u;
}

void DebugOverlay::DrawStats()
{
    // Ahead of the device test, so GetFrameRate stays current even where no page is drawn.
    CountFrame(Timer::GetRealFrameTime());
    // Where no frame is drawn (the game's null device) nobody reads the page.
    if (!rend::DeviceDrawsFrames())
        return;
    BeginPage(WHITE);
    DebugPageLayout l;
    FrameRateBlock(l);
    ScriptBlock(l);
    ViewBlock(l);
    RenderBlock(l);
    Scene::DrawStats(l.y); // at x = 0, like the blocks above
    const CVar* height = CVar::Find("r_height");
    // Without the variable the height is 0 and the limit in Column turns negative, for example 0 -
    // 110, so each Column call with the cursor on the screen opens a new column.
    const float screenHeight = height ? height->GetFloat() : 0.0f;
    l.Column(110.0f, screenHeight);
    RenderMemoryBlock(l);
    l.Column(140.0f, screenHeight);
    RenderStructsBlock(l);
    l.Column(100.0f, screenHeight);
    ParticlesBlock(l);
    l.Column(70.0f, screenHeight);
    GrassBlock(l);
    l.Column(110.0f, screenHeight);
    DecalsBlock(l);
    EndPage();
    // Called after EndPage, so the callback runs outside this page's render state and sets up what
    // it needs itself.
    MemoryPages();
}

// The rows have fixed positions and do not use DebugPageLayout. Without scene statistics the
// counters read 0, while the processor rows are filled all the same.
void DebugOverlay::DrawPhysicsStats()
{
    if (ph_showStats.GetInt() == 0)
        return;
    BeginPage(PHYSICS_COLOUR);
    const ProcessorCounts& cpu = Processors();
    if (ph_showStats.GetInt() == 1) {
        const sdk::SceneStats* stats = PhysicsWorld::GetSceneStats();
        auto c = [stats](u32 i) { return stats ? static_cast<int>(stats->counters[i]) : 0; };
        // Keeps the division in the table from dividing by zero. 8 logical processors and 4 cores
        // per package give 2 per core; a core count of 0 divides by 1.
        const u32 coresPerPackage = cpu.coresPerPackage ? cpu.coresPerPackage : 1;
        struct Line {
            float y;
            const char* format;
            int value;
        };
        const Line lines[] = {
            {35, "Materials                   %d", c(sdk::STAT_MATERIALS)},
            {45, "Dynamic actors              %d", c(sdk::STAT_DYNAMIC_ACTORS)},
            {55, "Static actors               %d", c(sdk::STAT_ACTORS) - c(sdk::STAT_DYNAMIC_ACTORS)},
            {65, "Total actors                %d", c(sdk::STAT_ACTORS)},
            {85, "Dynamic shapes              %d", c(sdk::STAT_DYNAMIC_SHAPES)},
            {95, "Static shapes               %d", c(sdk::STAT_STATIC_SHAPES)},
            {105, "Total shapes                %d", c(sdk::STAT_SHAPES)},
            {125, "Joints                      %d", c(sdk::STAT_JOINTS)},
            {145, "Number of pairs             %d", c(sdk::STAT_PAIRS)},
            {155, "Number in awake gorup       %d", c(sdk::STAT_AWAKE_DYNAMIC)},
            {175, "---CPU INFO---", 0},
            {185, "Max cores per physical      %d", static_cast<int>(cpu.coresPerPackage)},
            {195, "Max logic per core          %d", static_cast<int>(cpu.logicalPerPackage / coresPerPackage)},
            {205, "Total physical              %d", static_cast<int>(cpu.packages)},
            {215, "Total cores                 %d", static_cast<int>(cpu.cores)},
            {225, "Total logical               %d", static_cast<int>(cpu.logical)},
        };
        // The formats come from the table and not from literals at the call, hence the silenced
        // warning. Each may hold at most one %d; the heading row holds none, and its extra
        // argument is ignored.
        for (const Line& line : lines) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            Print(0.0f, line.y, line.format, line.value);
#pragma GCC diagnostic pop
        }
    }
    EndPage();
}

void DebugOverlay::DrawProfilerLegend()
{
    if (ph_showProfiler.GetInt() == 0)
        return;
    BeginPage(LEGEND_COLOUR);
    Print(200.0f, 60.0f, "Legend: zone percent/self/hier calls");
    EndPage();
}

// Writes name, total and own milliseconds and the number of calls, cut to size with the terminator
// included. A null buffer or zero size writes nothing.
void DebugOverlay::FormatProfilerZone(const ProfilerNode& zone, char* out, u32 size)
{
    if (!out || size == 0)
        return;
    const double msPerTick = Profiler::GetMillisecondsPerTick();
    const double total = static_cast<double>(zone.totalTicks) * msPerTick;
    // Own time is the total less what the children took. At 0.001 ms per tick, 5000 ticks with
    // 2000 in children print as 5.00/3.00, and with the default threshold of 2 the zone gets the
    // ^1 prefix.
    const double self = static_cast<double>(zone.totalTicks - zone.childTicks) * msPerTick;
    const char* name = zone.name ? zone.name : "";
    if (static_cast<double>(ed_drawProfilersThreshold.GetFloat()) > total)
        std::snprintf(out, size, "^2%s ^7%3.2f/%3.2f %d", name, total, self, zone.calls);
    else
        std::snprintf(out, size, "^1%s ^1%3.2f/%3.2f %d", name, total, self, zone.calls);
}

// Mode 1 prints the zones as an indented tree, mode 2 as a flat list. It records its own set-state
// command instead of calling BeginPage, so the font stays as it was, and EndPage closes both
// modes.
void DebugOverlay::DrawProfilerZones(float x, float y)
{
    const int mode = ed_drawProfilers.GetInt();
    if (mode != 1 && mode != 2)
        return;
    rend::DebugText& text = Text();
    rend::MeshRenderer::AddSetStateCmd();
    text.textColour = WHITE;
    const float lineHeight = text.GetLineHeight();
    char line[TEXT_LENGTH];
    if (mode == 1) {
        // Depth first on a fixed stack: every node is pushed once at most, so the table's
        // size bounds it. Siblings come out last first, each followed by its subtree.
        struct Entry {
            const ProfilerNode* zone;
            u32 depth;
        };
        // Static, so the table takes no room on the call stack. In return only one walk may run at
        // a time.
        static Entry stack[PROFILER_MAX_NODES];
        u32 top = 0;
        if (const ProfilerNode* root = Profiler::GetRoot())
            stack[top++] = {root, 0};
        const float indent = 2.0f * text.GetCharAdvance();
        while (top > 0) {
            const Entry e = stack[--top];
            FormatProfilerZone(*e.zone, line, sizeof line);
            // The root is already indented by one step of two characters, its children by two
            // steps, and so on down.
            Print(x + static_cast<float>(e.depth + 1) * indent, y, "%s", line);
            y += lineHeight;
            for (const ProfilerNode* child = e.zone->firstChild; child && top < PROFILER_MAX_NODES;
                 child = child->nextSibling)
                stack[top++] = {child, e.depth + 1};
        }
    } else {
        // The list follows the order of the node table, and starting at 1 leaves node 0 out.
        for (u32 i = 1; i < Profiler::GetNodeCount(); ++i) {
            FormatProfilerZone(*Profiler::GetNode(i), line, sizeof line);
            Print(x, y, "%s", line);
            y += lineHeight;
        }
    }
    EndPage();
}

// Prints one line outside any page and records no state commands. The line still has to be
// submitted, by SubmitText or by the next EndPage.
void DebugOverlay::PrintText(float x, float y, u32 colour, const char* format, ...)
{
    char line[TEXT_LENGTH];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    rend::DebugText& text = Text();
    text.SetFont(text.GetNormalFont());
    text.textColour = colour;
    Print(x, y, "%s", line);
}

// Submits what has been printed without touching the render state, which is up to the caller.
void DebugOverlay::SubmitText()
{
    rend::QuadBatch::Get().Submit(Text().GetMaterial());
}

void DebugOverlay::DrawSoundStats()
{
    const CVar* show = CVar::Find("s_showInfo");
    SoundSystem* sound = SoundSystem::Get();
    if (!show || show->GetInt() == 0 || !sound)
        return;
    // The sound system hands over position, colour and text, and the callback sends them through
    // Print, so the text sink sees these rows too. Nothing is submitted here: as with PrintText,
    // that is left to a later SubmitText or EndPage.
    sound->DrawStats(
        [](float x, float y, u32 colour, const char* text, void*) {
            Text().textColour = colour;
            Print(x, y, "%s", text);
        },
        nullptr);
}

} // namespace zel
