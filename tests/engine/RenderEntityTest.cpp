// Render entities on the null device: which meshes a skin queues, the light list and
// its pins, transparency, the lighting fade, skinning rows, the save record and warps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/ModelTestUtil.h"
#include "engine/RenderEntity.h"
#include "kernel/CVar.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/Pins.h"

namespace zel::test {

namespace {

using Chunks = std::vector<std::pair<u32, std::vector<u8>>>;

// The queue function is a plain function pointer with no user argument, so what it records has to
// live in a global. Entries stay in the order they were queued; SetUp empties the list, and a test
// that draws more than once clears it between draws.
std::vector<rend::Geometry*> g_queued;

void Record(rend::MaterialInst*, rend::Geometry* geometry, u16, u16, float)
{
    g_queued.push_back(geometry);
}

// Builds a model file's chunks: the meshes first, each using material 0, then one skeleton of the
// given number of bones. extraStream adds a stream of 8 entries of 12 zero bytes to each mesh,
// which is what makes the model warpable in the last test.
Chunks Meshes(u32 count, u32 bones, bool extraStream = false)
{
    Chunks c;
    for (u32 i = 0; i < count; ++i) {
        models::MeshDesc mesh = models::MakeBoxMesh("m", Vec3(0, 0, 0), Vec3(1, 1, 1), 0);
        if (extraStream)
            mesh.streams.push_back({12, std::vector<u8>(8 * 12, 0)}); // a dent offset a vertex
        c.push_back({MODEL_CHUNK_MESH, models::WriteMeshChunk(mesh)});
    }
    c.push_back({MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(ChainSkeleton(bones))});
    return c;
}

// Fills row 3 and relies on a default Matrix4 being the identity: the skinning test expects 1.0 on
// the diagonal of a bone built here.
Matrix4 Translation(float x, float y, float z)
{
    Matrix4 m;
    m.At(3, 0) = x;
    m.At(3, 1) = y;
    m.At(3, 2) = z;
    return m;
}

u32 Pin(u32 pins, u32 field)
{
    return rend::Pins::Get(pins, field);
}

// Holds the model files and loaded models that the tests share. The light table and the queue
// function are static, so they outlive an entity, and TearDown has to put them back for the next
// test.
class RenderEntities : public ModelDataTest {
protected:
    void SetUp() override
    {
        ModelDataTest::SetUp();
        RenderEntity::SetQueueFunction(&Record);
        g_queued.clear();
        m_gameData = true;
        AddModelFile("models/test/three.mdl", Meshes(3, 2));
        // Seventy meshes go past the 64 bits of a skin's mesh mask, so meshes 64 to 69 have no bit
        // of their own.
        AddModelFile("models/test/many.mdl", Meshes(70, 1));
        AddModelFile("models/test/warp.mdl", Meshes(1, 1, true));
        AddFile("models/test/standard.mdf", "materials {\n material models\\standard { }\n}\n");
        // Skin 0 lists no meshes and shows all three; skin 1 lists 0 and 1, so its mask is binary
        // 011 and mesh 2 stays hidden.
        AddFile("models/test/three.model", "mesh three\nskin all standard\nskin partial standard materialsID 0 1\n");
        AddFile("models/test/many.model", "mesh many\nskin first standard materialsID 0\n");
        AddFile("models/test/warp.model", "mesh warp\nskin s standard\n");
    }
    void TearDown() override
    {
        // The models go before the base fixture's TearDown, so they are freed while the data they
        // were loaded from is still set up.
        m_models.clear();
        RenderEntity::SetQueueFunction(nullptr);
        // The lights test points this table at an array on its own stack. Without the reset the
        // table would keep a pointer into a stack frame that is gone.
        EntityLightTable::Get() = EntityLightTable();
        ModelDataTest::TearDown();
    }
    RenderModel* Model(const char* name)
    {
        // The first call starts the data and later calls reuse it, so the files have to be added
        // before it, as SetUp does.
        if (m_models.empty())
            StartData();
        auto m = std::make_unique<RenderModel>();
        EXPECT_TRUE(m->Load((std::string("models/test/") + name).c_str()));
        m->AddRef(); // the test's own hold, so the entities' releases never free it
        m_models.push_back(std::move(m));
        return m_models.back().get();
    }
    // Turns the recorded geometry pointers back into mesh indices, in queue order. A geometry that
    // belongs to another model matches nothing and is skipped, so the draws of two models can
    // share one recording.
    std::vector<u32> QueuedMeshes(const RenderModel& m) const
    {
        std::vector<u32> out;
        for (rend::Geometry* g : g_queued)
            for (u32 i = 0; i < m.GetMeshCount(); ++i)
                if (m.GetMesh(i).geometry == g)
                    out.push_back(i);
        return out;
    }
    std::vector<std::unique_ptr<RenderModel>> m_models;
    // Default matrices, one for each bone of the largest skeleton used here. Tests of a one-bone
    // model pass the same array with a count of 1.
    Matrix4 m_bones[2];
};

} // namespace

TEST_F(RenderEntities, TheSkinMaskChoosesMeshesBelow64)
{
    RenderModel* three = Model("three");
    RenderModel* many = Model("many");
    {
        // The inner scope destroys this entity before the reference count of its model is checked
        // at the end of the test.
        RenderEntity e;
        e.SetModel(three, 1);
        e.Draw(m_bones, 2, 0.0f);
        EXPECT_EQ(QueuedMeshes(*three), (std::vector<u32>{0, 1})) << "no bit 2, no mesh 2";
        g_queued.clear();
        // Changes the skin of an entity that has already drawn. The applied skin is read after the
        // next draw, together with the meshes queued by it.
        e.SetSkin(0);
        e.Draw(m_bones, 2, 0.0f);
        EXPECT_EQ(QueuedMeshes(*three), (std::vector<u32>{0, 1, 2}));
        EXPECT_EQ(e.GetAppliedSkin(), 0);
    }
    g_queued.clear();
    RenderEntity e;
    e.SetModel(many, 0);
    e.Draw(m_bones, 1, 0.0f);
    // Skin "first" lists mesh 0 alone, so meshes 1 to 63 are hidden by their clear bits, while 64
    // to 69 have no bit and are drawn regardless.
    EXPECT_EQ(QueuedMeshes(*many), (std::vector<u32>{0, 64, 65, 66, 67, 68, 69}));
    // The one reference left is the hold that Model() took for the test.
    EXPECT_EQ(three->GetRefCount(), 1) << "the first entity let go of its model";
}

TEST_F(RenderEntities, LightsFillThreeSlotsOrFourWithoutTheSun)
{
    RenderModel* three = Model("three");
    EntityLight lights[8];
    // Light 5 gets distinctive values because it is added first and so lands in slot 0, where the
    // position, colour and size checks read.
    lights[5].position = Vec3(1, 2, 3);
    lights[5].innerRadius = 2.0f;
    lights[5].outerRadius = 4.0f;
    lights[5].colors[0] = 0xFF0000FFu;
    lights[5].intensity = 2.0f;
    EntityLightTable::Get() = {lights, 8};

    RenderEntity e;
    e.SetModel(three, 0);
    for (u16 l : {5, 1, 2, 3})
        e.AddLight(l);
    EXPECT_EQ(e.GetLightCount(), 3u) << "a fourth light is ignored while the sun shines";
    e.Draw(m_bones, 2, 0.0f);
    EXPECT_EQ(Pin(e.GetInstance(0)->GetPins(), rend::PIN_LIGHT), 3u);
    EXPECT_EQ(e.GetLightsPos()[0], 1.0f);
    EXPECT_EQ(e.GetLightsPos()[3], 16.0f) << "outer radius squared";
    // The first four floats are the ambient colour, so the light in slot 0 starts at 4 and its
    // blue is at 4 + 2. The colour's low byte is blue: 0xFF is 1.0, times the intensity 2 gives
    // 2.0.
    EXPECT_FLOAT_EQ(e.GetLightsColors()[4 + 2], 2.0f) << "blue times the intensity";
    EXPECT_FLOAT_EQ(e.GetLightsSize()[0], 0.5f);
    EXPECT_FLOAT_EQ(e.GetLightsSize()[3], 1.0f);
    // One bit for each light index, 32 to a word. Lights 5, 1 and 2 give 32 + 2 + 4 = 38 in the
    // first word; light 3 was refused and leaves no bit.
    u32 set[4] = {};
    e.CollectLights(set);
    EXPECT_EQ(set[0], (1u << 5) | (1u << 1) | (1u << 2));

    RenderEntity dark;
    dark.SetModel(three, 0);
    // The last argument switches the sun off, which frees the fourth light slot. It is set before
    // the lights are added, since a fourth light is refused while the sun is on. Nothing has been
    // drawn yet, so the sun's pin is 0 from the first draw, without a fade.
    dark.SetColors(0xFF101010u, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, -1, 0), true);
    for (u16 l : {5, 1, 2, 3})
        dark.AddLight(l);
    EXPECT_EQ(dark.GetLightCount(), 4u);
    dark.Draw(m_bones, 2, 0.0f);
    EXPECT_EQ(Pin(dark.GetInstance(0)->GetPins(), rend::PIN_GLOBAL_LIGHT), 0u);
    EXPECT_EQ(Pin(dark.GetInstance(0)->GetPins(), rend::PIN_LIGHT), 4u);
    dark.RemoveLight(1);
    EXPECT_EQ(dark.GetLightCount(), 3u);
}

TEST_F(RenderEntities, TransparencyAndFadeReachTheInstances)
{
    RenderModel* three = Model("three");
    RenderEntity e;
    e.SetModel(three, 0);
    e.SetColors(0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, -1, 0), false);
    // The last argument is the time in seconds since the previous draw. This first draw settles
    // the black ambient colour as the lighting that the later fade starts from.
    e.DrawTimed(m_bones, 2, 0.0f, 0.0f);
    EXPECT_EQ(Pin(e.GetInstance(0)->GetPins(), rend::PIN_GLOBAL_LIGHT), 1u);

    e.SetTransparency(0.5f);
    const u32 afterFirst = e.GetPinOverride();
    // The pin override changes when the transparency crosses 1, not with each value below it. The
    // value itself still reaches the instance: after the next draw its parameter reads 0.7, not
    // 0.5.
    e.SetTransparency(0.7f);
    EXPECT_EQ(e.GetPinOverride(), afterFirst) << "still below 1: no second change";
    EXPECT_EQ(Pin(afterFirst, rend::PIN_TRANSPARENT), 1u);
    e.DrawTimed(m_bones, 2, 0.0f, 0.0f);
    EXPECT_EQ(Pin(e.GetInstance(0)->GetPins(), rend::PIN_TRANSPARENT), 1u);
    EXPECT_FLOAT_EQ(e.GetInstance(0)->GetCommonParam(rend::COMMON_TRANSPARENCY)->GetFloat(), 0.7f);
    e.SetTransparency(1.0f);
    EXPECT_EQ(Pin(e.GetPinOverride(), rend::PIN_TRANSPARENT), 0u);

    // A new ambient fades over 0.3 s: halfway after 0.15 s.
    e.SetColors(0xFFCCCCCCu, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, -1, 0), false);
    // 0xCC is 204 / 255 = 0.8, and 0.15 s of 0.3 s is half the way from black, so 0.4 is expected.
    e.DrawTimed(m_bones, 2, 0.0f, 0.15f);
    EXPECT_NEAR(e.GetLightsColors()[0], 0.4f, 1e-4f);
    // The fade has now run 0.35 s, past its 0.3 s. The colour has to stop at 0.8; carried on
    // without a limit it would reach about 0.93.
    e.DrawTimed(m_bones, 2, 0.0f, 0.2f);
    EXPECT_NEAR(e.GetLightsColors()[0], 0.8f, 1e-4f);

    // Switching the sun off in a fade keeps its pin until the fade has run.
    e.SetColors(0xFFCCCCCCu, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, -1, 0), true);
    // At 0.1 s the fade is a third done and the sun's pin is still set; the next draw brings it to
    // 0.35 s, past the end, and the pin drops.
    e.DrawTimed(m_bones, 2, 0.0f, 0.1f);
    EXPECT_EQ(Pin(e.GetInstance(0)->GetPins(), rend::PIN_GLOBAL_LIGHT), 1u);
    e.DrawTimed(m_bones, 2, 0.0f, 0.25f);
    EXPECT_EQ(Pin(e.GetInstance(0)->GetPins(), rend::PIN_GLOBAL_LIGHT), 0u);
}

TEST_F(RenderEntities, ANewEntityTakesTheColourSettings)
{
    CVar* ambient = CVar::Find("g_ambientColor");
    ASSERT_NE(ambient, nullptr);
    // Set before the entity is constructed, since a new entity takes its colours from the
    // settings. 51, 102 and 153 over 255 are 0.2, 0.4 and 0.6, and the first draw shows them in
    // full, without a fade.
    ambient->SetText("51 102 153 255");
    RenderEntity e;
    e.SetModel(Model("three"), 0);
    e.DrawTimed(m_bones, 2, 0.0f, 0.0f);
    EXPECT_NEAR(e.GetLightsColors()[0], 0.2f, 1e-4f);
    EXPECT_NEAR(e.GetLightsColors()[1], 0.4f, 1e-4f);
    EXPECT_NEAR(e.GetLightsColors()[2], 0.6f, 1e-4f);
    // Console variables outlive the test, so the default goes back for the entities that later
    // tests create.
    ambient->SetText(ambient->GetDefaultText());
}

TEST_F(RenderEntities, SkinningRowsAreRelativeToTheFirstBone)
{
    RenderModel* three = Model("three");
    RenderEntity e;
    e.SetModel(three, 0);
    // The bones differ by (1, 2, 3), and that difference is what the second bone's rows must hold.
    // The first bone's own place, x = 5, goes to the world position parameter instead.
    m_bones[0] = Translation(5, 0, 0);
    m_bones[1] = Translation(6, 2, 3);
    e.Draw(m_bones, 2, 0.0f);
    // Each bone takes 12 floats, three rows of four, with the translation in the last column:
    // elements 3, 7 and 11. Matrix4 keeps it in row 3, so the rows are the transposed matrix.
    const float* rows = e.GetSkinningRows();
    EXPECT_EQ(rows[0 * 12 + 3], 0.0f);
    EXPECT_EQ(rows[1 * 12 + 3], 1.0f);
    EXPECT_EQ(rows[1 * 12 + 7], 2.0f);
    EXPECT_EQ(rows[1 * 12 + 11], 3.0f);
    EXPECT_EQ(rows[1 * 12 + 0], 1.0f);
    EXPECT_EQ(rows[1 * 12 + 5], 1.0f);
    rend::MaterialParam* world = e.GetInstance(0)->GetCommonParam(rend::COMMON_WORLD_POSITION);
    ASSERT_NE(world, nullptr) << "the standard pattern declares WorldPosition per instance";
    EXPECT_EQ(world->GetFloat4()[0], 5.0f);
    u32 count = 0;
    const float* bound = e.GetInstance(0)->GetCommonParam(rend::COMMON_BONES_TRANSFORM)->GetRows(count);
    // The instance points at the entity's own array, so that array has to stay alive as long as
    // the instance is bound to it. Two bones of three rows make the count 6.
    EXPECT_EQ(bound, rows);
    EXPECT_EQ(count, 6u) << "a mesh of every bone binds three rows each";
}

TEST_F(RenderEntities, TheSaveRecordRoundTripsAndRefusesBadSkins)
{
    RenderModel* three = Model("three");
    RenderEntity e;
    e.SetModel(three, 1);
    e.SetColors(0x80102030u, 0xFF405060u, 0xFF708090u, Vec3(0.5f, -0.5f, 0.25f), false);
    e.Draw(m_bones, 2, 0.0f);
    // A second set of colours after a draw starts a fade that has not run when the record is
    // saved, so the record is taken in the middle of a change rather than at rest.
    e.SetColors(0x80112233u, 0xFF445566u, 0xFF778899u, Vec3(0, -1, 0), true);
    e.SetTransparency(0.25f);
    e.SetPin(rend::PIN_USER3, 1);
    e.SetUserFloat(2, 7.5f);
    u8 saved[RENDER_ENTITY_SAVE_SIZE];
    e.Save(saved);

    RenderEntity loaded;
    // The model is set first, with skin 0, so that the saved skin 1 can come from the record alone
    // and has a model to be checked against.
    loaded.SetModel(three, 0);
    loaded.Load(saved);
    EXPECT_EQ(loaded.GetRequestedSkin(), 1);
    u8 again[RENDER_ENTITY_SAVE_SIZE];
    loaded.Save(again);
    // The comparison is byte for byte, so a field that Load drops, or a byte that Save leaves
    // unwritten, shows up as a difference.
    EXPECT_EQ(std::memcmp(saved, again, RENDER_ENTITY_SAVE_SIZE), 0);

    LogCapture log(LOG_ERROR);
    for (i32 bad : {7, -5}) {
        u8 record[RENDER_ENTITY_SAVE_SIZE];
        std::memcpy(record, saved, sizeof(record));
        // The record begins with the skin index as four bytes. The model has skins 0 and 1, so 7
        // lies above the range and -5 below it; both fall back to skin 0 with an error.
        std::memcpy(record, &bad, 4);
        RenderEntity other;
        other.SetModel(three, 0);
        other.Load(record);
        EXPECT_EQ(other.GetRequestedSkin(), 0) << bad;
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Invalid skin index " + std::to_string(bad)));
    }
}

// A loaded entity has drawn nothing yet. The level's light applied to it again after the
// load (the same colours) leaves its record as saved; a new colour fades from the loaded
// lighting, not from black.
TEST_F(RenderEntities, ALoadedEntityKeepsItsLightingAndFadesFromIt)
{
    RenderModel* three = Model("three");
    constexpr u32 GREY = 0xFF808080u;
    RenderEntity e;
    e.SetModel(three, 0);
    // The entity has to draw once before the grey is set, so that the grey goes through a fade and
    // the record is saved after that fade has ended.
    e.DrawTimed(m_bones, 2, 0.0f, 0.0f);
    e.SetColors(GREY, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, -1, 0), false);
    e.DrawTimed(m_bones, 2, 0.0f, 0.5f); // the fade has run
    u8 saved[RENDER_ENTITY_SAVE_SIZE];
    e.Save(saved);

    RenderEntity loaded;
    loaded.SetModel(three, 0);
    loaded.Load(saved);
    loaded.SetColors(GREY, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, -1, 0), false);
    u8 again[RENDER_ENTITY_SAVE_SIZE];
    loaded.Save(again);
    EXPECT_EQ(std::memcmp(saved, again, RENDER_ENTITY_SAVE_SIZE), 0) << "the same light changes nothing";
    // A quarter of the way (0.075 s of 0.3) from grey to black.
    loaded.SetColors(0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, -1, 0), false);
    loaded.DrawTimed(m_bones, 2, 0.0f, 0.075f);
    // Three quarters of the grey are left: 0.75 * 0.502 is about 0.376. A fade that started from
    // black would give 0 here.
    EXPECT_NEAR(loaded.GetLightsColors()[0], 0.75f * (128.0f / 255.0f), 1e-3f);
}

TEST_F(RenderEntities, AFourthWarpInAFrameIsDropped)
{
    RenderModel* three = Model("three");
    RenderModel* warp = Model("warp");
    RenderEntity plain;
    plain.SetModel(three, 0);
    // The call has to be harmless on a model that cannot be warped: it is ignored and nothing is
    // left pending.
    plain.Warp(Vec3(0, 0, 0), 1.0f, 1.0f, 0);
    EXPECT_EQ(plain.GetPendingWarps(), 0u) << "no extra vertex stream, no warp";

    RenderEntity e;
    e.SetModel(warp, 0);
    ASSERT_TRUE(e.IsWarpable());
    for (int i = 0; i < 4; ++i)
        e.Warp(Vec3(0, 0, 0), 1.0f, 1.0f, 0);
    EXPECT_EQ(e.GetPendingWarps(), 3u);
    // Drawing uses up the pending warps, so the limit of three counts from one draw to the next.
    e.Draw(m_bones, 1, 0.0f);
    EXPECT_EQ(e.GetPendingWarps(), 0u);
}

} // namespace zel::test
