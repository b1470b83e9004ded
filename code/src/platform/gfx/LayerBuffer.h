// What the backends' buffers share: the lock rules, the reference count and, for a buffer
// that keeps one, a copy of the contents in memory. The null backend keeps the copy
// (the game's own null device only for static buffers). The OpenGL backend keeps one only
// for dynamic buffers: a static buffer's lock gets memory for the locked range alone,
// filled from the device (OnLock, unless the lock discards), and the unlock uploads the
// range (OnUnlock) and frees it. A dynamic buffer without a copy (the game's null device,
// where nothing reads one back) is locked every frame, so it keeps the memory of its
// largest lock for the next: a lock finds there what an earlier lock wrote, or zeroes.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "platform/gfx/GfxBuffers.h"

namespace zel::gfx {

class LayerBuffer : public IGfxBuffer {
public:
    // The copy reads as zeroes until written. It comes from the engine's heaps like the
    // buffer itself, so it goes with them even where a buffer is never released before
    // the process ends. Its bytes are zeroed as far as a lock reaches, not when it is made:
    // a large buffer of which a frame uses the start costs no pages beyond what is used.
    LayerBuffer(BufferKind kind, u32 bytes, bool dynamic, bool keepCopy = true)
        : m_kind(kind), m_size(bytes), m_bytes(keepCopy && bytes > 0 ? new (std::nothrow) u8[bytes] : nullptr),
          m_dynamic(dynamic), m_keepCopy(keepCopy)
    {
    }
    void AddRef() override { ++m_refs; }
    void Release() override;
    BufferKind GetKind() const override { return m_kind; }
    u32 GetSize() const override { return m_size; }
    bool IsDynamic() const override { return m_dynamic; }
    Result Lock(u32 offset, u32 size, u32 flags, void** out) override;
    Result Unlock() override;

    // The copy, GetSize() bytes (null for a buffer that keeps none).
    const u8* GetBytes() const
    {
        ZeroUpTo(m_size);
        return m_bytes.get();
    }
    // Bytes of memory the buffer holds beside the device's own.
    size_t GetMemoryBytes() const { return (m_bytes ? m_size : 0) + m_range.capacity(); }
    u32 GetLastLockFlags() const { return m_lockFlags; }
    bool IsLocked() const { return m_locked; }

protected:
    ~LayerBuffer() override = default;
    // The bytes of the range locked now (valid from OnLock to the end of OnUnlock).
    u8* LockedBytes() { return m_keepCopy ? m_bytes.get() + m_lockOffset : m_range.data(); }
    virtual void OnLock(u32 /*offset*/, u32 /*size*/, u32 /*flags*/) {}
    virtual void OnUnlock(u32 /*offset*/, u32 /*size*/, u32 /*flags*/) {}
    virtual void OnFinalRelease() {}

private:
    // Zeroes the copy's bytes from the end of those zeroed or written so far to end.
    void ZeroUpTo(u32 end) const;

    u32 m_refs = 1;
    BufferKind m_kind;
    u32 m_size;
    std::unique_ptr<u8[]> m_bytes;
    std::vector<u8> m_range; // the locked range of a buffer without a copy
    bool m_dynamic;
    bool m_keepCopy;
    mutable u32 m_zeroedEnd = 0; // the copy's bytes before this are defined
    bool m_locked = false;
    u32 m_lockOffset = 0;
    u32 m_lockSize = 0;
    u32 m_lockFlags = 0;
};

} // namespace zel::gfx
