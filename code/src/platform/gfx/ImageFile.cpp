#include "platform/gfx/ImageFile.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxFormats.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/LayerTexture.h"

namespace zel::gfx {

namespace {

constexpr u32 DDS_MAGIC = MakeFourCC('D', 'D', 'S', ' ');
constexpr u32 DDS_HEADER_SIZE = 124;
constexpr u32 DDS_PIXELFORMAT_SIZE = 32;
constexpr size_t DDS_DATA_OFFSET = 4 + DDS_HEADER_SIZE;

constexpr u32 DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8, DDSD_PIXELFORMAT = 0x1000,
              DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000, DDSD_DEPTH = 0x800000;
constexpr u32 DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
              DDPF_LUMINANCE = 0x20000;
constexpr u32 DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
constexpr u32 DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_ALLFACES = 0xFC00, DDSCAPS2_VOLUME = 0x200000;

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
    u32 r, g, b, a;
};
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

Format FormatFromPixelFormat(const u8* pf)
{
    const u32 flags = Get32(pf + 4);
    if (flags & DDPF_FOURCC) {
        const Format f = static_cast<Format>(Get32(pf + 8));
        return IsFourCCFormat(f) ? f : Format::Unknown;
    }
    const u32 bits = Get32(pf + 12);
    const u32 r = Get32(pf + 16), g = Get32(pf + 20), b = Get32(pf + 24);
    const u32 a = (flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) ? Get32(pf + 28) : 0;
    const u32 kind = flags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA);
    for (const MaskFormat& m : kMaskFormats) {
        if ((m.flags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA)) != kind || m.bits != bits)
            continue;
        if (m.r == r && m.g == g && m.b == b && m.a == a)
            return m.format;
    }
    return Format::Unknown;
}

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

u32 LevelEdge(u32 edge, u32 level)
{
    return std::max(1u, edge >> level);
}

u64 SurfaceBytes(const ImageInfo& info, u32 level)
{
    return GetLevelBytes(info.format, LevelEdge(info.width, level), LevelEdge(info.height, level)) *
           LevelEdge(info.depth, level);
}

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

// Copies one level (of one face) between tightly packed bytes and the texture: into it
// when write, out of it (packed must hold the level) otherwise.
Result CopyLevel(ITexture* t, const ImageInfo& info, u32 face, u32 level, u8* packed, bool write)
{
    const u32 w = LevelEdge(info.width, level), h = LevelEdge(info.height, level);
    const size_t rowBytes = GetRowPitch(info.format, w);
    const u32 rows = GetRowCount(info.format, h);
    const u32 flags = write ? 0u : static_cast<u32>(LOCK_READONLY);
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
        r = t->GetCubeMapSurface(face, level, &s);
        LockedRect lr;
        if (Succeeded(r))
            r = s->LockRect(lr, nullptr, flags);
        bits = static_cast<u8*>(lr.bits);
        rowPitch = static_cast<size_t>(lr.pitch);
    }
    if (Succeeded(r)) {
        for (u32 z = 0; z < slices; ++z)
            for (u32 y = 0; y < rows; ++y) {
                u8* locked = bits + z * slicePitch + y * rowPitch;
                u8* mine = packed + (static_cast<size_t>(z) * rows + y) * rowBytes;
                std::memcpy(write ? locked : mine, write ? mine : locked, rowBytes);
            }
        r = volume ? t->UnlockBox(level) : s->UnlockRect();
    }
    if (s)
        s->Release();
    return r;
}

Result WriteLevel(ITexture* t, const ImageInfo& info, u32 face, u32 level, const u8* bytes)
{
    return CopyLevel(t, info, face, level, const_cast<u8*>(bytes), true);
}

Result ReadLevel(ITexture* t, const ImageInfo& info, u32 face, u32 level, std::vector<u8>& out)
{
    out.resize(static_cast<size_t>(SurfaceBytes(info, level)));
    return CopyLevel(t, info, face, level, out.data(), false);
}

// The level below, made from this one's bytes (slices of a volume halve by taking every
// second one).
bool MakeNextLevel(const ImageInfo& info, u32 level, const std::vector<u8>& bytes, u32 filter, std::vector<u8>& out)
{
    const u32 w = LevelEdge(info.width, level), h = LevelEdge(info.height, level);
    const u32 d = LevelEdge(info.depth, level);
    const u32 nw = LevelEdge(info.width, level + 1), nh = LevelEdge(info.height, level + 1);
    const u32 nd = LevelEdge(info.depth, level + 1);
    const size_t slice = GetLevelBytes(info.format, w, h);
    const size_t nextSlice = GetLevelBytes(info.format, nw, nh);
    out.assign(nextSlice * nd, 0);
    Image source;
    source.width = w;
    source.height = h;
    source.pixels.resize(static_cast<size_t>(w) * h);
    Image next;
    for (u32 z = 0; z < nd; ++z) {
        const u32 sz = std::min(z * 2, d - 1);
        if (!DecodeImage(info.format, bytes.data() + slice * sz, GetRowPitch(info.format, w), w, h,
                         source.pixels.data()))
            return false;
        HalveImage(source, next, filter);
        if (!EncodeImage(info.format, next.pixels.data(), nw, nh, out.data() + nextSlice * z,
                         GetRowPitch(info.format, nw)))
            return false;
    }
    return true;
}

void AppendBytes(void* context, void* data, int size)
{
    std::vector<u8>* out = static_cast<std::vector<u8>*>(context);
    const u8* p = static_cast<const u8*>(data);
    out->insert(out->end(), p, p + size);
}

} // namespace

bool ReadDds(const void* data, size_t size, DdsImage& out, const char** reason)
{
    out = DdsImage();
    const u8* p = static_cast<const u8*>(data);
    if (!p || size < DDS_DATA_OFFSET)
        return Refuse(reason, "shorter than a DDS header");
    if (Get32(p) != DDS_MAGIC)
        return Refuse(reason, "no DDS magic");
    const u8* h = p + 4;
    if (Get32(h) != DDS_HEADER_SIZE || Get32(h + 72) != DDS_PIXELFORMAT_SIZE)
        return Refuse(reason, "wrong header size");
    const u32 flags = Get32(h + 4);
    ImageInfo& info = out.info;
    info.fileType = ImageFileType::DDS;
    info.height = Get32(h + 8);
    info.width = Get32(h + 12);
    info.depth = (flags & DDSD_DEPTH) ? Get32(h + 20) : 1;
    info.mipLevels = (flags & DDSD_MIPMAPCOUNT) ? std::max(1u, Get32(h + 24)) : 1;
    const u32 caps2 = Get32(h + 108);
    if (info.width == 0 || info.height == 0 || info.width > IMAGE_MAX_EDGE || info.height > IMAGE_MAX_EDGE)
        return Refuse(reason, "width or height out of range");
    if ((Get32(h + 76) & DDPF_FOURCC) && Get32(h + 80) == MakeFourCC('D', 'X', '1', '0'))
        return Refuse(reason, "extended (DX10) header");
    info.format = FormatFromPixelFormat(h + 72);
    if (info.format == Format::Unknown)
        return Refuse(reason, "unknown pixel format");
    u32 faces = 1;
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
    if (info.mipLevels > ChainLevels(info.width, info.height, info.depth))
        return Refuse(reason, "more mip levels than the size has");
    // Every byte the header promises must be in the file before anything is allocated.
    u64 total = 0;
    for (u32 level = 0; level < info.mipLevels; ++level)
        total += SurfaceBytes(info, level);
    total *= faces;
    if (total > size - DDS_DATA_OFFSET)
        return Refuse(reason, "data shorter than the header says");
    size_t offset = DDS_DATA_OFFSET;
    out.surfaces.resize(static_cast<size_t>(faces) * info.mipLevels);
    for (u32 f = 0; f < faces; ++f)
        for (u32 level = 0; level < info.mipLevels; ++level) {
            const size_t bytes = static_cast<size_t>(SurfaceBytes(info, level));
            out.surfaces[f * info.mipLevels + level].assign(p + offset, p + offset + bytes);
            offset += bytes;
        }
    return true;
}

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
    Put32(out, compressed ? static_cast<u32>(GetLevelBytes(info.format, info.width, info.height))
                          : GetRowPitch(info.format, info.width));
    Put32(out, info.type == ResourceType::VolumeTexture ? info.depth : 0);
    Put32(out, levels);
    for (u32 i = 0; i < 11; ++i)
        Put32(out, 0);
    Put32(out, DDS_PIXELFORMAT_SIZE);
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
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    for (const std::vector<u8>& s : image.surfaces)
        out.insert(out.end(), s.begin(), s.end());
    return true;
}

Result GetImageInfoFromMemory(const void* data, size_t size, ImageInfo& out)
{
    out = ImageInfo();
    if (!data || size < 4 || size > static_cast<size_t>(INT_MAX))
        return Result::InvalidData;
    if (Get32(static_cast<const u8*>(data)) == DDS_MAGIC) {
        DdsImage dds;
        if (!ReadDds(data, size, dds))
            return Result::InvalidData;
        out = dds.info;
        return Result::Ok;
    }
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(static_cast<const stbi_uc*>(data), static_cast<int>(size), &w, &h, &comp) || w <= 0 ||
        h <= 0 || static_cast<u32>(w) > IMAGE_MAX_EDGE || static_cast<u32>(h) > IMAGE_MAX_EDGE)
        return Result::InvalidData;
    const u8* p = static_cast<const u8*>(data);
    out.width = static_cast<u32>(w);
    out.height = static_cast<u32>(h);
    out.format = (comp == 2 || comp == 4) ? Format::A8R8G8B8 : Format::X8R8G8B8;
    out.fileType = (p[0] == 0xFF && p[1] == 0xD8)  ? ImageFileType::JPG
                   : (p[0] == 0x89 && p[1] == 'P') ? ImageFileType::PNG
                   : (p[0] == 'B' && p[1] == 'M')  ? ImageFileType::BMP
                                                   : ImageFileType::TGA;
    return Result::Ok;
}

Result CreateTextureFromFileInMemory(IGfxDevice* device, const void* data, size_t size, u32 mipLevels,
                                     u32 mipFilter, ITexture** out, ImageInfo* infoOut)
{
    if (!device || !out)
        return Result::InvalidCall;
    *out = nullptr;
    ImageInfo info;
    Result r = GetImageInfoFromMemory(data, size, info);
    if (!Succeeded(r))
        return r;
    DdsImage dds;
    if (info.fileType == ImageFileType::DDS) {
        ReadDds(data, size, dds);
    } else {
        int w = 0, h = 0, comp = 0;
        stbi_uc* rgba = stbi_load_from_memory(static_cast<const stbi_uc*>(data), static_cast<int>(size), &w, &h,
                                              &comp, 4);
        if (!rgba)
            return Result::InvalidData;
        if (static_cast<u32>(w) != info.width || static_cast<u32>(h) != info.height) {
            stbi_image_free(rgba);
            return Result::InvalidData;
        }
        // R, G, B, A bytes become the A8R8G8B8 words' B, G, R, A bytes, in place.
        const size_t count = static_cast<size_t>(w) * h;
        const bool alpha = info.format == Format::A8R8G8B8;
        for (size_t i = 0; i < count; ++i) {
            stbi_uc* px = rgba + i * 4;
            const stbi_uc red = px[0];
            px[0] = px[2];
            px[2] = red;
            if (!alpha)
                px[3] = 0xFF;
        }
        dds.info = info;
        dds.surfaces.resize(1);
        dds.surfaces[0].assign(rgba, rgba + count * 4);
        stbi_image_free(rgba);
    }
    const u32 full = ChainLevels(info.width, info.height, info.depth);
    u32 levels = mipLevels == 0 ? full : std::min(mipLevels, full);
    // Levels the file lacks are made only for formats this layer can convert.
    if (levels > dds.info.mipLevels && !CanConvertPixels(info.format) && !IsCompressedFormat(info.format))
        levels = dds.info.mipLevels;
    ITexture* t = CreateFor(device, info, levels, r);
    if (!t)
        return r;
    const u32 faces = info.type == ResourceType::CubeTexture ? 6 : 1;
    for (u32 f = 0; f < faces && Succeeded(r); ++f) {
        const std::vector<u8>* previous = nullptr;
        std::vector<u8> made;
        for (u32 level = 0; level < levels && Succeeded(r); ++level) {
            if (level < dds.info.mipLevels) {
                previous = &dds.surfaces[f * dds.info.mipLevels + level];
            } else {
                std::vector<u8> next;
                if (!MakeNextLevel(info, level - 1, *previous, mipFilter, next))
                    r = Result::InvalidData;
                made.swap(next);
                previous = &made;
            }
            if (Succeeded(r))
                r = WriteLevel(t, info, f, level, previous->data());
        }
    }
    if (!Succeeded(r)) {
        t->Release();
        return r;
    }
    info.mipLevels = levels;
    if (infoOut)
        *infoOut = info;
    *out = t;
    return Result::Ok;
}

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
        for (u32 f = 0; f < faces; ++f)
            for (u32 level = 0; level < info.mipLevels; ++level) {
                r = ReadLevel(texture, info, f, level, dds.surfaces[f * info.mipLevels + level]);
                if (!Succeeded(r))
                    return r;
            }
        return WriteDds(dds, out) ? Result::Ok : Result::NotAvailable;
    }
    Image image;
    if (info.type == ResourceType::VolumeTexture) {
        std::vector<u8> bytes;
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
        r = texture->GetCubeMapSurface(0, 0, &s);
        if (!Succeeded(r))
            return r;
        r = ReadSurfaceImage(device, s, image);
        s->Release();
        if (!Succeeded(r))
            return r;
    }
    const int comp = type == ImageFileType::TGA ? 4 : 3;
    std::vector<u8> bytes(image.pixels.size() * static_cast<size_t>(comp));
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const u32 p = image.pixels[i];
        u8* o = bytes.data() + i * static_cast<size_t>(comp);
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
