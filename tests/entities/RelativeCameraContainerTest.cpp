// Relative camera presets read from their XML document.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "game/entities/RelativeCameraContainer.h"
#include "kernel/Log.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::LogCapture;

// The last argument is just a label for the text in memory: no such file is opened, and the name
// turns up in the error messages.
void LoadText(RelativeCameraContainer& c, const std::string& xml)
{
    c.LoadFromMemory(xml.data(), u32(xml.size()), "cams.xml");
}

TEST(RelativeCameraContainer, NamesAreExactAndTheFirstOfARepeatedNameStays)
{
    RelativeCameraContainer c;
    LogCapture log;
    // Names are compared with case, so 'fps9' and 'FPS9' are two presets. The third camera repeats
    // the first name and is dropped with an error, and the tag 'Other' is passed over, which
    // leaves a count of 2.
    LoadText(c, "<RelativeCameras>"
                "<Camera Name='fps9' Dist='0 1.5 -0.2' Focus='0 1.4 10'/>"
                "<Camera Name='FPS9' Dist='1 2 3'/>"
                "<Camera Name='fps9' Dist='9 9 9'/>"
                "<Other Name='x' Dist='1 1 1'/>"
                "</RelativeCameras>");
    EXPECT_EQ(c.GetCount(), 2u);
    ASSERT_NE(c.Find("fps9"), nullptr);
    EXPECT_EQ(c.Find("fps9")->dist, Vec3(0, 1.5f, -0.2f));
    EXPECT_EQ(c.Find("fps9")->focus, Vec3(0, 1.4f, 10));
    ASSERT_NE(c.Find("FPS9"), nullptr);
    EXPECT_EQ(c.Find("FPS9")->focus, Vec3(0, 0, 0)) << "no Focus looks at the entity's origin";
    EXPECT_EQ(c.Find("Fps9"), nullptr);
    EXPECT_EQ(c.Find("x"), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Duplicated camera entry in cams.xml"));
}

TEST(RelativeCameraContainer, IncompleteCamerasAreSkippedAndAReloadReplacesAll)
{
    RelativeCameraContainer c;
    LoadText(c, "<RelativeCameras><Camera Name='old' Dist='1 1 1'/></RelativeCameras>");
    ASSERT_EQ(c.GetCount(), 1u);
    LogCapture log;
    // Five of the six cameras are skipped with one log line each: a name and a Dist are required,
    // and Dist, like Focus if present, must have three numbers. Spaces around the numbers do no
    // harm. 'old' disappears because a load replaces the earlier contents.
    LoadText(c, "<RelativeCameras>"
                "<Camera Dist='1 2 3'/>"
                "<Camera Name='noDist'/>"
                "<Camera Name='short' Dist='1 2'/>"
                "<Camera Name='long' Dist='1 2 3 4'/>"
                "<Camera Name='badFocus' Dist='1 2 3' Focus='1'/>"
                "<Camera Name='good' Dist=' 1 2 3 '/>"
                "</RelativeCameras>");
    EXPECT_EQ(c.GetCount(), 1u);
    EXPECT_NE(c.Find("good"), nullptr);
    EXPECT_EQ(c.Find("old"), nullptr);
    EXPECT_EQ(log.Lines().size(), 5u);

    // Documents that are no presets leave the container empty without a word.
    log.Clear();
    for (const char* text : {"", "<Cameras><Camera Name='a' Dist='1 1 1'/></Cameras>", "<RelativeCameras>"}) {
        // Each round first loads a valid preset; otherwise the zero count would not show that the
        // next load empties the container.
        LoadText(c, "<RelativeCameras><Camera Name='a' Dist='1 1 1'/></RelativeCameras>");
        LoadText(c, text);
        EXPECT_EQ(c.GetCount(), 0u) << text;
    }
    c.Load("no/such/file.xml");
    EXPECT_EQ(c.GetCount(), 0u);
}

} // namespace
} // namespace zel
