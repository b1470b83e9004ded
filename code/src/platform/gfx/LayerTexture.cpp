#include "platform/gfx/LayerTexture.h"

#include <algorithm>

namespace zel::gfx {

void LayerSurface::AddRef()
{
    m_owner->AddRef();
}

void LayerSurface::Release()
{
    m_owner->Release();
}

u32 LayerTexture::FullChainLevels(u32 width, u32 height)
{
    u32 levels = 1;
    for (u32 w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2))
        ++levels;
    return levels;
}

LayerTexture::LayerTexture(u32 width, u32 height, u32 levels, Format format)
{
    if (levels == 0)
        levels = FullChainLevels(width, height);
    m_levels.reserve(levels);
    for (u32 i = 0; i < levels; ++i)
        m_levels.emplace_back(this, i, SurfaceDesc{format, std::max(1u, width >> i), std::max(1u, height >> i)});
}

void LayerTexture::Release()
{
    if (--m_refs > 0)
        return;
    OnFinalRelease();
    delete this;
}

Result LayerTexture::GetLevelDesc(u32 level, SurfaceDesc& out) const
{
    if (level >= m_levels.size())
        return Result::InvalidCall;
    out = m_levels[level].GetDesc();
    return Result::Ok;
}

Result LayerTexture::GetSurfaceLevel(u32 level, ISurface** out)
{
    if (!out || level >= m_levels.size())
        return Result::InvalidCall;
    AddRef();
    *out = &m_levels[level];
    return Result::Ok;
}

} // namespace zel::gfx
