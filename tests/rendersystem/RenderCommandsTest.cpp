// The renderer's console commands: texture statistics against a golden file, buffer
// reports of a live buffers manager, usage lines, refused file names and the reload
// messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/ConCmdSystem.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/Log.h"
#include "platform/gfx/GfxTypes.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/RenderCommands.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "rendersystem/VertexFormat.h"

namespace zel::test {

namespace {

using rend::RenderCommands;
using rend::RenderCommandHooks;
using rend::RenderStatsReport;
using rend::TextureStatEntry;

// tests/data/rendersystem: from ZEL_TEST_DATA (set by CTest), else beside this source
// file, whose name the compiler was given relative to the build folder (the test
// executable lives in its "tests" folder).
std::string GoldenPath(const char* name)
{
    // The variable names the data folder itself, so "/x" leads to "/x/rendersystem/" followed by
    // the name.
    if (const char* data = std::getenv("ZEL_TEST_DATA"))
        return std::string(data) + "/rendersystem/" + name;
    std::filesystem::path source(__FILE__);
    if (source.is_relative()) {
        std::error_code ec;
        // Two parent steps drop the executable's name and its "tests" folder, which leaves the
        // build folder that the relative source path starts from. If the link can't be read, the
        // error code takes the failure without an exception, the path comes back empty and source
        // stays relative to the working directory.
        source = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / source;
    }
    // Two parent steps from this source file reach the tests folder. The normalising then folds
    // any ".." in the text of the path, without looking at the disk.
    return (source.parent_path().parent_path() / "data" / "rendersystem" / name).lexically_normal().string();
}

rend::TextureStatEntry Map(u32 kind, gfx::Format format, u32 w, u32 h, u32 d, u32 flags, u32 bytes, const char* name)
{
    TextureStatEntry e;
    e.kind = kind;
    e.format = static_cast<u32>(format);
    e.width = w;
    e.height = h;
    e.depth = d;
    e.loadFlags = flags;
    e.memorySize = bytes;
    e.name = name;
    return e;
}

// Two kinds: 2-D file maps given out of order (the report sorts them by format code,
// then texel count) and one volume map.
std::vector<TextureStatEntry> TwoKinds()
{
    // The byte sizes feed the totals expected further down: the three 2-D maps add up to 1144421,
    // and the volume map brings the sum to 1209957. Changing an entry also changes the golden
    // file's expected text.
    return {
        Map(rend::TEXMAP_FILE_2D, gfx::Format::DXT5, 256, 256, 1, 2, 85196, "textures\\cars\\truck"),
        Map(rend::TEXMAP_FILE_2D, gfx::Format::A8R8G8B8, 512, 512, 1, 0, 1048576, "textures\\sky\\clouds"),
        Map(rend::TEXMAP_FILE_2D, gfx::Format::A8R8G8B8, 64, 32, 1, 1, 10649, "textures\\misc\\no_texture"),
        Map(rend::TEXMAP_FILE_VOLUME, gfx::Format::A8R8G8B8, 16, 16, 16, 0, 65536, "textures\\grading\\warm"),
    };
}

// The hooks below capture nothing, so these globals carry the test's answers into them and their
// arguments back out.
std::vector<TextureStatEntry> g_maps;
u32 g_reloaded = 0;
i32 g_materialsChanged = 0;
// -1 means the reload hook has not run; otherwise it holds the force flag of the last call as 0 or
// 1.
int g_forced = -1;
std::string g_queuePath;

// Runs the commands against hooks that answer from the globals above, and puts the earlier hooks
// back afterwards. SetUp resets the maps, the force flag and the queue path, but not the two
// reload counts, so a test that relies on those sets them itself.
class RenderCommandsTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        RenderCommands::Register();
        RenderCommandHooks hooks;
        hooks.gatherTextures = [](std::vector<TextureStatEntry>& out) { out = g_maps; };
        hooks.reloadTextures = [] { return g_reloaded; };
        hooks.reloadMaterials = [](bool force) {
            g_forced = force ? 1 : 0;
            return g_materialsChanged;
        };
        hooks.dumpRenderQueue = [](const char* path) { g_queuePath = path; };
        // Taken after Register and before the replacement, so m_saved holds the hooks that were in
        // force without this fixture. TearDown restores them, and the live texture test does so
        // early.
        m_saved = RenderCommands::GetHooks();
        RenderCommands::SetHooks(hooks);
        g_maps = TwoKinds();
        g_forced = -1;
        g_queuePath.clear();
    }
    void TearDown() override
    {
        RenderCommands::SetHooks(m_saved);
        NullDeviceTest::TearDown();
    }
    // Dumps land below "dumps/" in the user folder, so a command given "vb.log" is checked at
    // "dumps/vb.log".
    std::string UserFile(const char* name) const
    {
        return std::string(GetSystemPaths().userFolder.CStr()) + "/dumps/" + name;
    }
    // Lines run with the player as their source, as if typed at the console.
    static void Run(const char* line) { ConCmdSystem::ExecuteLine(line, CONCMD_SOURCE_PLAYER); }

    RenderCommandHooks m_saved;
};

TEST_F(RenderCommandsTest, TextureFileMatchesTheGoldenReport)
{
    const std::string golden = ReadFile(GoldenPath("texStats.golden"));
    // Without this check an empty golden text would match an empty report.
    ASSERT_FALSE(golden.empty());
    // The report is compared first without the console, so a failure here points to the formatting
    // and a failure below to the command or the file writing. The command gets the same entries
    // through the gatherTextures hook.
    EXPECT_EQ(RenderStatsReport::TextureFile(TwoKinds()), golden);

    // The command writes the same text below the dumps folder through the file server.
    LogCapture log;
    DeviceMessageCounter messages;
    Run("r_dumpTexturesStats stats/tex.log");
    EXPECT_EQ(ReadFile(UserFile("stats/tex.log")), golden);
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Dump complete"));
    // One dump is expected to wait exactly once; the usage test expects no wait when the arguments
    // are wrong.
    EXPECT_EQ(messages.waits, 1);
}

TEST_F(RenderCommandsTest, EmptyKindsReportNothing)
{
    const std::string text = RenderStatsReport::TextureFile({});
    EXPECT_NE(text.find("Dynamic cube maps: 0\n"), std::string::npos);
    EXPECT_NE(text.find("** Dynamic cube maps ( 0 entries ) **\n"), std::string::npos);
    size_t nothing = 0;
    // The search resumes one character after the start of a match, because neighbouring matches
    // may share a newline: "\nnothing\nnothing\n" counts as two.
    for (size_t at = text.find("\nnothing\n"); at != std::string::npos; at = text.find("\nnothing\n", at + 1))
        ++nothing;
    // One "nothing" for each of the eight kinds, since the list passed in is empty.
    EXPECT_EQ(nothing, 8u);
    EXPECT_NE(text.find("Total ApproxSize for all textures: 0 (0.00 Kb / 0.00 Mb)\n\n"), std::string::npos);
}

TEST_F(RenderCommandsTest, ConsoleStatisticsGiveOneLinePerKindAndTheTotal)
{
    LogCapture log;
    Run("r_showTexturesStats");
    std::vector<std::string> lines;
    for (const LogCapture::Line& l : log.Lines())
        if (l.level == LOG_CONSOLE)
            lines.push_back(l.text);
    // Eight kinds, the ruler and the total make ten lines.
    ASSERT_EQ(lines.size(), 10u);
    // 85196 + 1048576 + 10649 = 1144421 bytes; dividing by 1024 gives 1117.60 Kb, and once more
    // 1.09 Mb.
    EXPECT_EQ(lines[0], "^22D textures               ^7( 3 entries ): ^3          1144421 (1117.60 Kb / 1.09 Mb)");
    EXPECT_EQ(lines[6], "^2Volume textures           ^7( 1 entries ): ^3              65536 (64.00 Kb / 0.06 Mb)");
    EXPECT_EQ(lines[8], "^6" + std::string(98, '=') + "\n");
    // The volume map's 65536 bytes join the 1144421 of the 2-D maps.
    EXPECT_EQ(lines[9], "^6Total ApproxSize for all textures: 1209957 (1181.60 Kb / 1.15 Mb)\n");
}

TEST_F(RenderCommandsTest, WrongArgumentCountPrintsUsageAndWritesNothing)
{
    struct Case {
        const char* command;
        const char* usage;
    };
    const Case cases[] = {
        {"r_dumpTexturesStats", "Usage: /DumpTexturesStats <filename>\n"},
        {"r_dumpVbStats", "Usage: /DumpVbStats <filename>\n"},
        {"r_dumpIbStats", "Usage: /DumpIbStats <filename>\n"},
        {"r_dumpRenderQueue", "Usage: /DumpRenderQueue <filename>\n"},
    };
    for (const Case& c : cases) {
        // Each command takes exactly one file name, so both none and two must bring up the usage
        // line.
        for (const std::string& line : {std::string(c.command), std::string(c.command) + " a.log b.log"}) {
            LogCapture log;
            DeviceMessageCounter messages;
            Run(line.c_str());
            EXPECT_TRUE(log.Contains(LOG_CONSOLE, c.usage)) << line;
            EXPECT_FALSE(log.ContainsAny("Dump complete")) << line;
            EXPECT_EQ(messages.waits, 0) << line;
        }
    }
    EXPECT_TRUE(g_queuePath.empty());
    // The folder must hold nothing at all, so even an empty dumps folder left behind would fail
    // the test.
    EXPECT_TRUE(std::filesystem::is_empty(GetSystemPaths().userFolder.CStr()));
}

TEST_F(RenderCommandsTest, NamesOutsideTheUserFolderAreRefused)
{
    const std::string outside = m_dir.Path() + "/outside.log";
    // Three ways out: a leading "..", an absolute path, and a path that goes down one folder and
    // up two, ending above its start although it begins with a plain name.
    for (const std::string& name : {std::string("../outside.log"), outside, std::string("a/../../outside.log")}) {
        LogCapture log;
        Run(("r_dumpVbStats " + name).c_str());
        Run(("r_dumpTexturesStats " + name).c_str());
        Run(("r_dumpRenderQueue " + name).c_str());
        EXPECT_FALSE(log.ContainsAny("Dump complete")) << name;
        EXPECT_TRUE(log.Contains(LOG_ERROR, "refused")) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
    // A refused name must not reach the render queue hook either.
    EXPECT_TRUE(g_queuePath.empty());

    Run("r_dumpRenderQueue queue.log");
    // An accepted name arrives at the hook as it was typed, without the dumps folder in front.
    EXPECT_EQ(g_queuePath, "queue.log");
}

TEST_F(RenderCommandsTest, DumpsNeverReplaceTheGamesOwnUserFiles)
{
    // A mod's configuration naming the local shader cache or the user configuration
    // writes below "dumps/" instead.
    ASSERT_TRUE(StartNull());
    const std::string user = GetSystemPaths().userFolder.CStr();
    // The short contents act as markers: if a dump replaced either file, the comparisons below
    // would no longer find them.
    WriteFile(user + "/shaders_cache/cacheLocal.dat", "cache");
    WriteFile(user + "/user_config.cfg", "config");
    LogCapture log;
    Run("r_dumpIbStats shaders_cache/cacheLocal.dat");
    Run("r_dumpTexturesStats user_config.cfg");
    // One such line from either command satisfies this; the two file checks at the end show that
    // both dumps were written.
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Dump complete"));
    EXPECT_EQ(ReadFile(user + "/shaders_cache/cacheLocal.dat"), "cache");
    EXPECT_EQ(ReadFile(user + "/user_config.cfg"), "config");
    EXPECT_FALSE(ReadFile(UserFile("shaders_cache/cacheLocal.dat")).empty());
    EXPECT_FALSE(ReadFile(UserFile("user_config.cfg")).empty());
}

TEST_F(RenderCommandsTest, ReloadsReportWhatChanged)
{
    LogCapture log;
    g_reloaded = 0;
    Run("r_reloadTextures");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Nothing to reload"));
    // Contains searches everything captured so far, so the log is emptied between runs to keep an
    // earlier message from satisfying or breaking a later check.
    log.Clear();
    g_reloaded = 3;
    Run("r_reloadTextures");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Reloaded 3 textures"));

    log.Clear();
    g_materialsChanged = 0;
    Run("r_reloadMaterials");
    // Without an argument the hook is called unforced; the argument 1 turns force on.
    EXPECT_EQ(g_forced, 0);
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Nothing to reload"));
    log.Clear();
    Run("r_reloadMaterials 1");
    EXPECT_EQ(g_forced, 1);
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Reloading every material pattern")) << "forced: every file is read again";
    EXPECT_FALSE(log.ContainsAny("Nothing to reload"));
    g_materialsChanged = 2;
    log.Clear();
    Run("r_reloadMaterials 1");
    // The number in brackets comes from the hook's result, here 2. With 0 changed files the forced
    // run above still announces the reload.
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Reloading every material pattern (2 changed on disk)"));
    log.Clear();
    // Unforced with changed files, the command reports the 2 files and names the forced form as
    // the way to read them.
    Run("r_reloadMaterials");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE,
                             "Nothing reloaded: 2 pattern file(s) changed on disk, r_reloadMaterials 1 reads them"));
    // A manager that cannot tell prints nothing: the reload happens at its next update.
    g_materialsChanged = -1;
    log.Clear();
    Run("r_reloadMaterials");
    EXPECT_FALSE(log.ContainsAny("Nothing to reload"));
}

TEST_F(RenderCommandsTest, LiveTexturesAreGatheredByKind)
{
    ASSERT_TRUE(StartNull());
    // Puts the real hooks back, so the reload command below no longer answers from g_reloaded.
    RenderCommands::SetHooks(m_saved);
    rend::Texture* flat = rend::TextureManager::CreateDynamicTexture("flat", 64, 32, rend::DYNTEX_ARGB, false);
    rend::Texture* volume = rend::TextureManager::CreateDynamicTexture("grade", 16, 16, rend::DYNTEX_VOLUME_ARGB, false);
    ASSERT_TRUE(flat && volume);
    // The test takes its own reference on each texture and gives it back at the end, after the
    // last report that needs them.
    flat->AddRef();
    volume->AddRef();
    std::vector<TextureStatEntry> maps;
    RenderStatsReport::GatherTextures(maps);
    const std::string text = RenderStatsReport::TextureFile(maps);
    // With the mesh renderer's three dynamic targets.
    EXPECT_NE(text.find("Dynamic 2D textures: 4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Dynamic volume textures: 1\n"), std::string::npos);
    // 64 x 32 texels at 4 bytes each make 8192 bytes.
    EXPECT_NE(text.find("  A8R8G8B8        64x32           8192 ( 8.00 Kb)         None    dyntexture_flat\n"),
              std::string::npos)
        << text;
    // The volume was created from a width and height of 16 and is reported 16 deep: 16 x 16 x 16 x
    // 4 = 16384 bytes.
    EXPECT_NE(text.find("  A8R8G8B8        16x16x16          16384 (16.00 Kb)    dyntexture_grade\n"),
              std::string::npos)
        << text;

    // Nothing loaded from a file has changed.
    LogCapture log;
    Run("r_reloadTextures");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Nothing to reload"));
    flat->Release();
    volume->Release();
}

TEST_F(RenderCommandsTest, CompletionProposesADatedFileName)
{
    ConsoleAutoComplete complete;
    complete.Reset("r_dumpVbStats");
    ConCmdArgs args;
    args.Tokenize("r_dumpVbStats");
    // Calls the command's completer directly with the tokenized line, so the proposal is tested
    // without any key handling.
    ConCmdSystem::FindCommand("r_dumpVbStats")->completer(args, complete);
    ASSERT_EQ(complete.GetCount(), 1u);
    // Hour and minute start at -1 because 0 is a valid time, while 0 is no valid month or day. A
    // field that was not filled in therefore fails the range check.
    int month = 0, day = 0, hour = -1, minute = -1;
    // "%3s" stores at most three characters and a terminator, which fits in the eight.
    char tail[8] = {};
    const std::string line = complete.GetAt(0);
    ASSERT_EQ(std::sscanf(line.c_str(), "r_dumpVbStats vbStats-%2d.%2d-%2d.%2d.%3s", &month, &day, &hour, &minute, tail),
              5)
        << line;
    // The scan also accepts one-digit numbers and stops after three letters of the extension.
    // Comparing the length with the full pattern catches missing zero padding and trailing text.
    EXPECT_EQ(line.size(), std::string("r_dumpVbStats vbStats-MM.DD-hh.mm.log").size());
    EXPECT_STREQ(tail, "log");
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour < 24 && minute >= 0);
}

TEST_F(RenderCommandsTest, BufferReportsListRangesInChainOrder)
{
    ASSERT_TRUE(StartNull());
    const u32 xc = rend::VertexFormat::FromName("XC");
    // The first two are static and share a vertex buffer, while the dynamic one gets its own. Just
    // the first has indices, so the index report has a single range in use. The reports number the
    // geometries #0 to #2 in this order of creation.
    rend::Geometry* a = rend::Geometry::Create(100, 30, rend::PRIM_TRIANGLES, xc);
    rend::Geometry* b = rend::Geometry::Create(50, 0, rend::PRIM_LINES, xc);
    rend::Geometry* d = rend::Geometry::CreateDynamic(64, 0, rend::PRIM_LINES, xc);
    ASSERT_TRUE(a && b && d);
    // The references keep the ranges occupied until both reports have been read.
    a->AddRef();
    b->AddRef();
    d->AddRef();

    LogCapture log;
    Run("r_dumpVbStats vb.log");
    Run("r_dumpIbStats ib.log");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Dump complete"));
    const std::string vb = ReadFile(UserFile("vb.log"));
    EXPECT_NE(vb.find("-== Log category  : Existing vertex buffers info\n"), std::string::npos);
    EXPECT_NE(vb.find("Vertex Buffers count: 2\n\tincuding:\n\t\tstatic: 1\n\t\tdynamic: 1\n"), std::string::npos);
    // 65536 vertices of 16 bytes fill 1048576 bytes. The three batches are the two static
    // geometries and the free rest.
    EXPECT_NE(vb.find("Static vb #0: vertex size - 16, vertices - 65536,\n\t\tsize -      1048576 b (1024.00 Kb "
                      "/  1.00 Mb), batches - 3\n"),
              std::string::npos)
        << vb;
    // a, then b, then the free rest, in address order.
    const size_t rowA =
        vb.find(" 0          XC            0         100           1600            true               geometry #0\n");
    // Starts at vertex 100, right behind the first geometry, and takes 50 x 16 = 800 bytes.
    const size_t rowB =
        vb.find(" 0          XC          100          50            800            true               geometry #1\n");
    // 65536 - 150 = 65386 vertices remain, which is 1046176 bytes at 16 each.
    const size_t rowFree = vb.find(" 0           -          150       65386        1046176           false\n");
    EXPECT_NE(rowA, std::string::npos) << vb;
    // The positions in the text stand for the order of the rows: a range at a lower address must
    // be printed earlier.
    EXPECT_LT(rowA, rowB);
    EXPECT_LT(rowB, rowFree);
    // The dynamic buffer holds just the 64 vertices asked for, unlike the static one, which is far
    // larger than its contents.
    EXPECT_NE(vb.find("Dynamic vb #1: vertex size - 16, vertices - 64,"), std::string::npos);
    EXPECT_NE(vb.find("\t\tvertex type - XC\n\t\tgeom name - geometry #2     \n"), std::string::npos) << vb;
    EXPECT_NE(vb.find("BufferItems overhead   - "), std::string::npos);

    const std::string ib = ReadFile(UserFile("ib.log"));
    EXPECT_NE(ib.find("Index Buffers count: 1\n"), std::string::npos) << ib;
    EXPECT_NE(ib.find("Static ib #0: indices - 131072,"), std::string::npos);
    // The 30 indices of the first geometry start at the beginning of the static index buffer.
    EXPECT_NE(ib.find("         0          30          true               geometry #0\n"), std::string::npos) << ib;
    EXPECT_NE(ib.find("Batches overhead   - "), std::string::npos);

    a->Release();
    b->Release();
    d->Release();
}

} // namespace
} // namespace zel::test
