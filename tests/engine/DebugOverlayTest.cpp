// The developer overlays on the null device: the grid and world axes as HelperDraw
// records them, the small axis's commands, the physics debug geometry under the z-flip,
// the file-access log, the statistics pages as a recording text sink sees them, the
// profiler tree and its display.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/DebugOverlay.h"
#include "engine/DecalsSystem.h"
#include "engine/FileAccessLog.h"
#include "engine/ParticleEffectInstance.h"
#include "engine/ParticlesStorage.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/CpuInfo.h"
#include "kernel/FileServer.h"
#include "kernel/JobSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Profiler.h"
#include "kernel/ReadBuffers.h"
#include "physics/PhysicsTestUtil.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/RenderCommand.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/TextStartup.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

using rend::HelperDraw;
using rend::MeshRenderer;
using rend::RenderCommand;

// Kinds found in the first word of a CMD_DEBUG_PRIMITIVE command. The tests below tell single
// lines, strips and axes apart by these values alone.
constexpr u32 ST_LINE = 0;
constexpr u32 ST_STRIP = 1;
constexpr u32 ST_AXES = 19;

// Sets a variable for the scope and puts its text back after.
class VarScope {
public:
    // An unknown name fails the test without ending it, so the pointer is checked before each use.
    // The old text goes into a std::string of our own, because SetText replaces what the variable
    // holds.
    VarScope(const char* name, const char* value) : m_var(CVar::Find(name))
    {
        EXPECT_NE(m_var, nullptr) << name;
        if (m_var) {
            m_old = m_var->GetText();
            m_var->SetText(value);
        }
    }
    // Scopes end in reverse order, so two scopes on one variable unwind properly: the inner one
    // puts back the outer one's value, and the outer one then the original text.
    ~VarScope()
    {
        if (m_var)
            m_var->SetText(m_old.c_str());
    }

private:
    CVar* m_var;
    std::string m_old;
};

// The commands recorded since a mark.
std::vector<RenderCommand> CommandsSince(u32 mark)
{
    // The mark is an index taken earlier from GetCommandCount and must not lie past the current
    // count, so no list swap may come between the two. The commands are copied, which keeps them
    // through later recording, but the pointers and parameter offsets inside them still refer to
    // the recorder's storage.
    const RenderCommand* c = MeshRenderer::GetCommands();
    return std::vector<RenderCommand>(c + mark, c + MeshRenderer::GetCommandCount());
}

// A device, the shipped data, the debug font and the helper.
class OverlayTest : public NullDeviceTest {
protected:
    // The file server reads the sources file, so that file is written first. A failed ASSERT
    // leaves only this function: gtest then skips the test body and still runs TearDown, while a
    // derived SetUp that called this one carries on with its next statement.
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        WriteFile(m_data.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull(1024, 768));
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ASSERT_TRUE(rend::InitFontsAndText());
        ASSERT_TRUE(HelperDraw::Create());
    }
    // The sink, the helper and the fonts are static and would outlast the fixture, so each is
    // taken down here, before the device. The file server goes last, since it was up before the
    // device was started.
    void TearDown() override
    {
        DebugOverlay::SetTextSink(nullptr);
        HelperDraw::Destroy();
        rend::ShutdownFontsAndText();
        NullDeviceTest::TearDown();
        FileServer::Get()->Shutdown();
    }
    static HelperDraw& H() { return *HelperDraw::Get(); }
    // Fills the line store with n entries of a strip.
    static void FillStore(u32 n)
    {
        // n must not be zero, because the address of the first point is taken. The check on the
        // count also demands that the store was empty before the call, so this works only straight
        // after a list swap.
        std::vector<Vec3> points(n);
        HelperDraw::LineStrip(&points[0].x, n, sizeof(Vec3), 0);
        ASSERT_EQ(H().GetStoreCount(), n);
    }

    TempDir m_data;
};

// ---------------------------------------------------------------- grid

TEST_F(OverlayTest, GridFollowsTheCameraInStepsOfTenAndFitsTheLineStore)
{
    // The expected centre (10, 0, -30) goes with the target and not with the position: z -25.1
    // goes down to -30, where cutting towards zero would give -20, and the position's -45.1 lies
    // between -50 and -40. The heights 30 and 3 must have no effect.
    rend::Camera camera(1.0f, 1.0f);
    camera.SetPosition(Vec3(14.9f, 30.0f, -45.1f));
    camera.SetTarget(Vec3(14.9f, 3.0f, -25.1f));
    camera.Apply();
    struct Case {
        const char* name;
        const char* camMode; // null: no such variable
        bool camera;
        u32 filled;          // line-store entries before the grid
        Vec3 centre;
        bool stripAdded;
        u32 axisLines;
    };
    // The last two rows pin the store's limit for a strip of 160 entries. From 3935 it ends at
    // 4095 and fits, leaving no room for even one axis line of two entries. From 3936 it would end
    // at 4096 and is refused, yet the five axis lines still fit, as they need only ten entries.
    const Case cases[] = {
        {"follows", "0", true, 0, Vec3(10, 0, -30), true, 5},
        {"editor camera", "1", true, 0, Vec3(0, 0, 0), true, 5},
        {"no variable", nullptr, true, 0, Vec3(0, 0, 0), true, 5},
        {"no camera", "0", false, 0, Vec3(0, 0, 0), true, 5},
        {"last fit", "1", true, 3935, Vec3(0, 0, 0), true, 0},
        {"store full", "1", true, 3936, Vec3(0, 0, 0), false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CVar> camMode;
        if (c.camMode)
        {
            // The variable lives for one case. The row with a null camMode needs the variable of
            // the rows before it to have left the registry together with its object.
            camMode = std::make_unique<CVar>("ed_camMode", CVAR_INT, c.camMode, CVAR_NONE);
            ASSERT_TRUE(CVarRegistry::Register(camMode.get()));
        }
        std::unique_ptr<rend::Camera> other;
        if (!c.camera) {
            // The current camera goes when it is destroyed.
            other = std::make_unique<rend::Camera>(1.0f, 1.0f);
            other->Apply();
            other.reset();
            ASSERT_EQ(rend::Camera::GetCurrent(), nullptr);
        }
        // Starting each case from an empty store makes c.filled an absolute position, which is how
        // the strip's vertices are found further down.
        MeshRenderer::SwapCommandLists(); // an empty list and line store
        HelperDraw::Upload();
        if (c.filled)
            FillStore(c.filled);
        const u32 mark = MeshRenderer::GetCommandCount();
        DebugOverlay::DrawGrid();
        // Six commands are there in each case: begin event, blend push, strip, pop, axes and end
        // event. The axis lines sit between the pop and the axes, from index 4 on, so the last two
        // commands are addressed from the back. Unlike a single line, a strip that does not fit
        // keeps its place in the list as CMD_NOTHING.
        const std::vector<RenderCommand> cmds = CommandsSince(mark);
        // A line that does not fit records nothing.
        ASSERT_EQ(cmds.size(), 6u + c.axisLines);
        EXPECT_EQ(cmds[0].type, rend::CMD_BEGIN_EVENT);
        EXPECT_STREQ(static_cast<const char*>(cmds[0].w[0].p), "Grid drawing");
        EXPECT_EQ(cmds[1].type, rend::CMD_PUSH_STATE);
        EXPECT_EQ(cmds[1].w[0].u, rend::SK_BLEND);
        EXPECT_EQ(cmds[1].w[1].u, 2u);
        EXPECT_EQ(cmds[3].type, rend::CMD_POP_STATE);
        const RenderCommand& axes = cmds[cmds.size() - 2];
        EXPECT_EQ(axes.type, rend::CMD_DEBUG_PRIMITIVE);
        EXPECT_EQ(axes.w[0].u, ST_AXES);
        EXPECT_EQ(cmds.back().type, rend::CMD_END_EVENT);
        const rend::HelperVertex* store = H().GetStore();
        if (c.stripAdded) {
            ASSERT_EQ(cmds[2].type, rend::CMD_DEBUG_PRIMITIVE);
            EXPECT_EQ(cmds[2].w[0].u, ST_STRIP);
            EXPECT_EQ(cmds[2].w[1].u, 160u);
            EXPECT_EQ(cmds[2].w[3].u, 0x507F7F7Fu);
            const rend::HelperVertex* s = store + c.filled;
            const float cx = c.centre.x, cz = c.centre.z;
            // The strip runs in a zigzag: along one line, one unit over, and back along the next.
            // Offsets -20 to 20 without 0 are 40 lines, and two ends each in two directions make
            // the 160 vertices.
            const float first[4][2] = {{cx - 20, cz - 20}, {cx + 20, cz - 20}, {cx + 20, cz - 19}, {cx - 20, cz - 19}};
            for (int i = 0; i < 4; ++i) {
                EXPECT_FLOAT_EQ(s[i].x, first[i][0]) << i;
                EXPECT_FLOAT_EQ(s[i].y, 0.0f) << i;
                EXPECT_FLOAT_EQ(s[i].z, first[i][1]) << i;
            }
            // No line at offset 0: the world axes draw the centre lines.
            for (u32 i = 0; i < 160; ++i)
                EXPECT_FALSE(s[i].x == cx || s[i].z == cz) << i;
        } else {
            EXPECT_EQ(cmds[2].type, rend::CMD_NOTHING);
        }
        for (u32 i = 4; i < 4 + c.axisLines; ++i) {
            EXPECT_EQ(cmds[i].type, rend::CMD_DEBUG_PRIMITIVE) << i;
            EXPECT_EQ(cmds[i].w[0].u, ST_LINE) << i;
        }
        // Each axis line takes two entries. A case that starts empty ends at 160 + 10 = 170, and
        // the last fit ends at 3935 + 160 = 4095.
        EXPECT_EQ(H().GetStoreCount(), c.filled + (c.stripAdded ? 160u : 0u) + 2 * c.axisLines);
        // Destroying the other camera left none current, so the outer one is applied again for the
        // cases that follow.
        if (!c.camera) {
            camera.Apply();
        }
    }
    // Negative values count as off just like zero. Off means that not even the event markers are
    // recorded and the store stays as it was.
    for (const char* off : {"0", "-1"}) {
        VarScope grid("ed_showGrid", off);
        const u32 mark = MeshRenderer::GetCommandCount();
        const u32 store = H().GetStoreCount();
        DebugOverlay::DrawGrid();
        EXPECT_EQ(MeshRenderer::GetCommandCount(), mark) << off;
        EXPECT_EQ(H().GetStoreCount(), store) << off;
    }
}

// ---------------------------------------------------------------- small axis

TEST_F(OverlayTest, SmallAxisSitsInTheCornerAndTurnsWithTheView)
{
    rend::Camera camera(1.0f, 1.0f);
    camera.SetPosition(Vec3(0, 0, 0));
    camera.SetTarget(Vec3(1, 0, 0)); // looking along +x
    camera.Apply();
    const u32 viewTop = rend::GetViewStackTop();
    const u32 mark = MeshRenderer::GetCommandCount();
    DebugOverlay::DrawAxis();
    const std::vector<RenderCommand> c = CommandsSince(mark);
    // The frame constants are recorded twice: once after the small axis's own projection and view
    // are pushed, and again after both are popped. Without the second one, whatever is drawn next
    // would still use the axis's matrices.
    const u32 expected[] = {rend::CMD_BEGIN_EVENT,     rend::CMD_PUSH_STATE,    rend::CMD_PUSH_PROJECTION,
                            rend::CMD_PUSH_VIEW,       rend::CMD_FRAME_CONSTANTS, rend::CMD_DEBUG_PRIMITIVE,
                            rend::CMD_POP_PROJECTION,  rend::CMD_POP_VIEW,    rend::CMD_FRAME_CONSTANTS,
                            rend::CMD_POP_STATE,       rend::CMD_END_EVENT};
    ASSERT_EQ(c.size(), std::size(expected));
    for (size_t i = 0; i < c.size(); ++i)
        EXPECT_EQ(c[i].type, expected[i]) << i;
    EXPECT_STREQ(static_cast<const char*>(c[0].w[0].p), "Small axis drawing");
    EXPECT_EQ(c[1].w[0].u, rend::SK_DEPTH);
    EXPECT_EQ(c[1].w[1].u, 0u);
    EXPECT_EQ(c[9].w[0].u, rend::SK_DEPTH);
    // 0.04 is 2/50 and 0.0533333 is 2/37.5, so the projection covers 50 units across and, at 1024
    // by 768, 50 * 768 / 1024 = 37.5 units down. That keeps the axis undistorted on a screen that
    // is not square.
    const float* ortho = MeshRenderer::GetParams(c[2].w[0].u);
    ASSERT_NE(ortho, nullptr);
    EXPECT_FLOAT_EQ(ortho[0], 0.04f);
    EXPECT_FLOAT_EQ(ortho[5], 0.0533333f);
    EXPECT_FLOAT_EQ(ortho[10], 0.001f);
    EXPECT_FLOAT_EQ(ortho[14], -0.000001f);
    EXPECT_EQ(c[5].w[0].u, ST_AXES);
    const float* axes = HelperDraw::GetParams(c[5].w[2].u);
    ASSERT_NE(axes, nullptr);
    Matrix4 m;
    std::memcpy(m.m, axes, sizeof(m.m));
    // The fourth row holds the translation. Through the projection, -24 * 0.04 and -18 * 0.0533333
    // both come to -0.96, just inside the left and bottom edges.
    EXPECT_FLOAT_EQ(m.At(3, 0), -24.0f);
    EXPECT_FLOAT_EQ(m.At(3, 1), -18.0f);
    EXPECT_FLOAT_EQ(m.At(3, 2), 0.0f);
    // The world's x axis points into the screen along this view: the view rotation's
    // first row carries it onto the view's depth axis.
    const Matrix4 view = camera.GetViewMatrix();
    for (u32 col = 0; col < 3; ++col)
        EXPECT_NEAR(m.At(0, col), view.At(0, col), 1e-4f) << col;
    // Only the size is checked, so the test holds whichever way the view's depth axis points.
    EXPECT_NEAR(std::fabs(m.At(0, 2)), 1.0f, 1e-4f);
    EXPECT_EQ(rend::GetViewStackTop(), viewTop) << "recording touches no stack";
}

// ---------------------------------------------------------------- physics

class PhysicsOverlayTest : public OverlayTest {
protected:
    // The world comes up after the device and, in TearDown, goes before it.
    void SetUp() override
    {
        OverlayTest::SetUp();
        m_world.SetUpWorld();
    }
    void TearDown() override
    {
        m_world.TearDownWorld();
        OverlayTest::TearDown();
    }
    // PhysicsWorldTest is a fixture itself, so it is held as a member instead of being a second
    // base. TestBody is pure virtual in gtest and needs an empty body before the struct can be
    // created, and the wrappers and the using declaration open up protected members.
    struct World : PhysicsWorldTest {
        void SetUpWorld() { SetUp(); }
        void TearDownWorld() { TearDown(); }
        void TestBody() override {}
        using PhysicsWorldTest::Box;
    } m_world;
};

TEST_F(PhysicsOverlayTest, DebugGeometryIsFlippedBackAndDepthFollowsTheSwitch)
{
    VarScope statics("ph_visualizeShapeStatic", "1");
    VarScope shapes("ph_visualizeCollisionShapes", "1");
    VarScope scale("ph_visualizeScale", "1");
    m_world.Box(Vec3(0, 0, -5), Vec3(0.5f, 0.5f, 0.5f), false);
    // The geometry is read after a step, so the three switches are set and the box is added before
    // this update.
    PhysicsWorld::Update(1.0f / 60.0f);
    for (const char* zb : {"0", "1"}) {
        SCOPED_TRACE(zb);
        VarScope depth("ph_visualizeZbEnable", zb);
        const u32 mark = MeshRenderer::GetCommandCount();
        DebugOverlay::DrawPhysics();
        const std::vector<RenderCommand> c = CommandsSince(mark);
        ASSERT_GE(c.size(), 3u);
        EXPECT_EQ(c.front().type, rend::CMD_PUSH_STATE);
        EXPECT_EQ(c.front().w[0].u, rend::SK_DEPTH);
        // The second word of the depth push carries the switch: 1 with depth testing on, 0 with it
        // off. The push is there in both cases, so the pop at the end always has its partner.
        EXPECT_EQ(c.front().w[1].u, zb[0] == '1' ? 1u : 0u);
        EXPECT_EQ(c.back().type, rend::CMD_POP_STATE);
        // The lines' records, by reference, through the recorded transform.
        u32 count = 0;
        const sdk::DebugLine* lines = PhysicsWorld::GetDebugLines(count);
        ASSERT_GT(count, 0u);
        // The command for the lines is recognised by its element count being equal to the number
        // of debug lines. If several primitives had that count, the last one would be taken.
        const RenderCommand* linesCmd = nullptr;
        for (const RenderCommand& r : c)
            if (r.type == rend::CMD_DEBUG_PRIMITIVE && r.w[1].u == count)
                linesCmd = &r;
        ASSERT_NE(linesCmd, nullptr);
        // The parameter block starts with the 16 floats of the matrix, followed by the raw bytes
        // of a pointer to the positions. Both are copied out with memcpy, since a float array
        // cannot be read as a pointer directly. Because only the address is recorded, the world's
        // lines have to stay in place until the command is drawn.
        const float* slots = HelperDraw::GetParams(linesCmd->w[2].u);
        ASSERT_NE(slots, nullptr);
        Matrix4 m;
        std::memcpy(m.m, slots, sizeof(m.m));
        const void* positions = nullptr;
        std::memcpy(&positions, slots + 16, sizeof(positions));
        EXPECT_EQ(positions, &lines->p0.x) << "passed by reference";
        for (u32 i = 0; i < count; ++i)
            for (const sdk::Vec3* p : {&lines[i].p0, &lines[i].p1}) {
                // The box stands at z -5 with a half size of 0.5, so each end of a line must come
                // out between -5.5 and -4.5, give or take 0.01. Without the flip in the recorded
                // matrix the lines would land around +5.
                const Vec3 world = m.TransformPoint(Vec3(p->x, p->y, p->z));
                EXPECT_NEAR(world.z, -5.0f, 0.51f) << i;
            }
    }
    // No update runs after this change, so the world is not asked to rebuild its lines. The scale
    // has to be looked at when drawing for the list to come out empty.
    VarScope off("ph_visualizeScale", "0");
    const u32 mark = MeshRenderer::GetCommandCount();
    DebugOverlay::DrawPhysics();
    const std::vector<RenderCommand> c = CommandsSince(mark);
    ASSERT_EQ(c.size(), 2u) << "only the depth push and pop";
    EXPECT_EQ(c[0].type, rend::CMD_PUSH_STATE);
    EXPECT_EQ(c[1].type, rend::CMD_POP_STATE);
}

// ---------------------------------------------------------------- file-access log

TEST_F(OverlayTest, FileAccessLogPrintsModeAndName)
{
    WriteFile(m_data.File("probe/config.cfg"), "set x 1\n");
    WriteFile(m_data.File("DataSources.txt"), ShippedDataSources() + m_data.File("probe") + "\n");
    // SetUp has already started the server with the shorter list of sources, so it is shut down
    // and started again to pick up the probe folder.
    FileServer::Get()->Shutdown();
    ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
    FileServer& files = *FileServer::Get();
    files.SetOpenListener(&FileAccessLog::Get());
    struct Case {
        const char* logAccess;
        int action; // 0 open for reading, 1 open for writing, 2 whole-file read
        const char* name;
        const char* line; // null: nothing printed
    };
    // Both strings are named variables because the table keeps only their c_str pointers, which
    // must stay valid through the loop.
    const std::string written = m_dir.File("written.txt");
    const std::string writtenLine = "[w] " + written;
    // The third row asks for the name in mixed case and expects it in lower case. The second opens
    // a file outside the data sources, and its full path is printed.
    const Case cases[] = {
        {"1", 0, "config.cfg", "[r] config.cfg"},
        {"1", 1, written.c_str(), writtenLine.c_str()},
        {"1", 2, "Config.CFG", "[r] config.cfg"},
        {"0", 0, "config.cfg", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VarScope log("file_logAccess", c.logAccess);
        LogCapture capture;
        if (c.action == 2) {
            void* data = nullptr;
            ASSERT_TRUE(files.ReadFile(c.name, &data));
            // The buffer handed out by ReadFile belongs to ReadBuffers and goes back there.
            ReadBuffers::Release(data);
        } else {
            FileHandle f = files.Open(c.name, c.action == 0 ? FILE_OPEN_READ : FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            EXPECT_TRUE(f.IsOpen());
        }
        // Other messages may reach the capture too, so only lines that begin with a bracket are
        // counted. Each access must give exactly one of them, the whole-file read included.
        std::vector<std::string> printed;
        for (const LogCapture::Line& l : capture.Lines())
            if (l.text.rfind("[", 0) == 0)
                printed.push_back(l.text);
        if (c.line) {
            ASSERT_EQ(printed.size(), 1u);
            EXPECT_EQ(printed[0], c.line);
        } else {
            EXPECT_TRUE(printed.empty());
        }
    }
    // The server outlives this test, so the listener is taken off again.
    files.SetOpenListener(nullptr);
}

// ---------------------------------------------------------------- pages

struct Printed {
    float x, y;
    u32 colour;
    std::string text;
};
// Record is a free function with no object to write to, so what it receives is kept here. The list
// outlives each test and grows with every draw, which is why the tests clear it before a draw
// whose lines they want to see alone.
std::vector<Printed> g_printed;

bool Record(float x, float y, u32 colour, const char* text)
{
    // The text is copied, since the caller may reuse its buffer for the next line.
    g_printed.push_back({x, y, colour, text});
    return true;
}

// Gives the first line that starts with the prefix, or null. The pointer goes into g_printed, so
// it must be used before the list is cleared or another line is printed.
const Printed* FindPrinted(const std::string& prefix)
{
    for (const Printed& p : g_printed)
        if (p.text.rfind(prefix, 0) == 0)
            return &p;
    return nullptr;
}

// The sink is installed here, and OverlayTest::TearDown takes it off, so this class needs no
// TearDown of its own.
class PagesTest : public OverlayTest {
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        g_printed.clear();
        DebugOverlay::SetTextSink(Record);
    }
};

TEST_F(PagesTest, FrameRateBlockDecidesWhereTheNextBlockStarts)
{
    VarScope script("script_showStats", "1");
    struct Case {
        const char* mode;
        size_t lines;
        float heading;
    };
    // Lines are ten units high and one empty line follows the block: one line puts the next
    // heading at 20, four lines put it at 50.
    for (const Case& c : {Case{"1", 1, 20.0f}, Case{"2", 4, 50.0f}}) {
        SCOPED_TRACE(c.mode);
        VarScope fps("g_showFpsStats", c.mode);
        g_printed.clear();
        DebugOverlay::DrawStats();
        size_t timing = 0;
        for (const Printed& p : g_printed)
            timing += p.text.rfind("fps", 0) == 0 || p.text.rfind("ms/frame", 0) == 0 ||
                      p.text.rfind("sys  time", 0) == 0 || p.text.rfind("game time", 0) == 0;
        EXPECT_EQ(timing, c.lines);
        const Printed* heading = FindPrinted("^2Script Stats");
        ASSERT_NE(heading, nullptr);
        EXPECT_FLOAT_EQ(heading->y, c.heading);
        EXPECT_FLOAT_EQ(heading->x, 0.0f);
    }
}

TEST_F(PagesTest, ColumnsAreAsWideAsTheScriptBlockMakesThem)
{
    // A height of 128 leaves no room for one block below another, so the memory block opens the
    // second column and the structs block the third. With the script block on, they start at 200
    // and 400, without it at 120 and 240.
    VarScope height("r_height", "128");
    VarScope render("r_showStats", "1");
    VarScope memory("r_showMemStats", "1");
    VarScope structs("r_showStructStats", "1");
    for (const char* script : {"0", "1"}) {
        SCOPED_TRACE(script);
        VarScope scriptStats("script_showStats", script);
        g_printed.clear();
        DebugOverlay::DrawStats();
        const Printed* memoryHeading = FindPrinted("^2Render Memory");
        const Printed* structsHeading = FindPrinted("^2Render Structs");
        ASSERT_NE(memoryHeading, nullptr);
        ASSERT_NE(structsHeading, nullptr);
        const float width = script[0] == '1' ? 200.0f : 120.0f;
        EXPECT_FLOAT_EQ(memoryHeading->x, width);
        EXPECT_FLOAT_EQ(structsHeading->x, 2 * width);
        // Each new column starts at the column top, one line below it.
        EXPECT_FLOAT_EQ(memoryHeading->y, structsHeading->y);
    }
    // The live geometries are counted (the helper's meshes at least).
    const Printed* geom = FindPrinted("#geom");
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(geom->text, "#geom  " + std::to_string(rend::Geometry::GetCount()));
    EXPECT_GT(rend::Geometry::GetCount(), 0u);
}

TEST_F(PagesTest, RenderStatisticsAreTheLastDrawnFrames)
{
    // One frame with a helper line and a run of text: what reached the device is what the
    // block prints.
    HelperDraw::Line(Vec3(0, 0, 0), Vec3(1, 1, 1), 0xFFFFFFFFu);
    rend::DebugText::Get().Printf(0, 0, "AB");
    // Text waits in the quad batch, so it is submitted with its own material and uploaded before
    // the frame goes out. Otherwise it would not be among the frame's draws.
    rend::QuadBatch::Get().Submit(rend::DebugText::Get().GetMaterial());
    rend::QuadBatch::Get().Upload();
    MeshRenderer::SubmitFrame();
    // Jobs may still be working on the frame, so they are waited for before the device's counters
    // are read.
    if (JobSystem* jobs = Kernel::Get()->GetJobSystem())
        jobs->WaitAll();
    ASSERT_GT(Device()->drawCount, 0u);
    VarScope render("r_showStats", "1");
    g_printed.clear();
    DebugOverlay::DrawStats();
    // Values start at the eleventh character, after the padded label. A missing row gives -1,
    // which no counter can have.
    auto value = [](const char* label) {
        const Printed* p = FindPrinted(label);
        return p ? std::stoi(p->text.substr(10)) : -1;
    };
    EXPECT_EQ(value("dips") + value("dps "), int(Device()->drawCount));
    EXPECT_EQ(value("tris "), int(Device()->primitivesDrawn));
    EXPECT_GE(value("query all"), value("query use"));
}

TEST_F(PagesTest, TheSceneBlockPrintsBeforeTheRenderMemory)
{
    VarScope memory("r_showMemStats", "1");
    VarScope scene("scene_showStats", "1");
    DebugOverlay::DrawStats();
    const Printed* alone = FindPrinted("^2Render Memory");
    ASSERT_NE(alone, nullptr);
    EXPECT_FLOAT_EQ(alone->y, 10.0f) << "no scene, no scene block";
    ASSERT_NE(Scene::Create(), nullptr);
    g_printed.clear();
    DebugOverlay::DrawStats();
    // Called directly from 0, the scene's block moves y to its own end, which gives its height
    // without a fixed number in the test. The extra lines it prints do no harm, because the lookup
    // below takes the first match.
    float y = 0.0f;
    Scene::DrawStats(y);
    // The scene is destroyed before the checks, so a failed ASSERT cannot leave it to the next
    // test.
    Scene::Destroy();
    EXPECT_GT(y, 0.0f);
    const Printed* after = FindPrinted("^2Render Memory");
    ASSERT_NE(after, nullptr);
    EXPECT_FLOAT_EQ(after->y, y + 10.0f) << "one empty line below the scene's block";
}

TEST_F(PagesTest, TheRenderMemoryBlockCountsDynamicAndFileTextures)
{
    VarScope memory("r_showMemStats", "1");
    const auto Count = [](const char* row) {
        const Printed* p = FindPrinted(row);
        return p ? std::atoi(p->text.c_str() + std::strlen(row)) : -1;
    };
    DebugOverlay::DrawStats();
    // The counts are compared with those from before, not with fixed numbers, because the fixture
    // has loaded textures of its own. A render target must raise the dynamic count by one and
    // leave the file count alone.
    const int dynamicBefore = Count("#dynTex");
    const int fileBefore = Count("#statTex");
    ASSERT_GE(dynamicBefore, 0);
    rend::Texture* target = rend::TextureManager::CreateDynamicTexture("count_me", 16, 16, rend::DYNTEX_RT_ALPHA, false);
    ASSERT_NE(target, nullptr);
    g_printed.clear();
    DebugOverlay::DrawStats();
    EXPECT_EQ(Count("#dynTex"), dynamicBefore + 1);
    EXPECT_EQ(Count("#statTex"), fileBefore);
    target->Release();
}

// A block of 110 on a screen of 768 still fits at 658, where it ends exactly on the edge. At 659
// it would end at 769, so x moves on by the width of 200 and y goes back to the top at 40.
TEST(DebugPageLayout, AColumnMovesOnlyPastTheScreen)
{
    for (const float y : {658.0f, 659.0f}) {
        DebugPageLayout l;
        l.top = 40.0f;
        l.width = 200.0f;
        l.y = y;
        l.Column(110.0f, 768.0f);
        const bool moved = y > 658.0f;
        EXPECT_FLOAT_EQ(l.x, moved ? 200.0f : 0.0f) << y;
        EXPECT_FLOAT_EQ(l.y, moved ? 40.0f : y) << y;
    }
}

TEST(DebugOverlayFps, FrameRateColours)
{
    struct Case {
        float fps;
        u32 colour;
    };
    // The red limit includes its own value: 35 is red and 35.01 already yellow. 50 is green.
    const Case cases[] = {{50.0f, 0xFF00FF00u}, {35.0f, 0xFFFF0000u}, {35.01f, 0xFFFFFF00u}, {0.0f, 0xFFFF0000u}};
    for (const Case& c : cases) {
        DebugOverlay::SetFrameRate(c.fps);
        EXPECT_EQ(DebugOverlay::GetFpsColour(), c.colour) << c.fps;
    }
}

// The rate is the frames of the last full second: frames at load near zero, slow frames
// of over a second and broken times each give what a stopwatch would.
TEST(DebugOverlayFps, TheRateIsTheFramesCountedOverTheLastSecond)
{
    struct Case {
        const char* what;
        std::vector<float> frames;
        float rate;
    };
    // Except for the 1.417 and 0.3 s frames, the valid times are binary fractions, so their sums
    // reach one second exactly; a step like 1/60 could end just short of it. The zero frame adds
    // no time but is counted, which gives 33 frames and not 32. In the broken row only the two
    // halves count: 2 frames in 1 s.
    const Case cases[] = {
        {"64 frames a second", std::vector<float>(64, 1.0f / 64.0f), 64.0f},
        {"a zero frame at load, then 31.25 ms frames", [] {
             std::vector<float> f = {0.0f};
             f.insert(f.end(), 32, 0.03125f);
             return f;
         }(), 33.0f},
        {"one frame of 1.417 s", {1.417f}, 1.0f / 1.417f},
        {"broken times count nothing", {NAN, -1.0f, INFINITY, 0.5f, 0.5f}, 2.0f},
        {"less than a second keeps the rate shown", {0.3f, 0.3f}, 7.0f},
    };
    for (const Case& c : cases) {
        // Setting the rate must also drop the part of a second already counted. The last row
        // leaves two frames and 0.6 s behind, which would otherwise spoil the reading of 128
        // below.
        DebugOverlay::SetFrameRate(7.0f);
        for (float t : c.frames)
            DebugOverlay::CountFrame(t);
        EXPECT_NEAR(DebugOverlay::GetFrameRate(), c.rate, 0.01f) << c.what;
    }
    // The next second starts afresh: 1.417 s frames after fast ones read 0.7.
    DebugOverlay::SetFrameRate(0.0f);
    for (int i = 0; i < 128; ++i)
        DebugOverlay::CountFrame(1.0f / 128.0f);
    EXPECT_NEAR(DebugOverlay::GetFrameRate(), 128.0f, 0.01f);
    DebugOverlay::CountFrame(1.417f);
    EXPECT_NEAR(DebugOverlay::GetFrameRate(), 1.0f / 1.417f, 0.01f);
}

// A processor of two packages of two cores with two threads each that counts how often
// the scheduler is asked.
class CountingCpu : public ICpuHost {
public:
    // The registers come in the order EAX, EBX, ECX, EDX, and the vendor text is spread over EBX,
    // EDX and ECX, hence the indices 1, 3, 2. Leaf 1 gives four logical processors per package,
    // and leaf 4 stores the number of cores less one from bit 26 up. So 4 / 2 = 2 threads per
    // core. Other leaves are refused.
    bool Cpuid(u32 leaf, u32, u32 regs[4]) override
    {
        regs[0] = regs[1] = regs[2] = regs[3] = 0;
        if (leaf == 0) {
            regs[0] = 4;
            std::memcpy(&regs[1], "Genu", 4);
            std::memcpy(&regs[3], "ineI", 4);
            std::memcpy(&regs[2], "ntel", 4);
        } else if (leaf == 1) {
            regs[1] = 4u << 16; // logical per package
            regs[3] = CPUID_EDX_HTT;
        } else if (leaf == 4) {
            regs[0] = (2u - 1u) << 26; // cores per package
        } else {
            return false;
        }
        return true;
    }
    u64 ReadTimeStamp() override { return 0; }
    bool GetPerformanceFrequency(u64& t) override
    {
        t = 1000;
        return true;
    }
    u64 ReadPerformanceCounter() override { return 0; }
    void Sleep(u32) override {}
    // Eight bits stand for eight logical processors, two packages of four. The count goes up here,
    // since the processor can't be surveyed without asking for this mask.
    u64 GetProcessAffinity() override
    {
        ++asked;
        return 0xFF;
    }
    u64 GetSystemAffinity() override { return 0xFF; }
    // Every mask is accepted and the real thread is left where it is.
    bool SetThreadAffinity(u64 mask) override
    {
        current = mask;
        return true;
    }
    void RaisePriority() override {}
    void RestorePriority() override {}
    int asked = 0;
    u64 current = 0xFF;
};

class PhysicsPageTest : public PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        m_world.SetUpWorld();
        DebugOverlay::SetCpuHost(&m_cpu);
    }
    void TearDown() override
    {
        // The overlay holds a pointer to a member of this fixture, so it is cleared before the
        // fixture goes away.
        DebugOverlay::SetCpuHost(nullptr);
        m_world.TearDownWorld();
        PagesTest::TearDown();
    }
    struct World : PhysicsWorldTest {
        void SetUpWorld() { SetUp(); }
        void TearDownWorld() { TearDown(); }
        void TestBody() override {}
        using PhysicsWorldTest::Box;
        using PhysicsWorldTest::scene;
    } m_world;
    CountingCpu m_cpu;
};

TEST_F(PhysicsPageTest, SixteenLinesOfAKnownSceneAndTheProcessorCountedOnce)
{
    VarScope stats("ph_showStats", "1");
    // The floor's top is at -1 + 0.5 = -0.5, exactly where the body's underside is, which gives
    // the single pair. The second static box is 30 units off and touches nothing. The shape added
    // to the body makes two dynamic shapes on one dynamic actor.
    m_world.Box(Vec3(0, -1, 0), Vec3(10, 0.5f, 10), false);
    m_world.Box(Vec3(30, 0, 0), Vec3(1, 1, 1), false);
    PhysicsActor* body = m_world.Box(Vec3(0, 0, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    PhysicsActor::AddBoxShape(body, Vec3(0.2f, 0.2f, 0.2f), Matrix4::Translation(Vec3(0, 1, 0)), 0, 0, 0);
    PhysicsWorld::Update(1.0f / 60.0f);
    DebugOverlay::DrawPhysicsStats();
    ASSERT_EQ(g_printed.size(), 16u);
    EXPECT_FLOAT_EQ(g_printed.front().y, 35.0f);
    // At ten units a line, 35 to 225 covers 20 rows, so the 16 lines leave four rows empty between
    // groups.
    EXPECT_FLOAT_EQ(g_printed.back().y, 225.0f);
    for (const Printed& p : g_printed) {
        EXPECT_EQ(p.colour, 0xFFFFCDFFu);
        EXPECT_FLOAT_EQ(p.x, 0.0f);
    }
    auto value = [](const char* label) {
        const Printed* p = FindPrinted(label);
        return p ? std::stoi(p->text.substr(28)) : -1;
    };
    EXPECT_EQ(value("Materials"), int(m_world.scene->GetHighestMaterialIndex()));
    EXPECT_EQ(value("Dynamic actors"), 1);
    EXPECT_EQ(value("Static actors"), 2);
    EXPECT_EQ(value("Total actors"), 3);
    EXPECT_EQ(value("Dynamic shapes"), 2);
    EXPECT_EQ(value("Static shapes"), 2);
    EXPECT_EQ(value("Total shapes"), 4);
    EXPECT_EQ(value("Joints"), 0);
    EXPECT_EQ(value("Number of pairs"), 1) << "the body resting on the floor";
    EXPECT_EQ(value("Number in awake gorup"), 1);
    EXPECT_EQ(value("Max cores per physical"), 2);
    EXPECT_EQ(value("Max logic per core"), 2);
    EXPECT_NE(FindPrinted("---CPU INFO---"), nullptr);

    const int asked = m_cpu.asked;
    // Shows that the page really asked this host. Without it, the equal counts below could both be
    // zero.
    EXPECT_GT(asked, 0);
    for (int frame = 0; frame < 20; ++frame)
        DebugOverlay::DrawPhysicsStats();
    EXPECT_EQ(m_cpu.asked, asked) << "counted once, not per frame";
}

// ---------------------------------------------------------------- profiler

TEST_F(PagesTest, ProfilerLinesTurnRedAtTheThreshold)
{
    Profiler::SetClock(100000); // 0.01 ms a tick
    ProfilerNode zone{};
    zone.name = "Physics";
    zone.calls = 3;
    zone.childTicks = 50;
    struct Case {
        i64 ticks;
        const char* text;
    };
    // At 0.01 ms a tick, 200 ticks are 2.00 ms, and less the 50 ticks of the children 1.50 ms are
    // the zone's own. 2 ms itself already counts as red, one tick less is still green with white
    // numbers.
    const Case cases[] = {{200, "^1Physics ^12.00/1.50 3"}, {199, "^2Physics ^71.99/1.49 3"}};
    for (const Case& c : cases) {
        zone.totalTicks = c.ticks;
        char line[128];
        DebugOverlay::FormatProfilerZone(zone, line, sizeof line);
        EXPECT_STREQ(line, c.text);
    }
}

TEST_F(PagesTest, ProfilerTreeAndListOrders)
{
    Profiler::Init();
    Profiler::SetClock(1000);
    Profiler::BeginScope("A");
    Profiler::BeginScope("B");
    Profiler::EndScope();
    Profiler::BeginScope("C");
    Profiler::EndScope();
    Profiler::EndScope();
    Profiler::BeginScope("A"); // found again, not made twice
    Profiler::EndScope();
    ProfilerNode* root = Profiler::GetRoot();
    // The root, A, B and C. The second A adds a call to the node that is there, so no fifth node
    // appears.
    ASSERT_EQ(Profiler::GetNodeCount(), 4u);
    ProfilerNode* a = root->firstChild;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "A");
    EXPECT_EQ(a->calls, 2);
    EXPECT_EQ(a->nextSibling, nullptr);
    ASSERT_NE(a->firstChild, nullptr);
    EXPECT_STREQ(a->firstChild->name, "B");
    ASSERT_NE(a->firstChild->nextSibling, nullptr);
    EXPECT_STREQ(a->firstChild->nextSibling->name, "C");
    // A parent's child ticks are the sum of its direct children's totals, which is what makes
    // total less children the zone's own time.
    EXPECT_EQ(a->childTicks, a->firstChild->totalTicks + a->firstChild->nextSibling->totalTicks);
    EXPECT_GE(a->totalTicks, a->childTicks);

    const float advance = rend::DebugText::Get().GetCharAdvance();
    const float lineHeight = rend::DebugText::Get().GetLineHeight();
    ASSERT_GT(advance, 0.0f);
    // Cuts the two characters of the colour code off the front and stops at the first blank, so it
    // works only for names without blanks.
    auto names = [] {
        std::string s;
        for (const Printed& p : g_printed)
            s += p.text.substr(2, p.text.find(' ') - 2) + ",";
        return s;
    };
    {
        VarScope mode("ed_drawProfilers", "1");
        DebugOverlay::DrawProfilerZones(250.0f, 80.0f);
        // The tree starts at the root and puts the later sibling first, so C comes before B. The
        // list below keeps the order of creation and leaves the root out.
        EXPECT_EQ(names(), "__internal_root_profiler__,A,C,B,");
        ASSERT_EQ(g_printed.size(), 4u);
        // Depth in the tree counts from 1 for the root, and each level is two characters wide, so
        // A stands four character widths right of 250.
        const float indents[] = {1, 2, 3, 3};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(g_printed[i].x, 250.0f + indents[i] * 2.0f * advance) << i;
            EXPECT_FLOAT_EQ(g_printed[i].y, 80.0f + static_cast<float>(i) * lineHeight) << i;
        }
    }
    {
        g_printed.clear();
        VarScope mode("ed_drawProfilers", "2");
        DebugOverlay::DrawProfilerZones(250.0f, 80.0f);
        EXPECT_EQ(names(), "A,B,C,");
        for (const Printed& p : g_printed)
            EXPECT_FLOAT_EQ(p.x, 250.0f);
    }
    // Only the root: the list shows nothing, the tree its line.
    Profiler::Init();
    // Init has dropped A, B and C. Values other than 1 and 2 draw nothing at all.
    for (const char* m : {"2", "1", "0", "3"}) {
        g_printed.clear();
        VarScope mode("ed_drawProfilers", m);
        DebugOverlay::DrawProfilerZones(250.0f, 80.0f);
        EXPECT_EQ(g_printed.size(), m[0] == '1' ? 1u : 0u) << m;
    }
}

TEST_F(PagesTest, LegendOnlyWhileSwitchedOn)
{
    // The first draw relies on the variable being off by default.
    DebugOverlay::DrawProfilerLegend();
    EXPECT_TRUE(g_printed.empty());
    VarScope legend("ph_showProfiler", "1");
    DebugOverlay::DrawProfilerLegend();
    ASSERT_EQ(g_printed.size(), 1u);
    EXPECT_EQ(g_printed[0].text, "Legend: zone percent/self/hier calls");
    EXPECT_FLOAT_EQ(g_printed[0].x, 200.0f);
    EXPECT_FLOAT_EQ(g_printed[0].y, 60.0f);
    EXPECT_EQ(g_printed[0].colour, 0xFFCDFF5Fu);
}

// The particles block adds the entities' particles (through the counter the entity
// framework installs) to the free-standing effects'.
bool SevenEntityParticles(u32& count)
{
    count = 7;
    return true;
}

TEST_F(PagesTest, ParticlesBlockCountsEntityAndFreeStandingParticles)
{
    VarScope particles("g_showParticlesStats", "1");
    ASSERT_TRUE(ParticlesStorage::Create());
    // Destroys the storage however the test ends, also when an ASSERT returns early, and does so
    // while the device is still there.
    struct Ends {
        ~Ends() { ParticlesStorage::Destroy(); }
    } ends;
    ParticlesStorage* storage = ParticlesStorage::Get();
    ASSERT_TRUE(storage->LoadEffect("particles/fx/smoke_column.fx"));
    storage->SpawnEffectAt("particles/fx/smoke_column.fx", Vec3());
    // Half a second in steps of 1/60, which gives the effect time to emit. The count must be above
    // zero, or the sum would not show that both sources are added.
    for (int i = 0; i < 30; ++i)
        storage->UpdateEffects(1.0f / 60.0f);
    ASSERT_EQ(storage->GetSpawnedCount(), 1u);
    const u32 free = storage->GetSpawned(0)->GetParticleCount();
    ASSERT_GT(free, 0u);

    DebugOverlay::SetEntityParticleCounter(&SevenEntityParticles);
    g_printed.clear();
    DebugOverlay::DrawStats();
    const Printed* number = FindPrinted("number");
    // The counter is static in the overlay, so it is removed before the checks that may leave the
    // test. Nothing is printed in between, so the found line stays valid.
    DebugOverlay::SetEntityParticleCounter(nullptr);
    ASSERT_NE(FindPrinted("^2Particles Stats"), nullptr);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(std::stoi(number->text.substr(9)), int(7 + free)) << number->text;
}

// The decals block: nine counters of the level's decal system under its title; nothing
// without the system.
TEST_F(PagesTest, DecalsBlockPrintsNineCounters)
{
    VarScope decals("g_showDecalsStats", "1");
    g_printed.clear();
    DebugOverlay::DrawStats();
    EXPECT_EQ(FindPrinted("^2Decals Stats"), nullptr);
    ASSERT_NE(DecalsSystem::Create(), nullptr);
    // Set up only after the draw without the system, and it removes the system even when a check
    // ends the test early.
    struct Ends {
        ~Ends() { DecalsSystem::Destroy(); }
    } ends;
    g_printed.clear();
    DebugOverlay::DrawStats();
    ASSERT_NE(FindPrinted("^2Decals Stats"), nullptr);
    // Labels are padded to seven characters and the value follows at once. The lookup accepts
    // longer lines, so the full text is compared as well. The last value has two decimals and must
    // read 0.00 while all the other counters are zero.
    for (const char* line : {"#dcls  0", "#drawed0", "#hands 0", "#dips  0", "#vbs   0", "#lms   0", "#stc/fr0",
                             "#dyn/fr0", "#vts/dc0.00"}) {
        const Printed* p = FindPrinted(line);
        ASSERT_NE(p, nullptr) << line;
        EXPECT_EQ(p->text, line);
    }
}

} // namespace
} // namespace zel::test
