// Camera shakes, the screen fade and the rumble of the first gamepad.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "entities/EntitiesTestUtil.h"
#include "game/entities/FeedbackManager.h"
#include "game/entities/SaveGame.h"
#include "game/entities/ScreenEffects.h"
#include "kernel/CVar.h"
#include "kernel/FileStream.h"
#include "kernel/Random.h"
#include "kernel/Timer.h"

namespace zel::ai::test {
namespace {

// The timer's real time under the test's control (milliseconds).
u64 g_screenFxClockMs = 0;
// Timer takes a plain function pointer, so the time it returns has to live in a global instead of
// the fixture.
u64 ScreenFxClock()
{
    return g_screenFxClockMs;
}

class ScreenFx : public EntityTest {
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        g_screenFxClockMs = 0;
        // The counter is replaced before the Tick, so the timer's first sample is already the
        // test's zero. At 1000 counts a second one count is a millisecond. The entity time is
        // static and is reset too, since tests here move it.
        Timer::SetCounter(&ScreenFxClock, 1000);
        Timer::Tick();
        EntityContainer::s_time = 0.0f;
        fx = ScreenEffects::Create();
        ASSERT_NE(fx, nullptr);
        fx->Reset();
    }
    // The effects go before the entity fixture they were created on. The test clock is withdrawn
    // as well, because it stands still unless a test advances it.
    void TearDown() override
    {
        ScreenEffects::Destroy();
        Timer::SetCounter(nullptr, 0);
        EntityTest::TearDown();
    }
    // Moving the clock has no effect until Tick samples it. The entity time stays where it is,
    // which keeps fades, run by this clock, apart from shakes, run by the entity time.
    void AdvanceReal(u32 ms)
    {
        g_screenFxClockMs += ms;
        Timer::Tick();
    }
    ScreenEffects* fx = nullptr;
};

TEST_F(ScreenFx, FadesOnRealTime)
{
    fx->StartFade(FadeColor{0, 0, 0, 1}, 2.0f);
    EXPECT_FLOAT_EQ(fx->UpdateFade().a, 0.0f) << "starts from transparent black";
    AdvanceReal(1000);
    EXPECT_NEAR(fx->UpdateFade().a, 0.5f, 1e-4f);
    // 2.5 seconds into a fade of 2, so the progress has to be clamped or alpha would reach 1.25.
    AdvanceReal(1500);
    EXPECT_FLOAT_EQ(fx->UpdateFade().a, 1.0f);
    AdvanceReal(5000);
    EXPECT_FLOAT_EQ(fx->UpdateFade().a, 1.0f) << "an opaque fade stays";
    EXPECT_TRUE(fx->IsFading());

    // The new fade starts from the opaque colour on screen, not from transparent black. Half of
    // its one second gives 0.5 on the way down, and at 1.1 seconds it is over.
    fx->StartFade(FadeColor{0, 0, 0, 0}, 1.0f);
    EXPECT_FLOAT_EQ(fx->UpdateFade().a, 1.0f) << "continues from where it is";
    AdvanceReal(500);
    EXPECT_NEAR(fx->UpdateFade().a, 0.5f, 1e-4f);
    AdvanceReal(600);
    EXPECT_FLOAT_EQ(fx->UpdateFade().a, 0.0f);
    EXPECT_FLOAT_EQ(fx->GetFadeEndTime(), -1.0f) << "a transparent target ends the fade";
}

TEST_F(ScreenFx, InstantFadeAndFlash)
{
    // A length of zero must not be divided by. The target colour is in place before the first
    // UpdateFade, so no frame is drawn uncovered.
    fx->StartFade(FadeColor{1, 0, 0, 1}, 0.0f);
    EXPECT_FLOAT_EQ(fx->GetFadeColor().a, 1.0f) << "covers from the first frame";
    EXPECT_FLOAT_EQ(fx->UpdateFade().r, 1.0f);

    fx->Reset();
    fx->FadeFrom(FadeColor{1, 1, 1, 1}, 3.0f);
    const FadeColor first = fx->UpdateFade();
    EXPECT_FLOAT_EQ(first.a, 1.0f);
    EXPECT_FLOAT_EQ(first.g, 1.0f);
    AdvanceReal(3100);
    EXPECT_FLOAT_EQ(fx->UpdateFade().a, 0.0f);
    EXPECT_FALSE(fx->IsFading());

    // Two minutes into a run the float clock rounds (t + 2) - t above 2: a flash still
    // starts at its own colour, never past it.
    AdvanceReal(126005 - 3100);
    // The clock stands at about 126.005 seconds. Floats lie 1/131072 apart below 128 and 1/65536
    // apart above it, so the end time is rounded more coarsely than the start and the remaining
    // share can come out above 1.
    fx->FadeFrom(FadeColor{1, 1, 1, 1}, 2.0f);
    EXPECT_EQ(fx->UpdateFade().a, 1.0f);
}

TEST_F(ScreenFx, ShakesWeighDistanceAndEnd)
{
    // A fixed seed makes the random part of a shake the same on each run, so the check for
    // movement cannot fail by chance.
    SeedRand(7);
    const Matrix4 cam;
    // Beyond its radius a shake adds nothing.
    fx->AddShake(Vec3(100, 0, 0), 2.0f, 10.0f, 5.0f, 50.0f);
    EntityContainer::s_time = 0.3f;
    fx->ApplyShakes(Vec3(), 0.01f, cam);
    EXPECT_EQ(fx->GetShakeOffset(), Vec3());
    EXPECT_FLOAT_EQ(fx->GetShakeRoll(), 0.0f);
    // At the origin it moves the camera.
    fx->Reset();
    EntityContainer::s_time = 10.0f;
    fx->AddShake(Vec3(), 2.0f, 10.0f, 5.0f, 3.0f);
    bool moved = false;
    // One sample might catch the shake near a zero crossing, so up to ten are tried, from 10.13 to
    // 11.3, all before the shake ends at 12.
    for (int i = 1; i <= 10 && !moved; ++i) {
        EntityContainer::s_time = 10.0f + 0.13f * i;
        fx->ApplyShakes(Vec3(), 0.13f, cam);
        moved = fx->GetShakeOffset().LengthSquared() > 0.0f && fx->GetShakeRoll() != 0.0f;
    }
    EXPECT_TRUE(moved) << "the camera moves and rolls";
    // Started at 10 for 2 seconds, the shake still counts at exactly 12 and is dropped only once
    // the time is past it. ApplyShakes does the removing, so the count changes after that call.
    EntityContainer::s_time = 12.0f;
    fx->ApplyShakes(Vec3(), 0.01f, cam);
    EXPECT_EQ(fx->GetShakeCount(), 1u) << "runs up to its end";
    EntityContainer::s_time = 12.001f;
    fx->ApplyShakes(Vec3(), 0.01f, cam);
    EXPECT_EQ(fx->GetShakeCount(), 0u) << "removed after 12";
}

TEST_F(ScreenFx, ImpactShakesLimitsAndZeroFrequency)
{
    fx->AddImpactShake(Vec3(), 1.0f, 50.0f);
    fx->AddImpactShake(Vec3(), 1.0f, 50.0f);
    EXPECT_EQ(fx->GetShakeCount(), 1u) << "two impact shakes make one";
    // One impact shake is already there, so the loop starts at 1 and makes 32 more calls: 31 fill
    // the list and the last finds it full.
    for (u32 i = 1; i < SCREEN_MAX_SHAKES + 1; ++i)
        fx->AddShake(Vec3(), 1.0f, 50.0f, 1.0f, 1.0f);
    EXPECT_EQ(fx->GetShakeCount(), SCREEN_MAX_SHAKES) << "the 33rd is dropped";

    fx->Reset();
    // A frequency of zero, and then a duration of zero with a negative frequency: used as divisors
    // they would turn the camera offset infinite or NaN. The first shake lasts 2 seconds and the
    // loop covers half a second, so GetShake(0) stays valid.
    fx->AddShake(Vec3(), 2.0f, 50.0f, 5.0f, 0.0f);
    fx->AddShake(Vec3(), 0.0f, 50.0f, 5.0f, -1.0f);
    for (int i = 0; i < 5; ++i) {
        EntityContainer::s_time += 0.1f;
        fx->ApplyShakes(Vec3(1, 0, 0), 0.1f, Matrix4());
        EXPECT_TRUE(std::isfinite(fx->GetShakeOffset().x) && std::isfinite(fx->GetShakeRoll()));
        EXPECT_TRUE(std::isfinite(fx->GetShake(0).amplitude));
    }
}

TEST_F(ScreenFx, CameraEffectSlotsFollowTheCamera)
{
    Probe* effect = Add("fx");
    // The indices just past each end, 4 and -1, are refused without storing anything; 2 lies
    // inside.
    EXPECT_FALSE(fx->SetCameraEffect(4, effect->GetId()));
    EXPECT_FALSE(fx->SetCameraEffect(-1, effect->GetId()));
    ASSERT_TRUE(fx->SetCameraEffect(2, effect->GetId()));
    Matrix4 cam;
    cam.SetTranslation(Vec3(3, 4, 5));
    // The same call that applies shakes also carries the slot's entity to the camera, even with no
    // shake running and a frame time of zero.
    fx->ApplyShakes(Vec3(), 0.0f, cam);
    EXPECT_EQ(effect->GetWorldMatrix().GetTranslation(), Vec3(3, 4, 5));
    fx->Reset();
    EXPECT_EQ(fx->GetCameraEffect(2), EntityId());
}

// A read stream over bytes.
FileHandle ScreenFxBytes(const std::string& bytes)
{
    void* copy = ::operator new(bytes.size() + 1);
    std::memcpy(copy, bytes.data(), bytes.size());
    return FileHandle(MemoryFile::Create(copy, u32(bytes.size()), 0, true), "bytes");
}

TEST_F(ScreenFx, SaveRoundTripAndHostileRecords)
{
    fx->AddShake(Vec3(1, 2, 3), 2.0f, 50.0f, 5.0f, 4.0f);
    fx->AddShake(Vec3(4, 5, 6), 1.0f, 20.0f, 3.0f, 2.0f);
    fx->StartFade(FadeColor{0.5f, 0, 0, 1}, 2.0f);
    const std::string path = TestRoot() + "/screenfx.bin";
    {
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(fx->SaveBinary(out));
    }
    const std::string bytes = zel::test::ReadFile(path);
    // Four bytes of count, 56 for each of the two shakes and 18 four-byte values behind them: 4 +
    // 112 + 72 = 188.
    EXPECT_EQ(bytes.size(), 4u + 2 * 56 + 18 * 4);
    fx->Reset();
    FileHandle in = ScreenFxBytes(bytes);
    ASSERT_TRUE(fx->LoadBinary(in));
    ASSERT_EQ(fx->GetShakeCount(), 2u);
    EXPECT_EQ(fx->GetShake(1).origin, Vec3(4, 5, 6));
    EXPECT_FLOAT_EQ(fx->GetShake(0).frequency, 4.0f);
    EXPECT_TRUE(fx->IsFading());

    LogCapture log;
    std::string many = bytes;
    // The count's lowest byte comes first, so this turns 2 shakes into 33, one over the limit.
    many[0] = 33;
    FileHandle manyIn = ScreenFxBytes(many);
    EXPECT_FALSE(fx->LoadBinary(manyIn));
    std::string nan = bytes;
    const float bad = NAN;
    // Byte 20 is the fifth four-byte field of the first shake. The file has its full length and a
    // valid count, so only a check of the value itself can refuse it.
    std::memcpy(&nan[4 + 4 * 4], &bad, 4);
    FileHandle nanIn = ScreenFxBytes(nan);
    EXPECT_FALSE(fx->LoadBinary(nanIn));
    // 30 bytes end inside the first shake, which would run to byte 60.
    FileHandle shortIn = ScreenFxBytes(bytes.substr(0, 30));
    EXPECT_FALSE(fx->LoadBinary(shortIn));
    EXPECT_EQ(fx->GetShakeCount(), 2u) << "a refused record changes nothing";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "at most 32"));
}

// ---------------------------------------------------------------------------------------
// Rumble.

struct RumbleSent {
    std::vector<std::pair<u16, u16>> speeds;
};

// The user pointer is what the fixture passed to SetSink, so it must be a RumbleSent that outlives
// the manager.
void RumbleSink(u16 left, u16 right, void* user)
{
    static_cast<RumbleSent*>(user)->speeds.push_back({left, right});
}

class Rumble : public ::testing::Test {
protected:
    void SetUp() override
    {
        rumble = FeedbackManager::Create();
        ASSERT_NE(rumble, nullptr);
        rumble->Clear();
        rumble->SetSink(&RumbleSink, &sent);
    }
    // Console variables outlive a test, so rumble is switched on again for the next one. The
    // manager is destroyed here, while the record its sink points to still exists.
    void TearDown() override
    {
        CVar::Find("xinput_rumble")->SetInt(1);
        FeedbackManager::Destroy();
    }
    FeedbackManager* rumble = nullptr;
    RumbleSent sent;
};

TEST_F(Rumble, EffectsCombineAndRunOut)
{
    rumble->Push(0.5f, 20000, 0);
    // An update sends the speeds first and takes the time off afterwards. With 0.5 seconds left,
    // steps of 0.2 send at 0.5, 0.3 and 0.1, and the fourth finds the effect gone and sends zero
    // to stop the motors.
    for (int i = 0; i < 4; ++i)
        rumble->Update(0.2f);
    const std::vector<std::pair<u16, u16>> expect = {{20000, 0}, {20000, 0}, {20000, 0}, {0, 0}};
    EXPECT_EQ(sent.speeds, expect);

    sent.speeds.clear();
    // Each motor takes the strongest request, separately from the other: left 30000 from the first
    // effect, right 40000 from the second. Adding them up would give 40000 and 50000.
    rumble->Push(1.0f, 30000, 10000);
    rumble->Push(1.0f, 10000, 40000);
    rumble->Update(0.1f);
    EXPECT_EQ(sent.speeds.back(), std::make_pair(u16(30000), u16(40000)));

    rumble->Clear();
    // The constant level competes with effects in the same way, so 5000 does not add to 12000.
    rumble->constantLeft = rumble->constantRight = 12000;
    rumble->Push(1.0f, 5000, 5000);
    rumble->Update(0.1f);
    rumble->Update(0.1f);
    EXPECT_EQ(sent.speeds.back(), std::make_pair(u16(12000), u16(12000)));

    // Switched off, the manager still sends, but zeros, even though a constant level and a fresh
    // effect are active. Without that a running motor would keep its last speed.
    CVar::Find("xinput_rumble")->SetInt(0);
    rumble->Push(1.0f, 30000, 30000);
    rumble->Update(0.1f);
    EXPECT_EQ(sent.speeds.back(), std::make_pair(u16(0), u16(0)));
}

TEST_F(Rumble, OverflowWarnsAndNanEnds)
{
    LogCapture log;
    for (u32 i = 0; i < FEEDBACK_MAX_EFFECTS + 1; ++i)
        rumble->Push(1.0f, 1, 1);
    EXPECT_EQ(rumble->GetEffectCount(), FEEDBACK_MAX_EFFECTS);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "FeedbackManager overflow"));
    rumble->Clear();
    // Comparisons with NaN are false, so an effect that ends when its time is "at or below zero"
    // would never end and would hold its place for good.
    rumble->Push(NAN, 100, 100);
    rumble->Update(0.1f);
    EXPECT_EQ(rumble->GetEffectCount(), 0u);
}

} // namespace
} // namespace zel::ai::test
