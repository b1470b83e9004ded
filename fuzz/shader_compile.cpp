// Fuzz target: arbitrary bytes as shader text on the compiler's whole path from text:
// our preprocessing pass and its bounds, the compile on the worker, the validator, and
// the translator for what compiles. No device is needed. The bytes before the first NUL
// are the shader; the rest is served for every #include. Even sizes compile for the pixel
// stage, odd ones for the vertex stage. The compile must end, fail or succeed, without a
// crash; a success must translate or fail cleanly.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/gfx/ShaderCompiler.h"

using namespace zel;

namespace {

class Includes final : public gfx::IShaderIncludeHandler {
public:
    explicit Includes(std::string text) : m_text(std::move(text)) {}
    bool Open(const char*, std::string& text) override
    {
        text = m_text;
        return true;
    }

private:
    std::string m_text;
};

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::StartKernelOnce())
        gfx::ShaderCompiler::SetTimeBudget(5000);
    zel::fuzz::Reached();
    const char* text = reinterpret_cast<const char*>(data);
    const size_t cut = data ? std::strlen(std::string(text, size).c_str()) : 0;
    Includes includes(cut < size ? std::string(text + cut + 1, size - cut - 1) : std::string());
    const bool pixel = size % 2 == 0;
    const gfx::ShaderMacro macros[] = {{"FUZZ", "1"}};
    std::vector<u32> words;
    std::string errors;
    const gfx::Result r = gfx::ShaderCompiler::CompileHlsl(data ? text : "", cut, "fuzz.fx", "main",
                                                           pixel ? "ps_3_0" : "vs_3_0", macros, 1, &includes, false,
                                                           words, errors);
    if (r == gfx::Result::Ok) {
        fuzz::Check(!words.empty());
        std::string glsl;
        gfx::ShaderReflection reflection;
        gfx::ShaderCompiler::Translate(words.data(), words.size(),
                                       pixel ? gfx::ShaderStage::Pixel : gfx::ShaderStage::Vertex, glsl, reflection,
                                       errors);
    } else {
        fuzz::Check(words.empty() && !errors.empty());
    }
    // A compile abandoned at its time budget finishes before the next input.
    gfx::ShaderCompiler::WaitForWorkers(60000);
    return 0;
}
