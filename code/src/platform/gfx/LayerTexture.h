// What the backends' textures share: the reference count, the levels (of each cube face)
// with their surfaces, and the bytes locks read and write. A texture either keeps a copy
// of every level in memory (the null device, which has nowhere else to keep pixels) or
// holds a level's bytes only while it is locked (a device that keeps the pixels itself):
// then a lock starts from the device's pixels (ReadLevel) unless it discards the whole
// level, and the unlock uploads the level (OnUnlock) and frees the bytes. A backend
// derives its texture from LayerTexture and frees its own objects in OnFinalRelease.
//
// Stand-alone surfaces (the back buffer, depth-stencil surfaces) are LayerTextures of the
// type Surface with one level.
#pragma once

#include <memory>
#include <vector>

#include "platform/gfx/GfxDevice.h"

namespace zel::gfx {

class LayerTexture;

// Where a texture's level bytes live between locks.
enum class LevelStore {
    Kept,       // a copy of every level in memory, made when the first is used
    WhileLocked // nowhere: a lock reads the level from the device, its unlock uploads it
};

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
    // A kept copy is allocated when a level is first locked or read.
    LayerTexture(ResourceType type, u32 width, u32 height, u32 depth, u32 levels, Usage usage, Format format,
                 bool defaultPool, LevelStore store);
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
    // Writes a whole level (of one face; slices of a volume level after each other) from
    // bytes laid out as a lock of the level lays them out, as a lock with LOCK_DISCARD, a
    // copy and an unlock would; a texture that keeps no copy uploads straight from them.
    Result WriteLevel(u32 face, u32 level, const void* bytes);

    // The number of levels of a whole chain.
    static u32 FullChainLevels(u32 width, u32 height, u32 depth = 1);

    u32 GetFaceCount() const { return m_faces; }
    Format GetFormat() const { return m_format; }
    Usage GetUsage() const { return m_usage; }
    bool IsDefaultPool() const { return m_defaultPool; }
    // Whether the texture keeps a copy of its levels (LevelStore::Kept).
    bool KeepsLevels() const { return m_store == LevelStore::Kept; }
    SurfaceDesc Desc(u32 level) const { return m_surfaces[level].GetDesc(); }
    LayerSurface* Surface(u32 face, u32 level) { return &m_surfaces[face * m_levelCount + level]; }
    // The kept copy of one level of one face (LevelStore::Kept only): rows of
    // GetRowPitch bytes, slices after each other. The copies of all levels and faces are
    // one block, allocated when the first is used; a level is zeroed when it is first
    // used, except by a lock of the whole level with LOCK_DISCARD, which promises to write
    // every byte.
    u8* LevelData(u32 face, u32 level);
    u32 LevelRowPitch(u32 level) const;
    u32 LevelSlicePitch(u32 level) const;
    size_t LevelBytes(u32 level) const;
    bool IsLocked(u32 face, u32 level) const { return m_lockFlags[face * m_levelCount + level] != 0; }
    // Bytes of pixels the texture holds in memory beside the device's own: the kept copy,
    // or the buffers of the levels locked now.
    size_t GetMemoryBytes() const;
    // Whether the device may hold pixels of the level (LevelStore::WhileLocked): it was
    // written, or the device draws into it. A level that is not reads as zeroes.
    bool IsLevelOnDevice(u32 face, u32 level) const
    {
        return m_usage == Usage::RenderTarget || m_defined[face * m_levelCount + level];
    }

protected:
    ~LayerTexture() override = default;
    // Called once, when the last reference goes, before the texture is deleted.
    virtual void OnFinalRelease() {}
    // Before a lock hands out the level's bytes.
    virtual void OnLock(u32 /*face*/, u32 /*level*/, u32 /*flags*/) {}
    // After an unlock that may have changed the level's bytes (not after read-only
    // locks), with the whole level's bytes.
    virtual void OnUnlock(u32 /*face*/, u32 /*level*/, const u8* /*data*/) {}
    // LevelStore::WhileLocked: the level's pixels as the device holds them, laid out as a
    // lock lays them out (LevelBytes bytes). Called only for a level on the device.
    virtual void ReadLevel(u32 /*face*/, u32 /*level*/, u8* /*out*/) {}

private:
    u32 m_refs = 1;
    ResourceType m_type;
    Format m_format;
    Usage m_usage;
    bool m_defaultPool;
    LevelStore m_store;
    u32 m_faces;
    u32 m_levelCount;
    std::vector<LayerSurface> m_surfaces;      // face * levels + level
    // The copy of a level whose lock discards its contents: not zeroed.
    u8* DiscardedLevelData(u32 face, u32 level);
    u8* Storage();
    // The bytes a lock hands out: the kept copy, or a buffer of the level for the lock
    // (read from the device, zeroed, or left for a discarding lock to fill).
    u8* LockLevel(u32 face, u32 level, bool discardWhole);
    // Ends a lock: the backend hears of a write and a lock's buffer goes.
    void EndLock(u32 face, u32 level, u32 flags);
    std::unique_ptr<u8[]> m_storage;           // Kept: every level's copy, null until one is used
    std::vector<size_t> m_offsets;             // the same order, and the block's size last
    std::vector<u8> m_defined;                 // the same order: Kept: zeroed or written whole;
                                               // WhileLocked: written to the device
    std::vector<u32> m_lockFlags;              // 0: not locked; else the flags | 0x80000000
    std::vector<std::unique_ptr<u8[]>> m_lockBuffers; // WhileLocked: the bytes of each locked level,
                                                      // empty until the first lock
};

} // namespace zel::gfx
