// Glyph sheets of fonts as textures of the texture manager. A rasterised sheet is a
// dynamic A8R8G8B8 texture named "$FontTex_<face>" (cut to 50 characters); a sheet of a
// fonts file is a file texture; both sample with the linear filter. A font holds one
// reference on each of its sheets, and secondary fonts share their base's sheets the same
// way. Sheets are saved as TGA images.
//
//     Texture* sheet = FontSheet::Create("DejaVu Sans", 256, 256, texels); // one reference
//     FontSheet::Save(sheet, "Fonts/DejaVu_Sans_10.000_1251_N_win_00.tga");
//     sheet->Release();
//
// Main thread only; every operation needs the render device.
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

class Texture;

constexpr u32 FONT_SHEET_NAME_LENGTH = 50; // characters of a sheet's texture name
constexpr u32 FONT_SHEET_TEXTURE_TYPE = 5; // dynamic A8R8G8B8, managed

class FontSheet {
public:
    // A dynamic texture filled with width x height texels, with one reference; null
    // (logged) for an empty image or when the texture cannot be made.
    static Texture* Create(const char* faceName, u32 width, u32 height, const u32* texels);
    // The image file at path (a data name) as a texture with one reference; null (logged)
    // when the file does not exist or does not load.
    static Texture* Load(const char* path);
    // Writes the sheet's image as a TGA file through the file server. False (logged) on
    // failure.
    static bool Save(Texture* sheet, const char* path);
    // True when the two sheets show one image (the same texture map).
    static bool SameImage(const Texture* a, const Texture* b);
};

} // namespace zel::rend
