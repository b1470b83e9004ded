// What the backends' shaders share: the reference count, the stage, the GLSL text and
// the constant table. A backend frees its own objects in OnFinalRelease.
#pragma once

#include <string>

#include "platform/gfx/GfxDevice.h"

namespace zel::gfx {

class LayerShader : public IShader {
public:
    LayerShader(ShaderStage stage, std::string glsl, ShaderReflection reflection)
        : m_stage(stage), m_glsl(std::move(glsl)), m_reflection(std::move(reflection))
    {
    }
    void AddRef() override { ++m_refs; }
    void Release() override;
    ShaderStage GetStage() const override { return m_stage; }
    const ShaderReflection& GetReflection() const override { return m_reflection; }
    const std::string& GetGlsl() const { return m_glsl; }

    // Translates the words for the stage; false with the reason logged under the caller's
    // name.
    static bool TranslateWords(const char* caller, const u32* words, u32 count, ShaderStage stage,
                               std::string& glsl, ShaderReflection& reflection);

protected:
    ~LayerShader() override = default;
    virtual void OnFinalRelease() {}

private:
    u32 m_refs = 1;
    ShaderStage m_stage;
    std::string m_glsl;
    ShaderReflection m_reflection;
};

} // namespace zel::gfx
