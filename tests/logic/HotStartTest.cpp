// The race-start hot start: its natives, the dot mode's forces and centre kick, the line
// mode's presses and ends, the mission callbacks, the held controls through the player's
// peers, the debug gauge and the level reset.
#include <cmath>
#include <string>
#include <vector>

#include "game/logic/HotStart.h"
#include "game/logic/Player.h"
#include "logic/LogicTestUtil.h"

namespace zel::ai::test {
namespace {

int g_hotStartDraws[2] = {16383, 16383};
int g_hotStartDrawIndex = 0;
int HotStartTestRandom()
{
    return g_hotStartDraws[(g_hotStartDrawIndex++) & 1];
}

struct HotStartRect {
    float left, top, right, bottom;
    u32 colour;
};
std::vector<HotStartRect> g_hotStartRects;
void HotStartTestSink(float l, float t, float r, float b, u32 colour)
{
    g_hotStartRects.push_back({l, t, r, b, colour});
}

constexpr const char* HOT_START_MISSION = "Mission = {}\n"
                                          "ends, updates = {}, {}\n"
                                          "function Mission:OnHotStartEnd(mark, pos) ends[#ends + 1] = {mark, pos} end\n"
                                          "function Mission:OnHotStartUpdate(d) updates[#updates + 1] = d end\n";

class HotStartTest : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        ASSERT_NE(Boot(), nullptr);
        const std::string level = WriteLevel("hot", HOT_START_MISSION, "<Scene><EntityContainer/></Scene>");
        ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
        logic->StartLevel();
        hs = HotStart::Get();
        ASSERT_NE(hs, nullptr) << "the game logic makes it with its managers";
        HotStart::SetRandomSource(&HotStartTestRandom);
        g_hotStartDrawIndex = 0;
    }
    void TearDown() override
    {
        HotStart::SetRandomSource(nullptr);
        HotStart::SetRectSink(nullptr);
        LogicTest::TearDown();
    }
    HotStart* hs = nullptr;
};

TEST_F(HotStartTest, DotModeDefaultsKickAndForces)
{
    ASSERT_TRUE(RunScript("BeginHotStart()"));
    EXPECT_EQ(hs->mode, HOTSTART_DOT);
    EXPECT_FLOAT_EQ(hs->sense, 0.1f);
    EXPECT_FLOAT_EQ(hs->repulsion, 0.4f);
    EXPECT_EQ(Eval("HotStartIsActive()"), "true");

    // At rest in the centre: kicked to a point within 0.03 of it, then pushed outward.
    g_hotStartDraws[0] = 32767;
    g_hotStartDraws[1] = 0;
    hs->repulsion = 0.0f;
    hs->Update(1.0f / 60.0f);
    EXPECT_NEAR(hs->dotX, 0.03f, 1e-6f);
    EXPECT_NEAR(hs->dotY, -0.03f, 1e-6f);
    EXPECT_EQ(Eval("math.abs(HotStartGetDotPos().x - 0.03) < 1e-6 and HotStartGetDotPos().z == 0"), "true");

    // The stick moves the dot by sense x 0.5 x force per frame whatever the frame time.
    for (float dt : {1.0f / 60.0f, 0.1f}) {
        hs->Begin(0.1f, 0.0f);
        hs->dotX = 0.2f;
        ASSERT_TRUE(RunScript("HotStartDotMove(0.05, 0)"));
        hs->Update(dt);
        EXPECT_NEAR(hs->dotX, 0.2025f, 1e-6f) << dt;
        EXPECT_NEAR(hs->dotY, 0.0f, 1e-6f) << dt;
    }
    // The held keys move it by sense x dt x 10; the repulsion pushes it out; it stays
    // inside the unit circle.
    hs->Begin(0.1f, 0.0f);
    hs->dotY = 0.5f;
    hs->SetInput(HOTSTART_FORWARD, 1.0f);
    hs->Update(0.1f);
    EXPECT_NEAR(hs->dotY, 0.4f, 1e-6f);
    hs->Begin(0.1f, 5.0f);
    hs->dotX = 0.9f;
    hs->Update(0.1f);
    EXPECT_NEAR(std::sqrt(hs->dotX * hs->dotX + hs->dotY * hs->dotY), 1.0f, 1e-5f);
    EXPECT_EQ(Eval("math.abs(EndHotStart() - 1) < 1e-5"), "true");
    EXPECT_EQ(hs->mode, HOTSTART_INACTIVE);
}

TEST_F(HotStartTest, DotModeTellsTheMissionEveryHalfSecond)
{
    hs->Begin(0.1f, 0.0f);
    hs->dotX = 0.5f;
    for (int i = 0; i < 60; ++i)
        logic->Update(1.0f / 60.0f);
    // The first update calls at once, then every 0.5 s.
    EXPECT_EQ(Eval("#updates"), "2");
    EXPECT_EQ(Eval("math.abs(updates[1] - 0.5) < 1e-6"), "true");
    hs->End();
    EXPECT_EQ(hs->callbackTimer, 0.0f);
}

TEST_F(HotStartTest, LineModePressesAndEnds)
{
    ASSERT_TRUE(RunScript("BeginHotStartLine()"));
    EXPECT_EQ(hs->mode, HOTSTART_LINE);
    EXPECT_FLOAT_EQ(hs->startSpeed, 0.3f);
    EXPECT_FLOAT_EQ(hs->acceleration, 0.3f);
    EXPECT_FLOAT_EQ(hs->stopMark, 1.0f);
    EXPECT_FLOAT_EQ(hs->forward, 1.0f);
    ASSERT_TRUE(RunScript("HotStartSetMarks(0.5)"));
    EXPECT_EQ(hs->mark1, 0.0f);
    EXPECT_EQ(hs->mark2, 1.0f);
    ASSERT_TRUE(RunScript("HotStartSetMarks(-1, 2)"));
    EXPECT_EQ(hs->mark1, 0.0f);
    EXPECT_EQ(hs->mark2, 1.0f);
    ASSERT_TRUE(RunScript("HotStartSetMarks(0.8, 0.95)"));
    EXPECT_FLOAT_EQ(hs->mark1, 0.8f);

    // Nothing moves before the first press.
    hs->Update(0.5f);
    EXPECT_EQ(hs->position, 0.0f);
    hs->OnButtonPress();
    EXPECT_TRUE(hs->running);
    hs->Update(0.1f);
    ASSERT_LT(hs->position, 0.2f);
    hs->OnButtonPress();
    EXPECT_GT(hs->speed, 0.0f) << "a press below 0.2 while rising is ignored";
    // A press at 1.02 records 0.99 and sends the dot back.
    hs->position = 1.02f;
    hs->OnButtonPress();
    EXPECT_FLOAT_EQ(hs->stopMark, 0.99f);
    EXPECT_FLOAT_EQ(hs->speed, -0.3f);
    EXPECT_LT(hs->acceleration, 0.0f);
    EXPECT_EQ(Eval("math.abs(select(2, HotStartLineGetState()) - 0.99) < 1e-6"), "true");
    // A press above 0.8 while falling is ignored; the third press ends it.
    hs->position = 0.9f;
    hs->OnButtonPress();
    EXPECT_EQ(hs->mode, HOTSTART_LINE);
    hs->position = -0.01f;
    hs->OnButtonPress();
    EXPECT_EQ(hs->mode, HOTSTART_INACTIVE);
    EXPECT_EQ(Eval("#ends"), "1");
    EXPECT_EQ(Eval("math.abs(ends[1][1] - 0.99) < 1e-6 and math.abs(ends[1][2] - 0.01) < 1e-6"), "true");

    // Without a press after the start the dot turns at 1.05 and the game ends at once.
    hs->BeginLine(0.3f, 0.5f);
    hs->OnButtonPress();
    for (int i = 0; i < 600 && hs->mode == HOTSTART_LINE; ++i)
        logic->Update(1.0f / 60.0f);
    EXPECT_EQ(hs->mode, HOTSTART_INACTIVE);
    EXPECT_EQ(Eval("#ends"), "2");
    EXPECT_EQ(Eval("ends[2][1] == 1 and ends[2][2] == 1"), "true");
    // EndHotStart in line mode answers 0 and calls nobody.
    hs->BeginLine(0.3f, 0.5f);
    EXPECT_EQ(Eval("EndHotStart() == 0"), "true");
    EXPECT_EQ(Eval("#ends"), "2");
}

TEST_F(HotStartTest, HeldControlsReachItOnlyWhileActiveAndTheResetEndsIt)
{
    PlayerPeers& peers = GetPlayerPeers();
    EXPECT_FALSE(peers.IsHotStartActive());
    peers.SetHotStartInput(HOTSTART_LEFT, 1.0f);
    EXPECT_EQ(hs->left, 0.0f) << "inactive: the command does not reach it";
    hs->BeginLine(0.3f, 0.5f);
    EXPECT_TRUE(peers.IsHotStartActive());
    peers.SetHotStartInput(HOTSTART_LEFT, 1.0f);
    peers.SetHotStartInput(HOTSTART_BACK, 1.0f);
    EXPECT_EQ(hs->left, 1.0f);
    EXPECT_EQ(hs->back, 1.0f);
    peers.HotStartButtonPress();
    EXPECT_TRUE(hs->running);
    ASSERT_TRUE(logic->ResetLevel());
    EXPECT_FALSE(hs->IsActive());
    EXPECT_EQ(Eval("HotStartIsActive()"), "false");
    EXPECT_EQ(Eval("pcall(HotStartIsActive, 1)"), "false");
}

TEST_F(HotStartTest, TheGaugeDrawsItsRectangles)
{
    HotStart::SetRectSink(&HotStartTestSink);
    g_hotStartRects.clear();
    hs->Draw();
    EXPECT_TRUE(g_hotStartRects.empty()) << "inactive: nothing";
    hs->Begin(0.1f, 0.4f);
    hs->dotX = 0.5f;
    hs->dotY = -0.25f;
    hs->Draw();
    ASSERT_EQ(g_hotStartRects.size(), 2u);
    EXPECT_EQ(g_hotStartRects[0].left, 400.0f);
    EXPECT_EQ(g_hotStartRects[0].bottom, 114.0f);
    EXPECT_EQ(g_hotStartRects[0].colour, 0xFF555555u);
    EXPECT_EQ(g_hotStartRects[1].left, 444.0f);
    EXPECT_EQ(g_hotStartRects[1].top, 70.0f);
    EXPECT_EQ(g_hotStartRects[1].colour, 0xFFFFFFFFu);

    g_hotStartRects.clear();
    hs->BeginLine(0.3f, 0.5f);
    hs->SetMarks(0.8f, 0.95f);
    hs->position = 0.5f;
    hs->speed = -0.3f;
    hs->stopMark = 1.0f;
    hs->Draw();
    // Bar, stop mark, dot, two marks.
    ASSERT_EQ(g_hotStartRects.size(), 5u);
    EXPECT_EQ(g_hotStartRects[0].top, 50.0f);
    EXPECT_EQ(g_hotStartRects[0].bottom, 450.0f);
    EXPECT_EQ(g_hotStartRects[1].colour, 0xFFFF5555u);
    EXPECT_EQ(g_hotStartRects[1].top, 46.0f);
    EXPECT_EQ(g_hotStartRects[2].top, 246.0f);
    EXPECT_EQ(g_hotStartRects[3].left, 42.0f);
    EXPECT_FLOAT_EQ(g_hotStartRects[3].top, 128.0f);
}

} // namespace
} // namespace zel::ai::test
