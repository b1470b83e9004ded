// Shake and fade entities through the screen effects, blood splats on a recording
// entity, laser tripwires and light beams on a physics scene with the beam renderer.
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/BeamRenderer.h"
#include "engine/Scene.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/Flare.h"
#include "game/entities/Members.h"
#include "game/entities/ScreenEffects.h"
#include "game/level/Beams.h"
#include "game/level/BloodSplatDecal.h"
#include "game/level/EnvShake.h"
#include "game/level/Filters.h"
#include "game/level/LogicEntities.h"
#include "kernel/Str.h"
#include "kernel/XmlFile.h"
#include "level/LevelTestUtil.h"
#include "script/ScriptTable.h"

namespace zel::ai::test {
namespace {

// Keeps a copy of each decal it is handed, so a test can count the decals and check their place
// after the splat that made them has been removed.
class DecalTarget : public Dummy {
public:
    void AddDecal(const DecalArgs& args) override { decals.push_back(args); }
    std::vector<DecalArgs> decals;
};

// Adds the screen effects, the scene, the flare pool and the beam renderer to the level fixture.
// The tests then read results from those services and not only from the entities.
class LevelLook : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        ScreenEffects::Create();
        scene = Scene::Create();
        FlareBasePool::Init();
        beams = BeamRenderer::Create();
    }
    void TearDown() override
    {
        // The level goes first, while the services are still there. They follow in the reverse of
        // the order SetUp made them.
        LevelTest::TearDown();
        BeamRenderer::Shutdown();
        Scene::Destroy();
        ScreenEffects::Destroy();
    }
    // Turns the text of a Lua table into a dictionary by assigning it to the global testDef and
    // reading that back. A later call overwrites the global. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    ScriptDict Def(const std::string& table)
    {
        EXPECT_TRUE(RunLua("testDef = " + table));
        ScriptDict globals, def;
        ScriptServer::Get()->GetGlobals(globals);
        EXPECT_TRUE(globals.GetDict("testDef", def));
        return def;
    }
    // A tripwire from the origin 20 units along -Z, counting its touches.
    EnvBeam* Tripwire(const char* filter = nullptr)
    {
        touches = Make<LogicCounter>("LogicCounter", "touches");
        // The ceiling lies far above any count reached here, so the value stands for the number of
        // touches delivered.
        touches->m_maxValue = 1e6f;
        auto* beam = Make<EnvBeam>("EnvBeam", "laser");
        // The name has to be set before PostSpawn, which is where a filter name that matches
        // nothing is reported.
        if (filter)
            beam->m_filterName.Assign(filter);
        // Each touch sends Add with 1 to the counter by its name, so the counter must be called
        // "touches" as well.
        WireAction(beam->m_touchedEvent, "touches", "Add", "1");
        EXPECT_TRUE(beam->PostSpawn());
        return beam;
    }

    Scene* scene = nullptr;
    BeamRenderer* beams = nullptr;
    LogicCounter* touches = nullptr;
};

TEST_F(LevelLook, ShakeActionsClampAndAPlayerShakeFollowsTheCharacter)
{
    auto* shake = Make<EnvShake>("EnvShake", "landing", Vec3(10, 0, 0));
    shake->Spawn(Def("{ radius = 50 }"));
    // The definition gives only the radius, so this is the amplitude's default.
    EXPECT_EQ(shake->m_amplitude, 0.8f);
    EXPECT_EQ(shake->m_radius, 50.0f);
    struct Case {
        const char* action;
        const char* value;
        float* member;
        float want;
    };
    // The rows run in order on one entity, and the last value of each member stays. Amplitude is
    // cut to 0..20, so 25 gives 20 and -3 gives 0. The text "nan" must become 0. The final row
    // leaves amplitude 2, which the shake started below has to carry, together with the radius of
    // 1000.
    const Case cases[] = {{"SetAmplitude", "25", &shake->m_amplitude, 20.0f},
                          {"SetAmplitude", "-3", &shake->m_amplitude, 0.0f},
                          {"SetFrequency", "500", &shake->m_frequency, 200.0f},
                          {"SetRadius", "2000", &shake->m_radius, 1000.0f},
                          {"SetDuration", "400", &shake->m_duration, 360.0f},
                          {"SetDuration", "nan", &shake->m_duration, 0.0f},
                          {"SetAmplitude", "2", &shake->m_amplitude, 2.0f}};
    for (const Case& c : cases) {
        EXPECT_TRUE(Act(shake, c.action, c.value));
        EXPECT_EQ(*c.member, c.want) << c.action << " " << c.value;
    }
    ScreenEffects* fx = ScreenEffects::Get();
    EXPECT_TRUE(Act(shake, "StartShake"));
    ASSERT_EQ(fx->GetShakeCount(), 1u);
    EXPECT_EQ(fx->GetShake(0).origin, Vec3(10, 0, 0));
    EXPECT_EQ(fx->GetShake(0).amplitude, 2.0f);
    EXPECT_EQ(fx->GetShake(0).radius, 1000.0f);

    // With this set the origin is the character's position, and the entity's own position is the
    // fallback while the hook has no character. Each StartShake adds a shake, so indices 1 and 2
    // are the second and third.
    shake->m_playerOriented = true;
    EXPECT_TRUE(Act(shake, "StartShake"));
    EXPECT_EQ(fx->GetShake(1).origin, Vec3(10, 0, 0)) << "no character: the entity";
    Dummy* walker = MakeBody("walker", Vec3(-4, 1, 2));
    hooks.character = walker;
    EXPECT_TRUE(Act(shake, "StartShake"));
    EXPECT_EQ(fx->GetShake(2).origin, Vec3(-4, 1, 2));
    // Cleared so that the hook does not still point at the walker when the level is torn down.
    hooks.character = nullptr;
}

TEST_F(LevelLook, FadesGoToTheColourWithTheEntitysAlpha)
{
    auto* fade = Make<EnvFade>("EnvFade", "verge");
    fade->Spawn(Def("{}"));
    EXPECT_TRUE(Act(fade, "StartFade"));
    // A reference, so the checks after the second StartFade see the new target without asking for
    // it again.
    const FadeColor& target = ScreenEffects::Get()->GetFadeTarget();
    EXPECT_EQ(target.r + target.g + target.b, 0.0f);
    EXPECT_EQ(target.a, 1.0f);
    EXPECT_EQ(fade->m_fadeTime, 2.0f);

    EXPECT_TRUE(fade->SetProperty("fade_color", "255 0 0 128"));
    // The text is in the order red, green, blue, alpha, while the packed value has alpha on top:
    // 128 becomes 0x80 and red 255 becomes 0xFF in the next byte.
    EXPECT_EQ(fade->m_color, 0x80FF0000u);
    // The fade's alpha comes from this member. The colour's own alpha byte, 0x80 or about 0.5,
    // must not show up in the target.
    fade->m_alpha = 0.6f;
    EXPECT_TRUE(Act(fade, "StartFade"));
    EXPECT_EQ(target.r, 1.0f);
    EXPECT_EQ(target.g, 0.0f);
    EXPECT_EQ(target.a, 0.6f) << "the alpha byte is not used";
    // With three channels in the text the alpha byte becomes 255.
    EXPECT_TRUE(Act(fade, "SetFadeColor", "0 0 255"));
    EXPECT_EQ(fade->m_color, 0xFF0000FFu);
    ActionCall vector;
    // The blue of 300 is over the range and is cut to 255, which gives 0xFF00FFFF rather than
    // spilling into the green byte.
    vector.params.SetVec3(Vec3(0, 255, 300));
    fade->ActionSetColor(&vector);
    EXPECT_EQ(fade->m_color, 0xFF00FFFFu) << "channels 0..255, alpha 255";
    auto* fromText = Make<EnvFade>("EnvFade", "text");
    fromText->Spawn(Def("{ fade_color = '0 255 0' }"));
    EXPECT_EQ(fromText->m_color, 0xFF00FF00u);
}

TEST_F(LevelLook, BloodWaitsForItsActionAndLeavesNothingInOpenSpace)
{
    auto* target = new DecalTarget();
    ASSERT_NE(container->AddEntity(target), ENTITY_ID_NONE);
    // Half a unit either side of y = -1 puts the top face at -0.5, the height at which the decal
    // must land.
    Box(Vec3(0, -1, 0), Vec3(10, 0.5f, 10), false, 1, target);
    auto* splat = Make<BloodSplatDecal>("BloodSplatDecal", "splat", Vec3(0, 2, 0));
    // The id is kept because the splat removes itself. Its pointer must not be used after that,
    // while looking up the id gives null.
    const EntityId splatId = splat->GetId();
    splat->SetPositionDirection(Vec3(0, 2, 0), Vec3(0, 1, 0)); // +Z looks down
    // Set before PostSpawn, so the three frames that follow must pass without a decal until the
    // action arrives.
    splat->m_projectOnStart = false;
    ASSERT_TRUE(splat->PostSpawn());
    Frame(3);
    EXPECT_TRUE(target->decals.empty());
    EXPECT_TRUE(Act(splat, "ProjectDecal"));
    Frame(2);
    ASSERT_EQ(target->decals.size(), 1u);
    EXPECT_NEAR(target->decals[0].position.y, -0.5f, 1e-3f);
    EXPECT_EQ(splatId.GetEntity(), nullptr) << "it projects once and goes";

    // The floor ends at x = 10, so nothing lies under x = 50. This splat keeps the default of
    // m_projectOnStart and needs no action: it tries, finds no surface and goes.
    auto* lost = Make<BloodSplatDecal>("BloodSplatDecal", "lost", Vec3(50, 2, 0));
    lost->SetPositionDirection(Vec3(50, 2, 0), Vec3(0, 1, 0));
    const EntityId id = lost->GetId();
    ASSERT_TRUE(lost->PostSpawn());
    Frame(3);
    // Still the one decal of the first splat.
    EXPECT_EQ(target->decals.size(), 1u);
    EXPECT_EQ(id.GetEntity(), nullptr) << "removed without a decal";
}

TEST_F(LevelLook, BloodSizesKindsAndUpDirections)
{
    std::set<std::string> kinds;
    // Floor, wall, slope and a face along Z. The slope is a unit vector too (0.36 + 0.64 = 1),
    // which the perpendicular check below relies on for its tolerance.
    const Vec3 normals[] = {Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0.6f, 0.8f, 0), Vec3(0, 0, -1)};
    // A fixed seed repeats the same sequence of rolls on a given C library, so a failure can be
    // reproduced.
    std::srand(73);
    for (int run = 0; run < 300; ++run) {
        const Vec3& n = normals[run % 4];
        DecalArgs d;
        // The three rolls are reduced to 0..32767, the smallest range the C standard allows for
        // rand, so they stay in it where RAND_MAX is larger.
        BloodSplatDecal::MakeDecal(Vec3(), n, 2.0f, std::rand() % 32768, std::rand() % 32768, std::rand() % 32768, d);
        EXPECT_GE(d.size, 1.0f);
        EXPECT_LE(d.size, 2.0f);
        // The decal's axis must lie in the surface and have unit length for each of the normals,
        // whichever way they point.
        EXPECT_NEAR(d.axis.Dot(n), 0.0f, 1e-3f);
        EXPECT_NEAR(d.axis.Length(), 1.0f, 1e-3f);
        kinds.insert(d.name);
    }
    // Comparing whole sets checks two things: all three names turn up within the 300 runs, and no
    // other name does.
    EXPECT_EQ(kinds, (std::set<std::string>{"man_blood_01", "man_blood_02", "man_blood_03"}));
}

TEST_F(LevelLook, ATripwireFiresForDynamicBodiesOnItsLineOnly)
{
    EnvBeam* beam = Tripwire();
    EXPECT_EQ(beam->GetEndPoint(), Vec3(0, 0, -20)) << "no ends: 20 along -Z";
    ASSERT_GE(beam->GetBeamIndex(), 0);
    EXPECT_EQ(beams->GetBeam(beam->GetBeamIndex())->colour, ENV_BEAM_COLOUR);
    // The wall stands between the beam's start and the crate added later at z = -10. The crate
    // still trips the beam, so a static body neither counts as a touch nor hides what is behind
    // it.
    Box(Vec3(0, 0, -5), Vec3(3, 3, 0.5f), false, 0); // a static wall: not traced
    Frame(3);
    EXPECT_EQ(touches->m_curValue, 0.0f);
    auto* crate = new Dummy();
    ASSERT_NE(container->AddEntity(crate), ENTITY_ID_NONE);
    PhysicsActor* body = Box(Vec3(0, 0, -10), Vec3(0.5f, 0.5f, 0.5f), true, 0, crate);
    // Kinematic, so gravity does not pull it off the line while the frames are counted.
    body->SetKinematic(true);
    // The counter hears each frame's touch in the next frame.
    Frame(5);
    // Five frames make five touches, but the fifth is delivered only in the next frame, so the
    // counter stands at 4.
    EXPECT_EQ(touches->m_curValue, 4.0f) << "every frame it lies on the line";
    EXPECT_TRUE(Act(beam, "TurnOff"));
    Frame(3);
    // The pending fifth touch arrives after TurnOff. The three frames add nothing more.
    EXPECT_EQ(touches->m_curValue, 5.0f);
    EXPECT_TRUE(beam->HasFlags(ENTITY_NOT_RENDERABLE));
    // UpdateVisibility marks a beam as drawn by giving it the renderer's current frame. The mark
    // is reset to 0 here, so that one left from when the beam was on cannot be mistaken for a new
    // one.
    beams->GetBeam(beam->GetBeamIndex())->frame = 0;
    beam->UpdateVisibility();
    EXPECT_NE(beams->GetBeam(beam->GetBeamIndex())->frame, beams->GetFrame()) << "off: not drawn";
    EXPECT_TRUE(Act(beam, "Toggle"));
    Frame(2);
    // Of the two frames since the toggle the first one's touch has arrived, 5 + 1 = 6. The second
    // one's is what makes 7 below.
    EXPECT_EQ(touches->m_curValue, 6.0f);
    // A vehicle's group (2) does not trip it.
    auto* car = new Dummy();
    ASSERT_NE(container->AddEntity(car), ENTITY_ID_NONE);
    body->SetKinematic(true);
    // The crate's body leaves the line, so that only the car can be hit, and Forget is told of it
    // as well.
    PhysicsActor::Release(body);
    Forget(body);
    Box(Vec3(0, 0, -12), Vec3(0.5f, 0.5f, 0.5f), true, 2, car)->SetKinematic(true);
    Frame(3);
    EXPECT_EQ(touches->m_curValue, 7.0f) << "only the touch still on its way";
}

TEST_F(LevelLook, ANegatedFilterLetsOnlyFailingEntitiesTrip)
{
    auto* filter = Make<FilterName>("FilterName", "only_box");
    filter->m_entityName.Assign("box");
    // The entity named "box" matches the filter, and the negation turns that into a refusal. Other
    // names then pass.
    filter->m_negate = true;
    Tripwire("only_box");
    auto* named = new Dummy();
    named->m_name.Assign("box");
    ASSERT_NE(container->AddEntity(named), ENTITY_ID_NONE);
    Box(Vec3(0, 0, -3), Vec3(0.5f, 0.5f, 0.5f), true, 0, named)->SetKinematic(true);
    Frame(2);
    EXPECT_EQ(touches->m_curValue, 0.0f);
    auto* other = new Dummy();
    ASSERT_NE(container->AddEntity(other), ENTITY_ID_NONE);
    // This box lies behind the refused one at z = -3 and still trips the beam, so a refused entity
    // does not end the search along the line.
    Box(Vec3(0, 0, -8), Vec3(0.5f, 0.5f, 0.5f), true, 0, other)->SetKinematic(true);
    Frame(3);
    // Three frames with the box on the line, less the last touch, which is still on its way.
    EXPECT_EQ(touches->m_curValue, 2.0f);

    LogCapture log;
    Make<EnvBeam>("EnvBeam", "bad")->m_filterName.Assign("touches_nothing");
    // An unknown filter name is logged as an error, yet PostSpawn succeeds and the beam stays in
    // the level.
    EXPECT_TRUE(container->FindEntityByName("bad")->PostSpawn());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad filter name 'touches_nothing' for EnvBeam 'bad'"));
}

TEST_F(LevelLook, WithEveryBeamTakenATripwireStillTraces)
{
    std::vector<i32> taken;
    // AddLaserBeam returns a negative index once none is free. The loop therefore uses up the
    // renderer's beams whatever their number is.
    for (i32 b; (b = beams->AddLaserBeam(false)) >= 0;)
        taken.push_back(b);
    EnvBeam* beam = Tripwire();
    // Without a beam to draw the index is -1, so code that uses it must check it first. The trace
    // does not depend on it, as the touches below show.
    EXPECT_EQ(beam->GetBeamIndex(), -1);
    auto* crate = new Dummy();
    ASSERT_NE(container->AddEntity(crate), ENTITY_ID_NONE);
    Box(Vec3(0, 0, -4), Vec3(0.5f, 0.5f, 0.5f), true, 0, crate)->SetKinematic(true);
    Frame(3);
    EXPECT_EQ(touches->m_curValue, 2.0f);
    beam->UpdateVisibility(); // nothing to mark
    for (i32 b : taken)
        beams->RemoveBeam(b);
}

TEST_F(LevelLook, LightBeamsRebuildSoftAndTakeMapHalos)
{
    auto* shaft = Make<BeamEntity>("BeamEntity", "shaft", Vec3(1, 2, 3));
    shaft->Spawn(Def("{ size = 6, width = 0.5, color = '255 200 100' }"));
    ASSERT_TRUE(shaft->PostSpawn());
    const i32 hard = shaft->GetBeamIndex();
    ASSERT_GE(hard, 0);
    EXPECT_EQ(beams->GetBeam(hard)->type, u32(BEAM_FLAT));
    // 255, 200 and 100 are FF, C8 and 64 in hex, under an alpha of FF.
    EXPECT_EQ(beams->GetBeam(hard)->colour, 0xFFFFC864u);
    EXPECT_FALSE(shaft->HasFlags(ENTITY_UPDATING)) << "no halo";
    EXPECT_TRUE(shaft->SetProperty("soft", "true"));
    // Switching to soft gives the beam another type, so its index is read afresh rather than taken
    // from before. The colour must be carried over.
    const i32 soft = shaft->GetBeamIndex();
    ASSERT_GE(soft, 0);
    EXPECT_EQ(beams->GetBeam(soft)->type, u32(BEAM_FLAT_USER0));
    EXPECT_EQ(beams->GetBeam(soft)->colour, 0xFFFFC864u);
    // The beam runs from its start along the entity's Z axis, row 2 of the matrix, for the 6 units
    // of its size.
    EXPECT_EQ(beams->GetBeam(soft)->end, beams->GetBeam(soft)->start + shaft->GetWorldMatrix().GetRow(2) * 6.0f);

    // The definition has no halo 1; the map switches it on with its own attributes.
    XmlFile doc;
    const char* text = "<Entity Name='lamp' Pos='0 5 0' has_halo_1='true' halo1_size='3' halo1_base_color='0xFF102030'/>";
    ASSERT_TRUE(doc.LoadFromMemory(text, u32(std::strlen(text))));
    auto* lamp = Make<BeamEntity>("BeamEntity", "lamp");
    // The order matters: Spawn applies the definition, Load then lets the map's attributes
    // override it, and PostSpawn comes last.
    lamp->Spawn(Def("{ halo1 = false }"));
    ASSERT_TRUE(lamp->Load(*doc.FindChild("Entity")));
    ASSERT_TRUE(lamp->PostSpawn());
    EXPECT_TRUE(lamp->m_hasHalo1);
    // GetHalo counts from 0 while the attributes count from 1, so halo 1 is GetHalo(0) and halo 2
    // is GetHalo(1).
    ASSERT_NE(lamp->GetHalo(0), nullptr);
    EXPECT_TRUE(lamp->GetHalo(0)->enabled);
    EXPECT_EQ(lamp->GetHalo(0)->size, 3.0f);
    EXPECT_EQ(lamp->GetHalo(0)->baseColor, 0xFF102030u);
    EXPECT_EQ(lamp->GetHalo(0)->maxDistance, FlareBase().maxDistance) << "the rest from the defaults";
    EXPECT_FALSE(lamp->GetHalo(1)->enabled);
    // An enabled halo puts the entity on the update list. The shaft above, with none, stayed off
    // it.
    EXPECT_TRUE(lamp->HasFlags(ENTITY_UPDATING));
    XmlFileNode out("Entity");
    ASSERT_TRUE(lamp->Save(out));
    EXPECT_STREQ(out.GetAttribute("halo1_base_color"), "0xFF102030");
    // Halo 2 is off and was never set, but its attributes are written as well, with the default
    // size to three decimals.
    EXPECT_STREQ(out.GetAttribute("halo2_size"), Format("%.3f", double(FlareBase().size)));
}

} // namespace
} // namespace zel::ai::test
