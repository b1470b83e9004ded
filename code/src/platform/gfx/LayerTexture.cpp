/*
 * Keeps a texture's levels as slots numbered face * m_levelCount + level, the shared index of
 * m_surfaces, m_offsets, m_defined and m_lockFlags. A lock checks its range, calls OnLock, gets
 * the level's bytes from LockLevel and marks the slot; the unlock clears the mark, and EndLock
 * hands the bytes to OnUnlock unless the lock was read-only. With LevelStore::Kept the bytes stay
 * in one block for all levels; otherwise each lock gets a buffer that its unlock frees.
 */
#include "platform/gfx/LayerTexture.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxFormats.h"

namespace zel::gfx {

namespace {
// Stored with the caller's flags, so that a lock made with flags 0 still leaves a nonzero entry.
constexpr u32 LOCKED_BIT = 0x80000000u;
}

// A surface has no count of its own: a reference to it keeps the whole texture alive.
void LayerSurface::AddRef()
{
    m_owner->AddRef();
}

void LayerSurface::Release()
{
    m_owner->Release();
}

Result LayerSurface::LockRect(LockedRect& out, const Rect* rect, u32 flags)
{
    return m_owner->LockFace(m_face, m_level, out, rect, flags);
}

Result LayerSurface::UnlockRect()
{
    return m_owner->UnlockFace(m_face, m_level);
}

// Halves each dimension, rounding down but not below 1, until all are 1: 8 x 2 x 1 goes on to 4 x
// 1, 2 x 1 and 1 x 1, so 4 levels.
u32 LayerTexture::FullChainLevels(u32 width, u32 height, u32 depth)
{
    u32 levels = 1;
    for (u32 w = width, h = height, d = depth; w > 1 || h > 1 || d > 1;
         w = std::max(1u, w / 2), h = std::max(1u, h / 2), d = std::max(1u, d / 2))
        ++levels;
    return levels;
}

LayerTexture::LayerTexture(ResourceType type, u32 width, u32 height, u32 depth, u32 levels, Usage usage,
                           Format format, bool defaultPool, LevelStore store)
    : m_type(type), m_format(format), m_usage(usage), m_defaultPool(defaultPool), m_store(store)
{
    // Must come before the chain length is worked out, or a stray depth would add levels.
    if (type != ResourceType::VolumeTexture)
        depth = 1;
    const u32 full = FullChainLevels(width, height, depth);
    // 0 asks for the full chain, and a longer request is cut to it.
    m_levelCount = (levels == 0 || levels > full) ? full : levels;
    if (type == ResourceType::Surface)
        m_levelCount = 1;
    m_faces = type == ResourceType::CubeTexture ? 6 : 1;
    m_surfaces.reserve(static_cast<size_t>(m_faces) * m_levelCount);
    for (u32 f = 0; f < m_faces; ++f)
        for (u32 i = 0; i < m_levelCount; ++i) {
            SurfaceDesc d;
            d.format = format;
            d.width = std::max(1u, width >> i);
            d.height = std::max(1u, height >> i);
            d.depth = std::max(1u, depth >> i);
            d.usage = usage;
            d.defaultPool = defaultPool;
            m_surfaces.emplace_back(this, f, i, d);
        }
    // Holds one entry more than there are slots, so that the next offset minus a slot's own is its
    // size and the last is the total: levels of 64, 16 and 4 bytes give 0, 64, 80, 84.
    m_offsets.reserve(m_surfaces.size() + 1);
    size_t bytes = 0;
    for (const LayerSurface& surface : m_surfaces) {
        m_offsets.push_back(bytes);
        bytes += LevelBytes(surface.GetLevel());
    }
    m_offsets.push_back(bytes);
    m_defined.assign(m_surfaces.size(), 0);
    m_lockFlags.assign(m_surfaces.size(), 0);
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
    if (level >= m_levelCount)
        return Result::InvalidCall;
    out = m_surfaces[level].GetDesc();
    return Result::Ok;
}

Result LayerTexture::GetSurfaceLevel(u32 level, ISurface** out)
{
    return GetCubeMapSurface(0, level, out);
}

Result LayerTexture::GetCubeMapSurface(u32 face, u32 level, ISurface** out)
{
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    if (m_type == ResourceType::VolumeTexture || face >= m_faces || level >= m_levelCount)
        return Result::InvalidCall;
    // Taken only once the arguments have passed, so a failed call leaves nothing to release. The
    // caller gives it back through the surface's Release.
    AddRef();
    *out = Surface(face, level);
    return Result::Ok;
}

u32 LayerTexture::LevelRowPitch(u32 level) const
{
    return GetRowPitch(m_format, m_surfaces[level].GetDesc().width);
}

u32 LayerTexture::LevelSlicePitch(u32 level) const
{
    return LevelRowPitch(level) * GetRowCount(m_format, m_surfaces[level].GetDesc().height);
}

size_t LayerTexture::LevelBytes(u32 level) const
{
    return static_cast<size_t>(LevelSlicePitch(level)) * m_surfaces[level].GetDesc().depth;
}

size_t LayerTexture::GetMemoryBytes() const
{
    size_t bytes = m_storage ? m_offsets.back() : 0;
    for (size_t slot = 0; slot < m_lockBuffers.size(); ++slot)
        if (m_lockBuffers[slot])
            bytes += m_offsets[slot + 1] - m_offsets[slot];
    return bytes;
}

u8* LayerTexture::Storage()
{
    if (!m_storage)
        m_storage.reset(new u8[m_offsets.back()]); // each level is zeroed or written before it is read
    return m_storage.get();
}

// Clears a level at its first use, so that one not yet written reads as zeroes and one not touched
// costs no clearing.
u8* LayerTexture::LevelData(u32 face, u32 level)
{
    const u32 slot = face * m_levelCount + level;
    u8* data = Storage() + m_offsets[slot];
    if (!m_defined[slot]) {
        std::memset(data, 0, m_offsets[slot + 1] - m_offsets[slot]);
        m_defined[slot] = 1;
    }
    return data;
}

// Marks the level defined without clearing it, so its bytes are arbitrary until the caller fills
// them. Fit only for a lock that overwrites the whole level.
u8* LayerTexture::DiscardedLevelData(u32 face, u32 level)
{
    const u32 slot = face * m_levelCount + level;
    m_defined[slot] = 1;
    return Storage() + m_offsets[slot];
}

// Without a kept copy the buffer spans the whole level even when a rectangle is locked, because
// OnUnlock is given the whole level. The bytes outside the rectangle must therefore be read back
// or zeroed first.
u8* LayerTexture::LockLevel(u32 face, u32 level, bool discardWhole)
{
    if (m_store == LevelStore::Kept)
        return discardWhole ? DiscardedLevelData(face, level) : LevelData(face, level);
    const u32 slot = face * m_levelCount + level;
    const size_t bytes = LevelBytes(level);
    if (m_lockBuffers.empty())
        m_lockBuffers.resize(m_surfaces.size()); // most textures are only ever written whole
    std::unique_ptr<u8[]>& buffer = m_lockBuffers[slot];
    buffer.reset(new u8[bytes]); // filled below, or by the caller of a discarding lock
    if (discardWhole)
        return buffer.get();
    if (IsLevelOnDevice(face, level))
        ReadLevel(face, level, buffer.get());
    else
        std::memset(buffer.get(), 0, bytes);
    return buffer.get();
}

void LayerTexture::EndLock(u32 face, u32 level, u32 flags)
{
    const u32 slot = face * m_levelCount + level;
    const bool kept = m_store == LevelStore::Kept;
    if (!(flags & LOCK_READONLY)) {
        // LevelData clears nothing here, as LockLevel has already marked the slot defined.
        OnUnlock(face, level, kept ? LevelData(face, level) : m_lockBuffers[slot].get());
        if (!kept)
            m_defined[slot] = 1;
    }
    // Freed only after OnUnlock, which is given this memory.
    if (!kept)
        m_lockBuffers[slot].reset();
}

// The source must hold LevelBytes(level) bytes, laid out with the pitches a lock of the level
// reports.
Result LayerTexture::WriteLevel(u32 face, u32 level, const void* bytes)
{
    const bool volume = m_type == ResourceType::VolumeTexture;
    if (!bytes || face >= m_faces || level >= m_levelCount || m_usage == Usage::DepthStencil ||
        GetFormatBytes(m_format) == 0)
        return Result::InvalidCall;
    const u32 slot = face * m_levelCount + level;
    if (m_store == LevelStore::WhileLocked) {
        // This path opens no lock: OnUnlock gets the caller's bytes directly, with no OnLock
        // before it. A locked level is refused, since its own unlock would later hand over an
        // older buffer.
        if (m_lockFlags[slot])
            return Result::InvalidCall;
        OnUnlock(face, level, static_cast<const u8*>(bytes));
        m_defined[slot] = 1;
        return Result::Ok;
    }
    // The kept copy is written through a lock, so that the backend sees the lock.
    u8* data = nullptr;
    Result r = Result::Ok;
    if (volume) {
        LockedBox box;
        r = LockBox(level, box, nullptr, LOCK_DISCARD);
        data = static_cast<u8*>(box.bits);
    } else {
        LockedRect rect;
        r = LockFace(face, level, rect, nullptr, LOCK_DISCARD);
        data = static_cast<u8*>(rect.bits);
    }
    if (!Succeeded(r))
        return r;
    std::memcpy(data, bytes, LevelBytes(level));
    // Closes a box lock too, because a volume has one face and its slot is the level.
    return UnlockFace(face, level);
}

Result LayerTexture::LockFace(u32 face, u32 level, LockedRect& out, const Rect* rect, u32 flags)
{
    out = LockedRect();
    if (face >= m_faces || level >= m_levelCount || m_type == ResourceType::VolumeTexture ||
        m_usage == Usage::DepthStencil || GetFormatBytes(m_format) == 0)
        return Result::InvalidCall;
    const u32 slot = face * m_levelCount + level;
    // A level takes one lock at a time, even for rectangles that do not overlap.
    if (m_lockFlags[slot])
        return Result::InvalidCall;
    const SurfaceDesc d = m_surfaces[slot].GetDesc();
    u32 x = 0;
    u32 y = 0;
    if (rect) {
        // The signs are tested first, so that the casts to u32 see no negative value.
        if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
            static_cast<u32>(rect->right) > d.width || static_cast<u32>(rect->bottom) > d.height)
            return Result::InvalidCall;
        x = static_cast<u32>(rect->left);
        y = static_cast<u32>(rect->top);
        if (IsCompressedFormat(m_format)) {
            // Compressed formats are addressed in blocks of 4 x 4 pixels, so the corner must lie
            // on one. Pixel (8, 4) becomes block column 2, row 1.
            if ((x & 3) || (y & 3))
                return Result::InvalidCall;
            x /= 4;
            y /= 4;
        }
    }
    OnLock(face, level, flags);
    const u32 pitch = LevelRowPitch(level);
    const u32 unit = IsCompressedFormat(m_format) ? GetFormatBytes(m_format) : GetFormatBytes(m_format);
    // A discard counts only without a rectangle; with one, the rest of the level has to keep its
    // contents.
    u8* data = LockLevel(face, level, !rect && (flags & LOCK_DISCARD));
    out.pitch = static_cast<i32>(pitch);
    // For block column 2, row 1, with a pitch of 32 and blocks of 8 bytes, this is 32 + 16 = 48
    // bytes in.
    out.bits = data + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * unit;
    m_lockFlags[slot] = flags | LOCKED_BIT;
    return Result::Ok;
}

Result LayerTexture::UnlockFace(u32 face, u32 level)
{
    if (face >= m_faces || level >= m_levelCount)
        return Result::InvalidCall;
    const u32 slot = face * m_levelCount + level;
    const u32 flags = m_lockFlags[slot];
    if (!flags)
        return Result::InvalidCall;
    // Cleared before EndLock runs, which is why the flags were copied out above.
    m_lockFlags[slot] = 0;
    EndLock(face, level, flags);
    return Result::Ok;
}

Result LayerTexture::LockRect(u32 level, LockedRect& out, const Rect* rect, u32 flags)
{
    // A cube map needs a face, which this call cannot name; its faces are locked through their
    // surfaces.
    if (m_type == ResourceType::CubeTexture) {
        out = LockedRect();
        return Result::InvalidCall;
    }
    return LockFace(0, level, out, rect, flags);
}

Result LayerTexture::UnlockRect(u32 level)
{
    if (m_type == ResourceType::CubeTexture)
        return Result::InvalidCall;
    return UnlockFace(0, level);
}

Result LayerTexture::LockBox(u32 level, LockedBox& out, const Box* box, u32 flags)
{
    out = LockedBox();
    // The level serves as the slot here, a volume having only face 0.
    if (m_type != ResourceType::VolumeTexture || level >= m_levelCount || IsCompressedFormat(m_format) ||
        GetFormatBytes(m_format) == 0 || m_lockFlags[level])
        return Result::InvalidCall;
    const SurfaceDesc d = m_surfaces[level].GetDesc();
    u32 x = 0, y = 0, z = 0;
    if (box) {
        if (box->right <= box->left || box->bottom <= box->top || box->back <= box->front || box->right > d.width ||
            box->bottom > d.height || box->back > d.depth)
            return Result::InvalidCall;
        x = box->left;
        y = box->top;
        z = box->front;
    }
    OnLock(0, level, flags);
    out.rowPitch = static_cast<i32>(LevelRowPitch(level));
    out.slicePitch = static_cast<i32>(LevelSlicePitch(level));
    u8* data = LockLevel(0, level, !box && (flags & LOCK_DISCARD));
    // With a row pitch of 32, a slice pitch of 256 and 4 bytes a pixel, a box at x 2, y 1, z 3
    // starts at 768 + 32 + 8 = 808.
    out.bits = data + static_cast<size_t>(z) * LevelSlicePitch(level) + static_cast<size_t>(y) * LevelRowPitch(level) +
               static_cast<size_t>(x) * GetFormatBytes(m_format);
    m_lockFlags[level] = flags | LOCKED_BIT;
    return Result::Ok;
}

Result LayerTexture::UnlockBox(u32 level)
{
    if (m_type != ResourceType::VolumeTexture)
        return Result::InvalidCall;
    return UnlockFace(0, level);
}

} // namespace zel::gfx
