/*
 * Plays one named sound for the UI, holding a resource handle that it must release and the channel
 * of its latest play. SetSound swaps the handle, Play turns it into a channel, and later calls
 * steer that channel only while it is valid and the sound system exists and is on. A handle of -1
 * means no sound, and Play then does nothing.
 */
#include "ui/misc/UiSound.h"

#include "kernel/Log.h"
#include "kernel/MathVec3.h"
#include "script/ScriptTable.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"
#include "ui/UiResources.h"

namespace zel {

namespace {

bool SoundActive()
{
    return SoundSystem::Get() && SoundSystem::IsSoundOn();
}

} // namespace

UiSound::~UiSound()
{
    // Stopped first, so the channel is not left playing once the handle is given up.
    Stop();
    if (m_resources && m_sound != -1)
        m_resources->ReleaseResourceHandle(m_sound);
}

bool UiSound::LoadFromScript(const ScriptDict& table)
{
    const char* name = nullptr;
    if (!table.GetString("name", name) || !name) {
        ZEL_LOG_ERROR("UiSound::LoadFromScript - cannot find \"name\" field");
        return false;
    }
    SetSound(name);
    bool ok = true;
    if (m_sound == -1) {
        ZEL_LOG_ERROR("UiSound::LoadFromScript - cannot load sound \"%s\"", m_name.c_str());
        ok = false;
    }
    table.GetBool("loop", m_looped);
    table.GetBool("allowInterruptPrevious", m_allowInterrupt);
    return ok;
}

void UiSound::SetSound(const char* name)
{
    if (m_resources && m_sound != -1)
        m_resources->ReleaseResourceHandle(m_sound);
    m_sound = -1;
    // A name longer than UI_RESOURCE_NAME_MAX is cut, and the lookup uses the cut text. Null
    // becomes an empty name, which skips the lookup.
    m_name = name ? std::string(name).substr(0, UI_RESOURCE_NAME_MAX) : std::string();
    if (m_resources && !m_name.empty())
        m_sound = m_resources->GetResourceHandleByName(m_name.c_str(), UIRES_SOUND);
}

bool UiSound::IsPlaying() const
{
    return m_channel.IsValid() && SoundActive() && m_channel.IsPlaying();
}

void UiSound::Play()
{
    if (m_sound == -1 || !m_resources)
        return;
    if (IsPlaying()) {
        if (!m_allowInterrupt)
            return;
        m_channel.Stop();
    }
    IUiResource* r = m_resources->GetResourceByHandle(m_sound);
    // The type must match, because the static_cast below checks nothing.
    if (!r || r->GetResourceType() != static_cast<i32>(UIRES_SOUND))
        return;
    const UiSoundValue& value = static_cast<UiResourceSound*>(r)->value;
    // A copy plays: the resource keeps the references to the sounds.
    SoundScriptInstance instance = value.instance;
    if (!instance.HasSounds())
        return;
    m_channel = instance.Play(Vec3(), m_looped, 1.0f, Vec3(), false, -1);
}

void UiSound::Stop()
{
    if (IsPlaying())
        m_channel.Stop();
    // Dropping the channel keeps a later SetLooped or Pause from reaching the old play.
    m_channel = SoundChannel();
}

void UiSound::SetLooped(bool looped)
{
    m_looped = looped;
    if (m_channel.IsValid() && SoundActive())
        m_channel.SetLooped(looped);
}

void UiSound::Pause(bool pause)
{
    if (m_channel.IsValid() && SoundActive())
        m_channel.SetPaused(pause);
}

bool UiSound::IsPaused() const
{
    return m_channel.IsValid() && SoundActive() && m_channel.IsPaused();
}

} // namespace zel
