// Instances of sound scripts: binding to loaded sounds, playing a variant, references.
#include "sound/SoundScriptInstance.h"

#include <cstdlib>

#include "kernel/Log.h"
#include "kernel/Random.h"
#include "platform/audio/AudioDevice.h"
#include "sound/SoundCVars.h"
#include "sound/SoundSaveIO.h"
#include "sound/SoundScript.h"
#include "sound/SoundSystem.h"

namespace zel {

using namespace soundsave;

// Sound being off, a null name and an unknown script all give an empty instance instead of an
// error.
SoundScriptInstance SoundScriptInstance::Create(const char* scriptName)
{
    SoundScriptInstance instance;
    if (!SoundSystem::IsSoundOn() || !scriptName)
        return instance;
    if (SoundScript* script = SoundSystem::Get()->FindScript(scriptName))
        instance.Fill(script);
    return instance;
}

u32 SoundScriptInstance::Fill(SoundScript* script)
{
    SoundSystem* sound = SoundSystem::Get();
    u32 n = script->fileCount;
    if (n > SOUND_INSTANCE_MAX_SOUNDS) {
        ZEL_LOG_ERROR("Too many sounds per sound script '%s' (maximum %d allowed)", script->name.CStr(),
                      int(SOUND_INSTANCE_MAX_SOUNDS));
        n = SOUND_INSTANCE_MAX_SOUNDS;
    }
    m_count = 0;
    for (u32 i = 0; i < n; ++i) {
        const char* file = SoundScriptList::GetFileName(script, i);
        int id = sound->FindSoundIdByFile(file);
        // A file that was not precached is loaded here, at the moment the script is bound. One
        // that can't be loaded is left out and the ids close up: if the second of three files
        // fails, m_ids holds the first and third and m_count is 2.
        if (id == -1) {
            id = sound->LoadSound(script, file, int(i));
            if (s_logUnprecached.GetBool())
                ZEL_LOG_WARNING("Sound file '%s' for sound script '%s' was not precached", file,
                                script->name.CStr());
        }
        if (id == -1)
            continue;
        // Each reference added here is given back by Release, which deletes the sound when the
        // last one goes.
        if (SoundRecord* record = sound->FindSound(id))
            ++record->refCount;
        m_ids[m_count++] = id;
    }
    m_script = script;
    return m_count;
}

SoundChannel SoundScriptInstance::Play(const Vec3& position, bool loop, float pitch, const Vec3& velocity,
                                       bool paused, int variantHint)
{
    if (!HasSounds() || !SoundSystem::IsSoundOn())
        return SoundChannel();
    SoundSystem* sound = SoundSystem::Get();
    const bool global = m_script->IsGlobal();
    // Compares squares: with a limit of 25, a sound 30 away gives 900 against 625 and is not
    // started. Global sounds have no place in the world and skip the test.
    if (!global && m_script->maxPlayDistanceSq > 0.0f &&
        sound->GetListenerPosition().DistanceSquared(position) > m_script->maxPlayDistanceSq)
        return SoundChannel();

    // Drawing again until the index differs from the last one avoids an immediate repeat: after 1
    // out of three, the result is 0 or 2. The test for at least two sounds matters, because with
    // one sound the loop could not end.
    int index = Rand() % int(m_count);
    if (variantHint != -1 && m_script->Has(SOUND_SCRIPT_NO_DUPS) && m_count >= 2)
        while (index == m_lastIndex)
            index = Rand() % int(m_count);
    m_lastIndex = index;

    const int id = m_ids[index];
    // A global sound plays in 2D, so position and velocity have no effect on it.
    const int channel = global ? sound->PlaySound2D(id, loop, paused)
                               : sound->PlaySound3D(id, position, velocity, loop, paused);
    if (channel == -1)
        return SoundChannel();
    // Pitch works by scaling the sample's default frequency: 44100 with pitch 1.5 and a multiplier
    // of 0.5 gives 33075. Scripts that ignore the multiplier keep the caller's pitch alone.
    float factor = pitch;
    if (!m_script->Has(SOUND_SCRIPT_IGNORE_PITCH_MUL))
        factor *= sound->GetPitchMultiplier();
    if (const SoundRecord* record = sound->FindSound(id))
        AudioDevice::SetFrequency(channel, int(float(record->defaultFrequency) * factor));
    return SoundChannel(channel);
}

void SoundScriptInstance::Release()
{
    SoundSystem* sound = SoundSystem::Get();
    // The sound system may already be gone, in which case the instance just forgets its ids.
    if (m_script && sound) {
        for (u32 i = 0; i < m_count; ++i) {
            SoundRecord* record = sound->FindSound(m_ids[i]);
            if (!record)
                continue;
            if (--record->refCount <= 0) {
                // Done before DeleteSound, while the record can still be used. Clearing the mark
                // makes the next Precache load the file again.
                if (record->script)
                    record->script->precached = false;
                sound->DeleteSound(m_ids[i]);
            }
        }
    }
    m_script = nullptr;
    m_count = 0;
}

bool SoundScriptInstance::Save(FileHandle& file) const
{
    if (!HasSounds())
        return WriteU8(file, 0);
    // Only the script name and last index are stored; Load finds the sounds again by that name.
    return WriteU8(file, 1) && WriteName(file, m_script->name.CStr()) && WriteI32(file, m_lastIndex);
}

bool SoundScriptInstance::Load(FileHandle& file)
{
    u8 present = 0;
    if (!ReadU8(file, present))
        return false;
    if (!present)
        return true;
    char name[SOUND_SCRIPT_NAME_SIZE];
    i32 lastIndex = -1;
    if (!ReadName(file, name, sizeof name)) {
        ZEL_LOG_ERROR("SoundScriptInstance::Load: bad script name in the save stream");
        return false;
    }
    SoundSystem* sound = SoundSystem::Get();
    if (SoundSystem::IsSoundOn() && sound->FindScript(name)) {
        SoundScript* script = sound->PrecacheScript(name);
        if (script)
            Fill(script);
    }
    // The index is read even if the script could not be bound, which keeps the stream in step for
    // whatever follows.
    if (!ReadI32(file, lastIndex))
        return false;
    m_lastIndex = lastIndex;
    return true;
}

} // namespace zel
