/*
 * Samples the current camera's position, target and up vector at a fixed interval and writes them
 * as a camera file. StartRecording fills the header and sets the clock marks, frame messages drive
 * Tick, and Tick calls Sample when a sample is due. Samples sit in a chain of fixed-size blocks
 * linked from newest to oldest, with m_used counting the keys in the newest one. StopRecording
 * puts the blocks in time order, scales the times to the range 0 to 1, frees the chain and writes
 * the file.
 */
#include "tools/CameraRecorder.h"

#include <new>
#include <vector>

#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"

namespace zel {

CameraRecorder::CameraRecorder()
{
    if (Kernel* kernel = Kernel::Get()) {
        m_listenerId = kernel->RegisterListener(this);
        // A negative id means the registration failed; the destructor makes the same test before
        // it unregisters.
        if (m_listenerId >= 0)
            kernel->EnableListenerUpdates(m_listenerId, true);
    }
}

CameraRecorder::~CameraRecorder()
{
    // Samples not yet written by StopRecording are dropped here.
    FreeBlocks();
    if (m_listenerId >= 0)
        if (Kernel* kernel = Kernel::Get())
            kernel->UnregisterListener(m_listenerId);
}

rend::Camera* CameraRecorder::Current() const
{
    return m_source ? m_source() : rend::Camera::GetCurrent();
}

float CameraRecorder::Now() const
{
    // A clock of zero or more replaces the real-time timer; a negative one selects the timer.
    return m_clock >= 0.0f ? m_clock : Timer::GetRealTime();
}

void CameraRecorder::FreeBlocks()
{
    while (m_blocks) {
        Block* previous = m_blocks->previous;
        delete m_blocks;
        m_blocks = previous;
    }
    // An empty chain counts as a full block, so the next Sample allocates one before it writes.
    m_used = CAMERA_RECORDER_BLOCK_KEYS;
}

u32 CameraRecorder::GetBlockCount() const
{
    u32 n = 0;
    for (const Block* b = m_blocks; b; b = b->previous)
        ++n;
    return n;
}

u32 CameraRecorder::GetSampleCount() const
{
    const u32 blocks = GetBlockCount();
    // All blocks but the newest are full: three blocks with 5 keys in the newest give 2 *
    // CAMERA_RECORDER_BLOCK_KEYS + 5. The zero case is needed because m_used is not 0 when the
    // chain is empty.
    return blocks == 0 ? 0 : (blocks - 1) * CAMERA_RECORDER_BLOCK_KEYS + m_used;
}

// The checks come before any change, so a refused start leaves earlier samples and a running
// recording as they were.
bool CameraRecorder::StartRecording(const char* path)
{
    rend::Camera* camera = Current();
    if (!camera)
        return false;
    if (!path || !path[0] || FileServer::IsUnsafeName(path)) {
        ZEL_LOG_ERROR("CameraRecorder::StartRecording: refused the name '%s'", path ? path : "");
        return false;
    }
    // Samples of an earlier start would carry times of another clock.
    FreeBlocks();
    m_name.Assign(path);
    m_interval = CAMERA_RECORDER_INTERVAL;
    m_header = rend::CameraFileHeader();
    rend::SetCameraFileName(m_header, path);
    m_header.position = camera->GetPosition();
    m_header.target = camera->GetTarget();
    m_header.up = camera->GetUpVector();
    m_header.fov = camera->GetFov();
    m_header.aspect = camera->GetAspect();
    m_startTime = m_lastSample = Now();
    m_recording = true;
    return true;
}

void CameraRecorder::HandleMessage(const KernelMessage& msg)
{
    if (msg.id == MSG_FRAME)
        Tick();
}

void CameraRecorder::Tick()
{
    if (!m_recording)
        return;
    const float now = Now();
    if (now - m_lastSample < m_interval)
        return;
    rend::Camera* camera = Current();
    if (!camera)
        return;
    // Advancing by the interval, not to the present time, keeps the average rate. With an interval
    // of 0.1 and a last mark of 1.0, a tick at 1.13 moves the mark to 1.1, so the next sample is
    // due at 1.2. After a long frame, later ticks catch up one sample at a time.
    m_lastSample += m_interval;
    Sample(*camera);
}

void CameraRecorder::Sample(rend::Camera& camera)
{
    if (m_used >= CAMERA_RECORDER_BLOCK_KEYS) {
        MemoryTagScope tag("CameraRecorder");
        Block* block = new (std::nothrow) Block();
        // The sample is lost, but m_used still reads as full, so the next one tries the allocation
        // again.
        if (!block)
            return;
        block->previous = m_blocks;
        m_blocks = block;
        m_used = 0;
    }
    // The key carries the real elapsed time, not the scheduled mark that Tick keeps.
    const float time = Now() - m_startTime;
    const Vec3 values[3] = {camera.GetPosition(), camera.GetTarget(), camera.GetUpVector()};
    for (int t = 0; t < 3; ++t) {
        m_blocks->keys[t][m_used].time = time;
        m_blocks->keys[t][m_used].value = values[t];
    }
    ++m_used;
}

bool CameraRecorder::StopRecording()
{
    m_recording = false;
    if (!m_blocks)
        return false;
    const u32 count = GetSampleCount();
    float duration = Now() - m_startTime;
    // The header gets the measured duration; the replacement by 1 below only protects the
    // division.
    m_header.duration = duration;
    if (!(duration > 0.0f))
        duration = 1.0f;
    std::vector<const Block*> order;
    // The chain runs backwards, so each block goes in at the front to give oldest first.
    for (const Block* b = m_blocks; b; b = b->previous)
        order.insert(order.begin(), b);
    std::vector<rend::CameraVectorKey> tracks[3];
    for (int t = 0; t < 3; ++t) {
        tracks[t].reserve(count);
        for (size_t i = 0; i < order.size(); ++i) {
            // Only the last block in this order can be partly filled.
            const u32 used = i + 1 == order.size() ? m_used : CAMERA_RECORDER_BLOCK_KEYS;
            for (u32 k = 0; k < used; ++k) {
                rend::CameraVectorKey key = order[i]->keys[t][k];
                key.time = key.time / duration;
                if (key.time > 1.0f)
                    key.time = 1.0f;
                tracks[t].push_back(key);
            }
        }
    }
    // The order list points into these blocks, so they can go only after the keys are copied. A
    // failure further down therefore loses the recording.
    FreeBlocks();
    const std::vector<u8> chunk =
        rend::BuildCameraChunk(m_header, tracks[0].data(), tracks[1].data(), tracks[2].data(), count);
    FixedPath name(m_name.CStr());
    name.Append(".cam");
    FixedPath forward(name.CStr());
    for (u32 i = 0; i < forward.Length(); ++i)
        if (forward[i] == '\\')
            forward[i] = '/';
    FixedPath full;
    FileServer* files = FileServer::Get();
    if (!files || !files->GetFullPath(forward.CStr(), full)) {
        Log::ConsolePrintf("^1Camera recording to %s failed\n", name.CStr());
        return false;
    }
    // The folder "cameras" may not exist yet.
    FixedPath folder(full.CStr());
    // Cuts the path at its last slash to leave the folder. A slash at index 0 is not cut, as that
    // would leave nothing.
    for (int i = static_cast<int>(folder.Length()) - 1; i > 0; --i)
        if (folder[static_cast<u32>(i)] == '/') {
            folder.Data()[i] = 0;
            // Building a new path from the shortened text makes its length match the cut.
            folder = FixedPath(folder.CStr());
            break;
        }
    FileServer::CreateDirectories(folder.CStr());
    if (!rend::WriteCameraFile(full.CStr(), chunk)) {
        Log::ConsolePrintf("^1Camera recording to %s failed\n", name.CStr());
        return false;
    }
    files->RegisterDiskFile(full.CStr());
    m_writtenPath = FixedString<260>(full.CStr());
    Log::ConsolePrintf("^2Camera recording complete to %s\n", name.CStr());
    return true;
}

} // namespace zel
