// Image files in memory, in place of the platform's texture file functions: our own DDS
// reader and writer (DXT1/3/5 blocks, cube and volume maps, mip chains, the uncompressed
// formats by their masks), TGA, JPEG, PNG and BMP read through stb_image, and BMP, TGA
// and JPEG written through stb_image_write. Every size and count a file states is
// checked against the bytes it has before anything is allocated or read.
#pragma once

#include <vector>

#include "platform/gfx/GfxDevice.h"

namespace zel::gfx {

// The values the renderer passes for a file type.
enum class ImageFileType : u32 { BMP = 0, JPG = 1, TGA = 2, PNG = 3, DDS = 4 };

constexpr u32 IMAGE_MAX_EDGE = 16384;  // widths and heights
constexpr u32 IMAGE_MAX_DEPTH = 2048; // slices of a volume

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

// What the file is (DDS by its magic, the rest by stb_image). InvalidData when it is no
// image this layer reads.
Result GetImageInfoFromMemory(const void* data, size_t size, ImageInfo& out);

// A managed texture of the file's own size, shape and format (images of stb_image
// become A8R8G8B8, or X8R8G8B8 without alpha). mipLevels 0 is the whole chain: the
// levels a DDS file has are used, missing ones are made from the level above with
// mipFilter (ImageFilter). info may be null.
Result CreateTextureFromFileInMemory(IGfxDevice* device, const void* data, size_t size, u32 mipLevels,
                                     u32 mipFilter, ITexture** out, ImageInfo* info);

// The texture as a file: DDS holds every level and face (level 0 of a volume); the other
// types hold level 0 (face 0, slice 0).
Result SaveTextureToMemory(IGfxDevice* device, ITexture* texture, ImageFileType type, std::vector<u8>& out);

} // namespace zel::gfx
