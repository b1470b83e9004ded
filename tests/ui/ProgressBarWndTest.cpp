// The progress bar: the bar layer's length for continuous and stepped bars from every side,
// its texture coordinates, the range and the style normalisation.
#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/windows/ProgressBarWnd.h"

namespace zel::test {
namespace {

// Checks the rectangle and texture coordinates that a progress bar gives its bar layer as
// position, steps, style and range change. The fixture builds one bar from the script and sets its
// edges and a range of 0 to 1, so that a position reads directly as a share of a 100 x 20 area.
// The tests then change the bar through its setters and read layer 0 back through Bar() and Tex().
const char* const PB_BASE = R"(
UI = { NUM_EVENTS = 40 }
Bar = { def = { className = 'ProgressBarWnd', props = { name = 'Bar', rectAbs = Quat(0, 0, 110, 40),
                 barLayer = 0, barEdges = Quat(0, 0, 0, 0) },
                layers = { { layerType = 0 } } } }
)";

class ProgressBarWndTest : public UiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartUi(PB_BASE));
        m_bar = DynamicCast<ProgressBarWnd>(Ui()->GetUiObj(Ui()->CreateUiObjFromScript("Bar")));
        ASSERT_NE(m_bar, nullptr);
        // A bar area of 100 x 20 inside the 110 x 40 window.
        Variant edges;
        edges.SetBounds(4, 10, 6, 10);
        // Passing 1024 x 768 leaves the edges unscaled. They replace the zero edges of the script:
        // 110 - 4 - 6 = 100 and 40 - 10 - 10 = 20.
        m_bar->SetProperty(PB_PROP_BAR_EDGES, edges, 1024, 768);
        m_bar->SetRange(0, 1);
    }
    UiRect Bar() const { return m_bar->GetLayer(LAYER_DUMMY, 0, 0)->GetRect(); }
    const TextureLayer* Tex() const { return static_cast<const TextureLayer*>(m_bar->GetLayer(LAYER_TEXTURE, 0, 0)); }
    ProgressBarWnd* m_bar = nullptr;
};

TEST_F(ProgressBarWndTest, StepsRoundHalvesUpAndShowAtLeastOneAboveTheMinimum)
{
    m_bar->SetNumSteps(10);
    // Ten steps are 10 wide each. 0.25 is 2.5 steps and rounds to 3, so 30; 0.04 would round to
    // none but is raised to one. 0.0005 is close enough to the minimum to show nothing.
    const float cases[][2] = {{0.04f, 10}, {0.25f, 30}, {0.0005f, 0}, {0.5f, 50}, {1.0f, 100}, {0.14f, 10}};
    for (const auto& c : cases) {
        m_bar->SetPos(c[0]);
        EXPECT_NEAR(Bar().w, c[1], 0.001f) << "pos " << c[0];
        EXPECT_NEAR(Bar().x, 4.0f, 0.001f);
        EXPECT_NEAR(Bar().h, 20.0f, 0.001f);
    }
    // Fewer than two steps make no stepped bar, so 1 and 0 are both stored as -1, meaning
    // continuous.
    m_bar->SetNumSteps(1);
    EXPECT_EQ(m_bar->GetNumSteps(), -1);
    m_bar->SetNumSteps(0);
    EXPECT_EQ(m_bar->GetNumSteps(), -1);
    m_bar->SetPos(0.37f);
    EXPECT_NEAR(Bar().w, 37.0f, 0.001f) << "continuous";
}

TEST_F(ProgressBarWndTest, DirectionsAndTextureModes)
{
    m_bar->SetPos(0.25f);
    m_bar->SetProgressBarStyle(PBS_RIGHT_TO_LEFT | PBS_TEXTURE_CLAMP);
    // The bar is 25 long and ends at the right side, so it starts 75 further in. Clamping cuts the
    // texture to the same quarter, from 0.75 on.
    EXPECT_NEAR(Bar().x, 4.0f + 75.0f, 0.001f);
    EXPECT_NEAR(Tex()->u0, 0.75f, 0.001f);
    m_bar->SetProgressBarStyle(PBS_BOTTOM_TO_TOP | PBS_TEXTURE_CLAMP);
    EXPECT_NEAR(Bar().h, 5.0f, 0.001f);
    EXPECT_NEAR(Bar().y, 10.0f + 15.0f, 0.001f);
    EXPECT_NEAR(Tex()->v0, 0.75f, 0.001f);
    m_bar->SetProgressBarStyle(PBS_LEFT_TO_RIGHT | PBS_TEXTURE_REPEAT);
    m_bar->SetNumSteps(4);
    // A quarter of four steps is one step, hence one repeat.
    EXPECT_NEAR(Tex()->u1, 1.0f, 0.001f) << "one repeat per step shown";
    m_bar->SetProgressBarStyle(0);
    EXPECT_EQ(m_bar->GetProgressBarStyle(), static_cast<u32>(PBS_LEFT_TO_RIGHT | PBS_TEXTURE_STRETCH));
    EXPECT_NEAR(Tex()->u1, 1.0f, 0.001f);
    EXPECT_EQ(NormaliseProgressBarStyle(0x41 | PBS_RIGHT_TO_LEFT), 0x41u) << "left to right has priority";
    EXPECT_EQ(NormaliseProgressBarStyle(0x41 & ~PBS_TEXTURE_STRETCH), 0x41u);
    EXPECT_EQ(NormaliseProgressBarStyle(0x100 | PBS_TOP_TO_BOTTOM | PBS_TEXTURE_CLAMP), 0x114u) << "other bits stay";
}

TEST_F(ProgressBarWndTest, RangeErrorsAndAnEmptyRange)
{
    {
        LogCapture log(LOG_ERROR);
        m_bar->SetRange(5, 1);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "ProgressBarWnd::SetRange error - invalid range (wndName=Bar"));
    }
    // The refused range collapses onto its lower value 1, and the position is pulled along.
    EXPECT_FLOAT_EQ(m_bar->GetMin(), 1.0f);
    EXPECT_FLOAT_EQ(m_bar->GetMax(), 1.0f);
    EXPECT_FLOAT_EQ(m_bar->GetPos(), 1.0f);
    EXPECT_NEAR(Bar().w, 0.0f, 0.001f) << "min = max: no bar";
    m_bar->SetRange(0, 10);
    m_bar->SetPos(20);
    EXPECT_FLOAT_EQ(m_bar->GetPos(), 10.0f) << "the nearer end";
    m_bar->SetBarLayer(5);
    // Position 5 of 10 would give 50; the layer keeps the 100 from the full bar before.
    m_bar->SetPos(5);
    EXPECT_NEAR(Bar().w, 100.0f, 0.001f) << "a bar layer outside the layers leaves the layout";
}

} // namespace
} // namespace zel::test
