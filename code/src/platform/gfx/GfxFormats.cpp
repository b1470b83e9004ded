/*
 * Converts pixels between the stored surface formats and one common form, a u32 with alpha in the
 * top byte, then red, green and blue. DecodeImage and EncodeImage are the general way in: they
 * send DXT formats to the block routines, which work in 4x4 squares, and the plain formats row by
 * row to DecodePixels and EncodePixels. The size helpers describe the same layout, so pitches and
 * row counts are in blocks for DXT and in pixels otherwise. No state is kept between calls, and a
 * format that cannot be converted is reported by returning false.
 */
#include "platform/gfx/GfxFormats.h"

#include <stb_dxt.h>

#include <algorithm>
#include <cstring>

namespace zel::gfx {

namespace {

// The value must fit in the given number of bits, so callers mask it first; stray higher bits
// would be shifted down into the result. Zero bits stands for a channel that is absent and gives
// full intensity.
u32 Expand(u32 value, u32 bits)
{
    // Repeats the top bits into the low ones: 0x1F of five bits gives 0xFF.
    if (bits == 0)
        return 0xFF;
    // The value moves to the top of the byte and the loop fills the gap below it. Five-bit 0x10
    // becomes 0x80, then 0x80 | 0x04 = 0x84, while four-bit 0xA becomes 0xAA.
    u32 v = value << (8 - bits);
    for (u32 filled = bits; filled < 8; filled += bits)
        v |= v >> bits;
    return v & 0xFF;
}

// Each channel must already be within 0..255, as nothing is masked here and a larger value would
// spill into its neighbour.
u32 Argb(u32 a, u32 r, u32 g, u32 b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Read byte by byte, low byte first, so the pointer needs no alignment and the result does not
// depend on the byte order of the machine.
u16 Load16(const u8* p)
{
    return static_cast<u16>(p[0] | (p[1] << 8));
}

u32 Load32(const u8* p)
{
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

void Store16(u8* p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

void Store32(u8* p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// The four colours of a colour block (DXT1 with its three-colour mode when c0 <= c1).
void BlockColors(u16 c0, u16 c1, bool allowThree, u32 out[4])
{
    // Both end points are stored as 5-6-5 colours, so green has one bit more than red and blue.
    const u32 r0 = Expand(c0 >> 11, 5), g0 = Expand((c0 >> 5) & 0x3F, 6), b0 = Expand(c0 & 0x1F, 5);
    const u32 r1 = Expand(c1 >> 11, 5), g1 = Expand((c1 >> 5) & 0x3F, 6), b1 = Expand(c1 & 0x1F, 5);
    out[0] = Argb(255, r0, g0, b0);
    out[1] = Argb(255, r1, g1, b1);
    // Four-colour mode: the two extra colours lie a third of the way in from each end. With r0 =
    // 255 and r1 = 0 they are 170 and 85. The divisions round down.
    if (c0 > c1 || !allowThree) {
        out[2] = Argb(255, (2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3);
        out[3] = Argb(255, (r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3);
    } else {
        // Equal end points also land here for DXT1, so index 3 of such a block is transparent
        // rather than the block's single colour.
        out[2] = Argb(255, (r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2);
        out[3] = 0; // transparent black
    }
}

// One block to 16 pixels (rows of four).
void DecodeBlock(Format format, const u8* block, u32 out[16])
{
    // A DXT1 block is eight bytes of colour only. The other formats put eight bytes of alpha
    // first, and their colour half never uses the three-colour mode.
    const bool dxt1 = format == Format::DXT1;
    const u8* color = dxt1 ? block : block + 8;
    u32 colors[4];
    BlockColors(Load16(color), Load16(color + 2), dxt1, colors);
    // Two bits per pixel, with the top-left pixel in the lowest bits.
    const u32 indices = Load32(color + 4);
    for (u32 i = 0; i < 16; ++i)
        out[i] = colors[(indices >> (2 * i)) & 3];
    if (dxt1)
        return;
    // DXT2 shares the layout of DXT3, and DXT4 that of DXT5. The colours are returned as stored,
    // without dividing them by alpha.
    if (format == Format::DXT3 || format == Format::DXT2) {
        for (u32 i = 0; i < 16; ++i) {
            // Two pixels share a byte, the even one in the low half. Expand then maps 0xF to 0xFF,
            // so full alpha stays full.
            const u32 a = (block[i / 2] >> ((i & 1) * 4)) & 0xF;
            out[i] = (out[i] & 0x00FFFFFFu) | (Expand(a, 4) << 24);
        }
        return;
    }
    const u32 a0 = block[0];
    const u32 a1 = block[1];
    u32 alphas[8] = {a0, a1};
    // The order of the end points chooses the palette. With a0 = 255 and a1 = 0 there are six
    // steps between them, from 218 down to 36.
    if (a0 > a1) {
        for (u32 i = 1; i < 7; ++i)
            alphas[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        // Otherwise there are four steps, 51 to 204 for a0 = 0 and a1 = 255, and the last two
        // entries are fixed at 0 and 255.
        for (u32 i = 1; i < 5; ++i)
            alphas[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        alphas[6] = 0;
        alphas[7] = 255;
    }
    // Sixteen three-bit indices fill 48 bits and some straddle two bytes, such as pixel 2 at bits
    // 6 to 8, so all six bytes are gathered before any index is taken out.
    u64 bits = 0;
    for (u32 i = 0; i < 6; ++i)
        bits |= static_cast<u64>(block[2 + i]) << (8 * i);
    for (u32 i = 0; i < 16; ++i)
        out[i] = (out[i] & 0x00FFFFFFu) | (alphas[(bits >> (3 * i)) & 7] << 24);
}

// Writes 8 bytes for DXT1 and 16 for the others. Any format other than DXT1, DXT4 and DXT5 takes
// the explicit-alpha path at the end, which is how DXT2 is handled.
void EncodeBlock(Format format, const u32 pixels[16], u8* out)
{
    u8 rgba[64];
    bool anyTransparent = false;
    for (u32 i = 0; i < 16; ++i) {
        const u32 p = pixels[i];
        // The compressor expects bytes in the order red, green, blue, alpha, so each pixel is
        // taken apart here instead of being passed on as a word.
        rgba[i * 4 + 0] = static_cast<u8>(p >> 16);
        rgba[i * 4 + 1] = static_cast<u8>(p >> 8);
        rgba[i * 4 + 2] = static_cast<u8>(p);
        rgba[i * 4 + 3] = static_cast<u8>(p >> 24);
        anyTransparent |= (p >> 24) < 128;
    }
    if (format == Format::DXT1) {
        stb_compress_dxt_block(out, rgba, 0, STB_DXT_HIGHQUAL);
        (void)anyTransparent; // the compressor has no punch-through alpha: DXT1 stays opaque
        return;
    }
    if (format == Format::DXT5 || format == Format::DXT4) {
        // With its alpha argument set, the compressor writes the alpha half itself, followed by
        // the colour half.
        stb_compress_dxt_block(out, rgba, 1, STB_DXT_HIGHQUAL);
        return;
    }
    // DXT3: explicit four-bit alpha, then a four-colour block.
    for (u32 i = 0; i < 8; ++i) {
        // Keeps the top four bits of alpha without rounding: 0x87 is stored as 8 and decodes to
        // 0x88.
        const u32 lo = (pixels[2 * i] >> 28) & 0xF;
        const u32 hi = (pixels[2 * i + 1] >> 28) & 0xF;
        out[i] = static_cast<u8>(lo | (hi << 4));
    }
    stb_compress_dxt_block(out + 8, rgba, 0, STB_DXT_HIGHQUAL);
    // The compressor may pick the three-colour order (c0 <= c1); DXT3 always reads four
    // colours, so swap the end points and remap the indices when it did.
    u8* c = out + 8;
    const u16 c0 = Load16(c);
    const u16 c1 = Load16(c + 2);
    if (c0 < c1) {
        Store16(c, c1);
        Store16(c + 2, c0);
        // Swapping the end points swaps what the indices mean: 0 trades with 1, and the two
        // in-between colours, 2 and 3, trade as well. The picture stays the same.
        static const u32 remap[4] = {1, 0, 3, 2};
        u32 idx = Load32(c + 4);
        u32 swapped = 0;
        for (u32 i = 0; i < 16; ++i)
            swapped |= remap[(idx >> (2 * i)) & 3] << (2 * i);
        Store32(c + 4, swapped);
    } else if (c0 == c1) {
        Store32(c + 4, 0); // one colour: every index 0
    }
}

} // namespace

// Bytes per pixel for plain formats, but per 4x4 block for the DXT formats. Formats not listed,
// the depth formats included, give 0, and so do the pitch and size computed from them.
u32 GetFormatBytes(Format format)
{
    switch (format) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
    case Format::A8B8G8R8:
    case Format::X8B8G8R8:
    case Format::A2B10G10R10:
    case Format::A2R10G10B10:
    case Format::G16R16:
    case Format::G16R16F:
    case Format::R32F:
    case Format::V16U16:
    case Format::X8L8V8U8:
    case Format::Q8W8V8U8:
        return 4;
    case Format::R8G8B8:
        return 3;
    case Format::R5G6B5:
    case Format::X1R5G5B5:
    case Format::A1R5G5B5:
    case Format::A4R4G4B4:
    case Format::X4R4G4B4:
    case Format::A8R3G3B2:
    case Format::A8L8:
    case Format::A8P8:
    case Format::V8U8:
    case Format::L6V5U5:
    case Format::R16F:
        return 2;
    case Format::R3G3B2:
    case Format::A8:
    case Format::L8:
    case Format::A4L4:
    case Format::P8:
        return 1;
    case Format::A16B16G16R16:
    case Format::A16B16G16R16F:
    case Format::G32R32F:
        return 8;
    case Format::A32B32G32R32F:
        return 16;
    case Format::DXT1:
        return 8;
    case Format::DXT2:
    case Format::DXT3:
    case Format::DXT4:
    case Format::DXT5:
        return 16;
    default:
        return 0;
    }
}

bool IsCompressedFormat(Format format)
{
    return format == Format::DXT1 || format == Format::DXT2 || format == Format::DXT3 || format == Format::DXT4 ||
           format == Format::DXT5;
}

bool IsDepthFormat(Format format)
{
    switch (format) {
    case Format::D16_LOCKABLE:
    case Format::D32:
    case Format::D15S1:
    case Format::D24S8:
    case Format::D24X8:
    case Format::D24X4S4:
    case Format::D16:
        return true;
    default:
        return false;
    }
}

// Bytes from one row to the next when rows are tightly packed, a row being a line of blocks for
// DXT. Five DXT1 pixels need two blocks, so 16 bytes. A compressed row is never less than one
// block, which the small levels of a mip chain rely on.
u32 GetRowPitch(Format format, u32 width)
{
    const u32 bytes = GetFormatBytes(format);
    if (IsCompressedFormat(format))
        return std::max(1u, (width + 3) / 4) * bytes;
    return width * bytes;
}

// The number of rows that GetRowPitch measures: a DXT image 6 pixels high has two rows of blocks.
u32 GetRowCount(Format format, u32 height)
{
    return IsCompressedFormat(format) ? std::max(1u, (height + 3) / 4) : height;
}

u64 GetLevelBytes(Format format, u32 width, u32 height)
{
    // Widened before multiplying: 16384 x 16384 pixels of 16 bytes come to 2^32, one more than a
    // u32 can hold.
    return static_cast<u64>(GetRowPitch(format, width)) * GetRowCount(format, height);
}

// Has to agree with the switches in DecodePixels and EncodePixels. A format added here but not
// there would decode to zeros, or leave the output bytes unwritten, and still report success.
bool CanConvertPixels(Format format)
{
    switch (format) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
    case Format::A8B8G8R8:
    case Format::X8B8G8R8:
    case Format::R8G8B8:
    case Format::R5G6B5:
    case Format::X1R5G5B5:
    case Format::A1R5G5B5:
    case Format::A4R4G4B4:
    case Format::X4R4G4B4:
    case Format::A8:
    case Format::L8:
    case Format::A8L8:
        return true;
    default:
        return false;
    }
}

// Converts a run of adjacent pixels. On false nothing has been written to out.
bool DecodePixels(Format format, const void* source, u32 count, u32* out)
{
    if (!CanConvertPixels(format))
        return false;
    const u8* p = static_cast<const u8*>(source);
    const u32 bytes = GetFormatBytes(format);
    for (u32 i = 0; i < count; ++i, p += bytes) {
        u32 v = 0;
        switch (format) {
        case Format::A8R8G8B8: v = Load32(p); break;
        case Format::X8R8G8B8: v = Load32(p) | 0xFF000000u; break;
        case Format::A8B8G8R8: {
            const u32 s = Load32(p);
            // Alpha and green stay in place while red and blue change sides: 0x80FF2010 becomes
            // 0x801020FF.
            v = (s & 0xFF00FF00u) | ((s & 0xFF) << 16) | ((s >> 16) & 0xFF);
            break;
        }
        case Format::X8B8G8R8: {
            const u32 s = Load32(p);
            v = 0xFF000000u | (s & 0x0000FF00u) | ((s & 0xFF) << 16) | ((s >> 16) & 0xFF);
            break;
        }
        // The bytes lie in memory as blue, green, red, hence the reversed order.
        case Format::R8G8B8: v = Argb(255, p[2], p[1], p[0]); break;
        case Format::R5G6B5: {
            const u32 s = Load16(p);
            v = Argb(255, Expand(s >> 11, 5), Expand((s >> 5) & 0x3F, 6), Expand(s & 0x1F, 5));
            break;
        }
        case Format::X1R5G5B5:
        case Format::A1R5G5B5: {
            const u32 s = Load16(p);
            // The top bit is alpha only for A1R5G5B5. In the X format its content is ignored and
            // the pixel is opaque.
            const u32 a = format == Format::X1R5G5B5 ? 255 : ((s & 0x8000) ? 255 : 0);
            v = Argb(a, Expand((s >> 10) & 0x1F, 5), Expand((s >> 5) & 0x1F, 5), Expand(s & 0x1F, 5));
            break;
        }
        case Format::A4R4G4B4:
        case Format::X4R4G4B4: {
            const u32 s = Load16(p);
            const u32 a = format == Format::X4R4G4B4 ? 255 : Expand(s >> 12, 4);
            v = Argb(a, Expand((s >> 8) & 0xF, 4), Expand((s >> 4) & 0xF, 4), Expand(s & 0xF, 4));
            break;
        }
        // An alpha-only pixel decodes with black colour channels.
        case Format::A8: v = static_cast<u32>(p[0]) << 24; break;
        case Format::L8: v = Argb(255, p[0], p[0], p[0]); break;
        case Format::A8L8: v = Argb(p[1], p[0], p[0], p[0]); break;
        default: break;
        }
        out[i] = v;
    }
    return true;
}

// The reverse of DecodePixels. Channels are cut to their width, not rounded. The X formats receive
// the alpha bits in their unused bits, which decoding ignores.
bool EncodePixels(Format format, const u32* source, u32 count, void* out)
{
    if (!CanConvertPixels(format))
        return false;
    u8* p = static_cast<u8*>(out);
    const u32 bytes = GetFormatBytes(format);
    for (u32 i = 0; i < count; ++i, p += bytes) {
        const u32 s = source[i];
        const u32 a = s >> 24, r = (s >> 16) & 0xFF, g = (s >> 8) & 0xFF, b = s & 0xFF;
        switch (format) {
        case Format::A8R8G8B8:
        case Format::X8R8G8B8: Store32(p, s); break;
        case Format::A8B8G8R8:
        case Format::X8B8G8R8: Store32(p, (a << 24) | (b << 16) | (g << 8) | r); break;
        case Format::R8G8B8:
            p[0] = static_cast<u8>(b);
            p[1] = static_cast<u8>(g);
            p[2] = static_cast<u8>(r);
            break;
        case Format::R5G6B5: Store16(p, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); break;
        case Format::X1R5G5B5:
        // One bit of alpha is left, so 128 and above become opaque and anything lower transparent.
        case Format::A1R5G5B5: Store16(p, ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); break;
        case Format::A4R4G4B4:
        case Format::X4R4G4B4: Store16(p, ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4)); break;
        case Format::A8: p[0] = static_cast<u8>(a); break;
        // The weights add up to 256, so a grey pixel keeps its exact value and white stays 255.
        // Pure red gives 76.
        case Format::L8: p[0] = static_cast<u8>((r * 77 + g * 150 + b * 29) >> 8); break;
        case Format::A8L8:
            p[0] = static_cast<u8>((r * 77 + g * 150 + b * 29) >> 8);
            p[1] = static_cast<u8>(a);
            break;
        default: break;
        }
    }
    return true;
}

// Here blockPitch is the distance in bytes between rows of blocks, while out is packed with
// exactly width pixels per row.
bool DecodeBlocks(Format format, const void* source, u32 blockPitch, u32 width, u32 height, u32* out)
{
    if (!IsCompressedFormat(format))
        return false;
    const u8* src = static_cast<const u8*>(source);
    const u32 blockBytes = GetFormatBytes(format);
    u32 pixels[16];
    for (u32 by = 0; by < GetRowCount(format, height); ++by) {
        const u8* row = src + static_cast<size_t>(by) * blockPitch;
        for (u32 bx = 0; bx * 4 < width; ++bx) {
            DecodeBlock(format, row + bx * blockBytes, pixels);
            // The bounds drop the part of an edge block that lies outside the image: at width 6
            // the second block supplies only two columns.
            for (u32 y = 0; y < 4 && by * 4 + y < height; ++y)
                for (u32 x = 0; x < 4 && bx * 4 + x < width; ++x)
                    out[static_cast<size_t>(by * 4 + y) * width + bx * 4 + x] = pixels[y * 4 + x];
        }
    }
    return true;
}

bool EncodeBlocks(Format format, const u32* source, u32 width, u32 height, void* out, u32 blockPitch)
{
    // A zero size must be refused, because width - 1 and height - 1 below would wrap around and
    // index far outside the source.
    if (!IsCompressedFormat(format) || width == 0 || height == 0)
        return false;
    u8* dst = static_cast<u8*>(out);
    const u32 blockBytes = GetFormatBytes(format);
    u32 pixels[16];
    for (u32 by = 0; by < GetRowCount(format, height); ++by) {
        for (u32 bx = 0; bx < std::max(1u, (width + 3) / 4); ++bx) {
            // Pixels past the edge repeat the last row and column.
            for (u32 y = 0; y < 4; ++y)
                for (u32 x = 0; x < 4; ++x) {
                    // At width 5 the second block starts at column 4, and all four of its columns
                    // read column 4.
                    const u32 sx = std::min(bx * 4 + x, width - 1);
                    const u32 sy = std::min(by * 4 + y, height - 1);
                    pixels[y * 4 + x] = source[static_cast<size_t>(sy) * width + sx];
                }
            EncodeBlock(format, pixels, dst + static_cast<size_t>(by) * blockPitch + bx * blockBytes);
        }
    }
    return true;
}

bool DecodeImage(Format format, const void* source, u32 pitch, u32 width, u32 height, u32* out)
{
    if (IsCompressedFormat(format))
        return DecodeBlocks(format, source, pitch, width, height, out);
    // Checked once up front, so the result of each DecodePixels call can be ignored and an image
    // without rows still reports an unsupported format.
    if (!CanConvertPixels(format))
        return false;
    const u8* src = static_cast<const u8*>(source);
    for (u32 y = 0; y < height; ++y)
        DecodePixels(format, src + static_cast<size_t>(y) * pitch, width, out + static_cast<size_t>(y) * width);
    return true;
}

// The source is tightly packed and pitch applies to out. For plain formats, bytes between the end
// of a row and the pitch are left untouched. An empty image succeeds in a plain format but fails
// in a DXT one.
bool EncodeImage(Format format, const u32* source, u32 width, u32 height, void* out, u32 pitch)
{
    if (IsCompressedFormat(format))
        return EncodeBlocks(format, source, width, height, out, pitch);
    if (!CanConvertPixels(format))
        return false;
    u8* dst = static_cast<u8*>(out);
    for (u32 y = 0; y < height; ++y)
        EncodePixels(format, source + static_cast<size_t>(y) * width, width, dst + static_cast<size_t>(y) * pitch);
    return true;
}

} // namespace zel::gfx
