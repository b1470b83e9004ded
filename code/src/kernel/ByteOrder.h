// Little-endian field access for the kernel's file formats (chunk files, packages,
// stored transforms): records are read and written field by field, never by copying a
// struct. The callers check every offset against the data's length first.
#pragma once

#include "kernel/Types.h"

namespace zel {

inline u32 ReadU32LE(const u8* p)
{
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

inline void WriteU32LE(u8* p, u32 v)
{
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

} // namespace zel
