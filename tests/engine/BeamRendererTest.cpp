// The beam renderer on the null device over a one-zone scene: reservation and reuse of
// beam records, what a frame draws (stamped, visible beams in batches of 70 with their
// three rows), one-frame beams and their limits, and beams outliving their scene.
#include <gtest/gtest.h>

#include <vector>

#include "SceneTestUtil.h"
#include "engine/BeamRenderer.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "rendersystem/Camera.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialParams.h"

namespace zel::test {

namespace {

// Each test gets a camera and a beam renderer over a scene built from files written in memory-like
// fixture calls. Start() sets them up in the order scene, camera, renderer, and a test calls it
// first because nothing is ready before it.
class Beams : public SceneLoad {
protected:
    void SetUp() override
    {
        SceneLoad::SetUp();
        m_gameData = true;
    }
    void TearDown() override
    {
        // The renderer goes first, while the scene and the base fixture's services are still up,
        // and the camera follows before the base class tears those down.
        BeamRenderer::Shutdown();
        m_camera.reset();
        SceneLoad::TearDown();
    }
    // The zone, material and map files are added before the scene starts, since Load() looks them
    // up by name. The renderer is created last and its result is handed back unchecked, so a test
    // that wants a clear failure asserts on it.
    BeamRenderer* Start()
    {
        const Aabb box(Vec3(-200, -50, -200), Vec3(200, 50, 200));
        AddZoneFile("levels/g", {scenefile::MakeBoxZone("g", 0, box, {0})});
        AddFile("levels/g.mdf", "materials {\n material models\\standard { }\n}\n");
        AddMap("levels/t", "zone g\n");
        Scene* scene = SceneLoad::Start();
        EXPECT_TRUE(scene->Load("levels/t"));
        m_camera = std::make_unique<rend::Camera>(rend::CAMERA_ASPECT_4_3, rend::CAMERA_FOV_QUARTER_PI);
        // From z = -20 looking towards +z, a laser from z = 5 to 15 lies ahead of the camera, and
        // anything near z = -150 lies behind it.
        m_camera->SetPosition({0, 5, -20});
        m_camera->SetTarget({0, 0, 10});
        m_camera->SetNearFar(0.5f, 1000.0f);
        m_camera->Apply();
        return BeamRenderer::Create();
    }
    // A laser in front of the camera, stamped for this frame.
    static i32 Laser(BeamRenderer* r, float x, u32 colour = 0xFFFF0000u)
    {
        const i32 b = r->AddLaserBeam(false);
        r->SetBeam(b, Vec3(x, 1, 5), Vec3(x, 1, 15), 0.2f);
        if (Beam* beam = r->GetBeam(b)) {
            beam->colour = colour;
            // Render() moves the frame number on by one, so this stamp is good for the next
            // Render() and stale for the one after it.
            beam->frame = r->GetFrame();
        }
        return b;
    }

    std::unique_ptr<rend::Camera> m_camera;
};

// Sets a console variable for one scope and puts its old text back in the destructor, also when an
// assertion leaves the test early. The name has to be a registered variable.
class BeamCVar {
public:
    BeamCVar(const char* name, const char* value) : m_var(CVar::Find(name)), m_old(m_var->GetText())
    {
        m_var->SetText(value);
    }
    ~BeamCVar() { m_var->SetText(m_old.c_str()); }

private:
    // Declared before m_old because members are initialised in declaration order and m_old reads
    // its text through this pointer.
    CVar* m_var;
    std::string m_old;
};

TEST_F(Beams, StampedVisibleLasersDrawInBatchesOfSeventyWithTheirRows)
{
    BeamRenderer* r = Start();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->GetTube(), nullptr);
    // Placed in plain view, so the missing stamp is what keeps it out of the batches.
    const i32 unstamped = r->AddLaserBeam(false);
    r->SetBeam(unstamped, Vec3(0, 1, 5), Vec3(0, 1, 9), 1.0f);
    // The lasers run from x = -7 to -7 + 0.2 * 70 = 7, inside the view, and 71 is one more than a
    // batch holds. The first has its own colour so that its rows can be told apart.
    for (u32 i = 0; i < 71; ++i)
        Laser(r, -7.0f + 0.2f * float(i), i == 0 ? 0x80FF4020u : 0xFFFF0000u);
    const i32 hidden = Laser(r, 0);
    // The stamp from Laser() stays valid when the beam is moved, so here visibility alone rules it
    // out.
    r->SetBeam(hidden, Vec3(0, 1, -150), Vec3(0, 1, -140), 0.2f); // behind the camera
    Scene::PrepareFrame();
    const u32 frame = r->GetFrame();
    r->Render();
    EXPECT_EQ(r->GetFrame(), frame + 1);
    ASSERT_EQ(r->GetBatchCount(BEAM_LASER), 2u) << "the unstamped and the hidden beams are not drawn";
    EXPECT_EQ(r->GetBatchSize(BEAM_LASER, 0), 70u);
    EXPECT_EQ(r->GetBatchSize(BEAM_LASER, 1), 1u);
    EXPECT_EQ(r->GetBatchCount(BEAM_FLAT), 0u);
    ASSERT_NE(r->GetBatchInstance(BEAM_LASER, 1), nullptr);
    // The first laser's rows: (start, width), (end, 0), colour / 255.
    const float* rows = r->GetBatchRows(BEAM_LASER, 0);
    // The colour 0x80FF4020 is stored as alpha, red, green, blue, while the row holds red, green,
    // blue, alpha: 0xFF gives 1, 0x40 gives 64 / 255, 0x20 gives 32 / 255 and 0x80 gives 128 /
    // 255.
    const float expected[12] = {-7, 1, 5, 0.2f, -7, 1, 15, 0, 1, 64 / 255.0f, 32 / 255.0f, 128 / 255.0f};
    for (u32 i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(rows[i], expected[i]) << i;
    // The instance's InstanceData reads the batch's rows.
    rend::MaterialParam* data =
        r->GetBatchInstance(BEAM_LASER, 1)->GetCommonParam(rend::ShaderConstant::FindCommonName("InstanceData"));
    ASSERT_NE(data, nullptr);
    u32 count = 0;
    // This compares addresses, so the parameter must point at the batch's own rows and not at a
    // copy.
    EXPECT_EQ(data->GetRows(count), r->GetBatchRows(BEAM_LASER, 1));
    // The second batch holds one beam of three rows; the count follows the beams in use, not the
    // batch's capacity of 210 rows.
    EXPECT_EQ(count, 3u);

    // Next frame nothing is stamped any more.
    Scene::PrepareFrame();
    r->Render();
    EXPECT_EQ(r->GetBatchCount(BEAM_LASER), 0u);
}

TEST_F(Beams, ReservationsStopAtTheLimitAndReuseFreedIndices)
{
    BeamRenderer* r = Start();
    // With nothing freed yet, indices are handed out in rising order from 0 until the table is
    // full.
    for (u32 i = 0; i < BEAM_MAX; ++i)
        ASSERT_EQ(r->AddFlatBeam(false, true), i32(i));
    EXPECT_EQ(r->AddLaserBeam(true), -1);
    EXPECT_EQ(r->GetBeamsInUse(), BEAM_MAX);
    // A leftover colour in the slot, so that the check after its reuse can show that it was
    // cleared.
    r->GetBeam(500)->colour = 0xFFFFFFFFu;
    r->RemoveBeam(500);
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        r->RemoveBeam(500);
        r->RemoveBeam(4000);
        r->RemoveBeam(-7);
        r->RemoveBeam(-1); // ignored quietly
        // The three lines come from 500 being freed twice, 4000 lying past the table and -7. The
        // index -1 is what a failed reservation returns, so removing it is allowed to pass in
        // silence.
        EXPECT_EQ(log.Lines().size(), 3u);
    }
    EXPECT_EQ(r->GetBeamsInUse(), BEAM_MAX - 1);
    // Index 500 is the one free slot, so the next reservation has to return it, whatever type of
    // beam had it before.
    EXPECT_EQ(r->AddLaserBeam(false), 500);
    const Beam* reused = r->GetBeam(500);
    EXPECT_EQ(reused->type, u32(BEAM_LASER));
    EXPECT_EQ(reused->colour, 0u) << "a new slot is cleared whole";
    EXPECT_EQ(reused->frame, 0u);
    EXPECT_GE(reused->sceneItem, 0);
    EXPECT_NE(reused->sceneItem, Scene::Get()->GetOwnItem());
    EXPECT_EQ(r->GetBeam(0)->sceneItem, Scene::Get()->GetOwnItem()) << "the shared item";
}

// A beam's item is no entity's: a box query (an ambient box looking for the entities it
// lights) finds none of it, so that nobody reads the beam record as an entity.
TEST_F(Beams, ABeamsItemHasNoOwnerForBoxQueriesToFind)
{
    BeamRenderer* r = Start();
    const i32 b = Laser(r, 0);
    ASSERT_GE(r->GetBeam(b)->sceneItem, 0);
    Scene* scene = Scene::Get();
    EXPECT_EQ(scene->GetItem(r->GetBeam(b)->sceneItem).owner, nullptr);
    std::vector<void*> owners;
    // The box encloses the laser at x = 0, y = 1, z = 5 to 15, so the empty result is due to the
    // missing owner and not to a miss.
    EXPECT_EQ(scene->FindItemsInBox(Aabb(Vec3(-1, 0, 4), Vec3(1, 2, 16)), Matrix4(), owners), 0u);
    EXPECT_TRUE(owners.empty());
}

TEST_F(Beams, OneFrameBeamsAreLimitedAndFreedByTheNextRender)
{
    BeamRenderer* r = Start();
    {
        // With drawing switched off a one-frame beam is refused and takes no slot. The old value
        // is back at the end of this block, before the loop below needs it.
        BeamCVar off("g_drawBeams", "0");
        EXPECT_FALSE(r->AddTemporaryBeam(Vec3(0, 1, 5), Vec3(0, 1, 9), 0.1f, 0xFFFF0000u));
        EXPECT_EQ(r->GetBeamsInUse(), 0u);
    }
    // Even turns add the default beam and odd turns a laser, which makes 64 of each out of 128,
    // and puts a default beam at index 0.
    for (u32 i = 0; i < BEAM_MAX_TEMPORARY; ++i)
        ASSERT_TRUE(i % 2 ? r->AddTemporaryBeam(Vec3(0, 1, 5), Vec3(0, 1, 9), 0.1f, 0xFF00FF00u)
                          : r->AddTemporaryBeamDefault(Vec3(0, 1, 5), Vec3(0, 1, 9)));
    EXPECT_FALSE(r->AddTemporaryBeam(Vec3(0, 1, 5), Vec3(0, 1, 9), 0.1f, 0xFF00FF00u)) << "the 129th";
    EXPECT_EQ(r->GetTemporaryCount(), BEAM_MAX_TEMPORARY);
    const Beam* first = r->GetBeam(0);
    EXPECT_EQ(first->type, u32(BEAM_FLAT_USER0));
    EXPECT_FLOAT_EQ(first->width, 3.5f);
    EXPECT_EQ(first->colour, 0xFF252519u);
    Scene::PrepareFrame();
    r->Render();
    EXPECT_EQ(r->GetBatchCount(BEAM_LASER), 1u);
    EXPECT_EQ(r->GetBatchSize(BEAM_LASER, 0), 64u);
    EXPECT_EQ(r->GetBatchCount(BEAM_FLAT_USER0), 1u);
    // Render() has drawn the one-frame beams and given their slots back; the test removes none
    // itself.
    EXPECT_EQ(r->GetTemporaryCount(), 0u);
    EXPECT_EQ(r->GetBeamsInUse(), 0u);
}

TEST_F(Beams, AfterTheSceneGoesNoBeamHoldsAnItem)
{
    BeamRenderer* r = Start();
    const i32 own = Laser(r, 0);
    const i32 shared = r->AddFlatBeam(false, true);
    Scene::Destroy();
    for (i32 b : {own, shared}) {
        ASSERT_NE(r->GetBeam(b), nullptr) << "still reserved";
        // Below -1 means neither an item of a scene nor the plain -1, for the beam with its own
        // item and for the one on the shared item alike.
        EXPECT_LT(r->GetBeam(b)->sceneItem, -1);
    }
    // A new scene: the old indices stay apart from its items, and removal touches none.
    Scene* scene = Scene::Create();
    // The new scene may hand out an index that the old one used, so removing the old beam must not
    // free this item.
    const i32 item = scene->AddItem(this, nullptr, false);
    r->RemoveBeam(own);
    EXPECT_TRUE(scene->GetItem(item).inUse);
    // This beam has no item in the new scene and was never stamped, so moving it and rendering
    // must leave the flat batches empty.
    r->SetBeam(shared, Vec3(0, 0, 0), Vec3(1, 1, 1), 1.0f);
    r->Render();
    EXPECT_EQ(r->GetBatchCount(BEAM_FLAT), 0u);
}

} // namespace

} // namespace zel::test
