/*
 * Resizes 32-bit ARGB images in memory and moves them to and from surfaces. ScaleImage picks a
 * filter for any pair of sizes, while HalvePixels and HalveImage make the next smaller level of a
 * mip chain. LoadSurfaceFromSurface joins the parts: it reads the source surface into an Image,
 * cuts out and scales the rectangle, lays it into an image of the destination and writes that back
 * whole. Pixel buffers are tightly packed, and the filters treat alpha like any other channel.
 */
#include "platform/gfx/GfxImage.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxFormats.h"

namespace zel::gfx {

namespace {

void Nearest(const u32* src, u32 sw, u32 sh, u32* dst, u32 dw, u32 dh)
{
    // The pixel at each destination pixel's top-left corner: halving keeps the top-left
    // pixel of every 2x2 square, as the point mip filter does.
    for (u32 y = 0; y < dh; ++y) {
        // The product is formed in 64 bits so large sizes cannot overflow. Going from 4 rows to 2,
        // row 1 reads source row 2.
        const u32 sy = std::min(sh - 1, static_cast<u32>(static_cast<u64>(y) * sh / dh));
        for (u32 x = 0; x < dw; ++x) {
            const u32 sx = std::min(sw - 1, static_cast<u32>(static_cast<u64>(x) * sw / dw));
            dst[static_cast<size_t>(y) * dw + x] = src[static_cast<size_t>(sy) * sw + sx];
        }
    }
}

// Channels are counted from the lowest byte: 0 is blue and 3 is alpha.
u32 Channel(u32 p, u32 c)
{
    return (p >> (8 * c)) & 0xFF;
}

// Blends the four source pixels around each destination pixel's centre. All sizes must be
// non-zero, which ScaleImage checks.
void Bilinear(const u32* src, u32 sw, u32 sh, u32* dst, u32 dw, u32 dh)
{
    for (u32 y = 0; y < dh; ++y) {
        // The half-pixel shifts line up pixel centres instead of corners. Going from 2 rows to 4
        // gives -0.25, 0.25, 0.75 and 1.25, and the clamp turns the outer two into 0 and 1 so that
        // the edges repeat.
        const float fy = std::clamp((static_cast<float>(y) + 0.5f) * sh / dh - 0.5f, 0.0f, static_cast<float>(sh - 1));
        const u32 y0 = static_cast<u32>(fy);
        // On the last source row both samples are the same row, so nothing beyond the image is
        // read.
        const u32 y1 = std::min(y0 + 1, sh - 1);
        const float ty = fy - static_cast<float>(y0);
        for (u32 x = 0; x < dw; ++x) {
            const float fx =
                std::clamp((static_cast<float>(x) + 0.5f) * sw / dw - 0.5f, 0.0f, static_cast<float>(sw - 1));
            const u32 x0 = static_cast<u32>(fx);
            const u32 x1 = std::min(x0 + 1, sw - 1);
            const float tx = fx - static_cast<float>(x0);
            const u32 p00 = src[static_cast<size_t>(y0) * sw + x0], p01 = src[static_cast<size_t>(y0) * sw + x1];
            const u32 p10 = src[static_cast<size_t>(y1) * sw + x0], p11 = src[static_cast<size_t>(y1) * sw + x1];
            u32 out = 0;
            for (u32 c = 0; c < 4; ++c) {
                const float top = Channel(p00, c) + (Channel(p01, c) - static_cast<float>(Channel(p00, c))) * tx;
                const float bottom = Channel(p10, c) + (Channel(p11, c) - static_cast<float>(Channel(p10, c))) * tx;
                // Blending stays between the four inputs, so the rounded value fits its byte and
                // cannot spill into the next channel.
                out |= static_cast<u32>(std::lround(top + (bottom - top) * ty)) << (8 * c);
            }
            dst[static_cast<size_t>(y) * dw + x] = out;
        }
    }
}

// Area average: each destination pixel is the mean of the source area it covers, each
// source pixel weighed by the part of it inside (exact for 2:1, smooth for any ratio).
void Area(const u32* src, u32 sw, u32 sh, u32* dst, u32 dw, u32 dh)
{
    // Enlarging in either direction leaves both to the bilinear filter; the averaging below counts
    // on covering at least one source pixel each way.
    if (dw > sw || dh > sh) {
        Bilinear(src, sw, sh, dst, dw, dh);
        return;
    }
    const double sx = static_cast<double>(sw) / dw;
    const double sy = static_cast<double>(sh) / dh;
    for (u32 y = 0; y < dh; ++y) {
        const double y0 = y * sy, y1 = (y + 1) * sy;
        for (u32 x = 0; x < dw; ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx;
            double sum[4] = {};
            double total = 0.0;
            for (u32 yy = static_cast<u32>(y0); yy < sh && yy < y1; ++yy) {
                // The height of the overlap between this source row and the covered area. Going
                // from 3 pixels to 2, the first result covers 0 to 1.5, so its source pixels weigh
                // 1 and 0.5.
                const double wy = std::min<double>(yy + 1, y1) - std::max<double>(yy, y0);
                for (u32 xx = static_cast<u32>(x0); xx < sw && xx < x1; ++xx) {
                    const double w = wy * (std::min<double>(xx + 1, x1) - std::max<double>(xx, x0));
                    const u32 p = src[static_cast<size_t>(yy) * sw + xx];
                    for (u32 c = 0; c < 4; ++c)
                        sum[c] += w * Channel(p, c);
                    total += w;
                }
            }
            u32 out = 0;
            // Dividing by the weights actually gathered, not by the ideal area, keeps a flat
            // colour unchanged despite small errors in the fractions.
            for (u32 c = 0; c < 4; ++c)
                out |= static_cast<u32>(std::clamp<long>(std::lround(sum[c] / total), 0, 255)) << (8 * c);
            dst[static_cast<size_t>(y) * dw + x] = out;
        }
    }
}

// Turns an optional rectangle into a checked one, right and bottom being exclusive. Empty,
// reversed or overhanging rectangles are refused, not clipped.
bool ValidRect(const Rect* r, const SurfaceDesc& d, Rect& out)
{
    if (!r) {
        out = {0, 0, static_cast<i32>(d.width), static_cast<i32>(d.height)};
        return true;
    }
    // The signs are tested first, so the casts to unsigned only ever see positive values.
    if (r->left < 0 || r->top < 0 || r->right <= r->left || r->bottom <= r->top ||
        static_cast<u32>(r->right) > d.width || static_cast<u32>(r->bottom) > d.height)
        return false;
    out = *r;
    return true;
}

} // namespace

// If any size is zero, dest is left as it was. Source and dest must be separate buffers, since the
// filters read the source while writing.
void ScaleImage(const u32* source, u32 sw, u32 sh, u32* dest, u32 dw, u32 dh, u32 filter)
{
    if (!sw || !sh || !dw || !dh)
        return;
    // With equal sizes every filter would return the source, so it is copied directly.
    if (sw == dw && sh == dh) {
        std::copy(source, source + static_cast<size_t>(sw) * sh, dest);
        return;
    }
    // Point, none and any unknown filter value end up at the nearest-pixel default.
    switch (filter) {
    case FILTER_LINEAR: Bilinear(source, sw, sh, dest, dw, dh); break;
    case FILTER_TRIANGLE:
    case FILTER_BOX: Area(source, sw, sh, dest, dw, dh); break;
    default: Nearest(source, sw, sh, dest, dw, dh); break;
    }
}

// Filters other than point and none average here, so FILTER_LINEAR does not go through Bilinear as
// it does in ScaleImage.
void HalvePixels(const u32* source, u32 sw, u32 sh, u32* out, u32 filter)
{
    // Odd sizes round down and a side of 1 stays 1, so a 5x1 level is followed by 2x1.
    const u32 ow = std::max(1u, sw / 2), oh = std::max(1u, sh / 2);
    if (filter == FILTER_POINT || filter == FILTER_NONE) {
        for (u32 y = 0; y < oh; ++y)
            for (u32 x = 0; x < ow; ++x)
                out[static_cast<size_t>(y) * ow + x] =
                    source[static_cast<size_t>(std::min(2 * y, sh - 1)) * sw + std::min(2 * x, sw - 1)];
        return;
    }
    if (sw == 2 * ow && sh == 2 * oh) {
        // Exactly 2:1 (the usual step of a chain): the rounded mean of each 2x2 square,
        // what the area filter gives, without its weights.
        for (u32 y = 0; y < oh; ++y) {
            const u32* top = source + static_cast<size_t>(2 * y) * sw;
            const u32* bottom = top + sw;
            for (u32 x = 0; x < ow; ++x) {
                u32 result = 0;
                for (u32 c = 0; c < 32; c += 8) {
                    const u32 sum = ((top[2 * x] >> c) & 0xFF) + ((top[2 * x + 1] >> c) & 0xFF) +
                                    ((bottom[2 * x] >> c) & 0xFF) + ((bottom[2 * x + 1] >> c) & 0xFF);
                    // Adding 2 rounds halves up, as lround does in Area: 10, 10, 11 and 11 sum to
                    // 42 and give 11.
                    result |= ((sum + 2) / 4) << c;
                }
                out[static_cast<size_t>(y) * ow + x] = result;
            }
        }
        return;
    }
    // Reached with an odd side or a side of 1, where a destination pixel does not cover an exact
    // 2x2 square.
    Area(source, sw, sh, out, ow, oh);
}

// The two images must be different objects, because out's size is overwritten before the source is
// read.
void HalveImage(const Image& source, Image& out, u32 filter)
{
    out.width = std::max(1u, source.width / 2);
    out.height = std::max(1u, source.height / 2);
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
    // Without source pixels the result still has the halved size, filled with zeros.
    if (source.pixels.empty())
        return;
    HalvePixels(source.pixels.data(), source.width, source.height, out.pixels.data(), filter);
}

Result ReadSurfaceImage(IGfxDevice* device, ISurface* surface, Image& out)
{
    if (!device || !surface)
        return Result::InvalidCall;
    const SurfaceDesc d = surface->GetDesc();
    out.width = d.width;
    out.height = d.height;
    out.pixels.assign(static_cast<size_t>(d.width) * d.height, 0);
    // The last argument is the buffer's size in pixels, not bytes. If the read fails, out has
    // already been resized and cleared.
    return device->ReadSurface(surface, out.pixels.data(), static_cast<u32>(out.pixels.size()));
}

// Replaces the entire surface; the image must match its size exactly, as nothing is scaled here.
Result WriteSurfaceImage(ISurface* surface, const Image& image)
{
    if (!surface)
        return Result::InvalidCall;
    const SurfaceDesc d = surface->GetDesc();
    if (d.width != image.width || d.height != image.height || image.pixels.size() < static_cast<size_t>(d.width) * d.height)
        return Result::InvalidCall;
    // Tested before locking, so an unsupported format returns without leaving the surface locked.
    if (!CanConvertPixels(d.format) && !IsCompressedFormat(d.format))
        return Result::NotAvailable;
    LockedRect locked;
    const Result r = surface->LockRect(locked, nullptr, 0);
    if (!Succeeded(r))
        return r;
    EncodeImage(d.format, image.pixels.data(), d.width, d.height, locked.bits, static_cast<u32>(locked.pitch));
    return surface->UnlockRect();
}

// The source is copied into memory before the destination is written, so both may be the same
// surface, even with overlapping rectangles. A null rectangle means the whole surface.
Result LoadSurfaceFromSurface(IGfxDevice* device, ISurface* dest, const Rect* destRect, ISurface* source,
                              const Rect* sourceRect, u32 filter)
{
    if (!device || !dest || !source)
        return Result::InvalidCall;
    const SurfaceDesc dd = dest->GetDesc();
    const SurfaceDesc sd = source->GetDesc();
    Rect dr;
    Rect sr;
    if (!ValidRect(destRect, dd, dr) || !ValidRect(sourceRect, sd, sr))
        return Result::InvalidCall;
    Image whole;
    Result r = ReadSurfaceImage(device, source, whole);
    if (!Succeeded(r))
        return r;
    const u32 sw = static_cast<u32>(sr.right - sr.left), sh = static_cast<u32>(sr.bottom - sr.top);
    const u32 dw = static_cast<u32>(dr.right - dr.left), dh = static_cast<u32>(dr.bottom - dr.top);
    std::vector<u32> part(static_cast<size_t>(sw) * sh);
    for (u32 y = 0; y < sh; ++y)
        std::copy_n(whole.pixels.data() + static_cast<size_t>(sr.top + y) * sd.width + sr.left, sw,
                    part.data() + static_cast<size_t>(y) * sw);
    Image scaled;
    scaled.width = dd.width;
    scaled.height = dd.height;
    // A valid rectangle as large as the surface must start at its corner, so comparing sizes is
    // enough, and reading the old content can be skipped.
    const bool wholeDest = dw == dd.width && dh == dd.height;
    if (!wholeDest) {
        // Keep what lies outside the destination rectangle.
        r = ReadSurfaceImage(device, dest, scaled);
        if (!Succeeded(r))
            return r;
    } else {
        scaled.pixels.assign(static_cast<size_t>(dd.width) * dd.height, 0);
    }
    std::vector<u32> rect(static_cast<size_t>(dw) * dh);
    ScaleImage(part.data(), sw, sh, rect.data(), dw, dh, filter);
    for (u32 y = 0; y < dh; ++y)
        std::copy_n(rect.data() + static_cast<size_t>(y) * dw, dw,
                    scaled.pixels.data() + static_cast<size_t>(dr.top + y) * dd.width + dr.left);
    // The whole surface is encoded again, including the pixels kept from outside the rectangle.
    return WriteSurfaceImage(dest, scaled);
}

} // namespace zel::gfx
