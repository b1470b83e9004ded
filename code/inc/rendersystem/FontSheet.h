// One glyph sheet of a font: an A8R8G8B8 image (white glyphs, coverage in every channel)
// named "$FontTex_<face>", filtered linearly. A sheet is shared by reference between a
// font and the secondary fonts drawn from its cells; the last Release frees it.
//
// The sheet keeps its texels in memory; the text drawing binds sheets through the
// IFontSheetBinder it is given, which turns a sheet into whatever the device samples.
#pragma once

#include <string>
#include <vector>

#include "kernel/Types.h"

namespace zel::rend {

constexpr u32 FONT_SHEET_NAME_LENGTH = 50; // characters of a sheet's texture name

class FontSheet {
public:
    // A new sheet with one reference, from width x height texels; null (logged) for an
    // empty image.
    static FontSheet* Create(const char* faceName, u32 width, u32 height, const u32* texels);
    // A new sheet with one reference read from an image file through the file server;
    // null (logged) when it does not read or decode.
    static FontSheet* Load(const char* path);

    void AddRef() { ++m_refCount; }
    void Release();
    u32 GetRefCount() const { return m_refCount; }

    u32 GetWidth() const { return m_width; }
    u32 GetHeight() const { return m_height; }
    const std::vector<u32>& GetTexels() const { return m_texels; }
    const char* GetName() const { return m_name.c_str(); }
    // Writes the sheet as a TGA image through the file server. False (logged) on failure.
    bool SaveToFile(const char* path) const;

    // What the drawing side keeps for this sheet (a device texture); owned by it.
    void* GetDeviceData() const { return m_deviceData; }
    void SetDeviceData(void* data, void (*release)(void*));

private:
    FontSheet() = default;
    ~FontSheet();

    u32 m_refCount = 1;
    u32 m_width = 0;
    u32 m_height = 0;
    std::vector<u32> m_texels;
    std::string m_name;
    void* m_deviceData = nullptr;
    void (*m_releaseDeviceData)(void*) = nullptr;
};

} // namespace zel::rend
