// Sequences from `anim` statements, the model's sequence queries, and blending sequences
// into poses by pose parameters.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/ModelMenus.h"
#include "engine/ModelTestUtil.h"
#include "kernel/CVar.h"
#include "engine/Sequence.h"
#include "kernel/Random.h"
#include "sound/SoundSystem.h"

namespace zel::test {

namespace {

using models::AnimationDesc;
using models::AnimationKeyDesc;

int g_soundCalls = 0;
std::string g_lastSound;
int g_effectCalls = 0;
std::string g_lastEffect;

void* CountSound(const char* name)
{
    ++g_soundCalls;
    g_lastSound = name;
    return nullptr;
}
void CountEffect(const char* name)
{
    ++g_effectCalls;
    g_lastEffect = name;
}

// An animation of `length` seconds holding bone `bone` still at a position and rotation.
AnimationDesc Still(float length, std::vector<u32> bones, Vec3 position, Quaternion rotation = Quaternion())
{
    AnimationDesc d;
    d.length = length;
    for (u32 b : bones)
        d.tracks.push_back({b, 0, {AnimationKeyDesc{0.0f, position, rotation}}});
    return d;
}

class Sequences : public ModelDataTest {
protected:
    void SetUp() override
    {
        ModelDataTest::SetUp();
        SequenceServices::Get() = {&CountSound, &CountEffect};
        g_soundCalls = g_effectCalls = 0;
        g_lastSound.clear();
        g_lastEffect.clear();
        models::SkeletonDesc skeleton = ChainSkeleton(8);
        AddModelFile("models/test/body.mdl",
                     {{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("a", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))},
                      {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}});
        AddFile("models/test/body.mdf", "materials {\n material defaultmaterial { }\n}\n");
    }
    void TearDown() override
    {
        m_model.reset();
        SequenceServices::Reset();
        ModelDataTest::TearDown();
    }
    void Anim(const std::string& name, const AnimationDesc& d)
    {
        AddModelFile("models/test/" + name + ".anim", {{MODEL_CHUNK_ANIMATION, models::WriteAnimationChunk(d)}});
    }
    // Loads "models/test/m" from a description holding the given statements.
    RenderModel& Load(const std::string& statements)
    {
        AddFile("models/test/m.model", "mesh body\nskin default body\n" + statements);
        StartData();
        m_model = std::make_unique<RenderModel>();
        EXPECT_TRUE(m_model->Load("models/test/m"));
        return *m_model;
    }
    std::unique_ptr<RenderModel> m_model;
};

} // namespace

TEST_F(Sequences, StatementsSetTheirFields)
{
    Anim("one", Still(1.0f, {0}, Vec3()));
    Anim("two", Still(2.0f, {0}, Vec3()));
    LogCapture log(LOG_MASK_PROBLEMS);
    RenderModel& m = Load("anim run one RUN 3\n"
                          "anim zero\n{\n file one\n defaultBlendTime 0\n}\n"
                          "anim twelve\n{\n file one\n defaultBlendFrames 12\n blendFramesTo WALK 6\n}\n"
                          "anim single\n{\n file one\n poseParameter MoveYaw -1 1\n}\n"
                          "anim yaw\n{\n files { one two }\n poseParameter MoveYaw -1 1\n speed 2\n}\n"
                          "anim cmds\n{\n file one\n fc\n {\n  frame 12 sound s\n  time 0.25 dance now\n"
                          "  time 0.1 effect boom sparks\n  time 0.2 effect one two three\n }\n}\n"
                          "anim trans\n{\n file one\n activity TRANSITION\n transition IDLE RUN\n}\n");
    ASSERT_EQ(m.GetSequenceCount(), 7u);

    const Sequence& run = *m.FindSequence("run");
    EXPECT_EQ(run.animations.size(), 1u);
    EXPECT_EQ(run.activity, 10);
    EXPECT_EQ(run.weight, 3u);
    ASSERT_EQ(run.blendTo.size(), 1u);
    EXPECT_EQ(run.blendTo[0].activity, 10);
    EXPECT_EQ(run.blendTo[0].time, 0.0f);
    EXPECT_FLOAT_EQ(run.duration, 1.0f);

    EXPECT_FLOAT_EQ(m.FindSequence("zero")->defaultBlendTime, 1e-05f);
    const Sequence& twelve = *m.FindSequence("twelve");
    EXPECT_FLOAT_EQ(twelve.defaultBlendTime, 0.5f);
    EXPECT_FLOAT_EQ(twelve.GetBlendTimeTo(9), 0.25f);
    EXPECT_FLOAT_EQ(twelve.GetBlendTimeTo(10), 0.5f) << "no entry: the default";
    EXPECT_EQ(m.FindSequence("single")->poseX, pose_parameter::NONE);
    const Sequence& yaw = *m.FindSequence("yaw");
    EXPECT_EQ(yaw.poseX, 0u);
    EXPECT_EQ(yaw.xMin, -1.0f);
    EXPECT_EQ(yaw.xMax, 1.0f);
    EXPECT_TRUE(yaw.UsesMoveYaw());
    EXPECT_FLOAT_EQ(yaw.duration, 0.5f) << "shortest length over the speed";

    const Sequence& cmds = *m.FindSequence("cmds");
    ASSERT_EQ(cmds.commands.size(), 3u) << "the unknown type is skipped, the next read";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't find frame command type 'dance'"));
    EXPECT_FLOAT_EQ(cmds.commands[0].time, 0.1f);
    EXPECT_FLOAT_EQ(cmds.commands[2].time, 0.5f) << "frame 12 of a 1 s animation";
    EXPECT_EQ(cmds.commands[2].type, frame_command::SOUND);
    EXPECT_STREQ(cmds.GetArgument(cmds.commands[2]), "s");
    EXPECT_EQ(g_soundCalls, 1);
    EXPECT_EQ(g_lastSound, "s");
    EXPECT_EQ(g_effectCalls, 1) << "only an effect of exactly two words loads";
    EXPECT_EQ(g_lastEffect, "sparks");

    EXPECT_EQ(m.FindTransition(1, 10), m.FindSequence("trans"));
    EXPECT_EQ(m.FindTransition(10, 1), nullptr);
}

TEST_F(Sequences, FrameCommandTextsShareOneBoundedStore)
{
    Anim("one", Still(1.0f, {0}, Vec3()));
    const std::string longText(600, 'x');
    LogCapture log(LOG_MASK_PROBLEMS);
    RenderModel& m = Load("anim two\n{\n file one\n fc { time 0 event first }\n fc { time 0.5 event second }\n}\n"
                          "anim full\n{\n file one\n fc\n {\n  time 0 event " + longText + "\n  time 0.1 event " +
                          longText + "\n  time 0.2 event third\n  time 0.3 event fourth\n }\n}\n"
                          "anim oneline one IDLE\n{\n frame 6 info_text hello world }\n");
    const Sequence& two = *m.FindSequence("two");
    ASSERT_EQ(two.commands.size(), 2u);
    EXPECT_STREQ(two.GetArgument(two.commands[0]), "first");
    EXPECT_STREQ(two.GetArgument(two.commands[1]), "second") << "a second block appends behind the first";

    const Sequence& full = *m.FindSequence("full");
    ASSERT_EQ(full.commands.size(), 4u);
    EXPECT_EQ(std::strlen(full.GetArgument(full.commands[0])), 600u);
    EXPECT_EQ(std::strlen(full.GetArgument(full.commands[1])), 1024u - 1u - 601u - 1u) << "cut to the space left";
    EXPECT_STREQ(full.GetArgument(full.commands[2]), "");
    EXPECT_STREQ(full.GetArgument(full.commands[3]), "");
    int warnings = 0;
    for (const auto& line : log.Lines())
        warnings += line.level == LOG_WARNING && line.text.find("frame command texts") != std::string::npos;
    EXPECT_EQ(warnings, 1);

    const Sequence& oneLine = *m.FindSequence("oneline");
    ASSERT_EQ(oneLine.commands.size(), 1u);
    EXPECT_FLOAT_EQ(oneLine.commands[0].time, 0.25f);
    EXPECT_STREQ(oneLine.GetArgument(oneLine.commands[0]), "hello world");
}

TEST_F(Sequences, BrokenStatementsAreReportedAndTheRestReads)
{
    Anim("one", Still(1.0f, {0}, Vec3()));
    std::string many = "anim many\n{\n files {";
    for (int i = 0; i < 65; ++i)
        many += " one";
    many += " }\n}\n";
    std::string layers;
    for (int i = 0; i < 34; ++i)
        layers += "anim l" + std::to_string(i) + "\n{\n file one\n" +
                  (i ? " addLayer l" + std::to_string(i - 1) + "\n" : std::string()) + "}\n";
    LogCapture log(LOG_MASK_PROBLEMS);
    RenderModel& m = Load("anim\n"
                          "anim missing nofile RUN\n{\n time 1 sound x\n}\n" + many +
                          "anim grid\n{\n files { one one one }\n poseParameter MoveYaw 0 1\n"
                          " poseParameterY AimYaw 0 1\n}\n"
                          "anim bad\n{\n file one\n activity SPRINT 4\n poseParameter Nope 0 1\n addLayer ghost\n"
                          " blendTimeTo SPRINT 1\n wobble\n fc { sound x\n time 0.5 sound y }\n}\n" +
                          layers + "anim after one IDLE\n");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Expected sequence name"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to open"));
    EXPECT_EQ(m.FindSequence("missing"), nullptr);
    EXPECT_EQ(m.FindSequence("many"), nullptr) << "more than 64 files";
    EXPECT_EQ(m.FindSequence("l32")->layers.size(), 32u);
    EXPECT_EQ(m.FindSequence("l33"), nullptr) << "more than 32 layers";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "more than 32 layers"));

    const Sequence& grid = *m.FindSequence("grid");
    EXPECT_EQ(grid.poseX, 0u);
    EXPECT_EQ(grid.poseY, pose_parameter::NONE) << "three animations make no grid";

    const Sequence& bad = *m.FindSequence("bad");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown activity name 'SPRINT'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown pose parameter name 'Nope'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown sequence name 'ghost'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown token 'wobble'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Expect 'time' while parse frame commands"));
    EXPECT_EQ(bad.activity, 134);
    EXPECT_EQ(bad.weight, 1u);
    ASSERT_EQ(bad.commands.size(), 1u);
    EXPECT_EQ(g_soundCalls, 1);
    EXPECT_EQ(g_lastSound, "y");
    EXPECT_NE(m.FindSequence("after"), nullptr);
}

TEST_F(Sequences, WeightedChoiceFollowsTheWeights)
{
    Anim("one", Still(1.0f, {0}, Vec3()));
    RenderModel& m = Load("anim a one RUN 1\nanim b one RUN 3\nanim z one WALK 0\nanim i one IDLE 0\n"
                          "anim j one IDLE 2\n");
    EXPECT_EQ(m.SelectWeightedSequence(14), nullptr);
    EXPECT_FALSE(m.HasActivity(14));
    EXPECT_TRUE(m.HasActivity(9));
    EXPECT_EQ(m.SelectWeightedSequence(9), nullptr) << "weight 0 alone is never chosen";
    SeedRand(1234);
    int second = 0;
    for (int i = 0; i < 10000; ++i)
        second += m.SelectWeightedSequence(10) == m.FindSequence("b");
    EXPECT_GE(second, 7400);
    EXPECT_LE(second, 7600);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(m.SelectWeightedSequence(1), m.FindSequence("j"));
}

TEST_F(Sequences, ServicesDefaultToTheSoundSystemWhichMayBeOff)
{
    SequenceServices::Reset();
    Anim("one", Still(1.0f, {0}, Vec3()));
    LogCapture log(LOG_MASK_PROBLEMS);
    RenderModel& m = Load("anim s one\n{\n time 0 sound quiet\n time 0 effect a b\n}\n");
    EXPECT_EQ(SoundSystem::Get(), nullptr);
    EXPECT_EQ(SequenceServices::Get().precacheSound("quiet"), nullptr);
    EXPECT_EQ(m.FindSequence("s")->commands.size(), 2u);
    EXPECT_FALSE(log.ContainsAny("quiet")) << "sound off is no complaint";
    EXPECT_FALSE(log.ContainsAny("ffect")) << "nor are effects before the particle storage";
}

// ---------------------------------------------------------------------------------------
// Blending

namespace {

// Rotation about y by `degrees`.
Quaternion Yaw(float degrees)
{
    const float h = degrees * 3.14159265f / 360.0f;
    return Quaternion(0.0f, std::sin(h), 0.0f, std::cos(h));
}

PoseParameters g_values = {};

} // namespace

TEST_F(Sequences, OneDimensionalBlendMixesNeighbours)
{
    Anim("a0", Still(1.0f, {1}, Vec3(0, 0, 0)));
    Anim("a1", Still(1.0f, {1, 2}, Vec3(10, 0, 0)));
    Anim("a2", Still(1.0f, {1}, Vec3(20, 0, 0)));
    RenderModel& m = Load("anim yaw\n{\n files { a0 a1 a2 }\n poseParameter MoveYaw -1 1\n}\n"
                          "anim flat\n{\n files { a0 a1 }\n poseParameter MoveYaw 1 1\n}\n");
    const Sequence& yaw = *m.FindSequence("yaw");
    g_values[0] = 0.0f;
    AnimationChoice c = Sequence::SelectAnimations(yaw, g_values);
    ASSERT_EQ(c.count, 2u);
    EXPECT_EQ(c.index[0], 0u);
    EXPECT_EQ(c.index[1], 1u);
    EXPECT_NEAR(c.fx, 1.0f, 1e-5f);
    EXPECT_LT(c.fx, 1.0f);
    g_values[0] = 5.0f; // clamped to the top
    c = Sequence::SelectAnimations(yaw, g_values);
    EXPECT_EQ(c.index[1], 2u);
    EXPECT_EQ(Sequence::SelectAnimations(*m.FindSequence("flat"), g_values).fx, 0.0f) << "equal bounds";

    g_values[0] = -0.5f; // halfway between animations 0 and 1
    static Pose pose;
    u32 mask[8] = {};
    Sequence::BlendIntoPose(yaw, 0.0f, g_values, pose, mask);
    EXPECT_NEAR(pose.bones[1].position.x, 5.0f, 1e-3f);
    EXPECT_NEAR(pose.bones[2].position.x, 5.0f, 1e-3f) << "a bone one animation lacks blends from rest";
    EXPECT_EQ(mask[0], 0x6u);
    const PoseEntry one = Sequence::SampleBoneTransform(yaw, 1, 0.0f, g_values);
    EXPECT_NEAR(one.position.x, 5.0f, 1e-3f);
}

TEST_F(Sequences, GridBlendUsesTheFourCornersAroundTheValues)
{
    for (int i = 0; i < 9; ++i)
        Anim("g" + std::to_string(i), Still(1.0f, {0}, Vec3(float(i), 0, 0)));
    RenderModel& m = Load("anim grid\n{\n files { g0 g1 g2 g3 g4 g5 g6 g7 g8 }\n poseParameter MoveYaw 0 1\n"
                          " poseParameterY AimPitch 0 1\n}\n");
    const Sequence& grid = *m.FindSequence("grid");
    PoseParameters v = {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    const AnimationChoice c = Sequence::SelectAnimations(grid, v);
    ASSERT_EQ(c.count, 4u);
    EXPECT_EQ(c.index[0], 4u);
    EXPECT_EQ(c.index[1], 5u);
    EXPECT_EQ(c.index[2], 7u);
    EXPECT_EQ(c.index[3], 8u);
    EXPECT_LT(c.fx, 1.0f);
    EXPECT_NEAR(c.fx, 1.0f, 1e-5f);
    EXPECT_NEAR(c.fy, 1.0f, 1e-5f);
    v[0] = 0.25f; // column 0.5, row 0: between g0 and g1
    v[2] = 0.75f; // row 1.5: between rows 1 and 2
    static Pose pose;
    u32 mask[8] = {};
    Sequence::BlendIntoPose(grid, 0.0f, v, pose, mask);
    EXPECT_NEAR(pose.bones[0].position.x, 0.5f + 4.5f, 1e-3f);
}

TEST_F(Sequences, LayersAndMixingTouchOnlyTheirBones)
{
    Anim("body", Still(1.0f, {0, 1, 2, 3}, Vec3(1, 0, 0), Yaw(30)));
    Anim("spine", Still(1.0f, {1, 2}, Vec3(0, 1, 0), Yaw(60)));
    Anim("other", Still(1.0f, {5}, Vec3(0, 0, 7)));
    RenderModel& m = Load("anim spine spine\nanim base\n{\n file body\n addLayer spine\n}\nanim other other\n");
    static Pose plain, layered;
    u32 plainMask[8] = {}, layeredMask[8] = {};
    Sequence::BlendIntoPose(*m.FindSequence("spine"), 0.0f, g_values, plain, plainMask);
    Sequence::BlendIntoPose(*m.FindSequence("base"), 0.0f, g_values, layered, layeredMask);
    EXPECT_EQ(layeredMask[0], 0xFu);
    for (u32 b : {0u, 3u}) {
        EXPECT_NEAR(layered.bones[b].position.x, 1.0f, 1e-5f);
        EXPECT_NEAR(layered.bones[b].position.y, 0.0f, 1e-5f) << "the layer leaves bone " << b;
        EXPECT_NEAR(layered.bones[b].rotation.y, Yaw(30).y, 1e-5f);
    }
    for (u32 b : {1u, 2u}) {
        EXPECT_NEAR(layered.bones[b].position.y, 1.0f, 1e-5f);
        EXPECT_NEAR(layered.bones[b].rotation.y, Yaw(90).y, 1e-4f) << "30 then 60 degrees";
    }

    // Weight 0 leaves the pose and still reports the bones; weight 1 takes them over.
    static Pose target;
    target = layered;
    u32 mask[8] = {};
    Sequence::AddToPose(*m.FindSequence("other"), 0.0f, 0.0f, g_values, target, mask);
    EXPECT_EQ(std::memcmp(&target.bones, &layered.bones, sizeof(target.bones)), 0);
    EXPECT_EQ(mask[0], 1u << 5);
    Sequence::AddToPose(*m.FindSequence("other"), 0.0f, 0.5f, g_values, target, mask);
    EXPECT_NEAR(target.bones[5].position.z, 3.5f, 1e-5f);
    EXPECT_EQ(std::memcmp(&target.bones[0], &layered.bones[0], sizeof(PoseEntry) * 4), 0);
}

// A blend reads each animation's tracks bone by bone, finding the keys once per animation
// when its tracks share their key times: every bone must come out as the bone-by-bone
// sample (SampleBoneTransform searches each track's own keys), bit for bit. The
// animations leave gaps in the bone order, mix the three key kinds, and are sampled
// before the second key, on keys, between them and past the end.
TEST_F(Sequences, BlendsSampleEveryTrackAsTheBoneSampleDoes)
{
    const auto track = [](u32 bone, u32 kind, std::vector<float> times) {
        models::AnimationTrackDesc t{bone, kind, {}};
        for (float time : times)
            t.keys.push_back({time, Vec3(float(bone) + time, time * time, 1.0f - time), Yaw(float(bone) * 11.0f + 40.0f * time)});
        return t;
    };
    const std::vector<float> shared = {0.0f, 0.25f, 0.5f, 0.5f, 1.0f};
    AnimationDesc same, other;
    same.length = other.length = 1.0f;
    same.tracks = {track(1, 0, shared), track(3, 2, shared), track(4, 1, shared), track(6, 0, shared)};
    other.tracks = {track(0, 0, {0.0f, 0.5f, 1.0f}), track(3, 0, shared), track(5, 2, {0.0f, 0.1f, 0.9f}),
                    track(6, 1, {0.0f, 1.0f})};
    Anim("same", same);
    Anim("other", other);
    RenderModel& m = Load("anim one same\nanim two\n{\n files { same other }\n poseParameter MoveYaw 0 1\n}\n");
    const Sequence& one = *m.FindSequence("one");
    const Sequence& two = *m.FindSequence("two");
    ASSERT_EQ(two.animations.size(), 2u);
    EXPECT_TRUE(two.animations[0]->HasSharedKeyTimes());
    EXPECT_FALSE(two.animations[1]->HasSharedKeyTimes());
    static Pose pose;
    for (const float yaw : {0.0f, 0.3f}) {
        PoseParameters v = {yaw, 0, 0, 0, 0, 0};
        for (const Sequence* seq : {&one, &two})
            for (const float time : {-0.1f, 0.0f, 0.1f, 0.25f, 0.5f, 0.7f, 1.0f, 1.5f}) {
                u32 mask[8] = {};
                Sequence::BlendIntoPose(*seq, time, v, pose, mask);
                EXPECT_EQ(mask[0], seq == &one ? 0x5Au : 0x7Bu);
                for (u32 bone = 0; bone < 8; ++bone) {
                    if (!(mask[0] >> bone & 1u))
                        continue; // left at rest
                    const PoseEntry e = Sequence::SampleBoneTransform(*seq, bone, time, v);
                    EXPECT_EQ(std::memcmp(&pose.bones[bone], &e, sizeof(e)), 0)
                        << "bone " << bone << " at " << time << ", yaw " << yaw << ", "
                        << (seq == &one ? "one animation" : "two");
                }
            }
    }
}

// AddToPose blends the sequence's pose into the target four bones at a time, without the
// scratch pose when the sequence has no layers: every bone of the mask must come out as one
// bone's mix of the target toward the sequence's pose (BlendIntoPose), by
// Quaternion::SlerpClamped and the position lerp, bit for bit, and the other bones as they
// were. The cases hold rotations too far apart for the linear blend, a bone only a second
// mask names (mixed toward rest), a last block of three bones, the three key kinds, keys
// not shared by the tracks, and a position-only key at the very end of an animation's keys.
TEST_F(Sequences, AddingMixesEveryBoneAsOneBoneMixDoes)
{
    const auto track = [](u32 bone, u32 kind, std::vector<float> times, float turn) {
        models::AnimationTrackDesc t{bone, kind, {}};
        for (float time : times)
            t.keys.push_back({time, Vec3(float(bone) - time, 2.0f * time, 0.5f + time), Yaw(turn + 13.0f * float(bone) + 50.0f * time)});
        return t;
    };
    const std::vector<float> shared = {0.0f, 0.5f, 1.0f};
    AnimationDesc near, far;
    near.length = far.length = 1.0f;
    near.tracks = {track(0, 0, shared, 0.0f), track(1, 2, shared, 0.0f), track(2, 0, shared, 0.0f),
                   track(3, 1, shared, 0.0f), track(4, 0, shared, 0.0f), track(5, 0, shared, 0.0f),
                   track(6, 0, shared, 0.0f)};
    // No rotation-only track: bone 2's position-only keys are the last of the file's keys.
    far.tracks = {track(0, 0, {0.0f, 0.6f, 1.0f}, 150.0f), track(2, 1, shared, 150.0f), track(3, 0, shared, 150.0f),
                  track(5, 0, {0.0f, 1.0f}, 150.0f), track(6, 0, shared, 150.0f)};
    far.secondMask[0] = 1u << 7;
    Anim("near", near);
    Anim("far", far);
    RenderModel& m = Load("anim one far\nanim two\n{\n files { near far }\n poseParameter MoveYaw 0 1\n}\n"
                          "anim layered\n{\n file near\n addLayer one\n}\n");
    struct Case {
        const char* name;
        u32 mask;
    };
    const Case cases[] = {{"one", 0xEDu}, {"two", 0xFFu}, {"layered", 0xFFu}};
    // Even bones start near the samples (the linear blend), odd ones far from them.
    static Pose start, pose, source;
    start.Reset();
    for (u32 b = 0; b < 8; ++b) {
        start.bones[b].position = Vec3(float(b), -1.0f, 3.0f);
        start.bones[b].rotation = Yaw(b % 2 ? 200.0f + 17.0f * float(b) : 13.0f * float(b) + 20.0f);
    }
    const PoseParameters v = {0.4f, 0, 0, 0, 0, 0};
    for (const Case& test : cases) {
        const Sequence& seq = *m.FindSequence(test.name);
        for (const float time : {0.0f, 0.3f, 0.75f, 1.2f})
            for (const float weight : {0.0f, 0.37f, 1.0f}) {
                u32 sourceMask[8] = {};
                Sequence::BlendIntoPose(seq, time, v, source, sourceMask);
                pose = start;
                u32 mask[8] = {};
                Sequence::AddToPose(seq, time, weight, v, pose, mask);
                EXPECT_EQ(mask[0], test.mask) << test.name;
                EXPECT_EQ(sourceMask[0], test.mask) << test.name;
                for (u32 bone = 0; bone < MODEL_MAX_BONES; ++bone) {
                    PoseEntry expected = start.bones[bone];
                    if (bone < 32 && (test.mask >> bone & 1u)) {
                        const PoseEntry& s = source.bones[bone];
                        expected.rotation = Quaternion::SlerpClamped(expected.rotation, s.rotation, weight);
                        expected.position = expected.position + (s.position - expected.position) * weight;
                    }
                    ASSERT_EQ(std::memcmp(&pose.bones[bone], &expected, sizeof(expected)), 0)
                        << "bone " << bone << " of " << test.name << " at " << time << ", weight " << weight;
                }
            }
    }
}

// The masked pose operations work four bones at a time: each masked bone must come out as
// the one-bone formula gives it, bit for bit, and every other bone untouched. Seven bones
// with a gap make a last block of three; half the rotations are too far apart for the
// linear blend.
TEST(PoseOperations, MaskedBonesAsTheOneBoneFormulaGivesThem)
{
    static Pose p, s1, s2, out;
    p.Reset();
    s1.Reset();
    s2.Reset();
    for (u32 b = 0; b < 40; ++b) {
        const float f = float(b);
        p.bones[b] = {Vec3(f, 1.0f, -f), Yaw(7.0f * f)};
        s1.bones[b] = {Vec3(0.5f, f, 2.0f), Yaw(5.0f * f + 10.0f)};
        s2.bones[b] = {Vec3(-1.0f, 0.25f * f, f), Yaw(b % 2 ? 5.0f * f + 170.0f : 5.0f * f + 14.0f)};
    }
    const u32 mask[8] = {0x122Du, 1u << 3}; // bones 0, 2, 3, 5, 9, 12 and 35
    for (const float t : {0.0f, 0.3f, 1.0f}) {
        out = p;
        pose::AddBlended(out, s1, s2, t, mask);
        for (u32 b = 0; b < MODEL_MAX_BONES; ++b) {
            PoseEntry expected = p.bones[b];
            if (mask[b >> 5] >> (b & 31) & 1u) {
                const Quaternion r = Quaternion::SlerpClamped(s1.bones[b].rotation, s2.bones[b].rotation, t);
                expected.rotation = ComposeRotation(expected.rotation, r);
                expected.position = expected.position + (s1.bones[b].position + (s2.bones[b].position - s1.bones[b].position) * t);
            }
            ASSERT_EQ(std::memcmp(&out.bones[b], &expected, sizeof(expected)), 0) << "added, bone " << b << " at " << t;
        }
        out = p;
        pose::BlendToward(out, s2, t, mask);
        for (u32 b = 0; b < MODEL_MAX_BONES; ++b) {
            PoseEntry expected = p.bones[b];
            if (mask[b >> 5] >> (b & 31) & 1u) {
                expected.rotation = Quaternion::SlerpClamped(expected.rotation, s2.bones[b].rotation, t);
                expected.position = expected.position + (s2.bones[b].position - expected.position) * t;
            }
            ASSERT_EQ(std::memcmp(&out.bones[b], &expected, sizeof(expected)), 0) << "toward, bone " << b << " at " << t;
        }
    }
}

} // namespace zel::test

namespace zel::test {

TEST_F(Sequences, SavingRewritesEditedValuesInPlace)
{
    Anim("one", Still(1.0f, {0}, Vec3()));
    const std::string statements = "// sequences\nanim walk\n{\n\tfile one\n\tfc { time 0.500 event e }\n"
                                   "\tblendTimeTo IDLE 0.250\n}\nanim run one RUN 3\n{\n time 0.250 event r\n}\n";
    const std::string original = "mesh body\nskin default body\n" + statements;
    RenderModel& m = Load(statements);
    const std::string path = m_data.File("data/models/test/m.model");

    LogCapture log(LOG_MASK_PROBLEMS);
    ASSERT_TRUE(m.SaveDescription());
    EXPECT_EQ(ReadFile(path), original) << "nothing edited: every byte as it was";

    m.FindSequence("walk")->speed = 1.5f;
    m.FindSequence("walk")->blendTo[0].time = 0.125f;
    m.FindSequence("run")->commands[0].time = 0.75f;
    ASSERT_TRUE(m.SaveDescription());
    std::string expected = original;
    expected.replace(expected.find("0.250\n}"), 5, "0.125");
    expected.insert(expected.find("}\nanim run"), "\tspeed 1.500\n");
    expected.replace(expected.find("0.250 event r"), 5, "0.750");
    EXPECT_EQ(ReadFile(path), expected);

    // A read-only file is left as it is.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    m.FindSequence("walk")->speed = 2.0f;
    EXPECT_FALSE(m.SaveDescription());
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Can't write read-only file"));
    EXPECT_EQ(ReadFile(path), expected);
    ::chmod(path.c_str(), 0644);

    // A statement the text does not hold itself cannot be rewritten: the save refuses.
    {
        auto macro = std::make_unique<RenderModel>();
        WriteFile(m_data.File("data/models/test/macro.model"), "mesh body\nskin default body\n#include \"walk.inc\"\n");
        WriteFile(m_data.File("data/models/test/walk.inc"), "anim walk one\n");
        for (const char* file : {"data/models/test/macro.model", "data/models/test/walk.inc"})
            ASSERT_TRUE(FileServer::Get()->RegisterDiskFile(m_data.File(file).c_str()));
        ASSERT_TRUE(macro->Load("models/test/macro"));
        ASSERT_NE(macro->FindSequence("walk"), nullptr);
        EXPECT_FALSE(macro->SaveDescription());
        EXPECT_TRUE(log.Contains(LOG_WARNING, "incompatible with save code"));
    }

    // A sequence added since loading has no statement to go with: the save refuses.
    m.FindSequence("run")->name = "renamed";
    EXPECT_FALSE(m.SaveDescription());
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Can't find sequence 'run'"));
    EXPECT_EQ(ReadFile(path), expected);
}

} // namespace zel::test

namespace zel::test {

namespace {

struct FakeSelector {
    std::string text;
    ModelMenuServices::PickFn pick = nullptr;
    void* context = nullptr;
    int lists = 0;
    std::string adjusted;
    float lo = 0.0f, hi = 0.0f;
    void Pick(i32 index) { pick(context, index); }
};
FakeSelector g_selector;

} // namespace

TEST_F(Sequences, EditMenusListModelsSequencesAndBindTheValue)
{
    Anim("one", Still(1.0f, {0}, Vec3()));
    RenderModel& m0 = Load("anim walk\n{\n file one\n activity WALK\n fc { time 0.5 event e }\n}\nanim any one\n");
    (void)m0;
    g_selector = FakeSelector();
    ModelMenuServices& menus = ModelMenuServices::Get();
    menus.selectorExists = [] { return true; };
    menus.showList = [](const char* text, ModelMenuServices::PickFn pick, void* context) {
        g_selector.text = text;
        g_selector.pick = pick;
        g_selector.context = context;
        ++g_selector.lists;
    };
    menus.adjust = [](const char* cvar, float lo, float hi) {
        g_selector.adjusted = cvar;
        g_selector.lo = lo;
        g_selector.hi = hi;
    };
    ModelManager* manager = ModelManager::Create();
    RenderModel* m = manager->LoadModel("models/test/m");
    ASSERT_NE(m, nullptr);
    m->AddRef();

    manager->ShowPickMenu();
    const std::string list = g_selector.text;
    i32 index = -1, at = 0;
    for (size_t start = 0; start <= list.size(); ++at) {
        const size_t end = std::min(list.find(';', start), list.size());
        if (list.substr(start, end - start) == "m")
            index = at;
        start = end + 1;
    }
    ASSERT_GE(index, 0) << list;
    g_selector.Pick(99);
    EXPECT_EQ(g_selector.text, list) << "a pick past the list shows it again";
    g_selector.Pick(index);
    EXPECT_EQ(g_selector.text, "<-back;SAVE MODEL FILE;           walk-WALK;            any-");

    g_selector.Pick(2);
    EXPECT_EQ(g_selector.text, "<-back;speed;defaultBlendTime;blendTimeTo WALK;fc event");
    g_selector.Pick(1);
    EXPECT_EQ(g_selector.adjusted, "anim_paramValue");
    EXPECT_EQ(g_selector.lo, 0.5f);
    EXPECT_EQ(g_selector.hi, 2.0f);
    CVar::Find("anim_paramValue")->SetFloat(1.25f);
    EXPECT_EQ(m->FindSequence("walk")->speed, 1.25f) << "the variable writes into the field";
    g_selector.Pick(0);
    EXPECT_EQ(g_selector.text.substr(0, 22), "<-back;SAVE MODEL FILE");
    g_selector.Pick(0);
    EXPECT_EQ(g_selector.text, list) << "back to the model list";

    m->Release();
    ModelMenuServices::Reset();
}

} // namespace zel::test

namespace zel::test {

// One animation file named by 80 sequences, 64 times in each one's list: read once and
// shared by them all, not 5,120 copies.
TEST_F(Sequences, AFileNamedManyTimesIsReadOnceAndShared)
{
    Anim("one", Still(1.0f, {0, 1, 2}, Vec3(1, 2, 3)));
    std::string list;
    for (int i = 0; i < 64; ++i)
        list += " one";
    std::string statements;
    for (int s = 0; s < 80; ++s)
        statements += "anim s" + std::to_string(s) + "\n{\n files {" + list + " }\n poseParameter MoveYaw -1 1\n}\n";
    RenderModel& m = Load(statements);
    const Sequence* first = m.FindSequence("s0");
    const Sequence* last = m.FindSequence("s79");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(first->animations.size(), 64u);
    ASSERT_EQ(last->animations.size(), 64u);
    for (const auto& a : last->animations)
        EXPECT_EQ(a.get(), first->animations[0].get());
    // 1 + 80 x 64 holders: the model's sequences and nothing else.
    EXPECT_EQ(first->animations[0].use_count(), 80 * 64);
}

// Past the model's animation budget a file is refused with an ERROR naming it; the
// sequences before it keep theirs.
TEST_F(Sequences, AnimationBytesPastTheModelsBudgetAreRefused)
{
    // About 9 MiB each: 300,000 keys of 32 bytes decode to 8 floats.
    AnimationDesc big;
    big.length = 1.0f;
    models::AnimationTrackDesc track;
    track.bone = 0;
    for (u32 k = 0; k < 300000; ++k)
        track.keys.push_back(AnimationKeyDesc{float(k) / 300000.0f, Vec3(), Quaternion()});
    big.tracks.push_back(track);
    std::string statements;
    for (int i = 0; i < 9; ++i) {
        Anim("big" + std::to_string(i), big);
        statements += "anim s" + std::to_string(i) + " big" + std::to_string(i) + "\n";
    }
    LogCapture log(LOG_ERROR);
    RenderModel& m = Load(statements);
    u32 loaded = 0;
    for (int i = 0; i < 9; ++i)
        if (m.FindSequence(("s" + std::to_string(i)).c_str()))
            ++loaded;
    EXPECT_EQ(loaded, 6u) << "6 x 9.2 MiB fit 64 MiB; the 7th does not";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Animation file 'models\\test\\big6.anim' is refused"));
}

} // namespace zel::test
