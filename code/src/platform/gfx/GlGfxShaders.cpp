// Shaders of the OpenGL backend. A shader keeps its GLSL text; each vertex/pixel pair
// that is drawn with gets one program, compiled and linked the first time, so a lost
// context only costs the programs. The register files of both stages are two uniform
// buffers at the bindings the translator gives the shaders' constant blocks.
#include <epoxy/gl.h>

#include <algorithm>

#include "kernel/Log.h"
#include "platform/gfx/GlGfx.h"
#include "platform/gfx/LayerShader.h"

namespace zel::gfx {

namespace {

// Holds no GL object of its own, only the text and reflection in its base class. Programs built
// from it live in the device's m_programs, so the last release has to go through ForgetShader.
class GlShader final : public LayerShader {
public:
    GlShader(GlGfxDevice* device, ShaderStage stage, std::string glsl, ShaderReflection reflection)
        : LayerShader(stage, std::move(glsl), std::move(reflection)), m_device(device)
    {
    }

private:
    void OnFinalRelease() override { m_device->ForgetShader(this); }
    GlGfxDevice* m_device;
};

// A register is four floats, 16 bytes, and the whole file is uploaded at once.
constexpr GLsizeiptr REGISTER_FILE_BYTES = SHADER_FLOAT_REGISTERS * 4 * sizeof(float);

// Returns a shader name that the caller must delete, or 0 after logging the first 1023 characters
// of the compiler's message.
GLuint CompileStage(GLenum type, const std::string& text)
{
    const GLuint shader = glCreateShader(type);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        ZEL_LOG_ERROR("GlGfxDevice::ApplyShaderState: GLSL does not compile: %s", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Returns a program that the caller owns, or 0 if either stage or the link fails. The context must
// be current.
GLuint LinkPair(const LayerShader* vertex, const LayerShader* pixel)
{
    const GLuint vs = CompileStage(GL_VERTEX_SHADER, vertex->GetGlsl());
    const GLuint ps = vs ? CompileStage(GL_FRAGMENT_SHADER, pixel->GetGlsl()) : 0;
    // The pixel stage is compiled only after the vertex stage succeeded, so on this path the
    // vertex shader is the only object that can be left to free.
    if (!vs || !ps) {
        if (vs)
            glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    // A shader that is still attached is only marked for deletion and lives as long as the
    // program. Detaching both first lets the deletes free them at once; the linked program no
    // longer needs them.
    glDetachShader(program, vs);
    glDetachShader(program, ps);
    glDeleteShader(vs);
    glDeleteShader(ps);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof(log), nullptr, log);
        ZEL_LOG_ERROR("GlGfxDevice::ApplyShaderState: program does not link: %s", log);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

} // namespace

Result GlGfxDevice::CreateVertexShader(const u32* words, u32 count, IShader** out)
{
    return CreateShader(ShaderStage::Vertex, words, count, out);
}

Result GlGfxDevice::CreatePixelShader(const u32* words, u32 count, IShader** out)
{
    return CreateShader(ShaderStage::Pixel, words, count, out);
}

// Makes no GL call, so shaders can be created while the device is lost. Words that do not
// translate fail here with InvalidData, whereas GLSL that the driver rejects shows only at the
// first draw with the pair.
Result GlGfxDevice::CreateShader(ShaderStage stage, const u32* words, u32 count, IShader** out)
{
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    std::string glsl;
    ShaderReflection reflection;
    if (!LayerShader::TranslateWords("GlGfxDevice::CreateShader", words, count, stage, glsl, reflection))
        return Result::InvalidData;
    *out = new GlShader(this, stage, std::move(glsl), std::move(reflection));
    return Result::Ok;
}

Result GlGfxDevice::SetVertexShader(IShader* shader)
{
    if (shader && shader->GetStage() != ShaderStage::Vertex)
        return Result::InvalidCall;
    // Stored without a reference; ForgetShader clears the slot when the shader goes away. Null is
    // accepted and makes draws fail until a shader is set.
    m_vertexShader = shader;
    return Result::Ok;
}

Result GlGfxDevice::SetPixelShader(IShader* shader)
{
    if (shader && shader->GetStage() != ShaderStage::Pixel)
        return Result::InvalidCall;
    m_pixelShader = shader;
    return Result::Ok;
}

// Called by both draw methods before BindGeometry. Finds or links the program for the current
// pair, makes it current, and uploads the register files that changed. False means that the draw
// must not happen.
bool GlGfxDevice::ApplyShaderState()
{
    if (!m_vertexShader || !m_pixelShader || !m_context || m_lost)
        return false;
    AcquireContext();
    auto it = std::find_if(m_programs.begin(), m_programs.end(), [&](const LinkedProgram& p) {
        return p.vertex == m_vertexShader && p.pixel == m_pixelShader;
    });
    if (it == m_programs.end()) {
        const GLuint program = LinkPair(static_cast<LayerShader*>(m_vertexShader),
                                        static_cast<LayerShader*>(m_pixelShader));
        // A failed link is stored too, with program 0. The pair is then reported once, and later
        // draws with it fail quickly instead of compiling again each time.
        m_programs.push_back({m_vertexShader, m_pixelShader, program});
        // push_back may move the vector's storage, so the iterator is taken anew.
        it = m_programs.end() - 1;
    }
    const GLuint program = it->program;
    if (program) {
        glUseProgram(program);
        // The buffers are made on first use and again after DestroyShaderObjects has zeroed their
        // names. New storage has undefined contents, so both files are marked dirty to force a
        // full upload below.
        if (!m_constantBuffers[0]) {
            glCreateBuffers(2, m_constantBuffers);
            // The storage is immutable in size; GL_DYNAMIC_STORAGE_BIT is what permits
            // glNamedBufferSubData to change its contents.
            for (GLuint buffer : m_constantBuffers)
                glNamedBufferStorage(buffer, REGISTER_FILE_BYTES, nullptr, GL_DYNAMIC_STORAGE_BIT);
            m_vertexRegisters.dirty = true;
            m_pixelRegisters.dirty = true;
        }
        // Index 0 is the vertex stage and 1 the pixel stage in files, bindings and
        // m_constantBuffers alike; the three must keep the same order.
        ShaderRegisters* files[2] = {&m_vertexRegisters, &m_pixelRegisters};
        const GLuint bindings[2] = {ShaderCompiler::VERTEX_BLOCK_BINDING, ShaderCompiler::PIXEL_BLOCK_BINDING};
        for (int i = 0; i < 2; ++i) {
            if (files[i]->dirty) {
                glNamedBufferSubData(m_constantBuffers[i], 0, REGISTER_FILE_BYTES, files[i]->floats);
                files[i]->dirty = false;
            }
            glBindBufferBase(GL_UNIFORM_BUFFER, bindings[i], m_constantBuffers[i]);
        }
    }
    LeaveContext();
    return program != 0;
}

// Programs are found by shader address, so every entry naming this shader has to go: a later
// shader allocated at the same address would otherwise match a program built from the old text.
void GlGfxDevice::ForgetShader(IShader* shader)
{
    if (m_vertexShader == shader)
        m_vertexShader = nullptr;
    if (m_pixelShader == shader)
        m_pixelShader = nullptr;
    AcquireContext();
    for (auto it = m_programs.begin(); it != m_programs.end();) {
        if (it->vertex == shader || it->pixel == shader) {
            // Entries of failed links have no program to delete, and on a lost device the names
            // are gone already. The entry itself is erased in all cases.
            if (it->program && m_context && !m_lost)
                glDeleteProgram(it->program);
            it = m_programs.erase(it);
        } else {
            ++it;
        }
    }
    LeaveContext();
}

void GlGfxDevice::DestroyShaderObjects()
{
    // Called with the context current (or lost, when its objects are gone already).
    if (!m_lost) {
        for (const LinkedProgram& p : m_programs)
            if (p.program)
                glDeleteProgram(p.program);
        if (m_constantBuffers[0])
            glDeleteBuffers(2, m_constantBuffers);
    }
    // The shaders keep their text, so a pair drawn later is linked again. The zeroed names make
    // ApplyShaderState create and refill the constant buffers.
    m_programs.clear();
    m_constantBuffers[0] = m_constantBuffers[1] = 0;
}

} // namespace zel::gfx
