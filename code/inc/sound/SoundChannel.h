// SoundChannel: the handle of one playing sound, as SoundScriptInstance::Play returns it.
// Its owner moves, pitches, pauses, loops, fades or stops the sound through it; entities
// that keep a sound across a saved game write the channel into the save stream. A channel
// whose sound ended keeps its old handle (IsPlaying tells). Every operation does nothing
// (false or 0) while sound is off, the handle is -1, or the handle is stale (its channel
// has since started another sound, which the old handle must not change).
#pragma once

#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

class FileHandle;

class SoundChannel {
public:
    SoundChannel() = default;
    explicit SoundChannel(int handle) : m_handle(handle) {}

    int GetHandle() const { return m_handle; }
    bool IsValid() const { return m_handle != -1; }

    // The handle becomes -1; true also for -1, false only while sound is off.
    bool Stop();
    bool IsPlaying() const;
    bool Set3DAttributes(const Vec3& position, const Vec3& velocity);
    // Stores the volume (0..1) in the channel's table entry and applies it with the group
    // volume of the channel's sound.
    bool SetVolume(float volume, bool absolute);
    float GetVolume() const;
    bool SetLooped(bool loop);
    bool SetPaused(bool pause);
    bool IsPaused() const;
    bool SetFrequency(int frequency);
    int GetFrequency() const;

    // The save record: a playing byte, then volume, paused, muted, looped, play position,
    // 3-D position and velocity, variant index and the owning script's name.
    bool Save(FileHandle& file) const;
    // Restarts the saved sound paused at its position, then applies its state. A record
    // of a silent channel, or of an unknown script, leaves the handle as it is. False
    // only when the record is cut short or malformed.
    bool Load(FileHandle& file);

private:
    int m_handle = -1;
};

} // namespace zel
