// The general natives every script can call: the timer's times, the active camera's
// position, the random seed, pausing sound groups and the default reflection texture.
// The application main registers them right after the script server has initialised:
//
//     zel::RegisterGlobalScriptNatives();
//
// The camera, sound and scene services belong to later subsystems, which connect them
// through SetGlobalNativeServices. A missing service behaves as having nothing to act
// on: GetCameraPos gives (0, 0, 0), SoundPauseGroup fails with "Error: Sound system
// unavailable!", SoundPauseAllSounds and RenderSetDefaultReflection do nothing after
// their argument checks.
#pragma once

#include "kernel/Types.h"

namespace zel {

struct Vec3;

constexpr u32 SOUND_GROUP_COUNT = 32;

struct GlobalNativeServices {
    // The position of the application's active camera; false when there is none.
    bool (*getActiveCameraPos)(Vec3& out) = nullptr;
    // Null while there is no sound system.
    void (*soundPauseGroup)(u32 groupId, bool pause) = nullptr;
    void (*soundPauseAll)(bool pause) = nullptr;
    // Makes the named texture the scene's default reflection texture.
    void (*setDefaultReflectionTexture)(const char* textureName) = nullptr;
};

void SetGlobalNativeServices(const GlobalNativeServices& services);
const GlobalNativeServices& GetGlobalNativeServices();

// Registers TimerGetGameTime, TimerGetRealTime, GetCameraPos, GenerateRandomSeed,
// SoundPauseGroup, SoundPauseAllSounds and RenderSetDefaultReflection, in that order.
void RegisterGlobalScriptNatives();

} // namespace zel
