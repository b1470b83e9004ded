// A texture binding: how one shared TexMap (the image) is sampled - address modes,
// filters, level-of-detail bias, anisotropy, flags - and the operations on the image
// behind it (load with the fallback image, dynamic creation, texel reads and writes,
// copies, saving). Bindings are pooled RenderResources; TextureManager hands them out,
// material sampler parameters own them, and Apply binds one to a sampler stage through
// the render-state cache.
//
//     rend::Texture* t = rend::TextureManager::LoadTexture("textures/car", 1);
//     t->AddRef();
//     t->Apply(0);
//     t->Release();
#pragma once

#include "rendersystem/RenderResource.h"

namespace zel {
class Lexan;
}

namespace zel::rend {

class TexMap;

// Sampler state values as the device takes them.
enum class TextureFilter : u32 { None = 0, Point = 1, Linear = 2, Anisotropic = 3 };
enum class TextureAddress : u32 { Wrap = 1, Clamp = 3, Border = 4 };
// One value for a combination of the three filters.
enum class FilterMode : u32 { Point = 1, Linear = 2, Anisotropic = 3, Bilinear = 4, Trilinear = 5, Custom = 6 };

enum TextureFlags : u32 {
    TEXFLAG_MIP_MASK = 0x3,       // the mip mode asked for at load: 0 none, else with mips
    TEXFLAG_NO_NEED_ALPHA = 0x4,  // the image needs no alpha channel
    TEXFLAG_FORCE_NO_ANISO = 0x8, // the global anisotropy override does not apply
    TEXFLAG_LOAD_0x10 = 0x10,     // handed to the texture map load unchanged
};

// The selector of SetSamplerState and GetSamplerState.
enum class SamplerSetting : u32 {
    Filter = 0,       // FilterMode
    MinFilter = 1,    // TextureFilter
    MipFilter = 2,
    MagFilter = 3,
    AddressU = 4,     // TextureAddress
    AddressV = 5,
    AddressW = 6,
    MipMapLodBias = 7, // float (use the F forms)
    MaxMipLevel = 8,
    MaxAnisotropy = 9,
};

// Image file formats of SaveToFile.
enum ImageFileFormat : u32 {
    IMAGE_FILE_BMP = 0,
    IMAGE_FILE_JPG = 1,
    IMAGE_FILE_TGA = 2,
    IMAGE_FILE_PNG = 3, // saved as BMP, as every value without a format of its own
    IMAGE_FILE_DDS = 4,
};

// The kinds of CreateDynamic (see TexMap::CreateDynamic).
enum DynamicTextureType : u32 {
    DYNTEX_RT_ALPHA = 0,
    DYNTEX_RT_COLOR = 1,
    DYNTEX_ALPHA = 2,
    DYNTEX_ARGB = 3, // 3 to 6
    DYNTEX_RT_64 = 7,
    DYNTEX_RT_TWO_CHANNEL = 8,
    DYNTEX_RT_FLOAT = 9,
    DYNTEX_DXT1 = 10,
    DYNTEX_DXT5 = 11,
    DYNTEX_CUBE_DXT1 = 12,
    DYNTEX_CUBE_DXT5 = 13,
    DYNTEX_VOLUME_ARGB = 14,
};

constexpr const char* FALLBACK_TEXTURE_NAME = "textures\\misc\\no_texture";
// The edge of the blank fallback made in memory when the fallback image cannot be read.
constexpr u32 FALLBACK_TEXTURE_MEMORY_SIZE = 8;
constexpr u32 TEXTURE_APPLY_STAGES = 8;

class Texture final : public RenderResource {
public:
    // A record from the pool with the defaults (Wrap, Linear filters, anisotropy 1, bias
    // 0, level 0, no flags, no map), count 0; null when memory runs out. The caller
    // enters it in the binding list (TextureManager::AddBinding) when it hands it out.
    static Texture* Create();
    // Every setting and the map of the source (one more reference on it); count stays.
    void Clone(const Texture& source);

    i32 Release() override;
    bool IsValid() const override;

    void SetSamplerState(SamplerSetting setting, u32 value);
    // For an image drawn on screen-aligned quads at an even scale (the targets of
    // full-screen passes, font sheets): its footprint is never stretched one way, so an
    // anisotropic filter gives what a linear one does at several times the cost. Linear,
    // and left alone by the r_forceAniso override.
    void UseScreenFilter();
    void SetSamplerStateF(SamplerSetting setting, float value); // MipMapLodBias
    u32 GetSamplerState(SamplerSetting setting) const;
    float GetSamplerStateF(SamplerSetting setting) const;
    // Binds to sampler stage 0..7 through the state cache; false without a map.
    bool Apply(u32 stage) const;
    // A sampler block of a material file, "{ ... }".
    bool ParseSampler(Lexan& lexer);

    // Loads a normalised name without extension (TextureManager::LoadTexture).
    bool Load(const char* name, u32 flags);
    // Loads the bound map when needed, else binds the fallback image.
    bool LoadTexMap();
    bool CreateDynamic(const char* name, u32 width, u32 height, u32 type, bool withMips);

    void GetSize(u32& width, u32& height) const;
    // Level 0 locked for writing; null after the error "cannot lock texture surface".
    void* LockLevel0(u32& pitch);
    void UnlockLevel0();
    // A block of A8R8G8B8 values (width per row) into level 0 from its top-left corner,
    // converted to the map's format; clamped to the map's size.
    void WritePixels(u32 width, u32 height, const u32* texels);
    // Level 0 scaled to width x height as A8R8G8B8 values.
    bool ReadPixels(u32 width, u32 height, u32* out);
    bool CopyFrom(u32 level, Texture* source);
    bool CopyToVolumeSlice(u32 slice, Texture* source, u32 x, u32 y);
    bool CopyFromBackBuffer();
    bool CopyFromBackBufferRect(u32 x, u32 y, u32 width, u32 height);
    // The back buffer's top-left width x height pixels into the same pixels of level 0,
    // unscaled; both sizes are clamped to the back buffer's and the map's.
    bool CopyFromBackBufferCorner(u32 width, u32 height);
    // Every level again from level 0 with the point filter (2-D and cube maps).
    bool RebuildMips();
    // path is relative to the user folder (no absolute path, no ".." component).
    bool SaveToFile(const char* path, u32 format);

    TexMap* GetTexMap() const { return m_texMap; }
    // Binds another map (one reference taken, the old one released).
    void SetTexMap(TexMap* map) { BindMap(map); }
    u32 GetFlags() const { return m_flags; }
    void SetFlags(u32 flags) { m_flags = flags; }

private:
    Texture() = default;
    ~Texture() override;
    friend class TexturePoolAccess;
    void BindMap(TexMap* map); // takes one reference, releases the old map

    u32 m_addressU = static_cast<u32>(TextureAddress::Wrap);
    u32 m_addressV = static_cast<u32>(TextureAddress::Wrap);
    u32 m_addressW = static_cast<u32>(TextureAddress::Wrap);
    u32 m_magFilter = static_cast<u32>(TextureFilter::Linear);
    u32 m_minFilter = static_cast<u32>(TextureFilter::Linear);
    u32 m_mipFilter = static_cast<u32>(TextureFilter::Linear);
    i32 m_maxAnisotropy = 1;
    float m_mipMapLodBias = 0.0f;
    u32 m_maxMipLevel = 0;
    u32 m_flags = 0;
    TexMap* m_texMap = nullptr;
};

// Clears every stage's texture in the cache and on the device, and disables stage 0.
void UnbindAllTextures();

} // namespace zel::rend
