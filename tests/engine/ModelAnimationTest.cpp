// Skeleton chunks and bone animations: boxes, refusals, track ranks and sampling.
#include <gtest/gtest.h>

#include "engine/ModelFileWriter.h"
#include "engine/ModelSkeleton.h"
#include "engine/ModelTestUtil.h"
#include "kernel/ChunkFile.h"
#include "support/TestUtil.h"

#include <cstring>

namespace zel::test {

using models::AnimationDesc;
using models::AnimationKeyDesc;
using models::AnimationTrackDesc;

namespace {

// A chunk file image over one chunk, kept alive with the reader that reads it.
struct OneChunk {
    std::vector<u8> image;
    ChunkFileReader reader;
    // The only chunk gets index 0, which both loaders below pass. The file name "anim" turns up in
    // the animation error messages. EXPECT is used because GoogleTest's ASSERT macros return from
    // the function, which a constructor can't do.
    OneChunk(u32 type, const std::vector<u8>& bytes)
    {
        image = models::WriteModelFile({{type, bytes}});
        EXPECT_EQ(reader.Open("anim", image.data(), u32(image.size())), CHUNK_FILE_OK);
    }
};

// The chunk image dies when this returns, so whatever a test reads from out afterwards must not
// point into it. The last argument is the name that skeleton errors quote, as in "Skeleton chunk
// data 'model' corrupted".
bool LoadSkeleton(const models::SkeletonDesc& desc, ModelSkeleton& out)
{
    OneChunk c(MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(desc));
    return ModelSkeleton::Load(c.reader, 0, out, "model");
}

// Takes finished bytes instead of a description, so that a test can damage single bytes after the
// writer has run.
bool LoadAnimation(const std::vector<u8>& chunk, SourceAnimation& out)
{
    OneChunk c(MODEL_CHUNK_ANIMATION, chunk);
    return SourceAnimation::Load(c.reader, 0, out);
}

// A 90 degree turn about Y with w last: the sine and the cosine of half the angle, 45 degrees, are
// both 0.7071.
const Quaternion QUARTER_Y(0.0f, 0.70710677f, 0.0f, 0.70710677f);

AnimationKeyDesc Key(float time, Vec3 position, Quaternion rotation = Quaternion())
{
    return AnimationKeyDesc{time, position, rotation};
}

// Compares component by component, so a quaternion of opposite sign fails here although it stands
// for the same rotation.
void ExpectEntry(const PoseEntry& e, Vec3 position, Quaternion rotation, const char* what)
{
    EXPECT_NEAR(e.position.x, position.x, 1e-5f) << what;
    EXPECT_NEAR(e.position.y, position.y, 1e-5f) << what;
    EXPECT_NEAR(e.position.z, position.z, 1e-5f) << what;
    EXPECT_NEAR(e.rotation.x, rotation.x, 1e-5f) << what;
    EXPECT_NEAR(e.rotation.y, rotation.y, 1e-5f) << what;
    EXPECT_NEAR(e.rotation.z, rotation.z, 1e-5f) << what;
    EXPECT_NEAR(e.rotation.w, rotation.w, 1e-5f) << what;
}

} // namespace

TEST(ModelSkeleton, BoxesFromTheFileOrOneUnitBoxPerMaskedBone)
{
    models::SkeletonDesc five = ChainSkeleton(8);
    // Five bits set and no boxes in the file: the load makes one box for each marked bone, five in
    // all, from -1 to 1.
    five.boxMask[0] = 0x1F;
    ModelSkeleton s;
    ASSERT_TRUE(LoadSkeleton(five, s));
    ASSERT_EQ(s.boxCount, 5u);
    ASSERT_EQ(s.boxes.size(), 5u);
    EXPECT_EQ(s.boxes[4].min.x, -1.0f);
    EXPECT_EQ(s.boxes[4].max.z, 1.0f);

    models::SkeletonDesc one = ChainSkeleton(8);
    // Bit 31 of word 3 stands for bone 3 * 32 + 31 = 127, which a skeleton of 8 bones doesn't
    // have, so it yields no box.
    one.boxMask[3] = 0x80000000u;
    // The same skeleton object is loaded again, so the five boxes of the first load must be gone
    // as well.
    ASSERT_TRUE(LoadSkeleton(one, s));
    EXPECT_EQ(s.boxCount, 0u);
    EXPECT_TRUE(s.boxes.empty());

    models::SkeletonDesc given = ChainSkeleton(2);
    // The mask marks two bones but the file brings one box of its own: the file's boxes are taken
    // as they are and none are made from the mask.
    given.boxMask[0] = 0x3;
    given.boxes.push_back({Vec3(0, 0, 0), Vec3(2, 3, 4)});
    ASSERT_TRUE(LoadSkeleton(given, s));
    ASSERT_EQ(s.boxes.size(), 1u);
    EXPECT_EQ(s.boxes[0].max.y, 3.0f);
}

TEST(ModelSkeleton, BonesKeepTheirFieldsAndBrokenSkeletonsAreRefused)
{
    // 256 bones is the largest count accepted; the first refused case below has one more.
    models::SkeletonDesc desc = ChainSkeleton(256);
    desc.influences = 4;
    desc.bones[7].bind.m[12] = 5.0f;
    desc.bones[7].descendants[7] = 0x80000000u;
    std::memset(desc.bones[9].name, 'n', sizeof(desc.bones[9].name)); // no terminator
    ModelSkeleton s;
    ASSERT_TRUE(LoadSkeleton(desc, s));
    EXPECT_EQ(s.boneCount, 256u);
    EXPECT_EQ(s.influences, 4u);
    EXPECT_EQ(s.bones[7].bind.m[12], 5.0f);
    EXPECT_EQ(s.bones[7].descendants[7], 0x80000000u);
    // A name that fills its whole field comes back cut to 31 characters, which leaves room for the
    // terminator.
    EXPECT_EQ(std::string(s.bones[9].name), std::string(31, 'n'));

    struct Case {
        const char* what;
        models::SkeletonDesc desc;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"257 bones", ChainSkeleton(257), "has 257 bones, more than 256"});
    cases.push_back({"header", ChainSkeleton(2), "Skeleton chunk data 'model' header out of date"});
    cases.back().desc.headerSize = 80;
    cases.push_back({"parent past the bones", ChainSkeleton(2), "bone 0 has parent 2 outside the skeleton"});
    // Bones 0 and 1 exist, so 2 is the first parent index past the end.
    cases.back().desc.bones[0].parent = 2;
    cases.push_back({"parent below -1", ChainSkeleton(2), "bone 1 has parent -2 outside the skeleton"});
    // -1 marks a root and is the lowest value allowed.
    cases.back().desc.bones[1].parent = -2;
    cases.push_back({"boxes past the chunk", ChainSkeleton(2), "Skeleton chunk data 'model' corrupted"});
    // The header now claims 200 boxes that the chunk has no bytes for.
    cases.back().desc.boxCount = 200;
    for (const Case& c : cases) {
        LogCapture log(LOG_ERROR);
        EXPECT_FALSE(LoadSkeleton(c.desc, s)) << c.what;
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.message)) << c.what;
        // The first load left 256 bones in s, so this also shows that a refused load clears what
        // the object held before.
        EXPECT_EQ(s.boneCount, 0u) << c.what;
    }
    std::vector<u8> cut = models::WriteSkeletonChunk(ChainSkeleton(3));
    cut.resize(cut.size() - 1);
    OneChunk c(MODEL_CHUNK_SKELETON, cut);
    EXPECT_FALSE(ModelSkeleton::Load(c.reader, 0, s, "model"));
}

TEST(SourceAnimation, TracksLandAtTheRankOfTheirBone)
{
    AnimationDesc desc;
    desc.length = 2.0f;
    // Each key's x is its bone's number, so a sampled position tells which track it came from.
    for (u32 bone : {200u, 40u, 3u}) // reverse of bone order
        desc.tracks.push_back({bone, 1, {Key(0, Vec3(float(bone), 0, 0))}});
    SourceAnimation anim;
    ASSERT_TRUE(LoadAnimation(models::WriteAnimationChunk(desc), anim));
    ASSERT_EQ(anim.GetTracks().size(), 3u);
    EXPECT_EQ(anim.GetTracks()[0].bone, 3u);
    EXPECT_EQ(anim.GetTracks()[1].bone, 40u);
    EXPECT_EQ(anim.GetTracks()[2].bone, 200u);
    // The rank is the number of animated bones below this one, here 3 and 40, and is also the
    // index of the bone's track.
    EXPECT_EQ(anim.GetBones().Rank(200), 2u);
    EXPECT_EQ(anim.GetBones().Count(), 3u);
    EXPECT_EQ(SourceAnimation::SampleBone(anim, 40, 1.0f).position.x, 40.0f);
    ExpectEntry(SourceAnimation::SampleBone(anim, 41, 1.0f), Vec3(), Quaternion(), "an untracked bone");
    EXPECT_FALSE(anim.IsSinglePose());
    EXPECT_EQ(anim.GetLength(), 2.0f);

    Pose pose;
    pose.Reset();
    // Bone 41 has no track. SampleBone answers the identity for it, while SamplePose must not
    // touch its entry.
    pose.bones[41].position = Vec3(9, 9, 9);
    SourceAnimation::SamplePose(anim, 0.5f, pose);
    EXPECT_EQ(pose.bones[200].position.x, 200.0f);
    EXPECT_EQ(pose.bones[41].position.x, 9.0f) << "bones without a track are left alone";
}

TEST(SourceAnimation, SamplingBetweenAtAndPastTheKeys)
{
    AnimationDesc desc;
    desc.length = 3.0f;
    // Position and rotation both change between keys, and the last key turns back to the identity,
    // so each sample below has a distinct expected value.
    desc.tracks.push_back({0, 0, {Key(0, Vec3(0, 0, 0)), Key(1, Vec3(10, 0, 0), QUARTER_Y), Key(2, Vec3(20, 4, 0))}});
    desc.tracks.push_back({1, 1, {Key(0, Vec3(1, 2, 3))}});
    // Two keys at the same time leave a span of zero length, where a blend fraction would divide
    // by zero.
    desc.tracks.push_back({2, 2, {Key(0.5f, Vec3(), QUARTER_Y), Key(0.5f, Vec3(), Quaternion())}});
    SourceAnimation anim;
    ASSERT_TRUE(LoadAnimation(models::WriteAnimationChunk(desc), anim));
    // Half of the quarter turn, 45 degrees about Y: sin 22.5 = 0.3827 and cos 22.5 = 0.9239.
    const Quaternion half(0.0f, 0.38268343f, 0.0f, 0.9238795f);
    ExpectEntry(SourceAnimation::SampleBone(anim, 0, 0.0f), Vec3(0, 0, 0), Quaternion(), "the first key's time");
    ExpectEntry(SourceAnimation::SampleBone(anim, 0, 0.5f), Vec3(5, 0, 0), half, "half way");
    ExpectEntry(SourceAnimation::SampleBone(anim, 0, 1.0f), Vec3(10, 0, 0), QUARTER_Y, "a key's time");
    // Time past the last key holds that key; nothing is extrapolated at this end.
    ExpectEntry(SourceAnimation::SampleBone(anim, 0, 2.5f), Vec3(20, 4, 0), Quaternion(), "past the last key");
    // Time before the first key is extrapolated from the first two keys: the fraction is (-1 - 0)
    // / (1 - 0) = -1, which gives x = -10 and a slerp by -1.
    ExpectEntry(SourceAnimation::SampleBone(anim, 0, -1.0f), Vec3(-10, 0, 0), Quaternion::Slerp(Quaternion(), QUARTER_Y, -1),
                "before the first key");
    for (float t : {0.0f, 1.0f, 7.0f})
        ExpectEntry(SourceAnimation::SampleBone(anim, 1, t), Vec3(1, 2, 3), Quaternion(), "one position key");
    ExpectEntry(SourceAnimation::SampleBone(anim, 2, 0.5f), Vec3(), Quaternion(), "equal times: the later key");
    ExpectEntry(SourceAnimation::SampleBone(anim, 2, 0.2f), Vec3(), Quaternion(), "before equal times");

    // Adding composes rotations p × r and adds positions.
    Pose pose;
    pose.Reset();
    pose.bones[0].position = Vec3(1, 1, 1);
    pose.bones[0].rotation = QUARTER_Y;
    SourceAnimation::AddPose(anim, 1.0f, pose);
    // (1, 1, 1) plus the key's (10, 0, 0) gives (11, 1, 1), and two quarter turns about Y make a
    // half turn, (0, 1, 0, 0).
    ExpectEntry(pose.bones[0], Vec3(11, 1, 1), Quaternion(0, 1, 0, 0), "added");
}

TEST(SourceAnimation, LengthZeroIsOnePoseAtAnyTime)
{
    AnimationDesc desc;
    desc.length = 0.0f;
    // The second key differs in position and rotation, so any blending towards it would show in
    // the samples.
    desc.tracks.push_back({5, 0, {Key(0, Vec3(1, 0, 0), QUARTER_Y), Key(1, Vec3(2, 0, 0))}});
    SourceAnimation anim;
    ASSERT_TRUE(LoadAnimation(models::WriteAnimationChunk(desc), anim));
    EXPECT_TRUE(anim.IsSinglePose());
    // The length reads back as the largest finite float instead of the stored zero.
    EXPECT_EQ(anim.GetLength(), 3.4028235e38f);
    for (float t : {0.0f, 0.5f, 1.0f, 100.0f})
        ExpectEntry(SourceAnimation::SampleBone(anim, 5, t), Vec3(1, 0, 0), QUARTER_Y, "single pose");
}

TEST(SourceAnimation, BrokenChunksAreRefused)
{
    // Builds a fresh valid description for each case, so that a case carries just its own defect.
    // The animated bones are 1 and 2.
    const auto good = [] {
        AnimationDesc d;
        d.length = 1.0f;
        d.tracks.push_back({1, 0, {Key(0, Vec3())}});
        d.tracks.push_back({2, 1, {Key(0, Vec3()), Key(1, Vec3())}});
        return d;
    };
    struct Case {
        const char* what;
        std::vector<u8> chunk;
        const char* message;
    };
    std::vector<Case> cases;
    {
        std::vector<u8> c = models::WriteAnimationChunk(good());
        c[4] = 3; // three tracks for two animated bones
        cases.push_back({"track count", c, "Bones animation chunk data corrupted"});
    }
    {
        std::vector<u8> c = models::WriteAnimationChunk(good());
        // The table begins at byte 120 and a track record takes 44 bytes, so this hits the second
        // record.
        c[120 + 44] = 9; // second track's bone outside the set
        cases.push_back({"bone outside the set", c, "a track bone outside the animated set"});
    }
    {
        std::vector<u8> c = models::WriteAnimationChunk(good());
        // Bone 1 is in the animated set, so the set check passes and the repeat itself has to be
        // noticed.
        c[120 + 44] = 1; // second track on bone 1 again
        cases.push_back({"bone twice", c, "two tracks of one bone"});
    }
    {
        AnimationDesc d = good();
        d.tracks[1].kind = 3;
        cases.push_back({"kind 3", models::WriteAnimationChunk(d), "a key kind above 2"});
    }
    {
        AnimationDesc d = good();
        d.tracks[1].keys.clear();
        cases.push_back({"no keys", models::WriteAnimationChunk(d), "a track without keys"});
    }
    {
        std::vector<u8> c = models::WriteAnimationChunk(good());
        c[0] = 100;
        cases.push_back({"header", c, "Wrong animation header (may animation file anim out of date?)"});
    }
    {
        std::vector<u8> c = models::WriteAnimationChunk(good());
        c.pop_back();
        cases.push_back({"cut key block", c, "Bones animation chunk data corrupted in file anim"});
    }
    {
        AnimationDesc d = good();
        std::vector<u8> c = models::WriteAnimationChunk(d);
        // Two records of 44 bytes make 88, which fits in the low byte, so clearing that byte makes
        // the whole size zero.
        c[116] = 0; // track table size
        cases.push_back({"track table size", c, "Bones animation chunk data corrupted in file anim"});
    }
    for (const Case& c : cases) {
        LogCapture log(LOG_ERROR);
        SourceAnimation anim;
        EXPECT_FALSE(LoadAnimation(c.chunk, anim)) << c.what;
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.message)) << c.what;
        // A refused chunk must leave no tracks behind, whichever check stopped it.
        EXPECT_TRUE(anim.GetTracks().empty()) << c.what;
    }
}

// Open looks a file up by name, so these cases need files served as data, where the tests above
// read a chunk straight from memory.
class AnimationFile : public ModelDataTest {};

TEST_F(AnimationFile, OpenReadsTheFirstAnimationChunkOfAModelFile)
{
    AnimationDesc desc;
    desc.length = 1.0f;
    desc.tracks.push_back({0, 1, {Key(0, Vec3(4, 5, 6))}});
    // An empty skeleton chunk comes first, so Open has to search by chunk type and not take chunk
    // 0.
    AddModelFile("walk.anim", {{MODEL_CHUNK_SKELETON, {}}, {MODEL_CHUNK_ANIMATION, models::WriteAnimationChunk(desc)}});
    AddModelFile("still.anim", {{MODEL_CHUNK_MESH, {}}});
    StartData();
    SourceAnimation anim;
    ASSERT_TRUE(SourceAnimation::Open("walk.anim", anim));
    EXPECT_EQ(SourceAnimation::SampleBone(anim, 0, 0).position.y, 5.0f);
    LogCapture log(LOG_ERROR);
    // A file without an animation chunk and a file that doesn't exist end in the same message.
    for (const char* name : {"still.anim", "missing.anim"}) {
        EXPECT_FALSE(SourceAnimation::Open(name, anim));
        EXPECT_TRUE(log.Contains(LOG_ERROR, std::string("Failed to open '") + name + "' animation file!"));
    }
}

} // namespace zel::test
