// The named-camera and editor-slot commands on the application's cameras with a real
// entity container (names, handles, network ids) and a camera set read from a ".cam"
// file, their completer, and the tile projection a screenshot bends the frame with.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "CameraFiles.h"
#include "ConsoleLines.h"
#include "app/Application.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/RelativeCameraContainer.h"
#include "kernel/CVar.h"
#include "kernel/ChunkFile.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "rendersystem/AnimatedCamera.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/RenderTestUtil.h"

namespace zel::test {
namespace {

// Types console lines at an application with real cameras and entities and checks both the text
// printed and the camera state left behind. SetUp builds the world the lines act on: a data folder
// with a camera set file, a device without output, the application made global, and two entities.
// The name "truck" belongs to an entity and to a set camera, which lets the tests tell which one a
// command picks. RunConsoleLine gives back what the command printed, so an empty string means it
// printed nothing, not that a name was found. The last test leaves the console aside and draws
// frames to check the projection used for screenshot tiles.
class CameraCommandsTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        // The list names the temporary folder itself as the data source, so "set.cam" is later
        // found there by its bare name. It must exist before the file server reads it.
        WriteFile(m_data.File("DataSources.txt"), m_data.Path() + "\n");
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull(1024, 768));
        m_commands.Swap();
        // A console line carries no application, so the commands need this one to be reachable
        // globally. TearDown clears it again before the member is destroyed.
        SetApplication(&m_app);
        m_app.CreateCameras();
        // The known starting mode: tests that expect a command to leave the mode alone compare
        // with it.
        ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_FREE));
        m_entities = ai::CreateEntityContainer();
        ASSERT_NE(m_entities, nullptr);
        // Two set cameras, one of them named like an entity.
        WriteCameraFile(m_data.File("set.cam"), CHUNK_CONTAINER_CAMERAS, {"intro", "truck"});
        // The order of the names in the file gives the indices: "intro" is set camera 0 and
        // "truck" is 1.
        ASSERT_TRUE(m_app.LoadCameraFile("set.cam"));
        m_truck = AddEntity("truck", Vec3(5.0f, 0.0f, 5.0f));
        m_crate = AddEntity("crate", Vec3(-3.0f, 1.0f, 0.0f));
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion may leave a screenshot under way, so it is ended
        // while the cameras still exist.
        m_app.CancelScreenshot();
        ai::DestroyEntityContainer();
        m_app.DestroyCameras();
        SetApplication(nullptr);
        m_commands.Restore();
        // Both variables outlive the fixture, and the presets text would otherwise hand its slots
        // to a later test.
        for (const char* name : {"ed_camMode", "ed_cameraPresets"})
            CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }

    ai::BaseEntity* AddEntity(const char* name, const Vec3& at)
    {
        auto* e = new ai::BaseEntity();
        e->m_name.Assign(name);
        e->SetPosition(at);
        // A negative handle means the container refused the entity. The test never deletes what it
        // added: that is left to the container.
        EXPECT_GE(i32(m_entities->AddEntity(e)), 0) << name;
        return e;
    }
    // Does not check the index: only 0 and 1 are valid, and only until DestroyCameras.
    rend::AnimatedCamera& SetCamera(u32 i) { return *m_app.GetSetCamera(i); }

    TempDir m_data;
    AppCommandRegistry m_commands;
    Application m_app{nullptr, nullptr};
    ai::EntityContainer* m_entities = nullptr;
    ai::BaseEntity* m_truck = nullptr;
    ai::BaseEntity* m_crate = nullptr;
};

TEST_F(CameraCommandsTest, WrongArgumentCountsPrintTheUsageAndChangeNothing)
{
    // Where a command is listed with too many arguments, those are names or numbers it would
    // accept singly, so only the count can be the reason for the usage text.
    const std::pair<const char*, const char*> cases[] = {
        {"ed_camSave", "Usage: /ed_camSave <camIdx>"},
        {"ed_camSave 1 2", "Usage: /ed_camSave <camIdx>"},
        {"ed_camRestore", "Usage: /ed_camRestore <camIdx>"},
        {"cam_set", "Usage: /cam_set <camera_name>"},
        {"cam_set intro truck", "Usage: /cam_set <camera_name>"},
        {"cam_setId", "Usage: /cam_setId <camera_id>"},
        {"cam_setNetId 1 2", "Usage: /cam_setId <camera_id>"},
        {"cam_target", "Usage: /cam_target <object_name>"},
        {"cam_targetId", "Usage: /cam_targetId <object_id>"},
        {"cam_relative", "Usage: /cam_relative <relative_camera_name>"},
        {"cam_animPlay", "Usage: /cam_animPlay camera_name, <need loop>"},
        {"cam_animPlay intro 1 2", "Usage: /cam_animPlay camera_name, <need loop>"},
        {"cam_animStop", "Usage: /cam_animStop <camera_name>"},
    };
    for (const auto& [line, usage] : cases)
        EXPECT_EQ(RunConsoleLine(line), usage) << line;
    // The state after all the lines together: no slot stored, the mode of SetUp, no target (-1)
    // and no animation started.
    EXPECT_EQ(m_app.GetEditorSlotCount(), 0u);
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_FREE);
    EXPECT_EQ(m_app.GetCameraTarget(), -1);
    EXPECT_FALSE(SetCamera(0).IsPlaying());
}

TEST_F(CameraCommandsTest, EditorSlotsAreZeroToNine)
{
    rend::Camera& cam = *m_app.GetFreeCamera();
    cam.SetPosition(Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(RunConsoleLine("ed_camSave 10"), "Camera index out of bounds");
    EXPECT_EQ(RunConsoleLine("ed_camSave -1"), "Camera index out of bounds");
    EXPECT_EQ(m_app.GetEditorSlotCount(), 0u);
    EXPECT_EQ(RunConsoleLine("ed_camSave 9"), "");
    // The count is the highest stored index plus one, not the number of slots stored: saving only
    // slot 9 makes it 10.
    EXPECT_EQ(m_app.GetEditorSlotCount(), 10u);
    // Read as 2, so slot 2 now holds (1, 2, 3), which the restore below brings back.
    EXPECT_EQ(RunConsoleLine("ed_camSave 2nd"), "") << "the number ends at the first other character";

    // Moved away from the stored place, so that a refused restore and a successful one end in
    // different positions.
    cam.SetPosition(Vec3(7.0f, 7.0f, 7.0f));
    EXPECT_EQ(RunConsoleLine("ed_camRestore 10"), "Camera index out of bounds");
    EXPECT_EQ(cam.GetPosition(), Vec3(7.0f, 7.0f, 7.0f));
    EXPECT_EQ(RunConsoleLine("ed_camRestore 2"), "");
    EXPECT_EQ(cam.GetPosition(), Vec3(1.0f, 2.0f, 3.0f));

    // A slot never stored cannot be restored either.
    m_app.DestroyCameras();
    m_app.CreateCameras();
    ASSERT_TRUE(m_app.SetCameraMode(CAMERA_MODE_FREE));
    // One pair of triples makes one slot, the first triple being its position: slot 0 restores (1,
    // 2, 3), and index 1 is already out of bounds.
    CVar::Find("ed_cameraPresets")->SetText("( 1 2 3 ) ( 0 0 0 ) ");
    m_app.LoadCameraPresets();
    EXPECT_EQ(RunConsoleLine("ed_camRestore 1"), "Camera index out of bounds");
    EXPECT_EQ(RunConsoleLine("ed_camRestore 0"), "");
    EXPECT_EQ(m_app.GetFreeCamera()->GetPosition(), Vec3(1.0f, 2.0f, 3.0f));
}

TEST_F(CameraCommandsTest, CamSetFollowsAnEntityBeforeASetCameraOfTheSameName)
{
    // The name fits both an entity and a set camera. The entity wins, and following it changes the
    // target but not the mode.
    EXPECT_EQ(RunConsoleLine("cam_set truck"), "");
    EXPECT_EQ(m_app.GetCameraTarget(), i32(m_truck->GetId()));
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_FREE) << "the set camera 'truck' was not chosen";

    // Only a set camera has this name, so the mode changes instead and the target from the line
    // before is kept.
    EXPECT_EQ(RunConsoleLine("cam_set intro"), "");
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_SET);
    EXPECT_EQ(m_app.GetCameraTarget(), i32(m_truck->GetId())) << "no entity named so: the target stays";

    EXPECT_EQ(RunConsoleLine("cam_set Intro"), "No camera with 'Intro' name") << "names match exactly";
    EXPECT_EQ(RunConsoleLine("cam_set nobody"), "No camera with 'nobody' name");
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_SET);
}

TEST_F(CameraCommandsTest, HandlesAndNetworkIdsChooseTheFollowedEntity)
{
    // Kept as a plain number, because it is needed again after the entity itself is gone.
    const i32 crate = m_crate->GetId();
    EXPECT_EQ(RunConsoleLine(("cam_setId " + std::to_string(crate)).c_str()), "");
    EXPECT_EQ(m_app.GetCameraTarget(), crate);
    EXPECT_EQ(RunConsoleLine("cam_setId 999"), "No camera with id '999' ");
    EXPECT_EQ(RunConsoleLine("cam_setId -1"), "No camera with id '-1' ");
    // Neither refused id touched the target.
    EXPECT_EQ(m_app.GetCameraTarget(), crate);

    // Network id 40 names the truck; slot 40 of generation 1 is another, unknown id.
    ASSERT_EQ(i32(m_entities->AddToNetwork(40, m_truck)), 40);
    EXPECT_EQ(RunConsoleLine("cam_setNetId 40"), "");
    EXPECT_EQ(m_app.GetCameraTarget(), i32(m_truck->GetId()));
    // The generation sits above the slot bits, so this number has the same slot 40 but generation
    // 1. The lookup must compare the whole id, or it would find the truck.
    const std::string stale = std::to_string(40 | (1 << ai::ENTITY_SLOT_BITS));
    EXPECT_EQ(RunConsoleLine(("cam_setNetId " + stale).c_str()),
              "Cannot find network entity with network id '" + stale + "'");
    EXPECT_EQ(RunConsoleLine("cam_setNetId 41"), "Cannot find network entity with network id '41'");

    // A destroyed entity's handle is stale.
    m_crate->Remove();
    // Remove alone leaves the entity to be destroyed by this purge. From here on m_crate points to
    // nothing usable.
    m_entities->PurgeRemoved();
    EXPECT_EQ(RunConsoleLine(("cam_setId " + std::to_string(crate)).c_str()),
              "No camera with id '" + std::to_string(crate) + "' ");
    // Still the truck chosen by network id 40: the stale handle neither cleared nor replaced it.
    EXPECT_EQ(m_app.GetCameraTarget(), i32(m_truck->GetId()));
}

TEST_F(CameraCommandsTest, LookAtAndRelativePresetsFollowTheirNames)
{
    EXPECT_EQ(RunConsoleLine("cam_target crate"), "");
    EXPECT_EQ(m_app.GetCameraLookAt(), i32(m_crate->GetId()));
    // Unlike cam_set, an unknown name prints nothing here and resets the look-at to -1 instead of
    // keeping the old one.
    EXPECT_EQ(RunConsoleLine("cam_target nobody"), "");
    EXPECT_EQ(m_app.GetCameraLookAt(), -1) << "an unknown name clears the look-at";
    EXPECT_EQ(RunConsoleLine(("cam_targetId " + std::to_string(i32(m_truck->GetId()))).c_str()), "");
    EXPECT_EQ(m_app.GetCameraLookAt(), i32(m_truck->GetId()));

    const std::string xml = "<RelativeCameras><Camera Name='rear' Dist='0 2 -5'/></RelativeCameras>";
    m_app.GetRelativeCameras()->LoadFromMemory(xml.data(), u32(xml.size()), "cams.xml");
    EXPECT_EQ(RunConsoleLine("cam_relative rear"), "");
    ASSERT_NE(m_app.GetRelativePreset(), nullptr);
    // The application points at the container's own preset rather than at a copy.
    EXPECT_EQ(m_app.GetRelativePreset(), m_app.GetRelativeCameras()->Find("rear"));
    // No preset has this name: the one in use is dropped without a message.
    EXPECT_EQ(RunConsoleLine("cam_relative side"), "");
    EXPECT_EQ(m_app.GetRelativePreset(), nullptr);
}

TEST_F(CameraCommandsTest, AnimationsPlayFromTheStartWithTheLoopFlagAndStop)
{
    struct Case {
        const char* line;
        bool looping;
    };
    // The flag is off when left out; "1" and "true" turn it on, while "no" does not, so it is not
    // enough that a second argument is there.
    for (const Case& c : {Case{"cam_animPlay truck", false}, Case{"cam_animPlay truck 1", true},
                          Case{"cam_animPlay truck true", true}, Case{"cam_animPlay truck no", false}}) {
        SCOPED_TRACE(c.line);
        SetCamera(1).SetPlaying(false);
        // Time and speed start at values the command must overwrite: 1.5 has to become 0 and 3 has
        // to become 1. Left at 0 and 1, the checks below would pass even if nothing was reset.
        SetCamera(1).SetTime(1.5f);
        SetCamera(1).SetSpeed(3.0f);
        EXPECT_EQ(RunConsoleLine(c.line), "");
        EXPECT_TRUE(SetCamera(1).IsPlaying());
        EXPECT_EQ(SetCamera(1).IsLooping(), c.looping);
        EXPECT_EQ(SetCamera(1).GetTime(), 0.0f);
        EXPECT_EQ(SetCamera(1).GetSpeed(), 1.0f);
        EXPECT_FALSE(SetCamera(0).IsPlaying());
    }
    EXPECT_EQ(RunConsoleLine("cam_animStop truck"), "");
    EXPECT_FALSE(SetCamera(1).IsPlaying());
    // The crate exists, but only as an entity; cam_set would have accepted the name.
    EXPECT_EQ(RunConsoleLine("cam_animPlay crate"), "No camera with 'crate' name") << "entities have no animation";
    EXPECT_EQ(RunConsoleLine("cam_animStop nobody"), "No camera with 'nobody' name");
}

TEST_F(CameraCommandsTest, TheCameraNameCompleterOffersEverySetCamera)
{
    for (const char* command : {"cam_set", "cam_animPlay", "cam_animStop"}) {
        const std::string c = command;
        // The completer gives back whole lines, command included, in the order of the set. With
        // "t" typed only "truck" remains.
        EXPECT_EQ(CompleteConsoleLine((c + " ").c_str()), (std::vector<std::string>{c + " intro", c + " truck"}));
        EXPECT_EQ(CompleteConsoleLine((c + " t").c_str()), std::vector<std::string>{c + " truck"});
    }
    EXPECT_TRUE(CompleteConsoleLine("cam_target ").empty()) << "entity names are not offered";
    m_app.DestroyCameras();
    // With the cameras gone there is nothing to offer, and asking must still work.
    EXPECT_TRUE(CompleteConsoleLine("cam_set ").empty());
}

// v * m for a row vector of four.
std::array<float, 4> Times(const std::array<float, 4>& v, const Matrix4& m)
{
    // Each column of the matrix gives one component, so a translation lies in the fourth row: (0,
    // 0, 0, 1) comes out as that row.
    std::array<float, 4> out{};
    for (u32 c = 0; c < 4; ++c)
        for (u32 r = 0; r < 4; ++r)
            out[c] += v[r] * m.At(r, c);
    return out;
}

// Where the frame's projection puts the view-space point that the camera's own
// projection puts at (x, y) of the device square.
std::array<float, 2> FrameNdcOf(const Matrix4& cameraProjection, float x, float y)
{
    // The depth 0.5 is just a point inside the depth range. The result is not divided by its w:
    // that scale passes through the second product and cancels in the division at the end.
    const std::array<float, 4> view = Times({x, y, 0.5f, 1.0f}, cameraProjection.GetInverse());
    const std::array<float, 4> clip = Times(view, rend::GetProjectionMatrix());
    return {clip[0] / clip[3], clip[1] / clip[3]};
}

TEST_F(CameraCommandsTest, AScreenshotTileFillsTheViewportAndOnlyWhileTaken)
{
    AppSubsystems frame;
    // A copy taken before any frame, so later frames cannot change what they are compared with.
    const Matrix4 own = m_app.GetFrameCamera()->GetProjectionMatrix();
    frame.RecordFrame();
    EXPECT_EQ(rend::GetProjectionMatrix(), own) << "no screenshot: the camera's projection";

    // The whole square (the steps before the first tile) leaves the picture as it is.
    ASSERT_TRUE(m_app.RequestScreenshot("tiles", 2));
    frame.RecordFrame();
    EXPECT_EQ(rend::GetProjectionMatrix(), own);
    // Left, bottom, right and top of the device square. Cutting out the whole square must give
    // back exactly the same matrix.
    const float whole[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    EXPECT_EQ(TileProjection(own, whole), own);

    // The first of 2 x 2 tiles at 1024 x 768, margin included: its corners go to the
    // viewport's corners, frame after frame.
    while (m_app.GetScreenshotStep() != 4)
        m_app.UpdateScreenshot();
    const float* rect = m_app.GetScreenshotTileRect();
    // The margin is 64 pixels on each side, which leaves 1024 - 128 = 896 for the tile itself. Two
    // tiles span the square's width of 2, so a tile is 1 wide and the margin is 64 / 896, about
    // 0.071, beyond the left edge at -1.
    ASSERT_NEAR(rect[0], -1.0f - 64.0f / 896.0f, 1e-6f);
    // The same in height: 768 - 128 = 640, and 64 / 640 = 0.1 above the tile's upper edge at 0.
    ASSERT_NEAR(rect[3], 0.1f, 1e-6f);
    // Drawn twice because the tile must be applied to the camera's own projection each time;
    // applied to the last frame's result, the second frame would zoom in further.
    for (int i = 0; i < 2; ++i) {
        frame.RecordFrame();
        const auto low = FrameNdcOf(own, rect[0], rect[1]);
        const auto high = FrameNdcOf(own, rect[2], rect[3]);
        EXPECT_NEAR(low[0], -1.0f, 1e-4f);
        EXPECT_NEAR(low[1], -1.0f, 1e-4f);
        EXPECT_NEAR(high[0], 1.0f, 1e-4f);
        EXPECT_NEAR(high[1], 1.0f, 1e-4f);
        // The corners alone do not fix what lies between them; the middle of the tile must also
        // land in the middle of the viewport.
        const auto centre = FrameNdcOf(own, (rect[0] + rect[2]) * 0.5f, (rect[1] + rect[3]) * 0.5f);
        EXPECT_NEAR(centre[0], 0.0f, 1e-4f);
        EXPECT_NEAR(centre[1], 0.0f, 1e-4f);
    }

    // Once the screenshot is over, the camera's own projection again.
    m_app.CancelScreenshot();
    // Step 0 means no screenshot is under way.
    ASSERT_EQ(m_app.GetScreenshotStep(), 0u);
    frame.RecordFrame();
    EXPECT_EQ(rend::GetProjectionMatrix(), own);
}

} // namespace
} // namespace zel::test
