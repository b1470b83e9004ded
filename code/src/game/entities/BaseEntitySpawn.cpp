// Spawning from a definition, models on entities, children, precaching, and the sounds
// and effects that definitions name.
#include "game/entities/BaseEntity.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

SoundChannel PlaySoundScript(const char* name, const Vec3& position, bool loop, float pitch, float volumeScale,
                             const Vec3& velocity)
{
    SoundChannel channel;
    // The playing sound keeps the references the temporary instance took.
    SoundScriptInstance instance = SoundScriptInstance::Create(name);
    if (instance.HasSounds())
        channel = instance.Play(position, loop, pitch, velocity, false, -1);
    if (volumeScale != 1.0f && channel.IsValid())
        channel.SetVolume(volumeScale, false);
    return channel;
}

} // namespace zel::ai
