// The application's cameras without a device: the mode switch and its announcements, the
// eased render camera, free flight, the chase camera behind a stand-in vehicle, the
// editor camera slots and their text, and the camera set's files.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Application.h"
#include "engine/DebugOverlay.h"
#include "game/entities/RelativeCameraContainer.h"
#include "kernel/ChunkFile.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "physics/IPhysicsOwner.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "platform/headtrack/HeadTracker.h"
#include "platform/physics/SdkScene.h"
#include "support/TestUtil.h"
#include "CameraFiles.h"

namespace zel {
namespace {

using test::LogCapture;
using test::TempDir;
using test::WriteFile;
using test::WriteCameraFile;

class ModeRecorder final : public IMessageListener {
public:
    void HandleMessage(const KernelMessage& msg) override { modes.push_back(msg.param1); }
    std::vector<i32> modes;
};

// A frame that runs only the camera step, with an optional stand-in vehicle.
class CameraOnlyFrame final : public AppSubsystems {
public:
    void WaitForDrawJob() override {}
    void ResetQueryCounters() override {}
    void GameLogicUpdate(float) override {}
    void ExecuteConsoleCommands() override {}
    void PhysicsUpdate(float) override {}
    void UiEvents() override {}
    void UiUpdate(float, float) override {}
    void Render(float) override {}
    void SoundUpdate(float) override {}
    bool FindLocalVehicle(ChaseVehicle& out) override
    {
        if (!hasVehicle)
            return false;
        out = vehicle;
        return true;
    }
    bool HasLocalPlayer() override { return localPlayer; }
    void SetLocalCabinView(bool on) override { cabinViews.push_back(on); }
    bool GetEntityPlacement(i32 handle, Matrix4& world) override
    {
        if (handle == CAMERA_HANDLE) {
            world = camera.world;
            return true;
        }
        if (handle != ENTITY_HANDLE)
            return false;
        world = entity;
        return true;
    }
    bool GetCameraEntityView(i32 handle, CameraEntityView& out) override
    {
        if (handle != CAMERA_HANDLE)
            return false;
        out = camera;
        return true;
    }
    static constexpr i32 ENTITY_HANDLE = 7;
    // A camera entity: found as an entity too, at its own place.
    static constexpr i32 CAMERA_HANDLE = 9;
    CameraEntityView camera;
    Matrix4 entity = Matrix4::Identity();
    bool hasVehicle = false;
    ChaseVehicle vehicle;
    bool localPlayer = false;
    std::vector<bool> cabinViews;
};

class AppCameras : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        m_app.SetSubsystems(&m_frame);
        SetApplication(&m_app);
        m_app.CreateCameras();
        ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_FREE));
        m_listener = Kernel::Get()->RegisterListener(&m_recorder);
        ASSERT_GE(m_listener, 0);
        ASSERT_TRUE(Kernel::Get()->Subscribe(m_listener, MSG_CAMERA_MODE_CHANGED));
        // A stand-in truck at the origin facing -z: its local z axis points backwards.
        m_frame.vehicle.world = Matrix4::Identity();
        m_frame.vehicle.localBox = Aabb(Vec3(-1, 0, -2), Vec3(1, 2, 2));
    }
    void TearDown() override
    {
        Kernel::Get()->UnregisterListener(m_listener);
        for (const char* name : {"ed_camInertSpd", "ed_camCollide", "ed_cameraPresets", "cam_speed", "ed_camMode",
                                 "cam_collideOnlyStatic"})
            CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
        SetApplication(nullptr);
    }

    // One frame of the camera step with the same game and real frame time.
    void Step(float dt) { m_app.Frame(dt, dt); }

    // A physics scene 1 km across for the camera's sweeps (the test shuts it down).
    static bool StartScene()
    {
        sdk::SceneDesc desc;
        desc.hasBounds = true;
        desc.boundsMin = sdk::Vec3(-500, -500, -500);
        desc.boundsMax = sdk::Vec3(500, 500, 500);
        return PhysicsWorld::Init() && PhysicsWorld::CreateScene(desc);
    }
    // A box of the given half sizes and group at a place, static unless a body is given.
    static sdk::Actor* CreateSlab(const Vec3& halfSize, u16 group, const Vec3& at, sdk::BodyDesc* body = nullptr)
    {
        sdk::ShapeDesc shape;
        shape.type = sdk::SHAPE_BOX;
        shape.dimensions = sdk::Vec3(halfSize.x, halfSize.y, halfSize.z);
        shape.group = group;
        sdk::ActorDesc actor;
        actor.body = body;
        PhysicsWorld::MatrixToNx(Matrix4::Translation(at), actor.globalPose);
        return PhysicsWorld::CreateActor(actor, shape);
    }

    CameraOnlyFrame m_frame;
    Application m_app{nullptr, nullptr};
    ModeRecorder m_recorder;
    i32 m_listener = -1;
};

TEST_F(AppCameras, ModesChooseTheirCameraAndOnlyTheOutermostCallAnnounces)
{
    struct Case {
        int asked;
        bool result;
        int mode;                  // the mode afterwards
        std::vector<i32> announced; // param1 of the 50011 messages
    };
    const Case cases[] = {
        {CAMERA_MODE_ORBIT, true, 0, {0}},
        {CAMERA_MODE_CHARACTER, true, 1, {1}}, // no on-foot character: free flight
        {CAMERA_MODE_CHASE, true, 1, {1}},     // no vehicle: free flight, announced once
        {CAMERA_MODE_SET, false, 1, {}},       // no set camera 0
        {CAMERA_MODE_SET + 4, false, 1, {}},
        {CAMERA_MODE_ORTHO, true, 5, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        m_recorder.modes.clear();
        EXPECT_EQ(m_app.SetCameraMode(c.asked), c.result);
        EXPECT_EQ(m_app.GetCameraMode(), c.mode);
        EXPECT_EQ(CVar::Find("ed_camMode")->GetInt(), c.mode);
        EXPECT_EQ(m_recorder.modes, c.announced);
    }
    // The orthographic camera is drawn itself, looking straight down from 1000 above.
    ASSERT_EQ(m_app.GetFrameCamera(), m_app.GetCurrentCamera());
    EXPECT_NEAR(m_app.GetCurrentCamera()->GetPosition().y - m_app.GetFreeCamera()->GetPosition().y, 1000.0f, 1.0f);
    EXPECT_TRUE(m_app.GetCurrentCamera()->IsOrthographic());
}

TEST_F(AppCameras, TheConsoleVariableSwitchesTheModeAndRefusesAMissingSetCamera)
{
    if (!ConCmdSystem::FindCommand("set"))
        ConCmdSystem::RegisterBuiltins();
    ConCmdSystem::AppendText("set ed_camMode 0\n", CONCMD_SOURCE_TRUSTED);
    ConCmdSystem::Execute();
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_ORBIT);
    ConCmdSystem::AppendText("set ed_camMode 12\n", CONCMD_SOURCE_TRUSTED);
    ConCmdSystem::Execute();
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_ORBIT);
    EXPECT_EQ(CVar::Find("ed_camMode")->GetInt(), CAMERA_MODE_ORBIT) << "the refused value is put back";
    EXPECT_EQ(m_app.GetFrameCamera(), &m_app.GetRenderCamera());
}

TEST_F(AppCameras, TheRenderCameraSwingsToANewModeAtTheTransitionSpeed)
{
    Step(0.1f);
    EXPECT_EQ(m_app.GetRenderCamera().GetPosition(), m_app.GetFreeCamera()->GetPosition());

    CVar::Find("ed_camInertSpd")->SetFloat(10.0f);
    const Vec3 from = m_app.GetRenderCamera().GetPosition();
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_ORBIT)); // the orbit camera stands 20 from the origin
    const Vec3 to = m_app.GetFreeCamera()->GetPosition();
    const float gap = (to - from).Length();
    ASSERT_GT(gap, 1.0f);
    const int frames = int(std::ceil(gap / (10.0f * 0.1f)));
    for (int i = 1; i < frames; ++i) {
        Step(0.1f);
        const Vec3 p = m_app.GetRenderCamera().GetPosition();
        EXPECT_GT((p - to).Length(), 0.01f) << "frame " << i;
        // Swinging around the target: never nearer to it than either end.
        EXPECT_GE((p - m_app.GetRenderCamera().GetTarget()).Length(), std::min(from.Length(), to.Length()) - 0.01f);
    }
    Step(0.1f);
    EXPECT_LT((m_app.GetRenderCamera().GetPosition() - to).Length(), 1e-4f);
}

TEST_F(AppCameras, FreeFlightAddsTheFastKeyOnTopOfThePlainOne)
{
    CVar::Find("cam_speed")->SetFloat(10.0f);
    const Vec3 start = m_app.GetFreeCamera()->GetPosition();
    const Vec3 dir = m_app.GetFreeCamera()->GetDirection();
    m_app.SetFreeCameraMove(FREE_CAMERA_FORWARD, true);
    m_app.SetFreeCameraMove(FREE_CAMERA_FORWARD_FAST, true);
    Step(0.1f); // v = 1, fast factor 1 + 10 x 0.1 = 2
    m_app.SetFreeCameraMove(FREE_CAMERA_FORWARD, false);
    m_app.SetFreeCameraMove(FREE_CAMERA_FORWARD_FAST, false);
    const Vec3 moved = m_app.GetFreeCamera()->GetPosition() - start;
    EXPECT_NEAR(moved.Length(), 3.0f, 1e-3f);
    EXPECT_NEAR(moved.GetNormalized().Dot(dir), 1.0f, 1e-4f);
}

TEST_F(AppCameras, TheChaseCameraSitsBehindARestingVehicleLookingAtItsPivot)
{
    CVar::Find("ed_camCollide")->SetInt(0);
    m_frame.hasVehicle = true;
    // Entering the mode places the camera at once, unsmoothed.
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_CHASE));
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_CHASE);
    const rend::Camera& cam = *m_app.GetFreeCamera();
    const float hc = 3.2f - 1.0f; // ed_camShiftUp above the box centre's height
    const float dh = std::sqrt(7.3f * 7.3f - hc * hc);
    EXPECT_NEAR(cam.GetPosition().x, 0.0f, 1e-4f);
    EXPECT_NEAR(cam.GetPosition().y, 1.0f + hc, 1e-3f);
    EXPECT_NEAR(cam.GetPosition().z, dh, 1e-3f);
    EXPECT_NEAR(cam.GetTarget().x, 0.0f, 1e-4f);
    EXPECT_NEAR(cam.GetTarget().z, 0.0f, 1e-4f);
    EXPECT_GT(cam.GetTarget().y, 1.0f) << "the pivot is lifted above the box centre";
    EXPECT_NEAR(cam.GetUpVector().y, 1.0f, 1e-4f);
    // Resting, it settles at the chase distance from the pivot, straight behind.
    const Vec3 pivot = cam.GetTarget();
    for (int i = 0; i < 20; ++i)
        Step(0.1f);
    EXPECT_NEAR((cam.GetPosition() - pivot).Length(), 7.3f, 1e-3f);
    EXPECT_NEAR(cam.GetPosition().x, 0.0f, 1e-4f);
    EXPECT_EQ(cam.GetTarget(), pivot);
}

#ifdef FAKE_DRIVER_GOOD
// The stand-in driver reports the head at (0.1, 0.2, 0.5); the ideal position is
// (0, 0, 0.4), so the head turns the view by atan2(-0.1, 0.5), about -11.3 degrees.
TEST_F(AppCameras, ATrackedHeadTurnsTheChaseViewWithinItsLimitAndQuickensItsEasing)
{
    CVar::Find("ed_camCollide")->SetInt(0);
    m_frame.hasVehicle = true;
    ASSERT_TRUE(HeadTracker::Init(FAKE_DRIVER_GOOD));
    HeadTracker::SetIdealHeadPos(Vec3(0.0f, 0.0f, 0.4f));
    const rend::Camera& cam = *m_app.GetFreeCamera();
    const auto yawOfView = [&cam] {
        const Vec3 o = cam.GetPosition() - cam.GetTarget();
        return std::atan2(o.x, o.z) * 57.29578f;
    };
    struct Case {
        const char* what;
        const char* enable;
        const char* sensitive;
        const char* inverse;
        float degrees;
    };
    const Case cases[] = {
        {"tracked", "1", "1", "0", -11.31f},
        {"inverted", "1", "1", "1", 11.31f},
        {"clamped", "1", "10", "0", -45.0f},
        {"switched off", "0", "1", "0", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVar::Find("rucap_enable")->SetText(c.enable);
        CVar::Find("rucap_sensitive")->SetText(c.sensitive);
        CVar::Find("rucap_inverseX")->SetText(c.inverse);
        ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_CHASE));
        for (int i = 0; i < 30; ++i)
            Step(0.1f);
        EXPECT_NEAR(yawOfView(), c.degrees, 0.05f);
    }
    CVar::Find("rucap_sensitive")->SetText("1");
    CVar::Find("rucap_inverseX")->SetText("0");

    // The vehicle turns a quarter: with rucap_replaceInert the view follows four times
    // faster, but only while the head is tracked.
    const auto lagAfterTurn = [&](const char* enable, const char* replace) -> float {
        CVar::Find("rucap_enable")->SetText(enable);
        CVar::Find("rucap_replaceInert")->SetText(replace);
        m_frame.vehicle.world = Matrix4::Identity();
        EXPECT_TRUE(m_app.SetCameraMode(CAMERA_MODE_FREE));
        EXPECT_TRUE(m_app.SetCameraMode(CAMERA_MODE_CHASE));
        for (int i = 0; i < 30; ++i)
            Step(0.1f);
        const float before = yawOfView();
        m_frame.vehicle.world = Matrix4::RotationY(1.5707963f);
        Step(0.1f);
        return std::fabs(yawOfView() - before);
    };
    const float plain = lagAfterTurn("1", "0");
    const float quick = lagAfterTurn("1", "1");
    const float untracked = lagAfterTurn("0", "1");
    EXPECT_GT(quick, 2.5f * plain) << "plain " << plain << ", quickened " << quick;
    EXPECT_NEAR(untracked, plain, 0.5f) << "no head, no quickening";
    CVar::Find("rucap_enable")->SetText("1");
    CVar::Find("rucap_replaceInert")->SetText("0");
    HeadTracker::Shutdown();
}

// In the cabin the same head (0.1 right, 0.2 up, 0.5 away from the screen) turns and tilts
// the view at once, within +-30 degrees of turn and -10..20 degrees of tilt; untracked, the
// steering leads the view.
TEST_F(AppCameras, ATrackedHeadLooksRoundTheCabinWithinItsLimits)
{
    const std::string xml = "<RelativeCameras><Camera Name='fps9' Dist='0 0 0' Focus='0 0 10'/></RelativeCameras>";
    m_app.GetRelativeCameras()->LoadFromMemory(xml.data(), u32(xml.size()), "cams.xml");
    m_frame.localPlayer = true;
    m_frame.hasVehicle = true;
    m_frame.vehicle.hasCabin = true;
    m_frame.vehicle.world = Matrix4::Identity();
    m_frame.vehicle.steering = 1.0f;
    ASSERT_TRUE(HeadTracker::Init(FAKE_DRIVER_GOOD));
    HeadTracker::SetIdealHeadPos(Vec3(0.0f, 0.0f, 0.4f));
    const rend::Camera& cam = *m_app.GetFreeCamera();
    // Degrees of the view's turn from straight ahead (-z) and of its tilt above level.
    const auto view = [&cam] {
        const Vec3 d = (cam.GetTarget() - cam.GetPosition()).GetNormalized();
        return std::pair<float, float>(std::atan2(-d.x, -d.z) * 57.29578f, std::asin(d.y) * 57.29578f);
    };
    struct Case {
        const char* what;
        const char* enable;
        const char* sensitive;
        const char* inverseX;
        const char* inverseY;
        float turn, tilt;
    };
    const Case cases[] = {
        {"tracked, the tilt at its lower limit", "1", "1", "0", "0", -11.31f, -10.0f},
        {"gentle", "1", "0.3", "0", "0", -3.39f, -6.54f},
        {"inverted, the tilt at its upper limit", "1", "1", "1", "1", 11.31f, 20.0f},
        {"turn at its limit", "1", "4", "0", "0", -30.0f, -10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVar::Find("rucap_enable")->SetText(c.enable);
        CVar::Find("rucap_sensitive")->SetText(c.sensitive);
        CVar::Find("rucap_inverseX")->SetText(c.inverseX);
        CVar::Find("rucap_inverseY")->SetText(c.inverseY);
        ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_CABIN));
        Step(0.1f);
        const auto [turn, tilt] = view();
        EXPECT_NEAR(turn, c.turn, 0.05f);
        EXPECT_NEAR(tilt, c.tilt, 0.05f);
    }
    CVar::Find("rucap_sensitive")->SetText("1");
    CVar::Find("rucap_inverseX")->SetText("0");
    CVar::Find("rucap_inverseY")->SetText("0");
    // Without the head the steering turns the view, level, easing in over frames.
    CVar::Find("rucap_enable")->SetText("0");
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_CABIN));
    Step(0.1f);
    const float first = view().first;
    for (int i = 0; i < 30; ++i)
        Step(0.1f);
    const auto [turn, tilt] = view();
    EXPECT_NEAR(tilt, 0.0f, 0.05f);
    EXPECT_GT(std::fabs(turn), std::fabs(first) + 1.0f) << "eased, not at once";
    CVar::Find("rucap_enable")->SetText("1");
    HeadTracker::Shutdown();
}
#endif

TEST_F(AppCameras, CabinAndTurretViewsWithoutACabinOrATurret)
{
    CVar::Find("ed_camCollide")->SetInt(0);
    struct Case {
        const char* what;
        int mode;
        bool vehicle;
        int lookBack;
        int modeAfter;
        bool moved; // the free camera left where it was
    };
    const Case cases[] = {
        {"cabin, vehicle without a cabin", CAMERA_MODE_CABIN, true, 0, CAMERA_MODE_CABIN, false},
        {"cabin, no vehicle", CAMERA_MODE_CABIN, false, 0, CAMERA_MODE_FREE, false},
        {"cabin, looking back", CAMERA_MODE_CABIN, true, 1, CAMERA_MODE_CABIN, true},
        {"turret, none manned", CAMERA_MODE_TURRET, true, 0, CAMERA_MODE_FREE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_FREE));
        m_frame.hasVehicle = c.vehicle;
        CVar::Find("ed_camBack")->SetInt(c.lookBack);
        rend::Camera& cam = *m_app.GetFreeCamera();
        cam.SetPosition(Vec3(40, 30, 20));
        cam.SetTarget(Vec3(40, 30, 10));
        CVar::Find("ed_camMode")->SetInt(c.mode);
        Step(0.1f);
        EXPECT_EQ(m_app.GetCameraMode(), c.modeAfter);
        EXPECT_EQ((cam.GetPosition() - Vec3(40, 30, 20)).Length() > 1.0f, c.moved);
    }
    CVar::Find("ed_camBack")->SetInt(0);
}

TEST_F(AppCameras, TheCabinViewHidesTheOutsideAndSitsAtTheDriversEye)
{
    ModeRecorder views;
    const i32 listener = Kernel::Get()->RegisterListener(&views);
    ASSERT_TRUE(Kernel::Get()->Subscribe(listener, MSG_CABIN_VIEW));
    const std::string xml = "<RelativeCameras><Camera Name='fps9' Dist='0 1.75 0.8' Focus='0 1.5 10'/></RelativeCameras>";
    m_app.GetRelativeCameras()->LoadFromMemory(xml.data(), u32(xml.size()), "cams.xml");
    m_frame.localPlayer = true;
    m_frame.hasVehicle = true;
    m_frame.vehicle.hasCabin = true;
    // A truck at (5, 0, 0) facing -z.
    m_frame.vehicle.world = Matrix4::Translation(Vec3(5, 0, 0));
    CVar::Find("ed_camMode")->SetInt(CAMERA_MODE_CABIN);
    Step(0.1f);
    Kernel::Get()->GetMessageSystem()->DeliverDue(1.0f);
    ASSERT_FALSE(m_frame.cabinViews.empty());
    EXPECT_TRUE(m_frame.cabinViews.back());
    ASSERT_FALSE(views.modes.empty());
    EXPECT_EQ(views.modes.back(), 1);
    EXPECT_TRUE(m_app.IsCabinViewOn());
    const rend::Camera& cam = *m_app.GetCurrentCamera();
    EXPECT_LT((cam.GetPosition() - Vec3(5, 1.75f, -0.8f)).Length(), 1e-3f);
    EXPECT_LT(cam.GetTarget().z, -5.0f) << "looking ahead";
    // Frames in the view change nothing; leaving it shows the outside again.
    const size_t calls = m_frame.cabinViews.size();
    Step(0.1f);
    EXPECT_EQ(m_frame.cabinViews.size(), calls);
    CVar::Find("ed_camMode")->SetInt(CAMERA_MODE_CHASE);
    Step(0.1f);
    Kernel::Get()->GetMessageSystem()->DeliverDue(2.0f);
    EXPECT_FALSE(m_frame.cabinViews.back());
    EXPECT_EQ(views.modes.back(), 0);
    // Without a local player nothing is hidden.
    m_frame.localPlayer = false;
    m_frame.cabinViews.clear();
    CVar::Find("ed_camMode")->SetInt(CAMERA_MODE_CABIN);
    Step(0.1f);
    EXPECT_TRUE(m_frame.cabinViews.empty());
    Kernel::Get()->UnregisterListener(listener);
}

TEST_F(AppCameras, TheFollowCameraNarrowsItsAngleOnATallScreen)
{
    CVar* aspect = CVar::Find("cam_aspect");
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_FOLLOW));
    aspect->SetText("0.75");
    Step(0.1f);
    // 85 degrees on a tall screen: a vertical angle of 2 atan(0.8 tan(42.5 degrees)).
    EXPECT_NEAR(m_app.GetCurrentCamera()->GetFov() * 57.29578f, 72.5f, 0.1f);
    aspect->SetText(aspect->GetDefaultText());
    Step(0.1f);
    EXPECT_NEAR(m_app.GetCurrentCamera()->GetFov(), 2.0f * std::atan(std::tan(85.0f / 57.29578f / 2.0f) / 1.333333f),
                1e-4f) << "a wide screen takes the angle as horizontal";
}

TEST_F(AppCameras, TheChaseFieldOfViewWidensWithSpeedAndBoostWithinItsLimits)
{
    CVar::Find("ed_camCollide")->SetInt(0);
    m_frame.hasVehicle = true;
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_CHASE));
    const auto fovDegrees = [this] { return m_app.GetFreeCamera()->GetFov() / 0.01745329f; };
    // A frame of 0.2 s takes the whole change at once (6 per second).
    m_frame.vehicle.speed = 50.0f / 3.6f; // exactly the threshold
    Step(0.2f);
    EXPECT_NEAR(fovDegrees(), 85.0f, 1e-3f);
    m_frame.vehicle.boostForce = 1.0f;
    Step(0.2f);
    EXPECT_NEAR(fovDegrees(), 85.0f + 14.0f, 1e-3f) << "boost adds its widening at once";
    Step(0.2f);
    EXPECT_NEAR(fovDegrees(), 85.0f + 14.0f * 0.7f, 1e-3f) << "and it decays while boost is held";
    m_frame.vehicle.speed = 1000.0f;
    m_frame.vehicle.boostForce = 0.0f;
    for (int i = 0; i < 3; ++i)
        Step(0.2f); // the widening decays below a third of a new one
    m_frame.vehicle.boostForce = 1.0f;
    Step(0.2f);
    EXPECT_NEAR(fovDegrees(), 130.0f, 1e-3f);
}

TEST_F(AppCameras, AFastSpinHoldsTheChaseDirectionUntilItSlowsDown)
{
    CVar::Find("ed_camCollide")->SetInt(0);
    m_frame.hasVehicle = true;
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_CHASE));
    Step(1.0f); // a frame of 1 s eases all the way
    const Vec3 behind = m_app.GetFreeCamera()->GetPosition();
    // The vehicle turns a quarter: its back now points along +x.
    m_frame.vehicle.world = Matrix4::RotationY(1.5707963f);
    struct Case {
        float angularSpeed;
        bool held;
    };
    for (const Case c : {Case{3.0f, true}, Case{1.0f, true}, Case{0.4f, false}}) {
        SCOPED_TRACE(c.angularSpeed);
        m_frame.vehicle.angularSpeed = c.angularSpeed;
        Step(1.0f);
        const Vec3 p = m_app.GetFreeCamera()->GetPosition();
        if (c.held)
            EXPECT_NEAR(p.z, behind.z, 0.05f);
        else
            EXPECT_LT(std::fabs(p.z), 0.05f);
    }
}

TEST_F(AppCameras, AWallBetweenPivotAndCameraPullsTheCameraBeforeIt)
{
    ASSERT_TRUE(StartScene());
    // A static wall across the view, 4 behind the vehicle, from the ground up to 30.
    ASSERT_NE(CreateSlab(Vec3(20.0f, 15.0f, 0.25f), 1, Vec3(0, 15, 4)), nullptr);

    m_frame.hasVehicle = true;
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_CHASE));
    const Vec3 p = m_app.GetFreeCamera()->GetPosition();
    EXPECT_LT(p.z, 4.0f - 0.25f) << "in front of the wall";
    EXPECT_GT(p.z, 0.0f) << "still behind the vehicle";
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
}

// A loose body across the view pulls the chase camera in before it, unless the vehicle's
// own static-camera flag or cam_collideOnlyStatic limits the camera to static geometry.
TEST_F(AppCameras, ALooseBodyPullsTheChaseCameraInUnlessItCollidesWithStaticGeometryOnly)
{
    ASSERT_TRUE(StartScene());
    // A dynamic slab across the view, 4 behind the vehicle, in the dynamic bodies' group.
    sdk::BodyDesc body;
    body.mass = 50.0f;
    ASSERT_NE(CreateSlab(Vec3(20.0f, 15.0f, 0.25f), 4, Vec3(0, 15, 4), &body), nullptr);

    m_frame.hasVehicle = true;
    const struct {
        bool vehicleStaticOnly;
        int cvarStaticOnly;
        bool pulledIn;
    } cases[] = {{false, 0, true}, {true, 0, false}, {false, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vehicleStaticOnly << " " << c.cvarStaticOnly);
        m_frame.vehicle.staticCamera = c.vehicleStaticOnly;
        CVar::Find("cam_collideOnlyStatic")->SetInt(c.cvarStaticOnly);
        ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_FREE));
        ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_CHASE));
        const Vec3 p = m_app.GetFreeCamera()->GetPosition();
        if (c.pulledIn) {
            EXPECT_LT(p.z, 4.0f - 0.25f) << "in front of the slab";
            EXPECT_GT(p.z, 0.0f);
        } else {
            EXPECT_GT(p.z, 4.0f + 0.25f) << "through the slab";
        }
    }
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
}

// The owner of a body in the camera tests: only itself is in its hierarchy.
class SweptOwner final : public IPhysicsOwner {
public:
    void SyncFromActor(PhysicsActor*) override {}
    bool IsInHierarchyOf(const IPhysicsOwner* other) const override { return other == this; }
    bool IsHidden() const override { return false; }
    bool IsWheeled() const override { return false; }
    Vec3 GetVisibilityPoint() const override { return Vec3(); }
};

// The camera asks the same sweep frame after frame: each answer is what stands in the way
// at that moment, whether the body moved, is to be passed through or is gone.
TEST_F(AppCameras, ARepeatedCameraSweepMeetsWhatStandsInTheWayNow)
{
    ASSERT_TRUE(StartScene());
    // A slab across the path, in a group the camera collides with, owned by an entity.
    sdk::Actor* slab = CreateSlab(Vec3(5.0f, 5.0f, 0.25f), 4, Vec3(0, 1, 4));
    ASSERT_NE(slab, nullptr);
    PhysicsActor* wrapper = PhysicsActor::Create();
    ASSERT_NE(wrapper, nullptr);
    PhysicsActor::Bind(wrapper, slab);
    SweptOwner slabOwner, follower;
    wrapper->owner = &slabOwner;

    const Vec3 from(0, 1, 0), target(0, 1, 10);
    const float radius = 0.3f;
    const auto sweep = [&](const IPhysicsOwner* ignore, Vec3& to) {
        to = target;
        return Application::TraceCamera(from, to, false, ignore, radius);
    };
    Vec3 first, again;
    ASSERT_TRUE(sweep(&follower, first));
    EXPECT_NEAR(first.z, 4.0f - 0.25f - radius, 0.02f);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sweep(&follower, again));
        EXPECT_EQ(again.z, first.z) << "nothing moved";
    }
    // The slab's own entity is passed through; the follower's camera stops at it again.
    EXPECT_FALSE(sweep(&slabOwner, again));
    EXPECT_EQ(again.z, target.z);
    ASSERT_TRUE(sweep(&follower, again));
    EXPECT_EQ(again.z, first.z);
    // Moved farther along the path, the slab stops the camera there.
    PhysicsActor::SetGlobalPose(slab, Matrix4::Translation(Vec3(0, 1, 7)));
    ASSERT_TRUE(sweep(&follower, again));
    EXPECT_NEAR(again.z, 7.0f - 0.25f - radius, 0.02f);
    // Moved aside, it stops nothing.
    PhysicsActor::SetGlobalPose(slab, Matrix4::Translation(Vec3(20, 1, 7)));
    EXPECT_FALSE(sweep(&follower, again));
    EXPECT_EQ(again.z, target.z);
    // Back in the way and then released: the path is free.
    PhysicsActor::SetGlobalPose(slab, Matrix4::Translation(Vec3(0, 1, 4)));
    ASSERT_TRUE(sweep(&follower, again));
    EXPECT_EQ(again.z, first.z);
    PhysicsActor::Release(wrapper);
    EXPECT_FALSE(sweep(&follower, again));
    EXPECT_EQ(again.z, target.z);
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
}

TEST_F(AppCameras, TheRelativeCameraSitsAtItsPresetInTheFollowedEntitysFrame)
{
    const std::string xml = "<RelativeCameras><Camera Name='rear' Dist='0 2 -5' Focus='0 1 3'/>"
                            "<Camera Name='origin' Dist='1 0 0'/></RelativeCameras>";
    m_app.GetRelativeCameras()->LoadFromMemory(xml.data(), u32(xml.size()), "cams.xml");
    EXPECT_FALSE(m_app.SetRelativeCamera("Rear"));
    ASSERT_TRUE(m_app.SetRelativeCamera("rear"));
    EXPECT_FALSE(m_app.SetCameraTargetById(3)) << "no such entity";
    // The entity at (10, 0, 0), turned a quarter about y.
    m_frame.entity = Matrix4::RotationY(1.5707963f);
    m_frame.entity.m[12] = 10.0f;
    const Vec3 zAxis = m_frame.entity.GetRow(2);
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_RELATIVE));
    ASSERT_TRUE(m_app.SetCameraTargetById(CameraOnlyFrame::ENTITY_HANDLE));
    Step(0.1f);
    const rend::Camera& cam = *m_app.GetCurrentCamera();
    const Vec3 at(10, 0, 0);
    EXPECT_LT((cam.GetPosition() - (at + Vec3(0, 2, 0) + zAxis * -5.0f)).Length(), 1e-4f);
    EXPECT_LT((cam.GetTarget() - (at + Vec3(0, 1, 0) + zAxis * 3.0f)).Length(), 1e-4f);
    // Without a Focus it looks at the entity's origin; a look-at entity wins over it.
    ASSERT_TRUE(m_app.SetRelativeCamera("origin"));
    Step(0.1f);
    EXPECT_LT((cam.GetTarget() - at).Length(), 1e-4f);
    EXPECT_EQ(m_app.GetRenderCamera().GetTarget(), cam.GetTarget()) << "drawn from the relative camera";
}

TEST_F(AppCameras, TheFollowCameraMovesOnlyWithACameraEntityAndLooksAtItsAimObject)
{
    const std::string xml = "<RelativeCameras><Camera Name='rear' Dist='0 2 -5' Focus='0 1 3'/></RelativeCameras>";
    m_app.GetRelativeCameras()->LoadFromMemory(xml.data(), u32(xml.size()), "cams.xml");
    ASSERT_TRUE(m_app.SetRelativeCamera("rear"));
    m_frame.camera.world = Matrix4::Identity();
    m_frame.camera.world.m[13] = 5.0f;
    m_frame.camera.fov = 1.047f;
    m_frame.camera.hasAim = true;
    m_frame.camera.aim = Vec3(0, 0, -20);
    ASSERT_TRUE(m_app.SetCameraTargetById(CameraOnlyFrame::CAMERA_HANDLE));
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_FOLLOW));
    Step(0.1f);
    const rend::Camera& cam = *m_app.GetCurrentCamera();
    ASSERT_EQ(&cam, m_app.GetFollowCamera());
    EXPECT_LT((cam.GetPosition() - Vec3(0, 5, 0)).Length(), 1e-5f);
    EXPECT_LT((cam.GetTarget() - Vec3(0, 0, -20)).Length(), 1e-5f) << "it looks at the aim object";
    EXPECT_FLOAT_EQ(cam.GetFov(), 1.047f) << "with the camera entity's angle";
    // The aim object drives off: the camera turns after it.
    m_frame.camera.aim = Vec3(8, 0, -20);
    Step(0.1f);
    EXPECT_LT((cam.GetTarget() - Vec3(8, 0, -20)).Length(), 1e-5f);

    // A truck as the target: the follow camera stays where it was...
    m_frame.entity = Matrix4::Identity();
    m_frame.entity.m[12] = 30.0f;
    ASSERT_TRUE(m_app.SetCameraTargetById(CameraOnlyFrame::ENTITY_HANDLE));
    Step(0.1f);
    EXPECT_LT((cam.GetPosition() - Vec3(0, 5, 0)).Length(), 1e-5f);
    // ...while the relative camera follows it.
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_RELATIVE));
    Step(0.1f);
    EXPECT_LT((m_app.GetCurrentCamera()->GetPosition() - Vec3(30, 2, -5)).Length(), 1e-4f);
}

TEST_F(AppCameras, TheOrbitCameraMovesWithItsFollowedEntity)
{
    CVar* follow = CVar::Find("cam_orbitFollowEntity");
    follow->SetInt(CameraOnlyFrame::ENTITY_HANDLE);
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_ORBIT));
    const rend::Camera& cam = *m_app.GetFreeCamera();
    const Vec3 offset = cam.GetPosition() - cam.GetTarget();
    EXPECT_NEAR(offset.Length(), 20.0f, 1e-3f) << "20 out from the origin";
    for (const Vec3 at : {Vec3(5, 0, 0), Vec3(5, 0, -12), Vec3(-3, 2, 1)}) {
        m_frame.entity = Matrix4::Translation(at);
        Step(0.1f);
        EXPECT_LT((cam.GetTarget() - at).Length(), 1e-4f);
        EXPECT_LT((cam.GetPosition() - cam.GetTarget() - offset).Length(), 1e-3f) << "the same view of it";
    }
    follow->SetInt(-1);
    m_frame.entity = Matrix4::Translation(Vec3(50, 0, 0));
    Step(0.1f);
    EXPECT_LT((cam.GetTarget() - Vec3(-3, 2, 1)).Length(), 1e-4f) << "no longer followed";
    follow->SetText(follow->GetDefaultText());
}

TEST_F(AppCameras, EditorSlotsFillUpToTheSlotAndRoundTripThroughTheirText)
{
    m_app.SaveEditorCamera(3);
    EXPECT_EQ(m_app.GetEditorSlotCount(), 4u) << "slots 0 to 2 take the current view too";
    const std::string text = CVar::Find("ed_cameraPresets")->GetText();
    EXPECT_EQ(text.rfind("( ", 0), 0u);
    m_app.LoadCameraPresets();
    EXPECT_EQ(m_app.GetEditorSlotCount(), 4u);

    m_app.GetFreeCamera()->SetPosition(Vec3(1, 2, 3));
    m_app.RestoreEditorCamera(2);
    EXPECT_EQ(m_app.GetFreeCamera()->GetPosition(), Vec3(0, 20, -20));
    m_app.RestoreEditorCamera(7); // never stored: nothing happens
    EXPECT_EQ(m_app.GetFreeCamera()->GetPosition(), Vec3(0, 20, -20));

    // Texts of other origins: as many whole pairs as read.
    const std::pair<const char*, u32> texts[] = {
        {"", 0},
        {"( 1 2 3 ) ( 4 5", 0},
        {"( 1 2 3 ) ( 4 5 6 ) junk ( 1 1 1 ) ( 2 2 2 )", 1},
        {"( 1 2 3 ) ( 4 5 6 )( 7 8 9 ) ( 1 1 1 ) ", 2},
        {"( nan 2 3 ) ( 4 5 6 )", 0},
    };
    for (const auto& [t, slots] : texts) {
        SCOPED_TRACE(t);
        CVar::Find("ed_cameraPresets")->SetText(t);
        m_app.LoadCameraPresets();
        EXPECT_EQ(m_app.GetEditorSlotCount(), slots);
    }
}

TEST_F(AppCameras, TheSlotTextKeepsWholeSlotsWithinItsLimit)
{
    m_app.GetFreeCamera()->SetPosition(Vec3(1e15f, -1e15f, 1e15f));
    m_app.GetFreeCamera()->SetTarget(Vec3(-1e15f, 1e15f, -1e15f));
    m_app.SaveEditorCamera(9);
    const std::string text = CVar::Find("ed_cameraPresets")->GetText();
    EXPECT_LT(text.size(), 1024u);
    EXPECT_EQ(text.back(), ' ') << "ends after a whole slot";
    m_app.LoadCameraPresets();
    EXPECT_GT(m_app.GetEditorSlotCount(), 0u);
    EXPECT_LT(m_app.GetEditorSlotCount(), 10u);
}

// A camera file of thousands of small camera paths (a 320 KB file once made 4,000
// cameras and 1.5 GB) adds at most APP_MAX_SET_CAMERAS to the set, with one ERROR; a
// table that lists one path many times is refused whole.
TEST_F(AppCameras, TheCameraSetIsBounded)
{
    TempDir dir;
    WriteFile(dir.File("DataSources.txt"), dir.Path() + "\n");
    ASSERT_TRUE(FileServer::Get()->Initialize(dir.File("DataSources.txt").c_str()));
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i)
        names.push_back("c" + std::to_string(i));
    std::vector<const char*> pointers;
    for (const std::string& n : names)
        pointers.push_back(n.c_str());
    WriteCameraFile(dir.File("many.cam"), CHUNK_CONTAINER_CAMERAS, pointers);
    LogCapture log(LOG_MASK_PROBLEMS);
    EXPECT_TRUE(m_app.LoadCameraFile("many.cam"));
    EXPECT_EQ(m_app.GetCameraSetCount(), APP_MAX_SET_CAMERAS);
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Input file 'many.cam': more than 256 camera paths"));
}

TEST_F(AppCameras, CameraFilesAddEveryCameraAndAnotherContainerStopsTheSet)
{
    TempDir dir;
    WriteFile(dir.File("DataSources.txt"), dir.Path() + "\n");
    ASSERT_TRUE(FileServer::Get()->Initialize(dir.File("DataSources.txt").c_str()));
    WriteCameraFile(dir.File("two.cam"), CHUNK_CONTAINER_CAMERAS, {"intro", "outro"});
    WriteCameraFile(dir.File("other.cam"), "MODELS", {"stray"});
    LogCapture log(LOG_MASK_PROBLEMS);
    EXPECT_TRUE(m_app.LoadCameraFile("two.cam"));
    EXPECT_EQ(m_app.GetCameraSetCount(), 2u);
    EXPECT_FALSE(m_app.LoadCameraFile("other.cam"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Input file 'other.cam': bad camera file"));
    EXPECT_FALSE(m_app.LoadCameraFile("missing.cam"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't open camera file 'missing.cam'"));
    EXPECT_EQ(m_app.GetCameraSetCount(), 2u);

    m_recorder.modes.clear();
    EXPECT_TRUE(m_app.SetCameraByName("outro"));
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_SET + 1);
    EXPECT_EQ(m_recorder.modes, std::vector<i32>{CAMERA_MODE_SET + 1});
    EXPECT_FALSE(m_app.SetCameraByName("Outro")) << "names match exactly";

    // The set of a level folder: the one file of another kind fails the whole load.
    std::filesystem::create_directories(dir.File("lvl/cameras"));
    WriteCameraFile(dir.File("lvl/cameras/a.cam"), "MODELS", {"x"});
    EXPECT_FALSE(m_app.LoadCameraSet("lvl"));
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_FREE) << "the set camera in use went with its set";
    FileServer::Get()->Shutdown();
}

std::vector<std::string> g_cameraOverlayText;
bool RecordCameraOverlayText(float x, float y, u32, const char* text)
{
    g_cameraOverlayText.push_back(std::string(text) + " " + std::to_string(int(x)) + " " + std::to_string(int(y)));
    return true;
}

TEST_F(AppCameras, TheCameraOverlayDrawsTheSetAndTheApplicationsCameras)
{
    TempDir dir;
    WriteFile(dir.File("DataSources.txt"), dir.Path() + "\n");
    ASSERT_TRUE(FileServer::Get()->Initialize(dir.File("DataSources.txt").c_str()));
    WriteCameraFile(dir.File("two.cam"), CHUNK_CONTAINER_CAMERAS, {"intro", "outro"});
    ASSERT_TRUE(m_app.LoadCameraFile("two.cam"));
    u32 appCameras = 0;
    for (rend::Camera* c : {m_app.GetFreeCamera(), m_app.GetFollowCamera(), m_app.GetRelativeCamera(),
                            m_app.GetCharacterCamera()})
        appCameras += c ? 1u : 0u;
    // The free camera 10 units before the set cameras (at the origin), looking at them.
    rend::Camera* view = m_app.GetCurrentCamera();
    ASSERT_EQ(view, m_app.GetFreeCamera());
    view->SetPosition(Vec3(0, 0, -10));
    view->SetTarget(Vec3(0, 0, 0));
    g_cameraOverlayText.clear();
    DebugOverlay::SetTextSink(&RecordCameraOverlayText);
    CVar* show = CVar::Find("g_showCameras");
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(m_app.DrawCameraOverlay(), 0u) << "off by default";
    show->SetInt(1);
    EXPECT_EQ(m_app.DrawCameraOverlay(), 2u + appCameras);
    // Each set camera's name at the middle of the screen, where it projects.
    const CVar* w = CVar::Find("r_width");
    const CVar* h = CVar::Find("r_height");
    const std::string middle = std::to_string(w ? w->GetInt() / 2 : 512) + " " + std::to_string(h ? h->GetInt() / 2 : 384);
    EXPECT_EQ(g_cameraOverlayText, (std::vector<std::string>{"intro " + middle, "outro " + middle}));
    // Behind the current camera: no name.
    view->SetTarget(Vec3(0, 0, -20));
    g_cameraOverlayText.clear();
    m_app.DrawCameraOverlay();
    EXPECT_TRUE(g_cameraOverlayText.empty());
    show->SetInt(0);
    DebugOverlay::SetTextSink(nullptr);
    FileServer::Get()->Shutdown();
}

} // namespace
} // namespace zel
