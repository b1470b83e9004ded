// SaveBytes: a save record's fields gathered in memory and handed to the file a block at
// a time. A save holds thousands of entities and effects of some dozens of small fields
// each, and every write to a file is a call through its stream; the bytes are exactly
// those written field by field, little-endian. A run long enough to pay for its own write
// (a particle run, a long name) goes to the file straight from where it lies, after what
// was gathered before it, so its bytes are copied once:
//
//     SaveBytes record(out);
//     record.U32(m_count);
//     record.Float(m_speed);
//     if (!record.Flush())   // before anything else writes to out, and at the end
//         return false;
//
// After a failed write the rest is dropped and Flush() answers false. Lives on the stack
// (about a kilobyte); one thread at a time, as the save is.
#pragma once

#include <cstring>

#include "kernel/FileServer.h"
#include "kernel/MathMatrix.h"
#include "kernel/Types.h"

namespace zel {

class SaveBytes {
public:
    explicit SaveBytes(FileHandle& out) : m_out(out) {}
    SaveBytes(const SaveBytes&) = delete;
    SaveBytes& operator=(const SaveBytes&) = delete;

    void U8(u8 v)
    {
        Room(1);
        m_bytes[m_size++] = v;
    }
    void U32(u32 v)
    {
        Room(4);
        u8* at = m_bytes + m_size;
        at[0] = static_cast<u8>(v);
        at[1] = static_cast<u8>(v >> 8);
        at[2] = static_cast<u8>(v >> 16);
        at[3] = static_cast<u8>(v >> 24);
        m_size += 4;
    }
    void I32(i32 v) { U32(static_cast<u32>(v)); }
    void Float(float v) { U32(__builtin_bit_cast(u32, v)); }
    void Floats(const float* v, u32 n)
    {
        for (u32 i = 0; i < n; ++i)
            Float(v[i]);
    }
    void Bytes(const void* p, u32 n)
    {
        if (n >= SAVE_BYTES_DIRECT) {
            Direct(p, n);
            return;
        }
        Room(n);
        if (n)
            std::memcpy(m_bytes + m_size, p, n);
        m_size += n;
    }
    // A length word, then the characters.
    void Text(const char* chars, u32 n)
    {
        U32(n);
        Bytes(chars, n);
    }
    // As FileHandle::WriteTransform: the translation, then the rotation {x, y, z, w}.
    void Transform(const Matrix4& m)
    {
        const Vec3 t = m.GetTranslation();
        const Quaternion q = m.ToQuaternion();
        const float v[7] = {t.x, t.y, t.z, q.x, q.y, q.z, q.w};
        Floats(v, 7);
    }
    // Hands what was gathered to the file; false once any write failed.
    bool Flush()
    {
        if (m_ok && m_size && m_out.Write(m_bytes, m_size) != m_size)
            m_ok = false;
        m_size = 0;
        return m_ok;
    }
    FileHandle& File() { return m_out; }

private:
    static constexpr u32 SAVE_BYTES_BLOCK = 1024;
    // Runs from this length on skip the block: one more write costs less than the copy.
    static constexpr u32 SAVE_BYTES_DIRECT = 256;
    static_assert(SAVE_BYTES_DIRECT <= SAVE_BYTES_BLOCK, "a run too short to go direct fits the block");

    // The fields' fast path stays inline: a full block goes out of line.
    void Room(u32 n)
    {
        if (m_size + n > SAVE_BYTES_BLOCK) [[unlikely]]
            FlushFull();
    }
    __attribute__((noinline)) void FlushFull() { Flush(); }
    // A long run goes to the file as it is, after what was gathered before it.
    void Direct(const void* p, u32 n)
    {
        if (Flush() && m_out.Write(p, n) != n)
            m_ok = false;
    }

    FileHandle& m_out;
    u32 m_size = 0;
    bool m_ok = true;
    u8 m_bytes[SAVE_BYTES_BLOCK];
};

} // namespace zel
