// Images in memory, in place of the texture part of the platform's 3-D extension
// library: scaling with the filters the renderer names, mip chains, surface-to-surface
// loads, and reading and writing image files (ImageFile.h).
//
// Pixels are A8R8G8B8 values (alpha in bits 24-31), rows top first, width values a row.
#pragma once

#include <vector>

#include "platform/gfx/GfxDevice.h"

namespace zel::gfx {

// Filter numbers as the renderer passes them.
enum ImageFilter : u32 {
    FILTER_NONE = 1,     // no filtering: the nearest pixel
    FILTER_POINT = 2,    // the nearest pixel
    FILTER_LINEAR = 3,   // bilinear
    FILTER_TRIANGLE = 4, // every source pixel weighs by the area it covers
    FILTER_BOX = 5,      // the same as triangle here
};

// A decoded image.
struct Image {
    u32 width = 0;
    u32 height = 0;
    std::vector<u32> pixels;
};

// Scales source (sw x sh) into dest (dw x dh). Sizes of 0 do nothing.
void ScaleImage(const u32* source, u32 sw, u32 sh, u32* dest, u32 dw, u32 dh, u32 filter);
// The next mip level of an image: half the size (at least 1), point filter takes the
// top-left pixel of each 2x2 square, every other filter the average of what it covers.
void HalveImage(const Image& source, Image& out, u32 filter);
// The same over bare pixels: source is sw x sh, out holds the halved size.
void HalvePixels(const u32* source, u32 sw, u32 sh, u32* out, u32 filter);

// Reads a colour surface (any format the device can read back) into an image.
Result ReadSurfaceImage(IGfxDevice* device, ISurface* surface, Image& out);
// Writes an image over the whole of a lockable surface, converted to its format.
Result WriteSurfaceImage(ISurface* surface, const Image& image);
// A rectangle of one surface scaled onto a rectangle of another (null: whole), with the
// filter, through memory: any readable source, any lockable destination.
Result LoadSurfaceFromSurface(IGfxDevice* device, ISurface* dest, const Rect* destRect, ISurface* source,
                              const Rect* sourceRect, u32 filter);

} // namespace zel::gfx
