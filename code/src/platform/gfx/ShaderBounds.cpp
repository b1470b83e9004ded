#include "ShaderBounds.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace zel::gfx {

namespace {

std::atomic<u32> s_timeBudgetMs{ShaderCompiler::DEFAULT_TIME_BUDGET_MS};

} // namespace

// --- SPIR-V

bool CheckSpirvBounds(const u32* words, size_t count, std::string& errors)
{
    if (!words || count < 5) {
        errors = "not SPIR-V";
        return false;
    }
    const u32 bound = words[3];
    if (bound == 0 || bound > count * 4 + 16) {
        errors = "the id bound does not fit the words";
        return false;
    }
    std::vector<u64> size(bound, 0);
    std::vector<u64> constant(bound, 0);
    std::vector<bool> isConstant(bound, false);
    std::vector<std::vector<u32>> calls(bound);
    std::vector<bool> isFunction(bound, false);
    u32 current = 0;
    auto id = [&](size_t at) -> u32 { return words[at] < bound ? words[at] : 0; };
    auto mul = [](u64 a, u64 b) { return a != 0 && b > ~u64(0) / a ? ~u64(0) : a * b; };
    for (size_t at = 5; at < count;) {
        const u32 n = words[at] >> 16;
        const u32 op = words[at] & 0xFFFF;
        if (n == 0 || n > count - at) {
            errors = "an instruction runs past the words";
            return false;
        }
        switch (op) {
        case 20: // OpTypeBool
            if (n >= 2)
                size[id(at + 1)] = 4;
            break;
        case 21: // OpTypeInt
        case 22: // OpTypeFloat
            if (n >= 3)
                size[id(at + 1)] = std::max<u32>(words[at + 2] / 8, 1);
            break;
        case 23: // OpTypeVector
        case 24: // OpTypeMatrix
            if (n >= 4)
                size[id(at + 1)] = mul(size[id(at + 2)], words[at + 3]);
            break;
        case 28: // OpTypeArray
            if (n >= 4) {
                const u32 length = id(at + 3);
                const u64 bytes = mul(size[id(at + 2)], isConstant[length] ? constant[length] : 1);
                if (bytes > ShaderCompiler::MAX_ARRAY_BYTES) {
                    errors = "an array of " + std::to_string(bytes) + " bytes passes the bound of " +
                             std::to_string(ShaderCompiler::MAX_ARRAY_BYTES);
                    return false;
                }
                size[id(at + 1)] = bytes;
            }
            break;
        case 30: { // OpTypeStruct
            u64 total = 0;
            for (u32 i = 2; i < n; ++i)
                total += size[id(at + i)];
            if (n >= 2) {
                if (total > ShaderCompiler::MAX_ARRAY_BYTES) {
                    errors = "a structure of " + std::to_string(total) + " bytes passes the bound";
                    return false;
                }
                size[id(at + 1)] = total;
            }
            break;
        }
        case 43: // OpConstant
            if (n >= 4) {
                constant[id(at + 2)] = words[at + 3];
                isConstant[id(at + 2)] = true;
            }
            break;
        case 54: // OpFunction
            if (n >= 3) {
                current = id(at + 2);
                isFunction[current] = true;
            }
            break;
        case 56: // OpFunctionEnd
            current = 0;
            break;
        case 57: // OpFunctionCall
            if (n >= 4 && current != 0)
                calls[current].push_back(id(at + 3));
            break;
        default:
            break;
        }
        at += n;
    }
    // The longest call chain, walked without recursion; a cycle is refused.
    std::vector<u32> depth(bound, 0);
    std::vector<u8> state(bound, 0); // 0 new, 1 on the path, 2 done
    for (u32 f = 1; f < bound; ++f) {
        if (!isFunction[f] || state[f] == 2)
            continue;
        std::vector<std::pair<u32, size_t>> path{{f, 0}};
        state[f] = 1;
        while (!path.empty()) {
            auto& [fn, next] = path.back();
            if (next < calls[fn].size()) {
                const u32 callee = calls[fn][next++];
                if (state[callee] == 1) {
                    errors = "a function calls itself";
                    return false;
                }
                if (state[callee] == 0) {
                    state[callee] = 1;
                    path.emplace_back(callee, 0);
                }
                continue;
            }
            u32 d = 1;
            for (u32 callee : calls[fn])
                d = std::max(d, depth[callee] + 1);
            depth[fn] = d;
            state[fn] = 2;
            if (d > ShaderCompiler::MAX_CALL_DEPTH) {
                errors = "calls nest deeper than " + std::to_string(ShaderCompiler::MAX_CALL_DEPTH);
                return false;
            }
            path.pop_back();
        }
    }
    return true;
}

// --- The worker

void ShaderCompiler::SetTimeBudget(u32 milliseconds)
{
    s_timeBudgetMs = milliseconds;
}

u32 ShaderCompiler::GetTimeBudget()
{
    return s_timeBudgetMs;
}

namespace {

struct WorkerState {
    std::function<void()> job;
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
};

// Workers still running, a timed-out one among them: shutdown waits for them, as they use
// the engine's heap.
std::mutex s_liveLock;
std::condition_variable s_liveSignal;
u32 s_live = 0;

void* WorkerMain(void* arg)
{
    {
        std::unique_ptr<std::shared_ptr<WorkerState>> owned(static_cast<std::shared_ptr<WorkerState>*>(arg));
        WorkerState& state = **owned;
        state.job();
        std::lock_guard<std::mutex> hold(state.lock);
        state.done = true;
        state.doneSignal.notify_all();
    }
    std::lock_guard<std::mutex> hold(s_liveLock);
    --s_live;
    s_liveSignal.notify_all();
    return nullptr;
}

} // namespace

bool ShaderCompiler::WaitForWorkers(u32 milliseconds)
{
    std::unique_lock<std::mutex> hold(s_liveLock);
    return s_liveSignal.wait_for(hold, std::chrono::milliseconds(milliseconds), [] { return s_live == 0; });
}

std::string BoundedRunFailure(BoundedRun run, const char* what)
{
    if (run == BoundedRun::NoThread)
        return std::string("no worker thread for the ") + what;
    return std::string("the ") + what + " took longer than " + std::to_string(ShaderCompiler::GetTimeBudget()) + " ms";
}

BoundedRun RunBounded(std::function<void()> job)
{
    auto state = std::make_shared<WorkerState>();
    state->job = std::move(job);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, ShaderCompiler::WORKER_STACK_BYTES);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto* arg = new std::shared_ptr<WorkerState>(state);
    {
        std::lock_guard<std::mutex> hold(s_liveLock);
        ++s_live;
    }
    const int made = pthread_create(&thread, &attr, WorkerMain, arg);
    pthread_attr_destroy(&attr);
    if (made != 0) {
        delete arg;
        std::lock_guard<std::mutex> hold(s_liveLock);
        --s_live;
        return BoundedRun::NoThread;
    }
    std::unique_lock<std::mutex> hold(state->lock);
    return state->doneSignal.wait_for(hold, std::chrono::milliseconds(s_timeBudgetMs.load()),
                                      [&] { return state->done; })
               ? BoundedRun::Done
               : BoundedRun::TimedOut;
}

// --- The compiler entry points

namespace {

// Words validated, and translated when asked, on the worker.
struct WordsJob {
    std::vector<u32> words;
    ShaderStage stage = ShaderStage::Vertex;
    std::string glsl;
    ShaderReflection reflection;
    std::string errors;
    Result result = Result::InvalidData;
};

bool IsIdentifier(const char* s)
{
    if (!s || !*s || (*s >= '0' && *s <= '9'))
        return false;
    for (; *s; ++s) {
        const char c = *s;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

} // namespace

Result ShaderCompiler::CompileHlsl(const char* source, size_t length, const char* sourceName, const char* entryPoint,
                                   const char* profile, const ShaderMacro* macros, u32 macroCount,
                                   IShaderIncludeHandler* includes, bool debug, std::vector<u32>& spirv,
                                   std::string& errors)
{
    spirv.clear();
    errors.clear();
    auto job = std::make_shared<CompileJob>();
    if (!source || !entryPoint || !StageOfProfile(profile, job->stage)) {
        errors = "unknown shader profile or missing source";
        return Result::InvalidCall;
    }
    if (length > MAX_PREPROCESSED_BYTES) {
        errors = "the text passes " + std::to_string(MAX_PREPROCESSED_BYTES) + " bytes";
        return Result::InvalidData;
    }
    for (u32 i = 0; i < macroCount; ++i) {
        if (!IsIdentifier(macros[i].name) || (macros[i].definition && std::strchr(macros[i].definition, '\n'))) {
            errors = "bad macro name or definition";
            return Result::InvalidCall;
        }
        job->preamble += "#define ";
        job->preamble += macros[i].name;
        job->preamble += ' ';
        job->preamble += macros[i].definition ? macros[i].definition : "";
        job->preamble += '\n';
    }
    job->name = sourceName ? sourceName : "shader";
    // Our own pass first, on this thread: it reads the includes and refuses text that
    // would crash, hang or balloon the compiler.
    if (!CheckShaderText(source, length, job->name.c_str(), job->preamble, includes, job->includes, errors))
        return Result::InvalidData;
    job->source.assign(source, length);
    job->entryPoint = entryPoint;
    job->debug = debug;
    const BoundedRun run = RunBounded([job] { RunGlslang(*job); });
    if (run != BoundedRun::Done) {
        errors = BoundedRunFailure(run, "compile");
        return Result::InvalidData;
    }
    errors = job->errors;
    if (job->result == Result::Ok)
        spirv = std::move(job->spirv);
    return job->result;
}

Result ShaderCompiler::ValidateSpirv(const u32* words, size_t count, std::string& errors)
{
    errors.clear();
    if (!words) {
        errors = "not SPIR-V";
        return Result::InvalidData;
    }
    // The validator walks type and control-flow graphs of words from outside: on the
    // worker, with its stack and time budget.
    auto job = std::make_shared<WordsJob>();
    job->words.assign(words, words + count);
    const BoundedRun run =
        RunBounded([job] { job->result = ValidateWords(job->words.data(), job->words.size(), job->errors); });
    if (run != BoundedRun::Done) {
        errors = BoundedRunFailure(run, "validation");
        return Result::InvalidData;
    }
    errors = std::move(job->errors);
    return job->result;
}

bool ShaderCompiler::ValidateSpirvEach(const std::vector<SpirvWords>& modules, std::vector<std::string>& errors)
{
    struct Batch {
        std::vector<std::vector<u32>> modules;
        std::vector<std::string> errors;
    };
    auto batch = std::make_shared<Batch>();
    for (const SpirvWords& m : modules)
        batch->modules.emplace_back(m.words, m.words + (m.words ? m.count : 0));
    batch->errors.resize(modules.size());
    const BoundedRun run = RunBounded([batch] {
        for (size_t i = 0; i < batch->modules.size(); ++i) {
            const std::vector<u32>& w = batch->modules[i];
            std::string& why = batch->errors[i];
            if (ValidateWords(w.data(), w.size(), why) == Result::Ok)
                why.clear();
            else if (why.empty())
                why = "invalid";
        }
    });
    if (run != BoundedRun::Done) {
        errors.assign(modules.size(), BoundedRunFailure(run, "validation"));
        return false;
    }
    errors = std::move(batch->errors);
    return true;
}

Result ShaderCompiler::Translate(const u32* words, size_t count, ShaderStage stage, std::string& glsl,
                                 ShaderReflection& reflection, std::string& errors)
{
    glsl.clear();
    errors.clear();
    reflection = ShaderReflection();
    if (!words) {
        errors = "not SPIR-V";
        return Result::InvalidData;
    }
    // Words reach the device from cache files too: the translator sees only words the
    // validator and our bounds accept, both on the worker.
    auto job = std::make_shared<WordsJob>();
    job->words.assign(words, words + count);
    job->stage = stage;
    const BoundedRun run = RunBounded([job] {
        job->result = ValidateWords(job->words.data(), job->words.size(), job->errors);
        if (job->result == Result::Ok)
            job->result = TranslateWords(job->words.data(), job->words.size(), job->stage, job->glsl,
                                         job->reflection, job->errors);
    });
    if (run != BoundedRun::Done) {
        errors = BoundedRunFailure(run, "translation");
        return Result::InvalidData;
    }
    errors = std::move(job->errors);
    if (job->result != Result::Ok)
        return job->result;
    glsl = std::move(job->glsl);
    reflection = std::move(job->reflection);
    return Result::Ok;
}

} // namespace zel::gfx
