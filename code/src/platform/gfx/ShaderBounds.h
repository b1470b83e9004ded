// What keeps shader text and SPIR-V from outside (a mod's shaders, a cache file) from
// crashing, hanging or ballooning the compiler libraries: a bounded preprocessing pass of
// our own before the text reaches the compiler, a bounded walk of SPIR-V words before the
// translator or a driver sees them, and a worker thread with a large stack and a time
// budget for the library calls themselves.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/gfx/ShaderCompiler.h"

namespace zel::gfx {

// Preprocesses the text as the compiler will (macros, conditionals, includes) without
// keeping the result, and checks the include depth and count, the work of macro
// expansion, the size of the expanded text and the nesting of brackets against the
// limits of ShaderCompiler. Every include read goes into includes, so that the compiler
// is served the same texts without reading again. False with the reason in errors.
bool CheckShaderText(const char* source, size_t length, const char* sourceName, const std::string& preamble,
                     IShaderIncludeHandler* handler, std::map<std::string, std::string>& includes,
                     std::string& errors);

// Array sizes and call depth of words that passed the validator. False with the reason.
bool CheckSpirvBounds(const u32* words, size_t count, std::string& errors);

// What one compile owns: the worker may outlive the call that started it.
struct CompileJob {
    std::string source;
    std::string name;
    std::string entryPoint;
    std::string preamble;
    std::map<std::string, std::string> includes;
    ShaderStage stage = ShaderStage::Vertex;
    bool debug = false;
    std::vector<u32> spirv;
    std::string errors;
    Result result = Result::InvalidData;
};

// The compiler library's side (a file of its own, built as the libraries are, without
// type information): the compile of a checked job, the validator with the bounds, and
// the translator. Everything that owns a job lives outside it.
void RunGlslang(CompileJob& job);
Result ValidateWords(const u32* words, size_t count, std::string& errors);
// withText false: the constant table only, no GLSL is written (glsl stays empty).
Result TranslateWords(const u32* words, size_t count, ShaderStage stage, std::string& glsl,
                      ShaderReflection& reflection, std::string& errors, bool withText = true);

// Runs the job on a thread with a large stack while it uses at most the time budget of
// processor time (far longer on the clock: WALL_GUARD_FACTOR times). When the budget runs
// out the job finishes on its own, detached, so everything it touches must be owned by
// the job itself.
enum class BoundedRun : u8 {
    Done,
    TimedOut,    // the run used more processor time than the budget
    NoThread,    // the worker could not be started
    WallClock,   // the far wall-clock guard ran out
    NoProcess,   // the compile's process could not be started
    Crashed,     // the compile's process died, or left no whole result
    OutOfBounds, // the compile's process wrote more than its output bound
    Stalled,     // the compile's process used no processor time for STALL_MS (stuck)
};
BoundedRun RunBounded(std::function<void()> job);
// Compiles the checked job in a child process under the same budget (its processor
// time, read by the parent), an address-space limit (COMPILE_MEMORY_BYTES beyond what
// the process had), no core file, and MAX_COMPILE_OUTPUT_BYTES of result. A crash, a hang
// or a runaway compile ends the child and fails this job only.
BoundedRun RunCompileIsolated(CompileJob& job);
// The reason a run did not finish, for the caller's errors ("the compile took ...").
std::string BoundedRunFailure(BoundedRun run, const char* what);

} // namespace zel::gfx
