// The sound console commands of the application shell: auditioning sound scripts,
// sound groups, soundscapes, music playlists and reverb presets from the console. The
// application registers them at start-up, after it created the sound system:
//
//     SoundSystem::Create();
//     RegisterSoundConsoleCommands();
//
// Every command except "s_testEaxPreset" answers "Error: Sound system unavailable!" while
// there is no sound system.
#pragma once

#include "kernel/ConCmdArgs.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/MathVec3.h"

namespace zel {

// Registers the "s_" commands (each once, also when called again).
void RegisterSoundConsoleCommands();
// The handler of one "s_" command, null for another name.
ConCmdHandler GetSoundCommandHandler(const char* name);

// Where "s_play" places a positional sound: the player character's position and velocity.
// The game sets it when it has a player character; without one (or when it returns false)
// the sound plays at the origin.
using SoundPlayerPositionFn = bool (*)(Vec3& position, Vec3& velocity);
void SetSoundPlayerPositionSource(SoundPlayerPositionFn source);

// The completions of the commands that take a name: the command name and one name per
// line ("%s %s"). The console's completer hands each line to its sink.
using SoundCompletionFn = void (*)(const char* line, void* user);
void CompleteSoundScriptNames(const ConCmdArgs& args, SoundCompletionFn add, void* user);
void CompleteSoundscapeNames(const ConCmdArgs& args, SoundCompletionFn add, void* user);
void CompletePlaylistNames(const ConCmdArgs& args, SoundCompletionFn add, void* user);

} // namespace zel
