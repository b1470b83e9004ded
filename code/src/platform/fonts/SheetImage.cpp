/*
 * Encodes 32-bit texels as TGA bytes in memory and decodes image bytes back into such texels. A
 * texel holds alpha in its top byte, then red, green and blue, while the codecs use bytes in the
 * order red, green, blue, alpha, so both directions repack each pixel. Both check the sides
 * against SHEET_IMAGE_MAX_SIDE before making room for pixels.
 */
#include "platform/fonts/SheetImage.h"

#include <climits>

// The codecs stay private to this file, so another layer may compile its own copy.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "kernel/Log.h"

namespace zel::fonts {

namespace {

// The encoder delivers its output in pieces, so each call appends to the vector passed as context.
void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<u8>*>(context);
    const u8* bytes = static_cast<const u8*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

bool EncodeSheetTga(const u32* texels, u32 width, u32 height, std::vector<u8>& out)
{
    // Cleared first, so refused input leaves an empty result and not old bytes.
    out.clear();
    if (!texels || width == 0 || height == 0 || width > SHEET_IMAGE_MAX_SIDE || height > SHEET_IMAGE_MAX_SIDE)
        return false;
    std::vector<u8> rgba(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        const u32 t = texels[i];
        // Texel 0x80FF4020 becomes the bytes FF 40 20 80.
        rgba[i * 4 + 0] = static_cast<u8>(t >> 16);
        rgba[i * 4 + 1] = static_cast<u8>(t >> 8);
        rgba[i * 4 + 2] = static_cast<u8>(t);
        rgba[i * 4 + 3] = static_cast<u8>(t >> 24);
    }
    return stbi_write_tga_to_func(&AppendBytes, &out, static_cast<int>(width), static_cast<int>(height), 4,
                                  rgba.data()) != 0;
}

bool DecodeSheetImage(const u8* data, u32 size, const char* sourceName, std::vector<u32>& texels, u32& width,
                      u32& height)
{
    const char* name = sourceName ? sourceName : "";
    // The decoder takes its length as an int, hence the upper bound.
    if (!data || size == 0 || size > static_cast<u32>(INT_MAX)) {
        ZEL_LOG_ERROR("DecodeSheetImage: %s: no image data", name);
        return false;
    }
    int w = 0, h = 0, comp = 0;
    // Reads only the image's header, so an oversized image is refused before its pixels are
    // decoded.
    if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp) || w <= 0 || h <= 0 ||
        static_cast<u32>(w) > SHEET_IMAGE_MAX_SIDE || static_cast<u32>(h) > SHEET_IMAGE_MAX_SIDE) {
        ZEL_LOG_ERROR("DecodeSheetImage: %s: not an image of at most %u x %u pixels", name, SHEET_IMAGE_MAX_SIDE,
                      SHEET_IMAGE_MAX_SIDE);
        return false;
    }
    // The final 4 asks for four channels whatever the image stores; comp receives the stored
    // count.
    stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4);
    if (!pixels) {
        ZEL_LOG_ERROR("DecodeSheetImage: %s: %s", name, stbi_failure_reason());
        return false;
    }
    // The outputs are written only from here on, so a failed call leaves the caller's values as
    // they were.
    width = static_cast<u32>(w);
    height = static_cast<u32>(h);
    texels.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < texels.size(); ++i) {
        const stbi_uc* p = pixels + i * 4;
        texels[i] = static_cast<u32>(p[3]) << 24 | static_cast<u32>(p[0]) << 16 | static_cast<u32>(p[1]) << 8 | p[2];
    }
    stbi_image_free(pixels);
    return true;
}

} // namespace zel::fonts
