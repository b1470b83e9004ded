// The owner of every texture map and binding: the registry of maps by name, the list of
// live bindings and a short list of name overrides (a dynamic texture standing in for a
// file texture of the same name). Loads textures by name with the fallback image, makes
// dynamic textures, drops and re-creates default-pool maps around a device reset and
// reloads changed files. Main thread.
//
// Every list is a fixed table: a creation past its end fails with an ERROR line.
#pragma once

#include "kernel/FixedString.h"
#include "platform/gfx/GfxTypes.h"

namespace zel::rend {

class Texture;
class TexMap;

constexpr u32 TEXMAP_REGISTRY_SIZE = 4096;
constexpr u32 TEXTURE_BINDING_LIST_SIZE = 8192;
constexpr u32 TEXTURE_OVERRIDE_LIST_SIZE = 10;
constexpr const char* TEXTURE_MEMORY_TAG = "Render/Textures";

class TextureManager {
public:
    // A binding of the normalised name (extension cut) with count 0; null on failure.
    static Texture* LoadTexture(const char* name, u32 flags);
    static Texture* CreateDynamicTexture(const char* name, u32 width, u32 height, u32 type, bool withMips);
    // The first override of that exact name, else the first registry entry.
    static TexMap* FindTexMap(const char* name);
    // Puts a binding's map under a name everywhere, or removes the override (null).
    static void ReplaceTexture(const char* name, Texture* binding);
    // Number of maps reloaded from changed files.
    static u32 ReloadAll();
    static void RestoreAll();
    static void ClearOverrides();
    static void ShowMips();
    // "A8R8G8B8", "DXT1", ...; "unknown" for other values.
    static const char* FormatName(gfx::Format format);

    // Registry and binding list (false and an ERROR line when full).
    static bool AddTexMap(TexMap* map);
    static void RemoveTexMap(TexMap* map);
    static bool AddBinding(Texture* binding);
    static void RemoveBinding(Texture* binding);
    static u32 GetTexMapCount();
    // Maps of the registry made under a resource category, and their memory.
    static void CountCategory(u32 category, u32& count, u64& bytes);
    static TexMap* GetTexMap(u32 index);
    static u32 GetBindingCount();
    static u32 GetOverrideCount();

    // Device loss: every map drops its default-pool texture; after the reset they are
    // made again (empty). Installed with the first map.
    static void OnDeviceLost();
    // Renderer shutdown: overrides cleared, then bindings and maps released until gone.
    static void Shutdown();
};

// The first block of the binding and map pools (also made on first use), and the table
// through which material parameters use bindings (MaterialTextures.h).
void InitResourcePools();
// A texture name as the registry keeps it: lower case, '\' separators, no extension.
void NormalizeTextureName(const char* text, FixedPath& out);

} // namespace zel::rend
