/*
 * Turns image files held in memory into textures, and textures back into file bytes. DDS is read
 * and written here field by field, while the pixels of TGA, PNG, JPEG and BMP files go through
 * stb_image. Loading runs in stages: the signature, the header, the pixel budget and the least
 * plausible file size come first, and only then are pixels decoded, the texture created and its
 * levels written or made. ImageInfo travels through these steps, and the byte counts of every
 * level are derived from it, so it must agree with the buffers passed beside it. The pixel budget
 * is the one piece of state shared between calls.
 */
#include "platform/gfx/ImageFile.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxFormats.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/LayerTexture.h"

namespace zel::gfx {

namespace {

constexpr u32 DDS_MAGIC = MakeFourCC('D', 'D', 'S', ' ');
constexpr u32 DDS_HEADER_SIZE = 124;
constexpr u32 DDS_PIXELFORMAT_SIZE = 32;
// The magic word and the header come to 128 bytes; the first level of the first face starts there.
constexpr size_t DDS_DATA_OFFSET = 4 + DDS_HEADER_SIZE;

constexpr u32 DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8, DDSD_PIXELFORMAT = 0x1000,
              DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000, DDSD_DEPTH = 0x800000;
constexpr u32 DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
              DDPF_LUMINANCE = 0x20000;
constexpr u32 DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
constexpr u32 DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_ALLFACES = 0xFC00, DDSCAPS2_VOLUME = 0x200000;

// Assembles the value from single bytes, so neither the alignment of p nor the byte order of the
// machine matters. The caller makes sure four bytes are there.
u32 Get32(const u8* p)
{
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

void Put32(std::vector<u8>& out, u32 v)
{
    for (u32 i = 0; i < 4; ++i)
        out.push_back(static_cast<u8>(v >> (8 * i)));
}

// Pixel formats a DDS file describes by masks.
struct MaskFormat {
    Format format;
    u32 flags; // DDPF_RGB, DDPF_LUMINANCE or DDPF_ALPHA, with DDPF_ALPHAPIXELS when alpha counts
    u32 bits;
    // Channel masks within one pixel; 0 for a channel the format lacks. The two luminance formats
    // keep their luminance mask in r.
    u32 r, g, b, a;
};
// Used in both directions: FormatFromPixelFormat looks up a format by its masks, WriteDds looks up
// the masks by format. Each format stands here once, so a file written from a row reads back as
// the same format.
const MaskFormat kMaskFormats[] = {
    {Format::A8R8G8B8, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
    {Format::X8R8G8B8, DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {Format::A8B8G8R8, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u},
    {Format::X8B8G8R8, DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {Format::G16R16, DDPF_RGB, 32, 0xFFFF, 0xFFFF0000u, 0, 0},
    {Format::R8G8B8, DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {Format::R5G6B5, DDPF_RGB, 16, 0xF800, 0x7E0, 0x1F, 0},
    {Format::A1R5G5B5, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {Format::X1R5G5B5, DDPF_RGB, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {Format::A4R4G4B4, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {Format::X4R4G4B4, DDPF_RGB, 16, 0xF00, 0xF0, 0xF, 0},
    {Format::A8L8, DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 16, 0xFF, 0, 0, 0xFF00},
    {Format::L8, DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0},
    {Format::A8, DDPF_ALPHA, 8, 0, 0, 0, 0xFF},
};

// Formats a DDS file names by a four-character code (or the format's number).
bool IsFourCCFormat(Format f)
{
    switch (f) {
    case Format::DXT1:
    case Format::DXT2:
    case Format::DXT3:
    case Format::DXT4:
    case Format::DXT5:
    case Format::A16B16G16R16:
    case Format::R16F:
    case Format::G16R16F:
    case Format::A16B16G16R16F:
    case Format::R32F:
    case Format::G32R32F:
    case Format::A32B32G32R32F:
        return true;
    default:
        return false;
    }
}

// pf points at the 32-byte pixel format block inside the header. A four-character code wins over
// the masks when its flag is set; otherwise the kind, the bit count and all four masks must match
// a row of kMaskFormats exactly.
Format FormatFromPixelFormat(const u8* pf)
{
    const u32 flags = Get32(pf + 4);
    if (flags & DDPF_FOURCC) {
        // The enum's own values serve as the codes, so the number is cast first and then checked
        // against the list; a number outside it never leaves here as a Format.
        const Format f = static_cast<Format>(Get32(pf + 8));
        return IsFourCCFormat(f) ? f : Format::Unknown;
    }
    const u32 bits = Get32(pf + 12);
    const u32 r = Get32(pf + 16), g = Get32(pf + 20), b = Get32(pf + 24);
    // The alpha mask counts only when a flag announces it. A 32-bit RGB file with the mask
    // 0xFF000000 but no alpha flag therefore gives a = 0 and matches X8R8G8B8, not A8R8G8B8.
    const u32 a = (flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) ? Get32(pf + 28) : 0;
    const u32 kind = flags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA);
    for (const MaskFormat& m : kMaskFormats) {
        // The alpha flag is left out of this comparison; the mask compared below decides whether
        // alpha is there.
        if ((m.flags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA)) != kind || m.bits != bits)
            continue;
        if (m.r == r && m.g == g && m.b == b && m.a == a)
            return m.format;
    }
    return Format::Unknown;
}

// Returns false so that a check can store its reason and leave in one statement. Only the pointer
// is kept, so text must outlive the call, as the string literals passed here do. A null reason
// means the caller does not want one.
bool Refuse(const char** reason, const char* text)
{
    if (reason)
        *reason = text;
    return false;
}

// Whole-chain level count of a size.
u32 ChainLevels(u32 w, u32 h, u32 d)
{
    return LayerTexture::FullChainLevels(w, h, d);
}

// Edges halve rounding down and stop at 1: an edge of 5 gives 5, 2, 1, 1. level must stay below
// 32, the width of the shifted type.
u32 LevelEdge(u32 edge, u32 level)
{
    return std::max(1u, edge >> level);
}

// Bytes of one level of one face, with all slices of a volume. Textures that are not volumes must
// carry depth 1 here, which ParseDds enforces; any other depth would multiply their size.
u64 SurfaceBytes(const ImageInfo& info, u32 level)
{
    return GetLevelBytes(info.format, LevelEdge(info.width, level), LevelEdge(info.height, level)) *
           LevelEdge(info.depth, level);
}

// Returns null on failure, with the cause in r. On success the caller holds the reference and has
// to release it. A cube map takes its edge from width alone, which relies on ParseDds having
// refused faces that are not square.
ITexture* CreateFor(IGfxDevice* device, const ImageInfo& info, u32 levels, Result& r)
{
    ITexture* t = nullptr;
    if (info.type == ResourceType::CubeTexture)
        r = device->CreateCubeTexture(info.width, levels, Usage::None, info.format, false, &t);
    else if (info.type == ResourceType::VolumeTexture)
        r = device->CreateVolumeTexture(info.width, info.height, info.depth, levels, info.format, false, &t);
    else
        r = device->CreateTexture(info.width, info.height, levels, Usage::None, info.format, false, &t);
    return Succeeded(r) ? t : nullptr;
}

// How the packed bytes of a level are laid out.
enum class Packed {
    AsTexture, // as the texture stores them
    Rgba,      // R, G, B, A bytes of an A8R8G8B8 texture
    Rgbx,      // the same for X8R8G8B8: the alpha bytes are set to 0xFF
};

// R, G, B, A bytes to A8R8G8B8 words (B, G, R, A in memory), a word at a time so that
// the compiler can do many at once.
void RgbaToArgb(const u8* from, u8* to, size_t pixels, bool opaque)
{
    const u32 alpha = opaque ? 0xFF000000u : 0u;
    for (size_t i = 0; i < pixels; ++i) {
        u32 v;
        // Copied through memcpy because neither buffer is promised to be aligned for u32.
        std::memcpy(&v, from + i * 4, 4);
        // Green and alpha stay in place while red and blue trade places. The bytes 11 22 33 44
        // load as 0x44332211 and become 0x44112233; with opaque set the top byte is forced, giving
        // 0xFF112233.
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | alpha;
        std::memcpy(to + i * 4, &v, 4);
    }
}

// Copies one level (of one face) between tightly packed bytes and the texture: into it
// when write (the whole level, so its old contents are discarded), out of it (packed must
// hold the level) otherwise.
Result CopyLevel(ITexture* t, const ImageInfo& info, u32 face, u32 level, u8* packed, bool write,
                 Packed layout = Packed::AsTexture)
{
    // Sizes come from info, not from the texture, so info has to describe the texture t really is.
    // For block formats rows counts rows of blocks rather than rows of pixels.
    const u32 w = LevelEdge(info.width, level), h = LevelEdge(info.height, level);
    const size_t rowBytes = GetRowPitch(info.format, w);
    const u32 rows = GetRowCount(info.format, h);
    const u32 flags = write ? static_cast<u32>(LOCK_DISCARD) : static_cast<u32>(LOCK_READONLY);
    const bool volume = info.type == ResourceType::VolumeTexture;
    const u32 slices = volume ? LevelEdge(info.depth, level) : 1;
    u8* bits = nullptr;
    size_t rowPitch = 0;
    size_t slicePitch = 0;
    ISurface* s = nullptr;
    Result r = Result::Ok;
    if (volume) {
        LockedBox box;
        r = t->LockBox(level, box, nullptr, flags);
        bits = static_cast<u8*>(box.bits);
        rowPitch = static_cast<size_t>(box.rowPitch);
        slicePitch = static_cast<size_t>(box.slicePitch);
    } else {
        // Plain textures take this path too, with face 0. The surface obtained carries a reference
        // that is given back at the end.
        r = t->GetCubeMapSurface(face, level, &s);
        LockedRect lr;
        if (Succeeded(r))
            r = s->LockRect(lr, nullptr, flags);
        bits = static_cast<u8*>(lr.bits);
        rowPitch = static_cast<size_t>(lr.pitch);
    }
    if (Succeeded(r)) {
        // When the texture has no padding between rows or slices, the level is one contiguous run
        // and a single copy does. Otherwise each row is copied on its own, since padding in the
        // locked memory has no counterpart in the packed bytes.
        const bool together = rowPitch == rowBytes && (!volume || slicePitch == rowBytes * rows);
        const size_t runs = together ? 1 : static_cast<size_t>(slices) * rows;
        const size_t runBytes = together ? rowBytes * rows * slices : rowBytes;
        for (size_t run = 0; run < runs; ++run) {
            // Splits the run number into slice and row. With 4 rows to a slice, run 5 is row 1 of
            // slice 1; in the contiguous case the only run is 0 and both are 0.
            const size_t z = run / rows, y = run % rows;
            u8* locked = bits + z * slicePitch + y * rowPitch;
            u8* mine = packed + run * runBytes;
            if (!write)
                std::memcpy(mine, locked, runBytes);
            else if (layout == Packed::AsTexture)
                std::memcpy(locked, mine, runBytes);
            else
                RgbaToArgb(mine, locked, runBytes / 4, layout == Packed::Rgbx);
        }
        // The unlock's result replaces the lock's, so a level that fails on its way to the device
        // is reported as a failure.
        r = volume ? t->UnlockBox(level) : s->UnlockRect();
    }
    // Released only after the unlock, and also when the lock failed; s stays null for volumes and
    // when no surface was obtained.
    if (s)
        s->Release();
    return r;
}

// Bytes laid out as the texture stores them go to it whole, with no copy of the layer's
// between (every texture of the layer's devices is a LayerTexture).
Result WriteLevel(ITexture* t, const ImageInfo& info, u32 face, u32 level, const u8* bytes,
                  Packed layout = Packed::AsTexture)
{
    if (layout == Packed::AsTexture)
        return static_cast<LayerTexture*>(t)->WriteLevel(face, level, bytes);
    // R, G, B, A bytes need reordering, so they go through a lock. Dropping the const is sound
    // because CopyLevel only reads the packed bytes when it writes to the texture.
    return CopyLevel(t, info, face, level, const_cast<u8*>(bytes), true, layout);
}

// Resizes out to exactly what CopyLevel will fill, reusing whatever capacity the vector already
// has.
Result ReadLevel(ITexture* t, const ImageInfo& info, u32 face, u32 level, std::vector<u8>& out)
{
    out.resize(static_cast<size_t>(SurfaceBytes(info, level)));
    return CopyLevel(t, info, face, level, out.data(), false);
}

// The level below, made from this one's bytes (slices of a volume halve by taking every
// second one). 32-bit colour halves straight from the bytes; other formats decode one
// slice at a time.
bool MakeNextLevel(const ImageInfo& info, u32 level, const u8* bytes, u32 filter, std::vector<u8>& out)
{
    const u32 w = LevelEdge(info.width, level), h = LevelEdge(info.height, level);
    const u32 d = LevelEdge(info.depth, level);
    const u32 nw = LevelEdge(info.width, level + 1), nh = LevelEdge(info.height, level + 1);
    const u32 nd = LevelEdge(info.depth, level + 1);
    const size_t slice = GetLevelBytes(info.format, w, h);
    const size_t nextSlice = GetLevelBytes(info.format, nw, nh);
    // bytes must not point into out, because this line overwrites or reallocates it. The caller
    // keeps two vectors and swaps them for that reason.
    out.assign(nextSlice * nd, 0);
    // The fast path reads whole u32 pixels, so the source must be aligned. Level bytes inside a
    // file buffer that starts at an odd address take the decoding path below instead.
    const bool direct = (info.format == Format::A8R8G8B8 || info.format == Format::X8R8G8B8) &&
                        reinterpret_cast<uintptr_t>(bytes) % alignof(u32) == 0;
    Image source;
    Image next;
    for (u32 z = 0; z < nd; ++z) {
        // Depth 5 gives a next depth of 2, made from slices 0 and 2; slices are picked, not
        // averaged.
        const u32 sz = std::min(z * 2, d - 1);
        const u8* from = bytes + slice * sz;
        u8* to = out.data() + nextSlice * z;
        if (direct) {
            HalvePixels(reinterpret_cast<const u32*>(from), w, h, reinterpret_cast<u32*>(to), filter);
            continue;
        }
        source.width = w;
        source.height = h;
        source.pixels.resize(static_cast<size_t>(w) * h);
        // Fails for formats without a conversion. out is then only partly filled, and the caller
        // treats the whole load as failed.
        if (!DecodeImage(info.format, from, GetRowPitch(info.format, w), w, h, source.pixels.data()))
            return false;
        HalveImage(source, next, filter);
        if (!EncodeImage(info.format, next.pixels.data(), nw, nh, to, GetRowPitch(info.format, nw)))
            return false;
    }
    return true;
}

// Callback for stb_image_write, which may hand over a file in many pieces; context is the vector
// they are appended to in order.
void AppendBytes(void* context, void* data, int size)
{
    std::vector<u8>* out = static_cast<std::vector<u8>*>(context);
    const u8* p = static_cast<const u8*>(data);
    out->insert(out->end(), p, p + size);
}

} // namespace

namespace {

// Checks a DDS header and fills info and faces from it, without copying any pixel data. Once it
// returns true, the level sizes derived from info are known to fit in the file, and ReadDds and
// DdsSurfaceOffset depend on that. On false, info may hold the fields read so far.
bool ParseDds(const void* data, size_t size, ImageInfo& info, u32& faces, const char** reason)
{
    info = ImageInfo();
    const u8* p = static_cast<const u8*>(data);
    if (!p || size < DDS_DATA_OFFSET)
        return Refuse(reason, "shorter than a DDS header");
    if (Get32(p) != DDS_MAGIC)
        return Refuse(reason, "no DDS magic");
    // Header offsets below count from after the magic: 4 is the flags, 72 the pixel format block
    // and 108 the second capability word.
    const u8* h = p + 4;
    if (Get32(h) != DDS_HEADER_SIZE || Get32(h + 72) != DDS_PIXELFORMAT_SIZE)
        return Refuse(reason, "wrong header size");
    const u32 flags = Get32(h + 4);
    info.fileType = ImageFileType::DDS;
    info.height = Get32(h + 8);
    info.width = Get32(h + 12);
    info.depth = (flags & DDSD_DEPTH) ? Get32(h + 20) : 1;
    // A count of 0 is read as one level, as is a header that does not announce a count.
    info.mipLevels = (flags & DDSD_MIPMAPCOUNT) ? std::max(1u, Get32(h + 24)) : 1;
    const u32 caps2 = Get32(h + 108);
    if (info.width == 0 || info.height == 0 || info.width > IMAGE_MAX_EDGE || info.height > IMAGE_MAX_EDGE)
        return Refuse(reason, "width or height out of range");
    // Tested before the format lookup so that the refusal can name the extended header.
    if ((Get32(h + 76) & DDPF_FOURCC) && Get32(h + 80) == MakeFourCC('D', 'X', '1', '0'))
        return Refuse(reason, "extended (DX10) header");
    info.format = FormatFromPixelFormat(h + 72);
    if (info.format == Format::Unknown)
        return Refuse(reason, "unknown pixel format");
    faces = 1;
    if (caps2 & DDSCAPS2_CUBEMAP) {
        if ((caps2 & DDSCAPS2_ALLFACES) != DDSCAPS2_ALLFACES)
            return Refuse(reason, "cube map without all six faces");
        if (info.width != info.height)
            return Refuse(reason, "cube map faces not square");
        info.type = ResourceType::CubeTexture;
        info.depth = 1;
        faces = 6;
    } else if ((caps2 & DDSCAPS2_VOLUME) && (flags & DDSD_DEPTH)) {
        if (info.depth == 0 || info.depth > IMAGE_MAX_DEPTH)
            return Refuse(reason, "depth out of range");
        if (IsCompressedFormat(info.format))
            return Refuse(reason, "compressed volume");
        info.type = ResourceType::VolumeTexture;
    } else {
        info.type = ResourceType::Texture;
        info.depth = 1;
    }
    // The count is an arbitrary number from the file until this point. The limit keeps the loop
    // below short and the shifts in LevelEdge within range.
    if (info.mipLevels > ChainLevels(info.width, info.height, info.depth))
        return Refuse(reason, "more mip levels than the size has");
    // Every byte the header promises must be in the file before anything is allocated.
    u64 total = 0;
    // For a 4 x 4 A8R8G8B8 image with 3 levels this is 64 + 16 + 4 = 84 bytes, or 504 for a cube
    // map. The subtraction below cannot wrap, since size was checked at the top. Bytes left over
    // after the last level are accepted.
    for (u32 level = 0; level < info.mipLevels; ++level)
        total += SurfaceBytes(info, level);
    total *= faces;
    if (total > size - DDS_DATA_OFFSET)
        return Refuse(reason, "data shorter than the header says");
    return true;
}

} // namespace

// Copies every level of a DDS file into its own vector. Surfaces are ordered face by face, each
// face from its largest level down, the order in which the file stores them.
bool ReadDds(const void* data, size_t size, DdsImage& out, const char** reason)
{
    out = DdsImage();
    u32 faces = 1;
    if (!ParseDds(data, size, out.info, faces, reason))
        return false;
    const ImageInfo& info = out.info;
    const u8* p = static_cast<const u8*>(data);
    size_t offset = DDS_DATA_OFFSET;
    out.surfaces.resize(static_cast<size_t>(faces) * info.mipLevels);
    for (u32 f = 0; f < faces; ++f)
        for (u32 level = 0; level < info.mipLevels; ++level) {
            const size_t bytes = static_cast<size_t>(SurfaceBytes(info, level));
            // No bounds check is needed here: ParseDds has compared the sum of these same sizes
            // with the length of the data.
            out.surfaces[f * info.mipLevels + level].assign(p + offset, p + offset + bytes);
            offset += bytes;
        }
    return true;
}

// Appends a whole DDS file to out without clearing it first. Everything that can be refused is
// refused before the first byte is appended, so out is unchanged when this returns false.
bool WriteDds(const DdsImage& image, std::vector<u8>& out)
{
    const ImageInfo& info = image.info;
    const u32 faces = info.type == ResourceType::CubeTexture ? 6 : 1;
    const u32 levels = std::max(1u, info.mipLevels);
    if (image.surfaces.size() != static_cast<size_t>(faces) * levels || GetFormatBytes(info.format) == 0)
        return false;
    const MaskFormat* mask = nullptr;
    for (const MaskFormat& m : kMaskFormats)
        if (m.format == info.format)
            mask = &m;
    if (!mask && !IsFourCCFormat(info.format))
        return false;
    // Each surface must have exactly the size a reader will derive from the header; one wrong
    // length would shift every level after it.
    for (u32 f = 0; f < faces; ++f)
        for (u32 level = 0; level < levels; ++level)
            if (image.surfaces[f * levels + level].size() != SurfaceBytes(info, level))
                return false;
    const bool compressed = IsCompressedFormat(info.format);
    u32 flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT;
    flags |= compressed ? DDSD_LINEARSIZE : DDSD_PITCH;
    if (info.type == ResourceType::VolumeTexture)
        flags |= DDSD_DEPTH;
    Put32(out, DDS_MAGIC);
    Put32(out, DDS_HEADER_SIZE);
    Put32(out, flags);
    Put32(out, info.height);
    Put32(out, info.width);
    // The meaning of this field follows the flag chosen above: the bytes of the whole top level
    // for block formats, the bytes of one row for the others.
    Put32(out, compressed ? static_cast<u32>(GetLevelBytes(info.format, info.width, info.height))
                          : GetRowPitch(info.format, info.width));
    Put32(out, info.type == ResourceType::VolumeTexture ? info.depth : 0);
    Put32(out, levels);
    // Seven words are written so far after the magic, 28 bytes; these eleven bring the header to
    // offset 72, where ParseDds expects the pixel format.
    for (u32 i = 0; i < 11; ++i)
        Put32(out, 0);
    Put32(out, DDS_PIXELFORMAT_SIZE);
    // Both branches write seven words, which with the size word above make up the 32 bytes of the
    // block.
    if (mask) {
        Put32(out, mask->flags);
        Put32(out, 0);
        Put32(out, mask->bits);
        Put32(out, mask->r);
        Put32(out, mask->g);
        Put32(out, mask->b);
        Put32(out, mask->a);
    } else {
        Put32(out, DDPF_FOURCC);
        // The format's own number is the code, the reverse of the cast in FormatFromPixelFormat.
        Put32(out, static_cast<u32>(info.format));
        for (u32 i = 0; i < 5; ++i)
            Put32(out, 0);
    }
    u32 caps = DDSCAPS_TEXTURE;
    if (levels > 1)
        caps |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
    if (faces > 1 || info.type == ResourceType::VolumeTexture)
        caps |= DDSCAPS_COMPLEX;
    u32 caps2 = 0;
    if (faces > 1)
        caps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_ALLFACES;
    else if (info.type == ResourceType::VolumeTexture)
        caps2 = DDSCAPS2_VOLUME;
    Put32(out, caps);
    Put32(out, caps2);
    // Three closing words bring the header to its full 124 bytes; without them the pixel data
    // would start too early.
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    for (const std::vector<u8>& s : image.surfaces)
        out.insert(out.end(), s.begin(), s.end());
    return true;
}

namespace {

// Most pixels an image may declare, across faces and slices. Relaxed access is enough because the
// number stands alone and no other data is published with it.
std::atomic<u64> g_pixelBudget{IMAGE_DEFAULT_PIXEL_BUDGET};

enum class FileKind { Unknown, Dds, Png, Jpeg, Bmp, Tga };

u16 Get16(const u8* p)
{
    return static_cast<u16>(p[0] | (p[1] << 8));
}

// A TGA has no signature: its header must hold together (the colour map kinds, image
// types and depths the format defines). The other formats' signatures never do.
bool LooksLikeTga(const u8* p, size_t size)
{
    // The fields read below reach up to byte 16, so the full 18-byte header must be there first.
    if (size < 18)
        return false;
    const u8 mapType = p[1], type = p[2], mapBits = p[7], bits = p[16];
    if (mapType > 1 || !(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11))
        return false;
    if (mapType == 1 && !(mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32))
        return false;
    // A width or height of zero also rules the file out, which helps keep arbitrary data from
    // passing as a TGA.
    return (bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32) && Get16(p + 12) && Get16(p + 14);
}

// The format by signature; formats the layer does not take are refused by name.
FileKind Identify(const u8* p, size_t size, const char** reason)
{
    // The caller guarantees four bytes; longer signatures check the size themselves. Whenever
    // Unknown is returned a reason has been stored, so the caller adds none of its own.
    static const u8 png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (Get32(p) == DDS_MAGIC)
        return FileKind::Dds;
    if (size >= 8 && std::memcmp(p, png, 8) == 0)
        return FileKind::Png;
    if (size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF)
        return FileKind::Jpeg;
    if (p[0] == 'B' && p[1] == 'M')
        return FileKind::Bmp;
    const char* refused = nullptr;
    // stb_image can read these formats itself, so they have to be stopped here, before it sees the
    // data.
    if (std::memcmp(p, "GIF8", 4) == 0)
        refused = "GIF images are not read";
    else if (std::memcmp(p, "8BPS", 4) == 0)
        refused = "PSD images are not read";
    else if (p[0] == 'P' && p[1] >= '1' && p[1] <= '7')
        refused = "PNM images are not read";
    else if (p[0] == '#' && p[1] == '?')
        refused = "Radiance HDR images are not read";
    else if (p[0] == 0x53 && p[1] == 0x80 && p[2] == 0xF6 && p[3] == 0x34)
        refused = "PIC images are not read";
    if (refused) {
        Refuse(reason, refused);
        return FileKind::Unknown;
    }
    // Comes last because this test is the loosest and has no signature to rely on.
    if (LooksLikeTga(p, size))
        return FileKind::Tga;
    Refuse(reason, "not a DDS, TGA, PNG, JPEG or BMP image");
    return FileKind::Unknown;
}

// Division rounded up: 10 by 4 gives 13 / 4 = 3. b must not be 0.
u64 CeilDiv(u64 a, u64 b)
{
    return (a + b - 1) / b;
}

// The fewest bytes a file of this kind needs for its pixels: all of them uncompressed;
// for compressed data what the format's best case needs (deflate packs at most 1032
// bytes into one; a JPEG codes the DC of every block in at least one bit, and even with
// the coarsest sampling, 4 x 4, each 32 x 32 square holds one block; a TGA run packet
// holds at most 128 pixels). 0 when the header cannot say.
u64 LeastBytes(FileKind kind, const u8* p, size_t size, u64 w, u64 h)
{
    switch (kind) {
    case FileKind::Bmp: {
        if (size < 30)
            return 0;
        const u32 headerSize = Get32(p + 14);
        // stb_image reads no run-length BMP, so every row is stored whole.
        const u32 bits = headerSize >= 40 ? Get16(p + 28) : Get16(p + 24);
        // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, so 3 words or 12
        // bytes. The pixels start at the offset the file gives at byte 10.
        return static_cast<u64>(Get32(p + 10)) + CeilDiv(w * bits, 32) * 4 * h;
    }
    case FileKind::Tga: {
        // The pixels follow the 18-byte header, an identification field of p[0] bytes and the
        // colour map, whose 15-bit entries take 2 bytes each.
        const u64 header = 18 + p[0] + (p[1] ? static_cast<u64>(Get16(p + 5)) * CeilDiv(p[7], 8) : 0);
        const u64 pixelBytes = CeilDiv(p[16], 8);
        // Types from 9 up are run-length coded. 100 x 100 pixels of 24 bits need at least 79
        // packets of 4 bytes, 316 in all, against 30000 when stored plainly.
        return p[2] >= 9 ? header + CeilDiv(w * h, 128) * (1 + pixelBytes) : header + w * h * pixelBytes;
    }
    case FileKind::Png: {
        if (size < 26)
            return 0;
        static const u8 channels[7] = {1, 0, 3, 1, 2, 0, 4};
        // Bits per pixel: the depth times the channels of the colour type. Types marked 0 or
        // outside the table count as 4 channels.
        const u64 bits = p[24] * static_cast<u64>(p[25] < 7 && channels[p[25]] ? channels[p[25]] : 4);
        // Each row carries one extra filter byte. At 256 x 256 with four 8-bit channels that is
        // 1025 x 256 = 262400 bytes before compression, so at least 255 bytes of file.
        return CeilDiv((CeilDiv(w * bits, 8) + 1) * h, 1032);
    }
    // A 1024 x 1024 image has 32 x 32 such squares, so 1024 bits or 128 bytes at the least.
    case FileKind::Jpeg: return CeilDiv(CeilDiv(w, 32) * CeilDiv(h, 32), 8);
    default: return 0;
    }
}

Result Fail(const char** reason, const char* text, Result r)
{
    Refuse(reason, text);
    return r;
}

// The bytes of one face's level within a DDS file's data.
size_t DdsSurfaceOffset(const ImageInfo& info, u32 face, u32 level)
{
    u64 faceBytes = 0, before = 0;
    for (u32 l = 0; l < info.mipLevels; ++l) {
        if (l == level)
            before = faceBytes;
        faceBytes += SurfaceBytes(info, l);
    }
    return static_cast<size_t>(DDS_DATA_OFFSET + faceBytes * face + before);
}

// Lets unique_ptr return the decoded pixels to stb_image, which allocated them.
struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

} // namespace

// Passing 0 restores the default budget; it does not switch the limit off.
void SetImagePixelBudget(u64 pixels)
{
    g_pixelBudget.store(pixels ? pixels : IMAGE_DEFAULT_PIXEL_BUDGET, std::memory_order_relaxed);
}

u64 GetImagePixelBudget()
{
    return g_pixelBudget.load(std::memory_order_relaxed);
}

// Reads only headers, so an image can be turned down before memory is spent on its pixels.
// CreateTextureFromFileInMemory calls it first and relies on the limits it has checked.
Result GetImageInfoFromMemory(const void* data, size_t size, ImageInfo& out, const char** reason)
{
    out = ImageInfo();
    // Identify reads four bytes without asking, and stb_image takes the length as an int; both
    // bounds matter to the code below.
    if (!data || size < 4 || size > static_cast<size_t>(INT_MAX))
        return Fail(reason, "empty, too short or too long", Result::InvalidData);
    const u8* p = static_cast<const u8*>(data);
    const FileKind kind = Identify(p, size, reason);
    if (kind == FileKind::Unknown)
        return Result::InvalidData;
    u32 faces = 1;
    if (kind == FileKind::Dds) {
        if (!ParseDds(data, size, out, faces, reason))
            return Result::InvalidData;
    } else {
        int w = 0, h = 0, comp = 0;
        if (!stbi_info_from_memory(p, static_cast<int>(size), &w, &h, &comp) || w <= 0 || h <= 0)
            return Fail(reason, "unreadable image header", Result::InvalidData);
        if (static_cast<u32>(w) > IMAGE_MAX_EDGE || static_cast<u32>(h) > IMAGE_MAX_EDGE)
            return Fail(reason, "width or height out of range", Result::InvalidData);
        out.width = static_cast<u32>(w);
        out.height = static_cast<u32>(h);
        // Two components are grey with alpha and four are colour with alpha; one or three have no
        // alpha, so the X format is chosen.
        out.format = (comp == 2 || comp == 4) ? Format::A8R8G8B8 : Format::X8R8G8B8;
        out.fileType = kind == FileKind::Jpeg ? ImageFileType::JPG
                       : kind == FileKind::Png ? ImageFileType::PNG
                       : kind == FileKind::Bmp ? ImageFileType::BMP
                                               : ImageFileType::TGA;
    }
    // Counts the top level of all faces and slices, in 64 bits so that the product of large edges
    // does not overflow u32.
    const u64 pixels = static_cast<u64>(out.width) * out.height * out.depth * faces;
    if (pixels > GetImagePixelBudget()) {
        // The file type survives the reset, so the caller can still tell what kind of image was
        // too large.
        const ImageFileType type = out.fileType;
        out = ImageInfo();
        out.fileType = type;
        return Fail(reason, "more pixels than the image budget allows", Result::OutOfMemory);
    }
    // DDS is left out because ParseDds has already compared its exact size. For the other kinds
    // this catches a tiny file that declares a huge image before a buffer of that size is
    // allocated.
    if (kind != FileKind::Dds && LeastBytes(kind, p, size, out.width, out.height) > size) {
        out = ImageInfo();
        return Fail(reason, "file too small for the pixels it declares", Result::InvalidData);
    }
    return Result::Ok;
}

// Asks for mipLevels levels, or the whole chain when it is 0. On failure *out is null and infoOut
// is left untouched; on success the caller owns the texture.
Result CreateTextureFromFileInMemory(IGfxDevice* device, const void* data, size_t size, u32 mipLevels,
                                     u32 mipFilter, ITexture** out, ImageInfo* infoOut, const char** reason)
{
    if (!device || !out)
        return Result::InvalidCall;
    *out = nullptr;
    ImageInfo info;
    Result r = GetImageInfoFromMemory(data, size, info, reason);
    if (!Succeeded(r))
        return r;
    // Level 0 comes straight from the file (DDS) or from the one buffer stb_image
    // decodes into; each level made is built from the one before and dropped after the
    // next, so at most one full-size copy lives beside the file.
    u32 fileLevels = 1;
    std::unique_ptr<stbi_uc, StbFree> decoded;
    if (info.fileType == ImageFileType::DDS) {
        fileLevels = info.mipLevels;
    } else {
        int w = 0, h = 0, comp = 0;
        // Four channels are requested whatever the file holds, so the buffer has 4 bytes per
        // pixel, as both 32-bit formats need. The cast to int is covered by the size check in
        // GetImageInfoFromMemory.
        decoded.reset(stbi_load_from_memory(static_cast<const stbi_uc*>(data), static_cast<int>(size), &w, &h,
                                            &comp, 4));
        if (!decoded)
            return Fail(reason, "the image data does not decode", Result::InvalidData);
        // Later copies take their lengths from info, so a decoded image of another size would be
        // read past its end.
        if (static_cast<u32>(w) != info.width || static_cast<u32>(h) != info.height)
            return Fail(reason, "the image data does not decode", Result::InvalidData);
        info.mipLevels = 1;
    }
    // Decoded pixels stay R, G, B, A bytes, also in the levels made from them (a mean of
    // each channel on its own): they become A8R8G8B8 as they are written.
    const Packed layout = !decoded                              ? Packed::AsTexture
                          : info.format == Format::A8R8G8B8 ? Packed::Rgba
                                                            : Packed::Rgbx;
    const u32 full = ChainLevels(info.width, info.height, info.depth);
    // Requests beyond the full chain are cut to it. The result may also be below fileLevels, in
    // which case the file's smaller levels are ignored.
    u32 levels = mipLevels == 0 ? full : std::min(mipLevels, full);
    // Levels the file lacks are made only for formats this layer can convert.
    if (levels > fileLevels && !CanConvertPixels(info.format) && !IsCompressedFormat(info.format))
        levels = fileLevels;
    HeldContext<> held(device);
    ITexture* t = CreateFor(device, info, levels, r);
    if (!t)
        return r;
    const u32 faces = info.type == ResourceType::CubeTexture ? 6 : 1;
    const u8* file = static_cast<const u8*>(data);
    for (u32 f = 0; f < faces && Succeeded(r); ++f) {
        // Points at the bytes of the level last handled, which lie in the file, in decoded or in
        // made. They must stay alive until MakeNextLevel has built the next level from them.
        const u8* previous = nullptr;
        std::vector<u8> made;
        std::vector<u8> next;
        // Computed afresh for each face, so a face whose smaller levels were skipped does not
        // throw off the next one.
        size_t offset = decoded ? 0 : DdsSurfaceOffset(info, f, 0); // of the file's level in a DDS
        for (u32 level = 0; level < levels && Succeeded(r); ++level) {
            if (level < fileLevels) {
                previous = decoded ? decoded.get() : file + offset;
                offset += decoded ? 0 : static_cast<size_t>(SurfaceBytes(info, level));
            } else {
                if (!MakeNextLevel(info, level - 1, previous, mipFilter, next))
                    r = Result::InvalidData;
                // After the swap, next holds the older level, whose memory is reused for the
                // following one. The decoded image can go only now, since the first level made was
                // built from it.
                made.swap(next);
                previous = made.data();
                decoded.reset();
            }
            if (Succeeded(r))
                r = WriteLevel(t, info, f, level, previous, layout);
        }
    }
    // The texture is released here since the caller never receives it.
    if (!Succeeded(r)) {
        t->Release();
        return r;
    }
    // Reports the levels the texture has, which may differ from the file's. This has to wait until
    // after the loop, because DdsSurfaceOffset needs the file's count.
    info.mipLevels = levels;
    if (infoOut)
        *infoOut = info;
    *out = t;
    return Result::Ok;
}

// Appends the encoded file to out. DDS keeps all faces and levels (the top level alone for a
// volume); the other types hold a single picture.
Result SaveTextureToMemory(IGfxDevice* device, ITexture* texture, ImageFileType type, std::vector<u8>& out)
{
    if (!device || !texture)
        return Result::InvalidCall;
    SurfaceDesc d;
    Result r = texture->GetLevelDesc(0, d);
    if (!Succeeded(r))
        return r;
    ImageInfo info;
    info.width = d.width;
    info.height = d.height;
    info.depth = d.depth;
    info.type = texture->GetType();
    info.format = d.format;
    info.mipLevels = info.type == ResourceType::VolumeTexture ? 1 : texture->GetLevelCount();
    if (GetFormatBytes(d.format) == 0)
        return Result::NotAvailable;
    if (type == ImageFileType::DDS) {
        DdsImage dds;
        dds.info = info;
        const u32 faces = info.type == ResourceType::CubeTexture ? 6 : 1;
        dds.surfaces.resize(static_cast<size_t>(faces) * info.mipLevels);
        {
            // Every level is read from the device.
            HeldContext<> held(device);
            for (u32 f = 0; f < faces; ++f)
                for (u32 level = 0; level < info.mipLevels; ++level) {
                    r = ReadLevel(texture, info, f, level, dds.surfaces[f * info.mipLevels + level]);
                    if (!Succeeded(r))
                        return r;
                }
        }
        // A false result here means the DDS writer has no description for the format, so nothing
        // was appended.
        return WriteDds(dds, out) ? Result::Ok : Result::NotAvailable;
    }
    Image image;
    if (info.type == ResourceType::VolumeTexture) {
        std::vector<u8> bytes;
        // Reads the whole top level, but the decode below covers one width by height and so takes
        // only the first slice.
        r = ReadLevel(texture, info, 0, 0, bytes);
        if (!Succeeded(r))
            return r;
        image.width = d.width;
        image.height = d.height;
        image.pixels.resize(static_cast<size_t>(d.width) * d.height);
        if (!DecodeImage(d.format, bytes.data(), GetRowPitch(d.format, d.width), d.width, d.height,
                         image.pixels.data()))
            return Result::NotAvailable;
    } else {
        ISurface* s = nullptr;
        // For a cube map this saves the first face only.
        r = texture->GetCubeMapSurface(0, 0, &s);
        if (!Succeeded(r))
            return r;
        r = ReadSurfaceImage(device, s, image);
        s->Release();
        if (!Succeeded(r))
            return r;
    }
    // Only TGA is given a fourth channel; for the other types the alpha of the pixels is dropped.
    const int comp = type == ImageFileType::TGA ? 4 : 3;
    std::vector<u8> bytes(image.pixels.size() * static_cast<size_t>(comp));
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const u32 p = image.pixels[i];
        u8* o = bytes.data() + i * static_cast<size_t>(comp);
        // Takes the colour word apart into the byte order stb_image_write expects: 0x80FF4020
        // becomes FF 40 20, followed by 80 when alpha is kept.
        o[0] = static_cast<u8>(p >> 16);
        o[1] = static_cast<u8>(p >> 8);
        o[2] = static_cast<u8>(p);
        if (comp == 4)
            o[3] = static_cast<u8>(p >> 24);
    }
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    int ok = 0;
    if (type == ImageFileType::JPG)
        ok = stbi_write_jpg_to_func(AppendBytes, &out, w, h, comp, bytes.data(), 95);
    else if (type == ImageFileType::TGA)
        ok = stbi_write_tga_to_func(AppendBytes, &out, w, h, comp, bytes.data());
    else
        ok = stbi_write_bmp_to_func(AppendBytes, &out, w, h, comp, bytes.data());
    return ok ? Result::Ok : Result::OutOfMemory;
}

} // namespace zel::gfx
