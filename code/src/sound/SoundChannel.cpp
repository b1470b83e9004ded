// Channel handles of playing sounds.
#include "sound/SoundChannel.h"

#include <cmath>

#include "kernel/Log.h"
#include "platform/audio/AudioDevice.h"
#include "sound/SoundSaveIO.h"
#include "sound/SoundScript.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"

namespace zel {

using namespace soundsave;

namespace {

// A handle whose channel has since started another sound is stale: it must neither act on
// that sound nor touch the channel's table entry, which now belongs to the new sound.
bool Usable(int handle)
{
    // The tests run from left to right, so the device is not asked about a handle while sound is
    // off or the handle is -1.
    return SoundSystem::IsSoundOn() && handle != -1 && AudioDevice::IsCurrent(handle);
}

} // namespace

bool SoundChannel::Stop()
{
    if (!SoundSystem::IsSoundOn())
        return false;
    if (m_handle != -1)
        AudioDevice::StopSound(m_handle);
    // Forgetting the handle makes a second Stop a harmless success. With sound off the function
    // has already returned false and the handle is kept.
    m_handle = -1;
    return true;
}

bool SoundChannel::IsPlaying() const
{
    return Usable(m_handle) && AudioDevice::IsPlaying(m_handle);
}

bool SoundChannel::Set3DAttributes(const Vec3& position, const Vec3& velocity)
{
    return Usable(m_handle) && AudioDevice::Set3DAttributes(m_handle, &position, &velocity);
}

bool SoundChannel::SetVolume(float volume, bool absolute)
{
    if (!Usable(m_handle))
        return false;
    SoundSystem* sound = SoundSystem::Get();
    ChannelInfo* info = sound->GetChannelInfo(m_handle);
    if (!info)
        return false;
    // The channel's own factor is stored before the group is applied, so GetVolume returns what
    // was set and Save writes a value free of the group. With volume 0.5 in a group at 0.5, the
    // output level is computed from 0.25 while info->volume stays 0.5.
    info->volume = volume;
    // A sound whose record or script is gone has no group to ask, so its volume is used unscaled.
    float group = 1.0f;
    if (const SoundRecord* record = sound->FindSound(info->soundId))
        if (record->script)
            group = sound->GetGroup(record->script->group).current;
    const int level = SoundOutputLevel(group * volume);
    return absolute ? AudioDevice::SetVolumeAbsolute(m_handle, level) : AudioDevice::SetVolume(m_handle, level);
}

float SoundChannel::GetVolume() const
{
    // An unusable handle reads as 0, which a caller can't tell from a channel set to silence.
    if (!Usable(m_handle))
        return 0.0f;
    const ChannelInfo* info = SoundSystem::Get()->GetChannelInfo(m_handle);
    return info ? info->volume : 0.0f;
}

bool SoundChannel::SetLooped(bool loop)
{
    return Usable(m_handle) && AudioDevice::SetLoopMode(m_handle, loop ? AUDIO_LOOP_NORMAL : AUDIO_LOOP_OFF);
}

bool SoundChannel::SetPaused(bool pause)
{
    return Usable(m_handle) && AudioDevice::SetPaused(m_handle, pause);
}

bool SoundChannel::IsPaused() const
{
    return Usable(m_handle) && AudioDevice::GetPaused(m_handle);
}

bool SoundChannel::SetFrequency(int frequency)
{
    return Usable(m_handle) && AudioDevice::SetFrequency(m_handle, frequency);
}

int SoundChannel::GetFrequency() const
{
    return Usable(m_handle) ? AudioDevice::GetFrequency(m_handle) : 0;
}

bool SoundChannel::Save(FileHandle& file) const
{
    SoundSystem* sound = SoundSystem::Get();
    const ChannelInfo* info = Usable(m_handle) ? sound->GetChannelInfo(m_handle) : nullptr;
    // The look-up goes from handle to channel info to sound record, and a null at either step ends
    // in the one-byte silent record below.
    const SoundRecord* record = info ? sound->FindSound(info->soundId) : nullptr;
    // A channel whose sound is no longer one of ours cannot be restored: saved as silent.
    if (!record || !record->script || !AudioDevice::IsPlaying(m_handle))
        return WriteU8(file, 0);
    Vec3 position, velocity;
    AudioDevice::Get3DAttributes(m_handle, &position, &velocity);
    // This order is the save format: Load reads the same fields in the same sequence, so a change
    // here needs the same change there. The leading 1 says that a full record follows.
    return WriteU8(file, 1) && WriteF32(file, info->volume) && WriteU8(file, AudioDevice::GetPaused(m_handle)) &&
           WriteU8(file, AudioDevice::GetMute(m_handle)) &&
           WriteU8(file, AudioDevice::GetLoopMode(m_handle) == AUDIO_LOOP_NORMAL) &&
           WriteU32(file, AudioDevice::GetCurrentPosition(m_handle)) && WriteVec3(file, position) &&
           WriteVec3(file, velocity) && WriteI32(file, record->fileIndex) &&
           WriteName(file, record->script->name.CStr());
}

bool SoundChannel::Load(FileHandle& file)
{
    u8 playing = 0;
    if (!ReadU8(file, playing))
        return false;
    // Nothing was playing and no more bytes belong to this record, so m_handle stays as it was.
    if (!playing)
        return true;
    float volume = 0.0f;
    u8 paused = 0, muted = 0, looped = 0;
    u32 playPosition = 0;
    Vec3 position, velocity;
    i32 variant = 0;
    char name[SOUND_SCRIPT_NAME_SIZE];
    // The whole record is read before anything is decided about it, which leaves the stream at the
    // next record even if this sound can't be restored.
    if (!ReadF32(file, volume) || !ReadU8(file, paused) || !ReadU8(file, muted) || !ReadU8(file, looped) ||
        !ReadU32(file, playPosition) || !ReadVec3(file, position) || !ReadVec3(file, velocity) ||
        !ReadI32(file, variant) || !ReadName(file, name, sizeof name)) {
        ZEL_LOG_ERROR("SoundChannel::Load: the channel record is cut short or malformed");
        return false;
    }
    // The finite test is needed because a NaN would slip through a plain comparison: volume < 0.0f
    // is false for it.
    const auto finite = [](const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    // The stored volume is the channel's own factor, which a positional falloff may raise
    // above 1 (the output clamps the level); only what is not a volume is refused.
    if (!std::isfinite(volume) || volume < 0.0f || !finite(position) || !finite(velocity) || variant < 0) {
        ZEL_LOG_ERROR("SoundChannel::Load: the channel record holds numbers out of range");
        return false;
    }
    SoundSystem* sound = SoundSystem::Get();
    // Sound being off or a script that no longer exists is not a damaged save, so Load still
    // succeeds and just starts nothing.
    SoundScript* script = SoundSystem::IsSoundOn() ? sound->FindScript(name) : nullptr;
    if (!script)
        return true;
    // The restored sound keeps the references of this instance.
    SoundScriptInstance instance;
    instance.Fill(script);
    // The sound starts paused so that its play position, volume and mute state are in place before
    // it can be heard. The stored pause state is applied further down and lets it run if it was
    // running.
    m_handle = instance.Play(position, looped != 0, 1.0f, velocity, true, variant).GetHandle();
    if (m_handle != -1) {
        AudioDevice::SetCurrentPosition(m_handle, playPosition);
        // Going through SetVolume multiplies the saved factor by the group volume in force now,
        // not the one at the time of saving.
        SetVolume(volume, false);
        AudioDevice::SetPaused(m_handle, paused != 0);
        AudioDevice::SetMute(m_handle, muted != 0);
    }
    return true;
}

} // namespace zel
