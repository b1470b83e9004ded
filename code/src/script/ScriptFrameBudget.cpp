#include "script/ScriptFrameBudget.h"

#include <algorithm>

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Timer.h"

namespace zel {

CVar script_frameInstructions("script_frameInstructions", CVAR_INT, "100000000", CVAR_ARCHIVE | CVAR_GUARDED, 10000,
                              2000000000);

namespace {

struct FramePool {
    u32 frame = 0;
    bool started = false;
    u64 used = 0;
    bool reported = false; // a refusal of this frame was logged
};

FramePool s_pool;

u64 PoolSize()
{
    // Before the setting joins the registry (a tool, a test) it reads 0: the default.
    const int n = script_frameInstructions.GetInt();
    return n > 0 ? u64(n) : u64(SCRIPT_DATA_INSTRUCTIONS);
}

// The pool of the current frame: emptied of what earlier frames used.
FramePool& CurrentPool()
{
    const u32 frame = Timer::GetFrameCount();
    if (!s_pool.started || s_pool.frame != frame) {
        s_pool.started = true;
        s_pool.frame = frame;
        s_pool.used = 0;
        s_pool.reported = false;
    }
    return s_pool;
}

} // namespace

ScriptBudget ScriptFrameBudget::Take(const char* name, bool& refused)
{
    FramePool& pool = CurrentPool();
    const u64 size = PoolSize();
    const u64 left = pool.used < size ? size - pool.used : 0;
    ScriptBudget budget = ScriptBudget::FromSettings();
    budget.instructions = std::min(budget.instructions, left);
    refused = left == 0;
    if (refused && !pool.reported) {
        ZEL_LOG_ERROR("'%s' is not run: this frame's %llu script instructions for level logic and cinematics are "
                      "spent (script_frameInstructions); further texts of the frame are dropped",
                      name ? name : "?", static_cast<unsigned long long>(size));
        pool.reported = true;
    }
    return budget;
}

ScriptFrameBudget::ScriptFrameBudget(ScriptServer& server, const char* name)
    : m_server(server), m_before(server.IsBudgeted() ? server.GetBudgetInstructions() : 0),
      m_scope(server, name, Take(name, m_refused))
{
}

ScriptFrameBudget::~ScriptFrameBudget()
{
    if (m_refused)
        return;
    // Inside an outer scope the text ran under that scope's count: its share is what the
    // count grew by.
    const u64 now = m_server.IsBudgeted() ? m_server.GetBudgetInstructions() : 0;
    FramePool& pool = CurrentPool();
    pool.used += now > m_before ? now - m_before : 0;
}

u64 ScriptFrameBudget::GetFrameUsed()
{
    return CurrentPool().used;
}

u64 ScriptFrameBudget::GetFramePool()
{
    return PoolSize();
}

} // namespace zel
