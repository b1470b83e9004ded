// The positional sound entity that scripts, actions and other entities drive.
#include "game/entities/SoundEntity.h"

#include <cmath>
#include <new>

#include "game/entities/EntityContainer.h"
#include "game/entities/Members.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptObject.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Plays one sound script at an entity's position and runs its channel through starts, pauses,
// loops and fades. Script functions and entity actions both lead into StartPlaying and Stop, which
// set the fade timers and the played and paused state. Update then works the timers off frame by
// frame, moves the channel with the entity, and restarts, removes or parks the entity when the
// sound ends. StartPlaying puts the entity on the update list and StopNow takes it off. A sound
// has to be set through SetSoundScript first, otherwise StartPlaying has nothing to start.
zelUnk* CreateSoundEntityObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) SoundEntity();
}

// Argument 0 is the object the script method was called on, so the script's own arguments start at
// index 1. Callers test the result for null before using it.
SoundEntity* SoundSelf(IScriptCall& call)
{
    return static_cast<SoundEntity*>(call.GetObject(0, &SoundEntity::s_classDesc));
}

// A missing object or a null name pushes false without reaching SetSoundScript. The returned 1 is
// the number of pushed results; functions that push nothing return 0.
int SoundScript_SetSound(IScriptCall& call)
{
    SoundEntity* e = SoundSelf(call);
    const char* name = call.GetString(1);
    call.PushBool(e && name && e->SetSoundScript(name));
    return 1;
}

// The pushed value is the loop state from before the call, not a sign of success, because
// SetLooped returns the previous setting.
int SoundScript_SetLooped(IScriptCall& call)
{
    SoundEntity* e = SoundSelf(call);
    call.PushBool(e && e->SetLooped(call.GetBool(1)));
    return 1;
}

int SoundScript_SetPitch(IScriptCall& call)
{
    if (SoundEntity* e = SoundSelf(call))
        e->SetPitch(call.GetFloat(1));
    return 0;
}

int SoundScript_Play(IScriptCall& call)
{
    if (SoundEntity* e = SoundSelf(call)) {
        // NaN or infinity would run on into the fade timers and the volume, so such a fade becomes
        // 0, which means an immediate start.
        const float fade = call.GetFloat(2);
        e->StartPlaying(call.GetBool(1), std::isfinite(fade) ? fade : 0.0f);
    }
    return 0;
}

int SoundScript_Stop(IScriptCall& call)
{
    if (SoundEntity* e = SoundSelf(call)) {
        // Treated like the fade of Play: a value that is not finite becomes 0 and cuts the sound
        // at once.
        const float fade = call.GetFloat(1);
        e->Stop(std::isfinite(fade) ? fade : 0.0f);
    }
    return 0;
}

int SoundScript_IsPlayed(IScriptCall& call)
{
    SoundEntity* e = SoundSelf(call);
    call.PushBool(e && e->IsPlayed());
    return 1;
}

int SoundScript_Pause(IScriptCall& call)
{
    if (SoundEntity* e = SoundSelf(call))
        e->Pause(call.GetBool(1));
    return 0;
}

int SoundScript_IsPaused(IScriptCall& call)
{
    SoundEntity* e = SoundSelf(call);
    call.PushBool(e && e->IsPaused());
    return 1;
}

int SoundScript_GetCurrentPlayTime(IScriptCall& call)
{
    SoundEntity* e = SoundSelf(call);
    call.PushFloat(e ? e->GetCurrentPlayTime() : 0.0f);
    return 1;
}

int SoundScript_IsFadingIn(IScriptCall& call)
{
    SoundEntity* e = SoundSelf(call);
    call.PushBool(e && e->IsFadingIn());
    return 1;
}

int SoundScript_IsFadingOut(IScriptCall& call)
{
    SoundEntity* e = SoundSelf(call);
    call.PushBool(e && e->IsFadingOut());
    return 1;
}

// The record of nulls closes the table and must stay last: the class descriptor takes a bare
// pointer to it, with no count.
const ScriptMethodRecord SOUND_ENTITY_METHODS[] = {
    {"SetSound", &SoundScript_SetSound, "bool", "const char* sound, const char* group",
     "set sound filename to play using group presets"},
    {"SetLooped", &SoundScript_SetLooped, "bool", "bool looped", "loop sound"},
    {"SetPitch", &SoundScript_SetPitch, "void", "float pitch", "set pitch of sound. 1.0 is default"},
    {"Play", &SoundScript_Play, "void", "bool removeWhenDone, float fadeIn", "play sound. set fadein time"},
    {"Stop", &SoundScript_Stop, "void", "float fadeOut", "stop sound, we are alive. set fadeout time"},
    {"IsPlayed", &SoundScript_IsPlayed, "bool", "", "return true if sound is beeing played"},
    {"Pause", &SoundScript_Pause, "void", "bool pause", "pause sound"},
    {"IsPaused", &SoundScript_IsPaused, "bool", "", "return true if sound is paused"},
    {"GetCurrentPlayTime", &SoundScript_GetCurrentPlayTime, "float", "",
     "number of seconds sound is beeing played"},
    {"IsFadingIn", &SoundScript_IsFadingIn, "bool", "", "is sound fading in on start"},
    {"IsFadingOut", &SoundScript_IsFadingOut, "bool", "", "is sound fading out to stop"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// "soundshader" is the property name that SetProperty compares against, while Spawn reads the same
// member from the definition key "sound". Renaming one does not change the other.
const MemberInfo SOUND_ENTITY_MEMBERS[] = {
    ZEL_MEMBER_FIELD(SoundEntity, m_soundName, MEMBER_STRING, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "soundshader"),
    ZEL_MEMBER_FIELD(SoundEntity, m_bIsLooped, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "looped"),
    ZEL_MEMBER_ACTION(SoundEntity, Play),
    ZEL_MEMBER_ACTION(SoundEntity, PlayLooped),
    ZEL_MEMBER_ACTION(SoundEntity, Stop),
};

} // namespace

// The flag and the SetUpdating call have to change together, so that what the flag says matches
// the entity's real updating state. The ambient sound entities use this helper too.
void SetEntityUpdating(BaseEntity* entity, bool on)
{
    if (on)
        entity->SetFlags(ENTITY_UPDATING);
    else
        entity->ClearFlags(ENTITY_UPDATING);
    entity->SetUpdating(on);
}

// A missing call and a value that is not finite both count as 0 seconds. Negative values pass
// through, so each caller settles them: the sound entity takes the absolute value, the ambient
// sound falls back to its default fade.
float ActionSeconds(const ActionCall* call)
{
    const float v = call ? call->params.ToFloat() : 0.0f;
    return std::isfinite(v) ? v : 0.0f;
}

ClassDesc SoundEntity::s_classDesc = {"SoundEntity", sizeof(SoundEntity), &CreateSoundEntityObject,
                                      &zelUnk::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                      SOUND_ENTITY_METHODS};

const MemberList SoundEntity::s_members = {SOUND_ENTITY_MEMBERS,
                                           sizeof(SOUND_ENTITY_MEMBERS) / sizeof(SOUND_ENTITY_MEMBERS[0]),
                                           "SoundEntity", &BaseEntity::s_members};

SoundEntity::SoundEntity()
{
    SetClassDesc(&s_classDesc);
    // No model: the scene's shared item stands for it.
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    SetEntityUpdating(this, false);
}

// The channel is stopped before the instance it was started from is released.
SoundEntity::~SoundEntity()
{
    m_channel.Stop();
    m_instance.Release();
}

const MemberList* SoundEntity::GetMembers() const
{
    return &s_members;
}

// Stops the current sound, then swaps in an instance made from the new script. Returns false for a
// null or overlong name, which changes nothing, and for a script that yields no sounds.
bool SoundEntity::SetSoundScript(const char* name)
{
    if (!name)
        return false;
    // A name of exactly SOUND_ENTITY_NAME_SIZE characters still passes. The check comes before
    // Stop, so a refused name does not interrupt the sound that is playing.
    if (StrLen(name) > SOUND_ENTITY_NAME_SIZE) {
        ZEL_LOG_ERROR("SoundEntity '%s': the sound script name '%.60s...' is longer than %u characters",
                      GetName() ? GetName() : "<noname>", name, SOUND_ENTITY_NAME_SIZE);
        return false;
    }
    Stop(0.0f);
    m_soundName = name;
    SoundScriptInstance instance = SoundScriptInstance::Create(name);
    if (!instance.HasSounds()) {
        ZEL_LOG_DEBUG("Failed to load sound '%s'!", name);
        instance.Release();
        return false;
    }
    // The old instance is given up only once the new one is known to have sounds. The local copy
    // is not released on this path, because m_instance now stands for it.
    m_instance.Release();
    m_instance = instance;
    return true;
}

void SoundEntity::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    const char* sound = nullptr;
    // The type is checked first, so a "sound" key of another type is passed over, as is an empty
    // string.
    if (def.GetType("sound") == ScriptValueType::String && def.GetString("sound", sound) && !StrIsEmpty(sound))
        SetSoundScript(sound);
    m_bIsLooped = ScriptDict::GetBoolOr(def, "looped", false);
    m_channel.SetLooped(m_bIsLooped);
    SetEntityUpdating(this, false);
}

// The base class reads the name into m_soundName, and the instance is built from it here. A script
// that cannot be loaded does not fail the load; the entity is then simply without that sound.
bool SoundEntity::Load(const XmlFileNode& node)
{
    if (!BaseEntity::Load(node))
        return false;
    if (!m_soundName.empty()) {
        if (SoundSystem* sound = SoundSystem::Get())
            sound->PrecacheScript(m_soundName.c_str());
        // SetSoundScript assigns to m_soundName, so it is handed a copy rather than a pointer into
        // the very string it overwrites.
        const std::string name = m_soundName;
        SetSoundScript(name.c_str());
    }
    return true;
}

// Writing the member alone would leave the old instance in place, so a changed "soundshader" also
// goes through SetSoundScript, whose result becomes the result of the call. Other properties need
// no extra step.
bool SoundEntity::SetProperty(const char* name, const char* value)
{
    if (!BaseEntity::SetProperty(name, value))
        return false;
    if (name && StrCmp(name, "soundshader") == 0 && !m_soundName.empty()) {
        const std::string script = m_soundName;
        return SetSoundScript(script.c_str());
    }
    return true;
}

// Starts a new channel and notes its own frequency and volume. SetPitch scales from that frequency
// and the fades aim for that volume, so both must be read before anything changes the channel.
void SoundEntity::PlayFresh(bool removeWhenDone)
{
    m_played = true;
    m_paused = false;
    m_removeWhenDone = removeWhenDone;
    m_channel = m_instance.Play(GetPosition(), m_bIsLooped, 1.0f, GetLinearVelocity(), false, -1);
    m_baseFrequency = m_channel.GetFrequency();
    m_targetVolume = m_channel.GetVolume();
}

// Starts from the beginning, or, when a fade is under way and a fade time is given, keeps the
// running channel and turns it towards full volume from where it is now.
void SoundEntity::StartPlaying(bool removeWhenDone, float fadeInTime)
{
    if (fadeInTime == 0.0f || !Fading()) {
        m_fadeStartVolume = 0.0f;
        Stop(0.0f);
        // Without sounds the entity still joins the update list; the next Update finds nothing
        // played and takes it off again through StopNow.
        if (!m_instance.HasSounds()) {
            SetEntityUpdating(this, true);
            return;
        }
        PlayFresh(removeWhenDone);
    } else {
        // Starting from the current volume avoids a jump: a sound half faded out from 0.8 rises
        // again from 0.4, not from silence.
        m_fadeStartVolume = m_channel.GetVolume();
        m_played = true;
        m_paused = false;
        m_removeWhenDone = removeWhenDone;
    }
    m_channel.SetLooped(m_bIsLooped);
    m_fadeOutTime = m_fadeOutLeft = 0.0f;
    // The sign of the time is dropped, so -2 fades over 2 seconds just as 2 does. The fade-out
    // timers were cleared above, so the two fades do not run together.
    m_fadeInTime = m_fadeInLeft = std::fabs(fadeInTime);
    SetEntityUpdating(this, true);
}

// Replacing the channel with an empty one makes later IsValid checks fail, so Stop and SetPitch
// leave the ended sound alone. The fade timers are not touched here; callers clear them.
void SoundEntity::StopNow()
{
    m_channel.Stop();
    m_channel = SoundChannel();
    SetEntityUpdating(this, false);
    m_playTime = 0.0f;
    m_played = false;
}

// With 0 the channel ends at once. With another time the sound plays on and Update lowers it to
// silence before calling StopNow.
void SoundEntity::Stop(float fadeOutTime)
{
    if (m_channel.IsValid()) {
        if (fadeOutTime == 0.0f)
            StopNow();
        else
            m_fadeStartVolume = Fading() ? m_channel.GetVolume() : m_targetVolume;
    }
    m_fadeInTime = m_fadeInLeft = 0.0f;
    m_paused = false;
    m_fadeOutTime = m_fadeOutLeft = std::fabs(fadeOutTime);
}

// The channel may have been paused by other means, so its state is taken over first. Asking for
// the state already held then does nothing.
void SoundEntity::Pause(bool pause)
{
    if (m_channel.IsPaused())
        m_paused = true;
    if (m_channel.IsValid() && m_paused != pause) {
        m_channel.SetPaused(pause);
        m_paused = pause;
    }
}

bool SoundEntity::IsPaused()
{
    if (m_channel.IsPaused())
        m_paused = true;
    return m_paused;
}

// The setting is kept even without a channel, so the next start uses it. Returns the value it
// replaces.
bool SoundEntity::SetLooped(bool looped)
{
    if (m_channel.IsValid())
        m_channel.SetLooped(looped);
    const bool previous = m_bIsLooped;
    m_bIsLooped = looped;
    return previous;
}

// Scales the frequency noted at the start of the channel, so repeated calls do not add up: with a
// base of 44100, 1.5 gives 66150 however often it is set. Without a valid channel the pitch is not
// remembered.
void SoundEntity::SetPitch(float pitch)
{
    if (m_channel.IsValid() && std::isfinite(pitch))
        m_channel.SetFrequency(int(float(m_baseFrequency) * pitch));
}

void SoundEntity::ActionPlay(ActionCall* call)
{
    // The loop state is set before StartPlaying, since that hands m_bIsLooped to the new channel.
    m_channel.SetLooped(false);
    m_bIsLooped = false;
    StartPlaying(false, ActionSeconds(call));
}

void SoundEntity::ActionPlayLooped(ActionCall* call)
{
    m_channel.SetLooped(true);
    m_bIsLooped = true;
    StartPlaying(false, ActionSeconds(call));
}

void SoundEntity::ActionStop(ActionCall* call)
{
    Stop(ActionSeconds(call));
}

// Advances the play time and the fades, then decides what happens to an ended sound. Order
// matters: the volume is set from the timers before finished fades are cleared, so the last step
// lands on the exact end value.
void SoundEntity::Update()
{
    const float dt = EntityContainer::s_frameTime;
    if (m_channel.IsValid())
        m_paused = m_channel.IsPaused();
    if (!m_played) {
        // Nothing plays: leave the update list (a paused channel waits).
        if (!m_paused)
            StopNow();
        return;
    }
    m_playTime += dt;
    // A one-shot that ends here without being marked for removal leaves m_played false, and the
    // next Update takes the early exit above and parks the entity.
    m_played = m_channel.IsPlaying();
    if (m_fadeInTime != 0.0f)
        m_fadeInLeft -= dt;
    if (m_fadeOutTime != 0.0f)
        m_fadeOutLeft -= dt;
    if (m_played) {
        m_channel.Set3DAttributes(GetPosition(), GetLinearVelocity());
        if (m_fadeInTime != 0.0f) {
            // The time left is held at 0, so a long frame cannot overshoot the target. With 0.5 of
            // 2 seconds left, a rise from 0 to 0.8 stands at 0.8 * (1 - 0.25) = 0.6.
            const float r = m_fadeInLeft > 0.0f ? m_fadeInLeft : 0.0f;
            m_channel.SetVolume(m_fadeStartVolume + (m_targetVolume - m_fadeStartVolume) * (1.0f - r / m_fadeInTime),
                                true);
        } else if (m_fadeOutTime != 0.0f) {
            // Falls in a straight line to 0: from 0.8 with 0.5 of 2 seconds left, the volume is
            // 0.2.
            const float r = m_fadeOutLeft > 0.0f ? m_fadeOutLeft : 0.0f;
            m_channel.SetVolume(m_fadeStartVolume * r / m_fadeOutTime, true);
        }
    } else if (m_bIsLooped) {
        // The loop survives a lost channel.
        if (m_instance.HasSounds())
            PlayFresh(m_removeWhenDone);
    } else if (m_removeWhenDone) {
        // The return matters: the entity has been removed, so the fade handling below must not run
        // on it.
        StopNow();
        Remove();
        return;
    }
    if (m_fadeInTime != 0.0f && m_fadeInLeft <= 0.0f)
        m_fadeInTime = m_fadeInLeft = 0.0f;
    // StopNow leaves the fade fields alone, so they are cleared right after it. A looped sound
    // stays in the world after its fade-out even when it was started with removeWhenDone.
    if (m_fadeOutTime != 0.0f && m_fadeOutLeft <= 0.0f) {
        StopNow();
        m_fadeOutTime = m_fadeOutLeft = 0.0f;
        if (!m_bIsLooped && m_removeWhenDone)
            Remove();
    }
}

void SoundEntity::Remove()
{
    // Update and outside callers can both ask for removal; the flag turns a repeated call into a
    // no-op.
    if (HasFlags(ENTITY_REMOVED))
        return;
    StopNow();
    BaseEntity::Remove();
}

void SoundEntity::DebugDraw()
{
    const Matrix4& m = GetWorldMatrix();
    const Vec3 at = m.GetTranslation();
    const Vec3 r0 = m.GetRow(0), r1 = m.GetRow(1), r2 = m.GetRow(2);
    rend::HelperDraw::Circle(at, Vec3(r0.y, r1.y, r2.y), SOUND_ENTITY_DEBUG_RADIUS, SOUND_ENTITY_DEBUG_COLOUR);
    rend::HelperDraw::Circle(at, Vec3(r0.z, r1.z, r2.z), SOUND_ENTITY_DEBUG_RADIUS, SOUND_ENTITY_DEBUG_COLOUR);
}

// Returns null when there is no container, no name, a failed spawn, or a definition of another
// class.
SoundEntity* SpawnSoundEntity(const char* defName)
{
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container && defName ? container->SpawnEntity(defName, nullptr) : nullptr;
    if (!e)
        return nullptr;
    // A definition may name a different class. That entity is already spawned, so it is removed
    // again instead of being left behind with no one holding it.
    if (!e->IsA(&SoundEntity::s_classDesc)) {
        e->Remove();
        return nullptr;
    }
    return static_cast<SoundEntity*>(e);
}

} // namespace zel::ai
