// The instruction pool of a frame: data texts that the game runs as it plays (a logic
// entity's "Eval" action, a cinematic's "eval_script" command) each run under the data
// budgets, and all of them together within one frame may use at most
// `script_frameInstructions` instructions (default 10^8, what one data file may use).
// A text that starts with the pool spent does not run: one ERROR for the first such text
// of a frame. The pool fills again when the kernel's frame counter moves on, so the
// bound is on instructions counted, not on time, and the same level takes the same
// course on every machine.
//
//     ScriptFrameBudget budget(*scripts, "eval_script");
//     if (budget.Refused())
//         return;                         // logged
//     ok = scripts->RunString(text, "eval_script") && !budget.Failed();
#pragma once

#include <optional>

#include "kernel/Types.h"
#include "script/ScriptServer.h"

namespace zel {

class ScriptFrameBudget {
public:
    ScriptFrameBudget(ScriptServer& server, const char* name);
    // Charges what the text used to the frame's pool.
    ~ScriptFrameBudget();
    ScriptFrameBudget(const ScriptFrameBudget&) = delete;
    ScriptFrameBudget& operator=(const ScriptFrameBudget&) = delete;

    // The pool was spent: the text must not run.
    bool Refused() const { return m_refused; }
    // The text passed its budget (its own or what was left of the pool).
    bool Failed() const { return m_scope.Failed(); }
    const char* GetMessage() const { return m_scope.GetMessage(); }

    // What the current frame's texts have used, and the pool (tests, the stats).
    static u64 GetFrameUsed();
    static u64 GetFramePool();

private:
    static ScriptBudget Take(const char* name, bool& refused);

    ScriptServer& m_server;
    bool m_refused = false;
    u64 m_before = 0;
    ScriptBudgetScope m_scope;
};

// The user interface's share of a frame: every UI pass and call of the engine into a UI
// script (a mod's) opens its scope through this class when no scope is open, and all of a
// frame's together may use at most SCRIPT_UI_FRAME_INSTRUCTIONS instructions (a constant:
// the data cannot raise it), within the UI's own budgets. The pool fills again when the
// kernel's frame counter moves on, the UI's update begins, or the script state is new. A
// UI whose callbacks pass a budget (this share, the memory budget, the time) every frame
// are reported once a LogWindow for each budget (SCRIPT_UI_REPORT_FRAMES frames, twice as
// long each time the UI goes on passing it), not once a frame.
class ScriptUiFrameBudget {
public:
    explicit ScriptUiFrameBudget(ScriptServer& server);
    // Charges what the calls used to the frame's pool.
    ~ScriptUiFrameBudget();
    ScriptUiFrameBudget(const ScriptUiFrameBudget&) = delete;
    ScriptUiFrameBudget& operator=(const ScriptUiFrameBudget&) = delete;

    // Whether this object opened the scope (false inside an outer one).
    bool IsOpen() const { return m_scope.has_value(); }
    // The UI's frame begins (its update): the pool fills again.
    static void NewFrame();
    static u64 GetFrameUsed();
    // The longest of the report windows, in frames: a UI that passes no budget for twice
    // this long is reported at once again.
    static u32 GetReportWindowFrames();

private:
    ScriptServer& m_server;
    std::optional<ScriptBudgetScope> m_scope;
};

} // namespace zel
