// What the backends' textures share: the reference count and the list of levels with
// their surfaces. A backend derives its texture from LayerTexture and frees its own
// objects in OnFinalRelease.
#pragma once

#include <vector>

#include "platform/gfx/GfxDevice.h"

namespace zel::gfx {

class LayerTexture;

// One level of a LayerTexture; it lives as long as its texture and shares its count.
class LayerSurface final : public ISurface {
public:
    LayerSurface(LayerTexture* owner, u32 level, SurfaceDesc desc) : m_owner(owner), m_level(level), m_desc(desc) {}
    void AddRef() override;
    void Release() override;
    SurfaceDesc GetDesc() const override { return m_desc; }
    LayerTexture* GetOwner() const { return m_owner; }
    u32 GetLevel() const { return m_level; }

private:
    LayerTexture* m_owner;
    u32 m_level;
    SurfaceDesc m_desc;
};

class LayerTexture : public ITexture {
public:
    // levels 0 asks for the whole chain down to 1 x 1. The count starts at one.
    LayerTexture(u32 width, u32 height, u32 levels, Format format);
    void AddRef() override { ++m_refs; }
    void Release() override;
    u32 GetLevelCount() const override { return static_cast<u32>(m_levels.size()); }
    Result GetLevelDesc(u32 level, SurfaceDesc& out) const override;
    Result GetSurfaceLevel(u32 level, ISurface** out) override;

    // The number of levels of a whole chain.
    static u32 FullChainLevels(u32 width, u32 height);

protected:
    ~LayerTexture() override = default;
    // Called once, when the last reference goes, before the texture is deleted.
    virtual void OnFinalRelease() {}

private:
    u32 m_refs = 1;
    std::vector<LayerSurface> m_levels;
};

} // namespace zel::gfx
