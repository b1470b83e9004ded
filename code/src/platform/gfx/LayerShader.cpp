/*
 * Ends a shader's life at its last reference and turns a failed translation into a log line and
 * false.
 */
#include "platform/gfx/LayerShader.h"

#include "kernel/Log.h"

namespace zel::gfx {

void LayerShader::Release()
{
    if (--m_refs > 0)
        return;
    // Called before the delete, since a virtual call from the base destructor would not reach the
    // derived class.
    OnFinalRelease();
    delete this;
}

bool LayerShader::TranslateWords(const char* caller, const u32* words, u32 count, ShaderStage stage,
                                 std::string& glsl, ShaderReflection& reflection)
{
    std::string errors;
    if (ShaderCompiler::Translate(words, count, stage, glsl, reflection, errors) != Result::Ok) {
        ZEL_LOG_ERROR("%s: %s", caller, errors.c_str());
        return false;
    }
    return true;
}

} // namespace zel::gfx
