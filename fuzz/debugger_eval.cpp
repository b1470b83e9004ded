// Arbitrary bytes as texts the script debugger evaluates at a stop: a watch, a
// condition, members, the left and the right side of a change. A window without a screen
// answers the stop on its own thread. Checks that every request is served, the stopped
// function still returns, the script stack is as it was and the hook is gone after
// Stop. Evaluations are bounded by the debugger's own instruction bound.
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <lua.hpp>

#include "ScriptFuzzSupport.h"
#include "kernel/Kernel.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "tools/ScriptDebugger.h"

using namespace zel;

namespace {

constexpr size_t INPUT_LIMIT = 2048;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Answers the one stop with the requests, then continues.
class FuzzWindow : public IDebuggerWindow {
public:
    explicit FuzzWindow(std::string text) : m_text(std::move(text)) {}
    ~FuzzWindow() override
    {
        Post(nullptr);
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Open(ScriptDebugger& debugger, std::string&) override
    {
        m_debugger = &debugger;
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    void ShowStop(const DebuggerStop&) override
    {
        Post([this] {
            DebuggerValue value;
            std::vector<DebuggerValue> rows;
            std::string result;
            const char* text = m_text.c_str();
            served += m_debugger->EvaluateWatch(text, value) || value.error;
            served += m_debugger->Eval(text, result);
            served += m_debugger->GetMembers(text, rows) || true;
            served += m_debugger->Modify(text, "1", result);
            served += m_debugger->Modify("y", text, result);
            served += m_debugger->GetLocals(rows);
            Check(m_debugger->Continue());
        });
    }
    void ShowMessage(const char*, const char*) override {}
    void Resumed() override {}
    void SetButtonStates(u32) override {}
    void AddLogLine(u32, const char*) override {}
    void ApplySettings(const DebuggerSettings&) override {}
    void FillSettings(DebuggerSettings&) override {}
    void Close() override
    {
        Post([this] { m_debugger->OnWindowClosed(); });
        Post(nullptr);
    }

    int served = 0;

private:
    void Post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tasks.push_back(std::move(task));
        m_wake.notify_all();
    }
    void Run()
    {
        m_debugger->OnWindowReady();
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_wake.wait(lock, [this] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            if (!task)
                return;
            task();
        }
    }

    std::string m_text;
    ScriptDebugger* m_debugger = nullptr;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
};

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    static const bool files = fuzz::StartScriptDataFolder();
    Check(files);
    ScriptServer* server = ScriptServer::Get();
    Check(server->Initialize());
    RegisterGlobalScriptNatives();
    zel::fuzz::Reached();
    if (size > INPUT_LIMIT)
        size = INPUT_LIMIT;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str(); // up to the first zero byte, as any C text

    Check(server->RunString("local up = { 1, 2 }\n"
                            "function stopped(x)\n"
                            "  local y = x * 2\n"
                            "  local v = Vec3(1, 2, 3)\n"
                            "  return y + #up\n"
                            "end\n",
                            "fuzz_eval"));
    lua_State* L = server->GetState();
    const int top = lua_gettop(L);
    {
        ScriptDebugger debugger;
        auto owned = std::make_unique<FuzzWindow>(text);
        FuzzWindow* window = owned.get();
        Check(debugger.Start(std::this_thread::get_id(), std::move(owned)));
        Check(debugger.RequestBreak());
        lua_getglobal(L, "stopped");
        lua_pushnumber(L, 1);
        lua_pcall(L, 1, 1, 0); // a change may have made it fail: only no crash counts
        lua_settop(L, top);
        Check(window->served == 6);
        Check(debugger.Stop());
        Check(server->GetDebugListener() == nullptr);
    }
    Check(lua_gettop(L) == top);
    server->Shutdown();
    return 0;
}
