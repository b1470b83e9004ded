// Texture loading speed:
//   - a 512 x 512 TGA and JPEG loaded through the texture manager (file server read, the
//     layer's decoding and the texture's creation on the null device) against
//     stb_image decoding the same bytes alone;
//   - a 512 x 512 DXT1 DDS file with its mip chain and a 512 x 512 A8R8G8B8 one made
//     into textures per second, on the null device and on OpenGL (the offscreen driver,
//     when it starts).
// After the runs the program prints the manager's cost over stb_image and the uploads
// per second.
//
//     SDL_VIDEODRIVER=offscreen bench_textures [--benchmark_min_time=1]
#include "BenchSupport.h"

#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/ImageFile.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace {

using namespace zel;

constexpr u32 EDGE = 512;

std::vector<u8> Encode(gfx::IGfxDevice* device, gfx::ImageFileType type, gfx::Format format, u32 levels)
{
    gfx::ITexture* t = nullptr;
    device->CreateTexture(EDGE, EDGE, levels, gfx::Usage::None, format, false, &t);
    for (u32 level = 0; level < t->GetLevelCount(); ++level) {
        gfx::ISurface* s = nullptr;
        t->GetSurfaceLevel(level, &s);
        const gfx::SurfaceDesc d = s->GetDesc();
        gfx::Image image{d.width, d.height, {}};
        // Smooth colour with some detail, as a photographed texture has.
        for (u32 y = 0; y < d.height; ++y)
            for (u32 x = 0; x < d.width; ++x)
                image.pixels.push_back(0xFF000000u | (((x * 255 / d.width) ^ (y & 7)) << 16) |
                                       ((y * 255 / d.height) << 8) | ((x + y) & 0xFF));
        gfx::WriteSurfaceImage(s, image);
        s->Release();
    }
    std::vector<u8> bytes;
    gfx::SaveTextureToMemory(device, t, type, bytes);
    t->Release();
    return bytes;
}

// The data folder with the images, the file server over it and a renderer on the null
// device; the files' bytes are kept for the stb_image and upload runs.
class Fixture {
public:
    static Fixture& Get()
    {
        static Fixture fixture;
        return fixture;
    }
    Fixture()
    {
        root = std::filesystem::temp_directory_path() / ("bench_textures_" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "data/bench");
        Kernel::Get();
        CVarRegistry::RegisterStatic();
        rend::InitWith(std::make_unique<gfx::NullGfxSystem>());
        rend::CreateDevice(gfx::WindowHandle{}, 256, 256, false);
        gfx::IGfxDevice* device = rend::GetGfxDevice();
        tga = Encode(device, gfx::ImageFileType::TGA, gfx::Format::A8R8G8B8, 1);
        jpg = Encode(device, gfx::ImageFileType::JPG, gfx::Format::A8R8G8B8, 1);
        dxt = Encode(device, gfx::ImageFileType::DDS, gfx::Format::DXT1, 0);
        argb = Encode(device, gfx::ImageFileType::DDS, gfx::Format::A8R8G8B8, 1);
        Write("data/bench/image_tga.tga", tga);
        Write("data/bench/image_jpg.jpg", jpg);
        Write("DataSources.txt", std::vector<u8>{'d', 'a', 't', 'a', '\n'});
        std::filesystem::current_path(root);
        FileServer::Get()->Initialize("DataSources.txt");
    }
    void Write(const char* name, const std::vector<u8>& bytes)
    {
        std::ofstream(root / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::path root;
    std::vector<u8> tga, jpg, dxt, argb;
};

void ManagerLoad(benchmark::State& state, const char* name)
{
    Fixture::Get();
    for (auto _ : state) {
        rend::Texture* t = rend::TextureManager::LoadTexture(name, 0);
        if (!t || !t->IsValid()) {
            state.SkipWithError("the texture did not load");
            return;
        }
        t->AddRef();
        t->Release(); // the map goes with it: the next load reads and decodes again
    }
}

// Which file's bytes (taken when the benchmark runs, after static start-up).
enum class Source { Tga, Jpg, Dxt, Argb };

const std::vector<u8>& Bytes(Source source)
{
    Fixture& f = Fixture::Get();
    switch (source) {
    case Source::Tga: return f.tga;
    case Source::Jpg: return f.jpg;
    case Source::Dxt: return f.dxt;
    default: return f.argb;
    }
}

void StbLoad(benchmark::State& state, Source source)
{
    const std::vector<u8>& bytes = Bytes(source);
    for (auto _ : state) {
        int w = 0, h = 0, comp = 0;
        stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

gfx::IGfxDevice* GlDeviceOrNull(); // below

void Upload(benchmark::State& state, bool openGl, Source source)
{
    const std::vector<u8>& bytes = Bytes(source);
    gfx::IGfxDevice* device = openGl ? GlDeviceOrNull() : rend::GetGfxDevice();
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        gfx::ITexture* t = nullptr;
        if (!gfx::Succeeded(gfx::CreateTextureFromFileInMemory(device, bytes.data(), bytes.size(), 0,
                                                               gfx::FILTER_TRIANGLE, &t, nullptr))) {
            state.SkipWithError("the upload failed");
            return;
        }
        t->Release();
    }
}

// The OpenGL device of its own (the renderer's module keeps the null one).
struct GlDevice {
    static gfx::IGfxDevice* Get()
    {
        static GlDevice gl;
        return gl.device;
    }
    GlDevice()
    {
        system = gfx::CreateSystem(gfx::Backend::OpenGL);
        if (!system)
            return;
        gfx::PresentParams pp;
        pp.backBufferWidth = pp.backBufferHeight = 64;
        pp.backBufferFormat = gfx::Format::A8R8G8B8;
        pp.autoDepthStencilFormat = gfx::Format::D24S8;
        if (!gfx::Succeeded(system->CreateDevice(gfx::WindowHandle{}, 0, pp, &device)))
            device = nullptr;
    }
    std::unique_ptr<gfx::IGfxSystem> system;
    gfx::IGfxDevice* device = nullptr;
};

gfx::IGfxDevice* GlDeviceOrNull()
{
    return GlDevice::Get();
}

BENCHMARK_CAPTURE(ManagerLoad, tga, "bench/image_tga")->Name("TextureManager TGA 512")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(StbLoad, tga, Source::Tga)->Name("stb_image TGA 512")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ManagerLoad, jpg, "bench/image_jpg")->Name("TextureManager JPEG 512")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(StbLoad, jpg, Source::Jpg)->Name("stb_image JPEG 512")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Upload, nulldxt, false, Source::Dxt)->Name("DDS DXT1 512 mips, null")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Upload, nullargb, false, Source::Argb)
    ->Name("DDS ARGB 512 + made mips, null")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Upload, gldxt, true, Source::Dxt)->Name("DDS DXT1 512 mips, OpenGL")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Upload, glargb, true, Source::Argb)
    ->Name("DDS ARGB 512 + made mips, OpenGL")
    ->Unit(benchmark::kMicrosecond);

void PrintRate(bench::RatioReporter& reporter, const char* name)
{
    const double t = reporter.Time(name);
    if (t > 0.0)
        std::printf("%s: %.0f uploads/s\n", name, 1e6 / t);
}

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    std::printf("\nTexture manager against stb_image alone (1.00 = as fast; the manager also reads the file "
                "and makes the texture):\n");
    reporter.PrintRatios("stb_image TGA 512", {"TextureManager TGA 512"}, "x");
    reporter.PrintRatios("stb_image JPEG 512", {"TextureManager JPEG 512"}, "x");
    for (const char* name : {"DDS DXT1 512 mips, null", "DDS ARGB 512 + made mips, null", "DDS DXT1 512 mips, OpenGL",
                             "DDS ARGB 512 + made mips, OpenGL"})
        PrintRate(reporter, name);
    rend::Shutdown();
    FileServer::Get()->Shutdown();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(Fixture::Get().root);
    benchmark::Shutdown();
    return 0;
}
