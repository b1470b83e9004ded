// HLSL in the shader model 2 and 3 style compiled to SPIR-V words, and SPIR-V words
// turned into GLSL 450 with a constant table, in place of the platform's effect
// compiler. Nothing above the layer sees the compiler libraries.
//
// The constant table follows from the one uniform block that holds a shader's globals:
// a constant's register is its byte offset / 16 and its register count its size rounded
// up to 16 bytes. Only float4, float4x4 and arrays of them keep registers and offsets in
// step, so any other global type the shader reads is a compile error. Globals and
// samplers the shader does not read are left out of the table.
#pragma once

#include <string>
#include <vector>

#include "platform/gfx/GfxTypes.h"

namespace zel::gfx {

enum class ShaderStage : u8 {
    Vertex,
    Pixel,
};

struct ShaderConstant {
    std::string name;
    u32 registerIndex = 0;
    u32 registerCount = 0;
    u32 rows = 1;     // 1 for float4, 4 for float4x4
    u32 elements = 1; // array length, 1 for a single value
};

struct ShaderSampler {
    std::string name;
    u32 registerIndex = 0; // s0..s15, also the texture unit
    u32 count = 1;         // array length: the registers from registerIndex on
};

struct ShaderReflection {
    std::vector<ShaderConstant> constants;
    std::vector<ShaderSampler> samplers;

    // Null when the shader has no constant or sampler of that name.
    const ShaderConstant* FindConstant(const char* name) const;
    const ShaderSampler* FindSampler(const char* name) const;
};

struct ShaderMacro {
    const char* name;
    const char* definition;
};

// Supplies the text of an #include; false refuses the name (the compile then fails).
class IShaderIncludeHandler {
public:
    virtual bool Open(const char* name, std::string& text) = 0;

protected:
    virtual ~IShaderIncludeHandler() = default;
};

// Where shader text comes from. Data (a mod may have written it) is compiled in a
// process of its own; the engine's built-in text on a worker thread of this one.
enum class ShaderSource : u8 { Data, BuiltIn };

class ShaderCompiler {
public:
    // The profile ("vs_2_0" .. "vs_3_0", "ps_2_0" .. "ps_3_0") gives the stage. On failure
    // errors holds the compiler's messages, or the bound the text passed, and the result
    // is InvalidData (InvalidCall for an unknown profile). The include handler is called
    // on the calling thread only.
    static Result CompileHlsl(const char* source, size_t length, const char* sourceName, const char* entryPoint,
                              const char* profile, const ShaderMacro* macros, u32 macroCount,
                              IShaderIncludeHandler* includes, bool debug, std::vector<u32>& spirv,
                              std::string& errors, ShaderSource from = ShaderSource::Data);

    // GLSL 450 source and the constant table of a shader compiled by CompileHlsl. The
    // uniform block gets binding 0 for vertex and 1 for pixel shaders; samplers keep
    // their registers as bindings.
    static Result Translate(const u32* words, size_t count, ShaderStage stage, std::string& glsl,
                            ShaderReflection& reflection, std::string& errors);
    // The same checks and constant table without writing any GLSL, for a device that
    // runs no shader.
    static Result Reflect(const u32* words, size_t count, ShaderStage stage, ShaderReflection& reflection,
                          std::string& errors);

    // The stage a profile compiles for; false for a name the layer does not know.
    static bool StageOfProfile(const char* profile, ShaderStage& out);

    // The vertex attribute location of an input semantic (name in upper case without its
    // index), the same as the vertex declarations use (GfxVertexDecl.h): POSITION 0,
    // BLENDWEIGHT 1, BLENDINDICES 2, NORMAL 3, COLOR0-1 4-5, TANGENT 6, BINORMAL 7,
    // TEXCOORD0-7 8-15. False for other semantics. Varyings between
    // the stages use TEXCOORD0-9 as 0-9, COLOR0-1 as 10-11 and FOG as 12.
    static bool AttributeLocation(const char* semantic, u32 index, u32& out);

    // The validator of the SPIR-V tools, then the bounds below (array sizes, call depth):
    // words from a cache file pass here before they are translated. InvalidData with the
    // reason in errors.
    static Result ValidateSpirv(const u32* words, size_t count, std::string& errors);
    // The same for many modules in one worker run (a cache file's entries): errors[i] is
    // empty for a module that passes. False when the run did not finish within the time
    // budget: every module then counts as failed.
    struct SpirvWords {
        const u32* words;
        size_t count;
    };
    static bool ValidateSpirvEach(const std::vector<SpirvWords>& modules, std::vector<std::string>& errors);

    // Words validated in this process (ValidateSpirv and ValidateSpirvEach note those that
    // pass) or known from a record of an earlier validation of the very same words: Translate
    // and Reflect do not run the validator on them again. They are known by a keyed hash
    // (SipHash-2-4 under a key made at random for the process), so other words cannot pass
    // for them; at most MAX_NOTED_MODULES are kept, others are validated again.
    static void NoteValidated(const u32* words, size_t count);
    static constexpr u32 MAX_NOTED_MODULES = 1u << 16;
    // SipHash-2-4 of the words' little-endian bytes under a 128-bit key.
    static u64 KeyedHash(const u8 key[16], const u32* words, size_t count);

    // Whether the words were made by this build's compiler (the stamp CompileHlsl leaves
    // in the module header): words of another version are compiled again.
    static bool IsOwnStamp(const u32* words, size_t count);

    // Changes whenever the compiled words of the same source could change. It goes into
    // the schema word of the module header, beside the compiler library's own version in
    // the generator word, so that stored SPIR-V made by another version is never reused.
    static constexpr u32 VERSION = 2;

    // What shader text may cost before the compiler library sees it. Text from a mod
    // reaches the compiler, so every bound is checked on our side first; a shader that
    // passes one fails to compile with the reason in errors.
    static constexpr u32 MAX_INCLUDE_DEPTH = 16;
    static constexpr u32 MAX_INCLUDES = 256;                // #include lines read, per compile
    static constexpr u32 MAX_PREPROCESSED_BYTES = 1u << 20; // the text after preprocessing
    static constexpr u32 MAX_NESTING = 128;                 // brackets, and macro arguments
    static constexpr u32 MAX_TOP_LEVEL_BLOCKS = 512;        // functions and structures
    static constexpr u32 MAX_ARRAY_BYTES = 1u << 20;        // one array or structure
    static constexpr u32 MAX_CALL_DEPTH = 64;
    // The validator and the translator run on a worker with this stack, for at most the
    // time budget of the worker's processor time; a run that takes longer fails (the
    // worker finishes on its own). CompileHlsl runs the compiler library in a child
    // process with the same stack and budget, COMPILE_MEMORY_BYTES of address space
    // beyond what the process had, and MAX_COMPILE_OUTPUT_BYTES of result: a child that
    // crashes, hangs or passes a bound is ended and the compile fails. The wall clock
    // ends a worker only at WALL_GUARD_FACTOR times the budget (at least a minute), and a
    // compile's process only when its processor time cannot be read.
    static constexpr u32 WORKER_STACK_BYTES = 256u << 20;
    static constexpr u32 DEFAULT_TIME_BUDGET_MS = 10000;
    static constexpr u64 COMPILE_MEMORY_BYTES = 1ull << 30;
    static constexpr u32 MAX_COMPILE_OUTPUT_BYTES = 32u << 20;
    static constexpr u32 WALL_GUARD_FACTOR = 10;
    static constexpr u32 MIN_WALL_GUARD_MS = 60000;
    static constexpr u32 BUDGET_POLL_MS = 5;
    // A compile's process that uses no processor time for this long is stuck (it forked
    // while another thread held a lock it needs): it is ended and the compile tried once
    // more in a new process.
    static constexpr u32 STALL_MS = 3000;
    static void SetTimeBudget(u32 milliseconds);
    static u32 GetTimeBudget();
    // Ends the waiting workers and waits until no worker runs (a timed-out one may still):
    // the renderer's shutdown calls it before the heap goes. False when one still runs
    // after the time given. The next run starts a new worker.
    static bool WaitForWorkers(u32 milliseconds);

    // The uniform block bindings of the two stages.
    static constexpr u32 VERTEX_BLOCK_BINDING = 0;
    static constexpr u32 PIXEL_BLOCK_BINDING = 1;
    // The uniform block names in the GLSL of the two stages.
    static constexpr const char* VERTEX_BLOCK_NAME = "VertexConstants";
    static constexpr const char* PIXEL_BLOCK_NAME = "PixelConstants";

private:
    // glsl null: no text, the table only.
    static Result TranslateOrReflect(const u32* words, size_t count, ShaderStage stage, std::string* glsl,
                                     ShaderReflection& reflection, std::string& errors);
};

} // namespace zel::gfx
