// The camera path recorder: samples into blocks of 500, the file it writes byte by byte,
// AnimatedCamera reading it back, and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kernel/ChunkFile.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "rendersystem/AnimatedCamera.h"
#include "support/TestUtil.h"
#include "tools/CameraRecorder.h"
#include "tools/DebuggerTestSupport.h"

namespace zel {
namespace {

// The recorder takes its camera source as a plain function, so the fixture hands over its camera
// through this global. Null stands for having no camera.
rend::Camera* g_recordedCamera = nullptr;
rend::Camera* RecordedCamera()
{
    return g_recordedCamera;
}

// Listens to console output for exactly as long as the object lives, so where a test declares it
// decides which messages are collected. Texts are joined with no separator added.
class ConsoleCapture final : public ILogSink {
public:
    ConsoleCapture() { Kernel::Get()->GetLog()->AddSink(this, LOG_CONSOLE); }
    ~ConsoleCapture() override { Kernel::Get()->GetLog()->RemoveSink(this); }
    void Write(u32, const char*, int, const char* text) override { all += text; }
    std::string all;
};

// Copies the bytes instead of casting the pointer, because an offset in a string need not be
// aligned for a u32. The caller must make sure that four bytes exist at the offset.
u32 U32At(const std::string& bytes, size_t offset)
{
    u32 v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

float FloatAt(const std::string& bytes, size_t offset)
{
    float v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

class CameraRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_camera.SetPosition(Vec3(1.0f, 2.0f, 3.0f));
        m_camera.SetTarget(Vec3(0.0f, 0.0f, 0.0f));
        g_recordedCamera = &m_camera;
        m_recorder.SetCameraSource(&RecordedCamera);
        // Starting at 10 rather than 0 would expose times that are not measured from the start of
        // the recording.
        m_recorder.SetClock(10.0f);
    }
    void TearDown() override { g_recordedCamera = nullptr; }

    rend::AnimatedCamera m_camera;
    CameraRecorder m_recorder;
};

TEST_F(CameraRecorderTest, FiveHundredAndOneSamplesMakeAReadableFile)
{
    ASSERT_TRUE(m_recorder.StartRecording("levels/rec/some_folder/a_rather_long_recording_name_here"));
    for (int i = 1; i <= 501; ++i) {
        // The extra millisecond keeps each tick just past its thirtieth of a second, so float
        // rounding cannot leave it short of the step.
        m_recorder.SetClock(10.0f + static_cast<float>(i) / 30.0f + 0.001f);
        // x carries the sample's number, which lets a key in the written file be traced back to
        // its sample.
        m_camera.SetPosition(Vec3(static_cast<float>(i), 0.0f, 0.0f));
        m_recorder.Tick();
        m_recorder.Tick(); // one sample a frame at most
        // 500 samples fill the first block exactly, and only sample 501 opens a second one.
        if (i == 500) {
            EXPECT_EQ(m_recorder.GetBlockCount(), 1u);
        }
    }
    EXPECT_EQ(m_recorder.GetBlockCount(), 2u);
    EXPECT_EQ(m_recorder.GetSampleCount(), 501u);
    // Stopping 17 seconds after the start gives the duration found at offset 32 of the chunk.
    m_recorder.SetClock(10.0f + 17.0f);
    ConsoleCapture console;
    ASSERT_TRUE(m_recorder.StopRecording());
    EXPECT_NE(console.all.find("^2Camera recording complete to "
                               "levels/rec/some_folder/a_rather_long_recording_name_here.cam"),
              std::string::npos);

    ChunkFileReader reader;
    const std::string file = test::ReadFile(m_recorder.GetWrittenPath());
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(reader.Open("rec", file.data(), static_cast<u32>(file.size())), CHUNK_FILE_OK);
    ASSERT_EQ(reader.GetChunkCount(), 1u);
    EXPECT_EQ(reader.GetEntry(0).type, 3u);
    const std::string chunk(reinterpret_cast<const char*>(reader.GetChunkData(0)), reader.GetEntry(0).size);
    // A 112-byte header, three tracks of a 4-byte size plus 501 keys of 16 bytes, and a 4-byte
    // size for the empty track: 112 + 3 * 8020 + 4 = 24176.
    ASSERT_EQ(chunk.size(), 112u + 3 * (4 + 501 * 16) + 4);
    // The name is the last part of the path, cut to 31 characters so that its terminator fits at
    // byte 31.
    EXPECT_EQ(std::string(chunk.data()), std::string("a_rather_long_recording_name_he"));
    EXPECT_EQ(chunk[31], 0);
    EXPECT_FLOAT_EQ(FloatAt(chunk, 32), 17.0f);
    EXPECT_FLOAT_EQ(FloatAt(chunk, 36), 1.0f);
    // The key counts of the three filled tracks lie at 80, 84 and 88, and the fourth, at 92, is
    // zero.
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ(U32At(chunk, 80 + 4 * t), 501u);
    EXPECT_EQ(U32At(chunk, 92), 0u);
    for (size_t i = 96; i < 112; ++i)
        EXPECT_EQ(chunk[i], 0);
    // The track's size in bytes, 501 * 16 = 8016, stands before its keys, which therefore begin at
    // 116.
    EXPECT_EQ(U32At(chunk, 112), 8016u);
    float previous = 0.0f;
    for (int k = 0; k < 501; ++k) {
        // Each key starts with its time, as a share of the duration and not in seconds: the last
        // sample, at 16.701 of 17 seconds, comes to about 0.98.
        const float time = FloatAt(chunk, 116 + 16 * static_cast<size_t>(k));
        EXPECT_GT(time, previous);
        EXPECT_LE(time, 1.0f);
        previous = time;
    }
    EXPECT_FLOAT_EQ(FloatAt(chunk, 116 + 16 * 500 + 4), 501.0f); // oldest block first
    EXPECT_EQ(U32At(chunk, chunk.size() - 4), 0u);              // track 3 empty

    rend::AnimatedCamera played;
    ASSERT_TRUE(played.LoadFile(m_recorder.GetWrittenPath(), FILE_ACCESS_TRUSTED));
    EXPECT_EQ(played.GetPositionKeyCount(), 501u);
    EXPECT_EQ(played.GetFovKeyCount(), 0u);
}

TEST_F(CameraRecorderTest, NothingToRecordAndRefusedNames)
{
    EXPECT_FALSE(m_recorder.StopRecording()); // never started
    ASSERT_TRUE(m_recorder.StartRecording("cameras/empty"));
    ConsoleCapture console;
    // Stopping without a sample fails silently, with neither the success nor the failure message.
    EXPECT_FALSE(m_recorder.StopRecording()); // no sample
    EXPECT_TRUE(console.all.empty());

    // A name that climbs out of the root and an absolute path are both refused, and neither leaves
    // a recording running.
    EXPECT_FALSE(m_recorder.StartRecording("../outside"));
    EXPECT_FALSE(m_recorder.StartRecording("/tmp/outside"));
    EXPECT_FALSE(m_recorder.IsRecording());
    g_recordedCamera = nullptr;
    EXPECT_FALSE(m_recorder.StartRecording("cameras/none"));
}

TEST_F(CameraRecorderTest, SecondStartDropsOldSamplesAndFailedWriteSaysSo)
{
    ASSERT_TRUE(m_recorder.StartRecording("cameras/blocked"));
    m_recorder.SetClock(11.0f);
    m_recorder.Tick();
    EXPECT_EQ(m_recorder.GetSampleCount(), 1u);
    // Starting again during a recording is allowed and discards the sample taken so far.
    ASSERT_TRUE(m_recorder.StartRecording("cameras/blocked"));
    EXPECT_EQ(m_recorder.GetSampleCount(), 0u);
    m_recorder.SetClock(12.0f);
    m_recorder.Tick();
    // A folder where the file should go: the write fails.
    FixedPath full;
    ASSERT_TRUE(FileServer::Get()->GetFullPath("cameras/blocked.cam", full));
    std::filesystem::create_directories(full.CStr());
    ConsoleCapture console;
    EXPECT_FALSE(m_recorder.StopRecording());
    EXPECT_NE(console.all.find("^1Camera recording to cameras/blocked.cam failed"), std::string::npos);
    EXPECT_EQ(console.all.find("complete"), std::string::npos);
    // The folder has to go, or it would still block this path for later recordings.
    std::filesystem::remove_all(full.CStr());
}

} // namespace
} // namespace zel
