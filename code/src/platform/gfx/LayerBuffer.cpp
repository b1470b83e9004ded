#include "platform/gfx/LayerBuffer.h"

namespace zel::gfx {

void LayerBuffer::Release()
{
    if (--m_refs > 0)
        return;
    OnFinalRelease();
    delete this;
}

Result LayerBuffer::Lock(u32 offset, u32 size, u32 flags, void** out)
{
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    if (m_locked || size == 0 || offset > m_bytes.size() || size > m_bytes.size() - offset)
        return Result::InvalidCall;
    m_locked = true;
    m_lockOffset = offset;
    m_lockSize = size;
    m_lockFlags = flags;
    OnLock(offset, size, flags);
    *out = m_bytes.data() + offset;
    return Result::Ok;
}

Result LayerBuffer::Unlock()
{
    if (!m_locked)
        return Result::InvalidCall;
    m_locked = false;
    if ((m_lockFlags & LOCK_READONLY) == 0)
        OnUnlock(m_lockOffset, m_lockSize, m_lockFlags);
    return Result::Ok;
}

} // namespace zel::gfx
