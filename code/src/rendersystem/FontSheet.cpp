#include "rendersystem/FontSheet.h"

#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/ReadBuffers.h"
#include "platform/fonts/SheetImage.h"

namespace zel::rend {

FontSheet* FontSheet::Create(const char* faceName, u32 width, u32 height, const u32* texels)
{
    if (!texels || width == 0 || height == 0 || width > fonts::SHEET_IMAGE_MAX_SIDE ||
        height > fonts::SHEET_IMAGE_MAX_SIDE) {
        ZEL_LOG_ERROR("FontSheet::Create: no image for a sheet of %s", faceName ? faceName : "");
        return nullptr;
    }
    FontSheet* sheet = new FontSheet();
    sheet->m_width = width;
    sheet->m_height = height;
    sheet->m_texels.assign(texels, texels + static_cast<size_t>(width) * height);
    sheet->m_name = "$FontTex_";
    sheet->m_name += faceName ? faceName : "";
    if (sheet->m_name.size() > FONT_SHEET_NAME_LENGTH)
        sheet->m_name.resize(FONT_SHEET_NAME_LENGTH);
    return sheet;
}

FontSheet* FontSheet::Load(const char* path)
{
    FileServer* fs = FileServer::Get();
    void* data = nullptr;
    u32 size = 0;
    if (!fs || !path || !fs->ReadFile(path, &data, &size)) {
        ZEL_LOG_ERROR("FontSheet::Load: cannot read %s", path ? path : "");
        return nullptr;
    }
    std::vector<u32> texels;
    u32 width = 0, height = 0;
    const bool ok = fonts::DecodeSheetImage(static_cast<const u8*>(data), size, path, texels, width, height);
    ReadBuffers::Release(data);
    if (!ok)
        return nullptr;
    FontSheet* sheet = new FontSheet();
    sheet->m_width = width;
    sheet->m_height = height;
    sheet->m_texels = std::move(texels);
    sheet->m_name = path;
    if (sheet->m_name.size() > FONT_SHEET_NAME_LENGTH)
        sheet->m_name.resize(FONT_SHEET_NAME_LENGTH);
    return sheet;
}

FontSheet::~FontSheet()
{
    if (m_releaseDeviceData)
        m_releaseDeviceData(m_deviceData);
}

void FontSheet::Release()
{
    if (m_refCount > 0 && --m_refCount == 0)
        delete this;
}

void FontSheet::SetDeviceData(void* data, void (*release)(void*))
{
    if (m_releaseDeviceData)
        m_releaseDeviceData(m_deviceData);
    m_deviceData = data;
    m_releaseDeviceData = release;
}

bool FontSheet::SaveToFile(const char* path) const
{
    std::vector<u8> bytes;
    if (!fonts::EncodeSheetTga(m_texels.data(), m_width, m_height, bytes)) {
        ZEL_LOG_ERROR("FontSheet::SaveToFile: cannot encode %s", path);
        return false;
    }
    FileServer* fs = FileServer::Get();
    FileHandle file = fs ? fs->Open(path, FILE_OPEN_WRITE) : FileHandle();
    if (!file.IsOpen()) {
        ZEL_LOG_ERROR("FontSheet::SaveToFile: cannot open %s", path);
        return false;
    }
    const bool written = file.Write(bytes.data(), static_cast<u32>(bytes.size())) == bytes.size();
    file.Close();
    if (!written)
        ZEL_LOG_ERROR("FontSheet::SaveToFile: cannot write %s", path);
    return written;
}

} // namespace zel::rend
