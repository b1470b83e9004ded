/*
 * Builds recorded camera flights as raw bytes and checks how AnimatedCamera loads, samples and
 * plays them. A Recording goes through RecordChunk to a byte vector, which a test hands to
 * LoadAnimation directly or wraps with WriteCamFile for LoadFile. Sampling tests then set or
 * advance the time and call Update before they read the pose. The refusal tests damage bytes at
 * fixed offsets of the same layout, so RecordChunk and those offsets have to change together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ChunkFile.h"
#include "rendersystem/AnimatedCamera.h"
#include "rendersystem/CameraTestUtil.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using rend::AnimatedCamera;
using test::ExpectVecNear;
using test::LogCapture;
using test::TempDir;

struct Sample {
    float seconds;
    Vec3 position;
    Vec3 target;
    Vec3 up;
};

// The value is an angle in radians. Unlike the seconds of Sample, the time is already a fraction
// of the flight's length, so RecordChunk writes it unchanged.
struct FovSample {
    float time; // normalised
    float value;
};

// A flight as the camera recorder stores it.
struct Recording {
    std::string name = "intro";
    float length = 2.0f;
    // The start pose differs from the first key of FourSampleFlight, (1, 2, 3) against (0, 0, 0),
    // so a test can tell whether the camera shows the header's pose or a sampled one.
    Vec3 startPosition{1, 2, 3};
    Vec3 startTarget{4, 5, 6};
    Vec3 startUp{0, 1, 0};
    std::vector<Sample> samples;
    // Not written by the recorder; used to build chunks with a field-of-view track.
    std::vector<FovSample> fovKeys;
};

void PutU32(std::vector<u8>& out, u32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(u8(v >> (8 * i)));
}

void PutFloat(std::vector<u8>& out, float f)
{
    u32 v;
    // Copies the bit pattern; a cast would convert the number instead, 2.0f to 2 and not to
    // 0x40000000.
    std::memcpy(&v, &f, 4);
    PutU32(out, v);
}

void PutVec3(std::vector<u8>& out, const Vec3& v)
{
    PutFloat(out, v.x);
    PutFloat(out, v.y);
    PutFloat(out, v.z);
}

// Overwrites four bytes in place and never grows the vector, so offset + 4 must not exceed its
// size.
void PutU32At(std::vector<u8>& out, size_t offset, u32 v)
{
    for (int i = 0; i < 4; ++i)
        out[offset + i] = u8(v >> (8 * i));
}

// The recorder's layout: 112-byte header, three vector tracks of one key per sample
// (times divided by the length), then the field-of-view track.
std::vector<u8> RecordChunk(const Recording& r)
{
    std::vector<u8> out(32, 0);
    // At most 31 of the 32 zeroed bytes are filled, so the name stays terminated however long it
    // is.
    std::memcpy(out.data(), r.name.data(), std::min<size_t>(r.name.size(), 31));
    PutFloat(out, r.length);
    PutVec3(out, r.startPosition);
    PutVec3(out, r.startTarget);
    PutVec3(out, r.startUp);
    PutFloat(out, 0.9f);  // recording camera's field of view: not read
    PutFloat(out, 1.7f);  // and aspect
    const u32 n = u32(r.samples.size());
    for (u32 count : {n, n, n, u32(r.fovKeys.size())})
        PutU32(out, count);
    // 80 bytes of fields and 16 of counts come before this, so the header ends at 0x70, where the
    // first track's size word starts.
    out.resize(out.size() + 16, 0xAB); // reserved
    for (int track = 0; track < 3; ++track) {
        // The size in bytes of the keys alone, without this word: 4 for the time and 12 for the
        // vector, so four samples give 64.
        PutU32(out, n * 16);
        for (const Sample& s : r.samples) {
            PutFloat(out, s.seconds / r.length);
            PutVec3(out, track == 0 ? s.position : track == 1 ? s.target : s.up);
        }
    }
    // Written even without keys, when the word is 0 and ends the chunk: the four-sample flight
    // then takes 316 + 4 = 320 bytes.
    PutU32(out, u32(r.fovKeys.size() * 8));
    for (const FovSample& k : r.fovKeys) {
        PutFloat(out, k.time);
        PutFloat(out, k.value);
    }
    return out;
}

// Saves the chunk as the only one in a camera container and returns the path. The checks are
// EXPECTs because a gtest ASSERT can't stand in a function that returns a value.
std::string WriteCamFile(const TempDir& dir, const std::string& fileName, const std::vector<u8>& chunk)
{
    ChunkFileWriter writer(CHUNK_CONTAINER_CAMERAS);
    const u32 index = writer.AddChunk(CHUNK_TYPE_CAMERA_PATH);
    EXPECT_EQ(writer.AddData(index, chunk.data(), u32(chunk.size())), CHUNK_FILE_OK);
    const std::string path = dir.File(fileName);
    EXPECT_EQ(writer.Save(path.c_str()), CHUNK_FILE_OK);
    return path;
}

// With the default length of 2 the keys fall at the fractions 0, 0.4, 0.6 and 1.
Recording FourSampleFlight()
{
    Recording r;
    r.samples = {{0.0f, {0, 0, 0}, {10, 0, 0}, {0, 1, 0}},
                 {0.8f, {10, 0, 0}, {10, 10, 0}, {0, 1, 0}},
                 {1.2f, {20, 4, 0}, {10, 20, 0}, {1, 0, 0}},
                 {2.0f, {30, 4, 0}, {0, 0, 0}, {1, 0, 0}}};
    return r;
}

// Loads the recording into the camera and starts playing.
void LoadAndPlay(AnimatedCamera& camera, const Recording& r)
{
    // This buffer is gone when the helper returns, while the tests sample the camera afterwards,
    // so the camera may not keep pointers into it.
    const std::vector<u8> chunk = RecordChunk(r);
    // A failing ASSERT leaves only this helper: the camera isn't started, but the calling test
    // runs on.
    ASSERT_TRUE(camera.LoadAnimation(chunk.data(), u32(chunk.size()), r.name.c_str()));
    camera.SetPlaying(true);
}

TEST(AnimatedCamera, NewCameraHasTheDefaults)
{
    AnimatedCamera camera;
    EXPECT_FALSE(camera.IsPlaying());
    EXPECT_FALSE(camera.IsLooping());
    EXPECT_EQ(camera.GetSpeed(), 1.0f);
    EXPECT_EQ(camera.GetLength(), 0.0f);
    EXPECT_STREQ(camera.GetName(), "");
    EXPECT_EQ(camera.GetStartPosition(), Vec3(0, 0, 10));
    EXPECT_FLOAT_EQ(camera.GetAspect(), 1.3333334f);
    EXPECT_FLOAT_EQ(camera.GetFov(), 0.7853982f);
    // Stopped: the start pose.
    camera.Update();
    EXPECT_EQ(camera.GetPosition(), Vec3(0, 0, 10));
    EXPECT_EQ(camera.GetTarget(), Vec3(0, 0, 0));
}

TEST(AnimatedCamera, RecordedFileWithoutExtensionSamplesTheMidpoint)
{
    TempDir dir;
    WriteCamFile(dir, "intro.cam", RecordChunk(FourSampleFlight()));
    AnimatedCamera camera;
    // The file on disk is intro.cam, so LoadFile has to supply the extension itself.
    ASSERT_TRUE(camera.LoadFile(dir.File("intro").c_str(), FILE_ACCESS_TRUSTED));

    EXPECT_STREQ(camera.GetName(), "intro");
    EXPECT_EQ(camera.GetLength(), 2.0f);
    EXPECT_EQ(camera.GetPositionKeyCount(), 4u);
    EXPECT_EQ(camera.GetFovKeyCount(), 0u);
    // Loading shows the start pose.
    EXPECT_EQ(camera.GetPosition(), Vec3(1, 2, 3));
    EXPECT_EQ(camera.GetTarget(), Vec3(4, 5, 6));
    EXPECT_NEAR(camera.GetFov(), 0.7853982f, 1e-6f);

    // 1 s of 2 is normalised time 0.5, halfway between the keys at 0.4 and 0.6.
    camera.SetPlaying(true);
    camera.SetTime(1.0f);
    camera.Update();
    ExpectVecNear(camera.GetPosition(), {15, 2, 0});
    ExpectVecNear(camera.GetTarget(), {10, 15, 0});
    const float h = 1.0f / std::sqrt(2.0f + 1.1920929e-07f);
    // The midpoint of (0, 1, 0) and (1, 0, 0) is (0.5, 0.5, 0), only 0.707 long, so the camera has
    // to bring it back to unit length.
    ExpectVecNear(camera.GetUpVector(), {h, h, 0}, 1e-3f);
    EXPECT_TRUE(camera.IsViewDirty());
    // No field-of-view track: the camera's own field of view, unchanged by the 4:3 round trip.
    EXPECT_NEAR(camera.GetFov(), 0.7853982f, 1e-6f);
}

// Shows too that the camera's name comes from the chunk and not from the argument, which is "x"
// here.
TEST(AnimatedCamera, LongNamesAreCutTo31Characters)
{
    Recording r = FourSampleFlight();
    std::vector<u8> chunk = RecordChunk(r);
    std::memset(chunk.data(), 'n', 32); // no terminator at all
    AnimatedCamera camera;
    ASSERT_TRUE(camera.LoadAnimation(chunk.data(), u32(chunk.size()), "x"));
    EXPECT_EQ(std::string(camera.GetName()), std::string(31, 'n'));
}

// Each case damages a good chunk; the camera must refuse it and stay as it was.
struct CorruptCase {
    const char* name;
    void (*damage)(std::vector<u8>& chunk);
};

// Offsets of the size words for the four-sample flight.
constexpr size_t kPositionSize = 0x70;
// A track takes its size word and four 16-byte keys, 68 bytes, which puts the size words at 0x70,
// 0xB4, 0xF8 and 0x13C. The constants hold only for chunks with four samples.
constexpr size_t kTargetSize = kPositionSize + 4 + 4 * 16;
constexpr size_t kUpSize = kTargetSize + 4 + 4 * 16;
constexpr size_t kFovSize = kUpSize + 4 + 4 * 16;

// The first four cases make a size word disagree with its count: a byte too many, 0 where 64 is
// due, a key too few, and 8 bytes for a track without keys. The next five cut the chunk at ever
// earlier points, down to no bytes at all.
const CorruptCase kCorruptCases[] = {
    {"PositionSizeWord", [](std::vector<u8>& c) { PutU32At(c, kPositionSize, 4 * 16 + 1); }},
    {"TargetSizeWord", [](std::vector<u8>& c) { PutU32At(c, kTargetSize, 0); }},
    {"UpSizeWord", [](std::vector<u8>& c) { PutU32At(c, kUpSize, 3 * 16); }},
    {"FovSizeWord", [](std::vector<u8>& c) { PutU32At(c, kFovSize, 8); }},
    {"KeysBeyondTheChunk", [](std::vector<u8>& c) { c.pop_back(); }},
    {"FovSizeWordMissing", [](std::vector<u8>& c) { c.resize(kFovSize + 2); }},
    {"HeaderOnly", [](std::vector<u8>& c) { c.resize(0x70); }},
    {"HeaderCutShort", [](std::vector<u8>& c) { c.resize(0x50); }},
    {"Empty", [](std::vector<u8>& c) { c.clear(); }},
    // An empty flight whose position count says 0x10000000 keys: 0 bytes in 32-bit
    // arithmetic, which would match the size word 0.
    {"CountThatWrapsIn32Bits",
     [](std::vector<u8>& c) {
         c = RecordChunk(Recording{});
         PutU32At(c, 0x50, 0x10000000);
     }},
    {"SizeWordOfMaximumCount",
     [](std::vector<u8>& c) {
         // 0xFFFFFFFF keys of 8 bytes are 0x7FFFFFFF8 bytes, whose low 32 bits are the 0xFFFFFFF8
         // written next, so a 32-bit product would agree with the size word.
         PutU32At(c, 0x5C, 0xFFFFFFFF);
         PutU32At(c, kFovSize, 0xFFFFFFF8);
     }},
};

class AnimatedCameraCorrupt : public ::testing::TestWithParam<CorruptCase> {};

// A good two-key flight is loaded first. The damaged chunk differs from it in name, length or key
// count, so a load that failed halfway, with some fields already replaced, would show.
TEST_P(AnimatedCameraCorrupt, IsRefusedAndLeavesTheCameraAsItWas)
{
    AnimatedCamera camera;
    Recording good;
    good.name = "kept";
    good.length = 5.0f;
    good.samples = {{0.0f, {7, 7, 7}, {0, 0, 0}, {0, 1, 0}}, {5.0f, {8, 8, 8}, {0, 0, 0}, {0, 1, 0}}};
    const std::vector<u8> goodChunk = RecordChunk(good);
    ASSERT_TRUE(camera.LoadAnimation(goodChunk.data(), u32(goodChunk.size()), "kept"));

    std::vector<u8> chunk = RecordChunk(FourSampleFlight());
    GetParam().damage(chunk);
    LogCapture log;
    // The empty case goes in as a null pointer with size 0, so the size has to be checked before
    // anything is read.
    EXPECT_FALSE(camera.LoadAnimation(chunk.empty() ? nullptr : chunk.data(), u32(chunk.size()), "bad"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Camera 'bad' animations chunk corrupted"));

    EXPECT_STREQ(camera.GetName(), "kept");
    EXPECT_EQ(camera.GetLength(), 5.0f);
    EXPECT_EQ(camera.GetStartPosition(), Vec3(1, 2, 3));
    EXPECT_EQ(camera.GetPositionKeyCount(), 2u);
    EXPECT_EQ(camera.GetPosition(), Vec3(1, 2, 3));
}

// The case names become part of the test names, so gtest needs them unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Chunks, AnimatedCameraCorrupt, ::testing::ValuesIn(kCorruptCases),
                         [](const ::testing::TestParamInfo<CorruptCase>& info) { return info.param.name; });

TEST(AnimatedCamera, CorruptedFileIsRefusedAndLeavesTheCameraAsItWas)
{
    TempDir dir;
    AnimatedCamera camera;
    const std::string good = WriteCamFile(dir, "good.cam", RecordChunk(FourSampleFlight()));
    ASSERT_TRUE(camera.LoadFile(good.c_str(), FILE_ACCESS_TRUSTED));

    Recording other = FourSampleFlight();
    other.name = "other";
    std::vector<u8> chunk = RecordChunk(other);
    // The third track is the damaged one, with two intact tracks before it; the camera must not
    // end up with those from a refused file.
    PutU32At(chunk, kUpSize, 0xFFFFFFFF);
    const std::string bad = WriteCamFile(dir, "bad.cam", chunk);
    LogCapture log;
    EXPECT_FALSE(camera.LoadFile(bad.c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "animations chunk corrupted"));
    EXPECT_STREQ(camera.GetName(), "intro");
    EXPECT_EQ(camera.GetPositionKeyCount(), 4u);
}

TEST(AnimatedCamera, FilesThatAreNoCameraFilesAreRefused)
{
    TempDir dir;
    const std::string good = WriteCamFile(dir, "good.cam", RecordChunk(FourSampleFlight()));
    const std::string image = test::ReadFile(good);
    AnimatedCamera camera;
    LogCapture log;

    // Missing: false without a message.
    EXPECT_FALSE(camera.LoadFile(dir.File("missing").c_str(), FILE_ACCESS_TRUSTED));
    // Has to stand before the other loads, because the capture goes on collecting and they log
    // errors.
    EXPECT_TRUE(log.Lines().empty());

    test::WriteFile(dir.File("text.cam"), "just some text, no chunk file at all");
    EXPECT_FALSE(camera.LoadFile(dir.File("text.cam").c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "not correct chunk file"));

    std::string models = image;
    std::memcpy(&models[15], "MODELS\0", 8);
    test::WriteFile(dir.File("models.cam"), models);
    EXPECT_FALSE(camera.LoadFile(dir.File("models.cam").c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "not correct cameras file"));

    // No chunk of the camera type: the table's one entry gets another type.
    std::string noCamera = image;
    u32 tableOffset;
    std::memcpy(&tableOffset, &noCamera[40], 4);
    noCamera[tableOffset] = 7;
    test::WriteFile(dir.File("none.cam"), noCamera);
    EXPECT_FALSE(camera.LoadFile(dir.File("none.cam").c_str(), FILE_ACCESS_TRUSTED));

    EXPECT_STREQ(camera.GetName(), "");
    EXPECT_EQ(camera.GetPositionKeyCount(), 0u);
}


TEST(AnimatedCamera, TrackSamplingEdges)
{
    // No samples: the start pose for the whole flight.
    {
        Recording r = FourSampleFlight();
        r.samples.clear();
        AnimatedCamera camera;
        LoadAndPlay(camera, r);
        for (float t : {0.0f, 0.7f, 1.9f}) {
            camera.SetTime(t);
            camera.Update();
            EXPECT_EQ(camera.GetPosition(), Vec3(1, 2, 3));
            EXPECT_EQ(camera.GetTarget(), Vec3(4, 5, 6));
        }
    }
    // One sample is ignored.
    {
        Recording r = FourSampleFlight();
        r.samples.resize(1);
        AnimatedCamera camera;
        LoadAndPlay(camera, r);
        camera.SetTime(0.0f);
        camera.Update();
        // One key leaves nothing to interpolate between, so the start target shows and not the
        // sample's (10, 0, 0).
        EXPECT_EQ(camera.GetTarget(), Vec3(4, 5, 6));
    }
    Recording r = FourSampleFlight();
    AnimatedCamera camera;
    LoadAndPlay(camera, r);
    // Beyond the last key: the start value.
    camera.SetTime(2.5f);
    camera.Update();
    // 2.5 s is the fraction 1.25, past the last key at 1; the last key's (30, 4, 0) is not held.
    EXPECT_EQ(camera.GetPosition(), Vec3(1, 2, 3));
    // Before the first key: extrapolated from the first two.
    r.samples[0].seconds = 0.4f; // keys at 0.2 and 0.4
    LoadAndPlay(camera, r);
    camera.SetTime(0.0f);
    camera.Update();
    // The factor at 0 is (0 - 0.2) / (0.4 - 0.2) = -1, which on the way from 0 to 10 gives -10.
    ExpectVecNear(camera.GetPosition(), {-10, 0, 0});
}

// Two keys at one time span 0, and dividing by that would give NaN or infinity. Both times tried
// depend on that pair: 0.8 s is the fraction 0.4 where it lies, and 0.2 s comes before it and
// would be extrapolated from it.
TEST(AnimatedCamera, EqualKeyTimesTakeTheLaterKey)
{
    Recording r = FourSampleFlight();
    // Keys at 0.4, 0.4, 0.6, 1.0: a jump at 0.4.
    r.samples[0].seconds = 0.8f;
    AnimatedCamera camera;
    LoadAndPlay(camera, r);
    for (float t : {0.8f, 0.2f}) { // at the pair and before it
        camera.SetTime(t);
        camera.Update();
        EXPECT_EQ(camera.GetPosition(), Vec3(10, 0, 0)) << "time " << t;
        EXPECT_FALSE(std::isnan(camera.GetFrustum().GetPlane(0).d));
    }
}

TEST(AnimatedCamera, FlightOfLengthZeroShowsItsFirstKey)
{
    Recording r = FourSampleFlight();
    r.length = 0.0f;
    for (size_t i = 0; i < r.samples.size(); ++i)
        r.samples[i].seconds = 0.0f; // the recorder's division would give NaN: write 0
    r.fovKeys = {{0.0f, 0.5f}, {1.0f, 1.0f}};
    AnimatedCamera camera;
    LoadAndPlay(camera, r);
    camera.Update();
    EXPECT_EQ(camera.GetPosition(), Vec3(0, 0, 0));
    EXPECT_EQ(camera.GetTarget(), Vec3(10, 0, 0));
    // The aspect is still the default 4:3, so the track's angle comes back unchanged.
    EXPECT_NEAR(camera.GetFov(), 0.5f, 1e-5f);
    // Advancing a zero-length flight stops it even when it loops.
    camera.SetLooping(true);
    camera.Advance(0.1f);
    EXPECT_FALSE(camera.IsPlaying());
}

// The track's angle is widened to a horizontal one at 4:3, and the vertical one is then worked out
// for the camera's own aspect. The horizontal view thus stays the same whatever the aspect.
TEST(AnimatedCamera, FieldOfViewTrackIsA4By3VerticalAngle)
{
    Recording r = FourSampleFlight();
    r.fovKeys = {{0.0f, 0.6f}, {1.0f, 1.0f}};
    AnimatedCamera camera;
    LoadAndPlay(camera, r);
    camera.SetAspect(2.0f);
    camera.SetTime(1.0f); // u = 0.5: f = 0.8
    camera.Update();
    // tan(0.4) = 0.423 times 4/3 is 0.564, so h is about 1.027; 0.564 over the aspect of 2 is
    // 0.282, a field of view of about 0.549.
    const float h = 2.0f * std::atan(std::tan(0.4f) * 1.3333334f);
    EXPECT_NEAR(camera.GetFov(), 2.0f * std::atan(std::tan(h / 2.0f) / 2.0f), 1e-5f);
}

TEST(AnimatedCamera, AdvanceStopsOrWrapsAtTheLength)
{
    AnimatedCamera camera;
    LoadAndPlay(camera, FourSampleFlight()); // length 2
    camera.Advance(1.5f);
    EXPECT_TRUE(camera.IsPlaying());
    camera.Advance(0.6f);
    EXPECT_FALSE(camera.IsPlaying());
    // 1.5 + 0.6 = 2.1 passes the length of 2, and the time wraps to 0.1 although the flight stops.
    EXPECT_NEAR(camera.GetTime(), 0.1f, 1e-5f);
    camera.Update();
    EXPECT_EQ(camera.GetPosition(), Vec3(1, 2, 3)); // start pose once stopped
    camera.Advance(1.0f);
    EXPECT_NEAR(camera.GetTime(), 0.1f, 1e-5f); // stopped: time stays

    AnimatedCamera looping;
    LoadAndPlay(looping, FourSampleFlight());
    looping.SetLooping(true);
    looping.SetSpeed(2.0f);
    // The speed scales the step: 1.25 * 2 = 2.5, which wraps to 0.5.
    looping.Advance(1.25f);
    EXPECT_TRUE(looping.IsPlaying());
    EXPECT_NEAR(looping.GetTime(), 0.5f, 1e-5f);
}

} // namespace
} // namespace zel
