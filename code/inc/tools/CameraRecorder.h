// The camera path recorder: samples the current camera's position, target and up vector
// 30 times a second of real time between StartRecording and StopRecording, then writes
// them as a camera file (".cam") that AnimatedCamera plays. Samples live in blocks of 500,
// newest block first. Main thread only; the application owns the one recorder and its
// commands "cam_startRecording" and "cam_stopRecording".
#pragma once

#include "kernel/FixedString.h"
#include "kernel/Message.h"
#include "rendersystem/CameraFileWriter.h"

namespace zel {

constexpr u32 CAMERA_RECORDER_BLOCK_KEYS = 500;
constexpr float CAMERA_RECORDER_INTERVAL = 1.0f / 30.0f;

class CameraRecorder final : public IMessageListener {
public:
    using CameraSource = rend::Camera* (*)();

    CameraRecorder();
    ~CameraRecorder() override;
    CameraRecorder(const CameraRecorder&) = delete;
    CameraRecorder& operator=(const CameraRecorder&) = delete;

    // Starts a recording for a path relative to the data folders (".cam" is added when it
    // writes). Nothing without a current camera; a path with ".." or an absolute one is
    // refused. A recording under way starts afresh.
    bool StartRecording(const char* path);
    // Stops and writes; false when nothing was recorded or the file cannot be written.
    bool StopRecording();
    // Takes one sample when the interval has passed (the frame message).
    void HandleMessage(const KernelMessage& msg) override;
    void Tick();

    bool IsRecording() const { return m_recording; }
    u32 GetSampleCount() const;
    u32 GetBlockCount() const;
    const rend::CameraFileHeader& GetHeader() const { return m_header; }
    // The disk path of the last file written.
    const char* GetWrittenPath() const { return m_writtenPath.CStr(); }

    // Tests: the camera and the real time (negative: the timer's).
    void SetCameraSource(CameraSource source) { m_source = source; }
    void SetClock(float realTime) { m_clock = realTime; }

private:
    struct Block {
        rend::CameraVectorKey keys[3][CAMERA_RECORDER_BLOCK_KEYS];
        Block* previous = nullptr;
    };

    rend::Camera* Current() const;
    float Now() const;
    void Sample(rend::Camera& camera);
    void FreeBlocks();

    i32 m_listenerId = -1;
    FixedString<260> m_name;
    FixedString<260> m_writtenPath;
    rend::CameraFileHeader m_header;
    float m_interval = 0.1f;
    bool m_recording = false;
    float m_startTime = 0.0f;
    float m_lastSample = 0.0f;
    Block* m_blocks = nullptr;
    u32 m_used = CAMERA_RECORDER_BLOCK_KEYS;
    CameraSource m_source = nullptr;
    float m_clock = -1.0f;
};

} // namespace zel
