// The window draw pass: 500 windows of three texture layers each under the root at 1920
// by 1080, drawn by the root's Draw, against the UI drawer alone drawing the same 1,500
// quads with the same rectangles and clips in the same run. After the runs the program
// prints the ratio with its aim of at most 1.5 (and the pass under 1 ms).
//
//     bench_wnd_draw [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "rendersystem/QuadBatch.h"
#include "ui/UiDrawer.h"
#include "ui/UiResources.h"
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
                auto layer = std::make_unique<TextureLayer>(&r->resources);
                const i32 tex = cuts[static_cast<size_t>((i + l) % 16)];
                layer->SetTextureHandle(tex);
                layer->SetRect(layerRects[l]);
                w->AddLayer(std::move(layer));
                const UiRect q{wr.x + layerRects[l].x, wr.y + layerRects[l].y, layerRects[l].w, layerRects[l].h};
                r->quads.push_back(Quad{q, IntersectUiRects(q, IntersectUiRects(wr, screen)), tex});
            }
            r->root.AddChild(w.get(), true, true);
            r->windows.push_back(std::move(w));
        }
        return r;
    }();
    return *s;
}

void WindowPass(benchmark::State& state)
{
    Setup& s = Get();
    const UiRect screen{0, 0, UI_SCREEN_WIDTH, UI_SCREEN_HEIGHT};
    for (auto _ : state) {
        s.drawer->BeginUiDrawing();
        s.root.Draw(screen, screen);
        s.drawer->EndUiDrawing();
        s.batch.Upload();
    }
}

void DrawerAlone(benchmark::State& state)
{
    Setup& s = Get();
    for (auto _ : state) {
        s.drawer->BeginUiDrawing();
        for (const Quad& q : s.quads)
            s.drawer->DrawImagedRect(q.rect, q.clip, q.tex, 0xFFFFFFFF, 0, 0, 1, 1);
        s.drawer->EndUiDrawing();
        s.batch.Upload();
    }
}

BENCHMARK(WindowPass)->Name("Wnd draw pass 500 windows x 3 layers");
BENCHMARK(DrawerAlone)->Name("UiDrawer 1500 quads");

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    const double a = reporter.Time("Wnd draw pass 500 windows x 3 layers");
    const double b = reporter.Time("UiDrawer 1500 quads");
    if (a > 0.0 && b > 0.0)
        std::printf("\nWindow pass / drawer alone: %.2f (aim: at most 1.5); pass %.3f ms (aim: under 1)\n", a / b,
                    a / 1e6);
    benchmark::Shutdown();
    return 0;
}
