// Textures, surfaces and render targets of the null backend: the pixels live in the
// layer's copy, so Clear, StretchRect and ReadSurface work on them as a device would. On
// a system that keeps no texture levels (the game's own) a texture of no special usage
// keeps none: it reads as zeroes, as a copy from it does.
//
// Nobody looks at a null device's frame, so pixel work waits until someone reads the
// pixels: clears and copies of render targets are kept per texture as a list of pending
// operations and applied, in order, only when a level is locked or read back (or when a
// texture a pending copy reads from is about to change or go away).
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/gfx/GfxFormats.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/LayerTexture.h"
#include "platform/gfx/NullGfx.h"

namespace zel::gfx {

namespace {

class NullTexture;

struct PendingFill {
    u32 face;
    u32 level;
    Viewport rect;
    u32 color;
};

// A copy that has not run: the source's level as it was when the copy was asked for is
// its stored pixels plus the clears that were still pending on it then (a source with
// pending copies of its own is brought up to date before it is copied).
struct PendingCopy {
    NullTexture* source;
    u32 sourceFace;
    u32 sourceLevel;
    std::vector<PendingFill> sourceFills;
    Rect sourceRect;
    Rect destRect;
    u32 filter;
};

struct PendingOp {
    u32 face;
    u32 level;
    PendingFill fill;                  // when copy is null
    std::unique_ptr<PendingCopy> copy; // else
};

// More pending operations on one texture than this and the oldest is applied: the list
// stays short however a caller loops without reading.
constexpr size_t NULL_MAX_PENDING_OPS = 8;

void FillBytes(u8* data, u32 pitch, const SurfaceDesc& d, const Viewport& viewport, u32 color);

class NullTexture final : public LayerTexture {
public:
    NullTexture(NullGfxDevice* device, ResourceType type, u32 width, u32 height, u32 depth, u32 levels, Usage usage,
                Format format, bool defaultPool, bool counted, LevelStore store = LevelStore::Kept)
        : LayerTexture(type, width, height, depth, levels, usage, format, defaultPool, store),
          m_device(device),
          m_counted(counted)
    {
        if (m_counted)
            ++m_device->liveDefaultPoolTextures;
    }

    void QueueFill(u32 face, u32 level, const Viewport& rect, u32 color)
    {
        const SurfaceDesc d = Desc(level);
        if (rect.x == 0 && rect.y == 0 && rect.width >= d.width && rect.height >= d.height)
            DropLevel(face, level);
        PendingOp op{face, level, {face, level, rect, color}, nullptr};
        Queue(std::move(op));
    }

    void QueueCopy(u32 face, u32 level, std::unique_ptr<PendingCopy> copy)
    {
        const SurfaceDesc d = Desc(level);
        if (copy->destRect.left == 0 && copy->destRect.top == 0 && static_cast<u32>(copy->destRect.right) == d.width &&
            static_cast<u32>(copy->destRect.bottom) == d.height)
            DropLevel(face, level);
        copy->source->m_readers.push_back(this);
        Queue(PendingOp{face, level, {}, std::move(copy)});
    }

    // The pending clears of one level, or false when a copy is pending anywhere on the
    // texture: a texture is copied from only without pending copies of its own, so no
    // chain of pending copies ever leads back to where it started.
    bool PendingFillsOf(u32 face, u32 level, std::vector<PendingFill>& out) const
    {
        out.clear();
        for (const PendingOp& op : m_ops) {
            if (op.copy)
                return false;
            if (op.face == face && op.level == level)
                out.push_back(op.fill);
        }
        return true;
    }

    // Applies the pending operations of one level of one face, oldest first.
    void ApplyLevel(u32 face, u32 level)
    {
        if (std::none_of(m_ops.begin(), m_ops.end(),
                         [&](const PendingOp& op) { return op.face == face && op.level == level; }))
            return;
        // Whoever still reads the stored pixels gets its copy first.
        FlushReaders();
        std::vector<PendingOp> mine;
        size_t kept = 0;
        for (size_t i = 0; i < m_ops.size(); ++i) {
            if (m_ops[i].face == face && m_ops[i].level == level)
                mine.push_back(std::move(m_ops[i]));
            else
                m_ops[kept++] = std::move(m_ops[i]);
        }
        m_ops.resize(kept);
        for (PendingOp& op : mine)
            Apply(op);
    }

    void ApplyAll()
    {
        while (!m_ops.empty())
            ApplyLevel(m_ops.front().face, m_ops.front().level);
    }

    // Before the stored pixels change or go: every pending copy that reads them runs.
    void FlushReaders()
    {
        while (!m_readers.empty())
            m_readers.back()->ApplyAll();
    }

    // The bytes of a level as a read sees them: the kept copy, or zeroes (into scratch)
    // where the texture keeps none.
    const u8* ReadableLevel(u32 face, u32 level, std::vector<u8>& scratch)
    {
        if (KeepsLevels())
            return LevelData(face, level);
        scratch.assign(LevelBytes(level), 0);
        return scratch.data();
    }

private:
    // A texture that keeps no levels holds nothing on this device either.
    void ReadLevel(u32 /*face*/, u32 level, u8* out) override { std::fill_n(out, LevelBytes(level), u8(0)); }

    void OnLock(u32 face, u32 level, u32 /*flags*/) override
    {
        FlushReaders(); // the lock may write
        ApplyLevel(face, level);
    }
    void OnFinalRelease() override
    {
        FlushReaders();
        for (PendingOp& op : m_ops)
            Forget(op);
        m_ops.clear();
        if (m_counted)
            --m_device->liveDefaultPoolTextures;
    }

    void Queue(PendingOp op)
    {
        if (m_ops.size() >= NULL_MAX_PENDING_OPS) {
            FlushReaders();
            PendingOp oldest = std::move(m_ops.front());
            m_ops.erase(m_ops.begin());
            Apply(oldest);
        }
        m_ops.push_back(std::move(op));
    }

    // What a later operation over the whole level hides is never applied.
    void DropLevel(u32 face, u32 level)
    {
        size_t kept = 0;
        for (size_t i = 0; i < m_ops.size(); ++i) {
            if (m_ops[i].face == face && m_ops[i].level == level)
                Forget(m_ops[i]);
            else
                m_ops[kept++] = std::move(m_ops[i]);
        }
        m_ops.resize(kept);
    }

    void Forget(PendingOp& op)
    {
        if (!op.copy)
            return;
        std::vector<NullTexture*>& readers = op.copy->source->m_readers;
        const auto it = std::find(readers.begin(), readers.end(), this);
        if (it != readers.end())
            readers.erase(it);
        op.copy.reset();
    }

    void Apply(PendingOp& op)
    {
        ++m_device->pixelOperationsApplied;
        const SurfaceDesc d = Desc(op.level);
        if (!op.copy) {
            FillBytes(LevelData(op.face, op.level), LevelRowPitch(op.level), d, op.fill.rect, op.fill.color);
            return;
        }
        RunCopy(op.face, op.level, *op.copy);
        Forget(op);
    }

    void RunCopy(u32 face, u32 level, const PendingCopy& c)
    {
        NullTexture* src = c.source;
        const SurfaceDesc sd = src->Desc(c.sourceLevel);
        const SurfaceDesc dd = Desc(level);
        const u32 spitch = src->LevelRowPitch(c.sourceLevel);
        std::vector<u8> filled;
        const u8* sbytes = src->ReadableLevel(c.sourceFace, c.sourceLevel, filled);
        if (!c.sourceFills.empty()) {
            if (sbytes != filled.data())
                filled.assign(sbytes, sbytes + src->LevelBytes(c.sourceLevel));
            for (const PendingFill& f : c.sourceFills)
                FillBytes(filled.data(), spitch, sd, f.rect, f.color);
            sbytes = filled.data();
        }
        std::vector<u32> whole(static_cast<size_t>(sd.width) * sd.height);
        if (!DecodeImage(sd.format, sbytes, spitch, sd.width, sd.height, whole.data()))
            return;
        const Rect& sr = c.sourceRect;
        const Rect& dr = c.destRect;
        const u32 sw = static_cast<u32>(sr.right - sr.left), sh = static_cast<u32>(sr.bottom - sr.top);
        const u32 dw = static_cast<u32>(dr.right - dr.left), dh = static_cast<u32>(dr.bottom - dr.top);
        std::vector<u32> part(static_cast<size_t>(sw) * sh);
        for (u32 y = 0; y < sh; ++y)
            std::copy_n(whole.data() + static_cast<size_t>(sr.top + y) * sd.width + sr.left, sw,
                        part.data() + static_cast<size_t>(y) * sw);
        std::vector<u32> rect(static_cast<size_t>(dw) * dh);
        ScaleImage(part.data(), sw, sh, rect.data(), dw, dh, c.filter);
        u8* dbytes = LevelData(face, level);
        const u32 dpitch = LevelRowPitch(level);
        std::vector<u32> out(static_cast<size_t>(dd.width) * dd.height, 0);
        const bool wholeDest = dw == dd.width && dh == dd.height;
        if (!wholeDest && !DecodeImage(dd.format, dbytes, dpitch, dd.width, dd.height, out.data()))
            return;
        for (u32 y = 0; y < dh; ++y)
            std::copy_n(rect.data() + static_cast<size_t>(y) * dw, dw,
                        out.data() + static_cast<size_t>(dr.top + y) * dd.width + dr.left);
        EncodeImage(dd.format, out.data(), dd.width, dd.height, dbytes, dpitch);
    }

    NullGfxDevice* m_device;
    bool m_counted;
    std::vector<PendingOp> m_ops;
    // Textures with a pending copy from this one, once per copy.
    std::vector<NullTexture*> m_readers;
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

void FillBytes(u8* data, u32 pitch, const SurfaceDesc& d, const Viewport& viewport, u32 color)
{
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

// The whole surface for null, else the rectangle if it lies inside.
bool InsideRect(const Rect* r, const SurfaceDesc& d, Rect& out)
{
    if (!r) {
        out = {0, 0, static_cast<i32>(d.width), static_cast<i32>(d.height)};
        return true;
    }
    if (r->left < 0 || r->top < 0 || r->right <= r->left || r->bottom <= r->top ||
        static_cast<u32>(r->right) > d.width || static_cast<u32>(r->bottom) > d.height)
        return false;
    out = *r;
    return true;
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
    // Render targets keep their pixels whatever the system keeps: clears, copies and
    // read-backs work on them.
    const LevelStore store =
        m_system->keepTextureLevels || usage != Usage::None ? LevelStore::Kept : LevelStore::WhileLocked;
    *out = new NullTexture(this, type, width, height, depth, levels, usage, format, defaultPool, defaultPool, store);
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
    const u32 imageFilter = filter == TEXF_LINEAR ? FILTER_LINEAR : FILTER_POINT;
    LayerSurface* s = AsSurface(source);
    LayerSurface* d = AsSurface(dest);
    const SurfaceDesc sd = s->GetDesc();
    const SurfaceDesc dd = d->GetDesc();
    NullTexture* from = OwnerOf(source);
    NullTexture* to = OwnerOf(dest);
    // A copy within one texture, or between formats this layer cannot convert, runs now
    // (and reports its own errors).
    if (from == to || from->GetType() == ResourceType::VolumeTexture || !CanConvertPixels(sd.format) ||
        !CanConvertPixels(dd.format))
        return LoadSurfaceFromSurface(this, dest, destRect, source, sourceRect, imageFilter);
    auto copy = std::make_unique<PendingCopy>();
    if (!InsideRect(destRect, dd, copy->destRect) || !InsideRect(sourceRect, sd, copy->sourceRect))
        return Result::InvalidCall;
    if (!from->PendingFillsOf(s->GetFace(), s->GetLevel(), copy->sourceFills)) {
        from->ApplyAll();
        copy->sourceFills.clear();
    }
    copy->source = from;
    copy->sourceFace = s->GetFace();
    copy->sourceLevel = s->GetLevel();
    copy->filter = imageFilter;
    to->QueueCopy(d->GetFace(), d->GetLevel(), std::move(copy));
    return Result::Ok;
}

Result NullGfxDevice::ReadSurface(ISurface* surface, u32* out, u32 count)
{
    if (!surface || !out)
        return Result::InvalidCall;
    LayerSurface* s = AsSurface(surface);
    const SurfaceDesc d = s->GetDesc();
    if (count < d.width * d.height || s->GetOwner()->GetType() == ResourceType::VolumeTexture)
        return Result::InvalidCall;
    NullTexture* t = OwnerOf(surface);
    t->ApplyLevel(s->GetFace(), s->GetLevel());
    std::vector<u8> scratch;
    if (!DecodeImage(d.format, t->ReadableLevel(s->GetFace(), s->GetLevel(), scratch), t->LevelRowPitch(s->GetLevel()),
                     d.width, d.height, out))
        return Result::NotAvailable;
    return Result::Ok;
}

} // namespace zel::gfx
