#include "script/ScriptFrameBudget.h"

#include <algorithm>

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/LogWindow.h"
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

namespace {

FramePool s_uiPool;
const void* s_uiPoolState = nullptr; // the script state the pool counts for

// The UI's passed budgets of each kind (ScriptBudgetHit's order): one logged a window.
LogWindow s_uiReported[4] = {LogWindow(1), LogWindow(1), LogWindow(1), LogWindow(1)};

bool ReportedLately(ScriptBudgetHit kind)
{
    return !s_uiReported[u32(kind)].WouldLog(Timer::GetFrameCount());
}

// A new kernel frame, or a new script state (a restarted script server), fills the pool.
FramePool& CurrentUiPool(const void* state)
{
    const u32 frame = Timer::GetFrameCount();
    if (!s_uiPool.started || s_uiPool.frame != frame || s_uiPoolState != state) {
        s_uiPool.started = true;
        s_uiPool.frame = frame;
        s_uiPool.used = 0;
        if (s_uiPoolState != state)
            for (LogWindow& r : s_uiReported) // a new state's UI is reported anew
                r.Reset();
        s_uiPoolState = state;
    }
    return s_uiPool;
}

} // namespace

ScriptUiFrameBudget::ScriptUiFrameBudget(ScriptServer& server) : m_server(server)
{
    if (!server.GetState() || server.IsBudgeted())
        return;
    const FramePool& pool = CurrentUiPool(server.GetState());
    ScriptBudget budget = ScriptBudget::ForUserInterface();
    const u64 left = pool.used < SCRIPT_UI_FRAME_INSTRUCTIONS ? SCRIPT_UI_FRAME_INSTRUCTIONS - pool.used : 0;
    // With the share spent a call still opens a scope: it stops at its first count.
    budget.instructions = std::min(budget.instructions, std::max<u64>(left, 1));
    m_scope.emplace(server, "user interface", budget);
    // Reported lately: a UI passing a budget frame after frame is not logged each time.
    for (ScriptBudgetHit kind : {ScriptBudgetHit::Instructions, ScriptBudgetHit::Memory, ScriptBudgetHit::Time})
        if (ReportedLately(kind))
            m_scope->Quiet(kind);
}

ScriptUiFrameBudget::~ScriptUiFrameBudget()
{
    if (!m_scope)
        return;
    CurrentUiPool(m_server.GetState()).used += m_server.GetBudgetInstructions();
    const ScriptBudgetHit hit = m_scope->GetHit();
    // Every pass counts, logged or kept out: a UI passing it frame after frame widens its window.
    if (hit != ScriptBudgetHit::None)
        s_uiReported[u32(hit)].Add(Timer::GetFrameCount());
    m_scope.reset();
}

void ScriptUiFrameBudget::NewFrame()
{
    s_uiPool.used = 0;
}

u64 ScriptUiFrameBudget::GetFrameUsed()
{
    return s_uiPool.used;
}

u32 ScriptUiFrameBudget::GetReportWindowFrames()
{
    u32 frames = 0;
    for (const LogWindow& r : s_uiReported)
        frames = std::max(frames, r.GetWindowFrames());
    return frames;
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
