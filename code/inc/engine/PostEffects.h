// Post effects: full-screen passes (bloom, colour grading, heat haze, depth of field)
// written in Lua in "scripts/PostEffects.lua", whose global table PostEffects holds the
// hooks Initialize, Shutdown, Reset, AfterReset, Apply and ColorCorrection. The script
// works through 22 natives that make render-target and file textures and material
// instances, set their pins and parameters and record the frame's drawing into the mesh
// renderer's command list, so that it runs in order with the rest of the frame:
//
//     PostEffectsManager::Init();      // natives, the reset listener, the script
//     PostEffectsManager::Apply();     // every frame, after the scene
//     PostEffectsManager::Shutdown();
//
// Textures and instances reach the script as handles: entries of a table (index and
// generation) that every native checks, so a forged or stale number raises a script
// error instead of touching freed memory. The script comes from mods: every hook runs
// under the data-script budgets, and a hook that fails prints "Script error: ..." and
// leaves the frame going. Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel {

namespace rend {
class MaterialInst;
class Texture;
} // namespace rend

constexpr const char* POST_EFFECTS_SCRIPT = "scripts/PostEffects.lua";
constexpr u32 POST_EFFECTS_MAX_HANDLES = 1024;
constexpr u32 POST_EFFECTS_HANDLE_INDEX_BITS = 10;
constexpr u32 POST_EFFECTS_RT_FALLBACK = 32;
constexpr u32 POST_EFFECTS_MAX_RT_SIZE = 4096;
constexpr u32 POST_EFFECTS_NATIVE_COUNT = 22;

class PostEffectsManager {
public:
    // Subscribes to the device's reset message, registers the natives (once per script
    // state) and loads the script.
    static void Init();
    // Runs PostEffects.Shutdown when initialised and releases every handle (the reset
    // listener stays for a later LoadScript).
    static void Shutdown();
    // Loads the script and runs PostEffects.Initialize, unless initialised already.
    static void LoadScript();
    static void Reload();
    // Before a level starts or the device resets (message 102): PostEffects.Reset (when
    // initialised).
    static void Reset();
    // After it: PostEffects.AfterReset.
    static void AfterReset();
    // Once a frame after the scene: a pending reload or reset first, then
    // PostEffects.Apply (only when initialised and g_drawPostEffects is on).
    static void Apply();
    static bool IsInitialized();
    // g_drawPostEffects: the frame applies the post effects.
    static bool IsEnabled();
    // The device has been reset (message 103): AfterReset runs at the next Apply.
    static void NotifyDeviceReset();
    // A quality variable changed: a reload at the next Apply (only when initialised).
    static void RequestReload();
    // The level's environment settings ask for the current colour correction as a remap
    // volume: the next Apply bakes it (ColorCorrection) into the DDS file name below the
    // user folder, where the texture manager then finds it by that name.
    static void RequestRemapTexture(const char* name);
    static bool IsRemapRequested();
    // The bake: the identity colour table drawn and corrected by PostEffects.
    // ColorCorrection (with pe_colRemapMath 1), drawn at once, copied slice by slice into
    // a 32 x 32 x 32 volume and saved. Absolute names and ".." are refused.
    static void ColorCorrection();

    // Handles (tests): the live object of a handle, or null when the handle is forged,
    // stale or of the other kind.
    static rend::Texture* FindTexture(double handle);
    static rend::MaterialInst* FindMaterial(double handle);
    static u32 GetLiveHandles();
    // The bytes of the render targets the live handles hold (4 a texel); they stay within
    // rend::POST_EFFECTS_TARGETS_SHARE_BYTES.
    static u64 GetTargetBytes();
};

} // namespace zel
