// A string list of 2,000 items of the shipped "Small" font, scrolled to a new position
// and its items drawn each frame on the null device, against the font manager drawing
// the same visible lines with the same rectangles and clips in the same run. After the
// runs the program prints the ratio with its aim of at most 1.3.
//
//     bench_list [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"

#include <algorithm>
#include "UiBenchFonts.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "rendersystem/QuadBatch.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"
#include "ui/windows/ScrollWnd.h"
#include "ui/windows/StringList.h"

namespace {

using namespace zel;

constexpr int ITEMS = 2000;

struct Setup {
    rend::QuadBatch batch;
    StringList* list = nullptr;
    ScrollWnd* bar = nullptr;
    i32 font = -1;
    std::vector<std::string> texts;
};

Setup& Get()
{
    static Setup* s = [] {
        Kernel::Get();
        CVarRegistry::RegisterStatic();
        LexanPools::Create();
        Kernel::Get()->GetLog()->SetMask(LOG_MASK_PROBLEMS & ~LOG_ERROR); // no base script here: that is expected
        auto* r = new Setup();
        r->batch.Init(nullptr);
        r->font = bench::StartUiBenchFonts(r->batch, "bench_list");
        if (r->font == -1)
            std::fprintf(stderr, "bench_list: no font: the frames draw no text\n");
        ClassRegistry::Init();
        UiManager::RegisterScriptClasses();
        ScriptServer::Get()->Initialize();
        RegisterGlobalScriptNatives();
        UiManager* ui = UiManager::Create();
        ui->Init(-1, -1, nullptr, nullptr);
        ScriptServer::Get()->RunString(
            "Bar = { def = { className = 'ScrollWnd', props = { name = 'scroll', rectAbs = Quat(0, 0, 16, 400) } } }\n"
            "List = { def = { className = 'StringList', props = { name = 'List', rectAbs = Quat(100, 100, 300, 400), "
            "clientRight = 20 }, children = { 'Bar' } } }",
            "bench");
        r->list = DynamicCast<StringList>(ui->GetUiObj(ui->CreateUiObjFromScript("List")));
        r->list->SetItemsFont(r->font, ITEM_STATE_ALL);
        r->list->PostLoad();
        ui->ShowWindow(r->list->GetUiHandle());
        for (int i = 0; i < ITEMS; ++i) {
            r->texts.push_back("Item number " + std::to_string(i));
            r->list->AddItemString(r->texts.back().c_str());
        }
        r->bar = DynamicCast<ScrollWnd>(ui->GetUiObj(r->list->GetScrollHandle()));
        if (!r->bar)
            std::fprintf(stderr, "bench_list: the list has no scroll bar\n");
        return r;
    }();
    return *s;
}

float NextPos(float& pos, float max)
{
    pos += 37.0f;
    if (pos > max)
        pos = 0.0f;
    return pos;
}

UiRect ClientOnScreen(const StringList* list)
{
    const UiRect screen = list->GetScreenRect();
    const UiRect c = list->GetListClientRect();
    return UiRect{screen.x + c.x, screen.y + c.y, c.w, c.h};
}

// The most vertices each side put in the quad batch in a frame: both sides scroll through
// the same positions and must draw the same quads at each (the last frames of the two
// may stand at different positions, the fullest ones do not).
double g_listVertices = 0, g_fontVertices = 0;

void ListScrolledAndDrawn(benchmark::State& state)
{
    Setup& s = Get();
    float pos = 0.0f;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        if (s.bar)
            s.bar->SetPos(NextPos(pos, s.bar->GetMax()), -1);
        s.list->DrawItems(ClientOnScreen(s.list));
        g_listVertices = std::max(g_listVertices, double(s.batch.GetVertexCount()));
        s.batch.Upload();
    }
}

void FontManagerAlone(benchmark::State& state)
{
    Setup& s = Get();
    rend::FontManager* fm = rend::FontManager::Get();
    const UiRect clip = ClientOnScreen(s.list);
    const UiRect screen = s.list->GetScreenRect();
    float pos = 0.0f;
    const float max = s.bar ? s.bar->GetMax() : 0.0f;
    const float line = fm ? fm->GetFontSymbolHeight(s.font) : 0.0f;
    const UiRect c = s.list->GetListClientRect();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        const float p = NextPos(pos, max);
        // The visible lines only, as a caller that knows its line height would draw them.
        const int first = line > 0.0f ? static_cast<int>(p / line) : 0;
        for (int i = first; i < ITEMS && line > 0.0f; ++i) {
            const float y = screen.y + c.y + static_cast<float>(i) * line - p;
            if (y >= clip.y + clip.h)
                break;
            const UiRect r = IntersectUiRects(UiRect{screen.x + c.x, y, c.w, line}, clip);
            const rend::TextRect f{screen.x + c.x, y, c.w, line};
            const rend::TextRect k{r.x, r.y, r.w, r.h};
            fm->DrawText(s.texts[static_cast<size_t>(i)].c_str(), s.font, f, 0xFFFFFFFF, 0xA1, &k, -666, -666, -666);
        }
        g_fontVertices = std::max(g_fontVertices, double(s.batch.GetVertexCount()));
        s.batch.Upload();
    }
}

BENCHMARK(ListScrolledAndDrawn)->Name("String list 2000 items scrolled and drawn");
BENCHMARK(FontManagerAlone)->Name("FontManager DrawText of the visible lines");

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    reporter.PrintVerdict("string list / font manager alone", "String list 2000 items scrolled and drawn",
                          "FontManager DrawText of the visible lines", 1.3,
                          bench::SameCount("batch vertices in the fullest frame", g_listVertices, g_fontVertices));
    benchmark::Shutdown();
    return bench::ExitCode();
}
