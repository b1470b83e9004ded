// Image files of glyph sheets: TGA writing through stb_image_write and reading of the
// usual image formats through stb_image, in memory. Texels are A8R8G8B8 words
// (0xAARRGGBB), rows top first.
#pragma once

#include <vector>

#include "kernel/Types.h"

namespace zel::fonts {

constexpr u32 SHEET_IMAGE_MAX_SIDE = 4096; // larger images are refused before decoding

// Encodes a TGA file with an alpha channel into out. False for an empty image.
bool EncodeSheetTga(const u32* texels, u32 width, u32 height, std::vector<u8>& out);
// Decodes an image file (TGA, PNG, BMP...) into texels. False, with a log line naming
// the source, for data that does not decode or an image larger than the limit.
bool DecodeSheetImage(const u8* data, u32 size, const char* sourceName, std::vector<u32>& texels, u32& width,
                      u32& height);

} // namespace zel::fonts
