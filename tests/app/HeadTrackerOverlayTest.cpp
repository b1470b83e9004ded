// The head tracker's developer overlay on the null device: "not present" without a driver,
// the driver's readout and the head's angles with one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Application.h"
#include "engine/DebugOverlay.h"
#include "platform/headtrack/HeadTracker.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/RenderTestUtil.h"

namespace zel::test {
namespace {

std::vector<std::string> g_headLines;

bool RecordHeadLine(float, float y, u32, const char* text)
{
    g_headLines.push_back(std::to_string(int(y)) + " " + text);
    return false;
}

class HeadTrackerOverlay : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        ASSERT_TRUE(StartNull(640, 480));
        ASSERT_TRUE(rend::HelperDraw::Create());
        g_headLines.clear();
        DebugOverlay::SetTextSink(&RecordHeadLine);
    }
    void TearDown() override
    {
        DebugOverlay::SetTextSink(nullptr);
        HeadTracker::Shutdown();
        rend::HelperDraw::Destroy();
        NullDeviceTest::TearDown();
    }
};

TEST_F(HeadTrackerOverlay, WithoutADriverItSaysNotPresent)
{
    DrawHeadTrackerInfo();
    EXPECT_EQ(g_headLines, (std::vector<std::string>{"410 ^2 -- RuCap --", "420 ^2not present"}));
}

#ifdef FAKE_DRIVER_GOOD
TEST_F(HeadTrackerOverlay, WithADriverItShowsTheReadoutAndTheHeadMarker)
{
    // The stand-in driver reports the head at (0.1, 0.2, 0.5).
    ASSERT_TRUE(HeadTracker::Init(FAKE_DRIVER_GOOD));
    HeadTracker::SetIdealHeadPos(Vec3(0.0f, 0.0f, 0.4f));
    const u32 linesBefore = rend::HelperDraw::Get()->GetStoreCount();
    DrawHeadTrackerInfo();
    const std::vector<std::string> expected = {
        "410 ^2 -- RuCap --",
        "420 ^2Monitor width: 0.440",
        "430 ^2Screen center: 0.000 0.000 0.000",
        "440 ^2Eye mode     : WG_MODEL_SPHERICAL",
        "450 ^2Eye offset   : 0.000 0.000 0.000",
        "460 ^2Mask         : 0",
        "470 ^2Filter       : 0 0 0",
        "485 ^2Head position: 0.100 0.200 0.500",
        "495 ^2Ideal pos    : 0.000 0.000 0.400",
        "505 ^2Yaw          : -11.310",
        "515 ^2Pitch        : -21.801",
    };
    EXPECT_EQ(g_headLines, expected);
    // The square's four sides and the marker's three lines, two points each.
    EXPECT_EQ(rend::HelperDraw::Get()->GetStoreCount() - linesBefore, 14u);
}
#endif

} // namespace
} // namespace zel::test
