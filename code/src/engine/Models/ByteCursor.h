// A bounded little-endian reader over a chunk's bytes. Every read checks what is left;
// the first short read makes the cursor fail for good, and failed reads give zeros.
#pragma once

#include <cstring>

#include "kernel/ByteOrder.h"
#include "kernel/Types.h"

namespace zel::models {

class ByteCursor {
public:
    ByteCursor(const u8* data, u64 size) : m_data(data), m_size(data ? size : 0) {}

    bool Ok() const { return m_ok; }
    u64 Offset() const { return m_pos; }
    u64 Left() const { return m_size - m_pos; }
    const u8* Here() const { return m_data + m_pos; }
    void Fail() { m_ok = false; }

    // True when n more bytes are there (the cursor fails otherwise).
    bool Has(u64 n)
    {
        if (!m_ok || n > m_size - m_pos)
            m_ok = false;
        return m_ok;
    }
    void Skip(u64 n)
    {
        if (Has(n))
            m_pos += n;
    }
    // The next n bytes, or null (failed).
    const u8* Take(u64 n)
    {
        if (!Has(n))
            return nullptr;
        const u8* p = m_data + m_pos;
        m_pos += n;
        return p;
    }
    u32 U32()
    {
        const u8* p = Take(4);
        return p ? ReadU32LE(p) : 0;
    }
    i32 I32() { return i32(U32()); }
    float F32()
    {
        const u32 bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    void Floats(float* out, u32 n)
    {
        for (u32 i = 0; i < n; ++i)
            out[i] = F32();
    }

private:
    const u8* m_data;
    u64 m_size;
    u64 m_pos = 0;
    bool m_ok = true;
};

inline float ReadF32At(const u8* p)
{
    const u32 bits = ReadU32LE(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace zel::models
