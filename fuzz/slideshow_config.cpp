// Fuzz target: slide-show configurations. The first byte chooses the form: a
// "LogoSlideshow" table generated from the input (slides with names of any length, times
// that are negative, tiny, huge, NaN or infinite, entries that are not tables, music and
// the stop flag), or the input as the script text itself. The show is loaded, started in
// fade or crossfade mode and run with frame steps taken from the input, with skips. Checks:
//   - at most 128 slides, each time finite and at least the minimum, the total their sum,
//   - every drawn opacity lies in 0..1 and names a loaded slide,
//   - a frame never advances the show by more than 0.1 s,
//   - a finished show holds nothing,
// and that nothing crashes. A broken invariant traps.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "app/LogoSlideshow.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "script/ScriptServer.h"

using namespace zel;

namespace {

std::filesystem::path g_root;

class CheckingDrawer final : public ISlideshowDrawer {
public:
    void DrawBackground() override {}
    void DrawSlide(u32 index, rend::Texture*, float opacity) override
    {
        fuzz::Check(show && index < show->GetSlideCount());
        fuzz::Check(opacity >= -1e-4f && opacity <= 1.0f + 1e-4f);
    }
    const LogoSlideshow* show = nullptr;
};

void StartOnce()
{
    if (!fuzz::StartKernelOnce())
        return;
    std::string templ = (std::filesystem::temp_directory_path() / "zel_fuzz_slides.XXXXXX").string();
    if (!zel::fuzz::MakeTempFolder(templ.data()))
        return;
    g_root = templ;
    std::ofstream(g_root / "DataSources.txt") << g_root.string() << "\n";
    FileServer::Get()->Initialize((g_root / "DataSources.txt").string().c_str());
    rend::InitWith(std::make_unique<gfx::NullGfxSystem>());
    rend::CreateDevice(gfx::WindowHandle{}, 64, 64, false);
    ClassRegistry::Init();
    ScriptServer::Get()->Initialize();
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Byte() { return at < size ? data[at++] : 0; }
    bool Done() const { return at >= size; }
};

std::string Time(u8 b)
{
    static const char* const special[] = {"0/0", "1/0", "-1/0", "-5", "0", "1", "1.875", "1e38", "'3'", "nil", "{}",
                                          "'x'"};
    if (b < sizeof(special) / sizeof(special[0]))
        return special[b];
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(b) * 0.05);
    return text;
}

std::string Name(Reader& in)
{
    const u8 b = in.Byte();
    if (b > 250) // past a path's length
        return "'" + std::string(200 + (b - 250) * 20, 'p') + "'";
    if (b > 240)
        return std::to_string(b);
    return "'textures/slides/s" + std::to_string(b % 8) + "'";
}

std::string GenerateTable(Reader& in)
{
    std::string text = "LogoSlideshow = {";
    const u8 flags = in.Byte();
    if (flags & 1)
        text += " music = 'no_such_music',";
    if (flags & 2)
        text += " stop_prev_sound = false,";
    const u32 count = in.Byte() + ((flags & 4) ? 64u : 0u);
    for (u32 i = 0; i < count && !in.Done(); ++i) {
        const u8 kind = in.Byte();
        if (kind % 16 == 0) {
            text += " 7,";
            continue;
        }
        text += " { pic = " + Name(in);
        if (kind & 16)
            text += ", snd = " + Name(in);
        if (kind & 32)
            text += ", time_to_show = " + Time(in.Byte());
        text += " },";
    }
    return text + " }\n";
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    StartOnce();
    if (size == 0)
        return 0;
    zel::fuzz::Reached();
    Reader in{data, size};
    const u8 mode = in.Byte();
    const std::string text = (mode & 1) ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                        : GenerateTable(in);
    std::ofstream(g_root / "show.lua", std::ios::binary | std::ios::trunc) << text;
    FileServer::Get()->RegisterDiskFile((g_root / "show.lua").string().c_str());

    LogoSlideshow show;
    CheckingDrawer drawer;
    drawer.show = &show;
    show.SetDrawer(&drawer);
    if (!show.LoadConfig("show.lua", mode >> 6)) {
        fuzz::Check(show.GetSlideCount() == 0);
        return 0;
    }
    fuzz::Check(show.GetSlideCount() <= SLIDESHOW_MAX_SLIDES);
    double total = 0.0;
    for (u32 i = 0; i < show.GetSlideCount(); ++i) {
        const float t = show.GetSlide(i).timeToShow;
        fuzz::Check(std::isfinite(t) && t >= SLIDESHOW_MIN_SLIDE_TIME);
        total += t;
    }
    fuzz::Check(std::fabs(total - show.GetTotalTime()) <= 1e-3 * (1.0 + total));
    show.Start((mode & 2) != 0);
    // Frames: steps from the input, skips now and then; at most a few thousand frames.
    for (int frame = 0; frame < 4000 && show.IsRunning(); ++frame) {
        const u8 b = in.Byte();
        if (b == 255)
            show.RequestSkip();
        const float before = show.GetCurrentTime();
        const float dt = b == 254 ? std::nanf("") : b == 253 ? 5.0f : b == 0 ? 0.1f : static_cast<float>(b) / 1000.0f;
        show.Update(dt);
        if (show.IsRunning())
            fuzz::Check(show.GetCurrentTime() - before <= SLIDESHOW_MAX_STEP + 1e-5f);
    }
    show.Finish();
    fuzz::Check(!show.IsRunning() && show.GetSlideCount() == 0);
    return 0;
}
