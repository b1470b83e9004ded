/*
 * Manages the device texture behind a TexMap, made either from an image file (Load, Reload) or
 * without contents (CreateDynamic). Records come from a shared pool through Create and go back to
 * it when Release brings the count to zero. Load and CreateDynamic replace m_texture only once the
 * new texture exists, and ReadLevelDesc then copies its size and format. When the device is lost,
 * OnDeviceLost drops default-pool textures, and Restore makes them again from that copy.
 * GetMemorySize works from the same copy.
 */
#include "rendersystem/TexMap.h"
#include "rendersystem/ResourceCategory.h"

#include <algorithm>
#include <new>
#include <vector>

#include "ResourcePool.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/ReadBuffers.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/ImageFile.h"
#include "rendersystem/Device.h"
#include "rendersystem/ResourceIds.h"
#include "rendersystem/TextureManager.h"

namespace zel::rend {

using gfx::Format;
using gfx::Result;

namespace {

// 64 records a block; the count matters only for how often the heap is asked.
ResourcePool& Pool()
{
    static ResourcePool pool(sizeof(TexMap), 64, TEXTURE_MEMORY_TAG);
    return pool;
}

// This is the search order: with both wall.dds and wall.tga present, Load takes wall.dds.
const char* const kExtensions[] = {".dds", ".tga", ".jpg", ".bmp"};

// The most pixels one texture file may have (every face and slice of its top level);
// a bigger file is refused before it is decoded. At most 8192 x 8192, so that no
// configuration from a mod lifts the bound beyond what the game can hold.
CVar r_maxImagePixels("r_maxImagePixels", CVAR_INT, "16777216", CVAR_GUARDED, 1, 8192 * 8192);

struct DynamicType {
    bool renderTarget;
    u32 shape; // 0 2-D, 1 cube, 2 volume
    Format format;
};

// CreateDynamic puts render targets in the default pool and the rest in the managed one, so the
// flag also decides which maps depend on Restore after a device loss. Type 0 and types above 14
// take the default case, a 2-D target; type 2 has the same format but is no target.
DynamicType DynamicTypeOf(u32 type)
{
    const DeviceFormats& f = GetDeviceFormats();
    switch (type) {
    case 1: return {true, 0, f.targetColor};
    case 2: return {false, 0, f.targetAlpha};
    case 3:
    case 4:
    case 5:
    case 6: return {false, 0, Format::A8R8G8B8};
    case 7: return {true, 0, f.target64};
    case 8: return {true, 0, f.targetTwoChannel};
    case 9: return {true, 0, f.targetFloat};
    case 10: return {false, 0, Format::DXT1};
    case 11: return {false, 0, Format::DXT5};
    case 12: return {false, 1, Format::DXT1};
    case 13: return {false, 1, Format::DXT5};
    case 14: return {false, 2, Format::A8R8G8B8};
    default: return {true, 0, f.targetAlpha};
    }
}

} // namespace

// New builds the record by placement new in pool memory, so it must end through Delete. A plain
// delete would hand pool memory to the heap.
class TexMapPoolAccess {
public:
    static TexMap* New()
    {
        void* memory = Pool().Take();
        return memory ? new (memory) TexMap() : nullptr;
    }
    static void Delete(TexMap* map)
    {
        map->~TexMap();
        Pool().Give(map);
    }
};

void PrepareTexMapPool()
{
    Pool().Prepare();
}

// Gives null when the pool yields no memory. A new map has an id and a category, but no texture
// until Load or CreateDynamic succeeds.
TexMap* TexMap::Create()
{
    TexMap* map = TexMapPoolAccess::New();
    if (map) {
        map->m_resourceId = TakeResourceId(RESOURCE_ID_TEXTURE_MAP);
        map->m_category = GetResourceCategory();
    }
    return map;
}

i32 TexMap::Release()
{
    // Kept in a local, because the object and its m_refCount are gone after Delete.
    const i32 count = --m_refCount;
    if (count <= 0)
        TexMapPoolAccess::Delete(this);
    return count;
}

TexMap::~TexMap()
{
    ReleaseTexture();
    TextureManager::RemoveTexMap(this);
}

void TexMap::ReleaseTexture()
{
    if (m_texture)
        m_texture->Release();
    m_texture = nullptr;
}

void TexMap::SetName(const char* text)
{
    m_name.Assign(text);
}

void TexMap::ReadLevelDesc()
{
    // Reset first, so that a missing texture or a failed query leaves the default description and
    // not that of the former texture.
    m_levelDesc = TexMapLevelDesc();
    if (!m_texture)
        return;
    gfx::SurfaceDesc d;
    if (!gfx::Succeeded(m_texture->GetLevelDesc(0, d)))
        return;
    m_levelDesc.format = d.format;
    m_levelDesc.type = m_texture->GetType();
    m_levelDesc.usage = static_cast<u32>(d.usage);
    m_levelDesc.pool = d.defaultPool ? TEXMAP_POOL_DEFAULT : TEXMAP_POOL_MANAGED;
    m_levelDesc.width = d.width;
    m_levelDesc.height = d.height;
    m_levelDesc.depth = d.depth;
}

bool TexMap::Load(u32 mode)
{
    gfx::IGfxDevice* device = GetGfxDevice();
    if (!device)
        return false;
    FileServer* files = FileServer::Get();
    FixedPath path = m_name;
    path.Append(".");
    // The first file found wins. When none exists, path is left with the last extension, and the
    // read below is tried with that name.
    for (const char* extension : kExtensions) {
        path.SetExtension(extension);
        if (files->FileExists(path.CStr()))
            break;
    }
    void* data = nullptr;
    u32 size = 0;
    u64 time = 0;
    if (!files->ReadFile(path.CStr(), &data, &size, &time))
        return false;
    // The low two bits choose the mips. 0 makes a single level; the other values pass 0 levels,
    // which asks for the full chain, filtered by point for 1 and by triangle otherwise.
    const u32 mip = mode & 3;
    const u32 levels = mip == 0 ? 1 : 0;
    const u32 filter = mip == 1 ? gfx::FILTER_POINT : gfx::FILTER_TRIANGLE;
    gfx::ITexture* texture = nullptr;
    gfx::ImageInfo info;
    const char* reason = nullptr;
    m_refused = false;
    // The budget is state of the image code and no argument of the call below, so it is set before
    // each decode; a changed r_maxImagePixels then counts from the next load.
    gfx::SetImagePixelBudget(static_cast<u64>(r_maxImagePixels.GetUInt()));
    const Result r = gfx::CreateTextureFromFileInMemory(device, data, size, levels, filter, &texture, &info, &reason);
    ReadBuffers::Release(data);
    SetLastResult(r);
    if (!gfx::Succeeded(r)) {
        // A file refused before decoding (format, budget, size) is the data's fault: one
        // ERROR, and the caller falls back as for a missing file.
        m_refused = reason != nullptr;
        if (reason)
            ZEL_LOG_ERROR("TexMap::Load: %s refused: %s (%u bytes; r_maxImagePixels %u)", path.CStr(), reason, size,
                          r_maxImagePixels.GetUInt());
        else
            ZEL_LOG_ERROR("CreateTextureFromFileInMemoryEx error: %s file: %s", GetErrorName(r), path.CStr());
        return false;
    }
    // Released only now, so a failed load above leaves the old texture and its description in
    // place.
    ReleaseTexture();
    m_texture = texture;
    m_fileTime = time;
    m_fileSize = size;
    m_pool = TEXMAP_POOL_MANAGED;
    m_usage = 0;
    m_requestedFormat = Format::Unknown;
    // Reload passes this mode to Load again, and GetMemorySize reads the mip bits from it.
    m_loadFlags = mode;
    ReadLevelDesc();
    m_kind = info.type == gfx::ResourceType::CubeTexture     ? TEXMAP_FILE_CUBE
             : info.type == gfx::ResourceType::VolumeTexture ? TEXMAP_FILE_VOLUME
                                                             : TEXMAP_FILE_2D;
    return true;
}

// Height counts only for the 2-D shape. A cube or volume takes width for every side: type 14 with
// width 32 makes a 32 x 32 x 32 volume in the managed pool, whatever height says.
bool TexMap::CreateDynamic(u32 type, u32 width, u32 height, bool withMips)
{
    gfx::IGfxDevice* device = GetGfxDevice();
    if (!device)
        return false;
    const DynamicType t = DynamicTypeOf(type);
    const gfx::Usage usage = t.renderTarget ? gfx::Usage::RenderTarget : gfx::Usage::None;
    const u32 levels = withMips ? 0 : 1;
    gfx::ITexture* texture = nullptr;
    Result r = Result::InvalidCall;
    if (t.shape == 0)
        r = device->CreateTexture(width, height, levels, usage, t.format, t.renderTarget, &texture);
    else if (t.shape == 1)
        r = device->CreateCubeTexture(width, levels, usage, t.format, t.renderTarget, &texture);
    else
        r = device->CreateVolumeTexture(width, width, width, levels, t.format, t.renderTarget, &texture);
    SetLastResult(r);
    if (!gfx::Succeeded(r)) {
        const char* usageName = t.renderTarget ? "rt" : "generic";
        const char* poolName = t.renderTarget ? "default" : "managed";
        const char* formatName = TextureManager::FormatName(t.format);
        if (t.shape == 0)
            ZEL_LOG_ERROR("Failed to create dynamic 2d texture:sx = %d sy = %d usage = %s fmt = %s pool = %s error = %s",
                          static_cast<int>(width), static_cast<int>(height), usageName, formatName, poolName,
                          GetErrorName(r));
        else
            ZEL_LOG_ERROR("Failed to create dynamic %s texture:size = %d usage = %s fmt = %s pool = %s error = %s",
                          t.shape == 1 ? "cube" : "volume", static_cast<int>(width), usageName, formatName, poolName,
                          GetErrorName(r));
        return false;
    }
    ReleaseTexture();
    m_texture = texture;
    m_usage = t.renderTarget ? 1 : 0;
    m_pool = t.renderTarget ? TEXMAP_POOL_DEFAULT : TEXMAP_POOL_MANAGED;
    m_requestedFormat = t.format;
    // Has the same form as Load's mode, so that GetMemorySize adds its mip allowance when there
    // are mips.
    m_loadFlags = withMips ? 1 : 0;
    ReadLevelDesc();
    m_kind = t.shape == 0 ? TEXMAP_DYNAMIC_2D : t.shape == 1 ? TEXMAP_DYNAMIC_CUBE : TEXMAP_DYNAMIC_VOLUME;
    return true;
}

// Managed textures are kept; those in the default pool have to go before the device can be reset.
void TexMap::OnDeviceLost()
{
    // The record keeps its description; Restore makes the texture again.
    if (m_texture && m_pool == TEXMAP_POOL_DEFAULT)
        ReleaseTexture();
}

// Makes a texture of the old size and format, but its former contents are not brought back. False
// covers a failure as well as a map that needed nothing.
bool TexMap::Restore()
{
    // A default-pool map lost its texture in OnDeviceLost; its description stays.
    if (m_pool != TEXMAP_POOL_DEFAULT || m_texture || m_levelDesc.width == 0)
        return false;
    gfx::IGfxDevice* device = GetGfxDevice();
    if (!device)
        return false;
    const gfx::Usage usage = static_cast<gfx::Usage>(m_usage);
    Result r = Result::InvalidCall;
    // Relies on the order of the kinds: 2-D first, then cube, then volume. CopyMipLevel and
    // GetMemorySize compare kinds the same way, so a new kind has to go inside its group.
    if (m_kind <= TEXMAP_RENDER_TARGET_2D)
        r = device->CreateTexture(m_levelDesc.width, m_levelDesc.height, 1, usage, m_levelDesc.format, true,
                                  &m_texture);
    else if (m_kind <= TEXMAP_RENDER_TARGET_CUBE)
        r = device->CreateCubeTexture(m_levelDesc.width, 1, usage, m_levelDesc.format, true, &m_texture);
    else
        r = device->CreateVolumeTexture(m_levelDesc.width, m_levelDesc.height, m_levelDesc.depth, 1,
                                        m_levelDesc.format, true, &m_texture);
    SetLastResult(r);
    if (!gfx::Succeeded(r)) {
        ZEL_LOG_ERROR("Cannot restore texmap %s", m_name.CStr());
        m_texture = nullptr;
        return false;
    }
    return true;
}

// Loads the file again only when its size or write time has changed. False covers an unchanged
// file and a map not made from a file as well as a failure, so it is no error by itself.
bool TexMap::Reload()
{
    if (!m_texture || (m_kind != TEXMAP_FILE_2D && m_kind != TEXMAP_FILE_CUBE && m_kind != TEXMAP_FILE_VOLUME))
        return false;
    MemoryTagScope tag(TEXTURE_MEMORY_TAG);
    FileServer* files = FileServer::Get();
    FileHandle file;
    const u32 length = m_name.Length();
    if (length >= 4 && m_name[length - 4] == '.') {
        file = files->Open(m_name.CStr(), FILE_OPEN_READ);
    } else {
        for (const char* extension : kExtensions) {
            FixedPath path = m_name;
            path.Append(extension);
            file = files->Open(path.CStr(), FILE_OPEN_READ);
            if (file.IsOpen())
                break;
        }
    }
    if (!file.IsOpen()) {
        ZEL_LOG_ERROR("Error reloading texture: cannot open %s", m_name.CStr());
        return false;
    }
    if (file.GetSize() == m_fileSize && file.GetLastWriteTime() == m_fileTime)
        return false;
    file.Close();
    gfx::ITexture* old = m_texture;
    // Taken out of m_texture so that ReleaseTexture inside Load does not release it. It is
    // released once below after success, or put back after a failure.
    m_texture = nullptr;
    if (!Load(m_loadFlags)) {
        m_texture = old;
        return false;
    }
    old->Release();
    return true;
}

// The caller takes over the surface's reference and must release it, as CopyMipLevel does with its
// own surfaces.
gfx::ISurface* TexMap::GetSurfaceLevel0()
{
    gfx::ISurface* surface = nullptr;
    if (!m_texture || !gfx::Succeeded(m_texture->GetSurfaceLevel(0, &surface)) || !surface) {
        ZEL_LOG_ERROR("Cannot get surface level");
        return nullptr;
    }
    return surface;
}

bool TexMap::CopyMipLevel(TexMap* dest, TexMap* source, u32 level)
{
    if (!dest || !source || !dest->m_texture || !source->m_texture)
        return false;
    const auto is2d = [](const TexMap* m) { return m->m_kind <= TEXMAP_RENDER_TARGET_2D; };
    if (!is2d(dest) || !is2d(source))
        return false;
    // Each map is clamped to its own last level: level 5 with 10 levels in dest and 3 in source
    // copies source level 2 to dest level 5.
    const u32 destLevel = std::min(level, dest->m_texture->GetLevelCount() - 1);
    const u32 sourceLevel = std::min(level, source->m_texture->GetLevelCount() - 1);
    gfx::ISurface* d = nullptr;
    gfx::ISurface* s = nullptr;
    if (!gfx::Succeeded(dest->m_texture->GetSurfaceLevel(destLevel, &d))) {
        ZEL_LOG_ERROR("Cannot acquire destenation surfaces to copy with mip %d", static_cast<int>(destLevel));
        return false;
    }
    if (!gfx::Succeeded(source->m_texture->GetSurfaceLevel(sourceLevel, &s))) {
        ZEL_LOG_ERROR("Cannot acquire source surfaces to copy with mip %d", static_cast<int>(sourceLevel));
        // The destination surface is already held at this point, so this path has to give it back
        // too.
        d->Release();
        return false;
    }
    const Result r = gfx::LoadSurfaceFromSurface(GetGfxDevice(), d, nullptr, s, nullptr, gfx::FILTER_POINT);
    SetLastResult(r);
    s->Release();
    d->Release();
    return gfx::Succeeded(r);
}

// An estimate from the description, without asking the device. A 256 x 256 DXT1 map with mode 1
// has 65536 pixels, 65536 * 1 / 2 = 32768 bytes, and 32768 * 13 / 10 = 42598 with the mip
// allowance. A format not listed counts as 0 bytes.
u32 TexMap::GetMemorySize() const
{
    const TexMapLevelDesc& d = m_levelDesc;
    u64 pixels = static_cast<u64>(d.width) * d.height;
    if (m_kind >= TEXMAP_FILE_VOLUME)
        pixels *= d.depth;
    // Bytes per pixel in halves, so that DXT1's half byte stays exact.
    u32 halves = 0;
    switch (d.format) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
    case Format::G16R16:
    case Format::G16R16F:
    case Format::R32F: halves = 8; break;
    case Format::R8G8B8: halves = 6; break;
    case Format::R5G6B5:
    case Format::A1R5G5B5:
    case Format::A4R4G4B4:
    case Format::A8R3G3B2:
    case Format::R16F: halves = 4; break;
    case Format::A16B16G16R16:
    case Format::A16B16G16R16F:
    case Format::G32R32F: halves = 16; break;
    case Format::DXT1: halves = 1; break;
    case Format::DXT3:
    case Format::DXT5: halves = 2; break;
    default: halves = 0; break;
    }
    u64 bytes = pixels * halves / 2;
    if (m_kind >= TEXMAP_FILE_CUBE && m_kind <= TEXMAP_RENDER_TARGET_CUBE)
        bytes *= 6;
    const u32 mip = m_loadFlags & 3;
    if (mip == 1 || mip == 2)
        bytes = bytes * 13 / 10; // an allowance for the mip chain
    // The sum runs in 64 bits and is capped here, so a huge texture reports the 32-bit maximum and
    // not a small wrapped number.
    return static_cast<u32>(std::min<u64>(bytes, 0xFFFFFFFFu));
}

} // namespace zel::rend
