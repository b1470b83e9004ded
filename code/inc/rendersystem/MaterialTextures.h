// How the material system reaches the sampler bindings (Texture) of the texture system:
// a table of operations that the texture system installs when it starts. Material
// parameters hold bindings only through these, so that the two systems build apart;
// without a table, sampler blocks of material files are skipped and no texture is bound.
#pragma once

#include "kernel/Types.h"

namespace zel {
class Lexan;
}

namespace zel::rend {

class Texture; // a sampler binding: one texture map and how it is sampled

struct MaterialTextureOps {
    void (*addRef)(Texture* texture) = nullptr;
    void (*release)(Texture* texture) = nullptr;
    // A new binding with the default settings, or a copy of source's settings and map;
    // entered in the renderer's list of bindings, reference count 0.
    Texture* (*create)(Texture* source) = nullptr;
    // Reads a sampler block ("{" ... "}") into the binding.
    bool (*parseSampler)(Lexan& lexer, Texture* texture) = nullptr;
    // Binds to a sampler stage through the state cache.
    bool (*apply)(Texture* texture, u32 stage) = nullptr;
    // Loads the binding's texture map (with the fallback image).
    bool (*loadTexMap)(Texture* texture) = nullptr;
    // A map is bound and valid.
    bool (*isValid)(const Texture* texture) = nullptr;
    // The 10-bit id of the bound texture map, for sort keys.
    u32 (*mapId)(const Texture* texture) = nullptr;
};

// Installs the table (a copy is kept); an empty table uninstalls it.
void SetMaterialTextureOps(const MaterialTextureOps& ops);
const MaterialTextureOps& GetMaterialTextureOps();

// The loading screen's progress callback: the material system reports LOADING_PROGRESS_
// PER_TEXTURE after it has loaded each texture map of a sampler parameter. It does
// nothing until the application installs its callback; null puts that back. Main thread.
constexpr u32 LOADING_PROGRESS_PER_TEXTURE = 2;
using LoadingProgressFunction = void (*)(u32 amount);
void SetLoadingProgressCallback(LoadingProgressFunction fn);
void ReportLoadingProgress(u32 amount);

} // namespace zel::rend
