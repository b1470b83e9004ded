// Fuzz target: arbitrary bytes as a shader cache file, as a mod's data folder may ship
// one: the reader and the SPIR-V validator decide what is kept, then every kept entry
// goes through the translator for both stages, as the device would hand it. Nothing may
// crash or hang, whatever words the file holds.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/gfx/ShaderCompiler.h"
#include "rendersystem/ShaderCache.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::StartKernelOnce())
        gfx::ShaderCompiler::SetTimeBudget(5000);
    zel::fuzz::Reached();
    rend::ShaderCache cache;
    if (!cache.Load(data, size, "fuzz"))
        return 0;
    for (u32 entry = 0; entry < cache.GetEntryCount(); ++entry) {
        u32 count = 0;
        const u32* words = cache.GetEntryWords(entry, count);
        std::string errors;
        // What the cache kept passed the validator and the bounds.
        fuzz::Check(gfx::ShaderCompiler::ValidateSpirv(words, count, errors) == gfx::Result::Ok);
        for (gfx::ShaderStage stage : {gfx::ShaderStage::Vertex, gfx::ShaderStage::Pixel}) {
            std::string glsl;
            gfx::ShaderReflection reflection;
            gfx::ShaderCompiler::Translate(words, count, stage, glsl, reflection, errors);
        }
    }
    gfx::ShaderCompiler::WaitForWorkers(60000);
    return 0;
}
