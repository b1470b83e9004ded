// Fuzz target: arbitrary bytes through the image loader front end (DDS, or TGA, PNG,
// JPEG and BMP through stb_image) into a texture of the null device, with a chain of
// generated levels.
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/ImageFile.h"
#include "platform/gfx/NullGfx.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static gfx::NullGfxSystem* system = new gfx::NullGfxSystem();
    static gfx::IGfxDevice* device = [] {
        gfx::PresentParams pp;
        pp.backBufferWidth = pp.backBufferHeight = 4;
        gfx::IGfxDevice* d = nullptr;
        system->CreateDevice(gfx::WindowHandle{}, 0, pp, &d);
        return d;
    }();
    system->calls.clear();
    // Every image within the default budget is decoded: the budget and the checks of the
    // file's size against its pixels are what keep one run small.
    gfx::ImageInfo info;
    const char* reason = nullptr;
    zel::fuzz::Reached();
    if (!gfx::Succeeded(gfx::GetImageInfoFromMemory(data, size, info, &reason))) {
        Check(reason != nullptr);
        return 0;
    }
    Check(static_cast<u64>(info.width) * info.height * info.depth <= gfx::IMAGE_DEFAULT_PIXEL_BUDGET);
    gfx::ITexture* t = nullptr;
    if (gfx::Succeeded(gfx::CreateTextureFromFileInMemory(device, data, size, 0, gfx::FILTER_TRIANGLE, &t, &info))) {
        Check(t != nullptr);
        gfx::SurfaceDesc d;
        Check(gfx::Succeeded(t->GetLevelDesc(0, d)) && d.width == info.width && d.height == info.height);
        t->Release();
    }
    return 0;
}
