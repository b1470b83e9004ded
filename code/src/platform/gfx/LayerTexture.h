// What the backends' textures share: the reference count, the levels (of each cube face)
// with their surfaces, and a copy of the pixels in memory that locks read and write. A
// backend derives its texture from LayerTexture, uploads a level when it is unlocked
// (OnUnlock), refreshes the copy of a render target before it is read (OnLock) and frees
// its own objects in OnFinalRelease.
//
// Stand-alone surfaces (the back buffer, depth-stencil surfaces) are LayerTextures of the
// type Surface with one level.
#pragma once

#include <memory>
#include <vector>

#include "platform/gfx/GfxDevice.h"

namespace zel::gfx {

class LayerTexture;

// One level of one face of a LayerTexture; it lives as long as its texture and shares
// its count.
class LayerSurface final : public ISurface {
public:
    LayerSurface(LayerTexture* owner, u32 face, u32 level, SurfaceDesc desc)
        : m_owner(owner), m_face(face), m_level(level), m_desc(desc)
    {
    }
    void AddRef() override;
    void Release() override;
    SurfaceDesc GetDesc() const override { return m_desc; }
    Result LockRect(LockedRect& out, const Rect* rect, u32 flags) override;
    Result UnlockRect() override;
    LayerTexture* GetOwner() const { return m_owner; }
    u32 GetFace() const { return m_face; }
    u32 GetLevel() const { return m_level; }

private:
    LayerTexture* m_owner;
    u32 m_face;
    u32 m_level;
    SurfaceDesc m_desc;
};

class LayerTexture : public ITexture {
public:
    // levels 0 asks for the whole chain down to 1 x 1 (x 1). The count starts at one.
    // Render targets and depth surfaces keep no copy until one is locked or read.
    LayerTexture(ResourceType type, u32 width, u32 height, u32 depth, u32 levels, Usage usage, Format format,
                 bool defaultPool);
    void AddRef() override { ++m_refs; }
    void Release() override;
    u32 GetLevelCount() const override { return m_levelCount; }
    Result GetLevelDesc(u32 level, SurfaceDesc& out) const override;
    Result GetSurfaceLevel(u32 level, ISurface** out) override;
    ResourceType GetType() const override { return m_type; }
    Result GetCubeMapSurface(u32 face, u32 level, ISurface** out) override;
    Result LockRect(u32 level, LockedRect& out, const Rect* rect, u32 flags) override;
    Result UnlockRect(u32 level) override;
    Result LockBox(u32 level, LockedBox& out, const Box* box, u32 flags) override;
    Result UnlockBox(u32 level) override;

    // Surface locks (also reached through LayerSurface).
    Result LockFace(u32 face, u32 level, LockedRect& out, const Rect* rect, u32 flags);
    Result UnlockFace(u32 face, u32 level);

    // The number of levels of a whole chain.
    static u32 FullChainLevels(u32 width, u32 height, u32 depth = 1);

    u32 GetFaceCount() const { return m_faces; }
    Format GetFormat() const { return m_format; }
    Usage GetUsage() const { return m_usage; }
    bool IsDefaultPool() const { return m_defaultPool; }
    SurfaceDesc Desc(u32 level) const { return m_surfaces[level].GetDesc(); }
    LayerSurface* Surface(u32 face, u32 level) { return &m_surfaces[face * m_levelCount + level]; }
    // The copy of one level of one face: rows of GetRowPitch bytes, slices after each
    // other. The copies of all levels and faces are one block, allocated when the first
    // is used; a level is zeroed when it is first used, except by a lock of the whole
    // level with LOCK_DISCARD, which promises to write every byte.
    u8* LevelData(u32 face, u32 level);
    u32 LevelRowPitch(u32 level) const;
    u32 LevelSlicePitch(u32 level) const;
    size_t LevelBytes(u32 level) const;
    bool IsLocked(u32 face, u32 level) const { return m_lockFlags[face * m_levelCount + level] != 0; }

protected:
    ~LayerTexture() override = default;
    // Called once, when the last reference goes, before the texture is deleted.
    virtual void OnFinalRelease() {}
    // Before a lock hands out the copy (a render target refreshes it from the device).
    virtual void OnLock(u32 /*face*/, u32 /*level*/, u32 /*flags*/) {}
    // After an unlock that may have changed the copy (not after read-only locks).
    virtual void OnUnlock(u32 /*face*/, u32 /*level*/) {}

private:
    u32 m_refs = 1;
    ResourceType m_type;
    Format m_format;
    Usage m_usage;
    bool m_defaultPool;
    u32 m_faces;
    u32 m_levelCount;
    std::vector<LayerSurface> m_surfaces;      // face * levels + level
    // The copy of a level whose lock discards its contents: not zeroed.
    u8* DiscardedLevelData(u32 face, u32 level);
    u8* Storage();
    std::unique_ptr<u8[]> m_storage;           // every level's copy, null until one is used
    std::vector<size_t> m_offsets;             // the same order, and the block's size last
    std::vector<u8> m_defined;                 // the same order: zeroed or written whole
    std::vector<u32> m_lockFlags;              // 0: not locked; else the flags | 0x80000000
};

} // namespace zel::gfx
