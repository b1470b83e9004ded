// The animated entity over a model whose skeleton, mesh and animations the test writes:
// sequence timing, looping and ending, activities and transitions, fades, timed events
// (with their sounds on the wave output), mover-bone motion, posed bones, spawning and
// the script and action entries.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/ModelFileWriter.h"
#include "engine/ModelManager.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "entities/EntitiesTestUtil.h"
#include "engine/ParticlesStorage.h"
#include "game/entities/AnimSequencer.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "game/entities/RenderEntityPool.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel::ai::test {
namespace {

using models::AnimationDesc;
using models::AnimationKeyDesc;

// Bone 0 "root" at the origin, bone 1 "arm" one unit up (turned 0.5 about y), bone 2
// "hand" two units up.
std::string BodyFile()
{
    models::SkeletonDesc skeleton;
    const Vec3 binds[3] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(0, 2, 0)};
    const char* names[3] = {"root", "arm", "hand"};
    for (int i = 0; i < 3; ++i) {
        // Each bone's parent is the one before it: -1 (none) for the root, 0 for the arm, 1 for
        // the hand. The bind matrices are in model space, so the hand sits at height 2, not 2
        // above the arm.
        ModelBone b = models::MakeBone(names[i], i - 1);
        b.bind = Matrix4::Translation(binds[i]);
        // The arm is bound turned about y, so its pose composes with a bind rotation.
        if (i == 1)
            b.bind = Matrix4::RotationY(0.5f) * b.bind;
        b.inverseBind = b.bind.InverseAffine();
        skeleton.bones.push_back(b);
    }
    // One bit for each bone below this one: 0x6 names bones 1 and 2 under the root, 0x4 names bone
    // 2 under the arm. The hand has none.
    skeleton.bones[0].descendants[0] = 0x6u;
    skeleton.bones[1].descendants[0] = 0x4u;
    skeleton.boxMask[0] = 0x1u;
    const std::vector<u8> bytes = models::WriteModelFile(
        {{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("box", Vec3(-1, -1, -1), Vec3(1, 1, 1), 0))},
         {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}});
    // Built from the byte range, because the file holds zero bytes that would end a C string.
    return std::string(bytes.begin(), bytes.end());
}

// An animation of `length` seconds moving bone `bone` from `from` at time 0 to `to` at
// time 1 (the sequence is evaluated at fractions of its length).
std::string Anim(float length, u32 bone, Vec3 from, Vec3 to)
{
    AnimationDesc d;
    d.length = length;
    // One track with two keys of equal rotation, so the translation alone changes. A bone going
    // from 0 to 1 along x stands at x = 0.5 halfway through, whether the animation lasts one
    // second or two.
    d.tracks.push_back({bone, 0, {AnimationKeyDesc{0.0f, from, Quaternion()}, AnimationKeyDesc{1.0f, to, Quaternion()}}});
    const std::vector<u8> bytes = models::WriteModelFile({{MODEL_CHUNK_ANIMATION, models::WriteAnimationChunk(d)}});
    return std::string(bytes.begin(), bytes.end());
}

// idle and run last two seconds and the others one, so for those two a step in seconds differs
// from the stored fraction of the length. run uses the file that moves the mover bone. The blend
// times of open, 0.001 and 0.002, lie on either side of the shortest fade that is started. toRun
// leads from IDLE to RUN and is picked through its transition line. The event times of fire and
// hum are fractions of a one-second sequence, so there they equal seconds.
const char* const DESCRIPTION = R"(mesh body
skin default body
moverBone root
anim idle two IDLE
anim walk one WALK
anim run
{
    file mover
    activity RUN
}
anim open
{
    file one
    activity OPEN
    blendTimeTo CLOSE 0.001
    blendTimeTo IN 0.002
}
anim close one CLOSE
anim in one IN
anim flat one OUT
anim toRun
{
    file one
    activity TRANSITION
    transition IDLE RUN
}
anim fire
{
    file one
    activity FIRE
    fc
    {
        time 0.5 event middle
        time 0.1 effect arm sparks extra
        time 0.2 effect arm sparks
        time 0.7 child_effect "arm" sparks
    }
}
anim hum
{
    file one
    activity ATTACK
    fc
    {
        time 0.1 child_sound humA
        time 0.3 sound beep
        time 0.5 child_sound humB
    }
}
)";

// Records the events it is handed.
class Animated : public AnimatedEntity {
public:
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override
    {
        // Stored as "type:text"; the expectations below show 0 for event, 1 for sound, 2 for
        // effect and 3 for child_sound. The base handler still runs, so effects and sounds really
        // start.
        fired.push_back(std::to_string(event.type) + ":" + text);
        AnimatedEntity::HandleSequenceEvent(event, text);
    }
    std::vector<std::string> fired;
};

// Records the free-standing effects asked for.
struct FakeEffects : IEntityEffects {
    bool LoadEffect(const char*) override { return true; }
    void SpawnEffect(const char* name, const Matrix4& transform) override
    {
        spawned.push_back(name);
        at.push_back(transform.GetTranslation());
    }
    std::vector<std::string> spawned;
    std::vector<Vec3> at;
};

class AnimatedTest : public EntityTest {
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        // The render system runs on a null backend, so no window or graphics card is needed; it is
        // brought up before the model is loaded.
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 64, 64, false));
        WriteData("models/anim/body.mdl", BodyFile());
        WriteData("models/anim/body.mdf", "materials {\n material defaultmaterial { }\n}\n");
        WriteData("models/anim/two.anim", Anim(2.0f, 1, Vec3(), Vec3(1, 0, 0)));
        WriteData("models/anim/one.anim", Anim(1.0f, 1, Vec3(), Vec3(1, 0, 0)));
        WriteData("models/anim/mover.anim", Anim(2.0f, 0, Vec3(), Vec3(0, 0, -2)));
        model = std::make_unique<RenderModel>();
        ASSERT_TRUE(model->LoadFromText("models/anim/m", DESCRIPTION, u32(std::strlen(DESCRIPTION))));
        ASSERT_EQ(model->GetMoverBone(), 0);
        SetEntityEffects(&fx);
    }
    void TearDown() override
    {
        // The order matters. The effects hook points into this fixture, so it is unhooked first.
        // The entities go before the model they refer to, the model before its manager, and the
        // render system after both.
        SetEntityEffects(nullptr);
        DestroyEntityContainer();
        ParticlesStorage::Destroy();
        EntityDefs::Destroy(EntityDefs::Get());
        model.reset();
        ModelManager::Destroy();
        rend::Shutdown();
        EntityTest::TearDown();
    }
    // An animated entity on the model (withModel false: none) in the container.
    Animated* Make(bool withModel = true)
    {
        Animated* e = new Animated();
        EXPECT_NE(container->AddEntity(e), ENTITY_ID_NONE);
        if (withModel)
            e->SetModel(model.get(), 0);
        return e;
    }
    static i32 Act(const char* name) { return i32(activity::FromName(name)); }
    void Step(AnimatedEntity* e, float dt)
    {
        // Update takes no argument and gets the step from this static, which keeps its value until
        // the next Step. This entity alone is updated, not the container.
        EntityContainer::s_frameTime = dt;
        e->Update();
    }

    std::unique_ptr<RenderModel> model;
    FakeEffects fx;
};

TEST_F(AnimatedTest, ActivityConstantsMatchTheTable)
{
    EXPECT_STREQ(activity::GetName(ANIM_ACTIVITY_NONE), "NONE");
    EXPECT_STREQ(activity::GetName(ANIM_ACTIVITY_IDLE), "IDLE");
    EXPECT_STREQ(activity::GetName(ANIM_ACTIVITY_TRANSITION), "TRANSITION");
    AnimatedEntity plain;
    EXPECT_TRUE(plain.HasFlags(ENTITY_UPDATING));
    EXPECT_FLOAT_EQ(plain.m_speedFactor, 1.0f);
    EXPECT_EQ(plain.GetAnimSoundChannel().GetHandle(), -1);
    EXPECT_TRUE(plain.IsA(&GetGameClassDesc(GameClass::AnimatedEntity)));
    EXPECT_TRUE(GetGameClassDesc(GameClass::Wheeled).parent == &AnimatedEntity::s_classDesc);
}

TEST_F(AnimatedTest, LoopWrapsAndEndingHoldsTheLastFrame)
{
    Animated* e = Make();
    e->SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    ASSERT_NE(e->GetSequence(), nullptr);
    // m_localTime is a fraction of the length: 0.5 s of the two-second idle adds 0.25. The value
    // 1.0 is kept as it is; the fifth step passes it and wraps from 1.25 to 0.25, and
    // m_playingLastFrame is set for that one step.
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f, 0.25f};
    for (int i = 0; i < 5; ++i) {
        Step(e, 0.5f);
        EXPECT_FLOAT_EQ(e->m_localTime, expected[i]) << i;
        EXPECT_EQ(e->m_playingLastFrame, i == 4) << i;
        EXPECT_EQ(e->m_currentActivity, ANIM_ACTIVITY_IDLE);
    }

    // WALK lasts one second: 0.6, then 1.2, which is past the end and is held at the last frame
    // time. The entity keeps the activity for that step, so a caller can see it finished; the step
    // after drops activity and sequence.
    e->SetActivity(Act("WALK"), false, true);
    Step(e, 0.6f);
    EXPECT_FALSE(e->IsActivityFinished());
    Step(e, 0.6f);
    EXPECT_EQ(e->m_localTime, ANIM_LAST_FRAME_TIME);
    EXPECT_TRUE(e->m_lastFrame);
    EXPECT_TRUE(e->m_playingLastFrame);
    EXPECT_TRUE(e->IsActivityFinished());
    Step(e, 0.6f);
    EXPECT_EQ(e->m_currentActivity, ANIM_ACTIVITY_NONE);
    EXPECT_EQ(e->GetSequence(), nullptr);

    // A sequence without a length (which the step divides by) ends at once, looped or not.
    for (float duration : {0.0f, -1.0f}) {
        // The length is changed in the model itself; flat serves the OUT activity alone and the
        // model is made anew for each test, so nothing else sees it. Looping is asked for, yet the
        // first step ends the sequence and the second drops to NONE.
        model->FindSequence("flat")->duration = duration;
        e->SetActivity(Act("OUT"), true, true);
        ASSERT_NE(e->GetSequence(), nullptr);
        Step(e, 0.1f);
        EXPECT_TRUE(e->m_lastFrame);
        EXPECT_EQ(e->m_localTime, ANIM_LAST_FRAME_TIME);
        EXPECT_TRUE(e->IsActivityFinished());
        Step(e, 0.1f);
        EXPECT_EQ(e->m_currentActivity, ANIM_ACTIVITY_NONE);
    }
}

TEST_F(AnimatedTest, ActivitiesWithoutASequenceAndLoopFlags)
{
    Animated* bare = Make(false);
    bare->SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    EXPECT_EQ(bare->m_currentActivity, ANIM_ACTIVITY_NONE);
    EXPECT_EQ(bare->GetSequence(), nullptr);
    Step(bare, 0.1f);

    Animated* e = Make();
    e->SetActivity(Act("OPEN"), true, true);
    Step(e, 0.25f);
    e->SetActivity(Act("DEATH1"), true, true);
    EXPECT_EQ(e->m_currentActivity, ANIM_ACTIVITY_NONE);
    EXPECT_EQ(e->GetSequence(), nullptr);
    EXPECT_EQ(e->GetBlendSequence(), nullptr) << "no fade to nothing";

    e->SetActivity(ANIM_ACTIVITY_IDLE, false, true);
    Step(e, 0.5f);
    const Sequence* playing = e->GetSequence();
    // Asking for the activity that is already playing takes over the new loop flag; the sequence
    // goes on from 0.25, half a second into two.
    e->ChangeActivity(ANIM_ACTIVITY_IDLE, true, true);
    EXPECT_EQ(e->GetSequence(), playing);
    EXPECT_FLOAT_EQ(e->m_localTime, 0.25f) << "the time is kept";
    EXPECT_TRUE(e->m_cycled);
    EXPECT_TRUE(e->m_queuedCycleFlag);

    // IDLE to RUN goes through the transition, which ends and hands over looped.
    e->ChangeActivity(Act("RUN"), true, true);
    ASSERT_NE(e->GetSequence(), nullptr);
    EXPECT_STREQ(e->GetSequence()->name.CStr(), "toRun");
    // The activity already reads RUN while toRun plays, so the sequence's name is what tells the
    // two apart. The wish to loop is kept for later, when run itself starts.
    EXPECT_EQ(e->m_currentActivity, Act("RUN"));
    EXPECT_FALSE(e->m_cycled) << "a transition does not loop";
    e->ChangeActivity(Act("RUN"), true, false);
    EXPECT_FALSE(e->m_cycled) << "not even when asked again";
    // Two steps of 0.6 s pass the end of the one-second toRun. The second step itself starts run,
    // at time 0: the 0.2 s left over are not carried on.
    Step(e, 0.6f);
    Step(e, 0.6f);
    ASSERT_NE(e->GetSequence(), nullptr);
    EXPECT_STREQ(e->GetSequence()->name.CStr(), "run");
    EXPECT_TRUE(e->m_cycled);
    EXPECT_FALSE(e->m_lastFrame);
    EXPECT_EQ(e->m_localTime, 0.0f);
}

TEST_F(AnimatedTest, BlendTimesStartAndEndFades)
{
    Animated* e = Make();
    e->SetActivity(Act("OPEN"), false, true);
    ASSERT_FLOAT_EQ(e->GetSequence()->GetBlendTimeTo(Act("CLOSE")), 0.001f);
    e->SetActivity(Act("CLOSE"), false, true);
    EXPECT_EQ(e->GetBlendSequence(), nullptr) << "0.001 s starts no fade";

    e->SetActivity(Act("OPEN"), false, true);
    Step(e, 0.1f);
    e->SetActivity(Act("IN"), false, true);
    ASSERT_NE(e->GetBlendSequence(), nullptr);
    EXPECT_STREQ(e->GetBlendSequence()->name.CStr(), "open");
    EXPECT_FLOAT_EQ(e->m_blendFactor, 1.0f);
    EXPECT_FLOAT_EQ(e->m_blendSequenceTime, 0.1f);
    // This step is as long as the whole fade of 0.002 s, so the weight drops from 1 to 0. The
    // blend sequence is let go by the step after, not by the one that reaches 0.
    Step(e, 0.002f);
    EXPECT_EQ(e->m_blendFactor, 0.0f);
    EXPECT_NE(e->GetBlendSequence(), nullptr) << "weight 0 still fades";
    Step(e, 0.002f);
    EXPECT_EQ(e->GetBlendSequence(), nullptr);
}

TEST_F(AnimatedTest, EventsFireOnceBetweenTheTimes)
{
    // Attached effects are effect entities of the definition "EffectEntity".
    ASSERT_TRUE(ParticlesStorage::Create());
    WriteData("anim_defs.lua", "Def = { EffectEntity = { class = 'EffectEntity' } }");
    WriteData("sparks", "effect { cycle_time 1 system a { lifetime 0.5 } }");
    ASSERT_NE(EntityDefs::Create(), nullptr);
    ASSERT_TRUE(EntityDefs::Get()->Load("anim_defs.lua"));
    ASSERT_TRUE(ParticlesStorage::Get()->LoadEffect("sparks"));
    Animated* e = Make();
    // Places the sequence at a chosen time and makes one step over the interval. The record is
    // cleared after SetActivity and returned as a copy, so later steps do not alter it.
    auto fired = [&](float from, float to) {
        e->SetActivity(Act("FIRE"), true, true);
        e->m_localTime = from;
        e->fired.clear();
        Step(e, to - from);
        return e->fired;
    };
    // A step fires the events from its start time up to, but not including, its end time. The
    // event at 0.5 is left out of 0.4 to 0.5 and comes in the step that begins at 0.5, so it is
    // neither lost nor doubled where two steps meet. A step of 0.4 s from 0.9 wraps to 0.3 and
    // gives the events at 0.1 and 0.2.
    EXPECT_EQ(fired(0.4f, 0.6f), std::vector<std::string>{"0:middle"});
    EXPECT_TRUE(fired(0.4f, 0.5f).empty());
    e->fired.clear();
    Step(e, 0.1f);
    EXPECT_EQ(e->fired, std::vector<std::string>{"0:middle"}) << "0.5 to 0.6";

    // After a wrap only the events from 0 to the new time fire.
    EXPECT_EQ(fired(0.9f, 1.3f), (std::vector<std::string>{"2:arm sparks extra", "2:arm sparks"}));
    // Effects of two tokens and of three reach the handler; only the first spawns its
    // effect, at the arm (one unit up, posed 0.2 along x at this time).
    fx.spawned.clear();
    fx.at.clear();
    LogCapture log;
    e->SetPosition(Vec3(5, 0, 0));
    // Passes all four events of FIRE in one step, at 0.1, 0.2, 0.5 and 0.7. The entity stands at x
    // = 5, so an effect beyond 5 shows that the arm's offset is added to the entity's place.
    fired(0.0f, 0.95f);
    EXPECT_EQ(e->fired.size(), 4u);
    EXPECT_TRUE(log.Lines().empty());
    ASSERT_EQ(fx.spawned, std::vector<std::string>{"sparks"});
    EXPECT_NEAR(fx.at[0].y, 1.0f, 1e-4f);
    EXPECT_GT(fx.at[0].x, 5.0f);
    // The effect entity of the last event is bound to the arm and plays once.
    auto* child = static_cast<EffectEntity*>(e->GetFirstChild());
    // child_effect does not go through the effects hook: it makes an entity of its own that hangs
    // on the bone as a child.
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(child->IsA(&EffectEntity::s_classDesc));
    EXPECT_EQ(child->GetNextSibling(), nullptr) << "three tokens make nothing";
    EXPECT_EQ(child->m_parentBone, 1);
    EXPECT_EQ(child->m_effect.definition, ParticlesStorage::Get()->FindEffect("sparks"));
    EXPECT_TRUE(child->IsPlayed());
    EXPECT_EQ(child->m_effect.killAfterPlay, 1);
}

TEST_F(AnimatedTest, MoverBoneMovesTheEntityAndOtherBonesPose)
{
    Animated* e = Make();
    const Matrix4 armBind = e->GetBoneLocalMatrix(1);
    e->SetPosition(Vec3(10, 0, 0));
    e->SetActivity(Act("RUN"), true, true);
    // Half a second is a quarter of the two-second RUN, and a quarter of the root's way to z = -2
    // is -0.5. The velocity is that distance over the step: -0.5 / 0.5 = -1 per second.
    Step(e, 0.5f);
    EXPECT_NEAR(e->GetPosition().z, -0.5f, 1e-4f);
    EXPECT_NEAR(e->GetPosition().x, 10.0f, 1e-4f);
    EXPECT_NEAR(e->m_moverBoneVel.z, -1.0f, 1e-4f);
    // Turned a quarter around y, the entity's -z motion shows along its world axes.
    e->SetRotation(Quaternion::FromAxisAngle(Vec3(0, 1, 0), 1.5707963f));
    const Vec3 world = e->GetWorldMoverVelocity();
    // Row 2 of the world matrix is the entity's z axis, so a local velocity of (0, 0, -1) becomes
    // minus that row. After a quarter turn it lies along a single world axis, which is why the two
    // absolute values add up to 1.
    const Vec3 expected = e->GetWorldMatrix().GetRow(2) * -1.0f;
    EXPECT_NEAR(world.x, expected.x, 1e-4f);
    EXPECT_NEAR(world.z, expected.z, 1e-4f);
    EXPECT_NEAR(std::fabs(world.x) + std::fabs(world.z), 1.0f, 1e-4f);

    // IDLE poses the arm; RUN moves only the root, so the arm goes back to its bind pose
    // (reached without a transition or fade, which would pose it too).
    e->SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    Step(e, 1.0f);
    EXPECT_TRUE(e->m_posedBones.Test(1));
    EXPECT_NEAR(e->GetBoneLocalMatrix(1).GetTranslation().x, 0.5f, 1e-4f);
    EXPECT_NEAR(e->GetBoneLocalMatrix(1).GetTranslation().y, 1.0f, 1e-4f);
    // Elements 0 to 10 cover the rotation; the translation, from 12 on, has moved with the
    // animation and is left out.
    for (int k = 0; k < 11; ++k)
        EXPECT_NEAR(e->GetBoneLocalMatrix(1).m[k], armBind.m[k], 1e-4f) << "the bind turn stays, element " << k;
    // Going through an activity without a sequence clears what was playing, so RUN starts with
    // neither the toRun transition nor a fade from idle.
    e->SetActivity(Act("DEATH1"), false, true);
    e->SetActivity(Act("RUN"), true, true);
    ASSERT_EQ(e->GetBlendSequence(), nullptr);
    Step(e, 0.5f);
    EXPECT_FALSE(e->m_posedBones.Test(1));
    EXPECT_FALSE(e->m_posedBones.Test(0)) << "the mover bone is not posed";
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(e->GetBoneLocalMatrix(1).m[k], armBind.m[k], 1e-4f) << "back to the bind pose, element " << k;
}

TEST_F(AnimatedTest, WithoutAMoverBoneAnAnimatedRootLeavesThePlacement)
{
    const char* text = "mesh body\nskin default body\nanim run mover RUN\n";
    auto still = std::make_unique<RenderModel>();
    ASSERT_TRUE(still->LoadFromText("models/anim/still", text, u32(std::strlen(text))));
    // The description names no moverBone, so the root's motion has nowhere to go: neither the
    // position nor the pose takes it up.
    ASSERT_EQ(still->GetMoverBone(), -1);
    Animated* e = Make(false);
    e->SetModel(still.get(), 0);
    e->SetPosition(Vec3(10, 0, 3));
    e->SetActivity(Act("RUN"), true, true);
    Step(e, 0.5f);
    EXPECT_NEAR(e->GetPosition().x, 10.0f, 1e-5f);
    EXPECT_NEAR(e->GetPosition().z, 3.0f, 1e-5f);
    EXPECT_FALSE(e->m_posedBones.Test(0));
    // still is destroyed when the test body ends, before TearDown destroys the container, so the
    // entity must let go of it here.
    e->SetModel(nullptr, 0);
    container->Clear();
    RenderEntityPool::ReleaseAll();
}

TEST_F(AnimatedTest, ANewModelStopsTheOldModelsSequences)
{
    auto other = std::make_unique<RenderModel>();
    // Same text, so the sequence names are equal in both models; comparing pointers is what shows
    // which model a sequence comes from.
    ASSERT_TRUE(other->LoadFromText("models/anim/other", DESCRIPTION, u32(std::strlen(DESCRIPTION))));
    Animated* e = Make();
    e->SetActivity(Act("OPEN"), true, true);
    Step(e, 0.1f);
    e->SetActivity(Act("IN"), true, true);
    ASSERT_NE(e->GetBlendSequence(), nullptr);
    const i32 held = model->GetRefCount();
    e->SetModel(other.get(), 0);
    Step(e, 0.1f);
    EXPECT_EQ(e->m_currentActivity, ANIM_ACTIVITY_NONE);
    EXPECT_EQ(e->GetSequence(), nullptr);
    EXPECT_EQ(e->GetBlendSequence(), nullptr);
    EXPECT_LT(model->GetRefCount(), held) << "the old model is let go";
    e->SetActivity(Act("IN"), true, true);
    Step(e, 0.1f);
    ASSERT_NE(e->GetSequence(), nullptr);
    EXPECT_EQ(e->GetSequence(), other->FindSequence("in"));
    EXPECT_EQ(e->GetBlendSequence(), nullptr) << "no fade from another model's sequence";
    e->SetModel(nullptr, 0);
    Step(e, 0.1f);
    EXPECT_EQ(e->m_currentActivity, ANIM_ACTIVITY_NONE);
    container->Clear();
    RenderEntityPool::ReleaseAll();
    EXPECT_EQ(other->GetRefCount(), 0) << "the entity held no reference past its end";
}

TEST_F(AnimatedTest, SpawnScriptAndActions)
{
    Animated* e = Make();
    // PostSpawn goes by m_isPlayed: this value makes it start IDLE looped.
    e->m_isPlayed = ANIM_PLAY_IDLE_LOOPED;
    EXPECT_TRUE(e->PostSpawn());
    EXPECT_EQ(e->m_currentActivity, ANIM_ACTIVITY_IDLE);
    EXPECT_TRUE(e->m_cycled);
    EXPECT_TRUE(BaseEntity::SetMemberFromText(e, *FindMember(e->GetMembers(), "isPlayed"), "1"));
    EXPECT_EQ(e->m_isPlayed, 1);

    {
        LogCapture log;
        Variant wrong;
        wrong.SetString("NOT_AN_ACTIVITY");
        e->AcceptEvent("SetActivity", nullptr, nullptr, wrong);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Wrong activity 'NOT_AN_ACTIVITY'"));
        EXPECT_EQ(e->m_currentActivity, ANIM_ACTIVITY_IDLE) << "nothing changes";
    }
    Variant walk;
    walk.SetString("WALK");
    e->AcceptEvent("SetActivityLooped", nullptr, nullptr, walk);
    EXPECT_EQ(e->m_currentActivity, Act("WALK"));
    EXPECT_TRUE(e->m_cycled);

    ScriptDict globals;
    LogCapture log;
    // The second call names no activity: it logs and leaves OPEN running, which has had no update
    // yet and so is not finished. done starts as true below, so the false has to come from the
    // script.
    ASSERT_TRUE(RunScriptWith("A", e,
                              "A:SetActivity('OPEN', false)\n"
                              "A:SetActivity('nope', true)\n"
                              "done = A:IsActivityFinished()\n",
                              globals));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wrong activity 'nope'"));
    EXPECT_EQ(e->m_currentActivity, Act("OPEN"));
    bool done = true;
    EXPECT_TRUE(globals.GetBool("done", done));
    EXPECT_FALSE(done);
}

// A mono 16-bit WAV of silence.
std::string SilentWav(float seconds)
{
    const u32 rate = 22050;
    // Two bytes a sample: 3 s at 22050 Hz are 66150 samples and 132300 bytes. The product is cut
    // to whole samples before doubling, so the byte count stays even.
    const u32 bytes = u32(seconds * float(rate)) * 2;
    std::string s = "RIFF";
    auto put = [&s](u32 v, int n) {
        for (int i = 0; i < n; ++i)
            s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    // 36 is what the file holds between this size field and the samples: "WAVEfmt " 8, the format
    // block's size 4, the block 16, "data" 4 and its size 4.
    put(36 + bytes, 4);
    s += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    s += "data";
    put(bytes, 4);
    s.append(bytes, '\0');
    return s;
}

// The animation sounds on OpenAL Soft's wave output (no sound card needed).
class AnimatedSoundTest : public AnimatedTest {
protected:
    void SetUp() override
    {
        AnimatedTest::SetUp();
        const std::string conf = TestRoot() + "/alsoft.conf";
        // OpenAL Soft takes its driver from this file and the environment, so both are set here,
        // before a test creates the sound system.
        zel::test::WriteFile(conf, "[general]\ndrivers = wave\n[wave]\nfile = " + TestRoot() + "/output.wav\n");
        ::setenv("ALSOFT_CONF", conf.c_str(), 1);
        ::setenv("ALSOFT_DRIVERS", "wave", 1);
        // Three seconds is far longer than the test should take, so a channel that is not playing
        // has been stopped and has not run out.
        WriteData("hum/a.wav", SilentWav(3.0f));
        WriteData("hum/b.wav", SilentWav(3.0f));
        OverrideShippedData("sounds/sounds.snd", "Snd = { humA = { file = 'hum/a.wav' }, humB = { file = 'hum/b.wav' },"
                                                 " beep = { file = 'hum/a.wav' } }");
    }
    void TearDown() override
    {
        SoundSystem::Destroy();
        RestoreShippedData("sounds/sounds.snd");
        AnimatedTest::TearDown();
    }
    // Plays the sequence from 0 to the time in one step.
    void PlayTo(Animated* e, float time)
    {
        e->SetActivity(Act("ATTACK"), false, true);
        Step(e, time);
    }
};

TEST_F(AnimatedSoundTest, OneAnimationSoundAtATimeUntilRemoved)
{
    SoundSystem* sound = SoundSystem::Create();
    ASSERT_TRUE(sound && sound->Init());
    ASSERT_TRUE(SoundSystem::IsSoundOn());
    Animated* e = Make();
    PlayTo(e, 0.2f); // humA
    const SoundChannel first = e->GetAnimSoundChannel();
    ASSERT_TRUE(first.IsValid());
    EXPECT_TRUE(first.IsPlaying());
    e->m_localTime = 0.2f;
    // The step covers 0.2 to 0.6 and so beep at 0.3 and humB at 0.5. The entity keeps one
    // animation sound channel, which humB takes over from humA.
    Step(e, 0.4f); // beep, then humB
    EXPECT_EQ(e->fired, (std::vector<std::string>{"3:humA", "1:beep", "3:humB"}));
    const SoundChannel second = e->GetAnimSoundChannel();
    ASSERT_TRUE(second.IsValid());
    EXPECT_NE(second.GetHandle(), first.GetHandle());
    EXPECT_FALSE(first.IsPlaying()) << "the first animation sound was stopped";
    EXPECT_TRUE(second.IsPlaying());
    e->Remove();
    EXPECT_FALSE(e->GetAnimSoundChannel().IsValid());
    EXPECT_FALSE(second.IsPlaying());
}

TEST_F(AnimatedSoundTest, WithSoundOffEventsChangeNothing)
{
    // No sound system is created here. The events still reach the handler, and starting their
    // sounds must be skipped quietly.
    ASSERT_FALSE(SoundSystem::IsSoundOn());
    Animated* e = Make();
    LogCapture log;
    PlayTo(e, 0.6f);
    EXPECT_EQ(e->fired.size(), 3u);
    EXPECT_FALSE(e->GetAnimSoundChannel().IsValid());
    e->Remove();
    EXPECT_TRUE(log.Lines().empty());
}

// The save record: the sequences by name, the mover delta, pose parameters and bone mask
// come back on an entity of the same model, and the pose is applied at once.
TEST_F(AnimatedTest, SaveRecordRestoresTheSequencesAndThePose)
{
    Animated* e = Make();
    e->SetActivity(Act("OPEN"), false, true);
    Step(e, 0.1f);
    e->SetActivity(Act("IN"), false, true);
    // A quarter of the 0.002 s fade, so the record is taken with both sequences in play.
    Step(e, 0.0005f);
    ASSERT_NE(e->GetSequence(), nullptr);
    ASSERT_NE(e->GetBlendSequence(), nullptr);
    e->m_poseParameters[2] = 0.75f;
    const std::string path = TestRoot() + "/animated.bin";
    {
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(e->SaveBinary(out));
    }
    const std::string bytes = zel::test::ReadFile(path);
    Animated* f = Make();
    {
        FileHandle in(MemoryFile::Create(bytes.data(), u32(bytes.size()), 0, false), "animated.bin");
        ASSERT_TRUE(f->LoadBinary(in));
        // The reader must stop exactly at the end of the record; anything stored after it would
        // otherwise be read from the wrong place.
        EXPECT_EQ(in.Tell(), u32(bytes.size()));
    }
    EXPECT_EQ(f->GetSequence(), e->GetSequence());
    EXPECT_EQ(f->GetBlendSequence(), e->GetBlendSequence());
    EXPECT_EQ(f->m_currentActivity, e->m_currentActivity);
    EXPECT_EQ(f->m_localTime, e->m_localTime);
    EXPECT_EQ(f->m_blendFactor, e->m_blendFactor);
    EXPECT_EQ(f->m_poseParameters[2], 0.75f);
    for (u32 w = 0; w < 8; ++w)
        EXPECT_EQ(f->m_posedBones.words[w], e->m_posedBones.words[w]) << w;
    for (u32 b = 0; b < f->m_boneCount; ++b)
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(f->GetBoneMatrix(int(b)).m[k], e->GetBoneMatrix(int(b)).m[k], 1e-4f) << b;

    // A sequence name the model lacks leaves no sequence; a cut record is refused.
    std::string renamed = bytes;
    const std::string name = e->GetSequence()->name.CStr();
    const size_t at = renamed.find(name);
    ASSERT_NE(at, std::string::npos);
    // The length stays the same, so the record still reads through: "in" becomes "Xn" and just the
    // lookup in the model fails.
    renamed[at] = 'X';
    Animated* g = Make();
    {
        FileHandle in(MemoryFile::Create(renamed.data(), u32(renamed.size()), 0, false), "renamed.bin");
        ASSERT_TRUE(g->LoadBinary(in));
    }
    EXPECT_EQ(g->GetSequence(), nullptr);
    EXPECT_EQ(g->m_currentActivity, ANIM_ACTIVITY_NONE);
    const std::string cut = bytes.substr(0, bytes.size() - 5);
    Animated* h = Make();
    LogCapture log;
    FileHandle in(MemoryFile::Create(cut.data(), u32(cut.size()), 0, false), "cut.bin");
    EXPECT_FALSE(h->LoadBinary(in));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "AnimatedEntity::LoadBinary"));
    EXPECT_EQ(h->GetSequence(), nullptr);
}

// Saved in the frame its activity changed, after that frame's pose: the loaded entity's
// record is the saved one byte for byte (the bones the last pose wrote included), so a
// game saved again right after a load writes what it loaded.
TEST_F(AnimatedTest, ARecordSavedAsTheActivityChangesComesBackTheSame)
{
    Animated* e = Make();
    e->SetActivity(Act("RUN"), true, true); // the mover bone alone: no bone posed
    Step(e, 0.1f);
    // At the save the current sequence is IDLE, but the last pose was made by RUN and its bone
    // mask is empty. The load must bring back that empty mask; working it out from IDLE would mark
    // the arm and change the bytes.
    e->SetActivity(Act("IDLE"), true, true); // poses the arm from the next frame on
    const auto save = [&](Animated* a, const char* file) {
        const std::string path = TestRoot() + "/" + file;
        {
            FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            EXPECT_TRUE(a->SaveBinary(out));
        }
        return zel::test::ReadFile(path);
    };
    const std::string bytes = save(e, "changing.bin");
    Animated* f = Make();
    {
        FileHandle in(MemoryFile::Create(bytes.data(), u32(bytes.size()), 0, false), "changing.bin");
        ASSERT_TRUE(f->LoadBinary(in));
    }
    EXPECT_EQ(f->GetSequence(), e->GetSequence());
    for (u32 w = 0; w < 8; ++w)
        EXPECT_EQ(f->m_posedBones.words[w], e->m_posedBones.words[w]) << w;
    EXPECT_TRUE(save(f, "changing_again.bin") == bytes) << "saved again after the load, the record differs";
    // The next frame poses both alike.
    Step(e, 0.1f);
    Step(f, 0.1f);
    for (u32 b = 0; b < f->m_boneCount; ++b)
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(f->GetBoneMatrix(int(b)).m[k], e->GetBoneMatrix(int(b)).m[k], 1e-4f) << b;
}

} // namespace
} // namespace zel::ai::test

// ---- the animation sequencer over the same model ------------------------------------

namespace zel::ai::test {
namespace {

class SequencerTest : public AnimatedTest {
protected:
    AnimSequencer* MakeSequencer()
    {
        auto* s = new AnimSequencer();
        EXPECT_NE(container->AddEntity(s), ENTITY_ID_NONE);
        s->SetModel(model.get(), 0);
        return s;
    }
    // Steps of 0.1 s until the activity plays (at most 5 s); false when it never does.
    bool RunUntil(AnimSequencer* s, i32 activity)
    {
        // Steps before it looks, so time moves on by at least 0.1 s even when the activity is
        // playing already.
        for (int i = 0; i < 50; ++i) {
            Step(s, 0.1f);
            if (s->m_currentActivity == activity)
                return true;
        }
        return false;
    }
};

TEST_F(SequencerTest, CycledCommandsAlternateAndUncycledOnesPlayOnceKeepingTheLastPose)
{
    const i32 idle = Act("IDLE"), walk = Act("WALK");
    AnimSequencer* s = MakeSequencer();
    EXPECT_TRUE(s->m_listCycled);
    EXPECT_TRUE(s->PushCommand(idle));
    EXPECT_TRUE(s->PushCommand(walk));
    // The pushes alone start nothing; a step of 0 s is enough to begin the first command.
    Step(s, 0.0f);
    EXPECT_EQ(s->m_currentActivity, idle) << "a push without a sequence starts at the next update";
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(RunUntil(s, walk));
        EXPECT_TRUE(RunUntil(s, idle));
    }

    AnimSequencer* once = MakeSequencer();
    once->m_listCycled = false;
    once->PushCommand(idle);
    once->PushCommand(walk);
    EXPECT_TRUE(RunUntil(once, idle));
    EXPECT_TRUE(RunUntil(once, walk));
    // Four seconds are ample for the one-second walk to end. The command index then stands at 2,
    // one past the last of the two commands.
    for (int i = 0; i < 40; ++i)
        Step(once, 0.1f);
    EXPECT_EQ(once->m_currentActivity, ANIM_ACTIVITY_NONE) << "the list is done";
    EXPECT_EQ(once->m_currentCommand, 2);
    // The walk's last pose stays: the arm one unit along x from its bind place.
    EXPECT_NEAR(once->GetBoneMatrix(1).GetTranslation().x, 1.0f, 0.05f);

    // A command pushed after the end starts at the next update.
    once->PushCommand(idle);
    // The new command lands at index 2, where the command index is waiting, so it is the next to
    // run.
    Step(once, 0.1f);
    EXPECT_EQ(once->m_currentActivity, idle);

    // "Clear" stops at once and empties the list.
    once->OnMenuPick(2, "Clear");
    EXPECT_EQ(once->m_currentActivity, ANIM_ACTIVITY_NONE);
    EXPECT_EQ(once->m_commandCount, 0);
    Step(once, 0.1f);
    EXPECT_EQ(once->m_currentActivity, ANIM_ACTIVITY_NONE);
}

TEST_F(SequencerTest, APushDuringAForeignSequenceWaitsAndTheListHoldsAtMost128)
{
    AnimSequencer* s = MakeSequencer();
    s->m_listCycled = false;
    // This IDLE is started directly and not by the list, so its end does not lead on to the pushed
    // WALK. The 4 s of steps are twice its length.
    s->SetActivity(Act("IDLE"), false, true);
    Step(s, 0.1f);
    s->PushCommand(Act("WALK"));
    for (int i = 0; i < 40; ++i)
        Step(s, 0.1f);
    EXPECT_NE(s->m_currentActivity, Act("WALK")) << "it does not start by itself";

    LogCapture log;
    AnimSequencer* full = MakeSequencer();
    for (u32 i = 0; i < ANIM_SEQUENCER_COMMANDS; ++i)
        ASSERT_TRUE(full->PushCommand(Act("IDLE")));
    EXPECT_FALSE(full->PushCommand(Act("WALK")));
    EXPECT_EQ(full->m_commandCount, 128);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "holds 128 commands already"));
}

TEST_F(SequencerTest, TheMenuListsTheModelsActivitiesAndIsCutAtAnItemBoundary)
{
    AnimSequencer* s = MakeSequencer();
    char menu[ANIM_SEQUENCER_MENU_SIZE];
    s->BuildMenu(menu, sizeof(menu));
    const std::string text(menu);
    EXPECT_EQ(text.rfind("anim->;Cycled;Clear;", 0), 0u);
    EXPECT_NE(text.find("           IDLE;"), std::string::npos) << "right-aligned in 15";
    EXPECT_NE(text.find("           WALK;"), std::string::npos);
    EXPECT_EQ(text.find("TRANSITION"), std::string::npos);
    // A list that does not fit keeps whole items only.
    char small[36];
    // The fixed head is 20 characters and an activity item 16 (15 and the semicolon). With the
    // terminator the first item needs 37 bytes, so 36 leave room for the head alone, and nothing
    // is cut within an item.
    s->BuildMenu(small, sizeof(small));
    EXPECT_STREQ(small, "anim->;Cycled;Clear;");
    char one[37];
    s->BuildMenu(one, sizeof(one));
    EXPECT_STREQ(one, "anim->;Cycled;Clear;           IDLE;") << "36 characters and the terminator: " << text;
    // A pick by name pushes the activity; "Cycled" toggles the loop.
    s->OnMenuPick(5, "           WALK");
    EXPECT_EQ(s->m_commandCount, 1);
    // The leading spaces that align the name are not part of it and do not hinder the lookup.
    EXPECT_EQ(s->m_commands[0], Act("WALK"));
    s->OnMenuPick(1, "Cycled");
    EXPECT_FALSE(s->m_listCycled);
    // The debug line names the commands, the current one coloured.
    s->PushCommand(Act("IDLE"));
    // Starts the first command, WALK, which the line then marks: ^1 stands before the current
    // command and ^2 after it.
    Step(s, 0.1f);
    char line[256];
    s->BuildCommandLine(line, sizeof(line));
    EXPECT_STREQ(line, " ^1WALK^2 IDLE");
}

} // namespace
} // namespace zel::ai::test
