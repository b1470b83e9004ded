/*
 * Runs HeadTracker against small driver libraries named by FAKE_DRIVER_GOOD, FAKE_DRIVER_OLD and
 * FAKE_DRIVER_FOREIGN, and checks which are accepted and which settings reach the driver. To see
 * the settings, a test opens the loaded library again and reads its record through FakeLastCalls.
 * The tracker and the rucap_ variables are shared by the whole process, so a test has to put back
 * what it changes: TearDown restores two variables, and the last test restores the others itself.
 */
#include <dlfcn.h>
#include <string>

#include <gtest/gtest.h>

#include "kernel/CVar.h"
#include "platform/headtrack/HeadTracker.h"

namespace zel {
namespace {

class HeadTrackerDriver : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Shut down first, so that the resets below happen with no driver attached.
        HeadTracker::Shutdown();
        CVar::Find("rucap_driverInstalled")->SetInt(0);
        CVar::Find("rucap_screenPos")->SetText("0.0 0.0 0.0");
    }
};

TEST_F(HeadTrackerDriver, NoDriverInstalledLeavesTheTrackerAbsent)
{
    EXPECT_FALSE(HeadTracker::Init("libno_such_head_tracker.so"));
    EXPECT_FALSE(HeadTracker::IsPresent());
    Vec3 head;
    EXPECT_FALSE(HeadTracker::ReadHeadPos(head));
    EXPECT_STREQ(HeadTracker::GetEyeModelName(), "WG_MODEL_NO");
}

TEST_F(HeadTrackerDriver, OnlyTheExpectedSignatureAndVersionAreAccepted)
{
    struct Case {
        const char* name;
        const char* library;
        bool accepted;
    };
    const Case cases[] = {{"good", FAKE_DRIVER_GOOD, true},
                          {"version 1", FAKE_DRIVER_OLD, false},
                          {"foreign signature", FAKE_DRIVER_FOREIGN, false}};
    for (const Case& c : cases) {
        // Reset for each row, so a 1 left by the accepted driver cannot pass for the result of a
        // refused one.
        CVar::Find("rucap_driverInstalled")->SetInt(0);
        EXPECT_EQ(HeadTracker::Init(c.library), c.accepted) << c.name;
        EXPECT_EQ(CVar::Find("rucap_driverInstalled")->GetInt(), c.accepted ? 1 : 0) << c.name;
        HeadTracker::Shutdown();
    }
}

TEST_F(HeadTrackerDriver, AcceptedDriverGetsTheSettingsThatReadWhole)
{
    // A screen position that is not three numbers is not sent; the others are, in order.
    CVar::Find("rucap_screenPos")->SetText("1.0 2.0");
    ASSERT_TRUE(HeadTracker::Init(FAKE_DRIVER_GOOD));
    // RTLD_NOLOAD gives a handle only when the library is already loaded, so the record read here
    // belongs to the copy the tracker opened. The handle is one more reference, which dlclose
    // gives back.
    void* lib = dlopen(FAKE_DRIVER_GOOD, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto calls = reinterpret_cast<const char* (*)()>(dlsym(lib, "FakeLastCalls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(std::string(calls()), "width 0.44;eye 0 0.0 0.0 0.0;filter 16 9 6;");
    dlclose(lib);

    Vec3 head;
    ASSERT_TRUE(HeadTracker::ReadHeadPos(head));
    EXPECT_FLOAT_EQ(head.z, 0.5f);
    EXPECT_STREQ(HeadTracker::GetEyeModelName(), "WG_MODEL_SPHERICAL");
}

TEST_F(HeadTrackerDriver, ChangedSettingsReachAPresentDriverAndBadTextIsRefused)
{
    ASSERT_TRUE(HeadTracker::Init(FAKE_DRIVER_GOOD));
    void* lib = dlopen(FAKE_DRIVER_GOOD, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto calls = reinterpret_cast<const char* (*)()>(dlsym(lib, "FakeLastCalls"));
    ASSERT_NE(calls, nullptr);
    // A copy, because FakeLastCalls points into a string that grows with each setting. Its length
    // is used below to skip what Init sent.
    const std::string before(calls());

    CVar* filter = CVar::Find("rucap_filter");
    filter->SetText("1 2 3");
    filter->SetText("1 2"); // not three numbers: refused, the previous value stays
    EXPECT_STREQ(filter->GetText(), "1 2 3");
    CVar::Find("rucap_eyeOffset")->SetText("0.5 0.0 0.0");
    CVar::Find("rucap_eyeMode")->SetInt(3); // a new mode re-sends the current offset
    CVar::Find("rucap_monitorWidth")->SetFloat(0.5f);
    CVar* screen = CVar::Find("rucap_screenPos");
    screen->SetText("1.0 2.0 3.0");
    screen->SetText("x");
    EXPECT_STREQ(screen->GetText(), "1.0 2.0 3.0");
    EXPECT_EQ(std::string(calls()).substr(before.size()),
              "filter 1 2 3;eye 0 0.5 0.0 0.0;eye 3 0.5 0.0 0.0;width 0.50;center 1.0 2.0 3.0;");
    dlclose(lib);

    HeadTracker::Shutdown();
    filter->SetText("16 9 6");
    CVar::Find("rucap_eyeOffset")->SetText("0.0 0.0 0.0");
    CVar::Find("rucap_eyeMode")->SetInt(0);
    CVar::Find("rucap_monitorWidth")->SetFloat(0.44f);
    screen->SetText("0.0 0.0 0.0");
}

} // namespace
} // namespace zel
