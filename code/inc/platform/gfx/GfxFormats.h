// Sizes of the surface formats and the conversion of their pixels to and from A8R8G8B8
// values (alpha in bits 24-31, red 16-23, green 8-15, blue 0-7). The compressed formats
// (DXT1 to DXT5) are stored as 4x4 blocks of 8 or 16 bytes; their rows are rows of blocks.
#pragma once

#include "platform/gfx/GfxTypes.h"

namespace zel::gfx {

// Bytes of one pixel, or of one 4x4 block of a compressed format; 0 for formats without
// a size here (depth formats, vertex data, video formats).
u32 GetFormatBytes(Format format);
bool IsCompressedFormat(Format format);
bool IsDepthFormat(Format format);
// Bytes of one row of pixels (of blocks when compressed), of one 2-D level, and the
// number of rows a level is stored in. 0 for formats without a size.
u32 GetRowPitch(Format format, u32 width);
u32 GetRowCount(Format format, u32 height);
u64 GetLevelBytes(Format format, u32 width, u32 height);

// One row of count pixels to A8R8G8B8 and back. False for a format without a codec
// (compressed, float, depth and video formats); nothing is written then. Encoding keeps
// the top bits of each channel; decoding repeats them into the low bits, so 0x1F of a
// 5-bit channel reads back as 0xFF.
bool CanConvertPixels(Format format);
bool DecodePixels(Format format, const void* source, u32 count, u32* out);
bool EncodePixels(Format format, const u32* source, u32 count, void* out);

// A whole 2-D image of a compressed format (rows of blocks, blockPitch bytes apart) to
// width * height A8R8G8B8 values, and back. Encoding uses the high-quality mode of the
// block compressor; DXT2 and DXT4 are read as DXT3 and DXT5.
bool DecodeBlocks(Format format, const void* source, u32 blockPitch, u32 width, u32 height, u32* out);
bool EncodeBlocks(Format format, const u32* source, u32 width, u32 height, void* out, u32 blockPitch);

// A 2-D image of any convertible or compressed format to and from A8R8G8B8 values,
// rows of pitch bytes in the stored image.
bool DecodeImage(Format format, const void* source, u32 pitch, u32 width, u32 height, u32* out);
bool EncodeImage(Format format, const u32* source, u32 width, u32 height, void* out, u32 pitch);

} // namespace zel::gfx
