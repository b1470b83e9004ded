// Textures, surfaces and render targets of the null backend: the pixels live in the
// layer's copy, so Clear, StretchRect and ReadSurface work on them as a device would.
#include <algorithm>
#include <vector>

#include "platform/gfx/GfxFormats.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/LayerTexture.h"
#include "platform/gfx/NullGfx.h"

namespace zel::gfx {

namespace {

void FillNow(LayerTexture* t, u32 face, u32 level, const Viewport& viewport, u32 color);

// A clear of a render target is kept until something reads or writes the pixels (a
// lock, StretchRect, ReadSurface): a frame's clears that nobody reads cost nothing. A
// clear of the whole surface drops the ones before it.
struct PendingFill {
    u32 face;
    u32 level;
    Viewport rect;
    u32 color;
};
constexpr size_t NULL_MAX_PENDING_FILLS = 8;

class NullTexture final : public LayerTexture {
public:
    NullTexture(NullGfxDevice* device, ResourceType type, u32 width, u32 height, u32 depth, u32 levels, Usage usage,
                Format format, bool defaultPool, bool counted)
        : LayerTexture(type, width, height, depth, levels, usage, format, defaultPool), m_device(device),
          m_counted(counted)
    {
        if (m_counted)
            ++m_device->liveDefaultPoolTextures;
    }

    void QueueFill(u32 face, u32 level, const Viewport& rect, u32 color)
    {
        const SurfaceDesc d = Desc(level);
        if (rect.x == 0 && rect.y == 0 && rect.width >= d.width && rect.height >= d.height)
            m_fills.erase(std::remove_if(m_fills.begin(), m_fills.end(),
                                         [&](const PendingFill& f) { return f.face == face && f.level == level; }),
                          m_fills.end());
        if (m_fills.size() >= NULL_MAX_PENDING_FILLS) {
            const PendingFill oldest = m_fills.front();
            m_fills.erase(m_fills.begin());
            FillNow(this, oldest.face, oldest.level, oldest.rect, oldest.color);
        }
        m_fills.push_back({face, level, rect, color});
    }

    // Applies the kept clears of one level of one face, oldest first.
    void ApplyFills(u32 face, u32 level)
    {
        if (m_fills.empty())
            return;
        size_t kept = 0;
        for (size_t i = 0; i < m_fills.size(); ++i) {
            const PendingFill f = m_fills[i];
            if (f.face == face && f.level == level)
                FillNow(this, f.face, f.level, f.rect, f.color);
            else
                m_fills[kept++] = f;
        }
        m_fills.resize(kept);
    }

private:
    void OnLock(u32 face, u32 level, u32 /*flags*/) override { ApplyFills(face, level); }
    void OnFinalRelease() override
    {
        if (m_counted)
            --m_device->liveDefaultPoolTextures;
    }
    NullGfxDevice* m_device;
    bool m_counted;
    std::vector<PendingFill> m_fills;
};

LayerSurface* AsSurface(ISurface* s)
{
    return static_cast<LayerSurface*>(s);
}

void Swap(ISurface*& slot, ISurface* surface)
{
    if (surface)
        surface->AddRef();
    if (slot)
        slot->Release();
    slot = surface;
}

} // namespace

namespace {

void FillNow(LayerTexture* t, u32 face, u32 level, const Viewport& viewport, u32 color)
{
    const SurfaceDesc d = t->Desc(level);
    u8* data = t->LevelData(face, level);
    const u32 pitch = t->LevelRowPitch(level);
    const u32 bytes = GetFormatBytes(d.format);
    const u32 x0 = std::min(viewport.x, d.width), x1 = std::min(viewport.x + viewport.width, d.width);
    const u32 y0 = std::min(viewport.y, d.height), y1 = std::min(viewport.y + viewport.height, d.height);
    if (x1 <= x0 || y1 <= y0)
        return;
    // The first row is filled in place and copied down: a clear takes no heap.
    u8 pixel[16];
    if (bytes == 0 || bytes > sizeof(pixel))
        return;
    EncodePixels(d.format, &color, 1, pixel);
    u8* first = data + static_cast<size_t>(y0) * pitch + static_cast<size_t>(x0) * bytes;
    const size_t rowBytes = static_cast<size_t>(x1 - x0) * bytes;
    for (size_t i = 0; i < rowBytes; i += bytes)
        std::copy_n(pixel, bytes, first + i);
    for (u32 y = y0 + 1; y < y1; ++y)
        std::copy_n(first, rowBytes, data + static_cast<size_t>(y) * pitch + static_cast<size_t>(x0) * bytes);
}

// Every texture of this backend is a NullTexture.
NullTexture* OwnerOf(ISurface* surface)
{
    return static_cast<NullTexture*>(AsSurface(surface)->GetOwner());
}

} // namespace

void FillTarget(ISurface* target, const Viewport& viewport, u32 color)
{
    if (!target)
        return;
    LayerSurface* s = AsSurface(target);
    if (!CanConvertPixels(s->GetDesc().format))
        return;
    OwnerOf(target)->QueueFill(s->GetFace(), s->GetLevel(), viewport, color);
}

bool NullGfxDevice::FailTextureCreation()
{
    if (failTextureCreations == 0)
        return false;
    --failTextureCreations;
    return true;
}

void NullGfxDevice::CreateBackBuffer()
{
    const u32 w = std::max(1u, m_params.backBufferWidth);
    const u32 h = std::max(1u, m_params.backBufferHeight);
    NullTexture* color = new NullTexture(this, ResourceType::Surface, w, h, 1, 1, Usage::RenderTarget,
                                         Format::A8R8G8B8, true, false);
    backBuffer = color->Surface(0, 0); // the texture's one reference
    renderTarget = backBuffer;
    renderTarget->AddRef();
    if (m_params.enableAutoDepthStencil) {
        const Format f = m_params.autoDepthStencilFormat == Format::Unknown ? Format::D24S8 : m_params.autoDepthStencilFormat;
        NullTexture* depth =
            new NullTexture(this, ResourceType::Surface, w, h, 1, 1, Usage::DepthStencil, f, true, false);
        autoDepthStencil = depth->Surface(0, 0);
        depthStencil = autoDepthStencil;
        depthStencil->AddRef();
    }
}

void NullGfxDevice::ReleaseTargets()
{
    Swap(renderTarget, nullptr);
    Swap(depthStencil, nullptr);
    Swap(backBuffer, nullptr);
    Swap(autoDepthStencil, nullptr);
}

Result NullGfxDevice::CreateTextureOf(ResourceType type, u32 width, u32 height, u32 depth, u32 levels, Usage usage,
                                      Format format, bool defaultPool, ITexture** out)
{
    if (!out || width == 0 || height == 0 || depth == 0)
        return Result::InvalidCall;
    *out = nullptr;
    if (GetFormatBytes(format) == 0 || usage == Usage::DepthStencil || m_system->Rejects(format) ||
        (type == ResourceType::VolumeTexture && IsCompressedFormat(format)))
        return Result::InvalidCall;
    if (FailTextureCreation())
        return Result::OutOfVideoMemory;
    *out = new NullTexture(this, type, width, height, depth, levels, usage, format, defaultPool, defaultPool);
    return Result::Ok;
}

Result NullGfxDevice::CreateTexture(u32 width, u32 height, u32 levels, Usage usage, Format format, bool defaultPool,
                                    ITexture** out)
{
    m_system->Record("CreateTexture(%u, %u, %u, %u, %s, %d)", width, height, levels, static_cast<u32>(usage),
                     GetFormatName(format), defaultPool);
    return CreateTextureOf(ResourceType::Texture, width, height, 1, levels, usage, format, defaultPool, out);
}

Result NullGfxDevice::CreateCubeTexture(u32 edge, u32 levels, Usage usage, Format format, bool defaultPool,
                                        ITexture** out)
{
    m_system->Record("CreateCubeTexture(%u, %u, %u, %s, %d)", edge, levels, static_cast<u32>(usage),
                     GetFormatName(format), defaultPool);
    return CreateTextureOf(ResourceType::CubeTexture, edge, edge, 1, levels, usage, format, defaultPool, out);
}

Result NullGfxDevice::CreateVolumeTexture(u32 width, u32 height, u32 depth, u32 levels, Format format,
                                          bool defaultPool, ITexture** out)
{
    m_system->Record("CreateVolumeTexture(%u, %u, %u, %u, %s, %d)", width, height, depth, levels,
                     GetFormatName(format), defaultPool);
    return CreateTextureOf(ResourceType::VolumeTexture, width, height, depth, levels, Usage::None, format,
                           defaultPool, out);
}

Result NullGfxDevice::CreateDepthStencilSurface(u32 width, u32 height, Format format, u32 multiSampleType,
                                                bool discard, ISurface** out)
{
    m_system->Record("CreateDepthStencilSurface(%u, %u, %s, %u, %d)", width, height, GetFormatName(format),
                     multiSampleType, discard);
    if (!out || width == 0 || height == 0)
        return Result::InvalidCall;
    *out = nullptr;
    if (!IsDepthFormat(format) || m_system->Rejects(format))
        return Result::InvalidCall;
    if (FailTextureCreation())
        return Result::OutOfVideoMemory;
    NullTexture* t =
        new NullTexture(this, ResourceType::Surface, width, height, 1, 1, Usage::DepthStencil, format, true, true);
    *out = t->Surface(0, 0);
    return Result::Ok;
}

Result NullGfxDevice::GetRenderTarget(u32 index, ISurface** out)
{
    m_system->Record("GetRenderTarget(%u)", index);
    if (!out || index != 0 || !renderTarget)
        return Result::InvalidCall;
    renderTarget->AddRef();
    *out = renderTarget;
    return Result::Ok;
}

Result NullGfxDevice::SetRenderTarget(u32 index, ISurface* surface)
{
    m_system->Record("SetRenderTarget(%u, %p)", index, static_cast<void*>(surface));
    if (index != 0 || !surface || surface->GetDesc().usage != Usage::RenderTarget)
        return Result::InvalidCall;
    Swap(renderTarget, surface);
    const SurfaceDesc d = surface->GetDesc();
    viewport = {0, 0, d.width, d.height, 0.0f, 1.0f};
    return Result::Ok;
}

Result NullGfxDevice::GetDepthStencilSurface(ISurface** out)
{
    m_system->Record("GetDepthStencilSurface()");
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    if (!depthStencil)
        return Result::NotAvailable;
    depthStencil->AddRef();
    *out = depthStencil;
    return Result::Ok;
}

Result NullGfxDevice::SetDepthStencilSurface(ISurface* surface)
{
    m_system->Record("SetDepthStencilSurface(%p)", static_cast<void*>(surface));
    if (surface && surface->GetDesc().usage != Usage::DepthStencil)
        return Result::InvalidCall;
    Swap(depthStencil, surface);
    return Result::Ok;
}

Result NullGfxDevice::StretchRect(ISurface* source, const Rect* sourceRect, ISurface* dest, const Rect* destRect,
                                  u32 filter)
{
    m_system->Record("StretchRect(%p, %p, %u)", static_cast<void*>(source), static_cast<void*>(dest), filter);
    if (!source || !dest || dest->GetDesc().usage != Usage::RenderTarget)
        return Result::InvalidCall;
    return LoadSurfaceFromSurface(this, dest, destRect, source, sourceRect,
                                  filter == TEXF_LINEAR ? FILTER_LINEAR : FILTER_POINT);
}

Result NullGfxDevice::ReadSurface(ISurface* surface, u32* out, u32 count)
{
    if (!surface || !out)
        return Result::InvalidCall;
    LayerSurface* s = AsSurface(surface);
    const SurfaceDesc d = s->GetDesc();
    if (count < d.width * d.height || s->GetOwner()->GetType() == ResourceType::VolumeTexture)
        return Result::InvalidCall;
    LayerTexture* t = s->GetOwner();
    OwnerOf(surface)->ApplyFills(s->GetFace(), s->GetLevel());
    if (!DecodeImage(d.format, t->LevelData(s->GetFace(), s->GetLevel()), t->LevelRowPitch(s->GetLevel()), d.width,
                     d.height, out))
        return Result::NotAvailable;
    return Result::Ok;
}

} // namespace zel::gfx
