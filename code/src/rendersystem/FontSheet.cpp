/*
 * Makes, loads, saves and compares the textures that hold glyph images. Create and Load each
 * switch the texture to the screen filter and add one reference for the caller before returning
 * it, or return null on failure. Save runs the other way: it encodes the texture as TGA in memory
 * first and opens the file only once that has worked, so a failed encode does not touch an
 * existing file.
 */
#include "rendersystem/FontSheet.h"

#include <vector>

#include "kernel/FileServer.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "platform/gfx/ImageFile.h"
#include "rendersystem/Device.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace zel::rend {

namespace {

// Largest side Create accepts, in texels: 4096 passes, 4097 is refused.
constexpr u32 MAX_SHEET_SIDE = 4096;

void UseLinearFilter(Texture* sheet)
{
    // Glyphs are drawn on screen-aligned quads: no anisotropy, whatever r_forceAniso says.
    sheet->UseScreenFilter();
}

} // namespace

Texture* FontSheet::Create(const char* faceName, u32 width, u32 height, const u32* texels)
{
    if (!texels || width == 0 || height == 0 || width > MAX_SHEET_SIDE || height > MAX_SHEET_SIDE) {
        ZEL_LOG_ERROR("FontSheet::Create: no image for a sheet of %s", faceName ? faceName : "");
        return nullptr;
    }
    FixedString<FONT_SHEET_NAME_LENGTH + 1> name("$FontTex_");
    name.Append(faceName ? faceName : "");
    Texture* sheet = TextureManager::CreateDynamicTexture(name.CStr(), width, height, FONT_SHEET_TEXTURE_TYPE, false);
    if (!sheet)
        return nullptr; // logged by the texture manager
    UseLinearFilter(sheet);
    sheet->WritePixels(width, height, texels);
    sheet->AddRef();
    return sheet;
}

Texture* FontSheet::Load(const char* path)
{
    FileServer* fs = FileServer::Get();
    if (!path || !*path || !fs || !fs->FileExists(path)) {
        ZEL_LOG_ERROR("FontSheet::Load: no file %s", path ? path : "");
        return nullptr;
    }
    Texture* sheet = TextureManager::LoadTexture(path, 0);
    // A texture that does not load stands in with the fallback image; a font drawn from
    // that would show garbage, so the sheet counts as missing.
    FixedPath wanted;
    // The name of the texture map is compared with the normalised path, because a fallback image
    // can be valid in itself and only its name tells it apart from the wanted one.
    NormalizeTextureName(path, wanted);
    if (!sheet || !sheet->GetTexMap() || !sheet->GetTexMap()->IsValid() ||
        !sheet->GetTexMap()->GetName().EqualsCStr(wanted.CStr())) {
        // The pair leaves the reference count where it was, yet gives a texture that nobody holds
        // the Release that can free it.
        if (sheet) {
            sheet->AddRef();
            sheet->Release();
        }
        ZEL_LOG_ERROR("FontSheet::Load: %s does not load", path);
        return nullptr;
    }
    UseLinearFilter(sheet);
    sheet->AddRef();
    return sheet;
}

bool FontSheet::Save(Texture* sheet, const char* path)
{
    gfx::ITexture* texture = sheet && sheet->GetTexMap() ? sheet->GetTexMap()->GetTexture() : nullptr;
    std::vector<u8> bytes;
    if (!texture || !path ||
        !gfx::Succeeded(gfx::SaveTextureToMemory(GetGfxDevice(), texture, gfx::ImageFileType::TGA, bytes))) {
        ZEL_LOG_ERROR("FontSheet::Save: cannot encode %s", path ? path : "");
        return false;
    }
    FileServer* fs = FileServer::Get();
    FileHandle file = fs ? fs->Open(path, FILE_OPEN_WRITE) : FileHandle();
    if (!file.IsOpen()) {
        ZEL_LOG_ERROR("FontSheet::Save: cannot open %s", path);
        return false;
    }
    // A short write counts as failure. The handle is closed either way, and the part already
    // written is not removed.
    const bool written = file.Write(bytes.data(), static_cast<u32>(bytes.size())) == bytes.size();
    file.Close();
    if (!written)
        ZEL_LOG_ERROR("FontSheet::Save: cannot write %s", path);
    return written;
}

// True for one and the same texture and for two textures that share a non-null texture map. Two
// null pointers also count as the same, because the pointer comparison comes first.
bool FontSheet::SameImage(const Texture* a, const Texture* b)
{
    if (a == b)
        return true;
    return a && b && a->GetTexMap() && a->GetTexMap() == b->GetTexMap();
}

} // namespace zel::rend
