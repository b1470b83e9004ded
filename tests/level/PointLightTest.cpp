// Point lights and projectors on a scene: the flicker and expand animations as the scene
// receives them, frame limits, kill after play, the map element and the save record; a
// projector's definition clamps, bounds and cone, its saved texture, and the scene record it
// withdraws when it lets its texture go.
#include <cmath>
#include <cstring>

#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/level/PointLight.h"
#include "kernel/XmlFile.h"
#include "level/LevelTestUtil.h"
#include "script/ScriptTable.h"

namespace zel::ai::test {
namespace {

// Puts lights and projectors into a scene and compares what the scene received with what the
// entity itself holds. A light takes its settings from a Lua definition, a map element or a save
// record. PostSpawn then hands it to the scene, and each Update sends the next step of its
// animation. The frame time is fixed, so every Update moves the animation by a known amount.
// Projectors are checked for their clamped values, their bounds and cone, and for the per-frame
// records they leave in the scene's list.
class PointLights : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        scene = Scene::Create();
        // With a step of 1/30 s one Update moves an animation of 30 frames per second by exactly
        // one frame, which the expected values below rely on.
        EntityContainer::s_frameTime = 1.0f / 30.0f;
    }
    void TearDown() override
    {
        // The scene is destroyed before the level, the reverse of SetUp.
        Scene::Destroy();
        LevelTest::TearDown();
    }
    // A light spawned from a definition table written in Lua.
    PointLight* Spawned(const std::string& table, const char* name = "lamp")
    {
        // The table goes through one Lua global that each call overwrites. Spawn reads it before
        // the next call, so several lights can be made in turn. The light is not in the scene
        // until the test calls PostSpawn.
        EXPECT_TRUE(RunLua("lightDef = " + table));
        ScriptDict globals, def;
        ScriptServer::Get()->GetGlobals(globals);
        EXPECT_TRUE(globals.GetDict("lightDef", def));
        auto* l = Make<PointLight>("PointLight", name);
        l->Spawn(def);
        return l;
    }
    // Gives the scene's copy of the description, not the light's own. The light must be in the
    // scene, so this is used only after PostSpawn and while the light is on.
    const SceneLightDesc& Sent(const PointLight* l) { return scene->GetLight(l->GetLightIndex())->desc; }

    Scene* scene = nullptr;
};

TEST_F(PointLights, FlickerFramesDriveTheIntensityOverOnePass)
{
    PointLight* l = Spawned("{ flicker = 'az', fps = 30 }");
    ASSERT_TRUE(l->PostSpawn());
    ASSERT_TRUE(l->IsOn());
    EXPECT_TRUE(l->HasFlags(ENTITY_UPDATING));
    // The letter a stands for 0 and z for 1. At 2/30 s the two frames have been played and the
    // animation is back at its first letter.
    const float want[] = {0.0f, 1.0f, 0.0f, 1.0f};
    EXPECT_NEAR(Sent(l).intensity, want[0], 1e-5f) << "at 0 s";
    for (int i = 1; i < 4; ++i) {
        l->Update();
        EXPECT_NEAR(Sent(l).intensity, want[i], 1e-4f) << "at " << i << "/30 s";
    }
}

TEST_F(PointLights, ExpandAlonePulsesTheRadiiAndRestoresThem)
{
    PointLight* l = Spawned("{ expand = 'mz', fps = 30, ext_rad = 10, int_rad = 4 }");
    ASSERT_TRUE(l->PostSpawn());
    // The letter m is 12 steps after a, out of 25 up to z: 12 / 25 = 0.48. Without a flicker the
    // expansion acts on the radii alone.
    EXPECT_NEAR(Sent(l).outerRadius, 10.0f * 0.48f, 1e-4f);
    EXPECT_NEAR(Sent(l).innerRadius, 4.0f * 0.48f, 1e-4f);
    EXPECT_EQ(Sent(l).intensity, 1.0f) << "the intensity stays";
    // The scaled radii are only sent, never kept. If they stayed in the light, the next update
    // would scale an already scaled value and 10 could not be reached again.
    EXPECT_EQ(l->GetDesc().outerRadius, 10.0f) << "restored after sending";
    l->Update();
    EXPECT_NEAR(Sent(l).outerRadius, 10.0f, 1e-4f);
}

TEST_F(PointLights, FrameCountsMustFitTheBuffer)
{
    struct Case {
        int flicker, expand;
        bool flickerTaken, expandTaken;
    };
    // The limits match a buffer of 128 in which each sequence takes one place more than its
    // letters: 127 + 1 = 128 fits, and so does 10 + 1 + 116 + 1 = 128, while 10 + 1 + 117 + 1 =
    // 129 does not. A flicker that was accepted stays when the expansion is refused.
    const Case cases[] = {{127, 0, true, true}, {128, 0, false, false}, {10, 116, true, true}, {10, 117, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flicker) + " + " + std::to_string(c.expand));
        LogCapture log;
        std::string def = "{ flicker = string.rep('m', " + std::to_string(c.flicker) + ")";
        if (c.expand)
            def += ", expand = string.rep('z', " + std::to_string(c.expand) + ")";
        def += ", fps = 12 }";
        PointLight* l = Spawned(def, nullptr);
        EXPECT_EQ(l->m_flickerSize, c.flickerTaken ? c.flicker : 0);
        EXPECT_EQ(l->m_expandSize, c.expandTaken ? c.expand : 0);
        // The definition sets 12, so 30 shows that fps was left at its default because reading
        // stopped at the refused key.
        EXPECT_EQ(l->m_fps, c.expandTaken ? 12.0f : 30.0f) << "keys after a refusal are not read";
        EXPECT_EQ(log.Contains(LOG_ERROR, "Number of anim frames exceed. Allow only 128"),
                  !(c.flickerTaken && c.expandTaken));
    }
}

TEST_F(PointLights, KillAfterPlayRemovesAfterSendingTheLastUpdate)
{
    PointLight* l = Spawned("{ flicker = 'za', fps = 30, kill_after_play = true }");
    ASSERT_TRUE(l->PostSpawn());
    // Kept now because the light leaves the scene below, and the last check has to look at the
    // place it had there.
    const u16 index = l->GetLightIndex();
    // Two frames at 30 per second last 2/30 s. This update reaches 1/30 s, still inside the pass,
    // and the next one ends it.
    l->Update();
    EXPECT_TRUE(l->IsOn());
    l->Update(); // passes 1 after sending intensity of the closing frame
    EXPECT_FALSE(l->IsOn());
    EXPECT_TRUE(l->HasFlags(ENTITY_REMOVED));
    EXPECT_EQ(scene->GetLight(index), nullptr);
}

TEST_F(PointLights, AZeroRateKeepsTheFirstFrame)
{
    PointLight* l = Spawned("{ flicker = 'mz', fps = 0 }");
    ASSERT_TRUE(l->PostSpawn());
    // With a rate of 0 the time does not advance, so the first letter's 0.48 stays however often
    // the light is updated.
    for (int i = 0; i < 5; ++i)
        l->Update();
    EXPECT_NEAR(Sent(l).intensity, 0.48f, 1e-5f);
    EXPECT_EQ(l->m_animTime, 0.0f);
}

TEST_F(PointLights, TheMapElementReadsAndWritesItsAttributes)
{
    // Returns an iterator into the document, so each document is declared outside and must live as
    // long as its node is used.
    auto element = [](XmlFile& doc, const char* text) {
        EXPECT_TRUE(doc.LoadFromMemory(text, u32(std::strlen(text))));
        return doc.FindChild("Entity");
    };
    XmlFile doc;
    auto node = element(doc, "<Entity Name='red' Pos='1 2 3' ext_rad='9' int_rad='2' diffuse_color='0xFFFF0000' "
                             "specular_color='255' lit_static='true' start_off='1'/>");
    ASSERT_NE(node, doc.ChildrenEnd());
    auto* l = Make<PointLight>("PointLight", "red");
    ASSERT_TRUE(l->Load(*node));
    EXPECT_EQ(l->GetDesc().position, Vec3(1, 2, 3));
    EXPECT_EQ(l->GetDesc().color, 0xFFFF0000u);
    // A plain decimal number is taken as the whole colour value, 255 giving 0x000000FF, with no
    // alpha added.
    EXPECT_EQ(l->GetDesc().color2, 255u);
    EXPECT_EQ(l->GetDesc().lightsStatic, 1);
    EXPECT_TRUE(l->m_startOff);
    ASSERT_TRUE(l->PostSpawn());
    // start_off keeps the light off even after PostSpawn.
    EXPECT_FALSE(l->IsOn());
    XmlFileNode saved("Entity");
    ASSERT_TRUE(l->Save(saved));
    EXPECT_STREQ(saved.GetAttribute("diffuse_color"), "0xFFFF0000");
    EXPECT_STREQ(saved.GetAttribute("ext_rad"), "9.00000");
    // Loads from the attributes just written, so the colour has to survive as text in both
    // directions.
    auto* copy = Make<PointLight>("PointLight", "copy");
    ASSERT_TRUE(copy->Load(saved));
    EXPECT_EQ(copy->GetDesc().color, 0xFFFF0000u);
    // The level format's words: the whole colour, not its first number.
    XmlFile words;
    auto wordsNode = element(words, "<Entity Name='warm' Pos='0 0 0' diffuse_color='255 226 180 255' "
                                    "specular_color='86 92 104'/>");
    auto* warm = Make<PointLight>("PointLight", "warm");
    ASSERT_TRUE(warm->Load(*wordsNode));
    // Four words are red, green, blue and alpha: 226 is E2 and 180 is B4, and alpha comes first in
    // the packed value. With three words alpha becomes FF, as in the next line.
    EXPECT_EQ(warm->GetDesc().color, 0xFFFFE2B4u);
    EXPECT_EQ(warm->GetDesc().color2, 0xFF565C68u);

    XmlFile bad;
    auto badNode = element(bad, "<Entity Name='x' ext_rad='9'/>");
    LogCapture log;
    EXPECT_FALSE(Make<PointLight>("PointLight", "x")->Load(*badNode));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PointLight::Load: Empty 'Pos' attribute for entity 'x'"));
}

TEST_F(PointLights, TheSaveRecordRoundTripsAndRefusesBadCounts)
{
    PointLight* l = Spawned("{ flicker = 'abc', expand = 'zy', fps = 10, ext_rad = 7, diffuse_color = '255 0 0' }");
    ASSERT_TRUE(l->PostSpawn());
    const std::string record = SavedRecord(l);
    ASSERT_GE(record.size(), size_t(POINT_LIGHT_RECORD_SIZE));
    EXPECT_EQ(record.back(), '\1') << "the light was on";
    PointLight* copy = Make<PointLight>("PointLight", "copy");
    // The copy is never given to PostSpawn: being on after the load comes from the record's last
    // byte.
    FileHandle in = RecordHandle(record);
    ASSERT_TRUE(copy->LoadBinary(in));
    EXPECT_TRUE(copy->IsOn());
    EXPECT_EQ(copy->m_flickerSize, 3);
    EXPECT_EQ(copy->GetDesc().color, 0xFFFF0000u);
    EXPECT_EQ(copy->GetDesc().outerRadius, 7.0f);
    // Only the light's own part at the end is compared. The offset comes from the first record and
    // is used for both, so the part ahead of it must have the same length in each.
    EXPECT_EQ(SavedRecord(copy).substr(record.size() - POINT_LIGHT_RECORD_SIZE),
              record.substr(record.size() - POINT_LIGHT_RECORD_SIZE));

    // Counts that would read past the frames are refused with nothing changed.
    for (auto counts : {std::pair<int, int>{-1, 0}, {128, 0}, {100, 27}}) {
        // The counts are written straight into the fields, past the check in SetFlicker, so that
        // the save produces a record the loader must refuse. The last pair is refused for its sum
        // of 127, although each count alone would fit.
        PointLight* broken = Make<PointLight>("PointLight", nullptr);
        broken->m_flickerSize = counts.first;
        broken->m_expandSize = counts.second;
        const std::string bad = SavedRecord(broken);
        PointLight* target = Make<PointLight>("PointLight", nullptr);
        LogCapture log;
        FileHandle badIn = RecordHandle(bad);
        EXPECT_FALSE(target->LoadBinary(badIn));
        EXPECT_EQ(target->m_flickerSize, 0);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "frames saved"));
    }

    // A record refused before its own part, after the reflected members set the counts:
    // every cut of a record with counts past the frames leaves the light's counts alone.
    PointLight* big = Make<PointLight>("PointLight", nullptr);
    big->m_flickerSize = 500;
    big->m_expandSize = 300;
    const std::string oversized = SavedRecord(big);
    PointLight* target = Make<PointLight>("PointLight", nullptr);
    // Gives the target a valid count of 3, so both an overwritten and a cleared count would be
    // noticed.
    ASSERT_TRUE(target->SetFlicker("abc"));
    // Goes through every length from the empty record to one byte short. The counts are asserted
    // and not just expected, since a later cut would say nothing once they were wrong.
    for (size_t cut = 0; cut < oversized.size(); ++cut) {
        FileHandle cutIn = RecordHandle(oversized.substr(0, cut));
        EXPECT_FALSE(target->LoadBinary(cutIn)) << cut;
        ASSERT_EQ(target->m_flickerSize, 3) << "cut at " << cut;
        ASSERT_EQ(target->m_expandSize, 0) << "cut at " << cut;
    }
}

TEST_F(PointLights, ProjectorsClampTheirDefinitionAndBoundThemselves)
{
    ASSERT_TRUE(RunLua("projDef = { fov = 10, near_dist = 5, far_dist = 2, width = 2, height = 1 }"));
    ScriptDict globals, def;
    ScriptServer::Get()->GetGlobals(globals);
    ASSERT_TRUE(globals.GetDict("projDef", def));
    auto* p = Make<Projector>("Projector", "grid");
    p->Spawn(def);
    // The definition is in degrees and the field in radians, hence the factor 57.29578. An angle
    // of 10 is raised to 25, and the 170 below is lowered to 165.
    EXPECT_NEAR(p->m_fov * 57.29578f, 25.0f, 1e-3f);
    EXPECT_EQ(p->m_farDist, 5.0f) << "far below near becomes near";
    // Changes the same Lua table that def refers to, so it need not be fetched again before the
    // second Spawn.
    ASSERT_TRUE(RunLua("projDef.fov = 170"));
    p->Spawn(def);
    EXPECT_NEAR(p->m_fov * 57.29578f, 165.0f, 1e-3f);

    // Set in radians and past the clamping of Spawn, which makes the half angle 0.5 in the figures
    // below.
    p->m_fov = 1.0f;
    p->m_nearDist = 1.0f;
    p->m_farDist = 20.0f;
    ASSERT_TRUE(p->ComputeBounds());
    // Gives 20 * 0.5463 + 1 = 11.93. The x extent is twice that, as the width of 2 is to the
    // height of 1.
    const float y = 20.0f * std::tan(0.5f) + 1.0f;
    const Vec3* box = p->GetBoundingBox();
    EXPECT_NEAR(box[1].y, y, 1e-4f);
    EXPECT_NEAR(box[1].x, y * 2.0f, 1e-4f);
    EXPECT_EQ(box[0].z, 1.0f);
    EXPECT_EQ(box[1].z, 20.0f);
    Vec3 apex;
    float zNear = 0, zFar = 0;
    ASSERT_TRUE(p->GetCone(apex, zNear, zFar));
    // The apex lies d = 1 / 0.5463 = 1.83 behind the projector, and the far distance is measured
    // from the apex: 20 + 1.83 = 21.83.
    const float d = 1.0f / std::tan(0.5f);
    EXPECT_NEAR(apex.z, p->GetPosition().z - d, 1e-4f);
    EXPECT_NEAR(zFar, 20.0f + d, 1e-4f);

    // Numbers that make no cone: no projector, a box of "far_dist".
    for (const char* prop : {"height", "width"}) {
        // One of the two is zero at a time and is set to 1 again at the end of the pass, so each
        // is shown to spoil the cone by itself. The box read afterwards was recomputed by
        // SetProperty.
        EXPECT_TRUE(p->SetProperty(prop, "0"));
        EXPECT_FALSE(p->GetCone(apex, zNear, zFar)) << prop;
        EXPECT_EQ(p->GetBoundingBox()[1], Vec3(20, 20, 20));
        EXPECT_TRUE(p->SetProperty(prop, "1"));
    }
    EXPECT_TRUE(p->SetProperty("fov", "0"));
    EXPECT_FALSE(p->ComputeBounds());
}

// The scene applies a frame's projectors in the next frame's render: a projector that
// lets its texture go before then (a new texture, removal, destruction) takes its
// waiting record out of the scene's list first.
TEST_F(PointLights, AProjectorThatChangesItsTextureOrGoesWithdrawsItsWaitingRecord)
{
    ASSERT_TRUE(RunLua("projDef = { fov = 50, near_dist = 0.5, far_dist = 20, width = 1, height = 1,"
                       " texture = 'textures/fx/projector_grid' }"));
    ScriptDict globals, def;
    ScriptServer::Get()->GetGlobals(globals);
    ASSERT_TRUE(globals.GetDict("projDef", def));
    // Spawns from the shared definition and marks the projector as seen, so that UpdateVisibility
    // files a record in the scene.
    const auto spawned = [&](Projector* p) {
        p->Spawn(def);
        p->UpdateRenderEntity(true); // seen whatever the camera
        return p;
    };
    // The entity's record of this frame, if any (the list drops at the frame's end).
    const auto waiting = [&](const Projector* p) {
        // Withdrawn entries remain in the list and are skipped here. The result points into the
        // scene's list, so it is used only until that list is cleared.
        for (u32 i = 0; i < scene->GetProjectorCount(); ++i)
            if (!scene->GetProjector(i).withdrawn && scene->GetProjector(i).owner == p)
                return &scene->GetProjector(i);
        return static_cast<const ProjectorRecord*>(nullptr);
    };
    auto* grid = spawned(Make<Projector>("Projector", "grid"));
    ASSERT_NE(grid->GetTexture(), nullptr);
    // Never leaves during the test; its record must survive whatever happens to the other
    // projector.
    auto* other = spawned(Make<Projector>("Projector", "other"));
    other->UpdateVisibility();

    struct Case {
        const char* what;
        // Takes the pointer by reference so that the destruction case can set it to null and
        // nobody uses the destroyed projector afterwards.
        void (*leave)(Projector*&);
    };
    // The order matters, as the first two cases use the same projector and it is gone after the
    // removal. The first sets the name it already has: even then the waiting record must be
    // withdrawn.
    const Case cases[] = {
        {"a new texture", [](Projector*& p) { EXPECT_TRUE(p->SetProperty("texture", "textures/fx/projector_grid")); }},
        {"removal", [](Projector*& p) { p->Remove(); }},
        {"destruction", [](Projector*& p) {
             zelUnk::Destroy(p);
             p = nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene->ClearProjectors(); // a new frame
        // Clearing the list dropped this projector's record too, so it is filed anew in every
        // pass. It stands ahead of the tested one, whose index is therefore not 0.
        other->UpdateVisibility();
        // Destruction: one outside the container, as a refused save's entity is.
        Projector* p = std::strcmp(c.what, "destruction") == 0 ? spawned(new Projector()) : grid;
        p->UpdateVisibility();
        const ProjectorRecord* record = waiting(p);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->texture, p->GetTexture());
        // The place is remembered as an index because after the projector leaves, its pointer may
        // be null and the search skips withdrawn records.
        const u32 index = u32(record - &scene->GetProjector(0));
        c.leave(p);
        // The entry is marked and not erased, so the index still finds it and the other record
        // keeps its place.
        EXPECT_TRUE(scene->GetProjector(index).withdrawn);
        EXPECT_EQ(scene->GetProjector(index).texture, nullptr) << "no texture of it is read";
        ASSERT_NE(waiting(other), nullptr) << "another projector's record stays";
        EXPECT_EQ(waiting(other)->texture, other->GetTexture());
    }
}

} // namespace
} // namespace zel::ai::test
