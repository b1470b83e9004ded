// Image files in memory, in place of the platform's texture file functions: our own DDS
// reader and writer (DXT1/3/5 blocks, cube and volume maps, mip chains, the uncompressed
// formats by their masks), TGA, JPEG, PNG and BMP read through stb_image, and BMP, TGA
// and JPEG written through stb_image_write. Every size and count a file states is
// checked against the bytes it has before anything is allocated or read.
//
// Images come from mods, so nothing is decoded before its cost is known: a file is taken
// only in one of the five formats (by signature; GIF, PSD, PNM and the rest are refused),
// only when its pixels fit the pixel budget, and only when its size can back them (an
// uncompressed file must hold every pixel, a compressed one at least what its format's
// best compression needs).
#pragma once

#include <vector>

#include "platform/gfx/GfxDevice.h"

namespace zel::gfx {

// The values the renderer passes for a file type.
enum class ImageFileType : u32 { BMP = 0, JPG = 1, TGA = 2, PNG = 3, DDS = 4 };

constexpr u32 IMAGE_MAX_EDGE = 16384;  // widths and heights
constexpr u32 IMAGE_MAX_DEPTH = 2048; // slices of a volume
// Pixels of level 0 (every face and slice) one image may have.
constexpr u64 IMAGE_DEFAULT_PIXEL_BUDGET = 4096ull * 4096ull;

// The budget every later GetImageInfoFromMemory and CreateTextureFromFileInMemory
// applies (any thread); 0 restores the default.
void SetImagePixelBudget(u64 pixels);
u64 GetImagePixelBudget();

struct ImageInfo {
    u32 width = 0;
    u32 height = 0;
    u32 depth = 1;
    u32 mipLevels = 1;
    ResourceType type = ResourceType::Texture; // Texture, CubeTexture or VolumeTexture
    Format format = Format::Unknown;
    ImageFileType fileType = ImageFileType::BMP;
};

// A DDS image: for each face (six for a cube, else one) each level, a level's slices one
// after the other, rows of GetRowPitch bytes.
struct DdsImage {
    ImageInfo info;
    std::vector<std::vector<u8>> surfaces; // face * levels + level
};

// False with a short reason (a static text) when the data is no DDS file this reader
// takes; nothing is allocated for data that is not there.
bool ReadDds(const void* data, size_t size, DdsImage& out, const char** reason = nullptr);
// Appends the file to out; false for a format the writer has no header for.
bool WriteDds(const DdsImage& image, std::vector<u8>& out);

// What the file is, by its signature (a TGA, which has none, by a header that holds
// together). InvalidData when it is no image this layer reads, OutOfMemory when its
// pixels pass the budget; reason (a static text) then says why.
Result GetImageInfoFromMemory(const void* data, size_t size, ImageInfo& out, const char** reason = nullptr);

// A managed texture of the file's own size, shape and format (images of stb_image
// become A8R8G8B8, or X8R8G8B8 without alpha). mipLevels 0 is the whole chain: the
// levels a DDS file has are used, missing ones are made from the level above with
// mipFilter (ImageFilter), holding at most one full-size copy of the pixels besides the
// file. info and reason may be null; reason as for GetImageInfoFromMemory.
Result CreateTextureFromFileInMemory(IGfxDevice* device, const void* data, size_t size, u32 mipLevels,
                                     u32 mipFilter, ITexture** out, ImageInfo* info,
                                     const char** reason = nullptr);

// The texture as a file: DDS holds every level and face (level 0 of a volume); the other
// types hold level 0 (face 0, slice 0).
Result SaveTextureToMemory(IGfxDevice* device, ITexture* texture, ImageFileType type, std::vector<u8>& out);

} // namespace zel::gfx
