/*
 * Hands out one locked range at a time. Lock checks the range, finds its memory and calls OnLock
 * before giving out the pointer; Unlock passes the same range to OnUnlock unless the lock was
 * read-only.
 */
#include "platform/gfx/LayerBuffer.h"

#include <cstring>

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
    // Subtracting avoids the wrap of offset + size: offset 8 with size 0xFFFFFFFF would add up to
    // 7 and pass.
    if (m_locked || size == 0 || offset > m_size || size > m_size - offset)
        return Result::InvalidCall;
    if (m_keepCopy && !m_bytes)
        return Result::OutOfVideoMemory; // the copy could not be had when the buffer was made
    m_locked = true;
    m_lockOffset = offset;
    m_lockSize = size;
    m_lockFlags = flags;
    if (!m_keepCopy && m_dynamic) {
        if (m_range.size() < size)
            m_range.resize(size); // kept for the next lock
    } else if (!m_keepCopy) {
        m_range.assign(size, 0);
    } else
        ZeroUpTo(offset + size);
    OnLock(offset, size, flags);
    *out = LockedBytes();
    return Result::Ok;
}

void LayerBuffer::ZeroUpTo(u32 end) const
{
    if (!m_bytes || end <= m_zeroedEnd)
        return;
    std::memset(m_bytes.get() + m_zeroedEnd, 0, end - m_zeroedEnd);
    m_zeroedEnd = end;
}

Result LayerBuffer::Unlock()
{
    if (!m_locked)
        return Result::InvalidCall;
    m_locked = false;
    if ((m_lockFlags & LOCK_READONLY) == 0)
        OnUnlock(m_lockOffset, m_lockSize, m_lockFlags);
    // The swap gives the memory back, where clear() would keep the capacity.
    if (!m_keepCopy && !m_dynamic)
        std::vector<u8>().swap(m_range);
    return Result::Ok;
}

} // namespace zel::gfx
