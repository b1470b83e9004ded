// TempBuffer<N>: scratch bytes on the stack, with a heap fallback charged to the memory
// tag "TempBuffer" when more than N bytes are asked for.
#pragma once

#include "kernel/Types.h"

namespace zel {

namespace tempbuffer {
void* Allocate(u32 size); // Global heap under "TempBuffer"; null when refused
void Free(void* p);
} // namespace tempbuffer

template <u32 N>
class TempBuffer {
public:
    TempBuffer() = default;
    explicit TempBuffer(u32 size) { Allocate(size); }
    ~TempBuffer() { Release(); }
    TempBuffer(const TempBuffer&) = delete;
    TempBuffer& operator=(const TempBuffer&) = delete;

    // Makes room for size bytes; the old contents are not kept. Null (and size 0) when
    // the heap refuses.
    u8* Allocate(u32 size)
    {
        Release();
        m_data = size <= N ? m_inline : static_cast<u8*>(tempbuffer::Allocate(size));
        m_size = m_data ? size : 0;
        return m_data;
    }
    u8* Data() { return m_data; }
    const u8* Data() const { return m_data; }
    u32 Size() const { return m_size; }

private:
    void Release()
    {
        if (m_data && m_data != m_inline)
            tempbuffer::Free(m_data);
        m_data = m_inline;
        m_size = 0;
    }

    u8 m_inline[N];
    u8* m_data = m_inline;
    u32 m_size = 0;
};

} // namespace zel
