// Little-endian fields of the sound save records, read and written one at a time. The
// readers return false when the stream ends early; names are checked against their limit.
#pragma once

#include <cstring>

#include "kernel/FileServer.h"
#include "kernel/MathVec3.h"

namespace zel::soundsave {

inline bool WriteU8(FileHandle& f, u8 v)
{
    return f.Write(&v, 1) == 1;
}

inline bool WriteU32(FileHandle& f, u32 v)
{
    const u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
    return f.Write(b, 4) == 4;
}

inline bool WriteI32(FileHandle& f, i32 v)
{
    return WriteU32(f, u32(v));
}

inline bool WriteF32(FileHandle& f, float v)
{
    u32 bits;
    std::memcpy(&bits, &v, 4);
    return WriteU32(f, bits);
}

inline bool WriteVec3(FileHandle& f, const Vec3& v)
{
    return WriteF32(f, v.x) && WriteF32(f, v.y) && WriteF32(f, v.z);
}

// A 32-bit length and the characters, without terminator.
inline bool WriteName(FileHandle& f, const char* name)
{
    const u32 n = u32(std::strlen(name));
    return WriteU32(f, n) && f.Write(name, n) == n;
}

inline bool ReadU8(FileHandle& f, u8& v)
{
    return f.Read(&v, 1) == 1;
}

inline bool ReadU32(FileHandle& f, u32& v)
{
    u8 b[4];
    if (f.Read(b, 4) != 4)
        return false;
    v = u32(b[0]) | (u32(b[1]) << 8) | (u32(b[2]) << 16) | (u32(b[3]) << 24);
    return true;
}

inline bool ReadI32(FileHandle& f, i32& v)
{
    u32 u;
    if (!ReadU32(f, u))
        return false;
    v = i32(u);
    return true;
}

inline bool ReadF32(FileHandle& f, float& v)
{
    u32 bits;
    if (!ReadU32(f, bits))
        return false;
    std::memcpy(&v, &bits, 4);
    return true;
}

inline bool ReadVec3(FileHandle& f, Vec3& v)
{
    return ReadF32(f, v.x) && ReadF32(f, v.y) && ReadF32(f, v.z);
}

// Reads a name of at most capacity - 1 characters into out (terminated); false for a
// longer or negative length or a short read.
inline bool ReadName(FileHandle& f, char* out, u32 capacity)
{
    u32 n;
    if (!ReadU32(f, n) || n >= capacity || f.Read(out, n) != n)
        return false;
    out[n] = 0;
    return true;
}

} // namespace zel::soundsave
