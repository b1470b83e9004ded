// Shader includes: the input is a shader text whose "#include" lines name files through
// the game's include reader (HlslInclude) over a data folder whose "shaders/" holds a few
// includes (one including itself, one including the other, one nested in a folder); the
// engine's checking pass preprocesses it as a compile would. Checks that every include
// read is a name the reader allows below the shaders folder, that no more includes are
// read than the bound, and that their text stays within the preprocessed-text bound;
// nothing may crash, hang or leak. A broken invariant traps.
#include <cstdint>
#include <map>
#include <string>

#include "DataFolderFuzzSupport.h"
#include "platform/gfx/ShaderBounds.h"
#include "rendersystem/HlslInclude.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::StartKernelOnce();
        std::string folder;
        return fuzz::StartDataFolder(
            "shaderinc",
            {{"shaders/common.fxh", "#ifndef COMMON\n#define COMMON\nfloat4 Tint() { return float4(1, 0, 0, 1); }\n#endif\n"},
             {"shaders/self.fxh", "#include \"self.fxh\"\nfloat f;\n"},
             {"shaders/pair_a.fxh", "#include \"pair_b.fxh\"\n"},
             {"shaders/pair_b.fxh", "#include \"pair_a.fxh\"\n"},
             {"shaders/lib/deep.fxh", "#include \"../common.fxh\"\n#define DEEP 1\n"},
             {"secret.txt", "outside the shaders folder\n"}},
            folder);
    }();
    fuzz::Check(ready);
    if (size > (256u << 10))
        return 0;
    zel::fuzz::Reached();
    rend::HlslInclude reader("shaders\\");
    std::map<std::string, std::string> includes;
    std::string errors;
    gfx::CheckShaderText(reinterpret_cast<const char*>(data), size, "shaders\\fuzz.fx", "#define PS_ 1\n", &reader,
                         includes, errors);
    fuzz::Check(includes.size() <= gfx::ShaderCompiler::MAX_INCLUDES);
    size_t total = 0;
    for (const auto& [name, text] : includes) {
        fuzz::Check(rend::HlslInclude::IsAllowedName(name.c_str()));
        total += text.size();
    }
    fuzz::Check(total <= size_t(gfx::ShaderCompiler::MAX_INCLUDES) * (1u << 20));
    return 0;
}
