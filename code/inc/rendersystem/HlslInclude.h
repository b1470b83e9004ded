// The include handler the shader compiler is given: "#include" names are read from the
// shaders folder through the file server. Shader sources come from the data (mods may
// replace them), so a name is confined to that folder: an empty or absolute name, or
// one with a ".." component, is refused.
#pragma once

#include <string>

#include "platform/gfx/ShaderCompiler.h"

namespace zel::rend {

class HlslInclude final : public gfx::IShaderIncludeHandler {
public:
    // folder: the shaders folder with its trailing separator ("shaders\").
    explicit HlslInclude(const char* folder) : m_folder(folder ? folder : "") {}
    // False, with "auxShaderInclude: could not open include file '%s'" logged, when the
    // name is refused or the file cannot be read.
    bool Open(const char* name, std::string& text) override;

    // True for a name that may be read below the shaders folder.
    static bool IsAllowedName(const char* name);

private:
    std::string m_folder;
};

} // namespace zel::rend
