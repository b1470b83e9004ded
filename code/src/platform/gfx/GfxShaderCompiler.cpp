// The shader compiler of the graphics layer: glslang's HLSL front end (static
// libraries, DX9-compatible samplers and semantics) to SPIR-V, SPIRV-Cross to GLSL 450
// and the reflection the constant table is built from.
// The libraries are built with the HLSL front end; the semantic strings it can leave in
// the SPIR-V are only declared with this set.
#define ENABLE_HLSL 1
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/libspirv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "kernel/Log.h"
#include "platform/gfx/ShaderCompiler.h"
#include "platform/gfx/GfxVertexDecl.h"
#include "ShaderBounds.h"

namespace zel::gfx {

namespace {

void StartGlslang()
{
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

// Serves the includes the checking pass read (and nothing else), on the worker.
class IncludeBridge final : public glslang::TShader::Includer {
public:
    explicit IncludeBridge(const std::map<std::string, std::string>& texts) : m_texts(texts) {}

    IncludeResult* includeLocal(const char* headerName, const char*, size_t depth) override
    {
        return Open(headerName, depth);
    }
    IncludeResult* includeSystem(const char* headerName, const char*, size_t depth) override
    {
        return Open(headerName, depth);
    }
    void releaseInclude(IncludeResult* result) override { delete result; }

private:
    IncludeResult* Open(const char* name, size_t depth)
    {
        auto it = m_texts.find(name ? name : "");
        if (it == m_texts.end() || depth > ShaderCompiler::MAX_INCLUDE_DEPTH)
            return nullptr;
        return new IncludeResult(it->first, it->second.data(), it->second.size(), nullptr);
    }

    const std::map<std::string, std::string>& m_texts;
};

u32 OwnGenerator()
{
    return (static_cast<u32>(glslang::GetKhronosToolId()) << 16) |
           (static_cast<u32>(glslang::GetSpirvGeneratorVersion()) & 0xFFFF);
}

// The validator and our own bounds.
Result ValidateWordsImpl(const u32* words, size_t count, std::string& errors)
{
    if (!words || count < 5 || words[0] != 0x07230203u) {
        errors = "not SPIR-V";
        return Result::InvalidData;
    }
    spv_context context = spvContextCreate(SPV_ENV_OPENGL_4_5);
    if (!context) {
        errors = "cannot start the validator";
        return Result::OutOfMemory;
    }
    spv_const_binary_t binary = {words, count};
    spv_diagnostic diagnostic = nullptr;
    const spv_result_t r = spvValidate(context, &binary, &diagnostic);
    if (r != SPV_SUCCESS)
        errors = diagnostic && diagnostic->error ? diagnostic->error : "the validator refused the words";
    spvDiagnosticDestroy(diagnostic);
    spvContextDestroy(context);
    if (r != SPV_SUCCESS)
        return Result::InvalidData;
    return CheckSpirvBounds(words, count, errors) ? Result::Ok : Result::InvalidData;
}

void RunCompileImpl(CompileJob& job)
{
    const EShLanguage language = job.stage == ShaderStage::Vertex ? EShLangVertex : EShLangFragment;
    const auto messages = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgSpvRules);
    glslang::TShader shader(language);
    const char* strings[] = {job.source.data()};
    const int lengths[] = {static_cast<int>(job.source.size())};
    const char* names[] = {job.name.c_str()};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    shader.setPreamble(job.preamble.c_str());
    shader.setEntryPoint(job.entryPoint.c_str());
    shader.setSourceEntryPoint(job.entryPoint.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientOpenGL, 100);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1(); // keeps the semantics for the translator
    shader.setAutoMapLocations(true);
    shader.setAutoMapBindings(true);

    IncludeBridge bridge(job.includes);
    if (!shader.parse(GetDefaultResources(), 100, false, messages, bridge)) {
        job.errors = shader.getInfoLog();
        return;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages) || !program.mapIO()) {
        job.errors = program.getInfoLog();
        return;
    }
    glslang::SpvOptions options;
    options.generateDebugInfo = job.debug;
    options.disableOptimizer = true;
    glslang::GlslangToSpv(*program.getIntermediate(language), job.spirv, &options);
    if (job.spirv.size() < 5) {
        job.spirv.clear();
        job.errors = "no code generated";
        return;
    }
    job.spirv[2] = OwnGenerator();
    job.spirv[4] = ShaderCompiler::VERSION;
    // The compiler's own output is held to the same rules as words from a cache.
    if (ValidateWordsImpl(job.spirv.data(), job.spirv.size(), job.errors) != Result::Ok) {
        job.spirv.clear();
        return;
    }
    job.result = Result::Ok;
}

// The block members the entry point reads, as constants; false with errors set for a
// type the register file cannot hold. Globals the code never reads keep their place in
// the block (the registers of the others stay as declared) but are left out of the
// table, as the platform's own compiler leaves them out, so a shared include may declare
// more than a material pattern knows of.
bool ReflectBlock(spvc_compiler compiler, const spvc_reflected_resource& block, ShaderReflection& out,
                  std::string& errors)
{
    const spvc_type type = spvc_compiler_get_type_handle(compiler, block.base_type_id);
    const unsigned members = spvc_type_get_num_member_types(type);
    const spvc_buffer_range* ranges = nullptr;
    size_t rangeCount = 0;
    if (spvc_compiler_get_active_buffer_ranges(compiler, block.id, &ranges, &rangeCount) != SPVC_SUCCESS) {
        errors += "cannot tell which constants are read\n";
        return false;
    }
    std::vector<bool> read(members, false);
    for (size_t r = 0; r < rangeCount; ++r)
        if (ranges[r].index < members)
            read[ranges[r].index] = true;
    for (unsigned i = 0; i < members; ++i) {
        if (!read[i])
            continue;
        const char* name = spvc_compiler_get_member_name(compiler, block.base_type_id, i);
        const spvc_type member = spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(type, i));
        unsigned offset = 0;
        size_t size = 0;
        spvc_compiler_type_struct_member_offset(compiler, type, i, &offset);
        spvc_compiler_get_declared_struct_member_size(compiler, type, i, &size);
        const unsigned columns = spvc_type_get_columns(member);
        const unsigned dims = spvc_type_get_num_array_dimensions(member);
        const bool float4 = spvc_type_get_basetype(member) == SPVC_BASETYPE_FP32 &&
                            spvc_type_get_vector_size(member) == 4 && (columns == 1 || columns == 4);
        if (!float4 || dims > 1 || (offset % 16) != 0) {
            errors += "constant '";
            errors += name ? name : "?";
            errors += "': only float4, float4x4 and arrays of them are supported\n";
            return false;
        }
        ShaderConstant c;
        c.name = name ? name : "";
        c.rows = columns;
        c.elements = dims == 1 ? spvc_type_get_array_dimension(member, 0) : 1;
        c.registerIndex = offset / 16;
        c.registerCount = static_cast<u32>((size + 15) / 16);
        if (c.elements == 0 || c.registerIndex + c.registerCount > SHADER_FLOAT_REGISTERS) {
            errors += "constant '" + c.name + "' lies outside the 256 registers\n";
            return false;
        }
        out.constants.push_back(std::move(c));
    }
    return true;
}

// Splits "TEXCOORD3" into "TEXCOORD" and 3 (no digits: index 0), upper case.
void SplitSemantic(const char* semantic, std::string& name, u32& index)
{
    name.clear();
    index = 0;
    size_t len = std::strlen(semantic);
    size_t digits = len;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1])))
        --digits;
    for (size_t i = 0; i < digits; ++i)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(semantic[i])));
    if (digits < len && len - digits < 4)
        index = static_cast<u32>(std::atoi(semantic + digits));
    else if (digits < len)
        index = 1000;
}

// Gives the stage's inputs and outputs the locations their semantics stand for, so that
// a vertex shader's outputs meet the pixel shader's inputs by semantic as they would on
// the original API, and the vertex shader's POSITION output becomes the clip position.
bool PlaceInterface(spvc_compiler compiler, spvc_resources resources, ShaderStage stage, std::string& errors)
{
    const spvc_resource_type kinds[] = {SPVC_RESOURCE_TYPE_STAGE_INPUT, SPVC_RESOURCE_TYPE_STAGE_OUTPUT};
    for (spvc_resource_type kind : kinds) {
        const bool input = kind == SPVC_RESOURCE_TYPE_STAGE_INPUT;
        if (stage == ShaderStage::Pixel && !input)
            continue; // colour outputs keep their render-target numbers
        const spvc_reflected_resource* list = nullptr;
        size_t n = 0;
        spvc_resources_get_resource_list_for_type(resources, kind, &list, &n);
        for (size_t i = 0; i < n; ++i) {
            const char* semantic = spvc_compiler_get_decoration_string(compiler, list[i].id, SpvDecorationUserSemantic);
            if (!semantic || !*semantic)
                continue;
            std::string name;
            u32 index = 0;
            SplitSemantic(semantic, name, index);
            u32 location = 0;
            bool placed = false;
            if (stage == ShaderStage::Vertex && input) {
                placed = ShaderCompiler::AttributeLocation(name.c_str(), index, location);
            } else if (stage == ShaderStage::Vertex && name == "POSITION" && index == 0) {
                spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationLocation);
                spvc_compiler_set_decoration(compiler, list[i].id, SpvDecorationBuiltIn, SpvBuiltInPosition);
                continue;
            } else if (name == "TEXCOORD" && index < 10) {
                location = index;
                placed = true;
            } else if (name == "COLOR" && index < 2) {
                location = 10 + index;
                placed = true;
            } else if (name == "FOG" && index == 0) {
                location = 12;
                placed = true;
            } else if (name == "VPOS" || name == "VFACE" || name == "PSIZE" || name.rfind("SV_", 0) == 0) {
                continue; // built in: the front end placed it
            }
            if (!placed) {
                errors += "semantic '";
                errors += semantic;
                errors += "' has no slot\n";
                return false;
            }
            spvc_compiler_set_decoration(compiler, list[i].id, SpvDecorationLocation, location);
        }
    }
    return true;
}

} // namespace

bool ShaderCompiler::AttributeLocation(const char* semantic, u32 index, u32& out)
{
    // The vertex declarations bind their elements by the same table (GetAttributeLocation),
    // so a shader input and the stream element of its semantic always meet.
    static const struct {
        const char* name;
        u32 usage;
    } table[] = {
        {"POSITION", DECLUSAGE_POSITION}, {"BLENDWEIGHT", DECLUSAGE_BLENDWEIGHT},
        {"BLENDINDICES", DECLUSAGE_BLENDINDICES}, {"NORMAL", DECLUSAGE_NORMAL},
        {"TANGENT", DECLUSAGE_TANGENT}, {"COLOR", DECLUSAGE_COLOR},
        {"BINORMAL", DECLUSAGE_BINORMAL}, {"TEXCOORD", DECLUSAGE_TEXCOORD},
    };
    for (const auto& t : table) {
        if (std::strcmp(t.name, semantic) == 0) {
            const int location = GetAttributeLocation(t.usage, index);
            if (location < 0)
                return false;
            out = static_cast<u32>(location);
            return true;
        }
    }
    return false;
}

const ShaderConstant* ShaderReflection::FindConstant(const char* name) const
{
    for (const ShaderConstant& c : constants)
        if (c.name == name)
            return &c;
    return nullptr;
}

const ShaderSampler* ShaderReflection::FindSampler(const char* name) const
{
    for (const ShaderSampler& s : samplers)
        if (s.name == name)
            return &s;
    return nullptr;
}

bool ShaderCompiler::StageOfProfile(const char* profile, ShaderStage& out)
{
    static const struct {
        const char* name;
        ShaderStage stage;
    } profiles[] = {
        {"vs_1_1", ShaderStage::Vertex}, {"vs_2_0", ShaderStage::Vertex}, {"vs_2_a", ShaderStage::Vertex},
        {"vs_3_0", ShaderStage::Vertex}, {"ps_2_0", ShaderStage::Pixel},  {"ps_2_a", ShaderStage::Pixel},
        {"ps_2_b", ShaderStage::Pixel},  {"ps_3_0", ShaderStage::Pixel},
    };
    if (!profile)
        return false;
    for (const auto& p : profiles) {
        if (std::strcmp(p.name, profile) == 0) {
            out = p.stage;
            return true;
        }
    }
    return false;
}

bool ShaderCompiler::IsOwnStamp(const u32* words, size_t count)
{
    return words && count >= 5 && words[2] == OwnGenerator() && words[4] == VERSION;
}

namespace {

Result TranslateNow(const u32* words, size_t count, ShaderStage stage, std::string& glsl,
                    ShaderReflection& reflection, std::string& errors, bool withText)
{
    spvc_context context = nullptr;
    if (spvc_context_create(&context) != SPVC_SUCCESS) {
        errors = "cannot start the translator";
        return Result::OutOfMemory;
    }
    Result result = Result::InvalidData;
    do {
        spvc_parsed_ir ir = nullptr;
        spvc_compiler compiler = nullptr;
        if (spvc_context_parse_spirv(context, words, count, &ir) != SPVC_SUCCESS ||
            spvc_context_create_compiler(context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                         &compiler) != SPVC_SUCCESS) {
            errors = spvc_context_get_last_error_string(context);
            break;
        }
        spvc_compiler_options options = nullptr;
        spvc_compiler_create_compiler_options(compiler, &options);
        spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
        spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
        spvc_compiler_install_compiler_options(compiler, options);

        spvc_resources resources = nullptr;
        if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) {
            errors = spvc_context_get_last_error_string(context);
            break;
        }
        const spvc_reflected_resource* list = nullptr;
        size_t n = 0;
        spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &n);
        if (n > 1) {
            errors = "globals must lie in one constant block";
            break;
        }
        if (n == 1) {
            if (!ReflectBlock(compiler, list[0], reflection, errors))
                break;
            // The two stages' blocks differ in binding, so they must differ in name for
            // the stages to link into one program.
            const bool vertex = stage == ShaderStage::Vertex;
            spvc_compiler_set_decoration(compiler, list[0].id, SpvDecorationBinding,
                                         vertex ? ShaderCompiler::VERTEX_BLOCK_BINDING : ShaderCompiler::PIXEL_BLOCK_BINDING);
            spvc_compiler_set_name(compiler, list[0].base_type_id, vertex ? ShaderCompiler::VERTEX_BLOCK_NAME : ShaderCompiler::PIXEL_BLOCK_NAME);
            spvc_compiler_set_name(compiler, list[0].id, vertex ? "vsConstants" : "psConstants");
        }
        if (!PlaceInterface(compiler, resources, stage, errors))
            break;
        // Only the samplers the entry point reads go into the table, as with the constants.
        spvc_set active = nullptr;
        spvc_resources activeResources = nullptr;
        if (spvc_compiler_get_active_interface_variables(compiler, &active) != SPVC_SUCCESS ||
            spvc_compiler_create_shader_resources_for_active_variables(compiler, &activeResources, active) !=
                SPVC_SUCCESS) {
            errors = spvc_context_get_last_error_string(context);
            break;
        }
        spvc_resources_get_resource_list_for_type(activeResources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &list, &n);
        bool samplersOk = true;
        for (size_t i = 0; i < n; ++i) {
            ShaderSampler s;
            s.name = list[i].name ? list[i].name : "";
            s.registerIndex = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding);
            // An array takes consecutive registers from its first, as its texture units.
            const spvc_type type = spvc_compiler_get_type_handle(compiler, list[i].type_id);
            const unsigned dims = spvc_type_get_num_array_dimensions(type);
            if (dims > 1 || (dims == 1 && !spvc_type_array_dimension_is_literal(type, 0))) {
                errors = "sampler '" + s.name + "': only single samplers and one-dimensional arrays are supported";
                samplersOk = false;
                break;
            }
            s.count = dims == 1 ? spvc_type_get_array_dimension(type, 0) : 1;
            if (s.count == 0 || s.registerIndex >= MAX_SAMPLERS || s.count > MAX_SAMPLERS - s.registerIndex) {
                errors = "sampler '" + s.name + "' lies outside s0..s15";
                samplersOk = false;
                break;
            }
            reflection.samplers.push_back(std::move(s));
        }
        if (!samplersOk)
            break;
        // Only what the entry point reads is declared: a sampler the other stage uses keeps
        // its register there, and one this stage merely declares (numbered apart when the
        // text gives it no register) cannot clash with it at link time.
        if (spvc_compiler_set_enabled_interface_variables(compiler, active) != SPVC_SUCCESS) {
            errors = spvc_context_get_last_error_string(context);
            break;
        }
        if (!withText) {
            result = Result::Ok;
            break;
        }
        const char* text = nullptr;
        if (spvc_compiler_compile(compiler, &text) != SPVC_SUCCESS || !text) {
            errors = spvc_context_get_last_error_string(context);
            break;
        }
        glsl = text;
        result = Result::Ok;
    } while (false);
    spvc_context_destroy(context);
    if (result != Result::Ok)
        reflection = ShaderReflection();
    return result;
}

} // namespace

// The entry points the bounded jobs call.
void RunGlslang(CompileJob& job)
{
    StartGlslang();
    RunCompileImpl(job);
}

Result ValidateWords(const u32* words, size_t count, std::string& errors)
{
    return ValidateWordsImpl(words, count, errors);
}

Result TranslateWords(const u32* words, size_t count, ShaderStage stage, std::string& glsl,
                      ShaderReflection& reflection, std::string& errors, bool withText)
{
    return TranslateNow(words, count, stage, glsl, reflection, errors, withText);
}

} // namespace zel::gfx
