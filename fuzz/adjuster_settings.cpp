// Fuzz target: arbitrary text as adjuster_settings, the value adjuster's row list, with a
// script table to name. The panel keeps at most 64 rows, each naming a variable or a
// table value, and drawing them (into a recorder) stays finite.
#include <cmath>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "kernel/CVar.h"
#include "script/ScriptServer.h"
#include "tools/OnScreenDraw.h"
#include "tools/VarAdjuster.h"

using namespace zel;
using fuzz::Check;

namespace {

CVar fuzz_adjFloat("fuzz_adjFloat", CVAR_FLOAT, "1");
CVar fuzz_adjInt("fuzz_adjInt", CVAR_INT, "1");
CVar fuzz_adjColour("fuzz_adjColour", CVAR_COLOR, "1 2 3 4");

void CheckLines(void*, const float* points, u32 count, u32)
{
    for (u32 i = 0; i < 2 * count; ++i)
        Check(std::isfinite(points[i]));
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::StartKernelOnce()) {
        ScriptServer* scripts = ScriptServer::Get();
        Check(scripts->Initialize());
        Check(scripts->RunString("FuzzAdj = { a = { b = 1.5, c = 2 }, d = 3 }", "fuzz"));
        OnScreenRecorder recorder;
        recorder.lines = &CheckLines;
        SetOnScreenRecorder(&recorder);
    }
    CVar* settings = CVar::Find("adjuster_settings");
    CVar* enable = CVar::Find("adjuster_enable");
    Check(settings && enable);
    const std::string text(reinterpret_cast<const char*>(data), size < 4096 ? size : 4096);
    settings->SetText("");
    VarAdjuster adjuster;
    fuzz::Reached();
    settings->SetText(text.c_str());
    Check(adjuster.GetCount() <= ADJUSTER_MAX_ROWS);
    for (u32 i = 0; i < adjuster.GetCount(); ++i) {
        const AdjusterItem& row = adjuster.GetRow(i);
        Check(row.var != nullptr || row.table.IsValid());
        Check(row.kind >= ADJUSTER_INT && row.kind <= ADJUSTER_BRIGHTNESS);
    }
    enable->SetInt(1);
    adjuster.Draw();
    enable->SetInt(0);
    settings->SetText("");
    return 0;
}
