// Texture loading speed:
//   - a 512 x 512 TGA and JPEG loaded through the texture manager (file server read, the
//     layer's decoding and the texture's creation on the null device) against
//     stb_image decoding the same bytes alone;
//   - a 512 x 512 DXT1 DDS file with its mip chain and a 512 x 512 A8R8G8B8 one (whose
//     chain is made by halving) made into textures, on the null device and on OpenGL (the
//     offscreen driver, when it starts), against a plain upload of the same bytes: the
//     DDS header read by hand, the chain halved by the same 2 x 2 rounded mean (a plain
//     loop over pointers to separate buffers, which the compiler vectorises as it does
//     ours), each level
//     written into a buffer of its own, made once (null: a device's memory) or given to
//     glTextureStorage2D and glTextureSubImage2D / glCompressedTextureSubImage2D (OpenGL).
//     The null rows run on a null device that keeps the levels it is given, as a device's
//     memory holds them (the game's own keeps none, since nothing reads them headless).
// After the runs the program prints one verdict per pair, time ours / peer, checked by the
// texture sizes and levels both sides made and, for the uploads, by every level's bytes:
// ours read back from the device, the peer's as it handed them over.
//
//     bench_textures [--benchmark_min_time=1]
#include "BenchSupport.h"

#include <stb_image.h>

#include <cstdio>
#include <cstring>
#include <SDL.h>
#include <epoxy/gl.h>
#include <cstdlib>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "platform/gfx/GfxFormats.h"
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
        // The game's own null device (no text of its calls, no shader constants, no frames
        // drawn), but keeping the texture levels it is given, as a device's memory does: the
        // uploads' levels are read back from it and compared with the peer's.
        std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::Null);
        static_cast<gfx::NullGfxSystem*>(system.get())->keepTextureLevels = true;
        rend::InitWith(std::move(system));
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

// What the last iteration of each benchmark made: width, height and levels. Both sides of
// a pair must agree.
struct Made {
    u32 width = 0, height = 0, levels = 0;
    bool operator==(const Made&) const = default;
};
std::map<std::string, Made> g_made;
// What the last upload of each benchmark left, level by level: ours read back from the
// device, the peer's as it handed them over.
std::map<std::string, std::vector<std::vector<u8>>> g_levels;

void ManagerLoad(benchmark::State& state, const char* name, const char* key)
{
    Fixture::Get();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        rend::Texture* t = rend::TextureManager::LoadTexture(name, 0);
        if (!t || !t->IsValid()) {
            state.SkipWithError("the texture did not load");
            return;
        }
        Made made{0, 0, 1};
        t->GetSize(made.width, made.height);
        g_made[key] = made;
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

void StbLoad(benchmark::State& state, Source source, const char* key)
{
    const std::vector<u8>& bytes = Bytes(source);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        int w = 0, h = 0, comp = 0;
        stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
        benchmark::DoNotOptimize(pixels);
        g_made[key] = pixels ? Made{u32(w), u32(h), 1} : Made{};
        stbi_image_free(pixels);
    }
}

gfx::IGfxDevice* GlDeviceOrNull(); // below

void Upload(benchmark::State& state, bool openGl, Source source, const char* key)
{
    const std::vector<u8>& bytes = Bytes(source);
    gfx::IGfxDevice* device = openGl ? GlDeviceOrNull() : rend::GetGfxDevice();
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        gfx::ITexture* t = nullptr;
        if (!gfx::Succeeded(gfx::CreateTextureFromFileInMemory(device, bytes.data(), bytes.size(), 0,
                                                               gfx::FILTER_TRIANGLE, &t, nullptr))) {
            state.SkipWithError("the upload failed");
            return;
        }
        gfx::SurfaceDesc d{};
        t->GetLevelDesc(0, d);
        g_made[key] = {d.width, d.height, t->GetLevelCount()};
        if (state.iterations() + 1 >= state.max_iterations) {
            // The last: its levels read back for the check (not timed).
            state.PauseTiming();
            std::vector<std::vector<u8>>& levels = g_levels[key];
            levels.assign(t->GetLevelCount(), {});
            for (u32 l = 0; l < t->GetLevelCount(); ++l) {
                t->GetLevelDesc(l, d);
                gfx::LockedRect lr;
                if (!gfx::Succeeded(t->LockRect(l, lr, nullptr, gfx::LOCK_READONLY)))
                    continue;
                const u8* at = static_cast<const u8*>(lr.bits);
                levels[l].assign(at, at + gfx::GetLevelBytes(d.format, d.width, d.height));
                t->UnlockRect(l);
            }
            state.ResumeTiming();
        }
        t->Release();
    }
}

// The peer's own OpenGL 4.5 core context on a hidden window of its own, made current only
// while a peer row runs (the device makes its own context current for each upload).
struct PlainGl {
    static PlainGl& Get()
    {
        static PlainGl gl;
        return gl;
    }
    PlainGl()
    {
        if (!GlDeviceOrNull())
            return; // no OpenGL here: the rows of both sides are skipped
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        context = window ? SDL_GL_CreateContext(window) : nullptr;
        if (context)
            SDL_GL_MakeCurrent(window, nullptr);
    }
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

u32 Read32(const u8* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The rounded mean of each 2 x 2 square of the level above (sw pixels a row) into the
// w x h level below, another buffer (which lets the compiler vectorise the loop).
void HalveLevel(const u32* __restrict from, u32 sw, u32* __restrict to, u32 w, u32 h)
{
    for (u32 y = 0; y < h; ++y) {
        const u32* top = from + size_t(2 * y) * sw;
        const u32* bottom = top + sw;
        u32* row = to + size_t(y) * w;
        for (u32 x = 0; x < w; ++x) {
            u32 mean = 0;
            for (u32 c = 0; c < 32; c += 8)
                mean |= ((((top[2 * x] >> c) & 0xFF) + ((top[2 * x + 1] >> c) & 0xFF) + ((bottom[2 * x] >> c) & 0xFF) +
                          ((bottom[2 * x + 1] >> c) & 0xFF) + 2) /
                         4)
                        << c;
            row[x] = mean;
        }
    }
}

// The plain upload: the DDS header read by hand (height at byte 12, width at 16, levels
// at 28, pixels from 128), DXT1 levels as they stand, A8R8G8B8 level 0 halved down to
// 1 x 1 by the rounded mean of each 2 x 2 square; each level written into a buffer of its
// own made once (null, a device's memory: the file's levels copied, the made ones halved
// straight into theirs) or handed to OpenGL (level 0 and the DXT1 levels straight from the
// file's bytes, the made ones from buffers made once).
void PlainUpload(benchmark::State& state, bool openGl, Source source, const char* key)
{
    const std::vector<u8>& bytes = Bytes(source);
    PlainGl& gl = PlainGl::Get();
    if (openGl && (!gl.context || SDL_GL_MakeCurrent(gl.window, gl.context) != 0)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const bool dxt = source == Source::Dxt;
    const u32 width = Read32(bytes.data() + 16), height = Read32(bytes.data() + 12);
    u32 levels = 1;
    while ((std::max(width, height) >> levels) != 0)
        ++levels;
    if (dxt && Read32(bytes.data() + 28) != levels) {
        state.SkipWithError("the file does not hold the whole chain");
        return;
    }
    // Each level's bytes and where they lie: the file, or a buffer of the level's.
    std::vector<size_t> sizes(levels);
    std::vector<std::vector<u8>> stored(levels);
    for (u32 l = 0; l < levels; ++l) {
        const u32 w = std::max(1u, width >> l), h = std::max(1u, height >> l);
        sizes[l] = dxt ? size_t(std::max(1u, (w + 3) / 4)) * std::max(1u, (h + 3) / 4) * 8 : size_t(w) * h * 4;
        if (!openGl || (!dxt && l > 0))
            stored[l].resize(sizes[l]);
    }
    std::vector<const u8*> handed(levels);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        GLuint name = 0;
        if (openGl) {
            glCreateTextures(GL_TEXTURE_2D, 1, &name);
            glTextureStorage2D(name, GLsizei(levels), dxt ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT : GL_RGBA8, GLsizei(width),
                               GLsizei(height));
        }
        const u8* at = bytes.data() + 128;
        for (u32 l = 0; l < levels; ++l) {
            const u32 w = std::max(1u, width >> l), h = std::max(1u, height >> l);
            const u8* pixels = at;
            if (dxt || l == 0) {
                at += sizes[l];
                if (!openGl) {
                    std::memcpy(stored[l].data(), pixels, sizes[l]);
                    pixels = stored[l].data();
                }
            } else {
                HalveLevel(reinterpret_cast<const u32*>(handed[l - 1]), 2 * w, reinterpret_cast<u32*>(stored[l].data()),
                           w, h);
                pixels = stored[l].data();
            }
            handed[l] = pixels;
            if (openGl && dxt)
                glCompressedTextureSubImage2D(name, GLint(l), 0, 0, GLsizei(w), GLsizei(h),
                                              GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GLsizei(sizes[l]), pixels);
            else if (openGl)
                glTextureSubImage2D(name, GLint(l), 0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        }
        if (openGl) {
            glFinish();
            glDeleteTextures(1, &name);
        } else {
            benchmark::DoNotOptimize(stored.data());
            benchmark::ClobberMemory();
        }
        g_made[key] = {width, height, levels};
        if (openGl && glGetError() != GL_NO_ERROR) {
            g_made[key] = Made{};
            state.SkipWithError("OpenGL refused the upload");
            break;
        }
    }
    // The levels as the last upload handed them over, for the check.
    std::vector<std::vector<u8>>& out = g_levels[key];
    out.assign(levels, {});
    for (u32 l = 0; l < levels && handed[l]; ++l)
        out[l].assign(handed[l], handed[l] + sizes[l]);
    if (openGl)
        SDL_GL_MakeCurrent(gl.window, nullptr);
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

BENCHMARK_CAPTURE(ManagerLoad, tga, "bench/image_tga", "TextureManager TGA 512")->Name("TextureManager TGA 512")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(StbLoad, tga, Source::Tga, "stb_image TGA 512")->Name("stb_image TGA 512")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ManagerLoad, jpg, "bench/image_jpg", "TextureManager JPEG 512")->Name("TextureManager JPEG 512")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(StbLoad, jpg, Source::Jpg, "stb_image JPEG 512")->Name("stb_image JPEG 512")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Upload, nulldxt, false, Source::Dxt, "DDS DXT1 512 mips, null")->Name("DDS DXT1 512 mips, null")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Upload, nullargb, false, Source::Argb, "DDS ARGB 512 + made mips, null")
    ->Name("DDS ARGB 512 + made mips, null")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlainUpload, nulldxt, false, Source::Dxt, "plain DXT1 512 mips, null")
    ->Name("plain DXT1 512 mips, null")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlainUpload, nullargb, false, Source::Argb, "plain ARGB 512 + halved mips, null")
    ->Name("plain ARGB 512 + halved mips, null")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Upload, gldxt, true, Source::Dxt, "DDS DXT1 512 mips, OpenGL")->Name("DDS DXT1 512 mips, OpenGL")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Upload, glargb, true, Source::Argb, "DDS ARGB 512 + made mips, OpenGL")
    ->Name("DDS ARGB 512 + made mips, OpenGL")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlainUpload, gldxt, true, Source::Dxt, "plain DXT1 512 mips, OpenGL")
    ->Name("plain DXT1 512 mips, OpenGL")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlainUpload, glargb, true, Source::Argb, "plain ARGB 512 + halved mips, OpenGL")
    ->Name("plain ARGB 512 + halved mips, OpenGL")
    ->Unit(benchmark::kMicrosecond);

void Verdict(const bench::RatioReporter& reporter, const std::string& row, const std::string& ours,
             const std::string& peer, double aim)
{
    const Made a = g_made[ours], b = g_made[peer];
    bool same = a.width > 0 && a == b;
    char text[160];
    std::snprintf(text, sizeof text, same ? "same %u x %u, %u level(s)" : "textures differ: ours %u x %u, %u level(s)",
                  a.width, a.height, a.levels);
    std::string check = text;
    // The uploads: every level's bytes, ours read back from the device.
    const auto mine = g_levels.find(ours), theirs = g_levels.find(peer);
    if (same && mine != g_levels.end() && theirs != g_levels.end()) {
        const std::vector<std::vector<u8>>& x = mine->second;
        const std::vector<std::vector<u8>>& y = theirs->second;
        size_t bytes = 0;
        u32 level = 0;
        while (level < x.size() && level < y.size() && !x[level].empty() && x[level] == y[level])
            bytes += x[level++].size();
        if (level == x.size() && x.size() == y.size()) {
            check += ", the same " + bench::Grouped(double(bytes)) + " bytes in every level";
        } else {
            same = false;
            check += ", but level " + std::to_string(level) + "'s bytes differ";
        }
    }
    reporter.PrintVerdict(row, ours, peer, aim, bench::Check{check, same});
}

} // namespace

int main(int argc, char** argv)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0); // OpenGL without a display, unless one is named
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    // Real time names carry no suffix here: the runs are timed by the clock the reporter reads.
    Verdict(reporter, "TextureManager TGA / stb_image", "TextureManager TGA 512", "stb_image TGA 512", 1.3);
    Verdict(reporter, "TextureManager JPEG / stb_image", "TextureManager JPEG 512", "stb_image JPEG 512", 1.3);
    Verdict(reporter, "DXT1 upload / plain, null", "DDS DXT1 512 mips, null", "plain DXT1 512 mips, null", 1.5);
    Verdict(reporter, "ARGB upload with mips / plain, null", "DDS ARGB 512 + made mips, null",
            "plain ARGB 512 + halved mips, null", 1.5);
    Verdict(reporter, "DXT1 upload / plain, OpenGL", "DDS DXT1 512 mips, OpenGL", "plain DXT1 512 mips, OpenGL", 1.5);
    Verdict(reporter, "ARGB upload with mips / plain, OpenGL", "DDS ARGB 512 + made mips, OpenGL",
            "plain ARGB 512 + halved mips, OpenGL", 1.5);
    rend::Shutdown();
    FileServer::Get()->Shutdown();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(Fixture::Get().root);
    benchmark::Shutdown();
    return bench::ExitCode();
}
