// A texture map: one device texture of the renderer with its name - a 2-D, cube or
// volume image loaded from a file, or a dynamic texture made in memory (render targets,
// font sheets, colour-grading volumes). Pooled RenderResource shared by any number of
// Texture bindings and registered with TextureManager under its name.
#pragma once

#include "kernel/FixedString.h"
#include "platform/gfx/GfxTypes.h"
#include "rendersystem/RenderResource.h"

namespace zel::gfx {
class ITexture;
class ISurface;
}

namespace zel::rend {

enum TexMapKind : u32 {
    TEXMAP_FILE_2D = 0,
    TEXMAP_DYNAMIC_2D = 1, // render targets included
    TEXMAP_RENDER_TARGET_2D = 2,
    TEXMAP_FILE_CUBE = 3,
    TEXMAP_DYNAMIC_CUBE = 4,
    TEXMAP_RENDER_TARGET_CUBE = 5,
    TEXMAP_FILE_VOLUME = 6,
    TEXMAP_DYNAMIC_VOLUME = 7,
};

// The description of level 0 (for volumes: depth too).
struct TexMapLevelDesc {
    gfx::Format format = gfx::Format::Unknown;
    gfx::ResourceType type = gfx::ResourceType::Texture;
    u32 usage = 0;
    u32 pool = 0;
    u32 multiSampleType = 0;
    u32 multiSampleQuality = 0;
    u32 width = 0;
    u32 height = 0;
    u32 depth = 1;
};

constexpr u32 TEXMAP_POOL_DEFAULT = 0;
constexpr u32 TEXMAP_POOL_MANAGED = 1;
constexpr u32 FILE_STAMP_FORCE_RELOAD = 0xFFFFFFFFu;

class TexMap final : public RenderResource {
public:
    // A pooled record with count 0, no texture, an empty name and the next resource id;
    // null when memory runs out. The caller enters it in the registry.
    static TexMap* Create();

    i32 Release() override;
    bool IsValid() const override { return m_texture != nullptr; }

    void SetName(const char* text);
    const FixedPath& GetName() const { return m_name; }
    // Loads the image file of the name (".dds", ".tga", ".jpg", ".bmp" tried in order).
    // Mode bits 0-1: 0 one level, 1 a chain with the point filter, 2 and 3 with the
    // triangle filter; 0x4 and 0x10 are kept in the load flags.
    bool Load(u32 mode);
    // True when the last Load refused the file before decoding it (format, pixel budget,
    // size) and has logged why.
    bool WasRefused() const { return m_refused; }
    bool CreateDynamic(u32 type, u32 width, u32 height, bool withMips);
    void OnDeviceLost();
    bool Restore();
    // Reloads a file map whose file changed on disk; true when it did.
    bool Reload();
    // Level 0's surface with a new reference, or null after an ERROR.
    gfx::ISurface* GetSurfaceLevel0();
    static bool CopyMipLevel(TexMap* dest, TexMap* source, u32 level);
    u32 GetMemorySize() const;

    gfx::ITexture* GetTexture() const { return m_texture; }
    u32 GetKind() const { return m_kind; }
    u32 GetPool() const { return m_pool; }
    u32 GetUsage() const { return m_usage; }
    u32 GetLoadFlags() const { return m_loadFlags; }
    const TexMapLevelDesc& GetLevelDesc() const { return m_levelDesc; }
    // The sort id (below TEXTURE_MAP_ID_LIMIT); the material manager renumbers them.
    u32 GetResourceId() const { return m_resourceId; }
    void SetResourceId(u32 id) { m_resourceId = id; }
    // The resource category on top of the stack when the map was made.
    u32 GetCategory() const { return m_category; }
    void SetCategory(u32 category) { m_category = category; }
    u32 GetFileSize() const { return m_fileSize; }
    u64 GetFileTime() const { return m_fileTime; }
    void SetFileSize(u32 size) { m_fileSize = size; }

private:
    TexMap() = default;
    ~TexMap() override;
    friend class TexMapPoolAccess;
    void ReleaseTexture();
    void ReadLevelDesc();

    u32 m_usage = 0;
    u32 m_pool = TEXMAP_POOL_MANAGED;
    gfx::Format m_requestedFormat = gfx::Format::Unknown;
    u32 m_loadFlags = 0;
    TexMapLevelDesc m_levelDesc;
    gfx::ITexture* m_texture = nullptr;
    u32 m_kind = TEXMAP_FILE_2D;
    FixedPath m_name;
    u32 m_fileSize = 0;
    u64 m_fileTime = 0;
    bool m_refused = false;
    u32 m_resourceId = 0;
    u32 m_category = 0;
};

} // namespace zel::rend
