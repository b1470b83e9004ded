// What the backends' buffers share: a copy of the contents in memory, the lock rules and
// the reference count. The null backend reads the copy; the OpenGL backend uploads the
// locked range when it is unlocked (OnUnlock).
#pragma once

#include <vector>

#include "platform/gfx/GfxBuffers.h"

namespace zel::gfx {

class LayerBuffer : public IGfxBuffer {
public:
    LayerBuffer(BufferKind kind, u32 bytes, bool dynamic) : m_kind(kind), m_bytes(bytes), m_dynamic(dynamic) {}
    void AddRef() override { ++m_refs; }
    void Release() override;
    BufferKind GetKind() const override { return m_kind; }
    u32 GetSize() const override { return static_cast<u32>(m_bytes.size()); }
    bool IsDynamic() const override { return m_dynamic; }
    Result Lock(u32 offset, u32 size, u32 flags, void** out) override;
    Result Unlock() override;

    const std::vector<u8>& GetBytes() const { return m_bytes; }
    u32 GetLastLockFlags() const { return m_lockFlags; }
    bool IsLocked() const { return m_locked; }

protected:
    ~LayerBuffer() override = default;
    virtual void OnLock(u32 /*offset*/, u32 /*size*/, u32 /*flags*/) {}
    virtual void OnUnlock(u32 /*offset*/, u32 /*size*/, u32 /*flags*/) {}
    virtual void OnFinalRelease() {}

private:
    u32 m_refs = 1;
    BufferKind m_kind;
    std::vector<u8> m_bytes;
    bool m_dynamic;
    bool m_locked = false;
    u32 m_lockOffset = 0;
    u32 m_lockSize = 0;
    u32 m_lockFlags = 0;
};

} // namespace zel::gfx
