// Ambient sounds of a map and the sound group volume entity.
#include "game/level/AmbientSound.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <new>

#include "game/entities/EntityContainer.h"
#include "game/entities/Members.h"
#include "game/entities/SavedSoundChannels.h"
#include "game/entities/SoundEntity.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/XmlFile.h"
#include "rendersystem/HelperDraw.h"
#include "sound/SoundScript.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Plays a map's ambient sounds, with volume set by distance to the listener and by fades, and lets
// actions change the volume of sound groups. Spawn, Load and PostSpawn set an ambient sound up;
// actions then activate it, fade it or stop it. Update does the rest at intervals set by
// m_thinkDelay: it advances the fade, measures the distance, starts the channel when it can be
// heard and sets the volume. m_active says whether the entity works at all, while m_started keeps
// a one-shot from starting twice. The group volume entity has no update and acts only through its
// two actions.
template <class T>
zelUnk* CreateAmbientObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) T();
}

// The log formats print the name with %s, which must not be given a null pointer.
const char* AmbientName(const BaseEntity* e)
{
    const char* name = e->GetName();
    return name ? name : "<noname>";
}

// State fields are saved but have no map property, hence their null names in the table below. The
// map fields are saved and can also be set by the map under the quoted name.
constexpr u32 AMBIENT_STATE = MEMBER_SAVED;
constexpr u32 AMBIENT_MAP = MEMBER_SAVED | MEMBER_MAP_PROPERTY;

const MemberInfo AMBIENT_MEMBERS[] = {
    ZEL_MEMBER_FIXED_STRING(AmbientSound, m_soundName, AMBIENT_MAP, "soundscript"),
    ZEL_MEMBER_FIELD(AmbientSound, m_minDistance, MEMBER_FLOAT, AMBIENT_STATE, nullptr),
    ZEL_MEMBER_FIELD(AmbientSound, m_maxDistance, MEMBER_FLOAT, AMBIENT_MAP, "max_distance"),
    ZEL_MEMBER_FIELD(AmbientSound, m_volume, MEMBER_FLOAT, AMBIENT_MAP, "volume"),
    ZEL_MEMBER_FIELD(AmbientSound, m_global, MEMBER_BOOL, AMBIENT_STATE, nullptr),
    ZEL_MEMBER_FIELD(AmbientSound, m_noAttenuation, MEMBER_BOOL, AMBIENT_MAP, "no_linear_attenuation"),
    ZEL_MEMBER_FIELD(AmbientSound, m_startSilent, MEMBER_BOOL, AMBIENT_MAP, "start_silent"),
    ZEL_MEMBER_FIELD(AmbientSound, m_looped, MEMBER_BOOL, AMBIENT_MAP, "looped"),
    ZEL_MEMBER_FIELD(AmbientSound, m_started, MEMBER_BOOL, AMBIENT_STATE, nullptr),
    ZEL_MEMBER_FIELD(AmbientSound, m_active, MEMBER_BOOL, AMBIENT_STATE, nullptr),
    ZEL_MEMBER_FIELD(AmbientSound, m_lastAttenuation, MEMBER_FLOAT, AMBIENT_STATE, nullptr),
    ZEL_MEMBER_FIELD(AmbientSound, m_fadeTo, MEMBER_FLOAT, AMBIENT_STATE, nullptr),
    ZEL_MEMBER_FIELD(AmbientSound, m_fadeFrom, MEMBER_FLOAT, AMBIENT_STATE, nullptr),
    ZEL_MEMBER_FIELD(AmbientSound, m_curFade, MEMBER_FLOAT, AMBIENT_STATE, nullptr),
    ZEL_MEMBER_FIELD(AmbientSound, m_fadeTime, MEMBER_FLOAT, AMBIENT_STATE, nullptr),
    ZEL_MEMBER_FIELD(AmbientSound, m_fadeRate, MEMBER_FLOAT, AMBIENT_STATE, nullptr),
    ZEL_MEMBER_ACTION(AmbientSound, FadeIn),
    ZEL_MEMBER_ACTION(AmbientSound, Play),
    ZEL_MEMBER_ACTION(AmbientSound, FadeOut),
    ZEL_MEMBER_ACTION(AmbientSound, Stop),
};

const MemberInfo GROUP_VOLUME_MEMBERS[] = {
    ZEL_MEMBER_FIELD(EnvSoundGroupVolume, m_soundGroups, MEMBER_INT, AMBIENT_MAP, "sound_groups"),
    ZEL_MEMBER_FIELD(EnvSoundGroupVolume, m_fadeOver, MEMBER_FLOAT, AMBIENT_MAP, "fade_over_time"),
    ZEL_MEMBER_ACTION(EnvSoundGroupVolume, FadeVolume),
    ZEL_MEMBER_ACTION(EnvSoundGroupVolume, RestoreVolume),
};

} // namespace

ClassDesc AmbientSound::s_classDesc = {"AmbientSound", sizeof(AmbientSound), &CreateAmbientObject<AmbientSound>,
                                       &zelUnk::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc EnvSoundGroupVolume::s_classDesc = {"EnvSoundGroupVolume", sizeof(EnvSoundGroupVolume),
                                              &CreateAmbientObject<EnvSoundGroupVolume>, &zelUnk::Destroy,
                                              &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList AmbientSound::s_members = {AMBIENT_MEMBERS, sizeof(AMBIENT_MEMBERS) / sizeof(AMBIENT_MEMBERS[0]),
                                            "AmbientSound", &BaseEntity::s_members};
const MemberList EnvSoundGroupVolume::s_members = {
    GROUP_VOLUME_MEMBERS, sizeof(GROUP_VOLUME_MEMBERS) / sizeof(GROUP_VOLUME_MEMBERS[0]), "EnvSoundGroupVolume",
    &BaseEntity::s_members};

// ---- AmbientSound ----

AmbientSound::AmbientSound()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE;
    SetEntityUpdating(this, false);
}

AmbientSound::~AmbientSound()
{
    StopChannel();
    m_instance.Release();
}

const MemberList* AmbientSound::GetMembers() const
{
    return &s_members;
}

// Ends the channel if it is playing. A one-shot keeps m_started, so it does not begin again by
// itself; Deactivate clears the flag when a full reset is wanted.
void AmbientSound::StopChannel()
{
    if (m_channel.IsPlaying()) {
        m_channel.Stop();
        m_channel = SoundChannel();
    }
    // A looped sound starts again when wanted, also after its channel was lost.
    if (m_looped)
        m_started = false;
}

// Resets the entity so that a later Activate starts the sound from the beginning, one-shots
// included. Clearing the attenuation makes DebugDraw show it as silent.
void AmbientSound::Deactivate()
{
    StopChannel();
    m_active = false;
    m_started = false;
    m_lastAttenuation = 0.0f;
    SetEntityUpdating(this, false);
}

// Only switches the entity on; the channel itself is started by Update once the listener is in
// range. The zero delay drops any wait left over from an earlier Update.
void AmbientSound::Activate()
{
    SetEntityUpdating(this, true);
    m_active = true;
    m_thinkDelay = 0.0f;
}

// Replaces the sound and takes the minimum distance and the global flag from its script, which
// GetFalloff needs. An overlong name is refused before anything changes; a null name counts as an
// empty one.
bool AmbientSound::SetSoundScript(const char* name)
{
    if (!name)
        name = "";
    if (StrLen(name) > AMBIENT_SOUND_NAME_SIZE) {
        ZEL_LOG_ERROR("AmbientSound '%s': the sound script name '%.60s...' is longer than %u characters",
                      AmbientName(this), name, AMBIENT_SOUND_NAME_SIZE);
        return false;
    }
    StopChannel();
    m_soundName = name;
    if (SoundSystem* sound = SoundSystem::Get())
        sound->PrecacheScript(name);
    m_instance.Release();
    m_instance = SoundScriptInstance::Create(name);
    if (!m_instance.HasSounds()) {
        ZEL_LOG_DEBUG("AmbientSound: failed to load sound '%s'!", name);
        // Without a script there is nothing to take these from, so values of the previous sound
        // must not stay behind. GetFalloff puts its floor in place of the zero distance.
        m_minDistance = 0.0f;
        m_global = false;
        return false;
    }
    m_minDistance = SoundScriptList::GetMinDistance(m_instance.GetScript());
    m_global = m_instance.GetScript()->IsGlobal();
    return true;
}

void AmbientSound::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    const char* sound = nullptr;
    // SetSoundScript may fail here without stopping the spawn; the entity then exists without a
    // sound.
    if (def.GetType("sound") == ScriptValueType::String && def.GetString("sound", sound))
        SetSoundScript(sound);
    m_startSilent = ScriptDict::GetBoolOr(def, "start_silent", false);
    // Ambient sounds loop unless the definition says otherwise, unlike the sound entity, whose
    // default is false.
    m_looped = ScriptDict::GetBoolOr(def, "looped", true);
    SetEntityUpdating(this, false);
}

bool AmbientSound::Load(const XmlFileNode& node)
{
    // A name too long for the member is refused whole: the definition's sound stays.
    const FixedString<AMBIENT_SOUND_NAME_SIZE> previous = m_soundName;
    XmlFileNode element(node);
    const char* attribute = element.GetAttribute("soundscript");
    // The attribute is checked in the file itself, because after the base class has loaded it the
    // fixed-size member can no longer show that the name was too long.
    const std::string given = attribute ? attribute : "";
    const bool tooLong = given.size() > AMBIENT_SOUND_NAME_SIZE;
    const bool ok = BaseEntity::Load(node);
    if (tooLong) {
        ZEL_LOG_ERROR("AmbientSound '%s': the sound script name '%.60s...' is longer than %u characters",
                      AmbientName(this), given.c_str(), AMBIENT_SOUND_NAME_SIZE);
        m_soundName = previous;
        return ok;
    }
    if (ok && !m_soundName.IsEmpty()) {
        // A copy, because SetSoundScript assigns to m_soundName and its argument must not point
        // into that member.
        const FixedString<AMBIENT_SOUND_NAME_SIZE> name = m_soundName;
        SetSoundScript(name.CStr());
    }
    return ok;
}

bool AmbientSound::PostSpawn()
{
    // Written as a negated range so that NaN is caught too, since its comparisons are false. 1.5
    // becomes 1, while -0.2 and NaN become 0.
    if (!(m_volume >= 0.0f && m_volume <= 1.0f)) {
        ZEL_LOG_ERROR("Bad 'volume' field value (%.3f) for AmbientSound '%s' (allowed range is [0, 1])",
                      double(m_volume), AmbientName(this));
        m_volume = m_volume > 1.0f ? 1.0f : 0.0f;
    }
    // A sound that does not start silent is switched on as in Activate, but with the start delay
    // before its first update. One that starts silent waits for an action.
    if (!m_startSilent) {
        SetEntityUpdating(this, true);
        m_active = true;
        m_thinkDelay = AMBIENT_SOUND_START_DELAY;
    }
    return true;
}

void AmbientSound::Remove()
{
    StopChannel();
    BaseEntity::Remove();
}

// Volume factor for a distance: a straight line from 1 at the minimum distance to 0 at the
// maximum. Sounds that are not global are also scaled by d / minDistance, so their factor can go
// above 1.
float AmbientSound::GetFalloff(float distance) const
{
    // The floor keeps the division by minDistance below from dividing by zero.
    const float minDistance = m_minDistance > 0.0f ? m_minDistance : AMBIENT_SOUND_MIN_DISTANCE_FLOOR;
    // With no room between the two distances the line cannot be formed, so the sound is either
    // fully on or off at m_maxDistance.
    if (!(m_maxDistance > minDistance))
        return distance <= m_maxDistance ? 1.0f : 0.0f;
    const float d = distance < minDistance ? minDistance : distance;
    if (d > m_maxDistance)
        return 0.0f;
    // With distances of 2 and 10 and the listener at 6, lin is 1 - 4 / 8 = 0.5. A global sound
    // returns 0.5, another one 0.5 * 6 / 2 = 1.5.
    const float lin = 1.0f - (d - minDistance) / (m_maxDistance - minDistance);
    return m_global ? lin : lin * d / minDistance;
}

// Sets up a fade that ends at an absolute game time. It begins at the present level if the sound
// is playing and at 0 otherwise, so a fade started during another one goes on without a jump.
void AmbientSound::StartFade(const ActionCall* call, float target)
{
    float seconds = ActionSeconds(call);
    // Zero, negative and missing times use the default, which also keeps the division for the rate
    // valid.
    if (seconds <= 0.0f)
        seconds = AMBIENT_SOUND_DEFAULT_FADE;
    const bool playing = m_channel.IsPlaying();
    m_fadeFrom = playing ? m_curFade : 0.0f;
    m_fadeTo = target;
    m_curFade = playing ? m_curFade : 0.0f;
    m_fadeRate = 1.0f / seconds;
    m_fadeTime = EntityContainer::s_time + seconds;
}

void AmbientSound::ActionPlay(ActionCall*)
{
    Activate();
}

void AmbientSound::ActionFadeIn(ActionCall* call)
{
    Activate();
    StartFade(call, 1.0f);
}

void AmbientSound::ActionFadeOut(ActionCall* call)
{
    // An inactive sound has nothing to fade, and its Update would return before working the fade
    // off.
    if (m_active)
        StartFade(call, 0.0f);
}

void AmbientSound::ActionStop(ActionCall*)
{
    Deactivate();
}

void AmbientSound::Update()
{
    if (!m_active)
        return;
    // A one-shot that was started and no longer plays is finished. This has to come before the
    // start further down, and Deactivate clears m_started for the next activation.
    if (!m_looped && m_started && !m_channel.IsPlaying()) {
        Deactivate();
        return;
    }
    // A negative m_fadeTime means that no fade is running; the end of a fade sets it to -1.
    if (m_fadeTime >= 0.0f) {
        const float left = m_fadeTime - EntityContainer::s_time;
        if (left <= 0.0f) {
            m_curFade = m_fadeTo;
            m_fadeTime = -1.0f;
            // A fade to silence ends in a full stop, so the entity leaves the update list instead
            // of playing on at zero volume.
            if (m_fadeTo == 0.0f) {
                Deactivate();
                return;
            }
        } else {
            // t is the part of the fade still to come. One second before the end of a 4 second
            // fade from 0 to 1, t is 0.25 and the level is 0.75.
            const float t = m_fadeRate * left;
            m_curFade = (1.0f - t) * m_fadeTo + t * m_fadeFrom;
        }
    }
    float factor = 1.0f;
    if (!m_noAttenuation) {
        SoundSystem* sound = SoundSystem::Get();
        // Without a sound system the listener is taken to be at the origin.
        const Vec3 listener = sound ? sound->GetListenerPosition() : Vec3(0.0f, 0.0f, 0.0f);
        factor = GetFalloff(std::sqrt(GetPosition().DistanceSquared(listener)));
        m_lastAttenuation = factor;
    }
    if (factor <= 0.0f) {
        // Out of range, a loop gives up its channel; StopChannel clears m_started, so the sound
        // starts again once the listener comes back.
        if (m_looped)
            StopChannel();
        m_thinkDelay = AMBIENT_SOUND_SILENT_DELAY;
        return;
    }
    // The IsPlaying test keeps a channel that is already running, such as one handed in by
    // RestoreSoundChannel, from being doubled.
    if (!m_started && m_instance.HasSounds() && !m_channel.IsPlaying()) {
        m_channel = m_instance.Play(GetPosition(), m_looped, 1.0f, Vec3(0.0f, 0.0f, 0.0f), false, -1);
        m_started = true;
    }
    // SetVolume refuses a channel handed to another sound, so no state query is needed here:
    // a finished one-shot was caught above, and a looped channel plays until it is stopped.
    m_channel.SetVolume(m_curFade * m_volume * factor, false);
    // The volume is set again after this delay, so it bounds how finely fades and listener
    // movement are followed.
    m_thinkDelay = AMBIENT_SOUND_UPDATE_DELAY;
}

// The channel is registered under a key that RestoreSoundChannel recognises. The instance is
// written after the base data, and LoadBinary must read the two in the same order.
bool AmbientSound::SaveBinary(FileHandle& out)
{
    SavedSoundChannels::Register(this, AMBIENT_SOUND_CHANNEL_KEY, m_channel);
    return BaseEntity::SaveBinary(out) && m_instance.Save(out);
}

bool AmbientSound::LoadBinary(FileHandle& in)
{
    // The old instance is released and replaced by an empty one first, so a failed base load does
    // not leave a released one behind.
    m_instance.Release();
    m_instance = SoundScriptInstance();
    return BaseEntity::LoadBinary(in) && m_instance.Load(in);
}

// Takes over a channel under the key used by SaveBinary and returns false for other keys.
bool AmbientSound::RestoreSoundChannel(u32 key, const SoundChannel& channel)
{
    if (key != AMBIENT_SOUND_CHANNEL_KEY)
        return false;
    // The old channel is stopped only if it is a different one; with equal handles the stop would
    // end the very sound being handed over.
    if (m_channel.GetHandle() != channel.GetHandle())
        StopChannel();
    m_channel = channel;
    return true;
}

// Draws the minimum and maximum distance, green when audible and grey otherwise. Sounds without
// attenuation do not update m_lastAttenuation, so being active decides for them.
void AmbientSound::DebugDraw()
{
    const bool audible = m_lastAttenuation > 0.0f || (m_noAttenuation && m_active);
    const u32 colour = audible ? 0xFF00FF00u : 0xFF777777u;
    const Vec3 at = GetPosition();
    rend::HelperDraw::SphereCircles(at, m_minDistance, colour);
    rend::HelperDraw::SphereCircles(at, m_maxDistance, colour);
}

// ---- EnvSoundGroupVolume ----

EnvSoundGroupVolume::EnvSoundGroupVolume()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE;
    SetEntityUpdating(this, false);
}

const MemberList* EnvSoundGroupVolume::GetMembers() const
{
    return &s_members;
}

// Sets the volume of the chosen groups, reached over m_fadeOver. A parameter of 2.5 becomes 1, and
// a negative one 0.
void EnvSoundGroupVolume::ActionFadeVolume(ActionCall* call)
{
    // Group volumes are 0..1; a parameter that is no number counts as 0.
    float volume = call ? call->params.ToFloat() : 0.0f;
    // The finite check comes first because clamping would let NaN through. Infinity therefore
    // gives 0, not 1.
    volume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetGroupVolume(m_soundGroups, volume, m_fadeOver);
}

// Goes back to full volume, 1, and not to whatever the groups had before the fade; the earlier
// value is not kept.
void EnvSoundGroupVolume::ActionRestoreVolume(ActionCall*)
{
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetGroupVolume(m_soundGroups, 1.0f, m_fadeOver);
}

} // namespace zel::ai
