// The window draw pass: 500 windows of three layers each under the root at 1920 by 1080
// on the null device (every fifth window's third layer a text of the shipped "Small"
// font, the others texture layers), drawn by the root's Draw, against the UI drawer alone
// drawing the same 1,400 quads with the same rectangles and clips and the font manager
// the same 100 laid-out texts, in the same run. After the runs the program prints the
// ratio with its aim of at most 1.5 (and the pass under 1 ms).
//
//     bench_wnd_draw [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "UiBenchFonts.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "rendersystem/QuadBatch.h"
#include "ui/UiDrawer.h"
#include "ui/UiResources.h"
#include "ui/misc/WndLayer.h"
#include "ui/windows/Wnd.h"

namespace {

using namespace zel;

constexpr int WINDOWS = 500;
constexpr int LAYERS = 3;

class AtlasSource : public IUiTextureSource {
public:
    void* Load(const char*, bool, bool, bool) override { return &image; }
    void* CreateDynamic(const char*, u32, u32) override { return &image; }
    void AddRef(void*) override {}
    void Release(void*) override {}
    void GetSize(void*, u32& w, u32& h) override { w = h = 256; }
    u32 GetMaxSize() override { return 4096; }
    int image = 0;
};

// A window whose layers the bench adds directly.
class BenchWnd : public Wnd {
public:
    void AddLayer(std::unique_ptr<WndLayer> layer) { m_appearances[0].push_back(std::move(layer)); }
};

struct Quad {
    UiRect rect;
    UiRect clip;
    i32 tex;
};

struct Setup {
    AtlasSource textures;
    UiResources resources{&textures};
    rend::QuadBatch batch;
    UiDrawer* drawer = nullptr;
    BenchWnd root;
    std::vector<std::unique_ptr<BenchWnd>> windows;
    std::vector<Quad> quads;
    // The texts in drawing order with their layouts, for the drawer alone.
    std::vector<std::string> texts;
    std::unique_ptr<rend::TextLayoutSlot[]> slots;
    std::vector<size_t> textAfterQuad; // quads drawn before each text
    i32 font = -1;
};

Setup& Get()
{
    static Setup* s = [] {
        Kernel::Get();
        CVarRegistry::RegisterStatic();
        LexanPools::Create();
        Kernel::Get()->GetLog()->SetMask(LOG_MASK_PROBLEMS);
        static CVar width("r_width", CVAR_INT, "1920");
        static CVar height("r_height", CVAR_INT, "1080");
        auto* r = new Setup();
        r->resources.Init();
        r->batch.Init(nullptr);
        std::vector<i32> cuts;
        for (int i = 0; i < 16; ++i) {
            const std::string name = "cut" + std::to_string(i);
            cuts.push_back(r->resources.LoadTexture(name.c_str(), "ui/textures/ui_atlas", UiRect{16.0f * i, 0, 16, 16},
                                                    false, false, true));
        }
        r->drawer = new UiDrawer(&r->resources, &r->batch);
        r->drawer->Init(nullptr);
        r->font = bench::StartUiBenchFonts(r->batch, "bench_wnd_draw");
        if (r->font == -1)
            std::fprintf(stderr, "bench_wnd_draw: no font: the frames draw no text\n");
        r->slots = std::make_unique<rend::TextLayoutSlot[]>(WINDOWS / 5);
        Wnd::SetDrawServices(&r->resources, r->drawer);
        r->root.SetUiHandle(UI_HANDLE_ROOT);
        r->root.SetRect(UiRect{0, 0, UI_SCREEN_WIDTH, UI_SCREEN_HEIGHT});
        r->root.SetStyle(WS_NOT_DRAW);
        const UiRect screen{0, 0, UI_SCREEN_WIDTH, UI_SCREEN_HEIGHT};
        for (int i = 0; i < WINDOWS; ++i) {
            auto w = std::make_unique<BenchWnd>();
            const UiRect wr{static_cast<float>(i % 25) * 40.0f, static_cast<float>(i / 25) * 38.0f, 38.0f, 36.0f};
            w->SetRect(wr);
            const UiRect layerRects[LAYERS] = {{0, 0, 38, 36}, {2, 2, 34, 32}, {4, 4, 16, 16}};
            for (int l = 0; l < LAYERS; ++l) {
                if (l == 2 && i % 5 == 0) {
                    const UiRect tr{2, 2, 34, 32};
                    const UiRect q{wr.x + tr.x, wr.y + tr.y, tr.w, tr.h};
                    auto text = std::make_unique<TextLayer>(&r->resources);
                    r->texts.push_back(std::to_string(i));
                    r->texts.back().insert(0, 1, 'T');
                    text->SetText(r->texts.back().c_str());
                    text->SetFont(r->font);
                    text->SetRect(tr);
                    w->AddLayer(std::move(text));
                    // As the layer lays itself out: its screen rectangle and its clip.
                    const UiRect c = IntersectUiRects(q, IntersectUiRects(wr, screen));
                    const rend::TextRect f{q.x, q.y, q.w, q.h};
                    const rend::TextRect clip{c.x, c.y, c.w, c.h};
                    if (rend::FontManager* fm = rend::FontManager::Get())
                        fm->LayoutText(r->slots[r->texts.size() - 1], r->texts.back().c_str(), r->font, f, 0xFFFFFFFF,
                                       TF_LEFT | TF_TOP, &clip, TEXT_DEFAULT_SPACING, TEXT_DEFAULT_SPACING,
                                       TEXT_DEFAULT_SPACING);
                    r->textAfterQuad.push_back(r->quads.size());
                    continue;
                }
                const UiRect q{wr.x + layerRects[l].x, wr.y + layerRects[l].y, layerRects[l].w, layerRects[l].h};
                auto layer = std::make_unique<TextureLayer>(&r->resources);
                const i32 tex = cuts[static_cast<size_t>((i + l) % 16)];
                layer->SetTextureHandle(tex);
                layer->SetRect(layerRects[l]);
                w->AddLayer(std::move(layer));
                r->quads.push_back(Quad{q, IntersectUiRects(q, IntersectUiRects(wr, screen)), tex});
            }
            r->root.AddChild(w.get(), true, true);
            r->windows.push_back(std::move(w));
        }
        return r;
    }();
    return *s;
}

// Vertices each side put in the quad batch in its last frame: both sides must draw the
// same quads.
double g_passVertices = 0, g_aloneVertices = 0;

void WindowPass(benchmark::State& state)
{
    Setup& s = Get();
    const UiRect screen{0, 0, UI_SCREEN_WIDTH, UI_SCREEN_HEIGHT};
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        s.drawer->BeginUiDrawing();
        s.root.Draw(screen, screen);
        s.drawer->EndUiDrawing();
        g_passVertices = double(s.batch.GetVertexCount());
        s.batch.Upload();
    }
}

void DrawerAlone(benchmark::State& state)
{
    Setup& s = Get();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        rend::FontManager* fm = rend::FontManager::Get();
        s.drawer->BeginUiDrawing();
        size_t text = 0;
        for (size_t i = 0; i <= s.quads.size(); ++i) {
            // Text draws under the base blend state, as a text layer does.
            for (; text < s.textAfterQuad.size() && s.textAfterQuad[text] == i; ++text) {
                s.drawer->PopBlend();
                if (fm && !s.slots[text].IsEmpty())
                    fm->DrawTextLayout(s.texts[text].c_str(), s.font, *s.slots[text].Get());
                s.drawer->PushBlend(UI_BLEND_ALPHA);
            }
            if (i < s.quads.size())
                s.drawer->DrawImagedRect(s.quads[i].rect, s.quads[i].clip, s.quads[i].tex, 0xFFFFFFFF, 0, 0, 1, 1);
        }
        s.drawer->EndUiDrawing();
        g_aloneVertices = double(s.batch.GetVertexCount());
        s.batch.Upload();
    }
}

BENCHMARK(WindowPass)->Name("Wnd draw pass 500 windows x 3 layers (100 text)");
BENCHMARK(DrawerAlone)->Name("UiDrawer 1400 quads + 100 texts");

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    const bench::Check same = bench::SameCount("batch vertices a frame", g_passVertices, g_aloneVertices);
    reporter.PrintVerdict("window draw pass / drawer alone", "Wnd draw pass 500 windows x 3 layers (100 text)",
                          "UiDrawer 1400 quads + 100 texts", 1.5, same);
    const double pass = reporter.Time("Wnd draw pass 500 windows x 3 layers (100 text)");
    bench::PrintValueVerdict("window draw pass frame", pass > 0.0 ? pass / 1e6 : -1.0, 1.0, "ms", same);
    benchmark::Shutdown();
    return bench::ExitCode();
}
