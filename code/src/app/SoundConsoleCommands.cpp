// The "s_" console commands, forwarding to the sound subsystem.
#include "app/SoundConsoleCommands.h"

#include <algorithm>

#include "kernel/ConCmdSystem.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "sound/MusicManager.h"
#include "sound/SoundScript.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"
#include "sound/Soundscape.h"

namespace zel {

namespace {

// The longest fade s_setGroupVolume passes on; a larger argument is cut to it.
constexpr float MAX_FADE_TIME = 10.0f;

// Null until SetSoundPlayerPositionSource is called, so Cmd_Play tests it before the call.
SoundPlayerPositionFn g_playerPosition = nullptr;

// The sound system, or null after printing the message every command gives without one.
SoundSystem* RequireSound()
{
    SoundSystem* sound = SoundSystem::Get();
    if (!sound)
        Log::ConsolePrintf("Error: Sound system unavailable!");
    return sound;
}

// The group of argument 1 (0 when missing); false with the range error outside 0..31.
bool ReadGroup(const ConCmdArgs& args, int& group)
{
    group = StrToInt(args.Argv(1));
    if (group < 0 || group >= int(SOUND_GROUP_COUNT)) {
        ZEL_LOG_ERROR("Sound group id should be in range [0, %d)", int(SOUND_GROUP_COUNT));
        return false;
    }
    return true;
}

// Plays a script once by name. An instance without sounds ends the command with no message, and
// this test comes before GetScript() is dereferenced.
void Cmd_Play(const ConCmdArgs& args)
{
    if (!RequireSound())
        return;
    if (args.Argc() < 2) {
        Log::ConsolePrintf("Usage: /s_play <sound_script_name>");
        return;
    }
    SoundScriptInstance instance = SoundScriptInstance::Create(args.Argv(1));
    if (!instance.HasSounds())
        return;
    Vec3 position, velocity;
    // A global script needs no place and skips the lookup. For others, a missing source and a
    // source that returns false are treated alike: both vectors are set back to their defaults,
    // because a failing source may have written part of them.
    if (!instance.GetScript()->IsGlobal() && (!g_playerPosition || !g_playerPosition(position, velocity))) {
        position = Vec3();
        velocity = Vec3();
    }
    instance.Play(position, false, 1.0f, velocity, false, -1);
}

void Cmd_StopGroup(const ConCmdArgs& args)
{
    SoundSystem* sound = RequireSound();
    if (!sound)
        return;
    // Argc counts the command's own name, so 2 means one argument.
    if (args.Argc() < 2) {
        Log::ConsolePrintf("Usage: /s_stopGroup <sound group id>");
        return;
    }
    int group;
    if (ReadGroup(args, group))
        sound->StopGroup(group);
}

void Cmd_SetGroupVolume(const ConCmdArgs& args)
{
    SoundSystem* sound = RequireSound();
    if (!sound)
        return;
    if (args.Argc() < 3) {
        Log::ConsolePrintf("Usage: /s_setGroupVolume <sound group id> <volume scale> [<fade time>]");
        return;
    }
    int group;
    if (!ReadGroup(args, group))
        return;
    // Out-of-range numbers are clamped, not refused: a volume of 1.5 becomes 1, and -2 becomes 0.
    const float volume = std::clamp(StrToFloat(args.Argv(2)), 0.0f, 1.0f);
    // Without a third argument the fade time is 0. A given time of 30 becomes 10.
    const float fadeTime = args.Argc() > 3 ? std::clamp(StrToFloat(args.Argv(3)), 0.0f, MAX_FADE_TIME) : 0.0f;
    sound->SetGroupVolume(group, volume, fadeTime);
}

void Cmd_PauseGroup(const ConCmdArgs& args)
{
    SoundSystem* sound = RequireSound();
    if (!sound)
        return;
    // The count must match exactly, as in "/s_pauseGroup 3 1". The 0 or 1 has no default, and
    // extra arguments also bring up the usage text.
    if (args.Argc() != 3) {
        Log::ConsolePrintf("Usage: /s_pauseGroup <sound group id> <0|1>");
        return;
    }
    int group;
    if (ReadGroup(args, group))
        sound->PauseGroup(group, StrToBool(args.Argv(2)));
}

void Cmd_PlaySoundscape(const ConCmdArgs& args)
{
    SoundSystem* sound = RequireSound();
    if (!sound)
        return;
    if (args.Argc() < 2) {
        Log::ConsolePrintf("Usage: /s_playSoundscape <soundscape_name>");
        return;
    }
    SoundscapeManager* soundscapes = sound->GetSoundscapes();
    // The name is looked up first, so an unknown one neither runs commands nor reaches Play. It is
    // dropped without a message.
    if (soundscapes && soundscapes->FindSoundscape(args.Argv(1))) {
        // The soundscape's commands run before it starts to play.
        soundscapes->RunCommands(args.Argv(1), 0, true);
        soundscapes->Play(args.Argv(1));
    }
}

// Stays silent without a sound system, unlike the commands that go through RequireSound. A missing
// argument counts as true.
void Cmd_StopSoundscape(const ConCmdArgs& args)
{
    SoundSystem* sound = SoundSystem::Get();
    if (!sound || !sound->GetSoundscapes())
        return;
    sound->GetSoundscapes()->Stop(args.Argc() > 1 ? StrToBool(args.Argv(1)) : true);
}

// Null has two causes: no sound system, which RequireSound has already reported, or a sound system
// without a music manager, which is not reported.
MusicManager* RequireMusic()
{
    SoundSystem* sound = RequireSound();
    return sound ? sound->GetMusic() : nullptr;
}

void Cmd_MusicPlay(const ConCmdArgs& args)
{
    // Once this check has passed, SoundSystem::Get() can be dereferenced below. RequireMusic is
    // not used, so the usage text appears even when there is no music manager.
    if (!RequireSound())
        return;
    if (args.Argc() < 2) {
        Log::ConsolePrintf("Usage: /s_musicPlay <playlist_name>");
        return;
    }
    if (MusicManager* music = SoundSystem::Get()->GetMusic())
        music->PlayPlaylist(args.Argv(1));
}

void Cmd_MusicNext(const ConCmdArgs&)
{
    MusicManager* music = RequireMusic();
    // While the music is paused the command does nothing, leaving the current track in place.
    if (!music || music->IsPaused())
        return;
    // The crossfade begins before the next track is chosen, and also when there is no playlist; in
    // that case nothing follows it.
    music->BeginCrossfade();
    if (music->HasPlaylist())
        music->PlayNextTrack();
}

void Cmd_MusicStop(const ConCmdArgs&)
{
    if (MusicManager* music = RequireMusic())
        music->Stop();
}

// Pauses in two places: the manager's state first, then the channel that is sounding now.
void Cmd_MusicPause(const ConCmdArgs& args)
{
    if (!RequireSound())
        return;
    if (args.Argc() != 2) {
        Log::ConsolePrintf("Usage: /s_musicPause <0|1>");
        return;
    }
    MusicManager* music = SoundSystem::Get()->GetMusic();
    if (!music)
        return;
    const bool pause = StrToBool(args.Argv(1));
    // Set whether or not a track is playing; only the channel call below depends on that.
    music->SetPaused(pause);
    SoundChannel channel = music->GetCurrentChannel();
    if (SoundSystem::IsSoundOn() && channel.IsPlaying())
        channel.SetPaused(pause);
}

void Cmd_TestEaxPreset(const ConCmdArgs& args)
{
    if (args.Argc() < 2)
        return;
    const int preset = StrToInt(args.Argv(1));
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetEaxPreset(preset);
    // The name is looked up only for 0 to SOUND_REVERB_PRESET_COUNT - 1; other numbers print "<bad
    // preset>". The line is printed even without a sound system.
    Log::ConsolePrintf("Reverb preset: %s", preset >= 0 && preset < SOUND_REVERB_PRESET_COUNT
                                             ? SoundSystem::GetEaxPresetName(preset)
                                             : "<bad preset>");
}

// Offers the whole command line, not just the name: for s_play and a script "door" the text is
// "s_play door". Argument 0 is used, so the command keeps the spelling it was typed with.
void Offer(const ConCmdArgs& args, const char* name, SoundCompletionFn add, void* user)
{
    add(Format("%s %s", args.Argv(0), name), user);
}

// A name that is already registered keeps its present handler, so whoever registers first wins and
// a repeated call adds nothing.
void Register(const char* name, ConCmdHandler handler)
{
    if (!ConCmdSystem::FindCommand(name))
        ConCmdSystem::RegisterCommand(name, handler);
}

} // namespace

// Null is allowed and takes the source away; Cmd_Play then uses default vectors.
void SetSoundPlayerPositionSource(SoundPlayerPositionFn source)
{
    g_playerPosition = source;
}

// Offers each script name without comparing it to what has been typed, so any narrowing is left to
// the callback. Nothing is offered when the sound system, its list or the callback is missing.
void CompleteSoundScriptNames(const ConCmdArgs& args, SoundCompletionFn add, void* user)
{
    SoundSystem* sound = SoundSystem::Get();
    const SoundScriptList* scripts = sound ? sound->GetScripts() : nullptr;
    if (!scripts || !add)
        return;
    for (u32 i = 0; i < scripts->GetCount(); ++i)
        Offer(args, scripts->GetAt(i)->name.CStr(), add, user);
}

// Works like CompleteSoundScriptNames, over the soundscape manager's entries.
void CompleteSoundscapeNames(const ConCmdArgs& args, SoundCompletionFn add, void* user)
{
    SoundSystem* sound = SoundSystem::Get();
    const SoundscapeManager* soundscapes = sound ? sound->GetSoundscapes() : nullptr;
    if (!soundscapes || !add)
        return;
    for (u32 i = 0; i < soundscapes->GetCount(); ++i)
        Offer(args, soundscapes->GetAt(i)->name.CStr(), add, user);
}

void CompletePlaylistNames(const ConCmdArgs& args, SoundCompletionFn add, void* user)
{
    SoundSystem* sound = SoundSystem::Get();
    const MusicManager* music = sound ? sound->GetMusic() : nullptr;
    if (!music || !add)
        return;
    const int count = music->GetPlaylistCount();
    // A playlist whose name comes back null is skipped rather than ending the list.
    for (int i = 0; i < count; ++i)
        if (const char* name = music->GetPlaylistName(u32(i)))
            Offer(args, name, add, user);
}

namespace {

// The one table behind both GetSoundCommandHandler and RegisterSoundConsoleCommands, so a command
// added here is found by both. They read just the name and the handler; the other fields are left
// empty.
const ConCmd SOUND_COMMANDS[] = {
    {"s_play", "", "", Cmd_Play, nullptr},
    {"s_stopGroup", "", "", Cmd_StopGroup, nullptr},
    {"s_setGroupVolume", "", "", Cmd_SetGroupVolume, nullptr},
    {"s_pauseGroup", "", "", Cmd_PauseGroup, nullptr},
    {"s_playSoundscape", "", "", Cmd_PlaySoundscape, nullptr},
    {"s_stopSoundscape", "", "", Cmd_StopSoundscape, nullptr},
    {"s_musicPlay", "", "", Cmd_MusicPlay, nullptr},
    {"s_musicNext", "", "", Cmd_MusicNext, nullptr},
    {"s_musicStop", "", "", Cmd_MusicStop, nullptr},
    {"s_musicPause", "", "", Cmd_MusicPause, nullptr},
    {"s_testEaxPreset", "", "", Cmd_TestEaxPreset, nullptr},
};

} // namespace

// Ignores case, so "S_Play" finds Cmd_Play. The result is null for a name outside the table, and
// callers must test it.
ConCmdHandler GetSoundCommandHandler(const char* name)
{
    for (const ConCmd& c : SOUND_COMMANDS)
        if (StrIEqual(c.name, name))
            return c.handler;
    return nullptr;
}

// Can be called again without effect, since Register passes over known names.
void RegisterSoundConsoleCommands()
{
    // The completers above reach the console window through the application's command
    // table, which registers these commands first in its own order.
    for (const ConCmd& c : SOUND_COMMANDS)
        Register(c.name, c.handler);
}

} // namespace zel
