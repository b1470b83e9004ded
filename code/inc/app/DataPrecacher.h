// The data precacher keeps textures, models and sound scripts loaded from start-up to
// shutdown, so that their first use in a level does not stall. "scripts/DataPrecache.lua"
// says what to keep through four natives, each taking one name:
//
//     Script_DataPrecache_Texture("textures/vehicles/truck")   -- "!name": load flags 0
//     Script_DataPrecache_Model("models/vehicles/truck")
//     Script_DataPrecache_Particles("particles/smoke")         -- the particle storage keeps it
//     Script_DataPrecache_Sound("truck_engine")
//
// Names are compared as the managers store them (lower case, '\' separators, textures
// and models without extension), so two spellings of one file hold it once. Each list
// has a fixed size; a name past it, or one longer than a path, is refused with a WARNING.
// Main thread only.
#pragma once

#include "kernel/FixedString.h"

namespace zel {

class RenderModel;
class SoundScriptInstance;
namespace rend {
class Texture;
}

constexpr u32 PRECACHE_MAX_TEXTURES = 128;
constexpr u32 PRECACHE_MAX_MODELS = 128;
constexpr u32 PRECACHE_MAX_SOUNDS = 256;
constexpr const char* DATA_PRECACHE_SCRIPT = "scripts/DataPrecache.lua";

class DataPrecacher {
public:
    // Registers the natives and runs the script; false (a WARNING) when the script did not
    // run to its end. Start-up goes on either way.
    static bool Init();
    // Gives back everything held; the lists are empty afterwards.
    static void Release();

    // The natives' work. False when nothing new is held (refused, already held, or the
    // manager is missing).
    static bool PrecacheTexture(const char* name);
    static bool PrecacheModel(const char* name);
    static bool PrecacheSound(const char* name);
    static bool PrecacheParticles(const char* name);

    static u32 GetTextureCount();
    static u32 GetModelCount();
    static u32 GetSoundCount();
    static rend::Texture* GetTexture(u32 index);
    static RenderModel* GetModel(u32 index);
    static const SoundScriptInstance* GetSound(u32 index);
    // The normalised name a list entry was held under.
    static const char* GetTextureName(u32 index);
};

} // namespace zel
