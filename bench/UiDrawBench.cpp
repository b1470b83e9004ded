// The UI drawer writing a frame of 1,200 atlas quads and 100 text layers at 1920 by 1080
// on the null device, against the quad batch's own AddQuad of the same quads plus the
// font manager drawing the same laid-out texts, in the same run; and the resource name
// lookup among 5,000 strings. The texts use the shipped "Small" font from the game's data
// folder. After the runs the program prints the ratio with its aim of at most 2 (and the
// drawer's frame under 1 ms).
//
//     bench_ui_draw [--benchmark_min_time=1]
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
#include "rendersystem/FontManager.h"
#include "rendersystem/QuadBatch.h"
#include "ui/UiDrawer.h"
#include "ui/UiResources.h"
#include "ui/misc/WndLayer.h"

namespace {

using namespace zel;

constexpr int QUADS = 1200;
constexpr int STRINGS = 5000;
constexpr int TEXTS = 100;

// One 256 by 256 image; the drawer never looks into the binding.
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

struct Setup {
    AtlasSource textures;
    UiResources resources{&textures};
    rend::QuadBatch batch;
    UiDrawer* drawer = nullptr;
    std::vector<i32> cuts;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<TextLayer>> texts;
    std::unique_ptr<rend::TextLayoutSlot[]> slots; // the same texts laid out once, for the peer
    i32 font = -1;
};

UiRect TextRect(int i)
{
    return UiRect{static_cast<float>(i % 5) * 200.0f, 620.0f + static_cast<float>(i / 5) * 7.0f, 190.0f, 14.0f};
}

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
        for (int i = 0; i < 16; ++i) {
            const std::string name = "cut" + std::to_string(i);
            r->cuts.push_back(r->resources.LoadTexture(name.c_str(), "ui/textures/ui_atlas",
                                                       UiRect{16.0f * i, 0, 16, 16}, false, false, true));
        }
        for (int i = 0; i < STRINGS; ++i) {
            auto* str = new UiResourceString();
            r->names.push_back("string" + std::to_string(i * 7919 % 100003));
            str->SetName(r->names.back().c_str());
            str->SetResourceType(UIRES_STRING);
            r->resources.AddResource(str);
        }
        r->drawer = new UiDrawer(&r->resources, &r->batch);
        r->drawer->Init(nullptr);
        r->font = bench::StartUiBenchFonts(r->batch, "bench_ui_draw");
        if (r->font == -1)
            std::fprintf(stderr, "bench_ui_draw: no font: the frames draw no text\n");
        r->slots = std::make_unique<rend::TextLayoutSlot[]>(TEXTS);
        for (int i = 0; i < TEXTS; ++i) {
            auto t = std::make_unique<TextLayer>(&r->resources);
            const std::string text = "Menu entry " + std::to_string(i);
            t->SetText(text.c_str());
            t->SetFont(r->font);
            r->texts.push_back(std::move(t));
            if (rend::FontManager* fm = rend::FontManager::Get()) {
                // As the layer lays itself out: its rectangle in UI units, clipped by the screen.
                const UiRect q = TextRect(i);
                const rend::TextRect f{q.x, q.y, q.w, q.h};
                const rend::TextRect screen{0, 0, 1024, 768};
                fm->LayoutText(r->slots[static_cast<size_t>(i)], text.c_str(), r->font, f, 0xFFFFFFFF,
                               TF_LEFT | TF_TOP, &screen, TEXT_DEFAULT_SPACING, TEXT_DEFAULT_SPACING,
                               TEXT_DEFAULT_SPACING);
            }
        }
        return r;
    }();
    return *s;
}

UiRect QuadRect(int i)
{
    return UiRect{static_cast<float>(i % 40) * 25.0f, static_cast<float>(i / 40) * 25.0f, 24.0f, 24.0f};
}

// Vertices each side put in the quad batch in its last frame: both sides must draw the
// same quads.
double g_drawerVertices = 0, g_batchVertices = 0;

void DrawerFrame(benchmark::State& state)
{
    Setup& s = Get();
    const UiRect clip{0, 0, 1024, 768};
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        s.drawer->BeginUiDrawing();
        for (int i = 0; i < QUADS; ++i)
            s.drawer->DrawImagedRect(QuadRect(i), clip, s.cuts[i % 16], 0xFFFFFFFF, 0, 0, 1, 1);
        for (int i = 0; i < TEXTS; ++i)
            s.texts[static_cast<size_t>(i)]->Draw(*s.drawer, TextRect(i), clip);
        s.drawer->EndUiDrawing();
        g_drawerVertices = double(s.batch.GetVertexCount());
        s.batch.Upload();
    }
}

void BatchFrame(benchmark::State& state)
{
    Setup& s = Get();
    const float sx = 1920.0f / 1024.0f, sy = 1080.0f / 768.0f;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (int i = 0; i < QUADS; ++i) {
            const UiRect r = QuadRect(i);
            const float u = static_cast<float>(i % 16) / 16.0f;
            s.batch.AddQuad(r.x * sx, r.y * sy, (r.x + r.w) * sx, (r.y + r.h) * sy, u, 0, u + 1.0f / 16, 1.0f / 16,
                            0xFFFFFFFF);
        }
        s.batch.Submit(nullptr);
        if (rend::FontManager* fm = rend::FontManager::Get())
            for (int i = 0; i < TEXTS; ++i)
                if (!s.slots[static_cast<size_t>(i)].IsEmpty())
                    fm->DrawTextLayout(s.texts[static_cast<size_t>(i)]->GetText(), s.font,
                                       *s.slots[static_cast<size_t>(i)].Get());
        g_batchVertices = double(s.batch.GetVertexCount());
        s.batch.Upload();
    }
}

void NameLookup(benchmark::State& state)
{
    Setup& s = Get();
    size_t i = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        const i32 h = s.resources.GetResourceHandleByName(s.names[i].c_str(), UIRES_STRING);
        s.resources.ReleaseResourceHandle(h);
        benchmark::DoNotOptimize(h);
        i = (i + 1) % s.names.size();
    }
}

BENCHMARK(DrawerFrame)->Name("UiDrawer 1200 atlas quads + 100 texts");
BENCHMARK(BatchFrame)->Name("QuadBatch::AddQuad 1200 quads + 100 texts");
BENCHMARK(NameLookup)->Name("GetResourceHandleByName among 5000");

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    const bench::Check same = bench::SameCount("batch vertices a frame", g_drawerVertices, g_batchVertices);
    reporter.PrintVerdict("UiDrawer / QuadBatch::AddQuad", "UiDrawer 1200 atlas quads + 100 texts",
                          "QuadBatch::AddQuad 1200 quads + 100 texts", 2.0, same);
    const double drawer = reporter.Time("UiDrawer 1200 atlas quads + 100 texts");
    bench::PrintValueVerdict("UiDrawer frame", drawer > 0.0 ? drawer / 1e6 : -1.0, 1.0, "ms", same);
    benchmark::Shutdown();
    return bench::ExitCode();
}
